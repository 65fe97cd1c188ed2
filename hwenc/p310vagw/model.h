// The software model of the encoding hardware behind the stand-in library's entries.
#pragma once

#include <cstdint>
#include <vector>

#include "hwenc/p310vagw/p310vagw.h"
#include "hwenc/p310vagw/search.h"

namespace p310vagw {

// What the intra predictor of a decoder keeps per 8x8 block: the reconstructed DC and the
// quantised first row and column.
struct BlockMemory {
  int16_t dc;
  int16_t row[7];
  int16_t col[7];
  bool intra;
};

struct Model {
  int width = 0, height = 0, mbCols = 0, mbRows = 0;
  P310FrameParams frame{};
  int qp = 8;
  std::vector<std::vector<uint8_t>> records;  // per row: mbCols x 88 bytes
  std::vector<std::vector<uint8_t>> coefs;    // per row: the macroblocks' coefficient data
  std::vector<BlockMemory> planes[3];         // luma (2 mbCols x 2 mbRows), Cb, Cr
  // The reference luma's 8x8 sums, so the search can rule candidates out by them.
  std::vector<uint16_t> blockSums;
  // The reference luma's half-sample predictions (horizontal, vertical, both), one plane each.
  std::vector<uint8_t> halfPel;
  // The reference luma and its three half-sample planes, by half-pel mode (bit 0 right, bit 1
  // down), so a candidate's plane is picked without a branch.
  const uint8_t* predictionPlanes[4] = {};
};

void BeginFrame(Model& m);
// Encodes macroblock row r into m.records[r], m.coefs[r] and the reconstruction.
void EncodeRow(Model& m, int r, const Controls& controls);

}  // namespace p310vagw
