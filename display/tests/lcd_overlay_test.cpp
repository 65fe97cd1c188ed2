// The LCD controller's overlay 2 (kind 4) against its register model, which scans frames on its
// own thread as real time passes: the back end waits on what the controller fetches.
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "display/tests/backend_fixture.h"
#include "display/tests/register_support.h"
#include "winapi/gdi/testing.h"

namespace {

using register_test::ExpectNothingLive;
using register_test::kController;
using register_test::kLcdCore;
using winapi::test::PhysicalLive;
using winapi::test::PhysicalRead;


class LcdOverlayTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The controller scans frames as real time passes: the back end waits on it.
    winapi::test::UseManualClock(false);
    winapi::test::SetProcessorIdentity(kLcdCore);
  }
  void TearDown() override {
    DispSetKeptRecord(nullptr);
    BackendTest::TearDown();
  }
  static uint32_t Lcd(uint32_t offset) { return PhysicalRead(0x44000000 + offset); }
  // Waits (on the real clock, 5 s at most) until the model has scanned `frames` more frames.
  static void Frames(size_t frames) {
    const size_t until = winapi::test::LcdLog().size() + frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (winapi::test::LcdLog().size() < until) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the controller stopped scanning";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

TEST_F(LcdOverlayTest, CreationRefusesOtherDevicesAndStates) {
  using Options = winapi::test::LcdControllerOptions;
  const struct {
    bool rightProcessor;
    const char16_t* oem;
    Options options;
    bool made;
    uint32_t gigabyte;
  } cases[] = {
      {true, u"Clipsmith phone", {}, true, 0},
      {false, u"Clipsmith phone", {}, false, 0},
      {true, u"SHARP WS007SH", {}, false, 0},
      {true, u"sharp ws007sh rev 2", {}, false, 0},
      {true, u"SHARP WS007", {}, true, 0},
      {true, u"Gigabyte GSmart i120", {}, true, 1},
      {true, u"Clipsmith phone", {.enabled = false}, false, 0},
      {true, u"Clipsmith phone", {.base_depth_field = 3}, false, 0},
  };
  for (const auto& c : cases) {
    winapi::test::ResetFakes();
    winapi::test::SetProcessorIdentity(c.rightProcessor ? kLcdCore : kController);
    winapi::test::SetOemInfo(c.oem);
    winapi::test::EnableLcdController(c.options);
    register_test::ExpectCreation(DISP_BACKEND_LCD_OVERLAY, c.made, [&](DisplayBackend* b) {
      EXPECT_EQ(b->nativeWidth, 240);
      EXPECT_EQ(b->nativeHeight, 320);
      EXPECT_EQ(b->lcd.gigabyte, c.gigabyte);
    });
  }
}

// Open programs the overlay once, twice on the GIGABYTE device: each programming walks the base
// plane's descriptors, one mapping of its self-linked descriptor.
TEST_F(LcdOverlayTest, GigabyteDeviceIsProgrammedTwice) {
  for (const char16_t* oem : {u"Clipsmith phone", u"GIGABYTE GSMART MS800"}) {
    winapi::test::ResetFakes();
    winapi::test::SetProcessorIdentity(kLcdCore);
    winapi::test::SetOemInfo(oem);
    winapi::test::EnableLcdController();
    DisplayBackend* b = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
    ASSERT_NE(b, nullptr);
    winapi::test::ClearCallLog("physical");
    ASSERT_EQ(Layout(b, MakeWindow(0, 0, 240, 320), 0, 0, 176, 144), 0u);
    int copies = 0;
    for (const std::string& line : winapi::test::CallLog("physical")) copies += line.rfind("VirtualCopy", 0) == 0;
    // The registers (unmapped by the layout's Close), three frames and three descriptor blocks,
    // then the walks.
    EXPECT_EQ(copies, 7 + (b->lcd.gigabyte ? 2 : 1)) << (b->lcd.gigabyte ? "GIGABYTE" : "other");
    DispBackendDestroy(b);
    ExpectNothingLive();
  }
}

TEST_F(LcdOverlayTest, OpenBuildsThreeBuffersAndPlacesTheOverlay) {
  winapi::test::EnableLcdController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
  ASSERT_NE(b, nullptr);
  const HWND w = MakeWindow(0, 0, 240, 320);
  ASSERT_EQ(Layout(b, w, 32, 48, 176, 144), 0u);
  EXPECT_EQ(Lcd(0x080), 32u | ((48u | 0x1000) << 10));
  EXPECT_EQ(Lcd(0x070), 175u | (143u << 10) | 0x80400000u);
  EXPECT_EQ(Lcd(0x000) & 1, 1u);
  const uint32_t luma = 176 * 144;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t a = b->lcd.frames[i].physical;
    const uint32_t want[3][4] = {{0, a, 0xBABE0000 + i * 16, luma | 1u << 21},
                                 {0, a + luma, 0xBABE0000 + i * 16, luma / 4 | 1u << 21},
                                 {0, (a + luma * 5 / 4 + 15) & ~15u, 0xBABE0000 + i * 16, luma / 4 | 1u << 21}};
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t d = b->lcd.descriptorPhysical[i][k];
      EXPECT_EQ(d, b->lcd.descriptors[i].physical + 32 * k);
      EXPECT_EQ(PhysicalRead(d), d) << "links to itself";
      for (int word = 1; word < 4; ++word) EXPECT_EQ(PhysicalRead(d + 4 * word), want[k][word]) << i << k << word;
    }
    // Painted black.
    EXPECT_EQ(PhysicalRead(a), 0x10101010u);
    EXPECT_EQ(PhysicalRead(a + luma), 0x80808080u);
  }
  EXPECT_EQ(Lcd(0x220), b->lcd.descriptorPhysical[0][0]);
  EXPECT_EQ(Lcd(0x230), b->lcd.descriptorPhysical[0][1]);
  EXPECT_EQ(Lcd(0x240), b->lcd.descriptorPhysical[0][2]);
  EXPECT_EQ(PhysicalLive().allocations, 6);
  DispBackendClose(b);
  EXPECT_EQ(Lcd(0x070) & 0x80000000u, 0u) << "stopped";
  ExpectNothingLive();
  // 176 wide is taken; 180 is not a multiple of 16.
  EXPECT_EQ(Layout(b, w, 0, 0, 180, 144), 2u);
  ExpectNothingLive();
  DispBackendDestroy(b);
  ExpectNothingLive();
}

TEST_F(LcdOverlayTest, BasePlaneDescriptorWalk) {
  const struct {
    int chain, endOfFrame, start;
    uint32_t result;
  } cases[] = {
      {1, -1, 0, 0},       // links to itself
      {3, 1, 0, 0},        // the one after the end of frame, once FDADR0 reaches it
      {2, 0, 0, 0},
      {3, -1, 0, 0x5002},  // a ring with neither
      {9, -1, 0, 0x5002},
  };
  for (const auto& c : cases) {
    winapi::test::ResetFakes();
    winapi::test::SetProcessorIdentity(kLcdCore);
    winapi::test::EnableLcdController({.base_chain = c.chain, .base_end_of_frame = c.endOfFrame, .base_start = c.start});
    DisplayBackend* b = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Layout(b, MakeWindow(0, 0, 240, 320), 0, 0, 176, 144), c.result) << c.chain << " " << c.endOfFrame;
    DispBackendDestroy(b);
    ExpectNothingLive();
  }
}

TEST_F(LcdOverlayTest, AllocationFailuresLeaveNothing) {
  winapi::test::EnableLcdController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
  ASSERT_NE(b, nullptr);
  const HWND w = MakeWindow(0, 0, 240, 320);
  // Six allocations: each buffer's frame and descriptor block.
  for (int n = 1; n <= 6; ++n) {
    winapi::test::FailPhysicalCall(winapi::test::PhysicalCall::kAllocPhysMem, n);
    EXPECT_EQ(Layout(b, w, 0, 0, 176, 144), 0x5002u) << n;
    ExpectNothingLive();
  }
  winapi::test::FailPhysicalCall(winapi::test::PhysicalCall::kAllocPhysMem, 0);
  DispBackendDestroy(b);
  ExpectNothingLive();
}

// Sixty frames of a moving picture: the model never scans a buffer while it is written, shows
// only the three buffers, and ends on the last frame drawn.
TEST_F(LcdOverlayTest, FramesSwitchByRelinkingWithoutTearing) {
  winapi::test::EnableLcdController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Layout(b, MakeWindow(0, 0, 240, 320), 16, 16, 176, 144), 0u);
  const int32_t source[4] = {0, 0, 176, 144};
  I420 last;
  for (int f = 0; f < 60; ++f) {
    last = I420::Pattern(176, 144, f * 5);
    ASSERT_EQ(DispBackendDraw(b, display::kFormatI420, last.planes, last.pitches, source, 0), 0u) << f;
    if (f % 3 == 0) Frames(1);
  }
  Frames(3);
  const std::vector<winapi::test::LcdFrame> log = winapi::test::LcdLog();
  std::set<uint32_t> buffers = {b->lcd.frames[0].physical, b->lcd.frames[1].physical, b->lcd.frames[2].physical};
  std::set<uint32_t> seen;
  for (const auto& f : log) {
    if (!f.overlay) continue;
    EXPECT_FALSE(f.torn) << "frame " << f.index;
    EXPECT_TRUE(buffers.count(f.y_start)) << std::hex << f.y_start;
    seen.insert(f.y_start);
  }
  EXPECT_EQ(seen.size(), 3u);
  // The buffer shown now holds the last frame's luma.
  const uint32_t shown = log.back().y_start;
  for (int row = 0; row < 144; row += 37)
    for (int col = 0; col < 176; col += 4) {
      uint32_t want;
      std::memcpy(&want, last.planes[0] + row * 176 + col, 4);
      ASSERT_EQ(PhysicalRead(shown + row * 176 + col), want) << row << "," << col;
    }
  // And the compositor paints it at the overlay's place.
  const winapi::test::Image shot = winapi::test::Snapshot();
  EXPECT_NE(shot.At(16 + 100, 16 + 100), shot.At(230, 310));
  DispBackendDestroy(b);
  ExpectNothingLive();
}

TEST_F(LcdOverlayTest, BlendModeUsesOneBufferAndPresentWritesNothing) {
  winapi::test::EnableLcdController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
  ASSERT_NE(b, nullptr);
  const uint32_t blend[2] = {1, 128};
  DispBackendSetProp(b, DISP_PROP_BLENDING, const_cast<uint32_t*>(blend), sizeof blend);
  ASSERT_EQ(Layout(b, MakeWindow(0, 0, 240, 320), 0, 0, 240, 320), 0u);
  EXPECT_EQ(b->lcd.count, 1u);
  EXPECT_EQ(Lcd(0x000) & (1u << 26), 1u << 26);
  EXPECT_EQ(Lcd(0x010) & 0x1FF, 0xDBu);
  uint8_t* first = b->GetBuffer(b);
  EXPECT_EQ(b->GetBuffer(b), first);
  const uint32_t link = PhysicalRead(b->lcd.descriptorPhysical[0][0]);
  EXPECT_EQ(DispBackendPresent(b), 0u);
  EXPECT_EQ(PhysicalRead(b->lcd.descriptorPhysical[0][0]), link);
  EXPECT_EQ(Lcd(0x000) & (1u << 25), 0u);
  DispBackendDestroy(b);
  ExpectNothingLive();
}

// With the controller standing still (a manual clock), the frame identifier is the program's:
// unmarked, the buffer before the current counts as shown. Present re-links the current
// buffer's three descriptors to themselves and the previous buffer's to them, nothing else.
TEST_F(LcdOverlayTest, PresentRelinksSixWordsAndSetVisibleFollowsTheShownBuffer) {
  winapi::test::UseManualClock(true);
  winapi::test::EnableLcdController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Layout(b, MakeWindow(0, 0, 240, 320), 0, 0, 176, 144), 0u);
  const auto& d = b->lcd.descriptorPhysical;
  winapi::test::PhysicalWrite(0x44000228, 0);
  EXPECT_EQ(b->GetBuffer(b), b->lcd.frames[1].map.first);
  EXPECT_EQ(DispBackendPresent(b), 0u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(PhysicalRead(d[1][k]), d[1][k]);
    EXPECT_EQ(PhysicalRead(d[0][k]), d[1][k]) << "the previous buffer leads to the current";
    EXPECT_EQ(PhysicalRead(d[2][k]), d[2][k]) << "untouched";
  }
  EXPECT_EQ(Lcd(0x000) & (1u << 25), 1u << 25) << "set by the first Present";
  EXPECT_EQ(b->SetVisible(b, 0), 0u);
  EXPECT_EQ(Lcd(0x000) & (1u << 25), 0u);
  winapi::test::PhysicalWrite(0x44000228, 0xBABE0010);  // buffer 1, the current, is shown
  EXPECT_EQ(b->SetVisible(b, 1), 0u);
  EXPECT_EQ(Lcd(0x000) & (1u << 25), 1u << 25);
  // The marked identifier names buffer 1: the next buffer is 2.
  EXPECT_EQ(b->GetBuffer(b), b->lcd.frames[2].map.first);
  DispBackendDestroy(b);
  ExpectNothingLive();
}

// A kept record of kind 4 makes the back end take over the running overlay's frame and leave
// the overlay running when it goes.
TEST_F(LcdOverlayTest, KeptRecordAdoptsTheRunningOverlay) {
  winapi::test::EnableLcdController();
  DisplayBackend* running = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
  ASSERT_NE(running, nullptr);
  const HWND w = MakeWindow(0, 0, 240, 320);
  ASSERT_EQ(Layout(running, w, 0, 0, 240, 320), 0u);
  DispKeptRecord kept{DISP_BACKEND_LCD_OVERLAY, 0, 0, running};
  DispSetKeptRecord(&kept);
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_LCD_OVERLAY);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->lcd.adopt, 1u);
  EXPECT_EQ(b->lcd.keep, 1u);
  ASSERT_EQ(Layout(b, w, 16, 32, 176, 144), 0u);
  EXPECT_EQ(b->lcd.adopted.physical, running->lcd.frames[0].physical);
  uintptr_t planes[3];
  ASSERT_EQ(DispBackendLock(b, planes), 0u);
  // The keep flag offsets the planes to the destination's corner in the whole-panel frame.
  const uintptr_t base = reinterpret_cast<uintptr_t>(b->lcd.adopted.first);
  EXPECT_EQ(planes[0] - base, 16u + 240u * 32u);
  EXPECT_EQ(planes[1] - base, 240u * 320u + (16u * 240u) / 2 + 8u);
  EXPECT_EQ(planes[2] - base, 240u * 320u * 5 / 4 + (16u * 240u) / 2 + 8u);
  const winapi::test::PhysicalCounts before = PhysicalLive();
  DispBackendDestroy(b);
  EXPECT_EQ(PhysicalLive().allocations, before.allocations) << "nothing of the overlay freed";
  EXPECT_EQ(Lcd(0x070) & 0x80000000u, 0x80000000u) << "still shown";
  DispSetKeptRecord(nullptr);
  DispBackendDestroy(running);
  ExpectNothingLive();
}

}  // namespace
