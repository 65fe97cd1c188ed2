// The processor the stand-in pretends to be, for the host build of the identification
// probes: what its identification register and its two instruction probes answer.
#pragma once

#include <cstdint>

namespace winapi::fakes {

// The main identification register, or 0 when the calling thread is not in kernel mode (the
// read needs a privileged mode).
uint32_t ReadProcessorMainId();
// Probe 0 (saturating add) or 1 (coprocessor-0 width): its result; a probe set to fault
// raises SIGILL on the calling thread, as the missing instruction would.
uint32_t RunProcessorProbe(int probe);

}  // namespace winapi::fakes
