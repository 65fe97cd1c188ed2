// Shell entries whose effect is the phone's own (those the program calls by number, the extra
// controls and the activation handlers): each is recorded in CallLog("shell") and does
// nothing else.
#include <aygshell.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "winapi/kernel/internal/calllog.h"

namespace {

std::string Hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

extern "C" {

BOOL SHInitExtraControls(void) {
  winapi::RecordCall("shell", "SHInitExtraControls");
  return TRUE;
}

BOOL SHHandleWMActivate(HWND window, WPARAM wparam, LPARAM lparam, SHACTIVATEINFO* info,
                        DWORD flags) {
  if (!info || info->cbSize != sizeof(SHACTIVATEINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  winapi::RecordCall("shell", "SHHandleWMActivate " + Hex(reinterpret_cast<uintptr_t>(window)) +
                                  " " + Hex(wparam) + " " + Hex(static_cast<uintptr_t>(lparam)) +
                                  " " + Hex(flags));
  return TRUE;
}

BOOL SHHandleWMSettingChange(HWND window, WPARAM wparam, LPARAM lparam, SHACTIVATEINFO* info) {
  if (!info || info->cbSize != sizeof(SHACTIVATEINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  winapi::RecordCall("shell", "SHHandleWMSettingChange " +
                                  Hex(reinterpret_cast<uintptr_t>(window)) + " " + Hex(wparam) +
                                  " " + Hex(static_cast<uintptr_t>(lparam)));
  return TRUE;
}

BOOL SHOrdinal9(void) {
  winapi::RecordCall("shell", "ordinal 9");
  return TRUE;
}

BOOL SHOrdinal65(HWND window, DWORD value) {
  winapi::RecordCall("shell",
                     "ordinal 65 " + Hex(reinterpret_cast<uintptr_t>(window)) + " " + Hex(value));
  return TRUE;
}

BOOL SHOrdinal69(HWND window, DWORD flags) {
  winapi::RecordCall("shell",
                     "ordinal 69 " + Hex(reinterpret_cast<uintptr_t>(window)) + " " + Hex(flags));
  return TRUE;
}

BOOL SHOrdinal113(HWND window, const DWORD* record, DWORD count, DWORD limit) {
  std::string line = "ordinal 113 " + Hex(reinterpret_cast<uintptr_t>(window)) + " {";
  if (record) {
    line += Hex(record[0]) + " " + Hex(record[1]) + " " + Hex(record[2]);
  }
  winapi::RecordCall("shell", line + "} " + Hex(count) + " " + Hex(limit));
  return TRUE;
}

BOOL SHOrdinal426(HWND window, DWORD step) {
  winapi::RecordCall("shell",
                     "ordinal 426 " + Hex(reinterpret_cast<uintptr_t>(window)) + " " + Hex(step));
  return TRUE;
}

}  // extern "C"
