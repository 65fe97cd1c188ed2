// Row kernels of the level-3 moves from packed RGB, which take each row's pixels apart into
// rows of 8-bit aligned components first: YUV samples from the components, packed 16-bit
// pixels from them, and the splitting of 3-byte pixels. The portable set is the one-pixel
// arithmetic itself; the vector sets give the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace display {

// Rows of 3-byte pixels into YUV planes two at a time, as yuv3 takes each (matrix, pos, step,
// n, phase, m): row r (r below rows, an even count) from in + r inPitch, its luma into
// y + r yPitch; row 2 j + chromaRow (chromaRow 0 or 1) of each pair also its chroma, into
// u + j uPitch and v + j vPitch. No row or plane may overlap another.
struct Yuv3Rows {
  int matrix;
  const uint8_t* in;
  ptrdiff_t inPitch;
  const int* pos;
  int step, n, rows;
  uint8_t* y;
  ptrdiff_t yPitch;
  int chromaRow, phase, m;
  uint8_t *u, *v;
  ptrdiff_t uPitch, vPitch;
  // The planes' whole aligned lines may be stored past the cache (BlitContext::streamed).
  bool streamed;
};

struct ComponentRowKernels {
  // out[i] = component k (0 Y, 1 U, 2 V) under `matrix` of the pixel r[i], g[i], b[i], whose
  // components are 8-bit aligned values, for i in [0, n).
  void (*plane)(int matrix, int k, const uint8_t* r, const uint8_t* g, const uint8_t* b, int n,
                uint8_t* out);
  // Splits n 3-byte pixels that follow one another from `in` into their bytes at positions
  // pos[0], pos[1], pos[2]: r[i] = in[3 i + pos[0]], ...
  void (*split3)(const uint8_t* in, const int* pos, int n, uint8_t* r, uint8_t* g, uint8_t* b);
  // n 16-bit pixels (little-endian, at any address) from components c[k][i]: each kept to
  // its top bits by keep[k] and moved by shift[k] (left when positive, right when negative).
  void (*pack16)(const uint8_t* const* c, const uint8_t* keep, const int* shift, int n, uint8_t* out);
  // Rows of samples stored turned: byte i of row r (r below count) at out[off[i] + r * dir],
  // dir 1 or -1; without offsets (off null), at out[i * step + r * dir]. The vector forms are
  // quick for counts that are multiples of 16, and quickest for many rows at once (whole
  // planes), which they walk in tiles. No two samples may go to the same byte, and the rows
  // must not overlap the destination.
  void (*turn8)(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off, ptrdiff_t step,
                int dir);
  // Straight from n 3-byte pixels `step` pixels apart from `in` (component k at byte pos[k]
  // of each): y[i] = component 0 of pixel i under `matrix`, and, when u is not null, u[j] and
  // v[j] = components 1 and 2 of pixel phase + 2 j for j in [0, m) (phase 0 or 1, phase +
  // 2 (m - 1) below n). Null in sets where taking the pixels apart first is as quick; quick
  // for steps up to yuv3Steps (a larger step is not passed).
  void (*yuv3)(int matrix, const uint8_t* in, const int* pos, int step, int n, uint8_t* y, int phase, int m,
               uint8_t* u, uint8_t* v);
  int yuv3Steps;
  // A band's rows by yuv3 in one call, whose set-up is then once a band (null where yuv3 is).
  void (*yuv3Rows)(const Yuv3Rows& rows);
};

// yuv3Rows by calls of a set's yuv3, a row at a time.
template <auto kYuv3>
void Yuv3EachRow(const Yuv3Rows& r) {
  for (int i = 0; i < r.rows; ++i) {
    const bool chroma = (i & 1) == r.chromaRow;
    const ptrdiff_t pair = i >> 1;
    kYuv3(r.matrix, r.in + i * r.inPitch, r.pos, r.step, r.n, r.y + i * r.yPitch, r.phase, r.m,
          chroma ? r.u + pair * r.uPitch : nullptr, chroma ? r.v + pair * r.vPitch : nullptr);
  }
}

constexpr int kTurnRows = 64;

// The vector turn kernels take `count` rows (32 or more) of n samples (32 or more) in 32 by 32
// blocks, the rows in tiles of at most kTurnTile, and for each 32 samples every block of the
// tile, so that each destination line takes the tile's bytes while it is at hand. A tile's
// rows are in destination address order (reversed where dir is -1), and base is where its
// first row's samples go. Ragged ends take one more block flush with the last row or sample,
// storing some bytes again (the rows never overlap the destination).
constexpr int kTurnTile = 128;
struct TurnTile {
  // Takes the tile from row `first` (a last tile shorter than a block ends flush with the last
  // row); returns the next tile's first row.
  int Take(const uint8_t* const* rows, int count, int first, uint8_t* out, int dir) {
    first = std::min(first, count - 32);
    size = std::min(kTurnTile, count - first);
    for (int r = 0; r < size; ++r) in[r] = rows[dir < 0 ? first + size - 1 - r : first + r];
    base = out + ptrdiff_t(first) * dir + (dir < 0 ? 1 - size : 0);
    return first + size;
  }
  const uint8_t* in[kTurnTile];
  int size = 0;
  uint8_t* base = nullptr;
};

// The one-pixel formula of component k under `matrix` as (wr r + wg g + wb b + add) >> shift,
// the sum capped at `cap` first. For every 8-bit r, g, b the sum lies in [0, 65536), so the
// vector forms work it out modulo 2^16 in 16-bit lanes and get it exactly.
struct YuvWeights {
  int16_t wr, wg, wb;
  uint16_t add, cap;
  int shift;
};
YuvWeights YuvWeightsOf(int matrix, int k);

const ComponentRowKernels& PortableComponentRowKernels();
// The SSE2, AVX2 and AVX-512 (with byte permutes and byte dot products) sets; null where the
// processor (or the build's target) lacks them.
const ComponentRowKernels* Sse2ComponentRowKernels();
const ComponentRowKernels* Avx2ComponentRowKernels();
const ComponentRowKernels* Avx512ComponentRowKernels();
// The set the converter uses: the widest vector set, unless CLIPSMITH_NO_SIMD is set or the
// tests refuse them.
const ComponentRowKernels& ActiveComponentRowKernels();
void AllowVectorComponentRowKernels(bool allowed);

}  // namespace display
