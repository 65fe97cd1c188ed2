// The wmadec tool: bad input is refused with a message, and streams from ffmpeg's encoders
// decode close to ffmpeg's own decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/wma/tests/ffmpeg_compare.h"
#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

TEST(WmadecTool, RefusesBadFilesWithAMessage) {
  const std::string dir = testsupport::FixtureDir("wmadec_bad");
  ASSERT_TRUE(testsupport::WriteFile(dir + "/text.wma", std::vector<uint8_t>(300, 'x')));
  // The start of an ASF header object and nothing more.
  const std::vector<uint8_t> header = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00,
                                       0xAA, 0x00, 0x62, 0xCE, 0x6C, 0xFF, 0x00, 0x00, 0x00};
  ASSERT_TRUE(testsupport::WriteFile(dir + "/cut.wma", header));
  const std::string cases[] = {
      dir + "/text.wma " + dir + "/o.pcm",
      dir + "/cut.wma " + dir + "/o.pcm",
      dir + "/missing.wma " + dir + "/o.pcm",
      "--out 0 " + dir + "/text.wma " + dir + "/o.pcm",
      dir + "/text.wma",
  };
  for (const std::string& args : cases) {
    std::string out;
    EXPECT_EQ(testsupport::Run(testsupport::BinDir() + "/wmadec " + args + " 2>&1", &out), 1) << args;
    EXPECT_NE(out.find("wmadec"), std::string::npos) << args << ": " << out;
  }
}

struct Reference {
  const char* codec;
  int rate, channels, kbps;
};

double ToneLevelDb(const std::vector<double>& x, double freq, int rate) {
  std::complex<double> acc = 0;
  for (size_t i = 0; i < x.size(); ++i) acc += x[i] * std::polar(1.0, -2 * M_PI * freq * i / rate);
  return 20 * std::log10(std::abs(acc) / x.size() + 1e-12);
}

// Streams chosen to cover the three coefficient table sets and both noise decisions.
TEST(WmadecTool, MatchesFfmpegDecodeOfItsEncodersStreams) {
  const Reference refs[] = {
      {"wmav1", 8000, 1, 24},   {"wmav1", 22050, 1, 24},  {"wmav1", 22050, 2, 24},  {"wmav1", 44100, 2, 128},
      {"wmav2", 11025, 1, 24},  {"wmav2", 16000, 2, 32},  {"wmav2", 22050, 1, 24},  {"wmav2", 32000, 2, 24},
      {"wmav2", 32000, 2, 40},
      {"wmav2", 44100, 1, 28},  {"wmav2", 44100, 1, 48},  {"wmav2", 44100, 2, 128}, {"wmav2", 48000, 2, 192},
  };
  const std::string dir = testsupport::FixtureDir("wmadec_ffmpeg");
  auto nameOf = [](const Reference& r) {
    return std::string(r.codec) + "_" + std::to_string(r.rate) + "_" + std::to_string(r.channels) + "_" + std::to_string(r.kbps);
  };
  // ffmpeg encodes every stream in one run, then decodes every one in another (a start of
  // ffmpeg costs more than a short stream here).
  std::vector<testsupport::FfmpegJob> encodes, decodes;
  for (const Reference& r : refs) {
    const std::string wma = dir + "/" + nameOf(r) + ".wma";
    const std::string expr = "0.3*sin(2*PI*440*t)+0.1*sin(2*PI*2500*t)";
    encodes.push_back({"-f lavfi", "aevalsrc=" + expr + ":s=" + std::to_string(r.rate) + ":d=0.5",
                       "-ac " + std::to_string(r.channels) + " -c:a " + r.codec + " -b:a " + std::to_string(r.kbps) + "k", wma});
    decodes.push_back({"", wma, "-f f32le", dir + "/" + nameOf(r) + ".f32"});
  }
  const std::vector<testsupport::FfmpegOutcome> encoded = testsupport::RunFfmpegJobs(encodes, "-hide_banner -loglevel error");
  const std::vector<testsupport::FfmpegOutcome> decoded = testsupport::RunFfmpegJobs(decodes, "-hide_banner -loglevel error");
  for (size_t i = 0; i < std::size(refs); ++i) {
    const Reference& r = refs[i];
    const std::string name = nameOf(r);
    SCOPED_TRACE(name);
    const std::string wma = dir + "/" + name + ".wma";
    ASSERT_EQ(encoded[i].status, 0) << encoded[i].messages;
    ASSERT_EQ(decoded[i].status, 0) << decoded[i].messages;
    std::string out;
    const int rc = testsupport::Run(testsupport::BinDir() + "/wmadec --stats " + wma + " " + dir + "/" + name + ".pcm 2>&1", &out);
    if (rc != 0 && out.find("cannot be decoded (0x80040000)") != std::string::npos)
      GTEST_SKIP() << "the format's code tables are not part of this build";
    ASSERT_EQ(rc, 0) << out;
    // The same PCM whatever the output area: here one sample frame plus half of another.
    const std::string smallOut = dir + "/" + name + ".small.pcm";
    ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/wmadec --out " + std::to_string(3 * r.channels) + " " + wma + " " + smallOut + " >/dev/null"), 0);
    EXPECT_TRUE(testsupport::ReadFile(smallOut) == testsupport::ReadFile(dir + "/" + name + ".pcm"));
    const bool noise = out.find("noise coding on") != std::string::npos;
    const int frame = std::atoi(out.substr(out.find("frame length ") + 13).c_str());
    const int tableSet = std::atoi(out.substr(out.find("table set ") + 10).c_str());
    const std::vector<double> ours = wmatest::ReadPcm16(dir + "/" + name + ".pcm");
    const std::vector<double> theirs = wmatest::ReadF32(dir + "/" + name + ".f32");
    const int ch = r.channels;
    const wmatest::Match m = wmatest::Compare(ours, theirs, ch, 2 * frame);
    const long best = m.lag, n1 = m.oursFrames, n2 = m.theirFrames;
    EXPECT_LE(std::labs(n1 - n2), frame) << "lengths " << n1 << " and " << n2;
    for (int c = 0; c < ch; ++c) {
      std::vector<double> a, b;
      for (long i = std::max(0L, -best); i < std::min(n1, n2 - best); ++i) {
        a.push_back(ours[i * ch + c]);
        b.push_back(theirs[(i + best) * ch + c]);
      }
      const double snr = m.channels[c].snrDb, ceiling = m.channels[c].ceilingDb;
      const double tone1 = ToneLevelDb(a, 440, r.rate) - ToneLevelDb(b, 440, r.rate);
      const double tone2 = ToneLevelDb(a, 2500, r.rate) - ToneLevelDb(b, 2500, r.rate);
      std::printf("%s ch %d: lag %ld, noise %s, table set %d, SNR %.1f dB (16-bit ceiling %.1f), tones %+.2f %+.2f dB\n",
                  name.c_str(), c, best, noise ? "on" : "off", tableSet, snr, ceiling, tone1, tone2);
      if (noise) {
        EXPECT_NEAR(tone1, 0.0, 0.5);
        EXPECT_NEAR(tone2, 0.0, 0.5);
        EXPECT_GE(snr, 35.0);
      } else {
        EXPECT_GE(snr, std::min(76.0, ceiling - 7.0));
      }
    }
  }
}

}  // namespace
