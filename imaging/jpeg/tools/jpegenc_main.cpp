// jpegenc -s WxH [-q QUALITY] IN.yuv OUT.jpg: encodes one 4:2:0 planar picture (Y, then Cb and
// Cr at half size rounded up) as a baseline JPEG file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/jpeg/jpeg.h"
#include "imaging/jpeg/tools/tool_files.h"

static int Usage() {
  std::fprintf(stderr, "usage: jpegenc -s WxH [-q QUALITY] IN.yuv OUT.jpg\n");
  return 2;
}

int main(int argc, char** argv) {
  int width = 0, height = 0, quality = 85;
  std::string in_path, out_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-s" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return Usage();
    } else if (a == "-q" && i + 1 < argc) {
      quality = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (in_path.empty()) {
      in_path = a;
    } else if (out_path.empty()) {
      out_path = a;
    } else {
      return Usage();
    }
  }
  if (in_path.empty() || out_path.empty()) return Usage();
  if (width < 1 || height < 1 || width > 65535 || height > 65535 || int64_t(width) * height > (1 << 26)) {
    std::fprintf(stderr, "jpegenc: the size must be between 1x1 and 65535x65535, at most 64M pixels\n");
    return 2;
  }
  if (quality < 1 || quality > 100) {
    std::fprintf(stderr, "jpegenc: quality must be 1 to 100\n");
    return 2;
  }
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t need = size_t(width) * height + 2 * size_t(cw) * ch;
  std::vector<uint8_t> yuv;
  if (!ReadHostFile(in_path, &yuv)) {
    std::fprintf(stderr, "jpegenc: cannot read %s\n", in_path.c_str());
    return 1;
  }
  if (yuv.size() < need) {
    std::fprintf(stderr, "jpegenc: %s holds %zu bytes, a %dx%d 4:2:0 picture needs %zu\n", in_path.c_str(),
                 yuv.size(), width, height, need);
    return 1;
  }
  // Room for the worst case: a stuffed block of noise takes about 6.5 bytes a sample.
  const size_t room = need * 7 + 65536;
  std::unique_ptr<uint8_t[]> out(new uint8_t[room]);  // not cleared: only written bytes are kept
  MStream* stream = MStreamOpenMemory(out.get(), static_cast<int>(room));
  JpegEncoderParams params = {stream, width, height, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 1,
                              JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* enc = nullptr;
  int rc = ImageCodecCreateEncoder(&enc, &params);
  if (!rc) {
    int32_t q = quality;
    rc = ImageCodecSetEncoderParam(enc, JPEG_ENC_QUALITY, &q, 4);
    const uint8_t* planes[3] = {yuv.data(), yuv.data() + size_t(width) * height,
                                yuv.data() + size_t(width) * height + size_t(cw) * ch};
    const int32_t pitches[3] = {width, cw, cw};
    int32_t rows = height;
    if (!rc) rc = ImageCodecEncode(enc, planes, pitches, &rows);
    int finish = ImageCodecDestroyEncoder(enc);
    if (!rc) rc = finish;
  }
  const size_t written = rc ? 0 : static_cast<size_t>(MStreamTell(stream));
  MStreamClose(stream);
  if (rc) {
    std::fprintf(stderr, "jpegenc: encoding failed (code %d)\n", rc);
    return 1;
  }
  if (!WriteHostFile(out_path, std::vector<uint8_t>(out.get(), out.get() + written))) {
    std::fprintf(stderr, "jpegenc: cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out_path.c_str(), written);
  return 0;
}
