// The WAV reader refuses what it cannot play without reading outside the image, and the
// conversion gives each device format the same sound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "winapi/mm/internal/wav.h"

namespace {

using winapi::mm::ParseWav;
using winapi::mm::RenderFrames;
using winapi::mm::WavData;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::vector<uint8_t> MakeWav(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate,
                             const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  auto tag4 = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(t[i]));
  };
  tag4("RIFF");
  Put32(out, 0);
  tag4("WAVE");
  tag4("fmt ");
  Put32(out, 16);
  Put16(out, tag);
  Put16(out, channels);
  Put32(out, rate);
  Put32(out, rate * channels * bits / 8);
  Put16(out, uint16_t(channels * bits / 8));
  Put16(out, bits);
  tag4("data");
  Put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  uint32_t riff = uint32_t(out.size() - 8);
  std::memcpy(out.data() + 4, &riff, 4);
  return out;
}

TEST(Wav, ReadsPcmAndRefusesWhatItCannotPlay) {
  std::vector<uint8_t> samples = {1, 0, 2, 0, 3, 0, 4, 0};
  WavData wav;
  ASSERT_TRUE(ParseWav(MakeWav(1, 2, 16, 8000, samples).data(), 52, &wav));
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.Frames(), 2u);
  EXPECT_EQ(wav.Sample(1, 1), 4);

  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"compressed", MakeWav(2, 1, 16, 8000, samples)},
      {"three channels", MakeWav(1, 3, 16, 8000, samples)},
      {"twelve bits", MakeWav(1, 1, 12, 8000, samples)},
      {"rate zero", MakeWav(1, 1, 16, 0, samples)},
      {"no RIFF", std::vector<uint8_t>{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
  };
  for (const Case& c : cases) {
    WavData out;
    EXPECT_FALSE(ParseWav(c.image.data(), c.image.size(), &out)) << c.what;
  }
  // A format chunk that claims more than the file holds, cut at every length.
  std::vector<uint8_t> whole = MakeWav(1, 1, 16, 8000, samples);
  for (size_t cut = 0; cut < 44; ++cut) {
    std::vector<uint8_t> image(whole.begin(), whole.begin() + long(cut));
    WavData out;
    EXPECT_FALSE(ParseWav(image.data(), image.size(), &out)) << cut;
  }
  // A data chunk cut short keeps its whole frames.
  WavData cut;
  ASSERT_TRUE(ParseWav(whole.data(), whole.size() - 3, &cut));
  EXPECT_EQ(cut.Frames(), 2u);
}

TEST(Wav, ConvertsChannelsBitsAndRate) {
  WavData stereo8;
  ASSERT_TRUE(ParseWav(MakeWav(1, 2, 8, 16000, {128, 128, 192, 64, 255, 255, 0, 0}).data(), 52,
                       &stereo8));
  struct Case {
    uint16_t channels, bits;
    uint32_t rate;
    uint64_t first;
    size_t count;
    std::vector<uint8_t> expected;
  } cases[] = {
      // Same rate, mono 16-bit: the channels are averaged.
      {1, 16, 16000, 0, 4, {0, 0, 0, 0, 0x00, 0x7F, 0x00, 0x80}},
      // Half the rate takes every second frame; past the end is silence.
      {1, 8, 8000, 0, 3, {128, 255, 128}},
      // Stereo keeps both channels, 16-bit from 8-bit.
      {2, 16, 16000, 1, 1, {0x00, 0x40, 0x00, 0xC0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.count * c.channels * c.bits / 8, 0xEE);
    RenderFrames(&stereo8, c.first, c.count, c.channels, c.bits, c.rate, out.data());
    EXPECT_EQ(out, c.expected) << c.channels << "ch " << c.bits << "bit " << c.rate;
  }
  std::vector<uint8_t> silence(4, 0xEE);
  RenderFrames(nullptr, 0, 4, 1, 8, 8000, silence.data());
  EXPECT_EQ(silence, std::vector<uint8_t>(4, 128));
}

}  // namespace
