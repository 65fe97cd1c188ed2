// Layers I and II, and the Layer III features of the writer's streams, against decoders no one
// here wrote: Layer II from ffmpeg's mp2 encoder at every rate and across the allocation
// tables, and from libtwolame in joint stereo, dual channel and with CRC; Layer I and Layer
// III from mpawrite. The reference is ffmpeg's float decoder, or mpg123 where ffmpeg cannot
// read the stream (free format) or departs from the standard (the long part of mixed blocks,
// which takes the normal window in the standard and in mpg123). Each case reports our SNR,
// the 16-bit ceiling and, for Layers I and II, ffmpeg's fixed-point decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <unistd.h>

#include "codecs/mp3dec/tests/fixtures.h"
#include "tools/testsupport/ffmpeg_jobs.h"

namespace mp3test {
namespace {

enum class Maker { kFfmpeg, kWriter };
enum class RefDecoder { kFfmpeg, kMpg123 };

struct Case {
  const char* name;
  Maker maker;
  const char* arguments;  // ffmpeg's encoder options, or mpawrite's
  int rate = 0, channels = 0;  // of the ffmpeg source
  RefDecoder reference = RefDecoder::kFfmpeg;
  // ffmpeg reads the stream and finds nothing to say with its CRC check on. Not for free
  // format (which it cannot read) nor Layer I joint stereo with CRC (it protects 256 bits
  // whatever the bound; the standard protects the allocation fields sent).
  bool ffmpeg_silent = true;
  // SNR is held to the aim. Not for MPEG-2 intensity stereo with illegal positions, where
  // ffmpeg and mpg123 take a field's largest value as a position (and differ from each other
  // above position 30) while this decoder leaves such bands out of intensity stereo.
  bool held = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// About -20 dBFS.
LavfiSource Source(const Case& c) { return TonesAndNoiseSource(2, c.channels, 0.45); }
std::string Rate(const Case& c) { return " -ar " + std::to_string(c.rate) + " -ac " + std::to_string(c.channels); }

std::string Make(const Case& c) {
  if (c.maker == Maker::kWriter) return Mpawrite(c.name, c.arguments);
  return FfmpegMp2(c.name, Source(c).Arguments() + Rate(c), c.arguments);
}

const char* const kFloatDecoders[4] = {"", "mp1float", "mp2float", "mp3float"};

// The layer of the first frame (free format included).
int Layer(const std::vector<uint8_t>& stream) {
  for (size_t i = 0; i + 1 < stream.size(); ++i) {
    if (stream[i] == 0xFF && (stream[i + 1] & 0xE0) == 0xE0 && (stream[i + 1] & 6)) return 4 - ((stream[i + 1] >> 1) & 3);
  }
  return 0;
}

// What ffmpeg says reading the stream with its CRC check on (kept beside the stream).
std::string FfmpegSays(const std::string& path) {
  const std::string said = path + ".crccheck.txt";
  if (ReadFile(said).empty()) {
    const std::string tmp = said + ".tmp" + std::to_string(::getpid());
    testsupport::Run("(echo '['; ffmpeg -nostdin -v error -err_detect crccheck -i \"" + path + "\" -f null - 2>&1; echo ']') > \"" +
                     tmp + "\" && mv \"" + tmp + "\" \"" + said + "\"");
  }
  const std::vector<uint8_t> bytes = ReadFile(said);
  std::string text(bytes.begin(), bytes.end());
  return text.size() >= 4 ? text.substr(2, text.size() - 4) : text;  // inside "[\n" and "]\n"
}

constexpr Maker F = Maker::kFfmpeg;
constexpr Maker W = Maker::kWriter;

const Case kCases[] = {
    // Layer II from ffmpeg: tables a (48 kHz; 56 to 80 kbit/s per channel elsewhere),
    // b, c, d and the lower sampling frequencies.
    Case{"mp2_48k_192k", F, "-c:a mp2 -b:a 192k", 48000, 2},
    Case{"mp2_44k_192k", F, "-c:a mp2 -b:a 192k", 44100, 2},
    Case{"mp2_44k_384k", F, "-c:a mp2 -b:a 384k", 44100, 2},
    Case{"mp2_32k_112k", F, "-c:a mp2 -b:a 112k", 32000, 2},
    Case{"mp2_44k_96k", F, "-c:a mp2 -b:a 96k", 44100, 2},
    Case{"mp2_48k_mono_48k", F, "-c:a mp2 -b:a 48k", 48000, 1},
    Case{"mp2_32k_mono_48k", F, "-c:a mp2 -b:a 48k", 32000, 1},
    Case{"mp2_24k_96k", F, "-c:a mp2 -b:a 96k", 24000, 2},
    Case{"mp2_22k_mono_32k", F, "-c:a mp2 -b:a 32k", 22050, 1},
    Case{"mp2_16k_64k", F, "-c:a mp2 -b:a 64k", 16000, 2},
    Case{"twolame_joint", F, "-c:a libtwolame -b:a 128k -mode joint_stereo", 48000, 2},
    Case{"twolame_dual", F, "-c:a libtwolame -b:a 192k -mode dual_channel", 44100, 2},
    Case{"twolame_crc", F, "-c:a libtwolame -b:a 160k -error_protection 1", 32000, 2},
    Case{"twolame_joint_crc", F, "-c:a libtwolame -b:a 112k -mode joint_stereo -error_protection 1", 44100, 2},
    // Layer I from the writer.
    Case{"l1_44k_stereo", W, "--layer 1 --version 1 --rate 44100 --mode stereo --bitrate 384 --frames 120 --seed 1"},
    Case{"l1_48k_joint", W, "--layer 1 --version 1 --rate 48000 --mode joint --bitrate 256 --frames 120 --seed 2"},
    Case{"l1_44k_joint_crc", W, "--layer 1 --version 1 --rate 44100 --mode joint --bitrate 320 --crc --frames 120 --seed 3",
         0, 0, RefDecoder::kFfmpeg, false},
    Case{"l1_32k_mono_crc", W, "--layer 1 --version 1 --rate 32000 --mode mono --bitrate 128 --crc --frames 120 --seed 4"},
    Case{"l1_24k_dual_crc", W, "--layer 1 --version 2 --rate 24000 --mode dual --bitrate 256 --crc --frames 120 --seed 5"},
    Case{"l1_16k_joint", W, "--layer 1 --version 2 --rate 16000 --mode joint --bitrate 144 --frames 120 --seed 6"},
    Case{"l1_8k_mono", W, "--layer 1 --version 2.5 --rate 8000 --mode mono --bitrate 64 --frames 60 --seed 7"},
    Case{"l1_free", W, "--layer 1 --version 1 --rate 48000 --mode stereo --free 1200 --frames 120 --seed 8", 0, 0,
         RefDecoder::kMpg123, false},
    // Layer III features from the writer, every stream through the bit reservoir.
    Case{"l3_intensity_crc", W,
         "--layer 3 --version 1 --rate 44100 --mode joint --bitrate 192 --intensity --crc --frames 150 --seed 11"},
    Case{"l3_dual_crc", W, "--layer 3 --version 1 --rate 32000 --mode dual --bitrate 96 --crc --frames 150 --seed 12"},
    Case{"l3_mixed", W, "--layer 3 --version 1 --rate 48000 --mode joint --bitrate 160 --mixed --frames 150 --seed 13",
         0, 0, RefDecoder::kMpg123},
    Case{"l3_lsf_mixed", W, "--layer 3 --version 2 --rate 24000 --mode stereo --bitrate 64 --mixed --frames 150 --seed 14",
         0, 0, RefDecoder::kMpg123},
    Case{"l3_lsf_intensity", W,
         "--layer 3 --version 2 --rate 22050 --mode joint --bitrate 64 --intensity --crc --frames 150 --seed 15", 0, 0,
         RefDecoder::kFfmpeg, true, false},
    Case{"l3_11k_joint", W, "--layer 3 --version 2.5 --rate 11025 --mode joint --bitrate 32 --frames 150 --seed 16"},
    Case{"l3_8k_mono", W, "--layer 3 --version 2.5 --rate 8000 --mode mono --bitrate 16 --frames 100 --seed 17"},
    Case{"l3_free", W, "--layer 3 --version 1 --rate 44100 --mode stereo --free 1044 --crc --frames 100 --seed 18", 0,
         0, RefDecoder::kMpg123, false}
};

// Everything ffmpeg reads or makes for the cases, in as few runs as the cases allow: the
// streams, then the reference decodes and the CRC checks of all of them in one run each (a
// start of ffmpeg costs more than a decode here). Each case then finds its files kept.
void PrepareAll() {
  static const bool prepared = [] {
    std::vector<FfmpegStream> streams;
    for (const Case& c : kCases)
      if (c.maker == Maker::kFfmpeg) streams.push_back({c.name, Source(c), Rate(c) + " " + c.arguments, true});
    MakeFfmpegStreams(streams);
    std::vector<ReferenceDecode> decodes;
    std::vector<testsupport::FfmpegJob> checks;
    std::vector<std::string> check_files;
    for (const Case& c : kCases) {
      const std::string path = Make(c);
      if (path.empty()) continue;
      const std::string said = path + ".crccheck.txt";
      if (c.ffmpeg_silent && ReadFile(said).empty()) {
        checks.push_back({"-err_detect crccheck", path, "-f null", "-"});
        check_files.push_back(said);
      }
      const int layer = Layer(ReadFile(path));
      if (layer < 1 || c.reference != RefDecoder::kFfmpeg) continue;
      decodes.push_back({path, kFloatDecoders[layer]});
      if (layer != 3) decodes.push_back({path, layer == 1 ? "mp1" : "mp2", true});
    }
    PrepareFfmpegDecodes(decodes);
    const std::vector<testsupport::FfmpegOutcome> said = testsupport::RunFfmpegJobs(checks);
    for (size_t i = 0; i < checks.size(); ++i) {
      // As FfmpegSays keeps it.
      const std::string text = "[\n" + said[i].messages + "]\n";
      if (said[i].status != 0) continue;
      testsupport::MakeWhole(check_files[i], [&](const std::string& aside) {
        return testsupport::WriteFile(aside, std::vector<uint8_t>(text.begin(), text.end()));
      });
    }
    return true;
  }();
  (void)prepared;
}

class Layer12Reference : public ::testing::TestWithParam<Case> {};

TEST_P(Layer12Reference, MatchesADecoderNoOneHereWrote) {
  PrepareAll();
  const Case& c = GetParam();
  const std::string path = Make(c);
  ASSERT_FALSE(path.empty()) << "the stream could not be made";
  const std::vector<uint8_t> stream = ReadFile(path);
  const int layer = Layer(stream);
  const std::vector<float> ref = c.reference == RefDecoder::kMpg123 ? Mpg123Float(path) : FfmpegFloat(path, kFloatDecoders[layer]);
  ASSERT_FALSE(ref.empty());
  if (c.ffmpeg_silent) {
    EXPECT_EQ(FfmpegSays(path), "") << "ffmpeg's CRC check";
  }

  const Decoded ours = DecodeFile(path);
  ASSERT_EQ(ours.probe, 0);
  EXPECT_EQ(ours.pcm.size(), ref.size()) << "sample counts differ";
  const double snr = SnrDb(ours.pcm, ref);
  const double ceiling = CeilingDb(ref);
  double fixed = 0;
  if (layer != 3 && c.reference == RefDecoder::kFfmpeg) fixed = SnrDb(FfmpegS16(path, layer == 1 ? "mp1" : "mp2"), ref);
  std::printf("[ snr      ] %-18s layer %d  ours %.1f dB  ceiling %.1f dB  ffmpeg fixed %.1f dB%s\n", c.name, layer, snr,
              ceiling, fixed, c.held ? "" : "  (not held)");
  if (!c.held) return;
  // Layers I and II: the 12-bit constants of the synthesis kernel cost about 10 dB against a
  // fixed-point decoder with wider ones. Layer III: as the Layer III decoder's own streams.
  EXPECT_GE(snr, layer == 3 ? std::min(78.0, ceiling - 4.0) : 66.0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Layer12Reference, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mp3test
