// A clip's conversion shared out: pairs opened from one request, each converting every n-th
// sample and following the others, give every sample (bytes and result) as one pair does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::vector<uint8_t>& sample = samples[i];
    for (size_t p = 0; p < pairs; ++p) {
      if (i % pairs != p) {
        if (i != unfollowed) StreamConvFollow(handles[p], sample.data(), uint32_t(sample.size()));
        continue;
      }
      std::vector<uint8_t> out(room);
      StreamConvOutput output{out.data(), uint32_t(out.size()), 0, 0};
      const ConvResult r = StreamConvConvert(handles[p], sample.data(), uint32_t(sample.size()), &output);
      out.resize(r == kConvOk ? output.size : 0);
      got.push_back({r, out});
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
  }
}

}  // namespace
}  // namespace m4vconv
