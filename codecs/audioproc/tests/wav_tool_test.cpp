// WAV reading (every size checked) and the command-line tool's arguments and round trips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "codecs/audioproc/stream.h"
#include "codecs/audioproc/tests/model.h"
#include "codecs/audioproc/wav.h"

namespace audioproc::test {
namespace {

// Eight frames of 16-bit samples at 8 kHz. In stereo that is 32 data bytes behind a 44-byte
// header, 76 in all, and the tests below patch header fields by their fixed offsets in this image.
std::vector<uint8_t> SmallWav(uint32_t channels = 2) {
  Pcm pcm;
  pcm.channels = channels;
  pcm.sampleRate = 8000;
  for (int i = 0; i < 8 * static_cast<int>(channels); ++i) {
    pcm.bytes.push_back(static_cast<uint8_t>(i));
    pcm.bytes.push_back(static_cast<uint8_t>(-i));
  }
  return WavImage(pcm);
}

// Stores x low byte first, as RIFF sizes are. It overwrites in place and checks no bounds, so at +
// 3 must lie inside v.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int k = 0; k < 4; ++k) v[at + k] = static_cast<uint8_t>(x >> (8 * k));
}

TEST(Wav, ParsesWhatItWrites) {
  const std::vector<uint8_t> image = SmallWav();
  WavLayout l{};
  ASSERT_EQ(ParseWav(image.data(), image.size(), &l), 0);
  EXPECT_EQ(l.channels, 2u);
  EXPECT_EQ(l.sampleRate, 8000u);
  EXPECT_EQ(l.dataOffset, 44u);
  EXPECT_EQ(l.dataBytes, 32u);
}

// In these cases 6 answers a channel count, 7 a sample format and 9 a broken structure. The fmt
// size 0xFFFFFFF0 is chosen near the 32-bit limit: added to the chunk's body offset 20 in 32 bits
// it would wrap to 4 and look as if it fitted.
TEST(Wav, MalformedHeadersAreRefusedWithTheirCode) {
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
    int32_t code;
  } cases[] = {
      {"not RIFF", [](std::vector<uint8_t>& v) { v[0] = 'X'; }, 9},
      {"truncated header", [](std::vector<uint8_t>& v) { v.resize(30); }, 9},
      {"fmt size past the end", [](std::vector<uint8_t>& v) { Put32(v, 16, 0xFFFFFFF0u); }, 9},
      {"fmt too short", [](std::vector<uint8_t>& v) { Put32(v, 16, 8); }, 9},
      {"three channels", [](std::vector<uint8_t>& v) { v[22] = 3; }, 6},
      {"8-bit", [](std::vector<uint8_t>& v) { v[34] = 8; }, 7},
      {"float format", [](std::vector<uint8_t>& v) { v[20] = 3; }, 7},
      {"zero rate", [](std::vector<uint8_t>& v) { Put32(v, 24, 0); }, 9},
      {"no data chunk", [](std::vector<uint8_t>& v) { std::memcpy(&v[36], "junk", 4); }, 9},
      {"chunk before fmt", [](std::vector<uint8_t>& v) { std::memcpy(&v[12], "data", 4); }, 9},
  };
  for (const Case& c : cases) {
    // A fresh image for each case, so that one case's damage can't decide the code of the next.
    std::vector<uint8_t> image = SmallWav();
    c.spoil(image);
    WavLayout l{};
    EXPECT_EQ(ParseWav(image.data(), image.size(), &l), c.code) << c.what;
  }
}

TEST(Wav, DataSizePastTheEndTakesWhatTheFileHoldsInWholeFrames) {
  std::vector<uint8_t> image = SmallWav();
  Put32(image, 40, 0xFFFFFFFFu);  // a stream written before its length was known
  image.pop_back();
  WavLayout l{};
  ASSERT_EQ(ParseWav(image.data(), image.size(), &l), 0);
  // 75 bytes remain after the pop, 31 of them behind the 44-byte header; whole 4-byte frames make
  // that 28.
  EXPECT_EQ(l.dataBytes, 28u);
}

// EXPECT rather than ASSERT, here and in Read, because a fatal assertion returns without a value
// and can't stand in a function that returns one. After a failure the caller still gets the path.
std::string Write(const std::string& name, const Pcm& pcm) {
  const std::string path = WorkDir() + "/" + name;
  EXPECT_TRUE(WriteWav(path, pcm));
  return path;
}

// Builds interleaved 16-bit samples, low byte first: -2 is 0xFFFE and is stored as FE, FF.
Pcm RandomPcm(uint32_t channels, uint32_t rate, size_t frames, uint32_t seed) {
  const Signal s = MakeSignal(channels, frames, seed);
  Pcm pcm;
  pcm.channels = channels;
  pcm.sampleRate = rate;
  for (const Frame& f : s.frames) {
    for (uint32_t c = 0; c < channels; ++c) {
      const auto v = static_cast<int16_t>(f[c]);
      pcm.bytes.push_back(static_cast<uint8_t>(v));
      pcm.bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return pcm;
}

Pcm Read(const std::string& path) {
  Pcm pcm;
  std::string error;
  EXPECT_EQ(ReadWav(path, &pcm, &error), 0) << error;
  return pcm;
}

TEST(Tool, BadArgumentsAndUnreadableFilesExitWithOne) {
  // A valid input file, so that the commands naming it are refused for their arguments and not for
  // what they read.
  const std::string in = Write("tool_in.wav", RandomPcm(2, 8000, 100, 1));
  const std::string out = WorkDir() + "/tool_out.wav";
  const std::string notWav = WorkDir() + "/not.wav";
  std::FILE* f = std::fopen(notWav.c_str(), "wb");
  std::fputs("this is no wave file", f);
  std::fclose(f);
  const std::string tool = ToolPath();
  const std::string bad[] = {
      tool,
      tool + " frobnicate " + in + " " + out,
      tool + " convert -r 16000 " + in + " " + out,
      tool + " convert -r 16000 -c 3 " + in + " " + out,
      tool + " convert -r abc -c 1 " + in + " " + out,
      tool + " convert -r 16000 -c 1 " + in,
      tool + " convert -r 16000 -c 1 /nonexistent.wav " + out,
      tool + " convert -r 16000 -c 1 " + notWav + " " + out,
      tool + " convert -r 4000 -c 1 --bandlimited " + in + " " + out,
      tool + " mix -p 101 " + in + " " + in + " " + out,
      tool + " mix " + in + " " + in + " " + out,
      tool + " fade --up --down -d 100 " + in + " " + out,
      tool + " fade --up " + in + " " + out,
      tool + " fade --up -d 100 --from 50 " + in + " " + out,
      tool + " gain " + in + " " + out,
      tool + " gain -g 97 " + in + " " + out,
      tool + " gain -g 3 --bogus " + in + " " + out,
  };
  // EXPECT lets the loop go on, so one run reports every command line that is wrongly accepted or
  // exits with another code.
  for (const std::string& cmd : bad) EXPECT_EQ(RunCommand(cmd), 1) << cmd;
}

TEST(Tool, ConvertMatchesTheStreamingDriverInBothOutputLayouts) {
  const Pcm src = RandomPcm(2, 22050, 3000, 2);
  const std::string in = Write("tool_src.wav", src);
  const std::string a = WorkDir() + "/tool_a.wav", b = WorkDir() + "/tool_b.wav";
  ASSERT_EQ(RunCommand(ToolPath() + " convert -r 16000 -c 2 --block 1000 " + in + " " + a), 0);
  ASSERT_EQ(RunCommand(ToolPath() + " convert -r 16000 -c 2 --planar --block 1000 " + in + " " + b), 0);
  // Planar output counts 2 bytes a frame, so the whole-block rule may take other blocks
  // than for interleaved output: each is checked against its own driver run.
  Pcm direct, planar;
  // The fields are positional and follow the flags: rate, channels, planar, bandlimited, block
  // size. The block size must equal the command's, since linear conversion restarts its position
  // at every block and another size may give other samples.
  ASSERT_EQ(StreamConvert(src, ConvertOptions{16000, 2, false, false, 1000}, &direct), 0);
  ASSERT_EQ(StreamConvert(src, ConvertOptions{16000, 2, true, false, 1000}, &planar), 0);
  const Pcm pa = Read(a), pb = Read(b);
  EXPECT_EQ(pa.sampleRate, 16000u);
  EXPECT_EQ(pa.bytes, direct.bytes);
  EXPECT_EQ(pb.bytes, planar.bytes);
  // 3000 frames at 22050 Hz make about 2176.9 at 16 kHz; the half percent, some 11 frames, allows
  // for the drift from the truncated step and the block restarts.
  EXPECT_NEAR(static_cast<double>(pa.Frames()), 3000 * 16000 / 22050.0, 3000 * 16000 / 22050.0 * 0.005);
}

// A header with a long metadata chunk in front of the data and a data size left open, as
// a writer that streams leaves it: the tool reads past its first look at the header and
// stops at the end of the file. ffprobe reads what the tool writes.
TEST(Tool, StreamsFilesWithLongHeadersAndOpenSizes) {
  const Pcm src = RandomPcm(2, 16000, 3001, 7);
  std::vector<uint8_t> image = WavImage(src);
  std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 0x39, 0x30, 0, 0};  // 12345 bytes, odd
  // 8 bytes of chunk header, the 12345 of content and one pad byte, because RIFF chunks start on
  // even offsets. The size field leaves the pad out, so a reader that forgets it looks for the
  // data chunk one byte early.
  list.resize(8 + 12345 + 1, 'x');
  // Offset 36 is where the data chunk began, so the new chunk goes between fmt and data.
  image.insert(image.begin() + 36, list.begin(), list.end());
  Put32(image, 4, 0xFFFFFFFFu);
  // The list is 12354 bytes long, which moves the data chunk to 12390, its size field to 12394 and
  // the samples to 12398.
  Put32(image, 36 + list.size() + 4, 0xFFFFFFFFu);
  image.push_back(0x11);  // a torn final frame
  const std::string in = WorkDir() + "/tool_open.wav", out = WorkDir() + "/tool_open_out.wav";
  std::FILE* f = std::fopen(in.c_str(), "wb");
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
  std::fclose(f);
  ASSERT_EQ(RunCommand(ToolPath() + " gain -g 0 --block 1000 " + in + " " + out), 0);
  // A gain of 0 leaves the samples as they are, so equality shows that the metadata was skipped,
  // that no block was lost or repeated and that the odd last byte was dropped.
  EXPECT_EQ(Read(out).bytes, src.bytes);
  const std::string probe = WorkDir() + "/tool_open_probe.txt";
  ASSERT_EQ(RunCommand("ffprobe -v error -show_entries stream=duration_ts,sample_rate,channels -of csv=p=0 " +
                       out + " > " + probe),
            0);
  char line[128] = {};
  f = std::fopen(probe.c_str(), "r");
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  // ffprobe prints the fields in its own order, not the requested one. The last is the duration in
  // sample periods, so 3001 also shows that the output header carries a real length and not the
  // open one of the input.
  EXPECT_STREQ(line, "16000,2,3001\n");
}

TEST(Tool, BandlimitedStreamingIsIndependentOfTheBlockSize) {
  const Pcm src = RandomPcm(1, 44100, 20000, 3);
  Pcm small, large;
  // 998 bytes hold 499 mono samples, so the 40000 bytes of input take many blocks here and a
  // single one in the next run. Equal output needs the filter's history and position to carry over
  // from block to block.
  ASSERT_EQ(StreamConvert(src, ConvertOptions{8000, 1, false, true, 998}, &small), 0);
  ASSERT_EQ(StreamConvert(src, ConvertOptions{8000, 1, false, true, 1 << 20}, &large), 0);
  EXPECT_EQ(small.bytes, large.bytes);
  EXPECT_NEAR(static_cast<double>(small.Frames()), 20000 * 8000 / 44100.0, 1.0);
}

TEST(Tool, GainAndFadeRunInPlaceOverBlocks) {
  const Pcm src = RandomPcm(2, 8000, 5000, 4);
  const std::string in = Write("tool_gain.wav", src);
  const std::string out = WorkDir() + "/tool_gain_out.wav";
  ASSERT_EQ(RunCommand(ToolPath() + " gain -g 0 " + in + " " + out), 0);
  EXPECT_EQ(Read(out).bytes, src.bytes);
  // 999 is no multiple of the 4-byte frame, so a block taken literally would split a frame. By the
  // step formula in signal_test.cpp, 100 * 16384000 / (8000 * 100) is exactly 2048, one percent
  // every 8 frames, so nothing is truncated and the ramp ends at frame 800.
  ASSERT_EQ(RunCommand(ToolPath() + " fade --down -d 100 --block 999 " + in + " " + out), 0);
  const Pcm faded = Read(out);
  ASSERT_EQ(faded.bytes.size(), src.bytes.size());
  // 100 ms at 8 kHz: frame 800 on is silent, frame 0 untouched apart from 163/164.
  for (size_t i = 800 * 4; i < faded.bytes.size(); ++i) ASSERT_EQ(faded.bytes[i], 0) << i;
}

TEST(Tool, MixTakesTheFirstInputsFormatUnlessTold) {
  // Both inputs last a quarter of a second, so the expected length is the same whichever of them
  // sets it. They differ in rate and channels, so the second must be converted to match the first.
  const std::string a = Write("tool_mix_a.wav", RandomPcm(1, 8000, 2000, 5));
  const std::string b = Write("tool_mix_b.wav", RandomPcm(2, 16000, 4000, 6));
  const std::string out = WorkDir() + "/tool_mix.wav";
  ASSERT_EQ(RunCommand(ToolPath() + " mix -p 40 " + a + " " + b + " " + out), 0);
  Pcm got = Read(out);
  EXPECT_EQ(got.channels, 1u);
  EXPECT_EQ(got.sampleRate, 8000u);
  EXPECT_NEAR(static_cast<double>(got.Frames()), 2000, 10);
  // Now neither input has the output's rate, so both are converted; 2000 frames at 8 kHz become
  // about 5512 at 22050 Hz, with a wider tolerance for the longer result.
  ASSERT_EQ(RunCommand(ToolPath() + " mix -p 40 -r 22050 -c 2 " + a + " " + b + " " + out), 0);
  got = Read(out);
  EXPECT_EQ(got.channels, 2u);
  EXPECT_EQ(got.sampleRate, 22050u);
  EXPECT_NEAR(static_cast<double>(got.Frames()), 2000 * 22050 / 8000.0, 30);
}

}  // namespace
}  // namespace audioproc::test
