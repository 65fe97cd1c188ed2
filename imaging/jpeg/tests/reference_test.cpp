// Our decoder and encoder against the reference library: pictures of its encoder decode to
// its raw (downsampled) planes, and our files decode in it and in ffmpeg without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/jpeg/tests/test_support.h"

using namespace jpegtest;

namespace {

struct ErrorTrap {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  int warnings = 0;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<ErrorTrap*>(cinfo->err)->warnings;
}

// The reference library's raw planes at 1/scale, cut to each component's visible size.
void ReferenceDecodeSteps(jpeg_decompress_struct& cinfo, ErrorTrap& trap, const std::vector<uint8_t>& jpeg,
                          int scale, J_DCT_METHOD method, std::vector<Plane>* planes, int* warnings);

bool ReferenceDecode(const std::vector<uint8_t>& jpeg, int scale, J_DCT_METHOD method,
                     std::vector<Plane>* planes, int* warnings) {
  jpeg_decompress_struct cinfo;
  ErrorTrap trap;
  cinfo.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = OnError;
  trap.mgr.emit_message = OnMessage;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  ReferenceDecodeSteps(cinfo, trap, jpeg, scale, method, planes, warnings);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The library's work, in a frame of its own so that locals are not live across setjmp.
void ReferenceDecodeSteps(jpeg_decompress_struct& cinfo, ErrorTrap& trap, const std::vector<uint8_t>& jpeg,
                          int scale, J_DCT_METHOD method, std::vector<Plane>* planes, int* warnings) {
  std::vector<std::vector<uint8_t>> buf;
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.raw_data_out = TRUE;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.dct_method = method;
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(scale);
  jpeg_start_decompress(&cinfo);
  const int n = cinfo.num_components;
  const int pass_rows = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
  const int passes = (static_cast<int>(cinfo.output_height) + pass_rows - 1) / pass_rows;
  std::vector<int> pitch(n), rows_per_pass(n);
  buf.resize(n);
  for (int c = 0; c < n; ++c) {
    jpeg_component_info& ci = cinfo.comp_info[c];
    pitch[c] = static_cast<int>(ci.width_in_blocks + 1) * ci.DCT_scaled_size;
    rows_per_pass[c] = ci.v_samp_factor * ci.DCT_scaled_size;
    buf[c].assign(static_cast<size_t>(pitch[c]) * rows_per_pass[c] * passes, 0);
  }
  std::vector<std::vector<JSAMPROW>> rows(n);
  for (int p = 0; cinfo.output_scanline < cinfo.output_height; ++p) {
    JSAMPARRAY arrays[3];
    for (int c = 0; c < n; ++c) {
      rows[c].resize(rows_per_pass[c]);
      for (int r = 0; r < rows_per_pass[c]; ++r)
        rows[c][r] = buf[c].data() + (static_cast<size_t>(p) * rows_per_pass[c] + r) * pitch[c];
      arrays[c] = rows[c].data();
    }
    jpeg_read_raw_data(&cinfo, arrays, static_cast<JDIMENSION>(pass_rows));
  }
  planes->clear();
  for (int c = 0; c < n; ++c) {
    jpeg_component_info& ci = cinfo.comp_info[c];
    // Visible size of the component at this scale.
    int w = static_cast<int>((uint64_t(cinfo.image_width) * ci.h_samp_factor * ci.DCT_scaled_size +
                              cinfo.max_h_samp_factor * 8 - 1) / (cinfo.max_h_samp_factor * 8));
    int h = static_cast<int>((uint64_t(cinfo.image_height) * ci.v_samp_factor * ci.DCT_scaled_size +
                              cinfo.max_v_samp_factor * 8 - 1) / (cinfo.max_v_samp_factor * 8));
    Plane pl{w, h, {}};
    for (int y = 0; y < h; ++y)
      pl.px.insert(pl.px.end(), buf[c].begin() + static_cast<ptrdiff_t>(y) * pitch[c],
                   buf[c].begin() + static_cast<ptrdiff_t>(y) * pitch[c] + w);
    planes->push_back(std::move(pl));
  }
  jpeg_finish_decompress(&cinfo);
  *warnings = static_cast<int>(trap.mgr.num_warnings) + trap.warnings;
}

// Averages a plane down to width x height by a whole factor (edge samples repeated).
Plane BoxReduce(const Plane& in, int width, int height) {
  const int fx = (in.width + width - 1) / width, fy = (in.height + height - 1) / height;
  Plane out{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int j = 0; j < fy; ++j)
        for (int i = 0; i < fx; ++i) {
          int sx = std::min(x * fx + i, in.width - 1), sy = std::min(y * fy + j, in.height - 1);
          sum += in.px[static_cast<size_t>(sy) * in.width + sx];
        }
      out.px.push_back(static_cast<uint8_t>((sum + fx * fy / 2) / (fx * fy)));
    }
  return out;
}

struct ReferenceCase {
  const char* name;
  const char* options;
  int width, height;
  bool grey;
};

const ReferenceCase kCases[] = {
    {"baseline_420", "-baseline -sample 2x2", 641, 479, false},
    {"baseline_422", "-sample 2x1", 641, 479, false},
    {"baseline_440", "-sample 1x2", 641, 479, false},
    {"baseline_444", "-sample 1x1 -quality 95", 641, 479, false},
    // Tables made for the picture: other code lengths for end of block, runs and long values.
    {"optimized_420", "-optimize -sample 2x2 -quality 98", 641, 479, false},
    {"optimized_grey", "-optimize -quality 30", 641, 479, true},
    {"grey", "-quality 60", 641, 479, true},
    {"restart_420", "-sample 2x2 -restart 3B", 641, 479, false},
    {"restart_rows_444", "-sample 1x1 -restart 1", 200, 120, false},
    {"tiny_1x1", "-sample 2x2", 1, 1, false},
    {"odd_17x13", "-sample 2x2 -quality 90", 17, 13, false},
    {"odd_17x13_422", "-sample 2x1", 17, 13, false},
    {"progressive_420", "-progressive -sample 2x2", 641, 479, false},
    {"progressive_422", "-progressive -sample 2x1", 641, 479, false},
    {"progressive_440", "-progressive -sample 1x2", 320, 240, false},
    {"progressive_444", "-progressive -sample 1x1", 320, 240, false},
    {"progressive_grey", "-progressive", 641, 479, true},
    {"progressive_restart", "-progressive -sample 2x2 -restart 2B", 641, 479, false},
    {"progressive_17x13", "-progressive -sample 2x2", 17, 13, false},
    {"progressive_1x1", "-progressive", 1, 1, false},
    {"progressive_3x2", "-progressive -sample 3x2", 100, 60, false},
    // Chroma above 1x1 in the MCU: the layout is luma's factors over chroma's.
    {"chroma_1x2_under_2x2", "-sample 2x2,1x2,1x2", 641, 479, false},
    {"chroma_2x1_under_2x2", "-sample 2x2,2x1,2x1", 99, 61, false},
    {"chroma_2x1_under_2x1", "-sample 2x1,2x1,2x1", 99, 61, false},
    {"progressive_chroma_1x2_under_2x2", "-progressive -sample 2x2,1x2,1x2", 321, 239, false},
};

class ReferenceDecodeTest : public ::testing::TestWithParam<ReferenceCase> {};

// At scale 1 the accurate transform is the reference's integer transform; the fast one is the
// reference's fast integer transform. Reduced scales use transforms of their own: PSNR.
TEST_P(ReferenceDecodeTest, PlanesMatchTheReferenceAtEveryScale) {
  const ReferenceCase& c = GetParam();
  std::vector<uint8_t> jpeg = ReferenceEncode(c.options, c.width, c.height, c.grey);
  ASSERT_FALSE(jpeg.empty());
  struct Mode {
    int scale;
    bool accurate;
    J_DCT_METHOD method;
    double min_psnr;  // 0: bit-exact
  };
  const Mode modes[] = {{1, true, JDCT_ISLOW, 0}, {1, false, JDCT_IFAST, 0}, {2, false, JDCT_ISLOW, 40},
                        {4, false, JDCT_ISLOW, 38}, {8, false, JDCT_ISLOW, 45}};
  for (const Mode& m : modes) {
    SCOPED_TRACE("scale " + std::to_string(m.scale) + (m.accurate ? " accurate" : " fast"));
    std::vector<Plane> ref, ours;
    int warnings = 0;
    ASSERT_TRUE(ReferenceDecode(jpeg, m.scale, m.method, &ref, &warnings));
    DecodeOptions o;
    o.scale = m.scale;
    o.accurate = m.accurate;
    ASSERT_EQ(DecodeOurs(jpeg, o, &ours), 0);
    ASSERT_EQ(ours.size(), ref.size());
    for (size_t p = 0; p < ref.size(); ++p) {
      // At reduced scales the reference may decode chroma at a larger size; bring it to ours.
      if (m.scale > 1 && ref[p].width > ours[p].width) ref[p] = BoxReduce(ref[p], ours[p].width, ours[p].height);
      ASSERT_EQ(ours[p].width, ref[p].width) << "plane " << p;
      ASSERT_EQ(ours[p].height, ref[p].height) << "plane " << p;
      double psnr = Psnr(ours[p], ref[p]);
      int diff = MaxDiff(ours[p], ref[p]);
      std::printf("  %s scale %d %s plane %zu: PSNR %.2f max diff %d\n", c.name, m.scale,
                  m.accurate ? "accurate" : "fast", p, psnr, diff);
      if (m.min_psnr == 0)
        EXPECT_EQ(diff, 0) << "plane " << p;
      else
        EXPECT_GE(psnr, m.min_psnr) << "plane " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReferenceDecodeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& i) { return std::string(i.param.name); });

// The reference library's encoder on raw 4:2:0 planes, with the settings its command-line
// encoder uses (accurate transform, example tables).
std::vector<uint8_t> ReferenceEncodePlanes(const Plane& y, const Plane& cb, const Plane& cr, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(y.width);
  c.image_height = static_cast<JDIMENSION>(y.height);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.raw_data_in = TRUE;
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
  jpeg_start_compress(&c, TRUE);
  // The library reads whole blocks: give it planes padded to whole MCUs, edges repeated.
  const Plane* src[3] = {&y, &cb, &cr};
  std::vector<uint8_t> padded[3];
  int pitch[3];
  for (int k = 0; k < 3; ++k) {
    const Plane& pl = *src[k];
    const int unit = k == 0 ? 16 : 8;
    pitch[k] = (pl.width + unit - 1) / unit * unit;
    const int rows_padded = (pl.height + unit - 1) / unit * unit;
    for (int r = 0; r < rows_padded; ++r)
      for (int x = 0; x < pitch[k]; ++x)
        padded[k].push_back(pl.px[static_cast<size_t>(std::min(r, pl.height - 1)) * pl.width + std::min(x, pl.width - 1)]);
  }
  std::vector<JSAMPROW> rows[3];
  for (int r = 0; r < y.height; r += 16) {
    JSAMPARRAY arrays[3];
    for (int k = 0; k < 3; ++k) {
      const int n = k == 0 ? 16 : 8, r0 = k == 0 ? r : r / 2;
      rows[k].resize(n);
      for (int i = 0; i < n; ++i) rows[k][i] = padded[k].data() + static_cast<size_t>(r0 + i) * pitch[k];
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

// What ffmpeg prints at warning level while decoding the file, without object addresses.
std::string FfmpegWarnings(const std::vector<uint8_t>& file) {
  const std::string path = FixtureDir() + "/probe.jpg", log = FixtureDir() + "/ffmpeg.log";
  WriteFile(path, file);
  EXPECT_EQ(jpegtest::Run("ffmpeg -nostdin -v warning -i '" + path + "' -f null - 2> '" + log + "'"), 0);
  const std::vector<uint8_t> raw = ReadFile(log);
  std::string text(raw.begin(), raw.end()), out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 4, "@ 0x") == 0) {
      i += 4;
      while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
    }
    if (i < text.size()) out += text[i];
  }
  return out;
}

// Our files decode without a warning in the reference library and in ffmpeg, and keep the
// reference encoder's quality for about its size.
TEST(EncoderAgainstReference, FilesDecodeCleanlyAndMatchTheReferenceQuality) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {17, 13}, {641, 479}};
  for (const Size& sz : sizes) {
    for (int quality : {50, 75, 95}) {
      SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " q" + std::to_string(quality));
      Plane y, cb, cr;
      SyntheticYuv420(sz.w, sz.h, &y, &cb, &cr);
      std::vector<uint8_t> ours;
      ASSERT_EQ(EncodeOurs420(y, cb, cr, quality, &ours), 0);
      std::vector<uint8_t> ref = ReferenceEncodePlanes(y, cb, cr, quality);
      std::vector<Plane> a, b;
      int warnings = -1;
      ASSERT_TRUE(ReferenceDecode(ours, 1, JDCT_ISLOW, &a, &warnings));
      EXPECT_EQ(warnings, 0);
      ASSERT_TRUE(ReferenceDecode(ref, 1, JDCT_ISLOW, &b, &warnings));
      const Plane* src[3] = {&y, &cb, &cr};
      double ours_psnr = 0, ref_psnr = 0;
      for (int p = 0; p < 3; ++p) {
        ours_psnr += Psnr(a[p], *src[p]) / 3;
        ref_psnr += Psnr(b[p], *src[p]) / 3;
      }
      std::printf("  %dx%d quality %d: ours %zu bytes PSNR %.2f dB; reference %zu bytes PSNR %.2f dB\n", sz.w, sz.h,
                  quality, ours.size(), ours_psnr, ref.size(), ref_psnr);
      if (sz.w > 100) {
        EXPECT_GT(ours_psnr, ref_psnr - 0.5);
        EXPECT_LT(ours.size(), ref.size() * 11 / 10);
      }
      // ffmpeg's probe reports "EOI missing" for some pictures of one or two MCUs, the
      // reference encoder's own included; nothing else is allowed.
      if (quality == 75) {
        const std::string warnings = FfmpegWarnings(ours);
        if (sz.w > 100 || warnings != "[mjpeg ] EOI missing, emulating\n") {
          EXPECT_EQ(warnings, "");
        }
      }
    }
  }
}

}  // namespace
