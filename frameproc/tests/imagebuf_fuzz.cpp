// Random fills, blends and conversions on exactly sized pictures: every access must stay
// inside the planes (the sanitizers watch), whatever the formats, sizes, rectangles and masks;
// and fills through the vector kernels give the portable kernels' bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "frameproc/convert/kernels.h"
#include "frameproc/imagebuf.h"
#include "tools/testsupport/testsupport.h"

namespace {

using namespace frameproc;

const uint32_t kFormats[] = {0x15000454, 0x15001454, 0x16000777, 0x16001777, 0x17000777,
                             0x50000811, 0x50001811, 0x50000800, 0x50000810, 0x64000000,
                             0x44000000};

// A picture whose planes are separate exact allocations.
struct Exact {
  ImageBuffer b{};
  std::vector<uint8_t> planes[3];
  // `format` 0: a format from the input.
  Exact(testsupport::FuzzInput& in, int maxSide, uint32_t format = 0) {
    b.format = format ? format : kFormats[in.Next(sizeof(kFormats) / sizeof(kFormats[0]))];
    b.width = in.Next(maxSide + 1);
    b.height = in.Next(maxSide + 1) * (in.Next(4) == 0 ? -1 : 1);
    int xs = 1, ys = 1, bits = 8, count = 1;
    FormatInfo(b.format, &xs, &ys, &bits, &count);
    const int rows = std::abs(b.height);
    b.pitch[0] = uint32_t((b.width * bits + 7) / 8 + in.Next(3));
    planes[0].assign(size_t(b.pitch[0]) * rows + 1, 0x55);
    planes[0].pop_back();
    b.plane[0] = planes[0].empty() ? nullptr : planes[0].data();
    if (count == 3)
      for (int p = 1; p < 3; ++p) {
        b.pitch[p] = uint32_t((b.width + xs - 1) / xs);
        planes[p].assign(size_t(b.pitch[p]) * ((rows + ys - 1) / ys), 0x80);
        b.plane[p] = planes[p].empty() ? nullptr : planes[p].data();
      }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::FuzzInput in(data, size);
  const int op = in.Next(3);
  // Fills also get pictures wide enough for whole groups of the widest kernels.
  const int side = op == 0 ? 180 : 40;
  Exact dst(in, side);
  // Blends mostly between pictures of one format, which is the only pair they accept.
  Exact src(in, 40, op == 1 && in.Next(4) ? dst.b.format : 0u);
  const bool masked = in.Next(2);
  Exact mask(in, op == 0 ? side : 30, in.Next(2) ? uint32_t{kImageMask8} : 0u);
  ImageRect r{in.Next(side + 20) - 10, in.Next(side + 20) - 10, in.Next(side + 20) - 10, in.Next(side + 20) - 10};
  ImageRect r2{in.Next(50) - 5, in.Next(50) - 5, in.Next(50) - 5, in.Next(50) - 5};
  const ImagePoint at{in.Next(60) - 20, in.Next(60) - 20};
  const ImagePoint maskAt{in.Next(60) - 20, in.Next(60) - 20};
  const int opacity = in.Next(130) - 10;
  if (op == 0) {
    const uint32_t grey = uint32_t(in.Next(256) * 0x10101);
    const uint32_t colour = grey ^ uint32_t(in.Next(256)) << 8 ^ uint32_t(in.Next(256)) << 16;
    // Picture and mask bytes from a generator the input seeds, the mask's extremes common.
    std::minstd_rand rng(uint32_t(in.Next(256) << 8 | in.Next(256)) + 1);
    for (auto& plane : dst.planes)
      for (uint8_t& b : plane) b = uint8_t(rng() >> 8);
    for (uint8_t& b : mask.planes[0]) {
      const uint32_t v = rng();
      b = (v >> 4) % 4 == 0 ? 255 : (v >> 4) % 4 == 1 ? 0 : uint8_t(v >> 8);
    }
    const auto fill = [&] { ColorFillRect(nullptr, &dst.b, colour, &r, masked ? &mask.b : nullptr, opacity); };
    std::vector<uint8_t> before[3], fast[3];
    for (int p = 0; p < 3; ++p) before[p] = dst.planes[p];
    fill();
    for (int p = 0; p < 3; ++p) fast[p] = dst.planes[p], std::copy(before[p].begin(), before[p].end(), dst.planes[p].begin());
    UseFrameKernels(&PortableFrameKernels());
    fill();
    UseFrameKernels(nullptr);
    for (int p = 0; p < 3; ++p)
      if (fast[p] != dst.planes[p]) std::abort();
  } else if (op == 1) {
    ImageBlend(nullptr, &dst.b, &src.b, &at, masked ? &mask.b : nullptr, &maskAt, opacity);
  } else {
    static const int kRotations[] = {0, 90, 180, 270, 45};
    ImageConvertEx(nullptr, &src.b, &dst.b, in.Next(4) ? &r : nullptr, in.Next(4) ? &r2 : nullptr,
                   kRotations[in.Next(5)], uint32_t(in.Next(4)));
  }
  return 0;
}
