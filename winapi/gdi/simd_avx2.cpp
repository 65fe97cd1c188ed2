// The drawing paths that need AVX2. The two-row glyph blend: lanes hold eight pixels of each
// of two rows, so a glyph row of up to eight pixels, the common case at label sizes, costs half
// a step. Widening rows: one byte shuffle per 16 destination bytes.
#include <immintrin.h>

#include <algorithm>

#include "winapi/gdi/internal/glyph_blend.h"
#include "winapi/gdi/internal/widen.h"

#define GDI_AVX2 __attribute__((target("avx2")))

namespace winapi::gdi {
namespace {

// A 5- or 6-bit field widened to eight bits by repeating its top bits.
template <int kUp, int kDown>
GDI_AVX2 inline __m256i Widen(__m256i field) {
  return _mm256_or_si256(_mm256_slli_epi16(field, kUp), _mm256_srli_epi16(field, kDown));
}

// (under * (255 - a) + over * a + 127) / 255, the division as (x + 1 + (x >> 8)) >> 8. The sum
// is formed as under * 256 - under + (over - under) * a + 127 with one product: its parts
// wrap in 16 bits, but the sum lies in 0..65535, so it comes out exact.
GDI_AVX2 inline __m256i Mix(__m256i under, __m256i over, __m256i a) {
  const __m256i x = _mm256_add_epi16(
      _mm256_sub_epi16(_mm256_slli_epi16(under, 8), under),
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(over, under), a),
                       _mm256_set1_epi16(127)));
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
}

// Sixteen pixels and their coverage bytes widened to lanes.
GDI_AVX2 inline __m256i Blend16(__m256i v, __m256i a, __m256i cr, __m256i cg, __m256i cb) {
  const __m256i m63 = _mm256_set1_epi16(63), m31 = _mm256_set1_epi16(31);
  const __m256i r = Mix(Widen<3, 2>(_mm256_srli_epi16(v, 11)), cr, a);
  const __m256i g = Mix(Widen<2, 4>(_mm256_and_si256(_mm256_srli_epi16(v, 5), m63)), cg, a);
  const __m256i b = Mix(Widen<3, 2>(_mm256_and_si256(v, m31)), cb, a);
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(r, 3), 11),
                                         _mm256_slli_epi16(_mm256_srli_epi16(g, 2), 5)),
                         _mm256_srli_epi16(b, 3));
}

// Eight pixels of each row from `at`, the first row in the low lanes.
GDI_AVX2 inline __m256i Pixels(const uint8_t* row0, const uint8_t* row1, int at) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 2 * at))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 2 * at)), 1);
}

GDI_AVX2 inline __m256i Coverage(const uint8_t* cover0, const uint8_t* cover1, int at) {
  const __m128i c0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover0 + at));
  const __m128i c1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover1 + at));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(c0, c1));
}

GDI_AVX2 void BlendRowPairsAvx2(uint8_t* row, ptrdiff_t stride, const uint8_t* cover,
                                size_t cover_stride, int rows, int n, COLORREF color) {
  const __m256i cr = _mm256_set1_epi16(short(GetRValue(color)));
  const __m256i cg = _mm256_set1_epi16(short(GetGValue(color)));
  const __m256i cb = _mm256_set1_epi16(short(GetBValue(color)));
  const int whole = n & ~7, rest = n & 7;
  // Coverage bytes of the last step's run in each row: the first `rest` of each eight.
  static const uint8_t kRunBytes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i run = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kRunBytes + 8 - rest));
  const __m128i keep = _mm_unpacklo_epi64(run, run);
  for (int pair = 0; pair < (rows + 1) / 2; ++pair) {
    uint8_t* row0 = row + 2 * pair * stride;
    const uint8_t* cover0 = cover + 2 * size_t(pair) * cover_stride;
    // A last row without a partner blends beside itself, and only its own half is stored.
    const bool alone = 2 * pair + 1 == rows;
    uint8_t* row1 = alone ? row0 : row0 + stride;
    const uint8_t* cover1 = alone ? cover0 : cover0 + cover_stride;
    for (int done = 0; done < whole; done += 8) {
      const __m256i out =
          Blend16(Pixels(row0, row1, done), Coverage(cover0, cover1, done), cr, cg, cb);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + 2 * done), _mm256_castsi256_si128(out));
      if (!alone)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + 2 * done),
                         _mm256_extracti128_si256(out, 1));
    }
    if (rest) {
      // The pixels past the run blend with coverage 0, which gives each back as it was, so
      // the step stores whole: no store depends on the run's length.
      const __m128i c = _mm_and_si128(
          _mm_unpacklo_epi64(
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover0 + whole)),
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover1 + whole))),
          keep);
      const __m256i out = Blend16(Pixels(row0, row1, whole), _mm256_cvtepu8_epi16(c), cr, cg, cb);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + 2 * whole), _mm256_castsi256_si128(out));
      if (!alone)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + 2 * whole),
                         _mm256_extracti128_si256(out, 1));
    }
  }
}

GDI_AVX2 void WidenRowAvx2(const WidenPlan& plan, const uint8_t* in, uint8_t* out) {
  const WidenPlan::Step* step = plan.steps.data();
  const WidenPlan::Step* end = step + plan.steps.size();
  // Two steps at a time, one in each half of the register; the steps' destinations follow
  // each other, but for the last, which may overlap the one before and is stored last.
  for (; end - step >= 3; step += 2) {
    const __m256i windows = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + step[0].source_byte))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + step[1].source_byte)), 1);
    const __m256i controls = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(step[0].control))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(step[1].control)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + step[0].dest_byte),
                        _mm256_shuffle_epi8(windows, controls));
  }
  for (; step < end; ++step) {
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + step->source_byte));
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(step->control));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + step->dest_byte),
                     _mm_shuffle_epi8(window, control));
  }
}

// Each step's control bytes from its columns at once: a column d pixels into the window takes
// bytes d * bytes + 0 .. bytes - 1.
GDI_AVX2 bool PlanWideningAvx2(const int* x_map, int n, int src_width, int bytes,
                               WidenPlan* plan) {
  const int group = 16 / bytes;
  int widens = 1;
  for (int i = 1; i < n; ++i) widens &= unsigned(x_map[i] - x_map[i - 1]) <= 1;
  if (!widens) return false;
  plan->steps.resize(size_t((n + group - 1) / group));
  for (size_t k = 0; k < plan->steps.size(); ++k) {
    // The last step ends at the row's end, overlapping the one before with the same pixels.
    const int first = std::min(int(k) * group, n - group);
    // A window that stays inside the source row; the group spans at most `group` columns.
    const int window = std::min(x_map[first], src_width - group);
    WidenPlan::Step& step = plan->steps[k];
    step.source_byte = window * bytes;
    step.dest_byte = first * bytes;
    __m128i control;
    if (bytes == 2) {
      // d * 0x0202 + 0x0100 holds bytes 2d and 2d + 1; eight lanes narrowed to 16 bits.
      const __m256i d = _mm256_sub_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x_map + first)),
          _mm256_set1_epi32(window));
      const __m256i lanes =
          _mm256_add_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(0x0202)), _mm256_set1_epi32(0x0100));
      const __m256i packed = _mm256_packus_epi32(lanes, lanes);
      control = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
    } else {
      const __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x_map + first)),
                                      _mm_set1_epi32(window));
      control = _mm_add_epi32(_mm_mullo_epi32(d, _mm_set1_epi32(0x04040404)),
                              _mm_set1_epi32(0x03020100));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(step.control), control);
  }
  return true;
}

GDI_AVX2 void CopyRowsAvx2(uint8_t* to, ptrdiff_t to_stride, const uint8_t* from,
                           ptrdiff_t from_stride, int rows, size_t n) {
  for (int y = 0; y < rows; ++y, to += to_stride, from += from_stride) {
    size_t i = 0;
    for (; i + 32 < n; i += 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + n - 32)));
  }
}

}  // namespace

void CopyRows(uint8_t* to, ptrdiff_t to_stride, const uint8_t* from, ptrdiff_t from_stride,
              int rows, size_t n) {
  CopyRowsAvx2(to, to_stride, from, from_stride, rows, n);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool HasTwoRowGlyphBlending() { return HasAvx2(); }

bool PlanWidening(const int* x_map, int n, int src_width, int bytes, WidenPlan* plan) {
  const int group = 16 / bytes;
  if (!HasAvx2() || (bytes != 2 && bytes != 4) || n < group || src_width < group) return false;
  return PlanWideningAvx2(x_map, n, src_width, bytes, plan);
}

void WidenRow(const WidenPlan& plan, const uint8_t* in, uint8_t* out) {
  WidenRowAvx2(plan, in, out);
}

void BlendRowPairs565(uint8_t* row, ptrdiff_t stride, const uint8_t* cover, size_t cover_stride,
                      int rows, int n, COLORREF color) {
  BlendRowPairsAvx2(row, stride, cover, cover_stride, rows, n, color);
}

}  // namespace winapi::gdi
