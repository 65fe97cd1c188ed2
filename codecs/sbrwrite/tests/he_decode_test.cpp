// Our HE-AAC decode of writer streams against ffmpeg's and faad's: the low band by waveform, the
// high band by energy per third-octave band and block (the references run the complex SBR form,
// we the real-valued one, so the high bands differ in phase), and the length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/sbrwrite/stream.h"
#include "codecs/sbrwrite/tests/band_compare.h"
#include "tools/testsupport/testsupport.h"
#include "tools/wav/wavfile.h"

namespace {

std::string HeDir() { return testsupport::FixtureDir("sbrwrite_he"); }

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

// Splices the writer's SBR data (seed, `levels` options) into BASE.core.aac as BASE.aac and,
// with `decode`, decodes it into BASE.pcm (our decoder's report in `info`); returns the
// stream's lowest crossover in Hz as the writer reports it, or -1.
int WriteAndDecode(const std::string& base, uint32_t seed, const std::string& levels, bool decode, std::string* info) {
  std::string written;
  if (testsupport::Run("'" + testsupport::BinDir() + "/sbrwrite' --random " + std::to_string(seed) + " " + levels + " '" + base +
                       ".core.aac' '" + base + ".aac'", &written) != 0) {
    return -1;
  }
  const size_t at = written.find("SBR crossover from ");
  if (at == std::string::npos) return -1;
  const int crossover = std::stoi(written.substr(at + 19));
  info->clear();
  if (decode && testsupport::Run("'" + testsupport::BinDir() + "/aacdec' '" + base + ".aac' '" + base + ".pcm'", info) != 0) return -1;
  return crossover;
}

// The lowest crossover our decoder reports, or -1.
int DecodedCrossover(const std::string& info) {
  const size_t at = info.find("SBR crossover ");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 14));
}

// The 16-bit samples of a WAV file (interleaved), or none.
std::vector<int16_t> ReadWav16(const std::string& path) {
  const std::vector<uint8_t> image = testsupport::ReadFile(path);
  wavfile::Layout layout;
  if (wavfile::Parse(image.data(), image.size(), &layout) != wavfile::Status::kOk || layout.bitsPerSample != 16) {
    return {};
  }
  std::vector<int16_t> samples(static_cast<size_t>(layout.dataPresent / 2));
  std::memcpy(samples.data(), image.data() + layout.dataOffset, samples.size() * 2);
  return samples;
}

struct Decodes {
  std::vector<int16_t> original;  // the signal the core was encoded from, at the output rate
  std::vector<int16_t> ours, ffmpeg, faad;  // interleaved; the references always in stereo
  int crossover = 0;  // lowest of the stream
  int stop = 0;  // lowest upper edge of the SBR range
};

// The stereo 16-bit samples of a WAV file (interleaved), or none.
std::vector<int16_t> ReadStereoWav16(const std::string& path) {
  const std::vector<uint8_t> image = testsupport::ReadFile(path);
  wavfile::Layout layout;
  if (wavfile::Parse(image.data(), image.size(), &layout) != wavfile::Status::kOk || layout.channels != 2) return {};
  return ReadWav16(path);
}

// Encodes each listed stream's source into BASE.core.aac in one ffmpeg run, with a cutoff in
// Hz where one is given (0: none).
bool EncodeCores(const std::vector<std::string>& bases, const std::vector<int>& core_rates,
                 const std::vector<int>& cutoffs) {
  std::string inputs, outputs;
  for (size_t i = 0; i < bases.size(); ++i) {
    inputs += " -i '" + bases[i] + ".src.wav'";
    outputs += " -map " + std::to_string(i) + ":a -ar " + std::to_string(core_rates[i]) + " -c:a aac -aac_pns 0 -b:a 48k" +
               (cutoffs[i] ? " -cutoff " + std::to_string(cutoffs[i]) : "") + " -flags +bitexact -f adts '" + bases[i] +
               ".core.aac'";
  }
  return bases.empty() || testsupport::Run("ffmpeg -nostdin -v error -y" + inputs + outputs) == 0;
}

// Cores from ffmpeg's encoder (without noise substitution, whose noise differs between
// decoders), SBR data from the writer at moderate levels (seeds from `seed` on), then the
// three decodes. A core is band-limited a QMF band below the crossover, as an HE-AAC encoder
// keeps it: the real-valued banks leave a full-band core's alias at the crossover uncancelled
// (the first third-octave band comes out 2-5 dB high), which the complex ones cancel. Each
// ffmpeg step runs once for all streams.
bool MakeAll(const std::vector<Stream>& streams, uint32_t seed, std::vector<Decodes>* all) {
  const size_t n = streams.size();
  all->assign(n, Decodes());
  std::vector<std::string> bases, infos(n);
  std::vector<int> core_rates, cutoffs(n, 0);
  std::string inputs, outputs;
  for (size_t i = 0; i < n; ++i) {
    const Stream& s = streams[i];
    bases.push_back(HeDir() + "/" + s.name);
    core_rates.push_back(s.core_rate);
    inputs += " " + s.source;
    outputs += " -map " + std::to_string(i) + ":a -ac " + std::to_string(s.channels) + " -ar " +
               std::to_string(2 * s.core_rate) + " -c:a pcm_s16le '" + bases[i] + ".src.wav'";
  }
  if (testsupport::Run("ffmpeg -nostdin -v error -y" + inputs + outputs) != 0) return false;
  // From the original, the writer starts the SBR range above the core's band; else the seed
  // draws the crossover and the core is made again with a cutoff below it.
  if (!EncodeCores(bases, core_rates, cutoffs)) return false;
  std::vector<std::string> again_bases;
  std::vector<int> again_rates, again_cutoffs;
  auto levels = [&](size_t i) {
    return streams[i].from_source ? "--source '" + bases[i] + ".src.wav'" : std::string("--envelope-max 14");
  };
  for (size_t i = 0; i < n; ++i) {
    const int crossover =
        WriteAndDecode(bases[i], seed + static_cast<uint32_t>(i), levels(i), streams[i].from_source, &infos[i]);
    if (crossover < 0) return false;
    (*all)[i].crossover = crossover;
    if (!streams[i].from_source) {
      again_bases.push_back(bases[i]);
      again_rates.push_back(streams[i].core_rate);
      again_cutoffs.push_back(crossover - 5 * streams[i].core_rate / 256);
    }
  }
  if (!EncodeCores(again_bases, again_rates, again_cutoffs)) return false;
  std::string he_inputs, he_outputs;
  for (size_t i = 0; i < n; ++i) {
    Decodes* d = &(*all)[i];
    // The same seed draws the same header, so the crossover stays; the decoder must report it.
    if (!streams[i].from_source &&
        WriteAndDecode(bases[i], seed + static_cast<uint32_t>(i), levels(i), true, &infos[i]) != d->crossover) {
      return false;
    }
    if (DecodedCrossover(infos[i]) != d->crossover) return false;
    const size_t stop_at = infos[i].find("SBR stop ");
    if (stop_at == std::string::npos) return false;
    d->stop = std::stoi(infos[i].substr(stop_at + 9));
    if (d->stop <= d->crossover) return false;
    he_inputs += " -i '" + bases[i] + ".aac'";
    he_outputs += " -map " + std::to_string(i) + ":a -ac 2 -f s16le '" + bases[i] + ".ff.pcm'";
  }
  if (testsupport::Run("ffmpeg -nostdin -v error -y" + he_inputs + he_outputs) != 0) return false;
  for (size_t i = 0; i < n; ++i) {
    Decodes* d = &(*all)[i];
    // faad writes two channels for a mono stream too (as for parametric stereo).
    if (testsupport::Run("faad -q -o '" + bases[i] + ".faad.wav' '" + bases[i] + ".aac' >/dev/null 2>&1") != 0) {
      return false;
    }
    d->original = ReadWav16(bases[i] + ".src.wav");
    d->ours = testsupport::ReadPcm16(bases[i] + ".pcm");
    d->ffmpeg = testsupport::ReadPcm16(bases[i] + ".ff.pcm");
    d->faad = ReadStereoWav16(bases[i] + ".faad.wav");
    if (d->original.empty() || d->ours.empty() || d->ffmpeg.empty() || d->faad.empty()) return false;
  }
  return true;
}

// Per stream and channel against both references: (a) the low band below 0.8 of the crossover
// by SNR, (b) the high band's energies, (c) the length once each decoder's delay is allowed
// for: ffmpeg emits the first frame, which we and faad hold back.
TEST(HeDecode, AgreesWithBothReferences) {
  const std::string speech = HeDir() + "/speech.wav";
  ASSERT_EQ(testsupport::Run("espeak-ng -w '" + speech + "' 'Every frame of this sentence carries its high band.'"), 0);
  const Stream streams[] = {
      {"speech16", 16000, 1, "-i '" + speech + "'", false, true},
      {"pink22", 22050, 1, "-f lavfi -i 'anoisesrc=c=pink:r=44100:d=2:a=0.2:seed=1'", false, true},
      {"music22", 22050, 2,
       "-f lavfi -i 'aevalsrc=0.2*sin(2*PI*220*t)*(1+0.3*sin(2*PI*3*t))+0.08*sin(2*PI*1320*t)+0.04*sin(2*PI*3100*t)|"
       "0.2*sin(2*PI*330*t)+0.1*sin(2*PI*1990*t)*(1+sin(2*PI*0.7*t)):d=2:s=44100'",
       true, false},
      {"clicks24", 24000, 1, "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*800*t)*exp(-30*mod(t\\,0.25)):d=2:s=48000'", false, true},
      {"tones11", 11025, 2, "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*500*t)|0.3*sin(2*PI*1700*t):d=2:s=22050'", true, false},
      {"noise8", 8000, 2, "-f lavfi -i 'anoisesrc=c=white:r=16000:d=2:a=0.1:seed=1'", false, false},
      {"noise22", 22050, 2, "-f lavfi -i 'anoisesrc=c=white:r=44100:d=2:a=0.1:seed=2'", false, true},
  };
  std::vector<Decodes> decodes;
  ASSERT_TRUE(MakeAll(std::vector<Stream>(std::begin(streams), std::end(streams)), 3, &decodes));
  for (size_t i = 0; i < decodes.size(); ++i) {
    const Stream& s = streams[i];
    const Decodes& d = decodes[i];
    SCOPED_TRACE(s.name);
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
      // Envelopes taken from the original: ffmpeg's decode follows it above the crossover
      // (delayed by the core encoder's priming and ffmpeg's first frame).
      if (s.from_source) {
        const aac_test::BandComparison o = aac_test::CompareBands(refs[0].pcm, Channel(d.original, s.channels, c),
                                                                  rate, 0.8 * d.crossover, d.crossover,
                                                                  std::min(top, d.stop - 100.0), 8192);
        std::printf("[ he       ] %-8s ch%d ffmpeg against the original: delay %d, high median %4.2f p90 %5.2f total %+5.2f dB\n",
                    s.name, c, o.delay, o.median_db, o.p90_db, o.total_db);
        // The header (limiter, band layout) still comes from the seed, not from the original.
        EXPECT_LT(o.median_db, 3.0);
        EXPECT_NEAR(o.total_db, 0.0, 2.0);
      }
      aac_test::BandComparison with_ffmpeg;
      for (const Reference& r : refs) {
        if (&r == &refs[1] && !faad_agrees) continue;
        aac_test::BandComparison b =
            aac_test::CompareBands(ours, r.pcm, rate, 0.8 * d.crossover, d.crossover, top, 2560);
        // faad leaves the high band out of a frame now and then (15-35 dB below ffmpeg's, at
        // some switches between coupled and independent pairs); its high band is judged where
        // it agrees with ffmpeg's within 6 dB.
        int dropped = 0;
        if (&r == &refs[0]) {
          with_ffmpeg = b;
        } else {
          b = aac_test::WhereReferencesAgree(b, with_ffmpeg, 6.0, &dropped);
        }
        std::printf("[ he       ] %-8s ch%d %-6s low %5.1f dB  high median %4.2f p90 %5.2f total %+5.2f dB%s\n", s.name,
                    c, r.name, b.low_snr_db, b.median_db, b.p90_db, b.total_db,
                    dropped ? (" (" + std::to_string(dropped) + " band-blocks where it departs from ffmpeg left out)").c_str() : "");
        EXPECT_LE(dropped, 8) << "faad departs from ffmpeg in more than a few band-blocks";
        EXPECT_EQ(b.delay, r.delay) << r.name;
        EXPECT_EQ(ours.size() + static_cast<size_t>(r.delay), r.pcm.size()) << r.name;
        EXPECT_GT(b.low_snr_db, 50.0) << r.name;
        // The references agree with each other within about 0.5 dB at the 90th percentile.
        // Where the low band is a few tones, the patched subbands carry little besides the
        // tones' leakage through the bank's stop band, which the real-valued bank passes whole
        // and the complex one partly drops: those high bands come out louder and less even
        // (now at most +1.5 dB in total, medians 1-2 dB, 90th percentiles 3.4-5.9 dB).
        if (s.tonal) {
          EXPECT_LT(b.median_db, 2.5) << r.name;
          EXPECT_LT(b.p90_db, 7.0) << r.name;
          EXPECT_NEAR(b.total_db, 0.0, 2.0) << r.name;
        } else {
          EXPECT_LT(b.median_db, 1.0) << r.name;
          EXPECT_LT(b.p90_db, 3.0) << r.name;
          EXPECT_NEAR(b.total_db, 0.0, 1.0) << r.name;
        }
      }
    }
  }
}

// ADTS frames of `a` and `b` in turns of `run` frames (cores of the same rate and length).
std::vector<uint8_t> Alternate(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int run) {
  auto frames = [](const std::vector<uint8_t>& s) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i + 7 <= s.size();) {
      const size_t length = static_cast<size_t>(((s[i + 3] & 3) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5));
      if (s[i] != 0xFF || length < 7 || i + length > s.size()) break;
      out.emplace_back(i, length);
      i += length;
    }
    return out;
  };
  const auto fa = frames(a), fb = frames(b);
  std::vector<uint8_t> out;
  for (size_t k = 0; k < std::min(fa.size(), fb.size()); ++k) {
    const bool first = (k / static_cast<size_t>(run)) % 2 == 0;
    const std::vector<uint8_t>& s = first ? a : b;
    const auto [at, length] = first ? fa[k] : fb[k];
    out.insert(out.end(), s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + length));
  }
  return out;
}

// A stream whose SBR element switches between a pair and a single one every ten frames (a
// stereo and a mono core spliced together): the single frames play on both channels, the
// pair's state merges into the single channel and comes back from it. ffmpeg starts its
// decoder afresh at each layout change (faad stops there), so the low band is compared on the
// frames away from the switches; the high band's energies and the length on the whole.
TEST(HeDecode, SwitchingBetweenPairAndSingleElements) {
  const std::string base = HeDir() + "/switching";
  const std::string source = "-f lavfi -i 'anoisesrc=c=pink:r=44100:d=2:a=0.2:seed=3'";
  // Both cores from one ffmpeg run, one output a layout.
  std::string cores;
  for (const char* layout : {"2", "1"}) {
    cores += std::string(" -map 0:a -ac ") + layout + " -ar 22050 -c:a aac -aac_pns 0 -b:a 48k -cutoff 7600 -flags +bitexact -f adts '" +
             base + layout + ".core.aac'";
  }
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y " + source + cores), 0);
  ASSERT_TRUE(testsupport::WriteFile(base + ".core.aac", Alternate(testsupport::ReadFile(base + "2.core.aac"),
                                                                   testsupport::ReadFile(base + "1.core.aac"), 10)));
  // Seed 4 draws a crossover of 8268 Hz or more, above the cores' cut.
  std::string info;
  const int crossover = WriteAndDecode(base, 4, "--envelope-max 14", true, &info) < 0 ? -1 : DecodedCrossover(info);
  ASSERT_NE(info.find("44100 Hz, 2 channels"), std::string::npos) << info;
  ASSERT_GE(crossover, 8000);
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -i '" + base + ".aac' -ac 2 -f s16le '" + base + ".ff.pcm'"), 0);
  const std::vector<int16_t> ours = testsupport::ReadPcm16(base + ".pcm");
  const std::vector<int16_t> ffmpeg = testsupport::ReadPcm16(base + ".ff.pcm");
  for (int c = 0; c < 2; ++c) {
    const std::vector<int16_t> mine = Channel(ours, 2, c);
    const std::vector<int16_t> theirs = Channel(ffmpeg, 2, c);
    ASSERT_EQ(mine.size() + 2048, theirs.size());
    const aac_test::BandComparison g =
        aac_test::CompareBands(mine, theirs, 44100, 0.8 * crossover, crossover, 21850, 2560);
    std::printf("[ he       ] switching ch%d high median %4.2f p90 %5.2f total %+5.2f dB; low by run:", c, g.median_db,
                g.p90_db, g.total_db);
    EXPECT_EQ(g.delay, 2048);
    EXPECT_LT(g.median_db, 1.0);
    EXPECT_LT(g.p90_db, 3.0);
    EXPECT_NEAR(g.total_db, 0.0, 1.0);
    // Our frame f is the core's frame f + 1; the switches come at our frames 9, 19, 29 and 39.
    for (int run = 0; run < 4; ++run) {
      const size_t from = static_cast<size_t>(10 * run + 1) * 2048, to = from + 7 * 2048;
      const std::vector<int16_t> a(mine.begin() + static_cast<long>(from), mine.begin() + static_cast<long>(to));
      const std::vector<int16_t> b(theirs.begin() + static_cast<long>(from + 2048),
                                   theirs.begin() + static_cast<long>(to + 2048));
      const aac_test::BandComparison low = aac_test::CompareBands(a, b, 44100, 0.8 * crossover, crossover, 21850, 64);
      std::printf(" %.1f", low.low_snr_db);
      EXPECT_EQ(low.delay, 0) << run;
      EXPECT_GT(low.low_snr_db, 50.0) << run;
    }
    std::printf(" dB\n");
  }
}

// A 44.1 kHz core runs SBR down-sampled: 32-band synthesis at the core rate. ffmpeg decodes
// at twice the rate; sox brings its decode to the core rate for the comparison up to the
// core's Nyquist frequency.
TEST(HeDecode, DownSampledModeAgreesWithFfmpegAtTheCoreRate) {
  const std::string base = HeDir() + "/downsampled";
  int crossover = 0;
  for (int cutoff : {0, 1}) {
    // Band-limited below the crossover on the second pass, as in the test above.
    const std::string limit = cutoff ? " -cutoff " + std::to_string(crossover - 5 * 44100 / 128) : "";
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i 'anoisesrc=c=pink:r=88200:d=2:a=0.2:seed=1' -ac 2 "
                               "-ar 44100 -c:a aac -aac_pns 0 -b:a 96k" + limit + " -flags +bitexact -f adts '" + base +
                               ".core.aac'"),
              0);
    std::string info;
    const int found = WriteAndDecode(base, 12, "--envelope-max 14", true, &info) < 0 ? -1 : DecodedCrossover(info);
    ASSERT_NE(info.find("44100 Hz, 2 channels"), std::string::npos) << info;
    ASSERT_GT(found, 0);
    if (cutoff) {
      ASSERT_EQ(found, crossover);
    }
    crossover = found;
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
