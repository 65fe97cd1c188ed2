// Packed 4:2:2 rows at levels 1 and 2 (see packed_rows.h). The one-pixel form reads each
// pixel's luma from its column and its chroma from its column's pair (at level 2, from the
// pair of the block position it takes its chroma from); the samples of a routine row are
// gathered that way into runs, taken apart a whole pair at a time where the columns follow
// one another, and converted with the same arithmetic by the row kernels.
#include "display/convert/packed_rows.h"

#include <algorithm>
#include <cstring>

namespace display {

namespace {

constexpr int kPackedChunk = 128;  // routine columns converted before they are stored (even)
// Turned routine rows stored together: 32 16-bit pixels fill a 64-byte destination run, which
// the turned store then writes whole.
constexpr int kPackedGroup = 32;
constexpr int kKernelRows = 16;  // rows the row kernels take a call

// The AVX2 forms unless a test or bench refuses the AVX2 row kernels.
UnpackPairs ChosenUnpack() {
  static const UnpackPairs vector = UnpackPairsAvx2();
  return vector && Avx2RgbRowKernelsAllowed() ? vector : UnpackPairsPortable;
}

PackedRuns16 ChosenPackedRuns16() {
  static const PackedRuns16 vector = PackedRuns16Avx2();
  return Avx2RgbRowKernelsAllowed() ? vector : nullptr;
}

PackedTurned16 ChosenPackedTurned16() {
  static const PackedTurned16 vector = PackedTurned16Avx512();
  return vector;
}

// A run of n 16-bit pixels stored right to left from `left` (where its last pixel goes), four
// pixels a word turned about.
void StoreReversed(const uint16_t* run, int n, uint8_t* left) {
  uint16_t reversed[kPackedChunk];
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t w;
    std::memcpy(&w, run + n - 4 - i, 8);
    w = w << 32 | w >> 32;
    w = (w & 0x0000FFFF0000FFFFull) << 16 | (w >> 16 & 0x0000FFFF0000FFFFull);
    std::memcpy(reversed + i, &w, 8);
  }
  for (; i < n; ++i) reversed[i] = run[n - 1 - i];
  std::memcpy(left, reversed, size_t(n) * 2);
}

}  // namespace

PairOrder PairOrderOf(const Side& s) {
  PairOrder o{{s.posY0, s.posY1, s.posU, s.posV}, {}, {}, {}};
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) {
      o.lanes[k][4 * j] = int8_t(4 * j + o.pos[k]);
      o.lanes[k][4 * j + 1] = o.lanes[k][4 * j + 2] = o.lanes[k][4 * j + 3] = -1;  // zeros
    }
    o.control[2 * j] = int8_t(4 * j + s.posY0);
    o.control[2 * j + 1] = int8_t(4 * j + s.posY1);
    o.control[8 + j] = int8_t(4 * j + s.posU);
    o.control[12 + j] = int8_t(4 * j + s.posV);
  }
  for (int b = 0; b < 64; ++b) {
    for (int k = 0; k < 2; ++k) o.picks[k][b] = uint8_t(4 * (b / 2) + o.pos[k]);
    const int chroma = o.pos[b % 16 < 8 ? 2 : 3];
    o.picks[2][b] = uint8_t(4 * (8 * (b / 16) + b % 8) + chroma);
    o.picks[3][b] = uint8_t(4 * (4 * (b / 16) + b % 4 + 16 * (b % 8 / 4)) + chroma);
  }
  return o;
}

void UnpackPairsPortable(const uint8_t* in, int pairs, const PairOrder& order, uint8_t* y,
                         uint8_t* u, uint8_t* v) {
  const int* pos = order.pos;
  for (int j = 0; j < pairs; ++j, in += 4) {
    y[2 * j] = in[pos[0]];
    y[2 * j + 1] = in[pos[1]];
    u[j] = in[pos[2]];
    v[j] = in[pos[3]];
  }
}

bool Packed422Rows(const BlitContext& c, const PixelIo& io, const RgbRowKernels& k,
                   const RgbRowTables& t, uint8_t* const* dst, const int32_t* dstPitch,
                   const BlitRect& r, const int* chromaFrom) {
  const Side& s = c.src;
  const int bytes = c.dst.bitsPerPixel / 8;
  if (!s.packed422 || c.mode != Mode::kYuvToRgb || c.centre || !c.dst.rgb || bytes < 2)
    return false;
  // The chroma lies in the pixel's own source row; a plan that takes it from the block's
  // other row is left to the blocks.
  if (chromaFrom)
    for (int q = 0; q < 4; ++q)
      if (chromaFrom[q] >> 1 != q >> 1) return false;
  if (r.right <= r.left || r.bottom <= r.top) return true;

  const PairOrder order = PairOrderOf(s);
  const int* pos = order.pos;
  const UnpackPairs unpack = ChosenUnpack();
  const PackedRuns16 packed16 = bytes == 2 ? ChosenPackedRuns16() : nullptr;
  const PackedTurned16 turned16 = packed16 && c.swap ? ChosenPackedTurned16() : nullptr;
  // Routine pixel (u, v) lies at origin + (u - r.left) stepU + (v - r.top) stepV: the mirrors
  // and the swap move the destination one pixel or one row a routine step.
  const ptrdiff_t pitch = dstPitch[0];
  const ptrdiff_t du = io.MapU(r.left + 1) - io.MapU(r.left),
                  dv = io.MapV(r.top + 1) - io.MapV(r.top);
  const ptrdiff_t stepU = c.swap ? du * pitch : du * bytes,
                  stepV = c.swap ? dv * bytes : dv * pitch;
  const int x0 = c.swap ? io.MapV(r.top) : io.MapU(r.left),
            y0 = c.swap ? io.MapU(r.left) : io.MapV(r.top);
  uint8_t* const origin = dst[0] + ptrdiff_t(y0) * pitch + ptrdiff_t(x0) * bytes;

  // Per routine column of a chunk: the luma column and, for each block row, the chroma pair.
  int lumaCol[kPackedChunk], chromaCol[2][kPackedChunk];
  // A row's samples: luma (a pair's worth more, for a run from a pair's second column), and
  // chroma a pair or a pixel.
  alignas(32) uint8_t ys[kPackedGroup][kPackedChunk + 2], us[kPackedGroup][kPackedChunk],
      vs[kPackedGroup][kPackedChunk];
  alignas(32) uint16_t px[kPackedGroup * kPackedChunk];
  alignas(32) uint32_t words[kPackedGroup * kPackedChunk];
  uint32_t err[3 * kPackedGroup] = {};
  // Routine row v's source row: rows that follow one another in the source spare looking
  // each up.
  const int firstRow = io.ConsecutiveRows(r.top, r.bottom - r.top);
  auto rowOf = [&](int v) {
    return io.SrcRow(0, firstRow >= 0 ? firstRow + (v - r.top) : io.Row(v).first);
  };
  // Routine column u's luma column, and its chroma pair for each block row.
  auto columnOf = [&](int u, int* chroma) {
    const int dx = chromaFrom ? (u - r.left) & 1 : 0;
    const PixelIo::Axis ax = io.Col(u);
    for (int dy = 0; dy < 2; ++dy)
      chroma[dy] = chromaFrom ? io.Col(u - dx + (chromaFrom[2 * dy + dx] & 1)).chroma : ax.chroma;
    return ax.first;
  };
  // n 16-bit pixels of each of `rows` rows straight from the pairs, row j's from at[j] (a
  // pair's first column) into `to` + j pitch on (mirrored, `reversed`: leftwards from there),
  // the last few of each through slot 0 (and the pixel buffer, mirrored).
  auto straight = [&](const uint8_t* const* at, int rows, int n, uint16_t* to, ptrdiff_t pitch,
                      bool reversed = false) {
    const int done = packed16(t, at, order, n, rows, to, pitch, reversed), rest = n - done;
    for (int j = 0; j < rows && rest > 0; ++j) {
      unpack(at[j] + 2 * ptrdiff_t(done), (rest + 1) / 2, order, ys[0], us[0], vs[0]);
      uint16_t* const row = to + j * pitch;
      if (!reversed) {
        k.run16(t, false, ys[0], us[0], vs[0], 2, rest, err, row + done);
        continue;
      }
      k.run16(t, false, ys[0], us[0], vs[0], 2, rest, err, px);
      StoreReversed(px, rest, reinterpret_cast<uint8_t*>(row - (n - 1)));
    }
  };

  // Rows stored along the destination (or mirrored) whose pixels all read their own pairs
  // from a pair's first column on go whole, one after another: the reads and writes then run
  // in order through memory, where chunks of columns over every row leave each row's lines
  // apart.
  const int width = r.right - r.left, l0 = io.Col(r.left).first;
  // Whether every routine column reads its own pair from a pair's first column on.
  auto ownPairs = [&] {
    bool whole = (l0 & 1) == 0;
    // Columns one after another from a pair's first read their own pairs (at level 2 too: a
    // block's two columns are one pair), which spares looking at each.
    const bool consecutive = whole && s.hsub == 2 && io.ConsecutiveColumns(r.left, width) == l0;
    for (int i = 0; i < width && whole && !consecutive; ++i) {
      int chroma[2];
      whole = columnOf(r.left + i, chroma) == l0 + i && chroma[0] == (l0 + i) / 2 &&
              (!chromaFrom || chroma[1] == (l0 + i) / 2);
    }
    return whole;
  };
  if (packed16 && !c.swap && (stepU == bytes || stepU == -bytes) && stepV % 2 == 0 &&
      reinterpret_cast<uintptr_t>(origin) % 2 == 0) {
    if (ownPairs()) {
      // A group of rows a call, which sets the kernels up once for all of them.
      constexpr int kRows = kKernelRows;
      for (int v0 = r.top; v0 < r.bottom; v0 += kRows) {
        const int rows = std::min(kRows, r.bottom - v0);
        const uint8_t* at[kRows];
        for (int j = 0; j < rows; ++j) at[j] = rowOf(v0 + j) + 2 * ptrdiff_t(l0);
        straight(at, rows, width,
                 reinterpret_cast<uint16_t*>(origin + ptrdiff_t(v0 - r.top) * stepV), stepV / 2,
                 stepU < 0);
      }
      return true;
    }
  }

  // Turned likewise into neighbouring destination pixels, the rows go straight into the
  // turned runs 32 at a time across the whole rectangle: each row's pairs are then read in
  // order through memory, where chunks of columns leave each row's reads short. The rows
  // left (and all of them where the tables do not allow) go by chunks below.
  int top = r.top;
  if (turned16 && (stepV == 2 || stepV == -2) && r.bottom - r.top >= kPackedGroup && ownPairs()) {
    // Rows in address order: routine row row(a) lies a x 2 bytes on from `low`.
    const int rows = r.bottom - r.top;
    auto row = [&](int a) { return stepV < 0 ? r.bottom - 1 - a : r.top + a; };
    uint8_t* const low = origin + (stepV < 0 ? ptrdiff_t(rows - 1) * stepV : 0);
    // Where the destination's lines step by whole lines and the rows make whole groups, the
    // groups start where a line starts: the rows before the first such line and the last
    // 32 - lead go together as one group, rotated into the two ends' lines.
    const uintptr_t off = reinterpret_cast<uintptr_t>(low) % 64;
    const int lead = stepU % 64 == 0 && off % 2 == 0 && rows % kPackedGroup == 0 ? int(64 - off) % 64 / 2 : 0;
    // A group of `size` (kPackedGroup, or half of it unshifted) address-order rows a0..a0 +
    // ahead and b0 on, to `line` with `shift`; false where the tables do not allow.
    auto group = [&](int size, int a0, int ahead, int b0, uint8_t* line, int shift) {
      const uint8_t* at[kPackedGroup] = {};
      for (int j = 0; j < size; ++j)
        at[j] = rowOf(row(j < ahead ? a0 + j : b0 + j - ahead)) + 2 * ptrdiff_t(l0);
      const int done = turned16(t, at, size, order, width, line, stepU, shift, 2 * ptrdiff_t(rows));
      if (done == 0) return false;
      // The last few columns (fewer than a step) through the pixel buffer, each part of the
      // group to its own place.
      for (int j = 0; j < size; ++j) at[j] += 2 * ptrdiff_t(done);
      for (int part = 0; part < 2 && done < width; ++part) {
        const int from = part ? ahead : 0, count = part ? size - ahead : ahead;
        if (count == 0) continue;
        uint8_t* const to = (part ? low + 2 * ptrdiff_t(b0) : line + 2 * ptrdiff_t(shift)) + ptrdiff_t(done) * stepU;
        straight(at + from, count, width - done, px, width - done);
        k.turn16(px, count, width - done, to, stepU, 2, false);
      }
      return true;
    };
    // Without a lead the groups are those from the first routine row on, and the rows after
    // the last whole one go below.
    const int tail = kPackedGroup - lead;
    int groups =
        lead > 0 && group(kPackedGroup, 0, lead, rows - tail, low - 2 * tail, tail) ? 1 : 0;
    for (int a = lead > 0 ? lead : stepV < 0 ? rows % kPackedGroup : 0;
         (groups > 0 || lead == 0) && a + kPackedGroup <= rows &&
         group(kPackedGroup, a, kPackedGroup, 0, low + 2 * a, 0);
         a += kPackedGroup)
      ++groups;
    top = r.top + groups * kPackedGroup;
    // More than half a group of rows after the whole groups go as one more group at the far
    // end, over rows done already (their pixels stored again as they were); from a quarter to
    // half a group likewise as a half group; fewer go faster by chunks.
    const int left = r.bottom - top;
    const int size = 2 * left > kPackedGroup    ? kPackedGroup
                     : 4 * left >= kPackedGroup ? kPackedGroup / 2
                                                : 0;
    const int extra = stepV < 0 ? 0 : rows - size;
    if (groups > 0 && size > 0 && group(size, extra, size, 0, low + 2 * extra, 0)) top = r.bottom;
  }

  // Columns one after another from a pair's first read their own pairs (as above): each
  // chunk's follow from its first, which spares looking at each.
  const int firstCol = s.hsub == 2 ? io.ConsecutiveColumns(r.left, r.right - r.left) : -1;
  const bool pairsInOrder = firstCol >= 0 && firstCol % 2 == 0;
  for (int u0 = r.left; u0 < r.right; u0 += kPackedChunk) {
    const int m = std::min(kPackedChunk, r.right - u0);
    for (int i = 0; i < m && !pairsInOrder; ++i) {
      int chroma[2];
      lumaCol[i] = columnOf(u0 + i, chroma);
      chromaCol[0][i] = chroma[0], chromaCol[1][i] = chroma[1];
    }
    // One-to-one columns read the pairs from the first column's on: the chroma of pixel i is
    // pair c0 + (i + phase) / 2 (phase 1: a run starting at a pair's second column with each
    // pixel's own chroma). Other columns gather their samples one by one.
    const int l0 = pairsInOrder ? firstCol + (u0 - r.left) : lumaCol[0], c0 = l0 >> 1,
              pairs = ((l0 & 1) + m + 1) / 2;
    bool lumaRun = true;
    for (int i = 1; i < m && lumaRun && !pairsInOrder; ++i) lumaRun = lumaCol[i] == l0 + i;
    int phase[2] = {pairsInOrder ? 0 : -1, pairsInOrder ? 0 : -1};
    for (int dy = 0; dy < 2 && lumaRun && !pairsInOrder; ++dy)
      for (int p = 0; p < 2 && phase[dy] < 0; ++p) {
        bool run = true;
        for (int i = 0; i < m && run; ++i) run = chromaCol[dy][i] == c0 + (i + p) / 2;
        if (run) phase[dy] = p;
      }

    // Row v's samples into slot j; its phase, or -1 for samples gathered a pixel each.
    auto samples = [&](int v, int j) {
      const int dy = chromaFrom ? (v - r.top) & 1 : 0;
      const uint8_t* row = rowOf(v);
      if (phase[dy] >= 0) {
        unpack(row + 4 * ptrdiff_t(c0), pairs, order, ys[j], us[j], vs[j]);
        return phase[dy];
      }
      for (int i = 0; i < m; ++i) {
        const int lc = lumaCol[i], cc = 4 * chromaCol[dy][i];
        ys[j][i] = row[4 * (lc >> 1) + pos[lc & 1]];
        us[j][i] = row[cc + pos[2]];
        vs[j][i] = row[cc + pos[3]];
      }
      return -1;
    };
    // Where row v's 16-bit pixels read their pairs whole from a pair's first column, the
    // chunk's first pair, from which they go straight; null when the row is not of that kind.
    auto straightFrom = [&](int v) -> const uint8_t* {
      if (!packed16 || (l0 & 1) || phase[chromaFrom ? (v - r.top) & 1 : 0] != 0) return nullptr;
      return rowOf(v) + 4 * ptrdiff_t(c0);
    };
    // Converts slot j's samples by `run`(y, u, v, hsub, count, first pixel).
    auto convert = [&](int j, int ph, auto&& run) {
      if (ph < 0) return run(ys[j], us[j], vs[j], 1, m, 0);
      const uint8_t* y = ys[j] + (l0 & 1);
      if (ph == 0) return run(y, us[j], vs[j], 2, m, 0);
      run(y, us[j], vs[j], 0, 1, 0);
      if (m > 1) run(y + 1, us[j] + 1, vs[j] + 1, 2, m - 1, 1);
    };

    // Mirrored 16-bit rows that all go straight are converted a group a call, which sets the
    // kernels up once for the group, and stored where they go.
    const bool mirroredGroups = !c.swap && packed16 && stepU == -2 && (l0 & 1) == 0 &&
                                phase[0] == 0 && (!chromaFrom || phase[1] == 0) &&
                                stepV % 2 == 0 && reinterpret_cast<uintptr_t>(origin) % 2 == 0;
    const int group = c.swap ? kPackedGroup : mirroredGroups ? kKernelRows : 1;
    for (int v0 = top; v0 < r.bottom; v0 += group) {
      const int rows = std::min(group, r.bottom - v0);
      uint8_t* const p = origin + ptrdiff_t(u0 - r.left) * stepU + ptrdiff_t(v0 - r.top) * stepV;
      if (c.swap) {
        // A group of routine rows converted whole, then stored across the destination.
        int ph[kPackedGroup];
        const uint8_t* from[kPackedGroup];
        bool pairRuns = bytes == 2, direct = true;
        for (int j = 0; j < rows && direct; ++j) direct = (from[j] = straightFrom(v0 + j)) != nullptr;
        for (int j = 0; j < rows && !direct; ++j) {
          ph[j] = samples(v0 + j, j);
          pairRuns = pairRuns && ph[j] == 0;
        }
        if (direct) {
          straight(from, rows, m, px, m);
        } else if (pairRuns) {
          const uint8_t *yp[kPackedGroup], *up[kPackedGroup], *vp[kPackedGroup];
          for (int j = 0; j < rows; ++j) yp[j] = ys[j] + (l0 & 1), up[j] = us[j], vp[j] = vs[j];
          for (int j = 0; j < rows; j += kKernelRows)
            k.rows16(t, false, yp + j, up + j, vp + j, 2, m, std::min(kKernelRows, rows - j),
                     err, px + j * m);
        }
        for (int j = 0; j < rows && !direct && !pairRuns; ++j)
          convert(
              j, ph[j],
              [&](const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub, int n, int at) {
                if (bytes == 2)
                  k.run16(t, false, y, u, v, hsub, n, err, px + j * m + at);
                else
                  k.run32(t, y, u, v, hsub, n, words + j * m + at);
              });
        if (bytes == 2)
          k.turn16(px, rows, m, p, stepU, stepV, false);
        else
          k.turn32(words, rows, m, bytes, p, stepU, stepV);
        continue;
      }
      if (mirroredGroups) {
        const uint8_t* from[kKernelRows];
        for (int j = 0; j < rows; ++j) from[j] = straightFrom(v0 + j);
        straight(from, rows, m, reinterpret_cast<uint16_t*>(p), stepV / 2, true);
        continue;
      }
      // Along the row, pixels are converted where they are stored when the kernels may.
      const bool along =
          stepU == bytes && reinterpret_cast<uintptr_t>(p) % (bytes == 3 ? 1 : bytes) == 0;
      uint16_t* const to16 = along && bytes == 2 ? reinterpret_cast<uint16_t*>(p) : px;
      uint32_t* const to32 = along && bytes == 4 ? reinterpret_cast<uint32_t*>(p) : words;
      auto run = [&](const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub, int n,
                     int at) {
        if (bytes == 2)
          k.run16(t, false, y, u, v, hsub, n, err, to16 + at);
        else if (bytes == 3 && along)
          k.run24(t, y, u, v, hsub, n, p + 3 * at);
        else
          k.run32(t, y, u, v, hsub, n, to32 + at);
      };
      if (const uint8_t* const at = straightFrom(v0))
        straight(&at, 1, m, to16, 0);
      else
        convert(0, samples(v0, 0), run);
      if (along) continue;
      if (stepU == -bytes && bytes == 2) {
        StoreReversed(px, m, p - ptrdiff_t(m - 1) * 2);  // mirrored
      } else if (stepU == bytes && bytes == 2) {
        std::memcpy(p, px, size_t(m) * 2);
      } else if (bytes == 2) {
        k.turn16(px, 1, m, p, stepU, stepV, false);
      } else {
        k.turn32(words, 1, m, bytes, p, stepU, stepV);
      }
    }
  }
  return true;
}

}  // namespace display
