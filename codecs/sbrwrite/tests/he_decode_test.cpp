// Our HE-AAC decode of writer streams against ffmpeg's and faad's: the low band by waveform, the
// high band by energy per third-octave band and block (the references run the complex SBR form,
// we the real-valued one, so the high bands differ in phase), and the length.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/sbrwrite/stream.h"
#include "codecs/sbrwrite/tests/band_compare.h"
#include "tools/testsupport/testsupport.h"

namespace {

std::string Dir() { return testsupport::FixtureDir("sbrwrite_he"); }
std::string Bin() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin"; }

// Channel `channel` of interleaved 16-bit PCM.
std::vector<int16_t> Channel(const std::vector<int16_t>& pcm, int channels, int channel) {
  std::vector<int16_t> out;
  for (size_t i = static_cast<size_t>(channel); i < pcm.size(); i += static_cast<size_t>(channels)) out.push_back(pcm[i]);
  return out;
}

struct Stream {
  const char* name;
  int core_rate;
  int channels;
  std::string source;  // ffmpeg input arguments, at twice the core rate
  // A low band of a few tones: patched up, a tone's copy leaves most subbands nearly empty,
  // and the complex decoders' synthesis passes less of what their gains put there than the
  // real-valued one does; only gross faults count.
  bool tonal;
  // Envelopes from the source signal (the writer's --source mode) rather than random ones.
  bool from_source;
};

struct Decodes {
  std::vector<int16_t> ours, ffmpeg, faad;  // interleaved; the references always in stereo
  int crossover = 0;  // lowest of the stream
};

// Core from ffmpeg's encoder (without noise substitution, whose noise differs between
// decoders), SBR data from the writer at moderate levels, then the three decodes. The core is
// band-limited a QMF band below the crossover, as an HE-AAC encoder keeps it: the real-valued
// banks leave a full-band core's alias at the crossover uncancelled (the first third-octave
// band comes out 2-5 dB high), which the complex ones cancel.
bool Make(const Stream& s, uint32_t seed, Decodes* d) {
  const std::string base = Dir() + "/" + s.name;
  const std::string ch = std::to_string(s.channels);
  const std::string he = base + ".aac";
  const std::string wav = base + ".src.wav";
  if (testsupport::Run("ffmpeg -nostdin -v error -y " + s.source + " -ac " + ch + " -ar " +
                       std::to_string(2 * s.core_rate) + " -c:a pcm_s16le '" + wav + "'") != 0) {
    return false;
  }
  const std::string levels = s.from_source ? " --source '" + wav + "'" : " --envelope-max 14";
  std::string info;
  for (int cutoff : {0, 1}) {
    std::string limit;
    if (cutoff) limit = " -cutoff " + std::to_string(d->crossover - 5 * s.core_rate / 256);
    if (testsupport::Run("ffmpeg -nostdin -v error -y -i '" + wav + "' -ar " + std::to_string(s.core_rate) +
                         " -c:a aac -aac_pns 0 -b:a 48k" + limit + " -flags +bitexact -f adts '" + base + ".core.aac'") !=
        0) {
      return false;
    }
    // The same seed draws the same header, so the crossover stays.
    if (testsupport::Run("'" + Bin() + "/sbrwrite' --random " + std::to_string(seed) + levels + " '" + base +
                         ".core.aac' '" + he + "' >/dev/null") != 0) {
      return false;
    }
    info.clear();
    if (testsupport::Run("'" + Bin() + "/aacdec' '" + he + "' '" + base + ".pcm'", &info) != 0) return false;
    const size_t at = info.find("SBR crossover ");
    if (at == std::string::npos) return false;
    const int crossover = std::stoi(info.substr(at + 14));
    if (cutoff && crossover != d->crossover) return false;
    d->crossover = crossover;
  }
  if (testsupport::Run("ffmpeg -nostdin -v error -y -i '" + he + "' -ac 2 -f s16le '" + base + ".ff.pcm'") != 0 ||
      testsupport::Run("faad -q -o '" + base + ".faad.wav' '" + he + "' >/dev/null 2>&1") != 0 ||
      testsupport::Run("ffmpeg -nostdin -v error -y -i '" + base + ".faad.wav' -ac 2 -f s16le '" + base +
                       ".faad.pcm'") != 0) {
    return false;
  }
  d->ours = testsupport::ReadPcm16(base + ".pcm");
  d->ffmpeg = testsupport::ReadPcm16(base + ".ff.pcm");
  d->faad = testsupport::ReadPcm16(base + ".faad.pcm");
  return !d->ours.empty() && !d->ffmpeg.empty() && !d->faad.empty();
}

// Per stream and channel against both references: (a) the low band below 0.8 of the crossover
// by SNR, (b) the high band's energies, (c) the length once each decoder's delay is allowed
// for: ffmpeg emits the first frame, which we and faad hold back.
TEST(HeDecode, AgreesWithBothReferences) {
  const std::string speech = Dir() + "/speech.wav";
  ASSERT_EQ(testsupport::Run("espeak-ng -w '" + speech + "' 'Every frame of this sentence carries its high band.'"), 0);
  const Stream streams[] = {
      {"speech16", 16000, 1, "-i '" + speech + "'", false, true},
      {"pink22", 22050, 1, "-f lavfi -i 'anoisesrc=c=pink:r=44100:d=2:a=0.2:seed=1'", false, true},
      {"music22", 22050, 2,
       "-f lavfi -i 'aevalsrc=0.2*sin(2*PI*220*t)*(1+0.3*sin(2*PI*3*t))+0.08*sin(2*PI*1320*t)+0.04*sin(2*PI*3100*t)|"
       "0.2*sin(2*PI*330*t)+0.1*sin(2*PI*1990*t)*(1+sin(2*PI*0.7*t)):d=2:s=44100'",
       true, false},
      {"clicks24", 24000, 1, "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*800*t)*exp(-30*mod(t\\,0.25)):d=2:s=48000'", true, true},
      {"tones11", 11025, 2, "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*500*t)|0.3*sin(2*PI*1700*t):d=2:s=22050'", true, false},
      {"noise8", 8000, 2, "-f lavfi -i 'anoisesrc=c=white:r=16000:d=2:a=0.1:seed=1'", false, false},
      {"noise22", 22050, 2, "-f lavfi -i 'anoisesrc=c=white:r=44100:d=2:a=0.1:seed=2'", false, true},
  };
  uint32_t seed = 3;
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    Decodes d;
    ASSERT_TRUE(Make(s, seed++, &d));
    const int rate = 2 * s.core_rate;
    const double top = rate / 2.0 - 200;
    for (int c = 0; c < s.channels; ++c) {
      const std::vector<int16_t> ours = Channel(d.ours, s.channels, c);
      struct Reference { const char* name; std::vector<int16_t> pcm; int delay; } refs[] = {
          {"ffmpeg", Channel(d.ffmpeg, 2, c), 2048}, {"faad", Channel(d.faad, 2, c), 0}};
      // Where the two references disagree on the core, there is no verdict from the second.
      const aac_test::BandComparison between =
          aac_test::CompareBands(refs[1].pcm, refs[0].pcm, rate, 0.8 * d.crossover, d.crossover, top, 2560);
      const bool faad_agrees = between.low_snr_db > 40;
      if (!faad_agrees) std::printf("[ he       ] %-8s ch%d faad and ffmpeg disagree (%.1f dB)\n", s.name, c, between.low_snr_db);
      for (const Reference& r : refs) {
        if (&r == &refs[1] && !faad_agrees) continue;
        const aac_test::BandComparison b =
            aac_test::CompareBands(ours, r.pcm, rate, 0.8 * d.crossover, d.crossover, top, 2560);
        std::printf("[ he       ] %-8s ch%d %-6s low %5.1f dB  high median %4.2f p90 %5.2f total %+5.2f dB\n", s.name,
                    c, r.name, b.low_snr_db, b.median_db, b.p90_db, b.total_db);
        EXPECT_EQ(b.delay, r.delay) << r.name;
        EXPECT_EQ(ours.size() + static_cast<size_t>(r.delay), r.pcm.size()) << r.name;
        EXPECT_GT(b.low_snr_db, 50.0) << r.name;
        // The references agree with each other within about 0.5 dB at the 90th percentile;
        // besides the phase of patches and noise, tones in the low band leave the real-valued
        // subbands' energies uneven where the complex ones are smooth, so only gross faults
        // count for them.
        if (s.tonal) {
          EXPECT_NEAR(b.total_db, 0.0, 5.0) << r.name;
        } else {
          EXPECT_LT(b.median_db, 1.0) << r.name;
          EXPECT_LT(b.p90_db, 3.0) << r.name;
          EXPECT_NEAR(b.total_db, 0.0, 1.6) << r.name;
        }
      }
    }
  }
}

// A 44.1 kHz core runs SBR down-sampled: 32-band synthesis at the core rate. ffmpeg decodes
// at twice the rate; sox brings its decode to the core rate for the comparison up to the
// core's Nyquist frequency.
TEST(HeDecode, DownSampledModeAgreesWithFfmpegAtTheCoreRate) {
  const std::string base = Dir() + "/downsampled";
  int crossover = 0;
  for (int cutoff : {0, 1}) {
    // Band-limited below the crossover on the second pass, as in the test above.
    const std::string limit = cutoff ? " -cutoff " + std::to_string(crossover - 5 * 44100 / 128) : "";
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i 'anoisesrc=c=pink:r=88200:d=2:a=0.2:seed=1' -ac 2 "
                               "-ar 44100 -c:a aac -aac_pns 0 -b:a 96k" + limit + " -flags +bitexact -f adts '" + base +
                               ".core.aac'"),
              0);
    ASSERT_EQ(testsupport::Run("'" + Bin() + "/sbrwrite' --random 12 --envelope-max 14 '" + base + ".core.aac' '" + base +
                               ".aac' >/dev/null"),
              0);
    std::string info;
    ASSERT_EQ(testsupport::Run("'" + Bin() + "/aacdec' '" + base + ".aac' '" + base + ".pcm'", &info), 0);
    ASSERT_NE(info.find("44100 Hz, 2 channels"), std::string::npos) << info;
    const size_t at = info.find("SBR crossover ");
    ASSERT_NE(at, std::string::npos);
    if (cutoff) ASSERT_EQ(std::stoi(info.substr(at + 14)), crossover);
    crossover = std::stoi(info.substr(at + 14));
  }
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -i '" + base + ".aac' -ac 2 -f f32le '" + base +
                             ".ff.raw' && sox -t raw -r 88200 -e float -b 32 -c 2 '" + base +
                             ".ff.raw' -t raw -r 44100 -e signed -b 16 -c 2 '" + base + ".ff.pcm' rate -v"),
            0);
  const std::vector<int16_t> ours = testsupport::ReadPcm16(base + ".pcm");
  const std::vector<int16_t> ref = testsupport::ReadPcm16(base + ".ff.pcm");
  for (int c = 0; c < 2; ++c) {
    const aac_test::BandComparison b =
        aac_test::CompareBands(Channel(ours, 2, c), Channel(ref, 2, c), 44100, 0.8 * crossover, crossover, 21800, 2560);
    std::printf("[ he       ] downsampled ch%d low %5.1f dB  high median %4.2f p90 %5.2f total %+5.2f dB\n", c,
                b.low_snr_db, b.median_db, b.p90_db, b.total_db);
    EXPECT_EQ(b.delay, 1024);  // ffmpeg's first frame, at the core rate
    EXPECT_GT(b.low_snr_db, 50.0);
    EXPECT_LT(b.median_db, 1.0);
    EXPECT_LT(b.p90_db, 3.0);
    EXPECT_NEAR(b.total_db, 0.0, 1.0);
  }
}

}  // namespace
