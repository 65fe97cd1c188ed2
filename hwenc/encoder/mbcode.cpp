// Entropy coding of one macroblock row from the library's records and coefficient lists.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "codecs/mpeg4common/vlc_tables.h"
#include "hwenc/encoder/instance.h"
#include "hwenc/p310vagw/p310vagw.h"

namespace smp4v {
namespace {

constexpr int kMaxTableLevel = 32;

// (last, run, level) -> index into a coefficient table, -1 where the table has no code.
struct TcoefLookup {
  std::array<int16_t, 2 * 64 * kMaxTableLevel> index;
  explicit TcoefLookup(const m4v::TcoefCode* table) {
    index.fill(-1);
    for (int i = 0; i < m4v::kTcoefCount; ++i)
      index[static_cast<size_t>((table[i].last * 64 + table[i].run) * kMaxTableLevel + table[i].level)] =
          static_cast<int16_t>(i);
  }
  int Find(int last, int run, int level) const {
    if (run < 0 || run > 63 || level <= 0 || level >= kMaxTableLevel) return -1;
    return index[static_cast<size_t>((last * 64 + run) * kMaxTableLevel + level)];
  }
};

const TcoefLookup& IntraLookup() {
  static const TcoefLookup t(m4v::kTcoefIntra);
  return t;
}
const TcoefLookup& InterLookup() {
  static const TcoefLookup t(m4v::kTcoefInter);
  return t;
}

void PutVlc(BitWriter& bw, const m4v::VlcCode& c) { bw.Put(c.code, c.length); }

// lut and table are the intra or inter ones, as `intra` says.
void PutEvent(BitWriter& bw, bool intra, const TcoefLookup& lut, const m4v::TcoefCode* table, int last,
              int run, int level) {
  const int mag = std::abs(level);
  const uint32_t sign = level < 0 ? 1 : 0;
  int i = lut.Find(last, run, mag);
  if (i >= 0) {
    // The code and its sign bit in one write.
    bw.Put((table[i].vlc.code << 1) | sign, table[i].vlc.length + 1);
    return;
  }
  const uint8_t(*maxLevel)[64] = intra ? m4v::kTcoefIntraMaxLevel : m4v::kTcoefInterMaxLevel;
  const int8_t(*maxRun)[32] = intra ? m4v::kTcoefIntraMaxRun : m4v::kTcoefInterMaxRun;
  const int lmax = maxLevel[last][run];
  if (lmax > 0 && (i = lut.Find(last, run, mag - lmax)) >= 0) {
    PutVlc(bw, m4v::kTcoefEscape);
    bw.Put(0, 1);
    PutVlc(bw, table[i].vlc);
    bw.Put(sign, 1);
    return;
  }
  if (mag < 32 && maxRun[last][mag] >= 0 && (i = lut.Find(last, run - maxRun[last][mag] - 1, mag)) >= 0) {
    PutVlc(bw, m4v::kTcoefEscape);
    bw.Put(2, 2);
    PutVlc(bw, table[i].vlc);
    bw.Put(sign, 1);
    return;
  }
  PutVlc(bw, m4v::kTcoefEscape);
  bw.Put(3, 2);
  bw.Put(static_cast<uint32_t>(last), 1);
  bw.Put(static_cast<uint32_t>(run), 6);
  bw.Put(1, 1);
  bw.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
  bw.Put(1, 1);
}

struct Entry {
  int level, run;
};

int16_t Read16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Reads one block's list from [*pos, end); false when it is malformed.
bool ReadList(const uint8_t* data, size_t* pos, size_t end, Entry* out, int* count) {
  // Locals, not the pointers: the stores to `out` would otherwise reload them.
  size_t at = *pos;
  int n = 0;
  bool ended = false;
  while (at + 3 <= end) {
    const uint8_t* p = data + at;
    at += 3;
    // The end entry FF 0F FF in one comparison.
    if ((p[0] | p[1] << 8 | p[2] << 16) == 0xFF0FFF) {
      ended = true;
      break;
    }
    if (n >= 64) break;
    out[n++] = {Read16(p), p[2]};
  }
  *pos = at;
  *count = n;
  return ended;
}

// Checks a list's entries fit a block from position `first` and writes them.
bool CheckEvents(const Entry* e, int n, int first) {
  int pos = first;
  for (int i = 0; i < n; ++i) {
    if (e[i].level == 0 || e[i].level > 2047 || e[i].level < -2047) return false;
    pos += e[i].run + 1;
    if (pos > 64) return false;
  }
  return true;
}

void PutEvents(BitWriter& bw, bool intra, const Entry* e, int n) {
  // The tables once a list, not once an event.
  const TcoefLookup& lut = intra ? IntraLookup() : InterLookup();
  const m4v::TcoefCode* table = intra ? m4v::kTcoefIntra : m4v::kTcoefInter;
  for (int i = 0; i < n; ++i) PutEvent(bw, intra, lut, table, i == n - 1 ? 1 : 0, e[i].run, e[i].level);
}

void PutIntraDc(BitWriter& bw, int diff, bool luma) {
  const int mag = std::abs(diff);
  int size = 0;
  while ((1 << size) <= mag) ++size;
  PutVlc(bw, luma ? m4v::kDcSizeLuma[size] : m4v::kDcSizeChroma[size]);
  if (size == 0) return;
  bw.Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
  if (size > 8) bw.Put(1, 1);
}

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The predictor of block k's vector from its left, above and above-right candidates.
MbVector Predictor(const Smp4vEncoder* e, int mbx, int mby, int k) {
  struct Ref {
    int dx, dy, block;
  };
  static const Ref kCandidates[4][3] = {
      {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},
      {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},
      {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},
      {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
  };
  MbVector v[3] = {};
  bool ok[3];
  int available = 0, which = 0;
  for (int i = 0; i < 3; ++i) {
    const Ref& r = kCandidates[k][i];
    const int x = mbx + r.dx, y = mby + r.dy;
    ok[i] = x >= 0 && y >= 0 && x < e->mbCols;
    if (ok[i]) {
      v[i] = e->vectors[4 * (y * e->mbCols + x) + r.block];
      ++available;
      which = i;
    }
  }
  if (available == 1) return v[which];
  return {static_cast<int16_t>(Median(v[0].x, v[1].x, v[2].x)),
          static_cast<int16_t>(Median(v[0].y, v[1].y, v[2].y))};
}

bool PutVectorComponent(BitWriter& bw, int diff, int fcode) {
  const int rsize = fcode - 1, f = 1 << rsize;
  if (diff < -32 * f || diff > 32 * f - 1) return false;
  if (diff == 0) {
    PutVlc(bw, m4v::kMvd[32]);
    return true;
  }
  const int a = std::abs(diff) - 1;
  const int code = (a >> rsize) + 1;
  PutVlc(bw, m4v::kMvd[32 + (diff < 0 ? -code : code)]);
  bw.Put(static_cast<uint32_t>(a & (f - 1)), rsize);
  return true;
}

}  // namespace

int CodeRow(Smp4vEncoder* e, int row, const uint8_t* records, const uint8_t* coefs) {
  BitWriter& bw = e->bw;
  const bool pVop = e->vopType == 1;
  size_t pos = 0;
  for (int mbx = 0; mbx < e->mbCols; ++mbx) {
    const uint8_t* rec = records + static_cast<size_t>(mbx) * p310vagw::kRecordBytes;
    const int mb = row * e->mbCols + mbx;
    const bool intra = !pVop || rec[4] != 0;
    const int cbp = rec[11] & 0x3F;
    e->complexity += static_cast<uint16_t>(rec[6] | (rec[7] << 8));

    // The macroblock's lists.
    const size_t start = pos;
    const size_t end = start + 8 + 32 * static_cast<size_t>(coefs[start]);
    pos = start + 8;
    Entry lists[6][64];
    int counts[6];
    for (int b = 0; b < 6; ++b) {
      if (!ReadList(coefs, &pos, end, lists[b], &counts[b])) return kSmp4vErrList;
      const int first = intra ? 1 : 0;
      const Entry* ac = lists[b] + first;
      const int n = counts[b] - first;
      if (n < 0 || !CheckEvents(ac, n, first) || ((cbp >> b) & 1) != (n > 0 ? 1 : 0))
        return kSmp4vErrList;
      if (intra && (lists[b][0].run != 0 || std::abs(lists[b][0].level) > 2047)) return kSmp4vErrList;
    }
    pos = end;

    MbVector mv[4] = {};
    bool four = false;
    if (!intra) {
      for (int k = 0; k < 4; ++k) {
        mv[k].x = static_cast<int16_t>(Read16(rec + 24 + 16 * k) >> 1);
        mv[k].y = static_cast<int16_t>(Read16(rec + 26 + 16 * k) >> 1);
      }
      four = (rec[0] & 1) != 0;
      bool equal = true;
      for (int k = 1; k < 4; ++k) equal = equal && mv[k].x == mv[0].x && mv[k].y == mv[0].y;
      if (!four || equal) {
        four = false;
        for (int k = 1; k < 4; ++k) mv[k] = mv[0];
      }
    }
    const int lumaPattern = ((cbp & 1) << 3) | ((cbp & 2) << 1) | ((cbp & 4) >> 1) | ((cbp & 8) >> 3);
    const int cbpc = ((cbp >> 4) & 1) << 1 | ((cbp >> 5) & 1);

    e->mbCoded[mb] = 1;
    if (pVop && !intra && !four && cbp == 0 && mv[0].x == 0 && mv[0].y == 0) {
      bw.Put(1, 1);  // not_coded
      e->mbCoded[mb] = 0;
      for (int k = 0; k < 4; ++k) e->vectors[4 * mb + k] = {0, 0};
      continue;
    }
    if (pVop) bw.Put(0, 1);
    if (intra) {
      ++e->intraCount;
      PutVlc(bw, pVop ? m4v::kMcbpcInter[3 * 4 + cbpc] : m4v::kMcbpcIntra[cbpc]);
      bw.Put(1, 1);  // ac_pred_flag
      PutVlc(bw, m4v::kCbpy[lumaPattern]);
      for (int k = 0; k < 4; ++k) e->vectors[4 * mb + k] = {0, 0};
      for (int b = 0; b < 6; ++b) {
        PutIntraDc(bw, lists[b][0].level, b < 4);
        PutEvents(bw, true, lists[b] + 1, counts[b] - 1);
      }
      continue;
    }
    PutVlc(bw, m4v::kMcbpcInter[(four ? 2 : 0) * 4 + cbpc]);
    PutVlc(bw, m4v::kCbpy[15 - lumaPattern]);
    // Predictors read this macroblock's earlier blocks, so store each vector once coded.
    for (int k = 0; k < (four ? 4 : 1); ++k) {
      const MbVector p = Predictor(e, mbx, row, k);
      if (!PutVectorComponent(bw, mv[k].x - p.x, e->fcode) ||
          !PutVectorComponent(bw, mv[k].y - p.y, e->fcode))
        return kSmp4vErrVector;
      if (four) e->vectors[4 * mb + k] = mv[k];
      else
        for (int j = 0; j < 4; ++j) e->vectors[4 * mb + j] = mv[0];
    }
    for (int b = 0; b < 6; ++b)
      if (counts[b] > 0) PutEvents(bw, false, lists[b], counts[b]);
  }
  return kSmp4vOk;
}

}  // namespace smp4v
