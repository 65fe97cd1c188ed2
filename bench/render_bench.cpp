// Saving: `render --no-smart` of a 60 s storyboard (two 320x240 MPEG-4 clips at 25 and 30
// frames/s with AAC sound, each trimmed to 30 s) to MPEG-4 at 384 kbit/s, 15 frames/s and AAC,
// against ffmpeg with one thread doing the same (trim, fps and concat filters), in the same run;
// the best of three rounds each. Smart rendering, likewise:
// - copy: `render` of a 60 s storyboard of two 320x240 MPEG-4 clips (30 s each, one encoder
//   setting, no sound) that it copies, against `ffmpeg -f concat -safe 0 -i LIST -c copy`;
// - convert: `render` of a 60 s data-partitioned 320x240 clip in two halves (converted)
//   against `render --no-smart` of the same (decoded and encoded again), and against ffmpeg
//   encoding the clip again with one thread (`-c:v mpeg4 -threads 1`); and, as the floor of
//   any save of it, the same clip written without data partitioning and copied whole (the same
//   pictures read and written, nothing converted).
//   render_bench
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/render_bench_util.h"
#include "tools/testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

using renderbench::Best;
using renderbench::Shell;
using renderbench::WriteText;

// The two smart-rendering comparisons; false when a clip or a save fails.
bool SmartRendering(const fs::path& dir) {
  const std::string a = (dir / "copy_a.mp4").string(), b = (dir / "copy_b.mp4").string();
  const std::string dp = (dir / "dp.mp4").string(), plain = (dir / "dp_plain.mp4").string();
  const std::string encode = " -c:v mpeg4 -g 15 -bf 0 -q:v 4 -an ";
  bool ok = Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=15 -t 30" + encode + "'" + a + "'") &&
            Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 30" + encode + "'" + b + "'") &&
            Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 60" + encode +
                  "-data_partitioning 1 -ps 600 '" + dp + "'") &&
            Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 60" + encode + "'" + plain +
                  "'") &&
            WriteText(dir / "two.txt", "video copy_a.mp4\nvideo copy_b.mp4\n") &&
            // Two halves: a lone clip that starts on a key frame is copied whole.
            WriteText(dir / "dp.txt", "video dp.mp4 trim 0 30000\nvideo dp.mp4 trim 30000 60000\n") &&
            WriteText(dir / "plain.txt", "video dp_plain.mp4 trim 0 30000\nvideo dp_plain.mp4 trim 30000 60000\n") &&
            WriteText(dir / "list.txt", "file '" + a + "'\nfile '" + b + "'\n");
  if (!ok) return false;
  auto render = [&](const std::string& options, const char* board, const char* out) {
    return Shell(std::string(CLIPSMITH_BIN_DIR) + "/render --size 320x240 --fps 15 " + options + " '" +
                 (dir / board).string() + "' '" + (dir / out).string() + "' > /dev/null 2>&1");
  };
  const double copied = Best(dir / "copied.mp4", [&] { return render("", "two.txt", "copied.mp4"); }, &ok);
  const double concat = Best(dir / "concat.mp4", [&] {
    return Shell("ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + (dir / "list.txt").string() + "' -c copy '" +
                 (dir / "concat.mp4").string() + "'");
  }, &ok);
  const double converted = Best(dir / "converted.mp4", [&] { return render("", "dp.txt", "converted.mp4"); }, &ok);
  const double encoded = Best(dir / "encoded.mp4", [&] { return render("--no-smart", "dp.txt", "encoded.mp4"); }, &ok);
  const double floor = Best(dir / "plain_copied.mp4", [&] { return render("", "plain.txt", "plain_copied.mp4"); }, &ok);
  const double reencoded = Best(dir / "reencoded.mp4", [&] {
    return Shell("ffmpeg -nostdin -v error -y -threads 1 -i '" + dp + "' -c:v mpeg4 -threads 1 '" +
                 (dir / "reencoded.mp4").string() + "'");
  }, &ok);
  if (!ok) return false;
  std::printf("two copied clips, 60 s: render %.3f s, ffmpeg concat -c copy %.3f s, ratio %.3f\n", copied, concat,
              copied / concat);
  std::printf("partitioned clip, 60 s: converted %.3f s, encoded again %.3f s, ratio %.3f\n", converted, encoded,
              converted / encoded);
  std::printf("its plain twin copied whole, 60 s: %.3f s, ratio to encoded again %.3f (no conversion)\n", floor,
              floor / encoded);
  std::printf("partitioned clip, 60 s: converted %.3f s, ffmpeg encoding it again %.3f s, ratio %.3f\n", converted,
              reencoded, converted / reencoded);
  return true;
}

}  // namespace

int main() {
  const fs::path dir = testsupport::FixtureDir(CLIPSMITH_BIN_DIR, "render-bench");
  const std::string a = (dir / "a.mp4").string(), b = (dir / "b.mp4").string();
  bool ok = Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                  "-i sine=frequency=440:sample_rate=44100 -t 31 -c:v mpeg4 -g 25 -c:a aac -ac 1 '" + a + "'") &&
            Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi "
                  "-i sine=frequency=660:sample_rate=44100 -t 31 -c:v mpeg4 -g 30 -c:a aac -ac 1 '" + b + "'");
  const std::string board = (dir / "board.txt").string();
  const std::string text = "video a.mp4 trim 500 30500\nvideo b.mp4 trim 500 30500\n";
  testsupport::WriteFile(board, std::vector<uint8_t>(text.begin(), text.end()));
  if (!ok) {
    std::fprintf(stderr, "render_bench: ffmpeg could not make the clips\n");
    return 1;
  }
  const double ours = Best(dir / "ours.mp4", [&] {
    return Shell(std::string(CLIPSMITH_BIN_DIR) + "/render --no-smart '" + board + "' '" +
                 (dir / "ours.mp4").string() + "' > /dev/null 2>&1");
  }, &ok);
  const double theirs = Best(dir / "theirs.mp4", [&] {
    return Shell("ffmpeg -nostdin -v error -y -threads 1 -i '" + a + "' -i '" + b +
                 "' -filter_complex \"[0:v]trim=0.5:30.5,setpts=PTS-STARTPTS,fps=15[v0];"
                 "[0:a]atrim=0.5:30.5,asetpts=PTS-STARTPTS[a0];[1:v]trim=0.5:30.5,setpts=PTS-STARTPTS,fps=15[v1];"
                 "[1:a]atrim=0.5:30.5,asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]\" "
                 "-map '[v]' -map '[a]' -c:v mpeg4 -b:v 384k -c:a aac -threads 1 '" + (dir / "theirs.mp4").string() + "'");
  }, &ok);
  if (!ok) {
    std::fprintf(stderr, "render_bench: a save failed\n");
    return 1;
  }
  std::printf("60 s storyboard: render %.3f s, ffmpeg %.3f s, ratio %.3f\n", ours, theirs, ours / theirs);
  if (!SmartRendering(dir)) {
    std::fprintf(stderr, "render_bench: a smart-rendering save failed\n");
    return 1;
  }
  return 0;
}
