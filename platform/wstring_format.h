// Helpers of WString::Format that other code may use too.
#pragma once

#include <windows.h>

// True when the system's character table gives the character the digit class.
bool MIsWDigit(WCHAR c);
