// The shell's launcher: starts a program or a shell target with parameters.
#pragma once

#include "windef.h"

// cbSize must be sizeof(SHELLEXECUTEINFO); no mask bits are supported.
typedef struct _SHELLEXECUTEINFO {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;  // out
} SHELLEXECUTEINFO, *LPSHELLEXECUTEINFO;

#ifdef __cplusplus
extern "C" {
#endif

// Recorded in CallLog("shell") as "ShellExecuteEx FILE PARAMETERS show N"; TRUE.
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info);

#ifdef __cplusplus
}
#endif
