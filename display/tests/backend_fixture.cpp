#include "display/tests/backend_fixture.h"

namespace {
constexpr const char16_t* kClass = u"BackendTestWindow";

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}
}  // namespace

void BackendTest::SetUp() {
  StandinTest::SetUp();
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = kClass;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassW(&wc);
}

void BackendTest::TearDown() {
  for (HWND hwnd : windows_)
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  winapi::test::PumpUntilIdle();
  UnregisterClassW(kClass, nullptr);
  StandinTest::TearDown();
}

HWND BackendTest::MakeWindow(int x, int y, int width, int height) {
  HWND hwnd = CreateWindowExW(0, kClass, u"video", WS_VISIBLE | WS_POPUP, x, y, width, height,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(hwnd, nullptr);
  windows_.push_back(hwnd);
  winapi::test::PumpUntilIdle();
  return hwnd;
}

HWND BackendTest::MakeKeyedWindow(const RECT& square) {
  HWND window = MakeWindow(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  HDC dc = GetDC(window);
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &square, magenta);
  DeleteObject(magenta);
  ReleaseDC(window, dc);
  return window;
}

uint32_t BackendTest::Layout(DisplayBackend* b, HWND window, int x, int y, int width, int height,
                             int angle, uint32_t mode) {
  uint32_t option = 0;
  DispGeometry g{};
  g.window = window;
  g.angle = angle;
  g.orientation = mode;
  g.x = x;
  g.y = y;
  g.width = width;
  g.height = height;
  uint32_t rc = DispBackendClose(b);
  if (!rc) rc = DispBackendSetProp(b, DISP_PROP_OPTION, &option, sizeof option);
  if (!rc) rc = DispBackendSetProp(b, DISP_PROP_GEOMETRY, &g, sizeof g);
  if (!rc) rc = DispBackendOpen(b);
  return rc;
}

I420 I420::Pattern(int width, int height, int seed) {
  I420 p;
  p.width = width;
  p.height = height;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  p.bytes.resize(size_t(width) * height + 2 * size_t(cw) * ch);
  uint8_t* y = p.bytes.data();
  uint8_t* u = y + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * ch;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) y[r * width + c] = uint8_t(16 + (c * 7 + r * 3 + seed) % 220);
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      u[r * cw + c] = uint8_t(64 + (c * 5 + seed) % 128);
      v[r * cw + c] = uint8_t(64 + (r * 9 + c + seed) % 128);
    }
  p.planes[0] = y;
  p.planes[1] = u;
  p.planes[2] = v;
  p.pitches[0] = width;
  p.pitches[1] = p.pitches[2] = cw;
  return p;
}
