// Raster operations, the colour and monochrome rules, DIB sections and the DIB-to-device
// path, fills and lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "winapi/gdi/internal/raster.h"
#include "winapi/gdi/tests/canvas.h"

namespace {

// The truth-table reading of a raster operation, one bit at a time.
uint32_t ReferenceRop(uint8_t table, uint32_t p, uint32_t s, uint32_t d, int bits) {
  uint32_t out = 0;
  for (int b = 0; b < bits; ++b) {
    int index = int(p >> b & 1) << 2 | int(s >> b & 1) << 1 | int(d >> b & 1);
    out |= uint32_t(table >> index & 1) << b;
  }
  return out;
}

// A source and destination of distinct values, and a brush, in a format.
struct RopSetup {
  Canvas dst, src;
  HBRUSH brush;
  RopSetup(int bits, COLORREF brush_color) : dst(5, 3, bits), src(5, 3, bits) {
    brush = CreateSolidBrush(brush_color);
    SelectObject(dst.dc(), brush);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        uint32_t seed = uint32_t(x * 0x9E3779B1u ^ y * 0x85EBCA77u);
        dst.SetRaw(x, y, seed & Mask(bits));
        src.SetRaw(x, y, (seed * 2654435761u >> 7) & Mask(bits));
      }
  }
  ~RopSetup() {
    SelectObject(dst.dc(), GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
  }
  static uint32_t Mask(int bits) { return bits == 1 ? 1 : bits == 16 ? 0xFFFF : 0xFFFFFF; }
};

TEST(RopTable, NamedOperationsDoWhatTheirNamesSay) {
  struct Case {
    DWORD rop;
    std::function<uint32_t(uint32_t, uint32_t, uint32_t)> expected;  // (p, s, d)
  } cases[] = {
      {SRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return s; }},
      {SRCPAINT, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
      {SRCAND, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
      {SRCINVERT, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
      {SRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; }},
      {NOTSRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
      {NOTSRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return ~(s | d); }},
      {MERGECOPY, [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
      {MERGEPAINT, [](uint32_t, uint32_t s, uint32_t d) { return ~s | d; }},
      {PATCOPY, [](uint32_t p, uint32_t, uint32_t) { return p; }},
      {PATPAINT, [](uint32_t p, uint32_t s, uint32_t d) { return p | ~s | d; }},
      {PATINVERT, [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
      {DSTINVERT, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
      {BLACKNESS, [](uint32_t, uint32_t, uint32_t) { return 0u; }},
      {WHITENESS, [](uint32_t, uint32_t, uint32_t) { return ~0u; }},
      {0x00B8074Au, [](uint32_t p, uint32_t s, uint32_t d) { return (p & ~s) | (d & s); }},
  };
  const COLORREF brush = RGB(0x5A, 0xC3, 0x0F);
  for (const Case& c : cases) {
    RopSetup setup(32, brush);
    const uint32_t p = 0x5AC30F;  // the brush as 0x00RRGGBB
    std::vector<uint32_t> before_dst(15), before_src(15);
    for (int i = 0; i < 15; ++i)
      before_dst[i] = setup.dst.Raw(i % 5, i / 5), before_src[i] = setup.src.Raw(i % 5, i / 5);
    ASSERT_TRUE(BitBlt(setup.dst.dc(), 0, 0, 5, 3, setup.src.dc(), 0, 0, c.rop));
    for (int i = 0; i < 15; ++i)
      EXPECT_EQ(setup.dst.Raw(i % 5, i / 5), c.expected(p, before_src[i], before_dst[i]) & 0xFFFFFF)
          << std::hex << "rop " << c.rop << " pixel " << i;
  }
}

TEST(RopTable, EveryOperationFollowsItsTruthTableAtEveryDepth) {
  for (int bits : {1, 16, 24, 32}) {
    for (int table = 0; table < 256; ++table) {
      RopSetup setup(bits, RGB(0xFF, 0xFF, 0xFF));
      const uint32_t p = bits == 1 ? 1 : bits == 16 ? 0xFFFF : 0xFFFFFF;
      uint32_t d[15], s[15];
      for (int i = 0; i < 15; ++i) d[i] = setup.dst.Raw(i % 5, i / 5), s[i] = setup.src.Raw(i % 5, i / 5);
      ASSERT_TRUE(BitBlt(setup.dst.dc(), 0, 0, 5, 3, setup.src.dc(), 0, 0, DWORD(table) << 16));
      const int width = bits == 1 ? 1 : bits == 16 ? 16 : 24;
      for (int i = 0; i < 15; ++i)
        ASSERT_EQ(setup.dst.Raw(i % 5, i / 5), ReferenceRop(uint8_t(table), p, s[i], d[i], width))
            << "bits " << bits << " table " << table << " pixel " << i;
    }
  }
}

TEST(RopTable, PortableRowOperationMatchesTheTableOnOddLengths) {
  uint8_t p[19], s[19], d[19];
  for (int i = 0; i < 19; ++i) p[i] = uint8_t(i * 37), s[i] = uint8_t(i * 101 + 7), d[i] = uint8_t(i * 59 + 3);
  for (int table = 0; table < 256; ++table) {
    uint8_t out[19];
    std::memcpy(out, d, 19);
    winapi::gdi::ApplyRop(uint8_t(table), p, s, out, 19);
    for (int i = 0; i < 19; ++i) ASSERT_EQ(out[i], ReferenceRop(uint8_t(table), p[i], s[i], d[i], 8));
  }
}

// The row paths for masks and transparent pictures (monochrome to and from colour, a
// destination an operation does not read, monochrome rows stored a byte at a time, whole mask
// rows made and combined eight pixels at a time) must give what the per-pixel conversions
// give: every pair of formats, unstretched and stretched, columns from a byte's start and from
// inside one, and operations that read and ignore each operand.
TEST(RasterPaths, RowPathsMatchThePerPixelConversions) {
  using winapi::gdi::PixelFormat;
  const PixelFormat formats[] = {PixelFormat::kMono, PixelFormat::kRgb565, PixelFormat::kRgb555,
                                 PixelFormat::kBgr24, PixelFormat::kBgrx32};
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  auto noise = [&](winapi::gdi::OwnedSurface& o) {
    for (uint8_t& b : o.storage) b = uint8_t(next() >> 24);
  };
  for (PixelFormat sf : formats)
    for (PixelFormat df : formats)
      for (uint8_t table : {0xCC, 0x66, 0x88, 0xEE, 0x33, 0xB8, 0xE2, 0x5A, 0x99})
        for (bool stretched : {false, true})
        for (int left : {3, 8}) {
          winapi::gdi::OwnedSurface src, fast, reference;
          ASSERT_TRUE(winapi::gdi::MakeSurface(23, 7, sf, &src));
          ASSERT_TRUE(winapi::gdi::MakeSurface(29, 9, df, &fast));
          noise(src);
          noise(fast);
          // Keyed colours must occur: a few source pixels take the background colour.
          const COLORREF key = RGB(255, 0, 255);
          for (int i = 0; i < 20; ++i)
            src.surface.Set(int(next() % 23), int(next() % 7),
                            winapi::gdi::PackColor(sf, key));
          reference = fast;
          reference.surface.top = reference.storage.data();
          // 21 columns from column 3 (bytes split in monochrome) or from a byte's start
          const RECT r{left, 1, left + 21, 8};
          int x_map[21], y_map[7];
          for (int i = 0; i < 21; ++i) x_map[i] = stretched ? i * 23 / 21 : i + 1;
          for (int i = 0; i < 7; ++i) y_map[i] = stretched ? i * 5 / 7 : i;
          const winapi::gdi::BlitSource source{&src.surface, x_map, y_map};
          const winapi::gdi::ColorRules rules{key, RGB(10, 200, 30), RGB(250, 5, 77)};
          const uint32_t pattern = winapi::gdi::PackColor(df, RGB(90, 60, 30));
          winapi::gdi::UseReferenceRasterPaths(true);
          winapi::gdi::RopRect(reference.surface, r, source, pattern, table, rules);
          winapi::gdi::UseReferenceRasterPaths(false);
          winapi::gdi::RopRect(fast.surface, r, source, pattern, table, rules);
          ASSERT_EQ(fast.storage, reference.storage)
              << "formats " << int(sf) << " -> " << int(df) << ", table " << int(table)
              << (stretched ? ", stretched" : "") << ", from column " << left;
        }
}

class ColorRulesTest : public GdiTest {};

TEST_F(ColorRulesTest, ColourToMonoMarksTheSourceBackgroundColourInEveryFormat) {
  struct Case {
    DibSpec spec;
    uint32_t key, near_key;  // magenta, and a colour one step away
  } cases[] = {
      {DibSpec{4, 2, 16}, kMagenta565, 0xF81E},
      {DibSpec{4, 2, 16, true, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}}, 0x7C1F, 0x7C1E},
      {DibSpec{4, 2, 24}, 0xFF00FF, 0xFF00FE},
      {DibSpec{4, 2, 32}, 0xFF00FF, 0xFE00FF},
  };
  for (const Case& c : cases) {
    Canvas picture(c.spec);
    picture.FillRaw(0);
    picture.SetRaw(0, 0, c.key);
    picture.SetRaw(3, 1, c.key);
    picture.SetRaw(1, 0, c.near_key);
    SetBkColor(picture.dc(), kMagenta);
    HDC mask_dc = CreateCompatibleDC(nullptr);
    HBITMAP mask = CreateBitmap(4, 2, 1, 1, nullptr);
    ASSERT_NE(mask, nullptr);
    HGDIOBJ old = SelectObject(mask_dc, mask);
    ASSERT_TRUE(BitBlt(mask_dc, 0, 0, 4, 2, picture.dc(), 0, 0, SRCCOPY));
    winapi::test::Image image = winapi::test::ImageOfBitmap(mask);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        bool keyed = (x == 0 && y == 0) || (x == 3 && y == 1);
        EXPECT_EQ(image.At(x, y), keyed ? RGB(255, 255, 255) : RGB(0, 0, 0))
            << c.spec.bits << " bits at " << x << "," << y;
      }
    SelectObject(mask_dc, old);
    DeleteObject(mask);
    DeleteDC(mask_dc);
  }
}

TEST_F(ColorRulesTest, MonoToColourTakesTheDestinationBackgroundAndTextColours) {
  HDC mask_dc = CreateCompatibleDC(nullptr);
  HBITMAP mask = CreateBitmap(2, 1, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(mask_dc, mask);
  ASSERT_TRUE(BitBlt(mask_dc, 0, 0, 1, 1, nullptr, 0, 0, WHITENESS));  // pixel 0 is 1
  ASSERT_TRUE(BitBlt(mask_dc, 1, 0, 1, 1, nullptr, 0, 0, BLACKNESS));  // pixel 1 is 0
  Canvas dst(2, 1, 16);
  SetBkColor(dst.dc(), RGB(255, 0, 0));
  SetTextColor(dst.dc(), RGB(0, 0, 255));
  ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 2, 1, mask_dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.Raw(0, 0), 0xF800u);
  EXPECT_EQ(dst.Raw(1, 0), 0x001Fu);
  SelectObject(mask_dc, old);
  DeleteObject(mask);
  DeleteDC(mask_dc);
}

// The owner-drawn controls' transparent picture: SRCINVERT the picture, SRCAND a mask made
// with magenta as the source background, SRCINVERT the picture again.
TEST_F(ColorRulesTest, MagentaKeyedMaskBlitLeavesTheBackgroundWherePictureIsMagenta) {
  const int w = 6, h = 4;
  Canvas screen(w, h, 16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) screen.SetRaw(x, y, uint32_t(0x0100 * x + 0x21 * y + 0x0400));
  Canvas picture(w, h, 16);
  picture.FillRaw(kMagenta565);
  for (int y = 1; y < 3; ++y)
    for (int x = 2; x < 5; ++x) picture.SetRaw(x, y, 0x07E0);  // a green block
  std::vector<uint32_t> background;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) background.push_back(screen.Raw(x, y));

  HDC mask_dc = CreateCompatibleDC(screen.dc());
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
  HGDIOBJ old_mask = SelectObject(mask_dc, mask);
  COLORREF old_bk = SetBkColor(picture.dc(), kMagenta);
  ASSERT_TRUE(BitBlt(mask_dc, 0, 0, w, h, picture.dc(), 0, 0, SRCCOPY));
  SetBkColor(picture.dc(), old_bk);
  COLORREF screen_bk = SetBkColor(screen.dc(), RGB(255, 255, 255));
  COLORREF screen_text = SetTextColor(screen.dc(), RGB(0, 0, 0));
  ASSERT_TRUE(BitBlt(screen.dc(), 0, 0, w, h, picture.dc(), 0, 0, SRCINVERT));
  ASSERT_TRUE(BitBlt(screen.dc(), 0, 0, w, h, mask_dc, 0, 0, SRCAND));
  ASSERT_TRUE(BitBlt(screen.dc(), 0, 0, w, h, picture.dc(), 0, 0, SRCINVERT));
  SetBkColor(screen.dc(), screen_bk);
  SetTextColor(screen.dc(), screen_text);

  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool block = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(screen.Raw(x, y), block ? 0x07E0u : background[size_t(y * w + x)]) << x << "," << y;
    }
  SelectObject(mask_dc, old_mask);
  DeleteObject(mask);
  DeleteDC(mask_dc);
}

class DibTest : public GdiTest {};

TEST_F(DibTest, SectionsOfEveryFormatPlacePixelsWhereTheHeaderSays) {
  struct Case {
    DibSpec spec;
    uint32_t raw;
    COLORREF color;
  } cases[] = {
      {DibSpec{5, 4, 16, true}, 0xF800, RGB(255, 0, 0)},  // 16-bit BI_RGB is 5-6-5
      {DibSpec{5, 4, 16, false}, 0x07E0, RGB(0, 255, 0)},
      {DibSpec{5, 4, 16, true, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}}, 0x001F, RGB(0, 0, 255)},
      {DibSpec{5, 4, 16, false, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}}, 0x7C00, RGB(255, 0, 0)},
      {DibSpec{5, 4, 24, true}, 0x00FF00, RGB(0, 255, 0)},
      {DibSpec{5, 4, 24, false}, 0x0000FF, RGB(0, 0, 255)},
      {DibSpec{5, 4, 32, false}, 0xFF0000, RGB(255, 0, 0)},
      {DibSpec{5, 4, 1, true}, 1, RGB(255, 255, 255)},
      {DibSpec{5, 4, 1, false}, 1, RGB(255, 255, 255)},
  };
  for (const Case& c : cases) {
    Canvas dib(c.spec);
    dib.SetRaw(3, 1, c.raw);
    Canvas out(5, 4, 32);
    ASSERT_TRUE(BitBlt(out.dc(), 0, 0, 5, 4, dib.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(out.Color(3, 1), c.color) << c.spec.bits << " bits, top-down " << c.spec.top_down;
    EXPECT_EQ(out.Color(3, 2), RGB(0, 0, 0));
    BITMAP info{};
    ASSERT_EQ(GetObjectW(dib.bitmap(), sizeof(info), &info), int(sizeof(info)));
    EXPECT_EQ(info.bmWidth, 5);
    EXPECT_EQ(info.bmHeight, 4);
    EXPECT_EQ(info.bmBitsPixel, c.spec.bits);
    EXPECT_EQ(size_t(info.bmWidthBytes), dib.RowBytes());
  }
}

TEST_F(DibTest, ADibSectionGivesBackTheHeaderItWasMadeFrom) {
  DibSpec spec{6, 3, 16, true, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}};
  DibInfo made = MakeDibInfo(spec);
  made.header.biXPelsPerMeter = 3780;
  made.header.biYPelsPerMeter = 2835;
  made.header.biClrImportant = 7;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&made), DIB_RGB_COLORS,
                                 &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  DIBSECTION section{};
  ASSERT_EQ(GetObjectW(dib, sizeof section, &section), int(sizeof section));
  EXPECT_EQ(section.dsBm.bmWidth, 6);
  EXPECT_EQ(section.dsBm.bmHeight, 3);
  EXPECT_EQ(section.dsBm.bmBits, bits);
  EXPECT_EQ(section.dsBmih.biSize, sizeof(BITMAPINFOHEADER));
  EXPECT_EQ(section.dsBmih.biHeight, -3);
  EXPECT_EQ(section.dsBmih.biCompression, DWORD(BI_BITFIELDS));
  EXPECT_EQ(section.dsBmih.biXPelsPerMeter, 3780);
  EXPECT_EQ(section.dsBmih.biYPelsPerMeter, 2835);
  EXPECT_EQ(section.dsBmih.biClrImportant, 7u);
  EXPECT_EQ(section.dsBitfields[0], 0x7C00u);
  EXPECT_EQ(section.dsBitfields[2], 0x001Fu);
  // A smaller buffer gets the plain description only.
  BITMAP plain{};
  EXPECT_EQ(GetObjectW(dib, sizeof plain, &plain), int(sizeof plain));
  EXPECT_EQ(plain.bmBits, bits);
  DeleteObject(dib);
  // A device-dependent bitmap has no DIB header to give.
  Canvas c(2, 2, 32);
  HBITMAP compatible = CreateCompatibleBitmap(c.dc(), 2, 2);
  ASSERT_NE(compatible, nullptr);
  EXPECT_EQ(GetObjectW(compatible, sizeof section, &section), int(sizeof(BITMAP)));
  DeleteObject(compatible);
}

TEST_F(DibTest, SetDIBitsToDeviceCountsABottomUpPictureFromItsBottomRow) {
  // Picture row r (top row 0) holds the value 0x100 + r in every pixel.
  const int w = 4, h = 8;
  for (bool top_down : {false, true}) {
    DibInfo info = MakeDibInfo(DibSpec{w, h, 16, top_down});
    std::vector<uint16_t> rows(size_t(w) * h);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x)
        rows[size_t(top_down ? r : h - 1 - r) * w + x] = uint16_t(0x100 + r);
    Canvas out(w, 3, 16);
    out.FillRaw(0xFFFF);
    // The owner-drawn image's origin: (0, height - rectangle height) shows the top rows of a
    // bottom-up picture; a top-down one shows them from (0, 0).
    int origin_y = top_down ? 0 : h - 3;
    EXPECT_EQ(SetDIBitsToDevice(out.dc(), 0, 0, w, 3, 0, origin_y, 0, h, rows.data(),
                                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS),
              h);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(out.Raw(2, y), uint32_t(0x100 + y)) << top_down;
  }
}

TEST_F(DibTest, SetDIBitsToDeviceTakesABandOfScanLines) {
  const int w = 2, h = 8;
  DibInfo info = MakeDibInfo(DibSpec{w, h, 16, false});
  // Scan lines 2..5 counted from the bottom: picture rows 5, 4, 3, 2 from the top.
  std::vector<uint16_t> band(size_t(w) * 4);
  for (int k = 0; k < 4; ++k) band[size_t(k) * w] = band[size_t(k) * w + 1] = uint16_t(0x200 + 7 - (2 + k));
  Canvas out(w, h, 16);
  out.FillRaw(0xFFFF);
  EXPECT_EQ(SetDIBitsToDevice(out.dc(), 0, 0, w, h, 0, 0, 2, 4, band.data(),
                              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS),
            4);
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(out.Raw(0, y), y >= 2 && y <= 5 ? uint32_t(0x200 + y) : 0xFFFFu) << y;
}

TEST_F(DibTest, StretchBltTakesTheNearestPixel) {
  Canvas src(4, 2, 32);
  for (int x = 0; x < 4; ++x) src.SetRaw(x, 0, uint32_t(0x10 * (x + 1))), src.SetRaw(x, 1, uint32_t(0x1000 * (x + 1)));
  Canvas down(2, 1, 32);
  ASSERT_TRUE(StretchBlt(down.dc(), 0, 0, 2, 1, src.dc(), 0, 0, 4, 2, SRCCOPY));
  EXPECT_EQ(down.Raw(0, 0), 0x2000u);  // column 1 of row 1: the centres of 2 out of 4 and 2
  EXPECT_EQ(down.Raw(1, 0), 0x4000u);
  Canvas up(8, 4, 32);
  ASSERT_TRUE(StretchBlt(up.dc(), 0, 0, 8, 4, src.dc(), 0, 0, 4, 2, SRCCOPY));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(up.Raw(x, y), src.Raw(x / 2, y / 2)) << x << "," << y;
}

// Each destination column takes the source column under its centre, (2i + 1) * sw / (2 * dw),
// for any pair of widths, offsets on either side and a destination cut by its edges.
// At every depth, with the vector shuffles and without: widening fills runs of one source
// pixel, or shuffles windows of the source row, which must neither spill past the rectangle
// nor leave a column of another pixel, and read no further than the source row's end.
TEST_F(DibTest, StretchingTakesTheColumnUnderEachCentreAtEverySize) {
  for (bool portable : {false, true})
  for (int bits : {16, 24, 32}) {
    winapi::gdi::UsePortableStretching(portable);
    Canvas src(37, 1, bits);
    for (int x = 0; x < 37; ++x) src.SetRaw(x, 0, uint32_t(x + 1));
    for (int sw : {1, 2, 3, 7, 36, 37})
      for (int dw : {1, 2, 5, 16, 37, 50, 111})
        for (int dx : {-9, 0, 4})
          for (int sx : {-2, 0, 1}) {
            Canvas out(60, 1, bits);
            out.FillRaw(0);
            ASSERT_TRUE(StretchBlt(out.dc(), dx, 0, dw, 1, src.dc(), sx, 0, sw, 1, SRCCOPY));
            for (int x = 0; x < 60; ++x) {
              const int i = x - dx;
              uint32_t expected = 0;
              if (i >= 0 && i < dw) {
                const int64_t s = sx + (2 * int64_t(i) + 1) * sw / (2 * int64_t(dw));
                if (s >= 0 && s < 37) expected = uint32_t(s + 1);
              }
              ASSERT_EQ(out.Raw(x, 0), expected)
                  << (portable ? "portable, " : "") << bits << " bits, source " << sx << "+"
                  << sw << ", destination " << dx << "+" << dw << ", x " << x;
            }
          }
  }
  winapi::gdi::UsePortableStretching(false);
}

// Copies between bitmaps of every row length, below and above 32 bytes and past the short-row
// limit, at every depth:
// each pixel lands where it should and nothing next to the rectangle changes.
TEST_F(DibTest, CopiesOfEveryRowLengthMoveThePixelsAndNothingElse) {
  for (int bits : {16, 24, 32})
    for (int w : {1, 2, 3, 5, 7, 8, 11, 16, 21, 43, 64, 85, 86, 90}) {
      Canvas src(w + 3, 3, bits), out(w + 6, 4, bits);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w + 3; ++x) src.SetRaw(x, y, uint32_t(0x10000 * y + 7 * x + 1));
      out.FillRaw(0x5A5A5A);
      const uint32_t fill = out.Raw(0, 0);
      ASSERT_TRUE(BitBlt(out.dc(), 2, 1, w, 2, src.dc(), 1, 1, SRCCOPY));
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w + 6; ++x) {
          const bool inside = x >= 2 && x < w + 2 && y >= 1 && y < 3;
          ASSERT_EQ(out.Raw(x, y), inside ? src.Raw(x - 1, y) : fill)
              << bits << " bits, width " << w << ", " << x << "," << y;
        }
    }
}

TEST_F(DibTest, BlitWithinOneBitmapMovesPixelsLikeACopy) {
  Canvas c(6, 6, 16);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) c.SetRaw(x, y, uint32_t(y * 16 + x));
  ASSERT_TRUE(BitBlt(c.dc(), 1, 1, 5, 5, c.dc(), 0, 0, SRCCOPY));  // overlapping, down-right
  for (int y = 1; y < 6; ++y)
    for (int x = 1; x < 6; ++x) EXPECT_EQ(c.Raw(x, y), uint32_t((y - 1) * 16 + x - 1));
  ASSERT_TRUE(BitBlt(c.dc(), 0, 0, 5, 5, c.dc(), 1, 1, NOTSRCCOPY));  // up-left, general path
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(c.Raw(x, y), uint32_t(~(y * 16 + x) & 0xFFFF));
}

class FillTest : public GdiTest {};

TEST_F(FillTest, BrushesOfEveryKindFillTheRectangleOnly) {
  HBRUSH solid = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
  struct Case {
    HBRUSH brush;
    COLORREF color;
  } cases[] = {
      {solid, RGB(0x12, 0x34, 0x56)},
      {reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), RGB(0, 0, 0)},
      {reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1)), GetSysColor(COLOR_BTNFACE)},
      {GetSysColorBrush(COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHT)},
  };
  for (const Case& c : cases) {
    Canvas canvas(6, 6, 32);
    canvas.FillRaw(0x777777);
    RECT r{1, 2, 4, 9};  // runs past the bottom of the bitmap
    EXPECT_NE(FillRect(canvas.dc(), &r, c.brush), 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        bool inside = x >= 1 && x < 4 && y >= 2;
        EXPECT_EQ(canvas.Color(x, y), inside ? c.color : RGB(0x77, 0x77, 0x77));
      }
  }
  Canvas canvas(2, 2, 32);
  RECT all{0, 0, 2, 2};
  EXPECT_NE(FillRect(canvas.dc(), &all, reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 0);
  EXPECT_EQ(canvas.Raw(0, 0), 0u);
  DeleteObject(solid);
}

// White and black fill whole bitmaps a block at a time where rows follow without padding,
// row by row where they do not: every pixel of every row either way, at every depth.
TEST_F(FillTest, WholeBitmapFillsReachEveryRow) {
  for (int bits : {16, 24, 32})
    for (int width : {4, 3, 5})
      for (int stock : {WHITE_BRUSH, BLACK_BRUSH, GRAY_BRUSH}) {
        Canvas canvas(width, 7, bits);
        canvas.FillRaw(0x5A5A5A);
        RECT all{0, 0, width, 7};
        ASSERT_NE(FillRect(canvas.dc(), &all, reinterpret_cast<HBRUSH>(GetStockObject(stock))), 0);
        const COLORREF want = stock == WHITE_BRUSH   ? RGB(255, 255, 255)
                              : stock == BLACK_BRUSH ? RGB(0, 0, 0)
                                                     : canvas.Color(0, 0);
        for (int y = 0; y < 7; ++y)
          for (int x = 0; x < width; ++x)
            ASSERT_EQ(canvas.Color(x, y), want) << bits << " bits, width " << width << ", "
                                                << x << "," << y;
        if (stock == GRAY_BRUSH) {
          EXPECT_NE(canvas.Color(0, 0), RGB(0x5A, 0x5A, 0x5A));
        }
      }
}

// Which pixels of a 12x12 canvas a pen drew.
std::vector<std::string> Drawn(const Canvas& c) {
  std::vector<std::string> rows;
  for (int y = 0; y < c.height(); ++y) {
    std::string row;
    for (int x = 0; x < c.width(); ++x) row += c.Raw(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST_F(FillTest, PensCoverTheirWidthAcrossThePath) {
  Canvas c(12, 12, 16);
  HPEN thin = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(c.dc(), thin);
  // A closed outline: every corner once, the last point not drawn again.
  POINT box[] = {{1, 1}, {5, 1}, {5, 4}, {1, 4}, {1, 1}};
  ASSERT_TRUE(Polyline(c.dc(), box, 5));
  // A segment without its end point.
  POINT seg[] = {{7, 1}, {10, 1}};
  ASSERT_TRUE(Polyline(c.dc(), seg, 2));
  HPEN wide = CreatePen(PS_SOLID, 3, RGB(255, 255, 255));
  SelectObject(c.dc(), wide);
  POINT bar[] = {{2, 8}, {6, 8}};  // rows 7 to 9, the end point and one pixel past each end
  ASSERT_TRUE(Polyline(c.dc(), bar, 2));
  EXPECT_EQ(Drawn(c), (std::vector<std::string>{
                          "............",
                          ".#####.###..",
                          ".#...#......",
                          ".#...#......",
                          ".#####......",
                          "............",
                          "............",
                          ".#######....",
                          ".#######....",
                          ".#######....",
                          "............",
                          "............",
                      }));
  SelectObject(c.dc(), old);
  DeleteObject(thin);
  DeleteObject(wide);
}

TEST_F(FillTest, SlantedLinesFollowBresenhamWithoutTheirLastPixel) {
  Canvas c(6, 4, 16);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(c.dc(), pen);
  POINT line[] = {{0, 0}, {4, 2}};
  ASSERT_TRUE(Polyline(c.dc(), line, 2));
  EXPECT_EQ(Drawn(c), (std::vector<std::string>{"#.....", ".##...", "...#..", "......"}));
  SelectObject(c.dc(), old);
  DeleteObject(pen);
}

class BadInputTest : public GdiTest {};

TEST_F(BadInputTest, DeadAndWrongHandlesFailWithTheirError) {
  Canvas c(4, 4, 16);
  HDC dead = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(dead));
  HBITMAP gone = CreateCompatibleBitmap(c.dc(), 2, 2);
  ASSERT_TRUE(DeleteObject(gone));
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when it failed
    DWORD error;
  } cases[] = {
      {"blit to no DC", [&] { return !BitBlt(nullptr, 0, 0, 1, 1, c.dc(), 0, 0, SRCCOPY); }, ERROR_INVALID_HANDLE},
      {"blit to a deleted DC", [&] { return !BitBlt(dead, 0, 0, 1, 1, c.dc(), 0, 0, SRCCOPY); }, ERROR_INVALID_HANDLE},
      {"blit from no DC", [&] { return !BitBlt(c.dc(), 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY); }, ERROR_INVALID_HANDLE},
      {"select a deleted bitmap", [&] { return !SelectObject(c.dc(), gone); }, ERROR_INVALID_HANDLE},
      {"delete a DC twice", [&] { return !DeleteDC(dead); }, ERROR_INVALID_HANDLE},
      {"a DC handle as an object", [&] { return !DeleteObject(reinterpret_cast<HGDIOBJ>(c.dc())); }, ERROR_INVALID_HANDLE},
      {"fill with a deleted brush", [&] {
         HBRUSH b = CreateSolidBrush(0);
         DeleteObject(b);
         RECT r{0, 0, 1, 1};
         return !FillRect(c.dc(), &r, b);
       }, ERROR_INVALID_HANDLE},
      {"negative bitmap", [&] { return !CreateCompatibleBitmap(c.dc(), -1, 4); }, ERROR_INVALID_PARAMETER},
      {"empty bitmap", [&] { return !CreateCompatibleBitmap(c.dc(), 4, 0); }, ERROR_INVALID_PARAMETER},
      {"huge bitmap", [&] { return !CreateCompatibleBitmap(c.dc(), 100000, 100000); }, ERROR_INVALID_PARAMETER},
      {"negative blit extent", [&] {
         winapi::test::SetStrict(false);
         bool failed = !BitBlt(c.dc(), 0, 0, -2, 2, c.dc(), 0, 0, SRCCOPY);
         winapi::test::SetStrict(true);
         return failed;
       }, ERROR_INVALID_PARAMETER},
      {"huge coordinates", [&] { return !BitBlt(c.dc(), INT32_MAX - 1, 0, 5, 5, c.dc(), 0, 0, SRCCOPY); }, ERROR_INVALID_PARAMETER},
      {"one-point line", [&] {
         POINT p{0, 0};
         return !Polyline(c.dc(), &p, 1);
       }, ERROR_INVALID_PARAMETER},
      {"DIB bits without a header", [&] {
         uint16_t px = 0;
         return !SetDIBitsToDevice(c.dc(), 0, 0, 1, 1, 0, 0, 0, 1, &px, nullptr, DIB_RGB_COLORS);
       }, ERROR_INVALID_PARAMETER},
  };
  for (const Case& k : cases) {
    SetLastError(0);
    EXPECT_TRUE(k.call()) << k.what;
    EXPECT_EQ(GetLastError(), k.error) << k.what;
  }
}

TEST_F(BadInputTest, ABitmapDrawsThroughOneDcAtATimeAndIsNotDeletedWhileSelected) {
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(a, 4, 4);
  HGDIOBJ old_a = SelectObject(a, bitmap);
  ASSERT_NE(old_a, nullptr);
  SetLastError(0);
  EXPECT_EQ(SelectObject(b, bitmap), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(SelectObject(a, old_a), bitmap);
  EXPECT_NE(SelectObject(b, bitmap), nullptr);
  EXPECT_TRUE(DeleteDC(b));  // deleting the DC lets the bitmap go
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(GetObjectType(bitmap), 0u);
  EXPECT_TRUE(DeleteDC(a));
}

TEST_F(BadInputTest, SelfContradictingDibHeadersAreRefused) {
  struct Case {
    const char* what;
    std::function<void(BITMAPINFOHEADER&, DWORD*)> spoil;
  } cases[] = {
      {"two planes", [](BITMAPINFOHEADER& h, DWORD*) { h.biPlanes = 2; }},
      {"short header", [](BITMAPINFOHEADER& h, DWORD*) { h.biSize = 12; }},
      {"no width", [](BITMAPINFOHEADER& h, DWORD*) { h.biWidth = 0; }},
      {"negative width", [](BITMAPINFOHEADER& h, DWORD*) { h.biWidth = -4; }},
      {"no height", [](BITMAPINFOHEADER& h, DWORD*) { h.biHeight = 0; }},
      {"huge", [](BITMAPINFOHEADER& h, DWORD*) { h.biWidth = 1 << 30; }},
      {"7 bits", [](BITMAPINFOHEADER& h, DWORD*) { h.biBitCount = 7; }},
      {"image size too small", [](BITMAPINFOHEADER& h, DWORD*) { h.biSizeImage = 10; }},
      {"masks of no known layout", [](BITMAPINFOHEADER& h, DWORD* m) {
         h.biCompression = BI_BITFIELDS, m[0] = 0xF000, m[1] = 0x0FF0, m[2] = 0x000F;
       }},
      {"bit fields at 24 bits", [](BITMAPINFOHEADER& h, DWORD* m) {
         h.biBitCount = 24, h.biCompression = BI_BITFIELDS, m[0] = 0xF800, m[1] = 0x07E0, m[2] = 0x1F;
       }},
      {"three colours at 1 bit", [](BITMAPINFOHEADER& h, DWORD*) { h.biBitCount = 1, h.biClrUsed = 3; }},
  };
  Canvas c(4, 4, 16);
  for (const Case& k : cases) {
    DibInfo info = MakeDibInfo(DibSpec{4, 4, 16});
    k.spoil(info.header, info.extra);
    void* bits = reinterpret_cast<void*>(1);
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << k.what;
    EXPECT_EQ(bits, nullptr) << k.what;
    EXPECT_NE(GetLastError(), 0u) << k.what;
    std::vector<uint8_t> pixels(64);
    EXPECT_EQ(SetDIBitsToDevice(c.dc(), 0, 0, 4, 4, 0, 0, 0, 4, pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 0) << k.what;
  }
}

TEST_F(BadInputTest, RectanglesOutsideTheSurfaceTouchNothingOutside) {
  // Both canvases sit in guarded memory under the sanitizers; the checks are that nothing
  // outside the bitmap changed and nothing inside beyond the visible part.
  Canvas small(4, 4, 24);
  Canvas big(16, 16, 24);
  big.FillRaw(0x123456);
  for (auto [x, y] : {std::pair{-20, -20}, {2, 2}, {-2, 3}, {3, -2}, {100, 0}, {-10, -10}}) {
    small.FillRaw(0);
    ASSERT_TRUE(BitBlt(small.dc(), x, y, 16, 16, big.dc(), 0, 0, SRCCOPY));
    ASSERT_TRUE(BitBlt(small.dc(), 0, 0, 16, 16, big.dc(), x, y, SRCINVERT));
    ASSERT_TRUE(StretchBlt(small.dc(), x, y, 40, 3, big.dc(), -5, -5, 30, 30, SRCCOPY));
    RECT r{x, y, x + 50, y + 50};
    ASSERT_NE(FillRect(small.dc(), &r, reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))), 0);
    POINT line[] = {{x, y}, {x + 30, y + 7}, {-x, 40}};
    ASSERT_TRUE(Polyline(small.dc(), line, 3));
  }
}

TEST_F(BadInputTest, UnsupportedCombinationsFailLoudlyOrWithTheirResult) {
  winapi::test::SetStrict(false);
  DibInfo info = MakeDibInfo(DibSpec{4, 4, 8});
  EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(CreateBitmap(4, 4, 1, 16, nullptr), nullptr);
  EXPECT_EQ(CreatePen(2, 1, 0), nullptr);
  winapi::test::SetStrict(true);
  EXPECT_DEATH(CreateBitmap(4, 4, 1, 16, nullptr), "unsupported call");
}

class QueryTest : public GdiTest {};

TEST_F(QueryTest, DeviceCapsAndDisplaySettingsFollowTheScreen) {
  HDC screen = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 240);
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 320);
  EXPECT_EQ(ExtEscape(screen, GETRAWFRAMEBUFFER, 0, nullptr, 24, nullptr), 0);
  ASSERT_TRUE(winapi::test::SetScreen(320, 240, 24, 90));
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 24);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 320);
  HBITMAP made = CreateCompatibleBitmap(screen, 2, 2);  // a fresh memory DC is the screen's
  BITMAP info{};
  GetObjectW(made, sizeof(info), &info);
  EXPECT_EQ(info.bmBitsPixel, 24);
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  mode.dmFields = DM_DISPLAYORIENTATION;
  EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(mode.dmDisplayOrientation, DWORD(DMDO_90));
  EXPECT_FALSE(winapi::test::SetScreen(240, 320, 8));
  DeleteObject(made);
  DeleteDC(screen);
}

}  // namespace
