// I pictures judged by ffmpeg's decoder: it must take every picture without a word and rebuild
// exactly the writer's reconstruction, under every quantiser mode and table choice.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/wmvwrite/encoder.h"
#include "codecs/wmvwrite/frame.h"
#include "codecs/wmvwrite/tests/ffmpeg_decode.h"
#include "tools/testsupport/testsupport.h"

namespace wmvwrite {
namespace {

// Pictures with edges, gradients and noise, moving a little from one to the next.
std::vector<uint8_t> Pictures(int width, int height, int count, unsigned seed) {
  std::vector<uint8_t> out;
  uint32_t noise = seed * 2654435761u + 1;
  for (int n = 0; n < count; ++n) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        noise = noise * 1664525u + 1013904223u;
        int v = ((x + 3 * n) / 5 + y / 7) % 2 ? 200 : 40;
        v += int(60 * std::sin((x + y + n) * 0.3)) + int(noise >> 29) - 4;
        // A black and a white macroblock at the start: DC differentials far from the default.
        if (y < 16 && x < 32) v = x < 16 ? 0 : 255;
        out.push_back(static_cast<uint8_t>(std::clamp(v, 0, 255)));
      }
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
          out.push_back(static_cast<uint8_t>(p ? 128 + x - y : 90 + 3 * y));
  }
  return out;
}

struct Case {
  const char* name;
  int width, height, count;
  std::vector<std::string> args;
};

// Codes the case, has ffmpeg decode it and adds what was sent to `seen`.
void ExpectExact(const Case& c, std::map<std::string, uint64_t>* seen = nullptr) {
  WriterOptions o;
  std::vector<std::string> args = c.args;
  args.insert(args.end(),
              {"-s", std::to_string(c.width) + "x" + std::to_string(c.height), "in", "out"});
  ASSERT_EQ(ParseWriterOptions(args, &o), "") << c.name;
  const EncodedStream s = EncodeStream(o, Pictures(c.width, c.height, c.count, 7));
  ASSERT_EQ(s.error, "") << c.name;
  if (seen) {
    // Every "NAME VALUE COUNT" line of the element counts.
    std::istringstream lines(s.log.StatsText());
    std::string name, value;
    uint64_t count;
    while (lines >> name >> value >> count) (*seen)[name + " " + value] += count;
  }
  ASSERT_EQ(s.recon.size(), I420Bytes(c.width, c.height) * c.count) << c.name;
  const testing::FfmpegDecode d =
      testing::DecodeWithFfmpeg(s.rcv, testsupport::FixtureDir("wmvwrite_intra"), c.name);
  EXPECT_TRUE(d.complaints.empty()) << c.name << ": " << d.complaints.front();
  ASSERT_EQ(d.yuv.size(), s.recon.size()) << c.name;
  const size_t frame = I420Bytes(c.width, c.height);
  for (size_t i = 0; i < d.yuv.size(); ++i)
    if (d.yuv[i] != s.recon[i]) {
      ADD_FAILURE() << c.name << ": picture " << i / frame << " byte " << i % frame << " is "
                    << int(d.yuv[i]) << ", the writer rebuilt " << int(s.recon[i]);
      break;
    }
}

TEST(IntraPicture, FfmpegRebuildsTheWritersPictures) {
  const Case cases[] = {
      {"q1", 48, 32, 2, {"-q", "1"}},
      {"q2_halfqp", 48, 32, 2, {"-q", "2", "--halfqp"}},
      {"q5", 176, 144, 1, {"-q", "5"}},
      {"q9_implicit", 80, 48, 2, {"-q", "9"}},
      {"q31", 48, 32, 1, {"-q", "31"}},
      {"explicit", 81, 47, 3, {"-q", "3-20", "--quantizer", "1", "--coverage", "5"}},
      {"nonuniform", 16, 64, 2, {"-q", "4-12", "--quantizer", "2"}},
      {"uniform", 96, 64, 2, {"-q", "6-28", "--quantizer", "3", "--halfqp", "--gop", "1"}},
  };
  std::map<std::string, uint64_t> seen;
  for (const Case& c : cases) ExpectExact(c, &seen);
  // The fixtures reach every escape of the DC and AC codes.
  for (const char* name :
       {"ACESCAPE 1", "ACESCAPE 2", "ACESCAPE 3", "ESCLVLSZ FLC", "ESCLVLSZ VLC",
        "DCDIFF ESCAPE.Q1", "DCDIFF ESCAPE.Q2", "DCDIFF ESCAPE.Q3", "ACPRED 0", "ACPRED 1"})
    EXPECT_GT(seen[name], 0u) << name;
}

// P pictures: skipped macroblocks take the reference at the predicted vector, coded ones send
// their vector's differential and add their difference; vectors, hybrid choices and the skip
// plane's mode follow the content or the draw.
TEST(PPicture, FfmpegRebuildsTheWritersPictures) {
  const Case cases[] = {
      {"p_q4", 48, 32, 4, {"-q", "4"}},
      {"p_q12_gop", 176, 144, 5, {"-q", "12", "--gop", "3"}},
      {"p_odd", 81, 47, 4, {"-q", "1-31", "--quantizer", "1", "--halfqp", "--vstransform"}},
      {"p_cover_tall", 80, 48, 6, {"-q", "2-20", "--coverage", "3", "--extended-mv"}},
      {"p_cover_wide", 96, 64, 6, {"-q", "5-25", "--coverage", "4", "--quantizer", "2"}},
      // (Range-reduced and reduced-resolution pictures, which ffmpeg decodes its own way or
      // not at all, are checked by the decoder; their header fields at 0 by the layer tests.)
      {"p_cover_column", 16, 64, 4, {"-q", "1-9", "--coverage", "5"}},
      {"p_cover_large", 176, 144, 3, {"-q", "3-9", "--coverage", "6", "--extended-mv"}},
      {"p_cover_ic", 96, 64, 6, {"-q", "3-20", "--coverage", "7", "--ic", "--fastuvmc", "0"}},
      {"p_dquant", 48, 32, 16, {"-q", "1-20", "--coverage", "8", "--dquant", "1", "--halfqp"}},
      {"p_dquant_more", 48, 32, 16, {"-q", "1-20", "--coverage", "11", "--dquant", "1"}},
      {"p_dquant_edges", 48, 32, 3, {"-q", "4-12", "--coverage", "9", "--dquant", "2"}},
      {"p_transforms", 96, 64, 6, {"-q", "1-20", "--coverage", "13", "--vstransform"}},
      {"p_transforms_frame", 96, 64, 10, {"-q", "1-20", "--coverage", "19", "--vstransform"}},
  };
  std::map<std::string, uint64_t> seen;
  for (const Case& c : cases) ExpectExact(c, &seen);
  for (const char* name :
       {"MVDATA ESCAPE", "MVDATA CLASS", "MVDATA ZERO", "MVDATA INTRA", "HYBRIDPRED 0",
        "HYBRIDPRED 1", "MVMODE IC", "DQPROFILE 0", "DQPROFILE 1", "DQPROFILE 2", "DQPROFILE 3",
        "DQBILEVEL 0", "DQBILEVEL 1", "ABSMQ SENT", "TTFRM 1", "TTFRM 2", "TTFRM 3"})
    EXPECT_GT(seen[name], 0u) << name;
  // Vectors at every quarter-sample phase, so every filter pair is judged.
  for (int phase = 0; phase < 16; ++phase) {
    const std::string name =
        "MVPHASE " + std::to_string(phase / 4) + "/" + std::to_string(phase % 4);
    EXPECT_GT(seen[name], 0u) << name;
  }
}

}  // namespace
}  // namespace wmvwrite
