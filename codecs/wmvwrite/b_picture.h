// B pictures: each macroblock predicted from the anchors on both sides of it, by the scaled
// vector of the later anchor's co-located macroblock (direct), by one vector into either
// anchor, or by the average of two; or coded intra.
#pragma once

#include <random>
#include <vector>

#include "codecs/wmvwrite/bitwriter.h"
#include "codecs/wmvwrite/element_log.h"
#include "codecs/wmvwrite/frame.h"
#include "codecs/wmvwrite/intra.h"
#include "codecs/wmvwrite/p_picture.h"
#include "codecs/wmvwrite/picture_header.h"

namespace wmvwrite {

struct BMacroblock {
  BMotionType type = kBDirect;  // not used when intra
  bool skipped = false;
  MotionVector forward, backward;  // the vectors predicted from (and kept for the next ones)
  // Sent less the prediction, in the picture's vector unit.
  MotionVector forwardDifferential, backwardDifferential;
  InterMacroblock coded;  // levels, pattern, quantiser; intra, acpred and DC differentials
};

// The vectors a later B picture's direct macroblocks scale, one a macroblock of the anchor
// (all zero for an I picture): a one-vector macroblock's vector, a four-vector one's chroma
// basis, zero for intra.
std::vector<MotionVector> ColocatedVectors(const std::vector<InterMacroblock>& anchor);

// The direct vectors of a macroblock: the co-located vector scaled by the fraction (index into
// the fraction list) toward the forward and the backward anchor, kept near the picture.
void DirectVectors(MotionVector colocated, int bfraction, bool halfSample, int mbx, int mby,
                   int mbWide, int mbHigh, MotionVector* forward, MotionVector* backward);

// The prediction of a B vector from the same direction's vectors of the macroblocks above,
// above-right (above-left in the last column) and on the left, kept near the picture.
MotionVector PredictBVector(const std::vector<MotionVector>& field, int mbWide, int mbHigh, int mbx,
                            int mby);

// Codes every macroblock of `src` and rebuilds the picture into `recon`. `rnd` is the rounding
// control of the anchor coded last; `quantisers` as for P pictures (empty: PQUANT everywhere,
// intra macroblocks allowed). `draw` makes the choices at random.
std::vector<BMacroblock> CodeBPicture(const Frame& src, const Frame& forward, const Frame& backward,
                                      const std::vector<MotionVector>& colocated,
                                      const Quantiser& q, const PictureHeader& h, int rnd,
                                      bool fastUvMc, Frame* recon, std::mt19937* draw = nullptr,
                                      const std::vector<Quantiser>& quantisers = {});

// The direct and skip planes of the macroblocks, in the drawn modes or the smallest.
void SetBPlanes(const std::vector<BMacroblock>& mbs, int mbWide, int mbHigh, std::mt19937* draw,
                PictureHeader* h);

// The macroblock layer of a B picture.
bool WriteBMacroblocks(BitWriter& out, const std::vector<BMacroblock>& mbs, int mbWide,
                       int mbHigh, const PictureHeader& h, int pquant, ElementLog* log = nullptr);

}  // namespace wmvwrite
