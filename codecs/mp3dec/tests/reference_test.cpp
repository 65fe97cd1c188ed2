// Decodes of streams made by ffmpeg's libmp3lame and by lame against decoders no one here
// wrote: ffmpeg's float decoder (mpg123 for free format, which ffmpeg cannot read). Each case
// reports our SNR, the 16-bit ceiling (the reference rounded to 16 bits) and ffmpeg's own
// fixed-point decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "codecs/mp3dec/tests/fixtures.h"

namespace mp3test {
namespace {

struct Case {
  const char* name;
  const char* encoder;  // "ffmpeg" or "lame"
  const char* options;
  int rate;
  int channels;
  bool transients = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

bool Lame(const Case& c) { return std::string(c.encoder) == "lame"; }
LavfiSource Source(const Case& c) { return c.transients ? TransientsSource(3) : TonesAndNoiseSource(3, c.channels); }
std::string Options(const Case& c) {
  return " -ar " + std::to_string(c.rate) + " -ac " + std::to_string(c.channels) + " -write_xing 0 " + c.options;
}

std::string Make(const Case& c) {
  if (Lame(c)) return LameMp3(c.name, c.rate, c.options);
  return FfmpegMp3(c.name, Source(c).Arguments(), Options(c));
}

const Case kCases[] = {
    Case{"cbr128_44k", "ffmpeg", "-b:a 128k", 44100, 2},
    Case{"vbr_q2_48k", "ffmpeg", "-q:a 2", 48000, 2},
    Case{"stereo_lr", "ffmpeg", "-b:a 128k -joint_stereo 0", 44100, 2},
    Case{"mono_22k", "ffmpeg", "-b:a 32k", 22050, 1},
    Case{"mono_8k", "ffmpeg", "-b:a 16k", 8000, 1},
    Case{"transients", "ffmpeg", "-b:a 128k", 44100, 2, true},
    Case{"lame_freeformat", "lame", "-t --freeformat -b 320", 44100, 2},
    Case{"lame_crc", "lame", "-t -p -b 128", 44100, 2},
    Case{"lame_dual", "lame", "-t -m d -b 192", 44100, 2}
};

bool FreeFormat(const Case& c) { return std::string(c.options).find("freeformat") != std::string::npos; }

// The streams (ffmpeg's in one run), then ffmpeg's reference decodes of all of them in one
// run (a start of ffmpeg costs more than an encode or decode here); each case then finds its
// files kept.
void PrepareAll() {
  static const bool prepared = [] {
    std::vector<FfmpegStream> streams;
    for (const Case& c : kCases)
      if (!Lame(c)) streams.push_back({c.name, Source(c), Options(c)});
    MakeFfmpegStreams(streams);
    std::vector<ReferenceDecode> decodes;
    for (const Case& c : kCases) {
      const std::string mp3 = Make(c);
      if (FreeFormat(c)) continue;
      decodes.push_back({mp3, "mp3float"});
      decodes.push_back({mp3, "mp3", true});
    }
    PrepareFfmpegDecodes(decodes);
    return true;
  }();
  (void)prepared;
}

class Mp3Reference : public ::testing::TestWithParam<Case> {};

TEST_P(Mp3Reference, MatchesTheFloatDecodeWithinTheSixteenBitCeiling) {
  PrepareAll();
  const Case& c = GetParam();
  const std::string mp3 = Make(c);
  ASSERT_FALSE(mp3.empty()) << "the encoder could not make the stream";
  const bool free_format = FreeFormat(c);
  const std::vector<float> ref = free_format ? Mpg123Float(mp3) : FfmpegFloat(mp3);
  ASSERT_FALSE(ref.empty());

  const Decoded ours = DecodeFile(mp3);
  ASSERT_EQ(ours.probe, 0);
  EXPECT_EQ(ours.rate, static_cast<uint32_t>(c.rate));
  EXPECT_EQ(ours.channels, static_cast<uint32_t>(c.channels));
  EXPECT_EQ(ours.pcm.size(), ref.size()) << "sample counts differ";

  const double snr = SnrDb(ours.pcm, ref);
  const double ceiling = CeilingDb(ref);
  double fixed = 0;
  if (!free_format) {
    const std::vector<int16_t> ff = FfmpegS16(mp3, "mp3");
    fixed = SnrDb(ff, ref);
  }
  std::printf("[ snr      ] %-14s ours %.1f dB  ceiling %.1f dB  ffmpeg fixed %.1f dB\n", c.name, snr,
              ceiling, fixed);
  EXPECT_GE(snr, std::min(78.0, ceiling - 4.0));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mp3Reference, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mp3test
