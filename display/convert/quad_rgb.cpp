// The quicker form of the level-3 bodies that turn YUV into packed RGB (the one-to-one blocks,
// the twofold enlargement, the scaled blocks, and packed YUV one to one): a routine row of
// samples is converted into a run of destination pixels, error diffusion included, and the
// run is then stored along the destination in the orientation's direction. Packed YUV is
// first taken apart into rows of luma and chroma.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "display/convert/quad.h"
#include "display/convert/quad_kernels.h"

namespace display {

namespace {

constexpr int kChunk = 256;  // destination pixels converted before they are stored (even)
constexpr int kTurned = 8;   // turned rows stored together
constexpr int kTurnedWords = 32;  // the same for pixels converted a group at a time

template <int kBytes>
void Put(uint8_t* at, uint32_t w) {
  if (kBytes == 2) {
    const uint16_t h = uint16_t(w);
    std::memcpy(at, &h, 2);
  } else if (kBytes == 3) {
    at[0] = uint8_t(w), at[1] = uint8_t(w >> 8), at[2] = uint8_t(w >> 16);
  } else {
    std::memcpy(at, &w, 4);
  }
}

// Stores n pixels at p, p + step, ... (each as two by two equal pixels when doubled, the
// second row `across` bytes away).
template <int kBytes, typename In>
void StoreRun(uint8_t* p, ptrdiff_t step, ptrdiff_t across, const In* px, int n, bool doubled) {
  if (!doubled) {
    if (step == kBytes && kBytes == 2) {
      std::memcpy(p, px, size_t(n) * 2);  // the usual case: along the row, little-endian
      return;
    }
    if (step == -kBytes && kBytes == sizeof(In) && n <= kChunk) {
      // Mirrored along the row: the run reversed, then stored whole from its left end.
      In reversed[kChunk];
      std::reverse_copy(px, px + n, reversed);
      std::memcpy(p - ptrdiff_t(n - 1) * kBytes, reversed, size_t(n) * kBytes);
      return;
    }
    for (int i = 0; i < n; ++i, p += step) Put<kBytes>(p, px[i]);
    return;
  }
  if (step == kBytes && kBytes == 2) {
    for (int i = 0; i < n; ++i, p += 4) {
      const uint32_t pair = uint32_t(px[i]) * 0x10001u;
      std::memcpy(p, &pair, 4);
      std::memcpy(p + across, &pair, 4);
    }
    return;
  }
  for (int i = 0; i < n; ++i, p += 2 * step) {
    Put<kBytes>(p, px[i]);
    Put<kBytes>(p + step, px[i]);
    Put<kBytes>(p + across, px[i]);
    Put<kBytes>(p + across + step, px[i]);
  }
}

// Takes n pixels of a packed YUV row apart from column `col` (the first of a pair): their
// luma, and the chroma of each pair (4:2:2) or pixel (4:4:4).
void Unpack(const Side& s, const uint8_t* row, int col, int n, uint8_t* y, uint8_t* u, uint8_t* v) {
  // The positions held apart from `s`: byte stores may alias it, and would reload them.
  const int y0 = s.posY0, y1 = s.posY1, at = s.posU, av = s.posV;
  if (s.packed422) {
    const uint8_t* p = row + (col >> 1) * 4;
    int i = 0;
    for (; i + 1 < n; i += 2, p += 4) y[i] = p[y0], y[i + 1] = p[y1], u[i >> 1] = p[at], v[i >> 1] = p[av];
    if (i < n) y[i] = p[y0], u[i >> 1] = p[at], v[i >> 1] = p[av];
    return;
  }
  const uint8_t* p = row + col * 3;
  for (int i = 0; i < n; ++i, p += 3) y[i] = p[y0], u[i] = p[at], v[i] = p[av];
}

// Room for a run's column tables that stays with the thread: a player converts a picture of
// the same size every frame, and three allocations a frame cost more than filling them.
uint8_t* RunRoom(size_t bytes) {
  thread_local std::unique_ptr<uint8_t[]> room;
  thread_local size_t size = 0;
  if (bytes > size) {
    room.reset(new (std::nothrow) uint8_t[bytes]);
    size = room ? bytes : 0;
  }
  return room.get();
}

}  // namespace

RgbRowTables RgbRowTablesOf(const BlitContext& c) {
  const Side& d = c.dst;
  RgbRowTables t;
  t.base = c.code->base;
  t.yTable = t.base + c.yTable, t.uTable = t.base + c.uTable, t.vTable = t.base + c.vTable;
  for (int k = 0; k < 3; ++k) {
    const uint32_t low = d.bitsPerPixel == 16 ? (1u << (8 - d.bits[k])) - 1 : 0;
    t.shift[k] = c.chanShift[k];
    t.err[k] = low << 20;
    t.half[k] = (low >> 1) << 20;
    t.toAligned[k] = c.chanShift[k] - 20;
    t.keep[k] = (0xFFu << (8 - d.bits[k])) & 0xFF;
    t.bits[k] = (1u << d.bits[k]) - 1;
    t.field[k] = d.bitsPerPixel == 16 ? d.low[k] : d.low[k] - (8 - d.bits[k]);
    const int bits = d.bitsPerPixel == 16 ? d.bits[k] : 8;
    t.clampLo[k] = c.clampLo[k];
    t.clampHi[k] = c.clampHi[k];
    t.clampBase[k] = c.clampBase[k];
    t.clampMax[k] = (1 << bits) - 1;
    // Zeros, the ramp, then the maximum; loops without an early exit vectorise (turned
    // pictures make these tables once a band).
    const int lo = t.clampLo[k], hi = t.clampHi[k], max = t.clampMax[k];
    const int rampFrom = std::clamp(t.clampBase[k], lo, hi), rampTo = std::clamp(t.clampBase[k] + max + 1, lo, hi);
    uint8_t differs = 0;
    for (int i = lo; i < rampFrom; ++i) differs |= t.base[i];
    for (int i = rampFrom; i < rampTo; ++i) differs |= uint8_t(t.base[i] ^ uint8_t(i - t.clampBase[k]));
    for (int i = rampTo; i < hi; ++i) differs |= uint8_t(t.base[i] ^ max);
    if (differs) t.clampLo[k] = t.clampHi[k] = 0;
  }
  t.yStep = RgbRowConverter<true, false>::Word(t.yTable + 4);
  uint32_t off = 0;
  for (uint32_t i = 0; i < 256; ++i) off |= RgbRowConverter<true, false>::Word(t.yTable + 4 * i) ^ (i * t.yStep);
  t.yLinear = off == 0;
  t.streamed = c.streamed;
  SetPairLanes(t);
  return t;
}

bool QuadBand::YuvToRgbRows(const BlitRect& g) {
  const Side& s = c_.src;
  const Side& d = c_.dst;
  const bool packed = s.packed422 || s.packed444;
  if (c_.mode != Mode::kYuvToRgb || !d.rgb || !(s.grey || (s.planar && s.planes == 3) || packed))
    return false;
  const bool doubling = shape_.body == Body::kQuadDoubling;
  const int stride = doubling ? 2 : 1;
  const int n = (g.right - g.left) / stride;
  const int bytes = d.bitsPerPixel / 8;
  const bool sixteen = bytes == 2;

  // One to one and doubled, the groups keep to the chroma grid: a row's samples follow one
  // another from its first column. Scaled, each column has its sample and its block's chroma.
  const bool scaledBlocks = shape_.body == Body::kQuadRgbBlocks;
  const int firstCol = io_.Column(g.left).first;
  const int lastCol = io_.Column(g.left + (n - 1) * stride).first;
  const int chromaStep = s.grey ? 1 : s.hsub;
  const bool run = !scaledBlocks && lastCol - firstCol == n - 1 && chromaStep <= 2 && firstCol % chromaStep == 0;
  if (packed && !run) return false;
  int* lumaCol = nullptr;
  int* chromaCol = nullptr;
  const bool ownPairs = c_.swap && s.hsub > 1 && s.vsub == 1;
  const bool shareX = scaledBlocks && !ownPairs && s.hsub > 1;
  const bool shareY = scaledBlocks && !ownPairs && s.vsub > 1;
  // Pairs that share chroma keep one chroma column a pair.
  const int chromaEvery = shareX ? 2 : 1;
  // Rows that read the same chroma rows (pairs of rows of a reduced 4:2:0 source) look the
  // chroma's table words up once; every row reads its luma at the same columns, so how is
  // planned once. The columns, the words and the plans share one room.
  const bool keepWords = !run && sixteen && chromaEvery == 2;
  const size_t colBytes = run ? 0 : 2 * size_t(n) * sizeof(int);
  const size_t wordBytes = keepWords ? 2 * size_t(n / 2 + 1) * sizeof(uint32_t) : 0;
  const size_t planBytes = keepWords ? (size_t(n) / 16 + 1) * sizeof(LumaRead) : 0;
  uint8_t* room = nullptr;
  if (colBytes + wordBytes + planBytes) {
    room = RunRoom(colBytes + wordBytes + planBytes);
    if (!room) return false;
  }
  if (!run) {
    lumaCol = reinterpret_cast<int*>(room);
    chromaCol = lumaCol + n;
    for (int i = 0; i < n; ++i) {
      const PixelIo::Axis column = io_.Column(g.left + i * stride);
      lumaCol[i] = column.first;
      if (i % chromaEvery == 0) chromaCol[i / chromaEvery] = s.grey ? 0 : column.chroma;
    }
  }

  // Planar rows hold their width's samples; a grey source's chroma is one byte.
  const int lumaWide = packed ? 0 : s.width - 3;
  const int chromaWide = s.grey || packed ? 0 : s.ChromaWidth() - 3;
  const RgbRowTables& t = *c_.rowTables;
  const RgbRowKernels& k = ActiveRgbRowKernels();
  static const uint8_t kMidGrey[1] = {128};
  const ptrdiff_t stepU = DstStepU(), stepV = DstStepV();
  uint32_t* const words = keepWords ? reinterpret_cast<uint32_t*>(room + colBytes) : nullptr;
  LumaRead* const lumaReads = keepWords ? reinterpret_cast<LumaRead*>(room + colBytes + wordBytes) : nullptr;
  bool lumaPlanned = false;
  const uint8_t *wordsU = nullptr, *wordsV = nullptr;
  // Turned, the rows' pixels lie across the destination: a group of rows is converted whole and
  // then stored together, a few pixels of each destination row at a time.
  const bool turned = c_.swap && (sixteen || !doubling);
  std::unique_ptr<uint16_t[]> turned16;
  std::unique_ptr<uint32_t[]> turned32;
  // Turned runs are converted a group of rows at a time: 16-bit pixels into the group's room,
  // then stored a whole line (32 pixels) of each destination row at once; wider pixels as the
  // kernels may turn them straight from their sums.
  const bool groupRuns = turned && sixteen && run && n <= kChunk;
  const bool groupWords = turned && !sixteen && run && !packed && !s.grey;
  const int group = groupWords || (turned && sixteen) ? kTurnedWords : kTurned;
  if (turned && sixteen) turned16.reset(new (std::nothrow) uint16_t[size_t(group) * n]);
  if (turned && !sixteen) turned32.reset(new (std::nothrow) uint32_t[size_t(group) * n]);
  if (turned && !turned16 && !turned32) return false;
  // Packed rows of a group are taken apart into rooms of their own: luma, then chroma.
  std::unique_ptr<uint8_t[]> unpacked;
  if (groupRuns && packed) {
    unpacked.reset(new (std::nothrow) uint8_t[size_t(group) * 3 * kChunk]);
    if (!unpacked) return false;
  }
  uint8_t* groupStart = nullptr;
  const uint8_t *groupY[kTurnedWords], *groupU[kTurnedWords], *groupV[kTurnedWords];
  uint32_t groupErr[3 * kTurnedWords];
  uint16_t px16[kChunk];
  uint32_t px32[kChunk];
  uint8_t lumaBuf[kChunk], uBuf[kChunk], vBuf[kChunk];
  // Rows that read source rows one after another (nothing scaled down the picture) carry
  // their positions from row to row; the destination always moves by one row's step.
  const int firstRow = stride == 1 && !shareY ? io_.ConsecutiveRows(g.top, g.bottom - g.top) : -1;
  auto sourceRow = [&](int v) { return firstRow >= 0 ? firstRow + (v - g.top) : io_.Row(v).first; };
  auto chromaRowOf = [&](int v, int row) {
    return firstRow >= 0 ? s.ChromaRow(row) : shareY ? io_.Row(g.top + ((v - g.top) & ~1)).chroma : io_.Row(v).chroma;
  };
  const int uPlane = s.crossed ? 2 : 1, vPlane = s.crossed ? 1 : 2;
  uint8_t* const top = DstAddress(g.left, g.top);
  int slot = -1;
  // 3-byte pixels along the row are stored by the kernel that converts them.
  const bool direct24 = run && bytes == 3 && !doubling && stepU == 3;
  // 3- and 4-byte pixels along the row either way, where the kernels store such rows.
  const bool straight = run && bytes >= 3 && !doubling && (stepU == bytes || stepU == -bytes) &&
                        k.pictureRuns32 && !turned && !packed && !s.grey;
  // Where a run's chroma starts in its chroma rows (a grey source's one byte).
  const int runHsub = s.grey ? 0 : s.hsub;
  const int chromaFirst = runHsub ? firstCol / runHsub : 0;
  for (int v = g.top; v < g.bottom; v += stride) {
    const int row = sourceRow(v);
    const int chromaRow = chromaRowOf(v, row);
    const uint8_t* yRow = io_.SrcRow(0, row);
    // Packed chroma lies in the luma row; a grey source's is mid-grey.
    const uint8_t* uRow = s.grey || packed ? kMidGrey : io_.SrcRow(uPlane, chromaRow);
    const uint8_t* vRow = s.grey || packed ? kMidGrey : io_.SrcRow(vPlane, chromaRow);
    uint32_t err[3] = {t.half[0], t.half[1], t.half[2]};
    uint8_t* p = top + ptrdiff_t(v - g.top) * stepV;
    // Turned rows fill the groups' slots; rows along the destination (the only ones converted
    // two at a time) use none.
    if (++slot == group) slot = 0;
    if (slot == 0) groupStart = p;
    // 16-bit pixels along an aligned row are converted in place.
    const bool inPlace = sixteen && !doubling && stepU == 2 && reinterpret_cast<uintptr_t>(p) % 2 == 0;
    // The next row too when it reads the same chroma rows (4:2:0): both are converted together.
    const uint8_t* pairY = nullptr;
    uint8_t* pairP = nullptr;
    if ((direct24 || straight) && !turned && !packed && !s.grey && v + 1 < g.bottom) {
      const int nextRow = sourceRow(v + 1), nextChroma = chromaRowOf(v + 1, nextRow);
      if (io_.SrcRow(uPlane, nextChroma) == uRow && io_.SrcRow(vPlane, nextChroma) == vRow) {
        pairY = io_.SrcRow(0, nextRow);
        pairP = p + stepV;
      }
    }
    const bool kept = words && uRow == wordsU && vRow == wordsV;
    wordsU = uRow, wordsV = vRow;
    if (straight) {
      const uint8_t* const ys[2] = {yRow + firstCol, pairY ? pairY + firstCol : nullptr};
      const uint8_t* const us[2] = {uRow + chromaFirst, uRow + chromaFirst};
      const uint8_t* const vs[2] = {vRow + chromaFirst, vRow + chromaFirst};
      if (k.pictureRuns32(t, ys, us, vs, s.hsub, n, pairY ? 2 : 1, bytes, p, pairY ? pairP - p : 0, stepU < 0)) {
        if (pairY) ++v;
        continue;
      }
      // Declined: the row goes alone the usual way, its pair too unless that converts both.
      if (!direct24) pairY = nullptr;
    }
    if (groupRuns && packed) {
      uint8_t* const room = unpacked.get() + size_t(slot) * 3 * kChunk;
      Unpack(s, yRow, firstCol, n, room, room + kChunk, room + 2 * kChunk);
      groupY[slot] = room, groupU[slot] = room + kChunk, groupV[slot] = room + 2 * kChunk;
    } else if (groupRuns || groupWords) {
      groupY[slot] = yRow + firstCol;
      groupU[slot] = uRow + chromaFirst;
      groupV[slot] = vRow + chromaFirst;
    }
    if (groupRuns) std::copy(err, err + 3, groupErr + 3 * slot);
    // Converted in place, a row needs no room of its own: one call takes it whole (packed
    // rows are taken apart into the chunk's room first).
    for (int at = 0, m = 0; at < n && !groupRuns && !groupWords; at += m) {
      m = (inPlace || direct24) && !turned && !packed ? n - at : std::min(kChunk, n - at);
      uint16_t* const out16 = turned16 ? turned16.get() + size_t(slot) * n + at
                              : inPlace ? reinterpret_cast<uint16_t*>(p) : px16;
      uint32_t* const out32 = turned32 ? turned32.get() + size_t(slot) * n + at : px32;
      if (run) {
        const int col = firstCol + at;
        const int hsub = runHsub;
        const uint8_t *ys = lumaBuf, *us = uBuf, *vs = vBuf;
        if (packed) {
          Unpack(s, yRow, col, m, lumaBuf, uBuf, vBuf);
        } else {
          ys = yRow + col;
          us = hsub ? uRow + col / hsub : uRow;
          vs = hsub ? vRow + col / hsub : vRow;
        }
        if (sixteen)
          k.run16(t, shape_.diffusion, ys, us, vs, hsub, m, err, out16);
        else if (direct24 && pairY)
          k.run24Pair(t, ys, pairY + col, us, vs, hsub, m, p, pairP + ptrdiff_t(at) * 3);
        else if (direct24)
          k.run24(t, ys, us, vs, hsub, m, p);
        else
          k.run32(t, ys, us, vs, hsub, m, out32);
      } else {
        RowColumns rc{lumaCol + at, chromaCol + at / chromaEvery, chromaEvery, lumaWide, chromaWide};
        if (words) {
          rc.uWords = words + at / 2;
          rc.vWords = words + n / 2 + 1 + at / 2;
          rc.kept = kept;
        }
        if (lumaReads) {
          rc.lumaReads = lumaReads + at / 16;
          rc.lumaKept = lumaPlanned;
        }
        if (sixteen)
          k.cols16(t, shape_.diffusion, yRow, uRow, vRow, rc, m, err, out16);
        else
          k.cols32(t, yRow, uRow, vRow, rc, m, out32);
      }
      if (turned) {
        // stored with the group
      } else if (bytes == 2) {
        if (!inPlace) StoreRun<2>(p, stepU, stepV, px16, m, doubling);
      } else if (bytes == 3) {
        if (!direct24) StoreRun<3>(p, stepU, stepV, px32, m, doubling);
      } else {
        StoreRun<4>(p, stepU, stepV, px32, m, doubling);
      }
      p += ptrdiff_t(m) * stride * stepU;
    }
    if (pairY) ++v;
    lumaPlanned = lumaReads != nullptr;
    if (turned && (slot == group - 1 || v + stride >= g.bottom)) {
      const int rows = slot + 1;
      if (groupRuns)
        k.rows16(t, shape_.diffusion, groupY, groupU, groupV, runHsub, n, rows, groupErr,
                 turned16.get());
      if (sixteen) {
        k.turn16(turned16.get(), rows, n, groupStart, stepU, stepV, doubling);
      } else if (!groupWords) {
        k.turn32(turned32.get(), rows, n, bytes, groupStart, stepU, stepV);
      } else if (!k.turnRows32 || !k.turnRows32(t, groupY, groupU, groupV, s.hsub, n, rows, turned32.get(), bytes,
                                                groupStart, stepU, stepV)) {
        k.rows32(t, groupY, groupU, groupV, s.hsub, n, rows, turned32.get());
        k.turn32(turned32.get(), rows, n, bytes, groupStart, stepU, stepV);
      }
    }
  }
  return true;
}

}  // namespace display
