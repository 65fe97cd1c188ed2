// Full-pel motion search of a 16x16 luma block over +-16 samples, every candidate that keeps
// the block inside the picture. The answer is the first candidate of least SAD, the zero
// vector before all others and the rest in raster order (rows, then columns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hwenc/p310vagw/search_kernels.h"

namespace p310vagw {

constexpr int kSearchRange = 16;

struct FullPelMatch {
  int dx = 0, dy = 0;  // full samples
  uint32_t sad = 0;
};

// The 8x8 sums of the reference luma at every position: (height - 7) rows of `width` entries
// (the last 7 of a row unused), and kBoundOverread spare entries.
void ComputeBlockSums(const SearchKernels& k, const uint8_t* luma, int width, int height,
                      std::vector<uint16_t>& sums);

// Every candidate's SAD taken in full: the definition the fast search must equal.
FullPelMatch SearchFullPelExhaustive(const uint8_t* cur, const uint8_t* ref, int width, int height,
                                     int x, int y);

// The same answer, ruling candidates out by bounds from the block sums (and, with the portable
// and SSE2 kernels, by the SAD of the top half with the bottom half's bound). cur and ref are the
// planes (pitch = width).
FullPelMatch SearchFullPel(const SearchKernels& k, const uint8_t* cur, const uint8_t* ref,
                           const uint16_t* sums, int width, int height, int x, int y);
// The same with the block at (x, y) already packed by k.pack16.
FullPelMatch SearchFullPelPacked(const SearchKernels& k, const uint8_t* packed, const uint8_t* ref,
                                 const uint16_t* sums, int width, int height, int x, int y);

}  // namespace p310vagw
