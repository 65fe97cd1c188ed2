// What the slot files share: filling a slot and reaching the implementation object.
#pragma once

#include "engine/interface.h"
#include "engine/item_lock.h"
#include "engine/result.h"
#include "engine/session.h"

namespace slots {

template <typename Fn>
void Put(EngineInterface* record, uint32_t slot, Fn function) {
  record->table[slot] = reinterpret_cast<EngineSlot>(function);
}

// The implementation object when it is of class T; null for a missing record or object, or one
// of another class (an interface of the wrong kind).
template <typename T>
T* ImplOf(EngineInterface* record) {
  return record && record->impl ? dynamic_cast<T*>(record->impl) : nullptr;
}

// A slot that changes clip items a playing preview may be reading runs holding the session's
// items lock (engine/item_lock.h): Put(record, n, Edits<F>). Such a slot must not wait for a
// player, whose worker may be waiting for the lock.
template <auto F>
struct ItemEditSlot;
template <typename... A, MRESULT (*F)(EngineInterface*, A...)>
struct ItemEditSlot<F> {
  static MRESULT Call(EngineInterface* record, A... args) {
    ItemEditHold hold(record && record->session ? &record->session->worker.items : nullptr);
    return F(record, args...);
  }
};
template <auto F>
constexpr auto Edits = &ItemEditSlot<F>::Call;

}  // namespace slots
