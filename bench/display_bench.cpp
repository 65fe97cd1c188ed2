// Pixel converter speed on a 640x480 YUV 4:2:0 frame into RGB565: megapixels per second of
// output and the time relative to a memcpy of the destination bytes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/blit.h"
#include "tools/testsupport/testsupport.h"

int main() {
  using namespace display;
  const int sw = 640, sh = 480;
  std::vector<uint8_t> src(size_t(sw) * sh * 3 / 2);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 37) ^ (i >> 7));
  const uint8_t* sp[3] = {src.data(), src.data() + sw * sh, src.data() + sw * sh * 5 / 4};
  const int32_t spitch[3] = {sw, sw / 2, sw / 2};
  struct Case {
    const char* what;
    int w, h, orientation, quality;
  };
  const Case cases[] = {
      {"1:1", 640, 480, 0, 1},         {"1:1", 640, 480, 0, 2},
      {"1:1", 640, 480, 0, 256},       {"scaled to 320x240", 320, 240, 0, 256},
      {"rotated 90", 480, 640, 3, 256},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> dst(size_t(k.w) * k.h * 2), copy(dst.size());
    const BlitFormat d{kFormatRgb565, k.w, k.h, nullptr}, s{kFormatI420, sw, sh, nullptr};
    BlitParams p{};
    p.quality = k.quality;
    p.orientation = k.orientation;
    BlitHandle* h = nullptr;
    if (BlitCreate(&d, &s, &p, &h) != 0) return 1;
    uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
    const int32_t dpitch[3] = {k.w * 2, 0, 0};
    const double t = testsupport::SecondsPerCall([&] { BlitRun(h, dp, nullptr, dpitch, sp, spitch); });
    const double c = testsupport::SecondsPerCall([&] { std::memcpy(dst.data(), copy.data(), dst.size()); });
    std::printf("I420 640x480 -> RGB565 %-18s quality %3d  %7.1f MP/s  %7.1f x memcpy\n", k.what,
                k.quality, k.w * double(k.h) / t / 1e6, t / c);
    BlitDestroy(h);
  }
  return 0;
}
