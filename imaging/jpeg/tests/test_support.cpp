#include "imaging/jpeg/tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/jpeg/jpeg.h"

namespace jpegtest {

static uint8_t Texture(int x, int y, int channel) {
  double v = 128 + 70 * std::sin(x / (9.0 + channel * 3)) * std::cos(y / (13.0 - channel * 2));
  if (((x / 24) + (y / 16)) % 5 == 0) v = channel == 1 ? 20 : 230;  // hard edges
  uint32_t h = static_cast<uint32_t>(x * 73856093u) ^ static_cast<uint32_t>(y * 19349663u) ^ (channel * 83492791u);
  v += static_cast<int>((h >> 7) % 17) - 8;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

std::vector<uint8_t> SyntheticRgb(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = Texture(x, y, c);
  return rgb;
}

void SyntheticYuv420(int width, int height, Plane* y, Plane* cb, Plane* cr) {
  *y = {width, height, {}};
  *cb = *cr = {(width + 1) / 2, (height + 1) / 2, {}};
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) y->px.push_back(Texture(i, j, 0));
  for (int j = 0; j < cb->height; ++j)
    for (int i = 0; i < cb->width; ++i) {
      cb->px.push_back(Texture(2 * i, 2 * j, 1));
      cr->px.push_back(Texture(2 * i, 2 * j, 2));
    }
}

std::vector<uint8_t> ReferenceEncode(const std::string& options, int width, int height, bool grey) {
  std::vector<uint8_t> rgb = SyntheticRgb(width, height);
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> ppm(header.begin(), header.end());
  ppm.insert(ppm.end(), rgb.begin(), rgb.end());
  std::string in = FixtureDir() + "/ref_in.ppm", out = FixtureDir() + "/ref_out.jpg";
  WriteFile(in, ppm);
  std::string cmd = "cjpeg " + options + (grey ? " -grayscale" : "") + " -outfile '" + out + "' '" + in + "'";
  if (Run(cmd) != 0) {
    ADD_FAILURE() << "reference encoder failed: " << cmd;
    return {};
  }
  return ReadFile(out);
}

int DecodeOurs(const std::vector<uint8_t>& jpeg, const DecodeOptions& o, std::vector<Plane>* planes,
               int32_t* region_out) {
  std::vector<uint8_t> copy = jpeg;
  MStream* stream = MStreamOpenMemory(copy.data(), static_cast<int>(copy.size()));
  JpegDecoderParams params = {stream, o.index_budget, o.buffer_size, JPEG_OUTPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegDecoder* d = nullptr;
  int rc = ImageCodecCreateDecoder(&d, &params);
  if (rc) {
    MStreamClose(stream);
    return rc;
  }
  int32_t v = o.scale;
  rc = ImageCodecSetDecoderParam(d, JPEG_DEC_SCALE, &v, 4);
  if (!rc && o.accurate) {
    v = 1;
    rc = ImageCodecSetDecoderParam(d, JPEG_DEC_ACCURATE, &v, 4);
  }
  if (!rc && o.crop) rc = ImageCodecSetDecoderParam(d, JPEG_DEC_CROP, o.rect, 16);
  int32_t ncomp = 0, sizes[3] = {}, pitches[3] = {}, region[4] = {};
  ImageCodecGetDecoderParam(d, JPEG_DEC_COMPONENTS, &ncomp, 4);
  ImageCodecGetDecoderParam(d, JPEG_DEC_BUFFER_SIZES, sizes, 12);
  ImageCodecGetDecoderParam(d, JPEG_DEC_PITCHES, pitches, 12);
  ImageCodecGetDecoderParam(d, JPEG_DEC_REGION, region, 16);
  // Chroma's reduction, from the plane geometry (chroma need not be sampled 1x1 in the MCU).
  int hmax = 1, vmax = 1;
  if (ncomp == 3 && pitches[1] > 0 && sizes[1] > 0 && pitches[0] > 0) {
    hmax = pitches[0] / pitches[1];
    vmax = (sizes[0] / pitches[0]) / (sizes[1] / pitches[1]);
  }
  const int w = region[2] - region[0], h = region[3] - region[1];
  if (region_out) std::copy(region, region + 4, region_out);
  std::vector<std::vector<uint8_t>> buf(3);
  for (int c = 0; c < ncomp; ++c) buf[c].assign(static_cast<size_t>(sizes[c]), 0x5A);
  int delivered = 0;
  while (!rc && delivered < h) {
    // Band by band, each band's row 0 at the plane's start.
    uint8_t* ptrs[3] = {};
    for (int c = 0; c < ncomp; ++c) {
      int rows_c = c == 0 ? delivered : delivered / vmax;
      ptrs[c] = buf[c].data() + static_cast<size_t>(rows_c) * pitches[c];
    }
    int32_t first = -1, rows = o.band_rows ? o.band_rows : h;
    rc = ImageCodecDecode(d, ptrs, pitches, &first, &rows);
    if (!rc && (rows <= 0 || first != delivered)) rc = -1;
    delivered += rows;
  }
  ImageCodecDestroyDecoder(d);
  MStreamClose(stream);
  if (rc) return rc;
  planes->clear();
  for (int c = 0; c < ncomp; ++c) {
    Plane p;
    p.width = c == 0 ? w : (w + hmax - 1) / hmax;
    p.height = c == 0 ? h : (h + vmax - 1) / vmax;
    for (int y = 0; y < p.height; ++y)
      p.px.insert(p.px.end(), buf[c].begin() + static_cast<ptrdiff_t>(y) * pitches[c],
                  buf[c].begin() + static_cast<ptrdiff_t>(y) * pitches[c] + p.width);
    planes->push_back(std::move(p));
  }
  return 0;
}

int EncodeOurs420(const Plane& y, const Plane& cb, const Plane& cr, int quality, std::vector<uint8_t>* out) {
  MStream* stream = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams params = {stream, y.width, y.height, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 1,
                              JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  int rc = ImageCodecCreateEncoder(&e, &params);
  if (!rc) {
    int32_t q = quality;
    rc = ImageCodecSetEncoderParam(e, JPEG_ENC_QUALITY, &q, 4);
    const uint8_t* planes[3] = {y.px.data(), cb.px.data(), cr.px.data()};
    const int32_t pitches[3] = {y.width, cb.width, cr.width};
    int32_t rows = y.height;
    if (!rc) rc = ImageCodecEncode(e, planes, pitches, &rows);
    int finish = ImageCodecDestroyEncoder(e);
    if (!rc) rc = finish;
  }
  if (!rc) {
    out->resize(static_cast<size_t>(MStreamGetSize(stream)));
    MStreamSeek(stream, 0, 0);
    MStreamRead(stream, out->data(), static_cast<int>(out->size()));
  }
  MStreamClose(stream);
  return rc;
}

double Psnr(const Plane& a, const Plane& b) {
  if (a.px.size() != b.px.size() || a.px.empty()) return 0;
  return testsupport::Psnr(a.px.data(), b.px.data(), a.px.size());
}

int MaxDiff(const Plane& a, const Plane& b) {
  if (a.px.size() != b.px.size()) return 256;
  int m = 0;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::abs(int(a.px[i]) - int(b.px[i])));
  return m;
}

}  // namespace jpegtest
