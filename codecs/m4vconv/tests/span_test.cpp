// Passing over an inter (or intra) block's events without placing levels, against reading its levels:
// on blocks of random events in every form the codes take, damaged or cut short, both must
// accept and refuse the same blocks and end on the same bit.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "codecs/m4vconv/bitreader.h"
#include "codecs/m4vconv/bitwriter.h"
#include "codecs/m4vconv/internal/passes.h"
#include "codecs/mpeg4common/vlc_tables.h"

namespace m4vconv {
namespace {

enum class Escapes { kMpeg4, kH263 };

// Random bits, then one block of events (some runs pass the block's end), then random bits.
// The last event of the block is the first with last = 1, whatever its form.
struct RandomBlock {
  std::vector<uint8_t> bytes;
  int start;  // bit where the block's events begin
};

// One block of `events` random events; the last is the first with last = 1.
void WriteEvents(BitWriter& w, std::mt19937& random, Escapes escapes, int events,
                 const m4v::TcoefCode* table = m4v::kTcoefInter) {
  const m4v::VlcCode& esc = m4v::kTcoefEscape;
  for (int k = 0; k < events; ++k) {
    const bool last = k + 1 == events;
    // Table entries with the wanted last flag; short runs most of the time so that most
    // blocks fit.
    const m4v::TcoefCode* e;
    do {
      e = &table[random() % m4v::kTcoefCount];
    } while (e->last != last || (e->run > 8 && random() % 4));
    const uint32_t form = random() % 10;
    if (form < 7) {  // the table's code and the sign
      w.PutBits(e->vlc.code, e->vlc.length);
      w.PutBit(random() & 1);
    } else if (escapes == Escapes::kH263) {  // ESC, last, run (6), level (8, not 0 or 128)
      w.PutBits(esc.code, esc.length);
      w.PutBit(last);
      w.PutBits(random() % 64, 6);
      uint32_t level;
      do level = random() % 256;
      while (level == 0 || level == 128);
      w.PutBits(level, 8);
    } else if (form < 9) {  // escapes 1 and 2: ESC, 0 or 10, a table code and the sign
      w.PutBits(esc.code, esc.length);
      if (form == 7) {
        w.PutBit(0);
      } else {
        w.PutBits(0b10, 2);
      }
      w.PutBits(e->vlc.code, e->vlc.length);
      w.PutBit(random() & 1);
    } else {  // escape 3: ESC, 11, last, run (6), marker, level (12), marker
      w.PutBits(esc.code, esc.length);
      w.PutBits(0b11, 2);
      w.PutBit(last);
      w.PutBits(random() % 64, 6);
      w.PutBit(1);
      // Now and then the two levels that are not allowed: 0 and -2048.
      const uint32_t pick = random() % 16;
      w.PutBits(pick == 0 ? 0 : (pick == 1 ? 2048 : 1 + random() % 4095), 12);
      w.PutBit(1);
    }
  }
}

void PutRandomBits(BitWriter& w, std::mt19937& random, int bits) {
  for (int i = 0; i < bits; ++i) w.PutBit(random() & 1);
}

// Random bits, then one block of events (some runs pass the block's end), then random bits.
RandomBlock MakeBlock(std::mt19937& random, Escapes escapes) {
  std::vector<uint8_t> storage(256, 0);
  BitWriter w;
  w.Init(storage.data(), uint32_t(storage.size()));
  const int prefix = int(random() % 40);
  PutRandomBits(w, random, prefix);
  WriteEvents(w, random, escapes, 1 + int(random() % 12));
  PutRandomBits(w, random, int(random() % 40));
  storage.resize(w.Flush());
  return {storage, prefix};
}

// Damages some inputs: flipped bits, or the input cut short after `start`.
void Damage(std::vector<uint8_t>& bytes, int start, int round, std::mt19937& random) {
  if (round % 3 == 1) {
    for (int flips = 1 + int(random() % 3); flips > 0; --flips) bytes[random() % bytes.size()] ^= uint8_t(1u << random() % 8);
  } else if (round % 3 == 2) {
    bytes.resize(size_t(start / 8) + random() % (bytes.size() - size_t(start / 8)) + 1);
  }
}

// Random bits, then what `write` puts, then random bits; damaged by round as Damage does.
// The events begin at bit `start`.
template <typename Write>
RandomBlock MakeInput(std::mt19937& random, int maxStart, int round, Write write) {
  std::vector<uint8_t> bytes(512, 0);
  BitWriter w;
  w.Init(bytes.data(), uint32_t(bytes.size()));
  const int start = int(random() % uint32_t(maxStart));
  PutRandomBits(w, random, start);
  write(w);
  PutRandomBits(w, random, int(random() % 80));
  bytes.resize(w.Flush());
  Damage(bytes, start, round, random);
  return {bytes, start};
}

struct Outcomes {
  int done = 0, bad = 0, escape = 0;
};

// Damages some blocks (flipped bits, or the input cut short), then compares the two readers.
Outcomes Compare(Escapes escapes, uint32_t seed) {
  std::mt19937 random(seed);
  Outcomes seen;
  for (int round = 0; round < 6000; ++round) {
    RandomBlock block = MakeBlock(random, escapes);
    std::vector<uint8_t>& bytes = block.bytes;
    Damage(bytes, block.start, round, random);
    BitReader levels, span;
    levels.Init(bytes.data(), uint32_t(bytes.size()));
    levels.Skip(block.start);
    span = levels;
    int16_t coefficients[64] = {};
    uint64_t places = 0;
    bool escaped = false;
    const bool read = escapes == Escapes::kMpeg4
                          ? ReadMpeg4Block(levels, false, m4v::kScanZigzag, 0, coefficients, &places)
                          : ReadH263Block(levels, Lookups().tcoefInter, m4v::kScanZigzag, 0, false, coefficients,
                                          &places, &escaped);
    const SpanResult passed = PassInterEvents(span, escapes == Escapes::kMpeg4);
    SCOPED_TRACE("round " + std::to_string(round));
    switch (passed) {
      case kSpanDone:
        ++seen.done;
        EXPECT_TRUE(read);
        EXPECT_FALSE(escaped);
        EXPECT_EQ(span.BitPosition(), levels.BitPosition());
        break;
      case kSpanBad:
        ++seen.bad;
        EXPECT_FALSE(read);
        EXPECT_FALSE(escaped);
        break;
      case kSpanEscape:
        // Stopped in front of an H.263 escape, which the level reader met too.
        ++seen.escape;
        EXPECT_EQ(escapes, Escapes::kH263);
        EXPECT_TRUE(escaped);
        EXPECT_EQ(span.Peek16(m4v::kTcoefEscape.length), m4v::kTcoefEscape.code);
        break;
    }
    if (::testing::Test::HasFailure()) break;
  }
  return seen;
}

TEST(PassInterEvents, EndsAndFailsWhereTheLevelReaderDoes) {
  const Outcomes mpeg4 = Compare(Escapes::kMpeg4, 5);
  // Every outcome occurs often enough to mean something.
  EXPECT_GT(mpeg4.done, 1000);
  EXPECT_GT(mpeg4.bad, 1000);
  EXPECT_EQ(mpeg4.escape, 0);
  const Outcomes h263 = Compare(Escapes::kH263, 6);
  EXPECT_GT(h263.done, 500);
  EXPECT_GT(h263.bad, 500);
  EXPECT_GT(h263.escape, 500);
}

// The coded blocks of a macroblock passed over in one walk, against passing over them one
// by one: same outcome, and the same place where the walk ends or stops at an escape.
// Short blocks put several block ends into one group of bits, and inputs of every length
// move the input's end across the place where the walk hands over to the careful reader.
TEST(PassInterTexture, EndsAndFailsWhereBlockByBlockDoes) {
  std::mt19937 random(8);
  std::map<SpanResult, int> seen;
  int ended = 0;
  for (int round = 0; round < 12000; ++round) {
    const Escapes escapes = round % 2 ? Escapes::kH263 : Escapes::kMpeg4;
    const int blocks = 1 + int(random() % 6);
    const bool tiny = random() % 2;
    const RandomBlock input = MakeInput(random, 100, round / 2, [&](BitWriter& w) {
      for (int b = 0; b < blocks; ++b) WriteEvents(w, random, escapes, 1 + int(random() % (tiny ? 2 : 10)));
    });

    BitReader walked, oneByOne;
    walked.Init(input.bytes.data(), uint32_t(input.bytes.size()));
    walked.Skip(input.start);
    oneByOne = walked;
    const bool mpeg4 = escapes == Escapes::kMpeg4;
    SpanResult expected = kSpanDone;
    for (int b = 0; b < blocks && expected == kSpanDone; ++b) expected = PassInterEvents(oneByOne, mpeg4);
    const SpanResult result = PassInterTexture(walked, blocks, mpeg4);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(result, expected);
    if (result != kSpanBad) {
      ASSERT_EQ(walked.BitPosition(), oneByOne.BitPosition());
      ASSERT_EQ(walked.cache, oneByOne.cache);
      ASSERT_EQ(walked.count, oneByOne.count);
    }
    ++seen[result];
    if (result == kSpanDone && walked.BitsLeft() < 64) ++ended;
  }
  EXPECT_GT(seen[kSpanDone], 2000);
  EXPECT_GT(seen[kSpanBad], 2000);
  EXPECT_GT(seen[kSpanEscape], 500);
  EXPECT_GT(ended, 300) << "walks that end near the input's end";
}

// Two blocks whose ends fall in one group of the walk (an 8-bit event with run 8 that ends
// the first, a 5-bit one that ends the second): the group's advance up to its first end must
// still fit in the first block, which has reached position 58 (runs past its end) or 53 (fits).
TEST(PassInterTexture, AGroupEndingTwoBlocksChecksTheFirstBlocksRoom) {
  struct Case {
    uint32_t fifth, fifthBits;  // the first block's fifth event, sign included
    SpanResult expected;
  };
  const Case cases[] = {{0b010110, 6, kSpanBad},  // run 5: at 58, then 9 more
                        {0b100, 3, kSpanDone}};   // run 0: at 53, then 9 more
  for (const bool mpeg4 : {true, false}) {
    for (const Case& c : cases) {
      std::vector<uint8_t> bytes(64, 0);
      BitWriter w;
      w.Init(bytes.data(), uint32_t(bytes.size()));
      for (int k = 0; k < 4; ++k) w.PutBits(0b00101000, 8);  // run 12, level 1, last 0
      w.PutBits(c.fifth, c.fifthBits);
      w.PutBits(0b00100000, 8);  // run 8, level 1, last 1
      w.PutBits(0b01110, 5);     // run 0, level 1, last 1
      const int64_t end = int64_t(w.BitCount());
      w.Flush();
      BitReader walked, oneByOne;
      walked.Init(bytes.data(), uint32_t(bytes.size()));
      oneByOne = walked;
      SpanResult expected = PassInterEvents(oneByOne, mpeg4);
      if (expected == kSpanDone) expected = PassInterEvents(oneByOne, mpeg4);
      SCOPED_TRACE(std::string(mpeg4 ? "MPEG-4" : "H.263") + ", fifth event of " + std::to_string(c.fifthBits) +
                   " bits");
      EXPECT_EQ(expected, c.expected);
      EXPECT_EQ(PassInterTexture(walked, 2, mpeg4), c.expected);
      if (c.expected == kSpanDone) {
        EXPECT_EQ(walked.BitPosition(), end);
      }
    }
  }
}

// Macroblock after macroblock on one window kept between them, against walking each from its
// start: wherever the kept window says a macroblock is done, PassInterTexture ends it in the
// same place; it gives up only on a bad code or an end within reach, never on a macroblock
// that lies well inside the input.
TEST(PassInterTextureOnWindow, EndsEachMacroblockWherePassInterTextureDoes) {
  std::mt19937 random(30);
  int done = 0, givenUp = 0;
  for (int round = 0; round < 3000; ++round) {
    // At most 6 x 6 x 3 events of at most 30 bits: inside MakeInput's 512 bytes.
    std::vector<int> blocks(1 + random() % 6);
    for (int& count : blocks) count = 1 + int(random() % 6);
    const bool tiny = random() % 2;
    const RandomBlock input = MakeInput(random, 40, round, [&](BitWriter& w) {
      for (int count : blocks)
        for (int b = 0; b < count; ++b) WriteEvents(w, random, Escapes::kMpeg4, 1 + int(random() % (tiny ? 2 : 3)));
    });
    BitReader r;
    r.Init(input.bytes.data(), uint32_t(input.bytes.size()));
    r.Skip(input.start);
    BitWindow w;
    if (!w.Start(r)) continue;  // fewer than eight bytes from the start
    SCOPED_TRACE("round " + std::to_string(round));
    for (int count : blocks) {
      const uint64_t from = w.Position();
      r.SetPosition(from);
      const bool kept = PassInterTextureOnWindow(w, count, true);
      const SpanResult walked = PassInterTexture(r, count, true);
      if (!kept) {
        ++givenUp;
        // A top-up needs eight bytes past the window's next byte, which runs up to eight
        // bytes ahead of the walk: within sixteen bytes of the end the window may stop.
        ASSERT_TRUE(walked != kSpanDone || r.BitsLeft() < 8 * 16) << "gave up inside the input";
        break;
      }
      ++done;
      ASSERT_EQ(walked, kSpanDone);
      ASSERT_EQ(w.Position(), uint64_t(r.BitPosition()));
    }
  }
  EXPECT_GT(done, 2000);
  EXPECT_GT(givenUp, 500);
}

// A mode 1 escape carrying each code of the table, after a few short events so that it
// starts at several places among the walk's groups: the walk ends the block where passing
// event by event does. An escape in place of the carried code, which that pass refuses,
// fails the walk too, though the bits after the first escape begin like the longest codes.
TEST(PassInterTexture, ModeOneEscapesEndWhereEventByEventDoes) {
  const m4v::VlcCode& esc = m4v::kTcoefEscape;
  const m4v::TcoefCode& shortest = m4v::kTcoefInter[0];  // last 0, run 0: "10" and the sign
  const m4v::TcoefCode* closing = nullptr;
  for (const m4v::TcoefCode& e : m4v::kTcoefInter)
    if (e.last && (!closing || e.vlc.length < closing->vlc.length)) closing = &e;
  for (const m4v::TcoefCode& carried : m4v::kTcoefInter) {
    for (int lead = 0; lead < 5; ++lead) {
      for (const bool twice : {false, true}) {
        std::vector<uint8_t> bytes(64, 0);
        BitWriter w;
        w.Init(bytes.data(), uint32_t(bytes.size()));
        for (int k = 0; k < lead; ++k) w.PutBits(shortest.vlc.code << 1, shortest.vlc.length + 1);
        w.PutBits(esc.code << 1, esc.length + 1);
        if (twice) w.PutBits(esc.code << 1, esc.length + 1);
        w.PutBits(carried.vlc.code << 1 | 1, carried.vlc.length + 1);
        if (!carried.last) w.PutBits(closing->vlc.code << 1, closing->vlc.length + 1);
        for (int k = 0; k < 32; ++k) w.PutBits(0xA5, 8);
        bytes.resize(w.Flush());

        BitReader eventByEvent;
        eventByEvent.Init(bytes.data(), uint32_t(bytes.size()));
        BitReader walked = eventByEvent;
        const SpanResult expected = PassInterEvents(eventByEvent, true);
        SCOPED_TRACE(std::to_string(&carried - m4v::kTcoefInter) + " after " +
                     std::to_string(lead) + (twice ? ", twice" : ""));
        ASSERT_EQ(expected, twice ? kSpanBad : kSpanDone);
        ASSERT_EQ(PassInterTexture(walked, 1, true), expected);
        BitReader fromStart;
        fromStart.Init(bytes.data(), uint32_t(bytes.size()));
        BitWindow window;
        ASSERT_TRUE(window.Start(fromStart));
        ASSERT_EQ(PassInterTextureOnWindow(window, 1, true), expected == kSpanDone);
        if (expected == kSpanDone) {
          ASSERT_EQ(walked.BitPosition(), eventByEvent.BitPosition());
          ASSERT_EQ(window.Position(), uint64_t(eventByEvent.BitPosition()));
        }
      }
    }
  }
}

// The MPEG-4 block reader on its 64-bit window against reading event by event: the same
// levels in the same places, extent, outcome and end, for intra and inter blocks in every
// scan, from position 0 or 1, whole, damaged or cut anywhere.
TEST(ReadMpeg4Block, AgreesWithReadingEventByEvent) {
  std::mt19937 random(9);
  const uint8_t* scans[3] = {m4v::kScanZigzag, m4v::kScanAlternateHorizontal, m4v::kScanAlternateVertical};
  int read = 0, refused = 0;
  for (int round = 0; round < 12000; ++round) {
    const bool intra = round % 2;
    const RandomBlock input = MakeInput(random, 60, round / 2, [&](BitWriter& w) {
      WriteEvents(w, random, Escapes::kMpeg4, 1 + int(random() % 14), intra ? m4v::kTcoefIntra : m4v::kTcoefInter);
    });

    BitReader fast, plain;
    fast.Init(input.bytes.data(), uint32_t(input.bytes.size()));
    fast.Skip(input.start);
    plain = fast;
    const uint8_t* scan = scans[random() % 3];
    const int first = int(random() % 2);
    int16_t fastLevels[64] = {}, plainLevels[64] = {};
    uint64_t fastPlaces = 0, plainPlaces = 0;
    const bool fastRead = ReadMpeg4Block(fast, intra, scan, first, fastLevels, &fastPlaces);
    const bool plainRead = ReadMpeg4BlockByEvents(plain, intra, scan, first, plainLevels, &plainPlaces);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(fastRead, plainRead);
    ASSERT_EQ(fastPlaces, plainPlaces);
    ASSERT_EQ(std::vector<int16_t>(fastLevels, fastLevels + 64), std::vector<int16_t>(plainLevels, plainLevels + 64));
    if (fastRead) {
      ASSERT_EQ(fast.BitPosition(), plain.BitPosition());
    }
    ++(fastRead ? read : refused);
  }
  EXPECT_GT(read, 3000);
  EXPECT_GT(refused, 2000);
}

// Passing over an intra block's events (a copied block whose levels nothing reads) against
// reading them: the same outcome and, where read, the same end, from position 0 or 1, whole,
// damaged or cut anywhere, so that the walk hands over to the careful reader at every place.
TEST(PassIntraEvents, EndsAndFailsWhereTheLevelReaderDoes) {
  std::mt19937 random(10);
  int read = 0, refused = 0, ended = 0;
  for (int round = 0; round < 12000; ++round) {
    const RandomBlock input = MakeInput(random, 60, round, [&](BitWriter& w) {
      WriteEvents(w, random, Escapes::kMpeg4, 1 + int(random() % (round % 4 ? 14 : 3)), m4v::kTcoefIntra);
    });
    BitReader levels, passed;
    levels.Init(input.bytes.data(), uint32_t(input.bytes.size()));
    levels.Skip(input.start);
    passed = levels;
    const int first = int(random() % 2);
    int16_t coefficients[64] = {};
    uint64_t places = 0;
    const bool wasRead = ReadMpeg4Block(levels, true, m4v::kScanZigzag, first, coefficients, &places);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(PassIntraEvents(passed, first), wasRead);
    if (wasRead) {
      ASSERT_EQ(passed.BitPosition(), levels.BitPosition());
      ASSERT_EQ(passed.cache, levels.cache);
      ASSERT_EQ(passed.count, levels.count);
      if (passed.BitsLeft() < 64) ++ended;
    }
    ++(wasRead ? read : refused);
  }
  EXPECT_GT(read, 3000);
  EXPECT_GT(refused, 2000);
  EXPECT_GT(ended, 300) << "blocks that end near the input's end";
}

// The places a block reader hands the writers are exactly the zigzag positions of the levels
// it placed, under every scan and near the input's end too; and a macroblock written from
// them is the one written with every place looked at.
TEST(BlockPlaces, AreTheLevelsPlacedAndWriteWhatEveryPlaceWrites) {
  uint8_t zigzagOf[64];
  for (int pos = 0; pos < 64; ++pos) zigzagOf[m4v::kScanZigzag[pos]] = uint8_t(pos);
  const uint8_t* const scans[3] = {m4v::kScanZigzag, m4v::kScanAlternateHorizontal, m4v::kScanAlternateVertical};
  ConvEngine* e = ConvEngineCreate();
  ASSERT_NE(e, nullptr);
  std::mt19937 random(28);
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const bool intra = round % 2;
    ClearBlocks(e);
    MbRecord mb{};
    mb.type = intra ? kMbIntra : kMbInter;
    bool complete = true;
    for (int b = 0; b < 6 && complete; ++b) {
      if (random() % 4 == 0) continue;  // an uncoded block
      const RandomBlock input = MakeInput(random, 60, 0, [&](BitWriter& w) {
        WriteEvents(w, random, Escapes::kMpeg4, 1 + int(random() % 16), intra ? m4v::kTcoefIntra : m4v::kTcoefInter);
      });
      BitReader r;
      r.Init(input.bytes.data(), uint32_t(input.bytes.size()));
      r.Skip(input.start);
      const uint8_t* scan = scans[intra ? random() % 3 : 0];
      int16_t* block = e->blocks + 64 * b;
      const int first = intra ? 1 : 0;
      if (!ReadMpeg4Block(r, intra, scan, first, block, &e->blockPlaces[b])) {
        complete = false;
        break;
      }
      uint64_t levels = 0;
      for (int i = 0; i < 64; ++i)
        if (block[i]) levels |= uint64_t(1) << zigzagOf[i];
      ASSERT_EQ(e->blockPlaces[b], levels) << "round " << round << " block " << b;
      mb.cbp |= 32u >> b;
    }
    if (!complete) continue;
    // Now and then a level cancelled after reading, as prediction may leave it: its place stays.
    if (random() % 3 == 0) e->blocks[64 * (random() % 6) + 1] = 0;
    std::vector<uint8_t> fromPlaces(4096), fromEvery(4096);
    const int32_t dcs[6] = {};
    e->codingType = intra ? 0 : 1;
    e->writer.Init(fromPlaces.data(), uint32_t(fromPlaces.size()));
    WriteMacroblock(e, mb, 0, dcs);
    fromPlaces.resize(e->writer.Flush());
    for (uint64_t& places : e->blockPlaces) places = ~uint64_t(0);
    e->writer.Init(fromEvery.data(), uint32_t(fromEvery.size()));
    WriteMacroblock(e, mb, 0, dcs);
    fromEvery.resize(e->writer.Flush());
    ASSERT_EQ(fromPlaces, fromEvery) << "round " << round;
    // Read back, the macroblock holds the blocks' levels in zigzag order.
    BitReader r;
    r.Init(fromPlaces.data(), uint32_t(fromPlaces.size()));
    uint32_t type = 0, cbpc = 0, cbpy = 0;
    if (intra) {
      ASSERT_TRUE(ReadIntraMcbpc(r, &type, &cbpc));
      EXPECT_EQ(r.GetBits(1), 0u);  // no AC prediction
    } else {
      EXPECT_EQ(r.GetBits(1), 0u);  // coded
      ASSERT_TRUE(ReadInterMcbpc(r, &type, &cbpc));
    }
    ASSERT_TRUE(ReadCbpy(r, intra, &cbpy));
    if (!intra) {
      int16_t vector = 1;
      ASSERT_TRUE(ReadMvd(r, 1, &vector) && vector == 0 && ReadMvd(r, 1, &vector) && vector == 0);
    }
    for (int b = 0; b < 6; ++b) {
      int32_t dc = 1;
      if (intra) {
        ASSERT_TRUE(ReadDcDifferential(r, b < 4, &dc) && dc == 0);
      }
      int16_t levels[64] = {};
      uint64_t places = 0;
      if ((cbpy << 2 | cbpc) & (32u >> b)) {
        ASSERT_TRUE(ReadMpeg4Block(r, intra, m4v::kScanZigzag, intra ? 1 : 0, levels, &places));
      }
      for (int i = intra ? 1 : 0; i < 64; ++i)
        ASSERT_EQ(levels[i], e->blocks[64 * b + i]) << "round " << round << " block " << b << " at " << i;
    }
    ++compared;
  }
  ConvEngineDestroy(e);
  EXPECT_GT(compared, 100);
}

// The vectors of an inter macroblock read back as they were written, under every fcode, with
// one vector and with four, and with differences large enough that a vector's two codes and
// residuals pass 32 bits.
TEST(WriteMacroblock, VectorsReadBackUnderEveryFcode) {
  ConvEngine* e = ConvEngineCreate();
  ASSERT_NE(e, nullptr);
  std::mt19937 random(33);
  int past32 = 0;
  for (int round = 0; round < 2800; ++round) {
    const uint32_t fcode = 1 + uint32_t(round % 7);
    const int range = 32 << (fcode - 1);
    ClearBlocks(e);
    e->codingType = 1;
    e->fcodeForward = fcode;
    MbRecord mb{};
    mb.type = round % 3 ? kMbInter : kMbInter4v;
    const int vectors = mb.type == kMbInter4v ? 4 : 1;
    for (int i = 0; i < vectors; ++i) {
      for (int c = 0; c < 2; ++c) {
        // Mostly near the range's ends, where the codes are longest.
        const int value = random() % 2 ? int(random() % uint32_t(2 * range)) - range
                                       : (random() % 2 ? range - 1 - int(random() % 4) : -range + int(random() % 4));
        mb.motion[i][c] = int16_t(value);
      }
      if (fcode >= 6 && mb.motion[i][0] != 0 && mb.motion[i][1] != 0) ++past32;
    }
    std::vector<uint8_t> out(256);
    e->writer.Init(out.data(), uint32_t(out.size()));
    WriteMacroblock(e, mb, 0, nullptr);
    out.resize(e->writer.Flush());
    BitReader r;
    r.Init(out.data(), uint32_t(out.size()));
    uint32_t type = 0, cbpc = 0, cbpy = 0;
    ASSERT_EQ(r.GetBits(1), 0u);  // coded
    ASSERT_TRUE(ReadInterMcbpc(r, &type, &cbpc));
    ASSERT_EQ(type, mb.type);
    ASSERT_TRUE(ReadCbpy(r, false, &cbpy));
    for (int i = 0; i < vectors; ++i)
      for (int c = 0; c < 2; ++c) {
        int16_t value = 0;
        ASSERT_TRUE(ReadMvd(r, fcode, &value)) << "round " << round;
        ASSERT_EQ(value, mb.motion[i][c]) << "round " << round << " fcode " << fcode << " vector " << i;
      }
  }
  ConvEngineDestroy(e);
  EXPECT_GT(past32, 500);
}

}  // namespace
}  // namespace m4vconv
