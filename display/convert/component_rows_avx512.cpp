// The AVX-512 component-row set: the AVX2 kernels, save that 3-byte pixels go into YUV through
// AVX-512's byte permutes and byte multiply-adds, 64 pixels a step. Pixels one after another
// are picked into two 16-bit lanes each and a formula is two byte multiply-adds; every other
// pixel is picked into a 32-bit lane and a formula is one byte dot product. The sums are
// exact. Same bytes as the portable kernels.
#include "display/convert/component_rows.h"

#if defined(__x86_64__) || defined(__i386__)
// gcc 12 takes the narrowing intrinsics' deliberately undefined filler for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>

namespace display {

namespace {

#define ROWS_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni,bmi2")))
#define ROWS_AVX512_INLINE \
  __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni,bmi2"), always_inline)) inline

// Each formula is a single byte dot product: a pixel's lane holds its bytes as
// (c0, c1, c1, c2), so component 1's weight is split across two bytes, and a formula whose
// sum is shifted right by less than 8 has its weights scaled up to a shift of 8, which makes
// every result byte 1 of its lane. A formula whose weights fit only negated (a weight of
// 128) gives the sum's complement instead, and its bytes are complemented back. Usable for a
// matrix when, for every 8-bit pixel, each sum lies in [0, 256 << shift) and its cap never
// changes the result (checked once per matrix).
struct DotFormula {
  int32_t weights, base;
  bool flip;
};
struct DotTables {
  bool usable;
  DotFormula f[3];
};

DotTables DotTablesOf(int matrix) {
  DotTables t{true, {}};
  for (int k = 0; k < 3; ++k) {
    const YuvWeights w = YuvWeightsOf(matrix, k);
    const int weights[3] = {w.wr, w.wg, w.wb};
    int64_t low = w.add, high = w.add;
    for (const int c : weights) (c < 0 ? low : high) += int64_t(c) * 255;
    if (w.shift < 0 || w.shift > 8 || low < 0 || (high >> w.shift) > 255 || (high >> w.shift) > (w.cap >> w.shift))
      return {false, {}};
    const int scale = 1 << (8 - w.shift);
    bool fits = false;
    for (const int sign : {1, -1}) {
      const int r = sign * scale * weights[0], g = sign * scale * weights[1], b = sign * scale * weights[2];
      const int bytes[4] = {r, g / 2, g - g / 2, b};
      if (!std::all_of(bytes, bytes + 4, [](int x) { return x >= -128 && x <= 127; })) continue;
      uint32_t packed = 0;
      for (int i = 0; i < 4; ++i) packed |= uint32_t(uint8_t(int8_t(bytes[i]))) << (8 * i);
      const int32_t base = int32_t(w.add) * scale;
      t.f[k] = {int32_t(packed), sign > 0 ? base : -base - 1, sign < 0};
      fits = true;
      break;
    }
    if (!fits) return {false, {}};
  }
  return t;
}

const DotTables& DotTablesFor(int matrix) {
  static const DotTables tables[4] = {DotTablesOf(0), DotTablesOf(1), DotTablesOf(2), DotTablesOf(3)};
  return tables[matrix & 3];
}

// The same formulas as byte multiply-adds into 16-bit lanes, for pixels one after another:
// pixel lanes (c0, c1) and (c2, c1), each formula's weights scaled and signed as for the
// dot product, component 1's weight split so that neither lane's pair of products leaves
// a signed 16-bit word. The two words and the base then add up modulo 2^16 to the sum,
// whose high byte is the result. Usable where the dot product is and such a split exists.
struct PairFormula {
  int16_t first, second, base;  // weights (low byte, high byte) of the lanes (c0, c1), (c2, c1)
  bool flip;
};
struct PairTables {
  bool usable;
  PairFormula f[3];
};

PairTables PairTablesOf(int matrix) {
  const DotTables dot = DotTablesOf(matrix);
  if (!dot.usable) return {false, {}};
  PairTables t{true, {}};
  for (int k = 0; k < 3; ++k) {
    const DotFormula& d = dot.f[k];
    // The dot product's signed byte weights: c0, c1 (in two halves), c2.
    const int w0 = int8_t(d.weights), w2 = int8_t(d.weights >> 24);
    const int w1 = int8_t(d.weights >> 8) + int8_t(d.weights >> 16);
    auto fits = [](int a, int b) {
      return a >= -128 && a <= 127 && b >= -128 && b <= 127 && 255 * (std::max(a, 0) + std::max(b, 0)) <= 32767 &&
             255 * (std::min(a, 0) + std::min(b, 0)) >= -32768;
    };
    bool found = false;
    for (int a = -128; a <= 127 && !found; ++a) {
      if (!fits(w0, a) || !fits(w2, w1 - a)) continue;
      t.f[k] = {int16_t(uint16_t(uint8_t(w0) | uint8_t(a) << 8)), int16_t(uint16_t(uint8_t(w2) | uint8_t(w1 - a) << 8)),
                int16_t(uint16_t(d.base)), d.flip};
      found = true;
    }
    if (!found) return {false, {}};
  }
  return t;
}

const PairTables& PairTablesFor(int matrix) {
  static const PairTables tables[4] = {PairTablesOf(0), PairTablesOf(1), PairTablesOf(2), PairTablesOf(3)};
  return tables[matrix & 3];
}

struct DotLanes {
  __m512i weights, base, flip;
};
ROWS_AVX512 inline DotLanes DotLanesOf(const DotFormula& f) {
  return {_mm512_set1_epi32(f.weights), _mm512_set1_epi32(f.base), _mm512_set1_epi32(f.flip ? -1 : 0)};
}

// Byte i of group g's picks (16 pixels a group, four groups a step) at a pixel step of 2:
// pixel 16 g + i / 4 within the pair of registers the group reads, less its byte within the
// pixel. A group's 96 bytes lie in registers window[g] and window[g] + 1.
struct DotBases {
  int window[4];
  alignas(64) uint8_t at[4][64];
  alignas(64) uint8_t second[64];  // byte 1 of each of two registers' 32 lanes
  constexpr DotBases() : window{0, 1, 3, 4}, at{}, second{} {
    for (int g = 0; g < 4; ++g)
      for (int i = 0; i < 64; ++i) at[g][i] = uint8_t(6 * (16 * g + i / 4) - 64 * window[g]);
    for (int i = 0; i < 64; ++i) second[i] = uint8_t((4 * i + 1) & 127);
  }
};
constexpr DotBases kDotBases;

ROWS_AVX512 inline __mmask64 LeadingBytes(int count) {
  return count >= 64 ? ~__mmask64(0) : count <= 0 ? 0 : _bzhi_u64(~0ull, unsigned(count));
}

// Every other pixel, 64 a step in 512-bit registers: four permutes make the pixels' lanes,
// one dot product a lane gives each luma sum, and two permutes and a blend gather the 64
// result bytes (a blend goes through at twice a permute's rate on the processors measured).
// On rows with chroma, the phase's 32 pixels' lanes are gathered by two dword permutes, and U
// and V take two dot products and a byte permute each. The last pixels go through the same
// step with masked loads and stores; whole steps store plainly, as masked stores cost more on
// the processors measured. The constants are set up once for every row of a call.
struct DotSteps {
  static constexpr int kLoads = 6;
  __m512i pick[4], second, phaseLanes;
  DotLanes fy, fu, fv;

  ROWS_AVX512_INLINE DotSteps(const DotTables& t, const int* pos, int phase) {
    const __m512i bytesInLane = _mm512_set1_epi32(int(uint32_t(pos[0]) | uint32_t(pos[1]) << 8 |
                                                      uint32_t(pos[1]) << 16 | uint32_t(pos[2]) << 24));
    for (int g = 0; g < 4; ++g) pick[g] = _mm512_add_epi8(_mm512_load_si512(kDotBases.at[g]), bytesInLane);
    second = _mm512_load_si512(kDotBases.second);
    phaseLanes = _mm512_add_epi32(_mm512_set1_epi32(phase),
                                  _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
    fy = DotLanesOf(t.f[0]), fu = DotLanesOf(t.f[1]), fv = DotLanesOf(t.f[2]);
  }

  // Byte 1 of every lane of a and b, in order, in each half (the halves of `second` are alike).
  ROWS_AVX512_INLINE __m512i Gather(__m512i a, __m512i b) const { return _mm512_permutex2var_epi8(a, second, b); }

  ROWS_AVX512_INLINE void Row(const uint8_t* in, int n, uint8_t* y, int m, uint8_t* u, uint8_t* v) const {
    constexpr const int* window = kDotBases.window;
    int j = 0;
    for (int i = 0; i < n; i += 64) {
      const int left = n - i;
      const uint8_t* p = in + 6 * ptrdiff_t(i);
      // The row ends with the last pixel's bytes (a whole step's loads need another pixel after
      // it).
      const int bytes = 3 * (2 * (left - 1) + 1);
      __m512i x[kLoads];
      if (bytes >= 64 * kLoads) {
        for (int k = 0; k < kLoads; ++k) x[k] = _mm512_loadu_si512(p + 64 * k);
      } else {
        for (int k = 0; k < kLoads; ++k) x[k] = _mm512_maskz_loadu_epi8(LeadingBytes(bytes - 64 * k), p + 64 * k);
      }
      __m512i lanes[4], luma[4];
      for (int g = 0; g < 4; ++g) {
        lanes[g] = _mm512_permutex2var_epi8(x[window[g]], pick[g], x[window[g] + 1]);
        luma[g] = _mm512_dpbusd_epi32(fy.base, lanes[g], fy.weights);
      }
      const __m512i ys = _mm512_xor_si512(
          _mm512_mask_blend_epi64(0xF0, Gather(luma[0], luma[1]), Gather(luma[2], luma[3])), fy.flip);
      if (left >= 64)
        _mm512_storeu_si512(y + i, ys);
      else
        _mm512_mask_storeu_epi8(y + i, LeadingBytes(left), ys);
      if (!u || j >= m) continue;
      const __m512i px0 = _mm512_permutex2var_epi32(lanes[0], phaseLanes, lanes[1]);
      const __m512i px1 = _mm512_permutex2var_epi32(lanes[2], phaseLanes, lanes[3]);
      const __m512i us = _mm512_xor_si512(
          Gather(_mm512_dpbusd_epi32(fu.base, px0, fu.weights), _mm512_dpbusd_epi32(fu.base, px1, fu.weights)),
          fu.flip);
      const __m512i vs = _mm512_xor_si512(
          Gather(_mm512_dpbusd_epi32(fv.base, px0, fv.weights), _mm512_dpbusd_epi32(fv.base, px1, fv.weights)),
          fv.flip);
      const int count = std::min(32, m - j);
      if (count == 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + j), _mm512_castsi512_si256(us));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + j), _mm512_castsi512_si256(vs));
      } else {
        _mm512_mask_storeu_epi8(u + j, LeadingBytes(count), us);
        _mm512_mask_storeu_epi8(v + j, LeadingBytes(count), vs);
      }
      j += count;
    }
  }
};

// Byte picks of the pair lanes, (c0, c1) and (c2, c1) of each of 32 pixels from the bytes of
// two registers, less the bytes within the pixel; the high byte of each 16-bit lane of two
// registers; every other word; and every byte.
struct PairPicks {
  alignas(64) uint8_t lanes[64];
  alignas(64) uint8_t high[64];
  alignas(64) uint16_t evenWords[32];
  alignas(64) uint8_t bytes[64];  // each byte in order
  constexpr PairPicks() : lanes{}, high{}, evenWords{}, bytes{} {
    for (int i = 0; i < 64; ++i) lanes[i] = uint8_t(3 * (i / 2)), high[i] = uint8_t(2 * i + 1), bytes[i] = uint8_t(i);
    for (int i = 0; i < 32; ++i) evenWords[i] = uint16_t(2 * i);
  }
};
constexpr PairPicks kPairPicks;

struct PairLanes {
  __m512i first, second, base, flip;
};
ROWS_AVX512 inline PairLanes PairLanesOf(const PairFormula& f) {
  return {_mm512_set1_epi16(f.first), _mm512_set1_epi16(f.second), _mm512_set1_epi16(f.base),
          _mm512_set1_epi32(f.flip ? -1 : 0)};
}

// How a luma row's whole steps (64 bytes each) store: into the cache; past it, where the row
// starts on a line; or past it a line behind, where the row starts `lead` bytes before a line
// (Yuv3Rows::streamed): each line is then put together from two steps' results by a permute,
// and the bytes before the first whole line and after the last go through the cache. The
// permute costs far less than the stores through the cache save: a 640x480 frame takes a fifth
// less time, also with other processors copying memory beside it.
struct LumaStores {
  enum Kind { kCached, kStreamed, kJoined } kind;
  int lead;
  __m512i join;  // byte picks of a line: the last results' bytes from `lead` on, then the new ones'

  ROWS_AVX512_INLINE static LumaStores Of(const uint8_t* y, bool streamed) {
    const int lead = int((64 - reinterpret_cast<uintptr_t>(y) % 64) % 64);
    const Kind kind = !streamed ? kCached : lead == 0 ? kStreamed : kJoined;
    return {kind, lead, _mm512_add_epi8(_mm512_load_si512(kPairPicks.bytes), _mm512_set1_epi8(char(lead)))};
  }

  // Step k's results `ys`; `last`, the results of the step before (kept for the next). A joined
  // row's first line takes only the row's bytes, stored whole within it: a masked store that
  // reaches into a line being streamed is many times slower.
  ROWS_AVX512_INLINE void Step(uint8_t* y, int k, __m512i ys, __m512i& last) const {
    uint8_t* const at = y + 64 * ptrdiff_t(k);
    if (kind == kCached) {
      _mm512_storeu_si512(at, ys);
    } else if (kind == kStreamed) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(at), ys);
    } else {
      const __m512i line = _mm512_permutex2var_epi8(last, join, ys);
      if (k == 0)
        _mm512_mask_storeu_epi8(at + lead - 64, ~LeadingBytes(64 - lead), line);
      else
        _mm512_stream_si512(reinterpret_cast<__m512i*>(at + lead - 64), line);
      last = ys;
    }
  }
  // After `whole` steps: the last step's results past the last whole line, within the next.
  ROWS_AVX512_INLINE void Finish(uint8_t* y, int whole, __m512i last) const {
    if (kind != kJoined || whole == 0) return;
    _mm512_mask_storeu_epi8(y + 64 * ptrdiff_t(whole - 1) + lead, LeadingBytes(64 - lead),
                            _mm512_permutex2var_epi8(last, join, last));
  }
};

// Pixels one after another, 64 a step: four permutes make two lanes for each of 32 pixels
// in each of two registers, two multiply-adds and two adds a register give the sums, and one
// permute takes the 64 high bytes. On rows with chroma, two word permutes gather the phase's
// 32 pixels' lanes, and one byte permute takes U's and V's results. Fewer permutes than the
// dot-product form. The last pixels go through the same step with masked loads and stores;
// whole steps store plainly. The constants are set up once for every row of a call.
struct PairSteps {
  __m512i first0, second0, first1, second1, high, phaseWords, uvFlip;
  PairLanes fy, fu, fv;

  ROWS_AVX512_INLINE PairSteps(const PairTables& t, const int* pos, int phase) {
    const __m512i picks = _mm512_load_si512(kPairPicks.lanes), thirtyTwo = _mm512_set1_epi8(32);
    first0 = _mm512_add_epi8(picks, _mm512_set1_epi16(int16_t(pos[0] | pos[1] << 8)));
    second0 = _mm512_add_epi8(picks, _mm512_set1_epi16(int16_t(pos[2] | pos[1] << 8)));
    first1 = _mm512_add_epi8(first0, thirtyTwo), second1 = _mm512_add_epi8(second0, thirtyTwo);
    high = _mm512_load_si512(kPairPicks.high);
    phaseWords = _mm512_add_epi16(_mm512_load_si512(kPairPicks.evenWords), _mm512_set1_epi16(int16_t(phase)));
    fy = PairLanesOf(t.f[0]), fu = PairLanesOf(t.f[1]), fv = PairLanesOf(t.f[2]);
    uvFlip = _mm512_mask_blend_epi64(0xF0, fu.flip, fv.flip);
  }

  ROWS_AVX512_INLINE static __m512i Sum(const PairLanes& f, __m512i a, __m512i b) {
    return _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(a, f.first), _mm512_maddubs_epi16(b, f.second)),
                            f.base);
  }

  // [half][lane]: pixels 0-31 from registers 0 and 1, 32-63 from 1 and 2.
  struct Lanes {
    __m512i at[2][2];
  };
  ROWS_AVX512_INLINE Lanes LanesOf(const __m512i (&x)[3]) const {
    return {{{_mm512_permutex2var_epi8(x[0], first0, x[1]), _mm512_permutex2var_epi8(x[0], second0, x[1])},
             {_mm512_permutex2var_epi8(x[1], first1, x[2]), _mm512_permutex2var_epi8(x[1], second1, x[2])}}};
  }
  ROWS_AVX512_INLINE __m512i Luma(const Lanes& l) const {
    return _mm512_xor_si512(
        _mm512_permutex2var_epi8(Sum(fy, l.at[0][0], l.at[0][1]), high, Sum(fy, l.at[1][0], l.at[1][1])), fy.flip);
  }
  // The phase's 32 pixels' lanes, then U's results in the low half and V's in the high.
  ROWS_AVX512_INLINE __m512i Chroma(const Lanes& l) const {
    const __m512i a = _mm512_permutex2var_epi16(l.at[0][0], phaseWords, l.at[1][0]);
    const __m512i b = _mm512_permutex2var_epi16(l.at[0][1], phaseWords, l.at[1][1]);
    return _mm512_xor_si512(_mm512_permutex2var_epi8(Sum(fu, a, b), high, Sum(fv, a, b)), uvFlip);
  }

  ROWS_AVX512_INLINE void Row(const uint8_t* in, int n, uint8_t* y, int m, uint8_t* u, uint8_t* v) const {
    int j = 0;
    for (int i = 0; i < n; i += 64) {
      const int left = n - i;
      const uint8_t* p = in + 3 * ptrdiff_t(i);
      const int bytes = 3 * left;
      __m512i x[3];
      if (bytes >= 192) {
        for (int k = 0; k < 3; ++k) x[k] = _mm512_loadu_si512(p + 64 * k);
      } else {
        for (int k = 0; k < 3; ++k) x[k] = _mm512_maskz_loadu_epi8(LeadingBytes(bytes - 64 * k), p + 64 * k);
      }
      const Lanes lanes = LanesOf(x);
      const __m512i ys = Luma(lanes);
      if (left >= 64)
        _mm512_storeu_si512(y + i, ys);
      else
        _mm512_mask_storeu_epi8(y + i, LeadingBytes(left), ys);
      if (!u || j >= m) continue;
      const __m512i uv = Chroma(lanes);
      const int count = std::min(32, m - j);
      if (count == 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + j), _mm512_castsi512_si256(uv));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + j), _mm512_extracti64x4_epi64(uv, 1));
      } else {
        _mm256_mask_storeu_epi8(u + j, __mmask32(LeadingBytes(count)), _mm512_castsi512_si256(uv));
        _mm256_mask_storeu_epi8(v + j, __mmask32(LeadingBytes(count)), _mm512_extracti64x4_epi64(uv, 1));
      }
      j += count;
    }
  }

  // A pair's whole steps (each with all of its 32 chroma samples) in one loop: the row with
  // chroma, `in[0]`, and the other take turns, which keeps the permutes and the multiply-adds
  // busy together. Each step also asks for the same bytes of the next pair's rows (`next`),
  // without which reading two rows at once is slower than a row after another where the rows
  // come from beyond the second-level cache. stores[row]: how that luma row's steps store.
  ROWS_AVX512_INLINE void Pair(const uint8_t* const (&in)[2], const uint8_t* const (&next)[2], int whole,
                               uint8_t* const (&y)[2], uint8_t* u, uint8_t* v, const LumaStores (&stores)[2]) const {
    __m512i last[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    for (int k = 0; k < whole; ++k) {
      Lanes lanes[2];
      for (int row = 0; row < 2; ++row) {
        const ptrdiff_t at = 192 * ptrdiff_t(k);
        for (int b = 0; b < 192; b += 64) _mm_prefetch(reinterpret_cast<const char*>(next[row] + at + b), _MM_HINT_T0);
        const __m512i x[3] = {_mm512_loadu_si512(in[row] + at), _mm512_loadu_si512(in[row] + at + 64),
                              _mm512_loadu_si512(in[row] + at + 128)};
        lanes[row] = LanesOf(x);
        stores[row].Step(y[row], k, Luma(lanes[row]), last[row]);
      }
      const __m512i uv = Chroma(lanes[0]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 32 * k), _mm512_castsi512_si256(uv));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 32 * k), _mm512_extracti64x4_epi64(uv, 1));
    }
    for (int row = 0; row < 2; ++row) stores[row].Finish(y[row], whole, last[row]);
  }
};

// Each row of a call through one set-up of the steps' constants.
template <class Steps>
ROWS_AVX512_INLINE void EachRow(const Steps& s, const Yuv3Rows& r) {
  for (int i = 0; i < r.rows; i += 2) {
    const ptrdiff_t pair = i >> 1;
    uint8_t* const u = r.u + pair * r.uPitch;
    uint8_t* const v = r.v + pair * r.vPitch;
    for (int k = 0; k < 2; ++k) {
      const bool chroma = k == r.chromaRow;
      s.Row(r.in + (i + k) * r.inPitch, r.n, r.y + (i + k) * r.yPitch, r.m, chroma ? u : nullptr,
            chroma ? v : nullptr);
    }
  }
}

ROWS_AVX512 void Yuv3Avx512(int matrix, const uint8_t* in, const int* pos, int step, int n, uint8_t* y, int phase,
                            int m, uint8_t* u, uint8_t* v) {
  const PairTables& pairs = PairTablesFor(matrix);
  const DotTables& t = DotTablesFor(matrix);
  if (step == 1 && pairs.usable) return PairSteps(pairs, pos, phase).Row(in, n, y, m, u, v);
  if (step == 2 && t.usable) return DotSteps(t, pos, phase).Row(in, n, y, m, u, v);
  Avx2ComponentRowKernels()->yuv3(matrix, in, pos, step, n, y, phase, m, u, v);
}

// Each pair of rows of a call: its whole steps by Pair, the rest by Row.
ROWS_AVX512_INLINE void EachPair(const PairSteps& s, const Yuv3Rows& r) {
  const int whole = std::min(r.n / 64, r.m / 32), done = 64 * whole;
  for (int i = 0; i < r.rows; i += 2) {
    const ptrdiff_t pair = i >> 1;
    const uint8_t* const in[2] = {r.in + (i + r.chromaRow) * r.inPitch, r.in + (i + 1 - r.chromaRow) * r.inPitch};
    // The last pair asks for its own rows again: nothing outside the band.
    const ptrdiff_t ahead = i + 2 < r.rows ? 2 * r.inPitch : 0;
    const uint8_t* const next[2] = {in[0] + ahead, in[1] + ahead};
    uint8_t* const y[2] = {r.y + (i + r.chromaRow) * r.yPitch, r.y + (i + 1 - r.chromaRow) * r.yPitch};
    uint8_t* const u = r.u + pair * r.uPitch;
    uint8_t* const v = r.v + pair * r.vPitch;
    const LumaStores stores[2] = {LumaStores::Of(y[0], r.streamed), LumaStores::Of(y[1], r.streamed)};
    s.Pair(in, next, whole, y, u, v, stores);
    if (done == r.n) continue;
    s.Row(in[0] + 3 * done, r.n - done, y[0] + done, r.m - done / 2, u + done / 2, v + done / 2);
    s.Row(in[1] + 3 * done, r.n - done, y[1] + done, 0, nullptr, nullptr);
  }
}

ROWS_AVX512 void Yuv3RowsAvx512(const Yuv3Rows& r) {
  const PairTables& pairs = PairTablesFor(r.matrix);
  const DotTables& t = DotTablesFor(r.matrix);
  if (r.step == 1 && pairs.usable) return EachPair(PairSteps(pairs, r.pos, r.phase), r);
  if (r.step == 2 && t.usable) return EachRow(DotSteps(t, r.pos, r.phase), r);
  Avx2ComponentRowKernels()->yuv3Rows(r);
}

// Three rounds of interleaves within 128-bit lanes, of bytes, words and doublewords between
// registers 1, 2 and 4 apart, then one of quadwords between registers 8 apart that also
// swaps the middle two lanes: afterwards quarter q of register j holds byte TurnedByte(j) of
// lane (q & 1) << 1 | q >> 1 of each of the sixteen registers, in register order.
template <int kBit>
ROWS_AVX512_INLINE void InterleaveRound(__m512i* x) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    if (k & kBit) continue;
    const __m512i a = x[k], b = x[k | kBit];
    if constexpr (kBit == 1) x[k] = _mm512_unpacklo_epi8(a, b), x[k | kBit] = _mm512_unpackhi_epi8(a, b);
    if constexpr (kBit == 2) x[k] = _mm512_unpacklo_epi16(a, b), x[k | kBit] = _mm512_unpackhi_epi16(a, b);
    if constexpr (kBit == 4) x[k] = _mm512_unpacklo_epi32(a, b), x[k | kBit] = _mm512_unpackhi_epi32(a, b);
  }
}
ROWS_AVX512_INLINE void InterleaveBytes(__m512i* x) {
  InterleaveRound<1>(x);
  InterleaveRound<2>(x);
  InterleaveRound<4>(x);
  const __m512i low = _mm512_setr_epi64(0, 8, 4, 12, 2, 10, 6, 14), high = _mm512_setr_epi64(1, 9, 5, 13, 3, 11, 7, 15);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m512i a = x[k], b = x[k | 8];
    x[k] = _mm512_permutex2var_epi64(a, low, b), x[k | 8] = _mm512_permutex2var_epi64(a, high, b);
  }
}

// The byte of each lane that register j holds after InterleaveBytes: j's four bits reversed.
constexpr int TurnedByte(int j) { return (j & 1) << 3 | (j & 2) << 1 | (j & 4) >> 1 | (j & 8) >> 3; }

// One stride on from a destination address, hidden from the compiler: worked out from the
// block's start instead, each store's address takes a multiply or a register of its own.
__attribute__((always_inline)) inline void NextLine(uint8_t*& p, ptrdiff_t step) {
  p += step;
  __asm__("" : "+r"(p));
}

// Turned rows, 32 rows by 32 samples a block (in TurnTile's order). Register k holds samples
// 0-31 of row k in its low half and of row 16 + k in its high half (two 32-byte loads, fewer
// and quicker than four 16-byte ones merged), so that after InterleaveBytes register j's
// halves are the whole 32-row columns of samples TurnedByte(j) and 16 + TurnedByte(j): two
// 32-byte stores, the destination lines in address order.
template <bool kStepped>
ROWS_AVX512 void TurnBlocks(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off,
                            ptrdiff_t step, int dir) {
  TurnTile t;
  auto block = [&](ptrdiff_t h, ptrdiff_t c) ROWS_AVX512 {
    const uint8_t* const* in = t.in + h;
    auto row = [&](int r) ROWS_AVX512 { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[r] + c)); };
    __m512i x[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) x[k] = _mm512_inserti64x4(_mm512_castsi256_si512(row(k)), row(16 + k), 1);
    InterleaveBytes(x);
    uint8_t* const at = t.base + h;
    if constexpr (kStepped) {
      uint8_t* p = at + c * step;
      const ptrdiff_t far = 16 * step;
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i, NextLine(p, step)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(x[TurnedByte(i)]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + far), _mm512_extracti64x4_epi64(x[TurnedByte(i)], 1));
      }
    } else {
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + off[c + i]), _mm512_castsi512_si256(x[TurnedByte(i)]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + off[c + 16 + i]),
                            _mm512_extracti64x4_epi64(x[TurnedByte(i)], 1));
      }
    }
  };
  for (int next = 0; next < count;) {
    next = t.Take(rows, count, next, out, dir);
    for (int c = 0; c < n; c += 32)
      for (int h = 0; h < t.size; h += 32) block(std::min(h, t.size - 32), std::min(c, n - 32));
  }
}

ROWS_AVX512 void Turn8Avx512(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off,
                             ptrdiff_t step, int dir) {
  if (count < 32 || n < 32) return Avx2ComponentRowKernels()->turn8(rows, count, n, out, off, step, dir);
  if (off)
    TurnBlocks<false>(rows, count, n, out, off, 0, dir);
  else
    TurnBlocks<true>(rows, count, n, out, nullptr, step, dir);
}

}  // namespace

const ComponentRowKernels* Avx512ComponentRowKernels() {
  static const ComponentRowKernels* const set = []() -> const ComponentRowKernels* {
    if (!Avx2ComponentRowKernels() || !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl") ||
        !__builtin_cpu_supports("avx512vbmi") || !__builtin_cpu_supports("avx512vnni") ||
        !__builtin_cpu_supports("bmi2"))
      return nullptr;
    static ComponentRowKernels k = *Avx2ComponentRowKernels();
    k.yuv3 = Yuv3Avx512;
    k.yuv3Rows = Yuv3RowsAvx512;
    k.turn8 = Turn8Avx512;
    k.yuv3Steps = 2;
    return &k;
  }();
  return set;
}

}  // namespace display

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

namespace display {
const ComponentRowKernels* Avx512ComponentRowKernels() { return nullptr; }
}  // namespace display

#endif
