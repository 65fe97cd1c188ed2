// I pictures: every macroblock intra, coded from the source and rebuilt as a decoder does, and
// the macroblock layer that carries them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/wmvwrite/bitwriter.h"
#include "codecs/wmvwrite/element_log.h"
#include "codecs/wmvwrite/frame.h"
#include "codecs/wmvwrite/intra.h"
#include "codecs/wmvwrite/picture_header.h"

namespace wmvwrite {

struct IntraMacroblock {
  bool acpred = false;
  IntraBlock blocks[6];  // four luma blocks in raster order, Cb, Cr
};

// Codes every macroblock of `src` and rebuilds the picture into `recon` (a frame of the same
// size). ACPRED follows the content (the choice that leaves the smaller levels to send), or is
// drawn from `draw` when one is given.
// With `recon` overlapped, the blocks' values are kept there for smoothing.
std::vector<IntraMacroblock> CodeIntraPicture(const Frame& src, const Quantiser& q, Frame* recon,
                                              std::mt19937* draw = nullptr);

// The macroblock layer of an I picture: per macroblock CBPCY (luma bits against their
// prediction), ACPRED, and each block's DC differential and AC levels in the coding sets the
// header names. False when a level cannot be sent.
bool WriteIntraMacroblocks(BitWriter& out, const std::vector<IntraMacroblock>& mbs, int mbWide,
                           int mbHigh, const PictureHeader& h, int pquant,
                           ElementLog* log = nullptr);

}  // namespace wmvwrite
