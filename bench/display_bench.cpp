// Pixel converter speed into RGB565: a 640x480 YUV 4:2:0 frame at 1:1 and a 176x144 frame
// doubled to 352x288, at each quality, plus a 720x480 frame at 1:1 (rows no multiple of 64
// pixels wide), scaled (among them 480x360, the player's picture on a 480-wide panel) and
// turned output. Prints megapixels per second of output, the time
// relative to a memcpy of the destination bytes, each level's speed-up over level 1, and the
// time relative to ffmpeg's scaler doing the same conversion (nearest samples, no dither,
// -threads 1) on the same frame.
//
// Each conversion and its copy are timed in turns, in short batches of thread time, and the best
// batch of each counts: on a shared machine a long run's waits and cold caches say more about
// the machine than about the conversion, and they fall on the two unevenly.
//
// ffmpeg's figure is the processor time of a run that converts 200 frames, less that of the
// same run without the conversion, divided by the frame count. Its input goes to a scratch
// folder: the first argument, or /tmp. A second argument `avx2` refuses the AVX-512 forms of
// the YUV-into-RGB rows, which then run as on a processor with AVX2 alone; `sse2` refuses the
// AVX2 row kernels too, so that the SSE2 ones run. The other bodies' table compares YUYV and RGB24 into
// RGB565, RGB24 into I420, and I420 into RGB24 and RGB32, with ffmpeg's scaler in the same way;
// turned and mirrored YUYV and mirrored I420 beside ffmpeg's transpose or hflip filter then its
// scaler (other turned output on its own).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ffmpeg_timing.h"
#include "bench/thread_timing.h"
#include "display/blit.h"
#include "display/convert/quad_kernels.h"
#include "tools/testsupport/testsupport.h"

namespace {

constexpr int kFfmpegFrames = 200;
// Each conversion and the copy beside it, timed in turns: the best of this many batches of
// about this long, in thread time.
constexpr int kBatches = 200;
constexpr double kBatchSeconds = 0.001;

struct Frame {
  int w, h;
  std::vector<uint8_t> bytes;
  const uint8_t* planes[3];
  int32_t pitches[3];
  Frame(int w_, int h_) : w(w_), h(h_), bytes(size_t(w_) * h_ * 3 / 2) {
    // Smooth gradients with some texture, like a decoded picture.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bytes[size_t(y) * w + x] = uint8_t(16 + (x + y) * 200 / (w + h) + ((x * 7) ^ (y * 3)) % 19);
    for (size_t i = size_t(w) * h; i < bytes.size(); ++i) bytes[i] = uint8_t(100 + (i * 13) % 57);
    planes[0] = bytes.data(), planes[1] = planes[0] + w * h, planes[2] = planes[1] + w * h / 4;
    pitches[0] = w, pitches[1] = pitches[2] = w / 2;
  }
};

// Bytes starting 16 past a 64-byte line, where a large heap block's start. The copy the
// conversions are measured against is quickest with its source and destination at the same
// place in a line, and up to 1.5 times slower placed apart: left to the heap's history, the
// placement made that reference, and the ratios, swing from row to row.
class Placed {
 public:
  explicit Placed(size_t n) : storage_(n + 128), size_(n) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(storage_.data());
    bytes_ = storage_.data() + ((64 - start % 64) % 64) + 16;
  }
  uint8_t* data() { return bytes_; }
  size_t size() const { return size_; }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* bytes_;
  size_t size_;
};

// ffmpeg's seconds a frame to turn the frame into w x h RGB565: the best of three runs each way.
double FfmpegSeconds(const std::string& dir, const Frame& f, int w, int h) {
  const std::string path = dir + "/frame" + std::to_string(f.w) + ".yuv";
  testsupport::WriteFile(path, f.bytes);
  const std::string input = "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(f.w) + "x" + std::to_string(f.h) +
                            " -stream_loop " + std::to_string(kFfmpegFrames - 1) + " -i " + path;
  const std::string scale = w == f.w ? "" : " -vf scale=" + std::to_string(w) + ":" + std::to_string(h);
  return ffmpegbench::SecondsPerFrame(input, scale + " -sws_flags neighbor -sws_dither none -pix_fmt rgb565le",
                                      "-pix_fmt yuv420p", kFfmpegFrames);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace display;
  const std::string dir = testsupport::CacheDir(argc > 1 ? argv[1] : "/tmp", "display_bench");
  const std::string kernels = argc > 2 ? argv[2] : "";
  const bool avx2 = kernels == "avx2", sse2 = kernels == "sse2";
  if (avx2 || sse2) AllowAvx512RgbRows(false);
  if (sse2) AllowAvx2RgbRowKernels(false);
  const Frame vga(640, 480), qcif(176, 144), wide(720, 480);
  struct Case {
    const char* what;
    const Frame& src;
    int w, h, orientation;
    bool peer;  // compared with ffmpeg
  };
  const Case cases[] = {
      {"640x480 1:1", vga, 640, 480, 0, true},
      {"176x144 to 352x288", qcif, 352, 288, 0, true},
      {"720x480 1:1", wide, 720, 480, 0, false},
      {"640x480 to 320x240", vga, 320, 240, 0, false},
      {"640x480 to 480x360", vga, 480, 360, 0, true},  // play's picture on a 480-wide panel
      {"640x480 turned 90", vga, 480, 640, 3, false},
  };
  std::printf("I420 -> RGB565%s\n", std::getenv("CLIPSMITH_NO_SIMD") ? " (CLIPSMITH_NO_SIMD)"
                                    : avx2                           ? " (AVX-512 rows refused)"
                                    : sse2                           ? " (AVX2 row kernels refused)"
                                                                     : "");
  std::printf("%-20s %7s %9s %10s %9s %10s\n", "case", "quality", "MP/s", "x memcpy", "x level 1", "x ffmpeg");
  for (const Case& k : cases) {
    const double peer = k.peer ? FfmpegSeconds(dir, k.src, k.w, k.h) : 0;
    double levelOne = 0;
    for (const int quality : {1, 2, 3, 256}) {
      Placed dst(size_t(k.w) * k.h * 2), copy(dst.size());
      const BlitFormat d{kFormatRgb565, k.w, k.h, nullptr}, s{kFormatI420, k.src.w, k.src.h, nullptr};
      BlitParams p{};
      p.quality = quality;
      p.orientation = k.orientation;
      BlitHandle* h = nullptr;
      if (BlitCreate(&d, &s, &p, &h) != 0) return 1;
      uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
      const int32_t dpitch[3] = {k.w * 2, 0, 0};
      const auto [t, c] = threadtiming::BestSecondsPerCall(
          [&] { BlitRun(h, dp, nullptr, dpitch, k.src.planes, k.src.pitches); },
          [&] { std::memcpy(dst.data(), copy.data(), dst.size()); }, kBatches, kBatchSeconds);
      if (quality == 1) levelOne = t;
      char vsPeer[32] = "";
      if (k.peer) std::snprintf(vsPeer, sizeof vsPeer, "%10.2f", t / peer);
      std::printf("%-20s %7d %9.1f %10.1f %9.2f %s\n", k.what, quality, k.w * double(k.h) / t / 1e6, t / c,
                  levelOne / t, vsPeer);
      BlitDestroy(h);
    }
    if (k.peer) std::printf("%-20s %7s %9.1f   (ffmpeg's scaler)\n", k.what, "", k.w * double(k.h) / peer / 1e6);
  }

  // Other bodies, for comparison with level 1 (each plane's samples moved, packed YUV taken
  // apart, RGB turned into YUV).
  struct Other {
    const char* what;
    uint32_t src, dst;
    int sw, sh, dw, dh, orientation, dstBytes;
    const char* peerFormats;  // ffmpeg's source and target pixel formats, or null
    // ffmpeg's filter that turns or mirrors before the conversion, or null; the highest level.
    const char* peerFilter = nullptr;
    int levels = 3;
  };
  const Other others[] = {
      {"I420 1:1", kFormatI420, kFormatI420, 640, 480, 640, 480, 0, 1, nullptr},
      {"I420 turned 90", kFormatI420, kFormatI420, 640, 480, 480, 640, 1, 1, nullptr},
      {"I420 turned o3", kFormatI420, kFormatI420, 640, 480, 480, 640, 3, 1, nullptr},
      {"YUYV to RGB565", kFormatYuyv, kFormatRgb565, 640, 480, 640, 480, 0, 2, "yuyv422 rgb565le"},
      {"YUYV turned 90", kFormatYuyv, kFormatRgb565, 640, 480, 480, 640, 3, 2, "yuyv422 rgb565le", "transpose=cclock", 2},
      {"YUYV mirrored", kFormatYuyv, kFormatRgb565, 640, 480, 640, 480, 2, 2, "yuyv422 rgb565le", "hflip", 2},
      {"RGB24 to I420 /2", kFormatRgb24, kFormatI420, 640, 480, 320, 240, 0, 1, "bgr24 yuv420p"},
      {"RGB24 to I420 1:1", kFormatRgb24, kFormatI420, 640, 480, 640, 480, 0, 1, "bgr24 yuv420p"},
      {"RGB24 to RGB565 1:1", kFormatRgb24, kFormatRgb565, 640, 480, 640, 480, 0, 2, "bgr24 rgb565le"},
      {"I420 to RGB24 1:1", kFormatI420, kFormatRgb24, 640, 480, 640, 480, 0, 3, "yuv420p bgr24"},
      {"I420 to RGB24 turned", kFormatI420, kFormatRgb24, 640, 480, 480, 640, 3, 3, nullptr},
      {"I420 mirrored", kFormatI420, kFormatRgb565, 640, 480, 640, 480, 2, 2, "yuv420p rgb565le", "hflip", 2},
      {"I420 to RGB24 mirrored", kFormatI420, kFormatRgb24, 640, 480, 640, 480, 2, 3, "yuv420p bgr24", "hflip", 2},
      {"I420 to RGB32 1:1", kFormatI420, kFormatRgb32, 640, 480, 640, 480, 0, 4, "yuv420p bgr0"},
      {"I420 to RGB32 mirrored", kFormatI420, kFormatRgb32, 640, 480, 640, 480, 2, 4, "yuv420p bgr0", "hflip", 2},
      {"I420 to RGB32 turned", kFormatI420, kFormatRgb32, 640, 480, 480, 640, 3, 4, nullptr},
  };
  std::printf("\n%-20s %7s %9s %10s %9s %10s\n", "case", "quality", "MP/s", "x memcpy", "x level 1", "x ffmpeg");
  for (const Other& k : others) {
    std::vector<uint8_t> src(size_t(k.sw) * k.sh * 3);
    Placed dst(size_t(k.dw) * k.dh * std::max(2, k.dstBytes));
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 29 ^ (i >> 9));
    const bool planarSrc = k.src == kFormatI420, planarDst = k.dst == kFormatI420;
    const uint8_t* sp[3] = {src.data(), src.data() + k.sw * k.sh, src.data() + k.sw * k.sh * 5 / 4};
    const int32_t spitch[3] = {planarSrc ? k.sw : k.src == kFormatYuyv ? 2 * k.sw : 3 * k.sw, k.sw / 2, k.sw / 2};
    uint8_t* dp[3] = {dst.data(), dst.data() + k.dw * k.dh, dst.data() + k.dw * k.dh * 5 / 4};
    const int32_t dpitch[3] = {k.dw * k.dstBytes, planarDst ? k.dw / 2 : 0, planarDst ? k.dw / 2 : 0};
    double peer = 0;
    if (k.peerFormats) {
      const std::string formats = k.peerFormats, from = formats.substr(0, formats.find(' ')),
                        to = formats.substr(formats.find(' ') + 1);
      const std::string path = dir + "/" + from + std::to_string(k.sw) + ".raw";
      // One source frame's bytes, so that ffmpeg's loop reads whole frames.
      const size_t frameBytes = size_t(k.sw) * k.sh * (k.src == kFormatYuyv ? 2 : 3);
      testsupport::WriteFile(path, std::vector<uint8_t>(src.begin(), src.begin() + ptrdiff_t(frameBytes)));
      const std::string input = "-f rawvideo -pix_fmt " + from + " -s " + std::to_string(k.sw) + "x" +
                                std::to_string(k.sh) + " -stream_loop " + std::to_string(kFfmpegFrames - 1) +
                                " -i " + path;
      // Turned or mirrored by the filter, then converted; else scaled where the sizes differ.
      const std::string scale =
          k.peerFilter ? " -vf " + std::string(k.peerFilter) + ",format=" + to
          : k.dw == k.sw ? ""
                         : " -vf scale=" + std::to_string(k.dw) + ":" + std::to_string(k.dh);
      peer = ffmpegbench::SecondsPerFrame(input, scale + " -sws_flags neighbor -pix_fmt " + to, "-pix_fmt " + from,
                                          kFfmpegFrames);
    }
    // The destination's own bytes: three planes for I420, one packed plane otherwise.
    const size_t outBytes = planarDst ? size_t(k.dw) * k.dh * 3 / 2 : size_t(k.dw) * k.dh * k.dstBytes;
    Placed copy(outBytes);
    double levelOne = 0;
    for (int quality = 1; quality <= k.levels; ++quality) {
      const BlitFormat d{k.dst, k.dw, k.dh, nullptr}, s{k.src, k.sw, k.sh, nullptr};
      BlitParams p{};
      p.quality = quality;
      p.orientation = k.orientation;
      BlitHandle* h = nullptr;
      if (BlitCreate(&d, &s, &p, &h) != 0) return 1;
      const auto [t, c] = threadtiming::BestSecondsPerCall(
          [&] { BlitRun(h, dp, nullptr, dpitch, sp, spitch); },
          [&] { std::memcpy(dst.data(), copy.data(), outBytes); }, kBatches, kBatchSeconds);
      if (quality == 1) levelOne = t;
      char vsPeer[32] = "";
      if (k.peerFormats) std::snprintf(vsPeer, sizeof vsPeer, "%10.2f", t / peer);
      std::printf("%-20s %7d %9.1f %10.1f %9.2f %s\n", k.what, quality, k.dw * double(k.dh) / t / 1e6, t / c,
                  levelOne / t, vsPeer);
      BlitDestroy(h);
    }
    if (k.peerFormats) std::printf("%-20s %7s %9.1f   (ffmpeg's scaler)\n", k.what, "", k.dw * double(k.dh) / peer / 1e6);
  }
  return 0;
}
