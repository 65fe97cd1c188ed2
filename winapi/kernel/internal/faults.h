// Fault injection shared by the kernel's functions.
#pragma once

#include <string_view>

#include "winapi/kernel/testing.h"

namespace winapi {
// True when this call of the kind is the one a test asked to fail.
// The path is the device path of the file a call works on (empty when there is none).
bool ShouldFail(test::Fault fault, std::u16string_view path = {});
// How many of count bytes a write may put on the disk now, after any injected delay.
DWORD WritableBytes(DWORD count);
}  // namespace winapi
