// Stream headers built bit by bit: tools the decoder refuses, and header errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4dec/m4vdec.h"
#include "tools/testsupport/testsupport.h"

namespace {

struct Bits {
  std::string s;
  Bits& put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
    return *this;
  }
  void align() {
    if (s.size() % 8) put(0, 1);
    while (s.size() % 8) put(1, 1);
  }
  Bits& put(const m4v::VlcCode& c) { return put(c.code, c.length); }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out((s.size() + 7) / 8 + 16, 0);
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
  }
};

struct Vol {
  uint32_t shape = 0;
  uint32_t obmcDisable = 1;
  uint32_t sprite = 0;
  int quantPrecision = 0;  // 0: 8-bit video with the default precision
  uint32_t complexityDisable = 1;
  uint32_t scalability = 0;
};

// VOL start code and header for 176x144, then an intra VOP with quantiser 8 and a few
// bytes of macroblock data.
std::vector<uint8_t> volAndVop(const Vol& v) {
  Bits b;
  b.put(0x00000120, 32).put(0, 1).put(1, 8).put(0, 1).put(1, 4).put(0, 1);
  b.put(v.shape, 2).put(1, 1).put(15, 16).put(1, 1).put(0, 1);
  if (v.shape != 2) b.put(1, 1).put(176, 13).put(1, 1).put(144, 13).put(1, 1);
  b.put(0, 1).put(v.obmcDisable, 1).put(v.sprite, 1);
  if (v.quantPrecision) b.put(1, 1).put(static_cast<uint32_t>(v.quantPrecision), 4).put(8, 4);
  else b.put(0, 1);
  b.put(0, 1).put(v.complexityDisable, 1).put(1, 1).put(0, 1).put(v.scalability, 1);
  b.align();
  b.put(0x000001B6, 32).put(0, 2).put(0, 1).put(1, 1).put(0, 4).put(1, 1).put(1, 1);
  b.put(0, 3).put(8, v.quantPrecision ? v.quantPrecision : 5);
  for (int i = 0; i < 40; ++i) b.put(0xA5, 8);
  return b.bytes();
}

int decodeOne(const std::vector<uint8_t>& data, uint32_t mode) {
  M4VDecContext* ctx = M4VDecCreate();
  std::vector<uint8_t> out(176 * 144 * 3 / 2);
  M4VDecFrameIO io{};
  io.data = data.data();
  io.length = static_cast<uint32_t>(data.size());
  io.mode = mode;
  io.output = out.data();
  io.outputSize = static_cast<uint32_t>(out.size());
  int r = M4VDecDecodeFrame(ctx, &io);
  M4VDecDestroy(ctx);
  return r;
}

TEST(Mpeg4Headers, RefusedToolsAndVolErrors) {
  struct Case {
    const char* name;
    Vol vol;
    int expected;
  };
  auto with = [](auto set) {
    Vol v;
    set(v);
    return v;
  };
  const Case cases[] = {
      {"plain", Vol{}, 0},
      {"binary shape", with([](Vol& v) { v.shape = 1; }), 3},
      {"grayscale shape", with([](Vol& v) { v.shape = 3; }), 3},
      {"overlapped motion compensation", with([](Vol& v) { v.obmcDisable = 0; }), 3},
      {"sprites", with([](Vol& v) { v.sprite = 1; }), 3},
      {"complexity estimation", with([](Vol& v) { v.complexityDisable = 0; }), 3},
      {"scalability", with([](Vol& v) { v.scalability = 1; }), 3},
      {"quantiser precision 4", with([](Vol& v) { v.quantPrecision = 4; }), 0},
      // Quantisers above 31 are outside the DC scaler tables: a VOL error, not a crash.
      {"quantiser precision 9", with([](Vol& v) { v.quantPrecision = 9; }), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeOne(volAndVop(c.vol), 1), c.expected) << c.name;
}

// Decodes one picture of the given size; the result code, and the picture when it is 0.
int decodePicture(const std::vector<uint8_t>& data, uint32_t mode, int width, int height,
                  std::vector<uint8_t>* picture) {
  M4VDecContext* ctx = M4VDecCreate();
  picture->assign(size_t(width) * height * 3 / 2, 0);
  M4VDecFrameIO io{};
  io.data = data.data();
  io.length = static_cast<uint32_t>(data.size());
  io.mode = mode;
  io.output = picture->data();
  io.outputSize = static_cast<uint32_t>(picture->size());
  int r = M4VDecDecodeFrame(ctx, &io);
  M4VDecDestroy(ctx);
  return r;
}

// A data-partitioned intra picture of two macroblocks (32x16). Each macroblock changes the
// quantiser by kDquant[dquant[i]] (-1, -2, +1, +2), or keeps it for -1, and codes one AC
// coefficient of level 3 in its first luma block, so the quantiser in force shows.
std::vector<uint8_t> partitionedPicture(uint32_t vopQuant, const int (&dquant)[2]) {
  Bits b;
  b.put(0x00000120, 32).put(0, 1).put(1, 8).put(0, 1).put(1, 4).put(0, 1);
  b.put(0, 2).put(1, 1).put(15, 16).put(1, 1).put(0, 1);
  b.put(1, 1).put(32, 13).put(1, 1).put(16, 13).put(1, 1);
  b.put(0, 1).put(1, 1).put(0, 1).put(0, 1);  // progressive, no OBMC, no sprite, 8-bit
  // MPEG quantisation off, no complexity estimation, resync markers, data partitioning,
  // no reversible codes, no scalability.
  b.put(0, 1).put(1, 1).put(0, 1).put(1, 1).put(0, 1).put(0, 1);
  b.align();
  b.put(0x000001B6, 32).put(0, 2).put(0, 1).put(1, 1).put(0, 4).put(1, 1).put(1, 1);
  b.put(0, 3).put(vopQuant, 5);  // DC by its own codes at every quantiser
  for (int d : dquant) {
    b.put(m4v::kMcbpcIntra[d < 0 ? 0 : 4]);
    if (d >= 0) b.put(uint32_t(d), 2);
    for (int block = 0; block < 6; ++block) b.put(block < 4 ? m4v::kDcSizeLuma[0] : m4v::kDcSizeChroma[0]);
  }
  b.put(0x6B001, 19);  // DC marker
  for (int i = 0; i < 2; ++i) b.put(0, 1).put(m4v::kCbpy[8]);  // no AC prediction, block 0 coded
  const m4v::TcoefCode* level3 = nullptr;
  for (const m4v::TcoefCode& c : m4v::kTcoefIntra)
    if (c.last == 1 && c.run == 0 && c.level == 3) level3 = &c;
  for (int i = 0; i < 2; ++i) b.put(level3->vlc).put(0, 1);
  b.align();
  return b.bytes();
}

// Changes of the quantiser that walk past 1 or 31 stop there: the picture decodes exactly as
// one sent at that quantiser without changes.
TEST(Mpeg4Headers, PartitionedQuantiserChangesStayWithinRange) {
  std::vector<uint8_t> at1, at2, at31, walked;
  ASSERT_EQ(decodePicture(partitionedPicture(1, {-1, -1}), 1, 32, 16, &at1), 0);
  ASSERT_EQ(decodePicture(partitionedPicture(2, {-1, -1}), 1, 32, 16, &at2), 0);
  ASSERT_NE(at1, at2) << "the quantiser must show in the picture";
  ASSERT_EQ(decodePicture(partitionedPicture(2, {1, 0}), 1, 32, 16, &walked), 0);  // 2-2, then -1
  EXPECT_EQ(walked, at1);
  ASSERT_EQ(decodePicture(partitionedPicture(31, {-1, -1}), 1, 32, 16, &at31), 0);
  ASSERT_EQ(decodePicture(partitionedPicture(30, {3, 2}), 1, 32, 16, &walked), 0);  // 30+2, then +1
  EXPECT_EQ(walked, at31);
}

// H.263 picture header for QCIF with the given PTYPE option bits, then some data.
std::vector<uint8_t> h263Picture(uint32_t intra, uint32_t sac, uint32_t ap, uint32_t pb, uint32_t quant) {
  Bits b;
  b.put(0x20, 22).put(0, 8).put(1, 1).put(0, 1).put(0, 3).put(2, 3);
  b.put(intra ? 0 : 1, 1).put(0, 1).put(sac, 1).put(ap, 1).put(pb, 1).put(quant, 5).put(0, 1);
  if (pb) b.put(0, 3).put(0, 2);  // TRB, DBQUANT
  b.put(0, 1);                    // PEI
  for (int i = 0; i < 40; ++i) b.put(0x5A, 8);
  return b.bytes();
}

TEST(H263Headers, RefusedModesAndErrors) {
  EXPECT_EQ(decodeOne(h263Picture(1, 0, 0, 0, 8), 0), 0);
  EXPECT_EQ(decodeOne(h263Picture(1, 1, 0, 0, 8), 0), kM4VDecBadH263Header) << "arithmetic coding";
  EXPECT_EQ(decodeOne(h263Picture(1, 0, 0, 1, 8), 0), kM4VDecBadH263Header) << "PB-frames";
  EXPECT_EQ(decodeOne(h263Picture(1, 0, 0, 0, 0), 0), kM4VDecBadH263Header) << "quantiser 0";
  std::vector<uint8_t> noStart(64, 0x55);
  EXPECT_EQ(decodeOne(noStart, 0), kM4VDecBadH263Header);
  // Group number other than 0 where a picture should start.
  Bits gob;
  gob.put(1, 17).put(3, 5).put(0, 32);
  EXPECT_EQ(decodeOne(gob.bytes(), 0), kM4VDecBadH263Header);
}

}  // namespace

namespace {

// Reads a stream's bits in order.
struct BitCursor {
  const std::vector<uint8_t>& data;
  size_t pos = 0;
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((data[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
  }
};

// What to change in an H.263+ picture header.
struct PlusHeaderEdit {
  uint32_t rps = 0, aiv = 0, rpr = 0, rru = 0;  // modes the decoder refuses
  bool customPcf = false;     // custom picture clock: CPCFC and ETR follow
  bool cpm = false;           // continuous presence: PSBI follows
  bool customFormat = false;  // the same size as a custom format with extended PAR
};

// Rewrites the first picture header of an ffmpeg H.263+ stream (QCIF at the standard picture
// clock, one intra picture)
// with the fields of `e`, keeping everything from the quantiser on.
std::vector<uint8_t> editPlusHeader(const std::vector<uint8_t>& stream, const PlusHeaderEdit& e) {
  BitCursor in{stream};
  Bits out;
  out.put(in.get(22), 22).put(in.get(8), 8);  // PSC, TR
  uint32_t ptype = in.get(8);
  EXPECT_EQ(ptype & 7, 7u) << "expected an extended picture type";
  out.put(ptype, 8);
  uint32_t ufep = in.get(3);
  EXPECT_EQ(ufep, 1u);
  uint32_t format = in.get(3), pcf = in.get(1), umv = in.get(1), sac = in.get(1), ap = in.get(1),
           aic = in.get(1), df = in.get(1), ss = in.get(1), rps = in.get(1), isd = in.get(1),
           aiv = in.get(1), mq = in.get(1), tail = in.get(4);
  EXPECT_EQ(format, 2u);
  EXPECT_EQ(pcf | rps | aiv, 0u);
  out.put(ufep, 3).put(e.customFormat ? 6 : format, 3).put(e.customPcf, 1).put(umv, 1).put(sac, 1);
  out.put(ap, 1).put(aic, 1).put(df, 1).put(ss, 1).put(e.rps, 1).put(isd, 1).put(e.aiv, 1);
  out.put(mq, 1).put(tail, 4);
  uint32_t type = in.get(3), rpr = in.get(1), rru = in.get(1), rtype = in.get(1), tail2 = in.get(3);
  EXPECT_EQ(rpr | rru, 0u);
  out.put(type, 3).put(e.rpr, 1).put(e.rru, 1).put(rtype, 1).put(tail2, 3);
  uint32_t cpm = in.get(1);
  EXPECT_EQ(cpm, 0u);
  out.put(e.cpm, 1);
  if (e.cpm) out.put(2, 2);  // PSBI
  if (e.customFormat) {
    out.put(15, 4).put(176 / 4 - 1, 9).put(1, 1).put(144 / 4, 9);  // extended PAR, 176x144
    out.put(12, 8).put(11, 8);                                      // EPAR 12:11
  }
  if (e.customPcf) out.put(1, 1).put(60, 7).put(0, 2);  // CPCFC (1001 x 60), ETR
  if (umv) {
    uint32_t uui = in.get(1);
    out.put(uui, 1);
    if (!uui) out.put(in.get(1), 1);
  }
  if (ss) out.put(in.get(2), 2);
  while (in.pos < stream.size() * 8) out.put(in.get(1), 1);
  return out.bytes();
}

// Modes whose syntax this decoder does not read are refused; the optional header fields
// (custom picture clock, continuous presence, a custom format with extended PAR) are read
// past, so the picture decodes exactly as the same picture without them.
TEST(H263Headers, PlusTypeFieldsAreReadOrRefused) {
  const std::string dir = testsupport::FixtureDir("mpeg4dec_headers");
  const std::string path = dir + "/plus.263";
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30000/1001 -frames:v 1 "
                             "-threads 1 -c:v h263p -q:v 5 -f h263 '" + path + "'"),
            0);
  const std::vector<uint8_t> stream = testsupport::ReadFile(path);
  std::vector<uint8_t> plain, picture;
  ASSERT_EQ(decodePicture(stream, 0, 176, 144, &plain), 0);
  ASSERT_EQ(decodePicture(editPlusHeader(stream, {}), 0, 176, 144, &picture), 0);
  ASSERT_EQ(picture, plain) << "the header rewriter itself must keep the picture";
  struct Case {
    const char* name;
    PlusHeaderEdit edit;
    int result;
  };
  const Case cases[] = {
      {"reference picture selection", {.rps = 1}, kM4VDecBadH263Header},
      {"alternative inter VLC", {.aiv = 1}, kM4VDecBadH263Header},
      {"reference picture resampling", {.rpr = 1}, kM4VDecBadH263Header},
      {"reduced-resolution update", {.rru = 1}, kM4VDecBadH263Header},
      {"custom picture clock", {.customPcf = true}, 0},
      {"continuous presence", {.cpm = true}, 0},
      {"custom format with extended PAR", {.customFormat = true}, 0},
      {"all three", {.customPcf = true, .cpm = true, .customFormat = true}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodePicture(editPlusHeader(stream, c.edit), 0, 176, 144, &picture), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(picture, plain) << c.name;
    }
  }
}

}  // namespace
