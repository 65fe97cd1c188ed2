// A photo movie: `render` of a 60 s storyboard of ten 1600x1200 JPEG photos (4200 ms each) with
// nine 2000 ms transitions of every family (pan and zoom, fade, shapes) to MPEG-4 at 384 kbit/s,
// 320x240, 15 frames/s, without sound, against ffmpeg with one thread making a movie of the same
// length from the same photos (each decoded once, scaled, padded and looped; zoompan on one,
// xfade between them), in the same run; the best of three rounds each.
//   photomovie_bench
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/render_bench_util.h"
#include "tools/testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

using renderbench::Best;
using renderbench::Shell;
using renderbench::WriteText;

constexpr int kPhotos = 10;
// render's transition types, and the ffmpeg transitions standing for them.
const int kTypes[kPhotos - 1] = {1, 2, 3, 4, 5, 6, 8, 9, 12};
const char* const kXfades[kPhotos - 1] = {"smoothleft", "fadeblack", "rectcrop", "circleopen", "circleclose",
                                          "hlslice",    "dissolve",  "vertopen", "diagtl"};

std::string Photo(int i) { return "photo" + std::to_string(i) + ".jpg"; }

}  // namespace

int main() {
  const fs::path dir = testsupport::FixtureDir(CLIPSMITH_BIN_DIR, "photomovie-bench");
  bool ok = true;
  std::string board;
  for (int i = 0; i < kPhotos && ok; ++i) {
    // Ten different pictures: frames of a moving test pattern, hue turned.
    ok = Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1600x1200:rate=1 -ss " + std::to_string(i) +
               " -frames:v 1 -vf hue=h=" + std::to_string(i * 36) + " -q:v 3 '" + (dir / Photo(i)).string() + "'");
    board += "photo " + Photo(i) + " duration 4200\n";
    if (i + 1 < kPhotos) board += "transition " + std::to_string(kTypes[i]) + " 2000\n";
  }
  ok = ok && WriteText(dir / "board.txt", board);
  if (!ok) {
    std::fprintf(stderr, "photomovie_bench: ffmpeg could not make the photos\n");
    return 1;
  }
  const double ours = Best(dir / "ours.mp4", [&] {
    return Shell(std::string(CLIPSMITH_BIN_DIR) + "/render --size 320x240 --fps 15 --bitrate 384000 --audio none '" +
                 (dir / "board.txt").string() + "' '" + (dir / "ours.mp4").string() + "' > /dev/null 2>&1");
  }, &ok);

  // Each input lasts 7.8 s (117 frames) and neighbours overlap by 2 s: 10 x 7.8 - 9 x 2 = 60 s.
  std::string inputs, graph;
  for (int i = 0; i < kPhotos; ++i) {
    inputs += " -i '" + (dir / Photo(i)).string() + "'";
    graph += "[" + std::to_string(i) + ":v]scale=320:240:force_original_aspect_ratio=decrease,"
             "pad=320:240:(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p,loop=loop=116:size=1,settb=1/15,setpts=N,fps=15";
    if (i == 0) graph += ",zoompan=z='min(zoom+0.002,1.4)':d=1:s=320x240:fps=15";
    graph += "[s" + std::to_string(i) + "];";
  }
  std::string last = "s0";
  for (int i = 1; i < kPhotos; ++i) {
    const std::string next = i + 1 < kPhotos ? "x" + std::to_string(i) : "v";
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.1f", i * 5.8);
    graph += "[" + last + "][s" + std::to_string(i) + "]xfade=transition=" + kXfades[i - 1] +
             ":duration=2:offset=" + offset + "[" + next + "]" + (i + 1 < kPhotos ? ";" : "");
    last = next;
  }
  const double theirs = Best(dir / "theirs.mp4", [&] {
    return Shell("ffmpeg -nostdin -v error -y -threads 1" + inputs + " -filter_complex \"" + graph +
                 "\" -filter_complex_threads 1 -map '[v]' -r 15 -c:v mpeg4 -b:v 384k -an -threads 1 '" +
                 (dir / "theirs.mp4").string() + "'");
  }, &ok);
  if (!ok) {
    std::fprintf(stderr, "photomovie_bench: a save failed\n");
    return 1;
  }
  std::printf("60 s photo movie, 10 photos of 1600x1200, 9 transitions: render %.3f s, ffmpeg %.3f s, ratio %.3f\n",
              ours, theirs, ours / theirs);
  return 0;
}
