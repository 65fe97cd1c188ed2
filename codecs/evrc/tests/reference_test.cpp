// Our decode against ffmpeg's on the same writer-made packets, ffmpeg reading
// them from a 3G2 track (its QCP reader drops erasure packets).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "codecs/evrc/internal/evrc.h"
#include "codecs/qcelp/qcp_file.h"
#include "codecs/speechwrite/speechwrite.h"
#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

struct Comparison {
  double medianFrameSnr = 0, medianEnergyDiff = 0, streamSnr = 0;
  double medianVoicedSnr = NAN;  // over the full- and half-rate packets' frames only
  size_t ours = 0, theirs = 0;
  std::string ffmpegLog, decoderLog;
};

// The packets of a QCP file without the post filter, straight through the packet decoder
// (the rate octets of our files are the rate codes).
std::vector<int16_t> DecodeWithoutPostFilter(const qcelp::QcpFile& qcp) {
  std::vector<int16_t> pcm;
  evrc::State state;
  if (evrc::StateInit(&state) != 0) return pcm;
  for (size_t p = 0; p < qcp.packets.size();) {
    const int n = qcelp::QcpPayloadBytes(qcelp::QcpCodec::kEvrc, qcp.packets[p]);
    if (n < 0 || p + 1 + n > qcp.packets.size()) break;
    uint8_t data[22] = {};
    std::copy_n(qcp.packets.begin() + p + 1, n, data);
    const int rate = evrc::DataOctets(qcp.packets[p]) == n && n > 0 ? int(qcp.packets[p]) : int(evrc::kErasure);
    pcm.resize(pcm.size() + evrc::kFrame);
    evrc::DecodePacket(data, rate, false, pcm.data() + pcm.size() - evrc::kFrame, &state);
    p += 1 + n;
  }
  evrc::StateFree(&state);
  return pcm;
}

// A case's files: the writer's packets, our decode and the 3G2 file ffmpeg reads.
struct Prepared {
  std::string base;
  bool postFilter = true;
  std::string decoderLog;
};

// postFilter off: ffmpeg's decoder without its post filter against ours without it. The
// 3G2 file's decode by ffmpeg is the returned job.
testsupport::FfmpegJob Prepare(const std::string& name, const std::string& writerArgs, bool postFilter, Prepared* p) {
  p->base = testsupport::FixtureDir("evrc_ref") + "/" + name;
  p->postFilter = postFilter;
  const std::string& base = p->base;
  EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "speechwrite evrc " + writerArgs + " -o " + base + ".qcp"), 0);
  if (postFilter) {
    EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "evrcdec " + base + ".qcp " + base + ".ours.pcm", &p->decoderLog), 0);
  }
  EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "mp4write -o " + base + ".3g2 --audio " + base + ".qcp --brand 3g2 >/dev/null"), 0);
  return {std::string("-threads 1") + (postFilter ? "" : " -postfilter 0"), base + ".3g2", "-f s16le", base + ".ff.pcm"};
}

// ffmpeg's decodes of the cases' files: the streams that must decode without a word in one
// run (a start of ffmpeg costs more than these decodes), each damaged one alone; the notes
// every file draws (short packets, repeats) left out.
std::vector<testsupport::FfmpegOutcome> FfmpegDecodes(const std::vector<testsupport::FfmpegJob>& jobs,
                                                      const std::vector<bool>& damaged) {
  std::vector<testsupport::FfmpegJob> clean;
  for (size_t i = 0; i < jobs.size(); ++i)
    if (!damaged[i]) clean.push_back(jobs[i]);
  const std::vector<std::string> notes = {"too small for the claimed", "repeated"};
  const std::vector<testsupport::FfmpegOutcome> together = testsupport::RunFfmpegJobs(clean, "-v warning", notes);
  std::vector<testsupport::FfmpegOutcome> outcomes;
  for (size_t i = 0, c = 0; i < jobs.size(); ++i)
    outcomes.push_back(damaged[i] ? testsupport::RunFfmpegJobs({jobs[i]}, "-v warning", notes).front() : together[c++]);
  return outcomes;
}

Comparison Compare(const Prepared& p, const testsupport::FfmpegOutcome& ffmpeg) {
  const std::string& base = p.base;
  Comparison c;
  c.decoderLog = p.decoderLog;
  c.ffmpegLog = ffmpeg.messages;
  EXPECT_EQ(ffmpeg.status, 0) << base << ": " << ffmpeg.messages;
  std::vector<uint8_t> file;
  qcelp::QcpFile qcp;
  std::string why;
  EXPECT_TRUE(qcelp::ReadFileBytes(base + ".qcp", &file) && qcelp::ParseQcp(file, &qcp, &why)) << why;
  const auto a = p.postFilter ? testsupport::ReadPcm16(base + ".ours.pcm") : DecodeWithoutPostFilter(qcp);
  const auto b = testsupport::ReadPcm16(base + ".ff.pcm");
  c.ours = a.size(), c.theirs = b.size();
  // Each packet's rate octet, frame by frame.
  std::vector<uint8_t> rates;
  for (size_t p = 0; p < qcp.packets.size();) {
    const int n = qcelp::QcpPayloadBytes(qcelp::QcpCodec::kEvrc, qcp.packets[p]);
    if (n < 0) break;
    rates.push_back(qcp.packets[p]);
    p += 1 + n;
  }
  std::vector<double> snr, de, voiced;
  double signal = 0, error = 0;
  for (size_t f = 0; (f + 1) * 160 <= std::min(a.size(), b.size()); ++f) {
    double ea = 0, eb = 0, err = 0;
    for (size_t i = f * 160; i < (f + 1) * 160; ++i)
      ea += double(a[i]) * a[i], eb += double(b[i]) * b[i], err += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    signal += eb, error += err;
    snr.push_back(10 * std::log10((eb + 1) / (err + 1)));
    if (f < rates.size() && (rates[f] == 4 || rates[f] == 3)) voiced.push_back(snr.back());
    de.push_back(std::fabs(10 * std::log10((ea + 160) / (eb + 160))));
  }
  c.medianFrameSnr = testsupport::Median(snr);
  c.medianEnergyDiff = testsupport::Median(de);
  if (!voiced.empty()) c.medianVoicedSnr = testsupport::Median(voiced);
  c.streamSnr = 10 * std::log10((signal + 1) / (error + 1));
  return c;
}

// Each named case (writer arguments) prepared, then ffmpeg's decodes of all of them, then
// compared; a case named "damaged..." draws ffmpeg's complaints and is decoded alone.
std::vector<Comparison> CompareAll(const std::vector<std::pair<std::string, std::string>>& namesAndArgs, bool postFilter) {
  std::vector<Prepared> prepared(namesAndArgs.size());
  std::vector<testsupport::FfmpegJob> jobs;
  std::vector<bool> damaged;
  for (size_t i = 0; i < namesAndArgs.size(); ++i) {
    jobs.push_back(Prepare(namesAndArgs[i].first, namesAndArgs[i].second, postFilter, &prepared[i]));
    damaged.push_back(namesAndArgs[i].first.rfind("damaged", 0) == 0);
  }
  const std::vector<testsupport::FfmpegOutcome> decodes = FfmpegDecodes(jobs, damaged);
  std::vector<Comparison> compared;
  for (size_t i = 0; i < namesAndArgs.size(); ++i) compared.push_back(Compare(prepared[i], decodes[i]));
  return compared;
}

TEST(EvrcReference, StreamsFollowFfmpeg) {
  if (testsupport::Run("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  if (testsupport::Run("test -x " + (testsupport::BinDir() + "/") + "mp4write") != 0) GTEST_SKIP() << "no mp4write";
  // Writer speech at two levels: half rate for the quiet one, full rate for the loud one.
  const std::string wav = testsupport::FixtureDir("evrc_ref") + "/vowels.wav";
  std::vector<int16_t> vowels = speechwrite::SyntheticVowels(16000);
  ASSERT_TRUE(testsupport::WriteWav16(wav, vowels, 8000));
  for (auto& v : vowels) v = int16_t(std::clamp(v * 4, -32768, 32767));
  ASSERT_TRUE(testsupport::WriteWav16(wav + ".loud.wav", vowels, 8000));
  struct Case {
    const char* name;
    std::string args;
    double minSnr;  // NaN: noise frames, energy only
    double maxEnergyDiff;
    const char* onlyRates = nullptr;  // the decoder's count line when --rates limits the writer
    double minVoicedSnr = std::nan("");  // over the full- and half-rate frames of mixed streams
  } cases[] = {
      // ffmpeg's post filter looks for its pitch stage's delay over the whole delay range, ours
      // within 3 of the decoded delay, so where a farther delay correlates better the two part
      // and agree only to about 15 dB on that subframe; hence floors well below those without it.
      {"full", "--random 11 --frames 100 --rates full", 22.0, 1.0},
      {"half", "--random 12 --frames 100 --rates half", 21.0, 1.0},
      {"eighth", "--random 13 --frames 100 --rates eighth", std::nan(""), 4.0},
      {"mixed", "--random 15 --frames 100 --rates full,half,eighth", 15.0, 1.0, nullptr, 18.0},
      {"speech", "--speech " + wav, 15.0, 1.0, nullptr, 18.0},
      {"loud", "--speech " + wav + ".loud.wav", 15.0, 1.0, nullptr, 18.0},
      {"speech-half", "--speech " + wav + ".loud.wav --rates half", 15.0, 1.0, "full 0, half 100, eighth 0"},
      {"speech-full", "--speech " + wav + " --rates full", 15.0, 1.0, "full 100, half 0, eighth 0"},
      {"damaged", "--random 16 --frames 100 --rates full,half,eighth --damage 3", 8.0, 2.0, nullptr, 15.0},
  };
  std::vector<std::pair<std::string, std::string>> runs;
  for (const Case& k : cases) runs.emplace_back(k.name, k.args);
  const std::vector<Comparison> compared = CompareAll(runs, true);
  for (const Case& k : cases) {
    const Comparison& c = compared[&k - cases];
    EXPECT_EQ(c.ours, c.theirs) << k.name;
    if (std::string(k.name) != "damaged") {
      EXPECT_EQ(c.ours, 100u * 160) << k.name;
      EXPECT_EQ(c.ffmpegLog.find("erasure"), std::string::npos) << k.name << ": " << c.ffmpegLog;
    }
    if (!std::isnan(k.minSnr)) {
      EXPECT_GE(c.medianFrameSnr, k.minSnr) << k.name;
    }
    EXPECT_LE(c.medianEnergyDiff, k.maxEnergyDiff) << k.name;
    if (!std::isnan(k.minVoicedSnr)) {
      EXPECT_GE(c.medianVoicedSnr, k.minVoicedSnr) << k.name;
    }
    if (k.onlyRates) {
      EXPECT_NE(c.decoderLog.find(k.onlyRates), std::string::npos) << k.name << ": " << c.decoderLog;
    }
    std::printf(
        "%s: median frame SNR %.1f dB (full- and half-rate frames %.1f dB), median |energy difference| %.2f dB, "
        "stream SNR %.1f dB\n",
        k.name, c.medianFrameSnr, c.medianVoicedSnr, c.medianEnergyDiff, c.streamSnr);
  }
}

TEST(EvrcReference, StagesBeforeThePostFilterFollowFfmpeg) {
  // Without the post filter (whose pitch stage ffmpeg searches over other delays) the
  // excitation, concealment and synthesis follow ffmpeg's floating point to the rounding
  // of our 16-bit formats; a fault in any of them costs far more than these margins.
  if (testsupport::Run("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  if (testsupport::Run("test -x " + (testsupport::BinDir() + "/") + "mp4write") != 0) GTEST_SKIP() << "no mp4write";
  const std::string wav = testsupport::FixtureDir("evrc_ref") + "/vowels-nopf.wav";
  ASSERT_TRUE(testsupport::WriteWav16(wav, speechwrite::SyntheticVowels(16000), 8000));
  struct Case {
    const char* name;
    std::string args;
    double minVoicedSnr;  // median over the full- and half-rate frames
  } cases[] = {
      {"full-nopf", "--random 11 --frames 100 --rates full", 34.0},
      {"half-nopf", "--random 12 --frames 100 --rates half", 33.0},
      {"mixed-nopf", "--random 15 --frames 100 --rates full,half,eighth", 30.0},
      {"speech-nopf", "--speech " + wav, 40.0},
      {"damaged-nopf", "--random 16 --frames 100 --rates full,half,eighth --damage 3", 24.0},
  };
  std::vector<std::pair<std::string, std::string>> runs;
  for (const Case& k : cases) runs.emplace_back(k.name, k.args);
  const std::vector<Comparison> compared = CompareAll(runs, false);
  for (const Case& k : cases) {
    const Comparison& c = compared[&k - cases];
    EXPECT_EQ(c.ours, c.theirs) << k.name;
    EXPECT_GE(c.medianVoicedSnr, k.minVoicedSnr) << k.name;
    std::printf("%s: median frame SNR %.1f dB (full- and half-rate frames %.1f dB) without the post filter\n",
                k.name, c.medianFrameSnr, c.medianVoicedSnr);
  }
}

}  // namespace

namespace {

TEST(EvrcTool, CountsPacketsAndRefusesBadFiles) {
  const std::string dir = testsupport::FixtureDir("evrc_tool");
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "speechwrite evrc --random 3 --frames 30 --rates full,half,eighth --damage 1 -o " +
                             dir + "/d.qcp"),
            0);
  std::string out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "evrcdec " + dir + "/d.qcp " + dir + "/d.pcm", &out), 0);
  EXPECT_NE(out.find("packets: full "), std::string::npos) << out;
  EXPECT_NE(out.find("erasures concealed "), std::string::npos) << out;
  const auto pcm = testsupport::ReadPcm16(dir + "/d.pcm");
  EXPECT_EQ(pcm.size() % 160, 0u);
  EXPECT_GE(pcm.size(), 30u * 160);
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "speechwrite qcelp --random 3 --frames 3 -o " + dir + "/q.qcp"), 0);
  testsupport::WriteFile(dir + "/junk.qcp", {'R', 'I', 'F', 'F', 1, 2});
  for (const std::string bad : {"/q.qcp", "/junk.qcp", "/missing.qcp"}) {
    EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "evrcdec " + dir + bad + " " + dir + "/x.pcm 2>&1", &out), 1) << bad;
    EXPECT_NE(out.find("evrcdec: "), std::string::npos) << bad << ": " << out;
  }
}

}  // namespace
