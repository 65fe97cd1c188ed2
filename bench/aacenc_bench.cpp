// Encodes 10 minutes of 44.1 kHz stereo (music-like: a chord over pink noise) with our core,
// then the same file with ffmpeg's encoder on one thread at our bit rate, and prints the ratio.
// Usage: aacenc_bench [-q 0|1|2] [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/aacenc/aacenc.h"
#include "codecs/aacenc/tool/compare.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  int quality_step = 1, seconds = 600;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-q" && i + 1 < argc) quality_step = std::atoi(argv[++i]);
    else seconds = std::atoi(argv[i]);
  }
  const std::string input = "/tmp/aacenc_bench_" + std::to_string(seconds) + ".wav";
  const std::string make = "ffmpeg -v error -y -f lavfi -i 'anoisesrc=d=" + std::to_string(seconds) +
                           ":c=pink:r=44100:a=0.08:s=3' -f lavfi -i 'aevalsrc=0.2*sin(2*PI*220*t)+0.15*sin(2*PI*277.18*t)|"
                           "0.2*sin(2*PI*329.63*t)+0.1*sin(2*PI*440*t):s=44100:d=" + std::to_string(seconds) +
                           "' -filter_complex '[0][1]amix=inputs=2:normalize=0' -ac 2 -c:a pcm_s16le '" + input + "'";
  std::string errors;
  if (aacenc::RunCommand(make, &errors) != 0) {
    std::fprintf(stderr, "cannot make the input: %s\n", errors.c_str());
    return 1;
  }
  aacenc::Pcm pcm;
  if (!aacenc::ReadWavFile(input, &pcm, &errors)) {
    std::fprintf(stderr, "%s\n", errors.c_str());
    return 1;
  }

  static constexpr uint32_t kQualities[] = {100, 50, 25};
  const auto start = std::chrono::steady_clock::now();
  uint32_t frame_samples = 0, max_bytes = 0;
  AacEncoder* e = AacEncoderOpen(44100, 2, &frame_samples, &max_bytes);
  AacEncoderConfig config = *AacEncoderGetConfiguration(e);
  config.quality = kQualities[quality_step % 3];
  AacEncoderSetConfiguration(e, &config);
  alignas(8) static uint8_t work[kAacWorkBufferBytes];
  std::vector<uint8_t> out(max_bytes);
  size_t done = 0, bytes = 0, frames = 0;
  for (;;) {
    const size_t count = std::min<size_t>(frame_samples, pcm.samples.size() - done);
    const int32_t n = AacEncoderEncodeFrame(e, count ? pcm.samples.data() + done : nullptr, static_cast<uint32_t>(count),
                                            out.data(), max_bytes, work);
    if (n < 0) {
      std::fprintf(stderr, "frame %zu does not fit\n", frames);
      return 1;
    }
    bytes += static_cast<size_t>(n);
    frames += 1;
    done += count;
    if (count == 0) break;
  }
  AacEncoderClose(e);
  const double ours = Seconds(start);
  const int kbps = static_cast<int>(bytes * 8.0 / (frames * 1024.0 / 44100) / 1000 + 0.5);

  const auto ff_start = std::chrono::steady_clock::now();
  const std::string ff = "ffmpeg -v error -threads 1 -i '" + input + "' -c:a aac -b:a " + std::to_string(kbps) +
                         "k -f adts - > /dev/null";
  if (aacenc::RunCommand(ff, &errors) != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", errors.c_str());
    return 1;
  }
  const double theirs = Seconds(ff_start);
  std::printf("%d s of 44.1 kHz stereo, -q %d: ours %.2f s at %d kbit/s (%.0fx real time); "
              "ffmpeg -threads 1 at %dk %.2f s; ratio %.3f\n",
              seconds, quality_step, ours, kbps, seconds / ours, kbps, theirs, ours / theirs);
  std::remove(input.c_str());
  return 0;
}
