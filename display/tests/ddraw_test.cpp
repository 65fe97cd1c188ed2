// The DirectDraw back end against the recording "DDRAW.DLL": the mode the driver allows, what
// each mode creates, locks, blits and shows (checked in the call log and on the screen), lost
// and busy surfaces, and every failure leaving nothing loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "display/blit.h"
#include "display/tests/backend_fixture.h"
#include "winapi/user/testing.h"

namespace {

using winapi::test::DdrawOptions;
using winapi::test::Image;

// Owns one back end for the length of a scope. In the looped tests this destroys the old back end
// at the end of each pass, before the next EnableDdraw changes the driver. Creation may fail and
// leave b null, so tests assert on b.b before they use the arrow.
struct DdrawBackend {
  DisplayBackend* b;
  DdrawBackend() : b(DispBackendCreate(DISP_BACKEND_DDRAW)) {}
  ~DdrawBackend() {
    // A failed ASSERT_NE(b.b, nullptr) returns from the test and still runs this destructor, so
    // null has to be let through.
    if (b) DispBackendDestroy(b);
  }
  DisplayBackend* operator->() const { return b; }
  // Lets the holder be passed straight to Layout, Draw and the DispBackend calls, which take the
  // raw pointer.
  operator DisplayBackend*() const { return b; }
};

class DdrawTest : public BackendTest {
 protected:
  // Runs after the test body has returned, so every scoped back end is already destroyed and the
  // count must be zero. A test that holds a raw pointer has to destroy it itself.
  void TearDown() override {
    EXPECT_EQ(winapi::test::DdrawLiveObjects(), 0) << "objects or surfaces left unreleased";
    BackendTest::TearDown();
  }
  static std::vector<std::string> Log() { return winapi::test::CallLog("ddraw"); }
  static void ClearLog() { winapi::test::ClearCallLog("ddraw"); }
  // Draws the whole picture as the source, with the rectangle as left, top, right, bottom:
  // 0,0,176,144 for a 176x144 picture. Returns the back end's status, 0 on success, so callers can
  // check the failure codes too.
  static uint32_t Draw(DisplayBackend* b, const I420& p) {
    const int32_t rect[4] = {0, 0, p.width, p.height};
    return DispBackendDraw(b, display::kFormatI420, p.planes, p.pitches, rect, 0);
  }
  // The lines of the log that start with one of the calls, in order.
  static std::vector<std::string> Calls(std::initializer_list<const char*> names) {
    // Matches at the start of the line only, so "Lock" does not pick up "Unlock overlay", while
    // "GetAttached" finds "GetAttachedSurface overlay". A line is added once for each name it
    // starts with, so names that are prefixes of each other would list it twice.
    std::vector<std::string> out;
    for (const std::string& line : Log())
      for (const char* name : names)
        if (line.rfind(name, 0) == 0) out.push_back(line);
    return out;
  }
  // Cuts a rectangle out of one snapshot into an image with its own origin: after Region(10, 10,
  // ...), At(100, 100) is screen pixel 110,110. The bytes go in as R, G, B row by row, so two
  // regions of equal size can be compared through their rgb vectors.
  static Image Region(int x, int y, int w, int h) {
    const Image screen = winapi::test::Snapshot();
    Image out;
    out.width = w;
    out.height = h;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const COLORREF v = screen.At(x + c, y + r);
        out.rgb.insert(out.rgb.end(), {GetRValue(v), GetGValue(v), GetBValue(v)});
      }
    return out;
  }
};

using Lines = std::vector<std::string>;

// ---- Initialisation ----

TEST_F(DdrawTest, ModeFollowsWhatTheDriverCanMake) {
  // Each row takes one more ability away from the driver. Overlays give mode 0 even when back
  // buffers are refused, off-screen surfaces alone give mode 1, and with neither the primary
  // surface is left as mode 2. The options24 column is the expected surfaceOptions.
  const struct {
    const char* name;
    DdrawOptions options;
    uint32_t mode, format, target, noRotation, options24;
  } cases[] = {
      {"overlay", {}, 0, 39, display::kFormatI420, 0, 24},
      {"overlay without back buffers", {.overlay_back_buffers = false}, 0, 39, display::kFormatI420, 0, 24},
      {"off-screen", {.overlays = false}, 1, 5, display::kFormatRgb565, 1, 0},
      {"primary", {.overlays = false, .offscreen = false}, 2, 5, display::kFormatRgb565, 0, 0},
  };
  // Width and height differ, so exchanging them in the reported surface information would be
  // noticed.
  winapi::test::SetScreen(320, 480, 16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    winapi::test::EnableDdraw(c.options);
    // The checks below index the log from its start, so it must be empty before the back end is
    // created.
    ClearLog();
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    EXPECT_EQ(b->ddraw.mode, c.mode);
    EXPECT_EQ(b->lastConversion.targetFormat, c.target);
    EXPECT_EQ(b->surfaceOptions, c.options24);
    DispSurfaceInfo info{};
    ASSERT_EQ(DispBackendGetProp(b, DISP_PROP_SURFACE, &info, sizeof info), 0u);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.noRotation, c.noRotation);
    EXPECT_EQ(info.screenWidth, 320u);
    EXPECT_EQ(info.screenHeight, 480u);
    EXPECT_EQ(info.widthAlign, 4u);
    EXPECT_EQ(info.heightAlign, 4u);
    // The object is asked for its interface and let go; the test surfaces are released at once.
    const Lines log = Log();
    // Stops the test before log[7] is read from a shorter log.
    ASSERT_GE(log.size(), 8u);
    // These seven calls come before any choice of mode, so they are the same for every driver in
    // the table.
    EXPECT_EQ(Lines(log.begin(), log.begin() + 7),
              (Lines{"DirectDrawCreate", "QueryInterface 9C59509A", "Release ddraw",
                     "SetCooperativeLevel null 0x0", "GetCaps", "CreateSurface primary 0x1 caps 64",
                     "GetSurfaceDesc primary"}));
    // The overlay with a back buffer is tried first whatever the driver allows, so this line
    // appears even where the request is refused.
    EXPECT_EQ(log[7], "CreateSurface overlay 0x1027 caps 276 32x32 back 1");
    // Reaching mode 1 takes a second trial surface. It is searched for instead of indexed, so the
    // check does not depend on how many calls precede it.
    if (c.mode == 1) {
      EXPECT_NE(std::find(log.begin(), log.end(), "CreateSurface offscreen 0x7 caps 256 32x32"), log.end());
    }
  }
}

TEST_F(DdrawTest, SmdkDevicesAlignOverlaysToEight) {
  // Alignment 8 needs both the full maker and model text and a driver with overlays. Letter case
  // and text after the model are ignored; a model one digit short, another maker, or a driver
  // without overlays gives 4.
  const struct {
    const char16_t* oem;
    bool overlays;
    uint32_t align;
  } cases[] = {{u"Zuzudiz SMDK6400", true, 8},  {u"zuzudiz smdk6400 board", true, 8},
               {u"Zuzudiz SMDK640", true, 4},   {u"Other SMDK6400", true, 4},
               {u"Zuzudiz SMDK6400", false, 4}};
  for (const auto& c : cases) {
    winapi::test::SetOemInfo(c.oem);
    winapi::test::EnableDdraw({.overlays = c.overlays});
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    // The label takes the first 14 characters of the name, and the shortest name in the table is
    // exactly 14 long. A shorter one added here would be read past its end.
    EXPECT_EQ(b->widthAlign, c.align) << std::string(c.oem, c.oem + 14) << " " << c.overlays;
    EXPECT_EQ(b->heightAlign, c.align);
  }
}

TEST_F(DdrawTest, ColourKeyCapabilityAndDriverFlagComeFromTheCapabilityWord) {
  // The two bits act independently, and the second is inverted: bit 9 set reports colour keying as
  // 1, while bit 31 set makes driverFlag 0. With both set the expected pair is 1 and 0.
  const struct {
    uint32_t caps, key, driver;
  } cases[] = {{0, 0, 1}, {1u << 9, 1, 1}, {1u << 31, 0, 0}, {(1u << 9) | (1u << 31), 1, 0}};
  for (const auto& c : cases) {
    winapi::test::EnableDdraw({.caps = c.caps});
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    DispPropWords words{};
    DispBackendGetProp(b, DISP_PROP_COLOUR_KEY, &words, sizeof words);
    EXPECT_EQ(words.word[2], c.key) << std::hex << c.caps;
    EXPECT_EQ(b->ddraw.driverFlag, c.driver) << std::hex << c.caps;
  }
}

TEST_F(DdrawTest, AnyInitialisationFailureYieldsNoBackEndAndLeavesNothingLoaded) {
  // Without the library at all.
  EXPECT_EQ(DispBackendCreate(DISP_BACKEND_DDRAW), nullptr);
  // One case for each step of start-up, in the order the calls are made. Failing CreateSurface
  // refuses the primary surface as well, so not even mode 2 is left, unlike a driver that only
  // lacks overlays and off-screen surfaces.
  const DdrawOptions cases[] = {
      {.missing = {"DirectDrawCreate"}},     {.failing = {"DirectDrawCreate"}},
      {.failing = {"QueryInterface"}},       {.failing = {"SetCooperativeLevel"}},
      {.failing = {"GetCaps"}},              {.failing = {"CreateSurface"}},
      {.failing = {"GetSurfaceDesc"}},
  };
  for (const DdrawOptions& c : cases) {
    // Each case fills exactly one of the two lists; with both empty, failing[0] would not exist.
    const std::string name = c.missing.empty() ? c.failing[0] : "no " + c.missing[0];
    winapi::test::EnableDdraw(c);
    EXPECT_EQ(DispBackendCreate(DISP_BACKEND_DDRAW), nullptr) << name;
    // GetModuleHandleW finds a module only while it is loaded and adds no reference, so the check
    // itself cannot keep the library in memory.
    EXPECT_EQ(GetModuleHandleW(u"DDRAW.DLL"), nullptr) << name;
    EXPECT_EQ(winapi::test::DdrawLiveObjects(), 0) << name;
  }
}

// ---- Overlay mode ----

TEST_F(DdrawTest, OverlayIsMadeClearedShownAndDrawnAtItsOwnPitch) {
  // With 0 the rows lie 176 bytes apart, the frame's own width; with 192 each luma row is followed
  // by 16 bytes of padding.
  for (int pitch : {0, 192}) {
    SCOPED_TRACE(pitch);
    winapi::test::EnableDdraw({.overlay_pitch = pitch});
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    ASSERT_EQ(Layout(b, nullptr, 20, 30, 176, 144), 0u);
    ClearLog();
    const I420 picture = I420::Pattern(176, 144, 3);
    ASSERT_EQ(Draw(b, picture), 0u);
    // The overlay is created by the first draw, not by Layout, whose calls were cleared from the
    // log. Both buffers are locked and filled before UpdateOverlay, so nothing undefined is shown,
    // and the last lock is the one for the picture. The target is 20+176=196 by 30+144=174.
    EXPECT_EQ(Calls({"CreateSurface", "GetAttached", "Lock", "Unlock", "UpdateOverlay"}),
              (Lines{"CreateSurface overlay 0x1027 caps 276 176x144 back 1",
                     "GetAttachedSurface overlay", "Lock overlay null 0x1", "Unlock overlay",
                     "Lock backbuffer null 0x1", "Unlock backbuffer",
                     "UpdateOverlay overlay 0,0,176,144 to 20,30,196,174 0x400 key 0x0,0x0",
                     "Lock overlay null 0x1", "Unlock overlay"}));
    // The rows lie the locked pitch apart, V before U.
    uintptr_t out[3] = {};
    ASSERT_EQ(DispBackendLock(b, out), 0u);
    const int stride = pitch ? pitch : 176;
    EXPECT_EQ(b->reportedPitch, stride);
    // The pointers stay in Y, U, V order although V comes first in memory. At a pitch of 192, V
    // starts at 192*144=27648 and U another 96*72=6912 bytes on, at 34560, which is 5/4 of the
    // luma size.
    EXPECT_EQ(out[2] - out[0], uintptr_t(stride) * 144);
    EXPECT_EQ(out[1] - out[0], uintptr_t(stride) * 144 * 5 / 4);
    const auto* y = reinterpret_cast<const uint8_t*>(out[0]);
    const auto* u = reinterpret_cast<const uint8_t*>(out[1]);
    const auto* v = reinterpret_cast<const uint8_t*>(out[2]);
    for (int r = 0; r < 144; ++r)
      ASSERT_EQ(std::memcmp(y + r * stride, picture.planes[0] + r * 176, 176), 0) << "row " << r;
    // Chroma rows are half the luma pitch apart, 88 or 96 bytes, but only the 88 picture bytes are
    // compared; the rest is padding.
    for (int r = 0; r < 72; ++r) {
      ASSERT_EQ(std::memcmp(u + r * stride / 2, picture.planes[1] + r * 88, 88), 0) << "U row " << r;
      ASSERT_EQ(std::memcmp(v + r * stride / 2, picture.planes[2] + r * 88, 88), 0) << "V row " << r;
    }
    DispBackendPresent(b);
    // The back buffer stays black.
    DDSURFACEDESC d{};
    // DirectDraw requires the structure's size to be set before the descriptor is passed to Lock.
    d.dwSize = sizeof d;
    ASSERT_EQ(b->ddraw.backBuffer->Lock(nullptr, &d, 1, nullptr), DD_OK);
    const auto* back = static_cast<const uint8_t*>(d.lpSurface);
    // Luma 16 with chroma 128 is black in studio range. Whole strides are tested, so the padding
    // must have been cleared too.
    EXPECT_TRUE(std::all_of(back, back + stride * 144, [](uint8_t x) { return x == 16; }));
    EXPECT_TRUE(std::all_of(back + stride * 144, back + stride * 144 * 3 / 2, [](uint8_t x) { return x == 128; }));
    // The surface pointer is valid only until this call, so the checks on its bytes come first.
    b->ddraw.backBuffer->Unlock(nullptr);
  }
}

TEST_F(DdrawTest, OverlayPitchWiderThanTheFrameShowsTheSamePicture) {
  Image shown[2];
  const I420 picture = I420::Pattern(176, 144, 5);
  // Pass 0 uses the driver's own pitch and pass 1 uses 192; position, size and picture stay the
  // same, so any difference comes from the row spacing.
  for (int i = 0; i < 2; ++i) {
    winapi::test::EnableDdraw({.overlay_pitch = i ? 192 : 0});
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    ASSERT_EQ(Layout(b, nullptr, 10, 10, 176, 144), 0u);
    ASSERT_EQ(Draw(b, picture), 0u);
    shown[i] = Region(10, 10, 176, 144);
  }
  EXPECT_EQ(shown[0].rgb, shown[1].rgb);
  // And it is the picture: a grey-ramp row is not black, and the screen beside it is not video.
  EXPECT_NE(shown[1].At(100, 100), RGB(0, 0, 0));
}

TEST_F(DdrawTest, OverlayFallsBackToNoBackBuffer) {
  winapi::test::EnableDdraw({.overlay_back_buffers = false});
  DdrawBackend b;
  ASSERT_NE(b.b, nullptr);
  ASSERT_EQ(Layout(b, nullptr, 0, 0, 64, 48), 0u);
  ClearLog();
  ASSERT_EQ(Draw(b, I420::Pattern(64, 48)), 0u);
  // The refused request is repeated without the back buffer: flag 0x20 goes, turning 0x1027 into
  // 0x1007, and so does the count. No GetAttachedSurface follows, as there is nothing attached to
  // fetch.
  EXPECT_EQ(Calls({"CreateSurface", "GetAttached"}),
            (Lines{"CreateSurface overlay 0x1027 caps 276 64x48 back 1",
                   "CreateSurface overlay 0x1007 caps 276 64x48"}));
  EXPECT_EQ(b->ddraw.backBuffer, nullptr);
}

TEST_F(DdrawTest, ColourKeyShowsTheOverlayOnlyWhereTheScreenHoldsIt) {
  // Bit 9 is the capability that the colour key test above shows being reported as available.
  winapi::test::EnableDdraw({.caps = 1u << 9});
  DdrawBackend b;
  ASSERT_NE(b.b, nullptr);
  MakeKeyedWindow(RECT{40, 40, 80, 80});
  DispPropWords key{{1, RGB(255, 0, 255), 0, 0}};
  ASSERT_EQ(DispBackendSetProp(b, DISP_PROP_COLOUR_KEY, &key, sizeof key), 0u);
  ASSERT_EQ(Layout(b, nullptr, 0, 0, 128, 128), 0u);
  // Taken after the window is up but before the first draw, so it records the screen without
  // video. The overlay's 128x128 area is larger than the window, which gives the loop both keyed
  // and other pixels.
  const Image before = winapi::test::Snapshot();
  ClearLog();
  ASSERT_EQ(Draw(b, I420::Pattern(128, 128, 1)), 0u);
  // The key is converted to the screen's 16-bit form: red 31<<11 plus blue 31 is 0xF81F. The low
  // and high ends of the key range are equal, so only that one colour matches.
  EXPECT_EQ(Calls({"UpdateOverlay"}),
            (Lines{"UpdateOverlay overlay 0,0,128,128 to 0,0,128,128 0x8480 key 0xF81F,0xF81F"}));
  // Inside the overlay's rectangle the video replaces exactly the keyed pixels.
  const Image after = winapi::test::Snapshot();
  int keyedPixels = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      if (before.At(x, y) == RGB(255, 0, 255)) {
        ++keyedPixels;
        ASSERT_NE(after.At(x, y), RGB(255, 0, 255)) << x << "," << y;
      } else {
        ASSERT_EQ(after.At(x, y), before.At(x, y)) << x << "," << y;
      }
    }
  // The window spans 40 to 80 on each axis with the far edge excluded. Without this count the loop
  // would also pass if no pixel held the key.
  EXPECT_EQ(keyedPixels, 40 * 40);
}

TEST_F(DdrawTest, OrientationModeClipsTheOverlayToTheDisplay) {
  const struct {
    uint32_t mode;
    bool clipped;
  } cases[] = {{0, false}, {1, true}};
  for (const auto& c : cases) {
    winapi::test::EnableDdraw();
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    ASSERT_EQ(Layout(b, nullptr, 100, 50, 200, 300, 0, c.mode), 0u);
    // Layout's destination is kept uncut; clipping shows only in the rectangle given to
    // UpdateOverlay, so the expected values are worked out from this copy.
    const DispRect d = b->geometry.destination;
    ASSERT_GT(d.right, 240) << "the case must run past the display";
    ClearLog();
    ASSERT_EQ(Draw(b, I420::Pattern(64, 64)), 0u);
    // The right edge is known to pass 240 from the assertion above, so it is simply replaced. The
    // bottom may or may not pass 320, hence the minimum.
    const int right = c.clipped ? 240 : d.right, bottom = c.clipped ? std::min(d.bottom, 320) : d.bottom;
    const Lines update = Calls({"UpdateOverlay"});
    ASSERT_EQ(update.size(), 1u);
    // The leading " to " skips the source rectangle, and the closing space keeps an expected 320
    // from matching a longer number such as 3200.
    EXPECT_NE(update[0].find(" to " + std::to_string(d.left) + "," + std::to_string(d.top) + "," +
                             std::to_string(right) + "," + std::to_string(bottom) + " "),
              std::string::npos)
        << update[0];
  }
}

TEST_F(DdrawTest, FailedOverlayPreparationIsRetriedOnTheNextDraw) {
  winapi::test::EnableDdraw({.failing = {"UpdateOverlay"}});
  DdrawBackend b;
  ASSERT_NE(b.b, nullptr);
  ASSERT_EQ(Layout(b, nullptr, 0, 0, 64, 64), 0u);
  const I420 picture = I420::Pattern(64, 64);
  // 0x5002 is the status for a failed preparation. The surfaces made before the failing call must
  // be released again, as the checks below confirm.
  EXPECT_EQ(Draw(b, picture), 0x5002u);
  EXPECT_EQ(b->ddraw.drawing, nullptr);
  EXPECT_EQ(b->ddraw.backBuffer, nullptr);
  EXPECT_EQ(winapi::test::DdrawLiveObjects(), 2);  // the object and the primary
  // Changes the driver under the living back end, which is not created again; only its next draw
  // may notice.
  winapi::test::EnableDdraw();
  ClearLog();
  EXPECT_EQ(Draw(b, picture), 0u);
  // The full request is made again from the beginning, which shows that the failed attempt was not
  // remembered as prepared.
  EXPECT_EQ(Calls({"CreateSurface"}), (Lines{"CreateSurface overlay 0x1027 caps 276 64x64 back 1"}));
}

// ---- Off-screen and primary modes ----

TEST_F(DdrawTest, OffscreenAndPrimaryShowWhatTheGdiBackEndShows) {
  const I420 picture = I420::Pattern(96, 64, 7);
  HWND window = MakeWindow(0, 0, 240, 320);
  Image expected;
  {
    // The holder's constructor asks for a DirectDraw back end first and gets null, because nothing
    // has enabled the library yet; only then is b replaced by the GDI one. Keep this block ahead
    // of the first EnableDdraw, or the assignment would drop a live back end.
    DdrawBackend gdi;
    gdi.b = DispBackendCreate(DISP_BACKEND_GDI);
    ASSERT_EQ(Layout(gdi, window, 16, 40, 96, 64), 0u);
    ASSERT_EQ(Draw(gdi, picture), 0u);
    expected = Region(16, 40, 96, 64);
  }
  const struct {
    const char* name;
    DdrawOptions options;
    // Off-screen mode converts into a surface of the picture's size and blits it to 16+96=112 by
    // 40+64=104. Primary mode writes into the screen surface itself, so it has neither a
    // CreateSurface nor a Blt.
    Lines calls;
  } cases[] = {
      {"off-screen",
       {.overlays = false},
       {"CreateSurface offscreen 0x7 caps 256 96x64", "Lock offscreen null 0x1", "Unlock offscreen",
        "Blt primary 16,40,112,104 from offscreen null 0x0"}},
      {"primary", {.overlays = false, .offscreen = false}, {"Lock primary null 0x1", "Unlock primary"}},
      {"primary, rows described upwards",
       {.overlays = false, .offscreen = false, .negative_primary_pitch = true},
       {"Lock primary null 0x1", "Unlock primary"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    winapi::test::EnableDdraw(c.options);
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    ASSERT_EQ(Layout(b, nullptr, 16, 40, 96, 64), 0u);
    ClearLog();
    ASSERT_EQ(Draw(b, picture), 0u);
    EXPECT_EQ(Calls({"CreateSurface", "Lock", "Unlock", "Blt"}), c.calls);
    EXPECT_EQ(Region(16, 40, 96, 64).rgb, expected.rgb);
    // Row 40 at 480 bytes a row (240 pixels of 2 bytes) plus 16 pixels of 2 bytes is 19232. The
    // same offset is expected when the driver describes its rows upwards.
    if (b->ddraw.mode == 2) { EXPECT_EQ(b->bufferOffset, size_t(40) * 480 + 16 * 2); }
  }
}

TEST_F(DdrawTest, LostSurfacesAreRestoredAndBusyBlitsRepeated) {
  // A lost lock restores only the off-screen surface, whereas a lost blit restores both surfaces
  // it touches. A busy blit is repeated with no restore. In both blit cases the picture is not
  // converted again, so no second Lock appears.
  const struct {
    const char* call;
    HRESULT result;
    Lines calls;
  } cases[] = {
      {"Lock", DDERR_SURFACELOST,
       {"Lock offscreen null 0x1", "Restore offscreen", "Lock offscreen null 0x1", "Unlock offscreen",
        "Blt primary 0,0,64,64 from offscreen null 0x0"}},
      {"Blt", DDERR_SURFACELOST,
       {"Lock offscreen null 0x1", "Unlock offscreen", "Blt primary 0,0,64,64 from offscreen null 0x0",
        "Restore primary", "Restore offscreen", "Blt primary 0,0,64,64 from offscreen null 0x0"}},
      {"Blt", DDERR_WASSTILLDRAWING,
       {"Lock offscreen null 0x1", "Unlock offscreen", "Blt primary 0,0,64,64 from offscreen null 0x0",
        "Blt primary 0,0,64,64 from offscreen null 0x0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.result));
    winapi::test::EnableDdraw({.overlays = false});
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    ASSERT_EQ(Layout(b, nullptr, 0, 0, 64, 64), 0u);
    const I420 picture = I420::Pattern(64, 64);
    // This first draw creates the off-screen surface, so the failure armed next hits an ordinary
    // frame.
    ASSERT_EQ(Draw(b, picture), 0u);
    // The failure is used up by one call, so the repeated call succeeds and the draw still returns
    // 0.
    winapi::test::DdrawFailOnce(c.call, c.result);
    ClearLog();
    ASSERT_EQ(Draw(b, picture), 0u);
    EXPECT_EQ(Calls({"Lock", "Unlock", "Blt", "Restore"}), c.calls);
  }
}

TEST_F(DdrawTest, BadGeometryAndFailingLocksDrawNothing) {
  const I420 picture = I420::Pattern(64, 64);
  {
    // Primary mode: a destination past the screen's edge is refused before any lock.
    winapi::test::EnableDdraw({.overlays = false, .offscreen = false});
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    // The far corner is 264,364 on a 240x320 display. Layout accepts this; the refusal comes from
    // the draw, with status 2.
    ASSERT_EQ(Layout(b, nullptr, 200, 300, 64, 64), 0u);
    ClearLog();
    EXPECT_EQ(Draw(b, picture), 2u);
    // In this mode the pixels go straight into screen memory, where nothing would cut off the part
    // beyond the edge, so the check has to precede the lock.
    EXPECT_TRUE(Calls({"Lock"}).empty());
  }
  {
    // Off-screen mode: the blit is cut at the screen's edge by the driver.
    winapi::test::EnableDdraw({.overlays = false});
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    ASSERT_EQ(Layout(b, nullptr, 200, 300, 64, 64), 0u);
    EXPECT_EQ(Draw(b, picture), 0u);
  }
  for (const char* mode : {"overlay", "offscreen"}) {
    // Start-up makes no Lock call that matters to its success, so the back end is still created
    // and the failure first shows in the draw.
    winapi::test::EnableDdraw({.overlays = std::string(mode) == "overlay", .failing = {"Lock"}});
    DdrawBackend b;
    ASSERT_NE(b.b, nullptr);
    ASSERT_EQ(Layout(b, nullptr, 0, 0, 64, 64), 0u);
    // The overlay cannot even be cleared: preparation fails; the off-screen surface cannot be
    // locked: nothing is drawn.
    EXPECT_EQ(Draw(b, picture), std::string(mode) == "overlay" ? 0x5002u : 1u) << mode;
  }
}

TEST_F(DdrawTest, CloseHidesAndReleasesAndDestroyFreesTheLibrary) {
  winapi::test::EnableDdraw();
  // A raw pointer instead of the holder, because the test must look at the log and the module
  // after the destruction.
  DisplayBackend* b = DispBackendCreate(DISP_BACKEND_DDRAW);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Layout(b, nullptr, 0, 0, 64, 64), 0u);
  ASSERT_EQ(Draw(b, I420::Pattern(64, 64)), 0u);
  ClearLog();
  EXPECT_EQ(DispBackendClose(b), 0u);
  // The overlay is hidden before its surfaces go. The reference obtained through
  // GetAttachedSurface is given up before the overlay itself, and the primary surface goes last.
  EXPECT_EQ(Log(), (Lines{"UpdateOverlay overlay null to null 0x20", "Release backbuffer",
                          "Release overlay", "Release backbuffer", "Release primary"}));
  EXPECT_EQ(b->ddraw.opened, 0u);
  EXPECT_EQ(b->ddraw.prepared, 0u);
  // The DirectDraw object outlives Close and is released only by DispBackendDestroy, which then
  // also lets go of the library.
  EXPECT_EQ(winapi::test::DdrawLiveObjects(), 1);
  ClearLog();
  DispBackendDestroy(b);
  EXPECT_EQ(Log(), (Lines{"Release ddraw"}));
  EXPECT_EQ(GetModuleHandleW(u"DDRAW.DLL"), nullptr);
}

}  // namespace
