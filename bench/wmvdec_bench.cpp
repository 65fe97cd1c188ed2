// Times the WMV decoder on 300-picture streams made by the writer from ffmpeg's moving test
// pattern (320x240 and 640x480, PQINDEX 4 and 12; I pictures only, one I picture followed by P
// pictures, and anchors with two B pictures between them), and ffmpeg's own decoder on one thread on the same files, and prints pictures
// per second and the ratios. With --profile it only decodes one file over and over (no ffmpeg,
// no writer, no output copy), for a profiler to see what the timed loop sees.
// Usage: wmvdec_bench [work-dir [name-part]]   (name-part: time only the streams whose name has it)
//        wmvdec_bench --profile FILE.rcv [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codecs/wmvcommon/rcv.h"
#include "codecs/wmvdec/wmvdec.h"
#include "codecs/wmvwrite/encoder.h"
#include "tools/testsupport/testsupport.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Decodes every picture without copying it out; returns the pictures decoded.
int DecodeAll(const std::vector<uint8_t>& rcv) {
  wmv::RcvReader reader;
  if (reader.Open(rcv.data(), rcv.size()) != wmv::RcvResult::kOk) return 0;
  WMVDecContext* dec = WMVDecCreate();
  const int32_t size[2] = {int32_t(reader.Header().width), int32_t(reader.Header().height)};
  WMVDecSetParam(dec, kWMVDecParamSize, size);
  WMVDecSetParam(dec, kWMVDecParamSequenceHeader, reader.Header().sequenceHeader);
  int pictures = 0;
  wmv::RcvPicture p;
  while (reader.Next(p) == wmv::RcvResult::kOk) {
    WMVDecodeIO io{nullptr, 0, p.data, p.size, 0};
    if (WMVDecDecode(dec, &io) == kWMVDecOk) ++pictures;
  }
  WMVDecDestroy(dec);
  return pictures;
}

// Processor time of ffmpeg's loop over `path`, from its -benchmark report; huge when none.
double FfmpegSeconds(const std::string& path, const std::string& options) {
  std::string report;
  testsupport::Run("ffmpeg -nostdin -benchmark -threads 1 -i \"" + path + "\" " + options +
                       " -f null - 2>&1",
                   &report);
  const size_t at = report.find("bench: utime=");
  double user, system;
  if (at == std::string::npos ||
      std::sscanf(report.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) != 2)
    return 1e9;
  return user + system;
}

// The writer's stream of 300 pictures (every gop-th an I picture, 0: the first only; bframes B
// pictures between anchors; inLoop: the in-loop filter and overlap), made once and kept in `dir`.
bool MakeStream(const std::string& dir, int w, int h, int pqindex, int gop, int bframes, bool inLoop,
                const std::string& path) {
  if (Exists(path)) return true;
  const std::string yuv = dir + "/wmvdec_bench_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv";
  if (!Exists(yuv) &&
      testsupport::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                       std::to_string(w) + "x" + std::to_string(h) +
                       ":rate=30 -frames:v 300 -pix_fmt yuv420p -f rawvideo \"" + yuv + "\"") != 0)
    return false;
  wmvwrite::WriterOptions o;
  o.width = w;
  o.height = h;
  o.gop = gop;
  o.bframes = bframes;
  o.qMin = o.qMax = pqindex;
  if (inLoop) {
    // Loop filter and overlap smoothing at PQINDEX pqindex..pqindex+3, with the writer's drawn
    // choices: mixed vectors, transform sizes.
    o.loopFilter = o.overlap = o.vsTransform = o.coverage = true;
    o.seed = 1;
    o.qMax = pqindex + 3;
  }
  const wmvwrite::EncodedStream s = wmvwrite::EncodeStream(o, testsupport::ReadFile(yuv));
  return s.error.empty() && testsupport::WriteFile(path, s.rcv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--profile") {
    const std::vector<uint8_t> data = testsupport::ReadFile(argv[2]);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const std::clock_t c0 = std::clock();
    long pictures = 0;
    for (int i = 0; i < rounds; ++i) pictures += DecodeAll(data);
    const double seconds = double(std::clock() - c0) / CLOCKS_PER_SEC;
    std::printf("%ld pictures in %.3f s: %.0f per second\n", pictures, seconds,
                seconds > 0 ? pictures / seconds : 0.0);
    return pictures > 0 ? 0 : 1;
  }
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string only = argc > 2 ? argv[2] : "";
  struct Input {
    int w, h, pqindex, gop, bframes;
    bool inLoop = false;
  } inputs[] = {{320, 240, 4, 1, 0},  {320, 240, 12, 1, 0}, {640, 480, 4, 1, 0},
                {640, 480, 12, 1, 0}, {320, 240, 4, 0, 0},  {320, 240, 12, 0, 0},
                {640, 480, 4, 0, 0},  {640, 480, 12, 0, 0}, {320, 240, 4, 0, 2},
                {320, 240, 12, 0, 2}, {640, 480, 4, 0, 2},  {640, 480, 12, 0, 2},
                {320, 240, 9, 0, 2, true}, {640, 480, 9, 0, 2, true}, {1280, 720, 9, 0, 2, true}};
  std::printf("%-26s %10s %10s %8s %12s\n", "stream", "ours fps", "ffmpeg fps", "ratio", "decode only");
  for (const Input& in : inputs) {
    const std::string name = "wmvdec_bench_" + std::to_string(in.w) + "x" + std::to_string(in.h) +
                             "_q" + std::to_string(in.pqindex) + (in.gop ? "" : in.bframes ? "_ipb" : "_ip") +
                             (in.inLoop ? "_lf_ov" : "");
    if (name.find(only) == std::string::npos) continue;
    const std::string path = dir + "/" + name + ".rcv";
    if (!MakeStream(dir, in.w, in.h, in.pqindex, in.gop, in.bframes, in.inLoop, path)) {
      std::fprintf(stderr, "wmvdec_bench: could not make %s\n", path.c_str());
      return 1;
    }
    const std::vector<uint8_t> data = testsupport::ReadFile(path);
    int pictures = DecodeAll(data);  // warm-up
    // Both sides in processor time, alternating rounds, best of each; ffmpeg's stream-copy run
    // takes its demuxing off, which gives the second (lower-bound) ratio.
    double oursBest = 1e9, best = 1e9, copyBest = 1e9;
    for (int i = 0; i < 5; ++i) {
      const std::clock_t c0 = std::clock();
      pictures = DecodeAll(data);
      oursBest = std::min(oursBest, double(std::clock() - c0) / CLOCKS_PER_SEC);
      best = std::min(best, FfmpegSeconds(path, ""));
      copyBest = std::min(copyBest, FfmpegSeconds(path, "-c:v copy"));
    }
    if (best <= 0 || best > 1e8) {
      std::fprintf(stderr, "wmvdec_bench: no timing from ffmpeg for %s\n", path.c_str());
      return 1;
    }
    const double ours = pictures / oursBest, theirs = 300.0 / best;
    const double decodeOnly = best - copyBest > 0 ? 300.0 / (best - copyBest) : theirs;
    std::printf("%-26s %10.0f %10.0f %8.2f %12.2f\n", name.c_str(), ours, theirs, ours / theirs,
                ours / decodeOnly);
  }
  return 0;
}
