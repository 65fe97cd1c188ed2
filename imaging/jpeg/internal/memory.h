// The memory regions of a codec: sizes are announced through the caller's prepare callback,
// which may lend buffers; what it does not lend comes from one zeroed block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/jpeg/jpeg.h"

namespace jpeg {

struct RegionSet {
  JpegMemoryLayout layout;
  void* owned;  // the block carved for the regions the caller did not lend
  void* user;
  JpegMemoryFn release;
};

constexpr uint32_t kRegionAlign = 16;

// Fills set->layout with the sizes, calls prepare (only when both callbacks exist), checks the
// lent buffers (16-byte aligned, else JPEG_BAD_ARG), allocates the rest and zeroes all.
int ObtainRegions(RegionSet* set, int count, const uint32_t* sizes, void* user,
                  JpegMemoryFn prepare, JpegMemoryFn release);
// Calls release with a copy of the layout and frees the owned block. set may live inside it.
void ReleaseRegions(RegionSet* set);

}  // namespace jpeg
