// Stream headers as written at the start of streams and pictures, and the bit writer's
// stuffing and bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codecs/mpeg4enc/tests/test_util.h"

namespace m4venc::test {
namespace {

using EncoderPtr = std::unique_ptr<VideoEncoder, int (*)(VideoEncoder*)>;
// Destroys the encoder when the test body ends, including when an ASSERT leaves it early.
EncoderPtr Make(VideoEncoder* e) { return EncoderPtr(e, VideoEncoderDestroy); }

// The start code takes 22 bits and the temporal reference 8, so the type field begins with the
// last two bits of 0x02. In 0x08 the bits 010 name the QCIF format and the next one is the picture
// type, 0 for I. Setting it gives the 0x0A of the P picture. The last five bits of the sixth byte
// are the quantiser, 01010 = 10, which is why fixedQuant is set.
TEST(H263Header, QcifKeyPictureBytes) {
  auto e = Make(Create(176, 144, false));
  ASSERT_TRUE(e);
  e->fixedQuant = 10;
  const auto pic = FlatPicture(176, 144, 90);
  const auto first = EncodeOne(e.get(), pic);
  ASSERT_GE(first.size(), 7u);
  const std::vector<uint8_t> head(first.begin(), first.begin() + 6);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x02, 0x08, 0x0A}));
  EXPECT_EQ(first[6] >> 6, 0) << "CPM and PEI";
  // Every picture carries temporal reference 0; a P picture differs only in its type bit.
  const auto second = EncodeOne(e.get(), pic);
  ASSERT_GE(second.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 6),
            (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x02, 0x0A, 0x0A}));
}

TEST(H263Header, OtherSizesUseTheExtendedType) {
  auto e = Make(Create(320, 240, false));
  ASSERT_TRUE(e);
  e->fixedQuant = 7;
  const auto s = EncodeOne(e.get(), FlatPicture(320, 240, 50));
  BitReader r(s);
  // These 32 bits are the start code, a temporal reference of 0 and the first two bits of the type
  // field, which are fixed at 1 and 0.
  EXPECT_EQ(r.Get(32), 0x00008002u);
  EXPECT_EQ(r.Get(3), 0u);
  EXPECT_EQ(r.Get(3), 7u) << "extended type";
  EXPECT_EQ(r.Get(3), 1u) << "UFEP";
  EXPECT_EQ(r.Get(3), 6u) << "custom format";
  EXPECT_EQ(r.Get(15), 0x0008u) << "options off, fixed 1";
  EXPECT_EQ(r.Get(3), 0u) << "I picture";
  // Six bits finish the mandatory part of the extended type, ending in its fixed 1, and the
  // seventh is CPM, which comes here and not after the quantiser.
  EXPECT_EQ(r.Get(7), 0x02u);
  EXPECT_EQ(r.Get(4), 2u) << "12:11 pixels";
  // Width is stored as a quarter less one, 320 / 4 - 1 = 79, but height as a plain quarter, 240 /
  // 4 = 60. The single bit between them is a fixed 1 that prevents a false start code.
  EXPECT_EQ(r.Get(9), 79u);
  EXPECT_EQ(r.Get(1), 1u);
  EXPECT_EQ(r.Get(9), 60u);
  EXPECT_EQ(r.Get(5), 7u) << "PQUANT";
  EXPECT_EQ(r.Get(1), 0u) << "PEI";
}

TEST(Mpeg4Header, QcifStreamStart) {
  auto e = Make(Create(176, 144, true));
  ASSERT_TRUE(e);
  const auto s = EncodeOne(e.get(), FlatPicture(176, 144, 90));
  // The layer header follows the start code ending in 0x20. Its time resolution is not
  // byte-aligned: the low six bits of 0x5D, all of 0x4C and the top two bits of 0x28 form 0x7530 =
  // 30000. The 0x1F before the picture's start code ends in the stuffing bits 011111.
  const std::vector<uint8_t> expect = {0x00, 0x00, 0x01, 0xB0, 0x03, 0x00, 0x00, 0x01, 0xB5, 0x09,
                                       0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x84,
                                       0x5D, 0x4C, 0x28, 0x2C, 0x20, 0x90, 0xA2, 0x1F, 0x00, 0x00,
                                       0x01, 0xB6};
  ASSERT_GE(s.size(), expect.size());
  EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + static_cast<long>(expect.size())), expect);
  // Only the first picture carries the sequence headers.
  const auto next = EncodeOne(e.get(), FlatPicture(176, 144, 90));
  EXPECT_TRUE(FindStartCodes(next, 0xB0).empty());
  EXPECT_EQ(FindStartCodes(next, 0xB6), std::vector<size_t>{0});
}

// The picture is coded as 12x10 whole macroblocks, or 192x160, so the layer has to state 180x148
// for a decoder to crop the padding.
TEST(Mpeg4Header, LayerCarriesTheCallersSize) {
  auto e = Make(Create(180, 148, true));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mbCols, 12);
  EXPECT_EQ(e->mbRows, 10);
  const auto s = EncodeOne(e.get(), FlatPicture(180, 148, 90));
  BitReader r(s, 18 * 8);  // after the layer start code
  // These 37 bits run up to the width field and include the 16-bit time resolution and its
  // markers.
  r.Get(1 + 8 + 1 + 4 + 1 + 2 + 1 + 16 + 1 + 1 + 1);
  EXPECT_EQ(r.Get(13), 180u);
  EXPECT_EQ(r.Get(1), 1u);
  EXPECT_EQ(r.Get(13), 148u);
}

// Reads a VOP header's time fields: number of modulo_time_base bits, and the increment.
std::pair<int, uint32_t> VopTime(const std::vector<uint8_t>& s, size_t vopStart, int timeBits) {
  // Skips the 32-bit start code and the 2-bit coding type. The time base that follows is a run of
  // ones closed by a zero, which the loop consumes, and then comes a marker bit. timeBits must
  // equal the encoder's own width, or the increment is misread.
  BitReader r(s, vopStart * 8 + 32 + 2);
  int modulo = 0;
  while (r.Get(1)) ++modulo;
  r.Get(1);
  return {modulo, r.Get(timeBits)};
}

// At 30000 ticks a second and 30 pictures a second the step is 1000. Picture 31 reaches 30000, so
// its time falls back to 0 and one modulo bit reports the second that passed. Picture 32 has 1000
// and no modulo bit, as the bit counts seconds since the previous picture.
TEST(Mpeg4Header, TimeAdvancesByTheIncrementAndWrapsEachSecond) {
  auto e = Make(Create(176, 144, true, 10, 512000, 30));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->timeBits, 15);
  const auto pic = FlatPicture(176, 144, 60);
  for (int i = 0; i < 32; ++i) {
    const auto s = EncodeOne(e.get(), pic);
    const auto vop = FindStartCodes(s, 0xB6);
    ASSERT_EQ(vop.size(), 1u);
    const auto [modulo, time] = VopTime(s, vop[0], 15);
    EXPECT_EQ(modulo, i == 30 ? 1 : 0) << "picture " << i + 1;
    EXPECT_EQ(time, static_cast<uint32_t>((i % 30) * 1000)) << "picture " << i + 1;
  }
}

// The field must hold 0 up to the resolution less one: 24 needs 5 bits and 65534 needs 16. At 25
// pictures a second a resolution of 25 gives a step of one tick, hence time 1 for the second
// picture.
TEST(Mpeg4Header, TimeResolutionSetsTheFieldWidth) {
  auto e = Make(Create(176, 144, true, 10, 512000, 25));
  ASSERT_TRUE(e);
  int32_t res = 100000;  // clamped to 65535
  ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_TIME_RESOLUTION, &res), kVencOk);
  EXPECT_EQ(e->timeResolution, 65535);
  EXPECT_EQ(e->timeBits, 16);
  res = 25;
  ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_TIME_RESOLUTION, &res), kVencOk);
  EXPECT_EQ(e->timeBits, 5);
  const auto pic = FlatPicture(176, 144, 60);
  EncodeOne(e.get(), pic);
  const auto s = EncodeOne(e.get(), pic);
  EXPECT_EQ(VopTime(s, FindStartCodes(s, 0xB6)[0], 5), (std::pair<int, uint32_t>{0, 1}));
}

// A new rate sets the step to the next picture and leaves earlier times alone: 30000 / 15 = 2000,
// then 2000 + 4285 = 6285.
TEST(Mpeg4Header, FrameRateChangesTheIncrement) {
  auto e = Make(Create(176, 144, true, 10, 512000, 30));
  ASSERT_TRUE(e);
  int32_t fps = 15;  // before the first picture: it still gets time 0
  ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_FRAME_RATE, &fps), kVencOk);
  const auto pic = FlatPicture(176, 144, 60);
  std::vector<uint32_t> times;
  for (int i = 0; i < 3; ++i) {
    const auto s = EncodeOne(e.get(), pic);
    times.push_back(VopTime(s, FindStartCodes(s, 0xB6)[0], 15).second);
    if (i == 1) {
      fps = 7;  // 30000 / 7 = 4285, remainder 5
      ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_FRAME_RATE, &fps), kVencOk);
    }
  }
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 2000, 6285}));
}

// The header is written straight from encoder state set by hand, without coding a picture. The
// macroblock number takes 7 bits because the largest, 98, does not fit in 6. The extension repeats
// the picture's time and type so that a packet can be decoded when the picture header is lost, and
// a P picture adds its fcode.
TEST(Mpeg4Header, VideoPacketHeaderFields) {
  auto e = Make(Create(176, 144, true));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mbNumberBits, 7);  // 99 macroblocks
  struct Case {
    FrameType type;
    int modulo;
    int time;
  } cases[] = {{kFrameP, 0, 1234}, {kFrameI, 1, 0}};
  for (const Case& c : cases) {
    e->frameType = c.type;
    e->quant = 7;
    e->moduloBits = c.modulo;
    e->timeRunning = c.time;
    std::vector<uint8_t> buf(16);
    BitWriter w;
    w.Open(buf.data(), buf.size());
    WriteVideoPacketHeader(e.get(), &w, 37);
    w.Finish();
    BitReader r(buf);
    EXPECT_EQ(r.Get(17), 1u) << "resync marker";
    EXPECT_EQ(r.Get(7), 37u) << "macroblock number";
    EXPECT_EQ(r.Get(5), 7u) << "quant_scale";
    EXPECT_EQ(r.Get(1), 1u) << "header extension";
    for (int i = 0; i < c.modulo; ++i) EXPECT_EQ(r.Get(1), 1u) << "modulo_time_base";
    EXPECT_EQ(r.Get(2), 1u) << "terminator and marker";
    EXPECT_EQ(r.Get(15), static_cast<uint32_t>(c.time));
    EXPECT_EQ(r.Get(1), 1u);
    EXPECT_EQ(r.Get(2), c.type == kFrameI ? 0u : 1u);
    EXPECT_EQ(r.Get(3), 0u) << "intra_dc_vlc_thr";
    if (c.type == kFrameP) {
      EXPECT_EQ(r.Get(3), 1u) << "fcode";
    }
  }
}

// StuffAlways adds a zero and then ones up to the byte boundary, so 101 becomes 10101111 = 0xAF,
// and an aligned position gets a whole byte. StuffToStartCode leaves an aligned position alone.
TEST(BitWriter, StuffingAndAlignment) {
  uint8_t buf[8] = {};
  BitWriter w;
  w.Open(buf, sizeof buf);
  w.StuffToStartCode();  // aligned: nothing
  EXPECT_EQ(w.BitCount(), 0u);
  w.StuffAlways();  // aligned: a whole 0x7F
  w.Put(0x5, 3);
  w.StuffAlways();  // 101 then 0 and four 1s
  w.Put(1, 1);
  w.AlignWithZeros();
  EXPECT_EQ(w.Finish(), 3u);
  EXPECT_EQ(buf[0], 0x7F);
  EXPECT_EQ(buf[1], 0xAF);
  EXPECT_EQ(buf[2], 0x80);
}

// Finish counts the bytes asked for and not those stored: five 32-bit words give 20 although the
// buffer takes 3. A caller detects overflow by comparing that count with the capacity.
TEST(BitWriter, NeverWritesPastItsCapacity) {
  uint8_t buf[8];
  std::memset(buf, 0xEE, sizeof buf);
  BitWriter w;
  w.Open(buf, 3);
  for (int i = 0; i < 5; ++i) w.Put(0x12345678, 32);
  EXPECT_EQ(w.Finish(), 20u);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(buf[i], 0xEE);
  // Rewinding below the capacity and writing less makes the output whole again.
  w.Open(buf, 3);
  // The mark is taken at the start, and the 4 bytes put after it overflow the 3 available.
  // Restoring must undo the overflow along with the position, otherwise the 2 bytes that follow
  // would still count as lost.
  const BitWriter::Mark m = w.Save();
  w.Put(0xFFFFFFFF, 32);
  w.Restore(m);
  w.Put(0xABCD, 16);
  EXPECT_EQ(w.Finish(), 2u);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[1], 0xCD);
}

}  // namespace
}  // namespace m4venc::test
