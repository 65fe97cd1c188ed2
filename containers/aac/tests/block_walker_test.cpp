// The block walk on hand-made blocks, one element kind or fault each, and on ffmpeg's frames,
// whose ends it must find exactly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codecs/aacdec/tests/fixtures.h"
#include "codecs/aactables/aac_tables.h"
#include "containers/aac/block_walker.h"

namespace aacstream {
namespace {

using aactest::BitWriter;

constexpr int k44100 = 4;  // sampling index; the first long bands are 4 lines wide

void PutCode(BitWriter& w, const aac::HuffCode& c) { w.Put(c.codeword, c.length); }

// The index of the all-zero tuple of a spectral book.
int ZeroTuple(int book) {
  const aac::SpectralCodebook& b = aac::SpectralBook(book);
  if (!b.is_signed) return 0;
  const int m = 2 * b.largest_value + 1;
  int index = 0;
  for (int d = 0; d < b.dimension; ++d) index = index * m + b.largest_value;
  return index;
}

struct Ics {
  int max_sfb = 0;
  int book = 1;
  int global_gain = 100;
  int section_length = -1;  // -1: one section over all bands
  int first_sf_diff = 0;
  int pulse_start = -1;  // -1: no pulse data
  bool gain_control = false;
  bool escape_ones = false;  // book 11: the first value escapes with 20 leading ones
};

void PutIcsInfo(BitWriter& w, const Ics& ics) {
  w.Put(0, 1);  // reserved
  w.Put(0, 2);  // only long
  w.Put(0, 1);
  w.Put(uint32_t(ics.max_sfb), 6);
  w.Put(0, 1);  // no prediction
}

void PutIcs(BitWriter& w, const Ics& ics, bool with_info = true) {
  w.Put(uint32_t(ics.global_gain), 8);
  if (with_info) PutIcsInfo(w, ics);
  if (ics.max_sfb > 0) {
    w.Put(uint32_t(ics.book), 4);
    w.Put(uint32_t(ics.section_length < 0 ? ics.max_sfb : ics.section_length), 5);
  }
  const bool spectral = ics.book >= 1 && ics.book <= 11;
  for (int b = 0; b < ics.max_sfb && spectral; ++b) {
    PutCode(w, aac::kScalefactorCodes[aac::kScalefactorDiffOffset + (b == 0 ? ics.first_sf_diff : 0)]);
  }
  w.Put(ics.pulse_start >= 0, 1);
  if (ics.pulse_start >= 0) {
    w.Put(0, 2);
    w.Put(uint32_t(ics.pulse_start), 6);
    w.Put(0, 9);
  }
  w.Put(0, 1);  // no TNS
  w.Put(ics.gain_control, 1);
  if (!spectral) return;
  const aac::SpectralCodebook& book = aac::SpectralBook(ics.book);
  for (int k = 0; k < ics.max_sfb * 4; k += book.dimension) {
    if (ics.escape_ones && k == 0) {
      PutCode(w, book.codes[aac::kEscapeValue * 17]);  // (16, 0)
      w.Put(0, 1);  // its sign
      for (int i = 0; i < 20; ++i) w.Put(1, 1);
      w.Put(0, 1);
      w.Put(0, 24);
      continue;
    }
    PutCode(w, book.codes[ZeroTuple(ics.book)]);
  }
}

void PutSce(BitWriter& w, const Ics& ics = {}) {
  w.Put(0, 3);
  w.Put(0, 4);
  PutIcs(w, ics);
}

// A pair sharing one window, without a stereo mask.
void PutCpe(BitWriter& w, const Ics& ics = {}) {
  w.Put(1, 3);
  w.Put(0, 4);
  w.Put(1, 1);
  PutIcsInfo(w, ics);
  w.Put(0, 2);
  PutIcs(w, ics, false);
  PutIcs(w, ics, false);
}

// A fill element of `bytes` bytes whose first four bits are the extension type.
void PutFill(BitWriter& w, int type, int bytes) {
  w.Put(6, 3);
  w.Put(uint32_t(bytes < 15 ? bytes : 15), 4);
  if (bytes >= 15) w.Put(uint32_t(bytes - 14), 8);
  w.Put(uint32_t(type), 4);
  for (int i = 0; i < bytes * 8 - 4; ++i) w.Put(i & 1, 1);
}

void PutEnd(BitWriter& w) {
  w.Put(7, 3);
  w.AlignZero();
}

struct Case {
  const char* name;
  std::function<void(BitWriter&)> build;
  int result;
  bool sbr;
};

TEST(BlockWalker, HandMadeBlocks) {
  const Case cases[] = {
      {"single channel, no bands", [](BitWriter& w) { PutSce(w); PutEnd(w); }, kWalkOk, false},
      {"single channel, two bands", [](BitWriter& w) { PutSce(w, {.max_sfb = 2}); PutEnd(w); }, kWalkOk, false},
      {"every spectral book",
       [](BitWriter& w) {
         for (int book = 1; book <= 6; ++book) PutSce(w, {.max_sfb = 2, .book = book});
         PutEnd(w);
       },
       kWalkOk, false},
      {"pair and books 7 to 11",
       [](BitWriter& w) {
         PutCpe(w, {.max_sfb = 2, .book = 7});
         for (int book = 8; book <= 11; ++book) PutSce(w, {.max_sfb = 1, .book = book});
         PutEnd(w);
       },
       kWalkOk, false},
      {"SBR behind a single channel",
       [](BitWriter& w) { PutSce(w, {.max_sfb = 1}); PutFill(w, 13, 3); PutEnd(w); }, kWalkOk, true},
      {"SBR with CRC behind a pair",
       [](BitWriter& w) { PutCpe(w, {.max_sfb = 1}); PutFill(w, 14, 20); PutEnd(w); }, kWalkOk, true},
      {"fill bytes, data stream, programme and coupling",
       [](BitWriter& w) {
         PutFill(w, 0, 2);
         w.Put(4, 3);  // data stream: tag, byte aligned, 3 bytes
         w.Put(0, 4);
         w.Put(1, 1);
         w.Put(3, 8);
         w.AlignZero();
         w.Put(0xABCDEF, 24);
         w.Put(5, 3);  // programme: one front pair
         w.Put(0, 4);
         w.Put(1, 2);
         w.Put(k44100, 4);
         w.Put(1, 4);
         w.Put(0, 4 + 4 + 2 + 3 + 4 + 1 + 1 + 1);
         w.Put(1, 1);
         w.Put(0, 4);
         w.AlignZero();
         w.Put(0, 8);
         PutSce(w);
         w.Put(2, 3);  // coupling: one target, independently switched
         w.Put(0, 4);
         w.Put(1, 1);
         w.Put(0, 3);
         w.Put(0, 1);
         w.Put(0, 4);
         w.Put(0, 4);
         PutIcs(w, {.max_sfb = 1});
         PutEnd(w);
       },
       kWalkOk, false},
      {"programme with every list full",
       [](BitWriter& w) {
         w.Put(5, 3);
         w.Put(0, 4);
         w.Put(1, 2);
         w.Put(k44100, 4);
         w.Put(15, 4);  // front, side, back
         w.Put(15, 4);
         w.Put(15, 4);
         w.Put(3, 2);  // LFE
         w.Put(7, 3);  // data
         w.Put(15, 4);  // coupling
         w.Put(0, 3);  // no mixdowns
         for (int i = 0; i < 45; ++i) w.Put(uint32_t(i & 31), 5);
         for (int i = 0; i < 3 + 7; ++i) w.Put(uint32_t(i & 15), 4);
         for (int i = 0; i < 15; ++i) w.Put(uint32_t(i & 31), 5);
         w.AlignZero();
         w.Put(3, 8);  // a comment of three bytes
         w.Put(0x616263, 24);
         PutSce(w);
         PutEnd(w);
       },
       kWalkOk, false},
      {"dynamic range behind a channel and on its own",
       [](BitWriter& w) {
         PutSce(w);
         for (int i = 0; i < 2; ++i) {
           w.Put(6, 3);
           w.Put(2, 4);
           w.Put(11, 4);
           w.Put(0, 4);  // no tag, exclusions, bands or reference level
           w.Put(0x85, 8);  // one band's sign and control
         }
         PutEnd(w);
       },
       kWalkOk, false},
      {"bits run out before END", [](BitWriter& w) { PutSce(w, {.max_sfb = 2}); }, kWalkOutOfBits, false},
      {"gain control", [](BitWriter& w) { PutSce(w, {.gain_control = true}); PutEnd(w); }, kWalkGainControl, false},
      {"scale factor below 0",
       [](BitWriter& w) { PutSce(w, {.max_sfb = 1, .global_gain = 2, .first_sf_diff = -5}); PutEnd(w); },
       kWalkScalefactor, false},
      {"escape with 20 leading ones",
       [](BitWriter& w) { PutSce(w, {.max_sfb = 1, .book = 11, .escape_ones = true}); PutEnd(w); }, kWalkNoCode,
       false},
      {"reserved book 12", [](BitWriter& w) { PutSce(w, {.max_sfb = 1, .book = 12}); PutEnd(w); },
       kWalkReservedBook, false},
      {"seven single channels",
       [](BitWriter& w) {
         for (int i = 0; i < 7; ++i) PutSce(w);
         PutEnd(w);
       },
       kWalkChannels, false},
      {"four pairs",
       [](BitWriter& w) {
         for (int i = 0; i < 4; ++i) PutCpe(w);
         PutEnd(w);
       },
       kWalkChannels, false},
      {"section past the last band",
       [](BitWriter& w) { PutSce(w, {.max_sfb = 2, .section_length = 3}); PutEnd(w); }, kWalkSections, false},
      {"more bands than the rate has", [](BitWriter& w) { PutSce(w, {.max_sfb = 60}); PutEnd(w); }, kWalkSections,
       false},
      {"pulses beyond the band table",
       [](BitWriter& w) { PutSce(w, {.max_sfb = 1, .pulse_start = 60}); PutEnd(w); }, kWalkPulseStart, false},
      {"pulses beyond the last band in use",
       [](BitWriter& w) { PutSce(w, {.max_sfb = 1, .pulse_start = 5}); PutEnd(w); }, kWalkPulseStart, false},
      {"SBR in a fill element of its own", [](BitWriter& w) { PutFill(w, 13, 3); PutEnd(w); }, kWalkStraySbr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    c.build(w);
    const size_t block_bits = w.BitCount();
    // A trailing byte shows that the walk stops at END rather than at the buffer's end.
    w.Put(0x5A, 8);
    const std::vector<uint8_t> bytes = w.Bytes();
    BlockWalker walker;
    walker.sampling_index = k44100;
    aac::AacBitReader r;
    ASSERT_EQ(aac::BitReaderInit(&r, bytes.data(), c.result == kWalkOutOfBits ? (block_bits + 7) / 8 : bytes.size()), 0);
    EXPECT_EQ(WalkRawDataBlock(&walker, &r), c.result);
    EXPECT_EQ(walker.sbr_found, c.sbr);
    if (c.result == kWalkOk) {
      EXPECT_EQ(r.pos, block_bits);
    }
  }
}

// The same bits from an odd address read as from an aligned copy.
TEST(BlockWalker, OddAddressReadsAsAligned) {
  BitWriter w;
  PutCpe(w, {.max_sfb = 2, .book = 5});
  PutFill(w, 13, 4);
  PutEnd(w);
  const std::vector<uint8_t> block = w.Bytes();
  std::vector<uint8_t> shifted(block.size() + 3);
  for (size_t offset = 0; offset < 4; ++offset) {
    std::copy(block.begin(), block.end(), shifted.begin() + offset);
    BlockWalker walker;
    walker.sampling_index = k44100;
    aac::AacBitReader r;
    aac::BitReaderInit(&r, shifted.data() + offset, block.size());
    EXPECT_EQ(WalkRawDataBlock(&walker, &r), kWalkOk) << offset;
    EXPECT_EQ(r.pos, block.size() * 8) << offset;
    EXPECT_TRUE(walker.sbr_found);
  }
}

// ffmpeg's frames: each walk ends exactly where the ADTS header says the frame ends.
TEST(BlockWalker, FindsTheEndsOfFfmpegFrames) {
  struct Stream {
    int rate, channels;
    const char* bitrate;
  };
  for (const Stream& s : {Stream{8000, 1, "16k"}, Stream{22050, 2, "48k"}, Stream{44100, 2, "128k"},
                          Stream{48000, 1, "96k"}}) {
    const std::string name = "walk_" + std::to_string(s.rate) + "_" + std::to_string(s.channels);
    const std::string path = aactest::EncodeAdts(name, s.rate, s.channels, s.bitrate, "-aac_pns 0",
                                                 aactest::TransientSource(1.0));
    if (path.empty()) GTEST_SKIP() << "ffmpeg is missing";
    const std::vector<uint8_t> file = aactest::ReadFile(path);
    BlockWalker walker;
    walker.sampling_index = aac::SamplingIndexForRate(s.rate);
    size_t frames = 0;
    for (size_t at = 0; at + 7 <= file.size();) {
      const uint8_t* p = file.data() + at;
      ASSERT_EQ(p[0], 0xFF);
      const size_t length = size_t((p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5);
      const size_t header = (p[1] & 1) ? 7 : 9;
      ASSERT_LE(at + length, file.size());
      aac::AacBitReader r;
      aac::BitReaderInit(&r, p + header, length - header);
      ASSERT_EQ(WalkRawDataBlock(&walker, &r), kWalkOk) << name << " frame " << frames;
      EXPECT_EQ(r.pos, (length - header) * 8) << name << " frame " << frames;
      EXPECT_FALSE(walker.sbr_found);
      at += length;
      ++frames;
    }
    EXPECT_GT(frames, 5u) << name;
  }
}

}  // namespace
}  // namespace aacstream
