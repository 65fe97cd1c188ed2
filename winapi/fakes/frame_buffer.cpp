// The raw frame buffer the display driver hands out through its escape, and the screen-sized
// buffer it shares with the game library fake.
#include <algorithm>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "winapi/fakes/internal.h"
#include "winapi/fakes/testing.h"
#include "winapi/gdi/internal/layers.h"
#include "winapi/kernel/internal/calllog.h"
#include "winapi/kernel/internal/screen.h"
#include "winapi/kernel/testing.h"

namespace winapi::fakes {

COLORREF YuvToColour(int y, int u, int v) {
  const int c = 298 * (y - 16);
  u -= 128;
  v -= 128;
  auto clamp = [](int value) { return BYTE(std::clamp((value + 128) >> 8, 0, 255)); };
  return RGB(clamp(c + 409 * v), clamp(c - 100 * u - 208 * v), clamp(c + 516 * u));
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}
namespace {

struct FrameBuffer {
  std::mutex lock;
  std::shared_ptr<gdi::OwnedSurface> owned;
  test::RawFrameBufferOptions options;
};

FrameBuffer& TheBuffer() {
  static FrameBuffer* buffer = new FrameBuffer;
  return *buffer;
}

int AnswerEscape(int out_size, char* out) {
  RawFrameBufferInfo info{};
  if (out_size < int(sizeof(info))) return 0;
  const test::RawFrameBufferOptions options = [] {
    FrameBuffer& b = TheBuffer();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.options;
  }();
  const gdi::Surface s = ShowFrameBuffer(options.width, options.height);
  if (!s.top) return 0;
  info.wFormat = FORMAT_565;
  info.wBPP = 16;
  info.pFramePointer = options.null_address ? nullptr : s.top;
  if (options.rotated) {  // x runs down the memory's columns, y along its rows
    info.cxPixels = s.height;
    info.cyPixels = s.width;
    info.cxStride = int(s.stride);
    info.cyStride = 2;
  } else {
    info.cxPixels = s.width;
    info.cyPixels = s.height;
    info.cxStride = 2;
    info.cyStride = int(s.stride);
  }
  std::memcpy(out, &info, sizeof(info));
  RecordCall("rawfb", "escape");
  return int(sizeof(info));
}

}  // namespace

gdi::Surface ShowFrameBuffer(int width, int height) {
  FrameBuffer& b = TheBuffer();
  std::lock_guard<std::mutex> guard(b.lock);
  const ScreenSettings screen = CurrentScreen();
  if (width <= 0 || height <= 0) {
    width = screen.width;
    height = screen.height;
  }
  if (!b.owned || b.owned->surface.width != width || b.owned->surface.height != height) {
    auto owned = std::make_shared<gdi::OwnedSurface>();
    if (!gdi::MakeSurface(width, height, gdi::PixelFormat::kRgb565, owned.get()))
      return {};
    b.owned = owned;
  }
  // The layer holds the owner alive while a snapshot reads it.
  gdi::SetTopLayer(std::shared_ptr<const gdi::Surface>(b.owned, &b.owned->surface));
  return b.owned->surface;
}

void HideFrameBuffer() {
  gdi::SetTopLayer(nullptr);
}

}  // namespace winapi::fakes

namespace winapi::test {

void EnableRawFrameBuffer(const RawFrameBufferOptions& options) {
  {
    fakes::FrameBuffer& b = fakes::TheBuffer();
    std::lock_guard<std::mutex> guard(b.lock);
    b.options = options;
  }
  gdi::SetRawFrameBufferEscape(fakes::AnswerEscape);
}

void DisableRawFrameBuffer() {
  gdi::SetRawFrameBufferEscape(nullptr);
  fakes::HideFrameBuffer();
}

void ResetFakes() {
  DisableRawFrameBuffer();
  fakes::ResetGx();
  fakes::ResetDdraw();
  fakes::ResetGoForce();
  fakes::ResetPowerVr();
  fakes::ResetIdentity();
  fakes::ResetDisplayModels();
  {
    fakes::FrameBuffer& b = fakes::TheBuffer();
    std::lock_guard<std::mutex> guard(b.lock);
    b.owned.reset();
    b.options = {};
  }
  ClearCallLog("rawfb");
}

}  // namespace winapi::test
