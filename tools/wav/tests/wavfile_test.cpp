// The shared chunk walk: what it finds in well-formed and damaged images, and the header it
// writes read back by itself and by ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/testsupport/testsupport.h"
#include "tools/wav/wavfile.h"

namespace wavfile {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(Bytes& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

struct Chunk {
  const char* id;
  Bytes body;
  int64_t extra = 0;  // declared minus held
  bool pad = true;    // an odd body is followed by its pad byte
};

Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes b;
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * channels * bits / 8);
  Put16(b, static_cast<uint16_t>(channels * bits / 8));
  Put16(b, bits);
  return b;
}

// An extensible header whose sub-format GUID carries `code`; `tail` replaces its fixed part.
Bytes Extensible(uint16_t code, uint16_t channels, uint32_t rate, uint16_t bits,
                 uint8_t tail = 0x71) {
  Bytes b = Fmt(kFormatExtensible, channels, rate, bits);
  Put16(b, 22);
  Put16(b, bits);
  Put32(b, channels == 2 ? 3 : 4);
  Put16(b, code);
  b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, tail});
  return b;
}

Bytes Image(const std::vector<Chunk>& chunks, const char* form = "WAVE") {
  Bytes v = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
  v.insert(v.end(), form, form + 4);
  for (const Chunk& c : chunks) {
    v.insert(v.end(), c.id, c.id + 4);
    Put32(v, static_cast<uint32_t>(static_cast<int64_t>(c.body.size()) + c.extra));
    v.insert(v.end(), c.body.begin(), c.body.end());
    if (c.pad && c.body.size() % 2) v.push_back(0);
  }
  const uint32_t riff = static_cast<uint32_t>(v.size() - 8);
  for (int k = 0; k < 4; ++k) v[4 + k] = static_cast<uint8_t>(riff >> (8 * k));
  return v;
}

const Bytes kSamples(12, 0x5A);

TEST(WavParse, WalksChunksAndReportsTheLayout) {
  const Chunk fmt{"fmt ", Fmt(kFormatPcm, 2, 8000, 16)};
  const Chunk data{"data", kSamples};
  struct Case {
    const char* what;
    Bytes image;
    size_t cut;  // bytes dropped from the end
    Status status;
    uint16_t formatTag = 0, sampleFormat = 0;
    uint64_t offset = 0, present = 0, declared = 0;
  } cases[] = {
      {"plain", Image({fmt, data}), 0, Status::kOk, 1, 1, 44, 12, 12},
      {"odd chunk padded before fmt", Image({{"LIST", {'a', 'b', 'c'}}, fmt, data}), 0, Status::kOk, 1, 1, 56, 12, 12},
      {"odd chunk between fmt and data", Image({fmt, {"fact", {1, 2, 3, 4, 5}}, data}), 0, Status::kOk, 1, 1, 58, 12, 12},
      {"unknown chunk after data ignored", Image({fmt, data, {"junk", Bytes(5000, 1), 1000}}), 0, Status::kOk, 1, 1, 44, 12, 12},
      {"last fmt wins", Image({{"fmt ", Fmt(3, 1, 8000, 32)}, fmt, data}), 0, Status::kOk, 1, 1, 68, 12, 12},
      {"data cut short", Image({fmt, data}), 5, Status::kOk, 1, 1, 44, 7, 12},
      {"data cut to its header", Image({fmt, data}), 12, Status::kOk, 1, 1, 44, 0, 12},
      {"streamed data size near 2^32", Image({fmt, {"data", kSamples, 0xFFFFFFFFll - 12}}), 0, Status::kOk, 1, 1, 44, 12, 0xFFFFFFFFu},
      {"extensible PCM", Image({{"fmt ", Extensible(kFormatPcm, 2, 48000, 16)}, data}), 0, Status::kOk, 0xFFFE, 1, 68, 12, 12},
      {"extensible float", Image({{"fmt ", Extensible(kFormatFloat, 2, 48000, 32)}, data}), 0, Status::kOk, 0xFFFE, 3, 68, 12, 12},
      {"extensible, foreign GUID", Image({{"fmt ", Extensible(kFormatPcm, 2, 48000, 16, 0x72)}, data}), 0, Status::kOk, 0xFFFE, 0, 68, 12, 12},
      {"extensible without extension", Image({{"fmt ", Fmt(kFormatExtensible, 2, 48000, 16)}, data}), 0, Status::kOk, 0xFFFE, 0, 44, 12, 12},
      {"no RIFF", Image({fmt, data}, "AVI "), 0, Status::kNotWave},
      {"shorter than the RIFF header", Image({}), 1, Status::kNotWave},
      {"nothing after WAVE", Image({}), 0, Status::kNoFormat},
      {"fmt after data", Image({data, fmt}), 0, Status::kDataBeforeFormat},
      {"fmt of 14 bytes", Image({{"fmt ", Bytes(14, 0)}, data}), 0, Status::kFormatTooShort},
      {"fmt past the end", Image({fmt}), 1, Status::kFormatCut},
      {"fmt size near 2^32", Image({{"fmt ", Fmt(1, 1, 8000, 16), 0xFFFFFFFFll - 16}, data}), 0, Status::kFormatCut},
      {"chunk size past the end", Image({{"LIST", Bytes(8, 0), 100}, fmt, data}), 0, Status::kChunkCut},
      {"chunk size near 2^32", Image({fmt, {"LIST", Bytes(8, 0), 0xFFFFFFFFll - 8}, data}), 0, Status::kChunkCut},
      {"chunk size wrapping a 32-bit offset", Image({fmt, {"LIST", Bytes(8, 0), 0xFFFFFFF0ll - 8}, data}), 0, Status::kChunkCut},
      {"odd last chunk without its pad", Image({fmt, {"LIST", {'a'}, 0, false}}), 0, Status::kNoData},
      {"no data chunk", Image({fmt, {"LIST", {'a', 'b'}}}), 0, Status::kNoData},
      {"no fmt chunk", Image({{"LIST", {'a', 'b'}}}), 0, Status::kNoFormat},
  };
  for (const Case& c : cases) {
    Layout layout;
    layout.channels = 99;  // untouched unless the walk succeeds
    const Status status = Parse(c.image.data(), c.image.size() - c.cut, &layout);
    EXPECT_EQ(status, c.status) << c.what;
    if (c.status != Status::kOk) {
      EXPECT_EQ(layout.channels, 99) << c.what;
      continue;
    }
    EXPECT_EQ(layout.formatTag, c.formatTag) << c.what;
    EXPECT_EQ(layout.sampleFormat, c.sampleFormat) << c.what;
    EXPECT_EQ(layout.dataOffset, c.offset) << c.what;
    EXPECT_EQ(layout.dataPresent, c.present) << c.what;
    EXPECT_EQ(layout.dataDeclared, c.declared) << c.what;
    EXPECT_LE(layout.dataOffset + layout.dataPresent, c.image.size() - c.cut) << c.what;
  }
}

TEST(WavParse, ReportsTheFormatFields) {
  const Bytes image = Image({{"fmt ", Extensible(kFormatPcm, 2, 44100, 24)}, {"data", kSamples}});
  Layout l;
  ASSERT_EQ(Parse(image.data(), image.size(), &l), Status::kOk);
  EXPECT_EQ(l.channels, 2);
  EXPECT_EQ(l.sampleRate, 44100u);
  EXPECT_EQ(l.blockAlign, 6);
  EXPECT_EQ(l.bitsPerSample, 24);
}

TEST(WavParse, EveryCutOfTheHeaderFailsAndEveryCutOfTheDataKeepsThePrefix) {
  const Bytes image = Image({{"LIST", {'x'}}, {"fmt ", Fmt(kFormatPcm, 1, 8000, 16)}, {"data", kSamples}});
  const size_t header = image.size() - kSamples.size();
  for (size_t n = 0; n <= image.size(); ++n) {
    Layout l;
    const Status s = Parse(image.data(), n, &l);
    if (n < header) {
      EXPECT_NE(s, Status::kOk) << n;
    } else {
      ASSERT_EQ(s, Status::kOk) << n;
      EXPECT_EQ(l.dataPresent, n - header) << n;
    }
  }
  Layout l;
  EXPECT_EQ(Parse(nullptr, 0, &l), Status::kNotWave);
}

// What the command prints; a note naming it when it fails.
std::string Shell(const std::string& command) {
  std::string out;
  return testsupport::Run(command, &out) == 0 ? out : "failed: " + command;
}

// Files from ffmpeg, which no one here wrote: an INFO list among the chunks, extensible
// headers for high rates and wide samples, and open sizes when it writes to a pipe. The
// walk agrees with ffprobe on the format and the number of frames.
TEST(WavParse, ReadsWhatFfmpegWrites) {
  struct Case {
    const char* name;
    const char* options;
    uint16_t formatTag, sampleFormat;
  } cases[] = {
      {"mono16", "-ar 8000 -ac 1 -c:a pcm_s16le", kFormatPcm, kFormatPcm},
      {"stereo8", "-ar 11025 -ac 2 -c:a pcm_u8", kFormatPcm, kFormatPcm},
      {"highrate", "-ar 96000 -ac 2 -c:a pcm_s16le", kFormatExtensible, kFormatPcm},
      {"wide", "-ar 44100 -ac 1 -c:a pcm_s24le", kFormatExtensible, kFormatPcm},
      {"float", "-ar 16000 -ac 2 -c:a pcm_f32le", kFormatExtensible, kFormatFloat},
  };
  for (const Case& c : cases) {
    const std::string path = testsupport::FixtureDir("wavfile_fixtures") + "/" + c.name;
    const std::string make = std::string("ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -t 0.05 ") + c.options;
    ASSERT_EQ(Shell(make + " '" + path + ".wav'"), "") << c.name;
    ASSERT_EQ(Shell(make + " -f wav - > '" + path + ".pipe.wav'"), "") << c.name;
    const std::string probe = Shell("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample,duration_ts "
                                  "-of csv=p=0 '" + path + ".wav'");
    unsigned rate = 0, channels = 0, bits = 0;
    unsigned long long frames = 0;
    ASSERT_EQ(std::sscanf(probe.c_str(), "%u,%u,%u,%llu", &rate, &channels, &bits, &frames), 4) << probe;

    const Bytes image = testsupport::ReadFile(path + ".wav");
    Layout l;
    ASSERT_EQ(Parse(image.data(), image.size(), &l), Status::kOk) << c.name;
    EXPECT_EQ(l.formatTag, c.formatTag) << c.name;
    EXPECT_EQ(l.sampleFormat, c.sampleFormat) << c.name;
    EXPECT_EQ(l.sampleRate, rate) << c.name;
    EXPECT_EQ(l.channels, channels) << c.name;
    EXPECT_EQ(l.bitsPerSample, bits) << c.name;
    EXPECT_EQ(l.blockAlign, channels * bits / 8) << c.name;
    EXPECT_EQ(l.dataPresent, frames * l.blockAlign) << c.name;
    EXPECT_EQ(l.dataDeclared, l.dataPresent) << c.name;
    EXPECT_EQ(l.dataOffset + l.dataPresent + l.dataPresent % 2, image.size()) << c.name;  // odd: padded

    const Bytes piped = testsupport::ReadFile(path + ".pipe.wav");
    Layout p;
    ASSERT_EQ(Parse(piped.data(), piped.size(), &p), Status::kOk) << c.name;
    EXPECT_EQ(p.dataDeclared, kSizeOpen) << c.name;
    EXPECT_EQ(p.dataPresent, l.dataPresent) << c.name;
  }
}

TEST(WavHeader, ReadsBackAndClampsSizesPast32Bits) {
  struct Case {
    uint16_t channels, bits;
    uint32_t rate;
    uint64_t bytes;
    uint32_t riffField, dataField;
  } cases[] = {
      {1, 16, 8000, 0, 36, 0},
      {2, 8, 22050, 1000, 1036, 1000},
      {2, 16, 48000, 0xFFFFFFFFull - 36, 0xFFFFFFFFu, 0xFFFFFFFFu - 36},
      {2, 16, 48000, 5000000000ull, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    Bytes image(kHeaderSize);
    WriteHeader(image.data(), c.channels, c.rate, c.bits, c.bytes);
    const auto field = [&](size_t at) {
      return uint32_t{image[at]} | uint32_t{image[at + 1]} << 8 | uint32_t{image[at + 2]} << 16 |
             uint32_t{image[at + 3]} << 24;
    };
    EXPECT_EQ(field(4), c.riffField) << c.bytes;
    EXPECT_EQ(field(40), c.dataField) << c.bytes;
    EXPECT_EQ(field(28), c.rate * c.channels * c.bits / 8) << c.bytes;
    Layout l;
    ASSERT_EQ(Parse(image.data(), image.size(), &l), Status::kOk) << c.bytes;
    EXPECT_EQ(l.formatTag, kFormatPcm);
    EXPECT_EQ(l.channels, c.channels);
    EXPECT_EQ(l.sampleRate, c.rate);
    EXPECT_EQ(l.bitsPerSample, c.bits);
    EXPECT_EQ(l.blockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(l.dataOffset, kHeaderSize);
    EXPECT_EQ(l.dataPresent, 0u);
    EXPECT_EQ(l.dataDeclared, c.dataField);
  }
}

// ffprobe reads the header as we mean it.
TEST(WavHeader, FfprobeReadsWhatItDescribes) {
  const uint32_t frames = 1234;
  Bytes image(kHeaderSize);
  WriteHeader(image.data(), 2, 11025, 16, frames * 4);
  image.resize(kHeaderSize + frames * 4, 0);
  const std::string path = testsupport::FixtureDir("wavfile_fixtures") + "/header.wav";
  ASSERT_TRUE(testsupport::WriteFile(path, image));
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 '" +
                path + "'"),
            "pcm_s16le,11025,2,1234\n");
}

}  // namespace
}  // namespace wavfile
