// Pictures prepared for playing, with a fake image service, and entry lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/clips/entry_list.h"
#include "engine/clips/mos_handle.h"
#include "engine/clips/pictures.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/tests/media_doubles.h"
#include "platform/testing.h"

namespace {

using media_doubles::FakePictures;
using media_doubles::LiveSources;

// The last extension decides, in either letter case: "a.b.bmp" counts as a still picture and
// "a.bmp.mp4" does not. A bare "jpg" without a dot fails too.
TEST(Pictures, StillPictureNames) {
  struct Case {
    const char16_t* name;
    int still;
  } cases[] = {{u"a.bmp", 1},  {u"a.GIF", 1},  {u"\\x\\a.Jpg", 1}, {u"a.jpeg", 1},
               {u"a.PNG", 1},  {u"a.wbmp", 1}, {u"a.mp4", 0},     {u"a.jpgx", 0},
               {u"jpg", 0},    {u"a.", 0},     {u"a.b.bmp", 1},   {u"", 0},
               {u"a.bmp.mp4", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(IsStillPicture(c.name), c.still) << std::string(c.name, c.name + 4);
  EXPECT_EQ(IsStillPicture(nullptr), 0);
}

// The size goes in and comes out through the same two variables. For 100x100 in 320x240, the
// height becomes 100 * 240 / 320 = 75, then 76 to be even. For 200x100, the width becomes 100 *
// 320 / 240 = 133, then 134.
TEST(Pictures, FitPictureSize) {
  struct Case {
    uint32_t W, H, w, h;
    int flag;
    uint32_t outW, outH;
  } cases[] = {
      {320, 240, 640, 480, 0, 320, 240},  // larger: the target
      {320, 240, 640, 360, 1, 480, 360},  // larger, keeping the target's aspect: narrower
      {320, 240, 400, 600, 1, 400, 300},  // or lower
      {320, 240, 100, 100, 0, 100, 76},   // smaller: the part without the target's aspect goes
      {320, 240, 200, 100, 0, 134, 100},  // 133 made even
      {320, 240, 1, 1, 0, 2, 2},          // at least 2
      {0, 240, 7, 9, 0, 8, 10},           // no target: only the last rule
      {320, 0, 640, 480, 1, 640, 480},
  };
  for (const Case& c : cases) {
    // Work on copies, since the call overwrites them and the failure messages still need the size
    // that went in.
    uint32_t w = c.w, h = c.h;
    FitPictureSize(c.W, c.H, &w, &h, c.flag);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
  }
}

TEST(Pictures, RgbRowsWithAndWithoutFlip) {
  // Two rows of two pixels (blue, green, red), rows padded to 8 bytes.
  const uint8_t src[16] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0,      // blue, green
                           0, 0, 0xFF, 0x10, 0x20, 0x30, 0, 0};  // red, grey
  // Each 565 row holds 4 bytes of pixels in a 6-byte stride; the zeroed buffer makes the 2 padding
  // bytes comparable.
  uint8_t out[2 * 6] = {};
  Rgb24ToRgb565Rows(out, src, 2, 2, 8, 6, 0);
  // Grey shows the packing: red 0x30 >> 3 = 6, green 0x20 >> 2 = 8 and blue 0x10 >> 3 = 2 give
  // 0x3000 + 0x100 + 2 = 0x3102, stored low byte first.
  const uint8_t expected565[] = {0x1F, 0x00, 0xE0, 0x07, 0, 0,  // blue 0x001F, green 0x07E0
                                 0x00, 0xF8, 0x02, 0x31, 0, 0};  // red 0xF800, 0x3102
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(expected565, expected565 + 12));
  Rgb24ToRgb565Rows(out, src, 2, 2, 8, 6, 1);
  EXPECT_EQ(out[0], 0x00);  // the bottom row first
  EXPECT_EQ(out[1], 0xF8);
  EXPECT_EQ(out[6], 0x1F);

  uint8_t wide[2 * 8] = {};
  Rgb24ToRgb32Rows(wide, src, 2, 2, 8, 8, 1);
  // Flipped, so red and grey lead. The bytes keep their blue, green, red order and a zero fourth
  // byte fills each pixel.
  const uint8_t expected32[] = {0, 0, 0xFF, 0, 0x10, 0x20, 0x30, 0,
                                0xFF, 0, 0, 0, 0, 0xFF, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(wide, wide + 16), std::vector<uint8_t>(expected32, expected32 + 16));
}

TEST(Pictures, LoadPictureScaled) {
  FakePictures service;
  uint8_t* out = nullptr;
  EXPECT_EQ(LoadPictureScaled(nullptr, nullptr, u"\\a.jpg", 0, 8, 8, 256, &out), MR_BAD_ARG);
  EXPECT_EQ(LoadPictureScaled(&service, nullptr, u"\\a.jpg", 0, 8, 8, 256, nullptr), MR_BAD_ARG);
  EXPECT_EQ(LoadPictureScaled(&service, nullptr, nullptr, 0, 8, 8, 256, &out), MR_BAD_ARG);
  // Form 1 takes the picture from the item, so a file name does not make up for the null item.
  EXPECT_EQ(LoadPictureScaled(&service, nullptr, u"\\a.jpg", 1, 8, 8, 256, &out), MR_BAD_ARG);
  EXPECT_EQ(LoadPictureScaled(&service, nullptr, u"\\a.jpg", 2, 8, 8, 256, &out), MR_BAD_ARG);
  EXPECT_EQ(LoadPictureScaled(&service, nullptr, u"\\a.jpg", 0, 8, 8, 7, &out), MR_BAD_ARG);
  service.open = false;
  EXPECT_EQ(LoadPictureScaled(&service, nullptr, u"\\a.jpg", 0, 8, 8, 256, &out), MR_NOT_FOUND);
  service.open = true;

  ASSERT_EQ(LoadPictureScaled(&service, nullptr, u"\\a.jpg", 0, 10, 7, 1, &out), 0u);
  EXPECT_EQ(service.calls.back(), "decode \\a.jpg 12x8 1");  // rounded up to multiples of 4
  EXPECT_EQ(out[0], 0xAB);
  MMemFree(nullptr, out);
  // Cleared so that the null check after the failed decode cannot be met by, or trip over, the
  // pointer just freed.
  out = nullptr;
  service.decodeResult = 0x80005;
  EXPECT_EQ(LoadPictureScaled(&service, nullptr, u"\\a.jpg", 0, 8, 8, 256, &out), 0x80005u);
  EXPECT_EQ(out, nullptr);
  // The decoder is still set to fail with 0x80005, so getting 7 shows that the failed allocation
  // is reported ahead of any decoding result.
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(LoadPictureScaled(&service, nullptr, u"\\a.jpg", 0, 8, 8, 256, &out), 7u);
  platform::test::FailNthAllocation(0);

  // An item's own 16-bit picture, scaled into a 16-bit frame.
  ClipItem* item = CreateElement(kPictureItem);
  uint8_t pixels[4 * 4 * 2];
  // Each byte holds its own offset, so pixel (x, y) of the 8-byte rows starts with the value 8 * y
  // + 2 * x and the result tells which source pixel was taken.
  for (int i = 0; i < 32; ++i) pixels[i] = uint8_t(i);
  ClipPictureRecord record{4, 4, 8, 5, sizeof pixels, pixels};
  // An item that has no picture set yet gives an error of its own, not MR_BAD_ARG.
  EXPECT_EQ(LoadPictureScaled(&service, item, nullptr, 1, 8, 8, 512, &out), 0x80001u);
  item->SetPicture(1, &record);
  // Succeeds although the fake decoder is still failing: an item's own pixels do not depend on it.
  ASSERT_EQ(LoadPictureScaled(&service, item, nullptr, 1, 8, 8, 512, &out), 0u);
  EXPECT_EQ(out[2], 0);  // pixel (1, 0) is pixel (0, 0) doubled
  EXPECT_EQ(out[4], 2);
  EXPECT_EQ(out[8 * 2 * 2], 8);  // row 2 is source row 1
  MMemFree(nullptr, out);
  EXPECT_EQ(LoadPictureScaled(&service, item, nullptr, 1, 8, 8, 256, &out), MR_BAD_ARG);
  DestroyItem(item);
}

// Runs picture handles against a fake service and checks after each test that no source is left
// alive, whether the handle was made or refused.
class PictureHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_.pictures = &service_;
    service_.pictures[u"\\big.jpg"] = {2, 640, 480};
    service_.pictures[u"\\odd.png"] = {1, 175, 143};
    service_.pictures[u"\\wide.bmp"] = {1, 400, 100};
    // The last two numbers are the frame count and the total time: 1000 over 4 frames is expected
    // as 250 each. The one-frame GIF below must become a still source instead.
    service_.pictures[u"\\anim.gif"] = {4, 100, 50, 4, 1000};
    service_.pictures[u"\\still.gif"] = {4, 100, 50, 1, 0};
    service_.pictures[u"\\nosize.jpg"] = {2, 0, 0};
  }
  void TearDown() override { EXPECT_EQ(LiveSources(), before_); }

  FakePictures service_;
  EngineWorker worker_;
  int before_ = LiveSources();
};

// Sizes that fit are rounded up to multiples of 4: 175x143 gives 176x144 and 100x50 gives 100x52.
// Both 640x480 and 400x100 end as 320x240, so the wide picture loses its proportions. The 7 and 8
// passed in reach still sources unchanged.
TEST_F(PictureHandles, SizesAndSources) {
  struct Case {
    const char16_t* name;
    const char* source;
  } cases[] = {
      {u"\\big.jpg", "still \\big.jpg 320x240 2000 7,8"},
      {u"\\odd.png", "still \\odd.png 176x144 2000 7,8"},
      {u"\\wide.bmp", "still \\wide.bmp 320x240 2000 7,8"},
      {u"\\anim.gif", "animation \\anim.gif 100x52 4x250"},
      {u"\\still.gif", "still \\still.gif 100x52 2000 7,8"},
  };
  for (const Case& c : cases) {
    WCHAR handle[kHandleTextCapacity];
    ASSERT_EQ(MakePictureHandle(handle, kHandleTextCapacity, c.name, &worker_, 7, 8), 0u);
    ASSERT_TRUE(IsMosUrl(handle));
    // The cast holds only because the fake service made the object behind the handle.
    auto* source = reinterpret_cast<media_doubles::FakeSource*>(MosHandleObject(handle));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->what, c.source);
    // The handle is plain text, so letting the array go out of scope would release nothing;
    // clearing it is what lets the count in TearDown match.
    EXPECT_EQ(MosUrlClear(handle, kHandleTextCapacity), 0u);
  }
}

TEST_F(PictureHandles, Refusals) {
  WCHAR handle[kHandleTextCapacity];
  EXPECT_EQ(MakePictureHandle(handle, kHandleTextCapacity, u"\\a.mp4", &worker_, 0, 0),
            ER_UNSUPPORTED);
  EXPECT_EQ(MakePictureHandle(handle, kHandleTextCapacity, u"\\nosize.jpg", &worker_, 0, 0),
            ER_NOT_FOUND);
  EXPECT_EQ(MakePictureHandle(handle, 6, u"\\big.jpg", &worker_, 0, 0), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(MakePictureHandle(handle, kHandleTextCapacity, u"\\big.jpg", nullptr, 0, 0),
            ER_BAD_ARG);
  service_.failSources = true;
  EXPECT_EQ(MakePictureHandle(handle, kHandleTextCapacity, u"\\big.jpg", &worker_, 0, 0), 3u);
}

TEST(EntryLists, CopiesAreWholeOrEmpty) {
  // Longer than an entry name may be, to force the cut.
  std::u16string long300(300, u'n');
  ListEntry entries[3] = {{1, 2, const_cast<WCHAR*>(u"first"), 4},
                          {5, 6, const_cast<WCHAR*>(long300.c_str()), 8},
                          {9, 10, nullptr, 12}};
  EntryList source{77, 3, entries};
  EntryList target{0, 0, nullptr};
  ASSERT_EQ(CopyEntryList(&target, &source), 0u);
  ASSERT_EQ(target.count, 3u);
  EXPECT_EQ(target.first, 77u);
  EXPECT_EQ(std::u16string(target.entries[0].name), u"first");
  // A different address shows that the name was duplicated, so the target does not rely on the
  // source's text.
  EXPECT_NE(target.entries[0].name, entries[0].name);
  EXPECT_EQ(std::u16string(target.entries[1].name).size(), kEntryNameChars - 1);  // cut
  EXPECT_EQ(target.entries[2].name[0], 0);
  EXPECT_EQ(target.entries[2].fourth, 12u);

  // Memory running out at any entry: the target is left empty, nothing leaks.
  for (int n = 1; n < 5; ++n) {
    platform::test::FailNthAllocation(n);
    EXPECT_EQ(CopyEntryList(&target, &source), ER_NO_MEMORY) << n;
    platform::test::FailNthAllocation(0);
    EXPECT_EQ(target.count, 0u);
    EXPECT_EQ(target.entries, nullptr);
  }
  EntryList none{5, 9, nullptr};
  // Fill the target again, so that copying the empty list has entries to drop.
  ASSERT_EQ(CopyEntryList(&target, &source), 0u);
  ASSERT_EQ(CopyEntryList(&target, &none), 0u);  // no entries: empty, the first word copied
  EXPECT_EQ(target.count, 0u);
  EXPECT_EQ(target.first, 5u);
  // The array really has three entries, so the count has to be refused before any entry is read.
  EntryList huge{0, kMaxListEntries + 1, entries};
  EXPECT_EQ(CopyEntryList(&target, &huge), ER_BAD_ARG);
  EXPECT_EQ(CopyEntryList(nullptr, &source), ER_BAD_ARG);
  // Only the target is freed: the source's entries and names are local arrays and literals, not
  // allocated memory.
  FreeEntryList(&target);
}

}  // namespace
