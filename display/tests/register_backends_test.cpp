// Back ends that program the display hardware through mapped registers, against the stand-in's
// register-level models: physical memory, the frame controller (kind 6) and the video window
// with its scaler (kind 8).
#include <pkfuncs.h>

#include <chrono>
#include <cstring>
#include <string>

#include "display/tests/backend_fixture.h"
#include "display/tests/register_support.h"
#include "winapi/gdi/testing.h"

namespace {

using register_test::ExpectNothingLive;
using register_test::kController;
using register_test::kLcdCore;
using winapi::test::PhysicalLive;
using winapi::test::PhysicalRead;
using register_test::LastLine;

constexpr uint32_t kRam = 0xA0000000;
class PhysicalMemoryTest : public BackendTest {};

TEST_F(PhysicalMemoryTest, MapSpansWholePagesAndSharesTheBytes) {
  const struct {
    uint32_t address, size;
    bool cached;
    const char* copy;  // what VirtualCopy was asked (physical address, span, flags)
  } cases[] = {
      {kRam + 0x10, 16, false, "VirtualCopy 0xA0000000 4096 0x604"},
      {kRam + 0xFF0, 32, true, "VirtualCopy 0xA0000000 8192 0x404"},
      {kRam + 0x1000, 4096, false, "VirtualCopy 0xA0001000 4096 0x604"},
      {kRam + 0x1004, 4096, true, "VirtualCopy 0xA0001000 8192 0x404"},
      {0x44000000, 4096, false, "VirtualCopy 0x44000000 4096 0x604"},
  };
  for (const auto& c : cases) {
    PhysMapRecord r;
    ASSERT_EQ(PhysMap(&r, c.address, c.size, c.cached), 1u) << std::hex << c.address;
    EXPECT_EQ(LastLine("physical", "VirtualCopy"), c.copy);
    EXPECT_EQ(r.physical, c.address);
    EXPECT_EQ(r.first, static_cast<uint8_t*>(r.base) + c.address % 4096);
    winapi::test::PhysicalWrite(c.address, 0x12345678u ^ c.address);
    uint32_t seen;
    std::memcpy(&seen, r.first, 4);
    EXPECT_EQ(seen, 0x12345678u ^ c.address);
    EXPECT_EQ(PhysicalLive().mappings, 1);
    PhysUnmap(&r);
    EXPECT_EQ(r.base, nullptr);
    ExpectNothingLive();
  }
  // Outside the fake space, or across the end of a register block: refused, nothing kept.
  PhysMapRecord r;
  EXPECT_EQ(PhysMap(&r, 0x10000000, 16, false), 0u);
  EXPECT_EQ(PhysMap(&r, 0x44000FF0, 32, false), 0u);
  ExpectNothingLive();
}

TEST_F(PhysicalMemoryTest, BuffersRoundUpAlignAndFree) {
  PhysBuffer b;
  ASSERT_EQ(PhysBufferAlloc(&b, 5000, true), 1u);
  EXPECT_EQ(LastLine("physical", "AllocPhysMem"), "AllocPhysMem 8192 0x4 0xFFF");
  EXPECT_EQ(b.size, 8192u);
  EXPECT_EQ(b.physical % 4096, 0u);
  EXPECT_EQ(b.map.physical, b.physical);
  PhysBuffer aligned;
  ASSERT_EQ(PhysBufferAllocAligned(&aligned, 100, false, 0xFFFFF), 1u);
  EXPECT_EQ(LastLine("physical", "AllocPhysMem"), "AllocPhysMem 4096 0x204 0xFFFFF");
  EXPECT_EQ(aligned.physical % 0x100000, 0u);
  // Two mappings of one physical buffer: the allocation's own and ours share bytes.
  std::memset(aligned.map.first, 0x5A, 64);
  EXPECT_EQ(PhysicalRead(aligned.physical + 60), 0x5A5A5A5Au);
  EXPECT_EQ(PhysicalLive().allocations, 2);
  EXPECT_EQ(PhysicalLive().mappings, 2);
  PhysBufferFree(&b);
  PhysBufferFree(&aligned);
  ExpectNothingLive();
}

TEST_F(PhysicalMemoryTest, EachFailingStepReleasesWhatWasObtained) {
  using winapi::test::Fault;
  using winapi::test::PhysicalCall;
  for (int step = 0; step < 3; ++step) {
    if (step == 0) winapi::test::FailNth(Fault::kVirtualAlloc, 1);
    if (step == 1) winapi::test::FailPhysicalCall(PhysicalCall::kVirtualCopy, 1);
    if (step == 2) winapi::test::FailPhysicalCall(PhysicalCall::kAllocPhysMem, 1);
    PhysBuffer b;
    EXPECT_EQ(PhysBufferAlloc(&b, 4096, false), 0u) << step;
    EXPECT_EQ(b.handle, nullptr);
    EXPECT_EQ(b.map.base, nullptr);
    ExpectNothingLive();
    winapi::test::ClearFaults();
  }
  // The same failures of a plain mapping.
  winapi::test::FailNth(Fault::kVirtualAlloc, 1);
  PhysMapRecord r;
  EXPECT_EQ(PhysMap(&r, 0x44000000, 4096, false), 0u);
  winapi::test::FailPhysicalCall(PhysicalCall::kVirtualCopy, 1);
  EXPECT_EQ(PhysMap(&r, 0x44000000, 4096, false), 0u);
  ExpectNothingLive();
}

// ---- Kind 6 ----


class FrameControllerTest : public BackendTest {};

TEST_F(FrameControllerTest, CreationChecksProcessorControllerAndMode) {
  using Options = winapi::test::FrameControllerOptions;
  const struct {
    bool rightProcessor, controller;
    Options options;
    uint32_t code, format;  // every refusal is 0x5005
  } cases[] = {
      {true, true, {}, 0, 5},
      {true, true, {.rotated = true}, 0, 5},
      {false, true, {}, 0x5005, 0},
      {true, false, {}, 0x5005, 0},
      {true, true, {.output_on = false}, 0x5005, 0},
      {true, true, {.layout565 = false}, 0x5005, 0},
      {true, true, {.mode = 13, .layout565 = false}, 0, 1},
      {true, true, {.mode = 13, .layout565 = false, .layout24 = true}, 0, 2},
      {true, true, {.mode = 11}, 0x5005, 0},
  };
  for (const auto& c : cases) {
    winapi::test::ResetFakes();
    winapi::test::SetProcessorIdentity(c.rightProcessor ? kController : kLcdCore);
    if (c.controller) winapi::test::EnableFrameController(c.options);
    register_test::ExpectCreation(DISP_BACKEND_FRAME_CONTROLLER, c.code == 0, [&](DisplayBackend* b) {
      DispSurfaceInfo info{};
      DispBackendGetProp(b, DISP_PROP_SURFACE, &info, sizeof info);
      EXPECT_EQ(info.format, c.format);
      // Memory along the other axis still describes the 240x320 panel.
      EXPECT_EQ(info.screenWidth, 240u);
      EXPECT_EQ(info.screenHeight, 320u);
      // Only 16-bit frames are drawn.
      const HWND w = MakeWindow(0, 0, 240, 320);
      EXPECT_EQ(Layout(b, w, 0, 0, 176, 144), c.format == 5 ? 0u : 0x5002u);
    });
  }
}

TEST_F(FrameControllerTest, InconsistentFrameEndRefusesOpen) {
  winapi::test::SetProcessorIdentity(kController);
  winapi::test::EnableFrameController({.bad_frame_end = true});
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_FRAME_CONTROLLER);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Layout(b, MakeWindow(0, 0, 240, 320), 8, 8, 176, 144), 0x5002u);
  DispBackendDestroy(b);
  ExpectNothingLive();
}

// Reopen keeps the mapping while the layout is the one opened, and maps again when it moved.
TEST_F(FrameControllerTest, ReopenFollowsTheOpenSnapshot) {
  winapi::test::SetProcessorIdentity(kController);
  winapi::test::EnableFrameController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_FRAME_CONTROLLER);
  ASSERT_NE(b, nullptr);
  const HWND w = MakeWindow(0, 0, 240, 320);
  ASSERT_EQ(Layout(b, w, 8, 8, 176, 144), 0u);
  const auto copies = [] {
    int n = 0;
    for (const std::string& line : winapi::test::CallLog("physical")) n += line.rfind("VirtualCopy", 0) == 0;
    return n;
  };
  const int before = copies();
  EXPECT_EQ(b->Reopen(b, 0), 0u);
  EXPECT_EQ(copies(), before) << "nothing mapped again";
  DispGeometry g{};
  g.window = w;
  g.x = 16;
  g.y = 24;
  g.width = 176;
  g.height = 144;
  DispBackendSetProp(b, DISP_PROP_GEOMETRY, &g, sizeof g);
  EXPECT_EQ(b->Reopen(b, 0), 0u);
  EXPECT_EQ(copies(), before + 2) << "registers and frame";
  EXPECT_EQ(b->bufferOffset, size_t(24) * 480 + 16 * 2);
  DispBackendDestroy(b);
  ExpectNothingLive();
}

// A frame drawn through kind 6 lands in the controller's memory, which is the screen, exactly
// where the raw-frame-buffer back end puts the same draw.
TEST_F(FrameControllerTest, DrawnFrameIsOnTheScreenWhereTheGenericDrawPutsIt) {
  const I420 picture = I420::Pattern(176, 144, 3);
  const int32_t source[4] = {0, 0, 176, 144};
  auto drawWith = [&](uint32_t kind) {
    const HWND w = MakeWindow(0, 0, 240, 320);
    DisplayBackend* b = DispBackendCreate(kind);
    EXPECT_NE(b, nullptr);
    if (!b) return winapi::test::Image{};
    EXPECT_EQ(Layout(b, w, 24, 40, 176, 144), 0u);
    EXPECT_EQ(DispBackendDraw(b, display::kFormatI420, picture.planes, picture.pitches, source, 0), 0u);
    if (kind == DISP_BACKEND_FRAME_CONTROLLER) {
      // The controller's frame and the escape's record are the same memory.
      EXPECT_EQ(b->pitch, 480);
      EXPECT_EQ(b->bufferOffset, size_t(40) * 480 + 24 * 2);
    }
    const winapi::test::Image shot = winapi::test::Snapshot();
    DispBackendDestroy(b);
    return shot;
  };
  winapi::test::EnableRawFrameBuffer();
  const winapi::test::Image generic = drawWith(DISP_BACKEND_FRAME_BUFFER);
  winapi::test::ResetFakes();
  winapi::test::SetProcessorIdentity(kController);
  winapi::test::EnableFrameController();
  const winapi::test::Image ours = drawWith(DISP_BACKEND_FRAME_CONTROLLER);
  ASSERT_EQ(ours.rgb.size(), generic.rgb.size());
  EXPECT_TRUE(ours.rgb == generic.rgb);
  // The picture is there, not a blank screen.
  EXPECT_NE(ours.At(24 + 50, 40 + 50), ours.At(10, 10));
  ExpectNothingLive();
}

}  // namespace

// ---- Kind 8 ----

namespace {

class VideoWindowTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    winapi::test::SetProcessorIdentity(kController);
  }
  void TearDown() override {
    DispSetKeptRecord(nullptr);
    BackendTest::TearDown();
  }
  static uint32_t Win(uint32_t offset) { return PhysicalRead(0x4C800000 + offset); }
  static uint32_t Scaler(uint32_t offset) { return PhysicalRead(0x4D800000 + offset); }
  // A source of w x h drawn into a destination at (x, y) of dw x dh.
  uint32_t Show(DisplayBackend* b, int w, int h, int x, int y, int dw, int dh) {
    if (const uint32_t rc = Layout(b, MakeWindow(0, 0, 240, 320), x, y, dw, dh)) return rc;
    const I420 picture = I420::Pattern(w, h, 1);
    const int32_t source[4] = {0, 0, w, h};
    return DispBackendDraw(b, display::kFormatI420, picture.planes, picture.pitches, source, 0);
  }
};

TEST_F(VideoWindowTest, CreationNeedsExactlyOneShellWindow) {
  using Options = winapi::test::WindowControllerOptions;
  const struct {
    bool rightProcessor;
    Options options;
    bool made;
    uint32_t videoSet;
  } cases[] = {
      {true, {}, true, 1},
      {true, {.first_on = false, .second_on = true}, true, 0},
      {true, {.first_on = true, .second_on = true}, false, 0},
      {true, {.first_on = false, .second_on = false}, false, 0},
      {true, {.output_on = false}, false, 0},
      {true, {.stray_bits = true}, false, 0},
      {false, {}, false, 0},
  };
  for (const auto& c : cases) {
    winapi::test::ResetFakes();
    winapi::test::SetProcessorIdentity(c.rightProcessor ? kController : kLcdCore);
    winapi::test::EnableWindowController(c.options);
    register_test::ExpectCreation(DISP_BACKEND_VIDEO_WINDOW, c.made, [&](DisplayBackend* b) {
      EXPECT_EQ(b->dcwin.videoSet, c.videoSet);
      EXPECT_EQ(b->nativeWidth, 240);
      EXPECT_EQ(b->nativeHeight, 320);
    });
  }
}

TEST_F(VideoWindowTest, OpenProgramsTheVideoWindowKeyAndAlpha) {
  winapi::test::EnableWindowController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_VIDEO_WINDOW);
  ASSERT_NE(b, nullptr);
  const uint32_t key[2] = {1, RGB(255, 0, 255)};
  DispBackendSetProp(b, DISP_PROP_COLOUR_KEY, const_cast<uint32_t*>(key), sizeof key);
  ASSERT_EQ(Layout(b, MakeWindow(0, 0, 240, 320), 16, 40, 176, 144), 0u);
  // The second set carries the video: the shell's word without its enable, 16-bit, bit 6.
  EXPECT_EQ(Win(0x18), 0x55u);
  EXPECT_EQ(Win(0x34), 40u | 16u << 11);
  EXPECT_EQ(Win(0x38), 183u | 191u << 11);
  const uint32_t start = b->dcwin.window.physical;
  EXPECT_EQ(start % 0x100000, 0u);
  EXPECT_EQ(Win(0x6C), start);
  EXPECT_EQ(Win(0x84), (start & 0xFFFFFF) + 144u * 352u);
  EXPECT_EQ(Win(0x9C), 352u);
  EXPECT_EQ(Win(0xB0), 0x03070307u);
  EXPECT_EQ(Win(0xB4), 0xFF00FFu);
  EXPECT_EQ(Win(0x00) & 2u, 2u) << "output on again";
  DispBackendClose(b);
  EXPECT_EQ(Win(0x18) & 1u, 0u);
  EXPECT_EQ(Win(0xB0), 0u);
  EXPECT_EQ(Win(0x00) & 2u, 2u);
  ExpectNothingLive();
  DispBackendDestroy(b);

  // Blending puts the video on the first set; the alpha nibbles follow the second set's bits.
  const struct {
    uint32_t flip;  // of the second (shell's) control word
    uint32_t result, alpha;
  } alphas[] = {{0, 0, 0x666}, {0x2, 0, 0x666000}, {0x40, 3, 0}};
  for (const auto& a : alphas) {
    winapi::test::ResetFakes();
    winapi::test::SetProcessorIdentity(kController);
    winapi::test::EnableWindowController({.first_on = false, .second_on = true, .second_flip = a.flip});
    b = DispBackendCreate(DISP_BACKEND_VIDEO_WINDOW);
    ASSERT_NE(b, nullptr);
    const uint32_t blend[2] = {1, 100};  // (100 + 8) / 16 = 6
    DispBackendSetProp(b, DISP_PROP_BLENDING, const_cast<uint32_t*>(blend), sizeof blend);
    EXPECT_EQ(Layout(b, MakeWindow(0, 0, 240, 320), 0, 0, 176, 144), a.result) << a.flip;
    EXPECT_EQ(Win(0x3C), a.alpha) << a.flip;
    EXPECT_EQ(Win(0x14) & 0x7Fu, 0x15u) << "first set: 16-bit, enabled, no bit 6";
    DispBackendDestroy(b);
    ExpectNothingLive();
  }
}

TEST_F(VideoWindowTest, ScalerRatiosPerAxis) {
  const struct {
    int w, h, dw, dh;
    uint32_t result, preH, preV, preW, preHt, mainH, mainV, up;
  } cases[] = {
      {352, 288, 176, 144, 0, 2, 2, 176, 144, 256, 256, 0},
      {440, 144, 176, 144, 0, 2, 1, 220, 144, 320, 256, 1u << 28},  // 2.5 times: pre-ratio 2
      {176, 144, 240, 196, 0, 1, 1, 176, 144, 187, 188, 3u << 28},
      {704, 576, 176, 144, 0, 4, 4, 176, 144, 256, 256, 0},
      {1024, 64, 16, 8, 2, 0, 0, 0, 0, 0, 0, 0},  // 64 times: refused
  };
  for (const auto& c : cases) {
    winapi::test::ResetFakes();
    winapi::test::SetProcessorIdentity(kController);
    winapi::test::EnableWindowController();
    DisplayBackend* b = DispBackendCreate(DISP_BACKEND_VIDEO_WINDOW);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Show(b, c.w, c.h, 0, 0, c.dw, c.dh), c.result) << c.w << "x" << c.h;
    if (c.result == 0) {
      const uint32_t shift = 10 - (c.preH == 4 ? 2 : c.preH == 2 ? 1 : 0) - (c.preV == 4 ? 2 : c.preV == 2 ? 1 : 0);
      EXPECT_EQ(Scaler(0x0C), c.preH | c.preV << 8 | shift << 16) << c.w;
      EXPECT_EQ(Scaler(0x10), c.preW | c.preHt << 16) << c.w;
      EXPECT_EQ(Scaler(0x14), c.mainH) << c.w;
      EXPECT_EQ(Scaler(0x18), c.mainV) << c.w;
      EXPECT_EQ(Scaler(0x08) & (7u << 28), (1u << 30) | c.up) << c.w;
      EXPECT_EQ(Scaler(0x00), uint32_t(c.w) | uint32_t(c.h) << 16);
      EXPECT_EQ(Scaler(0x04), uint32_t(c.dw) | uint32_t(c.dh) << 16);
      const uint32_t input = b->dcwin.input.physical, luma = uint32_t(c.w * c.h);
      EXPECT_EQ(Scaler(0x20), input);
      EXPECT_EQ(Scaler(0x24), input + luma);
      EXPECT_EQ(Scaler(0x28), input + luma + luma / 4);
      for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Scaler(0x30 + 4 * k), b->dcwin.window.physical);
    }
    DispBackendDestroy(b);
    ExpectNothingLive();
  }
}

// Present starts the scaler at most every 25 ms while it has not finished; the model scales at
// the next frame and reports done the frame after.
TEST_F(VideoWindowTest, PresentPacesAndStartsTheScaler) {
  winapi::test::EnableWindowController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_VIDEO_WINDOW);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Show(b, 176, 144, 0, 0, 176, 144), 0u);
  EXPECT_EQ(Scaler(0xDC) & 1u, 1u) << "started";
  const auto timed = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(DispBackendPresent(b), 0u);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  EXPECT_GE(timed(), 20) << "the manual clock has not moved: the rest of 25 ms is slept";
  winapi::test::AdvanceClock(30);
  EXPECT_EQ(Scaler(0xDC) & 1u, 0u) << "taken by the scaler";
  EXPECT_LT(timed(), 15);
  winapi::test::AdvanceClock(32);
  EXPECT_EQ(Scaler(0xD8) & (1u << 6), 1u << 6) << "done";
  // The window buffer holds the scaled frame: not the black it was cleared to.
  EXPECT_NE(PhysicalRead(b->dcwin.window.physical + 352 * 70 + 100), 0u);
  DispBackendDestroy(b);
  ExpectNothingLive();
}

// A scaler that left its running state (bit 30 dropped) is released and prepared again on the
// next frame; the input buffer, large enough, is kept.
TEST_F(VideoWindowTest, ScalerOutOfRunIsPreparedAgain) {
  winapi::test::EnableWindowController();
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_VIDEO_WINDOW);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Show(b, 176, 144, 0, 0, 176, 144), 0u);
  const uint32_t input = b->dcwin.input.physical;
  winapi::test::PhysicalWrite(0x4D800008, Scaler(0x08) & ~(1u << 30));
  winapi::test::PhysicalWrite(0x4D800014, 0);
  const I420 picture = I420::Pattern(176, 144, 2);
  const int32_t source[4] = {0, 0, 176, 144};
  ASSERT_EQ(DispBackendDraw(b, display::kFormatI420, picture.planes, picture.pitches, source, 0), 0u);
  EXPECT_EQ(Scaler(0x08) & (1u << 30), 1u << 30);
  EXPECT_EQ(Scaler(0x14), 256u) << "programmed again";
  EXPECT_EQ(b->dcwin.input.physical, input);
  DispBackendDestroy(b);
  ExpectNothingLive();
}

// A kept record of kind 8 lends its buffers: used as they are, left allocated.
TEST_F(VideoWindowTest, KeptRecordBuffersAreUsedAndNotFreed) {
  winapi::test::EnableWindowController();
  DispWindowShared shared;
  ASSERT_EQ(PhysBufferAllocAligned(&shared.window, 176 * 144 * 2, false, 0xFFFFF), 1u);
  ASSERT_EQ(PhysBufferAlloc(&shared.input, 176 * 144 * 3 / 2, true), 1u);
  DispKeptRecord kept{8, 0, 0, nullptr, &shared};
  DispSetKeptRecord(&kept);
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_VIDEO_WINDOW);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Show(b, 176, 144, 0, 0, 176, 144), 0u);
  EXPECT_EQ(Win(0x6C), shared.window.physical);
  EXPECT_EQ(Scaler(0x20), shared.input.physical);
  DispBackendDestroy(b);
  EXPECT_EQ(PhysicalLive().allocations, 2);
  PhysBufferFree(&shared.window);
  PhysBufferFree(&shared.input);
  ExpectNothingLive();
}

}  // namespace
