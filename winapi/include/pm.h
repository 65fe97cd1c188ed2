// Power management: device power requirements and power notifications through a message queue.
#pragma once

#include "windef.h"

// Device power states, full power first.
typedef enum _CEDEVICE_POWER_STATE {
  PwrDeviceUnspecified = -1,
  D0 = 0,  // full power
  D1 = 1,
  D2 = 2,
  D3 = 3,
  D4 = 4,  // off
  PwrDeviceMaximum = 5
} CEDEVICE_POWER_STATE, *PCEDEVICE_POWER_STATE;

// SetPowerRequirement: the device is named by its text ("BKL1:").
#define POWER_NAME 0x00000001

// Kinds of power notification, asked for by mask and carried as POWER_BROADCAST.Message.
#define PBT_TRANSITION 0x00000001  // the system power state changed
#define PBT_RESUME 0x00000002      // the system resumed
#define POWER_NOTIFY_ALL 0xFFFFFFFF

// System power state flags carried by a transition.
#define POWER_STATE_ON 0x00010000
#define POWER_STATE_OFF 0x00020000
#define POWER_STATE_SUSPEND 0x00200000

// One notification as read from the queue: the kind, the state flags, and the bytes of the
// state's name that follow (none here).
typedef struct _POWER_BROADCAST {
  DWORD Message;
  DWORD Flags;
  DWORD Length;
  WCHAR SystemPowerState[1];
} POWER_BROADCAST, *PPOWER_BROADCAST;

#ifdef __cplusplus
extern "C" {
#endif

// Holds a device at a state until released; null with the last error on failure.
HANDLE SetPowerRequirement(PVOID device, CEDEVICE_POWER_STATE state, ULONG device_flags,
                           PVOID system_state, ULONG state_flags);
DWORD ReleasePowerRequirement(HANDLE requirement);

// Writes the notifications under `flags` into the queue (a handle of CreateMsgQueue); null with
// the last error on failure.
HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags);
DWORD StopPowerNotifications(HANDLE notifications);

// Tells the power manager of a program's needs: PPN_UNATTENDEDMODE with 1 keeps the system
// running with the screen and sound off allowed, with 0 lets it go.
#define PPN_UNATTENDEDMODE 0x0003
BOOL PowerPolicyNotify(DWORD message, DWORD data);

// Restarts the idle time after which the system would dim the screen and sleep.
void SystemIdleTimerReset(void);

#ifdef __cplusplus
}
#endif
