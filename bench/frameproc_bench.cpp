// Frame conversion speed: megapixels per second of output, and the time of each conversion
// relative to a plain memcpy of the bytes it writes (the physical floor).
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "frameproc/frameconv.h"
#include "tools/testsupport/testsupport.h"

namespace {

using testsupport::SecondsPerCall;

struct Yuv {
  std::vector<uint8_t> bytes;
  frameproc::YuvPlanes desc;
  Yuv(int w, int h) : bytes(size_t(w) * h * 3 / 2) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 37) ^ (i >> 7));
    desc = {bytes.data(), bytes.data() + w * h, bytes.data() + w * h * 5 / 4, w, h, w};
  }
};

// `format` 1 writes RGB565 (2 bytes a pixel), 2 planar YUV 4:2:0 (1.5).
void Report(const char* what, int sw, int sh, int tw, int th,
            const std::function<void(void*)>& convert, int format) {
  const size_t bytes = format == 1 ? size_t(tw) * th * 2 : size_t(tw) * th * 3 / 2;
  std::vector<uint8_t> target(bytes), copySource(bytes);
  const double t = SecondsPerCall([&] { convert(target.data()); });
  const double copy = SecondsPerCall([&] { std::memcpy(target.data(), copySource.data(), target.size()); });
  std::printf("%-22s %4dx%-4d -> %4dx%-4d %8.1f MP/s  %6.2f x memcpy\n", what, sw, sh, tw, th,
              tw * double(th) / t / 1e6, t / copy);
}

}  // namespace

int main() {
  using namespace frameproc;
  for (const auto& [w, h] : {std::pair{320, 240}, std::pair{640, 480}}) {
    Yuv src(w, h);
    FrameReference ref{&src.desc, kYuv420Source};
    auto rgb = [&](int tw, int th, int rotation, int vw, int vh) {
      return [&, tw, th, rotation, vw, vh](void* px) {
        PackedPicture t{px, tw, th, tw};
        FrameConversion q{&t, vw, vh, rotation, 0, nullptr, kFrameRgb565};
        FrameConvertRotate(&q, &ref);
      };
    };
    auto yuv = [&](int tw, int th, int rotation, int vw, int vh) {
      return [&, tw, th, rotation, vw, vh](void* px) {
        auto* p = static_cast<uint8_t*>(px);
        YuvPlanes t{p, p + tw * th, p + tw * th * 5 / 4, tw, th, tw};
        FrameConversion q{&t, vw, vh, rotation, 0, nullptr, kFrameYuv420};
        FrameConvertRotate(&q, &ref);
      };
    };
    Report("YUV->RGB565", w, h, w, h, rgb(w, h, 0, 0, 0), 1);
    Report("YUV->RGB565 scale 1/2", w, h, w / 2, h / 2, rgb(w / 2, h / 2, 0, w / 2, h / 2), 1);
    Report("YUV->RGB565 scale 3/2", w, h, w * 3 / 2, h * 3 / 2,
           rgb(w * 3 / 2, h * 3 / 2, 0, w * 3 / 2, h * 3 / 2), 1);
    Report("YUV->RGB565 rotate 90", w, h, h, w, rgb(h, w, 90, 0, 0), 1);
    Report("YUV scale 1/2", w, h, w / 2, h / 2, yuv(w / 2, h / 2, 0, w / 2, h / 2), 2);
    Report("YUV scale 3/2", w, h, w * 3 / 2, h * 3 / 2,
           yuv(w * 3 / 2, h * 3 / 2, 0, w * 3 / 2, h * 3 / 2), 2);
    Report("YUV rotate 90", w, h, h, w, yuv(h, w, 90, 0, 0), 2);
  }
  return 0;
}
