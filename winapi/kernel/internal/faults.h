// Fault injection shared by the kernel's functions.
#pragma once

#include "winapi/kernel/testing.h"

namespace winapi {
// True when this call of the kind is the one a test asked to fail.
bool ShouldFail(test::Fault fault);
}  // namespace winapi
