// Writer streams that carry every plane of AAC-LC sources, decoded by bsacdec, against
// ffmpeg's decode of the source and against our own AAC decoder; the layer ladder; the
// K-stream form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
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

struct SourceCase {
  const char* name;
  int rate, channels;
  const char* ffmpeg;
  const char* write;
  const char* shows;  // text the spectra log must hold
  const char* source = nullptr;  // a lavfi source in place of the default
  double least_snr = 45.0;
};

const SourceCase kSourceCases[] = {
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

struct NoiseCase {
  const char* name;
  int channels;
  const char* source;
  const char* ffmpeg;
};

const NoiseCase kNoiseCases[] = {
    {"stereo 44.1k", 2,
     "aevalsrc=0.3*(random(0)-0.5)+0.1*sin(2*PI*440*t)|0.25*(random(1)-0.5)+0.1*sin(2*PI*660*t):d=0.5:s=44100",
     "-b:a 64k -aac_pns 1 -aac_ms 1"},
    {"mono long", 1, "aevalsrc=0.3*(random(0)-0.5)+0.1*sin(2*PI*440*t):d=0.5:s=44100", "-b:a 32k -aac_pns 1"},
    {"mono 44.1k short windows", 1,
     "aevalsrc=0.4*(random(0)-0.5)*exp(-mod(t\\,0.05)*80)+0.05*(random(1)-0.5):d=0.5:s=44100",
     "-b:a 24k -aac_pns 1 -aac_tns 1"},
};

// One of ffmpeg's AAC-LC encodes that the tests re-code: NAME.aac from a lavfi source, and
// ffmpeg's decode of it, NAME.ref.pcm, for those compared with ffmpeg's output.
struct Encode {
  std::string name, source, ffmpeg;
  bool decoded;
};

std::vector<Encode> Encodes() {
  std::vector<Encode> all;
  for (const SourceCase& c : kSourceCases)
    all.push_back({std::to_string(&c - kSourceCases), c.source ? c.source : Source(c.rate, c.channels), c.ffmpeg, true});
  // Anti-phase content above the cutoff of M/S coding drives the encoder to out-of-phase bands.
  all.push_back({"phase",
                 "aevalsrc=0.2*sin(2*PI*440*t)+0.1*(random(0)-0.5)|-0.2*sin(2*PI*440*t)-0.05*(random(0)-0.5):d=0.5:s=44100",
                 "-b:a 40k -cutoff 12000 -aac_ms 0 -aac_is 1", true});
  for (const NoiseCase& c : kNoiseCases)
    all.push_back({"pns" + std::to_string(&c - kNoiseCases), c.source, c.ffmpeg, true});
  all.push_back({"ladder", Source(44100, 2), "-b:a 64k -cutoff 10000", false});
  all.push_back({"ladder_segmented", Source(44100, 2), "-b:a 48k -cutoff 9000 -aac_ms 1 -aac_is 0", false});
  all.push_back({"ladder_segmented64", Source(44100, 2), "-b:a 64k -cutoff 10000", false});
  return all;
}

// Every encode of Encodes() in one ffmpeg run and every decode in another, on the first call
// (a start of ffmpeg costs more than an encode or decode here); what ffmpeg said of `name`'s
// encode and decode.
std::vector<testsupport::FfmpegOutcome> Encoded(const std::string& name) {
  static const std::map<std::string, std::vector<testsupport::FfmpegOutcome>> outcomes = [] {
    const std::vector<Encode> all = Encodes();
    std::vector<testsupport::FfmpegJob> encodes, decodes;
    std::vector<std::string> decoded_names;
    for (const Encode& e : all) {
      encodes.push_back({"-f lavfi", e.source, "-c:a aac -aac_pns 0 " + e.ffmpeg + " -flags +bitexact -f adts",
                         Dir() + "/" + e.name + ".aac"});
      if (e.decoded) {
        decodes.push_back({"", encodes.back().output, "-f s16le", Dir() + "/" + e.name + ".ref.pcm"});
        decoded_names.push_back(e.name);
      }
    }
    const std::vector<testsupport::FfmpegOutcome> encoded = testsupport::RunFfmpegJobs(encodes);
    const std::vector<testsupport::FfmpegOutcome> decoded = testsupport::RunFfmpegJobs(decodes);
    std::map<std::string, std::vector<testsupport::FfmpegOutcome>> by_name;
    for (size_t i = 0; i < all.size(); ++i) by_name[all[i].name].push_back(encoded[i]);
    for (size_t i = 0; i < decoded_names.size(); ++i) by_name[decoded_names[i]].push_back(decoded[i]);
    return by_name;
  }();
  return outcomes.at(name);
}

// Re-codes the encode `name` of Encodes(); every plane must be carried.
Written Make(const std::string& name, const std::string& write) {
  Written w{Dir() + "/" + name + ".aac", Dir() + "/" + name + ".bsac", Dir() + "/" + name + ".txt"};
  for (const testsupport::FfmpegOutcome& o : Encoded(name)) EXPECT_EQ(o.status, 0) << name << ": " << o.messages;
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
  for (const SourceCase& c : kSourceCases) {
    SCOPED_TRACE(c.name);
    std::string name = std::to_string(&c - kSourceCases);
    Written w = Make(name, c.write);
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
  Written w = Make("phase", "");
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
  for (const NoiseCase& c : kNoiseCases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("pns") + std::to_string(&c - kNoiseCases);
    std::string written_log = Dir() + "/" + name + ".written.txt";
    Written w = Make(name, "--spectra '" + written_log + "'");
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
  Written full = Make("ladder", "");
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
    const char* name;  // its encode among Encodes()
    std::vector<int> tops;
    bool source_of_full = false;  // the source of `full` above
  } ladders[] = {
      {"ladder_segmented", {0, 8, 32, 48}},
      {"ladder_segmented64", {0, 2, 3, 6, 8, 9, 16, 24, 32, 40, 48}, true},
  };
  for (const SegmentedLadder& ladder : ladders) {
    SCOPED_TRACE(ladder.name);
    Written segmented = Make(ladder.name, "--segmented");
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
