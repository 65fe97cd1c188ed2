// Icons by id from a module. An icon resource gives a handle that nothing on the stand-in's
// screen draws (the tray shows no program icons).
#include <windows.h>

#include <mutex>
#include <set>

#include "winapi/kernel/internal/object.h"

namespace {

struct Icons {
  std::mutex lock;
  std::set<uintptr_t> live;
  uintptr_t next = 0x1C0001;  // never reused, so DestroyIcon of a stale handle fails
};

Icons& TheIcons() {
  static Icons* icons = new Icons;
  return *icons;
}

}  // namespace

extern "C" {

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (!instance) {
    winapi::Unsupported("the system's own icons");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (!FindResourceW(instance, name, RT_GROUP_ICON)) return nullptr;
  Icons& icons = TheIcons();
  std::lock_guard<std::mutex> guard(icons.lock);
  const uintptr_t handle = icons.next++;
  icons.live.insert(handle);
  return reinterpret_cast<HICON>(handle);
}

BOOL DestroyIcon(HICON icon) {
  Icons& icons = TheIcons();
  std::lock_guard<std::mutex> guard(icons.lock);
  if (icons.live.erase(reinterpret_cast<uintptr_t>(icon))) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // extern "C"
