// Bitmaps, frames, picture conversions and text fitted into rectangles, drawn into a 32-bit
// picture and probed pixel by pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/base_func.h"
#include "framework/draw_util.h"
#include "framework/tests/canvas.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/testkit/standin_test.h"
#include "winapi/user/testing.h"

namespace {

using drawtest::Canvas;
using drawtest::kWhite;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

class DrawTest : public StandinTest {};

TEST_F(DrawTest, FramesLieInsideTheirRectangle) {
  struct Case {
    int width;
    int inset;  // where the line's centre lies, from each edge
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}};
  for (const Case& c : cases) {
    Canvas canvas(60, 50);
    const RECT rect{10, 10, 50, 40};
    DrawFrame(canvas.dc(), &rect, c.width, kRed);
    EXPECT_EQ(canvas.At(rect.left + c.inset, 25), kRed) << c.width;
    EXPECT_EQ(canvas.At(25, rect.top + c.inset), kRed) << c.width;
    EXPECT_EQ(canvas.At(rect.right - c.inset, 25), kRed) << c.width;
    EXPECT_EQ(canvas.At(25, rect.bottom - c.inset), kRed) << c.width;
    // Nothing outside the rectangle, nothing in its middle.
    EXPECT_EQ(canvas.Inked(RECT{0, 0, 60, 10}) + canvas.Inked(RECT{0, 40, 60, 50}) +
                  canvas.Inked(RECT{0, 0, 10, 50}) + canvas.Inked(RECT{50, 0, 60, 50}),
              0)
        << c.width;
    EXPECT_EQ(canvas.At(30, 25), kWhite);
  }
  // Width 3 covers the 2nd to 4th pixel in from the edge, leaving the edge itself.
  Canvas canvas(60, 50);
  const RECT rect{10, 10, 50, 40};
  DrawFrame(canvas.dc(), &rect, 3, kRed);
  EXPECT_EQ(canvas.At(10, 25), kWhite);
  EXPECT_EQ(canvas.At(11, 25), kRed);
  EXPECT_EQ(canvas.At(13, 25), kRed);
  EXPECT_EQ(canvas.At(14, 25), kWhite);
}

TEST_F(DrawTest, TransparentBlitsKeepTheBackgroundUnderTheKey) {
  // 4 x 4, magenta around a green 2 x 2 middle; 24-bit rows of 12 bytes.
  uint8_t pixels[4 * 12];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = pixels + y * 12 + x * 3;
      const bool middle = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      p[0] = middle ? 0 : 255;
      p[1] = middle ? 255 : 0;
      p[2] = middle ? 0 : 255;
    }
  HBITMAP picture = CreateDibFromBits(nullptr, pixels, 4, 4, 24, nullptr);
  ASSERT_NE(picture, nullptr);
  using Blit = bool (*)(HDC, int, int, HBITMAP, COLORREF);
  for (Blit blit : {Blit(&BlitBitmapTransparent), Blit(&DrawBitmapTransparent)}) {
    Canvas canvas(8, 8);
    canvas.Fill(RGB(0, 0, 255));
    ASSERT_TRUE(blit(canvas.dc(), 2, 2, picture, kMagenta));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool middle = x >= 3 && x <= 4 && y >= 3 && y <= 4;
        EXPECT_EQ(canvas.At(x, y), middle ? RGB(0, 255, 0) : RGB(0, 0, 255)) << x << "," << y;
      }
    EXPECT_FALSE(blit(canvas.dc(), 0, 0, nullptr, kMagenta));
  }
  Canvas opaque(8, 8);
  ASSERT_TRUE(DrawBitmap(opaque.dc(), 0, 0, picture));
  EXPECT_EQ(opaque.At(0, 0), kMagenta);
  EXPECT_EQ(opaque.At(1, 1), RGB(0, 255, 0));
  EXPECT_EQ(opaque.At(4, 4), kWhite);
  DeleteObject(picture);
}

TEST_F(DrawTest, DibsFromBitsAreTopDown) {
  // Two rows of 16-bit pixels: red then blue, each row padded to 4 bytes.
  const uint16_t rows[2][2] = {{0xF800, 0}, {0x001F, 0}};
  void* bits = nullptr;
  HBITMAP picture = CreateDibFromBits(nullptr, rows, 1, 2, 16, &bits);
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(std::memcmp(bits, rows, sizeof rows), 0);
  BITMAP info{};
  ASSERT_TRUE(GetObjectW(picture, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 1);
  EXPECT_EQ(info.bmHeight, 2);
  DIBSECTION section{};
  ASSERT_EQ(GetObjectW(picture, sizeof section, &section), int(sizeof section));
  EXPECT_EQ(section.dsBmih.biSize, 40u);
  EXPECT_EQ(section.dsBmih.biPlanes, 1);
  EXPECT_EQ(section.dsBmih.biHeight, -2);  // top-down
  EXPECT_EQ(section.dsBmih.biCompression, DWORD(BI_RGB));
  EXPECT_EQ(section.dsBmih.biXPelsPerMeter, 3780);
  EXPECT_EQ(section.dsBmih.biYPelsPerMeter, 3780);
  Canvas canvas(2, 2);
  ASSERT_TRUE(DrawBitmap(canvas.dc(), 0, 0, picture));
  EXPECT_EQ(canvas.At(0, 0), kRed);
  EXPECT_EQ(canvas.At(0, 1), RGB(0, 0, 255));
  DeleteObject(picture);
  EXPECT_EQ(CreateDibFromBits(nullptr, rows, 0, 2, 16, nullptr), nullptr);
  EXPECT_EQ(CreateDibFromBits(nullptr, rows, 1, 2, 12, nullptr), nullptr);
}

// The longest start of the text that fits beside "..." in width, found by measuring every
// candidate: what the ellipsis should show.
std::u16string CutToFit(HDC dc, const std::u16string& text, int width) {
  for (size_t n = text.size(); n > 1; --n) {
    const std::u16string candidate = text.substr(0, n) + u"...";
    SIZE size{};
    GetTextExtentExPointW(dc, candidate.c_str(), int(candidate.size()), 0, nullptr, nullptr, &size);
    if (size.cx <= width) return candidate;
  }
  return text.substr(0, 1) + u"...";
}

TEST_F(DrawTest, EllipsisCutsOnlyTextsThatDoNotFit) {
  const UINT format = DT_SINGLELINE | DT_NOPREFIX;
  const std::u16string cases[] = {u"Hi", u"A rather long clip name.mp4", u"WWWWWWWWWWWWWWW"};
  for (const std::u16string& text : cases) {
    for (int width : {60, 12, 200}) {
      const RECT rect{5, 5, 5 + width, 25};
      Canvas drawn(240, 30), expected(240, 30);
      ASSERT_TRUE(DrawTextEllipsis(drawn.dc(), &rect, text.c_str(), -1, format));
      SIZE whole{};
      GetTextExtentExPointW(expected.dc(), text.c_str(), int(text.size()), 0, nullptr, nullptr, &whole);
      const std::u16string shown = whole.cx <= width ? text : CutToFit(expected.dc(), text, width);
      RECT box = rect;
      DrawTextW(expected.dc(), shown.c_str(), int(shown.size()), &box, format);
      EXPECT_TRUE(drawn.SameAs(expected)) << testing::PrintToString(std::string(text.begin(), text.end()))
                                          << " in " << width;
      EXPECT_GT(drawn.Inked(rect), 0);
      EXPECT_EQ(drawn.Inked(RECT{rect.right, 0, 240, 30}), 0);
    }
  }
  // A length cuts the text first.
  Canvas partial(240, 30), expected(240, 30);
  const RECT rect{0, 0, 200, 20};
  DrawTextEllipsis(partial.dc(), &rect, u"Hello world", 5, format);
  RECT box = rect;
  DrawTextW(expected.dc(), u"Hello", 5, &box, format);
  EXPECT_TRUE(partial.SameAs(expected));
  EXPECT_FALSE(DrawTextEllipsis(partial.dc(), &rect, nullptr, -1, format));
  EXPECT_FALSE(DrawTextEllipsis(partial.dc(), nullptr, u"x", -1, format));
}

TEST_F(DrawTest, ClippedTextDrawsWhatFitsWithTabsExpanded) {
  const UINT format = DT_SINGLELINE | DT_NOPREFIX;
  const RECT rect{0, 0, 50, 20};
  Canvas drawn(200, 20), expected(200, 20);
  ASSERT_TRUE(DrawTextClipped(drawn.dc(), u"a\tb\r\nc and more text", -1, &rect, format));
  const std::u16string expanded = u"a        b c and more text";
  int fit = 0;
  SIZE size{};
  GetTextExtentExPointW(expected.dc(), expanded.c_str(), int(expanded.size()), 50, &fit, nullptr, &size);
  ASSERT_GT(fit, 0);
  ASSERT_LT(fit, int(expanded.size()));
  RECT box{0, 0, 200, 20};  // wide: only the count may cut it
  DrawTextW(expected.dc(), expanded.c_str(), fit, &box, format);
  EXPECT_TRUE(drawn.SameAs(expected));
  EXPECT_GT(drawn.Inked(rect), 0);
  EXPECT_EQ(drawn.Inked(RECT{50, 0, 200, 20}), 0);
}

TEST_F(DrawTest, WrappedTextStopsAtTheBottomLimit) {
  std::u16string text;
  while (text.size() < 500) text += u"The quick brown fox jumps over the lazy dog. ";
  text.resize(500);
  const UINT format = DT_SINGLELINE | DT_NOPREFIX;
  Canvas canvas(240, 320);
  RECT rect{10, 10, 210, 0};
  const int lines = DrawWrappedText(canvas.dc(), text.c_str(), -1, &rect, 16, 100, format);
  // Lines end at 26, 42, 58, 74, 90; the next would end at 106, below the limit.
  EXPECT_EQ(lines, 5);
  EXPECT_EQ(rect.bottom, 90);
  EXPECT_GT(canvas.Inked(RECT{10, 10, 210, 90}), 0);
  EXPECT_EQ(canvas.Inked(RECT{0, 90, 240, 320}), 0);
  EXPECT_EQ(canvas.Inked(RECT{210, 0, 240, 320}), 0);
  for (int line = 0; line < 5; ++line)
    EXPECT_GT(canvas.Inked(RECT{10, 10 + 16 * line, 210, 26 + 16 * line}), 0) << line;

  // A text that fits is one line; a limit above the first line draws nothing.
  Canvas small(240, 60);
  RECT one{0, 0, 200, 0};
  EXPECT_EQ(DrawWrappedText(small.dc(), u"Short", -1, &one, 16, 100, format), 1);
  EXPECT_EQ(one.bottom, 16);
  RECT none{0, 0, 200, 0};
  EXPECT_EQ(DrawWrappedText(small.dc(), text.c_str(), -1, &none, 16, 10, format), 0);
  // A column narrower than a character still ends.
  RECT thin{0, 0, 1, 0};
  EXPECT_EQ(DrawWrappedText(small.dc(), u"abc", -1, &thin, 10, 60, format), 3);
}

TEST(PictureMathTest, FitRectangleAndSplitBands) {
  struct Case {
    RECT box, rect;
    int32_t scale;
    RECT result;
  } cases[] = {
      {{0, 0, 100, 100}, {0, 0, 50, 20}, 1000, {25, 40, 75, 60}},
      {{0, 0, 100, 100}, {0, 0, 200, 100}, 500, {0, 25, 100, 75}},
      {{0, 0, 100, 100}, {0, 0, 100, 400}, 250, {38, 0, 63, 100}},
      {{10, 10, 110, 60}, {0, 0, 100, 50}, 1000, {10, 10, 110, 60}},
  };
  for (const Case& c : cases) {
    RECT rect = c.rect;
    int32_t scale = -1;
    EXPECT_EQ(FitRectKeepAspect(&c.box, &rect, &scale), c.scale);
    EXPECT_EQ(scale, c.scale);
    EXPECT_EQ(rect.left, c.result.left);
    EXPECT_EQ(rect.top, c.result.top);
    EXPECT_EQ(rect.right, c.result.right);
    EXPECT_EQ(rect.bottom, c.result.bottom);
  }
  RECT empty{0, 0, 0, 0}, box{0, 0, 10, 10};
  EXPECT_EQ(FitRectKeepAspect(&box, &empty, nullptr), 0);
  EXPECT_EQ(FitRectKeepAspect(nullptr, &box, nullptr), 0);

  const RECT whole{0, 0, 100, 100};
  RECT upper{}, lower{};
  SplitRectAroundCentre(&whole, 20, 10, &upper, &lower);
  EXPECT_EQ(upper.top, 25);
  EXPECT_EQ(upper.bottom, 45);
  EXPECT_EQ(lower.top, 55);
  EXPECT_EQ(lower.bottom, 75);
  EXPECT_EQ(lower.right, 100);
  EXPECT_TRUE(RectsIntersect(&whole, &upper));
  const RECT apart{100, 100, 110, 110};
  EXPECT_FALSE(RectsIntersect(&whole, &apart));
  EXPECT_FALSE(RectsIntersect(nullptr, &whole));
}

TEST(PictureMathTest, Rgb565KeepsTheTopBits) {
  struct Case {
    uint8_t b, g, r;
    uint16_t value;
  } cases[] = {{255, 0, 0, 0x001F}, {0, 255, 0, 0x07E0}, {0, 0, 255, 0xF800},
               {7, 3, 7, 0x0000},   {8, 4, 8, 0x0821},   {255, 255, 255, 0xFFFF}};
  for (const Case& c : cases) {
    // One pixel in a row padded to 4 bytes; the target's padding stays as it was.
    const uint8_t source[4] = {c.b, c.g, c.r, 0x55};
    uint8_t target[4] = {0, 0, 0xEE, 0xEE};
    Rgb888ToRgb565(source, target, 1, 1, 4, 4);
    EXPECT_EQ(uint16_t(target[0] | target[1] << 8), c.value);
    EXPECT_EQ(target[2], 0xEE);
    EXPECT_EQ(target[3], 0xEE);
  }
}

// The same bytes converted by ffmpeg (bgr24 to rgb565le, nearest, no dithering) give the same
// words, byte for byte.
TEST_F(DrawTest, Rgb565MatchesTheReferenceConverter) {
  constexpr int kWidth = 61, kHeight = 7;  // odd width: rows of 183 bytes, no padding in the file
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
  std::mt19937 random(7);
  for (uint8_t& byte : pixels) byte = uint8_t(random());
  const std::string in = root_ + "/in.bgr", out = root_ + "/out.rgb565";
  ASSERT_TRUE(testsupport::WriteFile(in, pixels));
  const std::string command =
      "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s " + std::to_string(kWidth) + "x" +
      std::to_string(kHeight) + " -i '" + in +
      "' -sws_flags neighbor -sws_dither none -f rawvideo -pix_fmt rgb565le '" + out + "'";
  if (testsupport::Run("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  ASSERT_EQ(testsupport::Run(command), 0) << command;
  const std::vector<uint8_t> reference = testsupport::ReadFile(out);
  std::vector<uint8_t> ours(size_t(kWidth) * kHeight * 2);
  Rgb888ToRgb565(pixels.data(), ours.data(), kWidth, kHeight, kWidth * 3, kWidth * 2);
  EXPECT_EQ(ours, reference);
}

}  // namespace
