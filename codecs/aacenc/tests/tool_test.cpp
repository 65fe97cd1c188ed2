// The command-line tool: its refusals, and the WAV reader behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/aacenc/tool/compare.h"
#include "codecs/aacenc/tool/wav.h"

namespace aacenc {
namespace {

const std::string kTool = CLIPSMITH_BINARY_DIR "/bin/aacenc";

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

struct WavLayout {
  uint16_t format = 1, channels = 1, bits = 16;
  uint32_t rate = 16000;
  uint32_t samples = 3000;  // per channel
  int32_t dataLengthDelta = 0;  // stated minus held
  bool listBeforeFormat = false;
};

std::vector<uint8_t> MakeWav(const WavLayout& s) {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  if (s.listBeforeFormat) {
    v.insert(v.end(), {'L', 'I', 'S', 'T'});
    Put32(v, 3);
    v.insert(v.end(), {'a', 'b', 'c', 0});  // odd length, padded
  }
  v.insert(v.end(), {'f', 'm', 't', ' '});
  Put32(v, 16);
  Put16(v, s.format);
  Put16(v, s.channels);
  Put32(v, s.rate);
  Put32(v, s.rate * s.channels * s.bits / 8);
  Put16(v, static_cast<uint16_t>(s.channels * s.bits / 8));
  Put16(v, s.bits);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  const uint32_t bytes = s.samples * s.channels * s.bits / 8;
  Put32(v, bytes + s.dataLengthDelta);
  for (uint32_t i = 0; i < bytes / 2; ++i) Put16(v, static_cast<uint16_t>((i * 977) & 0x3FFF));
  return v;
}

TEST(WavReader, AcceptsPcmAndRefusesTheRest) {
  struct Case {
    const char* name;
    WavLayout layout;
    size_t cut;  // bytes dropped from the end
    const char* error;
    size_t dataBytes;
  } cases[] = {
      {"mono", {}, 0, "", 6000},
      {"stereo with a list chunk first", {1, 2, 16, 44100, 100, 0, true}, 0, "", 400},
      {"stated longer than held", {1, 1, 16, 8000, 100, 1000}, 0, "", 200},
      {"truncated mid-sample", {1, 2, 16, 8000, 100, 0}, 3, "", 396},
      {"eight-bit", {1, 1, 8, 8000, 100}, 0, "not 16-bit samples", 0},
      {"float", {3, 1, 16, 8000, 100}, 0, "not integer PCM", 0},
      {"no channels", {1, 0, 16, 8000, 100}, 0, "no channels", 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = MakeWav(c.layout);
    bytes.resize(bytes.size() - c.cut);
    WavInfo info;
    EXPECT_EQ(ParseWav(bytes.data(), bytes.size(), &info), c.error) << c.name;
    if (*c.error == '\0') {
      EXPECT_EQ(info.dataBytes, c.dataBytes) << c.name;
      EXPECT_LE(info.dataOffset + info.dataBytes, bytes.size()) << c.name;
    }
  }
  const std::vector<uint8_t> good = MakeWav({});
  WavInfo info;
  for (size_t n : {0, 4, 11, 12, 20, 35, 43})
    EXPECT_NE(ParseWav(good.data(), n, &info), "") << "header cut to " << n << " bytes";
}

struct ToolRun {
  int status;
  std::string errors;
};

ToolRun RunTool(const std::string& args) {
  ToolRun r;
  r.status = RunCommand(kTool + " " + args + " >/dev/null", &r.errors);
  return r;
}

std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string dir = CLIPSMITH_BINARY_DIR "/aacenc_tool_fixtures";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(Tool, RefusesWhatItCannotEncodeWithAMessage) {
  const std::string out = CLIPSMITH_BINARY_DIR "/aacenc_tool_fixtures_out.aac";
  const std::string three = WriteFixture("three.wav", MakeWav({1, 3, 16, 16000, 100}));
  const std::string odd_rate = WriteFixture("rate.wav", MakeWav({1, 1, 16, 44000, 100}));
  const std::string eight = WriteFixture("eight.wav", MakeWav({1, 1, 8, 16000, 100}));
  std::vector<uint8_t> cut = MakeWav({});
  cut.resize(30);
  const std::string truncated = WriteFixture("cut.wav", cut);
  const std::string raw = WriteFixture("raw.pcm", std::vector<uint8_t>(4096, 1));
  struct Case {
    std::string args, message;
  } cases[] = {
      {"'" + three + "' '" + out + "'", "channels"},
      {"'" + odd_rate + "' '" + out + "'", "unsupported sample rate 44000"},
      {"'" + eight + "' '" + out + "'", "not 16-bit"},
      {"'" + truncated + "' '" + out + "'", "format chunk"},
      {"-r 44000 -c 1 '" + raw + "' '" + out + "'", "unsupported sample rate"},
      {"-r 44100 -c 3 '" + raw + "' '" + out + "'", "channels"},
      {"-r 44100 '" + raw + "' '" + out + "'", "usage"},
      {"-q 3 '" + raw + "' '" + out + "'", "usage"},
      {"'" + raw + "'", "usage"},
      {"'/nonexistent/in.wav' '" + out + "'", "cannot read"},
  };
  for (const Case& c : cases) {
    const ToolRun r = RunTool(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.args << ": " << r.errors;
  }
}

TEST(Tool, RawInputDrainsEverySample) {
  // 3000 samples a channel: three input frames, the third partial, then the drain frame.
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 3000 * 2; ++i) Put16(pcm, static_cast<uint16_t>(i * 31));
  const std::string raw = WriteFixture("stereo.pcm", pcm);
  const std::string out = CLIPSMITH_BINARY_DIR "/aacenc_tool_fixtures/stereo.aac";
  std::string text;
  ASSERT_EQ(RunCommand(kTool + " -r 16000 -c 2 '" + raw + "' '" + out + "' > '" + out + ".txt'", &text), 0) << text;
  std::vector<uint8_t> bytes, printed;
  ASSERT_TRUE(ReadFileBytes(out, &bytes));
  EXPECT_EQ(WalkAdts(bytes).frames, 4);
  ASSERT_TRUE(ReadFileBytes(out + ".txt", &printed));
  EXPECT_EQ(std::string(printed.begin(), printed.end()).rfind("4 frames, ", 0), 0u);
}

}  // namespace
}  // namespace aacenc
