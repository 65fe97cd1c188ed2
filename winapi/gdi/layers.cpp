// The top layer and the raw-frame-buffer escape, held for the display fakes.
#include "winapi/gdi/internal/layers.h"

#include <atomic>
#include <mutex>

namespace winapi::gdi {
namespace {

std::mutex g_lock;
std::shared_ptr<const Surface> g_layer;
std::atomic<RawFrameBufferEscape> g_escape{nullptr};
std::atomic<OverlayPainter> g_painter{nullptr};

}  // namespace

void SetTopLayer(std::shared_ptr<const Surface> layer) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_layer = std::move(layer);
}

std::shared_ptr<const Surface> TopLayer() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_layer;
}

void SetOverlayPainter(OverlayPainter painter) { g_painter = painter; }
OverlayPainter CurrentOverlayPainter() { return g_painter; }

void SetRawFrameBufferEscape(RawFrameBufferEscape escape) { g_escape = escape; }
RawFrameBufferEscape CurrentRawFrameBufferEscape() { return g_escape; }

}  // namespace winapi::gdi
