// The encode tool (a movie recorded through the media writer) checked with tools no one here
// wrote: ffprobe reads every file with the right codecs, sizes, rates and counts, ffmpeg decodes
// it without a word, and the sound is, payload for payload, what aacenc codes from the same WAV.
// Inputs are made by ffmpeg: testsrc2 and mandelbrot pictures, a tone and speech.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "tools/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string Bin(const std::string& tool) { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/" + tool; }

bool HaveFfmpeg() {
  static const bool have =
      testsupport::Run("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
  return have;
}

struct Recipe {
  const char* name;
  const char* args;
};
const Recipe kInputs[] = {
    {"testsrc2-176.yuv", "-f lavfi -i testsrc2=size=176x144:rate=15 -frames:v 30 -pix_fmt yuv420p -f rawvideo"},
    {"testsrc2-320.yuv", "-f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 30 -pix_fmt yuv420p -f rawvideo"},
    {"mandelbrot-176.yuv", "-f lavfi -i mandelbrot=size=176x144:rate=10 -frames:v 20 -pix_fmt yuv420p -f rawvideo"},
    {"mandelbrot-320.yuv", "-f lavfi -i mandelbrot=size=320x240:rate=15 -frames:v 30 -pix_fmt yuv420p -f rawvideo"},
    {"tone-8k.wav", "-f lavfi -i sine=frequency=300:sample_rate=8000 -t 2.5"},
    {"tone-16k.wav", "-f lavfi -i sine=frequency=600:sample_rate=16000 -t 3 -ac 2"},
    {"tone-44k.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -ac 2"},
    {"speech-8k.wav", "-f lavfi -i flite=text='Saving a movie on the phone takes a little while' -ar 8000"},
    {"speech-16k.wav", "-f lavfi -i flite=text='The narration is recorded from the microphone' -ar 16000"},
    {"speech-44k.wav",
     "-f lavfi -i flite=text='Upload the saved movie when the connection is up' -ar 44100 -ac 2"},
    {"text.wav", ""},  // not a WAV file
};

// The host path of an input, made on first use and kept between runs; empty without ffmpeg.
std::string Input(const std::string& name) {
  if (!HaveFfmpeg()) return "";
  const std::string path = testsupport::CacheDir("encode-inputs") + "/" + name;
  if (fs::exists(path) && fs::file_size(path) > 0) return path;
  for (const Recipe& r : kInputs) {
    if (name != r.name) continue;
    const std::string aside = path + ".part" + std::to_string(::getpid()) + fs::path(path).extension().string();
    if (!*r.args) {
      testsupport::WriteFile(aside, std::vector<uint8_t>(100, 'x'));
    } else if (testsupport::Run("ffmpeg -nostdin -v error -y " + std::string(r.args) + " '" + aside + "' 2>&1") != 0) {
      return "";
    }
    std::error_code error;
    fs::rename(aside, path, error);
    return error ? "" : path;
  }
  return "";
}

struct ToolRun {
  int status;
  std::string out;
};

ToolRun Shell(const std::string& command) {
  ToolRun r;
  r.status = testsupport::Run(command, &r.out);
  if (r.status >= 0 && r.status < 256 && WIFEXITED(r.status)) r.status = WEXITSTATUS(r.status);
  return r;
}

// ffprobe's "key=value" lines of one section kind ("stream" or "format"), one map a section.
std::vector<std::map<std::string, std::string>> Probe(const std::string& file, const std::string& what) {
  const ToolRun r = Shell("ffprobe -v error -count_packets -show_" + what + " -of flat=s=_ '" + file + "'");
  std::map<size_t, std::map<std::string, std::string>> sections;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // streams_stream_0_codec_name="aac" or format_duration="2.0"
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    size_t index = 0;
    if (what == "streams") {
      const std::string prefix = "streams_stream_";
      if (key.rfind(prefix, 0) != 0) continue;
      index = std::stoul(key.substr(prefix.size()));
      key = key.substr(key.find('_', prefix.size()) + 1);
    } else {
      key = key.substr(key.find('_') + 1);
    }
    sections[index][key] = value;
  }
  std::vector<std::map<std::string, std::string>> out;
  for (auto& [index, section] : sections) out.push_back(section);
  return out;
}

// The raw AAC frames of an ADTS stream.
std::vector<std::vector<uint8_t>> AdtsPayloads(const std::vector<uint8_t>& b) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i + 7 <= b.size();) {
    if (b[i] != 0xFF || (b[i + 1] & 0xF0) != 0xF0) break;
    const size_t header = (b[i + 1] & 1) ? 7 : 9;
    const size_t length = size_t(b[i + 3] & 3) << 11 | size_t(b[i + 4]) << 3 | b[i + 5] >> 5;
    if (length < header || i + length > b.size()) break;
    frames.emplace_back(b.begin() + long(i + header), b.begin() + long(i + length));
    i += length;
  }
  return frames;
}

size_t InputSamples(const std::string& wav) {
  const ToolRun r = Shell("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + wav + "'");
  return r.status ? 0 : size_t(std::stoull(r.out));
}

// The lag (in samples, -1500..1500) at which half a second of `got` matches `in` best: 0 when
// the sound starts where its input did.
int BestLag(const std::vector<int16_t>& in, const std::vector<int16_t>& got, uint32_t rate) {
  const long from = std::max(long(rate / 10), 1600L);
  const long to = std::min(from + long(rate / 2), long(std::min(in.size(), got.size())) - 1600);
  if (to <= from) return 99999;
  return testsupport::BestLag(in, got, size_t(from), size_t(to), 1500);
}

struct Case {
  const char* video;  // input name or null
  uint32_t width, height;
  const char* codec;  // "m4vs" or "263"
  const char* audio;  // input name or null
  uint32_t rate, channels, quality;
  const char* out;  // the output's name: its extension picks the container
};

class EncodeReference : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeReference, ReadByFfprobeAndDecodedByFfmpeg) {
  const Case& c = GetParam();
  const std::string video = c.video ? Input(c.video) : "", audio = c.audio ? Input(c.audio) : "";
  if ((c.video && video.empty()) || (c.audio && audio.empty())) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = testsupport::FixtureDir("encode-ref");
  const std::string out = dir + "/" + c.out;
  std::string args;
  if (c.video)
    args += " --video '" + video + "' --size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
            " --fps 15 --vbitrate 256000 --vcodec " + c.codec;
  if (c.audio) args += " --audio '" + audio + "' --quality " + std::to_string(c.quality);
  const ToolRun r = Shell(Bin("encode") + args + " '" + out + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  size_t pictures = 0, blocks = 0;
  unsigned long long bytes = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "video %zu audio %zu bytes %llu", &pictures, &blocks, &bytes), 3) << r.out;
  EXPECT_EQ(bytes, fs::file_size(out));

  const size_t inputSamples = c.audio ? InputSamples(audio) : 0;
  const auto streams = Probe(out, "streams");
  ASSERT_EQ(streams.size(), size_t(c.video != nullptr) + size_t(c.audio != nullptr));
  for (const auto& s : streams) {
    if (s.at("codec_type") == "video") {
      EXPECT_EQ(s.at("codec_name"), std::string(c.codec) == "263" ? "h263" : "mpeg4");
      EXPECT_EQ(s.at("width"), std::to_string(c.width));
      EXPECT_EQ(s.at("height"), std::to_string(c.height));
      EXPECT_EQ(s.at("nb_read_packets"), std::to_string(pictures)) << "one packet a picture";
      const size_t size = size_t(c.width) * c.height * 3 / 2;
      EXPECT_EQ(pictures, fs::file_size(video) / size);
    } else {
      EXPECT_EQ(s.at("codec_name"), "aac");
      EXPECT_EQ(s.at("sample_rate"), std::to_string(c.rate));
      EXPECT_EQ(s.at("channels"), std::to_string(c.channels));
      // The whole blocks, then what is left of the input and the coder's start-up coded out.
      const size_t input = inputSamples;
      EXPECT_EQ(s.at("nb_read_packets"), std::to_string((input + 1024 + 1023) / 1024));
      EXPECT_GE(input, blocks * 1024);
      // The start-up is skipped: the sound starts at 0 and lasts its input, to the millisecond.
      EXPECT_NEAR(std::stod(s.at("start_time")), 0.0, 1e-6);
      EXPECT_NEAR(std::stod(s.at("duration")) * 1000, input * 1000.0 / c.rate, 1.0);
    }
  }
  // One ffmpeg run decodes the movie whole (and says nothing), copies its sound's frames out
  // as ADTS, and for speech decodes the movie's sound and the input's to one channel.
  const std::string reference = dir + "/reference.aac", extracted = dir + "/ours.aac";
  const bool speech = c.audio && std::string(c.audio).rfind("speech", 0) == 0;
  const std::string mono = " -ac 1 -ar " + std::to_string(c.rate) + " -f s16le '";
  std::string command = "ffmpeg -nostdin -v error -y -i '" + out + "'";
  if (speech) command += " -i '" + audio + "'";
  command += " -map 0 -f null -";
  if (c.audio) command += " -map 0:a -c:a copy -f adts '" + extracted + "'";
  if (speech) command += " -map 0:a" + mono + out + ".raw' -map 1:a" + mono + dir + "/input.raw'";
  const ToolRun decode = Shell(command + " 2>&1");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.out, "") << "ffmpeg complains";

  if (!c.audio) return;
  // ffmpeg's decode lines up with the input sample for sample (speech: a tone repeats itself).
  if (speech) {
    const std::vector<int16_t> in = testsupport::ReadPcm16(dir + "/input.raw"), got = testsupport::ReadPcm16(out + ".raw");
    EXPECT_EQ(BestLag(in, got, c.rate), 0);
  }
  // The same core on two roads: aacenc's first frames are ours, byte for byte.
  ASSERT_EQ(Shell(Bin("aacenc") + " -q " + std::to_string(c.quality) + " '" + audio + "' '" + reference + "'").status, 0);
  const auto theirs = AdtsPayloads(testsupport::ReadFile(reference));
  const auto ours = AdtsPayloads(testsupport::ReadFile(extracted));
  ASSERT_EQ(ours.size(), (inputSamples + 1024 + 1023) / 1024);
  ASSERT_GE(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Movies, EncodeReference,
    ::testing::Values(Case{"testsrc2-176.yuv", 176, 144, "m4vs", "tone-44k.wav", 44100, 2, 1, "a.mp4"},
                      Case{"testsrc2-320.yuv", 320, 240, "263", "speech-8k.wav", 8000, 1, 0, "b.3gp"},
                      Case{"mandelbrot-176.yuv", 176, 144, "263", "tone-16k.wav", 16000, 2, 2, "c.3g2"},
                      Case{"mandelbrot-320.yuv", 320, 240, "m4vs", "speech-16k.wav", 16000, 1, 1, "d.mp4"},
                      Case{nullptr, 0, 0, nullptr, "speech-44k.wav", 44100, 2, 2, "e.3gp"},
                      Case{nullptr, 0, 0, nullptr, "tone-8k.wav", 8000, 1, 1, "f.mp4"},
                      Case{"testsrc2-320.yuv", 320, 240, "m4vs", nullptr, 0, 0, 0, "g.mp4"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.out;  // "a.mp4" -> "a_mp4"
      name[name.find('.')] = '_';
      return name;
    });

TEST(Encode, StopsAtTheSizeLimit) {
  const std::string video = Input("mandelbrot-320.yuv"), audio = Input("tone-44k.wav");
  if (video.empty() || audio.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::string out = testsupport::FixtureDir("encode-limit") + "/limited.mp4";
  const ToolRun r = Shell(Bin("encode") + " --video '" + video + "' --size 320x240 --fps 15 --vbitrate 512000 --audio '" +
                        audio + "' --limit 40000 '" + out + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  size_t pictures = 0, blocks = 0;
  unsigned long long bytes = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "video %zu audio %zu bytes %llu", &pictures, &blocks, &bytes), 3) << r.out;
  EXPECT_NE(r.out.find("\nlimit reached\n"), std::string::npos) << r.out;
  EXPECT_LT(pictures, 30u);
  EXPECT_LE(fs::file_size(out), 40000u);
  EXPECT_GT(fs::file_size(out), 40000u - 1024 - 20000) << "stopped near the limit";
  const ToolRun decode = Shell("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.out, "");
  const auto streams = Probe(out, "streams");
  ASSERT_EQ(streams.size(), 2u);
}

TEST(Encode, BadArgumentsAndInputs) {
  const std::string video = Input("testsrc2-176.yuv"), wav = Input("tone-8k.wav"), text = Input("text.wav");
  if (video.empty() || wav.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = testsupport::FixtureDir("encode-bad");
  // 8-bit, three-channel and 11000 Hz sound, made from the tone.
  const std::string eight = dir + "/u8.wav", three = dir + "/three.wav", odd = dir + "/11k.wav";
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a pcm_u8 '" + eight + "' && ffmpeg -nostdin -v error -y -i '" +
                wav + "' -ac 3 '" + three + "' && ffmpeg -nostdin -v error -y -i '" + wav + "' -ar 11000 '" + odd + "'")
                .status,
            0);
  struct Row {
    std::string args, message;
  } rows[] = {
      {"", "no output"},
      {"--video '" + video + "' out.mp4", "--size"},
      {"--video '" + video + "' --size 176x144 out.avi", ".mp4, .3gp or .3g2"},
      {"out.mp4", "nothing to record"},
      {"--size 0x144 --video '" + video + "' out.mp4", "--size"},
      {"--fps 0 --video '" + video + "' --size 176x144 out.mp4", "--fps"},
      {"--vcodec h264 --video '" + video + "' --size 176x144 out.mp4", "--vcodec"},
      {"--quality 3 --audio '" + wav + "' out.mp4", "--quality"},
      {"--limit -5 --audio '" + wav + "' out.mp4", "--limit"},
      {"--bogus 1 out.mp4", "unknown option"},
      {"--audio", "needs a value"},
      {"--video /no/such.yuv --size 176x144 out.mp4", "cannot read"},
      {"--audio /no/such.wav out.mp4", "cannot read"},
      {"--video '" + video + "' --size 2000x2000 out.mp4", "no whole"},
      {"--audio '" + text + "' out.mp4", "not a WAV"},
      {"--audio '" + eight + "' out.mp4", "16-bit"},
      {"--audio '" + three + "' out.mp4", "channels"},
      {"--audio '" + odd + "' out.mp4", "sample rate"},
      {"--video '" + video + "' --size 98x98 --vcodec 263 out.3gp", "picture 0"},
      {"--audio '" + wav + "' /no/such/folder/out.mp4", "cannot write"},
  };
  for (const Row& row : rows) {
    const ToolRun r = Shell("cd '" + dir + "' && " + Bin("encode") + " " + row.args + " 2>&1");
    EXPECT_EQ(r.status, 1) << row.args << "\n" << r.out;
    EXPECT_NE(r.out.find(row.message), std::string::npos) << row.args << "\n" << r.out;
    EXPECT_TRUE(r.out.rfind("video ", 0) != 0 && r.out.find("\nvideo ") == std::string::npos)
        << "no result line: " << row.args;
  }
}

}  // namespace
