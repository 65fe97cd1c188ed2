// Times the AAC decoder on 10 minutes of 44.1 kHz stereo at 128 kbit/s (made by ffmpeg's
// encoder) and ffmpeg's own decoder on one thread on the same file, and prints the ratio.
// Usage: aacdec_bench [work-dir]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codecs/aacdec/aacdec.h"
#include "codecs/aacdec/file_stream.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string path = dir + "/aacdec_bench_10min.aac";
  if (!Exists(path)) {
    std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "\"aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.3*t)+0.1*sin(2*PI*3150*t)|"
        "0.25*sin(2*PI*660*t)+0.05*sin(2*PI*7000*t):d=600:s=44100\" -f lavfi -i "
        "\"anoisesrc=d=600:c=pink:r=44100:a=0.05\" -filter_complex amix=inputs=2 -ac 2 "
        "-c:a aac -b:a 128k -f adts \"" + path + "\"";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "aacdec_bench: ffmpeg could not make the input\n");
      return 1;
    }
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 1;
  aac::AacFileStream stream(f);
  aac::AacStreamInfo info{};
  if (aac::AacDecInit(1, &stream, &info, 0, 0) != 0) return 1;
  std::vector<uint8_t> data;
  std::fseek(f, static_cast<long>(info.first_frame_offset), SEEK_SET);
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);

  double best = 1e9;
  size_t samples = 0;
  for (int run = 0; run < 3; ++run) {
    aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
    std::vector<uint8_t> pcm(1 << 16);
    auto start = std::chrono::steady_clock::now();
    size_t pos = 0;
    samples = 0;
    uint32_t frames = 0;
    while (pos < data.size()) {
      aac::AacInputRecord in{data.data() + pos, data.size() - pos, 0};
      aac::AacOutputRecord out{pcm.data(), pcm.size(), 0};
      int result = aac::AacDecDecode(h, &in, &out, &frames);
      pos += in.consumed;
      samples += out.written / 4;
      if (result != 0 && result != 1 && result != 3) break;
      if (in.consumed == 0 && out.written == 0) break;
    }
    best = std::min(best, Seconds(start));
    aac::AacDecClose(h);
  }
  aac::AacStreamInfoFree(&info);

  double ff_best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i \"" + path +
                      "\" -f s16le -y /dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;
    ff_best = std::min(ff_best, Seconds(start));
  }
  std::printf("aacdec: %.3f s for %.1f s of audio (%.0fx real time)\n", best, samples / 44100.0,
              samples / 44100.0 / best);
  std::printf("ffmpeg -threads 1: %.3f s (includes process start and file reading)\n", ff_best);
  std::printf("ratio aacdec / ffmpeg: %.2f\n", best / ff_best);
  return 0;
}
