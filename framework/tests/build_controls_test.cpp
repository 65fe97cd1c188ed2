// Controls built from control records and a layout archive packed with uipack, pictures taken
// from the same archive, and the choice grid drawn with the library's strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/button_ctrl.h"
#include "framework/draw_util.h"
#include "framework/item_lists.h"
#include "framework/tests/archive_builder.h"
#include "framework/tests/canvas.h"
#include "framework/tests/library_fixture.h"
#include "platform/layout_archive.h"
#include "winapi/gdi/testing.h"

namespace {

using ctltest::ArchiveBuilder;
using ctltest::Solid;

constexpr DWORD kStoryboard = UIPackId("mb01"), kPhotoMovie = UIPackId("mb02"),
                kEditVideo = UIPackId("mb03"), kMissing = UIPackId("zz99");

class BuildControlsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Red above blue: which way up a picture comes out shows.
    ctltest::Canvas halves(20, 10, 0);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) halves.Set(x, y, y < 5 ? 0xFF0000 : 0x0000FF);
    ArchiveBuilder builder;
    builder.Image("mb01", RECT{10, 40, 230, 90}, {halves})
        .Image("mb02", RECT{10, 100, 230, 150}, {Solid(30, 20, 0x00FF00)})
        .Image("mb03", RECT{10, 160, 230, 210}, {Solid(30, 20, 0x0000FF)})
        .Rect("only", RECT{0, 0, 5, 5});
    std::string error;
    ASSERT_TRUE(builder.Pack(u"\\main.ui", &error)) << error;
    ASSERT_EQ(UIPack::Create(&archive_), 0);
    ASSERT_EQ(UIPack::Open(archive_, u"\\main.ui"), 0);
    target_.archive = archive_;
  }
  void TearDown() override {
    UIPack::Close(archive_);
    LibraryTest::TearDown();
  }

  UIPack* archive_ = nullptr;
  CDrawTarget target_;
};

TEST_F(BuildControlsTest, TheMainWindowsThreeButtons) {
  const ControlRecord records[] = {{1, 103, kStoryboard, 1, 1, 0},
                                   {2, 104, kPhotoMovie, 1, 0, 0},
                                   {3, 105, kEditVideo, 0, 1, 0}};
  CCtrlContainer container(&target_);
  ASSERT_TRUE(BuildControls(0, archive_, &container, records, 3));
  ASSERT_EQ(container.GetCount(), 3);
  struct Expect {
    DWORD id;
    const char16_t* text;
    RECT rect;
    bool visible, enabled;
  } expected[] = {{1, u"Create Storyboard", {10, 40, 230, 90}, true, true},
                  {2, u"Make Photo Movie", {10, 100, 230, 150}, true, false},
                  {3, u"Edit Video", {10, 160, 230, 210}, false, true}};
  for (const Expect& e : expected) {
    auto* button = dynamic_cast<CButtonCtrl*>(container.FindById(e.id));
    ASSERT_NE(button, nullptr) << e.id;
    EXPECT_EQ(std::u16string(button->text()), e.text);
    EXPECT_EQ(button->rect().left, e.rect.left);
    EXPECT_EQ(button->rect().top, e.rect.top);
    EXPECT_EQ(button->rect().right, e.rect.right);
    EXPECT_EQ(button->rect().bottom, e.rect.bottom);
    EXPECT_EQ(button->IsVisible(), e.visible) << e.id;
    EXPECT_EQ(button->IsEnabled(), e.enabled) << e.id;
    EXPECT_EQ(button->notify_message(), 0x509u);
    EXPECT_EQ(button->options(), 0u);
  }
  EXPECT_EQ(dynamic_cast<CButtonCtrl*>(container.FindById(1))->image_id(), kStoryboard);

  CCtrlContainer pictures(&target_);
  ASSERT_TRUE(BuildControls(1, archive_, &pictures, records, 3));
  auto* picture = dynamic_cast<CImageCtrl*>(pictures.FindById(2));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->image_id(), kPhotoMovie);
  EXPECT_EQ(picture->notify_message(), 0u);
  EXPECT_FALSE(dynamic_cast<CImageCtrl*>(pictures.FindById(3))->IsVisible());
}

TEST_F(BuildControlsTest, MissingRecordsAndArguments) {
  const ControlRecord records[] = {{1, 103, kStoryboard, 1, 1, 0}, {9, 0, kMissing, 1, 1, 0}};
  CCtrlContainer container(&target_);
  EXPECT_FALSE(BuildControls(0, archive_, &container, records, 2));
  EXPECT_EQ(container.GetCount(), 1);  // the ones before the missing record stay
  CCtrlContainer pictures(&target_);
  EXPECT_FALSE(BuildControls(2, archive_, &pictures, records + 1, 1));
  EXPECT_EQ(pictures.GetCount(), 0);
  EXPECT_FALSE(BuildControls(0, archive_, nullptr, records, 1));
  EXPECT_TRUE(BuildControls(0, archive_, &container, nullptr, 1));
  EXPECT_TRUE(BuildControls(0, archive_, &container, records, 0));
  EXPECT_FALSE(BuildControls(0, nullptr, &container, records, 1));
  CCtrlContainer other(&target_);
  EXPECT_TRUE(BuildControls(7, archive_, &other, records, 2));
  EXPECT_EQ(other.GetCount(), 0);
}

TEST_F(BuildControlsTest, PicturesOfLayoutRecords) {
  HBITMAP picture = CreateDibFromLayoutImage(nullptr, archive_, kStoryboard);
  ASSERT_NE(picture, nullptr);
  BITMAP info{};
  ASSERT_TRUE(GetObjectW(picture, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 20);
  EXPECT_EQ(info.bmHeight, 10);
  drawtest::Canvas canvas(20, 10);
  ASSERT_TRUE(DrawBitmap(canvas.dc(), 0, 0, picture));
  EXPECT_EQ(canvas.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(19, 4), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(0, 5), RGB(0, 0, 255));
  EXPECT_EQ(canvas.At(19, 9), RGB(0, 0, 255));
  DeleteObject(picture);
  EXPECT_EQ(CreateDibFromLayoutImage(nullptr, archive_, kMissing), nullptr);
  EXPECT_EQ(CreateDibFromLayoutImage(nullptr, archive_, UIPackId("only")), nullptr);  // no picture
  EXPECT_EQ(CreateDibFromLayoutImage(nullptr, nullptr, kStoryboard), nullptr);
}

// Colour swatches with the current one framed red, and text labels with the current one
// filled and marked with the selection picture, checked against a reviewed picture.
TEST_F(BuildControlsTest, ChoiceGridSnapshot) {
  drawtest::Canvas canvas(150, 130);
  CChoiceGrid swatches(nullptr, 0, 0, 0, 150, 60, 3, 2);
  const COLORREF colors[] = {RGB(0, 0, 0), RGB(255, 255, 0), RGB(0, 128, 0),
                             RGB(0, 0, 255), RGB(255, 128, 0), RGB(128, 0, 128)};
  for (COLORREF c : colors) swatches.AddItem(c, 0);
  swatches.SetCurrent(1);
  CChoiceGrid labels(nullptr, 0, 0, 64, 150, 66, 2, 3);
  for (DWORD id : {109u, 110u, 111u, 116u, 117u, 112u}) labels.AddItem(0, id);
  labels.SetCurrent(4);
  // The selection picture: a white tick-like bar on magenta.
  uint8_t pixels[6 * 6 * 3 + 6 * 2];
  const int stride = 20;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      uint8_t* p = pixels + y * stride + x * 3;
      const bool mark = x == y || x == y + 1;
      p[0] = 255;
      p[1] = mark ? 255 : 0;
      p[2] = 255;
    }
  labels.SetSelectionBitmap(CreateDibFromBits(nullptr, pixels, 6, 6, 24, nullptr));
  PAINTSTRUCT paint{};
  paint.rcPaint = RECT{0, 0, 150, 130};
  swatches.Draw(canvas.dc(), &paint);
  labels.Draw(canvas.dc(), &paint);

  // Probes: item 1 sits under item 0; the current swatch's frame lies 3 pixels outside it.
  RECT first, second;
  ASSERT_TRUE(swatches.CellRect(0, &first));
  ASSERT_TRUE(swatches.CellRect(1, &second));
  EXPECT_EQ(second.left, first.left);
  EXPECT_GT(second.top, first.bottom);
  EXPECT_EQ(canvas.At(second.left - 3 + 1, (second.top + second.bottom) / 2), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(second.left + 5, second.top + 5), RGB(255, 255, 0));
  EXPECT_EQ(canvas.At(second.left, second.top + 5), RGB(0, 0, 0));  // the outline
  RECT current;
  ASSERT_TRUE(labels.CellRect(4, &current));
  EXPECT_EQ(canvas.At(current.right - 2, current.top + 3), RGB(0x59, 0x7B, 0xB9));
  EXPECT_EQ(canvas.At(current.left + 4, current.top + 7), RGB(255, 255, 255));  // the mark
  EXPECT_EQ(canvas.At(current.left + 7, current.top + 7), RGB(0x59, 0x7B, 0xB9));  // magenta left out
  RECT even;
  ASSERT_TRUE(labels.CellRect(0, &even));
  EXPECT_EQ(canvas.At(even.right - 2, even.top + 3), RGB(0xF5, 0xF5, 0xF5));
  EXPECT_EQ(canvas.At(even.left + 2, even.bottom - 1), RGB(0xD1, 0xD1, 0xD3));

  const winapi::test::Image picture = winapi::test::ImageOfBitmap(canvas.bitmap());
  const std::string golden =
      std::string(CLIPSMITH_SOURCE_DIR) + "/framework/tests/data/choice-grid.png";
  if (std::getenv("CLIPSMITH_UPDATE_GOLDEN")) {
    ASSERT_TRUE(picture.SavePng(golden));
    GTEST_SKIP() << "wrote " << golden;
  }
  std::string why;
  EXPECT_TRUE(picture.ComparePng(golden, 2, &why)) << why;
}

}  // namespace
