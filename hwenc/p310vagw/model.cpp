// Per macroblock row: motion search, mode choice, transform and quantisation, intra DC/AC
// prediction as a decoder performs it, the 88-byte records and coefficient lists, and the
// reconstruction a decoder makes.
#include "hwenc/p310vagw/model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4enc/blockkernels.h"
#include "hwenc/p310vagw/zero_block.h"

namespace p310vagw {
namespace {

namespace blk = m4venc::blocks;

constexpr int kIntraBias = 512;

struct Plane {
  const uint8_t* src;
  uint8_t* dst;
  const uint8_t* ref;
  int stride;
  int width, height;
};

Plane PlaneOf(const Model& m, int c) {
  const P310Surface& in = *m.frame.input;
  const P310Surface& rec = *m.frame.reconstruction;
  const P310Surface* ref = m.frame.intra ? nullptr : m.frame.reference;
  if (c == 0) return {in.y, rec.y, ref ? ref->y : nullptr, m.width, m.width, m.height};
  const int cw = m.width / 2, ch = m.height / 2;
  if (c == 1) return {in.u, rec.u, ref ? ref->u : nullptr, cw, cw, ch};
  return {in.v, rec.v, ref ? ref->v : nullptr, cw, cw, ch};
}

// A half-pel vector keeps a block of size n at (x, y) inside the plane, half-pel reads included.
bool Inside(int x, int y, int n, int mvx, int mvy, int w, int h) {
  const int px = x + (mvx >> 1), py = y + (mvy >> 1);
  return px >= 0 && py >= 0 && px + n + (mvx & 1) <= w && py + n + (mvy & 1) <= h;
}

int ChromaVector(int v) { return ((v >> 2) << 1) | ((v & 3) != 0 ? 1 : 0); }

// The chroma vector of four luma vectors from their sum, as a decoder rounds it.
int ChromaVectorOfFour(int sum) {
  static const int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
  return kRound[sum & 15] + ((sum >> 3) & ~1);
}

// The reference luma as a half-pel vector predicts it, at the block (x, y).
const uint8_t* Prediction(const Model& m, int x, int y, int mvx, int mvy) {
  const uint8_t* base = m.predictionPlanes[(mvx & 1) | ((mvy & 1) << 1)];
  return base + static_cast<ptrdiff_t>(y + (mvy >> 1)) * m.width + x + (mvx >> 1);
}

constexpr uint32_t kFourVectorGain = 256;

// The 5 x 5 half-sample offsets around a vector, in raster order.
constexpr struct Grid5 {
  int offsets[25][2];
  constexpr Grid5() : offsets() {
    for (int c = 0; c < 25; ++c) offsets[c][0] = c % 5 - 2, offsets[c][1] = c / 5 - 2;
  }
  constexpr const int* operator[](int c) const { return offsets[c]; }
} kGrid5;

// Refines each 8x8 luma block around the macroblock's vector; true when four vectors beat one
// clearly and keep every prediction inside the picture. A candidate that keeps the whole
// macroblock inside gives all four blocks' SADs in one pass; the blocks are still compared in
// the same candidate order, so each keeps the first of its best.
// `packed` holds the macroblock as the kernels' pack16 leaves it.
bool SearchFour(const Model& m, const Plane& p, int x, int y, const uint8_t* packed, int mvx, int mvy,
                uint32_t sad16, int outX[4], int outY[4]) {
  uint32_t best[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
  int vx[4] = {}, vy[4] = {};
  const SearchKernels& kernels = ActiveSearchKernels();
  if (Inside(x, y, 16, mvx - 2, mvy - 2, p.width, p.height) && Inside(x, y, 16, mvx + 2, mvy + 2, p.width, p.height)) {
    // Every candidate keeps the macroblock inside: the blocks keep the index of their best.
    // A candidate's plane and place from its column's and its row's parts.
    const uint8_t* refs[25];
    int colMode[5], rowMode[5];
    ptrdiff_t colAt[5], rowAt[5];
    for (int i = 0; i < 5; ++i) {
      const int hx = mvx + i - 2, hy = mvy + i - 2;
      colMode[i] = hx & 1;
      colAt[i] = x + (hx >> 1);
      rowMode[i] = (hy & 1) << 1;
      rowAt[i] = static_cast<ptrdiff_t>(y + (hy >> 1)) * m.width;
    }
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c)
        refs[5 * r + c] = m.predictionPlanes[colMode[c] | rowMode[r]] + rowAt[r] + colAt[c];
    uint16_t least[4];
    int index[4];
    kernels.bestQuadrants(packed, refs, 25, p.stride, least, index);
    for (int k = 0; k < 4; ++k)
      best[k] = least[k], vx[k] = mvx + kGrid5[index[k]][0], vy[k] = mvy + kGrid5[index[k]][1];
  } else {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int cx = mvx + dx, cy = mvy + dy;
        uint16_t quadrants[4];
        const bool whole = Inside(x, y, 16, cx, cy, p.width, p.height);
        if (whole) kernels.sadQuadrants16(packed, Prediction(m, x, y, cx, cy), p.stride, quadrants);
        for (int k = 0; k < 4; ++k) {
          const int bx = x + 8 * (k & 1), by = y + 8 * (k >> 1);
          uint32_t sad = UINT32_MAX;  // never better: the block's prediction leaves the picture
          if (whole)
            sad = quadrants[k];
          else if (Inside(bx, by, 8, cx, cy, p.width, p.height))
            sad = kernels.sad8(p.src + static_cast<size_t>(by) * p.stride + bx, Prediction(m, bx, by, cx, cy), p.stride);
          // Selects rather than branches: which candidate wins is hard to foresee.
          const bool better = sad < best[k];
          best[k] = better ? sad : best[k];
          vx[k] = better ? cx : vx[k];
          vy[k] = better ? cy : vy[k];
        }
      }
  }
  uint32_t total = 0;
  int sx = 0, sy = 0;
  for (int k = 0; k < 4; ++k) {
    if (best[k] == UINT32_MAX) return false;
    total += best[k];
    sx += vx[k];
    sy += vy[k];
    outX[k] = vx[k];
    outY[k] = vy[k];
  }
  return total + kFourVectorGain < sad16 &&
         Inside(x / 2, y / 2, 8, ChromaVectorOfFour(sx), ChromaVectorOfFour(sy), m.width / 2, m.height / 2);
}

// Full-pel search over +-16, then half-pel refinement, of the macroblock in `packed`.
void Search(const Model& m, const Plane& p, int x, int y, const uint8_t* packed, int* bestX, int* bestY,
            uint32_t* bestSad) {
  const FullPelMatch full = SearchFullPelPacked(ActiveSearchKernels(), packed, p.ref, m.blockSums.data(),
                                                p.width, p.height, x, y);
  const int cx = 2 * full.dx, cy = 2 * full.dy;
  // The eight half-sample neighbours that keep the block inside, in raster order.
  const uint8_t* refs[8];
  int offsets[8][2];
  int count = 0;
  // Away from the picture's edges the corners inside mean all eight are.
  const bool allInside = Inside(x, y, 16, cx - 1, cy - 1, p.width, p.height) &&
                         Inside(x, y, 16, cx + 1, cy + 1, p.width, p.height);
  for (int hy = -1; hy <= 1; ++hy)
    for (int hx = -1; hx <= 1; ++hx) {
      if ((hx == 0 && hy == 0) || (!allInside && !Inside(x, y, 16, cx + hx, cy + hy, p.width, p.height)))
        continue;
      refs[count] = Prediction(m, x, y, cx + hx, cy + hy);
      offsets[count][0] = hx, offsets[count][1] = hy;
      ++count;
    }
  uint32_t best = full.sad;
  int chosen = -1;
  ActiveSearchKernels().bestSad16(packed, refs, count, p.stride, &best, &chosen);
  *bestX = chosen < 0 ? cx : cx + offsets[chosen][0];
  *bestY = chosen < 0 ? cy : cy + offsets[chosen][1];
  *bestSad = best;
}

// The most a macroblock's coefficient data takes: six lists of 64 entries and an end (an intra
// block's DC entry takes the place of one AC entry), in whole 32-byte units after the header.
constexpr size_t kMaxMacroblockCoefBytes = 8 + 32 * ((6 * 65 * 3 + 31) / 32);

// Appends entries at `at`, in room the caller made for a whole macroblock.
struct Writer {
  uint8_t* at;
  void Entry(int level, int run) {
    at[0] = static_cast<uint8_t>(level & 0xFF);
    at[1] = static_cast<uint8_t>((level >> 8) & 0xFF);
    at[2] = static_cast<uint8_t>(run);
    at += 3;
  }
  void End() { Entry(0x0FFF, 0xFF); }
};

// The scan position of each raster position, for each of the three scans.
struct ScanPositions {
  uint8_t of[3][64];
  ScanPositions() {
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < 64; ++i) of[s][m4v::kScans[s][i]] = static_cast<uint8_t>(i);
  }
};
const ScanPositions& PositionsInScan() {
  static const ScanPositions positions;
  return positions;
}

// Writes the run/level entries of levels in scan `scanIndex` from position `first`; `nonzero`
// has bit i set when levels[i] (raster order) is not zero. The nonzero positions are moved to
// scan order as a mask first: a branch per position mispredicts, and most levels are zero.
bool WriteScanned(Writer& w, const int16_t* levels, uint64_t nonzero, int scanIndex, int first) {
  const uint8_t* scan = m4v::kScans[scanIndex];
  const uint8_t* position = PositionsInScan().of[scanIndex];
  uint64_t coded = 0;
  for (; nonzero; nonzero &= nonzero - 1) coded |= uint64_t{1} << position[__builtin_ctzll(nonzero)];
  coded &= ~uint64_t{0} << first;
  const bool any = coded != 0;
  for (int next = first; coded; coded &= coded - 1) {
    const int i = __builtin_ctzll(coded);
    w.Entry(levels[scan[i]], i - next);
    next = i + 1;
  }
  return any;
}

struct BlockPlace {
  int plane;
  int bx, by;  // block coordinates in the plane's 8x8 grid
};

BlockPlace PlaceOf(int mbx, int mby, int b) {
  if (b < 4) return {0, 2 * mbx + (b & 1), 2 * mby + (b >> 1)};
  return {b - 3, mbx, mby};
}

// Intra block: returns whether any AC residual is coded; appends the DC entry and the AC list.
bool CodeIntraBlock(Model& m, const Plane& p, const BlockPlace& bp, int q, Writer& w) {
  const int gridW = bp.plane == 0 ? 2 * m.mbCols : m.mbCols;
  std::vector<BlockMemory>& mem = m.planes[bp.plane];
  const int off = bp.by * 8 * p.stride + bp.bx * 8;
  alignas(16) int16_t coef[64], levels[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) coef[8 * y + x] = p.src[off + y * p.stride + x];
  blk::ForwardTransform(coef);
  const int s = blk::DcScaler(q, bp.plane == 0);
  // Never negative, and the scaled DC stays within a decoder's 0..2047.
  const int dcLevel = std::min(std::max(0, (coef[0] + s / 2) / s), 2047 / s);
  uint64_t nonzero = blk::Quantize(coef, levels, q, true, 2047) & ~uint64_t{1};
  levels[0] = 0;

  static const BlockMemory kNone = {1024, {}, {}, false};
  auto at = [&](int bx, int by) -> const BlockMemory& {
    if (bx < 0 || by < 0) return kNone;
    const BlockMemory& b = mem[static_cast<size_t>(by * gridW + bx)];
    return b.intra ? b : kNone;
  };
  const BlockMemory& a = at(bp.bx - 1, bp.by);
  const BlockMemory& b = at(bp.bx - 1, bp.by - 1);
  const BlockMemory& c = at(bp.bx, bp.by - 1);
  const bool fromAbove = std::abs(a.dc - b.dc) < std::abs(b.dc - c.dc);
  const int pred = fromAbove ? c.dc : a.dc;
  const int dcDiff = dcLevel - (pred + s / 2) / s;

  int16_t residual[64];
  std::memcpy(residual, levels, sizeof residual);
  for (int i = 1; i < 8; ++i) {
    const int at = fromAbove ? i : 8 * i;
    residual[at] = static_cast<int16_t>(levels[at] - (fromAbove ? c.row[i - 1] : a.col[i - 1]));
    nonzero = (nonzero & ~(uint64_t{1} << at)) | uint64_t{residual[at] != 0} << at;
  }
  BlockMemory& self = mem[static_cast<size_t>(bp.by * gridW + bp.bx)];
  self.intra = true;
  self.dc = static_cast<int16_t>(dcLevel * s);
  for (int i = 1; i < 8; ++i) {
    self.row[i - 1] = levels[i];
    self.col[i - 1] = levels[8 * i];
  }
  w.Entry(dcDiff, 0);
  const bool coded = WriteScanned(w, residual, nonzero, fromAbove ? 1 : 2, 1);
  w.End();

  blk::Dequantize(levels, coef, q);
  coef[0] = static_cast<int16_t>(dcLevel * s);
  blk::InverseTransformPut(coef, p.dst + off, p.stride);
  return coded;
}

// Inter block over the prediction already in the reconstruction.
bool CodeInterBlock(const Plane& p, const BlockPlace& bp, int q, Writer& w) {
  const int off = bp.by * 8 * p.stride + bp.bx * 8;
  alignas(16) int16_t coef[64], levels[64];
  uint32_t squareSum = 0;
  const uint32_t absSum =
      ActiveSearchKernels().residual8(p.src + off, p.dst + off, p.stride, coef, &squareSum);
  if (InterBlockQuantisesToZero(absSum, squareSum, q)) {
    w.End();
    return false;
  }
  blk::ForwardTransform(coef);
  const uint64_t nz = blk::Quantize(coef, levels, q, false, 2047);
  const bool coded = nz != 0 && WriteScanned(w, levels, nz, 0, 0);
  w.End();
  if (coded) {
    blk::Dequantize(levels, coef, q);
    blk::InverseTransformAdd(coef, p.dst + off, p.stride);
  }
  return coded;
}

void Put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

void BeginFrame(Model& m) {
  if (!m.frame.intra && m.frame.reference) {
    const SearchKernels& k = ActiveSearchKernels();
    ComputeBlockSums(k, m.frame.reference->y, m.width, m.height, m.blockSums);
    // Reads one row below the plane land in the surface's chroma; no chosen prediction uses them.
    const size_t plane = static_cast<size_t>(m.width) * m.height;
    m.halfPel.resize(3 * plane);
    k.interpolate(m.frame.reference->y, m.width, static_cast<int>(plane), m.halfPel.data(), m.halfPel.data() + plane,
                  m.halfPel.data() + 2 * plane);
    m.predictionPlanes[0] = m.frame.reference->y;
    for (int mode = 1; mode < 4; ++mode) m.predictionPlanes[mode] = m.halfPel.data() + (mode - 1) * plane;
  }
  // Sized, not cleared: a block's prediction reads only its left, above-left and above
  // neighbours, each coded earlier in the same frame, which wrote its entry.
  m.planes[0].resize(static_cast<size_t>(4 * m.mbCols * m.mbRows), BlockMemory{1024, {}, {}, false});
  for (int c = 1; c < 3; ++c)
    m.planes[c].resize(static_cast<size_t>(m.mbCols * m.mbRows), BlockMemory{1024, {}, {}, false});
  for (auto& r : m.records) r.clear();
  for (auto& c : m.coefs) c.clear();
}

void EncodeRow(Model& m, int r, const Controls& controls) {
  std::vector<uint8_t>& records = m.records[static_cast<size_t>(r)];
  std::vector<uint8_t>& coefs = m.coefs[static_cast<size_t>(r)];
  records.assign(static_cast<size_t>(m.mbCols) * kRecordBytes, 0);
  coefs.clear();
  const int q = m.qp;
  // The frame's planes, worked out once a row.
  const Plane planes[3] = {PlaneOf(m, 0), PlaneOf(m, 1), PlaneOf(m, 2)};
  const Plane& luma = planes[0];
  for (int mbx = 0; mbx < m.mbCols; ++mbx) {
    const int x = 16 * mbx, y = 16 * r;
    uint8_t* rec = records.data() + static_cast<size_t>(mbx) * kRecordBytes;
    const bool intraFrame = m.frame.intra || controls.forceIntra;
    bool intra = intraFrame;
    int mvx = 0, mvy = 0;
    int vx[4] = {}, vy[4] = {};
    bool four = false;
    uint32_t sad = 0;
    if (!intra) {
      if (controls.forceVector) {
        mvx = controls.forcedMvx;
        mvy = controls.forcedMvy;
      } else {
        alignas(32) uint8_t packed[256];
        ActiveSearchKernels().pack16(luma.src + y * luma.stride + x, luma.stride, packed);
        Search(m, luma, x, y, packed, &mvx, &mvy, &sad);
        // Intra needs a SAD above the bias, as the deviation is never negative.
        if (sad > kIntraBias) {
          const uint32_t dev = blk::MeanDeviation16x16(luma.src + y * luma.stride + x, luma.stride);
          intra = dev + kIntraBias < sad;
          if (intra) sad = dev;
        }
        // Four vectors must beat one by kFourVectorGain, which a SAD this low rules out.
        four = !intra && sad > kFourVectorGain && SearchFour(m, luma, x, y, packed, mvx, mvy, sad, vx, vy);
      }
    }
    if (intraFrame) sad = blk::MeanDeviation16x16(luma.src + y * luma.stride + x, luma.stride);

    // Written in room for the most a macroblock takes, then appended as long as it is.
    uint8_t data[kMaxMacroblockCoefBytes];
    Writer w{data + 8};
    int cbp = 0;
    if (intra) {
      for (int b = 0; b < 6; ++b) {
        const BlockPlace bp = PlaceOf(mbx, r, b);
        if (CodeIntraBlock(m, planes[bp.plane], bp, q, w)) cbp |= 1 << b;
      }
    } else {
      // Forced vectors may point outside; the prediction then uses the nearest vector inside.
      int px = mvx, py = mvy;
      if (!Inside(x, y, 16, px, py, m.width, m.height)) px = py = 0;
      int cx = ChromaVector(px), cy = ChromaVector(py);
      if (four) {
        for (int k = 0; k < 4; ++k) {
          const int bx = x + 8 * (k & 1), by = y + 8 * (k >> 1);
          blk::Predict8x8(luma.dst + by * luma.stride + bx,
                          luma.ref + (by + (vy[k] >> 1)) * luma.stride + bx + (vx[k] >> 1), luma.stride,
                          (vx[k] & 1) | ((vy[k] & 1) << 1));
        }
        cx = ChromaVectorOfFour(vx[0] + vx[1] + vx[2] + vx[3]);
        cy = ChromaVectorOfFour(vy[0] + vy[1] + vy[2] + vy[3]);
      } else {
        blk::Predict16x16(luma.dst + y * luma.stride + x,
                          luma.ref + (y + (py >> 1)) * luma.stride + x + (px >> 1), luma.stride,
                          (px & 1) | ((py & 1) << 1));
      }
      for (int c = 1; c < 3; ++c) {
        const Plane& p = planes[c];
        blk::Predict8x8(p.dst + (y / 2) * p.stride + x / 2,
                        p.ref + (y / 2 + (cy >> 1)) * p.stride + x / 2 + (cx >> 1), p.stride,
                        (cx & 1) | ((cy & 1) << 1));
      }
      for (int b = 0; b < 6; ++b) {
        const BlockPlace bp = PlaceOf(mbx, r, b);
        // An inter block's neighbours predict from nothing of it: only the flag is read.
        m.planes[bp.plane][static_cast<size_t>(bp.by * (bp.plane == 0 ? 2 * m.mbCols : m.mbCols) + bp.bx)].intra =
            false;
        if (CodeInterBlock(planes[bp.plane], bp, q, w)) cbp |= 1 << b;
      }
    }
    const size_t body = static_cast<size_t>(w.at - (data + 8));
    if (controls.damageList && r == 0 && mbx == 0 && body > 2)
      data[10] = 64;  // the first entry's run leaves the block
    const size_t units = (body + 31) / 32;
    std::memset(data + 8 + body, 0, units * 32 - body);
    std::memset(data, 0, 8);
    data[0] = static_cast<uint8_t>(units);
    coefs.insert(coefs.end(), data, data + 8 + units * 32);

    rec[0] = four ? 1 : 0;
    rec[4] = intra ? 1 : 0;
    Put16(rec + 6, static_cast<int>(std::min<uint32_t>(sad, 65535)));
    rec[8] = static_cast<uint8_t>(q);
    rec[11] = static_cast<uint8_t>(cbp);
    for (int k = 0; k < 4; ++k) {
      Put16(rec + 24 + 16 * k, intra ? 0 : 2 * (four ? vx[k] : mvx));
      Put16(rec + 26 + 16 * k, intra ? 0 : 2 * (four ? vy[k] : mvy));
    }
  }
}

}  // namespace p310vagw
