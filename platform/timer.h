// Timer service: calls a function with a user value after a period, once or repeatedly.
//
// Each timer owns a hidden window and rides on its window timer, so the callback runs on the
// thread that first started the timer, from that thread's message loop. No lock is taken:
// a timer is used from the thread that owns it.
#pragma once

#include <cstdint>

#include "platform/basics.h"

struct MTimer;
typedef void (*MTimerCallback)(void* user);

// 0 with a new stopped one-shot timer in *out; 2 for a null out; 4 out of memory.
MRESULT MTimerCreate(MTimer** out);
// Stops the timer, destroys its window and frees it; 2 for null.
MRESULT MTimerDestroy(MTimer* timer);
// Starts (or restarts with the new period) with the timer's repeat flag; 2 when the timer,
// callback or user value is null; 1 when the window or its timer cannot be had.
MRESULT MTimerSet(MTimer* timer, uint32_t period_ms, MTimerCallback callback, void* user);
// Sets the repeat flag (0 one shot, 1 periodic), then starts as MTimerSet.
MRESULT MTimerSetEx(MTimer* timer, uint32_t period_ms, int repeat, MTimerCallback callback,
                    void* user);
// Stops the timer; 2 for null, 5 when it was not running. The window stays for the next start.
MRESULT MTimerKillAll(MTimer* timer);
int MTimerIsRunning(const MTimer* timer);
void MTimerSetRunning(MTimer* timer, int running);
