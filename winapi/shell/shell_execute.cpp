// The shell's launcher: nothing is started on the stand-in; each launch is recorded in
// CallLog("shell"), so that tests see which target was asked for with which parameters.
#include <shellapi.h>
#include <windows.h>

#include <string>

#include "winapi/kernel/internal/calllog.h"

namespace {

std::string Narrow(LPCWSTR text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

}  // namespace

extern "C" BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFO) || info->fMask != 0 || !info->lpFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  winapi::RecordCall("shell", "ShellExecuteEx " + Narrow(info->lpFile) + " " +
                                  Narrow(info->lpParameters) + " show " +
                                  std::to_string(info->nShow));
  info->hInstApp = reinterpret_cast<HINSTANCE>(uintptr_t{33});
  return TRUE;
}
