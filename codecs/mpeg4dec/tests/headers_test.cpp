// Stream headers built bit by bit: tools the decoder refuses, and header errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/mpeg4dec/m4vdec.h"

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
