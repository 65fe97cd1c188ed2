#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/amrnb/amrdec.h"
#include "codecs/amrnb/internal/core.h"
#include "codecs/amrnb/internal/kernels.h"
#include "codecs/amrnb/internal/tables.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs a parameter vector into a storage frame of the given type and Q bit.
Bytes PackFrame(int ft, const int16_t* params, int q = 1) {
  std::vector<int> serial;
  for (int p = 0; p < amrnb::kParamCount[ft]; p++)
    for (int b = amrnb::kParamBits[ft][p] - 1; b >= 0; b--) serial.push_back((params[p] >> b) & 1);
  const int nbits = ft == 8 ? 35 : amrnb::kFrameBitCount[ft];
  Bytes f(AMRDecFrameSize(static_cast<uint8_t>(ft << 3)), 0);
  f[0] = static_cast<uint8_t>((ft << 3) | (q << 2));
  for (int i = 0; i < nbits; i++)
    if (serial[amrnb::kBitSort[ft][i]]) f[1 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return f;
}

// A plausible 12.2 kbit/s frame: pseudo-random parameters within their widths.
Bytes SpeechFrame(int ft, uint32_t seed) {
  int16_t params[57] = {};
  for (int p = 0; p < amrnb::kParamCount[ft]; p++) {
    seed = seed * 1103515245u + 12345u;
    params[p] = static_cast<int16_t>((seed >> 16) & ((1 << amrnb::kParamBits[ft][p]) - 1));
  }
  return PackFrame(ft, params);
}

std::vector<int16_t> DecodeAll(AMRDecoder* dec, const Bytes& stream) {
  std::vector<int16_t> pcm(160 * (stream.size() + 1));
  int32_t in_len = static_cast<int32_t>(stream.size());
  int32_t out_len = static_cast<int32_t>(pcm.size() * 2);
  EXPECT_EQ(AMRDecDecode(dec, stream.data(), &in_len, pcm.data(), &out_len), 0);
  EXPECT_EQ(in_len, static_cast<int32_t>(stream.size()));
  pcm.resize(out_len / 2);
  return pcm;
}

double Energy(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; i++) e += double(x[i]) * x[i];
  return e;
}

struct DecoderPtr {
  AMRDecoder* dec = AMRDecCreate();
  ~DecoderPtr() { AMRDecDestroy(dec); }
};

TEST(AmrnbFrameFormat, FrameSizesFollowTheBitCounts) {
  const int expected[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
  for (int ft = 0; ft < 16; ft++) {
    // Bit 7 and the two low bits of the header are ignored.
    EXPECT_EQ(AMRDecFrameSize(static_cast<uint8_t>(0x80 | (ft << 3) | 3)), expected[ft]) << ft;
  }
}

TEST(AmrnbFrameFormat, UnpackReportsReceiveTypes) {
  struct Case {
    uint8_t header;
    int ft, rx;
  } cases[] = {
      {0x3C, 7, amrnb::kRxSpeechGood}, {0x38, 7, amrnb::kRxSpeechBad},
      {0x04, 0, amrnb::kRxSpeechGood}, {0x4C, 9, amrnb::kRxSpeechBad},
      {0x74, 14, amrnb::kRxSpeechBad}, {0x7C, 15, amrnb::kRxNoData},
      {0x78, 15, amrnb::kRxNoData},
  };
  for (const auto& c : cases) {
    Bytes frame(32, 0xff);
    frame[0] = c.header;
    int16_t params[57];
    int rx, sid_mode, q;
    EXPECT_EQ(AMRDecUnpackFrame(frame.data(), params, &rx, &sid_mode, &q), c.ft);
    EXPECT_EQ(rx, c.rx) << int(c.header);
    if (c.ft >= 9) {
      for (int16_t p : params) EXPECT_EQ(p, 0);  // no payload is read
    }
  }
}

TEST(AmrnbFrameFormat, SidTypeAndModeIndication) {
  // Bits after the 35 parameter bits: type indicator, then three mode bits.
  struct Case {
    int q, sti, b0, b1, b2;
    int rx, mode;
  } cases[] = {
      {1, 0, 0, 0, 1, amrnb::kRxSidFirst, 4},  {1, 1, 1, 0, 0, amrnb::kRxSidUpdate, 1},
      {1, 1, 1, 1, 1, amrnb::kRxSidUpdate, 7}, {0, 1, 0, 1, 1, amrnb::kRxSidBad, 6},
      {0, 0, 0, 0, 0, amrnb::kRxSidBad, 0},
  };
  for (const auto& c : cases) {
    Bytes f = {static_cast<uint8_t>((8 << 3) | (c.q << 2)), 0xA5, 0x5A, 0x0F, 0xF0, 0};
    f[5] = static_cast<uint8_t>((f[4] & 0xE0) | (c.sti << 4) | (c.b0 << 3) | (c.b1 << 2) | (c.b2 << 1));
    f[4] = static_cast<uint8_t>(f[4] & 0xE0) | 0x1F;  // 35th bit region stays parameter data
    int16_t params[57];
    int rx, sid_mode, q;
    EXPECT_EQ(AMRDecUnpackFrame(f.data(), params, &rx, &sid_mode, &q), 8);
    EXPECT_EQ(rx, c.rx);
    EXPECT_EQ(sid_mode, c.mode);
    // The five SID parameters take the first 35 bits, most significant first.
    EXPECT_EQ(params[0], 0xA5 >> 5);
    EXPECT_EQ(params[5], 0);
  }
}

TEST(AmrnbBufferLoop, ConsumesWholeFramesThatFit) {
  const Bytes f1 = SpeechFrame(7, 1), f2 = SpeechFrame(7, 2);
  Bytes two = f1;
  two.insert(two.end(), f2.begin(), f2.end());
  struct Case {
    const char* name;
    Bytes input;
    int32_t room;
    int32_t used, written;
  } cases[] = {
      {"partial frame", Bytes(f1.begin(), f1.begin() + 31), 640, 0, 0},
      {"room for one frame", two, 639, 32, 320},
      {"room for two frames", two, 640, 64, 640},
      {"no room", two, 319, 0, 0},
      {"no-data frame", Bytes{0x7C}, 320, 1, 320},
      {"frame types 9..14 take one octet", Bytes{0x4C, 0x74}, 640, 2, 640},
      {"second frame cut short", Bytes(two.begin(), two.end() - 1), 640, 32, 320},
  };
  for (const auto& c : cases) {
    DecoderPtr d;
    std::vector<int16_t> out(640, 0x7777);
    int32_t used = static_cast<int32_t>(c.input.size()), room = c.room;
    EXPECT_EQ(AMRDecDecode(d.dec, c.input.data(), &used, out.data(), &room), 0) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
    EXPECT_EQ(room, c.written) << c.name;
    for (int i = c.written / 2; i < 320; i++) ASSERT_EQ(out[i], 0x7777) << c.name;
  }
}

TEST(AmrnbBufferLoop, NullArgumentsAreRejected) {
  DecoderPtr d;
  uint8_t in[1] = {0x7C};
  int16_t out[160];
  int32_t len = 1, room = 320;
  EXPECT_EQ(AMRDecDecode(nullptr, in, &len, out, &room), 2);
  EXPECT_EQ(AMRDecDecode(d.dec, nullptr, &len, out, &room), 2);
  EXPECT_EQ(AMRDecDecode(d.dec, in, nullptr, out, &room), 2);
  EXPECT_EQ(AMRDecDecode(d.dec, in, &len, nullptr, &room), 2);
  EXPECT_EQ(AMRDecDecode(d.dec, in, &len, out, nullptr), 2);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(room, 320);
  AMRDecDestroy(nullptr);
}

TEST(AmrnbOutput, SamplesHaveTheirThreeLowBitsClear) {
  DecoderPtr d;
  Bytes stream;
  for (int i = 0; i < 40; i++) {
    Bytes f = SpeechFrame(i % 8, 100 + i);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  const auto pcm = DecodeAll(d.dec, stream);
  ASSERT_EQ(pcm.size(), 40u * 160);
  double energy = 0;
  for (int16_t s : pcm) {
    ASSERT_EQ(s & 7, 0);
    energy += double(s) * s;
  }
  EXPECT_GT(energy, 0);
}

TEST(AmrnbHoming, HomingFrameAfterCreationGivesTheHomingOutput) {
  for (int mode = 0; mode < 8; mode++) {
    DecoderPtr d;
    const Bytes h = PackFrame(mode, amrnb::kHomingFrame[mode]);
    Bytes twice = h;
    twice.insert(twice.end(), h.begin(), h.end());
    const auto pcm = DecodeAll(d.dec, twice);
    ASSERT_EQ(pcm.size(), 320u);
    for (int16_t s : pcm) ASSERT_EQ(s, 0x0008) << "mode " << mode;
  }
}

TEST(AmrnbHoming, HomingFrameResetsAfterSpeech) {
  const Bytes h = PackFrame(7, amrnb::kHomingFrame[7]);
  Bytes speech;
  for (int i = 0; i < 6; i++) {
    Bytes f = SpeechFrame(7, 7 + i);
    speech.insert(speech.end(), f.begin(), f.end());
  }
  // Speech, homing frame, speech == fresh decoder on the second speech part,
  // and the homing frame right after the reset yields the homing output.
  Bytes stream = speech;
  stream.insert(stream.end(), h.begin(), h.end());
  stream.insert(stream.end(), h.begin(), h.end());
  stream.insert(stream.end(), speech.begin(), speech.end());
  DecoderPtr a, b;
  const auto out = DecodeAll(a.dec, stream);
  const auto fresh = DecodeAll(b.dec, speech);
  ASSERT_EQ(out.size(), 14u * 160);
  for (int i = 7 * 160; i < 8 * 160; i++) ASSERT_EQ(out[i], 0x0008);
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), out.begin() + 8 * 160));
  // The homed decoder decodes a non-homing frame normally and leaves the homed state.
  EXPECT_NE(std::vector<int16_t>(out.begin() + 6 * 160, out.begin() + 7 * 160),
            std::vector<int16_t>(160, 0x0008));
}

TEST(AmrnbConcealment, BadFramesFadeToSilenceAndRecover) {
  DecoderPtr d;
  Bytes stream;
  for (int i = 0; i < 12; i++) {
    Bytes f = SpeechFrame(7, 40 + (i % 3));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Bytes bad = SpeechFrame(7, 41);
  bad[0] = 0x38;  // quality bit cleared
  for (int i = 0; i < 6; i++) stream.insert(stream.end(), bad.begin(), bad.end());
  Bytes good = SpeechFrame(7, 42);
  stream.insert(stream.end(), good.begin(), good.end());
  const auto pcm = DecodeAll(d.dec, stream);
  ASSERT_EQ(pcm.size(), 19u * 160);
  const double before = Energy(&pcm[11 * 160], 160);
  const double last_bad = Energy(&pcm[17 * 160], 160);
  EXPECT_GT(before, 0);
  EXPECT_LT(last_bad, before / 100);  // muted by the bad-frame state machine
  // The same frame decodes differently when marked bad.
  DecoderPtr e, f;
  Bytes good_first = SpeechFrame(7, 41), bad_first = good_first;
  bad_first[0] = 0x38;
  EXPECT_NE(DecodeAll(e.dec, good_first), DecodeAll(f.dec, bad_first));
}

TEST(AmrnbConcealment, LostNoDataFrameUsesThePreviousMode) {
  // A no-data frame with its quality bit cleared carries no mode of its own;
  // it must be handled exactly like an intact no-data frame after the same
  // speech (frame type 15 is no codec mode and indexes no table).
  for (int mode : {0, 5, 7}) {
    Bytes speech;
    for (int i = 0; i < 5; i++) {
      Bytes f = SpeechFrame(mode, 60 + i);
      speech.insert(speech.end(), f.begin(), f.end());
    }
    Bytes lost = speech, intact = speech;
    for (int i = 0; i < 3; i++) {
      lost.push_back(0x78);
      intact.push_back(0x7C);
    }
    DecoderPtr a, b;
    EXPECT_EQ(DecodeAll(a.dec, lost), DecodeAll(b.dec, intact)) << "mode " << mode;
  }
}

TEST(AmrnbComfortNoise, NoDataAfterCreationGivesFadingNoise) {
  DecoderPtr d;
  const Bytes stream(120, 0x7C);
  const auto pcm = DecodeAll(d.dec, stream);
  ASSERT_EQ(pcm.size(), 120u * 160);
  const double early = Energy(&pcm[10 * 160], 160 * 10);
  const double late = Energy(&pcm[100 * 160], 160 * 10);
  EXPECT_GT(early, 0);        // comfort noise from the initial parameters
  EXPECT_LT(late, early);     // muted once no SID arrives for too long
}

TEST(AmrnbComfortNoise, SidUpdateWithEnergyIndexZeroIsSilent) {
  DecoderPtr d;
  int16_t sid[5] = {0, 10, 20, 30, 0};
  Bytes f = PackFrame(8, sid);
  f[5] |= 0x10;  // SID update
  Bytes stream;
  for (int i = 0; i < 4; i++) stream.insert(stream.end(), f.begin(), f.end());
  for (int i = 0; i < 8; i++) stream.push_back(0x7C);
  const auto pcm = DecodeAll(d.dec, stream);
  ASSERT_EQ(pcm.size(), 12u * 160);
  EXPECT_EQ(Energy(&pcm[8 * 160], 4 * 160), 0);
}

TEST(AmrnbKernels, LogarithmAndRootEdgeCases) {
  amrnb::i16 e = 5, f = 5;
  amrnb::Log2(0, &e, &f);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(f, 0);
  amrnb::Log2(1, &e, &f);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(f, 0);
  amrnb::Log2(0x40000000, &e, &f);
  EXPECT_EQ(e, 30);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(amrnb::InvSqrt(0), 0x3fffffff);
  EXPECT_EQ(amrnb::InvSqrt(-5), 0x3fffffff);
  EXPECT_EQ(amrnb::Pow2(14, 0), 16384);
}

// The normalisation and division operators against their bit-by-bit definitions.
TEST(AmrnbKernels, NormaliseAndDivideMatchTheirDefinitions) {
  auto norm_loop = [](int32_t v, int bits) {
    if (v == 0) return 0;
    if (v == -1) return bits - 1;
    if (v < 0) v = ~v;
    int n = 0;
    for (; v < (1 << (bits - 2)); n++) v <<= 1;
    return n;
  };
  for (int32_t a = -32768; a <= 32767; a++)
    ASSERT_EQ(amrnb::norm_s(static_cast<amrnb::i16>(a)), norm_loop(a, 16)) << a;
  for (int64_t a = INT32_MIN; a <= INT32_MAX; a += 65521)
    ASSERT_EQ(amrnb::norm_l(static_cast<amrnb::i32>(a)), norm_loop(static_cast<int32_t>(a), 32)) << a;
  for (int32_t den = 1; den <= 32767; den += 97)
    for (int32_t num = 0; num <= den; num += 13) {
      int32_t q = 0, r = num;
      for (int i = 0; i < 15; i++) {
        q <<= 1;
        r <<= 1;
        if (r >= den) {
          r -= den;
          q++;
        }
      }
      const int32_t expected = num == den ? 32767 : q;
      ASSERT_EQ(amrnb::div_s(static_cast<amrnb::i16>(num), static_cast<amrnb::i16>(den)), expected);
    }
}

TEST(AmrnbKernels, UnstableFilterHasNoReflectionCoefficients) {
  const amrnb::i16 unstable[10] = {4096, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  amrnb::i16 refl[10];
  std::fill(refl, refl + 10, 7);
  amrnb::LpToReflection(unstable, refl);
  for (amrnb::i16 r : refl) EXPECT_EQ(r, 0);
  const amrnb::i16 stable[10] = {-2048, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  amrnb::LpToReflection(stable, refl);
  EXPECT_NE(refl[0], 0);
}

TEST(AmrnbKernels, SynthesisFilterSaturatesAndReportsOverflow) {
  // A strongly resonant filter driven hard: the output clips, never wraps.
  const amrnb::i16 a[11] = {4096, -8000, 4000, 0, 0, 0, 0, 0, 0, 0, 0};
  amrnb::i16 x[40], y[40], mem[10] = {};
  for (int i = 0; i < 40; i++) x[i] = 20000;
  EXPECT_TRUE(amrnb::SynthesisFilter(a, x, y, 40, mem, true));
  bool clipped = false;
  for (int i = 1; i < 40; i++) {
    EXPECT_GE(y[i], 0) << i;  // a wrapped sum would flip the sign
    clipped |= y[i] == 32767;
  }
  EXPECT_TRUE(clipped);
  // Quiet input takes the exact path and reports nothing.
  for (int i = 0; i < 40; i++) x[i] = 10;
  std::fill(mem, mem + 10, 0);
  EXPECT_FALSE(amrnb::SynthesisFilter(a, x, y, 40, mem, true));
}

TEST(AmrnbPostFilter, SilenceStaysSilentAndClearsTheGain) {
  amrnb::PostFilterState st;
  amrnb::AMRPostFilterReset(&st);
  amrnb::i16 a_t[44] = {};
  for (int i = 0; i < 4; i++) a_t[i * 11] = 4096;
  amrnb::i16 syn[160] = {};
  amrnb::AMRPostFilter(&st, amrnb::kMr122, syn, a_t);
  for (amrnb::i16 s : syn) EXPECT_EQ(s, 0);
  EXPECT_EQ(st.past_gain, 0);
}

// The command-line tool: decodes a file and fails clearly on bad ones.
class AmrdecTool : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // One folder a test: ctest runs the cases in parallel.
    dir = std::string(CLIPSMITH_BINARY_DIR) + "/amrnb_tool_test/" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  }
  int Run(const std::string& in, const std::string& out) {
    const std::string cmd = std::string(CLIPSMITH_BINARY_DIR) + "/bin/amrdec " + in + " " + out +
                            " 2>" + dir + "/stderr.txt";
    return std::system(cmd.c_str());
  }
  void Write(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  Bytes Read(const std::string& path) {
    Bytes data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      int c;
      while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
      std::fclose(f);
    }
    return data;
  }
};

TEST_F(AmrdecTool, DecodesAFileToLittleEndianPcm) {
  Bytes frames;
  for (int i = 0; i < 10; i++) {
    Bytes f = SpeechFrame(i % 8, 300 + i);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  Bytes file = {'#', '!', 'A', 'M', 'R', '\n'};
  file.insert(file.end(), frames.begin(), frames.end());
  Write(dir + "/ok.amr", file);
  ASSERT_EQ(Run(dir + "/ok.amr", dir + "/ok.pcm"), 0);
  const Bytes pcm = Read(dir + "/ok.pcm");
  DecoderPtr d;
  const auto expected = DecodeAll(d.dec, frames);
  ASSERT_EQ(pcm.size(), expected.size() * 2);
  for (size_t i = 0; i < expected.size(); i++)
    ASSERT_EQ(static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)), expected[i]);
}

TEST_F(AmrdecTool, RejectsBadFiles) {
  Write(dir + "/nomagic.amr", Bytes{'#', '!', 'A', 'W', 'B', '\n', 0x7C});
  EXPECT_NE(Run(dir + "/nomagic.amr", dir + "/x.pcm"), 0);
  Bytes cut = {'#', '!', 'A', 'M', 'R', '\n'};
  Bytes f = SpeechFrame(7, 9);
  cut.insert(cut.end(), f.begin(), f.end() - 3);
  Write(dir + "/cut.amr", cut);
  EXPECT_NE(Run(dir + "/cut.amr", dir + "/x.pcm"), 0);
  EXPECT_NE(Run(dir + "/missing.amr", dir + "/x.pcm"), 0);
  const Bytes msg = Read(dir + "/stderr.txt");
  EXPECT_FALSE(msg.empty());
}

}  // namespace
