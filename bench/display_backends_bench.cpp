// The GDI back end drawing and presenting a 320x240 I420 frame on a 16-bit screen, at 1:1 and
// fitted to 240x180, in frames per second and against the converter's BlitRun alone on the same
// frame (the back end's own share: the draw's checks, the lock and the blit to the window); then
// the DirectDraw back end (fake driver) in its off-screen and overlay modes, and the GoForce and
// PowerVR back ends (fake libraries; PowerVR's 20 ms pacing taken off by a manual clock moved
// 20 ms a frame) against GDI at 1:1; then the register-level back ends (frame controller,
// video window with its scaler, LCD overlay) against GDI, the clock moved 25 ms a frame outside
// the timed draw, so the models' own frames (the scaler's work among them) are not counted.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "display/backend.h"
#include "display/blit.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/fakes/testing.h"
#include "winapi/gdi/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace {

DisplayBackend* Opened(uint32_t kind, HWND window, int w, int h) {
  DisplayBackend* b = DispBackendCreate(kind);
  if (!b) return nullptr;
  DispGeometry g{};
  g.window = window;
  g.width = w;
  g.height = h;
  uint32_t option = 0;
  DispBackendClose(b);
  DispBackendSetProp(b, DISP_PROP_OPTION, &option, sizeof option);
  DispBackendSetProp(b, DISP_PROP_GEOMETRY, &g, sizeof g);
  if (DispBackendOpen(b)) {
    DispBackendDestroy(b);
    return nullptr;
  }
  return b;
}

double ConverterAlone(const uint8_t* const planes[3], const int32_t pitches[3], int sw, int sh, int dw, int dh) {
  display::BlitFormat dst{display::kFormatRgb565, dw, dh, nullptr}, src{display::kFormatI420, sw, sh, nullptr};
  display::BlitParams params{};
  params.quality = 3;
  params.srcRect = {0, 0, sw, sh};
  display::BlitHandle* handle = nullptr;
  if (display::BlitCreate(&dst, &src, &params, &handle)) return 0;
  std::vector<uint8_t> out(size_t(dw) * dh * 2);
  uint8_t* outPlanes[3] = {out.data(), nullptr, nullptr};
  const int32_t outPitches[3] = {dw * 2, 0, 0};
  const double t = testsupport::SecondsPerCall(
      [&] { display::BlitRun(handle, outPlanes, nullptr, outPitches, planes, pitches); });
  display::BlitDestroy(handle);
  return t;
}

// Seconds a draw, the clock moved by `step` ms before each outside the timing.
double TimedDraws(DisplayBackend* b, const uint8_t* const planes[3], const int32_t pitches[3],
                  const int32_t source[4], DWORD step) {
  using Clock = std::chrono::steady_clock;
  Clock::duration spent{};
  int n = 0;
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < until || n < 20) {
    winapi::test::AdvanceClock(step);
    const auto t0 = Clock::now();
    DispBackendDraw(b, display::kFormatI420, planes, pitches, source, 0);
    spent += Clock::now() - t0;
    ++n;
  }
  return std::chrono::duration<double>(spent).count() / n;
}

}  // namespace

int main() {
  if (!winapi::test::SetScreen(480, 640, 16)) return 1;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"BackendBench";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"BackendBench", u"", WS_VISIBLE | WS_POPUP, 0, 0, 480, 640, nullptr,
                                nullptr, nullptr, nullptr);
  const int w = 320, h = 240;
  std::vector<uint8_t> frame(size_t(w) * h * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 2654435761u >> 13);
  const uint8_t* planes[3] = {frame.data(), frame.data() + w * h, frame.data() + w * h * 5 / 4};
  const int32_t pitches[3] = {w, w / 2, w / 2};
  const int32_t source[4] = {0, 0, w, h};

  std::printf("%-34s %9s %9s %12s\n", "case", "fps", "BlitRun fps", "x BlitRun");
  const struct {
    const char* what;
    int dw, dh;
  } cases[] = {{"320x240 I420 at 1:1", 320, 240}, {"320x240 I420 fitted to 240x180", 240, 180}};
  for (const auto& c : cases) {
    DisplayBackend* b = Opened(DISP_BACKEND_GDI, window, c.dw, c.dh);
    if (!b || DispBackendDraw(b, display::kFormatI420, planes, pitches, source, 1)) return 1;
    const double drawn =
        testsupport::SecondsPerCall([&] { DispBackendDraw(b, display::kFormatI420, planes, pitches, source, 1); });
    const double alone = ConverterAlone(planes, pitches, w, h, c.dw, c.dh);
    std::printf("%-34s %9.0f %9.0f %12.2f\n", c.what, 1 / drawn, 1 / alone, drawn / alone);
    DispBackendClose(b);
    DispBackendDestroy(b);
  }

  std::printf("\n%-34s %9s %12s\n", "320x240 I420 at 1:1, drawn and shown", "fps", "x GDI time");
  const struct {
    const char* what;
    uint32_t kind;
    bool overlays;
  } backends[] = {{"GDI", DISP_BACKEND_GDI, false},
                  {"DirectDraw off-screen", DISP_BACKEND_DDRAW, false},
                  {"DirectDraw overlay", DISP_BACKEND_DDRAW, true},
                  {"GoForce", DISP_BACKEND_GOFORCE, false},
                  {"PowerVR", DISP_BACKEND_POWERVR, false}};
  winapi::test::EnableGoForce();
  winapi::test::EnablePowerVr();
  winapi::test::UseManualClock(true);
  double gdi = 0;
  for (const auto& e : backends) {
    if (e.kind == DISP_BACKEND_DDRAW) winapi::test::EnableDdraw({.overlays = e.overlays});
    DisplayBackend* b = Opened(e.kind, window, w, h);
    if (!b || DispBackendDraw(b, display::kFormatI420, planes, pitches, source, 0)) return 1;
    const double drawn = testsupport::SecondsPerCall([&] {
      winapi::test::AdvanceClock(20);
      DispBackendDraw(b, display::kFormatI420, planes, pitches, source, 0);
    });
    if (e.kind == DISP_BACKEND_GDI) gdi = drawn;
    std::printf("%-34s %9.0f %12.2f\n", e.what, 1 / drawn, drawn / gdi);
    DispBackendClose(b);
    DispBackendDestroy(b);
  }
  winapi::test::DisableDdraw();
  winapi::test::DisableGoForce();
  winapi::test::DisablePowerVr();

  std::printf("\n%-34s %9s %12s\n", "320x240 I420 at 1:1, registers", "fps", "x GDI time");
  const struct {
    const char* what;
    uint32_t kind;
  } registers[] = {{"GDI", DISP_BACKEND_GDI},
                   {"frame controller (6)", DISP_BACKEND_FRAME_CONTROLLER},
                   {"video window (8)", DISP_BACKEND_VIDEO_WINDOW},
                   {"LCD overlay (4)", DISP_BACKEND_LCD_OVERLAY}};
  for (const auto& e : registers) {
    winapi::test::ResetFakes();
    if (e.kind == DISP_BACKEND_LCD_OVERLAY) {
      winapi::test::SetProcessorIdentity({0, 1, 2});
      winapi::test::EnableLcdController();
    } else {
      winapi::test::SetProcessorIdentity({0x41029200, 1, 1});
      if (e.kind == DISP_BACKEND_VIDEO_WINDOW)
        winapi::test::EnableWindowController();
      else
        winapi::test::EnableFrameController();
    }
    DisplayBackend* b = Opened(e.kind, window, w, h);
    if (!b || DispBackendDraw(b, display::kFormatI420, planes, pitches, source, 0)) return 1;
    const double drawn = TimedDraws(b, planes, pitches, source, 25);
    if (e.kind == DISP_BACKEND_GDI) gdi = drawn;
    std::printf("%-34s %9.0f %12.2f\n", e.what, 1 / drawn, drawn / gdi);
    DispBackendClose(b);
    DispBackendDestroy(b);
  }
  winapi::test::ResetFakes();
  DestroyWindow(window);
  return 0;
}
