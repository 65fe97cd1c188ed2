// Picture decoding loops.
#pragma once

#include "codecs/mpeg4dec/internal/state.h"

namespace m4vdec {

int decodeIntraPicture(M4VDecState& s);
int decodeInterPicture(M4VDecState& s);
int decodeBPicture(M4VDecState& s);
int scanPackets(M4VDecState& s, PacketEntry* table);
void extendBorders(uint8_t* plane, int width, int height, int stride, int border);

// Median predictor of block b of macroblock (col, row) from the decoded neighbours.
void predictMotionVector(const M4VDecState& s, int col, int row, int block, int16_t out[2]);

// Wraps predictor + difference into [-32 f, 32 f - 1], f = 2^(fcode - 1).
inline void wrapVector(int16_t v[2], int fcode) {
  const int f = 1 << (fcode - 1), low = -32 * f, high = 32 * f - 1, range = 64 * f;
  for (int c = 0; c < 2; ++c) {
    int x = v[c];
    if (x < low) x += range;
    else if (x > high) x -= range;
    v[c] = static_cast<int16_t>(x);
  }
}

// Data-partitioned pictures.
int decodeIntraPackets(M4VDecState& s);
int decodeInterPackets(M4VDecState& s);

}  // namespace m4vdec
