// The mapping of an AAC-LC channel pair onto the bit-sliced frame's side information.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/aactables/aac_tables.h"
#include "codecs/bsacwrite/frame_writer.h"
#include "codecs/bsacwrite/from_aac.h"

namespace bsacwrite {
namespace {

constexpr int kRate44100 = 4;

std::unique_ptr<aac::AacChannelsView> Pair(int ms_mask_present) {
  auto v = std::make_unique<aac::AacChannelsView>();
  v->sampling_index = kRate44100;
  v->channels = 2;
  v->ms_mask_present = ms_mask_present;
  for (int ch = 0; ch < 2; ++ch) {
    aac::AacChannelStreamView& c = v->channel[ch];
    c.max_sfb = 6;
    for (int b = 0; b < 6; ++b) {
      c.sfb_cb[0][b] = 1;
      c.sf[0][b] = static_cast<int16_t>(100 + b);
    }
  }
  int bands = 0;
  const uint16_t* off = aac::SwbOffsetsLong(kRate44100, &bands);
  for (int ch = 0; ch < 2; ++ch)
    for (int b = 0; b < 6; ++b) v->channel[ch].quant[off[b]] = 1;
  return v;
}

TEST(BsacFromAac, IntensityPhaseFollowsCodebookAndPerBandMask) {
  struct Case {
    int ms_mask_present;
    int book;
    bool ms_used;
    int stereo_info;
  };
  const Case cases[] = {
      {1, aac::kIntensityInPhaseBook, false, 2},  {1, aac::kIntensityOutOfPhaseBook, false, 3},
      {1, aac::kIntensityInPhaseBook, true, 3},   {1, aac::kIntensityOutOfPhaseBook, true, 2},
      {2, aac::kIntensityInPhaseBook, true, 3},   {2, aac::kIntensityOutOfPhaseBook, true, 2},
      {0, aac::kIntensityOutOfPhaseBook, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms_mask_present << " " << c.book << " " << c.ms_used);
    auto v = Pair(c.ms_mask_present);
    v->ms_used[0][2] = c.ms_used;
    v->ms_used[0][4] = 1;
    v->channel[1].sfb_cb[0][2] = static_cast<uint8_t>(c.book);
    v->channel[1].sf[0][2] = -7;
    int bands = 0;
    v->channel[1].quant[aac::SwbOffsetsLong(kRate44100, &bands)[2]] = 0;
    auto s = std::make_unique<SourceFrame>();
    std::string error;
    ASSERT_EQ(SourceFromAac(*v, s.get(), &error), 0) << error;
    EXPECT_EQ(s->ms_mask_present, 3);
    EXPECT_EQ(s->stereo_info[0][2], c.stereo_info);
    EXPECT_EQ(s->channel[1].scalefactor[0][2], -7);  // the intensity position
    // Other bands keep their M/S choice as stereo_info 0 or 1.
    EXPECT_EQ(s->stereo_info[0][4], c.ms_mask_present ? 1 : 0);
    EXPECT_EQ(s->stereo_info[0][1], c.ms_mask_present == 2 ? 1 : 0);
  }
}

TEST(BsacFromAac, SilentBandsTakeTheLargestScaleFactorAndNoiseBandsTheirEnergy) {
  auto v = Pair(0);
  int bands = 0;
  const uint16_t* off = aac::SwbOffsetsLong(kRate44100, &bands);
  v->channel[0].quant[off[3]] = 0;  // band 3 silent: its scale factor does not matter
  v->channel[0].sf[0][3] = 20;
  v->channel[0].sfb_cb[0][1] = aac::kNoiseBook;
  v->channel[0].quant[off[1]] = 0;
  v->channel[0].sf[0][1] = 180;  // a noise energy, not a scale factor: not the largest
  auto s = std::make_unique<SourceFrame>();
  std::string error;
  ASSERT_EQ(SourceFromAac(*v, s.get(), &error), 0) << error;
  EXPECT_EQ(s->ms_mask_present, 0);
  EXPECT_EQ(s->channel[0].scalefactor[0][3], 105);
  EXPECT_EQ(s->channel[0].scalefactor[0][2], 102);
  EXPECT_TRUE(s->noise[0][0][1]);
  EXPECT_FALSE(s->noise[1][0][1]);
  EXPECT_EQ(s->channel[0].scalefactor[0][1], 180);
}

TEST(BsacFromAac, NoiseBandsOfAPairTakeNoMidSide) {
  // Both noise under the mask: the same noise (stereo_info's header form); one channel
  // noise: the mask is dropped for the band.
  struct Case {
    int ms_mask_present;
    bool left_noise, right_noise;
    int header_mask;
    bool correlated;
  } cases[] = {
      {1, true, true, 3, true}, {2, true, true, 3, true}, {1, true, false, 1, false},
      {2, false, true, 1, false}, {0, true, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms_mask_present << " " << c.left_noise << " " << c.right_noise);
    auto v = Pair(c.ms_mask_present);
    v->ms_used[0][2] = v->ms_used[0][4] = 1;
    int bands = 0;
    const uint16_t* off = aac::SwbOffsetsLong(kRate44100, &bands);
    for (int ch = 0; ch < 2; ++ch)
      if (ch == 0 ? c.left_noise : c.right_noise) {
        v->channel[ch].sfb_cb[0][2] = aac::kNoiseBook;
        v->channel[ch].quant[off[2]] = 0;
        v->channel[ch].sf[0][2] = static_cast<int16_t>(70 + ch);
      }
    auto s = std::make_unique<SourceFrame>();
    std::string error;
    ASSERT_EQ(SourceFromAac(*v, s.get(), &error), 0) << error;
    EXPECT_EQ(s->ms_mask_present, c.header_mask);
    EXPECT_EQ(s->noise_correlated[0][2] != 0, c.correlated);
    EXPECT_FALSE(s->ms_used[0][2]);
    EXPECT_EQ(s->stereo_info[0][2], 0);
    // Other bands keep their mask.
    bool ms4 = c.ms_mask_present != 0;
    EXPECT_EQ(c.header_mask == 3 ? s->stereo_info[0][4] == 1 : s->ms_used[0][4] != 0, ms4);
  }
}

TEST(BsacFromAac, BandsFarBelowTheLargestAreQuantisedAgainCoarser) {
  auto v = Pair(0);
  int bands = 0;
  const uint16_t* off = aac::SwbOffsetsLong(kRate44100, &bands);
  // Largest 105; band 1 at 35 (70 below) and band 2 at 30 with a value the coarser step empties.
  v->channel[0].sf[0][1] = 35;
  v->channel[0].quant[off[1]] = -1000;
  v->channel[0].sf[0][2] = 30;
  auto s = std::make_unique<SourceFrame>();
  std::string error;
  ASSERT_EQ(SourceFromAac(*v, s.get(), &error), 0) << error;
  // 7 steps coarser: the line scales by 2^(-21/16), the same value as |q|^(4/3) 2^((sf-100)/4).
  EXPECT_EQ(s->channel[0].scalefactor[0][1], 42);
  EXPECT_EQ(s->channel[0].quant[off[1]], -403);
  EXPECT_EQ(s->channel[0].quant[off[2]], 0);
  EXPECT_EQ(s->channel[0].scalefactor[0][2], 105);
  WriteResult r;
  ASSERT_EQ(WriteFrame(*s, kRate44100, WriteOptions{}, &r, &error), 0) << error;
}

TEST(BsacFromAac, TnsFiltersAreCutAtBandZero) {
  auto v = Pair(0);
  aac::AacChannelStreamView& c = v->channel[0];
  c.tns_data_present = true;
  c.tns_n_filt[0] = 2;
  c.tns_coef_res[0] = 1;
  c.tns_filter[0][0] = {40, 2, 0, {3, -4}};
  c.tns_filter[0][1] = {30, 1, 1, {-8}};
  auto s = std::make_unique<SourceFrame>();
  std::string error;
  ASSERT_EQ(SourceFromAac(*v, s.get(), &error), 0) << error;
  const bsac::TnsWindow& w = s->channel[0].tns.window[0];
  int bands = 0;
  aac::SwbOffsetsLong(kRate44100, &bands);
  EXPECT_EQ(w.filter[0].length, 40);
  EXPECT_EQ(w.filter[1].length, bands - 40);
  EXPECT_EQ(w.filter[0].coef[1], -4);
  EXPECT_EQ(w.filter[1].coef[0], -8);
  EXPECT_EQ(w.filter[1].direction, 1);
}

}  // namespace
}  // namespace bsacwrite
