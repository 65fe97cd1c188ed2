// 300 pictures of 320x240 at 512 kbit/s through hwenc and through ffmpeg's single-threaded
// MPEG-4 encoder in the same run: frames per second from each encoder's CPU time (best of a
// few runs, as the machine may be shared) and from wall time, their ratio, and both streams'
// PSNR against the source after ffmpeg decodes them. hwenc also runs with its portable search
// kernels (CLIPSMITH_NO_SIMD), and its stream is checked against the md5 of a trusted run.
// Beside the whole-process figures, an encode-only one: each encoder's start (the same command
// for its first picture only, best of the same number of runs) taken off its time, as ffmpeg
// starts far more slowly than hwenc.
// Run: build/bin/hwenc_bench [runs]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/testsupport/testsupport.h"

namespace {

constexpr int kW = 320, kH = 240, kFrames = 300;
// The hwenc stream of this source and configuration from a trusted run, before the model's
// search was vectorised; a different md5 means the model or ffmpeg's source pictures changed.
constexpr const char* kTrustedMd5 = "1a48b817b8fd8dbbe09475981520bd0e";
const std::string kBin = CLIPSMITH_BINARY_DIR;

double ChildCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double cpu = 1e9, wall = 1e9;  // best of the runs, seconds
};

// Runs the command `runs` times; false when it fails.
bool Time(const std::string& command, int runs, Timing* t) {
  for (int i = 0; i < runs; ++i) {
    const double cpu0 = ChildCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (testsupport::Run(command) != 0) return false;
    t->wall = std::min(t->wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    t->cpu = std::min(t->cpu, ChildCpuSeconds() - cpu0);
  }
  return true;
}

// Mean PSNR over the pictures ffmpeg decodes, against the source in order.
double StreamPsnr(const std::string& stream, const std::vector<uint8_t>& src, const std::string& work) {
  const std::string dec = work + "/dec.yuv";
  if (testsupport::Run("ffmpeg -nostdin -v error -y -f m4v -i '" + stream +
                       "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + dec + "'") != 0)
    return 0;
  const std::vector<uint8_t> out = testsupport::ReadFile(dec);
  const size_t pic = size_t{kW} * kH * 3 / 2;
  const size_t n = std::min(out.size(), src.size()) / pic;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += testsupport::Psnr(out.data() + i * pic, src.data() + i * pic, pic);
  return n ? sum / static_cast<double>(n) : 0;
}

void Row(const char* name, const Timing& t, const std::string& stream, const std::vector<uint8_t>& src,
         const std::string& work) {
  const double kbit = static_cast<double>(testsupport::ReadFile(stream).size()) * 8.0 * 30 / kFrames / 1000;
  std::printf("%-22s %9.1f %9.1f %9.1f %9.2f\n", name, kFrames / t.cpu, kFrames / t.wall, kbit,
              StreamPsnr(stream, src, work));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string work = kBin + "/hwenc_bench";
  testsupport::Run("mkdir -p '" + work + "'");
  const std::string src = work + "/src.yuv", ours = work + "/hwenc.m4v", portable = work + "/hwenc_portable.m4v",
                    theirs = work + "/ffmpeg.m4v";
  if (testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=size=320x240:rate=30 -frames:v 300 "
                       "-pix_fmt yuv420p -f rawvideo '" + src + "'") != 0) {
    std::fprintf(stderr, "hwenc_bench: ffmpeg could not make the source\n");
    return 1;
  }
  const std::vector<uint8_t> source = testsupport::ReadFile(src);
  const std::string hwenc = kBin + "/bin/hwenc -s 320x240 -b 512000 '" + src + "' ";
  const std::string ffmpeg = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 320x240 -r 30 -i '" + src +
                             "' -threads 1 -c:v mpeg4 -b:v 512k -f m4v ";
  const std::string first = work + "/first.m4v";
  Timing a, p, b, aStart, bStart;
  // The runs alternate, so that a change in the machine's load reaches both encoders alike.
  for (int i = 0; i < runs; ++i) {
    if (!Time(hwenc + "'" + ours + "' >/dev/null", 1, &a) ||
        !Time(kBin + "/bin/hwenc -s 320x240 -b 512000 --frames 1 '" + src + "' '" + first + "' >/dev/null", 1, &aStart) ||
        !Time(ffmpeg + "'" + theirs + "'", 1, &b) || !Time(ffmpeg + "-frames:v 1 '" + first + "'", 1, &bStart)) {
      std::fprintf(stderr, "hwenc_bench: an encoder failed\n");
      return 1;
    }
  }
  if (!Time("CLIPSMITH_NO_SIMD=1 " + hwenc + "'" + portable + "' >/dev/null", 1, &p)) {
    std::fprintf(stderr, "hwenc_bench: an encoder failed\n");
    return 1;
  }
  std::printf("%-22s %9s %9s %9s %9s\n", "encoder", "fps(cpu)", "fps(wall)", "kbit/s", "PSNR dB");
  Row("hwenc", a, ours, source, work);
  Row("hwenc portable kernels", p, portable, source, work);
  Row("ffmpeg -threads 1", b, theirs, source, work);
  std::printf("speed ratio hwenc / ffmpeg: %.2f (cpu), %.2f (wall)\n", b.cpu / a.cpu, b.wall / a.wall);
  // The first picture's encoding goes with the start: the rest is kFrames - 1 pictures.
  const double oursEncode = a.cpu - aStart.cpu, theirsEncode = b.cpu - bStart.cpu;
  std::printf("start (first picture only, cpu): hwenc %.3f s, ffmpeg %.3f s\n", aStart.cpu, bStart.cpu);
  if (oursEncode > 0 && theirsEncode > 0)
    std::printf("encode only (cpu): hwenc %.1f fps, ffmpeg %.1f fps, ratio %.2f\n", (kFrames - 1) / oursEncode,
                (kFrames - 1) / theirsEncode, theirsEncode / oursEncode);
  else
    std::printf("encode only: not measurable (a start took as long as the whole run)\n");
  std::string md5, md5Portable;
  testsupport::Run("md5sum '" + ours + "' | cut -c1-32", &md5);
  testsupport::Run("md5sum '" + portable + "' | cut -c1-32", &md5Portable);
  md5.resize(32);
  md5Portable.resize(32);
  std::printf("hwenc stream md5 %s: %s; portable kernels' stream %s\n", md5.c_str(),
              md5 == kTrustedMd5 ? "the trusted run's" : "DIFFERS from the trusted run's",
              md5Portable == md5 ? "identical" : "DIFFERENT");
  return md5 == kTrustedMd5 && md5Portable == md5 ? 0 : 2;
}
