// Handles that travel as text ("mos://N", "dtv:N") name live objects by a small positive number
// from one process-wide table, never by address. A number names its object only while it is
// registered, and numbers are not handed out again while the counter has not wrapped, so a
// stale or invented text names nothing and nothing is touched through it.
//
// Every call is safe from any thread. A looked-up object is only as alive as its owner keeps
// it: the owner removes the number before it destroys the object.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/basics.h"

// Registers an object under a kind (a four-character code chosen by the caller, such as "splt"
// or "mops"), so that a text naming an object of another kind finds nothing. The new number
// (10 or more), or 0 for a null object or when memory runs out.
int32_t MHandleRegister(void* object, uint32_t kind);

// The object registered under the number with that kind; null when the number was never
// handed out, has been removed, or names an object of another kind.
void* MHandleLookup(int32_t number, uint32_t kind);

// Removes a number: 0, or 5 when it names nothing.
MRESULT MHandleUnregister(int32_t number);

// Live numbers in the table (for tests and leak checks).
uint32_t MHandleCount();

// Reads a number in decimal: the whole text must be 1 to 10 digits with a value from 1 to
// 2147483647; anything else (sign, space, letter, 0, overflow) gives 0.
int32_t MHandleParse(const WCHAR* digits);

// The object a text names: the text starts with the prefix (compared without case) and the
// rest is a number registered under the kind; null otherwise.
void* MHandleFromText(const WCHAR* text, const WCHAR* prefix, uint32_t kind);

// Writes the prefix followed by the number in decimal, terminated. The characters written
// without the terminator, or 0 (buffer untouched) when it does not fit.
int MHandleFormat(const WCHAR* prefix, int32_t number, WCHAR* buffer, int capacity);

// The kind of the objects "mos://" handles name: media sources the engine makes (picture
// sources, the clip processor), components that answer the media source's table.
constexpr uint32_t kMosHandleKind = 0x6D6F7320;  // "mos "

// Room for any handle text of a prefix of up to 8 characters: prefix, 10 digits, terminator.
constexpr int kHandleTextCapacity = 20;
