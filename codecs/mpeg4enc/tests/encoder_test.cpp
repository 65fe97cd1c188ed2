// The encoder's entries: creation rules, parameters, bad input, output bounds, key pictures,
// skipped and not-coded pictures, and the limits of the motion search.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "codecs/mpeg4enc/tests/test_util.h"

namespace m4venc::test {
namespace {

using EncoderPtr = std::unique_ptr<VideoEncoder, int (*)(VideoEncoder*)>;
// Each test body holds the encoder through this owner, so a failed ASSERT that returns early still
// destroys it. A null result from creation can be wrapped too, since unique_ptr does not run its
// deleter on null.
EncoderPtr MakeEncoder(VideoEncoder* e) { return EncoderPtr(e, VideoEncoderDestroy); }

// The size is a full luma plane plus two quarter-size chroma planes, 38016 bytes for 176x144. The
// standard fixes the output of mt19937, so a seed gives the same picture on any platform, and
// different seeds give pictures with nothing in common to predict from.
std::vector<uint8_t> NoisePicture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  for (uint8_t& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

// Syntax 0 takes sizes in steps of 4 up to 2048x1152, as an H.263 custom format can express: 330
// and 146 are not multiples of 4, and 2052 is one step too wide. Syntax 1 takes odd sizes such as
// 17x17 but must fit the 13-bit size fields of the MPEG-4 layer header, whose largest value is
// 8191, so 8192 is refused. A zero side or a syntax of 2 is refused as well.
TEST(Create, RefusesWhatCannotBeCoded) {
  struct Case {
    uint32_t w, h, syntax;
    bool ok;
  } cases[] = {{176, 144, 0, true},  {128, 96, 0, true},    {1408, 1152, 0, true},
               {320, 240, 0, true},  {180, 148, 0, true},   {330, 240, 0, false},
               {176, 146, 0, false}, {2052, 1152, 0, false}, {0, 144, 1, false},
               {176, 0, 1, false},   {180, 148, 1, true},   {8192, 16, 1, false},
               {176, 144, 2, false}, {17, 17, 1, true}};
  for (const Case& c : cases) {
    VideoEncoderParams p{};
    p.width = c.w;
    p.height = c.h;
    p.frameRate = 15;
    p.syntax = c.syntax;
    VideoEncoder* e = VideoEncoderCreate(&p);
    EXPECT_EQ(e != nullptr, c.ok) << c.w << "x" << c.h << " syntax " << c.syntax;
    // This also runs for the refused cases, where it gets null and merely returns an error code.
    VideoEncoderDestroy(e);
  }
  EXPECT_EQ(VideoEncoderCreate(nullptr), nullptr);
}

// Creation writes the corrected intra period and bit rate back into the caller's record: a period
// of 0 becomes 1 and 250 becomes 100, while a bit rate of 0 becomes 96000. A bit rate of 1 stays
// as it is, unlike in VideoEncoderSetParam, which raises small values to 1000. The frame rate is
// checked in the encoder instead, limited to 1 to 255. Plain truncation to 8 bits would turn 256
// into 0 and 1000 into 232.
TEST(Create, NormalisesTheCallersRecord) {
  struct Case {
    uint32_t intra, bitRate, frameRate;
    uint32_t intraOut, bitRateOut;
    int frameRateKept;
  } cases[] = {{0, 0, 15, 1, 96000, 15}, {250, 64000, 0, 100, 64000, 1},
               {30, 1, 256, 30, 1, 255},  {30, 1, 1000, 30, 1, 255}};
  for (const Case& c : cases) {
    VideoEncoderParams p{};
    p.width = 176;
    p.height = 144;
    p.intraPeriod = c.intra;
    p.bitRate = c.bitRate;
    p.frameRate = c.frameRate;
    p.syntax = 1;
    auto e = MakeEncoder(VideoEncoderCreate(&p));
    ASSERT_TRUE(e);
    EXPECT_EQ(p.intraPeriod, c.intraOut);
    EXPECT_EQ(p.bitRate, c.bitRateOut);
    EXPECT_EQ(e->frameRate, c.frameRateKept);
    // Frame rates that lose their value in 8 bits still encode.
    int key = 0;
    EXPECT_FALSE(EncodeOne(e.get(), FlatPicture(176, 144, 30), &key).empty());
    EXPECT_EQ(key, 1);
  }
}

TEST(Entries, NullArgumentsAndUnknownIds) {
  EXPECT_EQ(VideoEncoderDestroy(nullptr), kVencErrArgument);
  int32_t v = 1;
  EXPECT_EQ(VideoEncoderSetParam(nullptr, VENC_PARAM_BIT_RATE, &v), kVencErrArgument);
  VideoEncoderFrame f{};
  EXPECT_EQ(VideoEncoderEncodeFrame(nullptr, &f), kVencErrArgument);
  auto e = MakeEncoder(Create(176, 144, true));
  ASSERT_TRUE(e);
  EXPECT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_BIT_RATE, nullptr), kVencErrArgument);
  EXPECT_EQ(VideoEncoderSetParam(e.get(), 3, &v), kVencErrParamId);
  EXPECT_EQ(VideoEncoderSetParam(e.get(), 0x1006, &v), kVencErrParamId);
  EXPECT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_IGNORED, &v), kVencOk);
  EXPECT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_FLAG, &v), kVencOk);
  EXPECT_EQ(VideoEncoderEncodeFrame(e.get(), nullptr), kVencErrArgument);
  const auto pic = FlatPicture(176, 144, 30);
  // Input and capacity are valid here, so the null output left by the zeroed record is the one
  // reason for the refusal.
  f.input = pic.data();
  f.outputBytes = 100000;
  EXPECT_EQ(VideoEncoderEncodeFrame(e.get(), &f), kVencErrArgument) << "null output";
}

// The value goes in and out through the pointer, so each call can correct the caller's variable.
// The increment is the time resolution divided by the frame rate: with 30000 ticks a second, 1
// picture a second gives 30000.
TEST(Entries, ParameterValuesAreClamped) {
  auto e = MakeEncoder(Create(176, 144, true));
  ASSERT_TRUE(e);
  int32_t v = 0;
  EXPECT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_FRAME_RATE, &v), kVencOk);
  EXPECT_EQ(v, 1) << "the caller's value is corrected";
  EXPECT_EQ(e->frameRate, 1);
  EXPECT_EQ(e->timeIncrement, 30000);
  v = 1000;
  EXPECT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_FRAME_RATE, &v), kVencOk);
  EXPECT_EQ(e->frameRate, 255);
  v = -5;
  EXPECT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_BIT_RATE, &v), kVencOk);
  EXPECT_EQ(v, 1000);
  EXPECT_EQ(e->rc.bitRate, 1000);
  v = 0x7FFFFFFF;  // the budget arithmetic must not overflow
  EXPECT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_BIT_RATE, &v), kVencOk);
  EXPECT_GT(e->rc.bufferSize, 0);
  EXPECT_FALSE(EncodeOne(e.get(), FlatPicture(176, 144, 30)).empty());
  // This bit rate does not fit a signed 32-bit integer and would read as -1, so creation must
  // limit it before the buffer size is worked out.
  VideoEncoderParams p{176, 144, 10, 15, 0, 0xFFFFFFFFu, 0, 0, 1};
  auto big = MakeEncoder(VideoEncoderCreate(&p));
  ASSERT_TRUE(big);
  EXPECT_GT(big->rc.bufferSize, 0);
  EXPECT_FALSE(EncodeOne(big.get(), FlatPicture(176, 144, 30)).empty());
}

// The buffer is twice the stated capacity, and its second half holds a guard value that must
// survive. outputBytes carries the capacity in and the picture's size out, so a failure has to
// leave it at 0 and not at the 4000 passed in.
TEST(Output, TooSmallFailsWithoutWritingPastIt) {
  auto e = MakeEncoder(Create(176, 144, true));
  ASSERT_TRUE(e);
  const auto noise = NoisePicture(176, 144, 1);
  std::vector<uint8_t> out(8000, 0xEE);
  VideoEncoderFrame f{};
  f.input = noise.data();
  f.output = out.data();
  f.outputBytes = 4000;
  EXPECT_EQ(VideoEncoderEncodeFrame(e.get(), &f), kVencErrNoSpace);
  EXPECT_EQ(f.outputBytes, 0u);
  for (size_t i = 4000; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i;
  // The lost picture was a key picture: the next one is again, with the stream headers.
  int key = 0;
  const auto s = EncodeOne(e.get(), noise, &key);
  EXPECT_EQ(key, 1);
  EXPECT_EQ(FindStartCodes(s, 0xB0), std::vector<size_t>{0});
}

// Packet sizes are in bytes, and a macroblock of noise needs more than 10, so no packet could hold
// it and the picture fails. The second half shows that the failure does not stick: the same
// encoder codes the same picture once packets are off.
TEST(Output, PacketTooSmallForOneMacroblockFails) {
  auto e = MakeEncoder(Create(176, 144, true));
  ASSERT_TRUE(e);
  int32_t size = 10;
  ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_PACKET_SIZE, &size), kVencOk);
  EXPECT_TRUE(EncodeOne(e.get(), NoisePicture(176, 144, 2)).empty());
  size = 0;  // packets off again
  ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_PACKET_SIZE, &size), kVencOk);
  EXPECT_FALSE(EncodeOne(e.get(), NoisePicture(176, 144, 2)).empty());
}

TEST(Output, PacketsOpenWhereAMacroblockNoLongerFits) {
  auto e = MakeEncoder(Create(176, 144, true));
  ASSERT_TRUE(e);
  int32_t size = 400;
  ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_PACKET_SIZE, &size), kVencOk);
  const auto s = EncodeOne(e.get(), NoisePicture(176, 144, 3));
  ASSERT_FALSE(s.empty());
  // Resync markers: 16 zeros and a one, each byte-aligned after stuffing.
  size_t start = FindStartCodes(s, 0xB6)[0], markers = 0, last = start;
  for (size_t i = start + 4; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0x80) && s[i - 1] != 0) {
      EXPECT_LE(i - last, 400u + 8) << "packet longer than its size";
      last = i;
      ++markers;
    }
  // A stream of 4000 bytes fills at least ten packets of 400, and the first has no marker, so nine
  // are expected. Fewer would mean that packets ran past their size.
  EXPECT_GE(markers, s.size() / 400 - 1);
}

// With a period of 3, pictures 0 and 3 are key on schedule. Forcing after picture 4 makes picture
// 5 key, and picture 6, which the old schedule would have made key, is not: a forced key picture
// restarts the count. The start value of -1 exposes a flag that was left unset.
TEST(Pictures, IntraPeriodAndForcedKeyPictures) {
  auto e = MakeEncoder(Create(176, 144, false, 3));
  ASSERT_TRUE(e);
  const auto pic = NoisePicture(176, 144, 4);
  std::vector<int> keys;
  for (int i = 0; i < 7; ++i) {
    int key = -1;
    EncodeOne(e.get(), pic, &key);
    keys.push_back(key);
    if (i == 4) {
      int32_t force = 1;
      ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_FORCE_KEY_FRAME, &force), kVencOk);
    }
  }
  EXPECT_EQ(keys, (std::vector<int>{1, 0, 0, 1, 0, 1, 0}));
}

// The second picture repeats the first, so the difference from the reference is just the
// quantisation error of the first coding. That must not be coded again, even for noise. Skipping
// all 99 macroblocks at one bit each takes about 13 bytes, which leaves the rest of the 40 for
// headers and stuffing.
TEST(Pictures, StaticContentIsSkipped) {
  for (bool mpeg4 : {true, false}) {
    auto e = MakeEncoder(Create(176, 144, mpeg4));
    ASSERT_TRUE(e);
    const auto pic = NoisePicture(176, 144, 5);
    EncodeOne(e.get(), pic);
    const auto s = EncodeOne(e.get(), pic);
    for (int i = 0; i < e->mbCount; ++i) ASSERT_EQ(e->mbs[i].type, kMbSkipped) << "mb " << i;
    EXPECT_LE(s.size(), 40u);
  }
}

// The intra period is 2, so the pictures fall due as key, P, key, P. The third loses its key
// status when it is replaced, and the fourth must take it over although its own turn is P. Without
// that, a decoder would wait a whole period for the refresh.
TEST(Pictures, OverflowingPicturesAreSentAsNotCoded) {
  for (bool mpeg4 : {true, false}) {
    // 2000 bits per second cannot carry noise: the first picture is still delivered coded.
    auto e = MakeEncoder(Create(176, 144, mpeg4, 2, 2000));
    ASSERT_TRUE(e);
    int key = 0;
    const auto first = EncodeOne(e.get(), NoisePicture(176, 144, 6), &key);
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(key, 1);
    // A P picture costs its header only (H.263: and one bit per macroblock).
    const auto p = EncodeOne(e.get(), NoisePicture(176, 144, 7), &key);
    EXPECT_TRUE(e->replaced);
    EXPECT_EQ(key, 0);
    // For H.263 the limit is 7 header bytes plus 99 macroblock bits rounded up: 7 + 12 + 1 = 20
    // bytes.
    EXPECT_LE(p.size(), mpeg4 ? 8u : 7u + 99 / 8 + 1);
    // A key picture that overflows is sent as a not-coded P picture, reported as not key,
    // and the next picture is a key picture.
    const auto i = EncodeOne(e.get(), NoisePicture(176, 144, 8), &key);
    EXPECT_TRUE(e->replaced);
    EXPECT_EQ(key, 0);
    EXPECT_LT(i.size(), 30u);
    int32_t rate = 4000000;  // room again
    ASSERT_EQ(VideoEncoderSetParam(e.get(), VENC_PARAM_BIT_RATE, &rate), kVencOk);
    EncodeOne(e.get(), NoisePicture(176, 144, 9), &key);
    EXPECT_FALSE(e->replaced);
    EXPECT_EQ(key, 1);
  }
}

// 180x148 is coded as 12x10 macroblocks, so the padded luma plane is 192x160. Columns 180 to 191
// repeat column 179, and rows 148 to 159 repeat row 147. In the lower right corner both apply,
// hence the clamped row in the comparison.
TEST(Pictures, OddSizesReplicateTheirEdges) {
  auto e = MakeEncoder(Create(180, 148, true));
  ASSERT_TRUE(e);
  const auto pic = NoisePicture(180, 148, 10);
  ASSERT_FALSE(EncodeOne(e.get(), pic).empty());
  const uint8_t* y = e->inputCopy;
  for (int r = 0; r < 160; ++r)
    for (int c = 180; c < 192; ++c)
      ASSERT_EQ(y[r * 192 + c], pic[std::min(r, 147) * 180 + 179]) << r << "," << c;
  for (int c = 0; c < 180; ++c) ASSERT_EQ(y[159 * 192 + c], pic[147 * 180 + c]);
}

// A texture panning by `speed` pixels per picture.
std::vector<uint8_t> Pan(int frame, int speed) {
  // The chroma planes stay at a flat 128, so the texture and its motion are in the luma alone.
  std::vector<uint8_t> p(176 * 144 * 3 / 2, 128);
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 176; ++x) {
      // The vertical shift is half the horizontal one in whole pixels, rounded down: at speed 3,
      // picture 3 is shifted by 9 and 4.
      const int u = x + frame * speed, v = y + frame * speed / 2;
      p[y * 176 + x] = static_cast<uint8_t>(((u * 7) ^ (v * 13)) + ((u / 5 + v / 3) & 1) * 90);
    }
  return p;
}

// Vectors are in half pixels, so -32 to 31 means -16 to +15.5 pixels. A pan of 20 pixels a picture
// lies beyond that reach and tempts the search past its limit, while a pan of 3 lies well inside.
TEST(MotionSearch, VectorsStayInTheWindow) {
  for (bool mpeg4 : {true, false})
    for (int speed : {3, 20}) {
      auto e = MakeEncoder(Create(176, 144, mpeg4, 100, 512000));
      ASSERT_TRUE(e);
      for (int f = 0; f < 8; ++f) {
        ASSERT_FALSE(EncodeOne(e.get(), Pan(f, speed)).empty());
        for (int i = 0; i < e->mbCount; ++i) {
          const MbRecord& m = e->mbs[i];
          ASSERT_GE(m.mvx, -32);
          ASSERT_LE(m.mvx, 31);
          ASSERT_GE(m.mvy, -32);
          ASSERT_LE(m.mvy, 31);
          // The remaining checks are for H.263, where a vector may not point outside the picture:
          // a macroblock in the first column cannot look left, nor one in the last column right,
          // and likewise for rows. MPEG-4 may reach into the padded border.
          if (mpeg4) continue;
          const int col = i % e->mbCols, row = i / e->mbCols;
          EXPECT_TRUE(col > 0 || m.mvx >= 0) << "mb " << i;
          EXPECT_TRUE(col < e->mbCols - 1 || m.mvx <= 0) << "mb " << i;
          EXPECT_TRUE(row > 0 || m.mvy >= 0) << "mb " << i;
          EXPECT_TRUE(row < e->mbRows - 1 || m.mvy <= 0) << "mb " << i;
        }
      }
    }
}

TEST(MotionSearch, FindsASlowPan) {
  auto e = MakeEncoder(Create(176, 144, true, 100, 512000));
  ASSERT_TRUE(e);
  EncodeOne(e.get(), Pan(0, 2));
  EncodeOne(e.get(), Pan(1, 2));
  // Content moved 2 pixels left and 1 up: interior macroblocks find (+4, +2) half pixels.
  int found = 0, interior = 0;
  // The outer ring is left out because its match may lie partly outside the previous picture. Of
  // 11x9 macroblocks 9x7 = 63 remain, and 56 of them must find the exact vector.
  for (int r = 1; r < e->mbRows - 1; ++r)
    for (int c = 1; c < e->mbCols - 1; ++c) {
      const MbRecord& m = e->mbs[r * e->mbCols + c];
      ++interior;
      found += m.type == kMbInter && m.mvx == 4 && m.mvy == 2;
    }
  EXPECT_GE(found, interior * 9 / 10);
}

}  // namespace
}  // namespace m4venc::test

namespace m4venc::test {
namespace {

// The last share makes a second's budgets add up to the bit rate despite rounding: 14 x 4267 =
// 59738 leaves 4262 of 64000. The divisor 22 is the intra period plus 7, so the 30-picture row
// divides by 37. For the first row the two terms are 16001 and -62065, and half their difference
// is 39033.
TEST(RateControlSetup, BudgetFiguresOfTheBuffer) {
  struct Case {
    uint32_t bitRate, fps, intra;
    int bitsPerFrame, lastShare, bufferSize, initialFullness;
  } cases[] = {
      // 64000 / 15: 4267 a picture, the 15th gets what is left, 25 pictures of buffer, and
      // (int(0.15 B) - int(4267 x 15 x 8 / 22 - 0.8 B)) >> 1 to start with.
      {64000, 15, 15, 4267, 4262, 106675, 39033},
      {256000, 30, 30, 8533, 8543, 213325, 73654},  // (31998 + 115310) >> 1
      {96000, 15, 1, 6400, 6400, 160000, 72800},    // no P pictures: (24000 + 121600) >> 1
  };
  for (const Case& c : cases) {
    auto e = EncoderPtr(Create(176, 144, true, c.intra, c.bitRate, c.fps), VideoEncoderDestroy);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rc.bitsPerFrame, c.bitsPerFrame);
    EXPECT_EQ(e->rc.lastFrameShare, c.lastShare);
    EXPECT_EQ(e->rc.bufferSize, c.bufferSize);
    EXPECT_EQ(e->rc.initialFullness, c.initialFullness);
    EXPECT_EQ(e->rc.fullness, c.initialFullness);
  }
}

TEST(RateControlSetup, IntraOnlyKeepsNoPHistory) {
  auto e = EncoderPtr(Create(176, 144, true, 1, 512000), VideoEncoderDestroy);
  ASSERT_TRUE(e);
  for (int i = 0; i < 8; ++i) {
    int key = 0;
    EncodeOne(e.get(), NoisePicture(176, 144, 30 + static_cast<uint32_t>(i)), &key);
    EXPECT_TRUE(key || e->replaced);
  }
  EXPECT_EQ(e->rc.pHist.count, 0);
  EXPECT_GT(e->rc.iHist.count, 0);
  EXPECT_GE(e->quant, 2);
}

}  // namespace
}  // namespace m4venc::test
