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

// (under * (255 - a) + over * a + 127) / 255, the division as (x + 1 + (x >> 8)) >> 8.
GDI_AVX2 inline __m256i Mix(__m256i under, __m256i over, __m256i a, __m256i ia) {
  const __m256i x = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(under, ia), _mm256_mullo_epi16(over, a)),
      _mm256_set1_epi16(127));
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
}

// Sixteen pixels and their coverage bytes widened to lanes.
GDI_AVX2 inline __m256i Blend16(__m256i v, __m256i a, __m256i cr, __m256i cg, __m256i cb) {
  const __m256i ia = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
  const __m256i m63 = _mm256_set1_epi16(63), m31 = _mm256_set1_epi16(31);
  const __m256i r = Mix(Widen<3, 2>(_mm256_srli_epi16(v, 11)), cr, a, ia);
  const __m256i g = Mix(Widen<2, 4>(_mm256_and_si256(_mm256_srli_epi16(v, 5), m63)), cg, a, ia);
  const __m256i b = Mix(Widen<3, 2>(_mm256_and_si256(v, m31)), cb, a, ia);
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

GDI_AVX2 int BlendTwoRunsAvx2(uint8_t* row0, uint8_t* row1, const uint8_t* cover0,
                              const uint8_t* cover1, int n, int room, COLORREF color) {
  const __m256i cr = _mm256_set1_epi16(short(GetRValue(color)));
  const __m256i cg = _mm256_set1_epi16(short(GetGValue(color)));
  const __m256i cb = _mm256_set1_epi16(short(GetBValue(color)));
  int done = 0;
  for (; done + 8 <= n; done += 8) {
    const __m256i out = Blend16(Pixels(row0, row1, done), Coverage(cover0, cover1, done), cr, cg, cb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + 2 * done), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + 2 * done), _mm256_extracti128_si256(out, 1));
  }
  const int rest = n - done;
  if (rest == 0 || room - done < 8) return done;
  const __m256i out = Blend16(Pixels(row0, row1, done), Coverage(cover0, cover1, done), cr, cg, cb);
  StoreFirstPixels565(row0 + 2 * done, _mm256_castsi256_si128(out), rest);
  StoreFirstPixels565(row1 + 2 * done, _mm256_extracti128_si256(out, 1), rest);
  return n;
}

GDI_AVX2 void WidenRowAvx2(const WidenPlan& plan, const uint8_t* in, uint8_t* out) {
  for (const WidenPlan::Step& step : plan.steps) {
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + step.source_byte));
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(step.control));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + step.dest_byte),
                     _mm_shuffle_epi8(window, control));
  }
}

}  // namespace

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool HasTwoRowGlyphBlending() { return HasAvx2(); }

bool PlanWidening(const int* x_map, int n, int src_width, int bytes, WidenPlan* plan) {
  const int group = 16 / bytes;
  if (!HasAvx2() || (bytes != 2 && bytes != 4) || n < group || src_width < group) return false;
  for (int i = 1; i < n; ++i)
    if (x_map[i] - x_map[i - 1] != 0 && x_map[i] - x_map[i - 1] != 1) return false;
  plan->steps.resize(size_t((n + group - 1) / group));
  for (size_t k = 0; k < plan->steps.size(); ++k) {
    // The last step ends at the row's end, overlapping the one before with the same pixels.
    const int first = std::min(int(k) * group, n - group);
    // A window that stays inside the source row; the group spans at most `group` columns.
    const int window = std::min(x_map[first], src_width - group);
    WidenPlan::Step& step = plan->steps[k];
    step.source_byte = window * bytes;
    step.dest_byte = first * bytes;
    for (int j = 0; j < group; ++j)
      for (int b = 0; b < bytes; ++b)
        step.control[j * bytes + b] = uint8_t((x_map[first + j] - window) * bytes + b);
  }
  return true;
}

void WidenRow(const WidenPlan& plan, const uint8_t* in, uint8_t* out) {
  WidenRowAvx2(plan, in, out);
}

int BlendTwoRuns565(uint8_t* row0, uint8_t* row1, const uint8_t* cover0, const uint8_t* cover1,
                    int n, int room, COLORREF color) {
  return BlendTwoRunsAvx2(row0, row1, cover0, cover1, n, room, color);
}

}  // namespace winapi::gdi
