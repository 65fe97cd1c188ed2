// ADTS check words: a core that carries them keeps them through the splice, rewritten for the
// new frame, and they catch a spoiled byte of the protected bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/aacdec/inspect.h"
#include "codecs/sbrwrite/adts_crc.h"
#include "codecs/sbrwrite/bit_writer.h"
#include "codecs/sbrwrite/stream.h"
#include "tools/testsupport/testsupport.h"

namespace {

std::string Dir() { return testsupport::FixtureDir("sbrwrite"); }

int Bit(const std::vector<uint8_t>& f, size_t i) { return (f[i >> 3] >> (7 - (i & 7))) & 1; }

// Bit by bit: the header, then per element the bits the rule names, zeros past its end.
uint16_t CrcBitByBit(const std::vector<uint8_t>& f, const aac::AacFrameView& v) {
  uint32_t crc = 0xFFFF;
  auto feed = [&](int bit) {
    const int top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (top != bit) crc ^= 0x8005;
  };
  auto span = [&](size_t first, size_t count, size_t end) {
    for (size_t i = first; i < first + count; ++i) feed(i < end ? Bit(f, i) : 0);
  };
  span(0, 56, 56);
  for (const aac::AacElementView& e : v.elements) {
    if (e.kind == 0 || e.kind == 1 || e.kind == 2 || e.kind == 3) span(e.first_bit + 3, 192, e.end_bit);
    if (e.kind == 1) span(e.second_stream_bit, 128, e.end_bit);
    if (e.kind == 4 || e.kind == 5) span(e.first_bit + 3, e.end_bit - e.first_bit - 3, e.end_bit);
  }
  return static_cast<uint16_t>(crc);
}

std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& adts) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t pos = 0; pos + 7 <= adts.size();) {
    const size_t len = static_cast<size_t>(((adts[pos + 3] & 3) << 11) | (adts[pos + 4] << 3) | (adts[pos + 5] >> 5));
    if (len < 7 || pos + len > adts.size()) return {};
    frames.emplace_back(adts.begin() + pos, adts.begin() + pos + len);
    pos += len;
  }
  return frames;
}

// The core with a check word in every frame, computed bit by bit here.
std::vector<uint8_t> WithCheckWords(const std::vector<uint8_t>& core) {
  std::vector<uint8_t> out;
  for (std::vector<uint8_t> f : Frames(core)) {
    if (!(f[1] & 1)) return {};
    f.insert(f.begin() + 7, {0, 0});
    f[1] &= 0xFE;
    const size_t len = f.size();
    f[3] = static_cast<uint8_t>((f[3] & 0xFC) | (len >> 11));
    f[4] = static_cast<uint8_t>(len >> 3);
    f[5] = static_cast<uint8_t>((f[5] & 0x1F) | ((len & 7) << 5));
    aac::AacFrameView v;
    if (aac::AacInspectAdtsFrame(f.data(), f.size(), &v) != 0) return {};
    const uint16_t crc = CrcBitByBit(f, v);
    f[7] = static_cast<uint8_t>(crc >> 8);
    f[8] = static_cast<uint8_t>(crc);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

struct CoreCase {
  const char* label;
  std::string encode;  // ffmpeg arguments after the input, or "ours"
  int rate, channels;
};

TEST(SbrWriterAdtsCrc, CheckWordsAreRewrittenAndCatchASpoiledByte) {
  const CoreCase cases[] = {
      {"ffmpeg mono 16 kHz", "-c:a aac -b:a 32k -flags +bitexact -f adts", 16000, 1},
      {"ffmpeg stereo 22.05 kHz", "-c:a aac -b:a 48k -flags +bitexact -f adts", 22050, 2},
      {"ours stereo 24 kHz", "ours", 24000, 2},
      {"ffmpeg stereo 44.1 kHz", "-c:a aac -b:a 96k -flags +bitexact -f adts", 44100, 2},
  };
  for (const CoreCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = Dir() + "/crc_core_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) +
                             (c.encode == "ours" ? "_own" : "_ff");
    const std::string input = "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.05*sin(2*PI*3100*t)|"
                              "0.2*sin(2*PI*660*t):d=0.5:s=" + std::to_string(c.rate) + "' -ac " +
                              std::to_string(c.channels);
    const std::string cmd =
        c.encode == "ours"
            ? "ffmpeg -nostdin -v error -y " + input + " '" + name + ".wav' && '" + CLIPSMITH_BINARY_DIR +
                  "/bin/aacenc' '" + name + ".wav' '" + name + ".aac' >/dev/null"
            : "ffmpeg -nostdin -v error -y " + input + " " + c.encode + " '" + name + ".aac'";
    ASSERT_EQ(testsupport::Run(cmd), 0);
    const std::vector<uint8_t> core = WithCheckWords(testsupport::ReadFile(name + ".aac"));
    ASSERT_FALSE(core.empty());
    // Both computations agree on the core's own frames.
    for (const std::vector<uint8_t>& f : Frames(core)) {
      aac::AacFrameView v;
      ASSERT_EQ(aac::AacInspectAdtsFrame(f.data(), f.size(), &v), 0);
      ASSERT_EQ(sbrwrite::AdtsFrameCrc(f.data(), v), (f[7] << 8) | f[8]);
    }

    sbrwrite::WriterOptions options;
    options.crc = true;
    std::vector<uint8_t> out;
    std::vector<std::string> log;
    const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(core, options, &out, &log);
    ASSERT_EQ(r.error, "");
    const std::vector<std::vector<uint8_t>> frames = Frames(out);
    ASSERT_EQ(static_cast<int>(frames.size()), r.frames);
    int pairs = 0, fills = 0;
    for (size_t n = 0; n < frames.size(); ++n) {
      SCOPED_TRACE(n);
      std::vector<uint8_t> f = frames[n];
      aac::AacFrameView v;
      ASSERT_EQ(aac::AacInspectAdtsFrame(f.data(), f.size(), &v), 0);
      ASSERT_FALSE(v.protection_absent);
      const uint16_t stored = static_cast<uint16_t>((f[7] << 8) | f[8]);
      EXPECT_EQ(CrcBitByBit(f, v), stored);
      for (const aac::AacElementView& e : v.elements) {
        if (e.kind == 1) {
          ++pairs;
          EXPECT_GT(e.second_stream_bit, e.first_bit + 3);
          EXPECT_LT(e.second_stream_bit, e.end_bit);
        }
        // A bit of a single element's protected start, the last protected bit of a pair's
        // second stream: the word no longer matches. A spoiled SBR payload byte lies outside
        // the protected bits.
        const size_t spoil = e.kind == 0 ? std::min(e.first_bit + 3 + 100, e.end_bit - 1)
                             : e.kind == 1 ? std::min(e.second_stream_bit + 127, e.end_bit - 1)
                             : e.kind == 6 ? e.end_bit - 8
                                           : 0;
        if (spoil == 0) continue;
        fills += e.kind == 6;
        std::vector<uint8_t> bad = f;
        bad[spoil >> 3] ^= static_cast<uint8_t>(0x80 >> (spoil & 7));
        if (e.kind == 6) {
          EXPECT_EQ(CrcBitByBit(bad, v), stored);
        } else {
          EXPECT_NE(CrcBitByBit(bad, v), stored);
          EXPECT_NE(sbrwrite::AdtsFrameCrc(bad.data(), v), stored);
        }
      }
    }
    EXPECT_EQ(fills, r.frames);
    if (c.channels == 2) {
      EXPECT_EQ(pairs, r.frames);
    }
    const std::string he = name + ".he.aac";
    ASSERT_TRUE(testsupport::WriteFile(he, out));
    std::string complaints;
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -err_detect crccheck -i '" + he + "' -f null - 2>&1",
                               &complaints),
              0);
    EXPECT_EQ(complaints, "");
    std::string bytes;
    testsupport::Run("ffmpeg -nostdin -v error -i '" + he + "' -ac 2 -f s16le - | wc -c", &bytes);
    EXPECT_EQ(std::stol(bytes), static_cast<long>(r.frames) * 2048 * 2 * 2);
    std::string faad;
    EXPECT_EQ(testsupport::Run("faad -o '" + he + ".wav' '" + he + "' 2>&1", &faad), 0);
    EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;
  }
}

// A pair built from two single channels' streams, so where its second stream starts is known:
// the parse reports that bit, and the check word covers that stream's first 128 bits.
TEST(SbrWriterAdtsCrc, PairsSecondStreamStartsWhereItWasPut) {
  const std::string name = Dir() + "/crc_pair_parts";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+"
                             "0.1*random(0):d=0.3:s=16000' -c:a aac -b:a 48k -flags +bitexact -f adts '" +
                             name + ".aac'"),
            0);
  const std::vector<std::vector<uint8_t>> mono = Frames(testsupport::ReadFile(name + ".aac"));
  ASSERT_GE(mono.size(), 5u);
  for (size_t n = 2; n + 1 < mono.size(); ++n) {
    SCOPED_TRACE(n);
    size_t first[2], end[2];
    for (int k = 0; k < 2; ++k) {
      aac::AacFrameView v;
      ASSERT_EQ(aac::AacInspectAdtsFrame(mono[n + k].data(), mono[n + k].size(), &v), 0);
      ASSERT_EQ(v.elements[0].kind, 0);
      first[k] = v.elements[0].first_bit + 7;  // after the id and tag
      end[k] = v.elements[0].end_bit;
    }
    sbrwrite::BitWriter w;
    w.Copy(mono[n].data(), 0, 56);
    w.Put(1, 3);  // pair, tag 0, separate windows
    w.Put(0, 5);
    w.Copy(mono[n].data(), first[0], end[0]);
    const size_t second = w.BitCount();
    w.Copy(mono[n + 1].data(), first[1], end[1]);
    w.Put(7, 3);
    w.AlignZero();
    std::vector<uint8_t> f = w.Bytes();
    const size_t len = f.size();
    f[2] = static_cast<uint8_t>(f[2] & 0xFE);  // two channels
    f[3] = static_cast<uint8_t>(0x80 | (len >> 11));
    f[4] = static_cast<uint8_t>(len >> 3);
    f[5] = static_cast<uint8_t>((f[5] & 0x1F) | ((len & 7) << 5));
    aac::AacFrameView v;
    ASSERT_EQ(aac::AacInspectAdtsFrame(f.data(), f.size(), &v), 0);
    ASSERT_EQ(v.elements[0].kind, 1);
    EXPECT_EQ(v.elements[0].second_stream_bit, second);
    aac::AacFrameView known = v;
    known.elements[0].second_stream_bit = second;
    EXPECT_EQ(sbrwrite::AdtsFrameCrc(f.data(), v), CrcBitByBit(f, known));
  }
}

// Without a check word in the core, the output has none unless asked for.
TEST(SbrWriterAdtsCrc, CheckWordsOnlyWhereTheCoreHasThemOrAsked) {
  const std::string name = Dir() + "/crc_plain_core";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=500:d=0.3:sample_rate=16000' "
                             "-c:a aac -flags +bitexact -f adts '" + name + ".aac'"),
            0);
  const std::vector<uint8_t> core = testsupport::ReadFile(name + ".aac");
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    sbrwrite::WriterOptions options;
    options.adts_crc = asked;
    std::vector<uint8_t> out;
    std::vector<std::string> log;
    ASSERT_EQ(sbrwrite::WriteSbrStream(core, options, &out, &log).error, "");
    for (const std::vector<uint8_t>& f : Frames(out)) {
      aac::AacFrameView v;
      ASSERT_EQ(aac::AacInspectAdtsFrame(f.data(), f.size(), &v), 0);
      ASSERT_EQ(v.protection_absent, !asked);
      if (asked) {
        EXPECT_EQ(CrcBitByBit(f, v), (f[7] << 8) | f[8]);
      }
    }
  }
}

}  // namespace
