// Text: widths checked against python3-fonttools, DrawTextW's layout rules, and a few golden
// pictures. To make the golden pictures again after a deliberate change of drawing:
//   CLIPSMITH_UPDATE_GOLDEN=1 build/bin/winapi_gdi_tests --gtest_filter='TextGolden*'
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tools/testsupport/testsupport.h"
#include "winapi/gdi/internal/fonts.h"
#include "winapi/gdi/tests/canvas.h"

namespace {

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A font selected into a DC for the life of the object.
class Selected {
 public:
  Selected(HDC dc, LONG height, LONG weight = FW_NORMAL, bool italic = false, bool underline = false)
      : dc_(dc) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    std::u16string face = u"Tahoma";
    face.copy(lf.lfFaceName, face.size());
    font_ = CreateFontIndirectW(&lf);
    EXPECT_NE(font_, nullptr);
    old_ = SelectObject(dc, font_);
  }
  ~Selected() {
    SelectObject(dc_, old_);
    DeleteObject(font_);
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_;
};

SIZE Extent(HDC dc, const std::u16string& text) {
  SIZE size{};
  EXPECT_TRUE(GetTextExtentExPointW(dc, text.data(), int(text.size()), 0, nullptr, nullptr, &size));
  return size;
}

// The columns and rows holding ink (anything but the white background) on a canvas.
RECT Ink(const Canvas& c) {
  RECT ink{c.width(), c.height(), -1, -1};
  winapi::test::Image image = winapi::test::ImageOfBitmap(c.bitmap());
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (image.At(x, y) != RGB(255, 255, 255)) {
        ink.left = std::min<LONG>(ink.left, x), ink.right = std::max<LONG>(ink.right, x + 1);
        ink.top = std::min<LONG>(ink.top, y), ink.bottom = std::max<LONG>(ink.bottom, y + 1);
      }
  return ink;
}

class TextTest : public GdiTest {};

TEST_F(TextTest, WidthsEqualWhatFontToolsComputesFromTheSameFontFile) {
  const std::vector<std::u16string> strings = {
      u"&&", u"0123456789", u"Pan && Zoom", u"\u00e9l\u00e8ve \u00e0 \u00e7a \u00fc\u00f1\u00ee",
      u"Save failed.", u"WWWWiiii", u"AVATAR To",  // pairs a kerning table would move
  };
  const std::string dir = testsupport::FixtureDir("winapi_gdi_text");
  const std::string list = dir + "/strings.txt";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& s : strings) out << Utf8(s) << "\n";
  }
  Canvas canvas(4, 4, 16);
  for (int face = 0; face < 2; ++face) {
    const std::string file = winapi::test::FaceFile(face);
    ASSERT_NE(file.find(face ? "tahomabd.ttf" : "tahoma.ttf"), std::string::npos)
        << "fonts-wine is not installed (scripts/setup)";
    std::string output;
    std::string command = "/usr/bin/python3 " CLIPSMITH_SOURCE_DIR "/winapi/gdi/tests/text_widths.py " +
                          file + " " + list + " 11 12 13 14 15 16 17 18 19 20";
    ASSERT_EQ(testsupport::Run(command, &output), 0) << "python3-fonttools missing? " << command;
    std::istringstream lines(output);
    int height, index, width, checked = 0;
    while (lines >> height >> index >> width) {
      Selected font(canvas.dc(), height, face ? FW_BOLD : FW_NORMAL);
      EXPECT_EQ(Extent(canvas.dc(), strings[size_t(index)]).cx, width)
          << "height " << height << " string " << index << (face ? " bold" : "");
      ++checked;
    }
    EXPECT_EQ(checked, int(strings.size()) * 10);
  }
}

TEST_F(TextTest, HeightsFollowTheCellEmAndDefaultRules) {
  Canvas canvas(4, 4, 16);
  struct Case {
    LONG height;
    int line_height;
  } cases[] = {{13, 13}, {0, 13}, {-11, 13}, {20, 20}, {-16, 19}};
  for (const Case& c : cases) {
    Selected font(canvas.dc(), c.height);
    EXPECT_EQ(Extent(canvas.dc(), u"Ag").cy, c.line_height) << c.height;
  }
  // A 10-point face at 96 dpi is 13 pixels, the same as the default.
  LONG ten_point = 10 * GetDeviceCaps(canvas.dc(), LOGPIXELSY) / 72;
  EXPECT_EQ(ten_point, 13);
  Selected font(canvas.dc(), ten_point);
  int with_ten = Extent(canvas.dc(), u"Storyboard").cx;
  {
    Selected standard(canvas.dc(), 0);
    EXPECT_EQ(Extent(canvas.dc(), u"Storyboard").cx, with_ten);
  }
  // Weights of 600 and up draw with the bold face.
  Selected semibold(canvas.dc(), 13, FW_SEMIBOLD);
  int bold_width = Extent(canvas.dc(), u"Storyboard").cx;
  Selected light(canvas.dc(), 13, FW_LIGHT);
  EXPECT_GT(bold_width, Extent(canvas.dc(), u"Storyboard").cx);
}

TEST_F(TextTest, FitCountAndPartialExtentsAddUpAdvances) {
  Canvas canvas(4, 4, 16);
  Selected font(canvas.dc(), 13);
  const std::u16string text = u"Hello world";
  int partial[11];
  int fit = -1;
  SIZE size{};
  ASSERT_TRUE(GetTextExtentExPointW(canvas.dc(), text.data(), 11, 1000, &fit, partial, &size));
  EXPECT_EQ(fit, 11);
  EXPECT_EQ(partial[10], size.cx);
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(partial[i], Extent(canvas.dc(), text.substr(0, size_t(i) + 1)).cx) << i;
  // A limit exactly at the end of a character takes it; one pixel less does not.
  ASSERT_TRUE(GetTextExtentExPointW(canvas.dc(), text.data(), 11, partial[4], &fit, nullptr, nullptr));
  EXPECT_EQ(fit, 5);
  ASSERT_TRUE(GetTextExtentExPointW(canvas.dc(), text.data(), 11, partial[4] - 1, &fit, nullptr, nullptr));
  EXPECT_EQ(fit, 4);
  ASSERT_TRUE(GetTextExtentExPointW(canvas.dc(), text.data(), 0, 10, &fit, nullptr, &size));
  EXPECT_EQ(fit, 0);
  EXPECT_EQ(size.cx, 0);
  EXPECT_FALSE(GetTextExtentExPointW(canvas.dc(), nullptr, 3, 10, &fit, nullptr, &size));
  EXPECT_FALSE(GetTextExtentExPointW(canvas.dc(), text.data(), -1, 10, &fit, nullptr, &size));
}

TEST_F(TextTest, CalcRectMeasuresPrefixesLinesAndWrapping) {
  Canvas canvas(4, 4, 16);
  Selected font(canvas.dc(), 13);
  auto calc = [&](const std::u16string& text, UINT format, LONG width = 1000) {
    RECT r{10, 20, 10 + width, 20};
    int height = DrawTextW(canvas.dc(), text.data(), int(text.size()), &r, format | DT_CALCRECT);
    EXPECT_EQ(height, r.bottom - r.top);
    return r;
  };
  const int amp = Extent(canvas.dc(), u"Pan & Zoom").cx;
  EXPECT_EQ(calc(u"Pan && Zoom", DT_SINGLELINE).right, 10 + amp);
  EXPECT_EQ(calc(u"&File", DT_SINGLELINE).right, 10 + Extent(canvas.dc(), u"File").cx);
  EXPECT_EQ(calc(u"Pan && Zoom", DT_SINGLELINE | DT_NOPREFIX).right,
            10 + Extent(canvas.dc(), u"Pan && Zoom").cx);
  RECT single = calc(u"one line", DT_SINGLELINE);
  EXPECT_EQ(single.bottom, 20 + 13);
  RECT two = calc(u"first\nsecond", 0);
  EXPECT_EQ(two.bottom, 20 + 26);
  EXPECT_EQ(two.right, 10 + Extent(canvas.dc(), u"second").cx);
  RECT crlf = calc(u"first\r\nsecond", 0);
  EXPECT_EQ(crlf.right, two.right);
  EXPECT_EQ(calc(u"first\nsecond", DT_SINGLELINE).bottom, 20 + 13);
  // Wrapping breaks at spaces to fit the width and leaves the width alone.
  const int word = Extent(canvas.dc(), u"word").cx;
  RECT wrapped = calc(u"word word word word", DT_WORDBREAK, 2 * word + 5);
  EXPECT_EQ(wrapped.bottom, 20 + 2 * 13);
  EXPECT_EQ(wrapped.right, 10 + 2 * word + 5);
  EXPECT_EQ(calc(u"word word word word", DT_WORDBREAK, word).bottom, 20 + 4 * 13);
  EXPECT_EQ(calc(u"unbreakable", DT_WORDBREAK, 5).bottom, 20 + 13);
  EXPECT_EQ(calc(u"a\nb c", DT_WORDBREAK, Extent(canvas.dc(), u"b").cx).bottom, 20 + 3 * 13);
}

TEST_F(TextTest, AlignmentPlacesTheLineAndClippingKeepsItInside) {
  const std::u16string text = u"Hi";
  Canvas probe(4, 4, 16);
  int width;
  {
    Selected font(probe.dc(), 15);
    width = Extent(probe.dc(), text).cx;
  }
  struct Case {
    UINT format;
    int left;  // where the line starts
  } cases[] = {{DT_SINGLELINE, 10}, {DT_SINGLELINE | DT_CENTER, 10 + (80 - width) / 2},
               {DT_SINGLELINE | DT_RIGHT, 90 - width}};
  for (const Case& c : cases) {
    Canvas canvas(100, 40, 32);
    canvas.FillRaw(0xFFFFFF);
    Selected font(canvas.dc(), 15);
    SetBkMode(canvas.dc(), TRANSPARENT);
    RECT r{10, 5, 90, 35};
    DrawTextW(canvas.dc(), text.data(), -1, &r, c.format | DT_VCENTER);
    RECT ink = Ink(canvas);
    EXPECT_GE(ink.left, c.left) << c.format;
    EXPECT_LE(ink.right, c.left + width + 1) << c.format;
    EXPECT_GT(ink.right - ink.left, width / 2) << c.format;
    // Vertically centred: the cell of 15 rows starts at 5 + (30 - 15) / 2 = 12.
    EXPECT_GE(ink.top, 12);
    EXPECT_LE(ink.bottom, 12 + 15);
  }
  // A rectangle smaller than the text cuts it.
  Canvas canvas(60, 30, 16);
  canvas.FillRaw(0xFFFF);
  Selected font(canvas.dc(), 20);
  RECT r{5, 5, 25, 12};
  DrawTextW(canvas.dc(), u"WWWW", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
  RECT ink = Ink(canvas);
  EXPECT_GE(ink.left, 5);
  EXPECT_GE(ink.top, 5);
  EXPECT_LE(ink.right, 25);
  EXPECT_LE(ink.bottom, 12);
  EXPECT_LT(ink.left, ink.right);
}

TEST_F(TextTest, OpaqueBackgroundFillsTheLineBehindTheText) {
  Canvas canvas(60, 20, 16);
  canvas.FillRaw(0xFFFF);
  Selected font(canvas.dc(), 13);
  SetBkColor(canvas.dc(), RGB(0, 0, 255));
  RECT r{2, 3, 60, 20};
  DrawTextW(canvas.dc(), u"ab", -1, &r, DT_SINGLELINE);
  const int width = Extent(canvas.dc(), u"ab").cx;
  EXPECT_EQ(canvas.Raw(2, 3), 0x001Fu);
  EXPECT_EQ(canvas.Raw(2 + width - 1, 3 + 12), 0x001Fu);
  EXPECT_EQ(canvas.Raw(2 + width, 3), 0xFFFFu);
  EXPECT_EQ(canvas.Raw(2, 3 + 13), 0xFFFFu);
}

TEST_F(TextTest, UnknownFacesFallBackToDejaVuWithAWarning) {
  winapi::test::SetFontFolder("/nonexistent-font-folder");
  testing::internal::CaptureStderr();
  std::string file = winapi::test::FaceFile(0);
  std::string warning = testing::internal::GetCapturedStderr();
  winapi::test::SetFontFolder("");
  EXPECT_NE(file.find("DejaVuSans.ttf"), std::string::npos);
  EXPECT_NE(warning.find("warning"), std::string::npos);
  EXPECT_NE(winapi::test::FaceFile(0).find("tahoma.ttf"), std::string::npos);
}

TEST_F(TextTest, BadTextCallsFail) {
  Canvas canvas(4, 4, 16);
  RECT r{0, 0, 4, 4};
  EXPECT_EQ(DrawTextW(nullptr, u"x", 1, &r, 0), 0);
  EXPECT_EQ(DrawTextW(canvas.dc(), nullptr, 1, &r, 0), 0);
  EXPECT_EQ(DrawTextW(canvas.dc(), u"x", 1, nullptr, 0), 0);
  LOGFONTW huge{};
  huge.lfHeight = 100000;
  EXPECT_EQ(CreateFontIndirectW(&huge), nullptr);
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
  winapi::test::SetStrict(false);
  EXPECT_EQ(DrawTextW(canvas.dc(), u"x", 1, &r, DT_SINGLELINE | DT_EXPANDTABS), 0);
  // An ellipsis on wrapped lines is not provided.
  EXPECT_EQ(DrawTextW(canvas.dc(), u"x", 1, &r, 0x40000 | DT_WORDBREAK), 0);
}

TEST_F(TextTest, ALineTooWideEndsInAnEllipsis) {
  // The same pixels as the characters that fit drawn with "..." after them, for one line and
  // for each line of several; a line that fits stays whole.
  const std::u16string text = u"storyboard and photo movie";
  struct Case {
    std::u16string drawn;
    UINT format;
    int width;
  } cases[] = {{text, DT_SINGLELINE, 60},
               {text + u"\nab", 0, 70},
               {u"ab", DT_SINGLELINE, 60},
               {text, DT_SINGLELINE | DT_END_ELLIPSIS, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Canvas cut(c.width, 40, 16), expected(c.width, 40, 16);
    RECT r{0, 0, c.width, 40};
    // The word ellipsis (0x40000) unless the case asks for the end ellipsis.
    const UINT ellipsis = (c.format & DT_END_ELLIPSIS) ? 0 : 0x40000;
    ASSERT_NE(DrawTextW(cut.dc(), c.drawn.c_str(), -1, &r, c.format | ellipsis), 0);
    auto extent = [&](const std::u16string& part) {
      SIZE size{};
      GetTextExtentExPointW(expected.dc(), part.c_str(), int(part.size()), 0, nullptr, nullptr,
                            &size);
      return size.cx;
    };
    std::u16string lines, line;
    for (size_t i = 0; i <= c.drawn.size(); ++i) {
      if (i < c.drawn.size() && c.drawn[i] != u'\n') {
        line += c.drawn[i];
        continue;
      }
      if (extent(line) > c.width) {
        size_t n = 0;
        while (n < line.size() && extent(line.substr(0, n + 1)) + extent(u"...") <= c.width) ++n;
        line = line.substr(0, n) + u"...";
      }
      lines += (lines.empty() ? u"" : u"\n") + line;
      line.clear();
    }
    ASSERT_NE(DrawTextW(expected.dc(), lines.c_str(), -1, &r, c.format & ~DT_END_ELLIPSIS), 0);
    EXPECT_EQ(winapi::test::ImageOfBitmap(cut.bitmap()).rgb,
              winapi::test::ImageOfBitmap(expected.bitmap()).rgb);
  }
}

TEST_F(TextTest, OneLineSitsOnTheBottom) {
  Canvas bottom(40, 40, 16), top(40, 40, 16);
  RECT r{0, 0, 40, 40};
  ASSERT_NE(DrawTextW(bottom.dc(), u"ab", -1, &r, DT_SINGLELINE | DT_BOTTOM), 0);
  const int height = DrawTextW(top.dc(), u"ab", -1, &r, DT_SINGLELINE);
  ASSERT_GT(height, 0);
  const winapi::test::Image low = winapi::test::ImageOfBitmap(bottom.bitmap());
  const winapi::test::Image high = winapi::test::ImageOfBitmap(top.bitmap());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(low.At(x, 40 - height + y), high.At(x, y));
}

// ---- Golden pictures ----

void CheckGolden(const Canvas& canvas, const std::string& name) {
  const std::string golden = CLIPSMITH_SOURCE_DIR "/winapi/gdi/tests/data/" + name;
  winapi::test::Image image = winapi::test::ImageOfBitmap(canvas.bitmap());
  if (std::getenv("CLIPSMITH_UPDATE_GOLDEN")) {
    ASSERT_TRUE(image.SavePng(golden));
  }
  std::string why;
  // A little room for a rasteriser update; any layout change moves whole glyphs.
  EXPECT_TRUE(image.ComparePng(golden, 24, &why)) << name << ": " << why;
}

// Glyphs blend per colour format without per-pixel dispatch, 5-6-5 two rows or eight pixels at a
// time where the processor has vector registers; every form, the vector ones and the portable
// one, must give what the per-pixel conversions give, on any background, in any colour, at
// sizes whose glyph rows are shorter and longer than eight pixels, in glyphs of odd and even
// heights, cut at the rectangle's edges.
TEST_F(TextTest, PerFormatBlendingMatchesThePerPixelConversions) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const int w = 97, h = 41;
  using winapi::gdi::GlyphBlending;
  for (GlyphBlending form :
       {GlyphBlending::kWidest, GlyphBlending::kEightPixels, GlyphBlending::kPortable})
    for (int bits : {16, 24, 32})
      for (LONG em : {-15, -34})
        for (COLORREF color : {RGB(0, 0, 0), RGB(255, 255, 255), RGB(200, 30, 120), RGB(7, 250, 99)}) {
          Canvas fast(w, h, bits), reference(w, h, bits);
          std::vector<uint32_t> background;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const uint32_t v = next() >> 8;
              fast.SetRaw(x, y, v);
              reference.SetRaw(x, y, v);
              background.push_back(fast.Raw(x, y));
            }
          for (int pass = 0; pass < 2; ++pass) {
            Canvas& c = pass ? reference : fast;
            winapi::gdi::UseReferenceGlyphBlending(pass == 1);
            winapi::gdi::UseGlyphBlending(form);
            Selected font(c.dc(), em, FW_BOLD);
            SetBkMode(c.dc(), TRANSPARENT);
            SetTextColor(c.dc(), color);
            RECT box{-3, 2, w - 3, h};  // cut at the left and right edges
            DrawTextW(c.dc(), u"Wag & Qy 08 MW", -1, &box, DT_LEFT | DT_NOPREFIX);
          }
          winapi::gdi::UseReferenceGlyphBlending(false);
          winapi::gdi::UseGlyphBlending(GlyphBlending::kWidest);
          int covered = 0;  // the text must have covered some of the background
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) covered += fast.Raw(x, y) != background[size_t(y * w + x)];
          ASSERT_GT(covered, 50) << bits << " bits";
          for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(fast.Row(y), reference.Row(y), fast.RowBytes()), 0)
                << "form " << int(form) << ", " << bits << " bits, em " << -em
                << ", colour " << std::hex << color << ", row " << std::dec << y;
        }
}

class TextGolden : public GdiTest {};

TEST_F(TextGolden, CentredLabelWithEscapedAmpersand) {
  Canvas canvas(120, 24, 16);
  RECT all{0, 0, 120, 24};
  FillRect(canvas.dc(), &all, reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1)));
  Selected font(canvas.dc(), 14);
  SetBkMode(canvas.dc(), TRANSPARENT);
  DrawTextW(canvas.dc(), u"Pan && Zoom", -1, &all, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  CheckGolden(canvas, "text_centred.png");
}

TEST_F(TextGolden, WrappedBoldParagraph) {
  Canvas canvas(100, 64, 16);
  canvas.FillRaw(0xFFFF);
  Selected font(canvas.dc(), 15, FW_BOLD);
  SetTextColor(canvas.dc(), RGB(0x08, 0x24, 0x6B));
  RECT r{4, 2, 96, 62};
  DrawTextW(canvas.dc(), u"The battery is low, cannot start Video Editor.", -1, &r, DT_WORDBREAK);
  CheckGolden(canvas, "text_wrapped_bold.png");
}

TEST_F(TextGolden, ItalicUnderlinedRightAlignedOnOpaqueBackground) {
  Canvas canvas(110, 20, 24);
  canvas.FillRaw(0xFFFFFF);
  Selected font(canvas.dc(), -12, FW_NORMAL, true, true);
  SetBkColor(canvas.dc(), RGB(0xB9, 0x7B, 0x59));
  SetTextColor(canvas.dc(), RGB(255, 255, 255));
  RECT r{0, 3, 106, 20};
  DrawTextW(canvas.dc(), u"\u00c9t\u00e9 3:05", -1, &r, DT_SINGLELINE | DT_RIGHT);
  CheckGolden(canvas, "text_italic_underlined.png");
}

}  // namespace
