// Times the video decoder on 300-picture streams made by ffmpeg's MPEG-4 and H.263 encoders
// from a moving test pattern (320x240, 640x480, 352x288), and ffmpeg's own decoder on one
// thread on the same files, and prints pictures per second and the ratios.
// Usage: mpeg4dec_bench [work-dir]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codecs/mpeg4dec/internal/streamfile.h"
#include "codecs/mpeg4dec/m4vdec.h"
#include "tools/testsupport/testsupport.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

struct Input {
  const char* name;
  const char* size;
  const char* codec;
  const char* options;
};

// Decodes every frame without copying the pictures out; returns the pictures decoded.
int DecodeAll(const std::vector<uint8_t>& data, bool h263) {
  M4VDecContext* ctx = M4VDecCreate();
  M4VDecPicture* pic = nullptr;
  M4VDecGetParam(ctx, 8194, &pic);
  int pictures = 0;
  for (auto [offset, length] : m4vdec::splitFrames(data.data(), data.size(), h263)) {
    M4VDecFrameIO io{};
    io.data = data.data() + offset;
    io.length = static_cast<uint32_t>(length);
    io.mode = h263 ? 0 : 1;
    if (M4VDecDecodeFrame(ctx, &io) == 0) ++pictures;
  }
  M4VDecDestroy(ctx);
  return pictures;
}

// Processor time (user + system) of ffmpeg's loop over `path` with `options` on the output
// side, from its -benchmark report; a huge value when there is none.
double FfmpegSeconds(const std::string& path, const std::string& options) {
  std::string report;
  testsupport::Run("ffmpeg -nostdin -benchmark -threads 1 -i \"" + path + "\" " + options + " -f null - 2>&1", &report);
  const size_t at = report.find("bench: utime=");
  double user, system;
  if (at == std::string::npos || std::sscanf(report.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) != 2)
    return 1e9;
  return user + system;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const Input inputs[] = {
      {"mpeg4_320x240", "320x240", "mpeg4", "-b:v 600k -bf 2 -flags +mv4+aic"},
      {"mpeg4_640x480", "640x480", "mpeg4", "-b:v 1500k -bf 2 -flags +mv4+aic"},
      {"mpeg4_qpel_640", "640x480", "mpeg4", "-b:v 1500k -bf 2 -flags +mv4+qpel"},
      {"h263_352x288", "352x288", "h263", "-b:v 800k"},
  };
  std::printf("%-16s %10s %10s %8s %12s\n", "stream", "ours fps", "ffmpeg fps", "ratio", "decode only");
  for (const Input& in : inputs) {
    const bool h263 = std::string(in.codec) == "h263";
    const std::string path = dir + "/mpeg4dec_bench_" + in.name + (h263 ? ".263" : ".m4v");
    if (!Exists(path)) {
      std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=") + in.size +
                        ":rate=30 -frames:v 300 -threads 1 -c:v " + in.codec + " " + in.options + " -f " +
                        (h263 ? "h263" : "m4v") + " \"" + path + "\"";
      if (testsupport::Run(cmd) != 0) {
        std::fprintf(stderr, "mpeg4dec_bench: ffmpeg could not make %s\n", path.c_str());
        return 1;
      }
    }
    const std::vector<uint8_t> data = testsupport::ReadFile(path);
    int pictures = DecodeAll(data, h263);  // warm-up
    // The machine is shared, so both sides are timed in processor time and in alternating
    // rounds, keeping the best of each: a burst of load then hits both alike.
    // ffmpeg's -benchmark figure covers its decoding loop (demuxing, parsing, decoding and
    // the null output), not process start-up or probing; ours covers frame splitting and
    // decoding. The same run with the stream copied instead of decoded times everything but
    // the decoding; taking it off gives ffmpeg's decoding alone, including less than ours
    // does, so the second ratio is a lower bound. ffmpeg's figures have 1 ms steps.
    const int rounds = 5;
    double oursBest = 1e9, best = 1e9, copyBest = 1e9;
    for (int i = 0; i < rounds; ++i) {
      std::clock_t c0 = std::clock();
      pictures = DecodeAll(data, h263);
      oursBest = std::min(oursBest, double(std::clock() - c0) / CLOCKS_PER_SEC);
      best = std::min(best, FfmpegSeconds(path, ""));
      copyBest = std::min(copyBest, FfmpegSeconds(path, "-c:v copy"));
    }
    if (best <= 0 || best > 1e8) {
      std::fprintf(stderr, "mpeg4dec_bench: no timing from ffmpeg for %s\n", path.c_str());
      return 1;
    }
    const double ours = pictures / oursBest;
    const double theirs = 300.0 / best;
    const double decodeOnly = best - copyBest > 0 ? 300.0 / (best - copyBest) : theirs;
    std::printf("%-16s %10.0f %10.0f %8.2f %12.2f\n", in.name, ours, theirs, ours / theirs, ours / decodeOnly);
  }
  return 0;
}
