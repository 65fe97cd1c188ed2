// The packet scan: where a sample splits into packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codecs/m4vconv/internal/engine.h"
#include "codecs/m4vconv/internal/zero_pairs.h"
#include "codecs/m4vconv/tests/fixtures.h"
#include "tools/testsupport/testsupport.h"

namespace m4vconv {
namespace {

struct Scanner {
  ConvEngine* e = ConvEngineCreate();
  ~Scanner() { ConvEngineDestroy(e); }
  ConvResult Scan(const std::vector<uint8_t>& sample, uint32_t kind, uint32_t* count, bool slices = false,
                  uint32_t limit = kPacketLimit) {
    e->h263.sliceStructured = slices;
    return ScanPackets(e, sample.data(), count, uint32_t(sample.size()), limit, kind);
  }
  std::vector<std::pair<uint32_t, uint32_t>> Entries(uint32_t count) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i <= count; ++i) out.push_back({e->packets[i].offset, e->packets[i].kind});
    return out;
  }
};

// Byte-aligned start codes of an encoder that aligns them: 00 00 and a byte in the range.
std::vector<uint32_t> AlignedStarts(const std::vector<uint8_t>& s, uint32_t low, uint32_t high) {
  std::vector<uint32_t> at;
  for (uint32_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] >= low && s[i + 2] <= high) at.push_back(i);
  return at;
}

TEST(PacketScan, H263GobsAndSlicesOfEncodedPictures) {
  struct Case {
    test::StreamRecipe recipe;
    bool slices;
    uint32_t kind, low, high;  // the packets after the first, and their third byte
  } cases[] = {
      {{"h263_cif_gobs", "h263", "352x288", "15", "-ps 400 -q:v 4", 3}, false, kPacketH263Gob, 0x84, 0xFB},
      {{"h263p_qcif_slices", "h263p", "176x144", "15", "-structured_slices 1 -ps 200 -q:v 4", 3}, true,
       kPacketH263Slice, 0x84, 0xFB},
  };
  for (const Case& c : cases) {
    const test::Stream s = test::MakeStream(c.recipe);
    ASSERT_FALSE(s.path.empty());
    for (size_t p = 0; p < s.video.pictures.size(); ++p) {
      const std::vector<uint8_t> picture = s.Picture(p);
      const std::vector<uint32_t> starts = AlignedStarts(picture, c.low, c.high);
      ASSERT_GE(starts.size(), 2u) << c.recipe.name << ": the fixture should have packets";
      Scanner scan;
      uint32_t count = 0;
      ASSERT_EQ(scan.Scan(picture, kConvKindH263, &count, c.slices), kConvOk);
      std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, kPacketH263Picture}};
      for (uint32_t at : starts) expected.push_back({at, c.kind});
      expected.push_back({uint32_t(picture.size()), kPacketH263Picture});
      EXPECT_EQ(scan.Entries(count), expected) << c.recipe.name << " picture " << p;
    }
  }
}

TEST(PacketScan, H263StartsAtAnyBitAndTheEnds) {
  // A picture start, data, a GOB start 3 bits into a byte, data, the end of the sequence.
  const std::vector<uint8_t> sample = {0x00, 0x00, 0x80, 0x02, 0x1F, 0xE0, 0x00, 0x00, 0x10, 0x88,
                                       0x81, 0xFF, 0x00, 0x00, 0xFC, 0x00, 0xAB};
  Scanner scan;
  uint32_t count = 0;
  ASSERT_EQ(scan.Scan(sample, kConvKindH263, &count), kConvOk);
  // Zeros run from bit 43 (stuffing, then the GOB start's own sixteen from bit 51), so the
  // GOB's packet starts at byte 7, the first byte wholly inside them; the end of the
  // sequence closes the table.
  EXPECT_EQ(scan.Entries(count), (std::vector<std::pair<uint32_t, uint32_t>>{
                                     {0, kPacketH263Picture}, {7, kPacketH263Gob}, {12, kPacketH263Picture}}));

  // A second picture start closes the table too.
  std::vector<uint8_t> two = {0x00, 0x00, 0x80, 0x02, 0x1F, 0x00, 0x00, 0x82, 0x02};
  ASSERT_EQ(scan.Scan(two, kConvKindH263, &count), kConvOk);
  EXPECT_EQ(scan.Entries(count),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, kPacketH263Picture}, {5, kPacketH263Picture}}));

  // Slice-structured: a picture start whose temporal reference has its top bits set.
  const std::vector<uint8_t> late = {0x00, 0x00, 0x83, 0x02, 0x1F, 0x00, 0x00, 0xC2, 0x02, 0x11};
  ASSERT_EQ(scan.Scan(late, kConvKindH263, &count, true), kConvOk);
  EXPECT_EQ(scan.Entries(count), (std::vector<std::pair<uint32_t, uint32_t>>{
                                     {0, kPacketH263Picture}, {5, kPacketH263Slice}, {10, kPacketH263Picture}}));

  const std::vector<uint8_t> nothing = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(scan.Scan(nothing, kConvKindH263, &count), kConvBadHeader);
}

TEST(PacketScan, Mpeg4ResyncMarkers) {
  // Three markers: four packets.
  const std::vector<uint8_t> sample = {0x00, 0x00, 0x01, 0xB6, 0x12, 0x34, 0x56, 0x7F,  // VOP
                                       0x00, 0x00, 0x80, 0x11, 0x7F,                    // markers of
                                       0x00, 0x00, 0x80, 0x22, 0x7F,                    // 17 bits
                                       0x00, 0x00, 0x80, 0x33, 0x7F};
  Scanner scan;
  uint32_t count = 0;
  ASSERT_EQ(scan.Scan(sample, kConvKindMpeg4, &count), kConvOk);
  EXPECT_EQ(scan.Entries(count), (std::vector<std::pair<uint32_t, uint32_t>>{{0, kPacketMpeg4Vop},
                                                                              {8, kPacketMpeg4VideoPacket},
                                                                              {13, kPacketMpeg4VideoPacket},
                                                                              {18, kPacketMpeg4VideoPacket},
                                                                              {23, kPacketMpeg4Vop}}));
  // Headers in front stay in the first packet; a start code after the VOP ends it.
  const std::vector<uint8_t> framed = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0xB6,
                                       0x12, 0x7F, 0x00, 0x00, 0x03, 0x40, 0x7F, 0x00, 0x00, 0x01, 0xB1};
  ASSERT_EQ(scan.Scan(framed, kConvKindMpeg4, &count), kConvOk);
  EXPECT_EQ(scan.Entries(count), (std::vector<std::pair<uint32_t, uint32_t>>{
                                     {0, kPacketMpeg4Vop}, {13, kPacketMpeg4VideoPacket}, {18, kPacketMpeg4Vop}}));
}

// Bytes as a coded picture has them: mostly nonzero with many lone zeros, and planted start
// codes, resync markers of 16 to 22 zeros, runs of zeros and a pair or a lone zero at the end.
std::vector<uint8_t> PictureLikeBytes(uint32_t size, std::mt19937& random) {
  std::vector<uint8_t> s(size);
  for (uint8_t& b : s) b = random() % 12 == 0 ? 0 : uint8_t(1 + random() % 255);
  const std::vector<std::vector<uint8_t>> plants = {
      {0x00, 0x00, 0x01, 0xB6}, {0x00, 0x00, 0x80}, {0x00, 0x00, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
      std::vector<uint8_t>(40, 0x00), {0x00, 0x00}};
  for (uint32_t n = size / 64 + 1; n > 0 && size > 0; --n) {
    const std::vector<uint8_t>& plant = plants[random() % plants.size()];
    const uint32_t at = random() % size;
    std::copy_n(plant.begin(), std::min<size_t>(plant.size(), size - at), s.begin() + at);
  }
  if (size >= 2 && random() % 2) s[size - 2] = s[size - 1] = 0;
  if (size >= 1 && random() % 3 == 0) s[size - 1] = 0;
  return s;
}

// The vector search finds the same pair as the portable one from every starting point, and
// reads nothing past the sample (it lies flush against a page that cannot be read).
TEST(PacketScan, ZeroPairSearchMatchesThePortableForm) {
  const ZeroPairFinder vector = ZeroPairFinderAvx2();
  if (!vector) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 random(7);
  std::vector<uint32_t> sizes;
  for (uint32_t size = 0; size <= 200; ++size) sizes.push_back(size);
  for (uint32_t size : {1024u, 2999u, 4096u, 6143u}) sizes.push_back(size);
  for (uint32_t size : sizes) {
    for (int round = 0; round < 4; ++round) {
      const std::vector<uint8_t> bytes = PictureLikeBytes(size, random);
      testsupport::GuardedBytes sample(size);
      std::copy(bytes.begin(), bytes.end(), sample.data());
      for (uint32_t from = 0; from <= size + 4; ++from)
        ASSERT_EQ(vector(sample.data(), from, size), FindZeroPairPortable(sample.data(), from, size))
            << "size " << size << " round " << round << " from " << from;
    }
    // One pair at each offset, so at each place in a step and at the very end; and a lone zero
    // at the end, whose partner past the end does not count.
    testsupport::GuardedBytes sample(size, false, 0x5A);
    for (uint32_t at = 0; at + 1 < size; ++at) {
      sample.data()[at] = sample.data()[at + 1] = 0;
      ASSERT_EQ(vector(sample.data(), 0, size), at) << "size " << size;
      ASSERT_EQ(vector(sample.data(), at + 1, size), size) << "size " << size;
      sample.data()[at] = sample.data()[at + 1] = 0x5A;
    }
    if (size > 0) {
      sample.data()[size - 1] = 0;
      EXPECT_EQ(vector(sample.data(), 0, size), size) << "size " << size;
      EXPECT_EQ(FindZeroPairPortable(sample.data(), 0, size), size) << "size " << size;
    }
  }
}

TEST(PacketScan, TableLimits) {
  Scanner scan;
  uint32_t count = 0;
  // MPEG-4: the VOP and 394 markers fill the table's 395 packets; one more marker does not fit.
  std::vector<uint8_t> vop = {0x00, 0x00, 0x01, 0xB6, 0x12, 0x7F};
  for (int i = 0; i < 394; ++i) vop.insert(vop.end(), {0x00, 0x00, 0x80, 0x11, 0x7F});
  EXPECT_EQ(scan.Scan(vop, kConvKindMpeg4, &count), kConvOk);
  EXPECT_EQ(count, 395u);
  vop.insert(vop.end(), {0x00, 0x00, 0x80, 0x11, 0x7F});
  EXPECT_EQ(scan.Scan(vop, kConvKindMpeg4, &count), kConvBadArgument);
  EXPECT_EQ(scan.Scan(vop, kConvKindMpeg4, &count, false, 10), kConvBadArgument) << "a smaller limit";
  // H.263: 78 GOB starts are allowed, the 79th is not.
  std::vector<uint8_t> picture = {0x00, 0x00, 0x80, 0x02, 0x1F};
  for (int i = 0; i < 78; ++i) picture.insert(picture.end(), {0x00, 0x00, 0x84, 0x11, 0x7F});
  EXPECT_EQ(scan.Scan(picture, kConvKindH263, &count), kConvOk);
  EXPECT_EQ(count, 79u);
  picture.insert(picture.end(), {0x00, 0x00, 0x84, 0x11, 0x7F});
  EXPECT_EQ(scan.Scan(picture, kConvKindH263, &count), kConvBadHeader);
  EXPECT_EQ(ScanPackets(scan.e, nullptr, &count, 0, kPacketLimit, kConvKindMpeg4), kConvBadArgument);
}

TEST(PacketScan, TrailingStuffing) {
  const struct {
    uint8_t last;
    uint32_t bits;
  } cases[] = {{0x7F, 8}, {0x3F, 7}, {0xA1, 2}, {0x00, 1}, {0x0F, 5}, {0xFE, 1}, {0xFF, 0}};
  for (const auto& c : cases) {
    const uint8_t data[2] = {0x55, c.last};
    EXPECT_EQ(TrailingStuffingBits(data, 2), c.bits) << int(c.last);
  }
  EXPECT_EQ(TrailingStuffingBits(nullptr, 0), 0u);
}

}  // namespace
}  // namespace m4vconv
