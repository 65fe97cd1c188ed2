// The decoder's state: frames, sequence and picture fields, the macroblock work record and
// the predictors the block layer keeps between blocks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codecs/m4vconv/bitreader.h"
#include "codecs/wmvcommon/loop_filter.h"
#include "codecs/wmvdec/wmvdec.h"

namespace wmvdec {

using m4vconv::BitReader;

enum PictureKind : int32_t { kPictureI = 0, kPictureP = 1, kPictureB = 2, kPictureBI = 3 };

inline constexpr int kLumaBorder = 32;
inline constexpr int kChromaBorder = 16;
inline constexpr int kMaxDimension = 4096;
inline constexpr int kPlaneNotCoded = 7;

struct WMVFrame {
  uint8_t* y = nullptr;  // first visible sample; pitch = coded width + 64
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
  int16_t width = 0, height = 0;  // coded
  int32_t reference = 0;          // holds an anchor that may still be referenced
  int32_t hold = -1;              // <0 free, 0 next to output, 1 delayed behind B pictures
  int32_t resolution = 0;
  int32_t rangeFlag = 0;
};

// One block's predictors as its neighbours on the right and below read them.
struct BlockPredictor {
  int16_t dc;
  int16_t row[8];     // quantised levels at raster 0..7 (row[0] unused)
  int16_t column[8];  // quantised levels at raster 0, 8, ..., 56 (column[0] unused)
  uint8_t coded;      // coded-block-pattern bit (luma)
  // P and B pictures: whether the block is intra (only intra blocks predict), and the
  // quantiser it was coded with, for rescaling.
  uint8_t intra;
  int16_t dcStep;
  int16_t quant;  // doubled quantiser - 1
  // Keeps the block's levels (DC at 0) for the blocks on its right and below.
  void Keep(const int16_t* levels) {
    dc = levels[0];
    for (int i = 0; i < 8; ++i) {
      row[i] = levels[i];
      column[i] = levels[8 * i];
    }
  }
};

// Predictors of one plane in block units: three block rows in turn, with one column of
// outside blocks on the left (index 0) that always holds the defaults.
struct PredictorRows {
  int blocksWide = 0;
  std::vector<BlockPredictor> rows;  // 3 x (blocksWide + 1)
  BlockPredictor outside{};
  BlockPredictor* At(int x, int y) {
    return &rows[size_t(y % 3) * (blocksWide + 1) + 1 + x];
  }
  // The block at (x, y), or the outside block when (x, y) lies outside the plane.
  const BlockPredictor& Get(int x, int y) {
    return (x < 0 || y < 0) ? outside : *At(x, y);
  }
};

// Quarter samples of luma.
struct MotionVector {
  int16_t x = 0, y = 0;
  bool operator==(const MotionVector&) const = default;
};

struct WMVMbState {
  int16_t x = 0, y = 0;
  int16_t edges = 0;  // bit 0 left column, 1 top row, 2 right column, 3 bottom row
  int16_t dcStep = 0, doubleQuant = 0, nonUniform = 0;
  int16_t pitch = 0;
  uint8_t* blocks[6] = {};
  int16_t* coefficients = nullptr;  // six 8x8 blocks
  int16_t cbp = 0;                  // bit 5 block 0 ... bit 0 Cr
  int16_t acpred = 0;
  int16_t intra[6] = {};
  int16_t quant = 0;  // MQUANT
  int16_t fourMv = 0, skip = 0;
  int16_t bType = 0;  // B: 1 direct, 2 interpolated, 3 backward, 4 forward
  // Transform type of the coded inter blocks (0 8x8, 1 8x4, 2 4x8, 3 4x4), the sub-block
  // pattern TTMB gave with it (-1 none) and whether later blocks send their own.
  int16_t transformType = 0, subPattern = -1, perBlockType = 0;
  uint8_t pattern[6] = {};  // coded sub-blocks of each inter block (0: no levels)
  uint8_t blockType[6] = {};  // transform type each coded inter block used
  MotionVector mv[4];  // the macroblock's vector (P) or forward vector (B) in mv[0]
  MotionVector backward;
};

struct SequenceFields {
  int profile = 0, loopFilter = 0, multires = 0, fastUvMc = 0, extendedMv = 0, dquant = 0,
      vsTransform = 0, overlap = 0, syncMarker = 0, rangeRed = 0, maxBFrames = 0,
      quantizer = 0, finterpFlag = 0;
};

struct Bitplane {
  int mode = kPlaneNotCoded;
  int invert = 0;
};

struct PictureFields {
  int32_t type = kPictureI;
  int interpfrm = 0, frmcnt = 0, rangeredfrm = 0;
  int bfractionNum = 0, bfractionDen = 0, bfractionScale = 0;
  int bf = 0;
  int pqindex = 0, halfqp = 0, pquantizer = 0;
  int pquant = 0, uniform = 1;
  int dcStep = 0, doubleQuant = 0, nonUniform = 0;
  int mvrange = 0;
  int respic = 0;
  int mvmode = 1, mvmode2 = 1, intensity = 0, lumscale = 0, lumshift = 0;
  int bicubic = 0, halfPel = 0;
  int mvtab = 0, cbptab = 0;
  // VOPDQUANT
  // DQUANTFRM as the picture sent it (DQUANT 2 sends none, yet its edges change quantiser).
  int dquantfrmSent = 0;
  int dquantfrm = 0, dqprofile = 0, dqedge = 0, dqbilevel = 0, pqdiff = 0, abspq = 0;
  int edgeMask = 0, altDcStep = 0, altDoubleQuant = 0, altNonUniform = 0;
  int bmvtype[2] = {3, 4};
  int perMbTransform = 0, ttmbf = 0, ttfrm = 0;
  int transacfrm = 0, transacfrm2 = 0, transdctab = 0;
  int lumaAcSet = 0, chromaAcSet = 0;
  int altQuant = 0;  // the alternative quantiser of VOPDQUANT
  int overlapOn = 0;
  // MV range
  int mvBitsX = 9, mvBitsY = 8, mvHalfX = 256, mvHalfY = 128;
  // Mode-3 escape field sizes, 0 until the first such escape of the picture.
  int escLevelBits = 0, escRunBits = 0;
};

}  // namespace wmvdec

struct WMVDecContext {
  using WMVFrame = wmvdec::WMVFrame;
  uint16_t displayWidth = 0, displayHeight = 0;
  int16_t codedWidth = 0, codedHeight = 0;
  int16_t mbWide = 0, mbHigh = 0;
  int32_t frameCount = 0;  // records in use, the post-processing one included
  WMVFrame frames[5];
  WMVFrame* current = nullptr;
  WMVFrame* forward = nullptr;
  WMVFrame* backward = nullptr;
  WMVFrame* output = nullptr;
  // The last record, outside the pool, when MULTIRES or RANGERED: output of conditioned
  // pictures that are still references.
  WMVFrame* postFrame = nullptr;
  uint8_t* frameMemory = nullptr;
  uint8_t* frameArea = nullptr;  // the records' samples, within frameMemory
  size_t frameAreaBytes = 0;
  int16_t framesCleared = 0;     // frameArea zeroed (before the first picture decoded)
  wmvdec::SequenceFields seq;
  wmvdec::PictureFields pic;
  int rounding = 1;
  // Bitplanes: one byte a macroblock (0 or 1), sized from the true macroblock count.
  uint8_t* planes[3] = {};  // skip, 4MV, direct
  wmvdec::Bitplane planeInfo[3];
  wmvdec::WMVMbState mb;
  int16_t* coefficientArea = nullptr;  // six blocks of dequantised coefficients, 8-aligned
  int16_t levels[6][64] = {};          // quantised levels of the macroblock's blocks
  alignas(16) int16_t residual[6 * 64] = {};  // of P and B macroblocks
  alignas(16) uint8_t temporary[256] = {};     // first prediction of two-way B macroblocks
  // Vectors of the picture's 8x8 luma blocks (2 mbWide x 2 mbHigh, intra blocks zero), the
  // backward vectors of B pictures, and the anchor's vectors a macroblock for direct mode.
  wmvdec::MotionVector* blockMv = nullptr;
  wmvdec::MotionVector* backwardMv = nullptr;
  wmvdec::MotionVector* colocated = nullptr;
  wmvdec::PredictorRows predictors[3];         // luma, Cb, Cr
  std::vector<wmv::MacroblockEdgeInfo> edgeInfo;  // of the P picture's macroblocks, for the loop filter
  // Overlapped pictures: intra blocks' signed values (luma, Cb, Cr planes of whole macroblocks)
  // and whether each block holds one.
  std::vector<int16_t> overlapValues;
  std::vector<uint8_t> overlapParts;
  int16_t overlapRowsDone = 0;  // macroblock rows smoothed
  // The loop filter of the current picture, a plane each, run behind the decoded rows (none
  // when the picture is not filtered), and the half-edge masks of a P picture's macroblocks.
  std::vector<wmv::PlaneLoopFilter> rowFilters;
  std::vector<uint8_t> edgeMasks;
  int16_t defaultDc = 0;
  m4vconv::BitReader reader{};
  uint32_t inputLength = 0;
  int16_t hasAnchor = 0;
  int16_t ready = 0;
  WMVOutputFrame* descriptor = nullptr;
  uint16_t resolutionSize[4][2] = {};
  uint8_t upsampleScratch[3 * 4096] = {};  // one line of a reduced plane and its two outputs
  // When set, the picture header parser records each element as NAME=VALUE.
  std::vector<std::pair<std::string, std::string>>* trace = nullptr;
};
