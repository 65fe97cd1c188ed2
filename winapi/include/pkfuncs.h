// Kernel-level calls of the device.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Switches the calling thread's kernel mode; returns the mode it had.
BOOL SetKMode(BOOL mode);

// Physical memory. VirtualCopy with PAGE_PHYSICAL takes the physical address shifted right by
// 8; the destination must lie in a VirtualAlloc reservation.
#define PAGE_PHYSICAL 0x400
LPVOID AllocPhysMem(DWORD size, DWORD protect, DWORD alignment_mask, DWORD flags,
                    ULONG* physical_address);
BOOL FreePhysMem(LPVOID address);
BOOL VirtualCopy(LPVOID destination, LPVOID source, DWORD size, DWORD protect);
BOOL VirtualSetAttributes(LPVOID address, DWORD size, DWORD attributes, DWORD mask,
                          LPDWORD old_attributes);

#ifdef __cplusplus
}
#endif
