// Streams from wmawrite: decoded close to ffmpeg's decode of the same files for each feature
// alone and together, lost packets skipped to the next whole frame, the same PCM however the
// input and output are cut, and damaged headers and frames kept inside their buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <ostream>
#include <string>

#include "codecs/wma/internal/state.h"
#include "codecs/wma/tests/ffmpeg_compare.h"
#include "codecs/wma/tools/wmawrite/writer.h"
#include "codecs/wma/wma_decoder.h"
#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {


enum class Check { kSnr, kLsp, kNoise };

struct WriterCase {
  const char* name;
  const char* args;
  int channels, rate;
  Check check;
};

const WriterCase kWriterCases[] = {
    {"v2_fixed", "--version 2 --rate 44100 --channels 2 --bitrate 128000", 2, 44100, Check::kSnr},
    {"v2_superframes", "--version 2 --rate 22050 --channels 2 --bitrate 64000 --superframes", 2, 22050, Check::kSnr},
    {"v2_blocks8", "--version 2 --rate 44100 --channels 2 --bitrate 128000 --block-sizes 8", 2, 44100, Check::kSnr},
    {"v2_blocks16_mono", "--version 2 --rate 48000 --channels 1 --bitrate 96000 --block-sizes 16", 1, 48000, Check::kSnr},
    {"v2_blocks2_32k", "--version 2 --rate 32000 --channels 2 --bitrate 48000 --block-sizes 2", 2, 32000, Check::kSnr},
    {"v2_blocks4_mono", "--version 2 --rate 22050 --channels 1 --bitrate 28000 --block-sizes 4 --superframes", 1, 22050, Check::kSnr},
    {"v1_stereo", "--version 1 --rate 22050 --channels 2 --bitrate 64000", 2, 22050, Check::kSnr},
    // Frames follow one another mid-byte here: version 1 aligns only stereo coefficients, and a
    // decoder that also aligned mono ones loses frames against ffmpeg.
    {"v1_mono_superframes", "--version 1 --rate 22050 --channels 1 --bitrate 32000 --superframes", 1, 22050, Check::kSnr},
    {"v1_8k", "--version 1 --rate 8000 --channels 1 --bitrate 24000", 1, 8000, Check::kSnr},
    {"lsp_mono", "--version 2 --rate 22050 --channels 1 --bitrate 32000 --lsp", 1, 22050, Check::kLsp},
    {"lsp_blocks", "--version 2 --rate 44100 --channels 2 --bitrate 128000 --lsp --block-sizes 8", 2, 44100, Check::kLsp},
    {"noise_mono", "--version 2 --rate 22050 --channels 1 --bitrate 20000 --noise", 1, 22050, Check::kNoise},
    {"noise_stereo", "--version 2 --rate 44100 --channels 2 --bitrate 32000 --noise", 2, 44100, Check::kNoise},
    {"noise_blocks", "--version 2 --rate 44100 --channels 1 --bitrate 16000 --noise --block-sizes 8", 1, 44100, Check::kNoise},
    {"noise_lsp", "--version 2 --rate 44100 --channels 1 --bitrate 16000 --noise --lsp", 1, 44100, Check::kNoise},
    {"noise_stereo_blocks", "--version 2 --rate 44100 --channels 2 --bitrate 32000 --noise --block-sizes 8", 2, 44100, Check::kNoise},
    {"noise_stereo_blocks_22k", "--version 2 --rate 22050 --channels 2 --bitrate 20000 --noise --block-sizes 4 --superframes", 2, 22050, Check::kNoise},
    {"noise_stereo_lsp_blocks", "--version 2 --rate 44100 --channels 2 --bitrate 32000 --noise --lsp --block-sizes 4", 2, 44100, Check::kNoise},
};

// Case names instead of bytes in test listings.
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

// The two decoders draw different noise, so band levels agree only on average: a band's noise
// energy rests on few coefficients of the loudest exponent bands, which takes a few hundred
// frames to even out. Quieter, so that ffmpeg's float peaks stay below full scale where ours
// would clip.
std::string WriterLength(const WriterCase& c) {
  return c.check == Check::kNoise ? " --frames 300 --seed 4 --level -26 " : " --frames 40 --seed 3 ";
}

// A case's stream as the writer made it, and ffmpeg's decode of it.
struct Prepared {
  std::string base;
  int written = -1;
  std::string writerSays;
  testsupport::FfmpegOutcome ffmpeg;
};

// Every case's stream written, then ffmpeg's decodes of all of them in one run (a start of
// ffmpeg costs more than a decode here), when the suite's first case asks; then the entry of
// the case named as c.
const Prepared& PreparedCase(const WriterCase& c) {
  static const std::vector<Prepared> all = [] {
    const std::string dir = testsupport::FixtureDir("wma_writer_ffmpeg");
    std::vector<Prepared> cases;
    std::vector<testsupport::FfmpegJob> jobs;
    for (const WriterCase& w : kWriterCases) {
      Prepared p;
      p.base = dir + "/" + w.name;
      p.written = testsupport::Run(testsupport::BinDir() + "/wmawrite " + w.args + WriterLength(w) + p.base + ".wma 2>&1", &p.writerSays);
      if (p.written == 0) jobs.push_back({"", p.base + ".wma", "-f f32le", p.base + ".f32"});
      cases.push_back(p);
    }
    const std::vector<testsupport::FfmpegOutcome> decoded = testsupport::RunFfmpegJobs(jobs);
    size_t job = 0;
    for (Prepared& p : cases)
      if (p.written == 0) p.ffmpeg = decoded[job++];
    return cases;
  }();
  size_t i = 0;
  while (i + 1 < all.size() && std::string(kWriterCases[i].name) != c.name) ++i;
  return all[i];
}

class WmaWriterFfmpeg : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WmaWriterFfmpeg, DecodesLikeFfmpeg) {
  const WriterCase& c = GetParam();
  const Prepared& prepared = PreparedCase(c);
  const std::string& base = prepared.base;
  ASSERT_EQ(prepared.written, 0) << prepared.writerSays;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -show_streams " + base + ".wma >/dev/null"), 0);
  ASSERT_EQ(prepared.ffmpeg.status, 0) << prepared.ffmpeg.messages;
  EXPECT_EQ(prepared.ffmpeg.messages, "") << "ffmpeg complains";
  std::string stats;
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/wmadec --stats " + base + ".wma " + base + ".pcm 2>&1", &stats), 0) << stats;
  EXPECT_NE(stats.find("corrupt frames 0"), std::string::npos) << stats;
  const std::vector<double> ours = wmatest::ReadPcm16(base + ".pcm");
  const std::vector<double> theirs = wmatest::ReadF32(base + ".f32");
  const wmatest::Match m = wmatest::Compare(ours, theirs, c.channels, 4096);
  EXPECT_LE(std::labs(m.oursFrames - m.theirFrames), 2048);
  for (int ch = 0; ch < c.channels; ++ch) {
    const wmatest::ChannelMatch& r = m.channels[ch];
    std::printf("%s ch %d: lag %ld, SNR %.1f dB (16-bit ceiling %.1f), level %.1f dBFS\n", c.name, ch, m.lag, r.snrDb,
                r.ceilingDb, r.levelDb);
    EXPECT_GT(r.levelDb, -30.0);
    EXPECT_LT(r.levelDb, -10.0);
    if (c.check == Check::kSnr) {
      EXPECT_GE(r.snrDb, std::min(70.0, r.ceilingDb - 8.0));
    }
    if (c.check == Check::kLsp) {
      EXPECT_GE(r.snrDb, 60.0);
    }
  }
  if (c.check != Check::kNoise) return;
  // Noise differs sample by sample; its level does not. Bands from a tenth of the rate up.
  const long skipOurs = std::max(0L, -m.lag), skipTheirs = std::max(0L, m.lag);
  const long common = std::min(m.oursFrames - skipOurs, m.theirFrames - skipTheirs);
  std::vector<double> edges;
  for (double f = c.rate * 0.1; f < c.rate * 0.5; f *= 1.26) edges.push_back(f);
  edges.push_back(c.rate * 0.5);
  for (int ch = 0; ch < c.channels; ++ch) {
    const std::vector<double> a(ours.begin() + skipOurs * c.channels, ours.begin() + (skipOurs + common) * c.channels);
    const std::vector<double> b(theirs.begin() + skipTheirs * c.channels, theirs.begin() + (skipTheirs + common) * c.channels);
    const std::vector<double> la = wmatest::BandLevelsDb(a, c.channels, ch, c.rate, edges, 0);
    const std::vector<double> lb = wmatest::BandLevelsDb(b, c.channels, ch, c.rate, edges, 0);
    double worst = 0;
    for (size_t i = 0; i < la.size(); ++i) worst = std::max(worst, std::fabs(la[i] - lb[i]));
    std::printf("%s ch %d: band levels within %.2f dB\n", c.name, ch, worst);
    EXPECT_LE(worst, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WmaWriterFfmpeg,
    ::testing::ValuesIn(kWriterCases),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

TEST(WmaWriterStreams, WriterRefusesWhatTheFormatCannotCarry) {
  const std::string dir = testsupport::FixtureDir("wma_writer_bad");
  const std::string cases[] = {
      "--version 1 --rate 22050 --channels 2 --bitrate 64000 --block-sizes 2",  // one block size in version 1
      "--version 2 --rate 44100 --channels 2 --bitrate 128000 --block-sizes 2",  // 8 or 16 at this rate
      "--version 2 --rate 44100 --channels 2 --bitrate 128000 --block-sizes 3",
      "--version 3 --rate 44100 --channels 2 --bitrate 128000",
      "--version 2 --rate 96000 --channels 2 --bitrate 128000",
      "--version 2 --rate 44100 --channels 2 --bitrate 128000 --frames 0",
  };
  for (const std::string& args : cases) {
    std::string out;
    EXPECT_EQ(testsupport::Run(testsupport::BinDir() + "/wmawrite " + args + " " + dir + "/x.wma 2>&1", &out), 1) << args;
    EXPECT_NE(out.find("wmawrite"), std::string::npos) << args << ": " << out;
  }
}

// Decodes packets fed `perCall` at a time into output areas of `outSize` bytes; gaps (result 6
// with input left) go on with the same input.
struct Decoded {
  std::vector<uint8_t> pcm;
  std::vector<int32_t> results;
};

WmaDecoder* Create(const wmawrite::Stream& s) {
  const WmaStreamFormat format{s.formatTag == 0x160 ? kWmaCodeV1 : kWmaCodeV2, 0, static_cast<uint32_t>(s.channels), 16,
                               static_cast<uint32_t>(s.blockAlign), static_cast<uint32_t>(s.rate),
                               static_cast<uint32_t>(s.bitRate)};
  const WmaCodecData config{s.codecData.data(), static_cast<uint32_t>(s.codecData.size())};
  return WMADecCreate(&format, &config, nullptr);
}

Decoded DecodeAll(WmaDecoder* d, const std::vector<uint8_t>& bytes, size_t perCall, uint32_t outSize) {
  Decoded out;
  std::vector<uint8_t> area(outSize);
  size_t pos = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    const size_t len = std::min(perCall, bytes.size() - pos);
    WmaInputBuffer in{len ? bytes.data() + pos : nullptr, static_cast<uint32_t>(len), 0};
    WmaOutputBuffer o{area.data(), outSize, 0};
    const int32_t r = WMADecDecode(d, &in, &o);
    out.pcm.insert(out.pcm.end(), area.begin(), area.begin() + o.filled);
    out.results.push_back(r);
    pos += in.consumed;
    if (r < 0) break;
    if (len == 0 && r != WMA_OUTPUT_FULL) break;
  }
  return out;
}

std::vector<uint8_t> Joined(const wmawrite::Stream& s, int leaveOut = -1) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < s.packets.size(); ++i)
    if (static_cast<int>(i) != leaveOut) bytes.insert(bytes.end(), s.packets[i].begin(), s.packets[i].end());
  return bytes;
}

wmawrite::Stream Write(const wmawrite::Options& o) {
  wmawrite::Stream s;
  std::string error;
  EXPECT_TRUE(wmawrite::Write(o, &s, &error)) << error;
  return s;
}

wmawrite::Options Features(bool lsp) {
  wmawrite::Options o;
  o.rate = 22050;
  o.bitRate = 48000;
  o.superframes = true;
  o.blockSizes = 4;
  o.lsp = lsp;
  o.frames = 16;
  o.seed = 5;
  return o;
}

TEST(WmaWriterStreams, SameOutputWhateverTheInputAndOutputPieces) {
  for (const bool lsp : {false, true}) {
    const wmawrite::Stream s = Write(Features(lsp));
    const std::vector<uint8_t> bytes = Joined(s);
    WmaDecoder* d = Create(s);
    ASSERT_NE(d, nullptr);
    const Decoded base = DecodeAll(d, bytes, s.blockAlign, 65536);
    WMADecDestroy(d);
    ASSERT_GT(base.pcm.size(), 8u * 1024 * 4);
    const size_t p = s.blockAlign;
    struct Variant {
      size_t perCall;
      uint32_t outSize;
    };
    for (const Variant v : {Variant{p, 4}, Variant{3 * p, 65536}, Variant{bytes.size(), 65536}, Variant{p / 3, 1000},
                            Variant{p + 5, 4}, Variant{7, 65536}, Variant{5 * p, 12}}) {
      WmaDecoder* e = Create(s);
      const Decoded out = DecodeAll(e, bytes, v.perCall, v.outSize);
      WMADecDestroy(e);
      EXPECT_TRUE(out.pcm == base.pcm) << (lsp ? "lsp " : "") << v.perCall << " bytes a call, " << v.outSize << " bytes out";
    }
  }
}

TEST(WmaWriterStreams, ALostPacketResumesAtTheNextWholeFrame) {
  const wmawrite::Stream s = Write(Features(false));
  ASSERT_GT(s.packets.size(), 8u);
  const int frameBytes = 2 * s.channels * s.frameLength;
  WmaDecoder* d = Create(s);
  const Decoded full = DecodeAll(d, Joined(s), s.blockAlign, 65536);
  WMADecDestroy(d);
  for (const int lost : {0, 5, static_cast<int>(s.packets.size()) - 1}) {
    SCOPED_TRACE(lost);
    WmaDecoder* e = Create(s);
    const Decoded out = DecodeAll(e, Joined(s, lost), s.blockAlign, 65536);
    WmaStreamStats st{};
    WMADecGetStats(e, &st);
    WMADecDestroy(e);
    EXPECT_EQ(st.corruptFrames, 0u);
    // The call that meets the gap returns 6; decoding goes on with the next call.
    const auto gap = std::find(out.results.begin(), out.results.end(), WMA_HALTED);
    if (lost == 0 || lost == static_cast<int>(s.packets.size()) - 1) {
      EXPECT_EQ(st.gaps, 0u);
    } else {
      EXPECT_EQ(st.gaps, 1u);
      ASSERT_NE(gap, out.results.end());
      EXPECT_NE(gap + 1, out.results.end());
    }
    EXPECT_EQ(out.results.back(), WMA_HALTED);
    ASSERT_LT(out.pcm.size(), full.pcm.size());
    // The same sound after the loss, up to two frames behind it.
    size_t head = 0;
    while (head < out.pcm.size() && out.pcm[head] == full.pcm[head]) ++head;
    size_t tail = 0;
    while (tail < out.pcm.size() && out.pcm[out.pcm.size() - 1 - tail] == full.pcm[full.pcm.size() - 1 - tail]) ++tail;
    if (lost != static_cast<int>(s.packets.size()) - 1) {
      EXPECT_LE(out.pcm.size() - std::min(out.pcm.size(), head + tail), static_cast<size_t>(2 * frameBytes));
    }
  }
  // The tool shows the same.
  const std::string dir = testsupport::FixtureDir("wma_writer_gap");
  ASSERT_TRUE(testsupport::WriteFile(dir + "/g.wma", wmawrite::ToAsf(s)));
  std::string stats;
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/wmadec --stats --skip-packet 6 " + dir + "/g.wma " + dir + "/g.pcm 2>&1", &stats), 0);
  EXPECT_NE(stats.find("gaps 1"), std::string::npos) << stats;
  const std::vector<uint8_t> skipped = testsupport::ReadFile(dir + "/g.pcm");
  WmaDecoder* e = Create(s);
  const Decoded direct = DecodeAll(e, Joined(s, 5), s.blockAlign, 65536);
  WMADecDestroy(e);
  EXPECT_TRUE(skipped == direct.pcm);
}

// Superframe header of packet `i`: sequence, frame count, offset.
void SetHeader(std::vector<uint8_t>& packet, int offsetBits, int sequence, int count, uint32_t offset) {
  uint32_t word = (static_cast<uint32_t>(sequence) << 28) | (static_cast<uint32_t>(count) << 24) | (offset << (24 - offsetBits));
  const uint32_t keep = (1u << (24 - offsetBits)) - 1;
  word |= ((packet[0] << 24 | packet[1] << 16 | packet[2] << 8 | packet[3]) & keep);
  for (int b = 0; b < 4; ++b) packet[b] = static_cast<uint8_t>(word >> (24 - 8 * b));
}

TEST(WmaWriterStreams, DamagedHeadersAndFramesStayInsideTheirBuffers) {
  const wmawrite::Stream s = Write(Features(false));
  WmaDecoder* probe = Create(s);
  ASSERT_NE(probe, nullptr);
  WMADecDestroy(probe);
  wma::WaveFormat w;
  w.tag = 0x161;
  w.sampleRate = s.rate;
  w.channels = static_cast<uint16_t>(s.channels);
  w.bytesPerSecond = s.bitRate / 8;
  w.blockAlign = static_cast<uint16_t>(s.blockAlign);
  w.encodeOptions = s.encodeOptions;
  wma::Params p;
  ASSERT_EQ(wma::DeriveParams(w, &p), 0);
  const int width = p.offsetWidth + 3;
  struct Damage {
    const char* what;
    int packet, sequence, count;
    uint32_t offset;
  };
  const Damage damages[] = {
      {"offset past the packet", 4, 4, 3, (1u << width) - 1},
      {"no frames", 4, 4, 0, 0},
      {"fifteen frames", 4, 4, 15, 0},
      {"sequence jump", 4, 9, 2, 0},
  };
  for (const Damage& dmg : damages) {
    SCOPED_TRACE(dmg.what);
    wmawrite::Stream bad = s;
    SetHeader(bad.packets[dmg.packet], width, dmg.sequence, dmg.count, dmg.offset);
    WmaDecoder* d = Create(bad);
    const Decoded out = DecodeAll(d, Joined(bad), bad.blockAlign, 65536);
    WMADecDestroy(d);
    EXPECT_EQ(out.results.back(), WMA_HALTED);
    EXPECT_GT(out.pcm.size(), 0u);
  }
  // Bits flipped anywhere: the decoder resets or reports, never reads or writes outside.
  std::mt19937 rng(2);
  const std::vector<uint8_t> bytes = Joined(s);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> b = bytes;
    for (int i = 0; i < 1 + trial % 6; ++i) b[rng() % b.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
    WmaDecoder* d = Create(s);
    const Decoded out = DecodeAll(d, b, s.blockAlign * (1 + trial % 3), 4 + 1000 * (trial % 4));
    WMADecDestroy(d);
    EXPECT_TRUE(out.results.back() == WMA_HALTED || out.results.back() == WMA_E_FAIL) << out.results.back() << " after " << out.results.size() << " calls";
  }
}

}  // namespace
