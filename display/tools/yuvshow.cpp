// yuvshow: shows raw I420 frames through a display back end on the stand-in, in the display
// component's calling order (create, properties, close, geometry, open, a draw a frame, close,
// destroy), in a window that fills the screen below the tray.
//
//   yuvshow -s WxH [--screen WxH] [--depth 16|24|32] [--angle 0|90|180|270] [--rect X,Y,W,H]
//           [--fit] [--frames N] [--backend gdi|rawfb|ddraw|goforce|powervr|dcfb|dcwin|lcd]
//           [--ddraw overlay|offscreen|primary] [--ddraw-pitch N] [--oem TEXT]
//           [--blend LEVEL] [--colorkey 0xRRGGBB] [--keep] [--headless] [--snapshot OUT.png]
//           IN.yuv
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/backend.h"
#include "display/backends/backend_object.h"
#include "display/blit.h"
#include "winapi/device/device.h"
#include "winapi/fakes/testing.h"
#include "winapi/user/testing.h"

namespace {

constexpr const char16_t* kClass = u"YuvShow";
// The processors the register-level back ends run on.
constexpr winapi::test::ProcessorIdentity kControllerCore{0x41029200, 1, 1};
constexpr winapi::test::ProcessorIdentity kLcdCore{0, 1, 2};

struct Options {
  int width = 0, height = 0;
  std::string screen, depth;
  int angle = 0;
  bool haveRect = false;
  int rect[4] = {};
  bool fit = false;
  long frames = -1;
  std::string backend = "gdi";
  std::string ddrawMode = "overlay";
  int ddrawPitch = 0;
  bool haveOem = false;
  std::string oem;
  uint32_t colourKey = RGB(255, 0, 255);
  bool keep = false;
  int blend = -1;
  bool headless = false;
  std::string snapshot;
  std::string input;
};

const char kUsage[] =
    "usage: yuvshow -s WxH [--screen WxH] [--depth 16|24|32] [--angle 0|90|180|270]\n"
    "               [--rect X,Y,W,H] [--fit] [--frames N]\n"
    "               [--backend gdi|rawfb|ddraw|goforce|powervr|dcfb|dcwin|lcd]\n"
    "               [--ddraw overlay|offscreen|primary] [--ddraw-pitch N] [--oem TEXT]\n"
    "               [--blend LEVEL] [--colorkey 0xRRGGBB] [--keep] [--headless]\n"
    "               [--snapshot OUT.png] IN.yuv\n"
    "Shows raw I420 frames through a display back end on the phone stand-in. --rect is in the\n"
    "window's client coordinates (default: at 0,0, the frame's size, turned at 90 and 270).\n"
    "--ddraw picks the surfaces the DirectDraw driver can make (its mode), --ddraw-pitch the\n"
    "bytes between its overlay's rows, --oem the device's OEM text. An overlay with a colour\n"
    "key (--colorkey, default 0xFF00FF) shows where the window holds that colour. --keep puts\n"
    "the GoForce object in the kept record, so its Destroy leaves it for reuse. dcfb, dcwin and\n"
    "lcd program the display hardware's register models (the processor is set to theirs);\n"
    "--blend LEVEL (0-255) asks an overlay for blending.\n";

bool Fail(const std::string& why) {
  std::fprintf(stderr, "yuvshow: %s\n", why.c_str());
  return false;
}

bool ParseSize(const std::string& text, int* w, int* h) {
  char* end = nullptr;
  const long a = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || (*end != 'x' && *end != 'X')) return false;
  const char* second = end + 1;
  const long b = std::strtol(second, &end, 10);
  if (end == second || *end || a < 1 || b < 1 || a > 4096 || b > 4096) return false;
  *w = int(a);
  *h = int(b);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return Fail(a + " needs a value");
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-s") {
      if (!value(&v)) return false;
      if (!ParseSize(v, &o->width, &o->height)) return Fail("bad frame size '" + v + "' (WxH)");
    } else if (a == "--screen") {
      if (!value(&o->screen)) return false;
    } else if (a == "--depth") {
      if (!value(&o->depth)) return false;
      if (o->depth != "16" && o->depth != "24" && o->depth != "32")
        return Fail("--depth takes 16, 24 or 32");
    } else if (a == "--angle") {
      if (!value(&v)) return false;
      if (v != "0" && v != "90" && v != "180" && v != "270")
        return Fail("--angle takes 0, 90, 180 or 270");
      o->angle = std::atoi(v.c_str());
    } else if (a == "--rect") {
      if (!value(&v)) return false;
      int n = 0;
      if (std::sscanf(v.c_str(), "%d,%d,%d,%d%n", &o->rect[0], &o->rect[1], &o->rect[2],
                      &o->rect[3], &n) != 4 ||
          size_t(n) != v.size() || o->rect[2] < 1 || o->rect[3] < 1 || o->rect[0] < 0 ||
          o->rect[1] < 0)
        return Fail("bad rectangle '" + v + "' (X,Y,W,H)");
      o->haveRect = true;
    } else if (a == "--fit") {
      o->fit = true;
    } else if (a == "--frames") {
      if (!value(&v)) return false;
      char* end = nullptr;
      o->frames = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end || o->frames < 1) return Fail("--frames takes a count above 0");
    } else if (a == "--backend") {
      if (!value(&v)) return false;
      if (v != "gdi" && v != "rawfb" && v != "ddraw" && v != "goforce" && v != "powervr" &&
          v != "dcfb" && v != "dcwin" && v != "lcd")
        return Fail("--backend takes gdi, rawfb, ddraw, goforce, powervr, dcfb, dcwin or lcd");
      o->backend = v;
    } else if (a == "--ddraw") {
      if (!value(&v)) return false;
      if (v != "overlay" && v != "offscreen" && v != "primary")
        return Fail("--ddraw takes overlay, offscreen or primary");
      o->ddrawMode = v;
    } else if (a == "--ddraw-pitch") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const long pitch = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end || pitch < 1 || pitch > 16384) return Fail("--ddraw-pitch takes 1 to 16384");
      o->ddrawPitch = int(pitch);
    } else if (a == "--oem") {
      if (!value(&o->oem)) return false;
      o->haveOem = true;
    } else if (a == "--colorkey") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const unsigned long rgb = std::strtoul(v.c_str(), &end, 16);
      if (end == v.c_str() || *end || rgb > 0xFFFFFF) return Fail("--colorkey takes 0xRRGGBB");
      o->colourKey = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    } else if (a == "--blend") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const long level = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end || level < 0 || level > 255) return Fail("--blend takes 0 to 255");
      o->blend = int(level);
    } else if (a == "--keep") {
      o->keep = true;
    } else if (a == "--headless") {
      o->headless = true;
    } else if (a == "--snapshot") {
      if (!value(&o->snapshot)) return false;
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail("unknown option " + a);
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      return Fail("more than one input file");
    }
  }
  if (!o->width) return Fail("-s WxH is required");
  if (o->input.empty()) return Fail("no input file");
  return true;
}

LRESULT CALLBACK ShowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN && wparam == VK_BACK) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

bool SaveClient(HWND hwnd, const std::string& path) {
  const winapi::test::Image screen = winapi::test::Snapshot();
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  winapi::test::Image out;
  out.width = client.right;
  out.height = client.bottom;
  out.rgb.assign(size_t(out.width) * out.height * 3, 0);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const int sx = origin.x + x, sy = origin.y + y;
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) continue;
      const COLORREF c = screen.At(sx, sy);
      uint8_t* p = &out.rgb[(size_t(y) * out.width + x) * 3];
      p[0] = GetRValue(c);
      p[1] = GetGValue(c);
      p[2] = GetBValue(c);
    }
  return out.SavePng(path);
}

// The register-level overlays show a frame from the controller's next scans on: wait (a second
// at most) until the LCD controller shows the last buffer presented, or the scaler has taken
// its last start and finished.
void WaitForScan(const std::string& backend, DisplayBackend* b) {
  for (int waited = 0; waited < 1000; waited += 5) {
    if (backend == "lcd") {
      const auto log = winapi::test::LcdLog();
      const uint32_t last = b->lcd.count > 1 ? b->lcd.frames[b->lcd.current].physical : 0;
      if (!log.empty() && log.back().overlay && (!last || log.back().y_start == last)) return;
    } else if (backend == "dcwin") {
      if (!(winapi::test::PhysicalRead(0x4D8000DC) & 1) && (winapi::test::PhysicalRead(0x4D8000D8) & 0x40)) return;
    } else {
      return;
    }
    Sleep(5);
  }
}

int Show(const Options& o, const std::vector<uint8_t>& data, size_t frameBytes, long frames) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ShowProc;
  wc.lpszClassName = kClass;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, kClass, u"yuvshow", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "yuvshow: cannot create the window\n");
    return 1;
  }
  Pump();
  if (o.haveOem) winapi::test::SetOemInfo(std::u16string(o.oem.begin(), o.oem.end()));
  uint32_t kind = DISP_BACKEND_GDI;
  if (o.backend == "rawfb") {
    winapi::test::EnableRawFrameBuffer();
    kind = DISP_BACKEND_FRAME_BUFFER;
  } else if (o.backend == "ddraw") {
    winapi::test::DdrawOptions ddraw;
    ddraw.overlays = o.ddrawMode == "overlay";
    ddraw.offscreen = o.ddrawMode != "primary";
    ddraw.overlay_pitch = o.ddrawPitch;
    winapi::test::EnableDdraw(ddraw);
    kind = DISP_BACKEND_DDRAW;
  } else if (o.backend == "goforce") {
    winapi::test::EnableGoForce();
    kind = DISP_BACKEND_GOFORCE;
  } else if (o.backend == "powervr") {
    winapi::test::EnablePowerVr();
    kind = DISP_BACKEND_POWERVR;
  } else if (o.backend == "dcfb" || o.backend == "dcwin") {
    winapi::test::SetProcessorIdentity(kControllerCore);
    if (o.backend == "dcfb")
      winapi::test::EnableFrameController();
    else
      winapi::test::EnableWindowController();
    kind = o.backend == "dcfb" ? DISP_BACKEND_FRAME_CONTROLLER : DISP_BACKEND_VIDEO_WINDOW;
  } else if (o.backend == "lcd") {
    winapi::test::SetProcessorIdentity(kLcdCore);
    winapi::test::EnableLcdController();
    kind = DISP_BACKEND_LCD_OVERLAY;
  }

  DisplayBackend* b = DispBackendCreate(kind);
  if (!b) {
    std::fprintf(stderr, "yuvshow: the %s back end cannot start (0x%X)\n", o.backend.c_str(),
                 DispLastCreateCode());
    DestroyWindow(hwnd);
    return 1;
  }
  DispKeptRecord kept{DISP_BACKEND_GOFORCE, 0, 0, b};
  if (o.keep) DispSetKeptRecord(&kept);
  DispPropWords key{};
  if (DispBackendGetProp(b, DISP_PROP_COLOUR_KEY, &key, sizeof key) == 0 && key.word[2]) {
    DispPropWords set{{1, o.colourKey, 0}};
    DispBackendSetProp(b, DISP_PROP_COLOUR_KEY, &set, sizeof set);
    // The video shows where the window holds the key.
    RECT client;
    GetClientRect(hwnd, &client);
    HDC dc = GetDC(hwnd);
    HBRUSH brush = CreateSolidBrush(o.colourKey);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(hwnd, dc);
    Pump();
  }
  if (o.blend >= 0) {
    DispPropWords blend{{1, uint32_t(o.blend), 0}};
    DispBackendSetProp(b, DISP_PROP_BLENDING, &blend, sizeof blend);
  }
  DispSurfaceInfo info{};
  DispBackendGetProp(b, DISP_PROP_SURFACE, &info, sizeof info);

  const bool turned = o.angle == 90 || o.angle == 270;
  DispGeometry g{};
  g.window = hwnd;
  g.angle = o.angle;
  g.x = o.haveRect ? o.rect[0] : 0;
  g.y = o.haveRect ? o.rect[1] : 0;
  g.width = o.haveRect ? o.rect[2] : turned ? o.height : o.width;
  g.height = o.haveRect ? o.rect[3] : turned ? o.width : o.height;
  uint32_t option = 0;
  uint32_t rc = DispBackendClose(b);
  if (!rc) rc = DispBackendSetProp(b, DISP_PROP_OPTION, &option, sizeof option);
  if (!rc) rc = DispBackendSetProp(b, DISP_PROP_GEOMETRY, &g, sizeof g);
  if (!rc) {
    rc = DispBackendOpen(b);
    if (rc) std::fprintf(stderr, "yuvshow: the %s back end cannot open (0x%X)\n", o.backend.c_str(), rc);
  }
  if (!rc) rc = DispBackendGetProp(b, DISP_PROP_GEOMETRY, &g, sizeof g);
  const uint32_t opened = rc;

  const int cw = (o.width + 1) / 2, ch = (o.height + 1) / 2;
  const int32_t pitches[3] = {o.width, cw, cw};
  const int32_t source[4] = {0, 0, o.width, o.height};
  for (long f = 0; f < frames && !rc; ++f) {
    const uint8_t* y = data.data() + size_t(f) * frameBytes;
    const uint8_t* planes[3] = {y, y + size_t(o.width) * o.height,
                                y + size_t(o.width) * o.height + size_t(cw) * ch};
    rc = DispBackendDraw(b, display::kFormatI420, planes, pitches, source, o.fit ? 1 : 0);
    if (!Pump()) break;
  }
  if (rc && !opened) std::fprintf(stderr, "yuvshow: drawing failed with 0x%X\n", rc);

  if (!rc) WaitForScan(o.backend, b);
  bool saved = true;
  if (!rc && !o.snapshot.empty()) {
    saved = SaveClient(hwnd, o.snapshot);
    if (!saved) std::fprintf(stderr, "yuvshow: cannot write %s\n", o.snapshot.c_str());
  }
  // On the desktop the last frame stays up until the window is closed (or Back).
  if (!rc && !o.headless && std::getenv("DISPLAY")) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DispBackendClose(b);
  DispBackendDestroy(b);
  if (o.keep) {
    // The kept object outlives Destroy; let it go now.
    const bool reused = DispBackendCreate(kind) == b;
    DispSetKeptRecord(nullptr);
    DispBackendDestroy(b);
    if (!reused) std::fprintf(stderr, "yuvshow: the kept back end was not reused\n");
  }
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  return rc || !saved ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!ParseOptions(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::ifstream in(o.input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "yuvshow: cannot read %s\n", o.input.c_str());
    return 1;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frameBytes = size_t(o.width) * o.height + 2 * size_t((o.width + 1) / 2) * ((o.height + 1) / 2);
  const long have = long(data.size() / frameBytes);
  if (have < 1 || data.size() % frameBytes) {
    std::fprintf(stderr, "yuvshow: %s holds %zu bytes, not a whole number of %dx%d I420 frames (%zu bytes each)\n",
                 o.input.c_str(), data.size(), o.width, o.height, frameBytes);
    return 1;
  }
  if (o.frames > have) {
    std::fprintf(stderr, "yuvshow: %s holds %ld frames, fewer than the %ld asked\n", o.input.c_str(), have, o.frames);
    return 1;
  }
  const long frames = o.frames > 0 ? o.frames : have;

  // The stand-in's own flags: the panel, its depth and headless.
  std::vector<std::string> flags = {argv[0]};
  if (!o.screen.empty()) flags.insert(flags.end(), {"--panel", o.screen});
  if (!o.depth.empty()) flags.insert(flags.end(), {"--depth", o.depth});
  if (o.headless) flags.push_back("--headless");
  std::vector<char*> standin;
  for (std::string& f : flags) standin.push_back(f.data());
  standin.push_back(nullptr);
  return winapi::device::RunWithDevice(int(flags.size()), standin.data(),
                                       [&](const std::vector<std::string>&) {
                                         return Show(o, data, frameBytes, frames);
                                       });
}
