// Picture-buffer fills: a colour fill, with and without a mask, over a whole 640x480 YUV 4:2:0
// and RGB565 picture in megapixels per second, and its time as a ratio to a memcpy of the
// picture (the floor). Both are timed in the thread's processor time, batch by batch in turn
// so that each sees the same load, and the best batch of each counts (bench/thread_timing.h):
// on a busy machine wall time and long batches swing by half.
//
// Usage: imagebuf_bench [BATCHES]. CLIPSMITH_NO_SIMD=1 times the portable kernels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/thread_timing.h"
#include "frameproc/convert/kernels.h"
#include "frameproc/imagebuf.h"

namespace {

// Fills of the whole picture in each format, beside a copy of its bytes (the planes are one
// block, so one copy moves every byte the fill rewrites). False when a picture cannot be made.
bool TimeFills(frameproc::ImageBuffer* mask, int batches, const char* kernels) {
  using namespace frameproc;
  const int w = mask->width, h = mask->height;
  const ImageRect all{0, 0, w, h};
  for (const auto& [format, name, bytes] : {std::tuple{kImageYuv420, "YUV 4:2:0", size_t(w) * h * 3 / 2},
                                            std::tuple{kImageRgb565, "RGB565", size_t(w) * h * 2}}) {
    ImageBuffer picture{uint32_t(format), w, h, {}, {}};
    if (ColorConvInit(&picture)) return false;
    std::vector<uint8_t> copy(bytes);
    for (const auto& [what, m] : {std::pair{"unmasked", static_cast<ImageBuffer*>(nullptr)}, std::pair{"masked", mask}}) {
      const auto [t, c] = threadtiming::BestSecondsPerCall(
          [&] { ColorFillRect(nullptr, &picture, 0x3080F0, &all, m, 60); },
          [&] { std::memcpy(copy.data(), picture.plane[0], bytes); }, batches);
      std::printf("%-7s ColorFillRect %-8s %-9s %dx%d %8.1f MP/s  memcpy %8.1f MP/s  speed %.3f of memcpy\n", kernels,
                  what, name, w, h, w * double(h) / t / 1e6, w * double(h) / c / 1e6, c / t);
    }
    ColorConvRelease(&picture);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace frameproc;
  const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int w = 640, h = 480;
  ImageBuffer mask{kImageMask8, w, h, {}, {}};
  if (ColorConvInit(&mask)) return 1;
  for (int i = 0; i < w * h; ++i) mask.plane[0][i] = uint8_t(i * 7);
  std::printf("picture fills, best of %d batches in thread processor time\n", batches);
  // The start-up choice first, then the narrower sets this processor also runs.
  std::vector<const FrameKernels*> sets{&ActiveFrameKernels()};
  if (sets.back() == Avx512FrameKernels()) sets.push_back(Avx2FrameKernels());
  if (sets.back() == Avx2FrameKernels()) sets.push_back(&Sse2FrameKernels());
  for (const FrameKernels* kernels : sets) {
    UseFrameKernels(kernels);
    if (!TimeFills(&mask, batches, kernels->name)) return 1;
  }
  ColorConvRelease(&mask);
  return 0;
}
