// A table of format pairs converted one pixel at a time, one to one, against a model of the
// layouts and colour rules written here from the format tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "display/blit.h"
#include "display/tests/harness.h"

namespace display::test {
namespace {

// Component order is the same for every layout, so a is Y or R whatever the byte order in memory.
// A five-bit 31 is held as 248, not widened to 255.
struct FormatPx {
  int a, b, c;  // Y U V or R G B (8-bit, low bits of narrow components zero)
};

// The top four bits of a code select the colour family: 1 is RGB, and the YUV codes listed here
// carry 5.
bool IsRgb(uint32_t code) { return (code >> 28) == 1; }
int Bytes(uint32_t code) { return ((code >> 24) & 15) == 5 ? 2 : ((code >> 24) & 15) == 6 ? 3 : 4; }

// Byte positions (Y of the left pixel, Y of the right pixel, U, V) of the packed layouts here.
struct Packed {
  uint32_t code;
  // Size 4 is a group of two pixels sharing one U and one V; size 3 is a single pixel with its own
  // chroma, where y1 goes unused.
  int size, y0, y1, u, v;
};
constexpr Packed kPacked[] = {{0x50000010, 4, 0, 2, 1, 3}, {0x50000210, 4, 0, 2, 3, 1},
                              {0x50000710, 4, 3, 1, 2, 0}, {0x50000400, 3, 2, 2, 0, 1}};
// Returns null for a code outside the table, which callers take as the sign to try the planar
// layouts.
const Packed* PackedOf(uint32_t code) {
  for (const Packed& p : kPacked)
    if (p.code == code) return &p;
  return nullptr;
}

FormatPx ReadPixel(Picture& p, int x, int y) {
  const uint32_t code = p.code;
  if (IsRgb(code)) {
    uint32_t w = 0;
    // Bytes are gathered lowest address first, so the masks below do not depend on the host's byte
    // order.
    for (int k = 0; k < Bytes(code); ++k) w |= uint32_t(p.planes[0].at(y, x * Bytes(code) + k)) << (8 * k);
    if (code == kFormatRgb565) return {int((w >> 11) << 3), int(((w >> 5) & 63) << 2), int((w & 31) << 3)};
    // Bit 0x1000 puts red in the lowest byte; without it blue is lowest.
    if (code & 0x1000) return {int(w & 255), int((w >> 8) & 255), int((w >> 16) & 255)};
    return {int((w >> 16) & 255), int((w >> 8) & 255), int(w & 255)};
  }
  if (const Packed* k = PackedOf(code)) {
    // With size 4, x = 5 gives base 8, and being odd takes y1: for 0x50000010 that is Y at byte
    // 10, U at 9 and V at 11.
    const int base = k->size == 4 ? (x / 2) * 4 : x * 3;
    const int yb = k->size == 4 && (x & 1) ? k->y1 : k->y0;
    return {p.planes[0].at(y, base + yb), p.planes[0].at(y, base + k->u), p.planes[0].at(y, base + k->v)};
  }
  const int luma = p.planes[0].at(y, x);
  // 128 is neutral chroma, so grey converts to other layouts without a tint.
  if (code == kFormatGrey) return {luma, 128, 128};
  if (code == kFormatSemiPlanar)
    return {luma, p.planes[1].at(y / 2, 2 * (x / 2)), p.planes[1].at(y / 2, 2 * (x / 2) + 1)};
  // The two low nibbles hold the chroma subsampling factors minus one: 0x50000810 gives hs = 2 and
  // vs = 1, so x = 5 reads chroma column 2 of its own row.
  const int hs = int((code >> 4) & 15) + 1, vs = int(code & 15) + 1;
  // A nibble of 10 means V is in plane 1 and U in plane 2.
  const bool crossed = ((code >> 8) & 15) == 10;
  const int u = p.planes[crossed ? 2 : 1].at(y / vs, x / hs), v = p.planes[crossed ? 1 : 2].at(y / vs, x / hs);
  return {luma, u, v};
}

// Mirrors the layout choices of ReadPixel. Values must already fit 0 to 255, since nothing is
// clamped here; RGB565 drops the low bits without rounding, and a four-byte pixel gets zero in its
// top byte.
void WritePixel(Picture& p, int x, int y, FormatPx v) {
  const uint32_t code = p.code;
  if (IsRgb(code)) {
    uint32_t w;
    if (code == kFormatRgb565) w = (v.a >> 3) << 11 | (v.b >> 2) << 5 | (v.c >> 3);
    else if (code & 0x1000) w = v.a | v.b << 8 | v.c << 16;
    else w = v.c | v.b << 8 | v.a << 16;
    for (int k = 0; k < Bytes(code); ++k) p.planes[0].at(y, x * Bytes(code) + k) = uint8_t(w >> (8 * k));
    return;
  }
  if (const Packed* k = PackedOf(code)) {
    const int base = k->size == 4 ? (x / 2) * 4 : x * 3;
    p.planes[0].at(y, base + (k->size == 4 && (x & 1) ? k->y1 : k->y0)) = uint8_t(v.a);
    p.planes[0].at(y, base + k->u) = uint8_t(v.b);
    p.planes[0].at(y, base + k->v) = uint8_t(v.c);
    return;
  }
  p.planes[0].at(y, x) = uint8_t(v.a);
  if (code == kFormatGrey) return;
  if (code == kFormatSemiPlanar) {
    p.planes[1].at(y / 2, 2 * (x / 2)) = uint8_t(v.b);
    p.planes[1].at(y / 2, 2 * (x / 2) + 1) = uint8_t(v.c);
    return;
  }
  const int hs = int((code >> 4) & 15) + 1, vs = int(code & 15) + 1;
  const bool crossed = ((code >> 8) & 15) == 10;
  p.planes[crossed ? 2 : 1].at(y / vs, x / hs) = uint8_t(v.b);
  p.planes[crossed ? 1 : 2].at(y / vs, x / hs) = uint8_t(v.c);
}

// BT.601 limited range through the 12.20 table words; `narrow` is the RGB565 layout.
FormatPx YuvToRgb(FormatPx p, bool narrow) {
  // Packs two 16-bit fields into one word: the upper carries the blue or red term, the lower a
  // share of green. Negative green shares wrap, and the later sum modulo 65536 restores them.
  auto halves = [](int64_t hi, int64_t lo) { return (uint32_t(hi) & 0xFFFF0000u) | (uint32_t(lo) & 0xFFFFu); };
  // Biases keep the sums from going negative before the unsigned shifts. Scaled by 16, 512 << 16
  // becomes 512 << 20, which the final shift by 20 and subtraction of 512 remove; the narrow
  // biases match shifts of 23 and 22.
  const int64_t rb = narrow ? int64_t(64) << 19 : int64_t(512) << 16;
  const int64_t gb = narrow ? int64_t(288) << 18 : int64_t(512) << 16;
  const int64_t bb = rb;
  const uint32_t yw = uint32_t(int64_t(p.a) * 76605) << 4;
  const uint32_t uw = halves((-18223517 + bb + 32768) * 16 + int64_t(p.b) * 132796 * 16, (-int64_t(p.b) * 25788) >> 12);
  const uint32_t vw = halves((-14671780 + rb + 32768) * 16 + int64_t(p.c) * 105048 * 16,
                             (8924535 + 32768 + gb - int64_t(p.c) * 53510) >> 12);
  if (narrow) {
    // Shifting by 23 or 22 instead of 20 yields the five-bit or six-bit value directly, so
    // clamping happens at that width before the value is moved back up.
    return {std::clamp(int((yw + vw) >> 23) - 64, 0, 31) << 3,
            std::clamp(int((yw + ((uw + vw) << 16)) >> 22) - 288, 0, 63) << 2,
            std::clamp(int((yw + uw) >> 23) - 64, 0, 31) << 3};
  }
  // Shifting uw + vw left by 16 discards the red and blue fields and lifts green into their place.
  // Y = 235 with neutral chroma gives 256 for blue, so the clamp to 255 is needed even for
  // ordinary white.
  return {std::clamp(int((yw + vw) >> 20) - 512, 0, 255), std::clamp(int((yw + ((uw + vw) << 16)) >> 20) - 512, 0, 255),
          std::clamp(int((yw + uw) >> 20) - 512, 0, 255)};
}

// The offsets are 16 << 8 for luma and 128 << 7 for chroma, and the shifts truncate: white gives
// (219 * 255 + 4096) >> 8 = 234. Each chroma row's weights sum to zero, so greys give exactly 128,
// and 8-bit input needs no clamp.
FormatPx RgbToYuv(FormatPx p) {
  return {(65 * p.a + 129 * p.b + 25 * p.c + 4096) >> 8, (-19 * p.a - 37 * p.b + 56 * p.c + 16384) >> 7,
          (56 * p.a - 47 * p.b - 9 * p.c + 16384) >> 7};
}

TEST(FormatPairs, OneToOneMatchesModel) {
  const uint32_t codes[] = {kFormatRgb565, kFormatRgb24, 0x16001777, kFormatRgb32, 0x50000010, 0x50000210,
                            0x50000710, 0x50000400, kFormatI420, kFormatYv12, 0x50000810, kFormatSemiPlanar,
                            kFormatGrey};
  for (const uint32_t sc : codes) {
    for (const uint32_t dc : codes) {
      // The odd size leaves a last column and row whose chroma samples have no full group of
      // pixels.
      for (const auto& [w, h] : {std::pair{6, 4}, std::pair{7, 5}}) {
        SCOPED_TRACE(testing::Message() << std::hex << sc << " -> " << dc << std::dec << " " << w << "x" << h);
        // Whole planes are compared below, so dst and model are built with identical arguments to
        // agree on bytes that no pixel write touches.
        Picture src(sc, w, h, 1), dst(dc, w, h, 2), model(dc, w, h, 2);
        src.Noise(sc ^ dc);
        ASSERT_EQ(Convert(dst, src, Params(1)), 0);
        // The model writes in raster order, as one pixel at a time does: a shared chroma
        // sample keeps the last pixel's.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            FormatPx p = ReadPixel(src, x, y);
            // Colour maths applies only when the family changes; within a family components pass
            // straight through, and chroma is neither averaged nor interpolated.
            if (!IsRgb(sc) && IsRgb(dc)) p = YuvToRgb(p, dc == kFormatRgb565);
            if (IsRgb(sc) && !IsRgb(dc)) p = RgbToYuv(p);
            WritePixel(model, x, y, p);
          }
        for (int k = 0; k < dst.count; ++k) ASSERT_EQ(dst.planes[k].bytes, model.planes[k].bytes) << "plane " << k;
      }
    }
  }
}

}  // namespace
}  // namespace display::test
