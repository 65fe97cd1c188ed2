// The encoder's quality table: per input, rate, channel count and -q step, our bit rate and
// SNR against the input (decoded by ffmpeg and by faad, aligned for each decoder's delay),
// beside ffmpeg's own AAC encoder at our bit rate decoded the same way.
// Usage: aacenc_quality [kind ...]   (tone, chord, speech, pink; all by default)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "codecs/aacenc/tool/compare.h"

using namespace aacenc;

namespace {

const std::string kDir = "/tmp/aacenc_quality";

struct Decoded {
  bool ok = false;
  double snr = 0;
};

// Decodes with ffmpeg or faad and measures the SNR at the best of the delays the encoders and
// decoders add (a frame of priming, faad's held-back frame, its 481-sample upsampler). A
// correlation search would be fooled by tones that repeat within a frame.
Decoded Measure(const Pcm& input, const std::string& aac, bool faad) {
  Decoded d;
  Pcm out;
  std::string errors;
  const std::string wav = aac + (faad ? ".faad.wav" : ".ff.wav");
  const std::string cmd = faad ? "faad -q -o '" + wav + "' '" + aac + "'"
                               : "ffmpeg -v error -y -i '" + aac + "' -c:a pcm_s16le '" + wav + "'";
  if (RunCommand(cmd, &errors) != 0 || !ReadWavFile(wav, &out, &errors)) return d;
  if (out.rate == 2 * input.rate) out = HalveRate(out);
  d.ok = true;
  d.snr = -1000;
  for (int lag : {0, 481, 1024, 1505, 2048}) d.snr = std::max(d.snr, SnrDb(input, out, lag));
  std::remove(wav.c_str());
  return d;
}

std::string Cell(const Decoded& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", d.snr);
  return d.ok ? text : "fail";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kinds = {"tone", "chord", "speech", "pink"};
  if (argc > 1) kinds.assign(argv + 1, argv + argc);
  const std::string tool = std::string(CLIPSMITH_BINARY_DIR) + "/bin/aacenc";
  std::printf("| input | rate | ch | -q | ours kbit/s | ours SNR ffmpeg | ours SNR faad | ffmpeg aac SNR ffmpeg | ffmpeg aac SNR faad |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& kind : kinds)
    for (uint32_t rate : {8000u, 16000u, 22050u, 32000u, 44100u, 48000u})
      for (int channels : {1, 2})
        for (int q = 0; q < 3; ++q) {
          const std::string in = MakeTestSignal(kind, rate, channels, kDir);
          Pcm input;
          std::string errors;
          if (in.empty() || !ReadWavFile(in, &input, &errors)) {
            std::fprintf(stderr, "cannot make %s at %u Hz\n", kind.c_str(), rate);
            return 1;
          }
          const std::string run = kDir + "/" + std::to_string(::getpid());
          const std::string ours = run + "_ours.aac", theirs = run + "_ffmpeg.aac";
          if (RunCommand(tool + " -q " + std::to_string(q) + " '" + in + "' '" + ours + "' > /dev/null", &errors) != 0) {
            std::fprintf(stderr, "%s", errors.c_str());
            return 1;
          }
          std::vector<uint8_t> bytes;
          ReadFileBytes(ours, &bytes);
          const AdtsWalk walk = WalkAdts(bytes);
          const double kbps = bytes.size() * 8.0 / (walk.frames * 1024.0 / rate) / 1000;
          RunCommand("ffmpeg -v error -y -i '" + in + "' -c:a aac -b:a " + std::to_string(static_cast<int>(kbps + 0.5)) +
                         "k -f adts '" + theirs + "'",
                     nullptr);
          std::printf("| %s | %u | %d | %d | %.1f | %s | %s | %s | %s |\n", kind.c_str(), rate, channels, q, kbps,
                      Cell(Measure(input, ours, false)).c_str(), Cell(Measure(input, ours, true)).c_str(),
                      Cell(Measure(input, theirs, false)).c_str(), Cell(Measure(input, theirs, true)).c_str());
          std::fflush(stdout);
          std::remove(ours.c_str());
          std::remove(theirs.c_str());
        }
  return 0;
}
