// imgcodec_bench: a 2048x1536 4:2:0 photo decoded through the image codec framework to 24-bit
// rows at full size and clipped-and-scaled to 320x240, beside the reference library doing the
// same in the same run (full size; 1/4 scale followed by ffmpeg's area scaler, -threads 1, whose
// share is the processor time of its run with the scale less the run without it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/imgcodec.h"
#include "imaging/pixfmt.h"
#include "platform/compmgr.h"
#include "platform/stream.h"
#include "tools/testsupport/testsupport.h"

namespace {

constexpr int kW = 2048, kH = 1536, kFrames = 50;

std::vector<uint8_t> PhotoJpeg() {
  std::vector<uint8_t> rgb;
  uint32_t seed = 1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const double v = 128 + 70 * std::sin(x / (37.0 + 9 * c)) * std::cos(y / (29.0 - 5 * c)) +
                         int((seed >> 16) % 13) - 6;
        rgb.push_back(uint8_t(std::clamp(v, 0.0, 255.0)));
      }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = rgb.data() + size_t(c.next_scanline) * kW * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return file;
}

// The reference library's decode to B, G, R rows at 1 / denominator.
void ReferenceDecode(const std::vector<uint8_t>& jpeg, int denominator, std::vector<uint8_t>* out,
                     int* w, int* h) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  d.scale_num = 1;
  d.scale_denom = unsigned(denominator);
  jpeg_start_decompress(&d);
  *w = int(d.output_width);
  *h = int(d.output_height);
  out->resize(size_t(*w) * 3 * size_t(*h));
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out->data() + size_t(d.output_scanline) * size_t(*w) * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

void OursDecode(CompManager* manager, const std::vector<uint8_t>& jpeg, bool clipped,
                std::vector<uint8_t>* out) {
  using namespace imaging;
  std::vector<uint8_t> copy = jpeg;
  MStream* stream = MStreamOpenMemory(copy.data(), int(copy.size()));
  ImgCodecHandle* h = nullptr;
  ImgCodecOpenDecoder(manager, stream, 0, &h);
  int32_t bgr = kPixBgr24, size[2] = {kW, kH};
  ImgCodecSetParam(h, kParamFormat, &bgr, 4);
  if (clipped) {
    int32_t clip[4] = {0, 0, 320, 240};
    size[0] = 320;
    size[1] = 240;
    ImgCodecSetParam(h, kParamClip, clip, 16);
    ImgCodecSetParam(h, kParamOutputSize, size, 8);
  }
  out->resize(size_t(size[0]) * 3 * size_t(size[1]));
  uint8_t* planes[3] = {out->data(), nullptr, nullptr};
  const int32_t pitches[3] = {size[0] * 3, 0, 0};
  int32_t line = 0, rows = size[1];
  if (ImgCodecDecode(h, planes, pitches, &line, &rows) != 0) std::fprintf(stderr, "decode failed\n");
  ImgCodecClose(h);
  MStreamClose(stream);
}

double FfmpegRun(const std::string& input, bool scale) {
  std::string report;
  testsupport::Run("ffmpeg -nostdin -benchmark -threads 1 -loop 1 -i '" + input + "' -frames:v " +
                       std::to_string(kFrames) + (scale ? " -vf scale=320:240:flags=area" : "") +
                       " -pix_fmt bgr24 -f null - 2>&1",
                   &report);
  double user = 0, system = 0;
  const size_t at = report.find("bench: utime=");
  if (at == std::string::npos || std::sscanf(report.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) != 2)
    return 1e9;
  return user + system;
}

}  // namespace

int main(int argc, char** argv) {
  CompManager* manager = nullptr;
  CompMgr::Create(nullptr, &manager);
  imaging::RegisterJpegCodecs(manager);
  const std::vector<uint8_t> jpeg = PhotoJpeg();
  std::vector<uint8_t> out;
  int w = 0, h = 0;
  // `--repeat full|clipped N`: only our decode, N times (for a profiler), and its fastest time,
  // which a loaded machine disturbs least.
  if (argc == 4 && std::string(argv[1]) == "--repeat") {
    const bool clipped = std::string(argv[2]) == "clipped";
    double best = 1e9;
    for (int i = std::atoi(argv[3]); i > 0; --i) {
      const auto start = std::chrono::steady_clock::now();
      OursDecode(manager, jpeg, clipped, &out);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("fastest of our %s decodes: %.2f ms\n", clipped ? "clipped" : "full-size", best * 1e3);
    CompMgr::Destroy(manager);
    return 0;
  }
  const double oursFull = testsupport::SecondsPerCall([&] { OursDecode(manager, jpeg, false, &out); });
  const double refFull = testsupport::SecondsPerCall([&] { ReferenceDecode(jpeg, 1, &out, &w, &h); });
  const double oursClip = testsupport::SecondsPerCall([&] { OursDecode(manager, jpeg, true, &out); });
  const double refQuarter = testsupport::SecondsPerCall([&] { ReferenceDecode(jpeg, 4, &out, &w, &h); });
  // ffmpeg's area scale of the reference's quarter-size picture.
  const std::string ppm = testsupport::FixtureDir(".", "imgcodec_bench") + "/quarter.ppm";
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> file(head.begin(), head.end());
  for (size_t i = 0; i < out.size(); i += 3) file.insert(file.end(), {out[i + 2], out[i + 1], out[i]});
  testsupport::WriteFile(ppm, file);
  double with = 1e9, without = 1e9;
  for (int k = 0; k < 3; ++k) {
    with = std::min(with, FfmpegRun(ppm, true));
    without = std::min(without, FfmpegRun(ppm, false));
  }
  const double scale = std::max(with - without, 1e-6) / kFrames;
  std::printf("%-34s %10s %10s %8s\n", "2048x1536 4:2:0 to 24-bit", "ours ms", "ref ms", "ratio");
  std::printf("%-34s %10.2f %10.2f %8.2f\n", "full size", oursFull * 1e3, refFull * 1e3, oursFull / refFull);
  std::printf("%-34s %10.2f %10.2f %8.2f\n", "clipped and scaled to 320x240", oursClip * 1e3,
              (refQuarter + scale) * 1e3, oursClip / (refQuarter + scale));
  std::printf("(reference: 1/4 decode %.2f ms + ffmpeg area scale %.2f ms)\n", refQuarter * 1e3, scale * 1e3);
  CompMgr::Destroy(manager);
  return 0;
}
