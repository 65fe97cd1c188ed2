// Where the next two zero bytes begin: every MPEG-4 start code and resync marker does, and a
// sample holds many lone zero bytes between them. A portable form and an AVX2 form that gives
// the same position.
#pragma once

#include <cstdint>

namespace m4vconv {

// The first p >= from with p + 1 < size and sample[p] == sample[p + 1] == 0; size if there is
// none. Reads no byte outside [sample + from, sample + size).
using ZeroPairFinder = uint32_t (*)(const uint8_t* sample, uint32_t from, uint32_t size);

uint32_t FindZeroPairPortable(const uint8_t* sample, uint32_t from, uint32_t size);

// nullptr when the processor lacks AVX2.
ZeroPairFinder ZeroPairFinderAvx2();

// The form the scan uses: AVX2 where the processor has it, unless CLIPSMITH_NO_SIMD is set.
ZeroPairFinder ActiveZeroPairFinder();

}  // namespace m4vconv
