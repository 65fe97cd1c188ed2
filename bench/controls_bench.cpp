// What owner-drawn controls cost to paint: a full repaint of a host with 20 controls (buttons
// with texts, pictures and the three sliders, in the interface's art) at 240x320, against one
// full-screen BitBlt in the same run, as a ratio (aim: at most 10). Both are timed in batches
// taken in turn, in the thread's processor time, and the cheapest batch of each counts. With --snapshot the screen
// after one repaint is written as a PNG instead, so that a change to the drawing can be checked
// to leave every pixel as it was (at each --depth). With --repaints N it only repaints N times,
// for a profiler to look at.
//
//   controls_bench [--depth 16|24|32] [--snapshot FILE.png] [--repaints N]
#include <windows.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/tests/archive_builder.h"
#include "framework/tools/ctl_host.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/user/testing.h"

using ctltest::ArchiveBuilder;
using ctltest::KitPiece;

namespace {

// Twelve buttons, two pictures and two of each slider over the client area.
std::string Build(ArchiveBuilder& a) {
  std::string description;
  int id = 1;
  for (int row = 0; row < 6; ++row)
    for (int column = 0; column < 2; ++column) {
      std::string name = "B";
      name += std::to_string(row) + std::to_string(column) + "x";
      const LONG x = 4 + column * 118, y = 4 + row * 26;
      a.Image(name.c_str(), RECT{x, y, x + 114, y + 24}, KitPiece("face", 114, 24));
      description += "button " + std::to_string(id) + " " + name + " 0 \"Button " +
                     std::to_string(id + 1) + "\"\n";
      ++id;
    }
  a.Image("PIC1", RECT{4, 160, 118, 190}, KitPiece("panel", 40, 20));
  a.Image("PIC2", RECT{122, 160, 236, 190}, KitPiece("backdrop", 40, 20));
  description += "image 13 PIC1 0\nimage 14 PIC2 0\n";
  a.Image("TRCK", RECT{0, 0, 8, 16}, KitPiece("track", 8, 16));
  a.Image("CAP1", RECT{0, 0, 6, 16}, KitPiece("cap-start", 6, 16));
  a.Image("CAP2", RECT{0, 0, 6, 16}, KitPiece("cap-end", 6, 16));
  a.Image("THMB", RECT{0, 0, 12, 16}, KitPiece("thumb", 12, 16));
  a.Image("TEND", RECT{0, 0, 4, 12}, KitPiece("thumb-end-start", 4, 12));
  a.Image("TENE", RECT{0, 0, 4, 12}, KitPiece("thumb-end-end", 4, 12));
  a.Image("TBDY", RECT{0, 0, 30, 12}, KitPiece("knob", 30, 12));
  a.Image("GRIP", RECT{0, 0, 8, 12}, KitPiece("grip", 8, 12));
  a.Image("SPAN", RECT{0, 0, 8, 16}, KitPiece("span", 8, 16));
  a.Image("PLAY", RECT{0, 0, 8, 16}, KitPiece("played", 8, 16));
  a.Image("RTHM", RECT{0, 234, 10, 250}, KitPiece("thumb", 10, 16));
  a.Image("HDS1", RECT{0, 232, 8, 252}, KitPiece("handle-start", 8, 20));
  a.Image("HDE1", RECT{0, 232, 8, 252}, KitPiece("handle-end", 8, 20));
  a.Rect("SLD1", RECT{4, 194, 118, 210}).Rect("SLD2", RECT{122, 194, 236, 210});
  a.Rect("TIM1", RECT{4, 214, 118, 226}).Rect("TIM2", RECT{122, 214, 236, 226});
  a.Rect("RNG1", RECT{14, 234, 112, 250}).Rect("RNG2", RECT{132, 234, 226, 250});
  description +=
      "slider 15 SLD1 CAP1 CAP2 TRCK THMB 0x10 0 100 30\n"
      "slider 16 SLD2 CAP1 CAP2 TRCK THMB 0x2 0 100 60\n"
      "timeslider 17 TIM1 CAP1 CAP2 TRCK TEND TBDY TENE GRIP 0 0 10 3\n"
      "timeslider 18 TIM2 CAP1 CAP2 TRCK TEND TBDY TENE GRIP 0 0 10 7\n"
      "rangeslider 19 RNG1 CAP1 CAP2 TRCK SPAN RTHM PLAY HDS1 HDE1 0 0 1000 400 200 800 0\n"
      "rangeslider 20 RNG2 CAP1 CAP2 TRCK SPAN RTHM PLAY HDS1 HDE1 0 0 1000 600 300 700 0\n";
  return description;
}

constexpr int kRounds = 400, kRepaintsPerBatch = 4, kBlitsPerBatch = 32;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <typename F>
double ThreadSecondsPerCall(F&& call, int calls) {
  const double start = ThreadSeconds();
  for (int i = 0; i < calls; ++i) call();
  return (ThreadSeconds() - start) / calls;
}

}  // namespace

int main(int argc, char** argv) {
  winapi::device::DeviceSettings options;
  options.root = testsupport::FixtureDir("controls_bench") + "/root";
  const char* snapshot = nullptr;
  long repaints = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--snapshot")) {
      snapshot = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--depth")) {
      options.depth = std::atoi(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--repaints")) {
      repaints = std::atol(argv[i + 1]);
    } else {
      std::fprintf(stderr,
                   "usage: controls_bench [--depth 16|24|32] [--snapshot FILE.png] "
                   "[--repaints N]\n");
      return 2;
    }
  }
  winapi::test::Reset(options);
  ArchiveBuilder archive;
  const std::string description = Build(archive);
  std::string error;
  CCtlHost host;
  if (!archive.Pack(u"\\bench.ui", &error) || !host.Load(description, u"\\bench.ui", &error) ||
      !host.Open()) {
    std::fprintf(stderr, "controls_bench: %s\n", error.empty() ? "no host window" : error.c_str());
    return 1;
  }
  winapi::test::PumpUntilIdle();
  HWND hwnd = host.GetHwnd();
  if (snapshot) {
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    const bool written = winapi::test::Snapshot().SavePng(snapshot);
    host.Close();
    if (!written) std::fprintf(stderr, "controls_bench: cannot write %s\n", snapshot);
    return written ? 0 : 1;
  }
  auto repaint_once = [&] {
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
  };
  if (repaints > 0) {
    for (long i = 0; i < repaints; ++i) repaint_once();
    host.Close();
    return 0;
  }
  // One full-screen blit from a memory picture into the window, as a paint ends.
  HDC window_dc = GetDC(hwnd);
  HDC memory = CreateCompatibleDC(window_dc);
  HBITMAP picture = CreateCompatibleBitmap(window_dc, 240, 320);
  HGDIOBJ old = SelectObject(memory, picture);
  auto blit_once = [&] { BitBlt(window_dc, 0, 0, 240, 320, memory, 0, 0, SRCCOPY); };
  // Short batches of each in turn, timed in the thread's own processor time, and the cheapest
  // batch of each kept: on a busy machine both then meet the same conditions, and time other
  // programs take from the thread is not counted.
  double repaint = 1e9, blit = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    repaint = std::min(repaint, ThreadSecondsPerCall(repaint_once, kRepaintsPerBatch));
    blit = std::min(blit, ThreadSecondsPerCall(blit_once, kBlitsPerBatch));
  }
  SelectObject(memory, old);
  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(hwnd, window_dc);
  host.Close();
  std::printf("full repaint, 20 controls: %8.1f us\n", repaint * 1e6);
  std::printf("full-screen BitBlt:        %8.1f us\n", blit * 1e6);
  std::printf("ratio: %.2f full-screen blits (aim: at most 10)\n", repaint / blit);
  return 0;
}
