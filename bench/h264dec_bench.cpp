// Times the H.264 decoder's stages built so far on streams made by x264 (through ffmpeg):
//  - the start-code scan and removal of emulation prevention bytes over a 50 MB Annex B stream,
//    as a ratio to a plain copy of the same bytes (the aim is at most 2);
//  - whole pictures per second of 300-picture x264 Baseline streams (loop filter on, crf 23,
//    3 references) at 320x240, 640x480 and 1280x720 (4 slices), against `ffmpeg -threads 1` on
//    the same files: the ratio of our time to its time (the aim is at most 1.0) with each
//    picture left where the decoder made it (as the decoder component hands it to the media
//    source, and as ffmpeg hands its frames to the null output), the same with each picture
//    copied out (for callers that give a buffer), and our time per picture by stage (entropy
//    decoding, prediction and residual, loop filter, output copy), found by leaving the later
//    stages out one at a time.
// Usage: h264dec_bench [work-dir] [--only FILE ROUNDS [entropy|describe]]   (CLIPSMITH_NO_SIMD=1
// times the portable scan; --only decodes one stream ROUNDS times and nothing else, for a
// profiler or a cache simulation, with `entropy` only parsing it and `describe` taking each
// picture from the decoder's description instead of a copy)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codecs/h264/h264dec.h"
#include "codecs/h264/internal/context.h"
#include "codecs/h264/internal/nal.h"
#include "codecs/h264/internal/stream_split.h"
#include "tools/testsupport/testsupport.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Units found in `data` (rewritten in place).
size_t ScanAll(uint8_t* data, size_t size, size_t* dropped) {
  h264::H264DecContext ctx{};
  ctx.inputStart = data;
  ctx.inputEnd = data + size;
  ctx.scanFrom = data;
  size_t units = 0;
  *dropped = 0;
  while (h264::FindNalUnit(&ctx)) {
    ++units;
    *dropped += ctx.nalDropped;
    ctx.scanFrom = ctx.nalStart + ctx.nalLength + ctx.nalDropped;
  }
  return units;
}

std::vector<std::pair<size_t, size_t>> AccessUnits(const std::vector<uint8_t>& data) {
  std::vector<std::pair<size_t, size_t>> units;
  auto* splitter = new h264::StreamSplitter;
  h264::InitStreamSplitter(splitter, data.data(), data.size());
  size_t offset, length;
  while (h264::NextAccessUnit(splitter, &offset, &length)) units.emplace_back(offset, length);
  delete splitter;
  return units;
}

// Every picture of the stream, one access unit a call with immediate output, each picture
// copied out or only described; `skip` leaves stages out.
// The decoder rewrites `input`.
int DecodeAll(const std::vector<uint8_t>& data, const std::vector<std::pair<size_t, size_t>>& units,
              std::vector<uint8_t>& input, bool copyOut, uint32_t skip) {
  std::memcpy(input.data(), data.data(), data.size());
  H264Decoder* decoder = H264Decoder::Create();
  static_cast<H264DecoderObject*>(decoder)->ctx.skipStages = skip;
  const uint32_t on = 1;
  H264Decoder::SetParam(decoder, kH264DecParamImmediateOutput, &on);
  H264PictureDescription* description;
  H264Decoder::GetParam(decoder, kH264DecParamDescribe, &description);
  static std::vector<uint8_t> out(1920 * 1088 * 3 / 2);
  int pictures = 0;
  for (auto [at, n] : units) {
    H264DecFrame frame{};
    frame.input = input.data() + at;
    frame.inputLength = static_cast<uint32_t>(n);
    if (copyOut) {
      frame.output = out.data();
      frame.outputSize = static_cast<uint32_t>(out.size());
    }
    if (H264Decoder::DecodeFrame(decoder, &frame) == kH264DecPictureOut) ++pictures;
  }
  H264DecFrame end{};
  while (H264Decoder::DecodeFrame(decoder, &end) == kH264DecPictureOut) ++pictures;
  H264Decoder::Destroy(decoder);
  return pictures;
}

double ProcessorSeconds(const std::function<void()>& f) {
  const std::clock_t c0 = std::clock();
  f();
  return double(std::clock() - c0) / CLOCKS_PER_SEC;
}

// Processor time (user + system) of ffmpeg's loop over `path` with `options` on the output
// side, from its -benchmark report; a huge value when there is none.
double FfmpegSeconds(const std::string& path, const std::string& options) {
  std::string report;
  testsupport::Run("ffmpeg -nostdin -benchmark -threads 1 -i '" + path + "' " + options + " -f null - 2>&1", &report);
  const size_t at = report.find("bench: utime=");
  double user, system;
  if (at == std::string::npos || std::sscanf(report.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) != 2)
    return 1e9;
  return user + system;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  if (argc > 4 && std::strcmp(argv[2], "--only") == 0) {
    const std::vector<uint8_t> data = testsupport::ReadFile(argv[3]);
    if (data.empty()) return 1;
    const std::vector<std::pair<size_t, size_t>> units = AccessUnits(data);
    std::vector<uint8_t> input(data.size());
    int pictures = 0;
    const int rounds = std::atoi(argv[4]);
    const bool entropy = argc > 5 && std::strcmp(argv[5], "entropy") == 0;
    const bool describe = argc > 5 && std::strcmp(argv[5], "describe") == 0;
    const uint32_t skip = h264::kSkipReconstruction | h264::kSkipLoopFilter;
    const double seconds = ProcessorSeconds([&] {
      for (int round = 0; round < rounds; ++round)
        pictures += DecodeAll(data, units, input, !entropy && !describe, entropy ? skip : 0);
    });
    std::printf("%d pictures, %.0f a second\n", pictures, pictures / seconds);
    return 0;
  }
  const std::string path = dir + "/h264dec_bench_1280x720.264";
  if (!Exists(path)) {
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 300 "
                            "-c:v libx264 -profile:v baseline -x264-params slices=4:ref=3:crf=16 -f h264 '" + path + "'";
    if (testsupport::Run(cmd) != 0) {
      std::fprintf(stderr, "h264dec_bench: ffmpeg could not make %s\n", path.c_str());
      return 1;
    }
  }
  const std::vector<uint8_t> stream = testsupport::ReadFile(path);
  if (stream.empty()) return 1;

  // 50 MB of whole copies of the stream.
  std::vector<uint8_t> pristine;
  while (pristine.size() < 50u * 1000 * 1000) pristine.insert(pristine.end(), stream.begin(), stream.end());
  std::vector<uint8_t> work(pristine.size()), copy(pristine.size());
  double scanBest = 1e9, copyBest = 1e9;
  size_t units = 0, dropped = 0;
  for (int round = 0; round < 7; ++round) {
    std::memcpy(work.data(), pristine.data(), pristine.size());
    double t0 = Now();
    units = ScanAll(work.data(), work.size(), &dropped);
    scanBest = std::min(scanBest, Now() - t0);
    t0 = Now();
    std::memcpy(copy.data(), pristine.data(), pristine.size());
    copyBest = std::min(copyBest, Now() - t0);
  }
  const double mb = pristine.size() / 1e6;
  std::printf("start-code scan and unescaping: %.1f MB, %zu units, %zu bytes removed%s\n", mb, units, dropped,
              std::getenv("CLIPSMITH_NO_SIMD") ? " (portable scan)" : "");
  std::printf("  scan %.2f ms (%.2f GB/s), copy %.2f ms (%.2f GB/s), ratio %.2f\n", scanBest * 1e3, mb / scanBest / 1e3,
              copyBest * 1e3, mb / copyBest / 1e3, scanBest / copyBest);

  // Whole pictures: 300 of x264 Baseline (loop filter on, crf 23, 3 references) at three sizes,
  // against ffmpeg's decoder on the same file in the same run.
  std::printf("\n%-10s %9s %9s %7s %11s %10s   %s\n", "stream", "ours fps", "ffmpeg fps", "time", "time ratio",
              "time ratio", "ms a picture: entropy, prediction+residual, filter, output copy");
  std::printf("%-10s %9s %9s %7s %11s %10s\n", "", "", "", "ratio", "decode only", "with copy");
  for (const char* size : {"320x240", "640x480", "1280x720"}) {
    const std::string file = dir + "/h264dec_bench_filtered_" + size + ".264";
    const bool sliced = std::strcmp(size, "1280x720") == 0;
    if (!Exists(file)) {
      const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=") + size +
                              ":rate=30 -frames:v 300 -c:v libx264 -profile:v baseline -x264-params crf=23:ref=3" +
                              (sliced ? ":slices=4" : "") + " -f h264 '" + file + "'";
      if (testsupport::Run(cmd) != 0) {
        std::fprintf(stderr, "h264dec_bench: ffmpeg could not make %s\n", file.c_str());
        return 1;
      }
    }
    const std::vector<uint8_t> data = testsupport::ReadFile(file);
    const std::vector<std::pair<size_t, size_t>> units = AccessUnits(data);
    std::vector<uint8_t> input(data.size());
    int pictures = DecodeAll(data, units, input, false, 0);  // warm-up
    // The machine is shared, so both sides are timed in processor time and in alternating
    // rounds, keeping the best of each. ffmpeg's -benchmark figure covers its loop (demuxing,
    // parsing, decoding, the null output); ours covers decoding the access units (and copying the
    // pictures out, for the last ratio). The same run with the stream copied instead of decoded
    // gives ffmpeg's cost besides decoding; taking it off gives ffmpeg's decoding alone, so the
    // second ratio is an upper bound.
    double best = 1e9, copyBest = 1e9;
    double stage[4] = {1e9, 1e9, 1e9, 1e9};  // entropy only, + reconstruction, + filter, + copy
    for (int round = 0; round < 5; ++round) {
      stage[3] = std::min(stage[3], ProcessorSeconds([&] { DecodeAll(data, units, input, true, 0); }));
      stage[0] = std::min(stage[0], ProcessorSeconds([&] {
                            DecodeAll(data, units, input, false, h264::kSkipReconstruction | h264::kSkipLoopFilter);
                          }));
      stage[1] = std::min(stage[1], ProcessorSeconds([&] { DecodeAll(data, units, input, false, h264::kSkipLoopFilter); }));
      stage[2] = std::min(stage[2], ProcessorSeconds([&] { pictures = DecodeAll(data, units, input, false, 0); }));
      best = std::min(best, FfmpegSeconds(file, ""));
      copyBest = std::min(copyBest, FfmpegSeconds(file, "-c:v copy"));
    }
    const double oursBest = stage[2];
    if (best <= 0 || best > 1e8) {
      std::fprintf(stderr, "h264dec_bench: no timing from ffmpeg for %s\n", file.c_str());
      return 1;
    }
    const double decodeOnly = best - copyBest > 0 ? best - copyBest : best;
    const double ms = 1e3 / 300;
    std::printf("%-10s %9.0f %9.0f %7.2f %11.2f %10.2f   %.3f %.3f %.3f %.3f%s\n", sliced ? "1280x720/4" : size,
                pictures / oursBest, 300.0 / best, oursBest / best, oursBest / decodeOnly, stage[3] / best,
                stage[0] * ms, std::max(0.0, stage[1] - stage[0]) * ms, std::max(0.0, stage[2] - stage[1]) * ms,
                std::max(0.0, stage[3] - stage[2]) * ms, pictures == 300 ? "" : "  (not every picture came out)");
  }
  return 0;
}
