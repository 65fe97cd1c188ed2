// Subtitles: `render` of a storyboard of 600 text items alone (800 ms each, one a second)
// against `ffmpeg -i subs.srt -c:s mov_text` of the same cues; and the cost of 600 text items
// in saving a 10-minute 320x240 MPEG-4 clip (copied sample for sample): the text step's time
// as the render reports it, over the whole save. Best of three rounds.
//   subtitles_bench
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

std::string Stamp(unsigned ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

}  // namespace

int main() {
  const fs::path dir = testsupport::FixtureDir(CLIPSMITH_BIN_DIR, "subtitles-bench");
  std::string texts, srt;
  for (unsigned i = 0; i < 600; ++i) {
    const unsigned start = i * 1000 + 100, end = start + 800;
    const std::string line = "Subtitle number " + std::to_string(i) + " of the movie";
    texts += "text \"" + line + "\" " + std::to_string(start) + " " + std::to_string(end) + "\n";
    srt += std::to_string(i + 1) + "\n" + Stamp(start) + " --> " + Stamp(end) + "\n" + line + "\n\n";
  }
  bool ok = WriteText(dir / "texts.txt", texts) && WriteText(dir / "subs.srt", srt) &&
            WriteText(dir / "movie.txt", "video long.mp4\n") && WriteText(dir / "subbed.txt", "video long.mp4\n" + texts) &&
            Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=15 -t 600 -c:v mpeg4 -g 15 -bf 0 "
                  "-q:v 8 -an '" + (dir / "long.mp4").string() + "'");
  if (!ok) {
    std::fprintf(stderr, "subtitles_bench: cannot make the inputs\n");
    return 1;
  }
  auto render = [&](const char* board, const char* out) {
    return Shell(std::string(CLIPSMITH_BIN_DIR) + "/render --size 320x240 --fps 15 --audio none '" +
                 (dir / board).string() + "' '" + (dir / out).string() + "' > /dev/null 2>&1");
  };
  const double ours = Best(dir / "texts.mp4", [&] { return render("texts.txt", "texts.mp4"); }, &ok);
  const double theirs = Best(dir / "ffmpeg.mp4", [&] {
    return Shell("ffmpeg -nostdin -v error -y -i '" + (dir / "subs.srt").string() + "' -c:s mov_text '" +
                 (dir / "ffmpeg.mp4").string() + "'");
  }, &ok);
  const double plain = Best(dir / "plain.mp4", [&] { return render("movie.txt", "plain.mp4"); }, &ok);
  // The text step's own time, as the render tool reports it, in the same runs.
  double textStep = 1e9;
  const double subbed = Best(dir / "subbed.mp4", [&] {
    std::string out;
    if (testsupport::Run(std::string(CLIPSMITH_BIN_DIR) + "/render --size 320x240 --fps 15 --audio none '" +
                             (dir / "subbed.txt").string() + "' '" + (dir / "subbed.mp4").string() + "' 2>/dev/null",
                         &out))
      return false;
    const size_t at = out.find("text step ");
    if (at == std::string::npos) return false;
    textStep = std::min(textStep, std::atof(out.c_str() + at + 10) / 1000);
    return true;
  }, &ok);
  if (!ok) {
    std::fprintf(stderr, "subtitles_bench: a save failed\n");
    return 1;
  }
  std::printf("600 subtitles alone: render %.3f s, ffmpeg -c:s mov_text %.3f s, ratio %.3f\n", ours, theirs,
              ours / theirs);
  std::printf("10-minute clip copied: %.3f s, with 600 subtitles %.3f s; text step %.4f s, %.2f %% of the save\n",
              plain, subbed, textStep, 100.0 * textStep / subbed);
  return 0;
}
