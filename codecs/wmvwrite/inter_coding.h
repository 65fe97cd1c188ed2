// What the P- and B-picture coders share: block places, the residual of a block against its
// prediction, intra blocks among inter ones, and the macroblock layer's block and quantiser
// elements.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/wmvwrite/bitwriter.h"
#include "codecs/wmvwrite/block_coder.h"
#include "codecs/wmvwrite/element_log.h"
#include "codecs/wmvwrite/intra.h"
#include "codecs/wmvwrite/motion.h"
#include "codecs/wmvwrite/p_picture.h"
#include "codecs/wmvwrite/picture_header.h"

namespace wmvwrite {

struct BlockPlace {
  int plane, x, y;  // x, y in samples
};
// Block k (0..3 luma, 4 Cb, 5 Cr) of macroblock (mbx, mby).
BlockPlace PlaceOf(int k, int mbx, int mby);

// Sub-blocks of a transform type, and the raster position of sub-block s's first sample.
int SubBlocks(int type);
int SubBlockOffset(int type, int s);
// The levels of the difference between source and prediction under transform `type`; returns
// the sub-blocks holding levels, bit s for sub-block s.
int QuantiseDifference(const uint8_t* src, int stride, const uint8_t* pred, int predStride,
                       const Quantiser& q, int type, int16_t levels[64]);
// Prediction plus the rebuilt difference, into `dst`.
void AddDifference(const int16_t levels[64], const Quantiser& q, int type, const uint8_t* pred,
                   int predStride, uint8_t* dst, int stride);

// Sum of absolute differences of the macroblock against the reference displaced by (dx, dy)
// whole samples, chroma included (the displacement must keep it Inside).
int MacroblockSad(const Frame& src, const Frame& ref, int mbx, int mby, int dx, int dy);
// Whether a displacement keeps the whole macroblock inside the picture's own samples.
bool Inside(const Frame& f, int mbx, int mby, int dx, int dy);
// Sum of absolute differences of macroblock (mbx, mby) of `src` against a prediction.
int PredictionSad(const Frame& src, int mbx, int mby, const MotionPrediction& p);

// DC and first-row/column levels of the intra blocks of one plane of a P or B picture; blocks
// of inter macroblocks are not available for prediction.
class PIntraPredictors {
 public:
  PIntraPredictors(int wide, int high) : wide_(wide), high_(high), blocks_(size_t(wide) * high) {}
  struct Block {
    bool intra = false;
    int dc = 0;
    int16_t row[8] = {}, column[8] = {};
  };
  const Block* Available(int x, int y) const {
    if (x < 0 || y < 0 || x >= wide_ || y >= high_) return nullptr;
    const Block& b = blocks_[size_t(y) * wide_ + x];
    return b.intra ? &b : nullptr;
  }
  int DcAt(int x, int y) const {
    const Block* b = Available(x, y);
    return b ? b->dc : 0;
  }
  Block& At(int x, int y) { return blocks_[size_t(y) * wide_ + x]; }

 private:
  int wide_, high_;
  std::vector<Block> blocks_;
};

// Codes an intra block at block (x, y) of its plane: levels of the block less 128, DC
// predicted from the available neighbour, AC from it too when acpred; rebuilds the pixels at
// `dst`, and keeps the values at sample (px, py) of `plane` when `recon` is given and
// overlapped. Returns whether AC levels are sent.
bool CodePIntraBlock(const uint8_t* src, int stride, const Quantiser& q, bool acpred,
                     PIntraPredictors& predictors, int x, int y, int16_t sent[64],
                     int* dcDifferential, bool* fromLeft, uint8_t* dst, Frame* recon = nullptr,
                     int plane = 0, int px = 0, int py = 0);

// MQDIFF (and ABSMQ) of a macroblock, when each macroblock sends its quantiser.
void WriteMquant(BitWriter& out, const InterMacroblock& mb, const PictureHeader& h, int pquant,
                 ElementLog* log);
// The transform type of each block: the picture's, or under TTMBF 0 drawn from `gen` for the
// macroblock, or for each block when the macroblock sends them per block.
void ChooseTransforms(const PictureHeader& h, std::mt19937& gen, InterMacroblock* mb);
// Under TTMBF 0, now and then drops the levels of one half of an 8x4 or 4x8 block that codes
// both, so that every pattern the transform-type codes carry occurs at low quantisers too.
// Returns the sub-blocks left coded.
int ThinHalves(const PictureHeader& h, std::mt19937& gen, int type, int16_t levels[64],
               int subBlocks);
// TTMB, under TTMBF 0 when the macroblock has coded inter blocks (bits of `coded`, bit 5 the
// top-left luma block): the first one's type with the halves it codes.
void WriteMbTransform(BitWriter& out, const InterMacroblock& mb, int coded, const PictureHeader& h,
                      int pquant, ElementLog* log);
// Coded inter block k: its TTBLK when the macroblock sends them, its sub-block pattern where
// TTMB or TTBLK did not give it, and its levels. `first` says whether it is the macroblock's
// first coded inter block and is cleared.
bool WriteInterBlock(BitWriter& out, AcCoder& ac, const InterMacroblock& mb, int k,
                     const PictureHeader& h, int pquant, int set, ElementLog* log, bool* first);

}  // namespace wmvwrite
