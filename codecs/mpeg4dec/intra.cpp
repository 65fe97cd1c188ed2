// MPEG-4 intra macroblocks: DC prediction by the gradient rule, AC prediction from the
// chosen neighbour with quantiser rescaling, and the inverse transform into the picture.
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4dec/internal/blocks.h"
#include "codecs/mpeg4dec/internal/recon.h"
#include "codecs/mpeg4dec/internal/vlc.h"

namespace m4vdec {
namespace {

// Decodes the six blocks of an intra macroblock in order, four luma then two chroma, each
// predicted from stored records of the neighbours above and to the left. The prediction direction
// is chosen before the coefficients are read because the scan depends on it. Reconstruction then
// adds the prediction and overwrites both records, so the next block or macroblock predicts from
// this one, while cornerDc keeps the above-left DC that this overwriting would lose. The guard
// record stands for an unusable neighbour: DC 1024, no AC levels and quantiser 0.
constexpr PredRecord kGuardRecord = {{0, 0, 0, 0},
                                     {{1024, 0, 0, 0, 0, 0, 0, 0},
                                      {1024, 0, 0, 0, 0, 0, 0, 0},
                                      {1024, 0, 0, 0, 0, 0, 0, 0},
                                      {1024, 0, 0, 0, 0, 0, 0, 0}}};

// floor(65536 / q) + 1: rescales a predicted level between quantisers.
constexpr auto kReciprocal = [] {
  struct T {
    int32_t v[32];
  } t{};
  // The added 1 keeps exact multiples from falling one short after the shift: for q = 5, 10 x
  // 13107 >> 16 is 1, but 10 x 13108 >> 16 is 2. Entry 0 stays zero, so a quantiser of 0 must not
  // be used here.
  for (int q = 1; q < 32; ++q) t.v[q] = 65536 / q + 1;
  return t;
}();

// Piecewise linear in the quantiser: 4 gives 8, 5 gives 10, 24 gives 32 and 31 gives 46, the
// largest scaler.
int lumaDcScaler(int qp) {
  if (qp <= 4) return 8;
  if (qp <= 8) return 2 * qp;
  if (qp <= 24) return qp + 8;
  return 2 * qp - 16;
}
int chromaDcScaler(int qp) {
  if (qp <= 4) return 8;
  if (qp <= 24) return (qp + 13) >> 1;
  return qp - 6;
}

// Blocks in the same column share an above group, and blocks in the same row share a left group.
// Block 2 therefore finds block 0's values in above group 0, and block 1 finds them in left group
// 0. Chroma blocks 4 and 5 use groups 2 and 3 on both sides.
inline int groupOf(int b) { return b < 4 ? (b & 1) : b - 2; }
inline int leftGroupOf(int b) { return b < 4 ? (b >> 1) : b - 2; }

// Rounds p x qpPred / qp to nearest with ties away from zero, alike for both signs: p = 3 from
// quantiser 10 to 4 is 7.5 and gives 8, and p = -3 gives -8.
int rescale(int p, int qpPred, int qp) {
  const int32_t recip = kReciprocal.v[qp];
  if (p > 0) return ((p * qpPred + qp / 2) * recip) >> 16;
  return -(((qp / 2 - p * qpPred) * recip) >> 16);
}

int dequantIntraLevel(const M4VDecState& s, int level, int qp, int raster) {
  if (level == 0) return 0;
  int v;
  if (s.quantType) {
    int m = level < 0 ? -level : level;
    v = (m * s.intraQuantMatrix[raster] * qp) >> 3;
  } else {
    int m = level < 0 ? -level : level;
    // Without a matrix the level is rebuilt as an odd value: qp 5 and level 3 give 30 + 5 = 35, qp
    // 4 and level 3 give 24 + 3 = 27. The sign is put back after the clamp, so the range is -2047
    // to 2047.
    v = 2 * qp * m + ((qp & 1) ? qp : qp - 1);
  }
  if (v > 2047) v = 2047;
  return level < 0 ? -v : v;
}

// ceil(2^20 / d) for the DC scalers (8 .. 46): for 0 <= n < 4096, (n x r) >> 20 is n / d,
// since n x (r d - 2^20) < 2^12 x d < 2^20.
constexpr auto kScalerReciprocal = [] {
  struct T {
    uint32_t v[64];
  } t{};
  for (uint32_t d = 1; d < 64; ++d) t.v[d] = ((1u << 20) + d - 1) / d;
  return t;
}();

// The predictor divided by the scaler, rounded to nearest with ties away from zero.
inline int divideByScaler(int predictor, int sc) {
  const int n = predictor + sc / 2;
  // The reciprocal holds only in this range; other values take the real division. A predictor of
  // 1024 with scaler 10 gives n = 1029 and the result 102.
  if (predictor > 0 && n < 4096 && sc < 64)
    return static_cast<int>((static_cast<uint32_t>(n) * kScalerReciprocal.v[sc]) >> 20);
  return predictor > 0 ? n / sc : (predictor - sc / 2) / sc;
}

struct DcPrediction {
  int quantised;  // predictor divided by the scaler
};

DcPrediction predictIntraDc(M4VDecState& s, int acPredFlag, int b, int col) {
  PredRecord& above = s.rowPredictors[col];
  const int g = groupOf(b), lg = leftGroupOf(b);
  // Blocks must come in order 0 to 5: the luma scaler set for the macroblock is replaced here and
  // then serves both chroma blocks.
  if (b == 4) s.dcScaler = chromaDcScaler(s.mbQuant);
  const int leftDc = s.leftPredictor.group[lg][0];
  const int aboveDc = above.group[g][0];
  const int cornerDc = s.cornerDc[lg];
  // Saved before reconstruction overwrites the above record: this DC is the top-left neighbour of
  // the next block to the right in the same row.
  s.cornerDc[lg] = static_cast<int16_t>(aboveDc);
  int predictor;
  // A small step from corner to left means that the block above predicts better. With corner 1024,
  // left 1000 and above 1100, 24 is less than 76 and above is chosen; a tie goes to the left.
  // Without AC prediction the direction stays 0, but the DC still follows this choice.
  if (std::abs(leftDc - cornerDc) >= std::abs(cornerDc - aboveDc)) {
    s.predictionDirection = 2 * acPredFlag;
    predictor = leftDc;
    s.leftPredQuant = s.leftPredictor.qp[lg];
  } else {
    s.predictionDirection = acPredFlag;
    predictor = aboveDc;
    s.abovePredQuant = above.qp[g];
  }
  return {divideByScaler(predictor, s.dcScaler)};
}

// Forms DC and AC with prediction and updates the predictor stores. Returns true when the
// block has AC coefficients after prediction.
void reconstructIntraDcAc(M4VDecState& s, int b, int col, const DcPrediction& pred) {
  int16_t* blk = s.coefficientBlock;
  PredRecord& aboveRec = s.rowPredictors[col];
  const int g = groupOf(b), lg = leftGroupOf(b);
  int16_t* above = aboveRec.group[g];
  int16_t* left = s.leftPredictor.group[lg];
  const int qp = s.mbQuant;

  int level = static_cast<int16_t>(pred.quantised + s.acPredLevels[0]);
  int dc = level * s.dcScaler;
  dc = dc < 0 ? 0 : (dc > 2047 ? 2047 : dc);
  blk[0] = static_cast<int16_t>(dc);

  const int dir = static_cast<int>(s.predictionDirection);
  if (dir == 1) {
    const int qpPred = s.abovePredQuant;
    for (int i = 1; i < 8; ++i) {
      int p = above[i];
      int own = s.acPredLevels[i];
      // With nothing to add, the coefficient already in the block stands and only the level is
      // recorded.
      if (p == 0) {
        above[i] = static_cast<int16_t>(own);
        continue;
      }
      if (qpPred != qp && qpPred != 0) p = rescale(p, qpPred, qp);
      int l = own + p;
      // The record keeps the summed level, not the dequantised value, so that a later block can
      // rescale it to its own quantiser.
      above[i] = static_cast<int16_t>(l);
      blk[i] = static_cast<int16_t>(dequantIntraLevel(s, l, qp, i));
    }
    // Only the first row was predicted, so the first column goes to the left record as it was
    // read; acPredLevels holds the row at 1 to 7 and the column at 8 to 14.
    std::memcpy(left + 1, s.acPredLevels + 8, 7 * sizeof(int16_t));
  } else if (dir == 2) {
    const int qpPred = s.leftPredQuant;
    for (int i = 1; i < 8; ++i) {
      int p = left[i];
      int own = s.acPredLevels[7 + i];
      if (p == 0) {
        left[i] = static_cast<int16_t>(own);
        continue;
      }
      if (qpPred != qp && qpPred != 0) p = rescale(p, qpPred, qp);
      int l = own + p;
      left[i] = static_cast<int16_t>(l);
      blk[8 * i] = static_cast<int16_t>(dequantIntraLevel(s, l, qp, 8 * i));
    }
    std::memcpy(above + 1, s.acPredLevels + 1, 7 * sizeof(int16_t));
  } else {
    std::memcpy(above + 1, s.acPredLevels + 1, 7 * sizeof(int16_t));
    std::memcpy(left + 1, s.acPredLevels + 8, 7 * sizeof(int16_t));
  }
  // The DC is stored after scaling, so a neighbour with another scaler can divide it by its own.
  above[0] = static_cast<int16_t>(dc);
  left[0] = static_cast<int16_t>(dc);
  aboveRec.qp[g] = qp;
  s.leftPredictor.qp[lg] = qp;
}

}  // namespace

void resetIntraPredictors(M4VDecState& s) {
  // Starts at -1 because the record before the first column serves as the left neighbour of column
  // 0.
  for (int c = -1; c < static_cast<int>(s.mbWidth); ++c) s.rowPredictors[c] = kGuardRecord;
  s.leftPredictor = kGuardRecord;
  for (auto& d : s.cornerDc) d = 1024;
}

void clearIntraPredictors(M4VDecState& s, int col) {
  // The next macroblock's top-left neighbours are the above record's right column.
  PredRecord& rec = s.rowPredictors[col];
  s.cornerDc[0] = rec.group[1][0];
  // This corner would be the upper right luma block of the macroblock being cleared, so it takes
  // the guard value. The other three must be read before the record is overwritten.
  s.cornerDc[1] = 1024;
  s.cornerDc[2] = rec.group[2][0];
  s.cornerDc[3] = rec.group[3][0];
  rec = kGuardRecord;
  s.leftPredictor = kGuardRecord;
}

int decodeIntraMacroblock(M4VDecState& s, const MbInfo& mb, int col, int row, bool dcFromRecord,
                          bool reversible) {
  const int qp = s.mbQuant;
  s.dcScaler = lumaDcScaler(qp);
  if (col == 0) {
    for (auto& d : s.cornerDc) d = 1024;
    s.leftPredictor = s.rowPredictors[-1];
  }
  const int lumaStride = static_cast<int>(s.lumaStride), chromaStride = lumaStride / 2;
  uint8_t* lumaMb = mbLuma(s, s.currentPlanes.y, col, row);
  const bool fieldDct = s.interlaced && mb.fieldDct;
  const IntraCoefFn decode = reversible ? s.dequantOps.intraRvlc : s.dequantOps.intra;
  // Below the threshold the DC difference has its own code; otherwise it arrives with the
  // coefficients, and the coefficient reader is told so by a 0 instead of 1.
  const bool dcVlc = qp < static_cast<int>(s.intraDcVlcThreshold);
  for (int b = 0; b < 6; ++b) {
    DcPrediction pred = predictIntraDc(s, mb.acPred, b, col);
    clearBlock(s.coefficientBlock);
    std::memset(s.acPredLevels, 0, sizeof(s.acPredLevels));
    if (dcVlc) {
      int diff;
      if (dcFromRecord) {
        diff = mb.dcDiff[b];
      } else {
        int size = b < 4 ? readDcSizeLuma(s) : readDcSizeChroma(s);
        if (size < 0 || size > static_cast<int>(s.bitsPerPixel) + 1) return 0;
        diff = readDcDifferential(s, size);
        // A marker bit follows differences longer than 8 bits.
        if (size > 8) skipBits(s.bits, 1);
      }
      s.acPredLevels[0] = static_cast<int16_t>(diff);
    }
    if (mb.cbp & (1 << (5 - b))) {
      int scan = s.alternateVerticalScan ? 2 : static_cast<int>(s.predictionDirection);
      if (decode(s, scan, dcVlc ? 1 : 0, qp) < 0) return -1;
    }
    reconstructIntraDcAc(s, b, col, pred);
    uint8_t* dst;
    int stride;
    if (b < 4) {
      stride = fieldDct ? 2 * lumaStride : lumaStride;
      // With field DCT, blocks 0 and 1 hold the even lines and 2 and 3 the odd ones, so the lower
      // pair starts one line down and steps two lines at a time.
      dst = lumaMb + (b & 1) * 8 + (fieldDct ? (b >> 1) * lumaStride : (b >> 1) * 8 * lumaStride);
    } else {
      stride = chromaStride;
      dst = mbChroma(s, b == 4 ? s.currentPlanes.u : s.currentPlanes.v, col, row);
    }
    bool dcOnly = false;
    // Without coded coefficients, AC values can come only from prediction, so checking the one
    // predicted row or column is enough to choose the cheaper transform.
    if (mb.cbp == 0 && !dcFromRecord) {
      const int16_t* c = s.coefficientBlock;
      if (s.predictionDirection == 0) dcOnly = true;
      else if (s.predictionDirection == 1) dcOnly = !(c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]);
      else dcOnly = !(c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]);
    }
    (dcOnly ? idctPutDc : idctPut)(s.coefficientBlock, dst, stride);
  }
  return 0;
}

}  // namespace m4vdec
