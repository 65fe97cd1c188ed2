// jpegdec IN.jpg OUT.yuv [--scale N] [--crop L,T,R,B] [--accurate]
// Writes the Y, Cb and Cr planes of the decoded region one after the other in the picture's
// own sampling (grey pictures: Y alone) and prints the plane sizes.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/jpeg/jpeg.h"
#include "imaging/jpeg/tools/tool_files.h"

static int Usage() {
  std::fprintf(stderr, "usage: jpegdec IN.jpg OUT.yuv [--scale 1|2|4|8] [--crop L,T,R,B] [--accurate]\n");
  return 2;
}

int main(int argc, char** argv) {
  std::string in_path, out_path;
  int scale = 1;
  bool accurate = false, crop = false;
  int32_t rect[4] = {0, 0, 0, 0};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) {
      scale = std::atoi(argv[++i]);
    } else if (a == "--crop" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &rect[0], &rect[1], &rect[2], &rect[3]) != 4) return Usage();
      crop = true;
    } else if (a == "--accurate") {
      accurate = true;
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
  std::vector<uint8_t> file;
  if (!ReadHostFile(in_path, &file) || file.empty()) {
    std::fprintf(stderr, "jpegdec: cannot read %s\n", in_path.c_str());
    return 1;
  }
  MStream* stream = MStreamOpenMemory(file.data(), static_cast<int>(file.size()));
  JpegDecoderParams params = {stream, 0, 51200, JPEG_OUTPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegDecoder* dec = nullptr;
  int rc = ImageCodecCreateDecoder(&dec, &params);
  if (rc) {
    std::fprintf(stderr, "jpegdec: %s is not a picture we can decode (code %d)\n", in_path.c_str(), rc);
    MStreamClose(stream);
    return 1;
  }
  int32_t v = scale;
  if ((rc = ImageCodecSetDecoderParam(dec, JPEG_DEC_SCALE, &v, 4)) != 0) {
    std::fprintf(stderr, "jpegdec: scale must be 1, 2, 4 or 8\n");
  } else if (accurate && (v = 1, rc = ImageCodecSetDecoderParam(dec, JPEG_DEC_ACCURATE, &v, 4)) != 0) {
    std::fprintf(stderr, "jpegdec: --accurate works at scale 1 only\n");
  } else if (crop && (rc = ImageCodecSetDecoderParam(dec, JPEG_DEC_CROP, rect, 16)) != 0) {
    std::fprintf(stderr, "jpegdec: bad crop rectangle\n");
  }
  int32_t ncomp = 0, sizes[3] = {}, pitches[3] = {}, region[4] = {};
  if (!rc) {
    ImageCodecGetDecoderParam(dec, JPEG_DEC_COMPONENTS, &ncomp, 4);
    ImageCodecGetDecoderParam(dec, JPEG_DEC_BUFFER_SIZES, sizes, 12);
    ImageCodecGetDecoderParam(dec, JPEG_DEC_PITCHES, pitches, 12);
    ImageCodecGetDecoderParam(dec, JPEG_DEC_REGION, region, 16);
  }
  std::vector<std::vector<uint8_t>> planes(3);
  uint8_t* ptrs[3] = {};
  for (int c = 0; c < ncomp && !rc; ++c) {
    planes[c].assign(static_cast<size_t>(sizes[c]), 0);
    ptrs[c] = planes[c].data();
  }
  if (!rc) {
    int32_t rows = region[3] - region[1];
    rc = ImageCodecDecode(dec, ptrs, pitches, nullptr, &rows);
    if (rc) std::fprintf(stderr, "jpegdec: decoding failed (code %d)\n", rc);
  }
  // Chroma's reduction, from the plane geometry.
  int hmax = 1, vmax = 1;
  if (ncomp == 3 && pitches[1] > 0 && sizes[1] > 0 && pitches[0] > 0) {
    hmax = pitches[0] / pitches[1];
    vmax = (sizes[0] / pitches[0]) / (sizes[1] / pitches[1]);
  }
  ImageCodecDestroyDecoder(dec);
  MStreamClose(stream);
  if (rc) return 1;
  const int w = region[2] - region[0], h = region[3] - region[1];
  std::vector<uint8_t> out;
  static const char* kNames[3] = {"Y", "Cb", "Cr"};
  for (int c = 0; c < ncomp; ++c) {
    int pw = c == 0 ? w : (w + hmax - 1) / hmax, ph = c == 0 ? h : (h + vmax - 1) / vmax;
    for (int y = 0; y < ph; ++y)
      out.insert(out.end(), planes[c].begin() + static_cast<ptrdiff_t>(y) * pitches[c],
                 planes[c].begin() + static_cast<ptrdiff_t>(y) * pitches[c] + pw);
    std::printf("%s %dx%d\n", kNames[c], pw, ph);
  }
  if (!WriteHostFile(out_path, out)) {
    std::fprintf(stderr, "jpegdec: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
