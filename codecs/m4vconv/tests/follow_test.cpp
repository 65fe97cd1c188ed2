// A clip's conversion shared out: pairs opened from one request, each converting every n-th
// sample and following the others, give every sample (bytes and result) as one pair does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/m4vconv/m4vconv.h"
#include "codecs/m4vconv/tests/fixtures.h"

namespace m4vconv {
namespace {

using test::MakeStream;
using test::StreamRecipe;

struct Sample {
  ConvResult result;
  std::vector<uint8_t> bytes;
  bool operator==(const Sample&) const = default;
};

constexpr size_t kFollowAll = SIZE_MAX;

// The samples converted by `pairs` pairs in turn; the converted bytes of each, or its result.
// The pairs that should follow sample `unfollowed` leave it out.
std::vector<Sample> ConvertShared(const std::vector<uint8_t>& target, const std::vector<uint8_t>& clip,
                                  const std::vector<std::vector<uint8_t>>& samples, size_t pairs, uint32_t room,
                                  size_t unfollowed = kFollowAll) {
  std::vector<StreamConvPair*> handles(pairs, nullptr);
  for (StreamConvPair*& handle : handles) {
    StreamConvRequest request = test::Request(target, clip);
    EXPECT_EQ(StreamConvOpen(&request, &handle), kConvOk);
    EXPECT_EQ(request.mode, kConvModeConvert);
  }
  std::vector<Sample> got;
  // One room for every sample, left unfilled: zeroing a fresh megabyte for each sample took
  // most of the time.
  const std::unique_ptr<uint8_t[]> out = std::make_unique_for_overwrite<uint8_t[]>(room);
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::vector<uint8_t>& sample = samples[i];
    for (size_t p = 0; p < pairs; ++p) {
      if (i % pairs != p) {
        if (i != unfollowed) StreamConvFollow(handles[p], sample.data(), uint32_t(sample.size()));
        continue;
      }
      StreamConvOutput output{out.get(), room, 0, 0};
      const ConvResult r = StreamConvConvert(handles[p], sample.data(), uint32_t(sample.size()), &output);
      got.push_back({r, {out.get(), out.get() + (r == kConvOk ? output.size : 0)}});
    }
  }
  for (StreamConvPair* handle : handles) StreamConvClose(handle);
  return got;
}

// Rebuilt (partitioned, H.263 GOBs and slices) and re-timed clips, whole and with damaged
// samples; the target is the clip's normalised configuration, or another time resolution.
TEST(Follow, SharedConversionGivesWhatOnePairGives) {
  const struct Case {
    StreamRecipe clip;
    const char* retimedTo;  // a target of another time resolution; null: the normalised one
  } cases[] = {
      {{"qcif15_dp_acpred", "mpeg4", "176x144", "15", "-data_partitioning 1 -ps 300 -flags +aic+mv4 -q:v 6", 2}, nullptr},
      {{"follow_dp_gop4", "mpeg4", "176x144", "15", "-data_partitioning 1 -ps 400 -g 4 -bf 0 -q:v 3", 9}, nullptr},
      {{"follow_dp_tiny", "mpeg4", "34x18", "15", "-data_partitioning 1 -g 5 -bf 0 -q:v 31", 8}, nullptr},
      {{"follow_dp_16", "mpeg4", "16x16", "15", "-data_partitioning 1 -g 5 -bf 0 -q:v 20", 8}, nullptr},
      {{"h263_gobs", "h263", "176x144", "15", "-ps 200 -q:v 6", 2}, nullptr},
      {{"h263p_qcif_slices", "h263p", "176x144", "15", "-structured_slices 1 -ps 200 -q:v 4", 3}, nullptr},
      {{"qvga15_packets_long", "mpeg4", "320x240", "15", "-ps 1000 -q:v 4 -g 6", 14}, "qvga25_packets"},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip.name);
    const test::Stream clip = MakeStream(c.clip);
    if (clip.path.empty()) GTEST_SKIP() << "ffmpeg could not make " << c.clip.name;
    std::vector<uint8_t> target(kConvConfigSize);
    if (c.retimedTo) {
      target = MakeStream({c.retimedTo, "mpeg4", "320x240", "25", "-ps 1000 -q:v 4", 2}).config;
    } else {
      uint32_t size = 0;
      StreamConvMakeConfig(clip.h263 ? 0 : 1, clip.config.data(), uint32_t(clip.config.size()), target.data(), &size);
      target.resize(size);
    }
    std::vector<std::vector<uint8_t>> samples;
    for (size_t i = 0; i < clip.video.pictures.size(); ++i) samples.push_back(clip.Picture(i));
    // Whole, then damaged in rounds of their own: bits flipped in some samples, others cut
    // short. What a damaged sample leaves in a pair (or a pair that never saw the clip's
    // first samples) must not show.
    const std::vector<std::vector<uint8_t>> whole = samples;
    for (int round = 0; round < 16; ++round) {
      const bool damaged = round > 0;
      samples = whole;
      for (size_t i = 1; damaged && i < samples.size(); i += 2) {
        std::vector<uint8_t>& s = samples[i];
        if (i % 4 == 3) s.resize(s.size() * 2 / 3);
        for (int flips = 0; flips < 3 && !s.empty(); ++flips) s[random() % s.size()] ^= uint8_t(1 << (random() % 8));
      }
      // Room for all but the largest converted sample, which then fails for want of it.
      size_t largest = 0;
      for (const Sample& s : ConvertShared(target, clip.config, samples, 1, 1 << 20)) largest = std::max(largest, s.bytes.size());
      ASSERT_GT(largest, 0u);
      const std::vector<Sample> one = ConvertShared(target, clip.config, samples, 1, uint32_t(largest - 1));
      ASSERT_EQ(one.size(), samples.size());
      if (!damaged) {
        EXPECT_GT(std::count_if(one.begin(), one.end(), [](const Sample& s) { return s.result == kConvOk; }), 0);
        EXPECT_TRUE(std::any_of(one.begin(), one.end(), [](const Sample& s) { return s.result != kConvOk; }));
      }
      for (size_t pairs : {2u, 3u})
        EXPECT_TRUE(ConvertShared(target, clip.config, samples, pairs, uint32_t(largest - 1)) == one)
            << pairs << " pairs, round " << round;
    }
  }
}

// A clip spliced from two encodings at other frame rates, the second one's first sample
// opening with its own VOS, VO and VOL headers: the VOPs after the splice carry their time
// increments in another width, so what they convert to depends on the followed headers.
// Rebuilt (partitioned) and re-timed (to 25 frames/s, packets copied).
TEST(Follow, HeadersInsideTheClipCarryToLaterSamples) {
  const struct Case {
    StreamRecipe before, after;
    bool retimed;
  } cases[] = {
      {{"splice_dp15", "mpeg4", "176x144", "15", "-data_partitioning 1 -ps 300 -g 4 -bf 0 -q:v 4", 5},
       {"splice_dp25", "mpeg4", "176x144", "25", "-data_partitioning 1 -ps 300 -g 4 -bf 0 -q:v 4", 5}, false},
      {{"splice_packets15", "mpeg4", "320x240", "15", "-ps 1000 -g 4 -bf 0 -q:v 4", 5},
       {"splice_packets30", "mpeg4", "320x240", "30", "-ps 1000 -g 4 -bf 0 -q:v 4", 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.name);
    const test::Stream before = MakeStream(c.before), after = MakeStream(c.after);
    if (before.path.empty() || after.path.empty()) GTEST_SKIP() << "ffmpeg could not make " << c.before.name;
    std::vector<std::vector<uint8_t>> samples;
    for (size_t i = 0; i < before.video.pictures.size(); ++i) samples.push_back(before.Picture(i));
    const size_t splice = samples.size();
    for (size_t i = 0; i < after.video.pictures.size(); ++i) samples.push_back(after.Picture(i));
    samples[splice].insert(samples[splice].begin(), after.config.begin(), after.config.end());
    const std::vector<uint8_t> spliced = samples[splice];
    std::vector<uint8_t> target(kConvConfigSize);
    if (c.retimed) {
      target = MakeStream({"qvga25_packets", "mpeg4", "320x240", "25", "-ps 1000 -q:v 4", 2}).config;
    } else {
      uint32_t size = 0;
      StreamConvMakeConfig(1, before.config.data(), uint32_t(before.config.size()), target.data(), &size);
      target.resize(size);
    }
    const std::vector<Sample> one = ConvertShared(target, before.config, samples, 1, 1 << 20);
    ASSERT_EQ(one.size(), samples.size());
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i].result, kConvOk) << "sample " << i;
    for (size_t pairs : {2u, 3u}) {
      EXPECT_TRUE(ConvertShared(target, before.config, samples, pairs, 1 << 20) == one) << pairs << " pairs";
      // A pair that misses the splice reads the samples after it in the old width.
      EXPECT_FALSE(ConvertShared(target, before.config, samples, pairs, 1 << 20, splice) == one) << pairs << " pairs";
    }
    // The headers further into the sample, after bytes that hold no start code: wherever
    // they lie, a follower finds the VOL.
    for (size_t filler = 1; filler <= 96; ++filler) {
      samples[splice] = std::vector<uint8_t>(filler, 0xFF);
      samples[splice].insert(samples[splice].end(), spliced.begin(), spliced.end());
      const std::vector<Sample> reference = ConvertShared(target, before.config, samples, 1, 1 << 20);
      EXPECT_EQ(reference[splice].result, kConvOk) << filler << " bytes before the headers";
      for (size_t pairs : {2u, 3u})
        EXPECT_TRUE(ConvertShared(target, before.config, samples, pairs, 1 << 20) == reference)
            << pairs << " pairs, " << filler << " bytes before the headers";
    }
  }
}

// Bit `at` of a byte string, counted from the top of its first byte.
bool BitAt(const std::vector<uint8_t>& s, size_t at) { return (s[at / 8] >> (7 - at % 8)) & 1; }

uint32_t BitsAt(const std::vector<uint8_t>& s, size_t at, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = value << 1 | uint32_t(BitAt(s, at + size_t(i)));
  return value;
}

void SetBits(std::vector<uint8_t>& s, size_t at, int n, uint32_t value) {
  for (int i = 0; i < n; ++i, ++at) {
    const uint8_t bit = uint8_t(0x80 >> (at % 8));
    s[at / 8] = (value >> (n - 1 - i)) & 1 ? s[at / 8] | bit : s[at / 8] & ~bit;
  }
}

// Where vop_coded and (in a coded P-VOP) vop_fcode_forward lie in a sample, in bits.
struct VopFields {
  size_t coded, fcode;
};
VopFields FindVopFields(const std::vector<uint8_t>& s, uint32_t timeBits) {
  size_t i = 0;
  while (!(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6)) ++i;
  size_t at = (i + 4) * 8 + 2;  // past vop_coding_type
  while (BitAt(s, at)) ++at;    // modulo_time_base
  at += 1 + 1 + timeBits + 1;   // its closing zero, marker, time increment, marker
  return {at, at + 1 + 1 + 3 + 5};  // vop_coded, rounding, intra_dc_vlc_thr, 5-bit quantiser
}

// A sample with more packets than a sample may hold is refused whole (4100), so converting
// it leaves the pair as it was: a pair that follows it must too, though its VOP packet brings
// a VOL of another time resolution, or a forward fcode that the next sample, a not-coded VOP
// with packets, writes into its resync markers.
TEST(Follow, SampleWithTooManyPacketsLeavesThePairAsItWas) {
  const test::Stream clip = MakeStream({"follow_dp_gop4", "mpeg4", "176x144", "15", "-data_partitioning 1 -ps 400 -g 4 -bf 0 -q:v 3", 9});
  const test::Stream other = MakeStream({"splice_dp25", "mpeg4", "176x144", "25", "-data_partitioning 1 -ps 300 -g 4 -bf 0 -q:v 4", 5});
  if (clip.path.empty() || other.path.empty()) GTEST_SKIP() << "ffmpeg could not make the clips";
  uint32_t resolution = 0;
  ASSERT_EQ(StreamConvGetTimeResolution(clip.config.data(), uint32_t(clip.config.size()), &resolution), 1u);
  uint32_t timeBits = 1;
  while ((1u << timeBits) < resolution) ++timeBits;
  std::vector<uint8_t> target(kConvConfigSize);
  uint32_t targetSize = 0;
  StreamConvMakeConfig(1, clip.config.data(), uint32_t(clip.config.size()), target.data(), &targetSize);
  target.resize(targetSize);

  for (const bool withVol : {false, true}) {
    SCOPED_TRACE(withVol ? "VOL" : "fcode");
    std::vector<std::vector<uint8_t>> samples;
    for (size_t i = 0; i < clip.video.pictures.size(); ++i) samples.push_back(clip.Picture(i));
    // Pictures 1-3 are P-VOPs: 2 gets too many packets, 3 becomes a not-coded VOP with packets.
    std::vector<uint8_t>& crowded = samples[2];
    const uint32_t fcode = BitsAt(samples[1], FindVopFields(samples[1], timeBits).fcode, 3);
    SetBits(crowded, FindVopFields(crowded, timeBits).fcode, 3, withVol ? fcode : fcode % 7 + 1);
    for (int i = 0; i < 400; ++i) crowded.insert(crowded.end(), {0, 0, 2, 0xFF});
    if (withVol) crowded.insert(crowded.begin(), other.config.begin(), other.config.end());
    SetBits(samples[3], FindVopFields(samples[3], timeBits).coded, 1, 0);
    // The clip's P-VOPs hold one packet: a video packet header (macroblock 1, quantiser 3).
    const std::vector<uint8_t> packet = test::FromBits("00000000 00000000 1 0000001 00011 0 01 01111111");
    samples[3].insert(samples[3].end(), packet.begin(), packet.end());

    const std::vector<Sample> one = ConvertShared(target, clip.config, samples, 1, 1 << 20);
    ASSERT_EQ(one.size(), samples.size());
    EXPECT_EQ(one[2].result, kConvBadArgument);
    EXPECT_EQ(one[3].result, kConvOk);
    for (size_t pairs : {2u, 3u})
      EXPECT_TRUE(ConvertShared(target, clip.config, samples, pairs, 1 << 20) == one) << pairs << " pairs";
  }
}

}  // namespace
}  // namespace m4vconv
