// aacenc [-q 0|1|2] [-r RATE -c CHANNELS] IN OUT.aac: 16-bit WAV (or raw PCM with -r/-c) to ADTS.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/aacenc/aacenc.h"
#include "codecs/aacenc/tool/compare.h"
#include "codecs/aacenc/tool/wav.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "aacenc: %s\n", message.c_str());
  return 1;
}

int Usage() { return Fail("usage: aacenc [-q 0|1|2] [-r RATE -c CHANNELS] IN OUT.aac"); }

bool ParseNumber(const char* text, long* out) {
  char* end = nullptr;
  *out = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  long quality_step = 1, rate = 0, channels = 0;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long* target = arg == "-q" ? &quality_step : arg == "-r" ? &rate : arg == "-c" ? &channels : nullptr;
    if (target) {
      if (i + 1 >= argc || !ParseNumber(argv[++i], target)) return Usage();
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2 || quality_step < 0 || quality_step > 2 || (rate == 0) != (channels == 0)) return Usage();

  std::vector<uint8_t> file;
  if (!aacenc::ReadFileBytes(paths[0], &file)) return Fail(std::string("cannot read ") + paths[0]);
  size_t offset = 0, bytes = file.size();
  if (rate == 0) {
    aacenc::WavInfo info;
    const std::string error = aacenc::ParseWav(file.data(), file.size(), &info);
    if (!error.empty()) return Fail(std::string(paths[0]) + ": " + error);
    rate = info.sampleRate;
    channels = info.channels;
    offset = info.dataOffset;
    bytes = info.dataBytes;
  }
  if (channels < 1 || channels > 2) return Fail("only 1 or 2 channels are supported");
  if (rate <= 0 || rate > 96000 || AacIsSupportedSampleRate(static_cast<uint32_t>(rate)) != 0)
    return Fail("unsupported sample rate " + std::to_string(rate));
  bytes -= bytes % (2 * channels);

  uint32_t frame_samples = 0, max_bytes = 0;
  AacEncoder* encoder = AacEncoderOpen(static_cast<uint32_t>(rate), static_cast<uint32_t>(channels), &frame_samples, &max_bytes);
  if (encoder == nullptr) return Fail("cannot open the encoder");
  AacEncoderConfig config = *AacEncoderGetConfiguration(encoder);
  static constexpr uint32_t kQualities[] = {100, 50, 25};
  config.bandwidth = std::min<uint32_t>(static_cast<uint32_t>(rate) / 2, 16000);
  config.quality = kQualities[quality_step];
  config.outputFormat = 1;
  AacEncoderSetConfiguration(encoder, &config);

  std::FILE* out = std::fopen(paths[1], "wb");
  if (out == nullptr) {
    AacEncoderClose(encoder);
    return Fail(std::string("cannot write ") + paths[1]);
  }
  alignas(8) static uint8_t work[kAacWorkBufferBytes];
  std::vector<uint8_t> frame(max_bytes);
  std::vector<int16_t> pcm(frame_samples);
  const size_t total = bytes / 2;
  size_t done = 0, frames = 0, written = 0;
  bool ok = true;
  // Full and partial frames of input, then one empty call: the encoder holds the last
  // frame's samples until then, so nothing is lost.
  while (ok) {
    const size_t count = std::min<size_t>(frame_samples, total - done);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = file.data() + offset + 2 * (done + i);
      pcm[i] = static_cast<int16_t>(p[0] | p[1] << 8);
    }
    const int32_t n = AacEncoderEncodeFrame(encoder, count ? pcm.data() : nullptr, static_cast<uint32_t>(count),
                                            frame.data(), max_bytes, work);
    if (n < 0) {
      ok = false;
      Fail("frame " + std::to_string(frames) + " does not fit in " + std::to_string(max_bytes) + " bytes");
      break;
    }
    if (n > 0 && std::fwrite(frame.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      ok = false;
      Fail(std::string("cannot write ") + paths[1]);
      break;
    }
    frames += n > 0;
    written += static_cast<size_t>(n);
    done += count;
    if (count == 0) break;
  }
  AacEncoderClose(encoder);
  if (std::fclose(out) != 0 && ok) ok = Fail(std::string("cannot write ") + paths[1]) == 0;
  if (!ok) return 1;
  const double seconds = static_cast<double>(frames) * 1024 / rate;
  std::printf("%zu frames, %.1f kbit/s\n", frames, seconds > 0 ? written * 8 / seconds / 1000 : 0.0);
  return 0;
}
