// The tables through which the in-loop filter reaches block edges: the 16 segment slots of an
// edge and the per-block half-edge masks of P macroblocks.
#pragma once

#include <array>
#include <cstdint>

namespace wmv {

// An edge of four 4-sample segments; slot k (0..15) selects segment i when bit i is set. The
// selected segments form runs, each filtered by one kernel call.
struct EdgeRun {
  uint8_t start;   // in segments
  uint8_t length;  // in samples: 4, 8, 12 or 16
};
struct EdgeSlot {
  uint8_t count;
  EdgeRun runs[2];
};
extern const std::array<EdgeSlot, 16> kEdgeSlots;

// Half-edge masks of one block: bit 0 upper and bit 1 lower half of the left edge, bit 2 left
// and bit 3 right half of the top edge, bits 4 and 5 the internal vertical edge's halves,
// bits 6 and 7 the internal horizontal edge's halves. A set bit: filter this half edge.
// The mask a block starts from, by transform type (0 8x8, 1 8x4, 2 4x8, 3 4x4) and, for 4x4,
// its sub-block pattern.
uint8_t StartingEdgeMask(int transformType, int subBlockPattern);

// What an edge between two inter blocks with equal vectors keeps, by the transform type and
// sub-block pattern of one side (index 16 x type + pattern): its own left edge (kKeepLeft), the
// right edge of the block to its left (kKeepRight), its own top edge (kKeepTop), the bottom
// edge of the block above (kKeepBottom).
enum EdgeKeepGroup { kKeepLeft = 0, kKeepRight = 1, kKeepTop = 2, kKeepBottom = 3 };
extern const std::array<std::array<uint8_t, 64>, 4> kEdgeKeep;

}  // namespace wmv
