// SBR payload detection, CRC, payload reading with its checks, header handling, and envelope
// and noise-floor decoding with concealment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/aacdec/internal/state.h"
#include "codecs/aacdec/sbr/crc.h"
#include "codecs/aacdec/sbr/fixed_point.h"
#include "codecs/aacdec/sbr/huffman_books.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"
#include "codecs/aacdec/tests/fixtures.h"

namespace aactest {
namespace {

using aac::SbrDecoder;
using aac::SbrFrameData;
using aac::SbrPrevious;

// CRC as the remainder of M(x) x^10 modulo x^10 + x^9 + x^5 + x^4 + x + 1, by long division.
uint32_t CrcByDivision(const std::vector<int>& bits) {
  std::vector<int> m = bits;
  m.resize(bits.size() + 10, 0);
  const int poly[11] = {1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1};  // x^10 .. x^0
  for (size_t i = 0; i < bits.size(); ++i) {
    if (!m[i]) continue;
    for (int j = 0; j < 11; ++j) m[i + j] ^= poly[j];
  }
  uint32_t r = 0;
  for (size_t i = bits.size(); i < m.size(); ++i) r = r << 1 | static_cast<uint32_t>(m[i]);
  return r;
}

TEST(SbrCrc, IsThePolynomialRemainderAndChecksTheStoredWord) {
  uint32_t seed = 99;
  for (int length : {1, 15, 16, 17, 100, 1000}) {
    std::vector<int> bits(length);
    for (int& b : bits) b = static_cast<int>((seed = seed * 1664525 + 1013904223) >> 31);
    const uint32_t expected = CrcByDivision(bits);
    BitWriter w;
    w.Put(expected, 10);
    for (int b : bits) w.Put(static_cast<uint32_t>(b), 1);
    std::vector<uint8_t> bytes = w.Bytes();
    EXPECT_EQ(aac::SbrCrc(bytes.data(), bytes.size(), 10, static_cast<size_t>(length)), expected) << length;
    aac::AacBitReader r;
    aac::BitReaderInit(&r, bytes.data(), bytes.size());
    EXPECT_EQ(aac::SbrCrcCheck(&r, static_cast<size_t>(length)), 1);
    bytes.back() ^= 0x80 >> ((10 + length - 1) & 7);  // the last data bit
    aac::BitReaderInit(&r, bytes.data(), bytes.size());
    EXPECT_EQ(aac::SbrCrcCheck(&r, static_cast<size_t>(length)), 0) << length;
  }
}

// Detection and copying of fill payloads (after the fill element's id).
TEST(SbrDetect, RegistersOnlyShortSbrPayloadsOfChannelElements) {
  struct Case {
    int count_field, escape, type, kind, kept_before;
    bool registered;
    int bytes;  // payload size the element occupies
  } cases[] = {
      {5, 0, 13, 0, 0, true, 5},       {5, 0, 14, 1, 1, true, 5},
      {15, 0, 13, 0, 0, true, 14},     {15, 113, 13, 0, 0, true, 127},
      {15, 114, 13, 0, 0, false, 128},  // 128 bytes: skipped
      {5, 0, 11, 0, 0, false, 5},      {5, 0, 13, -1, 0, false, 5},  // after no SCE or CPE
      {5, 0, 13, 0, 2, false, 5},      // a third payload
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.Put(static_cast<uint32_t>(c.count_field), 4);
    if (c.count_field == 15) w.Put(static_cast<uint32_t>(c.escape), 8);
    w.Put(static_cast<uint32_t>(c.type), 4);
    w.Put(0xA, 4);
    for (int i = 0; i < c.bytes - 1; ++i) w.Put(static_cast<uint32_t>(i & 0xFF), 8);
    w.Put(0x5A, 8);  // what follows the element
    std::vector<uint8_t> bytes = w.Bytes();
    std::unique_ptr<aac::AacDecoder> dec(aac::AacDecoderCreate());
    dec->sbr_elements = c.kept_before;
    aac::AacBitReader r;
    aac::BitReaderInit(&r, bytes.data(), bytes.size());
    const int found = aac::AacSbrDetect(&r, dec.get(), c.kind);
    EXPECT_EQ(found == 1, c.registered) << c.count_field << "/" << c.escape << " type " << c.type;
    if (found) {
      aac::SbrExtensionRecord& rec = dec->sbr_records[dec->sbr_elements - 1];
      EXPECT_EQ(rec.payload_bytes, c.bytes);
      EXPECT_EQ(rec.element_kind, c.kind);
      aac::AacSbrReadPayload(&r, &rec);
      EXPECT_EQ(rec.bytes[0], c.type << 4 | 0xA);
      for (int i = 0; i < c.bytes - 1; ++i) ASSERT_EQ(rec.bytes[i + 1], i & 0xFF);
      for (int i = c.bytes; i < c.bytes + 16; ++i) ASSERT_EQ(rec.bytes[i], 0) << "padding " << i;
    } else {
      EXPECT_EQ(dec->sbr_elements, c.kept_before);
    }
    EXPECT_EQ(aac::AudioGetBits(&r, 8), 0x5Au);  // the next element starts where it should
  }
}

// A channel stream with no bands: gain, long window, max_sfb 0, no tools.
void SilentStream(BitWriter* w) {
  w->Put(100, 8);
  w->Put(0, 4);  // reserved, window sequence, shape
  w->Put(0, 6);  // max_sfb
  w->Put(0, 1);  // no prediction
  w->Put(0, 3);  // pulse, TNS, gain control
}

void SbrFill(BitWriter* w, uint32_t marker) {
  w->Put(6, 3);
  w->Put(3, 4);  // three bytes
  w->Put(13, 4);
  w->Put(marker, 20);
}

// Of a mono stream's frame, only the data after the element that feeds the output is kept:
// a pair cannot feed a one-channel configuration, an LFE never carries SBR data.
TEST(SbrDetect, KeepsOnlyTheDataOfTheOutputElement) {
  BitWriter w;
  w.Put(1, 3);  // CPE, tag 0, separate windows
  w.Put(0, 4);
  w.Put(0, 1);
  SilentStream(&w);
  SilentStream(&w);
  SbrFill(&w, 0x11111);
  w.Put(0, 3);  // SCE, tag 0
  w.Put(0, 4);
  SilentStream(&w);
  SbrFill(&w, 0x22222);
  w.Put(3, 3);  // LFE, tag 0
  w.Put(0, 4);
  SilentStream(&w);
  SbrFill(&w, 0x33333);
  w.Put(7, 3);
  w.AlignZero();
  std::unique_ptr<aac::AacDecoder> dec(aac::AacDecoderCreate());
  dec->format = aac::kAacRaw;
  dec->sampling_index = 7;
  dec->sample_rate = 22050;
  dec->buffers = 1;
  dec->channel_configuration = 1;
  dec->chosen_tag[0] = dec->chosen_tag[1] = -1;
  std::vector<uint8_t> raw = w.Bytes();
  size_t consumed = 0;
  int samples = 0;
  ASSERT_EQ(aac::AacDecodeFrame(dec.get(), raw.data(), raw.size(), &consumed, &samples), 0);
  ASSERT_EQ(dec->sbr_elements, 1);
  EXPECT_EQ(dec->sbr_records[0].element_kind, 0);
  EXPECT_EQ(dec->sbr_records[0].bytes[0], 13 << 4 | 0x2);  // the SCE's payload
  EXPECT_EQ(dec->sbr_records[0].bytes[1], 0x22);
  EXPECT_EQ(dec->sbr_records[0].bytes[2], 0x22);
}

// A header whose tables have one band in each resolution and one noise band, so that
// payloads written here need raw values only.
struct SmallHeader {
  int start = 0, stop = 0, xover = 0;
};

SmallHeader FindSmallHeader(int rate) {
  for (int start = 0; start < 16; ++start) {
    for (int stop = 0; stop < 14; ++stop) {
      aac::SbrFreqTables t;
      aac::SbrTableParams p{rate, start, stop, 0, 3, 0, 0};
      if (aac::SbrBuildFreqTables(p, &t) != 0 || t.n_master > 8) continue;
      p.xover_band = t.n_master - 1;
      if (aac::SbrBuildFreqTables(p, &t) == 0 && t.n[1] == 1 && t.n_q == 1) return {start, stop, p.xover_band};
    }
  }
  return {-1, -1, -1};
}

struct PayloadFields {
  bool header = true;
  int limiter_bands = 2;
  int amp_res = 1;
  int frame_class = 0;  // FIXFIX, or VARFIX with one envelope
  int fixfix_tmp = 0;  // FIXFIX envelope count code
  int var_bord0 = 0;  // VARFIX start border
  int env = 20;
  int noise = 7;
  bool crc = false;
  bool corrupt_crc = false;
  int extra_bytes = 0;  // zero bytes beyond the content
  bool pair = false;  // a pair element, not coupled: the second channel has env2 and noise
  int env2 = 20;
};

aac::SbrExtensionRecord Payload(const SmallHeader& h, const PayloadFields& s) {
  BitWriter data;
  data.Put(s.crc ? 14 : 13, 4);
  if (s.crc) data.Put(0, 10);  // filled in below
  data.Put(s.header, 1);
  if (s.header) {
    data.Put(static_cast<uint32_t>(s.amp_res), 1);
    data.Put(static_cast<uint32_t>(h.start), 4);
    data.Put(static_cast<uint32_t>(h.stop), 4);
    data.Put(static_cast<uint32_t>(h.xover), 3);
    data.Put(0, 2);
    data.Put(1, 1);  // extra 1: freq_scale 3, alter 0, noise bands 0
    data.Put(1, 1);  // extra 2
    data.Put(3, 2);
    data.Put(0, 1);
    data.Put(0, 2);
    data.Put(static_cast<uint32_t>(s.limiter_bands), 2);
    data.Put(2, 2);
    data.Put(1, 1);
    data.Put(1, 1);
  }
  data.Put(0, 1);  // bs_data_extra
  if (s.pair) data.Put(0, 1);  // not coupled
  const int channels = s.pair ? 2 : 1;
  int num_env = 1;
  for (int c = 0; c < channels; ++c) {  // the grid, the same for both channels
    data.Put(static_cast<uint32_t>(s.frame_class), 2);
    if (s.frame_class == 2) {
      data.Put(static_cast<uint32_t>(s.var_bord0), 2);
      data.Put(0, 2);  // no relative borders
      data.Put(0, 1);  // pointer
      data.Put(1, 1);  // frequency resolution
    }
    if (s.frame_class == 0) {
      data.Put(static_cast<uint32_t>(s.fixfix_tmp), 2);
      data.Put(1, 1);
      num_env = 1 << s.fixfix_tmp;
    }
  }
  for (int c = 0; c < channels; ++c) {
    for (int e = 0; e < num_env; ++e) data.Put(0, 1);  // df_env
    for (int q = 0; q < (num_env > 1 ? 2 : 1); ++q) data.Put(0, 1);  // df_noise
  }
  for (int c = 0; c < channels; ++c) data.Put(2, 2);  // invf
  const int amp = s.frame_class == 0 && num_env == 1 ? 0 : s.amp_res;
  for (int c = 0; c < channels; ++c) {
    for (int e = 0; e < num_env; ++e) data.Put(static_cast<uint32_t>(c ? s.env2 : s.env), amp ? 6 : 7);
  }
  for (int c = 0; c < channels; ++c) {
    for (int q = 0; q < (num_env > 1 ? 2 : 1); ++q) data.Put(static_cast<uint32_t>(s.noise), 5);
  }
  for (int c = 0; c < channels; ++c) data.Put(0, 1);  // harmonics
  data.Put(0, 1);  // extended data
  data.AlignZero();
  for (int i = 0; i < s.extra_bytes; ++i) data.Put(0, 8);
  std::vector<uint8_t> bytes = data.Bytes();
  if (s.crc) {
    // Over everything after the CRC word to the end of the payload.
    uint32_t crc = aac::SbrCrc(bytes.data(), bytes.size(), 14, bytes.size() * 8 - 14);
    if (s.corrupt_crc) crc ^= 1;
    for (int i = 0; i < 10; ++i) {
      const int bit = 4 + i;
      if ((crc >> (9 - i)) & 1) bytes[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
    }
  }
  aac::SbrExtensionRecord rec{};
  rec.element_kind = s.pair ? 1 : 0;
  rec.extension_type = s.crc ? 14 : 13;
  rec.payload_bytes = static_cast<int>(bytes.size());
  std::memcpy(rec.bytes, bytes.data(), bytes.size());
  return rec;
}

using SbrPtr = std::unique_ptr<SbrDecoder, aac::SbrDecoderDeleter>;

// Pairs: envelopes are decoded while the payload is read, the first channel's before the
// second's; a second channel out of range conceals the first along with it from where it stood
// before the frame, and a payload found bad after both were read leaves the records as they
// were.
TEST(SbrFrameControl, BadPayloadsAreConcealedAndGoodOnesRead) {
  const SmallHeader h = FindSmallHeader(44100);
  ASSERT_GE(h.start, 0);
  struct Case {
    const char* what;
    PayloadFields fields;
    bool good;
  } cases[] = {
      {"plain", {}, true},
      {"with CRC", {.crc = true}, true},
      {"CRC mismatch", {.crc = true, .corrupt_crc = true}, false},
      {"one byte longer", {.extra_bytes = 1}, false},
      {"FIXFIX with eight envelopes", {.fixfix_tmp = 3}, false},
      {"envelope above the limit", {.env = 71}, false},  // one FIXFIX envelope: amp_res 0, limit 70
      {"pair", {.env = 30, .pair = true, .env2 = 25}, true},
      {"pair, first out of range", {.env = 71, .pair = true, .env2 = 25}, false},
      {"pair, second out of range", {.env = 30, .pair = true, .env2 = 71}, false},
      {"pair one byte longer", {.env = 30, .extra_bytes = 1, .pair = true, .env2 = 25}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int channels = c.fields.pair ? 2 : 1;
    SbrPtr dec(aac::SbrDecoderCreate(22050, 1024, false));
    std::vector<std::string> log;
    dec->log = &log;
    const aac::SbrExtensionRecord first = Payload(h, {.pair = c.fields.pair});
    ASSERT_EQ(aac::SbrDecodeFrame(dec.get(), &first, 1, channels), 0);
    ASSERT_EQ(dec->header.state, aac::kSbrHeaderValid);
    const aac::SbrExtensionRecord rec = Payload(h, c.fields);
    ASSERT_EQ(aac::SbrDecodeFrame(dec.get(), &rec, 1, channels), 0);
    ASSERT_EQ(log.size(), 2u * channels);
    for (int ch = 0; ch < channels; ++ch) {
      SCOPED_TRACE("channel " + std::to_string(ch));
      const std::string& line = log[channels + ch];
      EXPECT_EQ(line.find("damaged") == std::string::npos, c.good) << log[ch] << "\n" << line;
      // The substitute: one envelope at high resolution, decaying from the previous value
      // (amp_res 0: steps of 2), which the record keeps.
      const int env = c.good ? (ch ? c.fields.env2 : c.fields.env) : 20 - 2;
      if (!c.good) {
        EXPECT_EQ(dec->frame[ch].num_env, 1);
      }
      EXPECT_EQ(dec->frame[ch].env[0], env);
      EXPECT_EQ(dec->previous[ch].env[0], env);
      EXPECT_EQ(dec->frame[ch].noise[0], 7);
    }
  }
}

// A first frame whose start does not continue the reset previous frame (which ends at slot 16)
// has its start moved there; a frame that is bad besides is concealed.
TEST(SbrFrameControl, FirstFrameStartingLateIsAdjustedOrConcealed) {
  const SmallHeader h = FindSmallHeader(44100);
  ASSERT_GE(h.start, 0);
  for (bool bad : {false, true}) {
    SbrPtr dec(aac::SbrDecoderCreate(22050, 1024, false));
    const aac::SbrExtensionRecord rec =
        Payload(h, {.frame_class = 2, .var_bord0 = 2, .env = 20, .crc = true, .corrupt_crc = bad});
    ASSERT_EQ(aac::SbrDecodeFrame(dec.get(), &rec, 1, 1), 0);
    EXPECT_EQ(dec->border_adjusted, !bad);
    EXPECT_EQ(dec->conceal, bad);
    EXPECT_EQ(dec->frame[0].borders[0], 0);
    if (!bad) {
      // Length 14 -> 16: (log2 table[14] - table[16]) >> 12 = -1 step of 3 dB.
      EXPECT_EQ(dec->frame[0].env[0], 19);
    }
  }
}

TEST(SbrFrameControl, HeadersRebuildOnlyOnTableFields) {
  const SmallHeader h = FindSmallHeader(44100);
  ASSERT_GE(h.start, 0);
  SbrPtr dec(aac::SbrDecoderCreate(22050, 1024, false));
  aac::SbrExtensionRecord rec = Payload(h, {});
  ASSERT_EQ(aac::SbrDecodeFrame(dec.get(), &rec, 1, 1), 0);
  ASSERT_EQ(dec->header.state, aac::kSbrHeaderValid);
  // A mark in the second channel's record, which only a channel reset clears.
  dec->previous[1].noise[0] = 9;
  for (PayloadFields fields : {PayloadFields{}, PayloadFields{.limiter_bands = 1}}) {
    aac::SbrExtensionRecord same = Payload(h, fields);
    ASSERT_EQ(aac::SbrDecodeFrame(dec.get(), &same, 1, 1), 0);
    EXPECT_EQ(dec->header.limiter_bands, fields.limiter_bands);
    EXPECT_EQ(dec->header.state, aac::kSbrHeaderValid);
    EXPECT_FALSE(dec->header.frame_error);
    EXPECT_EQ(dec->previous[1].noise[0], 9);
  }
  // A header whose tables fail resets the channels, brings back the defaults, reads no data.
  SmallHeader bad = h;
  aac::SbrFreqTables t;
  for (bad.stop = 0; bad.stop < 16; ++bad.stop) {
    if (aac::SbrBuildFreqTables({44100, bad.start, bad.stop, bad.xover, 3, 0, 0}, &t) != 0) break;
  }
  ASSERT_LT(bad.stop, 16);
  aac::SbrExtensionRecord failing = Payload(bad, {});
  ASSERT_EQ(aac::SbrDecodeFrame(dec.get(), &failing, 1, 1), 0);
  EXPECT_EQ(dec->header.state, aac::kSbrDefaults);
  EXPECT_EQ(dec->header.start_freq, 15);
  EXPECT_EQ(dec->header.stop_freq, 6);
  EXPECT_TRUE(dec->header.frame_error);
  EXPECT_EQ(dec->previous[1].noise[0], 0);
  // The next valid header restarts decoding.
  ASSERT_EQ(aac::SbrDecodeFrame(dec.get(), &rec, 1, 1), 0);
  EXPECT_EQ(dec->header.state, aac::kSbrHeaderValid);
  EXPECT_FALSE(dec->header.frame_error);
}

// Envelope decoding on frames set up by hand.
// The grid check over border layouts: borders rising from 0..3 to 16..19, noise borders
// rising and each on an envelope border.
TEST(SbrGridCheck, BordersAndNoiseBorders) {
  struct Case {
    const char* what;
    std::vector<int> borders;
    std::vector<int> noise_borders;
    bool valid;
  } cases[] = {
      {"one envelope", {0, 16}, {0, 16}, true},
      {"two, noise split on the middle", {2, 9, 19}, {2, 9, 19}, true},
      {"five, noise split late", {0, 4, 8, 12, 14, 18}, {0, 14, 18}, true},
      {"start 4", {4, 16}, {4, 16}, false},
      {"end 20", {0, 20}, {0, 20}, false},
      {"end 15", {0, 15}, {0, 15}, false},
      {"a middle border beyond the end", {0, 40, 18}, {0, 18}, false},
      {"a middle border beyond 31 and 63", {0, 35, 70, 18}, {0, 35, 18}, false},
      {"borders not rising", {0, 8, 8, 18}, {0, 8, 18}, false},
      {"noise border between envelope borders", {0, 8, 16}, {0, 9, 16}, false},
      {"noise border beyond the end", {0, 8, 16}, {0, 21, 16}, false},
      {"noise border before the start", {3, 8, 16}, {3, -1, 16}, false},
      {"noise start off the start", {3, 8, 16}, {2, 8, 16}, false},
      {"noise end off the end", {0, 8, 16}, {0, 8, 17}, false},
      {"two noise floors, one envelope", {0, 16}, {0, 8, 16}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SbrFrameData f{};
    f.num_env = static_cast<int>(c.borders.size()) - 1;
    for (size_t l = 0; l < c.borders.size(); ++l) f.borders[l] = c.borders[l];
    f.num_noise = static_cast<int>(c.noise_borders.size()) - 1;
    for (size_t q = 0; q < c.noise_borders.size(); ++q) f.noise_borders[q] = c.noise_borders[q];
    f.pointer = -1;
    EXPECT_EQ(aac::SbrGridValid(f), c.valid);
  }
}

// The reader's verdict on every grid a payload can carry (every field but the frequency
// resolutions, which the check does not read) against the full check of what it read, and
// what it read against the fields: borders, pointer, resolutions and the bits taken.
TEST(SbrGridCheck, ReadingAgreesWithTheCheckOnEveryGrid) {
  int counts[2] = {0, 0};  // grids failed, grids passed
  struct Fields {
    uint64_t bits = 0;
    int count = 0;
    void Put(uint64_t value, int n) {
      bits = bits << n | value;
      count += n;
    }
  };
  // `borders` empty for a grid that cannot be read.
  auto check = [&counts](const Fields& g, const std::vector<int>& borders, int pointer, const std::vector<int>& res) {
    uint8_t bytes[16] = {};
    const uint64_t word = g.bits << (64 - g.count);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
    aac::AacBitReader r;
    aac::BitReaderInit(&r, bytes, sizeof(bytes));
    SbrFrameData f;
    std::memset(&f, 0x55, sizeof(f));
    const bool read = aac::SbrReadGrid(&r, &f);
    EXPECT_EQ(read, aac::SbrGridValid(f)) << "grid bits " << std::hex << g.bits << " (" << std::dec << g.count << ")";
    ++counts[read];
    if (borders.empty()) {
      EXPECT_FALSE(read);
      return;
    }
    const int n = static_cast<int>(borders.size()) - 1;
    ASSERT_EQ(f.num_env, n) << std::hex << g.bits;
    EXPECT_EQ(std::vector<int>(f.borders, f.borders + n + 1), borders) << std::hex << g.bits;
    EXPECT_EQ(std::vector<int>(f.freq_res, f.freq_res + n), res) << std::hex << g.bits;
    EXPECT_EQ(f.pointer, pointer) << std::hex << g.bits;
    EXPECT_EQ(f.start_border, borders[0]);
    EXPECT_EQ(f.noise_borders[0], borders[0]);
    EXPECT_EQ(f.noise_borders[f.num_noise], borders[n]);
    EXPECT_EQ(BitReaderConsumed(&r), static_cast<size_t>(g.count)) << std::hex << g.bits;
  };
  auto pointer_bits = [](int n) { return n < 2 ? 1 : n < 4 ? 2 : 3; };
  for (int length = 0; length < 4; ++length) {  // FIXFIX, eight envelopes included
    Fields g;
    g.Put(0, 2);
    g.Put(static_cast<uint64_t>(length), 2);
    g.Put(1, 1);
    const int n = 1 << length;
    std::vector<int> borders;
    for (int l = 0; length < 3 && l <= n; ++l) borders.push_back(l * 16 / n);
    check(g, borders, -1, std::vector<int>(static_cast<size_t>(n), 1));
  }
  for (int cls = 1; cls < 4; ++cls) {
    for (int lead = 0; lead < (cls == 1 ? 1 : 4); ++lead) {
      for (int trail = 0; trail < (cls == 2 ? 1 : 4); ++trail) {
        for (int n_lead = 0; n_lead < (cls == 1 ? 1 : 4); ++n_lead) {
          for (int n_trail = 0; n_trail < (cls == 2 ? 1 : 4); ++n_trail) {
            const int n = n_lead + n_trail + 1;
            for (uint64_t rel = 0; rel < (uint64_t{1} << (2 * (n_lead + n_trail))); ++rel) {
              // The expected borders: up from the leading border, down from the trailing one.
              std::vector<int> borders(static_cast<size_t>(n + 1));
              borders[0] = lead;
              for (int l = 1; l <= n_lead; ++l) {
                const int field = static_cast<int>(rel >> (2 * (n_lead + n_trail - l))) & 3;
                borders[l] = borders[l - 1] + 2 * field + 2;
              }
              borders[n] = 16 + trail;
              for (int j = 1; j <= n_trail; ++j) {
                const int field = static_cast<int>(rel >> (2 * (n_trail - j))) & 3;
                borders[n - j] = borders[n - j + 1] - 2 * field - 2;
              }
              for (int pointer = 0; pointer < (n > 5 ? 1 : 1 << pointer_bits(n)); ++pointer) {
                Fields g;
                g.Put(static_cast<uint64_t>(cls), 2);
                if (cls != 1) g.Put(static_cast<uint64_t>(lead), 2);
                if (cls != 2) g.Put(static_cast<uint64_t>(trail), 2);
                if (cls != 1) g.Put(static_cast<uint64_t>(n_lead), 2);
                if (cls != 2) g.Put(static_cast<uint64_t>(n_trail), 2);
                g.Put(rel, 2 * (n_lead + n_trail));
                // Resolution bits in the order read: FIXVAR's run from the last envelope.
                const uint64_t res_bits = (0x16u + static_cast<unsigned>(pointer)) & ((1u << std::min(n, 5)) - 1);
                std::vector<int> res(static_cast<size_t>(n));
                for (int e = 0; e < n && n <= 5; ++e) {
                  const int bit = static_cast<int>(res_bits >> (n - 1 - e)) & 1;
                  res[static_cast<size_t>(cls == 1 ? n - 1 - e : e)] = bit;
                }
                if (n <= 5) {
                  g.Put(static_cast<uint64_t>(pointer), pointer_bits(n));
                  g.Put(res_bits, n);
                }
                check(g, n <= 5 ? borders : std::vector<int>(), pointer, res);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(counts[0], 1000);
  EXPECT_GT(counts[1], 1000);
}

// The codeword readers' LZCNT form reads what the portable form reads: payloads of a real
// header's tables and random element bits (a third of them mostly ones, for runs of ones up to
// a whole 64-bit word), singles and pairs, CRC and not, go through two decoders frame by
// frame; their log lines and packed values must agree.
TEST(SbrCodewordForms, BitScanFormReadsWhatThePortableFormReads) {
  if (!aac::SbrUseBitScan()) GTEST_SKIP() << "no LZCNT and BMI2 here, or CLIPSMITH_NO_SIMD set";
  SbrPtr forms[2] = {SbrPtr(aac::SbrDecoderCreate(22050, 1024, false)),
                     SbrPtr(aac::SbrDecoderCreate(22050, 1024, false))};
  std::vector<std::string> logs[2];
  for (int k = 0; k < 2; ++k) {
    forms[k]->bit_scan = k == 1;
    forms[k]->log = &logs[k];
  }
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int read = 0;
  for (int frame = 0; frame < 6000; ++frame) {
    BitWriter data;
    data.Put(13, 4);
    const bool header = frame % 50 == 0 || next() % 16 == 0;
    data.Put(header, 1);
    if (header) {
      data.Put(next() & 1, 1);  // amp_res
      data.Put(5, 4);
      data.Put(9, 4);
      data.Put(0, 3);
      data.Put(0, 2);
      data.Put(0, 2);  // no extra fields: noise bands 2, frequency scale 2
    }
    const bool ones = next() % 3 == 0;
    const int bytes = 4 + static_cast<int>(next() % 60);
    for (int i = 0; i < bytes; ++i) data.Put(ones && next() % 8 ? 0xFF : next() & 0xFF, 8);
    const std::vector<uint8_t> payload = data.Bytes();
    aac::SbrExtensionRecord rec{};
    rec.element_kind = static_cast<int>(next() & 1);
    rec.extension_type = 13;
    rec.payload_bytes = static_cast<int>(payload.size());
    std::memcpy(rec.bytes, payload.data(), payload.size());
    for (int k = 0; k < 2; ++k) {
      forms[k]->frame_number = frame;
      ASSERT_EQ(aac::SbrDecodeFrame(forms[k].get(), &rec, 1, 2), 0);
    }
    ASSERT_EQ(logs[0], logs[1]) << "frame " << frame;
    for (int c = 0; c < 2; ++c) {
      const SbrFrameData& a = forms[0]->frame[c];
      const SbrFrameData& b = forms[1]->frame[c];
      ASSERT_EQ(0, std::memcmp(a.env_packed, b.env_packed, sizeof(a.env_packed))) << "frame " << frame;
      ASSERT_EQ(0, std::memcmp(a.noise_packed, b.noise_packed, sizeof(a.noise_packed))) << "frame " << frame;
      ASSERT_EQ(0, std::memcmp(forms[0]->previous[c].env, forms[1]->previous[c].env, sizeof(forms[0]->previous[c].env)));
    }
    // The envelopes are read (decoded, or into scratch while concealing) when the first grid
    // reads.
    aac::AacBitReader r;
    ASSERT_EQ(aac::BitReaderInit(&r, payload.data(), payload.size()), 0);
    aac::BitReaderSkip(&r, header ? 4 + 1 + 16 : 4 + 1);
    if (aac::AudioGetBits(&r, 1)) aac::BitReaderSkip(&r, rec.element_kind ? 8 : 4);
    if (rec.element_kind) aac::BitReaderSkip(&r, 1);
    SbrFrameData grid{};
    if (aac::SbrReadGrid(&r, &grid)) ++read;
    logs[0].clear();
    logs[1].clear();
  }
  // Enough of them got as far as the envelopes.
  EXPECT_GT(read, 500) << read;
}

class SbrEnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dec_.reset(aac::SbrDecoderCreate(22050, 1024, false));
    aac::SbrTableParams p{44100, 5, 9, 0, 2, 0, 2};
    ASSERT_EQ(aac::SbrBuildFreqTables(p, &dec_->tables), 0);
    ASSERT_GT(dec_->tables.n[1], dec_->tables.n[0]);
    std::memset(&f_, 0, sizeof(f_));
    f_.num_env = 1;
    f_.borders[1] = 16;
    f_.num_noise = 1;
    f_.noise_borders[1] = 16;
    f_.amp_res = 1;
    aac::SbrResetPrevious(&prev_);
  }
  int NLow() const { return dec_->tables.n[0]; }
  int NHigh() const { return dec_->tables.n[1]; }
  SbrPtr dec_;
  SbrFrameData f_;
  SbrPrevious prev_;
};

TEST_F(SbrEnvelopeTest, FrequencyAndTimeDeltas) {
  f_.freq_res[0] = 1;
  const int deltas[] = {10, 2, -1, 3};
  for (int k = 0; k < NHigh(); ++k) f_.env[k] = static_cast<int16_t>(k < 4 ? deltas[k] : 0);
  aac::SbrDecodeEnvelopes(dec_.get(), &f_, &prev_, nullptr, nullptr);
  EXPECT_EQ(f_.env[0], 10);
  EXPECT_EQ(f_.env[1], 12);
  EXPECT_EQ(f_.env[2], 11);
  EXPECT_EQ(f_.env[3], 14);
  EXPECT_EQ(prev_.env[3], 14);
  // Next frame, low resolution, time direction: each band adds to the high-resolution value
  // at its first position and writes back over every position it covers.
  SbrFrameData g = f_;
  g.freq_res[0] = 0;
  g.df_env[0] = 1;
  for (int k = 0; k < NLow(); ++k) g.env[k] = 1;
  aac::SbrDecodeEnvelopes(dec_.get(), &g, &prev_, nullptr, nullptr);
  const int d = 2 * NLow() - NHigh();
  ASSERT_GE(d, 0);
  for (int k = 0; k < NLow(); ++k) {
    const int first = k < d ? k : 2 * k - d;
    EXPECT_EQ(g.env[k], f_.env[first] + 1) << k;
    EXPECT_EQ(prev_.env[first], g.env[k]);
    if (k >= d) {
      EXPECT_EQ(prev_.env[first + 1], g.env[k]);
    }
  }
}

TEST_F(SbrEnvelopeTest, NoiseFloorsAreLimitedAndPacked) {
  dec_->tables.n_q = 3;
  f_.num_noise = 2;
  f_.noise_borders[1] = 8;
  f_.noise_borders[2] = 16;
  const int16_t deltas[6] = {30, 10, -50, 5, 0, 0};  // second floor in time: adds the first's
  std::memcpy(f_.noise, deltas, sizeof(deltas));
  f_.df_noise[1] = 1;
  aac::SbrDecodeEnvelopes(dec_.get(), &f_, &prev_, nullptr, nullptr);
  const int16_t expected[6] = {30, 35, 0, 35, 35, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f_.noise[i], expected[i]) << i;
  EXPECT_EQ(prev_.noise[0], 35);
  EXPECT_EQ(f_.noise_packed[0], 0x4000 | ((-19 - 30) & 63));
}

TEST_F(SbrEnvelopeTest, PackedEnvelopeValues) {
  struct Case { int amp_res, value, mantissa, code; } cases[] = {
      {1, 0, 0x4000, 23}, {1, 5, 0x4000, 28}, {0, 6, 0x4000, 26}, {0, 7, 0x5A80, 26}, {0, 70, 0x4000, 58},
  };
  for (const auto& c : cases) {
    f_.amp_res = c.amp_res;
    f_.freq_res[0] = 1;
    for (int k = 0; k < NHigh(); ++k) f_.env[k] = k == 0 ? static_cast<int16_t>(c.value) : 0;
    dec_->conceal = false;
    aac::SbrResetPrevious(&prev_);
    aac::SbrDecodeEnvelopes(dec_.get(), &f_, &prev_, nullptr, nullptr);
    EXPECT_EQ(f_.env_packed[0], c.mantissa | c.code) << c.amp_res << " " << c.value;
  }
}

TEST_F(SbrEnvelopeTest, BorderAdjustmentMovesTheStartAndCorrectsTheLevel) {
  prev_.end_border = 17;  // the next frame should start at slot 1
  f_.num_env = 2;
  f_.borders[0] = 0;
  f_.borders[1] = 2;
  f_.borders[2] = 16;
  f_.start_border = 0;
  f_.num_noise = 2;
  f_.noise_borders[1] = 2;
  f_.noise_borders[2] = 16;
  f_.freq_res[0] = f_.freq_res[1] = 1;
  for (int k = 0; k < 2 * NHigh(); ++k) f_.env[k] = k % NHigh() == 0 ? 10 : 0;
  aac::SbrDecodeEnvelopes(dec_.get(), &f_, &prev_, nullptr, nullptr);
  EXPECT_TRUE(dec_->border_adjusted);
  EXPECT_EQ(f_.borders[0], 1);
  EXPECT_EQ(f_.noise_borders[0], 1);
  // Length 2 -> 1: (log2 table[2] - table[1]) >> 12 = 1 step of 3 dB.
  EXPECT_EQ(f_.env[0], 11);
  EXPECT_EQ(f_.env[NHigh()], 10);  // the second envelope is untouched
}

TEST_F(SbrEnvelopeTest, OutOfRangeValuesRestoreThePreviousEnvelopeAndConceal) {
  struct Case { int amp_res; bool balance; int previous; int expected; } cases[] = {
      {1, false, 0, 1}, {1, false, 5, 4}, {0, false, 9, 7}, {1, true, 12, 13}, {1, true, 13, 12}, {0, true, 24, 26},
  };
  for (const auto& c : cases) {
    SetUp();
    f_.amp_res = c.amp_res;
    f_.freq_res[0] = 1;
    f_.coupling = c.balance ? 2 : 0;
    prev_.coupling = f_.coupling;
    prev_.amp_res = c.amp_res;
    for (int k = 0; k < aac::kSbrMaxHigh; ++k) prev_.env[k] = static_cast<int16_t>(c.previous);
    for (int k = 0; k < NHigh(); ++k) f_.env[k] = k == 0 ? 99 : 0;  // far above either limit
    aac::SbrDecodeEnvelopes(dec_.get(), &f_, &prev_, nullptr, nullptr);
    EXPECT_TRUE(dec_->conceal);
    EXPECT_TRUE(f_.concealment_frame);
    for (int k = 0; k < NHigh(); ++k) EXPECT_EQ(f_.env[k], c.expected) << c.amp_res << " " << c.previous;
  }
}

double Unpacked(uint16_t packed, int bias) {
  return (packed & 0xFFC0) / 32768.0 * std::ldexp(1.0, (packed & 63) - bias);
}

TEST_F(SbrEnvelopeTest, CoupledPairsBecomeLeftAndRight) {
  struct Case { int amp_res, level, balance, noise_level, noise_balance; } cases[] = {
      {1, 10, 12, 5, 12}, {1, 20, 0, 0, 0}, {1, 3, 24, 30, 24}, {0, 40, 24, 10, 6}, {0, 7, 5, 12, 20}, {0, 0, 48, 3, 17},
  };
  for (const auto& c : cases) {
    SetUp();
    SbrFrameData right = f_;
    SbrPrevious prev_right;
    aac::SbrResetPrevious(&prev_right);
    f_.amp_res = right.amp_res = c.amp_res;
    f_.coupling = 1;
    right.coupling = 2;
    f_.freq_res[0] = right.freq_res[0] = 1;
    for (int k = 0; k < NHigh(); ++k) {
      f_.env[k] = k == 0 ? static_cast<int16_t>(c.level) : 0;
      right.env[k] = k == 0 ? static_cast<int16_t>(c.balance) : 0;
    }
    f_.noise[0] = static_cast<int16_t>(c.noise_level);
    right.noise[0] = static_cast<int16_t>(c.noise_balance);
    for (int q = 1; q < dec_->tables.n_q; ++q) f_.noise[q] = right.noise[q] = 0;
    prev_.coupling = 1;
    prev_right.coupling = 2;
    aac::SbrDecodeEnvelopes(dec_.get(), &f_, &prev_, &right, &prev_right);
    ASSERT_FALSE(dec_->conceal);
    const double a = c.amp_res ? 1.0 : 0.5;
    const double pan = c.amp_res ? 12 : 24;
    const double level = 64 * std::pow(2.0, a * c.level + 1);
    const double left_expected = level / (1 + std::pow(2.0, a * (pan - c.balance)));
    const double right_expected = level / (1 + std::pow(2.0, a * (c.balance - pan)));
    EXPECT_NEAR(Unpacked(f_.env_packed[0], 16) / left_expected, 1.0, 0.01) << c.level << "/" << c.balance;
    EXPECT_NEAR(Unpacked(right.env_packed[0], 16) / right_expected, 1.0, 0.01) << c.level << "/" << c.balance;
    const double noise = std::pow(2.0, 6 - c.noise_level + 1);
    EXPECT_NEAR(Unpacked(f_.noise_packed[0], 38) / (noise / (1 + std::pow(2.0, 12 - c.noise_balance))), 1.0, 0.01);
    EXPECT_NEAR(Unpacked(right.noise_packed[0], 38) / (noise / (1 + std::pow(2.0, c.noise_balance - 12))), 1.0, 0.01);
  }
}

}  // namespace
}  // namespace aactest
