// Rows of RGB565 pixels from chroma a pair, without diffusion, made wholly in 16-bit lanes
// where the tables allow it (RgbRowTables::halves565): AVX2, with AVX-512 parts chosen once
// where the processor has them (chroma terms looked up from 16-bit tables, 64 pixels a step);
// and with those parts, 24-bit rows from the same sums (RgbRowTables::halves24), stored as
// they lie or, for turned pictures, as 32-bit words that the turned store takes.
//
// A channel's clamp index is the high half of a 32-bit sum of table words shifted: for red
// (blue) hi(Y) + hi(V) (hi(U)) plus the carry of lo(Y) + lo(V) (lo(U)), for green hi(Y) +
// lo(U) + lo(V), all mod 2^16. The luma words are i x yStep, whose halves are i x the step's
// high half + the high half of i x its low half, and i x its low half: three 16-bit
// multiplies. The carry is lo(Y) > 65535 - lo(V), the room lo(V) leaves below 2^16, which the
// chroma terms hold in place of lo(V); green's term is likewise the room its chroma and lift
// leave (see Sums512).
// The chroma's terms are made once a chroma row (for short rows, once a group of rows), and
// the rows of 4:2:0 that share it take them as they are.
//
// Every index lies inside its clamp span, so the clamped value is the index less the span's
// base, kept to the channel's maximum: the chroma's high half is stored plus K = 65535 -
// base - 4095 (saturating), the last addition saturates too, and taking 65535 - 4095 off
// (saturating) leaves the high half less the base, clamped to [0, 4095], whose top bits are
// the channel's value.
//
// Where the carries fold (RgbRowTables::folded565), every channel takes the luma's key in place
// of its high half and the folded terms in place of the chroma's, with no carry: the same
// saturating clamps then leave red's and blue's sums less their bases clamped to [0, 16383], and
// green's value at four times its scale.
//
// Even and odd pixels go apart, sixteen pairs a step: lane j of each takes pair j's chroma
// as it lies, and the two interleave into pixel order at the store.
#include "display/convert/quad_kernels_avx2.h"

#include <algorithm>

namespace display::avx2 {

namespace {

// The constants of a row's sums and their clamping.
struct Lanes565 {
  __m256i stepHi, stepLo, vLift, uLift, greenLift, top, most;
  __m256i redBits, greenBits, lowBytes, one, ones;
  explicit DISPLAY_AVX2 Lanes565(const RgbRowTables& t)
      : stepHi(_mm256_set1_epi16(int16_t(LumaStep(t) >> 16))),
        stepLo(_mm256_set1_epi16(int16_t(LumaStep(t) & 0xFFFF))),
        vLift(_mm256_set1_epi16(int16_t(HighLift(t, 0)))),
        uLift(_mm256_set1_epi16(int16_t(HighLift(t, 2)))),
        greenLift(_mm256_set1_epi16(int16_t(GreenRoomLift(t)))),
        top(_mm256_set1_epi16(int16_t(ClampTop565(t)))),
        most(_mm256_set1_epi16(int16_t(GreenMost565(t)))),
        redBits(_mm256_set1_epi16(int16_t(0xF800))),
        greenBits(_mm256_set1_epi16(0x07E0)),
        lowBytes(_mm256_set1_epi16(0x00FF)),
        one(_mm256_set1_epi16(1)),
        ones(_mm256_set1_epi16(-1)) {}
};

// The high and low halves of sixteen words (little-endian at w), in order.
DISPLAY_AVX2_INLINE void SplitWords(const uint8_t* w, __m256i low, __m256i* hi, __m256i* lo) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32));
  // Packed 128 bits at a time: the quarters come out as a0 b0 a1 b1.
  *hi = _mm256_permute4x64_epi64(
      _mm256_packus_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16)), 0xD8);
  *lo = _mm256_permute4x64_epi64(
      _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low)), 0xD8);
}

// The 16-bit terms of a row's chroma, a pair each: V's high half lifted by red's K and the
// room its low half leaves below 2^16 (65535 - lo), U's likewise for blue, and the room green's
// chroma and lift leave (Sums512).
struct Halves565 {
  alignas(64) uint16_t vHi[kRow565 / 2], vRoom[kRow565 / 2], uHi[kRow565 / 2], uRoom[kRow565 / 2],
      greenRoom[kRow565 / 2];
  alignas(32) uint32_t uw[kRow565 / 2], vw[kRow565 / 2];

  // The pairs' words looked up one by one (cheaper than gathering them), then split sixteen
  // at a time.
  DISPLAY_AVX2_INLINE void Split(const RgbRowTables& t, const Lanes565& c, const uint8_t* u,
                                 const uint8_t* v, int pairs) {
    if (t.folded565) return SplitFolded(t, c, u, v, pairs);
    const size_t m = size_t(pairs + 15) & ~size_t(15);
    LookUpPairWords(t.uTable, t.vTable, u, v, pairs, uw, vw);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (size_t j = 0; j < m; j += 16) {
      __m256i uh, ul, vh, vl;
      SplitWords(reinterpret_cast<const uint8_t*>(uw + j), low, &uh, &ul);
      SplitWords(reinterpret_cast<const uint8_t*>(vw + j), low, &vh, &vl);
      auto put = [&](uint16_t* to, __m256i x) DISPLAY_AVX2_LAMBDA {
        _mm256_store_si256(reinterpret_cast<__m256i*>(to + j), x);
      };
      const __m256i vr = _mm256_xor_si256(vl, c.ones), ur = _mm256_xor_si256(ul, c.ones);
      put(vHi, _mm256_adds_epu16(vh, c.vLift));
      put(vRoom, vr);
      put(uHi, _mm256_adds_epu16(uh, c.uLift));
      put(uRoom, ur);
      put(greenRoom, _mm256_subs_epu16(_mm256_add_epi16(ur, vr), c.greenLift));
    }
  }
  // Split for folded tables: each pair's two terms of a plane looked up as one word
  // (foldedWords), split sixteen at a time; green's room from them.
  DISPLAY_AVX2_INLINE void SplitFolded(const RgbRowTables& t, const Lanes565& c, const uint8_t* u,
                                       const uint8_t* v, int pairs) {
    const size_t m = size_t(pairs + 15) & ~size_t(15);
    LookUpPairWords(reinterpret_cast<const uint8_t*>(t.foldedWords[0]), reinterpret_cast<const uint8_t*>(t.foldedWords[1]),
                    u, v, pairs, uw, vw);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (size_t j = 0; j < m; j += 16) {
      __m256i uGreen, uBlue, vGreen, vRed;
      SplitWords(reinterpret_cast<const uint8_t*>(uw + j), low, &uGreen, &uBlue);
      SplitWords(reinterpret_cast<const uint8_t*>(vw + j), low, &vGreen, &vRed);
      auto put = [&](uint16_t* to, __m256i x) DISPLAY_AVX2_LAMBDA {
        _mm256_store_si256(reinterpret_cast<__m256i*>(to + j), x);
      };
      put(uHi, uBlue);
      put(uRoom, uGreen);
      put(vHi, vRed);
      put(vRoom, vGreen);
      put(greenRoom, _mm256_subs_epu16(_mm256_add_epi16(uGreen, vGreen), c.greenLift));
    }
  }
};

// The shortest rows whose chroma terms are looked up in halves16 where AVX-512 runs.
constexpr int kLookUpFrom = 128;

// The terms of the pairs' chroma, as Halves565::Split gives them, from the halves looked up in
// the tables' halves16 thirty-two samples at a time.
DISPLAY_AVX512 void LookUpHalves16(const RgbRowTables& t, const uint8_t* u, const uint8_t* v,
                                 int pairs, Halves565& h) {
  const __m512i greenLift = _mm512_set1_epi16(int16_t(GreenRoomLift(t)));
  const __m512i bit6 = _mm512_set1_epi16(64), bit7 = _mm512_set1_epi16(128);
  auto samples = [&](const uint8_t* c, int j) DISPLAY_AVX512 {
    alignas(32) uint8_t rest[32] = {};
    const uint8_t* from = c + j;
    if (pairs - j < 32)
      from = static_cast<const uint8_t*>(std::memcpy(rest, from, size_t(pairs - j)));
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  };
  for (int j = 0; j < pairs; j += 32) {
    __m512i half[4];
    for (int plane = 0; plane < 2; ++plane) {
      const __m512i index = samples(plane ? v : u, j);
      const __mmask32 at6 = _mm512_test_epi16_mask(index, bit6),
                      at7 = _mm512_test_epi16_mask(index, bit7);
      for (int k = 2 * plane; k < 2 * plane + 2; ++k)
        half[k] = LookUpHalf(t.halves16[k], index, at6, at7);
    }
    _mm512_storeu_si512(h.uHi + j, half[0]);
    _mm512_storeu_si512(h.uRoom + j, half[1]);
    _mm512_storeu_si512(h.vHi + j, half[2]);
    _mm512_storeu_si512(h.vRoom + j, half[3]);
    _mm512_storeu_si512(h.greenRoom + j, Sums512::GreenRoom(half[1], half[3], greenLift));
  }
}

// The samples placed so that interleaving looked-up bytes 128 bits at a time gives pairs 0-31,
// then 32-63, in order (byte 16 L + j is pair 8 L + j, byte 16 L + 8 + j pair 32 + 8 L + j).
struct SampleOrder {
  alignas(64) uint8_t at[64];
};
constexpr SampleOrder kSampleOrder = [] {
  SampleOrder o{};
  for (int j = 0; j < 64; ++j) o.at[j] = uint8_t((j & 8 ? 32 : 0) + 8 * (j / 16) + j % 8);
  return o;
}();

// gcc 12 takes the byte permutes' deliberately undefined filler for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// A term's byte tables (termBytes[k]) as vectors: its low bytes in [0..4), its high bytes in
// [4..8).
DISPLAY_AVX512_VBMI_INLINE void LoadTermBytes(const RgbRowTables& t, int k, __m512i* bytes) {
  for (int q = 0; q < 8; ++q) bytes[q] = _mm512_load_si512(t.termBytes[k][q / 4] + 64 * (q % 4));
}

// A term's words for sixty-four samples (`index`, placed by kSampleOrder, `top` their top
// bits), pairs 0-31 then 32-63: each byte table looked up by two permutes and a select on the
// sample's top bit.
DISPLAY_AVX512_VBMI_INLINE void LookUpTerm(const __m512i* bytes, __m512i index, __mmask64 top, __m512i* words) {
  auto lookUp = [&](const __m512i* table) DISPLAY_AVX512_VBMI_LAMBDA {
    return _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(table[0], index, table[1]),
                                  _mm512_permutex2var_epi8(table[2], index, table[3]));
  };
  const __m512i low = lookUp(bytes), high = lookUp(bytes + 4);
  words[0] = _mm512_unpacklo_epi8(low, high), words[1] = _mm512_unpackhi_epi8(low, high);
}

// LookUpHalves with byte permutes (VBMI), sixty-four pairs a step, a plane at a time: the
// plane's two terms' byte tables stay in registers.
DISPLAY_AVX512_VBMI void LookUpHalvesBytes(const RgbRowTables& t, const uint8_t* u, const uint8_t* v,
                                           int pairs, Halves565& h) {
  const __m512i order = _mm512_load_si512(kSampleOrder.at);
  const __m512i greenLift = _mm512_set1_epi16(int16_t(GreenRoomLift(t)));
  for (int plane = 0; plane < 2; ++plane) {
    __m512i bytes[2][8];
    for (int k = 0; k < 2; ++k) LoadTermBytes(t, 2 * plane + k, bytes[k]);
    const uint8_t* const c = plane ? v : u;
    for (int j = 0; j < pairs; j += 64) {
      const __mmask64 keep = Lanes64(0, pairs - j);
      const __m512i index = _mm512_permutexvar_epi8(order, _mm512_maskz_loadu_epi8(keep, c + j));
      const __mmask64 top = _mm512_movepi8_mask(index);
      __m512i term[2][2];
      for (int k = 0; k < 2; ++k) LookUpTerm(bytes[k], index, top, term[k]);
      for (int half = 0; half < 2; ++half) {
        const size_t p = size_t(j + 32 * half);
        const __m512i hi = term[0][half], room = term[1][half];
        if (plane == 0) {
          _mm512_store_si512(h.uHi + p, hi);
          _mm512_store_si512(h.uRoom + p, room);
        } else {
          _mm512_store_si512(h.vHi + p, hi);
          _mm512_store_si512(h.vRoom + p, room);
          _mm512_store_si512(h.greenRoom + p,
                             Sums512::GreenRoom(_mm512_load_si512(h.uRoom + p), room, greenLift));
        }
      }
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The chroma terms looked up by bytes where the processor has byte permutes and they are
// allowed, else by words.
void LookUpHalves(const RgbRowTables& t, const uint8_t* u, const uint8_t* v, int pairs, Halves565& h) {
  if (ByteLookUps())
    LookUpHalvesBytes(t, u, v, pairs, h);
  else
    LookUpHalves16(t, u, v, pairs, h);
}

}  // namespace

DISPLAY_AVX2 void MakeHalves16(const RgbRowTables& t) {
  const __m256i low = _mm256_set1_epi32(0xFFFF), ones = _mm256_set1_epi16(-1);
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* words = plane ? t.vTable : t.uTable;
    const __m256i lift = _mm256_set1_epi16(int16_t(HighLift(t, plane ? 0 : 2)));
    for (int j = 0; j < 256; j += 16) {
      __m256i hi, lo;
      SplitWords(words + 4 * j, low, &hi, &lo);
      auto put = [&](int k, __m256i x) DISPLAY_AVX2_LAMBDA {
        _mm256_store_si256(reinterpret_cast<__m256i*>(t.halves16[2 * plane + k] + j), x);
      };
      put(0, _mm256_adds_epu16(hi, lift));
      put(1, _mm256_xor_si256(lo, ones));
    }
  }
  // The folded sums take their own terms.
  if (t.folded565) std::memcpy(t.halves16, t.foldedTerms, sizeof t.halves16);
  // Packed 128 bits at a time: the quarters come out as a0 b0 a1 b1.
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 256; j += 32) {
      const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.halves16[k] + j)),
                    b = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.halves16[k] + j + 16));
      auto put = [&](int half, __m256i x, __m256i y) DISPLAY_AVX2_LAMBDA {
        _mm256_store_si256(reinterpret_cast<__m256i*>(t.termBytes[k][half] + j),
                           _mm256_permute4x64_epi64(_mm256_packus_epi16(x, y), 0xD8));
      };
      put(0, _mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes));
      put(1, _mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    }
  t.halves16Made = true;
}

namespace {

// `pairs` samples from `from`, then zeros up to `stride` (a multiple of 16), 32 bytes a step;
// masked loads read no byte past the samples.
DISPLAY_AVX512 void CopyPadded(uint8_t* to, const uint8_t* from, int pairs, int stride) {
  for (int at = 0; at < stride; at += 32) {
    const __mmask32 keep = Lanes32(0, pairs - at);
    const __m256i x = _mm256_maskz_loadu_epi8(keep, from + at);
    if (stride - at >= 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), x);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm256_castsi256_si128(x));
  }
}

// Thirty-two pixels from luma y[0..32) and the terms of pairs p..p+16. kForm: Luma565Of.
template <Luma565 kForm>
DISPLAY_AVX2_INLINE void Step565(const Lanes565& c, const Halves565& h, const uint8_t* y, size_t p,
                                 uint16_t* to) {
  auto at = [&](const uint16_t* a) DISPLAY_AVX2_LAMBDA {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(a + p));
  };
  const __m256i vHi = at(h.vHi), vRoom = at(h.vRoom), uHi = at(h.uHi), uRoom = at(h.uRoom),
                greenRoom = at(h.greenRoom);
  // A channel's high half less its base, clamped to [0, 4095].
  auto clamped = [&](__m256i hi, __m256i lifted) DISPLAY_AVX2_LAMBDA {
    return _mm256_subs_epu16(_mm256_adds_epu16(hi, lifted), c.top);
  };
  auto pixels = [&](__m256i luma) DISPLAY_AVX2_LAMBDA {
    constexpr FieldShifts565 kShifts = FieldShiftsOf(kForm);
    // The luma's high half, or folded its key (Sums512::FoldedChannels).
    const __m256i hi =
        _mm256_add_epi16(_mm256_mullo_epi16(luma, c.stepHi), _mm256_mulhi_epu16(luma, c.stepLo));
    // One more where the luma's low half exceeds the room.
    auto carried = [&](__m256i room) DISPLAY_AVX2_LAMBDA {
      if constexpr (kForm == Luma565::kCarried) {
        const __m256i lo = _mm256_mullo_epi16(luma, c.stepLo);
        return _mm256_add_epi16(hi, _mm256_min_epu16(_mm256_subs_epu16(lo, room), c.one));
      } else {
        return hi;
      }
    };
    const __m256i r =
        _mm256_and_si256(_mm256_slli_epi16(clamped(carried(vRoom), vHi), kShifts.red), c.redBits);
    const __m256i green = _mm256_subs_epu16(c.most, _mm256_subs_epu16(greenRoom, hi));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi16(green, kShifts.green), c.greenBits);
    const __m256i b = _mm256_srli_epi16(clamped(carried(uRoom), uHi), kShifts.blue);
    return _mm256_or_si256(_mm256_or_si256(r, g), b);
  };
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i even = pixels(_mm256_and_si256(bytes, c.lowBytes));
  const __m256i odd = pixels(_mm256_srli_epi16(bytes, 8));
  // Unpacked 128 bits at a time: pixels 0-7 and 16-23, then 8-15 and 24-31.
  const __m256i a = _mm256_unpacklo_epi16(even, odd), b = _mm256_unpackhi_epi16(even, odd);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16), _mm256_permute2x128_si256(a, b, 0x31));
}

// Where the pixels of a 64-pixel step lie: pixel 2 j takes the even pixels' lane j, pixel
// 2 j + 1 the odd ones'; the first 32 pixels from `first`, the others from `second`. Mirrored
// (pixel i at to - i), `first` gives pixels 63 down to 32, `second` 31 down to 0. kStreamed:
// whole steps start on lines and go past the cache (StoreLine).
template <bool kMirrored = false, bool kStreamed = false>
struct PixelOrder565 {
  __m512i first, second, lowBytes;
  DISPLAY_AVX512 PixelOrder565() : lowBytes(_mm512_set1_epi16(0x00FF)) {
    alignas(64) int16_t order[2][32];
    for (int i = 0; i < 32; ++i) {
      const int j = kMirrored ? 31 - i : i, at = (j & 1) * 32 + j / 2;
      order[0][i] = int16_t(kMirrored ? at + 16 : at), order[1][i] = int16_t(kMirrored ? at : at + 16);
    }
    first = _mm512_load_si512(order[0]), second = _mm512_load_si512(order[1]);
  }
  // The two vectors of a step's pixels, in store order, from its luma bytes (kForm as
  // Sums512::Pixels565 takes it).
  template <Luma565 kForm>
  DISPLAY_AVX512_LAMBDA void Make(const Sums512& s, __m512i bytes, __m512i* px) const {
    const __m512i even = s.Pixels565<kForm>(_mm512_and_si512(bytes, lowBytes)),
                  odd = s.Pixels565<kForm>(_mm512_srli_epi16(bytes, 8));
    px[0] = _mm512_permutex2var_epi16(even, first, odd), px[1] = _mm512_permutex2var_epi16(even, second, odd);
  }
  // Sixty-four pixels from luma y[0..64) and the terms loaded in s.
  template <Luma565 kForm>
  DISPLAY_AVX512_LAMBDA void Step(const Sums512& s, const uint8_t* y, uint16_t* to) const {
    __m512i px[2];
    Make<kForm>(s, _mm512_loadu_si512(y), px);
    uint16_t* const low = kMirrored ? to - 63 : to;
    StoreLine<kStreamed>(reinterpret_cast<uint8_t*>(low), px[0]);
    StoreLine<kStreamed>(reinterpret_cast<uint8_t*>(low + 32), px[1]);
  }
  // The step of the m (less than 64) pixels from luma y[0..m) on: masked loads and stores
  // touch nothing past them.
  template <Luma565 kForm>
  DISPLAY_AVX512_LAMBDA void PartStep(const Sums512& s, const uint8_t* y, int m, uint16_t* to) const {
    __m512i px[2];
    Make<kForm>(s, _mm512_maskz_loadu_epi8(Lanes64(0, m), y), px);
    // Lane j of vector k holds the step's pixel 32 k + j, mirrored 63 - 32 k - j.
    for (int k = 0; k < 2; ++k) {
      const __mmask32 lanes = kMirrored ? Lanes32(64 - 32 * k - m, 32) : Lanes32(0, m - 32 * k);
      if (lanes) _mm512_mask_storeu_epi16(kMirrored ? to - 63 + 32 * k : to + 32 * k, lanes, px[k]);
    }
  }
};

// The last step of a row where at most 32 pixels are left, in one vector of sums rather than
// two: lanes 0-15 take the even pixels' luma, lanes 16-31 the odd ones', each half with the
// terms of pairs 0-15 (Sums512 with its terms' lanes 0-15 copied into 16-31).
template <bool kMirrored>
struct ShortStep565 {
  __m512i luma, order;
  DISPLAY_AVX512_VBMI ShortStep565() {
    // Byte 2 L of the sums' lane L: the even pixel 2 L, or the odd pixel 2 (L - 16) + 1; the
    // pixels' lanes in store order (mirrored, pixel j in lane 31 - j).
    alignas(64) uint8_t bytes[64] = {};
    alignas(64) int16_t lanes[32];
    for (int l = 0; l < 32; ++l) bytes[2 * l] = uint8_t(l < 16 ? 2 * l : 2 * (l - 16) + 1);
    for (int j = 0; j < 32; ++j) lanes[kMirrored ? 31 - j : j] = int16_t(j % 2 * 16 + j / 2);
    luma = _mm512_load_si512(bytes), order = _mm512_load_si512(lanes);
  }
  // The terms of pairs 0-15 in both halves of each vector.
  DISPLAY_AVX512_VBMI_LAMBDA static Sums512 Doubled(Sums512 s) {
    for (__m512i* x : {&s.vHi, &s.vRoom, &s.uHi, &s.uRoom, &s.greenRoom})
      *x = _mm512_shuffle_i64x2(*x, *x, 0x44);
    return s;
  }
  // The m (at most 32) pixels from luma y[0..m) on, with the terms Doubled gives; masked
  // loads and stores touch nothing past them.
  template <Luma565 kForm>
  DISPLAY_AVX512_VBMI_LAMBDA void Step(const Sums512& doubled, const uint8_t* y, int m, uint16_t* to) const {
    const __m512i bytes = _mm512_castsi256_si512(_mm256_maskz_loadu_epi8(Lanes32(0, m), y));
    const __m512i px = _mm512_permutexvar_epi16(
        order, doubled.Pixels565<kForm>(_mm512_maskz_permutexvar_epi8(0x5555555555555555ull, luma, bytes)));
    if (kMirrored)
      _mm512_mask_storeu_epi16(to - 31, Lanes32(32 - m, 32), px);
    else
      _mm512_mask_storeu_epi16(to, Lanes32(0, m), px);
  }
};

// Step565 with AVX-512, sixty-four pixels a step, over the row's whole steps; returns the
// pixels done. kForm: Luma565Of.
template <Luma565 kForm, bool kStreamed>
DISPLAY_AVX512 int Steps565x64(const RgbRowTables& t, const Halves565& h, const uint8_t* y, int n,
                               uint16_t* to) {
  Sums512 s(t);
  const PixelOrder565<false, kStreamed> order;
  int i = 0;
  for (; i + 64 <= n; i += 64) {
    s.Load(h, size_t(i / 2));
    order.template Step<kForm>(s, y + i, to + i);
  }
  return i;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Two rows sharing their chroma, straight from the samples by byte permutes (VBMI): each 64
// pairs' terms are looked up into registers and taken by both rows' steps, which leaves out
// storing the terms and loading them back a row at a time; the pixels after the whole steps
// of 64 go as one step more, by masked loads and stores (up to 32 of them as ShortStep565's
// one vector of sums). `twos` such twos, rows 2 k and
// 2 k + 1 from ys and the chroma rows us[2 k], vs[2 k], row r's pixel i at out + r x pitch + i
// (mirrored - i): the constants are set up once for them all. kForm: Luma565Of.
template <bool kMirrored, Luma565 kForm, bool kStreamed>
DISPLAY_AVX512_VBMI void PairedRows565(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                                       const uint8_t* const* vs, int n, int twos, uint16_t* out, ptrdiff_t pitch) {
  Sums512 s(t);
  const PixelOrder565<kMirrored, kStreamed> order;
  const ShortStep565<kMirrored> shortStep;
  constexpr int sign = kMirrored ? -1 : 1;
  const __m512i sampleOrder = _mm512_load_si512(kSampleOrder.at);
  const __m512i greenLift = _mm512_set1_epi16(int16_t(GreenRoomLift(t)));
  const int whole = n / 64, steps = (n + 63) / 64;
  for (int two = 0; two < twos; ++two) {
    const uint8_t *const u = us[2 * two], *const v = vs[2 * two];
    const uint8_t* const y[2] = {ys[2 * two], ys[2 * two + 1]};
    uint16_t* const outs[2] = {out + 2 * two * pitch, out + (2 * two + 1) * pitch};
    // term[k]: the words of term k (U's high and low halves, V's), pairs 0-31 then 32-63 of
    // the block of steps k0 and k0 + 1, from the samples samples(plane) gives.
    __m512i term[4][2];
    auto lookUp = [&](auto&& samples) DISPLAY_AVX512_VBMI_LAMBDA {
      for (int plane = 0; plane < 2; ++plane) {
        const __m512i index = _mm512_permutexvar_epi8(sampleOrder, samples(plane ? v : u));
        const __mmask64 top = _mm512_movepi8_mask(index);
        for (int k = 2 * plane; k < 2 * plane + 2; ++k) {
          __m512i bytes[8];
          LoadTermBytes(t, k, bytes);
          LookUpTerm(bytes, index, top, term[k]);
        }
      }
    };
    auto wholeBlock = [&](int k) DISPLAY_AVX512_VBMI_LAMBDA {
      lookUp([&](const uint8_t* c) DISPLAY_AVX512_VBMI_LAMBDA { return _mm512_loadu_si512(c + 32 * k); });
    };
    auto bothRows = [&](int k) DISPLAY_AVX512_VBMI_LAMBDA {
      for (int r = 0; r < 2; ++r) order.template Step<kForm>(s, y[r] + 64 * k, outs[r] + sign * 64 * k);
    };
    int k0 = 0;
    if (whole >= 2) wholeBlock(0);
    for (; k0 + 2 <= whole; k0 += 2) {
      s.Terms(term[0][0], term[1][0], term[2][0], term[3][0], greenLift);
      bothRows(k0);
      // The next whole block's terms are looked up as soon as the last of this block's are
      // taken, before its second step: their chain of loads and permutes then runs beside
      // that step's sums rather than ahead of the next block's.
      s.Terms(term[0][1], term[1][1], term[2][1], term[3][1], greenLift);
      if (k0 + 4 <= whole) wholeBlock(k0 + 2);
      bothRows(k0 + 1);
    }
    if (k0 < steps) {
      // The last block may reach past the row: masked loads read no sample beyond it.
      const __mmask64 keep = Lanes64(0, (n + 1) / 2 - 32 * k0);
      lookUp([&](const uint8_t* c) DISPLAY_AVX512_VBMI_LAMBDA { return _mm512_maskz_loadu_epi8(keep, c + 32 * k0); });
      for (int k = k0; k < steps; ++k) {
        s.Terms(term[0][k - k0], term[1][k - k0], term[2][k - k0], term[3][k - k0], greenLift);
        const int at = 64 * k;
        if (k == whole && n - at <= 32) {
          const Sums512 doubled = ShortStep565<kMirrored>::Doubled(s);
          for (int r = 0; r < 2; ++r) shortStep.template Step<kForm>(doubled, y[r] + at, n - at, outs[r] + sign * at);
          continue;
        }
        for (int r = 0; r < 2; ++r) {
          if (k < whole)
            order.template Step<kForm>(s, y[r] + at, outs[r] + sign * at);
          else
            order.template PartStep<kForm>(s, y[r] + at, n - at, outs[r] + sign * at);
        }
      }
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Sums512::Channels for the 24- and 32-bit rows, the red and blue carries added after the
// chroma's high half: the luma's high half plus a carry never wraps (HalvesFit), so
// saturating then adding the carry with saturation gives the same values, and the carry goes
// into a value made here rather than into a copy of the luma's high half. The RGB565 rows keep
// Sums512::Channels: this form measured slower there (packed YUV rows) and no faster elsewhere.
DISPLAY_AVX512_LAMBDA inline void ChannelsOf(const Sums512& s, __m512i luma, __m512i* value) {
  const __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(luma, s.stepHi), _mm512_mulhi_epu16(luma, s.stepLo));
  const __m512i lo = _mm512_mullo_epi16(luma, s.stepLo);
  auto clamped = [&](__m512i lifted, __m512i room) DISPLAY_AVX512_LAMBDA {
    const __m512i sum = _mm512_adds_epu16(hi, lifted);
    return _mm512_subs_epu16(_mm512_mask_adds_epu16(sum, _mm512_cmpgt_epu16_mask(lo, room), sum, s.one), s.top);
  };
  value[0] = clamped(s.vHi, s.vRoom);
  value[1] = s.Green(hi);
  value[2] = clamped(s.uHi, s.uRoom);
}

// The chroma terms' rows in the order of the channels' bytes: each plane's in the other's
// place where blue comes first.
struct TermRows {
  const uint16_t *vHi, *vRoom, *uHi, *uRoom, *greenRoom;
};
inline TermRows TermRowsOf(const Halves565& h, bool blueFirst) {
  return blueFirst ? TermRows{h.uHi, h.uRoom, h.vHi, h.vRoom, h.greenRoom}
                   : TermRows{h.vHi, h.vRoom, h.uHi, h.uRoom, h.greenRoom};
}

// Pixels from..from+m (m a multiple of 64) of `rows` 24-bit rows sharing the chroma terms h
// (of pair from / 2 on), sixty-four a step; pixel i of row r at outs[r] + 3 i, or mirrored at
// outs[r] - 3 i. A clamped value's top 8 bits are its byte: each pair's six bytes are three
// 16-bit words, made by selects, and the three vectors of words are interleaved by two
// permutes an output vector. Mirrored, the pairs go in reverse order and each pair's odd
// pixel comes first, which takes other selects and other permutes but no more of them.
template <bool kMirrored>
DISPLAY_AVX512 void Steps24x64(const RgbRowTables& t, const Halves565& h, const uint8_t* const* ys,
                               int rows, int from, int m, uint8_t* const* outs) {
  Sums512 s(t);
  const __m512i lowBytes = _mm512_set1_epi16(0x00FF), highByte = _mm512_set1_epi16(int16_t(0xFF00));
  // Output word w of a step is word w % 3 of pair w / 3 (of pair 31 - w / 3 mirrored): vector
  // q's words from the first two vectors of words, then the third's put in.
  alignas(64) int16_t order[3][2][32];
  for (int q = 0; q < 3; ++q)
    for (int j = 0; j < 32; ++j) {
      const int w = 32 * q + j, pair = kMirrored ? 31 - w / 3 : w / 3, part = w % 3;
      order[q][0][j] = int16_t(part == 1 ? 32 + pair : pair);
      order[q][1][j] = int16_t(part == 2 ? 32 + pair : j);
    }
  __m512i firstTwo[3], third[3];
  for (int q = 0; q < 3; ++q)
    firstTwo[q] = _mm512_load_si512(order[q][0]), third[q] = _mm512_load_si512(order[q][1]);
  const TermRows terms = TermRowsOf(h, t.byteAt[0] == 2);
  // A row at a time, each row's loads and stores running on through memory: taking the rows
  // together a step at a time, with the terms loaded once, measured slower.
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < m; i += 64) {
      s.Load(terms, size_t(i / 2));
      const __m512i bytes = _mm512_loadu_si512(ys[r] + from + i);
      __m512i even[3], odd[3];
      ChannelsOf(s, _mm512_and_si512(bytes, lowBytes), even);
      ChannelsOf(s, _mm512_srli_epi16(bytes, 8), odd);
      // The high byte from the first value, the low byte from the second (the select's
      // result takes the place of the shifted value, not of a copy of the mask).
      auto word = [&](__m512i high, __m512i low) DISPLAY_AVX512 {
        return _mm512_ternarylogic_epi32(_mm512_slli_epi16(high, 4), _mm512_srli_epi16(low, 4),
                                         highByte, 0xE4);
      };
      // A pair's bytes are first pixel's three, then second's: e0 e1 e2 o0 o1 o2, mirrored
      // o0 o1 o2 e0 e1 e2.
      const __m512i* const first = kMirrored ? odd : even;
      const __m512i* const second = kMirrored ? even : odd;
      const __m512i w0 = word(first[1], first[0]), w1 = word(second[0], first[2]),
                    w2 = word(second[2], second[1]);
      uint8_t* const to = kMirrored ? outs[r] - 3 * ptrdiff_t(from + i + 63) : outs[r] + 3 * ptrdiff_t(from + i);
      for (int q = 0; q < 3; ++q)
        _mm512_storeu_si512(to + 64 * q,
                            _mm512_permutex2var_epi16(
                                _mm512_permutex2var_epi16(w0, firstTwo[q], w1), third[q], w2));
    }
}

// Pixels 0..m (m a multiple of 64) of a row from the chroma terms h as 32-bit words, each
// pixel's bytes in the word's low three, sixty-four a step; pixel i at out + 4 i, or mirrored
// at out - 4 i: each pixel's low two bytes are one 16-bit word and its third byte another,
// and two permutes an output vector put them in order.
template <bool kMirrored>
DISPLAY_AVX512 void Steps32x64(const RgbRowTables& t, const Halves565& h, const uint8_t* y, int m,
                               uint8_t* out) {
  Sums512 s(t);
  const __m512i lowBytes = _mm512_set1_epi16(0x00FF), highByte = _mm512_set1_epi16(int16_t(0xFF00));
  // Entry j of half k takes lane 16 k + j / 2 of the first vector for even j, of the second for
  // odd j: pixel 32 k + j's word of each kind (pixel 63 - 32 k - j's mirrored) from the even
  // and odd pixels' words, and then output vector k's words from those words in pixel order,
  // low word first.
  alignas(64) int16_t order[2][32], pick[2][32];
  for (int j = 0; j < 32; ++j) {
    order[0][j] = int16_t((j & 1) * 32 + j / 2), order[1][j] = int16_t(order[0][j] + 16);
    for (int k = 0; k < 2; ++k) {
      const int pixel = kMirrored ? 63 - 32 * k - j : 32 * k + j;
      pick[k][j] = int16_t((pixel & 1) * 32 + pixel / 2);
    }
  }
  const __m512i half[2] = {_mm512_load_si512(order[0]), _mm512_load_si512(order[1])};
  const __m512i picks[2] = {_mm512_load_si512(pick[0]), _mm512_load_si512(pick[1])};
  const TermRows terms = TermRowsOf(h, t.byteAt[0] == 2);
  for (int i = 0; i < m; i += 64) {
    s.Load(terms, size_t(i / 2));
    const __m512i bytes = _mm512_loadu_si512(y + i);
    __m512i even[3], odd[3];
    ChannelsOf(s, _mm512_and_si512(bytes, lowBytes), even);
    ChannelsOf(s, _mm512_srli_epi16(bytes, 8), odd);
    // Bytes 0 and 1 of each pixel's word, and byte 2 below a zero.
    auto low = [&](const __m512i* value) DISPLAY_AVX512 {
      return _mm512_ternarylogic_epi32(highByte, _mm512_slli_epi16(value[1], 4),
                                       _mm512_srli_epi16(value[0], 4), 0xCA);
    };
    const __m512i lowEven = low(even), lowOdd = low(odd);
    const __m512i highEven = _mm512_srli_epi16(even[2], 4), highOdd = _mm512_srli_epi16(odd[2], 4);
    uint8_t* const to = kMirrored ? out - 4 * ptrdiff_t(i + 63) : out + 4 * ptrdiff_t(i);
    for (int k = 0; k < 2; ++k) {
      const __m512i lows = _mm512_permutex2var_epi16(lowEven, picks[k], lowOdd);
      const __m512i highs = _mm512_permutex2var_epi16(highEven, picks[k], highOdd);
      for (int q = 0; q < 2; ++q)
        _mm512_storeu_si512(to + 128 * k + 64 * q, _mm512_permutex2var_epi16(lows, half[q], highs));
    }
  }
}

// gcc 12 takes the interleaves' and lane shuffles' deliberately undefined filler for an
// uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Turned 24-bit rows straight from their sums, a block of 32 rows by 64 columns at a time,
// for rows whose chroma rows go two to a chroma row. Where Steps32x64 stores each row's
// pixels as words for the turn to transpose four bytes a pixel, here the luma (two pixels to
// a 16-bit word, the two sharing a chroma pair) and the chroma samples are transposed before
// the sums, so that a vector of sums holds the rows of its columns and each destination run's
// 96 bytes come from two of them by byte permutes.
//
// The vectors' 16-bit lanes: in a block's vector 2 c + s, lanes 0-7 are pair c + 8 s of rows
// 0-7 of the sixteen even (or odd) rows, lanes 8-15 pair c + 8 s + 16 of the same rows, lanes
// 16-31 the same of rows 8-15. The chroma terms of lane j are those of chroma row j % 8 + 8
// (j / 16) and the lane's pair: the even and the odd rows share them.

// The order in which TurnedSamples leaves the samples of vectors 2 c and 2 c + 1 of a block,
// ready for LookUpTerm (as kSampleOrder places a row's): pair i of the two vectors' 64 (vector
// 2 c + i / 32, lane i % 32) is byte 32 s + 8 q + j of the transposed samples' order below,
// which takes byte 16 q + 8 s + j of the transposed samples.
constexpr SampleOrder kTurnedSampleOrder = [] {
  uint8_t lanes[64] = {};
  for (int s = 0; s < 2; ++s)
    for (int q = 0; q < 4; ++q)
      for (int j = 0; j < 8; ++j) lanes[32 * s + 8 * q + j] = uint8_t(16 * q + 8 * s + j);
  SampleOrder o{};
  for (int j = 0; j < 64; ++j) o.at[j] = lanes[kSampleOrder.at[j]];
  return o;
}();

// Sixteen chroma rows' samples from..from+32 (row k at rows[k]) transposed into 512 bytes, each
// 64 the look-up indices of two vectors (kTurnedSampleOrder).
template <bool kFetchAhead>
DISPLAY_AVX512_VBMI_INLINE void TurnedSamples(const uint8_t* const* rows, int from, uint8_t* out) {
  // Rows m and m + 8 in one vector; bytes interleaved, then words, doublewords, quadwords.
  __m512i z[8], a[8], b[2][4], x[8];
  for (int m = 0; m < 8; ++m)
    z[m] = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[m] + from))),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[m + 8] + from)), 1);
  if (kFetchAhead)
    for (int m = 0; m < 16; ++m) _mm_prefetch(reinterpret_cast<const char*>(rows[m] + from + 32), _MM_HINT_T0);
  for (int m = 0; m < 8; m += 2)
    a[m] = _mm512_unpacklo_epi8(z[m], z[m + 1]), a[m + 1] = _mm512_unpackhi_epi8(z[m], z[m + 1]);
  // b[g][h]: samples 4 h..4 h + 3 of each lane, rows 4 g..4 g + 3.
  for (int g = 0; g < 2; ++g)
    for (int h = 0; h < 2; ++h)
      b[g][2 * h] = _mm512_unpacklo_epi16(a[4 * g + h], a[4 * g + h + 2]),
      b[g][2 * h + 1] = _mm512_unpackhi_epi16(a[4 * g + h], a[4 * g + h + 2]);
  // x[e]: samples 2 e and 2 e + 1 of each lane, the eight rows.
  for (int h = 0; h < 4; ++h)
    x[2 * h] = _mm512_unpacklo_epi32(b[0][h], b[1][h]), x[2 * h + 1] = _mm512_unpackhi_epi32(b[0][h], b[1][h]);
  const __m512i order = _mm512_load_si512(kTurnedSampleOrder.at);
  for (int e = 0; e < 4; ++e) {
    // Samples c and c + 8 of each lane.
    _mm512_store_si512(out + 128 * e, _mm512_permutexvar_epi8(order, _mm512_unpacklo_epi64(x[e], x[e + 4])));
    _mm512_store_si512(out + 128 * e + 64, _mm512_permutexvar_epi8(order, _mm512_unpackhi_epi64(x[e], x[e + 4])));
  }
}

// Sixteen luma rows' words from..from+64 (row k at rows[k]) transposed into the vectors' lane
// order (see above).
template <bool kFetchAhead>
DISPLAY_AVX512_VBMI_INLINE void TurnedWords(const uint8_t* const* rows, int from, __m512i* out) {
  __m512i turned[2][8];
  for (int g = 0; g < 2; ++g) {
    __m512i r[8], a[8], b[2][4];
    for (int m = 0; m < 8; ++m) r[m] = _mm512_loadu_si512(rows[8 * g + m] + from);
    if (kFetchAhead)
      for (int m = 0; m < 8; ++m) _mm_prefetch(reinterpret_cast<const char*>(rows[8 * g + m] + from + 64), _MM_HINT_T0);
    for (int m = 0; m < 8; m += 2)
      a[m] = _mm512_unpacklo_epi16(r[m], r[m + 1]), a[m + 1] = _mm512_unpackhi_epi16(r[m], r[m + 1]);
    // b[q][h]: words 2 h and 2 h + 1 of each lane, rows 4 q..4 q + 3.
    for (int q = 0; q < 2; ++q)
      for (int h = 0; h < 2; ++h)
        b[q][2 * h] = _mm512_unpacklo_epi32(a[4 * q + h], a[4 * q + h + 2]),
        b[q][2 * h + 1] = _mm512_unpackhi_epi32(a[4 * q + h], a[4 * q + h + 2]);
    // Word c of each lane, the eight rows.
    for (int h = 0; h < 4; ++h)
      turned[g][2 * h] = _mm512_unpacklo_epi64(b[0][h], b[1][h]),
      turned[g][2 * h + 1] = _mm512_unpackhi_epi64(b[0][h], b[1][h]);
  }
  for (int c = 0; c < 8; ++c)
    out[2 * c] = _mm512_shuffle_i64x2(turned[0][c], turned[1][c], 0x88),
    out[2 * c + 1] = _mm512_shuffle_i64x2(turned[0][c], turned[1][c], 0xDD);
}

// The clamped values' bytes (bits 4..11 of each 16-bit lane) picked by quadword bit shifts
// (VBMI), one instruction for each 64 bytes, where shifts and a select or a pack took three:
// each lane's byte into both bytes of the lane (kBitsFourOn), or a quadword's four into its
// bytes 0-3 and again 4-7 (kThirdBits); a second vector's, by a mask, into the odd bytes
// (kHighBytes) or bytes 4-7 (kLaterHalves).
constexpr long long kBitsFourOn = 0x3434242414140404, kThirdBits = 0x3424140434241404;
constexpr __mmask64 kHighBytes = 0xAAAAAAAAAAAAAAAAull, kLaterHalves = 0xF0F0F0F0F0F0F0F0ull;

// Where a destination run's 96 bytes lie in the two vectors a column's sums give: the first
// channels' bytes as words (even rows 0-7, 8-15, odd rows 0-7, 8-15, a 128-bit lane each) and
// the third's bytes (the sums' lanes four to a quadword, lanes 0-7 the first pair's rows 0-7,
// 8-15 the second pair's, then rows 8-15 likewise; each quadword the even rows' four bytes,
// then the odd rows'). Per pair of the vector: the first 64 bytes, then the last 32.
struct TurnedRunOrder {
  alignas(64) uint8_t at[2][2][64];
};
constexpr TurnedRunOrder kTurnedRunOrder = [] {
  TurnedRunOrder o{};
  for (int pair = 0; pair < 2; ++pair)
    for (int b = 0; b < 96; ++b) {
      const int row = b / 3, channel = b % 3, k = row / 2, odd = row % 2;
      o.at[pair][b / 64][b % 64] =
          uint8_t(channel < 2 ? 32 * odd + 16 * (k / 8) + 2 * (k % 8) + channel
                              : 64 + 8 * ((16 * (k / 8) + 8 * pair + k % 8) / 4) + 4 * odd + k % 4);
    }
  return o;
}();

// The chroma samples and the luma words of columns from..from+64 of the 32 rows (luma row r at
// ys[r], chroma row k of rows 2 k and 2 k + 1 at us[k], vs[k]) in the vectors' lane order:
// samples[0] U's, samples[1] V's (64 bytes for each two vectors), words[0] of the even rows,
// words[1] of the odd ones. With kFetchAhead, the next block's lines are fetched as these are
// read: of these 64 short runs of reads the processor follows few by itself. The 24- and 32-bit
// blocks gain by it (4-5 % at 640x480); the RGB565 block measured no faster and goes without.
template <bool kFetchAhead>
DISPLAY_AVX512_VBMI_INLINE void TurnedInputs(const uint8_t* const* ys, const uint8_t* const* us,
                                             const uint8_t* const* vs, int from, uint8_t (*samples)[512],
                                             __m512i (*words)[16]) {
  TurnedSamples<kFetchAhead>(us, from / 2, samples[0]);
  TurnedSamples<kFetchAhead>(vs, from / 2, samples[1]);
  const uint8_t *even[16], *odd[16];
  for (int k = 0; k < 16; ++k) even[k] = ys[2 * k], odd[k] = ys[2 * k + 1];
  TurnedWords<kFetchAhead>(even, from, words[0]);
  TurnedWords<kFetchAhead>(odd, from, words[1]);
}

// The chroma terms of a block's vectors 2 c and 2 c + 1 looked up into registers, term[k][i]
// term k (the first plane's high and low halves, the other's) of vector 2 c + i, the first
// plane U's, or V's where `swapped`: the byte tables are loaded again for each two vectors
// (from L1), which leaves out storing the terms and loading them back.
DISPLAY_AVX512_VBMI_INLINE void TurnedTermsOf(const RgbRowTables& t, const uint8_t (*samples)[512], int c,
                                              int swapped, __m512i (*term)[2]) {
  for (int plane = 0; plane < 2; ++plane) {
    const int from = plane ^ swapped;
    const __m512i index = _mm512_load_si512(samples[from] + 64 * c);
    const __mmask64 top = _mm512_movepi8_mask(index);
    for (int k = 0; k < 2; ++k) {
      __m512i bytes[8];
      LoadTermBytes(t, 2 * from + k, bytes);
      LookUpTerm(bytes, index, top, term[2 * plane + k]);
    }
  }
}

// body(v) for each of a block's 16 vectors with s holding vector v's terms, looked up two
// vectors at a time by TurnedTermsOf.
template <typename Body>
DISPLAY_AVX512_VBMI_INLINE void ForTurnedVectors(const RgbRowTables& t,
                                                 const uint8_t (*samples)[512], int swapped,
                                                 Sums512& s, Body&& body) {
  const __m512i greenLift = _mm512_set1_epi16(int16_t(GreenRoomLift(t)));
  for (int c = 0; c < 8; ++c) {
    __m512i term[4][2];
    TurnedTermsOf(t, samples, c, swapped, term);
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
      s.Terms(term[0][i], term[1][i], term[2][i], term[3][i], greenLift);
      body(2 * c + i);
    }
  }
}

// The column of pair `pair` (0 or 1) of a block's vector v, its first (half 0) or second pixel.
constexpr int TurnedColumn(int from, int v, int pair, int half) {
  return from + 2 * (v / 2 + 8 * (v % 2) + 16 * pair) + half;
}

// body(v, half, low, value) for each of a block's 16 vectors and its first pixels (half 0)
// and second: value[e] the channels of the even (e 0) and the odd rows, low[e] their first
// two bytes as a word (the 24- and 32-bit pixels' low word).
template <typename Body>
DISPLAY_AVX512_VBMI_INLINE void ForTurnedChannels(const RgbRowTables& t, const uint8_t* const* ys,
                                                  const uint8_t* const* us, const uint8_t* const* vs,
                                                  int from, Body&& body) {
  alignas(64) uint8_t samples[2][512];
  __m512i words[2][16];
  TurnedInputs<true>(ys, us, vs, from, samples, words);
  Sums512 s(t);
  // Blue first: each plane's terms in the other's place.
  const int swapped = t.byteAt[0] == 2;
  const __m512i lowBytes = _mm512_set1_epi16(0x00FF), bits = _mm512_set1_epi64(kBitsFourOn);
  ForTurnedVectors(t, samples, swapped, s, [&](int v) DISPLAY_AVX512_VBMI_LAMBDA {
    for (int half = 0; half < 2; ++half) {
      // The first pixels of the words (even columns), then the second.
      auto luma = [&](__m512i w) DISPLAY_AVX512_VBMI_LAMBDA {
        return half ? _mm512_srli_epi16(w, 8) : _mm512_and_si512(w, lowBytes);
      };
      __m512i value[2][3], low[2];
      for (int e = 0; e < 2; ++e) {
        s.Channels(luma(words[e][v]), value[e]);
        low[e] = _mm512_mask_multishift_epi64_epi8(_mm512_multishift_epi64_epi8(bits, value[e][0]), kHighBytes,
                                                   bits, value[e][1]);
      }
      body(v, half, low, value);
    }
  });
}

// The block's columns turned to p + column x stepU, row r at 3 r on.
DISPLAY_AVX512_VBMI void TurnedBlock24(const RgbRowTables& t, const uint8_t* const* ys,
                                       const uint8_t* const* us, const uint8_t* const* vs, int from,
                                       uint8_t* p, ptrdiff_t stepU) {
  __m512i order[2][2];
  for (int pair = 0; pair < 2; ++pair)
    for (int part = 0; part < 2; ++part)
      order[pair][part] = _mm512_load_si512(kTurnedRunOrder.at[pair][part]);
  const __m512i thirdBits = _mm512_set1_epi64(kThirdBits);
  ForTurnedChannels(t, ys, us, vs, from, [&](int v, int half, const __m512i* low, const __m512i (*value)[3])
                                             DISPLAY_AVX512_VBMI_LAMBDA {
    const __m512i third = _mm512_mask_multishift_epi64_epi8(_mm512_multishift_epi64_epi8(thirdBits, value[0][2]),
                                                            kLaterHalves, thirdBits, value[1][2]);
    const __m512i firstTwos[2] = {_mm512_shuffle_i64x2(low[0], low[1], 0x88),
                                  _mm512_shuffle_i64x2(low[0], low[1], 0xDD)};
    for (int pair = 0; pair < 2; ++pair) {
      const __m512i firstTwo = firstTwos[pair];
      uint8_t* const q = p + ptrdiff_t(TurnedColumn(from, v, pair, half)) * stepU;
      _mm512_storeu_si512(q, _mm512_permutex2var_epi8(firstTwo, order[pair][0], third));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(q + 64),
          _mm512_castsi512_si256(_mm512_permutex2var_epi8(firstTwo, order[pair][1], third)));
    }
  });
}

// Where a destination run's 32 pixels lie in a column's two vectors of pixels (the even rows',
// then the odd rows'): row 2 k + odd of pair `pair` at lane 16 (k / 8) + 8 pair + k % 8.
struct TurnedRun565Order {
  alignas(64) int16_t at[2][32];
};
constexpr TurnedRun565Order kTurnedRun565Order = [] {
  TurnedRun565Order o{};
  for (int pair = 0; pair < 2; ++pair)
    for (int r = 0; r < 32; ++r) {
      const int k = r / 2;
      o.at[pair][r] = int16_t(32 * (r % 2) + 16 * (k / 8) + 8 * pair + k % 8);
    }
  return o;
}();

// Where a block's 32 rows (in address order) go along the destination: unshifted, each run
// whole at its column's `line` (`streamed`: the runs start on lines and go past the cache,
// StoreLine); shifted, row j to word (j + shift) % 32 of its column's `line`, the rows past the
// line's end at `wrap` bytes on (the next line, or the other end of the picture where a block
// joins its first and last rows).
struct TurnedLines {
  int shift = 0;
  ptrdiff_t wrap = 64;
  bool streamed = false;
};

// The block's columns as RGB565 pixels turned to line + column x stepU (see TurnedLines): each
// destination run (64 bytes) one permute of a column's two vectors of pixels, shifted runs
// rotated by the same permute and stored as two masked stores of one line each. kForm:
// Luma565Of; kStreamed: TurnedLines::streamed.
template <bool kShifted, Luma565 kForm, bool kStreamed>
DISPLAY_AVX512_VBMI void TurnedBlock565(const RgbRowTables& t, const uint8_t* const* ys,
                                        const uint8_t* const* us, const uint8_t* const* vs,
                                        int from, uint8_t* line, ptrdiff_t stepU, const TurnedLines& lines) {
  alignas(64) uint8_t samples[2][512];
  __m512i words[2][16];
  TurnedInputs<false>(ys, us, vs, from, samples, words);
  Sums512 s(t);
  const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
  __m512i order[2] = {_mm512_load_si512(kTurnedRun565Order.at[0]), _mm512_load_si512(kTurnedRun565Order.at[1])};
  if (kShifted) {
    const __m512i rotate = RotatedWordLanes(lines.shift);
    for (__m512i& o : order) o = _mm512_permutexvar_epi16(rotate, o);
  }
  const __mmask32 first = __mmask32(~0u << lines.shift);
  ForTurnedVectors(t, samples, 0, s, [&](int v) DISPLAY_AVX512_VBMI_LAMBDA {
    for (int half = 0; half < 2; ++half) {
      auto luma = [&](__m512i w) DISPLAY_AVX512_VBMI_LAMBDA {
        return half ? _mm512_srli_epi16(w, 8) : _mm512_and_si512(w, lowBytes);
      };
      const __m512i even = s.Pixels565<kForm>(luma(words[0][v])),
                    odd = s.Pixels565<kForm>(luma(words[1][v]));
      for (int pair = 0; pair < 2; ++pair) {
        uint8_t* const q = line + ptrdiff_t(TurnedColumn(from, v, pair, half)) * stepU;
        const __m512i run = _mm512_permutex2var_epi16(even, order[pair], odd);
        if (!kShifted) {
          StoreLine<kStreamed>(q, run);
        } else {
          _mm512_mask_storeu_epi16(q, first, run);
          _mm512_mask_storeu_epi16(q + lines.wrap, __mmask32(~first), run);
        }
      }
    }
  });
}

// Where a 64-byte half of a 32-bit destination run lies in its rows' low words and high
// words (each in row order): half q's rows 16 q..16 q + 15, each row's low word then its high.
struct TurnedRun32Order {
  alignas(64) int16_t at[2][32];
};
constexpr TurnedRun32Order kTurnedRun32Order = [] {
  TurnedRun32Order o{};
  for (int q = 0; q < 2; ++q)
    for (int j = 0; j < 32; ++j) o.at[q][j] = int16_t(32 * (j % 2) + 16 * q + j / 2);
  return o;
}();

// The block's columns as 32-bit pixels (the three bytes below a zero, as Steps32x64 makes
// them) turned to line + column x stepU (see TurnedLines, the shift in pixels): each pixel's
// low two bytes and its third are 16-bit words, each kind gathered into row order by one
// permute of the even and the odd rows' vectors (as the RGB565 runs are), and each half of a
// destination run (64 bytes) interleaves the two by one more. Shifted runs are rotated by that
// permute and each half stored as two masked stores, one for each line it meets. kStreamed:
// TurnedLines::streamed.
template <bool kShifted, bool kStreamed>
DISPLAY_AVX512_VBMI void TurnedBlock32(const RgbRowTables& t, const uint8_t* const* ys,
                                       const uint8_t* const* us, const uint8_t* const* vs, int from,
                                       uint8_t* line, ptrdiff_t stepU, const TurnedLines& lines) {
  const __m512i rowOrder[2] = {_mm512_load_si512(kTurnedRun565Order.at[0]),
                               _mm512_load_si512(kTurnedRun565Order.at[1])};
  __m512i halfOrder[2] = {_mm512_load_si512(kTurnedRun32Order.at[0]), _mm512_load_si512(kTurnedRun32Order.at[1])};
  // Half h's pixels at or past the shift stay on the line, the others wrap.
  __mmask16 stays[2] = {0xFFFF, 0xFFFF};
  if (kShifted) {
    // Each word's row moved back by the shift, its low or high word (bit 5) kept.
    const __m512i shift = _mm512_set1_epi16(int16_t(lines.shift)), rowBits = _mm512_set1_epi16(31);
    for (__m512i& o : halfOrder)
      o = _mm512_or_si512(_mm512_andnot_si512(rowBits, o), _mm512_and_si512(_mm512_sub_epi16(o, shift), rowBits));
    for (int h = 0; h < 2; ++h) {
      const int before = std::clamp(lines.shift - 16 * h, 0, 16);
      stays[h] = __mmask16(0xFFFFu << before);
    }
  }
  ForTurnedChannels(t, ys, us, vs, from, [&](int v, int half, const __m512i* low, const __m512i (*value)[3])
                                             DISPLAY_AVX512_VBMI_LAMBDA {
    // Byte 2 of each pixel below a zero, of the even and the odd rows.
    const __m512i high[2] = {_mm512_srli_epi16(value[0][2], 4), _mm512_srli_epi16(value[1][2], 4)};
    for (int pair = 0; pair < 2; ++pair) {
      const __m512i lows = _mm512_permutex2var_epi16(low[0], rowOrder[pair], low[1]),
                    highs = _mm512_permutex2var_epi16(high[0], rowOrder[pair], high[1]);
      uint8_t* const q = line + ptrdiff_t(TurnedColumn(from, v, pair, half)) * stepU;
      for (int h = 0; h < 2; ++h) {
        const __m512i run = _mm512_permutex2var_epi16(lows, halfOrder[h], highs);
        if (!kShifted) {
          StoreLine<kStreamed>(q + 64 * h, run);
        } else {
          _mm512_mask_storeu_epi32(q + 64 * h, stays[h], run);
          _mm512_mask_storeu_epi32(q + 64 * h + lines.wrap, __mmask16(~stays[h]), run);
        }
      }
    }
  });
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Whether the processor has the AVX-512 parts (BW, VL) and they are allowed.
bool WideRows() {
  static const bool avx512 =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return avx512 && Avx512RgbRowsAllowed();
}

// Where the sums apply (`fits`), step(from, m) over the whole steps of n pixels' 64, at most
// kRow565 pixels a call, with the tables' halves16 made; the pixels done.
template <typename Step>
int WholeSteps(const RgbRowTables& t, bool fits, int n, Step&& step) {
  if (!fits || n < 64 || !WideRows()) return 0;
  if (!t.halves16Made) MakeHalves16(t);
  const int whole = n & ~63;
  for (int from = 0; from < whole; from += kRow565) step(from, std::min(kRow565, whole - from));
  return whole;
}

}  // namespace

DISPLAY_AVX2 void Rows565(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                          const uint8_t* const* vs, int n, int rows, uint16_t* out,
                          ptrdiff_t pitch, bool mirrored, bool streamed) {
  constexpr int kGroup = 16;
  Halves565 h;
  const Lanes565 c(t);
  const bool wide = WideRows();
  // With AVX-512, long rows look their chroma terms up a row at a time; short ones (turned
  // pictures' bands) the whole group's at once, each chroma row's `stride` apart. Without it,
  // rows split their pairs' words.
  const int pairs = (n + 1) / 2, stride = (pairs + 15) & ~15;
  const bool lookUp = wide && n >= kLookUpFrom;
  if (wide && !lookUp && rows > kGroup) {
    // Short rows share their look-ups a group at a time.
    for (int r = 0; r < rows; r += kGroup)
      Rows565(t, ys + r, us + r, vs + r, n, std::min(kGroup, rows - r), out + r * pitch, pitch, mirrored, streamed);
    return;
  }
  const bool grouped = wide && !lookUp && rows > 1 && stride * rows <= kRow565 / 2;
  if ((lookUp || grouped) && !t.halves16Made) MakeHalves16(t);
  int slot[kGroup] = {};
  if (grouped) {
    alignas(32) uint8_t ub[kRow565 / 2], vb[kRow565 / 2];
    int slots = 0;
    for (int r = 0; r < rows; ++r) {
      if (r > 0 && us[r] == us[r - 1] && vs[r] == vs[r - 1]) {
        slot[r] = slot[r - 1];
        continue;
      }
      slot[r] = slots++;
      CopyPadded(ub + slot[r] * stride, us[r], pairs, stride);
      CopyPadded(vb + slot[r] * stride, vs[r], pairs, stride);
    }
    LookUpHalves(t, ub, vb, slots * stride, h);
  }
  // Whether rows from `to` on, `pitch` apart, have every whole step start on a line (a
  // mirrored step's last pixel, the lowest address), so that streamed rows store them past the
  // cache.
  auto onLines = [&](const uint16_t* to) {
    return streamed && (2 * pitch) % 64 == 0 && (reinterpret_cast<uintptr_t>(to) + (mirrored ? 2 : 0)) % 64 == 0;
  };
  // m pixels from luma y into `to`, from the terms at h's pair `at` on; `streamedTo`: the
  // whole steps go past the cache (onLines).
  auto convertAs = [&]<Luma565 kForm>(const uint8_t* y, uint16_t* to, int m, size_t at, bool streamedTo)
                       DISPLAY_AVX2_LAMBDA {
    int i = !lookUp       ? 0
            : streamedTo ? Steps565x64<kForm, true>(t, h, y, m, to)
                         : Steps565x64<kForm, false>(t, h, y, m, to);
    for (; i + 32 <= m; i += 32) Step565<kForm>(c, h, y + i, at + size_t(i / 2), to + i);
    if (i < m) {
      alignas(32) uint8_t rest[32] = {};
      alignas(32) uint16_t px[32];
      std::memcpy(rest, y + i, size_t(m - i));
      Step565<kForm>(c, h, rest, at + size_t(i / 2), px);
      std::memcpy(to + i, px, size_t(m - i) * 2);
    }
  };
  auto convert = [&](const uint8_t* y, uint16_t* to, int m, size_t at, bool streamedTo) DISPLAY_AVX2_LAMBDA {
    WithLuma565(t, [&]<Luma565 kForm>() DISPLAY_AVX2 { convertAs.template operator()<kForm>(y, to, m, at, streamedTo); });
  };
  // Mirrored, pixels are made into `made` and copied backwards where the steps cannot store
  // them mirrored: m pixels from luma y to the left of `to` on.
  alignas(64) uint16_t made[kRow565];
  auto convertTo = [&](const uint8_t* y, uint16_t* to, int m, size_t at) DISPLAY_AVX2_LAMBDA {
    if (!mirrored) return convert(y, to, m, at, onLines(to));
    convert(y, made, m, at, false);
    for (int i = 0; i < m; ++i) to[-i] = made[i];
  };
  // The chroma rows whose terms h holds, where it holds a whole row's.
  const uint8_t *heldU = nullptr, *heldV = nullptr;
  const bool paired = lookUp && ByteLookUps();
  for (int r = 0; r < rows; ++r) {
    const uint8_t* y = ys[r];
    uint16_t* const to = out + r * pitch;
    // Rows of 4:2:0 go two to a chroma row: with byte look-ups both together, as many twos
    // a call as follow one another.
    auto shared = [&](int k) { return k + 1 < rows && us[k + 1] == us[k] && vs[k + 1] == vs[k]; };
    if (paired && shared(r)) {
      int twos = 1;
      while (shared(r + 2 * twos)) ++twos;
      WithLuma565(t, [&]<Luma565 kForm>() {
        const bool lines = onLines(to);
        auto paired = mirrored ? (lines ? PairedRows565<true, kForm, true> : PairedRows565<true, kForm, false>)
                               : (lines ? PairedRows565<false, kForm, true> : PairedRows565<false, kForm, false>);
        paired(t, ys + r, us + r, vs + r, n, twos, to, pitch);
      });
      r += 2 * twos - 1;
      continue;
    }
    if (!grouped && (us[r] != heldU || vs[r] != heldV)) {
      heldU = us[r], heldV = vs[r];
      if (lookUp)
        LookUpHalves(t, us[r], vs[r], pairs, h);
      else
        h.Split(t, c, us[r], vs[r], pairs);
    }
    convertTo(y, to, n, grouped ? size_t(slot[r]) * size_t(stride) : 0);
  }
}

namespace {

// Steps32x64 and Steps24x64 without AVX-512: thirty-two pixels of kBytes bytes a step from the
// terms Halves565::Split makes (m a multiple of 32). Each pixel's low two bytes and its third
// are 16-bit words of the even and the odd pixels, unpacked into 32-bit words 128 bits at a
// time and put in order by lane swaps, eight pixels a vector; mirrored, each vector is reversed
// too. 24-bit pixels are the words' low three bytes (Store24).
template <int kBytes, bool kMirrored>
DISPLAY_AVX2 void NarrowSteps(const RgbRowTables& t, const Lanes565& c, const Halves565& h, const uint8_t* y,
                              int m, uint8_t* out) {
  const TermRows terms = TermRowsOf(h, t.byteAt[0] == 2);
  const __m256i highByte = _mm256_set1_epi16(int16_t(0xFF00)), reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int i = 0; i < m; i += 32) {
    auto at = [&](const uint16_t* a) DISPLAY_AVX2_LAMBDA {
      return _mm256_load_si256(reinterpret_cast<const __m256i*>(a + i / 2));
    };
    const __m256i vHi = at(terms.vHi), vRoom = at(terms.vRoom), uHi = at(terms.uHi), uRoom = at(terms.uRoom),
                  greenRoom = at(terms.greenRoom);
    // A pixel's two words, as ChannelsOf's values make them: bytes 0 and 1, and byte 2 below a
    // zero.
    auto words = [&](__m256i luma, __m256i* low, __m256i* high) DISPLAY_AVX2_LAMBDA {
      const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(luma, c.stepHi), _mm256_mulhi_epu16(luma, c.stepLo));
      const __m256i lo = _mm256_mullo_epi16(luma, c.stepLo);
      auto clamped = [&](__m256i lifted, __m256i room) DISPLAY_AVX2_LAMBDA {
        const __m256i carry = _mm256_min_epu16(_mm256_subs_epu16(lo, room), c.one);
        return _mm256_subs_epu16(_mm256_adds_epu16(_mm256_adds_epu16(hi, lifted), carry), c.top);
      };
      const __m256i green = _mm256_subs_epu16(c.most, _mm256_subs_epu16(greenRoom, hi));
      *low = _mm256_or_si256(_mm256_srli_epi16(clamped(vHi, vRoom), 4),
                             _mm256_and_si256(_mm256_slli_epi16(green, 4), highByte));
      *high = _mm256_srli_epi16(clamped(uHi, uRoom), 4);
    };
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
    __m256i lowEven, highEven, lowOdd, highOdd;
    words(_mm256_and_si256(bytes, c.lowBytes), &lowEven, &highEven);
    words(_mm256_srli_epi16(bytes, 8), &lowOdd, &highOdd);
    // Pairs 0-3 | 8-11 and 4-7 | 12-15 of each kind as 32-bit words, then pixels 0-3 | 16-19,
    // 4-7 | 20-23, 8-11 | 24-27 and 12-15 | 28-31.
    const __m256i evenA = _mm256_unpacklo_epi16(lowEven, highEven), evenB = _mm256_unpackhi_epi16(lowEven, highEven);
    const __m256i oddA = _mm256_unpacklo_epi16(lowOdd, highOdd), oddB = _mm256_unpackhi_epi16(lowOdd, highOdd);
    const __m256i p0 = _mm256_unpacklo_epi32(evenA, oddA), p1 = _mm256_unpackhi_epi32(evenA, oddA),
                  p2 = _mm256_unpacklo_epi32(evenB, oddB), p3 = _mm256_unpackhi_epi32(evenB, oddB);
    const __m256i eights[4] = {_mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p2, p3, 0x20),
                               _mm256_permute2x128_si256(p0, p1, 0x31), _mm256_permute2x128_si256(p2, p3, 0x31)};
    for (int k = 0; k < 4; ++k) {
      // Mirrored, pixel i + 8 k + 7 comes first in memory.
      uint8_t* const to = out + (kMirrored ? -kBytes * ptrdiff_t(i + 8 * k + 7) : kBytes * ptrdiff_t(i + 8 * k));
      const __m256i eight = kMirrored ? _mm256_permutevar8x32_epi32(eights[k], reverse) : eights[k];
      if constexpr (kBytes == 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), eight);
      else
        Store24(eight, to);
    }
  }
}

// Rows24 and Rows32Direct without AVX-512: the whole steps of 32 of n pixels, the chroma terms
// split once for the rows a stretch of at most kRow565 pixels.
template <int kBytes>
DISPLAY_AVX2 int NarrowRows(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* u, const uint8_t* v,
                            int n, int rows, uint8_t* const* outs, bool mirrored) {
  Halves565 h;
  const Lanes565 c(t);
  const int whole = n & ~31;
  for (int from = 0; from < whole; from += kRow565) {
    const int m = std::min(kRow565, whole - from);
    h.Split(t, c, u + from / 2, v + from / 2, m / 2);
    for (int r = 0; r < rows; ++r) {
      if (mirrored)
        NarrowSteps<kBytes, true>(t, c, h, ys[r] + from, m, outs[r] - kBytes * ptrdiff_t(from));
      else
        NarrowSteps<kBytes, false>(t, c, h, ys[r] + from, m, outs[r] + kBytes * ptrdiff_t(from));
    }
  }
  return whole;
}

// Rows24Words without AVX-512: the whole steps of 32 of n pixels of each row as words, rows
// reading the chroma rows of the row before taking its terms as they are.
DISPLAY_AVX2 int NarrowWords(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                             const uint8_t* const* vs, int n, int rows, uint32_t* out) {
  Halves565 h;
  const Lanes565 c(t);
  const int whole = n & ~31;
  for (int from = 0; from < whole; from += kRow565) {
    const int m = std::min(kRow565, whole - from);
    for (int r = 0; r < rows; ++r) {
      if (r == 0 || us[r] != us[r - 1] || vs[r] != vs[r - 1]) h.Split(t, c, us[r] + from / 2, vs[r] + from / 2, m / 2);
      NarrowSteps<4, false>(t, c, h, ys[r] + from, m, reinterpret_cast<uint8_t*>(out + ptrdiff_t(r) * n + from));
    }
  }
  return whole;
}

}  // namespace

int Rows24(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* u, const uint8_t* v, int n,
           int rows, uint8_t* const* outs, bool mirrored) {
  if (!WideRows()) return Fits24(t) ? NarrowRows<3>(t, ys, u, v, n, rows, outs, mirrored) : 0;
  Halves565 h;
  return WholeSteps(t, Fits24(t), n, [&](int from, int m) {
    LookUpHalves(t, u + from / 2, v + from / 2, m / 2, h);
    if (mirrored)
      Steps24x64<true>(t, h, ys, rows, from, m, outs);
    else
      Steps24x64<false>(t, h, ys, rows, from, m, outs);
  });
}

int Rows24Words(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                const uint8_t* const* vs, int n, int rows, uint32_t* out) {
  if (!WideRows()) return Fits24(t) ? NarrowWords(t, ys, us, vs, n, rows, out) : 0;
  Halves565 h;
  return WholeSteps(t, Fits24(t), n, [&](int from, int m) {
    for (int r = 0; r < rows; ++r) {
      if (r == 0 || us[r] != us[r - 1] || vs[r] != vs[r - 1])
        LookUpHalves(t, us[r] + from / 2, vs[r] + from / 2, m / 2, h);
      Steps32x64<false>(t, h, ys[r] + from, m, reinterpret_cast<uint8_t*>(out + ptrdiff_t(r) * n + from));
    }
  });
}

int Rows32Direct(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* u, const uint8_t* v, int n,
                 int rows, uint8_t* const* outs, bool mirrored) {
  if (!WideRows()) return Fits24(t) ? NarrowRows<4>(t, ys, u, v, n, rows, outs, mirrored) : 0;
  Halves565 h;
  return WholeSteps(t, Fits24(t), n, [&](int from, int m) {
    LookUpHalves(t, u + from / 2, v + from / 2, m / 2, h);
    for (int r = 0; r < rows; ++r) {
      if (mirrored)
        Steps32x64<true>(t, h, ys[r] + from, m, outs[r] - 4 * ptrdiff_t(from));
      else
        Steps32x64<false>(t, h, ys[r] + from, m, outs[r] + 4 * ptrdiff_t(from));
    }
  });
}

bool TakesRows24(const RgbRowTables& t, int n) { return Fits24(t) && n >= 64; }

namespace {

// The blocks of `rows` (a multiple of 32) turned rows of `bytes`-byte pixels by block(y, u, v,
// from, line, lines), where the sums apply (`fits`) and the rows' chroma rows go two to a
// chroma row; the pixels done in every row. Where `laid`, the rows more than one block and
// the columns stepping by whole lines, the blocks start `lead` rows in, on whole lines; the
// first lead rows and the last 32 - lead go together as one block, whose runs rotated come
// out on the two ends' lines. A lead that splits a chroma pair stays where it is.
template <typename Block>
int TurnedRows(const RgbRowTables& t, bool fits, int bytes, bool laid, const uint8_t* const* ys,
               const uint8_t* const* us, const uint8_t* const* vs, int rows, int n, uint8_t* p,
               ptrdiff_t stepU, ptrdiff_t stepV, Block&& block) {
  if (rows % 32 != 0 || !fits || n < 64 || !WideRows()) return 0;
  // Rows in address order: routine row row(a) lies a x bytes on from `low`.
  const bool reversed = stepV < 0;
  auto row = [&](int a) { return reversed ? rows - 1 - a : a; };
  uint8_t* const low = p + (reversed ? ptrdiff_t(rows - 1) * stepV : 0);
  for (int a = 0; a < rows; a += 2)
    if (us[row(a)] != us[row(a + 1)] || vs[row(a)] != vs[row(a + 1)]) return 0;
  const uintptr_t off = reinterpret_cast<uintptr_t>(low) % 64;
  const int lead =
      laid && rows > 32 && stepU % 64 == 0 && off % (2 * bytes) == 0 ? int(64 - off) % 64 / bytes : 0;
  const uint8_t *y[32], *u[16], *v[16];
  // Block rows from address-order rows a0..a0 + k and b0 on.
  auto take = [&](int a0, int k, int b0) {
    for (int j = 0; j < 32; ++j) y[j] = ys[row(j < k ? a0 + j : b0 + j - k)];
    for (int j = 0; j < 16; ++j) u[j] = us[row(2 * j < k ? a0 + 2 * j : b0 + 2 * j - k)],
                                 v[j] = vs[row(2 * j < k ? a0 + 2 * j : b0 + 2 * j - k)];
  };
  // The columns past the whole steps go as one more block ending at the row's end (at a pair's
  // first column), over columns done already: their pixels are stored again as they were.
  auto blocks = [&](uint8_t* line, const TurnedLines& lines) {
    const int whole = WholeSteps(t, fits, n, [&](int from, int m) {
      for (int at = from; at < from + m; at += 64) block(y, u, v, at, line, lines);
    });
    if (whole == 0 || whole == n) return whole;
    const int last = (n - 64) & ~1;
    block(y, u, v, last, line, lines);
    return last + 64;
  };
  int done = 0;
  if (lead > 0) {
    const int tail = 32 - lead;
    take(0, lead, rows - tail);
    done = blocks(low - ptrdiff_t(bytes) * tail, TurnedLines{tail, ptrdiff_t(bytes) * rows});
  }
  for (int a = lead; a + 32 <= rows; a += 32) {
    take(a, 32, 0);
    uint8_t* const line = low + ptrdiff_t(bytes) * a;
    const bool onLines = stepU % 64 == 0 && reinterpret_cast<uintptr_t>(line) % 64 == 0;
    done = blocks(line, TurnedLines{.streamed = t.streamed && onLines});
  }
  return done;
}

}  // namespace

int TurnedRows24(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                 const uint8_t* const* vs, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV) {
  return TurnedRows(t, Fits24(t), 3, false, ys, us, vs, rows, n, p, stepU, stepV,
                    [&](const uint8_t* const* y, const uint8_t* const* u, const uint8_t* const* v, int from,
                        uint8_t* line, const TurnedLines&) { TurnedBlock24(t, y, u, v, from, line, stepU); });
}

int TurnedRows32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                 const uint8_t* const* vs, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV) {
  return TurnedRows(t, Fits24(t), 4, true, ys, us, vs, rows, n, p, stepU, stepV,
                    [&](const uint8_t* const* y, const uint8_t* const* u, const uint8_t* const* v, int from,
                        uint8_t* line, const TurnedLines& lines) {
                      auto block = lines.shift      ? TurnedBlock32<true, false>
                                   : lines.streamed ? TurnedBlock32<false, true>
                                                    : TurnedBlock32<false, false>;
                      block(t, y, u, v, from, line, stepU, lines);
                    });
}

int TurnedRows565(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                  const uint8_t* const* vs, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV) {
  return TurnedRows(t, t.halves565, 2, true, ys, us, vs, rows, n, p, stepU, stepV,
                    [&](const uint8_t* const* y, const uint8_t* const* u, const uint8_t* const* v, int from,
                        uint8_t* line, const TurnedLines& lines) {
                      WithLuma565(t, [&]<Luma565 kForm>() {
                        auto block = lines.shift      ? TurnedBlock565<true, kForm, false>
                                     : lines.streamed ? TurnedBlock565<false, kForm, true>
                                                      : TurnedBlock565<false, kForm, false>;
                        block(t, y, u, v, from, line, stepU, lines);
                      });
                    });
}

}  // namespace display::avx2
