// Test controls of the platform layer.
#pragma once

namespace platform::test {
// The n-th next process-heap allocation of MMemAlloc fails (1 = the very next); 0 clears.
void FailNthAllocation(int n);
}  // namespace platform::test
