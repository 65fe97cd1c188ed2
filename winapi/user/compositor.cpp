// The compositor: the shown top-level surfaces stacked into the screen, bottom first. Windows
// keep their own surfaces, so covering and uncovering one costs nothing to the others.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "winapi/gdi/internal/layers.h"
#include "winapi/kernel/internal/screen.h"
#include "winapi/gdi/internal/raster.h"
#include "winapi/user/internal/drawing.h"

namespace winapi::user {
namespace {

constexpr COLORREF kInputPanelGrey = RGB(160, 160, 160);
constexpr COLORREF kInputPanelEdge = RGB(96, 96, 96);

// The input panel is a state, not a window: a grey placeholder over everything else.
void DrawInputPanelLocked(gdi::OwnedSurface* screen) {
  const gdi::Surface& out = screen->surface;
  const RECT panel = gdi::Intersect(CurrentLayout().input_panel, RECT{0, 0, out.width, out.height});
  if (gdi::Empty(panel)) return;
  gdi::FillSolid(out, panel, gdi::PackColor(out.format, kInputPanelGrey));
  gdi::FillSolid(out, RECT{panel.left, panel.top, panel.right, panel.top + 1},
                 gdi::PackColor(out.format, kInputPanelEdge));
}

}  // namespace

bool ComposeLocked(gdi::OwnedSurface* screen) {
  const ScreenSettings settings = CurrentScreen();
  if (!gdi::MakeSurface(settings.width, settings.height, gdi::ScreenFormat(), screen))
    return false;
  const gdi::Surface& out = screen->surface;
  const int bytes = gdi::BytesPerPixel(out.format);
  for (HWND hwnd : TheState().z_order) {
    Window* top = FindWindowLocked(hwnd);
    if (!top || !(top->style & WS_VISIBLE)) continue;
    gdi::OwnedSurface* surface = SurfaceOfLocked(*top);
    if (!surface) continue;
    const RECT place{top->rect.left, top->rect.top, top->rect.left + surface->surface.width,
                     top->rect.top + surface->surface.height};
    const RECT shown = gdi::Intersect(place, RECT{0, 0, out.width, out.height});
    if (gdi::Empty(shown)) continue;
    for (int y = shown.top; y < shown.bottom; ++y)
      std::memcpy(out.Row(y) + size_t(shown.left) * bytes,
                  surface->surface.Row(y - place.top) + size_t(shown.left - place.left) * bytes,
                  size_t(shown.right - shown.left) * bytes);
  }
  // A frame buffer handed out by the display driver lies above every window, overlays above
  // it, the input panel's placeholder above them.
  if (std::shared_ptr<const gdi::Surface> layer = gdi::TopLayer()) {
    const int w = std::min(layer->width, out.width), h = std::min(layer->height, out.height);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        out.Set(x, y, gdi::PackColor(out.format, gdi::UnpackColor(layer->format, layer->Get(x, y))));
  }
  if (gdi::OverlayPainter paint = gdi::CurrentOverlayPainter()) paint(out);
  if (TheState().input_panel_on) DrawInputPanelLocked(screen);
  return true;
}

}  // namespace winapi::user
