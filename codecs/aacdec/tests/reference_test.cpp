// Decodes of streams made by ffmpeg's AAC encoder against ffmpeg's and faad2's decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "codecs/aacdec/inspect.h"
#include "codecs/aacdec/tests/fixtures.h"
#include "tools/testsupport/ffmpeg_jobs.h"

namespace aactest {
namespace {

// ffmpeg emits the encoder's priming frame; this decoder, like faad2, drops the first frame.
constexpr int kFfmpegLag = 1024;
constexpr int kFaadLag = 0;

struct Case {
  const char* name;
  int rate;
  int channels;
  const char* bitrate;
  const char* options;
  bool transient;
};

// Streams whose decode ffmpeg made in PrepareAll's run (read from beside the stream).
std::set<std::string>& DecodedTogether() {
  static std::set<std::string> streams;
  return streams;
}

std::vector<int16_t> FfmpegDecode(const std::string& aac) {
  std::string out = aac + ".ff.pcm";
  if (DecodedTogether().count(aac)) return ReadPcm(out);
  if (testsupport::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -i \"" + aac + "\" -f s16le \"" + out +
                       "\"") != 0) {
    return {};
  }
  return ReadPcm(out);
}

std::vector<int16_t> FaadDecode(const std::string& aac) {
  std::string out = aac + ".faad.pcm";
  if (testsupport::Run("faad -q -b 1 -f 2 -o \"" + out + "\" \"" + aac + "\" >/dev/null 2>&1") != 0) return {};
  return ReadPcm(out);
}

// Mono streams come out of faad2 as two identical channels.
std::vector<int16_t> FirstChannel(const std::vector<int16_t>& stereo) {
  std::vector<int16_t> mono(stereo.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i];
  return mono;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"mono7350", 7350, 1, "24k", "-aac_pns 0", false},
    {"mono8k", 8000, 1, "32k", "-aac_pns 0", false},
    {"stereo11k", 11025, 2, "48k", "-aac_pns 0", false},
    {"stereo12k", 12000, 2, "48k", "-aac_pns 0", false},
    {"stereo16k", 16000, 2, "64k", "-aac_pns 0", false},
    {"mono22k", 22050, 1, "64k", "-aac_pns 0", false},
    {"stereo24k", 24000, 2, "96k", "-aac_pns 0", false},
    {"stereo32k", 32000, 2, "128k", "-aac_pns 0", false},
    {"mono44k", 44100, 1, "32k", "-aac_pns 0", false},
    {"stereo44ms", 44100, 2, "128k", "-aac_pns 0 -aac_ms 1 -aac_is 0", false},
    {"stereo44is", 44100, 2, "64k", "-aac_pns 0 -aac_is 1 -aac_ms 0", false},
    {"stereo44plain", 44100, 2, "96k", "-aac_pns 0 -aac_is 0 -aac_ms 0 -aac_tns 0", false},
    {"stereo48k", 48000, 2, "256k", "-aac_pns 0", false},
    {"stereo64k", 64000, 2, "192k", "-aac_pns 0", false},
    {"stereo96k", 96000, 2, "256k", "-aac_pns 0", false},
    {"shorttns", 44100, 2, "128k", "-aac_pns 0 -aac_tns 1", true},
    {"shortnotns", 44100, 1, "96k", "-aac_pns 0 -aac_tns 0", true},
    {"short48k", 48000, 2, "192k", "-aac_pns 0 -aac_tns 1 -aac_is 1", true},
};

constexpr double kSeconds = 1.5;

AdtsRecipe Recipe(const Case& c) {
  return {c.name, c.rate, c.channels, c.bitrate, c.options, c.transient ? TransientSource(kSeconds) : TonesSource(kSeconds)};
}

// On the suite's first case: every case's stream (those not kept from an earlier run) in one
// ffmpeg run, then ffmpeg's decodes of all of them in another; a start of ffmpeg costs more
// than an encode or decode here. A decode that fails here is run again alone by its case.
void PrepareAll() {
  static const bool prepared = [] {
    std::vector<AdtsRecipe> recipes;
    for (const Case& c : kCases) recipes.push_back(Recipe(c));
    EncodeAllAdts(recipes);
    std::vector<testsupport::FfmpegJob> jobs;
    for (const AdtsRecipe& r : recipes) {
      const std::string aac = FixtureDir() + "/" + r.name + ".aac";
      jobs.push_back({"", aac, "-f s16le", aac + ".ff.pcm"});
    }
    const std::vector<testsupport::FfmpegOutcome> outcomes = testsupport::RunFfmpegJobs(jobs, "-hide_banner -loglevel error");
    for (size_t i = 0; i < jobs.size(); ++i)
      if (outcomes[i].status == 0) DecodedTogether().insert(jobs[i].input);
    return true;
  }();
  (void)prepared;
}

class AacReference : public ::testing::TestWithParam<Case> {};

TEST_P(AacReference, MatchesFfmpegAndFaad) {
  PrepareAll();
  const Case& c = GetParam();
  const AdtsRecipe r = Recipe(c);
  std::string aac = EncodeAdts(r.name, r.rate, r.channels, r.bitrate, r.options, r.source);
  ASSERT_FALSE(aac.empty()) << "ffmpeg could not encode the fixture";
  Decoded ours = DecodeFile(aac);
  ASSERT_EQ(ours.result, 0);
  EXPECT_EQ(ours.rate, static_cast<uint32_t>(c.rate));
  EXPECT_EQ(ours.channels, static_cast<uint32_t>(c.channels));

  std::vector<int16_t> ff = FfmpegDecode(aac);
  ASSERT_FALSE(ff.empty());
  // Same length up to the priming frame ffmpeg keeps.
  EXPECT_EQ(ours.pcm.size() + static_cast<size_t>(kFfmpegLag * c.channels), ff.size());
  double snr_ff = SnrDb(ours.pcm, ff, c.channels, kFfmpegLag);
  std::printf("[ snr      ] %-12s ffmpeg %.1f dB", c.name, snr_ff);
  EXPECT_GT(snr_ff, 90.0);

  // faad2 runs implicit SBR on streams up to 24 kHz and then writes twice the rate; those
  // are compared with ffmpeg only.
  if (c.rate > 24000) {
    std::vector<int16_t> faad = FaadDecode(aac);
    ASSERT_FALSE(faad.empty());
    if (c.channels == 1) faad = FirstChannel(faad);
    double snr_faad = SnrDb(ours.pcm, faad, c.channels, kFaadLag);
    std::printf(", faad2 %.1f dB", snr_faad);
    EXPECT_GT(snr_faad, 80.0);
  }
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Streams, AacReference, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Asked for, the first frame comes out as ffmpeg gives it (mostly the coder's start-up): the
// whole decode lines up with ffmpeg's at offset 0, and the rest is the usual decode.
TEST(AacReferenceStart, AKeptFirstFrameLinesUpWithFfmpegAtOffsetZero) {
  const Case cases[] = {{"start_mono44k", 44100, 1, "64k", "-aac_pns 0", false},
                        {"start_stereo22k", 22050, 2, "64k", "-aac_pns 0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string aac = EncodeAdts(c.name, c.rate, c.channels, c.bitrate, c.options, TonesSource(0.5));
    ASSERT_FALSE(aac.empty());
    const Decoded whole = DecodeFile(aac, nullptr, 16384, true), usual = DecodeFile(aac);
    ASSERT_EQ(whole.result, 0);
    const std::vector<int16_t> ff = FfmpegDecode(aac);
    EXPECT_EQ(whole.pcm.size(), ff.size());
    const double snr = SnrDb(whole.pcm, ff, c.channels, 0);
    std::printf("[ snr      ] %-16s ffmpeg at offset 0: %.1f dB\n", c.name, snr);
    EXPECT_GT(snr, 90.0);
    const size_t first = size_t(1024 * c.channels);
    ASSERT_EQ(whole.pcm.size(), usual.pcm.size() + first);
    EXPECT_TRUE(std::equal(usual.pcm.begin(), usual.pcm.end(), whole.pcm.begin() + long(first)));
  }
}

TEST(AacReferenceSurround, FivePointOneStreamPlaysItsFrontPair) {
  const std::string source =
      "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|"
      "0.1*sin(2*PI*50*t)|0.2*sin(2*PI*770*t)|0.2*sin(2*PI*880*t):d=1.5:s=48000";
  std::string aac = EncodeAdts("surround51", 48000, 6, "320k", "-aac_pns 0", source);
  ASSERT_FALSE(aac.empty());
  Decoded ours = DecodeFile(aac);
  ASSERT_EQ(ours.result, 0);
  EXPECT_EQ(ours.channels, 2u);
  std::string front = aac + ".front.pcm";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -i \"" + aac +
                             "\" -af \"pan=stereo|c0=c0|c1=c1\" -f s16le \"" + front + "\""),
            0);
  double snr = SnrDb(ours.pcm, ReadPcm(front), 2, kFfmpegLag);
  std::printf("[ snr      ] surround51 front pair against ffmpeg %.1f dB\n", snr);
  EXPECT_GT(snr, 90.0);
}

// Pairs with M/S on every band (ms_mask_present 2) that also carry intensity bands: M/S
// reverses each intensity band's phase, as it does for a band whose ms_used is set.
TEST(AacReferenceStereo, IntensityUnderMidSideOnEveryBandMatchesFfmpeg) {
  const std::string source =
      "aevalsrc=0.15*(random(0)-0.5)+if(lt(mod(t\\,0.25)\\,0.003)\\,0.5\\,0)+0.1*sin(2*PI*440*t)|"
      "0.12*(random(0)-0.5)+if(lt(mod(t\\,0.25)\\,0.003)\\,0.4\\,0)+0.1*sin(2*PI*440*t)+"
      "0.03*sin(2*PI*1200*t):d=0.5:s=44100";
  std::string aac = EncodeAdts("stereo44msall_is", 44100, 2, "40k",
                               "-cutoff 10000 -aac_pns 0 -aac_ms 1 -aac_is 1", source);
  ASSERT_FALSE(aac.empty());

  // The fixture must hold frames where both apply; count them with their intensity bands.
  std::vector<uint8_t> body = ReadFile(aac);
  auto view = std::make_unique<aac::AacChannelsView>();
  int frames_all_ms_with_intensity = 0;
  for (size_t pos = 0; pos + 7 <= body.size();) {
    size_t length = ((body[pos + 3] & 3) << 11) | (body[pos + 4] << 3) | (body[pos + 5] >> 5);
    ASSERT_GE(length, 7u);
    ASSERT_LE(pos + length, body.size());
    if (aac::AacInspectChannels(&body[pos], length, view.get()) == 0 && view->ms_mask_present == 2) {
      const aac::AacChannelStreamView& right = view->channel[1];
      bool intensity = false;
      for (int g = 0; g < right.num_window_groups; ++g) {
        for (int b = 0; b < right.max_sfb; ++b) intensity = intensity || right.sfb_cb[g][b] >= 14;
      }
      frames_all_ms_with_intensity += intensity;
    }
    pos += length;
  }
  EXPECT_GE(frames_all_ms_with_intensity, 5);

  Decoded ours = DecodeFile(aac);
  ASSERT_EQ(ours.result, 0);
  std::vector<int16_t> ff = FfmpegDecode(aac);
  ASSERT_EQ(ours.pcm.size() + static_cast<size_t>(kFfmpegLag * 2), ff.size());
  // The right channel alone, where a wrong phase shows.
  std::vector<int16_t> ours_right(ours.pcm.size() / 2), ff_right(ff.size() / 2);
  for (size_t i = 0; i < ours_right.size(); ++i) ours_right[i] = ours.pcm[2 * i + 1];
  for (size_t i = 0; i < ff_right.size(); ++i) ff_right[i] = ff[2 * i + 1];
  double snr = SnrDb(ours.pcm, ff, 2, kFfmpegLag), snr_right = SnrDb(ours_right, ff_right, 1, kFfmpegLag);
  std::printf("[ snr      ] all-M/S intensity: %d frames, ffmpeg %.1f dB, right channel %.1f dB\n",
              frames_all_ms_with_intensity, snr, snr_right);
  EXPECT_GT(snr, 90.0);
  EXPECT_GT(snr_right, 90.0);
}

// Band energies of a spectrum averaged over the clip (256-point DFT, Hann window).
std::vector<double> BandEnergiesDb(const std::vector<int16_t>& pcm, int channels, int skip,
                                   int bands) {
  const int n = 256;
  std::vector<double> power(n / 2, 0.0);
  std::vector<double> cosines(n * n), sines(n * n);
  for (int k = 0; k < n / 2; ++k) {
    for (int t = 0; t < n; ++t) {
      cosines[k * n + t] = std::cos(2 * M_PI * k * t / n);
      sines[k * n + t] = std::sin(2 * M_PI * k * t / n);
    }
  }
  const long frames = static_cast<long>(pcm.size()) / channels;
  for (long start = skip; start + n <= frames; start += n) {
    double x[256];
    for (int t = 0; t < n; ++t) {
      double hann = 0.5 - 0.5 * std::cos(2 * M_PI * t / n);
      x[t] = pcm[(start + t) * channels] * hann;
    }
    for (int k = 0; k < n / 2; ++k) {
      double re = 0, im = 0;
      for (int t = 0; t < n; ++t) {
        re += x[t] * cosines[k * n + t];
        im += x[t] * sines[k * n + t];
      }
      power[k] += re * re + im * im;
    }
  }
  std::vector<double> out(bands, 0.0);
  const int per = (n / 2) / bands;
  for (int b = 0; b < bands; ++b) {
    double e = 0;
    for (int k = b * per; k < (b + 1) * per; ++k) e += power[k];
    out[b] = 10 * std::log10(e + 1.0);
  }
  return out;
}

TEST(AacReferenceNoise, SubstitutedBandsCarryTheEnergyOfFfmpegsAndFaadsDecodes) {
  struct NoiseCase {
    const char* name;
    int rate;
    int channels;
  };
  // Pairs (with correlated noise under M/S) and single channels take different paths.
  for (const NoiseCase& c : {NoiseCase{"pns44", 44100, 2}, NoiseCase{"pns32mono", 32000, 1}}) {
    SCOPED_TRACE(c.name);
    std::string aac = EncodeAdts(c.name, c.rate, c.channels, "64k", "-aac_pns 1", NoiseSource(2.0));
    ASSERT_FALSE(aac.empty());
    Decoded ours = DecodeFile(aac);
    ASSERT_EQ(ours.result, 0);
    std::vector<int16_t> ff = FfmpegDecode(aac);
    std::vector<int16_t> faad = FaadDecode(aac);
    ASSERT_FALSE(ff.empty());
    ASSERT_FALSE(faad.empty());
    if (c.channels == 1) faad = FirstChannel(faad);
    // The noise itself differs between decoders, so sample-by-sample SNR is meaningless.
    EXPECT_LT(SnrDb(ours.pcm, ff, c.channels, kFfmpegLag), 40.0) << "no substituted noise";
    std::vector<double> e_ours = BandEnergiesDb(ours.pcm, c.channels, 0, 16);
    std::vector<double> e_ff = BandEnergiesDb(ff, c.channels, kFfmpegLag, 16);
    std::vector<double> e_faad = BandEnergiesDb(faad, c.channels, kFaadLag, 16);
    double worst_ff = 0, worst_faad = 0;
    for (int b = 0; b < 16; ++b) {
      SCOPED_TRACE(b);
      EXPECT_NEAR(e_ours[b], e_ff[b], 0.5);
      EXPECT_NEAR(e_ours[b], e_faad[b], 0.5);
      worst_ff = std::max(worst_ff, std::fabs(e_ours[b] - e_ff[b]));
      worst_faad = std::max(worst_faad, std::fabs(e_ours[b] - e_faad[b]));
    }
    std::printf("[ energy   ] %s largest band difference: ffmpeg %.2f dB, faad2 %.2f dB\n", c.name,
                worst_ff, worst_faad);
  }
}

TEST(AacReferenceNoise, SameStreamDecodesIdenticallyTwice) {
  std::string aac = EncodeAdts("pns44", 44100, 2, "64k", "-aac_pns 1", NoiseSource(2.0));
  ASSERT_FALSE(aac.empty());
  Decoded a = DecodeFile(aac);
  Decoded b = DecodeFile(aac);
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.pcm, b.pcm);
}

TEST(AacTool, DecodesToTheSamePcmAsTheLibraryAndRefusesBadFiles) {
  std::string aac = EncodeAdts("stereo32k", 32000, 2, "128k", "-aac_pns 0", TonesSource(1.5));
  ASSERT_FALSE(aac.empty());
  const std::string bin = std::string(CLIPSMITH_BINARY_DIR) + "/bin/aacdec";
  const std::string out = FixtureDir() + "/tool_out.pcm";
  ASSERT_EQ(testsupport::Run(bin + " \"" + aac + "\" \"" + out + "\" > \"" + out + ".txt\""), 0);
  std::vector<uint8_t> text = ReadFile(out + ".txt");
  EXPECT_EQ(std::string(text.begin(), text.end()), "32000 Hz, 2 channels\n");
  EXPECT_EQ(ReadPcm(out), DecodeFile(aac).pcm);

  // Junk between frames and a trailing tag are passed over, not fatal.
  std::vector<uint8_t> body = ReadFile(aac);
  size_t second = ((body[3] & 3) << 11) | (body[4] << 3) | (body[5] >> 5);
  std::vector<uint8_t> dirty(body.begin(), body.begin() + static_cast<long>(second));
  dirty.insert(dirty.end(), 1000, 0x5A);
  dirty.insert(dirty.end(), body.begin() + static_cast<long>(second), body.end());
  std::vector<uint8_t> tag(128, 0);
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  dirty.insert(dirty.end(), tag.begin(), tag.end());
  const std::string dirty_path = FixtureDir() + "/dirty.aac";
  ASSERT_TRUE(WriteFile(dirty_path, dirty));
  const std::string dirty_out = FixtureDir() + "/dirty_out.pcm";
  ASSERT_EQ(testsupport::Run(bin + " \"" + dirty_path + "\" \"" + dirty_out + "\" >/dev/null 2>&1"), 0);
  EXPECT_EQ(ReadPcm(dirty_out), ReadPcm(out));

  const std::string junk = FixtureDir() + "/junk.aac";
  std::vector<uint8_t> junk_bytes(5000);
  for (int i = 0; i < 5000; ++i) junk_bytes[i] = static_cast<uint8_t>((i * 37) & 0x7F);
  ASSERT_TRUE(WriteFile(junk, junk_bytes));
  EXPECT_NE(testsupport::Run(bin + " \"" + junk + "\" \"" + out + "\" 2>/dev/null"), 0);
  EXPECT_NE(testsupport::Run(bin + " /nonexistent.aac \"" + out + "\" 2>/dev/null"), 0);
}

}  // namespace
}  // namespace aactest
