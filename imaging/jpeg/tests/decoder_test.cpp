// Decoder behaviour: parameters, regions and scales, bands and the position index, damaged
// and hostile files, the appended-picture rule and the progressive path's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/jpeg/internal/dct.h"
#include "imaging/jpeg/jpeg.h"
#include "imaging/jpeg/tests/test_support.h"

using namespace jpegtest;

namespace {

// Encodes a synthetic w x h picture as 4:2:0 and returns the file's bytes. An encoder error is
// reported by EXPECT and does not stop the caller, which then goes on with whatever bytes f holds.
std::vector<uint8_t> OurPicture(int w, int h, int quality = 85) {
  Plane y, cb, cr;
  SyntheticYuv420(w, h, &y, &cb, &cr);
  std::vector<uint8_t> f;
  EXPECT_EQ(EncodeOurs420(y, cb, cr, quality, &f), 0);
  return f;
}

// Encodes just the luma plane of the synthetic picture as a one-component file, driving the
// encoder by hand. A non-empty header_block is handed to the encoder before the encode call, which
// lets a test set the file's exact length.
std::vector<uint8_t> OurGrey(int w, int h, const std::vector<uint8_t>& header_block = {}) {
  Plane y, cb, cr;
  SyntheticYuv420(w, h, &y, &cb, &cr);
  MStream* s = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams p = {s, w, h, JPEG_COLOUR_GREY, 0, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  EXPECT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
  if (!header_block.empty())
    ImageCodecSetEncoderParam(e, JPEG_ENC_HEADER, header_block.data(), static_cast<int>(header_block.size()));
  const uint8_t* planes[1] = {y.px.data()};
  int32_t pitch = w, rows = h;
  EXPECT_EQ(ImageCodecEncode(e, planes, &pitch, &rows), 0);
  EXPECT_EQ(ImageCodecDestroyEncoder(e), 0);
  // The size is taken after both the encode and the destroy call, so bytes written by either are
  // counted.
  std::vector<uint8_t> f(static_cast<size_t>(MStreamGetSize(s)));
  // Writing has moved the stream position, so it goes back to the start before the file is read
  // out.
  MStreamSeek(s, 0, 0);
  MStreamRead(s, f.data(), static_cast<int>(f.size()));
  MStreamClose(s);
  return f;
}

// Offset of the first marker with this code (0xFF code), or npos.
size_t FindMarker(const std::vector<uint8_t>& f, int code, size_t from = 0) {
  // The bound is written as i + 1 < size() so that an empty file ends the loop at once; size() - 1
  // would wrap to a huge number. This is a plain byte search that does not step over segments, so
  // a match can also lie inside a segment's body.
  for (size_t i = from; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == code) return i;
  return std::string::npos;
}

// Tries creation alone and returns its result code, for tests where the file should be accepted or
// refused before any decoding.
int Create(const std::vector<uint8_t>& f, int mode = JPEG_OUTPUT_PIXELS) {
  std::vector<uint8_t> copy = f;
  MStream* s = MStreamOpenMemory(copy.data(), static_cast<int>(copy.size()));
  JpegDecoderParams p = {s, 0, 0, mode, nullptr, nullptr, nullptr};
  // Starts as a non-null dummy so that the check below proves a failed creation really stores
  // nullptr, and did not just leave the variable alone.
  JpegDecoder* d = reinterpret_cast<JpegDecoder*>(1);
  int rc = ImageCodecCreateDecoder(&d, &p);
  if (rc == 0)
    ImageCodecDestroyDecoder(d);
  else
    EXPECT_EQ(d, nullptr);
  MStreamClose(s);
  return rc;
}

// Holds a decoder over a copy of the file for tests that drive it by hand.
struct Open {
  // The stream is opened over this buffer, so the copy has to stay unchanged in size for as long
  // as the stream is open.
  std::vector<uint8_t> data;
  MStream* stream = nullptr;
  JpegDecoder* d = nullptr;
  int rc = 0;
  // A refused file is no test failure here: rc keeps the code and the test asserts on it before
  // using d.
  explicit Open(const std::vector<uint8_t>& f, int mode = JPEG_OUTPUT_PIXELS) : data(f) {
    stream = MStreamOpenMemory(data.data(), static_cast<int>(data.size()));
    JpegDecoderParams p = {stream, 0, 0, mode, nullptr, nullptr, nullptr};
    rc = ImageCodecCreateDecoder(&d, &p);
  }
  // The decoder goes first because it was created on the stream. After a refused creation d is
  // null and there is just the stream to close.
  ~Open() {
    if (d) ImageCodecDestroyDecoder(d);
    MStreamClose(stream);
  }
  // Each parameter is an array of 32-bit words and the decoder is told its size in bytes. The -7
  // filling makes a word that was left unwritten stand out in a comparison.
  std::vector<int32_t> Get(int id, int words) {
    std::vector<int32_t> v(static_cast<size_t>(words), -7);
    EXPECT_EQ(ImageCodecGetDecoderParam(d, id, v.data(), 4 * words), 0) << id;
    return v;
  }
  // Returns the code unchecked, since the tests use it for settings that must be refused as well
  // as for those that must work.
  int Set(int id, std::vector<int32_t> v) {
    return ImageCodecSetDecoderParam(d, id, v.data(), static_cast<int>(4 * v.size()));
  }
  // Decodes the whole current region into fresh planes; returns the result.
  int DecodeAll(std::vector<std::vector<uint8_t>>* planes = nullptr) {
    // Sizes, pitches and region are asked for on each call because a new scale or crop changes
    // them.
    std::vector<int32_t> sizes = Get(JPEG_DEC_BUFFER_SIZES, 3), pitches = Get(JPEG_DEC_PITCHES, 3);
    std::vector<int32_t> region = Get(JPEG_DEC_REGION, 4);
    std::vector<std::vector<uint8_t>> local(3);
    auto& p = planes ? *planes : local;
    p.assign(3, {});
    uint8_t* ptrs[3];
    for (int c = 0; c < 3; ++c) {
      // At least one byte is allocated, so the pointer handed over is not null even for a
      // component with a size of 0.
      p[c].assign(static_cast<size_t>(std::max(sizes[c], 1)), 0);
      ptrs[c] = p[c].data();
    }
    // The whole region is asked for as one band. The floor of 1 matters because a row count of 0
    // is refused as a bad argument.
    int32_t rows = std::max(region[3] - region[1], 1);
    return ImageCodecDecode(d, ptrs, pitches.data(), nullptr, &rows);
  }
};

TEST(DecoderInterface, ParameterErrors) {
  Open o(OurPicture(64, 48));
  ASSERT_EQ(o.rc, 0);
  int32_t buf[4] = {-1, -1, -1, -1};
  // A size that does not fit the id is refused and the buffer left alone.
  EXPECT_EQ(ImageCodecGetDecoderParam(o.d, JPEG_DEC_SIZE, buf, 4), JPEG_BAD_ARG);
  EXPECT_EQ(buf[0], -1);
  // Two kinds of refusal: a reserved id answers JPEG_UNSUPPORTED, while a number that is no known
  // id answers JPEG_BAD_ARG.
  EXPECT_EQ(ImageCodecGetDecoderParam(o.d, JPEG_DEC_RESERVED, buf, 4), JPEG_UNSUPPORTED);
  EXPECT_EQ(ImageCodecGetDecoderParam(o.d, 4115, buf, 4), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecGetDecoderParam(o.d, JPEG_DEC_ACCURATE, buf, 4), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecGetDecoderParam(nullptr, JPEG_DEC_SIZE, buf, 8), JPEG_BAD_ARG);
  EXPECT_EQ(o.Set(JPEG_DEC_SCALE, {3}), JPEG_BAD_ARG);
  // This scale stays in force for the rest of the test and is the reason the accurate mode is
  // refused on the next line.
  EXPECT_EQ(o.Set(JPEG_DEC_SCALE, {2}), 0);
  EXPECT_EQ(o.Set(JPEG_DEC_ACCURATE, {1}), JPEG_BAD_ARG);  // scale 1 only
  EXPECT_EQ(o.Set(JPEG_DEC_BITS_PER_PIXEL, {1}), JPEG_BAD_ARG);
  // The size is that of the file and ignores the scale: 64x48, not 32x24.
  EXPECT_EQ(o.Get(JPEG_DEC_SIZE, 2), (std::vector<int32_t>{64, 48}));
  EXPECT_EQ(o.Get(JPEG_DEC_BITS_PER_PIXEL, 1)[0], 24);
  EXPECT_EQ(o.Get(JPEG_DEC_LAYOUT, 1)[0], 1);
  // A 4:2:0 MCU covers 16x16 pixels with four luma and two chroma blocks, which makes 6; 64x48
  // pixels then take 64 / 16 = 4 by 48 / 16 = 3 MCUs.
  EXPECT_EQ(o.Get(JPEG_DEC_BLOCKS_PER_MCU, 1)[0], 6);
  EXPECT_EQ(o.Get(JPEG_DEC_MCU_COUNT, 2), (std::vector<int32_t>{4, 3}));
  EXPECT_EQ(o.Get(JPEG_DEC_PROGRESSIVE, 1)[0], 0);

  // The three planes may share one buffer because the calls below must be refused before any
  // sample is written.
  uint8_t plane[4096];
  uint8_t* planes[3] = {plane, plane, plane};
  uint8_t* no_chroma[3] = {plane, nullptr, nullptr};
  // Each decode call below spoils one argument and keeps the others usable, so a refusal can be
  // traced to that argument.
  int32_t pitches[3] = {64, 32, 32}, negative[3] = {64, -32, 32}, rows = 16, zero = 0;
  EXPECT_EQ(ImageCodecDecode(o.d, planes, pitches, nullptr, &zero), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecDecode(o.d, planes, negative, nullptr, &rows), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecDecode(o.d, no_chroma, pitches, nullptr, &rows), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecDecode(o.d, planes, nullptr, nullptr, &rows), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecDestroyDecoder(nullptr), JPEG_BAD_ARG);

  Open coef(OurPicture(64, 48), JPEG_OUTPUT_COEFFICIENTS);
  ASSERT_EQ(coef.rc, 0);
  EXPECT_EQ(coef.Set(JPEG_DEC_SCALE, {2}), JPEG_BAD_ARG);
  // Coefficients take 128 bytes a block, so a row of four 6-block MCUs needs 4 * 6 * 128 = 3072
  // bytes. A pitch of 100 cannot hold even one block.
  int32_t odd_pitch = 100;
  EXPECT_EQ(ImageCodecDecode(coef.d, planes, &odd_pitch, nullptr, &rows), JPEG_BAD_ARG);
}

TEST(DecoderInterface, CreationRefusals) {
  std::vector<uint8_t> good = OurPicture(32, 32);
  MStream* s = MStreamOpenMemory(good.data(), static_cast<int>(good.size()));
  // Output mode 3 is the one fault here. The mode is then corrected before the stream is taken
  // away, so the second refusal is due to the null stream.
  JpegDecoderParams p = {s, 0, 0, 3, nullptr, nullptr, nullptr};
  JpegDecoder* d = nullptr;
  EXPECT_EQ(ImageCodecCreateDecoder(&d, &p), JPEG_BAD_ARG);
  p.output_mode = 1;
  p.stream = nullptr;
  EXPECT_EQ(ImageCodecCreateDecoder(&d, &p), JPEG_BAD_ARG);
  MStreamClose(s);

  const size_t sof = FindMarker(good, 0xC0);
  const size_t dht = FindMarker(good, 0xC4);
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(dht, std::string::npos);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int expected;
  };
  std::vector<Case> cases;
  // Overwrites bytes in a fresh copy of the good file. The length stays the same, so the offsets
  // found in the good file hold for each patch, and faults do not add up from case to case.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<ptrdiff_t>(at));
    return f;
  };
  // Offset 1 is the code byte of the SOF marker: the frame type changes while the segment's body
  // stays valid.
  cases.push_back({"extended sequential", patched(sof + 1, {0xC1}), JPEG_UNSUPPORTED});
  cases.push_back({"lossless", patched(sof + 1, {0xC3}), JPEG_UNSUPPORTED});
  // SOF body: length(2) precision(1) height(2) width(2) count(1), then id, HV, Tq.
  cases.push_back({"chroma 2x1 beside luma 2x2", patched(sof + 2 + 2 + 6 + 3 + 1, {0x21}), JPEG_UNSUPPORTED});
  // Offset 11 is the luma HV byte, with the horizontal factor in the high four bits and the
  // vertical one in the low four.
  cases.push_back({"sampling 3x1", patched(sof + 2 + 2 + 6 + 1, {0x31}), JPEG_UNSUPPORTED});
  // Chroma sampled alike but luma no whole multiple of it; and a 4:2:0 MCU of 12 blocks.
  std::vector<uint8_t> no_ratio = patched(sof + 14, {0x31});
  // Offsets 14 and 17 are the HV bytes of the two chroma components. Both must change, or the case
  // would be refused for unequal chroma and not for the ratio of 2 to 3 across.
  no_ratio[sof + 17] = 0x31;
  cases.push_back({"chroma 3x1 beside luma 2x2", no_ratio, JPEG_UNSUPPORTED});
  // Luma 4x2 gives 8 blocks and each chroma 2x1 gives 2, so 8 + 2 + 2 = 12. The ratio of luma to
  // chroma is still 2 both ways, which leaves the block count as the fault; baseline JPEG allows
  // at most 10.
  std::vector<uint8_t> twelve = patched(sof + 11, {0x42});
  twelve[sof + 14] = twelve[sof + 17] = 0x21;
  cases.push_back({"MCU of 12 blocks", twelve, JPEG_UNSUPPORTED});
  cases.push_back({"precision 12", patched(sof + 4, {12}), JPEG_UNSUPPORTED});
  cases.push_back({"zero width", patched(sof + 7, {0, 0}), JPEG_UNSUPPORTED});
  // Table indices run from 0 to 3, so 4 is the first one out of range.
  cases.push_back({"quantiser index 4", patched(sof + 2 + 2 + 6 + 2, {4}), JPEG_UNSUPPORTED});
  // The luma DC table's counts, the same sum but three codes of length 1: they overflow.
  cases.push_back({"overflowing codes", patched(dht + 5, {3, 0, 3}), JPEG_FAILED});
  // A DC category above 15.
  cases.push_back({"DC symbol 16", patched(dht + 5 + 16 + 11, {16}), JPEG_FAILED});
  // Replaces the SOF marker, so the second SOI turns up where the next segment is expected.
  cases.push_back({"second SOI", patched(sof, {0xFF, 0xD8}), JPEG_UNSUPPORTED});
  // Ends the file 10 bytes into the DHT segment, whose length field still promises more.
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(dht + 10));
  cases.push_back({"segment past the end", cut, JPEG_UNSUPPORTED});
  // These two cases pin the search limit for the SOI marker: it is found at offset 511 and no
  // longer at 512.
  std::vector<uint8_t> junk511(511, 0), junk512(512, 0);
  junk511.insert(junk511.end(), good.begin(), good.end());
  junk512.insert(junk512.end(), good.begin(), good.end());
  cases.push_back({"511 bytes before SOI", junk511, JPEG_OK});
  cases.push_back({"512 bytes before SOI", junk512, JPEG_UNSUPPORTED});
  cases.push_back({"empty", {}, JPEG_UNSUPPORTED});
  // A comment is skipped by its length, whatever bytes it holds.
  std::vector<uint8_t> commented = good;
  // The length 7 counts its own two bytes and the five that follow. A parser that searched for
  // markers in the body would meet a false EOI and SOI here.
  const std::vector<uint8_t> comment = {0xFF, 0xFE, 0, 7, 'a', 0xFF, 0xD9, 0xFF, 0xD8};
  commented.insert(commented.begin() + 2, comment.begin(), comment.end());
  cases.push_back({"comment holding marker bytes", commented, JPEG_OK});
  // For each refused file Create also checks that the decoder pointer was cleared.
  for (const Case& c : cases) EXPECT_EQ(Create(c.file), c.expected) << c.name;
}

TEST(DecoderRegion, ScaleAndCropGiveWholeMcuRegions) {
  Open o(OurPicture(640, 480, 50));
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(o.Set(JPEG_DEC_SCALE, {8}), 0);
  EXPECT_EQ(o.Get(JPEG_DEC_REGION, 4), (std::vector<int32_t>{0, 0, 80, 60}));
  // The buffers are taller than the region: 60 luma rows get room for 64 and 30 chroma rows for
  // 32. Callers must allocate from these sizes and not from the region's height.
  EXPECT_EQ(o.Get(JPEG_DEC_BUFFER_SIZES, 3), (std::vector<int32_t>{80 * 64, 40 * 32, 40 * 32}));
  EXPECT_EQ(o.Get(JPEG_DEC_PITCHES, 3), (std::vector<int32_t>{80, 40, 40}));
  EXPECT_EQ(o.Get(JPEG_DEC_SCALED_SIZE, 2), (std::vector<int32_t>{80, 60}));
  ASSERT_EQ(o.Set(JPEG_DEC_SCALE, {1}), 0);
  ASSERT_EQ(o.Set(JPEG_DEC_CROP, {100, 100, 200, 200}), 0);
  // The crop grows outwards to whole 16-pixel MCUs: 100 goes down to 6 * 16 = 96 and 200 goes up
  // to 13 * 16 = 208. Reading the crop back gives this enlarged rectangle, not the one requested.
  EXPECT_EQ(o.Get(JPEG_DEC_REGION, 4), (std::vector<int32_t>{96, 96, 208, 208}));
  EXPECT_EQ(o.Get(JPEG_DEC_CROP, 4), (std::vector<int32_t>{96, 96, 208, 208}));
  // A new scale re-derives the region from the crop rectangle.
  ASSERT_EQ(o.Set(JPEG_DEC_SCALE, {2}), 0);
  // The region is in scaled pixels, 96 / 2 = 48 and 208 / 2 = 104, while the crop stays in
  // full-size pixels.
  EXPECT_EQ(o.Get(JPEG_DEC_REGION, 4), (std::vector<int32_t>{48, 48, 104, 104}));
  EXPECT_EQ(o.Get(JPEG_DEC_CROP, 4), (std::vector<int32_t>{96, 96, 208, 208}));
  // Past the picture: clamped.
  ASSERT_EQ(o.Set(JPEG_DEC_CROP, {-50, 470, 9999, 9999}), 0);
  // The scale is still 2. The top 470 goes down to 29 * 16 = 464 and halves to 232; the right and
  // bottom stop at 640 / 2 = 320 and 480 / 2 = 240.
  EXPECT_EQ(o.Get(JPEG_DEC_REGION, 4), (std::vector<int32_t>{0, 232, 320, 240}));
}

// A crop, bands and jumps through the position index all give the samples of a whole decode.
TEST(DecoderRegion, CropsBandsAndIndexMatchTheWholePicture) {
  // Neither 203 nor 157 is a multiple of 16, so the right and bottom MCUs are partly outside the
  // picture.
  const std::vector<uint8_t> f = ReferenceEncode("-sample 2x2 -restart 5", 203, 157, false);
  // A non-zero band is one MCU row at the case's scale: 16 rows at scale 1, 4 at scale 4 and 2 at
  // scale 8. An empty crop stands for the whole picture.
  struct Case {
    int scale;
    bool accurate;
    std::vector<int32_t> crop;
    uint32_t budget;
    int band;
  } cases[] = {
      {1, false, {40, 33, 150, 100}, 0, 0},          {1, true, {40, 33, 150, 100}, 0xFFFFFFFF, 16},
      {1, false, {180, 140, 203, 157}, 200, 16},     {4, false, {17, 16, 120, 157}, 1000, 4},
      {8, false, {0, 100, 203, 157}, 0xFFFFFFFF, 2}, {1, false, {}, 100, 16},
      {8, false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " band " + std::to_string(c.band) + " budget " +
                 std::to_string(c.budget));
    // The comparison picture must use the same scale and the same accurate setting, since the
    // samples have to match exactly.
    DecodeOptions whole;
    whole.scale = c.scale;
    whole.accurate = c.accurate;
    std::vector<Plane> full, part;
    ASSERT_EQ(DecodeOurs(f, whole, &full), 0);
    DecodeOptions o = whole;
    o.index_budget = c.budget;
    o.band_rows = c.band;
    o.buffer_size = 512;  // many refills
    if (!c.crop.empty()) {
      o.crop = true;
      std::copy(c.crop.begin(), c.crop.end(), o.rect);
    }
    int32_t region[4];
    ASSERT_EQ(DecodeOurs(f, o, &part, region), 0);
    for (size_t p = 0; p < part.size(); ++p) {
      // Chroma has half the luma size each way. The region starts at a multiple of 16 / scale,
      // which is even at scale 8 too, so halving its corner loses nothing.
      const int div = p == 0 ? 1 : 2;
      for (int y = 0; y < part[p].height; ++y)
        for (int x = 0; x < part[p].width; ++x)
          ASSERT_EQ(part[p].px[y * part[p].width + x],
                    full[p].px[(region[1] / div + y) * full[p].width + region[0] / div + x])
              << "plane " << p << " at " << x << "," << y;
    }
  }
}

// The quantiser table (natural order) of each frame component, read from the file's DQT and
// SOF0 segments.
// Natural position of each zig-zag index.
const uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Walks the segments from just behind the SOI and stops at the SOS or at a byte that starts no
// marker. Tables are looked up when the SOF0 is met, so the DQT segments must come before it;
// without an SOF0 the result is empty.
std::vector<std::vector<int32_t>> QuantTablesOf(const std::vector<uint8_t>& f) {
  std::vector<int32_t> tables[4];
  std::vector<std::vector<int32_t>> out;
  for (size_t i = 2; i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA;) {
    // The length field counts itself but not the two marker bytes, hence the extra 2 in the
    // segment's end.
    const size_t len = size_t(f[i + 2]) << 8 | f[i + 3], end = i + 2 + len;
    if (f[i + 1] == 0xDB) {
      // One DQT segment may hold several tables, each 1 + 64 bytes long, or 1 + 128 when its
      // entries are 16 bits wide.
      for (size_t at = i + 4; at < end;) {
        const int wide = f[at] >> 4, index = f[at] & 3;
        tables[index].assign(64, 0);
        ++at;
        // The file lists the entries in zig-zag order, high byte first when wide; storing through
        // kNatural puts them in the order the transforms expect.
        for (int k = 0; k < 64; ++k, at += wide ? 2 : 1) tables[index][kNatural[k]] = wide ? f[at] << 8 | f[at + 1] : f[at];
      }
    } else if (f[i + 1] == 0xC0) {
      // Byte 9 from the marker is the component count, and each component takes three bytes of
      // which the last, first found at byte 12, is its table index.
      for (int c = 0; c < f[i + 9]; ++c) out.push_back(tables[f[i + 12 + 3 * c] & 3]);
    }
    i = end;
  }
  return out;
}

// At the reduced scales the decoder keeps only the coefficients its transforms read; its
// pictures must be those transforms applied to the coefficients of the full decode (cut to the
// zig-zag positions the scale keeps), block for block, for tables with long codes, restarts
// and a lone grey component.
TEST(DecoderRegion, ReducedScalesTransformTheFullDecodesCoefficients) {
  const struct {
    const char* options;
    int width, height;
    bool grey;
  } pictures[] = {{"-optimize -sample 2x2 -quality 98", 203, 157, false},
                  {"-sample 1x1 -restart 1 -quality 95", 77, 45, false},
                  {"-optimize -quality 30", 61, 35, true}};
  for (const auto& pic : pictures) {
    SCOPED_TRACE(pic.options);
    const std::vector<uint8_t> f = ReferenceEncode(pic.options, pic.width, pic.height, pic.grey);
    const std::vector<std::vector<int32_t>> quant = QuantTablesOf(f);
    Open coef(f, JPEG_OUTPUT_COEFFICIENTS);
    ASSERT_EQ(coef.rc, 0);
    std::vector<std::vector<uint8_t>> blocks;
    ASSERT_EQ(coef.DecodeAll(&blocks), 0);
    // In coefficient mode all components share the first plane: the blocks of an MCU lie one after
    // another, 64 coefficients of 2 bytes each.
    const int32_t coef_pitch = coef.Get(JPEG_DEC_PITCHES, 1)[0];
    const std::vector<int32_t> mcus = coef.Get(JPEG_DEC_MCU_COUNT, 2), mcu = coef.Get(JPEG_DEC_MCU_SIZE, 2);
    const int per_mcu = coef.Get(JPEG_DEC_BLOCKS_PER_MCU, 1)[0];
    const int hmax = mcu[0] / 8, vmax = mcu[1] / 8, ncomp = pic.grey ? 1 : 3;
    ASSERT_EQ(int(quant.size()), ncomp);
    for (const int scale : {2, 4, 8}) {
      SCOPED_TRACE("scale " + std::to_string(scale));
      Open pixels(f);
      ASSERT_EQ(pixels.Set(JPEG_DEC_SCALE, {scale}), 0);
      std::vector<std::vector<uint8_t>> planes;
      ASSERT_EQ(pixels.DecodeAll(&planes), 0);
      const std::vector<int32_t> pitches = pixels.Get(JPEG_DEC_PITCHES, 3);
      // Zig-zag index 24 is natural position 27, the far corner of the 4x4 block of low
      // frequencies, and index 4 is position 9, the far corner of the 2x2 one. Scale 8 needs the
      // DC alone.
      const int last = scale == 2 ? 24 : scale == 4 ? 4 : 0, bs = 8 / scale;
      // Whole MCUs are compared, including samples past the picture's edge: a width of 203 takes
      // 13 MCUs, or 208 columns at full size.
      for (int my = 0; my < mcus[1]; ++my)
        for (int mx = 0; mx < mcus[0]; ++mx) {
          const int16_t* mcu_coef =
              reinterpret_cast<const int16_t*>(blocks[0].data() + size_t(my) * coef_pitch + size_t(mx) * per_mcu * 128);
          // The 4x4 transform takes a flag for MCUs in the last row or column, so it has to be
          // worked out here to get matching samples.
          const bool edge = my == mcus[1] - 1 || mx == mcus[0] - 1;
          // Follows the block order inside an MCU: the luma blocks row by row, then one block per
          // chroma component. With 2x2 luma, blocks 0 to 3 are luma, 4 is the first chroma and 5
          // the second.
          for (int b = 0, c = 0, by = 0, bx = 0; b < per_mcu; ++b) {
            const int h = c == 0 ? hmax : 1, v = c == 0 ? vmax : 1;
            int16_t kept[64] = {};
            // The coefficients past the cut stay zero. Both arrays are in natural order, so the
            // same index serves for both.
            for (int k = 0; k <= last; ++k) kept[kNatural[k]] = mcu_coef[b * 64 + kNatural[k]];
            uint8_t want[64];
            if (scale == 2) jpeg::InverseDct4x4(kept, quant[c].data(), want, 8, edge);
            if (scale == 4) jpeg::InverseDct2x2(kept, quant[c].data(), want, 8);
            if (scale == 8) jpeg::InverseDct1x1(kept, quant[c].data(), want, 8);
            // Finds the block's top left sample in its plane. At scale 2 with 2x2 luma, MCU column
            // 3 and block column 1 give (3 * 2 + 1) * 4 = 28.
            const int x0 = (mx * h + bx) * bs, y0 = (my * v + by) * bs;
            for (int y = 0; y < bs; ++y)
              for (int x = 0; x < bs; ++x)
                ASSERT_EQ(planes[c][size_t(y0 + y) * pitches[c] + x0 + x], want[y * 8 + x])
                    << "MCU " << mx << "," << my << " block " << b;
            if (++bx == h) bx = 0, ++by;
            if (by == v) by = 0, ++c;
          }
        }
    }
  }
}

TEST(DecoderDamage, TruncatedScanKeepsThePlanesBeyondTheCut) {
  std::vector<uint8_t> f = OurPicture(128, 128, 90);
  std::vector<Plane> whole, cut;
  ASSERT_EQ(DecodeOurs(f, {}, &whole), 0);
  // Half of the bytes keeps all headers and cuts inside the scan. The decode call is still
  // expected to succeed.
  std::vector<uint8_t> half(f.begin(), f.begin() + static_cast<ptrdiff_t>(f.size() / 2));
  ASSERT_EQ(DecodeOurs(half, {}, &cut), 0);
  // The first rows are whole; the last row was never written (the helper fills with 0x5A).
  EXPECT_TRUE(std::equal(cut[0].px.begin(), cut[0].px.begin() + 128 * 16, whole[0].px.begin()));
  EXPECT_TRUE(std::all_of(cut[0].px.end() - 128, cut[0].px.end(), [](uint8_t v) { return v == 0x5A; }));
}

TEST(DecoderDamage, MissingRestartMarkerIsPassedOver) {
  std::vector<uint8_t> f = ReferenceEncode("-sample 2x2 -restart 1", 96, 96, false);
  std::vector<Plane> whole, damaged;
  ASSERT_EQ(DecodeOurs(f, {}, &whole), 0);
  // The search for the restart marker begins at the SOS, so an equal byte pair in a header cannot
  // be mistaken for it. In the scan data an 0xFF that is no marker is followed by a zero byte.
  size_t sos = FindMarker(f, 0xDA);
  size_t rst = FindMarker(f, 0xD2, sos);
  ASSERT_NE(rst, std::string::npos);
  // Restart markers count from 0, so 0xD2 ends the third interval. Only its two bytes go, which
  // joins the data of the third and fourth intervals; the three MCU rows before it are the 48
  // pixel rows checked below.
  f.erase(f.begin() + static_cast<ptrdiff_t>(rst), f.begin() + static_cast<ptrdiff_t>(rst) + 2);
  ASSERT_EQ(DecodeOurs(f, {}, &damaged), 0);
  // The intervals before the damage are intact.
  EXPECT_TRUE(std::equal(damaged[0].px.begin(), damaged[0].px.begin() + 96 * 48, whole[0].px.begin()));
}

TEST(DecoderDamage, PictureAppendedBehindA121x47OneIsTaken) {
  std::vector<uint8_t> first = OurGrey(121, 47);
  // The second picture must be exactly 2454 bytes: pad it with a comment segment.
  std::vector<uint8_t> probe = OurGrey(24, 16);
  const int pad = 2454 - static_cast<int>(probe.size()) + 18;  // the padding replaces the 18-byte APP0
  ASSERT_GT(pad, 4);
  // The segment length is stored high byte first and leaves out the two marker bytes, hence pad -
  // 2.
  std::vector<uint8_t> comment = {0xFF, 0xFE, static_cast<uint8_t>((pad - 2) >> 8), static_cast<uint8_t>(pad - 2)};
  comment.resize(static_cast<size_t>(pad), 'x');
  std::vector<uint8_t> second = OurGrey(24, 16, comment);
  ASSERT_EQ(second.size(), 2454u);
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  Open o(both);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.Get(JPEG_DEC_SIZE, 2), (std::vector<int32_t>{24, 16}));
  std::vector<Plane> a, b;
  // The size alone would not prove that the right data was read, so the samples are compared with
  // those of the second picture decoded by itself.
  ASSERT_EQ(DecodeOurs(both, {}, &a), 0);
  ASSERT_EQ(DecodeOurs(second, {}, &b), 0);
  EXPECT_EQ(a[0].px, b[0].px);
  // Without the appended picture the 121x47 one is decoded.
  Open alone(first);
  ASSERT_EQ(alone.rc, 0);
  EXPECT_EQ(alone.Get(JPEG_DEC_SIZE, 2), (std::vector<int32_t>{121, 47}));
}

TEST(DecoderProgress, StopEndsTheCallWithFailure) {
  for (const char* opts : {"-sample 2x2", "-progressive -sample 2x2"}) {
    SCOPED_TRACE(opts);
    Open o(ReferenceEncode(opts, 64, 64, false));
    ASSERT_EQ(o.rc, 0);
    std::vector<int> seen;
    // The lambda captures nothing, so it can serve as a plain callback, and the list travels
    // through the user pointer. A non-zero return asks the decoder to stop.
    auto cb = [](int percent, void* user) {
      static_cast<std::vector<int>*>(user)->push_back(percent);
      return percent >= 50 ? 1 : 0;
    };
    JpegProgress p = {cb, &seen};
    ASSERT_EQ(ImageCodecSetDecoderParam(o.d, JPEG_DEC_PROGRESS, &p, sizeof p), 0);
    EXPECT_EQ(o.DecodeAll(), JPEG_FAILED);
    // 64 rows are four MCU rows, so each is worth 25 percent. The list ending at 50 shows that no
    // further report came after the stop.
    EXPECT_EQ(seen, (std::vector<int>{0, 25, 50}));
  }
}

// ---- Progressive ----

// A hand-made progressive file: all-ones quantiser, a one-symbol DC table and an AC table.
Bytes ProgressiveHead(int w, int h, const std::vector<std::vector<int>>& comps, int ac_symbol = 0xF1) {
  Bytes b;
  b.marker(0xD8);
  // The leading 0 means 8-bit entries for table 0; the 64 ones after it make dequantising leave
  // the coefficients as they are.
  std::vector<uint8_t> dqt = {0};
  dqt.resize(65, 1);
  b.segment(0xDB, dqt);
  std::vector<uint8_t> sof = {8, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(w), static_cast<uint8_t>(comps.size())};
  // Each entry of comps is the three bytes of one component: id, sampling factors and quantiser
  // index.
  for (auto& c : comps)
    for (int v : c) sof.push_back(static_cast<uint8_t>(v));
  b.segment(0xC2, sof);
  std::vector<uint8_t> dc = {0x00, 1};
  dc.resize(17, 0);
  dc.push_back(0);  // category 0, code "0"
  b.segment(0xC4, dc);
  // 0x10 is AC table 0, with a single code of one bit, "0". The default symbol 0xF1 means a run of
  // 15 zeros and then a coefficient of one bit.
  std::vector<uint8_t> ac = {0x10, 1};
  ac.resize(17, 0);
  ac.push_back(static_cast<uint8_t>(ac_symbol));
  b.segment(0xC4, ac);
  return b;
}

TEST(Progressive, SamplingLayoutsAndRefusals) {
  Open o(ReferenceEncode("-progressive -sample 3x2", 100, 60, false));
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.Get(JPEG_DEC_LAYOUT, 1)[0], 12);
  // Luma 3x2 gives 6 blocks and the two chroma components one each, so 8, and the MCU is 3 * 8 =
  // 24 by 2 * 8 = 16 pixels.
  EXPECT_EQ(o.Get(JPEG_DEC_BLOCKS_PER_MCU, 1)[0], 8);
  EXPECT_EQ(o.Get(JPEG_DEC_PROGRESSIVE, 1)[0], 1);
  EXPECT_EQ(o.Get(JPEG_DEC_MCU_SIZE, 2), (std::vector<int32_t>{24, 16}));
  EXPECT_EQ(o.DecodeAll(), 0);

  Bytes two = ProgressiveHead(16, 16, {{1, 0x22, 0}, {2, 0x11, 0}});
  // No scan is needed, because the refusal has to come from the frame header at creation.
  two.marker(0xD9);
  EXPECT_EQ(Create(two.v), JPEG_UNSUPPORTED);
  EXPECT_EQ(Create(ReferenceEncode("-progressive", 16, 16, false), JPEG_OUTPUT_COEFFICIENTS), JPEG_UNSUPPORTED);
  // Stores past 64 MB are refused before anything is allocated.
  Bytes huge = ProgressiveHead(65535, 65535, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}});
  // Each component has 8192 x 8192 blocks of 64 coefficients, which is 2^32, so a size worked out
  // in 32 bits would wrap to 0 and slip under the limit.
  huge.marker(0xD9);
  EXPECT_EQ(Create(huge.v), JPEG_NO_MEMORY);
}

TEST(Progressive, BadScansFailTheDecodeCall) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> comps;
    std::vector<uint8_t> scans;  // SOS segments and data after the head
  };
  Bytes ac_two;  // AC band in a scan of two components
  ac_two.segment(0xDA, {2, 1, 0x00, 2, 0x00, 1, 5, 0}).u8(0);
  Bytes run_past;  // DC scan, then an AC scan whose runs of 15 carry past position 63
  run_past.segment(0xDA, {1, 1, 0x00, 0, 0, 0}).u8(0x00);
  // 0x55 is 01 four times, each a code "0" and a value bit 1. Starting at position 1, the symbols
  // land on 16, 32 and 48, and the fourth would land on 64.
  run_past.segment(0xDA, {1, 1, 0x00, 1, 63, 0}).u8(0x55).u8(0x55);
  Bytes bad_al;  // refinement whose Al is not Ah - 1
  // 0x20 holds Ah = 2 in its high four bits and Al = 0 in its low four, where 1 would be needed.
  bad_al.segment(0xDA, {1, 1, 0x00, 0, 0, 0x20}).u8(0);
  Bytes unknown;  // a selector that names no component
  unknown.segment(0xDA, {1, 9, 0x00, 0, 0, 0}).u8(0);
  Bytes no_table;  // AC scan naming a table never defined
  // The low four bits of 0x03 choose AC table 3, while the head defines just table 0.
  no_table.segment(0xDA, {1, 1, 0x03, 1, 5, 0}).u8(0);
  const std::vector<std::vector<int>> three = {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}, grey = {{1, 0x11, 0}};
  Case cases[] = {{"AC band with two components", three, ac_two.v}, {"run past the band", grey, run_past.v},
                  {"successive approximation", grey, bad_al.v},    {"unknown selector", grey, unknown.v},
                  {"undefined table", grey, no_table.v}};
  for (const Case& c : cases) {
    Bytes f = ProgressiveHead(8, 8, c.comps);
    f.add(c.scans).marker(0xD9);
    Open o(f.v);
    // Creation succeeds because these faults lie in the scans, which are read by the first decode
    // call.
    ASSERT_EQ(o.rc, 0) << c.name;
    EXPECT_EQ(o.DecodeAll(), JPEG_FAILED) << c.name;
    // The failure has to last: a second call must not present a partly filled coefficient store as
    // a good picture.
    EXPECT_EQ(o.DecodeAll(), JPEG_FAILED) << c.name << " (second call)";
  }
  // The same run inside the band decodes.
  Bytes ok = ProgressiveHead(8, 8, {{1, 0x11, 0}});
  ok.segment(0xDA, {1, 1, 0x00, 0, 0, 0}).u8(0x00);
  // 0x57 is 01 01 01 11, so coefficients land on 16, 32 and 48 and the fourth symbol that broke
  // the band above is absent.
  ok.segment(0xDA, {1, 1, 0x00, 1, 63, 0}).u8(0x57).marker(0xD9);  // three symbols, then padding
  Open good(ok.v);
  ASSERT_EQ(good.rc, 0);
  EXPECT_EQ(good.DecodeAll(), 0);
}

TEST(Progressive, SecondCallRendersWithoutReadingAgain) {
  Open o(ReferenceEncode("-progressive -sample 2x2", 96, 64, false));
  ASSERT_EQ(o.rc, 0);
  std::vector<std::vector<uint8_t>> first, second;
  ASSERT_EQ(o.DecodeAll(&first), 0);
  // The first call has read the scans by now. An unchanged position after the second call shows
  // that it worked from the stored coefficients.
  const int at = MStreamTell(o.stream);
  ASSERT_EQ(o.Set(JPEG_DEC_CROP, {0, 0, 96, 64}), 0);  // back to the top
  ASSERT_EQ(o.DecodeAll(&second), 0);
  EXPECT_EQ(MStreamTell(o.stream), at);
  EXPECT_EQ(first, second);
}

// ffmpeg's JPEGs: a comment segment after the JFIF one, and 4:2:2 written as luma 2x2 with
// chroma 1x2. Our planes against ffmpeg's decode of the same file.
TEST(DecoderSources, FfmpegJpegsDecodeLikeFfmpeg) {
  const std::string dir = FixtureDir();
  struct Case {
    const char* format;
    int chroma_w, chroma_h;  // divisors of the picture's size
  };
  for (const Case& c : {Case{"yuvj422p", 2, 1}, Case{"yuvj420p", 2, 2}, Case{"yuvj444p", 1, 1}}) {
    SCOPED_TRACE(c.format);
    const std::string jpg = dir + "/ffmpeg_" + c.format + ".jpg", raw = dir + "/ffmpeg_" + c.format + ".yuv";
    // Makes one test frame as a JPEG and then has ffmpeg decode that same file to raw planes, so
    // both decoders start from identical data. The ffmpeg program must be installed for this to
    // pass.
    ASSERT_EQ(jpegtest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=70x46 -frames:v 1 -pix_fmt " +
                  std::string(c.format) + " -q:v 3 '" + jpg + "' && ffmpeg -nostdin -v error -y -i '" +
                  jpg + "' -f rawvideo -pix_fmt " + c.format + " '" + raw + "'"),
              0);
    const std::vector<uint8_t> file = ReadFile(jpg), reference = ReadFile(raw);
    ASSERT_NE(std::search(file.begin(), file.end(), std::begin("Lavc"), std::end("Lavc") - 1), file.end());
    std::vector<Plane> ours;
    ASSERT_EQ(DecodeOurs(file, DecodeOptions{}, &ours), 0);
    ASSERT_EQ(ours.size(), 3u);
    size_t at = 0;
    for (size_t p = 0; p < 3; ++p) {
      // Chroma sizes are rounded up. For 70x46 they are 35x46, 35x23 and 70x46 in the order of the
      // cases.
      const int w = p ? (70 + c.chroma_w - 1) / c.chroma_w : 70, h = p ? (46 + c.chroma_h - 1) / c.chroma_h : 46;
      ASSERT_EQ(ours[p].width, w) << "plane " << p;
      ASSERT_EQ(ours[p].height, h) << "plane " << p;
      ASSERT_LE(at + size_t(w) * h, reference.size());
      // The raw file holds the three planes one after another with no padding between rows, so the
      // offset moves on by exactly w * h.
      Plane theirs{w, h, std::vector<uint8_t>(reference.begin() + ptrdiff_t(at), reference.begin() + ptrdiff_t(at + size_t(w) * h))};
      at += size_t(w) * h;
      // Decoders may round differently in the inverse transform, so the planes must be close and
      // need not be equal.
      EXPECT_GE(Psnr(ours[p], theirs), 45.0) << "plane " << p;
    }
  }
}

}  // namespace
