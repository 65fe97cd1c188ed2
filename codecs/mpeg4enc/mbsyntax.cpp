// Macroblock layer in H.263 and MPEG-4 syntax, written with the shared code tables.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4enc/internal/encoder.h"

namespace m4venc {
namespace {

constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int kMaxTableLevel = 32;

// Encoder-side index of a coefficient table: event (last, run, level) -> entry, or -1.
struct TcoefIndex {
  // An entry number must stay at or below 127 to fit int8_t and not be taken for the -1 of an
  // absent event.
  int8_t entry[2][64][kMaxTableLevel];
  explicit TcoefIndex(const m4v::TcoefCode* table) {
    std::memset(entry, -1, sizeof entry);
    for (int i = 0; i < m4v::kTcoefCount; ++i) {
      const m4v::TcoefCode& t = table[i];
      if (t.last < 2 && t.run < 64 && t.level < kMaxTableLevel)
        entry[t.last][t.run][t.level] = static_cast<int8_t>(i);
    }
  }
  // The escape attempts rely on these range checks, since they pass run - rmax - 1 and a - lmax,
  // which can fall below the table. last is not checked and must be 0 or 1.
  int Find(int last, int run, int level) const {
    if (run < 0 || run > 63 || level <= 0 || level >= kMaxTableLevel) return -1;
    return entry[last][run][level];
  }
};

const TcoefIndex& InterIndex() {
  static const TcoefIndex index(m4v::kTcoefInter);
  return index;
}
const TcoefIndex& IntraIndex() {
  static const TcoefIndex index(m4v::kTcoefIntra);
  return index;
}

inline void PutCode(BitWriter* bw, const m4v::VlcCode& c) { bw->Put(c.code, c.length); }

void PutEventH263(BitWriter* bw, int last, int run, int level) {
  const int a = std::abs(level);
  const int idx = InterIndex().Find(last, run, a);
  if (idx >= 0) {
    PutCode(bw, m4v::kTcoefInter[idx].vlc);
    bw->PutBit(level < 0);
    return;
  }
  // Without the clamp 130 would be cut to 0x82 and read back as -126. The 8 bits are two's
  // complement, so -5 is sent as 0xFB.
  const int clamped = level > 127 ? 127 : (level < -127 ? -127 : level);
  PutCode(bw, m4v::kTcoefEscape);
  bw->PutBit(last);
  bw->Put(static_cast<uint32_t>(run), 6);
  bw->Put(static_cast<uint32_t>(clamped) & 0xFF, 8);
}

void PutEventMpeg4(BitWriter* bw, bool intra, int last, int run, int level) {
  const TcoefIndex& index = intra ? IntraIndex() : InterIndex();
  const m4v::TcoefCode* table = intra ? m4v::kTcoefIntra : m4v::kTcoefInter;
  const int a = std::abs(level);
  const int sign = level < 0;
  int idx = index.Find(last, run, a);
  if (idx >= 0) {
    PutCode(bw, table[idx].vlc);
    bw->PutBit(sign);
    return;
  }
  const int lmax = (intra ? m4v::kTcoefIntraMaxLevel : m4v::kTcoefInterMaxLevel)[last][run];
  // The level is shortened by lmax and looked up again. If lmax is 12, a level of 14 is sent as
  // the code for level 2 behind the escape and a 0 bit; the sign is that of the full level.
  if (lmax > 0 && (idx = index.Find(last, run, a - lmax)) >= 0) {
    PutCode(bw, m4v::kTcoefEscape);
    bw->PutBit(0);
    PutCode(bw, table[idx].vlc);
    bw->PutBit(sign);
    return;
  }
  if (a < 32) {
    const int rmax = (intra ? m4v::kTcoefIntraMaxRun : m4v::kTcoefInterMaxRun)[last][a];
    // The run is shortened by rmax + 1, as a run of rmax itself would have been found directly:
    // with rmax 10, a run of 12 becomes 1. The a < 32 test above bounds the table index.
    if (rmax >= 0 && (idx = index.Find(last, run - rmax - 1, a)) >= 0) {
      PutCode(bw, m4v::kTcoefEscape);
      bw->Put(2, 2);
      PutCode(bw, table[idx].vlc);
      bw->PutBit(sign);
      return;
    }
  }
  PutCode(bw, m4v::kTcoefEscape);
  // The fixed form adds 2 + 1 + 6 + 1 + 12 + 1 = 23 bits to the escape code, with set marker bits
  // around the level. A level of -3 is sent as 0xFFD.
  bw->Put(3, 2);
  bw->PutBit(last);
  bw->Put(static_cast<uint32_t>(run), 6);
  bw->PutBit(1);
  bw->Put(static_cast<uint32_t>(level) & 0xFFF, 12);
  bw->PutBit(1);
}

// Scan-order mask of a block from its raster-order mask, one lookup per row of the block.
struct ScanMasks {
  uint64_t row[8][256];
  ScanMasks() {
    int scanIndex[64];
    // Inverts the zigzag: kZigzag[2] is 8, so scanIndex[8] is 2, and bit 0 of row 1 turns into bit
    // 2 of the scan mask.
    for (int i = 0; i < 64; ++i) scanIndex[kZigzag[i]] = i;
    for (int r = 0; r < 8; ++r)
      for (int bits = 0; bits < 256; ++bits) {
        uint64_t m = 0;
        for (int c = 0; c < 8; ++c)
          if (bits & (1 << c)) m |= uint64_t{1} << scanIndex[8 * r + c];
        row[r][bits] = m;
      }
  }
};

const ScanMasks& Masks() {
  static const ScanMasks masks;
  return masks;
}

// The levels of one block (raster order) whose nonzero positions are `raster`, walked from
// set bit to set bit of the scan-order mask; intra blocks start after their DC.
void PutBlock(BitWriter* bw, const int16_t* lev, uint64_t raster, bool mpeg4, bool intra) {
  const ScanMasks& m = Masks();
  uint64_t mask = 0;
  for (int r = 0; r < 8; ++r) mask |= m.row[r][(raster >> (8 * r)) & 0xFF];
  // The start value makes the first run count from position 1 in intra blocks and from 0
  // otherwise. Bit 0 of an intra mask must be clear, or its run would come out as -1.
  int previous = intra ? 0 : -1;
  while (mask) {
    const int i = __builtin_ctzll(mask);
    // The bit is cleared before the event is written, so mask == 0 marks the last event. Inter
    // bits 0 and 3 give run 0, then run 2 with last set.
    mask &= mask - 1;
    const int run = i - previous - 1;
    previous = i;
    const int level = lev[kZigzag[i]];
    if (mpeg4) PutEventMpeg4(bw, intra, mask == 0, run, level);
    else PutEventH263(bw, mask == 0, run, level);
  }
}

// Folds a difference into -32..31 modulo 64: 40 becomes -24. One step suffices for inputs from -96
// to 95, and PutMvd needs the range for its index of 0 to 63.
inline int WrapMvd(int d) {
  if (d >= 32) return d - 64;
  if (d < -32) return d + 64;
  return d;
}

void PutMvd(BitWriter* bw, int dx, int dy) {
  PutCode(bw, m4v::kMvd[WrapMvd(dx) + 32]);
  PutCode(bw, m4v::kMvd[WrapMvd(dy) + 32]);
}

void PutMcbpc(BitWriter* bw, const VideoEncoder* e, const MbRecord& mb, int cbp) {
  if (e->frameType == kFrameI) PutCode(bw, m4v::kMcbpcIntra[cbp & 3]);
  else PutCode(bw, m4v::kMcbpcInter[(mb.type == kMbIntra ? 12 : 0) + (cbp & 3)]);
}

// COD (not_coded) of P pictures, then MCBPC; true when the macroblock ends at a skip.
bool PutSkipFlagAndMcbpc(BitWriter* bw, const VideoEncoder* e, const MbRecord& mb, int cbp) {
  if (e->frameType == kFrameP) {
    bw->PutBit(mb.type == kMbSkipped);
    if (mb.type == kMbSkipped) return true;
  }
  PutMcbpc(bw, e, mb, cbp);
  return false;
}

// Inverted CBPY, the vector difference and the coded blocks from zigzag position 0.
void PutInter(BitWriter* bw, VideoEncoder* e, const MbRecord& mb, const MbCoding& c, bool mpeg4) {
  PutCode(bw, m4v::kCbpy[15 - (c.cbp >> 2)]);
  PutMvd(bw, mb.mvdx, mb.mvdy);
  for (int b = 0; b < 6; ++b)
    if (c.cbp & (0x20 >> b)) PutBlock(bw, e->levels + 64 * b, c.nonzero[b], mpeg4, false);
}

}  // namespace

void WriteMbH263(VideoEncoder* e, BitWriter* bw, const MbRecord& mb, const MbCoding& c) {
  if (PutSkipFlagAndMcbpc(bw, e, mb, c.cbp)) return;
  if (mb.type == kMbIntra) {
    PutCode(bw, m4v::kCbpy[c.cbp >> 2]);
    for (int b = 0; b < 6; ++b) {
      const int dc = c.dcLevel[b];
      // H.263 does not allow the 8-bit DC code 128, so that level is sent as 255. The DC goes out
      // even when the block's cbp bit is clear.
      bw->Put(dc == 128 ? 255u : static_cast<uint32_t>(dc), 8);
      if (c.cbp & (0x20 >> b)) PutBlock(bw, e->levels + 64 * b, c.nonzero[b], false, true);
    }
    return;
  }
  PutInter(bw, e, mb, c, false);
}

void WriteMbMpeg4(VideoEncoder* e, BitWriter* bw, const MbRecord& mb, const MbCoding& c,
                  const int16_t dcDiff[6]) {
  if (PutSkipFlagAndMcbpc(bw, e, mb, c.cbp)) return;
  if (mb.type == kMbIntra) {
    bw->PutBit(0);  // ac_pred_flag
    PutCode(bw, m4v::kCbpy[c.cbp >> 2]);
    for (int b = 0; b < 6; ++b) {
      const int d = dcDiff[b];
      const int size = BitLength(static_cast<uint32_t>(std::abs(d)));
      PutCode(bw, b < 4 ? m4v::kDcSizeLuma[size] : m4v::kDcSizeChroma[size]);
      if (size) {
        // Negative values are sent as d + 2^size - 1: with size 2, -3 becomes 0 and -2 becomes 1,
        // while 2 and 3 stand for themselves, so the top bit tells the sign.
        bw->Put(static_cast<uint32_t>(d > 0 ? d : d + (1 << size) - 1), size);
        if (size > 8) bw->PutBit(1);
      }
      if (c.cbp & (0x20 >> b)) PutBlock(bw, e->levels + 64 * b, c.nonzero[b], true, true);
    }
    return;
  }
  PutInter(bw, e, mb, c, true);
}

// --- Intra DC prediction ------------------------------------------------------------------

namespace {
// dcStore holds two rows of mbCols + 2 entries with six values each. Entry 0 is the left border,
// so macroblock mbx sits at entry mbx + 1.
inline int16_t* DcRow(VideoEncoder* e, int which) {
  return e->dcStore + which * (e->mbCols + 2) * 6;
}
}  // namespace

void PredictIntraDc(VideoEncoder* e, int mbx, const MbCoding& c, int16_t diff[6]) {
  const int16_t* cur = DcRow(e, e->dcCurRow);
  const int16_t* above = DcRow(e, 1 - e->dcCurRow);
  const int16_t* left = cur + mbx * 6;         // entry of macroblock mbx - 1
  const int16_t* up = above + (mbx + 1) * 6;   // entry of macroblock mbx in the row above
  const int16_t* upLeft = above + mbx * 6;
  // Neighbours are stored already scaled, so prediction also works between macroblocks with
  // different quantisers; the result is divided by the current scaler.
  const int sl = DcScaler(e->quant, true), sc = DcScaler(e->quant, false);
  int own[4];
  for (int b = 0; b < 4; ++b) own[b] = c.dcLevel[b] * sl;
  int a[6], bb[6], cc[6];
  // a is the left, bb the upper left and cc the upper neighbour. Block 0 takes them from other
  // macroblocks, block 3 entirely from this one, which is why own is filled first.
  a[0] = left[1], bb[0] = upLeft[3], cc[0] = up[2];
  a[1] = own[0], bb[1] = up[2], cc[1] = up[3];
  a[2] = left[3], bb[2] = left[1], cc[2] = own[0];
  a[3] = own[2], bb[3] = own[0], cc[3] = own[1];
  for (int b = 4; b < 6; ++b) a[b] = left[b], bb[b] = upLeft[b], cc[b] = up[b];
  for (int b = 0; b < 6; ++b) {
    const int s = b < 4 ? sl : sc;
    // The smaller gradient decides, and a tie takes the left value. With a = 1000, bb = 1010, cc =
    // 1200, 10 < 190 picks 1200; at s = 8 the prediction is 1204 / 8 = 150.
    const int pred = std::abs(a[b] - bb[b]) < std::abs(bb[b] - cc[b]) ? cc[b] : a[b];
    diff[b] = static_cast<int16_t>(c.dcLevel[b] - (pred + s / 2) / s);
  }
}

// Has to run before the next macroblock is predicted, which reads this entry as its left
// neighbour, and while e->quant is still the quantiser of these levels.
void StoreIntraDc(VideoEncoder* e, int mbx, const MbCoding& c) {
  int16_t* entry = DcRow(e, e->dcCurRow) + (mbx + 1) * 6;
  const int sl = DcScaler(e->quant, true), sc = DcScaler(e->quant, false);
  for (int b = 0; b < 6; ++b) entry[b] = static_cast<int16_t>(c.dcLevel[b] * (b < 4 ? sl : sc));
}

void ResetDcStoreEntry(VideoEncoder* e, int mbx) {
  int16_t* entry = DcRow(e, e->dcCurRow) + (mbx + 1) * 6;
  for (int b = 0; b < 6; ++b) entry[b] = 1024;
}

void ResetDcStoreAll(VideoEncoder* e) {
  const int n = 2 * (e->mbCols + 2) * 6;
  for (int i = 0; i < n; ++i) e->dcStore[i] = 1024;
}

// The finished row becomes the row above, and the older one is reused with its old contents, so
// each macroblock must be stored or reset before the next advance.
void AdvanceDcStoreRow(VideoEncoder* e) {
  e->dcCurRow = 1 - e->dcCurRow;
  int16_t* cur = DcRow(e, e->dcCurRow);
  for (int b = 0; b < 6; ++b) cur[b] = 1024;  // left of the row's first macroblock
}

void PredictMv(const VideoEncoder* e, int mbx, int mby, int firstMb, int* px, int* py) {
  const int cols = e->mbCols;
  auto available = [&](int x, int y) {
    return x >= 0 && x < cols && y >= 0 && y * cols + x >= firstMb;
  };
  const int cx[3] = {mbx - 1, mbx, mbx + 1}, cy[3] = {mby, mby - 1, mby - 1};
  // Missing neighbours keep zero vectors, which take part in the median once two neighbours exist:
  // 6, missing, 4 gives median(6, 0, 4) = 4. A single neighbour is used as it is.
  int vx[3] = {0, 0, 0}, vy[3] = {0, 0, 0}, n = 0, only = -1;
  for (int i = 0; i < 3; ++i) {
    if (!available(cx[i], cy[i])) continue;
    const MbRecord& m = e->mbs[cy[i] * cols + cx[i]];
    vx[i] = m.mvx;
    vy[i] = m.mvy;
    ++n;
    only = i;
  }
  if (n == 0) {
    *px = *py = 0;
  } else if (n == 1) {
    *px = vx[only];
    *py = vy[only];
  } else {
    auto median = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
    *px = median(vx[0], vx[1], vx[2]);
    *py = median(vy[0], vy[1], vy[2]);
  }
}

}  // namespace m4venc
