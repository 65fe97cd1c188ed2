// Pictures drawn from archive items, checked on the screen: the top-left part of unstretched
// pictures, stretched pictures filling their rectangle, the transparent colour, and items whose
// headers lie.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/button_ctrl.h"
#include "framework/ctrl_draw.h"
#include "framework/tests/ctl_fixture.h"
#include "tools/uiart/dib.h"
#include "winapi/user/testing.h"

namespace ctltest {
namespace {

constexpr COLORREF kImageRed = RGB(255, 0, 0), kImageGreen = RGB(0, 255, 0), kImageBlue = RGB(0, 0, 255),
                   kImageBlack = RGB(0, 0, 0), kImageWhite = RGB(255, 255, 255),
                   kMagenta = RGB(255, 0, 255);

// Quadrants red, green (top), blue, black (bottom).
Canvas Quadrants(int size) {
  Canvas c(size, size, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      c.Set(x, y, y < size / 2 ? (x < size / 2 ? 0xFF0000 : 0x00FF00)
                               : (x < size / 2 ? 0x0000FF : 0x000000));
  return c;
}

class ImageTest : public CtlTest {};

TEST_F(ImageTest, OpaqueUnstretchedShowsTheTopLeftPart) {
  ArchiveBuilder archive;
  // A 40x40 picture in a 30x15 button: its top-left 30x15, all red.
  archive.Image("BTN1", RECT{10, 10, 40, 25}, {Quadrants(40)});
  StartHost(archive, "button 1 BTN1 0 \"\"\n");
  EXPECT_EQ(Pixel(10, 10), kImageRed);
  EXPECT_EQ(Pixel(29, 24), kImageRed);
  EXPECT_EQ(Pixel(30, 10), kImageGreen);
  EXPECT_EQ(Pixel(39, 24), kImageGreen);
  EXPECT_EQ(Pixel(40, 10), kImageWhite);  // nothing past the rectangle
  EXPECT_EQ(Pixel(10, 25), kImageWhite);
}

TEST_F(ImageTest, StretchedPicturesFillTheRectangle) {
  ArchiveBuilder archive;
  archive.Image("PICT", RECT{0, 0, 80, 80}, {Quadrants(20)});
  StartHost(archive, "image 1 PICT 0\n");
  EXPECT_EQ(Pixel(1, 1), kImageRed);
  EXPECT_EQ(Pixel(78, 1), kImageGreen);
  EXPECT_EQ(Pixel(1, 78), kImageBlue);
  EXPECT_EQ(Pixel(78, 78), kImageBlack);
  EXPECT_EQ(Pixel(80, 80), kImageWhite);
}

TEST_F(ImageTest, TransparentPicturesKeepTheBackground) {
  // A red disc-like square in a magenta frame over a green picture.
  Canvas framed(40, 40, 0xFF00FF);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) framed.Set(x, y, 0xFF0000);
  ArchiveBuilder archive;
  archive.Image("BACK", RECT{0, 0, 60, 60}, {Solid(60, 60, 0x00FF00)});
  archive.Image("BTN1", RECT{0, 0, 40, 40}, {framed});
  archive.Image("PICT", RECT{100, 0, 140, 40}, {framed});
  StartHost(archive, "image 1 BACK 0\nbutton 2 BTN1 0x1 \"\"\nimage 3 PICT 0x2\n");
  EXPECT_EQ(Pixel(5, 5), kImageGreen);
  EXPECT_EQ(Pixel(20, 20), kImageRed);
  EXPECT_EQ(Pixel(105, 5), kImageWhite);
  EXPECT_EQ(Pixel(120, 20), kImageRed);
  const winapi::test::Image screen = winapi::test::Snapshot();
  for (int y = 0; y < screen.height; ++y)
    for (int x = 0; x < screen.width; ++x) ASSERT_NE(screen.At(x, y), kMagenta) << x << "," << y;
}

// A red packed DIB of 8x8 pixels at 16 bits behind a table of `colours` entries, as the header
// says; fields patched by the cases below.
std::vector<uint8_t> Picture(uint32_t colours) {
  std::vector<uint8_t> item(40 + colours * 4 + 128, 0);
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = 8;
  header.biHeight = 8;
  header.biPlanes = 1;
  header.biBitCount = 16;
  header.biClrUsed = colours;
  std::memcpy(item.data(), &header, sizeof header);
  for (size_t i = 40 + colours * 4; i < item.size(); i += 2) item[i + 1] = 0xF8;  // 5-6-5 red
  return item;
}

TEST_F(ImageTest, LyingHeadersDrawNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> item;
    bool drawn;
  };
  std::vector<Case> cases;
  cases.push_back({"sound", Picture(2), true});
  cases.push_back({"full table", Picture(256), true});
  {
    std::vector<uint8_t> item = Picture(2);
    const uint32_t huge = 100000;
    std::memcpy(item.data() + 32, &huge, 4);  // biClrUsed
    cases.push_back({"colour count 100000", item, false});
  }
  {
    std::vector<uint8_t> item = Picture(257);
    cases.push_back({"colour count 257", item, false});
  }
  {
    std::vector<uint8_t> item = Picture(2);
    item.resize(item.size() - 1);
    cases.push_back({"rows cut short", item, false});
  }
  {
    std::vector<uint8_t> item = Picture(2);
    item[0] = 12;
    cases.push_back({"small header", item, false});
  }
  {
    std::vector<uint8_t> item = Picture(2);
    const uint32_t size = 0x7FFFFFFF;
    std::memcpy(item.data(), &size, 4);
    cases.push_back({"header past the item", item, false});
  }
  {
    std::vector<uint8_t> item = Picture(2);
    const int32_t width = 0x40000000;
    std::memcpy(item.data() + 4, &width, 4);
    cases.push_back({"rows overflowing 32 bits", item, false});
  }
  cases.push_back({"shorter than a header", std::vector<uint8_t>(39, 40), false});
  {
    std::vector<uint8_t> item = Picture(0);
    item[14] = 7;  // a depth no reader knows
    cases.push_back({"bad depth", item, false});
  }

  ArchiveBuilder archive;
  const char* ids[] = {"IMG0", "IMG1", "IMG2", "IMG3", "IMG4", "IMG5", "IMG6", "IMG7", "IMG8", "IMG9"};
  std::string description;
  for (size_t i = 0; i < cases.size(); ++i) {
    const LONG x = LONG(i) * 20;
    archive.Raw(ids[i], RECT{x, 0, x + 8, 8}, cases[i].item);
    description += "image " + std::to_string(i + 1) + " " + ids[i] + " 0\n";
  }
  StartHost(archive, description);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Pixel(int(i) * 20 + 4, 4), cases[i].drawn ? kImageRed : kImageWhite) << cases[i].name;
}

}  // namespace
}  // namespace ctltest
