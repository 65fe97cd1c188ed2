// Kernel-level calls of the device.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Switches the calling thread's kernel mode; returns the mode it had.
BOOL SetKMode(BOOL mode);

#ifdef __cplusplus
}
#endif
