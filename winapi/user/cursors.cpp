// The system's cursors. Nothing on the stand-in's screen draws one (a touch screen shows no
// pointer); SetCursor keeps the one a program shows, such as the wait cursor over long work, so
// tests can see it shown and restored.
#include <windows.h>

#include <mutex>
#include <vector>

#include "winapi/kernel/internal/object.h"
#include "winapi/user/internal/core.h"
#include "winapi/user/testing.h"

namespace {

// Fixed handles, so that every load gives the same cursor, as the system's shared ones do.
constexpr uintptr_t kArrowHandle = 0x1D0001, kWaitHandle = 0x1D0002;

struct Cursors {
  std::mutex lock;
  HCURSOR current = nullptr;
  std::vector<HCURSOR> history;
};

Cursors& TheCursors() {
  static Cursors* cursors = new Cursors;
  return *cursors;
}

}  // namespace

namespace winapi::user {

void ResetCursor() {
  Cursors& cursors = TheCursors();
  std::lock_guard<std::mutex> guard(cursors.lock);
  cursors.current = nullptr;
  cursors.history.clear();
}

}  // namespace winapi::user

namespace winapi::test {

HCURSOR CurrentCursor() {
  Cursors& cursors = TheCursors();
  std::lock_guard<std::mutex> guard(cursors.lock);
  return cursors.current;
}

std::vector<HCURSOR> CursorHistory() {
  Cursors& cursors = TheCursors();
  std::lock_guard<std::mutex> guard(cursors.lock);
  return cursors.history;
}

}  // namespace winapi::test

extern "C" {

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (!instance) {
    if (name == IDC_ARROW) return reinterpret_cast<HCURSOR>(kArrowHandle);
    if (name == IDC_WAIT) return reinterpret_cast<HCURSOR>(kWaitHandle);
    winapi::Unsupported("system cursors other than the arrow and the wait cursor");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (FindResourceW(instance, name, RT_GROUP_CURSOR)) winapi::Unsupported("cursors of a module");
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  Cursors& cursors = TheCursors();
  std::lock_guard<std::mutex> guard(cursors.lock);
  const HCURSOR before = cursors.current;
  cursors.current = cursor;
  cursors.history.push_back(cursor);
  return before;
}

HCURSOR GetCursor(void) {
  Cursors& cursors = TheCursors();
  std::lock_guard<std::mutex> guard(cursors.lock);
  return cursors.current;
}

}  // extern "C"
