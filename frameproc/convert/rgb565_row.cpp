/*
 * Turns rows of 4:2:0 luma and chroma bytes into RGB565 words, with a dither that carries the low
 * bits lost by one pixel into the next. The vector routine converts whole groups of eight and
 * returns their count, which is where the scalar loop can take over with the same Dither object.
 * Because each pixel depends on the bits left by those before it, the vector code rebuilds that
 * serial chain with prefix sums, and pixels must be handled left to right.
 */
#include "frameproc/convert/rgb565_row.h"

#include <cstring>

#include "frameproc/convert/pixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace frameproc {

void Rgb565RowScalar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                     int from, int w, Dither& d) {
  int c = from;
  for (; c + 1 < w; c += 2) {
    const Chroma ch = ChromaOf(u[c >> 1], v[c >> 1]);
    const uint16_t p0 = d.Pixel(y[c], ch);
    // Equal luma in a pair reuses p0 without calling Pixel, so the dither state moves once, not
    // twice. The vector code reproduces this with its skip mask.
    const uint16_t p1 = y[c + 1] == y[c] ? p0 : d.Pixel(y[c + 1], ch);
    Store32(out + 2 * c, uint32_t(p0) | uint32_t(p1) << 16);
  }
  // An odd width leaves one pixel with its own chroma sample; a 32-bit store here would write past
  // the row.
  if (c < w) Store16(out + 2 * c, d.Pixel(y[c], ChromaOf(u[c >> 1], v[c >> 1])));
}

#if defined(__SSE2__)

namespace {

// Channel sums >> 8 of 8 pixels: madd of (a, b) pairs with (ka, kb), floored, packed.
inline __m128i Sums(__m128i a, __m128i b, __m128i k) {
  // The arithmetic shift floors negative sums too: -57120 >> 8 is -224. Results stay within a few
  // hundred of zero, so the saturating pack never clips.
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), k);
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k);
  return _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
}

// Green has three terms but madd takes two, so v is paired with zero and added before the shift,
// giving one floor for the whole sum.
inline __m128i SumsG(__m128i y, __m128i u, __m128i v, __m128i kyu, __m128i kv) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y, u), kyu),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(v, zero), kv));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y, u), kyu),
                                   _mm_madd_epi16(_mm_unpackhi_epi16(v, zero), kv));
  return _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
}

// The carried bits are the running sum of the advancing pixels' channel sums modulo 8
// (modulo 4 for green): an exclusive prefix sum plus the carry in, masked, plus the sum.
inline __m128i Accumulate(__m128i s, __m128i& carry, __m128i mask) {
  // Three doubling shifts build the prefix sum of eight lanes. With carry 5, mask 7 and sums 10,
  // 10, the outputs are 15 and 17, and the bits passed on are 25 & 7 = 1. Wraparound in 16 bits
  // does not disturb the masked low bits.
  __m128i p = _mm_add_epi16(s, _mm_slli_si128(s, 2));
  p = _mm_add_epi16(p, _mm_slli_si128(p, 4));
  p = _mm_add_epi16(p, _mm_slli_si128(p, 8));
  const __m128i before = _mm_and_si128(_mm_add_epi16(_mm_sub_epi16(p, s), carry), mask);
  const __m128i total = _mm_and_si128(_mm_add_epi16(p, carry), mask);
  // Lane 7 holds the state after the last pixel; it is spread to all lanes because the next group
  // adds it to each one.
  const __m128i last = _mm_shufflehi_epi16(total, 0xFF);
  carry = _mm_unpackhi_epi64(last, last);
  return _mm_add_epi16(before, s);
}

// Clamping follows the dither addition, so 253 + 7 becomes 255 instead of spilling into a
// neighbouring colour field.
inline __m128i Clamp8(__m128i a) {
  return _mm_max_epi16(_mm_min_epi16(a, _mm_set1_epi16(255)), _mm_setzero_si128());
}

// Four chroma bytes, each widened and repeated for its pixel pair, minus 128.
inline __m128i ChromaPairs(const uint8_t* p) {
  // Exactly four bytes are read, so the last group does not run past its chroma samples.
  uint32_t four;
  std::memcpy(&four, p, 4);
  const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), _mm_setzero_si128());
  return _mm_sub_epi16(_mm_unpacklo_epi16(b, b), _mm_set1_epi16(128));
}

}  // namespace

int Rgb565RowSse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                  Dither& d) {
  // A width of 21 gives 16 here, leaving pixels 16 to 20 to the scalar loop.
  const int n = w & ~7;
  const __m128i kR = _mm_set_epi16(409, 298, 409, 298, 409, 298, 409, 298);
  const __m128i kB = _mm_set_epi16(517, 298, 517, 298, 517, 298, 517, 298);
  const __m128i kGyu = _mm_set_epi16(-100, 298, -100, 298, -100, 298, -100, 298);
  const __m128i kGv = _mm_set_epi16(0, -208, 0, -208, 0, -208, 0, -208);
  const __m128i seven = _mm_set1_epi16(7), three = _mm_set1_epi16(3);
  const __m128i odd = _mm_set1_epi32(int(0xFFFF0000u)), even = _mm_set1_epi32(0xFFFF);
  __m128i cr = _mm_set1_epi16(int16_t(d.r & 7)), cg = _mm_set1_epi16(int16_t(d.g & 3)),
          cb = _mm_set1_epi16(int16_t(d.b & 7));
  for (int c = 0; c < n; c += 8) {
    const __m128i yy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + c)),
                                         _mm_setzero_si128());
    const __m128i y16 = _mm_sub_epi16(yy, _mm_set1_epi16(16));
    const __m128i u16 = ChromaPairs(u + c / 2), v16 = ChromaPairs(v + c / 2);
    // The second of a pair with equal luma copies the first and does not advance.
    const __m128i skip = _mm_and_si128(_mm_cmpeq_epi16(yy, _mm_slli_epi32(yy, 16)), odd);
    // Zeroing a skipped lane's sums keeps it from advancing the carry; its own colour is replaced
    // below.
    const __m128i sr = _mm_andnot_si128(skip, Sums(y16, v16, kR));
    const __m128i sg = _mm_andnot_si128(skip, SumsG(y16, u16, v16, kGyu, kGv));
    const __m128i sb = _mm_andnot_si128(skip, Sums(y16, u16, kB));
    const __m128i r = Clamp8(Accumulate(sr, cr, seven));
    const __m128i g = Clamp8(Accumulate(sg, cg, three));
    const __m128i b = Clamp8(Accumulate(sb, cb, seven));
    // Red 255, green 128 and blue 64 pack to 0xF800 | 0x0400 | 0x0008 = 0xFC08.
    const __m128i px = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, _mm_set1_epi16(0xF8)), 8),
                     _mm_slli_epi16(_mm_and_si128(g, _mm_set1_epi16(0xFC)), 3)),
        _mm_srli_epi16(b, 3));
    const __m128i copied = _mm_or_si128(_mm_and_si128(px, even), _mm_slli_epi32(px, 16));
    const __m128i result = _mm_or_si128(_mm_and_si128(skip, copied), _mm_andnot_si128(skip, px));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c), result);
  }
  // All lanes of a carry are equal, so lane 0 is enough to hand the state back.
  d.r = _mm_cvtsi128_si32(cr) & 0xFFFF;
  d.g = _mm_cvtsi128_si32(cg) & 0xFFFF;
  d.b = _mm_cvtsi128_si32(cb) & 0xFFFF;
  return n;
}

#else

// Returning 0 reports that no pixels were written, so a caller continuing from the result converts
// the whole row with the scalar loop.
int Rgb565RowSse2(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, Dither&) {
  return 0;
}

#endif

}  // namespace frameproc
