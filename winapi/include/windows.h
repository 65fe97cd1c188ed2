// The platform's main header: basic types plus the kernel services of the stand-in.
#pragma once

#include "windef.h"
#if __has_include("winbase.h")
#include "winbase.h"
#endif
