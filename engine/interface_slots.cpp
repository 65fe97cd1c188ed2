// The common slots of every interface and the initialisers that fill the slot arrays.
#include "engine/interface.h"
#include "engine/playback_object.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/slot_helpers.h"

namespace {

constexpr WCHAR kVersionText[] = u"1_09122005";

MRESULT Reserved(EngineInterface*) { return 0; }

MRESULT GetInterfaceId(EngineInterface* record, uint32_t* id) {
  if (!record) return ER_NO_OBJECT;
  if (!id) return ER_BAD_ARG;
  *id = record->identifier;
  return 0;
}

MRESULT GetVersion(EngineInterface*, uint32_t* major, uint32_t* minor, uint32_t* build,
                   WCHAR* buffer, uint32_t length) {
  if (major) *major = 1;
  if (minor) *minor = 1;
  if (build) *build = 0;
  // A buffer too short for the numbers stops early and the text is cut: the result stays 0.
  if (buffer && length > 0) MFormatVersion(1, 1, 0, kVersionText, buffer, int(length));
  return 0;
}

using slots::ImplOf;
using slots::Put;

bool HasObject(const EngineInterface* record) { return record && record->impl; }

// The operations of the common table that the implementation classes answer; an operation a
// class does not have gives the shared default 0x80002.
MRESULT ImplOp2(EngineInterface* record, uintptr_t, uintptr_t) {
  if (!HasObject(record)) return ER_NO_OBJECT;
  return ImplOf<PlaybackObject>(record) ? MRESULT(0) : ER_NOT_ALLOWED;
}

MRESULT ImplOp3(EngineInterface* record, uintptr_t a, uintptr_t b) {
  if (!HasObject(record) || !record->session) return ER_NO_OBJECT;
  auto* playback = ImplOf<PlaybackObject>(record);
  return MapEngineResult(playback ? playback->Command(uint32_t(a), uint32_t(b)) : ER_NOT_ALLOWED);
}

MRESULT Stop(EngineInterface* record, uintptr_t, uintptr_t) {
  if (!HasObject(record)) return ER_NO_OBJECT;
  auto* playback = ImplOf<PlaybackObject>(record);
  return MapEngineResult(playback ? playback->Stop() : ER_NOT_ALLOWED);
}

// A playback object's status record, a storyboard's information block, an output object's
// information with the render's state.
MRESULT GetStatus(EngineInterface* record, void* status, uintptr_t arg) {
  if (!HasObject(record)) return ER_NO_OBJECT;
  if (!status) return ER_BAD_ARG;
  return MapEngineResult(record->impl->CopyInfo(status, arg));
}

MRESULT SetSourceFile(EngineInterface* record, const WCHAR* name, uintptr_t) {
  if (!HasObject(record)) return ER_NO_OBJECT;
  if (!name) return ER_BAD_ARG;
  return MapEngineResult(record->impl->SetSource(name, kSourceFile));
}

MRESULT ImplOp9(EngineInterface* record, uintptr_t, uintptr_t) {
  if (!HasObject(record)) return ER_NO_OBJECT;
  return ImplOf<PlaybackObject>(record) ? MRESULT(0) : ER_NOT_ALLOWED;
}

MRESULT ImplOp8(EngineInterface* record, uintptr_t, uintptr_t) {
  return HasObject(record) ? ER_NOT_ALLOWED : ER_NO_OBJECT;
}

MRESULT CheckPair(EngineInterface*, void* a, void* b) { return a && b ? MRESULT(0) : ER_NO_OBJECT; }

MRESULT OpenOutput(EngineInterface* record, const WCHAR* value, const uint32_t* words,
                   EngineInterface** out) {
  if (!HasObject(record) || !record->session) return ER_NO_OBJECT;
  if (!value || !words || !out) return ER_BAD_ARG;
  *out = nullptr;
  EngineSession* session = record->session;
  if (!SessionIsCurrent(session, record->impl)) return ER_NOT_ALLOWED;
  EngineObject* made = nullptr;
  MRESULT result = SessionDerive(session, record->impl, IID_OUTPUT, nullptr, &made);
  if (result) return MapEngineResult(result);
  auto* output = dynamic_cast<OutputImpl*>(made);
  if (!output) return ER_NO_OBJECT;
  OutputRequest request{};
  for (int i = 0; i < 5; ++i) request.words[i] = words[i];
  if ((result = output->ApplyOutput(value, request))) {
    SessionForget(session, output);
    return MapEngineResult(result);
  }
  return MapEngineResult(CreateEngineInterface(record->owner, IID_OUTPUT, out,
                                               EngineInterfaceSize(kOutputSlots),
                                               InitOutputInterface, output));
}

MRESULT QueryPlayback(EngineInterface* record, EngineInterface** out) {
  if (!HasObject(record) || !out) return ER_NO_OBJECT;
  if (record->identifier != IID_CLIP && record->identifier != IID_EDITOR) return ER_NOT_ALLOWED;
  return QueryEngineInterface(record, IID_PLAYBACK, nullptr, out);
}

MRESULT QuerySource(EngineInterface* record, EngineInterface** out) {
  if (!HasObject(record) || !out) return ER_NO_OBJECT;
  const uint32_t origin = record->impl->origin;
  if (record->identifier != IID_PLAYBACK || (origin != IID_CLIP && origin != IID_EDITOR))
    return ER_NOT_ALLOWED;
  return QueryEngineInterface(record, origin, nullptr, out);
}

MRESULT ClipQuery(EngineInterface* record, uintptr_t, void* out) {
  if (!HasObject(record)) return ER_NO_OBJECT;
  if (!out) return ER_BAD_ARG;
  // The clip session's own operations come with the clip session.
  return record->identifier == IID_CLIP ? ER_UNSUPPORTED : ER_NOT_ALLOWED;
}

MRESULT SetOutputParams(EngineInterface* record, const OutputParams* params, uintptr_t) {
  if (!HasObject(record)) return ER_NO_OBJECT;
  if (!params) return ER_BAD_ARG;
  if (auto* playback = ImplOf<PlaybackObject>(record))
    return MapEngineResult(playback->SetOutputParams(params));
  record->impl->outputParams = *params;
  return 0;
}

}  // namespace

void InitCommonSlots(EngineInterface* record) {
  Put<ReservedSlotFn>(record, kSlotReserved, Reserved);
  Put<ReleaseSlotFn>(record, kSlotRelease, ReleaseEngineInterface);
  Put<GetInterfaceIdSlotFn>(record, kSlotGetInterfaceId, GetInterfaceId);
  Put<GetVersionSlotFn>(record, kSlotGetVersion, GetVersion);
  Put(record, 4, ImplOp2);
  Put(record, 5, ImplOp3);
  Put(record, 6, CheckPair);
  Put(record, 7, CheckPair);
  Put(record, 8, Stop);
  Put(record, 9, GetStatus);
  Put(record, 10, SetSourceFile);
  Put(record, 11, ImplOp9);
  Put(record, 12, ImplOp8);
  Put(record, 13, OpenOutput);
  Put(record, 14, ImplOp2);
  Put(record, 15, QueryPlayback);
  Put(record, 16, QuerySource);
  Put(record, 17, ClipQuery);
  Put(record, 18, SetOutputParams);
  Put<QueryInterfaceSlotFn>(record, kSlotQueryInterface, QueryEngineInterface);
  Put(record, 20, Stop);
}


namespace {

OutputImpl* OutputOf(EngineInterface* record) { return ImplOf<OutputImpl>(record); }

MRESULT OutputSetCallback(EngineInterface* record, OutputCallback callback, void* context) {
  OutputImpl* output = OutputOf(record);
  if (!output) return ER_NO_OBJECT;
  if (!callback) return ER_BAD_ARG;
  return MapEngineResult(output->SetCallback(callback, context));
}

MRESULT OutputStart(EngineInterface* record, uint32_t period) {
  OutputImpl* output = OutputOf(record);
  return output ? MapEngineResult(output->StartRender(period)) : ER_NO_OBJECT;
}

MRESULT OutputStop(EngineInterface* record, uint32_t mode, uintptr_t) {
  OutputImpl* output = OutputOf(record);
  return output ? MapEngineResult(output->StopRender(mode)) : ER_NO_OBJECT;
}

}  // namespace

void InitOutputInterface(EngineInterface* record) {
  InitCommonSlots(record);
  Put(record, 21, OutputSetCallback);
  Put(record, 22, OutputStart);
  Put(record, 23, OutputStop);
}
