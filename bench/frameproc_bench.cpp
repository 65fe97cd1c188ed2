// Frame conversion speed: megapixels a second of output for each conversion at 320x240 and
// 640x480, beside ffmpeg (-threads 1) doing the same conversion on the same frame (its scaler
// with nearest samples and no dither, or the transpose and flip filters), as the time ratio
// ours / ffmpeg's, and beside a memcpy of the bytes the conversion writes (the floor). Ours and
// the copy are timed in thread processor time, the best of 200 short batches, as ffmpeg's
// figure is its processor time (bench/thread_timing.h). Every frame, source and target, ours
// and the copy's, starts on a 64-byte boundary, as the scaler's frames do: where malloc put a
// frame otherwise depended on its size (the larger ones are mapped 16 bytes past a page, a
// 320x240 frame lands anywhere on the heap), which moved the small frames' figures from run
// to run.
//
// Usage: frameproc_bench [SCRATCH_DIR [CASE [KERNELS]]]. The frames for ffmpeg go to SCRATCH_DIR
// (default /tmp); CASE keeps the cases whose name contains it ("" keeps all); KERNELS times one
// kernel set (avx512, avx2, sse2 or portable) in place of the one chosen at start, so the forms a
// processor without the wider sets would run can be timed here. CLIPSMITH_NO_SIMD=1 times the
// portable kernels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/ffmpeg_timing.h"
#include "bench/thread_timing.h"
#include "frameproc/convert/kernels.h"
#include "frameproc/frameconv.h"
#include "tools/testsupport/testsupport.h"

namespace {

using namespace frameproc;

// The kernel set named `name`, or null where this processor cannot run it (or no set has the name).
const FrameKernels* KernelsNamed(const std::string& name) {
  if (name == "avx512") return Avx512FrameKernels();
  if (name == "avx2") return Avx2FrameKernels();
  if (name == "sse2") return &Sse2FrameKernels();
  if (name == "portable") return &PortableFrameKernels();
  return nullptr;
}

// Frames a ffmpeg run converts: as many pixels at every size, enough that its time is not
// lost in the noise of starting up.
int FfmpegFrames(int w, int h) { return 400 * (640 * 480) / (w * h); }

// Bytes of a frame, starting on a 64-byte boundary.
struct AlignedBytes {
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{64}); }
  };
  std::unique_ptr<uint8_t[], Free> bytes;
  size_t size = 0;
  explicit AlignedBytes(size_t n)
      : bytes(static_cast<uint8_t*>(::operator new[](n, std::align_val_t{64}))), size(n) {
    std::memset(bytes.get(), 0, n);
  }
  uint8_t* data() const { return bytes.get(); }
  uint8_t& operator[](size_t i) const { return bytes[i]; }
};

// The layouts a source frame comes in, with ffmpeg's name for each.
enum class In { kI420, kBgr24, kRgb565, kYuyv, kI422 };

const char* PixFmt(In f) {
  switch (f) {
    case In::kI420: return "yuv420p";
    case In::kBgr24: return "bgr24";
    case In::kRgb565: return "rgb565le";
    case In::kYuyv: return "yuyv422";
    case In::kI422: return "yuv422p";
  }
  return "";
}

// A source frame of one layout: planes one after another, or packed rows.
struct Source {
  int w, h;
  In format;
  AlignedBytes bytes;
  YuvPlanes yuv{};
  PackedPicture packed{};
  Source(int w_, int h_, In f) : w(w_), h(h_), format(f), bytes(SizeOf(w_, h_, f)) {
    const bool planar = f == In::kI420 || f == In::kI422;
    const int rowBytes = RowBytes(w, f);
    const size_t chroma = bytes.size - size_t(rowBytes) * h;
    // Smooth gradients with some texture, like a decoded picture.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < rowBytes; ++x)
        bytes[size_t(y) * rowBytes + x] = uint8_t(16 + (x + y) * 200 / (w + h) + ((x * 7) ^ (y * 3)) % 19);
    for (size_t i = size_t(rowBytes) * h; i < bytes.size; ++i) bytes[i] = uint8_t(100 + (i * 13) % 57);
    if (planar) yuv = {bytes.data(), bytes.data() + w * h, bytes.data() + w * h + chroma / 2, w, h, w};
    packed = {bytes.data(), w, h, w};
  }
  static int RowBytes(int w, In f) {
    return f == In::kBgr24 ? 3 * w : f == In::kI420 || f == In::kI422 ? w : 2 * w;
  }
  static size_t SizeOf(int w, int h, In f) {
    const size_t chroma = f == In::kI420 ? size_t(w) * h / 2 : f == In::kI422 ? size_t(w) * h : 0;
    return size_t(RowBytes(w, f)) * h + chroma;
  }
  std::string FfmpegInput(const std::string& dir) const {
    const std::string path = dir + "/frame" + std::to_string(w) + PixFmt(format) + ".raw";
    testsupport::WriteFile(path, std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size));
    return "-f rawvideo -pix_fmt " + std::string(PixFmt(format)) + " -s " + std::to_string(w) + "x" +
           std::to_string(h) + " -stream_loop " + std::to_string(FfmpegFrames(w, h) - 1) + " -i " + path;
  }
};

enum class Out { kRgb565, kRgb24, kYuv420, kYuv422, kYuyv };

size_t OutBytes(Out o, int w, int h) {
  switch (o) {
    case Out::kRgb565: return size_t(w) * h * 2;
    case Out::kRgb24: return size_t(w) * h * 3;
    case Out::kYuv420: return size_t(w) * h * 3 / 2;
    case Out::kYuv422: return size_t(w) * h * 2;
    case Out::kYuyv: return size_t(w) * h * 2;
  }
  return 0;
}

// One conversion of a source into a w x h target of layout `out`.
struct Case {
  const char* what;
  Out out;
  In in;
  int num, den;       // scaled size = source size x num / den
  int rotation, flip;
  int kind;           // ConvertPixelFormat kind, or -1 for FrameConvertRotate
  const char* peer;   // ffmpeg's options for the same conversion
};

void Convert(const Case& k, const Source& s, uint8_t* px, int tw, int th) {
  const bool scaled = k.num != k.den;
  PackedPicture pk{px, tw, th, tw};
  YuvPlanes yp{px, px + tw * th, px + tw * th + (tw / 2) * (k.out == Out::kYuv422 ? th : th / 2), tw, th, tw};
  const bool packedOut = k.out == Out::kRgb565 || k.out == Out::kRgb24 || k.out == Out::kYuyv;
  void* target = packedOut ? static_cast<void*>(&pk) : &yp;
  if (k.kind >= 0) {
    const bool planarIn = k.in == In::kI420 || k.in == In::kI422;
    ConvertPixelFormat(target, planarIn ? static_cast<const void*>(&s.yuv) : &s.packed, k.kind);
    return;
  }
  FrameReference ref{&s.yuv, kYuv420Source};
  const int format = k.out == Out::kRgb565 ? kFrameRgb565 : k.out == Out::kYuv420 ? kFrameYuv420 : kFrameYuv422;
  FrameConversion q{target, scaled ? s.w * k.num / k.den : 0, scaled ? s.h * k.num / k.den : 0, k.rotation, k.flip,
                    nullptr, format};
  FrameConvertRotate(&q, &ref);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = testsupport::CacheDir(argc > 1 ? argv[1] : "/tmp", "frameproc_bench");
  // A second argument keeps the cases whose name contains it.
  const char* const only = argc > 2 && *argv[2] ? argv[2] : nullptr;
  if (argc > 3) {
    const FrameKernels* const set = KernelsNamed(argv[3]);
    if (!set) {
      std::fprintf(stderr, "no kernel set %s on this processor (avx512, avx2, sse2, portable)\n", argv[3]);
      return 1;
    }
    UseFrameKernels(set);
  }
  const char* const neighbor = "-sws_flags neighbor -sws_dither none";
  const Case cases[] = {
      {"I420->RGB565", Out::kRgb565, In::kI420, 1, 1, 0, 0, -1, "-pix_fmt rgb565le"},
      {"I420->RGB565 1/2", Out::kRgb565, In::kI420, 1, 2, 0, 0, -1, "-vf scale=iw/2:ih/2 -pix_fmt rgb565le"},
      {"I420->RGB565 3/2", Out::kRgb565, In::kI420, 3, 2, 0, 0, -1, "-vf scale=iw*3/2:ih*3/2 -pix_fmt rgb565le"},
      {"I420->RGB565 turn 90", Out::kRgb565, In::kI420, 1, 1, 90, 0, -1, "-vf transpose=clock -pix_fmt rgb565le"},
      {"I420->RGB565 turn 180", Out::kRgb565, In::kI420, 1, 1, 180, 0, -1, "-vf hflip,vflip -pix_fmt rgb565le"},
      {"I420->RGB565 1/2 t90", Out::kRgb565, In::kI420, 1, 2, 90, 0, -1,
       "-vf scale=iw/2:ih/2,transpose=clock -pix_fmt rgb565le"},
      {"I420->RGB24", Out::kRgb24, In::kI420, 1, 1, 0, 0, 2, "-pix_fmt bgr24"},
      {"RGB24->I420", Out::kYuv420, In::kBgr24, 1, 1, 0, 0, 0, "-pix_fmt yuv420p"},
      {"RGB565->I420", Out::kYuv420, In::kRgb565, 1, 1, 0, 0, 1, "-pix_fmt yuv420p"},
      {"I420->YUYV", Out::kYuyv, In::kI420, 1, 1, 0, 0, 6, "-pix_fmt yuyv422"},
      {"YUYV->I420", Out::kYuv420, In::kYuyv, 1, 1, 0, 0, 7, "-pix_fmt yuv420p"},
      {"YUYV->RGB565", Out::kRgb565, In::kYuyv, 1, 1, 0, 0, 8, "-pix_fmt rgb565le"},
      {"I422->I420", Out::kYuv420, In::kI422, 1, 1, 0, 0, 5, "-pix_fmt yuv420p"},
      {"I420->I422", Out::kYuv422, In::kI420, 1, 1, 0, 0, -1, "-pix_fmt yuv422p"},
      {"I420->I422 3/2", Out::kYuv422, In::kI420, 3, 2, 0, 0, -1, "-vf scale=iw*3/2:ih*3/2 -pix_fmt yuv422p"},
      {"I420 1/2", Out::kYuv420, In::kI420, 1, 2, 0, 0, -1, "-vf scale=iw/2:ih/2"},
      {"I420 3/2", Out::kYuv420, In::kI420, 3, 2, 0, 0, -1, "-vf scale=iw*3/2:ih*3/2"},
      {"I420 turn 90", Out::kYuv420, In::kI420, 1, 1, 90, 0, -1, "-vf transpose=clock"},
      {"I420 turn 270", Out::kYuv420, In::kI420, 1, 1, 270, 0, -1, "-vf transpose=cclock"},
      {"I420 turn 180", Out::kYuv420, In::kI420, 1, 1, 180, 0, -1, "-vf hflip,vflip"},
      {"I420 mirror", Out::kYuv420, In::kI420, 1, 1, 0, 1, -1, "-vf hflip"},
      {"I420 transpose", Out::kYuv420, In::kI420, 1, 1, 90, 1, -1, "-vf transpose=cclock_flip"},
      {"I420 1/2 t90", Out::kYuv420, In::kI420, 1, 2, 90, 0, -1, "-vf scale=iw/2:ih/2,transpose=clock"},
      {"I420 3/2 t270", Out::kYuv420, In::kI420, 3, 2, 270, 0, -1, "-vf scale=iw*3/2:ih*3/2,transpose=cclock"},
  };
  std::printf("frame conversion, kernels: %s\n", ActiveFrameKernels().name);
  std::printf("%-22s %-9s %9s %9s %9s %9s\n", "case", "source", "MP/s", "ffmpeg", "x ffmpeg", "x memcpy");
  for (const auto& [w, h] : {std::pair{320, 240}, std::pair{640, 480}}) {
    std::vector<Source> sources;
    std::vector<std::string> inputs;
    for (const In f : {In::kI420, In::kBgr24, In::kRgb565, In::kYuyv, In::kI422}) {
      sources.emplace_back(w, h, f);
      inputs.push_back(sources.back().FfmpegInput(dir));
    }
    for (const Case& k : cases) {
      if (only && !std::strstr(k.what, only)) continue;
      const Source& s = sources[size_t(k.in)];
      int tw = w * k.num / k.den, th = h * k.num / k.den;
      if (k.rotation == 90 || k.rotation == 270) std::swap(tw, th);
      const AlignedBytes target(OutBytes(k.out, tw, th)), copySource(target.size);
      const auto [t, copy] = threadtiming::BestSecondsPerCall(
          [&] { Convert(k, s, target.data(), tw, th); },
          [&] { std::memcpy(target.data(), copySource.data(), target.size); }, 200, 0.001);
      const double peer = ffmpegbench::SecondsPerFrame(inputs[size_t(k.in)], std::string(neighbor) + " " + k.peer,
                                                       std::string("-pix_fmt ") + PixFmt(k.in), FfmpegFrames(w, h));
      const double mp = tw * double(th) / 1e6;
      std::printf("%-22s %4dx%-4d %9.1f %9.1f %9.2f %9.2f\n", k.what, w, h, mp / t, mp / peer, t / peer, t / copy);
    }
  }
  return 0;
}
