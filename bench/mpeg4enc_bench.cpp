// The video encoder against ffmpeg's MPEG-4 and H.263 encoders on the same pictures in the
// same run: bit rate reached, PSNR against the source, and encoding time as a ratio.
// Run: build/bin/mpeg4enc_bench            (the whole table)
//      build/bin/mpeg4enc_bench --speed    (300 pictures at 320x240 only)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kBin = CLIPSMITH_BINARY_DIR;
const std::string kWork = kBin + "/mpeg4enc_bench";

struct Row {
  const char* name;
  const char* source;
  const char* post;  // filters after the source, or ""
  int w, h, fps, kbps;
  bool h263;
};

std::vector<uint8_t> Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

double Seconds(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Which MPEG-4 pictures are coded (vop_coded); a decoder shows nothing for the others.
std::vector<bool> CodedVops(const std::vector<uint8_t>& s, int timeBits) {
  std::vector<bool> coded;
  for (size_t i = 0; i + 8 < s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1 || s[i + 3] != 0xB6) continue;
    size_t bit = (i + 4) * 8 + 2;
    auto get = [&]() { const int v = (s[bit >> 3] >> (7 - (bit & 7))) & 1; ++bit; return v; };
    while (get()) {
    }
    bit += 1 + static_cast<size_t>(timeBits) + 1;
    coded.push_back(get() == 1);
  }
  return coded;
}

struct Result {
  double kbps = 0, psnr = 0, seconds = 0;
  int messages = 0;
};

Result Measure(const Row& r, const std::vector<uint8_t>& src, const std::string& stream,
               double seconds, bool ours) {
  Result res;
  res.seconds = seconds;
  const size_t pic = static_cast<size_t>(r.w) * r.h * 3 / 2;
  const int n = static_cast<int>(src.size() / pic);
  const std::vector<uint8_t> bits = Read(stream);
  res.kbps = static_cast<double>(bits.size()) * 8 * r.fps / n / 1000;
  const std::string dec = stream + ".yuv", log = stream + ".log";
  std::system(("ffmpeg -nostdin -v warning -y -f " + std::string(r.h263 ? "h263" : "m4v") +
               " -i '" + stream + "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + dec +
               "' 2>'" + log + "'").c_str());
  const std::vector<uint8_t> text = Read(log);
  for (uint8_t c : text) res.messages += c == '\n';
  const std::vector<uint8_t> out = Read(dec);
  std::vector<bool> shown(static_cast<size_t>(n), true);
  if (ours && !r.h263) shown = CodedVops(bits, 15);
  double sum = 0;
  size_t d = 0;
  const uint8_t* last = nullptr;
  for (int i = 0; i < n; ++i) {
    if (i < static_cast<int>(shown.size()) && shown[static_cast<size_t>(i)] && (d + 1) * pic <= out.size())
      last = out.data() + pic * d++;
    if (!last) continue;
    double sse = 0;
    for (size_t k = 0; k < pic; ++k) {
      const double e = static_cast<double>(last[k]) - src[pic * static_cast<size_t>(i) + k];
      sse += e * e;
    }
    sum += sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(pic) / sse);
  }
  res.psnr = sum / n;
  return res;
}

void RunRow(const Row& r) {
  const int frames = std::min(300, r.fps * 20);
  const std::string tag = std::string(r.name) + "_" + std::to_string(r.w) + "x" + std::to_string(r.h) +
                          "_" + std::to_string(r.fps);
  const std::string yuv = kWork + "/" + tag + ".yuv";
  const size_t pic = static_cast<size_t>(r.w) * r.h * 3 / 2;
  std::vector<uint8_t> src = Read(yuv);
  if (src.size() != pic * frames) {
    const std::string filter = std::string(r.source) + "=size=" + std::to_string(r.w) + "x" +
                               std::to_string(r.h) + ":rate=" + std::to_string(r.fps) +
                               (*r.post ? std::string(",") + r.post : std::string());
    std::system(("ffmpeg -nostdin -v error -y -f lavfi -i '" + filter + "' -frames:v " +
                 std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" + yuv + "'").c_str());
    src = Read(yuv);
    if (src.size() != pic * frames) {
      std::printf("%s: ffmpeg could not make the source\n", tag.c_str());
      return;
    }
  }
  const std::string ext = r.h263 ? ".h263" : ".m4v";
  const std::string size = std::to_string(r.w) + "x" + std::to_string(r.h);
  const std::string oursOut = kWork + "/" + tag + "_ours" + ext, ffOut = kWork + "/" + tag + "_ff" + ext;
  const double tOurs = Seconds(kBin + "/bin/m4venc -s " + size + " -r " + std::to_string(r.fps) +
                               " -b " + std::to_string(r.kbps * 1000) + (r.h263 ? " --h263 " : " ") +
                               yuv + " " + oursOut + " 2>/dev/null");
  const Result oursProbe = Measure(r, src, oursOut, tOurs, true);
  // ffmpeg's rate control overshoots on short sequences: steer its target until it lands on
  // the rate we reached, so both are compared at the same bit rate.
  double target = oursProbe.kbps, tFf = -1;
  const size_t pictures = src.size() / pic;
  for (int round = 0; round < 3; ++round) {
    tFf = Seconds("ffmpeg -nostdin -v error -y -s " + size + " -r " + std::to_string(r.fps) +
                  " -pix_fmt yuv420p -f rawvideo -i '" + yuv + "' -threads 1 -c:v " +
                  (r.h263 ? "h263" : "mpeg4") + " -b:v " + std::to_string(static_cast<int>(target * 1000)) +
                  " -g " + std::to_string(r.fps) + " -f " + (r.h263 ? "h263" : "m4v") + " '" + ffOut + "'");
    const double got = static_cast<double>(Read(ffOut).size()) * 8 * r.fps / static_cast<double>(pictures) / 1000;
    if (tFf < 0 || std::fabs(got - oursProbe.kbps) < 0.03 * oursProbe.kbps) break;
    target *= oursProbe.kbps / got;
  }
  if (tOurs < 0 || tFf < 0) {
    std::printf("%s: an encoder failed\n", tag.c_str());
    return;
  }
  const Result ours = Measure(r, src, oursOut, tOurs, true);
  const Result ff = Measure(r, src, ffOut, tFf, false);
  std::printf("| %-10s | %4dx%-4d | %2d | %3d | %-5s | %6.1f (%+5.1f%%) | %5.2f | %d | %6.1f | %5.2f | %5.2fx |\n",
              r.name, r.w, r.h, r.fps, r.kbps, r.h263 ? "h263" : "mpeg4",
              ours.kbps, (ours.kbps - r.kbps) * 100 / r.kbps, ours.psnr, ours.messages, ff.kbps, ff.psnr,
              tFf / tOurs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::system(("mkdir -p '" + kWork + "'").c_str());
  const bool speedOnly = argc > 1 && std::strcmp(argv[1], "--speed") == 0;
  std::printf("| source     | size      | fps | kbit/s | syntax | ours kbit/s (off target) | ours PSNR | ffmpeg messages on ours | ffmpeg kbit/s | ffmpeg PSNR | speed (ffmpeg time / ours) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  if (speedOnly) {
    RunRow({"mandelbrot", "mandelbrot", "", 320, 240, 30, 256, false});
    return 0;
  }
  // "camera": a moving test card with temporal grain and a slight blur, as a small sensor gives.
  const char* grain = "noise=alls=12:allf=t+u,gblur=sigma=0.8";
  const Row rows[] = {
      {"testsrc2", "testsrc2", "", 176, 144, 15, 64, false},
      {"testsrc2", "testsrc2", "", 176, 144, 15, 64, true},
      {"testsrc2", "testsrc2", "", 352, 288, 30, 512, false},
      {"testsrc2", "testsrc2", "", 352, 288, 30, 512, true},
      {"mandelbrot", "mandelbrot", "", 176, 144, 15, 128, false},
      {"mandelbrot", "mandelbrot", "", 176, 144, 15, 128, true},
      {"mandelbrot", "mandelbrot", "", 320, 240, 30, 256, false},
      {"mandelbrot", "mandelbrot", "", 352, 288, 15, 256, true},
      {"life", "life", "", 176, 144, 30, 128, false},
      {"life", "life", "", 320, 240, 15, 512, false},
      {"life", "life", "", 352, 288, 15, 512, true},
      {"camera", "testsrc2", grain, 320, 240, 30, 384, false},
      {"camera", "testsrc2", grain, 352, 288, 15, 256, true},
  };
  for (const Row& r : rows) RunRow(r);
  return 0;
}
