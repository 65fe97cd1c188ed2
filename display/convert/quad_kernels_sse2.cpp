// The row kernels for processors without AVX2. Where the tables' halves565 or halves24 allow,
// RGB565, 24- and 32-bit rows without diffusion (along the rows, mirrored or scaled, with chroma
// a pixel or a pair) take the sums of the AVX2 rows (quad_kernels_avx2_rows565.cpp, which says
// how they give the portable kernels' pixels) in 128-bit lanes, sixteen pixels a step; turned
// rows are stored through 8x8 (16-bit) and 4x4 (24- and 32-bit) transposes. Everything else is the
// portable set's.
#include "display/convert/quad_kernels.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include <algorithm>

#include "display/convert/quad_kernels_avx2.h"

namespace display::sse2 {

using avx2::Luma565;

// The constants of a row's sums and their clamping.
struct Lanes {
  __m128i stepHi, stepLo, vLift, uLift, greenLift, top, most;
  __m128i redBits, greenBits, lowBytes, one, ones, zero;
  explicit Lanes(const RgbRowTables& t)
      : stepHi(_mm_set1_epi16(int16_t(avx2::LumaStep(t) >> 16))),
        stepLo(_mm_set1_epi16(int16_t(avx2::LumaStep(t) & 0xFFFF))),
        vLift(_mm_set1_epi16(int16_t(HighLift(t, 0)))),
        uLift(_mm_set1_epi16(int16_t(HighLift(t, 2)))),
        greenLift(_mm_set1_epi16(int16_t(avx2::GreenRoomLift(t)))),
        top(_mm_set1_epi16(int16_t(avx2::ClampTop565(t)))),
        most(_mm_set1_epi16(int16_t(avx2::GreenMost565(t)))),
        redBits(_mm_set1_epi16(int16_t(0xF800))),
        greenBits(_mm_set1_epi16(0x07E0)),
        lowBytes(_mm_set1_epi16(0x00FF)),
        one(_mm_set1_epi16(1)),
        ones(_mm_set1_epi16(-1)),
        zero(_mm_setzero_si128()) {}
};

// The high and low halves of eight words (little-endian at w), in order: each half moved to
// the bottom as a signed value, which the signed pack keeps as it is.
inline void SplitWords(const uint32_t* w, __m128i* hi, __m128i* lo) {
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(w + 4));
  *hi = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
  *lo = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                        _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// The 16-bit terms of a row's chroma samples, as the AVX2 rows' Halves565 makes them.
struct Terms {
  alignas(16) uint16_t vHi[avx2::kRow565], vRoom[avx2::kRow565], uHi[avx2::kRow565],
      uRoom[avx2::kRow565], greenRoom[avx2::kRow565];
  alignas(16) uint32_t uw[avx2::kRow565], vw[avx2::kRow565];

  // The table words of `samples` chroma samples, zeros after them up to a multiple of sixteen.
  void LookUp(const RgbRowTables& t, const uint8_t* u, const uint8_t* v, int samples) {
    const bool folded = t.folded565;
    LookUpPairWords(folded ? reinterpret_cast<const uint8_t*>(t.foldedWords[0]) : t.uTable,
                    folded ? reinterpret_cast<const uint8_t*>(t.foldedWords[1]) : t.vTable, u, v,
                    samples, uw, vw);
  }
  // The terms from the words, up to their zeros after the last sample, which a last step of
  // sixteen may read.
  void Split(const RgbRowTables& t, const Lanes& c, int samples) {
    const bool folded = t.folded565;
    for (int j = 0; j < ((samples + 15) & ~15); j += 8) {
      __m128i uh, ul, vh, vl;
      SplitWords(uw + j, &uh, &ul);
      SplitWords(vw + j, &vh, &vl);
      auto put = [&](uint16_t* to, __m128i x) {
        _mm_store_si128(reinterpret_cast<__m128i*>(to + j), x);
      };
      // Folded, a plane's word holds its red or blue term low and its green term high.
      const __m128i vr = folded ? vh : _mm_xor_si128(vl, c.ones),
                    ur = folded ? uh : _mm_xor_si128(ul, c.ones);
      put(vHi, folded ? vl : _mm_adds_epu16(vh, c.vLift));
      put(vRoom, vr);
      put(uHi, folded ? ul : _mm_adds_epu16(uh, c.uLift));
      put(uRoom, ur);
      put(greenRoom, _mm_subs_epu16(_mm_add_epi16(ur, vr), c.greenLift));
    }
  }
};

// Eight pixels from eight luma samples in 16-bit lanes and the terms of samples p..p+8.
template <Luma565 kForm>
inline __m128i Pixels(const Lanes& c, const Terms& h, size_t p, __m128i luma) {
  auto at = [&](const uint16_t* a) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(a + p));
  };
  auto clamped = [&](__m128i hi, const uint16_t* lifted) {
    return _mm_subs_epu16(_mm_adds_epu16(hi, at(lifted)), c.top);
  };
  constexpr avx2::FieldShifts565 kShifts = avx2::FieldShiftsOf(kForm);
  const __m128i hi =
      _mm_add_epi16(_mm_mullo_epi16(luma, c.stepHi), _mm_mulhi_epu16(luma, c.stepLo));
  __m128i red = hi, blue = hi;
  if constexpr (kForm == Luma565::kCarried) {
    // One more where the luma's low half exceeds the room: hi + 1, less one where the excess
    // is nothing.
    const __m128i lo = _mm_mullo_epi16(luma, c.stepLo), more = _mm_add_epi16(hi, c.one);
    auto carried = [&](const uint16_t* room) {
      return _mm_add_epi16(more, _mm_cmpeq_epi16(_mm_subs_epu16(lo, at(room)), c.zero));
    };
    red = carried(h.vRoom), blue = carried(h.uRoom);
  }
  const __m128i r = _mm_and_si128(_mm_slli_epi16(clamped(red, h.vHi), kShifts.red), c.redBits);
  const __m128i green = _mm_subs_epu16(c.most, _mm_subs_epu16(at(h.greenRoom), hi));
  const __m128i g = _mm_and_si128(_mm_srli_epi16(green, kShifts.green), c.greenBits);
  const __m128i b = _mm_srli_epi16(clamped(blue, h.uHi), kShifts.blue);
  return _mm_or_si128(_mm_or_si128(r, g), b);
}

// Sixteen pixels from luma y[0..16), the first taking the terms of sample p: with kPairs two
// pixels a sample (the even and the odd pixels made apart and interleaved), else one.
template <Luma565 kForm, bool kPairs>
inline void Step(const Lanes& c, const Terms& h, const uint8_t* y, size_t p, uint16_t* to) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  __m128i first, second;
  if constexpr (kPairs) {
    const __m128i even = Pixels<kForm>(c, h, p, _mm_and_si128(bytes, c.lowBytes)),
                  odd = Pixels<kForm>(c, h, p, _mm_srli_epi16(bytes, 8));
    first = _mm_unpacklo_epi16(even, odd), second = _mm_unpackhi_epi16(even, odd);
  } else {
    first = Pixels<kForm>(c, h, p, _mm_unpacklo_epi8(bytes, c.zero));
    second = Pixels<kForm>(c, h, p + 8, _mm_unpackhi_epi8(bytes, c.zero));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), second);
}

// Whether the rows below take rows of n pixels with chroma every hsub pixels.
bool Takes(const RgbRowTables& t, int hsub, int n) {
  return t.halves565 && (hsub == 1 || hsub == 2) && n >= 16;
}

// A row of n pixels from luma y and the terms h holds into `to`.
template <Luma565 kForm, bool kPairs>
void Row(const Lanes& c, const Terms& h, const uint8_t* y, int n, uint16_t* to) {
  int i = 0;
  for (; i + 16 <= n; i += 16) Step<kForm, kPairs>(c, h, y + i, size_t(kPairs ? i / 2 : i), to + i);
  if (i < n) {
    // The last pixels from luma copied out of the row: no byte past it is read or written.
    alignas(16) uint8_t rest[16] = {};
    alignas(16) uint16_t px[16];
    std::memcpy(rest, y + i, size_t(n - i));
    Step<kForm, kPairs>(c, h, rest, size_t(kPairs ? i / 2 : i), px);
    std::memcpy(to + i, px, size_t(n - i) * 2);
  }
}

// Calls f.template operator()<form, pairs>() for the tables' Luma565 and chroma every hsub
// (1 or 2) pixels.
template <typename F>
void WithForm(const RgbRowTables& t, int hsub, F&& f) {
  avx2::WithLuma565(t, [&]<Luma565 kForm>() {
    if (hsub == 2)
      f.template operator()<kForm, true>();
    else
      f.template operator()<kForm, false>();
  });
}

// row(r, from, m) for `rows` rows of n pixels in stretches of at most kRow565 (pixels from..from
// + m), h then holding the terms of row r's chroma (us[r], vs[r], a sample every hsub pixels)
// for the stretch; rows reading the chroma rows of the row before take its terms as they are.
template <typename Row>
void Stretches(const RgbRowTables& t, const Lanes& c, Terms& h, const uint8_t* const* us,
               const uint8_t* const* vs, int hsub, int n, int rows, Row&& row) {
  for (int from = 0; from < n; from += avx2::kRow565) {
    const int m = std::min(avx2::kRow565, n - from), samples = (m + hsub - 1) / hsub,
              at = from / hsub;
    for (int r = 0; r < rows; ++r) {
      if (r == 0 || us[r] != us[r - 1] || vs[r] != vs[r - 1]) {
        h.LookUp(t, us[r] + at, vs[r] + at, samples);
        h.Split(t, c, samples);
      }
      row(r, from, m);
    }
  }
}

// Row r from ys[r], us[r], vs[r] (chroma every hsub pixels, 1 or 2) into out + r * pitch, or
// mirrored (pixel i at out + r * pitch - i).
void Rows565(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
             const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* out, ptrdiff_t pitch,
             bool mirrored) {
  const Lanes c(t);
  Terms h;
  alignas(16) uint16_t made[avx2::kRow565];
  WithForm(t, hsub, [&]<Luma565 kForm, bool kPairs>() {
    Stretches(t, c, h, us, vs, hsub, n, rows, [&](int r, int from, int m) {
      uint16_t* const row = out + r * pitch + (mirrored ? -from : from);
      Row<kForm, kPairs>(c, h, ys[r] + from, m, mirrored ? made : row);
      if (mirrored)
        for (int k = 0; k < m; ++k) row[-k] = made[k];
    });
  });
}

// The 24- and 32-bit rows of halves24 (avx2::Fits24): each pixel's low two bytes and its third
// as 16-bit words of the same sums, clamped to their spans, whose top 8 bits are the bytes.
// The channel of byte 0 takes V's terms, or U's where blue comes first.
struct Planes24 {
  const uint16_t *firstHi, *firstRoom, *thirdHi, *thirdRoom;
};
inline Planes24 Planes24Of(const RgbRowTables& t, const Terms& h) {
  return t.byteAt[0] == 2 ? Planes24{h.uHi, h.uRoom, h.vHi, h.vRoom}
                          : Planes24{h.vHi, h.vRoom, h.uHi, h.uRoom};
}

// Four pixels' words a vector from eight luma samples and the terms of samples p..p+8: the
// first four pixels' in first, the others' in second.
inline void Words24(const Lanes& c, const Terms& h, const Planes24& k, size_t p, __m128i luma,
                    __m128i* first, __m128i* second) {
  auto at = [&](const uint16_t* a) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(a + p));
  };
  const __m128i hi =
      _mm_add_epi16(_mm_mullo_epi16(luma, c.stepHi), _mm_mulhi_epu16(luma, c.stepLo));
  const __m128i lo = _mm_mullo_epi16(luma, c.stepLo), more = _mm_add_epi16(hi, c.one);
  auto clamped = [&](const uint16_t* lifted, const uint16_t* room) {
    // The luma's high half and the carry (hi + 1, less one where the luma's low half does not
    // exceed the room), then the chroma's: the same saturated sum as the chroma's first, for
    // the high half and the carry never wrap.
    const __m128i carried =
        _mm_add_epi16(more, _mm_cmpeq_epi16(_mm_subs_epu16(lo, at(room)), c.zero));
    return _mm_subs_epu16(_mm_adds_epu16(carried, at(lifted)), c.top);
  };
  const __m128i green = _mm_subs_epu16(c.most, _mm_subs_epu16(at(h.greenRoom), hi));
  const __m128i low =
      _mm_or_si128(_mm_srli_epi16(clamped(k.firstHi, k.firstRoom), 4),
                   _mm_and_si128(_mm_slli_epi16(green, 4), _mm_set1_epi16(int16_t(0xFF00))));
  const __m128i high = _mm_srli_epi16(clamped(k.thirdHi, k.thirdRoom), 4);
  *first = _mm_unpacklo_epi16(low, high), *second = _mm_unpackhi_epi16(low, high);
}

// Sixteen pixels' words from luma y[0..16), four a vector, the first taking the terms of
// sample p (kPairs as Step takes it).
template <bool kPairs>
inline void Step24(const Lanes& c, const Terms& h, const Planes24& k, const uint8_t* y, size_t p,
                   __m128i* w) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  if constexpr (kPairs) {
    __m128i even[2], odd[2];
    Words24(c, h, k, p, _mm_and_si128(bytes, c.lowBytes), &even[0], &even[1]);
    Words24(c, h, k, p, _mm_srli_epi16(bytes, 8), &odd[0], &odd[1]);
    w[0] = _mm_unpacklo_epi32(even[0], odd[0]), w[1] = _mm_unpackhi_epi32(even[0], odd[0]);
    w[2] = _mm_unpacklo_epi32(even[1], odd[1]), w[3] = _mm_unpackhi_epi32(even[1], odd[1]);
  } else {
    Words24(c, h, k, p, _mm_unpacklo_epi8(bytes, c.zero), &w[0], &w[1]);
    Words24(c, h, k, p + 8, _mm_unpackhi_epi8(bytes, c.zero), &w[2], &w[3]);
  }
}

// Four pixels' words (their top bytes ignored) as twelve bytes in the vector's low bytes: each
// 64-bit half's second pixel moved down against its first, then the upper half's six bytes
// against the lower's.
inline __m128i Packed24(__m128i w) {
  const __m128i low3 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF),
                next3 = _mm_set_epi32(0xFFFF, 0xFF000000, 0xFFFF, 0xFF000000);
  const __m128i six =
      _mm_or_si128(_mm_and_si128(w, low3), _mm_and_si128(_mm_srli_epi64(w, 8), next3));
  const __m128i firstSix = _mm_set_epi32(0, 0, 0xFFFF, -1),
                secondSix = _mm_set_epi32(0, -1, 0xFFFF0000, 0);
  return _mm_or_si128(_mm_and_si128(six, firstSix),
                      _mm_and_si128(_mm_srli_si128(six, 2), secondSix));
}

// Twelve bytes (Packed24's) at `at`, written as eight and four.
inline void StoreTwelve(uint8_t* at, __m128i twelve) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), twelve);
  const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(twelve, 8)));
  std::memcpy(at + 8, &last, 4);
}

// A row of n kBytes-byte pixels (each a word's low bytes) from luma y and the terms h holds:
// pixel i at out + kBytes i, or mirrored at out - kBytes i.
template <int kBytes, bool kPairs>
void Row24(const Lanes& c, const Terms& h, const Planes24& k, const uint8_t* y, int n, uint8_t* out,
           bool mirrored) {
  __m128i w[4];
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    Step24<kPairs>(c, h, k, y + i, size_t(kPairs ? i / 2 : i), w);
    uint8_t* const to = out + (mirrored ? -1 : 1) * kBytes * ptrdiff_t(i);
    if constexpr (kBytes == 4) {
      for (int q = 0; q < 4; ++q) {
        // Mirrored, the vector's last pixel comes first in memory.
        if (mirrored)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to - 16 * q - 12),
                           _mm_shuffle_epi32(w[q], 0x1B));
        else
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * q), w[q]);
      }
    } else {
      // Twelve bytes a group of four, in address order: a whole vector where the next group's
      // bytes then overwrite its last four, else (the last group) eight and four.
      for (int a = 0; a < 4; ++a) {
        const int q = mirrored ? 3 - a : a;
        const __m128i twelve = Packed24(mirrored ? _mm_shuffle_epi32(w[q], 0x1B) : w[q]);
        uint8_t* const at = mirrored ? to - 12 * q - 9 : to + 12 * q;
        if (a < 3)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at), twelve);
        else
          StoreTwelve(at, twelve);
      }
    }
  }
  if (i < n) {
    // The last pixels from luma copied out of the row: no byte past it is read or written.
    alignas(16) uint8_t rest[16] = {};
    alignas(16) uint32_t px[16];
    std::memcpy(rest, y + i, size_t(n - i));
    Step24<kPairs>(c, h, k, rest, size_t(kPairs ? i / 2 : i), w);
    for (int q = 0; q < 4; ++q) _mm_store_si128(reinterpret_cast<__m128i*>(px + 4 * q), w[q]);
    for (int j = 0; j < n - i; ++j)
      std::memcpy(out + (mirrored ? -1 : 1) * kBytes * ptrdiff_t(i + j), px + j, kBytes);
  }
}

// Rows of n kBytes-byte pixels, row r from ys[r], us[r], vs[r] (chroma every hsub pixels) to
// outs(r) (mirrored as Row24 takes it).
template <int kBytes, typename Outs>
void Rows24(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
            const uint8_t* const* vs, int hsub, int n, int rows, Outs&& outs, bool mirrored) {
  const Lanes c(t);
  Terms h;
  const Planes24 k = Planes24Of(t, h);
  Stretches(t, c, h, us, vs, hsub, n, rows, [&](int r, int from, int m) {
    uint8_t* const to = outs(r) + (mirrored ? -kBytes : kBytes) * ptrdiff_t(from);
    if (hsub == 2)
      Row24<kBytes, true>(c, h, k, ys[r] + from, m, to, mirrored);
    else
      Row24<kBytes, false>(c, h, k, ys[r] + from, m, to, mirrored);
  });
}

bool Takes24(const RgbRowTables& t, int hsub, int n) {
  return avx2::Fits24(t) && (hsub == 1 || hsub == 2) && n >= 16;
}

const RgbRowKernels& Portable() {
  return PortableRgbRowKernels();
}

// Eight rows of eight 16-bit pixels turned into eight pixel columns.
inline void Transpose8x8(__m128i* r) {
  __m128i a[8], b[8];
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
    a[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k)
    for (int h = 0; h < 2; ++h) {
      b[4 * k + h] = _mm_unpacklo_epi32(a[4 * k + h], a[4 * k + h + 2]);
      b[4 * k + h + 2] = _mm_unpackhi_epi32(a[4 * k + h], a[4 * k + h + 2]);
    }
  // b[0]: columns 0 and 1 of rows 0-3, b[2]: 2 and 3, b[1]: 4 and 5, b[3]: 6 and 7; b[4..8)
  // the same of rows 4-7.
  const int order[4] = {0, 2, 1, 3};
  for (int c = 0; c < 4; ++c) {
    r[2 * c] = _mm_unpacklo_epi64(b[order[c]], b[order[c] + 4]);
    r[2 * c + 1] = _mm_unpackhi_epi64(b[order[c]], b[order[c] + 4]);
  }
}

// The pixels of a turned store outside its whole blocks (the first `blockRows` rows' pixels
// from `blockN` on, then every pixel of the rows after), one by one as the portable store
// stores them: each pixel's first `bytes` bytes.
template <typename Pixel>
void TurnedRest(const Pixel* px, int rows, int n, int blockRows, int blockN, int bytes, uint8_t* p,
                ptrdiff_t stepU, ptrdiff_t stepV) {
  auto one = [&](int i, int j) {
    std::memcpy(p + ptrdiff_t(i) * stepU + ptrdiff_t(j) * stepV, px + ptrdiff_t(j) * n + i,
                size_t(bytes));
  };
  for (int j = 0; j < blockRows; ++j)
    for (int i = blockN; i < n; ++i) one(i, j);
  for (int j = blockRows; j < rows; ++j)
    for (int i = 0; i < n; ++i) one(i, j);
}

// Turned 16-bit rows whose pixels go to neighbouring destination pixels (stepV 2 or -2, not
// doubled): blocks of eight rows by eight pixels transposed, each pixel column then stored as
// one run of eight; the pixels outside whole blocks one by one, as the portable store does.
void Turn16(const uint16_t* px, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV,
            bool doubled) {
  if (doubled || (stepV != 2 && stepV != -2))
    return Portable().turn16(px, rows, n, p, stepU, stepV, doubled);
  const int rows8 = rows & ~7, n8 = n & ~7;
  for (int j = 0; j < rows8; j += 8)
    for (int i = 0; i < n8; i += 8) {
      __m128i r[8];
      for (int k = 0; k < 8; ++k)
        r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + ptrdiff_t(j + k) * n + i));
      Transpose8x8(r);
      for (int c = 0; c < 8; ++c) {
        uint8_t* const at = p + ptrdiff_t(i + c) * stepU + ptrdiff_t(j) * stepV;
        if (stepV > 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at), r[c]);
        } else {
          // Row j + 7 lies lowest.
          const __m128i reversed =
              _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(r[c], 0x1B), 0x1B), 0x4E);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 7 * stepV), reversed);
        }
      }
    }
  TurnedRest(px, rows, n, rows8, n8, 2, p, stepU, stepV);
}

// Turned 24- and 32-bit rows whose pixels go to neighbouring destination pixels (stepV bytes
// or -bytes): blocks of four rows by four pixels transposed, each pixel column then stored as
// one run of four (3-byte pixels packed into twelve bytes); the pixels outside whole blocks
// one by one, as the portable store does.
void Turn32(const uint32_t* px, int rows, int n, int bytes, uint8_t* p, ptrdiff_t stepU,
            ptrdiff_t stepV) {
  if (stepV != bytes && stepV != -bytes)
    return Portable().turn32(px, rows, n, bytes, p, stepU, stepV);
  const int rows4 = rows & ~3, n4 = n & ~3;
  for (int j = 0; j < rows4; j += 4)
    for (int i = 0; i < n4; i += 4) {
      __m128i r[4];
      for (int k = 0; k < 4; ++k)
        r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + ptrdiff_t(j + k) * n + i));
      const __m128i a0 = _mm_unpacklo_epi32(r[0], r[1]), a1 = _mm_unpackhi_epi32(r[0], r[1]),
                    a2 = _mm_unpacklo_epi32(r[2], r[3]), a3 = _mm_unpackhi_epi32(r[2], r[3]);
      const __m128i column[4] = {_mm_unpacklo_epi64(a0, a2), _mm_unpackhi_epi64(a0, a2),
                                 _mm_unpacklo_epi64(a1, a3), _mm_unpackhi_epi64(a1, a3)};
      for (int c = 0; c < 4; ++c) {
        uint8_t* at = p + ptrdiff_t(i + c) * stepU + ptrdiff_t(j) * stepV;
        __m128i run = column[c];
        if (stepV < 0) {
          // Row j + 3 lies lowest.
          run = _mm_shuffle_epi32(run, 0x1B);
          at += 3 * stepV;
        }
        if (bytes == 4)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at), run);
        else
          StoreTwelve(at, Packed24(run));
      }
    }
  TurnedRest(px, rows, n, rows4, n4, bytes, p, stepU, stepV);
}

void Run16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
           const uint8_t* v, int hsub, int n, uint32_t* err, uint16_t* out) {
  if (!diffuse && Takes(t, hsub, n)) return Rows565(t, &y, &u, &v, hsub, n, 1, out, n, false);
  Portable().run16(t, diffuse, y, u, v, hsub, n, err, out);
}

void Rows16(const RgbRowTables& t, bool diffuse, const uint8_t* const* ys, const uint8_t* const* us,
            const uint8_t* const* vs, int hsub, int n, int rows, uint32_t* err, uint16_t* out) {
  if (!diffuse && Takes(t, hsub, n)) return Rows565(t, ys, us, vs, hsub, n, rows, out, n, false);
  Portable().rows16(t, diffuse, ys, us, vs, hsub, n, rows, err, out);
}

void Runs16(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
            const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* out, ptrdiff_t pitch) {
  if (Takes(t, hsub, n)) return Rows565(t, ys, us, vs, hsub, n, rows, out, pitch, false);
  Portable().runs16(t, ys, us, vs, hsub, n, rows, out, pitch);
}

// Scaled rows: the row's samples picked into rows of their own, then made as the rows above.
// The chroma's table words go to the caller's room, where the rows after with the same chroma
// rows and columns take them (`kept`).
void Cols16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
            const uint8_t* v, const RowColumns& cols, int n, uint32_t* err, uint16_t* out) {
  const int every = cols.chromaEvery, samples = (n + every - 1) / every;
  if (diffuse || !Takes(t, every, n) || n > avx2::kRow565)
    return Portable().cols16(t, diffuse, y, u, v, cols, n, err, out);
  const Lanes c(t);
  Terms h;
  if (cols.uWords && cols.kept) {
    std::copy(cols.uWords, cols.uWords + samples, h.uw);
    std::copy(cols.vWords, cols.vWords + samples, h.vw);
    std::fill(h.uw + samples, h.uw + ((samples + 15) & ~15), 0u);
    std::fill(h.vw + samples, h.vw + ((samples + 15) & ~15), 0u);
  } else {
    alignas(16) uint8_t us[avx2::kRow565], vs[avx2::kRow565];
    for (int j = 0; j < samples; ++j) us[j] = u[cols.chroma[j]], vs[j] = v[cols.chroma[j]];
    h.LookUp(t, us, vs, samples);
    if (cols.uWords) {
      std::copy(h.uw, h.uw + samples, cols.uWords);
      std::copy(h.vw, h.vw + samples, cols.vWords);
    }
  }
  h.Split(t, c, samples);
  alignas(16) uint8_t ys[avx2::kRow565];
  for (int i = 0; i < n; ++i) ys[i] = y[cols.luma[i]];
  WithForm(t, every, [&]<Luma565 kForm, bool kPairs>() { Row<kForm, kPairs>(c, h, ys, n, out); });
}

bool MirroredRuns16(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                    const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* out,
                    ptrdiff_t pitch) {
  if (!Takes(t, hsub, n)) return false;
  Rows565(t, ys, us, vs, hsub, n, rows, out, pitch, true);
  return true;
}

void Run32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub,
           int n, uint32_t* out) {
  if (!Takes24(t, hsub, n)) return Portable().run32(t, y, u, v, hsub, n, out);
  Rows24<4>(
      t, &y, &u, &v, hsub, n, 1, [&](int) { return reinterpret_cast<uint8_t*>(out); }, false);
}

void Rows32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
            const uint8_t* const* vs, int hsub, int n, int rows, uint32_t* out) {
  if (!Takes24(t, hsub, n)) return Portable().rows32(t, ys, us, vs, hsub, n, rows, out);
  Rows24<4>(
      t, ys, us, vs, hsub, n, rows,
      [&](int r) { return reinterpret_cast<uint8_t*>(out + ptrdiff_t(r) * n); }, false);
}

void Run24(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub,
           int n, uint8_t* out) {
  if (!Takes24(t, hsub, n)) return Portable().run24(t, y, u, v, hsub, n, out);
  Rows24<3>(
      t, &y, &u, &v, hsub, n, 1, [&](int) { return out; }, false);
}

void Run24Pair(const RgbRowTables& t, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
               const uint8_t* v, int hsub, int n, uint8_t* out0, uint8_t* out1) {
  if (!Takes24(t, hsub, n)) return Portable().run24Pair(t, y0, y1, u, v, hsub, n, out0, out1);
  const uint8_t* const ys[2] = {y0, y1};
  const uint8_t* const us[2] = {u, u};
  const uint8_t* const vs[2] = {v, v};
  Rows24<3>(
      t, ys, us, vs, hsub, n, 2, [&](int r) { return r ? out1 : out0; }, false);
}

bool PictureRuns32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                   const uint8_t* const* vs, int hsub, int n, int rows, int bytes, uint8_t* out,
                   ptrdiff_t pitch, bool mirrored) {
  if ((bytes != 3 && bytes != 4) || !Takes24(t, hsub, n)) return false;
  auto outs = [&](int r) { return out + r * pitch; };
  if (bytes == 3)
    Rows24<3>(t, ys, us, vs, hsub, n, rows, outs, mirrored);
  else
    Rows24<4>(t, ys, us, vs, hsub, n, rows, outs, mirrored);
  return true;
}

}  // namespace display::sse2

namespace display {

const RgbRowKernels* Sse2RgbRowKernels() {
  static const RgbRowKernels set = [] {
    RgbRowKernels k = PortableRgbRowKernels();
    k.run16 = sse2::Run16, k.rows16 = sse2::Rows16, k.runs16 = sse2::Runs16,
    k.cols16 = sse2::Cols16;
    k.mirroredRuns16 = sse2::MirroredRuns16;
    k.run32 = sse2::Run32, k.rows32 = sse2::Rows32, k.run24 = sse2::Run24,
    k.run24Pair = sse2::Run24Pair;
    k.pictureRuns32 = sse2::PictureRuns32, k.turn16 = sse2::Turn16, k.turn32 = sse2::Turn32;
    return k;
  }();
  return &set;
}

}  // namespace display

#else

namespace display {
const RgbRowKernels* Sse2RgbRowKernels() {
  return nullptr;
}
}  // namespace display

#endif
