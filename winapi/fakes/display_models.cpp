// Register-level models of the display hardware behind the fake physical space: the frame
// controller whose frame buffer is the screen, and the LCD controller with its overlay 2. Each
// simulated frame (16 ms of the stand-in clock) the models read their registers as the
// hardware would at a frame's end.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "winapi/fakes/internal.h"
#include "winapi/fakes/physical.h"
#include "winapi/fakes/testing.h"
#include "winapi/gdi/internal/layers.h"
#include "winapi/kernel/internal/clock.h"
#include "winapi/kernel/internal/screen.h"

namespace winapi::fakes {
namespace {

constexpr DWORD kFrameMs = 16;

// LCD controller register offsets.
enum : uint32_t {
  kLccr0 = 0x000, kLccr1 = 0x004, kLccr2 = 0x008, kLccr3 = 0x00C, kLccr4 = 0x010,
  kOvl2c1 = 0x070, kOvl2c2 = 0x080, kFdadr0 = 0x200, kFdadr2 = 0x220, kFidr2 = 0x228,
  kFdadr3 = 0x230, kFdadr4 = 0x240,
};
constexpr uint32_t kChannels[4] = {kFdadr0, kFdadr2, kFdadr3, kFdadr4};

struct Descriptor {
  uint32_t next, start, id, command;
};

struct Models {
  std::mutex lock;
  bool frameController = false;
  uint32_t frame = 0;  // the frame controller's buffer
  int width = 0, height = 0;
  bool rotated = false;

  bool lcd = false;
  uint32_t baseFrame = 0, baseDescriptors = 0;
  bool wasEnabled = false;
  uint32_t current[4] = {};  // each channel's descriptor this frame
  uint32_t written[4] = {};  // what the model last left in each FDADR
  Descriptor shown[4] = {};
  bool overlayShown = false;
  uint64_t shownHash = 0;  // of the Y plane at the start of the frame
  std::vector<test::LcdFrame> log;

  bool window = false;
  uint32_t shellSet = 0;
  bool scalerDonePending = false;

  DWORD lastTick = 0;
  bool started = false;
};

Models& TheModels() {
  static Models* models = new Models;
  return *models;
}

volatile uint32_t& Lcd(uint32_t offset) { return *PhysRegister(kLcdRegisters, offset); }

// The hardware changes a register in one step: the word is replaced only while it still holds
// what the model read, so a write of the program in between is never undone.
bool Replace(volatile uint32_t& reg, uint32_t expected, uint32_t desired) {
  return __atomic_compare_exchange_n(const_cast<uint32_t*>(&reg), &expected, desired, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

bool ReadDescriptor(uint32_t address, Descriptor* out) {
  const uint8_t* p = PhysHost(address, sizeof(Descriptor));
  if (!p || address % 16) return false;
  std::memcpy(out, p, sizeof *out);
  return true;
}

uint64_t Hash(uint32_t address, uint32_t length) {
  const uint8_t* p = PhysHost(address, length);
  if (!p) return 0;
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < length; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

void LcdFrameStep(Models& m) {
  // The frame just scanned: had its Y plane changed while it was shown?
  if (!m.log.empty() && m.log.back().overlay) {
    const uint32_t length = m.shown[1].command & 0x1FFFFF;
    if (Hash(m.shown[1].start, length) != m.shownHash) m.log.back().torn = true;
  }
  uint32_t lccr0 = Lcd(kLccr0);
  // A disable request takes effect at the frame's end.
  if ((lccr0 & (1u << 10)) && (lccr0 & 1u) && Replace(Lcd(kLccr0), lccr0, lccr0 & ~1u)) lccr0 &= ~1u;
  test::LcdFrame frame;
  frame.index = m.log.size();
  if (!(lccr0 & 1u)) {
    m.wasEnabled = false;
    m.overlayShown = false;
    m.log.push_back(frame);
    return;
  }
  // Each channel loads the descriptor its last one links to; a descriptor address written by
  // the program, or a controller just enabled, starts the channel there.
  for (int k = 0; k < 4; ++k) {
    const uint32_t reg = Lcd(kChannels[k]);
    uint32_t next = reg;
    if (m.wasEnabled && reg == m.written[k] && m.current[k]) {
      Descriptor d;
      next = ReadDescriptor(m.current[k], &d) ? d.next : 0;
    }
    Descriptor d{};
    if (!ReadDescriptor(next, &d)) next = 0;
    m.current[k] = next;
    m.shown[k] = d;
    // A descriptor address the program wrote meanwhile is taken at the next frame.
    m.written[k] = Replace(Lcd(kChannels[k]), reg, next) ? next : 0;
  }
  m.wasEnabled = true;
  Lcd(kFidr2) = m.shown[1].id;
  const uint32_t ovl = Lcd(kOvl2c1);
  m.overlayShown = (ovl & 0x80000000u) && (lccr0 & ((1u << 25) | (1u << 26))) && m.current[1] &&
                   m.current[2] && m.current[3];
  frame.y_start = m.shown[1].start;
  frame.id = m.shown[1].id;
  frame.overlay = m.overlayShown;
  if (m.overlayShown) m.shownHash = Hash(m.shown[1].start, m.shown[1].command & 0x1FFFFF);
  m.log.push_back(frame);
}

// ---- The video window controller and its scaler ----
// Scaler registers: 0x00 input width | height << 16; 0x04 output width | height << 16; 0x08
// bit 30 out of reset, bits 29 and 28 up-scaling; 0x0C pre-ratios (horizontal, vertical << 8,
// shift << 16); 0x10 pre-scaled size; 0x14, 0x18 main ratios (8.8, pre-scaled pixels an output
// pixel, stepped out from the centres of both pictures); 0x20-0x28 input planes Y, U, V (4:2:0, rows as wide as the plane); 0x30 output address
// (rows of (width + 1) x 2 bytes rounded down to 4, 5-6-5); 0xD8 bit 6 done; 0xDC bit 0 start.
volatile uint32_t& Scaler(uint32_t offset) { return *PhysRegister(kScalerRegisters, offset); }
volatile uint32_t& Window(uint32_t offset) { return *PhysRegister(kWindowControllerRegisters, offset); }

// A plane box-averaged by the pre-ratios.
std::vector<uint8_t> PreScale(const uint8_t* p, int w, int h, int ph, int pv, int* ow, int* oh) {
  *ow = std::max(1, w / ph);
  *oh = std::max(1, h / pv);
  std::vector<uint8_t> out(size_t(*ow) * *oh);
  for (int y = 0; y < *oh; ++y)
    for (int x = 0; x < *ow; ++x) {
      int sum = 0;
      for (int j = 0; j < pv; ++j)
        for (int i = 0; i < ph; ++i) sum += p[size_t(y * pv + j) * w + x * ph + i];
      out[size_t(y) * *ow + x] = uint8_t((sum + ph * pv / 2) / (ph * pv));
    }
  return out;
}

// Bilinear sample at (x, y) in 1/256 pixel, centres at whole pixels.
int Sample(const std::vector<uint8_t>& p, int w, int h, int x, int y) {
  x = std::clamp(x, 0, (w - 1) * 256);
  y = std::clamp(y, 0, (h - 1) * 256);
  const int x0 = x >> 8, y0 = y >> 8, fx = x & 255, fy = y & 255;
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const auto at = [&](int c, int r) { return int(p[size_t(r) * w + c]); };
  const int top = at(x0, y0) * (256 - fx) + at(x1, y0) * fx;
  const int bottom = at(x0, y1) * (256 - fx) + at(x1, y1) * fx;
  return (top * (256 - fy) + bottom * fy + 32768) >> 16;
}

void RunScaler() {
  const uint32_t in = Scaler(0x00), out = Scaler(0x04), pre = Scaler(0x0C);
  const int sw = int(in & 0xFFFF), sh = int(in >> 16), dw = int(out & 0xFFFF), dh = int(out >> 16);
  const int ph = int(pre & 0xFF), pv = int((pre >> 8) & 0xFF);
  const int mh = int(Scaler(0x14)), mv = int(Scaler(0x18));
  if (sw < 2 || sh < 2 || dw < 1 || dh < 1 || ph < 1 || pv < 1 || mh < 1 || mv < 1) return;
  const size_t luma = size_t(sw) * sh;
  const uint8_t* y = PhysHost(Scaler(0x20), luma);
  const uint8_t* u = PhysHost(Scaler(0x24), luma / 4);
  const uint8_t* v = PhysHost(Scaler(0x28), luma / 4);
  const size_t line = size_t((dw + 1) * 2) & ~size_t(3);
  uint8_t* dst = PhysHost(Scaler(0x30), line * dh);
  if (!y || !u || !v || !dst) return;
  // Each plane is scaled on its own grid; an output pixel takes the chroma of its 2x2 block.
  int yw, yh, cw, ch;
  const std::vector<uint8_t> Y = PreScale(y, sw, sh, ph, pv, &yw, &yh);
  const std::vector<uint8_t> U = PreScale(u, sw / 2, sh / 2, ph, pv, &cw, &ch);
  const std::vector<uint8_t> V = PreScale(v, sw / 2, sh / 2, ph, pv, &cw, &ch);
  // Output pixel i of n steps by the ratio from the centres of both, so that the ratio's
  // rounding spreads evenly to both edges.
  const auto at = [](int i, int n, int ratio, int source) {
    return (2 * i + 1 - n) * ratio / 2 + (source - 1) * 128;
  };
  for (int r = 0; r < dh; ++r) {
    for (int c = 0; c < dw; ++c) {
      const int cx = at(c / 2, (dw + 1) / 2, mh, cw), cy = at(r / 2, (dh + 1) / 2, mv, ch);
      const COLORREF colour = YuvToColour(Sample(Y, yw, yh, at(c, dw, mh, yw), at(r, dh, mv, yh)),
                                          Sample(U, cw, ch, cx, cy), Sample(V, cw, ch, cx, cy));
      const uint16_t pixel = uint16_t(gdi::PackColor(gdi::PixelFormat::kRgb565, colour));
      std::memcpy(dst + line * r + 2 * c, &pixel, 2);
    }
  }
}

void WindowFrameStep(Models& m) {
  if (!(Scaler(0x08) & (1u << 30))) {  // held in reset
    Scaler(0xD8) = 0;
    m.scalerDonePending = false;
    return;
  }
  // Done one frame after the start that it served.
  if (m.scalerDonePending) {
    Scaler(0xD8) = Scaler(0xD8) | (1u << 6);
    m.scalerDonePending = false;
  }
  if (Scaler(0xDC) & 1u) {
    Scaler(0xDC) = Scaler(0xDC) & ~1u;
    Scaler(0xD8) = Scaler(0xD8) & ~(1u << 6);
    RunScaler();
    m.scalerDonePending = true;
  }
}

void RunFrames(int count) {
  Models& m = TheModels();
  std::lock_guard<std::mutex> guard(m.lock);
  for (int i = 0; i < count; ++i) {
    if (m.lcd) LcdFrameStep(m);
    if (m.window) WindowFrameStep(m);
  }
}

// The video window over the shell's: shown where the colour key matches, blended by the
// alpha nibbles.
void PaintWindow(const gdi::Surface& screen) {
  Models& m = TheModels();
  std::lock_guard<std::mutex> guard(m.lock);
  if (!m.window || !(Window(0x00) & 2u)) return;
  const uint32_t controls[2] = {0x14, 0x18}, posA[2] = {0x28, 0x34}, posB[2] = {0x2C, 0x38},
                 starts[2] = {0x64, 0x6C}, sizes[2] = {0x94, 0x9C};
  const int set = 1 - int(m.shellSet);
  if (!(Window(controls[set]) & 1u)) return;
  const uint32_t a = Window(posA[set]), bpos = Window(posB[set]);
  const int top = int(a & 0x7FF), left = int((a >> 11) & 0x7FF);
  const int bottom = int(bpos & 0x7FF) + 1, right = int((bpos >> 11) & 0x7FF) + 1;
  const size_t line = Window(sizes[set]);
  if (right <= left || bottom <= top) return;
  const uint8_t* pixels = PhysHost(Window(starts[set]), line * size_t(bottom - top));
  if (!pixels) return;
  const bool keyed = Window(0xB0) != 0;
  const uint32_t key = gdi::PackColor(screen.format, Window(0xB4) & 0xFFFFFF);
  const uint32_t alphaWord = Window(0x3C);
  const int alpha = alphaWord & 0xFFF ? int(alphaWord & 15) : alphaWord ? int((alphaWord >> 12) & 15) : 15;
  for (int r = top; r < bottom && r < screen.height; ++r)
    for (int c = left; c < right && c < screen.width; ++c) {
      if (keyed && screen.Get(c, r) != key) continue;
      uint16_t pixel;
      std::memcpy(&pixel, pixels + line * size_t(r - top) + 2 * size_t(c - left), 2);
      COLORREF colour = gdi::UnpackColor(gdi::PixelFormat::kRgb565, pixel);
      if (alpha < 15) {
        const COLORREF under = gdi::UnpackColor(screen.format, screen.Get(c, r));
        auto mix = [&](int v, int w) { return BYTE((v * alpha + w * (15 - alpha) + 7) / 15); };
        colour = RGB(mix(GetRValue(colour), GetRValue(under)), mix(GetGValue(colour), GetGValue(under)),
                     mix(GetBValue(colour), GetBValue(under)));
      }
      screen.Set(c, r, gdi::PackColor(screen.format, colour));
    }
}

// Overlay 2 over the composed screen: planar 4:2:0 at its position and size.
void PaintOverlay(const gdi::Surface& screen) {
  Models& m = TheModels();
  std::lock_guard<std::mutex> guard(m.lock);
  if (!m.lcd || !m.overlayShown) return;
  const uint32_t c1 = Lcd(kOvl2c1), c2 = Lcd(kOvl2c2);
  const int w = int(c1 & 0x3FF) + 1, h = int((c1 >> 10) & 0x3FF) + 1;
  const int x0 = int(c2 & 0x3FF), y0 = int((c2 >> 10) & 0x3FF);
  const uint8_t* y = PhysHost(m.shown[1].start, size_t(w) * h);
  const uint8_t* u = PhysHost(m.shown[2].start, size_t(w / 2) * (h / 2));
  const uint8_t* v = PhysHost(m.shown[3].start, size_t(w / 2) * (h / 2));
  if (!y || !u || !v) return;
  for (int r = 0; r < h && y0 + r < screen.height; ++r)
    for (int c = 0; c < w && x0 + c < screen.width; ++c) {
      const size_t ci = size_t(r / 2) * (w / 2) + c / 2;
      const COLORREF colour = YuvToColour(y[size_t(r) * w + c], u[ci], v[ci]);
      screen.Set(x0 + c, y0 + r, gdi::PackColor(screen.format, colour));
    }
}

void OnClock() {
  Models& m = TheModels();
  if (!ClockIsManual()) return;
  int due = 0;
  {
    std::lock_guard<std::mutex> guard(m.lock);
    const DWORD now = GetTickCount();
    due = int(std::min<DWORD>((now - m.lastTick) / kFrameMs, 1000));
    m.lastTick += DWORD(due) * kFrameMs;
  }
  RunFrames(due);
}

// Frames follow the stand-in clock: the listener while it is manual, a thread while it is real.
void StartClock() {
  Models& m = TheModels();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    m.lastTick = GetTickCount();
  }
  if (m.started) return;
  m.started = true;
  OnClockMoved(OnClock);
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
      if (!ClockIsManual()) {
        {
          Models& models = TheModels();
          std::lock_guard<std::mutex> guard(models.lock);
          models.lastTick = GetTickCount();
        }
        RunFrames(1);
      }
    }
  }).detach();
}

int AnswerEscape(int out_size, char* out) {
  Models& m = TheModels();
  RawFrameBufferInfo info{};
  std::lock_guard<std::mutex> guard(m.lock);
  if (out_size < int(sizeof(info)) || !m.frameController) return 0;
  info.wFormat = FORMAT_565;
  info.wBPP = 16;
  info.pFramePointer = PhysHost(m.frame, size_t(m.width) * m.height * 2);
  info.cxPixels = m.rotated ? m.height : m.width;
  info.cyPixels = m.rotated ? m.width : m.height;
  info.cxStride = m.rotated ? m.width * 2 : 2;
  info.cyStride = m.rotated ? 2 : m.width * 2;
  std::memcpy(out, &info, sizeof(info));
  return int(sizeof(info));
}

}  // namespace

void ResetDisplayModels() {
  Models& m = TheModels();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    if ((m.lcd && gdi::CurrentOverlayPainter() == PaintOverlay) ||
        (m.window && gdi::CurrentOverlayPainter() == PaintWindow))
      gdi::SetOverlayPainter(nullptr);
    m.frameController = m.lcd = m.window = false;
    m.scalerDonePending = false;
    m.frame = m.baseFrame = m.baseDescriptors = 0;
    m.overlayShown = m.wasEnabled = false;
    std::memset(m.current, 0, sizeof m.current);
    std::memset(m.written, 0, sizeof m.written);
    m.log.clear();
  }
  ResetPhysical();
}

}  // namespace winapi::fakes

namespace winapi::test {

void EnableFrameController(const FrameControllerOptions& options) {
  using namespace fakes;
  Models& m = TheModels();
  const ScreenSettings screen = CurrentScreen();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    m.width = screen.width;
    m.height = screen.height;
    m.rotated = options.rotated;
    const uint32_t bytes = uint32_t(m.width) * m.height * 2;
    if (!m.frame) m.frame = PhysAllocInternal(bytes, 4095);
    if (!m.frame) return;
    const uint32_t B = kFrameControllerRegisters;
    const uint32_t halfWords = uint32_t(m.width) * m.height;
    *PhysRegister(B, 0x00) = (options.output_on ? 1u : 0u) | uint32_t(options.mode) << 1;
    *PhysRegister(B, 0x04) = uint32_t(m.height - 1) << 14;
    *PhysRegister(B, 0x10) = (options.layout565 ? 1u << 11 : 0) | (options.layout24 ? 1u << 12 : 0);
    *PhysRegister(B, 0x14) = m.frame >> 1;
    *PhysRegister(B, 0x18) = (((m.frame >> 1) & 0x1FFFFF) + halfWords + (options.bad_frame_end ? 1 : 0));
    *PhysRegister(B, 0x1C) = uint32_t(m.width);
    m.frameController = true;
  }
  // The controller's memory is the screen: the driver's escape hands it out too.
  auto surface = std::make_shared<gdi::Surface>();
  surface->width = m.width;
  surface->height = m.height;
  surface->format = gdi::PixelFormat::kRgb565;
  surface->top = PhysHost(m.frame, size_t(m.width) * m.height * 2);
  surface->stride = m.width * 2;
  gdi::SetTopLayer(surface);
  gdi::SetRawFrameBufferEscape(AnswerEscape);
}

void EnableLcdController(const LcdControllerOptions& options) {
  using namespace fakes;
  Models& m = TheModels();
  const ScreenSettings screen = CurrentScreen();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    const int w = screen.width, h = screen.height;
    const int chain = std::max(1, std::min(options.base_chain, 64));
    m.baseFrame = PhysAllocInternal(uint32_t(w) * h * 2, 4095);
    m.baseDescriptors = PhysAllocInternal(uint32_t(chain) * 16, 4095);
    if (!m.baseFrame || !m.baseDescriptors) return;
    for (int i = 0; i < chain; ++i) {
      Descriptor d{m.baseDescriptors + uint32_t((i + 1) % chain) * 16, m.baseFrame, 0,
                   uint32_t(w) * h * 2 | (i == options.base_end_of_frame ? 1u << 21 : 0)};
      std::memcpy(PhysHost(m.baseDescriptors + uint32_t(i) * 16, 16), &d, 16);
    }
    Lcd(kLccr0) = options.enabled ? 1u : 0u;
    Lcd(kLccr1) = uint32_t(w - 1);
    Lcd(kLccr2) = uint32_t(h - 1);
    Lcd(kLccr3) = uint32_t(options.base_depth_field & 7) << 24;
    Lcd(kFdadr0) = m.baseDescriptors + uint32_t(options.base_start % chain) * 16;
    m.written[0] = 0;
    m.lcd = true;
    m.log.clear();
  }
  gdi::SetOverlayPainter(PaintOverlay);
  StartClock();
}

void EnableWindowController(const WindowControllerOptions& options) {
  using namespace fakes;
  // The frame controller only answers the consistency test: the shell's window is the screen.
  EnableFrameController();
  gdi::SetTopLayer(nullptr);
  Models& m = TheModels();
  {
    std::lock_guard<std::mutex> guard(m.lock);
    const uint32_t w = uint32_t(m.width), h = uint32_t(m.height);
    Window(0x00) = (options.output_on ? 3u : 1u) | (options.stray_bits ? 1u << 13 : 0);
    Window(0x10) = (w - 1) | (h - 1) << 11;
    // The shell's windows: 16-bit, over the whole panel.
    const uint32_t shell = 5u << 2 | 2u;
    Window(0x14) = shell | (options.first_on ? 1u : 0);
    Window(0x18) = (shell | (options.second_on ? 1u : 0)) ^ options.second_flip;
    m.shellSet = options.first_on ? 0 : 1;
    m.window = true;
  }
  gdi::SetOverlayPainter(PaintWindow);
  StartClock();
}

void RunDisplayFrames(int count) { fakes::RunFrames(count); }

std::vector<LcdFrame> LcdLog() {
  fakes::Models& m = fakes::TheModels();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.log;
}

uint32_t PhysicalRead(uint32_t address) {
  const uint8_t* p = fakes::PhysHost(address, 4);
  uint32_t v = 0;
  if (p) std::memcpy(&v, p, 4);
  return v;
}

void PhysicalWrite(uint32_t address, uint32_t value) {
  if (uint8_t* p = fakes::PhysHost(address, 4)) std::memcpy(p, &value, 4);
}

}  // namespace winapi::test
