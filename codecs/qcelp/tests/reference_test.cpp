// Our decode against ffmpeg's on the same writer-made packets (ffmpeg reads the
// QCP file; it drops nothing from streams of good packets).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "codecs/qcelp/qcp_file.h"
#include "codecs/speechwrite/speechwrite.h"
#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

struct Comparison {
  double medianFrameSnr, medianEnergyDiff, streamSnr;
  double wholeFrameSnr;  // median frame SNR with ffmpeg's postfilter layout
  size_t ours, theirs;
  std::string ffmpegLog, decoderLog;
};

struct FrameFigures {
  double medianSnr, medianEnergyDiff, streamSnr;
};

FrameFigures Figures(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  std::vector<double> snr, de;
  double signal = 0, error = 0;
  for (size_t f = 0; (f + 1) * 160 <= std::min(a.size(), b.size()); ++f) {
    double ea = 0, eb = 0, err = 0;
    for (size_t i = f * 160; i < (f + 1) * 160; ++i) {
      ea += double(a[i]) * a[i], eb += double(b[i]) * b[i], err += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    signal += eb, error += err;
    snr.push_back(10 * std::log10((eb + 1) / (err + 1)));
    de.push_back(std::fabs(10 * std::log10((ea + 160) / (eb + 160))));
  }
  return {testsupport::Median(snr), testsupport::Median(de), 10 * std::log10((signal + 1) / (error + 1))};
}

// Each case's stream from the writer and our decodes of it, then ffmpeg's decodes of all of
// them in one run (a start of ffmpeg costs more than these decodes), its notes on the format
// (a missing bit-rate byte, repeats, estimated durations) left out.
std::vector<Comparison> Compare(const std::vector<std::pair<std::string, std::string>>& namesAndArgs) {
  const std::string dir = testsupport::FixtureDir("qcelp_ref");
  std::vector<Comparison> out(namesAndArgs.size());
  std::vector<testsupport::FfmpegJob> jobs;
  for (size_t i = 0; i < namesAndArgs.size(); ++i) {
    const std::string& name = namesAndArgs[i].first;
    const std::string qcp = dir + "/" + name + ".qcp", ours = dir + "/" + name + ".ours.pcm";
    EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "speechwrite qcelp " + namesAndArgs[i].second + " -o " + qcp), 0);
    EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "qcelpdec " + qcp + " " + ours, &out[i].decoderLog), 0);
    jobs.push_back({"", qcp, "-f s16le -ac 1 -ar 8000", dir + "/" + name + ".ff.pcm"});
  }
  const std::vector<testsupport::FfmpegOutcome> decodes =
      testsupport::RunFfmpegJobs(jobs, "-v warning", {"Bitrate byte missing", "repeated", "Estimating"});
  for (size_t i = 0; i < namesAndArgs.size(); ++i) {
    const std::string& name = namesAndArgs[i].first;
    const std::string qcp = dir + "/" + name + ".qcp", ours = dir + "/" + name + ".ours.pcm",
                      theirs = dir + "/" + name + ".ff.pcm";
    Comparison& c = out[i];
    EXPECT_EQ(decodes[i].status, 0) << name << ": " << decodes[i].messages;
    c.ffmpegLog = decodes[i].messages;
    const auto a = testsupport::ReadPcm16(ours), b = testsupport::ReadPcm16(theirs);
    c.ours = a.size(), c.theirs = b.size();
    const FrameFigures f = Figures(a, b);
    c.medianFrameSnr = f.medianSnr, c.medianEnergyDiff = f.medianEnergyDiff, c.streamSnr = f.streamSnr;
    EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "qcelpdec --whole-frame-postfilter " + qcp + " " + ours), 0);
    c.wholeFrameSnr = Figures(testsupport::ReadPcm16(ours), b).medianSnr;
  }
  return out;
}

TEST(QcelpReference, RandomStreamsOfEachRateFollowFfmpeg) {
  if (testsupport::Run("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    const char* name;
    const char* args;
    double minSnr;
    double minWholeFrameSnr;  // every stage but the postfilter's layout agrees
  } cases[] = {
      {"full", "--random 11 --frames 150 --rates full", 12.0, 36.0},
      {"half", "--random 12 --frames 150 --rates half", 8.0, 30.0},
      {"quarter", "--random 14 --frames 150 --rates quarter", 8.0, 23.0},
      {"eighth", "--random 13 --frames 150 --rates eighth", 8.0, 12.0},  // a few units of amplitude
      {"mixed", "--random 15 --frames 150 --rates full,half,quarter,eighth", 8.0, 32.0},
  };
  std::vector<std::pair<std::string, std::string>> runs;
  for (const Case& k : cases) runs.emplace_back(k.name, k.args);
  const std::vector<Comparison> compared = Compare(runs);
  for (const Case& k : cases) {
    const Comparison& c = compared[&k - cases];
    EXPECT_EQ(c.ours, 150u * 160) << k.name;
    EXPECT_EQ(c.theirs, c.ours) << k.name;
    EXPECT_EQ(c.ffmpegLog, "") << k.name << ": ffmpeg found bad frames";
    EXPECT_GE(c.medianFrameSnr, k.minSnr) << k.name;
    EXPECT_GE(c.wholeFrameSnr, k.minWholeFrameSnr) << k.name;
    EXPECT_LE(c.medianEnergyDiff, 1.0) << k.name;
    std::printf("%s: median frame SNR %.1f dB (%.1f dB with the whole-frame postfilter), median |energy difference| "
                "%.2f dB, stream SNR %.1f dB\n",
                k.name, c.medianFrameSnr, c.wholeFrameSnr, c.medianEnergyDiff, c.streamSnr);
  }
}

TEST(QcelpReference, WriterSpeechFollowsFfmpeg) {
  if (testsupport::Run("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string wav = testsupport::FixtureDir("qcelp_ref") + "/vowels.wav";
  ASSERT_TRUE(testsupport::WriteWav16(wav, speechwrite::SyntheticVowels(16000), 8000));
  struct Case {
    const char* name;
    const char* rates;
    const char* counts;  // the decoder's count line when --rates limits the writer
  } cases[] = {
      {"speech", "", nullptr},
      {"speech-full", " --rates full", "full 100, half 0, quarter 0, eighth 0"},
  };
  std::vector<std::pair<std::string, std::string>> runs;
  for (const Case& k : cases) runs.emplace_back(k.name, "--speech " + wav + k.rates);
  const std::vector<Comparison> compared = Compare(runs);
  for (const Case& k : cases) {
    const Comparison& c = compared[&k - cases];
    EXPECT_EQ(c.ours, 100u * 160) << k.name;
    EXPECT_EQ(c.theirs, c.ours) << k.name;
    EXPECT_EQ(c.ffmpegLog, "") << k.name;
    EXPECT_GE(c.medianFrameSnr, 15.0) << k.name;
    EXPECT_LE(c.medianEnergyDiff, 1.0) << k.name;
    if (k.counts) {
      EXPECT_NE(c.decoderLog.find(k.counts), std::string::npos) << k.name << ": " << c.decoderLog;
    }
    EXPECT_GE(c.wholeFrameSnr, 40.0) << k.name;
    std::printf("%s: median frame SNR %.1f dB (%.1f dB with the whole-frame postfilter), median |energy difference| "
                "%.2f dB, stream SNR %.1f dB\n",
                k.name, c.medianFrameSnr, c.wholeFrameSnr, c.medianEnergyDiff, c.streamSnr);
  }
}

TEST(QcelpReference, DamagedStreamGivesOneFramePerPacket) {
  const std::string dir = testsupport::FixtureDir("qcelp_ref");
  const std::string qcp = dir + "/damaged.qcp", pcm = dir + "/damaged.pcm";
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "speechwrite qcelp --random 21 --frames 120 --rates full,half,eighth --damage 4 -o " + qcp), 0);
  std::string out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "qcelpdec " + qcp + " " + pcm, &out), 0);
  EXPECT_EQ(testsupport::ReadPcm16(pcm).size(), 120u * 160);
  EXPECT_NE(out.find("blank "), std::string::npos);
  EXPECT_EQ(out.find("blank 0,"), std::string::npos) << out;
  EXPECT_EQ(out.find("erasure 0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("invalid packets concealed 0"), std::string::npos) << out;
}

TEST(QcelpReference, ToolRejectsBadFiles) {
  const std::string dir = testsupport::FixtureDir("qcelp_ref");
  testsupport::WriteFile(dir + "/junk.qcp", std::vector<uint8_t>(100, 0x41));
  std::string out;
  EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "qcelpdec " + dir + "/junk.qcp " + dir + "/junk.pcm 2>&1", &out), 1);
  EXPECT_NE(out.find("not a QCP file"), std::string::npos) << out;
  EXPECT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "qcelpdec " + dir + "/missing.qcp " + dir + "/junk.pcm 2>/dev/null"), 1);
}

}  // namespace

namespace {

TEST(QcelpReference, Damaged3g2TwinDecodesToTheSameLengthInFfmpeg) {
  if (testsupport::Run("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  if (testsupport::Run("test -x " + (testsupport::BinDir() + "/") + "mp4write") != 0) GTEST_SKIP() << "mp4write not built";
  const std::string dir = testsupport::FixtureDir("qcelp_ref");
  const std::string qcp = dir + "/twin.qcp", g2 = dir + "/twin.3g2", ours = dir + "/twin.pcm", ff = dir + "/twin.ff.pcm";
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "speechwrite qcelp --random 8 --frames 80 --rates full,half,quarter,eighth --damage 6 -o " + qcp), 0);
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "mp4write -o " + g2 + " --audio " + qcp + " --brand 3g2 >/dev/null"), 0);
  std::string probe;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries stream=codec_name,codec_tag_string,nb_frames -of csv=p=0 " + g2, &probe), 0);
  EXPECT_EQ(probe, "qcelp,mp4a,80\n");
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "qcelpdec " + qcp + " " + ours + " >/dev/null"), 0);
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v quiet -y -i " + g2 + " -f s16le -ac 1 -ar 8000 " + ff), 0);
  EXPECT_EQ(testsupport::ReadPcm16(ours).size(), 80u * 160);
  EXPECT_EQ(testsupport::ReadPcm16(ff).size(), testsupport::ReadPcm16(ours).size());
}

}  // namespace

namespace {

TEST(QcelpReference, EvrcQcpBecomesAnEvrcTrack) {
  if (testsupport::Run("ffprobe -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
  if (testsupport::Run("test -x " + (testsupport::BinDir() + "/") + "mp4write") != 0) GTEST_SKIP() << "mp4write not built";
  qcelp::QcpFile file;
  file.codec = qcelp::QcpCodec::kEvrc;
  for (int i = 0; i < 20; ++i) {
    const uint8_t rate = i % 2 ? 4 : 1;
    file.packets.push_back(rate);
    for (int b = 0; b < qcelp::QcpPayloadBytes(file.codec, rate); ++b) file.packets.push_back(uint8_t(i * 31 + b));
  }
  const std::string dir = testsupport::FixtureDir("qcelp_ref");
  ASSERT_TRUE(testsupport::WriteFile(dir + "/evrc.qcp", qcelp::BuildQcp(file)));
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "mp4write -o " + dir + "/evrc.3g2 --audio " + dir + "/evrc.qcp --brand 3g2 >/dev/null"), 0);
  std::string probe;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries stream=codec_name,codec_tag_string,nb_frames -of csv=p=0 " +
                                 dir + "/evrc.3g2",
                             &probe),
            0);
  EXPECT_EQ(probe, "evrc,sevc,20\n");
}

}  // namespace
