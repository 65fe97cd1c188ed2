// Decoder entries and frame syntax: crafted frames for every error path, the decode loop's
// output handling, and the three stream forms (ADTS, ADIF, raw access units).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/aacdec/aacdec.h"
#include "codecs/aacdec/file_stream.h"
#include "codecs/aacdec/internal/state.h"
#include "codecs/aacdec/tests/fixtures.h"
#include "codecs/aactables/aac_tables.h"

namespace aactest {
namespace {

// --- crafted single-channel frames at 44.1 kHz (index 4, long windows) ---

void BeginSce(BitWriter& w, int gain, int max_sfb, int sequence = 0) {
  // The field order is fixed by the AAC syntax: element id, tag, global gain, then one reserved
  // bit, the 2-bit window sequence and the window shape. The caller continues with sections, scale
  // factors and tool flags, in that order.
  w.Put(0, 3);  // SCE
  w.Put(0, 4);  // tag
  w.Put(static_cast<uint32_t>(gain), 8);
  w.Put(0, 1);
  w.Put(static_cast<uint32_t>(sequence), 2);
  w.Put(0, 1);
  // Sequence 2 means eight short windows. Its max_sfb field is 4 bits instead of 6, and seven
  // grouping bits take the place of the prediction flag. Zero grouping bits leave each short
  // window in a group of its own.
  if (sequence == 2) {
    w.Put(static_cast<uint32_t>(max_sfb), 4);
    w.Put(0, 7);
  } else {
    w.Put(static_cast<uint32_t>(max_sfb), 6);
    w.Put(0, 1);  // no prediction
  }
}

// Writes one section: the codebook, then its length in bands as escape values plus a remainder.
// With 5-bit fields the escape is 31, so 5 bands are the single field 5 and 40 bands are 31
// followed by 9.
void Section(BitWriter& w, int book, int len, int len_bits = 5) {
  const int esc = (1 << len_bits) - 1;
  w.Put(static_cast<uint32_t>(book), 4);
  // The test is >= because a length equal to the escape still needs a closing remainder: 31 bands
  // are written as 31, then 0. With > the reader would take the next field as part of this length.
  while (len >= esc) {
    w.Put(static_cast<uint32_t>(esc), len_bits);
    len -= esc;
  }
  w.Put(static_cast<uint32_t>(len), len_bits);
}

// Scale factors are coded as differences, and the first one counts from the global gain, so
// SfDiff(w, 0) right after the sections makes the first band's scale factor equal to that gain.
// The offset shifts negative differences up to a valid table index.
void SfDiff(BitWriter& w, int diff) {
  const aac::HuffCode& c = aac::kScalefactorCodes[diff + aac::kScalefactorDiffOffset];
  w.Put(c.codeword, c.length);
}

// These three flags belong after the scale factors and before the spectral codewords, one bit
// each. Cases that need a tool write the bits themselves instead of calling this.
void NoTools(BitWriter& w) { w.Put(0, 3); }  // pulse, TNS, gain control

// Closes the raw block with the END id (7) and pads it to whole bytes, so blocks can be joined
// bytewise and a decoder's consumed count can match the vector size exactly.
void End(BitWriter& w) {
  w.Put(7, 3);
  w.AlignZero();
}

// With max_sfb 0 there are no sections, scale factors or spectral codewords to write, which makes
// this the shortest valid single-channel block. Tests use it to prime a decoder and to check that
// one still works after damage.
std::vector<uint8_t> SilentFrame() {
  BitWriter w;
  BeginSce(w, 100, 0);
  NoTools(w);
  End(w);
  return w.Bytes();
}

using Builder = std::function<void(BitWriter&)>;

struct FrameCase {
  const char* name;
  // Writes the elements of one raw block without the END id; the test that walks the table appends
  // it.
  Builder build;
  // Expected return of AacDecDecode: 0 for a frame that decodes, 3 for syntax that is refused, 6
  // for the frame that uses prediction.
  int result;
};

const FrameCase kFrameCases[] = {
    {"silent", [](BitWriter& w) { BeginSce(w, 100, 0); NoTools(w); }, 0},
    {"zero quads of book 1",
     [](BitWriter& w) {
       BeginSce(w, 100, 2);
       Section(w, 1, 2);
       SfDiff(w, 0);
       SfDiff(w, 0);
       NoTools(w);
       // Book 1 codes four lines per codeword and gives the all-zero quad the shortest code, a
       // single 0 bit, so two bands of four lines take two bits in all.
       for (int i = 0; i < 2; ++i) w.Put(0, 1);  // bands of 4 lines: one zero quad each
     },
     0},
    {"section past max_sfb", [](BitWriter& w) { BeginSce(w, 100, 2); Section(w, 1, 5); }, 3},
    {"reserved codebook", [](BitWriter& w) { BeginSce(w, 100, 1); Section(w, 12, 1); }, 3},
    {"max_sfb beyond the bands", [](BitWriter& w) { BeginSce(w, 100, 60); }, 3},
    {"scale factor above 255",
     [](BitWriter& w) {
       BeginSce(w, 250, 1);
       Section(w, 1, 1);
       // The first difference is added to the global gain: 250 + 10 = 260, over the limit of 255.
       // The case stops here because decoding has to fail before any spectral data is reached.
       SfDiff(w, 10);
     },
     3},
    {"scale factor below 0",
     [](BitWriter& w) {
       BeginSce(w, 5, 1);
       Section(w, 1, 1);
       // 5 - 10 = -5, the same range check at its lower end.
       SfDiff(w, -10);
     },
     3},
    {"escape longer than 13 bits",
     [](BitWriter& w) {
       BeginSce(w, 100, 1);
       Section(w, 11, 1);
       SfDiff(w, 0);
       NoTools(w);
       // Book 11 is indexed by magnitudes 0 to 16, first value times 17 plus the second, so 16 *
       // 17 + 0 = 272 is the pair (16, 0). Magnitude 16 announces an escape sequence, and just the
       // nonzero value carries a sign bit.
       const aac::HuffCode& c = aac::SpectralBook(11).codes[16 * 17];  // (16, 0)
       w.Put(c.codeword, c.length);
       w.Put(0, 1);  // sign
       // An escape is N ones, a zero and then N + 4 value bits. Twenty ones would call for a
       // 24-bit value, so the decoder has to refuse it from the prefix alone.
       w.Put(0xFFFFF, 20);  // twenty leading ones
       w.Put(0, 1);
     },
     3},
    {"pulse past the spectrum",
     [](BitWriter& w) {
       BeginSce(w, 100, 0);
       w.Put(1, 1);  // pulse data
       // The field holds the pulse count minus one, so 3 stands for four pulses and the loop below
       // must write exactly four entries.
       w.Put(3, 2);  // four pulses
       w.Put(48, 6);  // band 48 starts at line 928
       // Each entry is a 5-bit offset and a 4-bit amplitude, and the offsets add up from the start
       // of the band: 928 + 31 = 959, then 990, 1021 and 1052. The first three lie inside the 1024
       // lines and the fourth is past the end, so checking the first position is not enough.
       for (int i = 0; i < 4; ++i) w.Put((31 << 4) | 1, 9);
       w.Put(0, 2);
     },
     3},
    {"pulse start band beyond the bands",
     [](BitWriter& w) {
       BeginSce(w, 100, 0);
       w.Put(1, 1);
       w.Put(0, 2);
       w.Put(63, 6);
       w.Put(0, 9);
       w.Put(0, 2);
     },
     3},
    {"pulses with short windows",
     [](BitWriter& w) {
       // Sequence 2 selects short windows, for which AAC does not allow pulse data. The pulse
       // fields themselves are in range, so the refusal has to come from the combination.
       BeginSce(w, 100, 0, 2);
       w.Put(1, 1);
       w.Put(0, 2);
       w.Put(0, 6);
       w.Put(0, 9);
       w.Put(0, 1);  // no TNS
       w.Put(0, 1);  // no gain control
     },
     3},
    {"49 elements",
     [](BitWriter& w) {
       // One such element decodes, as the silent case shows, so it is the repetition that has to
       // be refused.
       for (int i = 0; i < 49; ++i) {
         BeginSce(w, 100, 0);
         NoTools(w);
       }
     },
     3},
    {"66 channels",
     [](BitWriter& w) {
       // 33 pairs give 66 channels. The element count stays well below the 49 of the case above,
       // which keeps the two limits apart. Each channel here has its own window data, because the
       // common window bit is 0.
       for (int i = 0; i < 33; ++i) {
         w.Put(1, 3);
         w.Put(0, 4);
         w.Put(0, 1);
         for (int c = 0; c < 2; ++c) {
           w.Put(100, 8);
           w.Put(0, 4);
           w.Put(0, 6);
           w.Put(0, 1);
           NoTools(w);
         }
       }
     },
     3},
    {"gain control", [](BitWriter& w) { BeginSce(w, 100, 0); w.Put(0, 2); w.Put(1, 1); }, 3},
    {"prediction", [](BitWriter& w) {
       // The same fields as BeginSce, written out because BeginSce fixes the prediction flag at 0
       // and here the last bit must be 1. This is the one case that expects 6 rather than 3.
       w.Put(0, 3); w.Put(0, 4); w.Put(100, 8); w.Put(0, 4); w.Put(0, 6); w.Put(1, 1);
     }, 6},
    {"data stream of 255 + 255 bytes",
     [](BitWriter& w) {
       w.Put(4, 3);
       w.Put(0, 4);
       w.Put(0, 1);
       // A count byte of 255 means that a second byte is added to it: 255 + 255 = 510 bytes, the
       // largest payload the element can carry.
       w.Put(255, 8);
       w.Put(255, 8);
       // The fields before the payload take 3 + 4 + 1 + 8 + 8 = 24 bits, so the payload is byte
       // aligned and the top three bits of each 0xE0 are 111, the END id. Skipping too few bytes
       // would end the block early.
       for (int i = 0; i < 510; ++i) w.Put(0xE0, 8);  // would read as END if not skipped
       BeginSce(w, 100, 0);
       NoTools(w);
     },
     0},
};

aac::AacStreamInfo AdtsInfo(uint32_t rate, uint32_t channels) {
  // The braces zero the fields that are not set below. This lets a test open a decoder without
  // probing a stream first.
  aac::AacStreamInfo info{};
  info.object_type = 2;
  info.sample_rate = rate;
  info.channels = channels;
  info.container = aac::kAacAdts;
  return info;
}

// Makes a single AacDecDecode call with fresh input and output records. Both counters are handed
// back even when the call fails, which the damage tests rely on. State such as the overlap stays
// in the handle, so the order of calls on one handle matters.
int DecodeOne(aac::AacDecoderHandle* h, const std::vector<uint8_t>& frame, size_t* consumed = nullptr,
              size_t* written = nullptr) {
  // A stereo frame is 1024 samples * 2 channels * 2 bytes = 4096 bytes, so the buffer has room for
  // two.
  std::vector<uint8_t> out(8192);
  aac::AacInputRecord in{frame.data(), frame.size(), 0};
  aac::AacOutputRecord o{out.data(), out.size(), 0};
  uint32_t frames = 0;
  int result = aac::AacDecDecode(h, &in, &o, &frames);
  if (consumed) *consumed = in.consumed;
  if (written) *written = o.written;
  return result;
}

TEST(AacCraftedFrames, EachDamageGivesItsCodeAndTheNextFrameDecodes) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    aac::AacStreamInfo info = AdtsInfo(44100, 1);
    // The deleter closes the handle when a fatal assertion leaves the test in the middle of the
    // loop.
    std::unique_ptr<aac::AacDecoderHandle, void (*)(aac::AacDecoderHandle*)> h(
        aac::AacDecOpen(&info, nullptr), aac::AacDecClose);
    ASSERT_TRUE(h);
    // The first frame after opening produces no output. Without this priming frame the good cases
    // would write 0 bytes instead of the 2048 checked below.
    ASSERT_EQ(DecodeOne(h.get(), AdtsFrame(SilentFrame(), 4, 1)), 0);
    BitWriter w;
    c.build(w);
    End(w);
    std::vector<uint8_t> frame = AdtsFrame(w.Bytes(), 4, 1);
    size_t consumed = 0, written = 0;
    EXPECT_EQ(DecodeOne(h.get(), frame, &consumed, &written), c.result);
    EXPECT_EQ(consumed, frame.size());  // a damaged frame is passed over whole
    if (c.result == 0) {
      // One mono frame: 1024 samples of 2 bytes.
      EXPECT_EQ(written, 2048u);
    }
    // Damage must not stay in the handle: the same decoder has to accept a good frame straight
    // afterwards, without a reset.
    EXPECT_EQ(DecodeOne(h.get(), AdtsFrame(SilentFrame(), 4, 1)), 0);
  }
}

TEST(AacCraftedFrames, ThreeSbrFillElementsKeepTwoRecords) {
  BitWriter w;
  BeginSce(w, 100, 0);
  NoTools(w);
  for (int i = 0; i < 3; ++i) {
    w.Put(6, 3);  // FIL
    // The byte count covers the 4-bit type as well: 4 + 20 bits are three bytes. A wrong count
    // would shift all that follows in the block.
    w.Put(3, 4);  // three bytes
    w.Put(13, 4);  // SBR
    w.Put(0xABCDE, 20);
  }
  End(w);
  std::unique_ptr<aac::AacDecoder> dec(aac::AacDecoderCreate());
  // The decoder state is filled in by hand because the test calls AacDecodeFrame directly, below
  // the level of AacDecOpen. The raw format fits the block, which has no ADTS header.
  dec->format = aac::kAacRaw;
  dec->sampling_index = 4;
  dec->buffers = 1;
  dec->channel_configuration = 1;
  // Element tags are 4-bit values from 0 to 15, so -1 matches no element in the stream.
  dec->chosen_tag[0] = dec->chosen_tag[1] = -1;
  std::vector<uint8_t> raw = w.Bytes();
  size_t consumed = 0;
  int samples = -1;
  ASSERT_EQ(aac::AacDecodeFrame(dec.get(), raw.data(), raw.size(), &consumed, &samples), 0);
  EXPECT_TRUE(dec->sbr_present);
  // Three elements are sent and two records are kept. The third must still be parsed over, which
  // the consumed count below confirms.
  EXPECT_EQ(dec->sbr_elements, 2);
  EXPECT_EQ(dec->sbr_records[1].extension_type, 13);
  EXPECT_EQ(consumed, raw.size());
}

TEST(AacCraftedFrames, HeaderWithCrcDecodes) {
  aac::AacStreamInfo info = AdtsInfo(44100, 1);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> frame = AdtsFrame(SilentFrame(), 4, 1, true);
    size_t consumed = 0, written = 0;
    EXPECT_EQ(DecodeOne(h, frame, &consumed, &written), 0);
    EXPECT_EQ(consumed, frame.size());
    // The first frame only fills the overlap, so its output is dropped; the second delivers 1024
    // samples of 2 bytes.
    EXPECT_EQ(written, i == 0 ? 0u : 2048u);
  }
  aac::AacDecClose(h);
}

// An ADTS frame carrying several raw data blocks, with or without CRC words.
std::vector<uint8_t> MultiBlockFrame(const std::vector<std::vector<uint8_t>>& blocks, bool crc) {
  size_t payload = 0;
  // With CRC each block is followed by a 2-byte checksum, which the frame length has to include.
  for (const auto& b : blocks) payload += b.size() + (crc ? 2 : 0);
  // The fixed part is 7 bytes. With CRC, n blocks add n - 1 position words and one header
  // checksum, n words in all: four blocks give 7 + 8 = 15 bytes.
  const size_t header = crc ? 7 + 2 * blocks.size() : 7;
  BitWriter w;
  w.Put(0xFFF, 12);
  w.Put(0, 3);
  // The flag says that protection is absent, so 1 means no CRC words.
  w.Put(crc ? 0 : 1, 1);
  w.Put(1, 2);
  w.Put(4, 4);
  w.Put(0, 1);
  w.Put(1, 3);
  w.Put(0, 4);
  w.Put(static_cast<uint32_t>(header + payload), 13);
  w.Put(0x7FF, 11);
  // Stored as the count minus one in 2 bits, so a frame holds one to four blocks and an empty list
  // must not be passed in.
  w.Put(static_cast<uint32_t>(blocks.size() - 1), 2);
  if (crc) {
    for (size_t i = 1; i < blocks.size(); ++i) w.Put(0, 16);  // block positions
    w.Put(0, 16);
  }
  std::vector<uint8_t> frame = w.Bytes();
  for (const auto& b : blocks) {
    frame.insert(frame.end(), b.begin(), b.end());
    // Neither these words nor the zero positions in the header are computed from the data. The
    // test still expects result 0, so decoding must not depend on their values.
    if (crc) frame.insert(frame.end(), {0x12, 0x34});
  }
  return frame;
}

TEST(AacCraftedFrames, EveryBlockOfAMultiBlockFrameIsDecoded) {
  BitWriter loud_block;
  BeginSce(loud_block, 160, 1);
  Section(loud_block, 1, 1);
  SfDiff(loud_block, 0);
  NoTools(loud_block);
  // Entry 67 is the quad (1, 0, 0, 0); PutIcs below spells out the index. At gain 160 this one
  // line is enough to give nonzero samples.
  const aac::HuffCode& quad = aac::SpectralBook(1).codes[67];
  loud_block.Put(quad.codeword, quad.length);
  End(loud_block);
  const std::vector<uint8_t> loud = loud_block.Bytes();
  const std::vector<uint8_t> silent = SilentFrame();
  for (bool crc : {false, true}) {
    SCOPED_TRACE(crc);
    std::vector<uint8_t> stream = MultiBlockFrame({silent, loud, silent, loud}, crc);
    std::vector<uint8_t> second = MultiBlockFrame({silent, silent}, crc);
    stream.insert(stream.end(), second.begin(), second.end());
    aac::AacStreamInfo info = AdtsInfo(44100, 1);
    aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
    std::vector<uint8_t> out(64 * 1024);
    aac::AacInputRecord in{stream.data(), stream.size(), 0};
    aac::AacOutputRecord o{out.data(), out.size(), 0};
    uint32_t frames = 0;
    EXPECT_EQ(aac::AacDecDecode(h, &in, &o, &frames), 0);
    EXPECT_EQ(in.consumed, stream.size());
    // The count is of raw blocks, not ADTS frames: 4 from the first frame and 2 from the second.
    EXPECT_EQ(frames, 6u);
    ASSERT_EQ(o.written, 5u * 2048u);  // six blocks, the first one's output dropped
    double energy[5] = {};
    // With the first block's output dropped, energy[b] belongs to block b + 2, counting from one.
    // Blocks three and five are silent but still carry the tail of a loud neighbour, so energy[1]
    // and energy[3] are not checked. Block six follows a silent block and must be exactly zero.
    for (int b = 0; b < 5; ++b) {
      for (size_t i = 0; i < 1024; ++i) {
        int v = static_cast<int16_t>(out[b * 2048 + 2 * i] | (out[b * 2048 + 2 * i + 1] << 8));
        energy[b] += static_cast<double>(v) * v;
      }
    }
    EXPECT_GT(energy[0], 0);  // the loud second block
    EXPECT_GT(energy[2], 0);  // the loud fourth block
    EXPECT_EQ(energy[4], 0);  // the second frame after its overlap has died away
    aac::AacDecClose(h);
  }
}

TEST(AacCraftedFrames, TruncatedFrameAsksForMoreInputAndConsumesNothing) {
  aac::AacStreamInfo info = AdtsInfo(44100, 1);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> frame = AdtsFrame(SilentFrame(), 4, 1);
  // The header still states the full length, so the decoder can tell that one byte is missing.
  // Result 5 with nothing consumed lets a caller present the same bytes again with more data
  // behind them.
  frame.resize(frame.size() - 1);
  size_t consumed = 99;
  EXPECT_EQ(DecodeOne(h, frame, &consumed), 5);
  EXPECT_EQ(consumed, 0u);
  aac::AacDecClose(h);
}

TEST(AacCraftedFrames, HeadersWithReservedIndexOrShortLengthAreNotHeaders) {
  aac::AacStreamInfo info = AdtsInfo(44100, 1);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> bad = AdtsFrame(SilentFrame(), 15, 1);
  std::vector<uint8_t> short_len = AdtsFrame(SilentFrame(), 4, 1);
  // The 13-bit frame length spans the low 2 bits of byte 3, all of byte 4 and the top 3 bits of
  // byte 5. The masks clear just those bits and leave the neighbouring fields as they were.
  short_len[3] &= 0xFC;
  short_len[4] = 0;
  short_len[5] &= 0x1F;  // aac_frame_length 0
  for (const auto& frame : {bad, short_len}) {
    size_t consumed = 0;
    EXPECT_EQ(DecodeOne(h, frame, &consumed), 2);
    // Progress is part of the contract here: if nothing were consumed, a caller retrying from the
    // same position would never get past the bad header.
    EXPECT_GT(consumed, 0u);
  }
  aac::AacDecClose(h);
}

TEST(AacCraftedFrames, IndexTwelveStreamProbesAndDecodes) {
  const std::string path = FixtureDir() + "/index12.aac";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // A zero-length header first: the probe must pass over it to the real frames.
  std::vector<uint8_t> junk = AdtsFrame(SilentFrame(), 12, 1);
  junk[3] &= 0xFC;
  junk[4] = 0;
  junk[5] &= 0x1F;
  // Only the 7 header bytes are written, so a real frame starts right where a search past the bad
  // header continues.
  std::fwrite(junk.data(), 1, 7, f);
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> frame = AdtsFrame(SilentFrame(), 12, 1);
    std::fwrite(frame.data(), 1, frame.size(), f);
  }
  // Closing flushes the buffered bytes; DecodeFile opens the path anew and would otherwise see a
  // short file.
  std::fclose(f);
  Decoded d = DecodeFile(path);
  EXPECT_EQ(d.result, 0);
  // Index 12 is 7350 Hz, the lowest rate in the AAC table.
  EXPECT_EQ(d.rate, 7350u);
  // Five frames go in and the first yields no output, which leaves four.
  EXPECT_EQ(d.pcm.size(), 4u * 1024u);
}

// A frame with one band of book 5 holding the pair (first, 0) and (0, 0), optionally with
// one pulse of amplitude `pulse` on the band's first line.
std::vector<uint8_t> PairFrame(int first, int pulse) {
  BitWriter w;
  BeginSce(w, 170, 1);
  Section(w, 5, 1);
  SfDiff(w, 0);
  if (pulse) {
    w.Put(1, 1);
    w.Put(0, 2);  // one pulse
    w.Put(0, 6);  // band 0
    // The 9 bits are a 5-bit offset and a 4-bit amplitude, so a pulse of up to 15 leaves the
    // offset at 0.
    w.Put(static_cast<uint32_t>(pulse), 9);  // offset 0, amplitude
  } else {
    w.Put(0, 1);
  }
  w.Put(0, 2);  // no TNS, no gain control
  const aac::SpectralCodebook& book = aac::SpectralBook(5);
  // Book 5 codes signed pairs with values from -4 to 4, each shifted up by 4: (1, 0) is 5 * 9 + 4
  // = 49 and (0, 0) is 4 * 9 + 4 = 40. The sign is part of the codeword, so no sign bits follow,
  // and `first` must stay within -4 to 4.
  const aac::HuffCode& a = book.codes[(first + 4) * 9 + 4];
  const aac::HuffCode& b = book.codes[4 * 9 + 4];
  w.Put(a.codeword, a.length);
  w.Put(b.codeword, b.length);
  End(w);
  return AdtsFrame(w.Bytes(), 4, 1);
}

// Decodes the same frame twice with a new decoder and returns the second output, since the first
// call yields none. Two results can be compared byte for byte because both start from the same
// state.
std::vector<uint8_t> DecodeTwice(const std::vector<uint8_t>& frame) {
  aac::AacStreamInfo info = AdtsInfo(44100, 1);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  std::vector<uint8_t> out(4096);
  for (int i = 0; i < 2; ++i) {
    aac::AacInputRecord in{frame.data(), frame.size(), 0};
    aac::AacOutputRecord o{out.data(), out.size(), 0};
    EXPECT_EQ(aac::AacDecDecode(h, &in, &o, nullptr), 0);
    // The first call writes nothing, and shrinking to 0 would leave no room for the second, so the
    // size is kept. After the second call the buffer is cut to what was written.
    out.resize(o.written ? o.written : out.size());
  }
  aac::AacDecClose(h);
  return out;
}

TEST(AacCraftedFrames, PulsesMoveMagnitudesAwayFromZero) {
  // +1 with a pulse of 2 is +3; -1 with a pulse of 2 is -3; 0 with a pulse goes negative.
  const struct {
    int coded, pulse, equivalent;
  } cases[] = {{1, 2, 3}, {-1, 2, -3}, {0, 3, -3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.coded << " + pulse " << c.pulse);
    std::vector<uint8_t> with_pulse = DecodeTwice(PairFrame(c.coded, c.pulse));
    std::vector<uint8_t> direct = DecodeTwice(PairFrame(c.equivalent, 0));
    EXPECT_EQ(with_pulse, direct);
    // Guards against a decoder that ignores pulses: the output must also differ from the same pair
    // without one.
    EXPECT_NE(with_pulse, DecodeTwice(PairFrame(c.coded, 0)));
  }
}

// One loud line at global gain `gain`, followed by a dynamic range fill element when `ctl`
// is not negative: one band, attenuating by ctl/24 octaves, optionally excluding channel 0.
std::vector<uint8_t> DrcFrame(int gain, int ctl, bool exclude_first) {
  BitWriter w;
  BeginSce(w, gain, 1);
  Section(w, 1, 1);
  SfDiff(w, 0);
  NoTools(w);
  const aac::HuffCode& quad = aac::SpectralBook(1).codes[67];
  w.Put(quad.codeword, quad.length);
  if (ctl >= 0) {
    // The fill element comes after the channel it scales, so the gain can be applied only once the
    // whole block has been parsed.
    w.Put(6, 3);  // FIL
    // Without exclusion the fields are 4 + 1 + 1 + 1 + 1 + 1 + 7 = 16 bits, or 2 bytes. The
    // exclusion mask and its continuation bit add 8 more, which makes 3.
    w.Put(exclude_first ? 3 : 2, 4);  // bytes
    w.Put(11, 4);  // dynamic range
    w.Put(0, 1);  // no PCE tag
    w.Put(exclude_first ? 1 : 0, 1);
    if (exclude_first) {
      // The mask covers seven channels with the first in the top bit, and the 0 bit after it says
      // that no further mask follows.
      w.Put(0x40, 7);  // channel 0 excluded
      w.Put(0, 1);
    }
    w.Put(0, 1);  // one band
    w.Put(0, 1);  // no reference level
    w.Put(1, 1);  // attenuate
    w.Put(static_cast<uint32_t>(ctl), 7);
  }
  End(w);
  return AdtsFrame(w.Bytes(), 4, 1);
}

TEST(AacCraftedFrames, DynamicRangeDataScalesItsOwnFrameUnlessTheChannelIsExcluded) {
  // 24 steps of 1/24 octave halve the level: the same as a global gain 4 lower.
  EXPECT_EQ(DecodeTwice(DrcFrame(172, 24, false)), DecodeTwice(DrcFrame(168, -1, false)));
  // 48/24 is two halvings. A global gain step is a quarter of an octave, so that equals 8 steps:
  // 172 - 8 = 164.
  EXPECT_EQ(DecodeTwice(DrcFrame(172, 48, false)), DecodeTwice(DrcFrame(164, -1, false)));
  // With its channel excluded, the fill element must change nothing compared with the frame that
  // has none.
  EXPECT_EQ(DecodeTwice(DrcFrame(172, 24, true)), DecodeTwice(DrcFrame(172, -1, false)));
  EXPECT_NE(DecodeTwice(DrcFrame(172, 24, false)), DecodeTwice(DrcFrame(172, -1, false)));
}

// --- which elements feed the two outputs ---

// One individual channel stream with its own window: one quad (1, 0, 0, 0) at a gain that
// is audible after the transform, or nothing at all.
void PutIcs(BitWriter& w, bool loud) {
  w.Put(loud ? 160 : 100, 8);
  w.Put(0, 4);  // reserved, only-long, sine
  // The quiet form has max_sfb 0, so sections, scale factors and codewords are left out, and the
  // three conditions on `loud` must stay in step.
  w.Put(loud ? 1 : 0, 6);
  w.Put(0, 1);
  if (loud) {
    Section(w, 1, 1);
    SfDiff(w, 0);
  }
  NoTools(w);
  if (loud) {
    // Book 1 values run from -1 to 1, each shifted up by 1 and read as a base-3 digit: 1, 0, 0, 0
    // become 2, 1, 1, 1, so 54 + 9 + 3 + 1 = 67.
    const aac::HuffCode& c = aac::SpectralBook(1).codes[2 * 27 + 1 * 9 + 1 * 3 + 1];
    w.Put(c.codeword, c.length);
  }
}

void PutSce(BitWriter& w, int tag, bool loud) {
  w.Put(0, 3);
  w.Put(static_cast<uint32_t>(tag), 4);
  PutIcs(w, loud);
}

void PutCpe(BitWriter& w, int tag, bool left_loud, bool right_loud) {
  w.Put(1, 3);
  w.Put(static_cast<uint32_t>(tag), 4);
  // With this bit at 0 each channel carries its own window fields, which PutIcs writes, and there
  // is no mid/side mask to put in between.
  w.Put(0, 1);  // separate windows
  PutIcs(w, left_loud);
  PutIcs(w, right_loud);
}

struct ChannelEnergy {
  double left = 0, right = 0;
  // Starts true and stays true when no samples arrive, so it means something only together with a
  // check that the energy is above 0.
  bool equal = true;
};

// Decodes the raw blocks in order and measures the outputs of the last one.
ChannelEnergy DecodeBlocks(aac::AacDecoderHandle* h, const std::vector<std::vector<uint8_t>>& blocks) {
  ChannelEnergy e;
  for (const auto& b : blocks) {
    // Reset for each block so that just the last one counts. The earlier blocks are there to
    // replace the overlap left by previous content.
    e = ChannelEnergy();
    std::vector<uint8_t> out(8192);
    aac::AacInputRecord in{b.data(), b.size(), 0};
    aac::AacOutputRecord o{out.data(), out.size(), 0};
    EXPECT_EQ(aac::AacDecDecode(h, &in, &o, nullptr), 0);
    // Four bytes are one left and right pair of little-endian 16-bit samples, so the measurement
    // assumes two output channels.
    for (size_t i = 0; i + 3 < o.written; i += 4) {
      int l = static_cast<int16_t>(out[i] | (out[i + 1] << 8));
      int r = static_cast<int16_t>(out[i + 2] | (out[i + 3] << 8));
      e.left += static_cast<double>(l) * l;
      e.right += static_cast<double>(r) * r;
      e.equal = e.equal && l == r;
    }
  }
  return e;
}

std::vector<uint8_t> Block(const std::function<void(BitWriter&)>& fill) {
  BitWriter w;
  fill(w);
  End(w);
  // The header announces two channels whatever elements the block holds, so tests can vary the
  // elements without changing the header.
  return AdtsFrame(w.Bytes(), 4, 2);
}

// A program configuration (LC, 44.1 kHz) with front elements only, as {is pair, tag}.
void PutFrontProgram(BitWriter& w, const std::vector<std::pair<bool, int>>& front) {
  w.Put(0, 4);  // tag
  w.Put(1, 2);  // LC
  w.Put(4, 4);
  w.Put(static_cast<uint32_t>(front.size()), 4);
  // Five counts of 4, 4, 2, 3 and 4 bits written at once as 17 zero bits. A nonzero count would
  // require matching element entries after the front list.
  w.Put(0, 4 + 4 + 2 + 3 + 4);  // no side, back, LFE, data or coupling elements
  w.Put(0, 3);  // no mixdowns
  for (const auto& [pair, tag] : front) {
    w.Put(pair ? 1 : 0, 1);
    w.Put(static_cast<uint32_t>(tag), 4);
  }
  // The comment length must start on a byte boundary. Padding counts from the writer's first bit,
  // so a caller has to write the config or ADIF header into the same writer.
  w.AlignZero();
  w.Put(0, 8);  // no comment
}

TEST(AacElementSelection, MonoStreamFollowedByAPairSwitchesToThePair) {
  aac::AacStreamInfo info = AdtsInfo(44100, 2);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  std::vector<uint8_t> mono = Block([](BitWriter& w) { PutSce(w, 0, true); });
  std::vector<uint8_t> pair = Block([](BitWriter& w) { PutCpe(w, 1, false, true); });
  ChannelEnergy e = DecodeBlocks(h, {mono, mono, mono});
  EXPECT_GT(e.left, 0);
  EXPECT_TRUE(e.equal) << "one single element feeds both outputs";
  // The first pair block still overlaps with the mono signal. By the third, the overlap comes from
  // a pair as well, so the silent left channel can be required to be exactly 0.
  e = DecodeBlocks(h, {pair, pair, pair});
  EXPECT_EQ(e.left, 0);
  EXPECT_GT(e.right, 0);
  // From now on a single element is not an output.
  e = DecodeBlocks(h, {Block([](BitWriter& w) { PutSce(w, 0, true); PutCpe(w, 1, false, false); }),
                       Block([](BitWriter& w) { PutSce(w, 0, true); PutCpe(w, 1, false, false); })});
  // The single element is loud in both blocks and the pair is silent, so any energy here would
  // come from the element that is no longer selected.
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.right, 0);
  aac::AacDecClose(h);
}

TEST(AacElementSelection, TwoSingleElementsFeedLeftAndRight) {
  aac::AacStreamInfo info = AdtsInfo(44100, 2);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  auto both = Block([](BitWriter& w) {
    // The tags have a gap between them and neither is 0: the outputs follow the two elements
    // present, not fixed tag numbers.
    PutSce(w, 3, false);
    PutSce(w, 7, true);
  });
  ChannelEnergy e = DecodeBlocks(h, {both, both, both});
  EXPECT_EQ(e.left, 0);
  EXPECT_GT(e.right, 0);
  aac::AacDecClose(h);
}

TEST(AacElementSelection, FramesWithoutTheChosenElementsAreSilentNotRepeated) {
  aac::AacStreamInfo info = AdtsInfo(44100, 1);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  std::vector<uint8_t> mono = Block([](BitWriter& w) { PutSce(w, 0, true); });
  // After two mono frames, frames holding only a pair, which a mono decoder cannot take.
  std::vector<uint8_t> none = Block([](BitWriter& w) { PutCpe(w, 4, true, true); });
  DecodeBlocks(h, {mono, mono});
  // One buffer serves all three calls, so a call that reports 2048 bytes without writing them
  // would leave older samples to be found by the check below.
  std::vector<uint8_t> out(8192);
  size_t written = 0;
  // The first of these frames may still carry the tail of the mono signal. `written` keeps the
  // value of the last call, when that tail is gone.
  for (int i = 0; i < 3; ++i) {
    aac::AacInputRecord in{none.data(), none.size(), 0};
    aac::AacOutputRecord o{out.data(), out.size(), 0};
    ASSERT_EQ(aac::AacDecDecode(h, &in, &o, nullptr), 0);
    written = o.written;
  }
  ASSERT_EQ(written, 2048u);
  for (size_t i = 0; i < written; ++i) ASSERT_EQ(out[i], 0) << i;
  aac::AacDecClose(h);
}

TEST(AacElementSelection, ProgramConfigurationPicksItsChannelPair) {
  // Configuration 0 with a program: front single (tag 5), then front pair (tag 2).
  BitWriter w;
  // Object type 2, rate index 4 and channel configuration 0, which says that a program
  // configuration describes the channels. With the three flag bits this makes 16 bits.
  w.Put(2, 5);
  w.Put(4, 4);
  w.Put(0, 4);
  w.Put(0, 3);
  PutFrontProgram(w, {{false, 5}, {true, 2}});
  std::vector<uint8_t> asc = w.Bytes();
  aac::AacConfigParams params{asc.data(), static_cast<long>(asc.size()), 0, nullptr, 0};
  aac::AacStreamInfo info{};
  // Mode 0 takes a config record; the probe test further down uses mode 1 with a file stream. The
  // program has one single and one pair, hence 3 channels.
  ASSERT_EQ(aac::AacDecInit(0, &params, &info, 0, 0), 0);
  EXPECT_EQ(info.channels, 3u);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<std::vector<uint8_t>> blocks;
  for (int i = 0; i < 3; ++i) {
    BitWriter b;
    // The single element comes first and is loud, so taking the first element instead of the pair
    // would show up as energy on the left.
    PutSce(b, 5, true);
    PutCpe(b, 2, false, true);
    End(b);
    // Plain raw blocks without an ADTS header, since the decoder was opened from a config record.
    blocks.push_back(b.Bytes());
  }
  ChannelEnergy e = DecodeBlocks(h, blocks);
  EXPECT_EQ(e.left, 0);
  EXPECT_GT(e.right, 0);
  aac::AacDecClose(h);
  aac::AacStreamInfoFree(&info);
}

// --- decode loop behaviour on a real stream ---

std::string StereoStream() {
  // Noise substitution is switched off, so the signal comes from coded lines and not from a noise
  // generator in the decoder.
  return EncodeAdts("stereo44loop", 44100, 2, "128k", "-aac_pns 0", TonesSource(1.0));
}

std::string MonoStream() {
  return EncodeAdts("mono44loop", 44100, 1, "64k", "-aac_pns 0", TonesSource(1.0));
}

std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  while (pos + 7 <= file.size()) {
    // Joins the 13-bit length from its three pieces. With zero low bits in byte 3, 0x2E in byte 4
    // and 0x60 in byte 5 it is 46 * 8 + 3 = 371 bytes, header included.
    size_t len = ((file[pos + 3] & 3) << 11) | (file[pos + 4] << 3) | (file[pos + 5] >> 5);
    // A length below the header size would leave `pos` stuck or inside the header, and a cut-off
    // last frame is dropped. The sync word is not checked, so the data must begin with a frame.
    if (len < 7 || pos + len > file.size()) break;
    frames.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + len));
    pos += len;
  }
  return frames;
}

TEST(AacDecodeLoop, FirstFrameYieldsNothingAndTheSecondAFullFrame) {
  std::string path = StereoStream();
  ASSERT_FALSE(path.empty());
  auto frames = SplitAdts(ReadFile(path));
  ASSERT_GT(frames.size(), 3u);
  aac::AacStreamInfo info = AdtsInfo(44100, 2);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  size_t written = 1;
  EXPECT_EQ(DecodeOne(h, frames[0], nullptr, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(DecodeOne(h, frames[1], nullptr, &written), 0);
  EXPECT_EQ(written, 1024u * 4);
  aac::AacDecClose(h);
}

TEST(AacDecodeLoop, TinyOutputStopsAndSmallOutputCarriesThePendingRest) {
  std::string path = StereoStream();
  ASSERT_FALSE(path.empty());
  auto frames = SplitAdts(ReadFile(path));
  aac::AacStreamInfo info = AdtsInfo(44100, 2);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  // Three bytes cannot hold one stereo sample of 4 bytes. The call succeeds without touching the
  // input, so no frame is lost when a caller comes back with a larger buffer.
  uint8_t tiny[3];
  aac::AacInputRecord in{frames[0].data(), frames[0].size(), 0};
  aac::AacOutputRecord o{tiny, sizeof(tiny), 0};
  uint32_t n = 0;
  EXPECT_EQ(aac::AacDecDecode(h, &in, &o, &n), 0);
  EXPECT_EQ(in.consumed, 0u);
  aac::AacDecClose(h);

  Decoded whole = DecodeFile(path);
  Decoded pieces = DecodeFile(path, nullptr, 4097);  // not even one frame fits
  ASSERT_EQ(whole.result, 0);
  ASSERT_EQ(pieces.result, 0);
  EXPECT_EQ(whole.pcm, pieces.pcm);
  // 2050 bytes are just over half of a 4096-byte frame and not a multiple of 4, so each frame
  // needs more than one call and the rest has to be carried over on a sample boundary.
  Decoded halves = DecodeFile(path, nullptr, 2050);
  EXPECT_EQ(whole.pcm, halves.pcm);
}

TEST(AacDecodeLoop, ChannelRequestsMapDownMixAndDuplicate) {
  std::string stereo = StereoStream();
  std::string mono = MonoStream();
  ASSERT_FALSE(stereo.empty());
  ASSERT_FALSE(mono.empty());
  Decoded st = DecodeFile(stereo);
  // The request is {channels, rate}, and 0 leaves that property as the stream has it.
  aac::AacOutputRequest to_mono{1, 0};
  Decoded down = DecodeFile(stereo, &to_mono);
  ASSERT_EQ(down.channels, 1u);
  ASSERT_EQ(down.pcm.size() * 2, st.pcm.size());
  for (size_t i = 0; i < down.pcm.size(); ++i) {
    // The sum is formed in int, so two full-scale samples do not overflow, and the division
    // truncates toward zero: (3 - 6) / 2 is -1, not -2. A shift in its place would differ on odd
    // negative sums.
    ASSERT_EQ(down.pcm[i], (st.pcm[2 * i] + st.pcm[2 * i + 1]) / 2) << i;
  }
  Decoded mo = DecodeFile(mono);
  aac::AacOutputRequest to_stereo{2, 0};
  Decoded up = DecodeFile(mono, &to_stereo);
  ASSERT_EQ(up.channels, 2u);
  ASSERT_EQ(up.pcm.size(), mo.pcm.size() * 2);
  for (size_t i = 0; i < mo.pcm.size(); ++i) {
    ASSERT_EQ(up.pcm[2 * i], mo.pcm[i]);
    ASSERT_EQ(up.pcm[2 * i + 1], mo.pcm[i]);
  }
}

TEST(AacDecodeLoop, RateRequestsDownSampleButNeverUpSample) {
  std::string path = StereoStream();
  ASSERT_FALSE(path.empty());
  Decoded base = DecodeFile(path);
  aac::AacOutputRequest higher{0, 96000};
  Decoded same = DecodeFile(path, &higher);
  EXPECT_EQ(same.rate, 44100u);
  EXPECT_EQ(same.pcm, base.pcm);
  aac::AacOutputRequest none{0, 0};
  EXPECT_EQ(DecodeFile(path, &none).pcm, base.pcm);
  // Exactly half the rate is a step of 44100 * 128 / 22050 = 256 in Q7, two whole samples, so the
  // fraction stays 0 throughout.
  aac::AacOutputRequest half{0, 22050};
  Decoded down = DecodeFile(path, &half);
  EXPECT_EQ(down.rate, 22050u);
  const double expect = base.pcm.size() / 2.0;
  EXPECT_NEAR(static_cast<double>(down.pcm.size()), expect, 2 * 16.0);
  // Every second input sample, interpolation weight 0: the decimated stream itself.
  for (size_t i = 0; i + 1 < down.pcm.size() / 2 && 4 * i + 1 < base.pcm.size(); ++i) {
    ASSERT_EQ(down.pcm[2 * i], base.pcm[4 * i]) << i;
  }
}

// Linear interpolation over the whole decoded signal at Q7 steps of `ratio`: what the
// frame-by-frame writer must produce, frame boundaries included.
std::vector<int16_t> Interpolate(const std::vector<int16_t>& x, int channels, int ratio, bool sum) {
  std::vector<int16_t> y;
  const long frames = static_cast<long>(x.size()) / channels;
  // `p` is a position in 1/128 sample and the loop stops when no right-hand neighbour is left. At
  // ratio 161 the second output has p = 161: sample 1, fraction 33.
  for (long p = 0; (p >> 7) + 1 < frames; p += ratio) {
    long i = p >> 7;
    int frac = static_cast<int>(p & 127);
    if (sum) {
      int a = x[2 * i] + x[2 * i + 1], b = x[2 * i + 2] + x[2 * i + 3];
      // `a` and `b` are left plus right sums, so the shift by 8 both removes the Q7 scale and
      // halves the sum. The extra 128 rounds: with fraction 0 and a = 3 the result is 512 >> 8 =
      // 2. This branch needs two-channel input.
      y.push_back(static_cast<int16_t>(std::clamp(((b - a) * frac + (a + 1) * 128) >> 8, -32768, 32767)));
      continue;
    }
    for (int c = 0; c < channels; ++c) {
      int a = x[i * channels + c], b = x[(i + 1) * channels + c];
      // The 64 is half of 128 and rounds to the nearest value before the shift.
      y.push_back(static_cast<int16_t>(std::clamp((128 * a + (b - a) * frac + 64) >> 7, -32768, 32767)));
    }
  }
  return y;
}

TEST(AacDecodeLoop, DownSamplingInterpolatesAcrossFrameBoundaries) {
  std::string path = StereoStream();
  ASSERT_FALSE(path.empty());
  Decoded base = DecodeFile(path);
  // The exact step is 161.28, rounded to 161 by adding half the divisor. The expected signal has
  // to use the rounded step, as the error would otherwise build up over the stream.
  const int ratio = (44100 * 128 + 35000 / 2) / 35000;  // 161: positions fall between frames
  for (uint32_t channels : {0u, 1u}) {
    SCOPED_TRACE(channels);
    aac::AacOutputRequest request{channels, 35000};
    // The large chunk takes whole frames of output while 1000 bytes is less than one, so the
    // interpolation position must also survive calls that end within a frame.
    for (size_t chunk : {size_t{16384}, size_t{1000}}) {
      Decoded down = DecodeFile(path, &request, chunk);
      EXPECT_EQ(down.rate, 35000u);
      std::vector<int16_t> expect = Interpolate(base.pcm, 2, ratio, channels == 1);
      // The writer stops one sample early at the stream's end, never in between.
      ASSERT_GE(expect.size(), down.pcm.size());
      // Counted in 16-bit values, so 2 allows for one stereo sample. The check above it matters: a
      // longer decoder output would wrap this unsigned difference.
      EXPECT_LE(expect.size() - down.pcm.size(), 2u);
      expect.resize(down.pcm.size());
      EXPECT_EQ(down.pcm, expect);
    }
  }
}

TEST(AacDecoderOpen, RefusesWhatItCannotDecode) {
  aac::AacStreamInfo info = AdtsInfo(44100, 2);
  info.object_type = 1;
  EXPECT_EQ(aac::AacDecOpen(&info, nullptr), nullptr);
  // Rebuilt from the helper so that the channel count is the only thing wrong; the object type
  // changed above is back at 2.
  info = AdtsInfo(44100, 65);
  EXPECT_EQ(aac::AacDecOpen(&info, nullptr), nullptr);
  EXPECT_EQ(aac::AacDecOpen(nullptr, nullptr), nullptr);
  uint8_t buf[16];
  aac::AacInputRecord in{buf, 0, 0};
  aac::AacOutputRecord o{buf, sizeof(buf), 0};
  EXPECT_EQ(aac::AacDecDecode(nullptr, &in, &o, nullptr), 6);
  // The two entry points report a null handle differently: decoding returns 6, a reset returns -1.
  EXPECT_EQ(aac::AacDecReset(nullptr), -1);
}

// --- stream forms ---

TEST(AacStreamForms, RawAccessUnitsAndAdifDecodeLikeAdts) {
  std::string path = StereoStream();
  ASSERT_FALSE(path.empty());
  auto frames = SplitAdts(ReadFile(path));
  Decoded adts = DecodeFile(path);
  ASSERT_EQ(adts.result, 0);

  // Raw access units behind an AudioSpecificConfig (LC, 44.1 kHz, stereo).
  const uint8_t asc[] = {0x12, 0x10};
  // Drops the 7-byte ADTS header, which holds only for frames without CRC words, and leaves the
  // bare access unit.
  std::vector<uint8_t> first(frames[0].begin() + 7, frames[0].end());
  // The config bytes 0x12 0x10 read as 00010 0100 0010 000: object type 2, rate index 4, two
  // channels and three zero flags.
  aac::AacConfigParams params{asc, 2, static_cast<uint32_t>(frames.size()), first.data(), first.size()};
  aac::AacStreamInfo info{};
  ASSERT_EQ(aac::AacDecInit(0, &params, &info, 0, 1), 0);
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.channels, 2u);
  // The first access unit allows this answer: it holds no SBR data. Without a unit to look at, the
  // same kind of config gives kSbrCoreRate, as the SBR table at the end shows.
  EXPECT_EQ(info.sbr_mode, static_cast<uint32_t>(aac::kSbrNone));
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<int16_t> raw_pcm;
  std::vector<uint8_t> adif_payload;
  for (const auto& f : frames) {
    std::vector<uint8_t> au(f.begin() + 7, f.end());
    // ADIF stores no frame lengths, so the blocks are simply joined. A decoder finds the next one
    // by parsing up to END and rounding up to a whole byte.
    adif_payload.insert(adif_payload.end(), au.begin(), au.end());
    std::vector<uint8_t> out(8192);
    aac::AacInputRecord in{au.data(), au.size(), 0};
    aac::AacOutputRecord o{out.data(), out.size(), 0};
    ASSERT_EQ(aac::AacDecDecode(h, &in, &o, nullptr), 0);
    EXPECT_EQ(in.consumed, au.size());
    for (size_t i = 0; i + 1 < o.written; i += 2) raw_pcm.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
  }
  aac::AacDecClose(h);
  aac::AacStreamInfoFree(&info);
  EXPECT_EQ(raw_pcm, adts.pcm);

  // The same blocks behind an ADIF header with one program: a front channel pair.
  BitWriter w;
  w.Put(0x41444946u, 32);
  w.Put(0, 1);  // no copyright id
  w.Put(0, 2);
  // With the variable rate bit set, the header has no buffer fullness field in front of the
  // program, which is why none is written.
  w.Put(1, 1);  // variable rate
  w.Put(128000, 23);
  // Stored as the number of programs minus one.
  w.Put(0, 4);  // one program
  PutFrontProgram(w, {{true, 0}});
  std::vector<uint8_t> adif = w.Bytes();
  adif.insert(adif.end(), adif_payload.begin(), adif_payload.end());
  const std::string adif_path = FixtureDir() + "/stereo44loop.adif";
  std::FILE* f = std::fopen(adif_path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(adif.data(), 1, adif.size(), f);
  std::fclose(f);
  Decoded from_adif = DecodeFile(adif_path);
  EXPECT_EQ(from_adif.result, 0);
  EXPECT_EQ(from_adif.channels, 2u);
  EXPECT_EQ(from_adif.pcm, adts.pcm);
}

TEST(AacStreamForms, ProbeSkipsId3AndReportsTheStream) {
  std::string path = StereoStream();
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> body = ReadFile(path);
  // The size is held as four 7-bit digits: 0, 0, 1, 0 is 1 * 128 = 128. It leaves out the 10-byte
  // tag header, so the first frame sits at 10 + 128 = 138.
  std::vector<uint8_t> file = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0};  // 128-byte tag
  file.resize(10 + 128, 0);
  file.insert(file.end(), body.begin(), body.end());
  const std::string tagged = FixtureDir() + "/tagged.aac";
  std::FILE* f = std::fopen(tagged.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  f = std::fopen(tagged.c_str(), "rb");
  aac::AacFileStream stream(f);
  aac::AacStreamInfo info{};
  ASSERT_EQ(aac::AacDecInit(1, &stream, &info, 0, 1), 0);
  // The stream object reads through `f`, so the file may be closed only after the probe has
  // returned.
  std::fclose(f);
  EXPECT_EQ(info.first_frame_offset, 138u);
  EXPECT_EQ(info.container, static_cast<uint32_t>(aac::kAacAdts));
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.channels, 2u);
  // A frame limit of 0 walks the whole file, so the count is exact. The probe below passes 8 and
  // has to extrapolate, hence its 20 percent margin.
  EXPECT_EQ(info.frame_count, SplitAdts(body).size());
  EXPECT_NEAR(info.duration_ms, info.frame_count * 1024 * 1000.0 / 44100, 1.0);
  EXPECT_GT(info.bit_rate_kbps, 60u);
  EXPECT_LT(info.bit_rate_kbps, 200u);
  Decoded d = DecodeFile(tagged);
  EXPECT_EQ(d.pcm, DecodeFile(path).pcm);

  // A walk limited to a few frames estimates the rest from their bit rate.
  f = std::fopen(tagged.c_str(), "rb");
  aac::AacFileStream again(f);
  aac::AacStreamInfo quick{};
  ASSERT_EQ(aac::AacDecInit(1, &again, &quick, 8, 0), 0);
  std::fclose(f);
  EXPECT_NEAR(quick.frame_count, info.frame_count, info.frame_count * 0.2);
  EXPECT_NEAR(quick.duration_ms, info.duration_ms, info.duration_ms * 0.2);
}

}  // namespace
}  // namespace aactest

namespace aactest {
namespace {

// SBR at up to 24 kHz doubles the output rate (implicit or signalled); above, it runs at the
// core rate. Duration counts core frames at the core rate.
TEST(AacSbrChoice, DoubleRateModesDoubleTheOutputRate) {
  // Builds an AudioSpecificConfig from {value, bit count} pairs in stream order and pads it to
  // whole bytes.
  auto asc = [](std::initializer_list<std::pair<uint32_t, int>> fields) {
    BitWriter w;
    for (auto [v, n] : fields) w.Put(v, n);
    w.AlignZero();
    return w.Bytes();
  };
  BitWriter sbr_unit;
  BeginSce(sbr_unit, 100, 0);
  NoTools(sbr_unit);
  sbr_unit.Put(6, 3);
  // Two bytes: the 4-bit type 13, which marks SBR data, and 12 payload bits.
  sbr_unit.Put(2, 4);
  sbr_unit.Put(13, 4);
  sbr_unit.Put(0, 12);
  End(sbr_unit);
  std::vector<uint8_t> with_sbr = sbr_unit.Bytes();
  std::vector<uint8_t> plain = SilentFrame();
  struct Case {
    const char* name;
    std::vector<uint8_t> config;
    // Null means that no access unit is available to the probe, so the SBR choice rests on the
    // config alone.
    const std::vector<uint8_t>* first_unit;
    aac::AacSbrMode mode;
    uint32_t rate;
    // Rate of the core coder, which differs from the output rate in the double-rate modes.
    uint32_t core_rate;
  };
  const Case cases[] = {
      {"lc 44.1k unprobed", {0x12, 0x10}, nullptr, aac::kSbrCoreRate, 44100, 44100},
      {"lc 44.1k probed plain", {0x12, 0x10}, &plain, aac::kSbrNone, 44100, 44100},
      {"lc 44.1k probed sbr", {0x12, 0x10}, &with_sbr, aac::kSbrCoreRate, 44100, 44100},
      {"lc 16k unprobed", asc({{2, 5}, {8, 4}, {1, 4}, {0, 3}}), nullptr, aac::kSbrImplicitDouble, 32000, 16000},
      {"lc 16k probed sbr", asc({{2, 5}, {8, 4}, {1, 4}, {0, 3}}), &with_sbr, aac::kSbrImplicitDouble, 32000,
       16000},
      {"explicit sbr 24k", asc({{5, 5}, {6, 4}, {1, 4}, {3, 4}, {2, 5}, {0, 3}}), nullptr,
       aac::kSbrSignalledDouble, 48000, 24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aac::AacConfigParams params{c.config.data(), static_cast<long>(c.config.size()), 100,
                                c.first_unit ? c.first_unit->data() : nullptr,
                                c.first_unit ? c.first_unit->size() : 0};
    aac::AacStreamInfo info{};
    ASSERT_EQ(aac::AacDecInit(0, &params, &info, 0, 1), 0);
    EXPECT_EQ(info.sbr_mode, static_cast<uint32_t>(c.mode));
    EXPECT_EQ(info.sample_rate, c.rate);
    // A core frame is 1024 samples at the core rate: 100 frames at 16000 Hz last 6400 ms, though
    // the output runs at 32000 Hz. The product 102,400,000 fits in 32 bits, and the integer
    // division cuts 2321.99 ms at 44100 Hz to 2321.
    EXPECT_EQ(info.duration_ms, 100u * 1024000u / c.core_rate);
    aac::AacDecoderHandle* h = aac::AacDecOpen(&info, nullptr);
    ASSERT_NE(h, nullptr);
    // The opened decoder must arrive at the same output rate as the probe, since a caller may set
    // up playback from either.
    EXPECT_EQ(aac::AacDecOutputRate(h), c.rate);
    aac::AacDecClose(h);
    aac::AacStreamInfoFree(&info);
  }
}

}  // namespace
}  // namespace aactest
