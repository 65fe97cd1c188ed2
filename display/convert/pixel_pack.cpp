// The portable pixel-packing kernel and the choice of set.
#include "display/convert/pixel_pack.h"

#include <atomic>
#include <cstdlib>

namespace display {

namespace {

void Pack24To16Portable(const uint8_t* in, const int* pos, const uint8_t* keep, const int* shift, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i, in += 3) {
    uint32_t word = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t top = in[pos[k]] & keep[k];
      // With keep 0xFC and shift 3, byte 0x80 adds 0x400; with 0xF8 and -3, 0xFF adds 0x1F. The
      // sign picks the direction because a negative shift count is undefined.
      word |= shift[k] >= 0 ? top << shift[k] : top >> -shift[k];
    }
    out[2 * i] = uint8_t(word), out[2 * i + 1] = uint8_t(word >> 8);
  }
}

const PixelPackKernels kPortablePack{Pack24To16Portable};

// Only the variable's presence counts: even CLIPSMITH_NO_SIMD=0 turns the vector sets off.
std::atomic<bool> packVectorAllowed{!std::getenv("CLIPSMITH_NO_SIMD")};

}  // namespace

const PixelPackKernels& PortablePixelPackKernels() { return kPortablePack; }

const PixelPackKernels& ActivePixelPackKernels() {
  static const PixelPackKernels* const vector =
      Avx512PixelPackKernels() ? Avx512PixelPackKernels() : Avx2PixelPackKernels();
  // The processor is probed once but the flag is read on each call, so a change affects later
  // calls.
  return vector && packVectorAllowed.load(std::memory_order_relaxed) ? *vector : kPortablePack;
}

void AllowVectorPixelPackKernels(bool allowed) { packVectorAllowed = allowed; }

}  // namespace display
