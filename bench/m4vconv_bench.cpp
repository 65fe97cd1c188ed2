// Times the stream converter re-timing every picture of a 10-minute 320x240 clip (15
// frames/s, video packets) under a 25 frames/s configuration, and ffmpeg copying the same
// clip into an elementary stream (`-c copy -f m4v`), both as processes on the same file in
// the same run; prints the times and their ratio (ours / ffmpeg's), then the converter's
// own throughput inside one process. Then the macroblock passes: converting every picture of
// a 60 s data-partitioned 320x240 clip and of a 20 s CIF H.263 clip into plain MPEG-4, from
// memory into memory, against ffmpeg decoding the same clip with one thread; and a 20 s
// data-partitioned clip whose VOPs hold several video packets each.
// Usage: m4vconv_bench [--passes] [work-dir]; --passes times the macroblock passes alone,
// and following every picture, without ffmpeg, for comparing builds.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/m4vconv/m4vconv.h"
#include "tools/elementary/elementary_streams.h"
#include "tools/testsupport/testsupport.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool Make(const std::string& path, const char* rate, int frames) {
  if (Exists(path)) return true;
  const std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=") +
                              rate + " -frames:v " + std::to_string(frames) +
                              " -threads 1 -c:v mpeg4 -b:v 400k -ps 1000 -g 30 -f m4v '" + path + ".part' && mv '" +
                              path + ".part' '" + path + "'";
  return testsupport::Run(command) == 0;
}

// Best wall time of three runs of a command.
double CommandSeconds(const std::string& command) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (testsupport::Run(command) != 0) return 1e9;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// A clip made by ffmpeg from a test source with the given encoder options, unless present.
bool MakeClip(const std::string& path, const std::string& source, const std::string& options) {
  if (Exists(path)) return true;
  return testsupport::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + source + " -threads 1 " + options +
                          " '" + path + ".part' && mv '" + path + ".part' '" + path + "'") == 0;
}

// Converts every picture of a data-partitioned MPEG-4 clip or an H.263 clip into plain MPEG-4
// under its normalised configuration, in one process, against ffmpeg decoding it.
bool TimePasses(const std::string& what, const std::string& path, bool h263, bool withFfmpeg) {
  elementary::VideoStream clip;
  const std::string error = h263 ? elementary::ParseH263Video(testsupport::ReadFile(path), &clip)
                                 : elementary::ParseMpeg4Video(testsupport::ReadFile(path), &clip);
  if (!error.empty() || clip.pictures.empty()) {
    std::fprintf(stderr, "m4vconv_bench: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  std::vector<uint8_t> config = clip.config;
  if (h263) config.assign(clip.bytes.begin() + long(clip.pictures[0].offset),
                          clip.bytes.begin() + long(clip.pictures[0].offset + clip.pictures[0].size));
  std::vector<uint8_t> target(kConvConfigSize);
  uint32_t targetSize = 0;
  StreamConvMakeConfig(h263 ? 0 : 1, config.data(), uint32_t(config.size()), target.data(), &targetSize);
  const StreamConvRequest request =
      StreamConvMakeRequest(target.data(), targetSize, config.data(), uint32_t(config.size()));
  StreamConvRequest opened = request;
  StreamConvPair* pair = nullptr;
  if (StreamConvOpen(&opened, &pair) || opened.mode != kConvModeConvert) {
    std::fprintf(stderr, "m4vconv_bench: %s is not converted (mode %u)\n", path.c_str(), opened.mode);
    StreamConvClose(pair);
    return false;
  }
  std::vector<uint8_t> buffer(1 << 20);
  int failures = 0;
  size_t bytes = 0;
  const double seconds = testsupport::SecondsPerCall([&] {
    bytes = 0;
    for (const auto& p : clip.pictures) {
      StreamConvOutput output{buffer.data(), uint32_t(buffer.size()), 0, 0};
      failures += StreamConvConvert(pair, clip.bytes.data() + p.offset, uint32_t(p.size), &output) != 0;
      bytes += output.size;
    }
  });
  // Following every picture: what a pair pays for the pictures other pairs convert.
  const double followed = testsupport::SecondsPerCall([&] {
    for (const auto& p : clip.pictures) StreamConvFollow(pair, clip.bytes.data() + p.offset, uint32_t(p.size));
  });
  StreamConvClose(pair);
  if (failures) std::fprintf(stderr, "m4vconv_bench: %d pictures failed\n", failures);
  if (!withFfmpeg) {
    std::printf("%s: %zu pictures, %.1f MB in, %.1f MB out: converted %.1f ms, followed %.2f ms\n", what.c_str(),
                clip.pictures.size(), clip.bytes.size() / 1e6, bytes / 1e6, seconds * 1e3, followed * 1e3);
    return failures == 0;
  }
  const double decode = CommandSeconds("ffmpeg -nostdin -loglevel error -threads 1 -i '" + path + "' -f null -");
  std::printf("%s: %zu pictures, %.1f MB in, %.1f MB out: converted %.1f ms, ffmpeg decode %.1f ms, ratio %.3f\n",
              what.c_str(), clip.pictures.size(), clip.bytes.size() / 1e6, bytes / 1e6, seconds * 1e3, decode * 1e3,
              seconds / decode);
  return failures == 0;
}

// The two clips of the macroblock passes, made unless present, and their conversion times.
bool Passes(const std::string& dir, bool withFfmpeg) {
  const std::string partitioned = dir + "/m4vconv_bench_dp60.m4v", h263 = dir + "/m4vconv_bench_cif20.263";
  if (!MakeClip(partitioned, "testsrc2=size=320x240:rate=15 -t 60",
                "-c:v mpeg4 -g 15 -bf 0 -q:v 4 -data_partitioning 1 -ps 600 -f m4v") ||
      !MakeClip(h263, "testsrc2=size=352x288:rate=15 -t 20", "-c:v h263 -q:v 3 -f h263")) {
    std::fprintf(stderr, "m4vconv_bench: ffmpeg could not make the clips\n");
    return false;
  }
  // The clip above holds one video packet a VOP. Light noise makes the encoder close a packet
  // every hundred or so macroblocks, so that the passes meet packet starts inside VOPs (no
  // scene cuts: its P-VOPs stay P-VOPs).
  const std::string packets = dir + "/m4vconv_bench_dp20_packets.m4v";
  if (!MakeClip(packets, "testsrc2=size=320x240:rate=15 -t 20 -vf noise=alls=12:allf=t",
                "-c:v mpeg4 -g 15 -bf 0 -q:v 4 -sc_threshold 1000000000 -data_partitioning 1 -ps 200 -f m4v")) {
    std::fprintf(stderr, "m4vconv_bench: ffmpeg could not make the clips\n");
    return false;
  }
  return TimePasses("data-partitioned 320x240, 60 s", partitioned, false, withFfmpeg) &&
         TimePasses("data-partitioned 320x240 in video packets, 20 s", packets, false, withFfmpeg) &&
         TimePasses("H.263 CIF q3, 20 s", h263, true, withFfmpeg);
}

}  // namespace

int main(int argc, char** argv) {
  const bool passesOnly = argc > 1 && std::string(argv[1]) == "--passes";
  if (passesOnly) {
    --argc;
    ++argv;
  }
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  if (passesOnly) return Passes(dir, false) ? 0 : 1;
  const std::string clipPath = dir + "/m4vconv_bench_clip15.m4v", targetPath = dir + "/m4vconv_bench_target25.m4v";
  const std::string out = dir + "/m4vconv_bench_out.m4v";
  if (!Make(clipPath, "15", 10 * 60 * 15) || !Make(targetPath, "25", 2)) {
    std::fprintf(stderr, "m4vconv_bench: ffmpeg could not make the clips\n");
    return 1;
  }
  const std::string tool = std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/') + 1) + "m4vconv";
  const double ours = CommandSeconds("'" + tool + "' --target '" + targetPath + "' '" + clipPath + "' '" + out + "' > /dev/null");
  const double theirs = CommandSeconds("ffmpeg -nostdin -loglevel error -y -i '" + clipPath + "' -c copy -f m4v '" + out + "'");

  // The conversion alone: every picture, from memory into memory.
  elementary::VideoStream clip, target;
  elementary::ParseMpeg4Video(testsupport::ReadFile(clipPath), &clip);
  elementary::ParseMpeg4Video(testsupport::ReadFile(targetPath), &target);
  StreamConvRequest request{target.config.data(), clip.config.data(), uint32_t(target.config.size()),
                            uint32_t(clip.config.size()), {}, 0};
  StreamConvPair* pair = nullptr;
  if (StreamConvOpen(&request, &pair) || request.mode != kConvModeConvert) {
    std::fprintf(stderr, "m4vconv_bench: the clip is not convertible (mode %u)\n", request.mode);
    return 1;
  }
  std::vector<uint8_t> buffer(1 << 20);
  int failures = 0;
  const double convert = testsupport::SecondsPerCall([&] {
    for (const auto& p : clip.pictures) {
      StreamConvOutput output{buffer.data(), uint32_t(buffer.size()), 0, 0};
      failures += StreamConvConvert(pair, clip.bytes.data() + p.offset, uint32_t(p.size), &output) != 0;
    }
  });
  StreamConvClose(pair);
  if (failures) std::fprintf(stderr, "m4vconv_bench: %d pictures failed\n", failures);
  const double megabytes = clip.bytes.size() / 1e6;
  std::printf("clip: %zu pictures, %.1f MB\n", clip.pictures.size(), megabytes);
  std::printf("m4vconv tool:      %.3f s\n", ours);
  std::printf("ffmpeg -c copy:    %.3f s\n", theirs);
  std::printf("ratio (ours / ffmpeg): %.2f\n", ours / theirs);
  std::printf("conversion alone:  %.3f s (%.0f MB/s, %.2f us a picture)\n", convert, megabytes / convert,
              convert * 1e6 / double(clip.pictures.size()));

  return Passes(dir, true) ? 0 : 1;
}
