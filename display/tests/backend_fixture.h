// Back-end tests run through the stand-in: a window to draw into, pictures to draw, and the
// back ends' own records opened up.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "display/backend.h"
#include "display/backends/backend_object.h"
#include "winapi/fakes/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/testkit/standin_test.h"

class BackendTest : public StandinTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A shown top-level window at (x, y) on the screen.
  HWND MakeWindow(int x, int y, int width, int height);
  // Close, option, geometry, Open: the display component's layout sequence; the result of the
  // first step that fails.
  static uint32_t Layout(DisplayBackend* b, HWND window, int x, int y, int width, int height,
                         int angle = 0, uint32_t mode = 0);

  // A white window over the screen with a magenta square at `square`: the colour-key test
  // picture.
  HWND MakeKeyedWindow(const RECT& square);

  std::vector<HWND> windows_;
};

// An I420 picture in one buffer with its three plane pointers and pitches.
struct I420 {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* planes[3] = {};
  int32_t pitches[3] = {};
  static I420 Pattern(int width, int height, int seed = 0);
};
