// Writer streams that carry every plane of AAC-LC sources, decoded by bsacdec, against
// ffmpeg's decode of the source and against our own AAC decoder; the layer ladder; the
// K-stream form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

std::string Dir() { return testsupport::FixtureDir("bsac_pcm"); }
// SNR in dB of `test` against `reference`, over the reference's last `count` samples matched
// with the test's last ones (decoders that drop the priming frame are shorter).
double Snr(const std::vector<int16_t>& test, const std::vector<int16_t>& reference) {
  size_t n = std::min(test.size(), reference.size());
  if (n == 0) return -1000;
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    double r = reference[reference.size() - n + i], t = test[test.size() - n + i];
    signal += r * r;
    noise += (t - r) * (t - r);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

std::string Source(int rate, int channels, const char* extra = "") {
  std::string left = "0.15*(random(0)-0.5)+if(lt(mod(t\\,0.25)\\,0.003)\\,0.5\\,0)+0.1*sin(2*PI*440*t)";
  std::string right = "0.12*(random(0)-0.5)+if(lt(mod(t\\,0.25)\\,0.003)\\,0.4\\,0)+0.1*sin(2*PI*440*t)+0.03*sin(2*PI*1200*t)";
  return "aevalsrc=" + left + extra + (channels == 2 ? "|" + right : "") + ":d=0.5:s=" + std::to_string(rate);
}

struct Written {
  std::string aac, bsac, log;
};

// ffmpeg's AAC-LC encode of the source into NAME.aac.
testsupport::FfmpegJob EncodeJob(const std::string& name, const std::string& source, const std::string& ffmpeg) {
  return {"-f lavfi", source, "-c:a aac -aac_pns 0 " + ffmpeg + " -flags +bitexact -f adts", Dir() + "/" + name + ".aac"};
}

// The jobs in one ffmpeg run (a start of ffmpeg costs more than an encode or decode here).
void RunTogether(const std::vector<testsupport::FfmpegJob>& jobs) {
  const std::vector<testsupport::FfmpegOutcome> outcomes = testsupport::RunFfmpegJobs(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(outcomes[i].status, 0) << jobs[i].input << ": " << outcomes[i].messages;
}

// Encodes the source with ffmpeg's AAC-LC encoder (unless RunTogether did) and re-codes it;
// every plane must be carried.
Written Make(const std::string& name, const std::string& source, const std::string& ffmpeg, const std::string& write,
             bool encoded = false) {
  Written w{Dir() + "/" + name + ".aac", Dir() + "/" + name + ".bsac", Dir() + "/" + name + ".txt"};
  if (!encoded) RunTogether({EncodeJob(name, source, ffmpeg)});
  std::string complaints;
  std::string code = "'" + testsupport::BinDir() + "/bsacwrite' " + write + " '" + w.aac + "' '" + w.bsac + "' 2>&1";
  EXPECT_EQ(testsupport::Run(code, &complaints), 0) << code;
  EXPECT_EQ(complaints, "") << "frames not carried whole";
  return w;
}

std::vector<int16_t> Decode(const std::string& bsac, const std::string& log = "") {
  std::string pcm = bsac + ".pcm";
  std::string out;
  std::string run = "'" + testsupport::BinDir() + "/bsacdec' " + (log.empty() ? "" : "--spectra '" + log + "' ") + "'" + bsac + "' '" + pcm + "'";
  EXPECT_EQ(testsupport::Run(run, &out), 0) << run;
  EXPECT_NE(out.find(" Hz, "), std::string::npos) << out;
  return testsupport::ReadPcm16(pcm);
}

TEST(BsacPcm, MatchesFfmpegAndOurAacDecoderOnTheSource) {
  struct Case {
    const char* name;
    int rate, channels;
    const char* ffmpeg;
    const char* write;
    const char* shows;  // text the spectra log must hold
    const char* source = nullptr;  // a lavfi source in place of the default
    double least_snr = 45.0;
  } cases[] = {
      {"stereo 44.1k all M/S", 44100, 2, "-b:a 64k -cutoff 8000 -aac_ms 1 -aac_is 0", "--streams 2", "ms_mask_present 2"},
      {"stereo 44.1k intensity", 44100, 2, "-b:a 40k -cutoff 10000 -aac_ms 1 -aac_is 1", "--streams 4", "stereo_info"},
      {"stereo 44.1k L/R", 44100, 2, "-b:a 48k -cutoff 9000 -aac_ms 0 -aac_is 0", "", "ms_mask_present 0"},
      {"stereo 44.1k segmented, M/S", 44100, 2, "-b:a 48k -cutoff 9000 -aac_ms 1 -aac_is 0", "--segmented", "sba_mode 1"},
      {"mono 44.1k TNS and short windows", 44100, 1, "-b:a 24k -cutoff 5000 -aac_tns 1", "", " tns [",
       "aevalsrc=0.4*(random(0)-0.5)*exp(-mod(t\\,0.05)*80):d=0.5:s=44100"},
      {"stereo 24k", 24000, 2, "-b:a 40k -cutoff 6000", "--streams 2", "window_sequence 2"},
      {"mono 16k", 16000, 1, "-b:a 16k", "", "window_sequence 0",
       "aevalsrc=0.15*(random(0)-0.5)+0.1*sin(2*PI*440*t):d=0.5:s=16000"},
      {"stereo 8k", 8000, 2, "-b:a 16k", "", "channel 1"},
  };
  std::vector<testsupport::FfmpegJob> encodes, decodes;
  for (const Case& c : cases) {
    const std::string name = std::to_string(&c - cases);
    encodes.push_back(EncodeJob(name, c.source ? c.source : Source(c.rate, c.channels), c.ffmpeg));
    decodes.push_back({"", encodes.back().output, "-f s16le", Dir() + "/" + name + ".ref.pcm"});
  }
  RunTogether(encodes);
  RunTogether(decodes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::to_string(&c - cases);
    Written w = Make(name, c.source ? c.source : Source(c.rate, c.channels), c.ffmpeg, c.write, true);
    std::vector<int16_t> ours = Decode(w.bsac, w.log);
    std::string ref = Dir() + "/" + name + ".ref.pcm", lc = Dir() + "/" + name + ".lc.pcm";
    ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/aacdec' '" + w.aac + "' '" + lc + "' >/dev/null"), 0);
    std::vector<int16_t> reference = testsupport::ReadPcm16(ref);
    ASSERT_EQ(ours.size(), reference.size());
    double against_ffmpeg = Snr(ours, reference), against_lc = Snr(ours, testsupport::ReadPcm16(lc));
    std::printf("%-36s SNR against ffmpeg %6.2f dB, against our AAC decoder %6.2f dB\n", c.name, against_ffmpeg, against_lc);
    EXPECT_GE(against_ffmpeg, c.least_snr);
    EXPECT_GE(against_lc, c.least_snr);
    std::vector<uint8_t> log = testsupport::ReadFile(w.log);
    EXPECT_NE(std::string(log.begin(), log.end()).find(c.shows), std::string::npos) << c.shows;
  }
}

TEST(BsacPcm, OutOfPhaseIntensityBandsFollowFfmpeg) {
  // Anti-phase content above the cutoff of M/S coding drives the encoder to out-of-phase bands.
  std::string source =
      "aevalsrc=0.2*sin(2*PI*440*t)+0.1*(random(0)-0.5)|-0.2*sin(2*PI*440*t)-0.05*(random(0)-0.5):d=0.5:s=44100";
  Written w = Make("phase", source, "-b:a 40k -cutoff 12000 -aac_ms 0 -aac_is 1", "");
  std::vector<int16_t> ours = Decode(w.bsac, w.log);
  std::vector<uint8_t> log = testsupport::ReadFile(w.log);
  std::string text(log.begin(), log.end());
  // stereo_info 3 marks an out-of-phase intensity band.
  bool out_of_phase = false;
  for (size_t at = text.find("stereo_info"); at != std::string::npos; at = text.find("stereo_info", at + 1)) {
    size_t end = text.find("cband_si", at);
    out_of_phase = out_of_phase || text.substr(at, end - at).find(" 3") != std::string::npos;
  }
  EXPECT_TRUE(out_of_phase);
  std::string ref = Dir() + "/phase.ref.pcm";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -i '" + w.aac + "' -f s16le '" + ref + "'"), 0);
  double snr = Snr(ours, testsupport::ReadPcm16(ref));
  std::printf("out-of-phase intensity: SNR against ffmpeg %.2f dB\n", snr);
  EXPECT_GE(snr, 45.0);
}

// Energies in dB of one channel per block of 2048 samples and band of 64 bins (1.4 kHz at
// 44.1 kHz) from bin `first` up to bin `end`, over the last `frames` sample frames (decoders
// that drop the priming frame are shorter), the first block left out: wide enough that two
// draws of the same noise measure within a fraction of a dB.
std::vector<double> BandEnergies(const std::vector<int16_t>& pcm, int channels, int channel, size_t frames, int first,
                                 int end) {
  std::vector<double> out;
  const int n = 2048;
  size_t skip = pcm.size() / channels - frames;
  for (size_t at = n; at + n <= frames; at += n) {
    std::vector<std::complex<double>> x(n);
    for (int i = 0; i < n; ++i)
      x[i] = pcm[(skip + at + i) * channels + channel] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    testsupport::Fft(x);
    for (int b = first; b + 64 <= end; b += 64) {
      double e = 1e-3;
      for (int k = b; k < b + 64; ++k) e += std::norm(x[k]);
      out.push_back(10 * std::log10(e));
    }
  }
  return out;
}

TEST(BsacPcm, NoiseBandsCarryTheSourcesEnergy) {
  // Noise above a tone makes the encoder substitute noise for the upper bands; the same noise
  // in both channels gives bands that are noise in both with the same noise.
  struct Case {
    const char* name;
    int channels;
    const char* source;
    const char* ffmpeg;
  } cases[] = {
      {"stereo 44.1k", 2,
       "aevalsrc=0.3*(random(0)-0.5)+0.1*sin(2*PI*440*t)|0.25*(random(1)-0.5)+0.1*sin(2*PI*660*t):d=0.5:s=44100",
       "-b:a 64k -aac_pns 1 -aac_ms 1"},
      {"mono long", 1, "aevalsrc=0.3*(random(0)-0.5)+0.1*sin(2*PI*440*t):d=0.5:s=44100", "-b:a 32k -aac_pns 1"},
      {"mono 44.1k short windows", 1,
       "aevalsrc=0.4*(random(0)-0.5)*exp(-mod(t\\,0.05)*80)+0.05*(random(1)-0.5):d=0.5:s=44100",
       "-b:a 24k -aac_pns 1 -aac_tns 1"},
  };
  std::vector<testsupport::FfmpegJob> encodes, decodes;
  for (const Case& c : cases) {
    const std::string name = std::string("pns") + std::to_string(&c - cases);
    encodes.push_back(EncodeJob(name, c.source, c.ffmpeg));
    decodes.push_back({"", encodes.back().output, "-f s16le", Dir() + "/" + name + ".ref.pcm"});
  }
  RunTogether(encodes);
  RunTogether(decodes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("pns") + std::to_string(&c - cases);
    std::string written_log = Dir() + "/" + name + ".written.txt";
    Written w = Make(name, c.source, c.ffmpeg, "--spectra '" + written_log + "'", true);
    std::vector<int16_t> ours = Decode(w.bsac, w.log);
    // The decoder reads the noise flags and energies the writer sent.
    std::vector<uint8_t> sent = testsupport::ReadFile(written_log), read = testsupport::ReadFile(w.log);
    std::string text(sent.begin(), sent.end());
    EXPECT_TRUE(sent == read);
    EXPECT_NE(text.find(" noise"), std::string::npos);
    // The second channel's noise flags read 2 for a band with the first channel's noise.
    bool correlated = false;
    for (size_t at = text.find(" noise"); at != std::string::npos; at = text.find(" noise", at + 1))
      correlated = correlated || text.substr(at, text.find(" cband_si", at) - at).find(" 2") != std::string::npos;
    EXPECT_EQ(correlated, c.channels == 2);
    std::string ref = Dir() + "/" + name + ".ref.pcm", lc = Dir() + "/" + name + ".lc.pcm";
    ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/aacdec' '" + w.aac + "' '" + lc + "' >/dev/null"), 0);
    std::vector<int16_t> reference = testsupport::ReadPcm16(ref), ours_lc = testsupport::ReadPcm16(lc);
    ASSERT_EQ(ours.size(), reference.size());
    for (int ch = 0; ch < c.channels; ++ch) {
      // Bins 192..448: 4 to 10 kHz, where the encoder puts its noise bands at these rates.
      for (const auto* other : {&reference, &ours_lc}) {
        size_t frames = std::min(ours.size(), other->size()) / c.channels;
        std::vector<double> a = BandEnergies(ours, c.channels, ch, frames, 192, 448);
        std::vector<double> b = BandEnergies(*other, c.channels, ch, frames, 192, 448), diff;
        for (size_t i = 0; i < a.size(); ++i) diff.push_back(std::fabs(a[i] - b[i]));
        double median = testsupport::Median(diff);
        std::printf("%-28s channel %d: median band energy difference against %s %.2f dB\n", c.name, ch,
                    other == &reference ? "ffmpeg" : "our AAC decoder", median);
        EXPECT_LE(median, 1.0);
      }
    }
  }
}

TEST(BsacPcm, MoreLayersComeCloserAndStreamFormsAgree) {
  Written full = Make("ladder", Source(44100, 2), "-b:a 64k -cutoff 10000", "");
  std::vector<int16_t> all = Decode(full.bsac);
  double previous = -1000;
  for (int top : {0, 4, 8, 16, 32, 48}) {
    std::string bsac = Dir() + "/ladder" + std::to_string(top) + ".bsac";
    ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/bsacwrite' --top-layer " + std::to_string(top) + " '" + full.aac + "' '" +
                               bsac + "' 2>/dev/null"),
              0);
    double snr = Snr(Decode(bsac), all);
    std::printf("top layer %2d: SNR against the full decode %6.2f dB\n", top, snr);
    EXPECT_GE(snr, previous);
    previous = snr;
  }
  EXPECT_GE(previous, 20.0);
  // Segmented: a top layer past the one the writer picks gives its samples. At 64 kbit/s the
  // segments of every layer below run out, and a bit that one alters at its end must not undo
  // what the layers added.
  struct SegmentedLadder {
    const char* name;
    const char* ffmpeg;
    std::vector<int> tops;
    bool source_of_full = false;  // the source of `full` above
  } ladders[] = {
      {"ladder_segmented", "-b:a 48k -cutoff 9000 -aac_ms 1 -aac_is 0", {0, 8, 32, 48}},
      {"ladder_segmented64", "-b:a 64k -cutoff 10000", {0, 2, 3, 6, 8, 9, 16, 24, 32, 40, 48}, true},
  };
  for (const SegmentedLadder& ladder : ladders) {
    SCOPED_TRACE(ladder.name);
    Written segmented = Make(ladder.name, Source(44100, 2), ladder.ffmpeg, "--segmented");
    std::vector<int16_t> whole = Decode(segmented.bsac);
    double before = -1000;
    for (int top : ladder.tops) {
      std::string bsac = Dir() + "/" + ladder.name + std::to_string(top) + ".bsac";
      ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/bsacwrite' --segmented --top-layer " + std::to_string(top) + " '" +
                                 segmented.aac + "' '" + bsac + "' 2>/dev/null"),
                0);
      double snr = Snr(Decode(bsac), whole);
      std::printf("%s, top layer %2d: SNR against the full decode %6.2f dB\n", ladder.name, top, snr);
      EXPECT_GE(snr, before);
      before = snr;
    }
    EXPECT_EQ(before, 200.0);  // the same samples
    // Every frame's segments carry the lines whole, as one code through the frame does.
    if (ladder.source_of_full) {
      EXPECT_TRUE(whole == all);
    }
  }
  std::string split = Dir() + "/ladder_k3.bsac";
  ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/bsacwrite' --streams 3 '" + full.aac + "' '" + split + "'"), 0);
  EXPECT_TRUE(Decode(split) == all);
}

}  // namespace
