// Times the audio processing on 10 minutes of 44.1 kHz stereo against reference tools run
// on the same files in the same run, and prints the ratios (ours / theirs):
//   linear 44.1 kHz stereo -> 8 kHz mono   vs  ffmpeg -threads 1 -af aresample=8000 -ac 1
//   bandlimited, the same                   vs  sox IN -r 8000 -c 1 OUT
//   mix of two files at equal rates         vs  a memory copy of the output bytes
// Ours reads and writes the WAV files as the tools do. Times are CPU seconds (ours: this
// process; the tools: their own, from the children's usage), best of the runs, so a busy
// machine disturbs them less than wall time. Usage: audioproc_bench [SECONDS]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/audioproc/audioproc.h"
#include "codecs/audioproc/internal/mixrun.h"
#include "codecs/audioproc/stream.h"
#include "codecs/audioproc/wav.h"

using namespace audioproc;
namespace {

// CPU seconds of this process and of its waited-for children together.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9 + tv(ru.ru_utime) + tv(ru.ru_stime);
}

template <class F>
double Seconds(F&& f, int repeats = 3) {
  double best = 1e30;
  for (int k = 0; k < repeats; ++k) {
    const double t0 = CpuSeconds();
    f();
    best = std::min(best, CpuSeconds() - t0);
  }
  return best;
}

void Shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

Pcm Load(const std::string& path) {
  Pcm pcm;
  std::string error;
  if (ReadWav(path, &pcm, &error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  const std::string dir = "/tmp/audioproc_bench";
  Shell("mkdir -p " + dir);
  const std::string a = dir + "/a.wav", b = dir + "/b.wav", out = dir + "/out.wav";
  const std::string dur = std::to_string(seconds);
  Shell("ffmpeg -v error -y -f lavfi -i 'anoisesrc=c=pink:r=44100:a=0.3:d=" + dur + "' -ac 2 " + a);
  Shell("ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=44100:d=" + dur + "' -ac 2 " + b);

  // As the tool does it: the file streamed in 4096-byte blocks, the result streamed out.
  auto convert = [&](bool bandlimited) {
    WavFileSource in;
    WavFileSink o;
    std::string error;
    if (in.Open(a, &error) != 0 || !o.Open(out, 1, 8000) ||
        StreamConvert(in, ConvertOptions{8000, 1, false, bandlimited, 4096}, o) != 0 || !o.Close()) {
      std::fprintf(stderr, "conversion failed %s\n", error.c_str());
      std::exit(1);
    }
  };
  const double linear = Seconds([&] { convert(false); });
  const double ffmpeg = Seconds([&] { Shell("ffmpeg -v error -y -threads 1 -i " + a + " -af aresample=8000 -ac 1 " + out); });
  const double band = Seconds([&] { convert(true); });
  const double sox = Seconds([&] { Shell("sox " + a + " -r 8000 -c 1 " + out); });
  std::printf("%d s of 44.1 kHz stereo to 8 kHz mono\n", seconds);
  std::printf("  linear       %7.3f s   ffmpeg aresample %7.3f s   ratio %.2f\n", linear, ffmpeg, linear / ffmpeg);
  std::printf("  bandlimited  %7.3f s   sox              %7.3f s   ratio %.2f\n", band, sox, band / sox);

  const Pcm pa = Load(a), pb = Load(b);
  std::vector<uint8_t> mixed(std::min(pa.bytes.size(), pb.bytes.size()));
  // The mix as the engine calls it, 4096-byte blocks of both inputs into its output buffer.
  const double mix = Seconds([&] {
    AudioProcContext* ctx = AudioProcCreate();
    for (size_t at = 0; at < mixed.size(); at += 4096) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, mixed.size() - at));
      AudioBufferDesc da{kAudioInterleaved, const_cast<uint8_t*>(pa.bytes.data()) + at, nullptr, 2, 44100, 16, 1, n, 0};
      AudioBufferDesc db{kAudioInterleaved, const_cast<uint8_t*>(pb.bytes.data()) + at, nullptr, 2, 44100, 16, 1, n, 0};
      AudioBufferDesc dst{kAudioInterleaved, mixed.data() + at, nullptr, 2, 44100, 16, 1, n, 0};
      AudioProcMix(ctx, &da, &db, &dst, 30, 0);
    }
    AudioProcDestroy(ctx);
  }, 5);
  Pcm streamed;
  const double stream = Seconds([&] { StreamMix(pa, pb, 30, 44100, 2, 4096, &streamed); }, 3);
  std::vector<uint8_t> copy(mixed.size());
  const double memcopy = Seconds([&] { std::memcpy(copy.data(), pa.bytes.data(), copy.size()); }, 5);
  std::printf("mix of two %d s 44.1 kHz stereo files, equal rates\n", seconds);
  std::printf("  mix          %8.4f s   memcpy of output %8.4f s   ratio %.2f\n", mix, memcopy, mix / memcopy);
  std::printf("  (through the stream driver, copying each block in and out: %.4f s)\n", stream);

  // The equal-rate kernel alone, scalar and dispatched, on the same samples.
  std::vector<uint8_t> dst(pa.bytes.size());
  const size_t samples = pa.bytes.size() / 2;
  const double scalar = Seconds([&] { MixRunScalar(pa.bytes.data(), pb.bytes.data(), dst.data(), samples, 4890); }, 5);
  const double fast = Seconds([&] { MixRun(pa.bytes.data(), pb.bytes.data(), dst.data(), samples, 4890); }, 5);
  std::printf("  mix kernel   scalar %8.4f s   dispatched %8.4f s\n", scalar, fast);
  return 0;
}
