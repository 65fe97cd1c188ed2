// P pictures with one motion vector a macroblock: each macroblock is skipped (the reference
// at the predicted vector), intra, or sends its vector's difference from the prediction and
// the transformed difference from the motion-compensated reference.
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

// Motion vectors in quarter samples.
struct MotionVector {
  int x = 0, y = 0;
  bool operator==(const MotionVector&) const = default;
};

struct InterMacroblock {
  bool skipped = true;
  MotionVector mv;
  MotionVector differential;  // less the prediction, wrapped into the vector range
  int hybrid = -1;            // HYBRIDPRED: -1 not sent, 1 the vector above, 0 the one left
  // Four-vector macroblocks of mixed-vector pictures: a vector for each luma block, each sent
  // (BLKMVDATA) when it differs from its prediction or the block has levels.
  bool fourMv = false;
  MotionVector blockMv[4], blockDifferential[4];
  int blockHybrid[4] = {-1, -1, -1, -1};
  bool blockIntra[6] = {};  // chroma too when three or more luma blocks are intra
  MotionVector chromaBasis;  // the luma vector chroma follows
  bool acpredSent = false;  // some intra block has an intra neighbour
  int cbpcy = 0;              // coded blocks, bit 5 the top-left luma block
  int16_t levels[6][64] = {};
  int subBlocks[6] = {};  // coded sub-blocks of each inter block under its transform type
  // Transform type of each block (the picture's TTFRM, or chosen per macroblock under TTMBF
  // 0), and whether the blocks after the first coded one send their own (TTBLK).
  int blockType[6] = {};
  bool typePerBlock = false;
  // Intra macroblocks: no vector; every block sends its DC differential, and AC levels (less
  // their prediction when acpred) where cbpcy says so.
  int mquant = 0;  // the macroblock's quantiser
  bool intra = false;
  bool acpred = false;
  int dcDifferential[6] = {};
  bool fromLeft[6] = {};
};

// The vector range of MVRANGE 0..3: differentials and vectors wrap within [-range, range).
struct MvRange {
  int x, y;
};
MvRange MotionVectorRange(int mvrange);

// Searches a vector for every macroblock of `src` in `ref`, codes the macroblocks and rebuilds
// the picture into `recon`. A macroblock is skipped when it keeps the predicted vector and its
// difference quantises to nothing. `draw` makes the vector choices at random.
// `rnd` is the picture's rounding control. `quantisers` gives each macroblock's quantiser in
// raster order (empty: the picture's for all); macroblocks are inter then.
std::vector<InterMacroblock> CodePPicture(const Frame& src, const Frame& ref, const Quantiser& q,
                                          const PictureHeader& h, int rnd, bool fastUvMc,
                                          Frame* recon, std::mt19937* draw = nullptr,
                                          const std::vector<Quantiser>& quantisers = {});

// The skip plane of the macroblocks, in `mode` (the smallest mode when mode is negative).
Bitplane SkipPlane(const std::vector<InterMacroblock>& mbs, int mbWide, int mbHigh, int mode,
                   int invert);
// A plane of one flag a macroblock, in `mode` (the smallest mode when mode is negative).
Bitplane PlaneOf(const std::vector<uint8_t>& bits, int mbWide, int mbHigh, int mode, int invert);

// MVDATA of a macroblock that is not skipped: its differential, and whether blocks follow.
bool WriteMvData(BitWriter& out, const InterMacroblock& mb, const PictureHeader& h,
                 ElementLog* log = nullptr);

// MVDATA or BLKMVDATA of a differential, saying whether levels follow.
bool WriteVectorData(BitWriter& out, MotionVector differential, bool coefficients,
                     const PictureHeader& h, ElementLog* log = nullptr);

// The macroblock layer: raw skip flags, MVDATA, CBPCY and the blocks' levels.
bool WritePMacroblocks(BitWriter& out, const std::vector<InterMacroblock>& mbs, int mbWide,
                       int mbHigh, const PictureHeader& h, int pquant, ElementLog* log = nullptr);

}  // namespace wmvwrite
