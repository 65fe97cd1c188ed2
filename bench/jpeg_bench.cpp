// jpeg_bench: times our decoder (scales 1 and 8) and encoder against the reference library on
// the same synthetic photo, and prints each time with its ratio to the reference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "imaging/jpeg/jpeg.h"
#include "tools/testsupport/testsupport.h"

namespace {

using testsupport::SecondsPerCall;

struct Yuv {
  int w, h;
  std::vector<uint8_t> y, u, v;
};

Yuv Photo(int w, int h) {
  Yuv p{w, h, {}, {}, {}};
  uint32_t seed = 1;
  auto noise = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 13) - 6;
  };
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      double v = 128 + 60 * std::sin(i / 37.0) * std::cos(j / 29.0) + 40 * std::sin((i + j) / 7.0) * ((i / 64 + j / 64) % 2);
      p.y.push_back(static_cast<uint8_t>(std::clamp(v + noise(), 0.0, 255.0)));
    }
  for (int j = 0; j < h / 2; ++j)
    for (int i = 0; i < w / 2; ++i) {
      p.u.push_back(static_cast<uint8_t>(128 + 40 * std::sin(i / 23.0) + noise()));
      p.v.push_back(static_cast<uint8_t>(128 + 40 * std::cos(j / 19.0) + noise()));
    }
  return p;
}

std::vector<uint8_t> ReferenceEncode(const Yuv& p, J_DCT_METHOD method) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(p.w);
  c.image_height = static_cast<JDIMENSION>(p.h);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  c.raw_data_in = TRUE;
  c.dct_method = method;
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPROW> rows[3];
  for (int r = 0; r < p.h; r += 16) {
    JSAMPARRAY arrays[3];
    for (int k = 0; k < 3; ++k) {
      const std::vector<uint8_t>& pl = k == 0 ? p.y : k == 1 ? p.u : p.v;
      int pw = k == 0 ? p.w : p.w / 2, ph = k == 0 ? p.h : p.h / 2, n = k == 0 ? 16 : 8, r0 = k == 0 ? r : r / 2;
      rows[k].resize(n);
      for (int i = 0; i < n; ++i)
        rows[k][i] = const_cast<JSAMPROW>(pl.data() + static_cast<size_t>(std::min(r0 + i, ph - 1)) * pw);
      arrays[k] = rows[k].data();
    }
    jpeg_write_raw_data(&c, arrays, 16);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return file;
}

void ReferenceDecode(const std::vector<uint8_t>& f, int scale, J_DCT_METHOD method, std::vector<uint8_t>* sink) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
  jpeg_read_header(&d, TRUE);
  d.raw_data_out = TRUE;
  d.do_fancy_upsampling = FALSE;
  d.dct_method = method;
  d.scale_num = 1;
  d.scale_denom = static_cast<unsigned>(scale);
  jpeg_start_decompress(&d);
  const int pass = d.max_v_samp_factor * d.min_DCT_scaled_size;
  std::vector<JSAMPROW> rows[3];
  for (int k = 0; k < d.num_components; ++k) {
    jpeg_component_info& ci = d.comp_info[k];
    rows[k].resize(ci.v_samp_factor * ci.DCT_scaled_size);
    size_t pitch = (ci.width_in_blocks + 1) * ci.DCT_scaled_size;
    sink[k].resize(pitch * rows[k].size());
    for (size_t i = 0; i < rows[k].size(); ++i) rows[k][i] = sink[k].data() + i * pitch;
  }
  JSAMPARRAY arrays[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
  while (d.output_scanline < d.output_height) jpeg_read_raw_data(&d, arrays, static_cast<JDIMENSION>(pass));
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

int OurDecode(const std::vector<uint8_t>& f, int scale, bool accurate, std::vector<uint8_t>* planes) {
  MStream* s = MStreamOpenMemory(const_cast<uint8_t*>(f.data()), static_cast<int>(f.size()));
  JpegDecoderParams p = {s, 0, 51200, JPEG_OUTPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegDecoder* d = nullptr;
  int rc = ImageCodecCreateDecoder(&d, &p);
  if (!rc) {
    int32_t v = scale;
    ImageCodecSetDecoderParam(d, JPEG_DEC_SCALE, &v, 4);
    if (accurate) {
      v = 1;
      ImageCodecSetDecoderParam(d, JPEG_DEC_ACCURATE, &v, 4);
    }
    int32_t sizes[3], pitches[3], region[4];
    ImageCodecGetDecoderParam(d, JPEG_DEC_BUFFER_SIZES, sizes, 12);
    ImageCodecGetDecoderParam(d, JPEG_DEC_PITCHES, pitches, 12);
    ImageCodecGetDecoderParam(d, JPEG_DEC_REGION, region, 16);
    uint8_t* ptrs[3];
    for (int k = 0; k < 3; ++k) {
      planes[k].resize(static_cast<size_t>(sizes[k]));
      ptrs[k] = planes[k].data();
    }
    int32_t rows = region[3] - region[1];
    rc = ImageCodecDecode(d, ptrs, pitches, nullptr, &rows);
    ImageCodecDestroyDecoder(d);
  }
  MStreamClose(s);
  return rc;
}

size_t OurEncode(const Yuv& p, std::vector<uint8_t>* buffer) {
  MStream* s = MStreamOpenMemory(buffer->data(), static_cast<int>(buffer->size()));
  JpegEncoderParams ep = {s, p.w, p.h, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  ImageCodecCreateEncoder(&e, &ep);
  const uint8_t* planes[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int32_t pitches[3] = {p.w, p.w / 2, p.w / 2};
  int32_t rows = p.h;
  ImageCodecEncode(e, planes, pitches, &rows);
  ImageCodecDestroyEncoder(e);
  size_t n = static_cast<size_t>(MStreamTell(s));
  MStreamClose(s);
  return n;
}

void Line(const char* what, double ours, double ref) {
  std::printf("%-34s ours %8.2f ms  reference %8.2f ms  ratio %.2f\n", what, ours * 1e3, ref * 1e3, ours / ref);
}

}  // namespace

int main() {
  const Yuv big = Photo(2048, 1536);
  const std::vector<uint8_t> photo = ReferenceEncode(big, JDCT_ISLOW);
  std::printf("2048x1536 4:2:0 photo, quality 85: %zu bytes\n", photo.size());
  std::vector<uint8_t> a[3], b[3];
  Line("decode scale 1, fast transform", SecondsPerCall([&] { OurDecode(photo, 1, false, a); }),
       SecondsPerCall([&] { ReferenceDecode(photo, 1, JDCT_IFAST, b); }));
  Line("decode scale 1, accurate transform", SecondsPerCall([&] { OurDecode(photo, 1, true, a); }),
       SecondsPerCall([&] { ReferenceDecode(photo, 1, JDCT_ISLOW, b); }));
  Line("decode scale 8", SecondsPerCall([&] { OurDecode(photo, 8, false, a); }),
       SecondsPerCall([&] { ReferenceDecode(photo, 8, JDCT_ISLOW, b); }));
  const Yuv small = Photo(640, 480);
  std::vector<uint8_t> out(1 << 22);
  Line("encode 640x480 4:2:0 quality 85", SecondsPerCall([&] { OurEncode(small, &out); }),
       SecondsPerCall([&] { ReferenceEncode(small, JDCT_IFAST); }));
  return 0;
}
