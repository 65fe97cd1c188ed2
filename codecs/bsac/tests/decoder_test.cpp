// The decoder's entries: opening, gathering an access unit, the frame loop, and PCM handed
// out across calls whatever the output room, against a decode with one large buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/aacdec/audio_config.h"
#include "codecs/bsac/bsac_decoder.h"
#include "codecs/bsac/tests/frame_fixtures.h"

namespace bsac {
namespace {

using fixtures::Config;
using fixtures::FrameSpec;
using fixtures::MakeFrames;

struct Opened {
  BsacDecoder* decoder = nullptr;
  int result = -1;
  explicit Opened(const std::vector<std::vector<uint8_t>>& configs) {
    std::vector<BsacConfigEntry> entries;
    for (const auto& c : configs) entries.push_back({c.data(), static_cast<uint32_t>(c.size()), 0});
    result = AudioDec2Open(&decoder, entries.data(), static_cast<int>(entries.size()));
  }
  ~Opened() { AudioDec2Close(decoder); }
};

struct Calls {
  std::vector<int> results;
  std::vector<uint8_t> pcm;
};

// Feeds one access unit (a payload per stream) and calls again while output is held, as the
// component does; `room` bytes of output a call. Once the last held samples are out, a call
// finds no new input in the taken records and says so with 1.
void Feed(BsacDecoder* d, const std::vector<std::vector<uint8_t>>& payloads, size_t room, Calls* calls) {
  std::vector<BsacStreamRecord> records;
  for (size_t k = 0; k < payloads.size(); ++k)
    records.push_back({static_cast<uint32_t>(k + 1), payloads[k].data(), static_cast<uint32_t>(payloads[k].size()), 0});
  std::vector<uint8_t> out(room);
  int r;
  int guard = 0;
  do {
    BsacOutputRecord o{out.data(), static_cast<uint32_t>(room), 0};
    r = AudioDec2Decode(d, records.data(), &o);
    calls->results.push_back(r);
    calls->pcm.insert(calls->pcm.end(), out.begin(), out.begin() + o.written);
  } while ((r == kBsacOutputFull || r == kBsacNoRoom) && ++guard < 10000);
  for (const auto& rec : records) EXPECT_EQ(rec.consumed, rec.length);
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> joined;
  for (const auto& f : frames) joined.insert(joined.end(), f.begin(), f.end());
  return joined;
}

// PCM of each frame decoded alone with room to spare.
std::vector<uint8_t> OneBufferPcm(const std::vector<std::vector<uint8_t>>& frames, int channels) {
  Opened o({Config(4, channels)});
  EXPECT_EQ(o.result, 0);
  Calls calls;
  for (const auto& f : frames) Feed(o.decoder, {f}, 8192, &calls);
  for (int r : calls.results) EXPECT_EQ(r, 0);
  return calls.pcm;
}

TEST(BsacDecoder, OutputRoomAndDamagedFrames) {
  const auto frames = MakeFrames(FrameSpec{}, 3, 11);
  const std::vector<uint8_t> expected = OneBufferPcm(frames, 2);
  ASSERT_EQ(expected.size(), 3u * 4096);
  auto damaged = [&](int which) {
    auto copy = frames;
    // max_sfb (bits 79 to 84 of a stereo frame with long windows) above the band count
    for (int bit = 79; bit <= 84; ++bit) copy[which][bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    return copy;
  };
  std::vector<uint8_t> two_frames(expected.begin(), expected.begin() + 4096);
  two_frames.insert(two_frames.end(), expected.begin() + 8192, expected.end());
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> frames;
    size_t room;
    std::vector<int> results;  // empty: only the last is checked
    int last;
    std::vector<uint8_t> pcm;
  } cases[] = {
      {"room for one frame", frames, 4096, {6, 6, 0}, 0, expected},
      {"room for one sample frame", frames, 6, {}, kBsacBadArgument, expected},
      {"room not a multiple of a sample frame", frames, 4097, {6, 6, 1}, kBsacBadArgument, expected},
      {"room for all", frames, 3 * 4096, {0}, 0, expected},
      {"second frame damaged", damaged(1), 16384, {0}, 0, two_frames},
      {"last frame damaged", damaged(2), 16384, {9}, 9, std::vector<uint8_t>(expected.begin(), expected.begin() + 8192)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o({Config(4, 2)});
    ASSERT_EQ(o.result, 0);
    Calls calls;
    Feed(o.decoder, {Join(c.frames)}, c.room, &calls);
    if (!c.results.empty()) {
      EXPECT_EQ(calls.results, c.results);
    }
    EXPECT_EQ(calls.results.back(), c.last);
    if (c.name == std::string("second frame damaged")) {
      // Frames 1 and 3 went through the filterbank one after the other.
      Opened fresh({Config(4, 2)});
      Calls alone;
      Feed(fresh.decoder, {frames[0]}, 8192, &alone);
      Feed(fresh.decoder, {frames[2]}, 8192, &alone);
      EXPECT_TRUE(calls.pcm == alone.pcm);
      continue;
    }
    EXPECT_TRUE(calls.pcm == c.pcm) << calls.pcm.size() << " bytes";
  }
}

TEST(BsacDecoder, SixByteRoomGivesOneSampleFrameACall) {
  const auto frames = MakeFrames(FrameSpec{}, 1, 5);
  Opened o({Config(4, 2)});
  Calls calls;
  Feed(o.decoder, {frames[0]}, 6, &calls);
  ASSERT_EQ(calls.results.size(), 1024u);
  EXPECT_EQ(calls.results.back(), kBsacBadArgument);
  EXPECT_TRUE(calls.pcm == OneBufferPcm(frames, 2));
}

TEST(BsacDecoder, LayerStreamsAreJoinedAndLimited) {
  const auto frames = MakeFrames(FrameSpec{}, 2, 3);
  // The same frames split over three layer streams decode as one.
  Opened o({Config(4, 2), Config(4, 2), Config(4, 2)});
  ASSERT_EQ(o.result, 0);
  Calls calls;
  for (const auto& f : frames) {
    size_t a = f.size() / 3, b = 2 * f.size() / 3;
    Feed(o.decoder, {{f.begin(), f.begin() + a}, {f.begin() + a, f.begin() + b}, {f.begin() + b, f.end()}}, 8192, &calls);
  }
  EXPECT_TRUE(calls.pcm == OneBufferPcm(frames, 2));

  Opened two({Config(4, 2), Config(4, 2)});
  std::vector<uint8_t> big(4097, 0), rest(4096, 0);
  BsacStreamRecord records[2] = {{1, big.data(), 4097, 0}, {2, rest.data(), 4096, 0}};
  std::vector<uint8_t> out(8192);
  BsacOutputRecord output{out.data(), 8192, 0};
  EXPECT_EQ(AudioDec2Decode(two.decoder, records, &output), kBsacGatherFailed);  // 8193 bytes
  BsacStreamRecord null_payload[2] = {{1, nullptr, 10, 0}, {2, rest.data(), 10, 0}};
  EXPECT_EQ(AudioDec2Decode(two.decoder, null_payload, &output), kBsacGatherFailed);
  BsacStreamRecord empty[2] = {{1, rest.data(), 0, 0}, {2, rest.data(), 0, 0}};
  EXPECT_EQ(AudioDec2Decode(two.decoder, empty, &output), kBsacBadArgument);
  // A frame length past the access unit's end.
  std::vector<uint8_t> cut(frames[0].begin(), frames[0].end() - 1);
  BsacStreamRecord short_unit[2] = {{1, cut.data(), static_cast<uint32_t>(cut.size()), 0}, {2, rest.data(), 0, 0}};
  EXPECT_EQ(AudioDec2Decode(two.decoder, short_unit, &output), kBsacFrameOverrun);
  std::vector<uint8_t> zero_length(4, 0);
  BsacStreamRecord zero[2] = {{1, zero_length.data(), 4, 0}, {2, rest.data(), 0, 0}};
  EXPECT_EQ(AudioDec2Decode(two.decoder, zero, &output), kBsacStartFailed);
}

TEST(BsacDecoder, OpenRefusesWhatItCannotDecode) {
  std::vector<uint8_t> lc = {0x12, 0x10};  // AAC-LC, 44.1 kHz, stereo
  std::vector<std::vector<uint8_t>> fifty_one(51, Config(4, 2));
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> configs;
    int result;
  } cases[] = {
      {"stereo 44.1 kHz", {Config(4, 2)}, 0},
      {"fifty configurations", std::vector<std::vector<uint8_t>>(50, Config(4, 1)), 0},
      {"object type 2", {lc}, kBsacNotBsac},
      {"channelConfiguration 0 without a program configuration", {Config(4, 0)}, kBsacBadConfiguration},
      {"51 configurations", fifty_one, kBsacBadConfiguration},
      {"channelConfiguration 3", {Config(4, 3)}, kBsacBadConfiguration},
      {"96 kHz", {Config(0, 2)}, kBsacBadConfiguration},
      {"64 kHz", {Config(2, 1)}, kBsacBadConfiguration},
      {"truncated configuration", {{0xB1}}, kBsacBadConfiguration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.configs);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.decoder != nullptr, c.result == 0);
  }
  BsacDecoder* d = nullptr;
  EXPECT_EQ(AudioDec2Open(nullptr, nullptr, 1), kBsacBadArgument);
  std::vector<uint8_t> c = Config(4, 2);
  BsacConfigEntry entry{c.data(), static_cast<uint32_t>(c.size()), 0};
  EXPECT_EQ(AudioDec2Open(&d, &entry, 0), kBsacBadArgument);
  EXPECT_EQ(AudioDec2Close(nullptr), kBsacBadArgument);
  EXPECT_EQ(AudioDec2Reset(nullptr), kBsacBadArgument);
}

TEST(BsacDecoder, InfoAndReset) {
  Opened o({Config(4, 2)});
  uint32_t info[4] = {};
  ASSERT_EQ(AudioDec2GetInfo(o.decoder, info, 0), 0);
  EXPECT_EQ(info[0], 22u);
  EXPECT_EQ(info[1], 44100u);
  EXPECT_EQ(info[2], 2u);
  EXPECT_EQ(info[3], 16u);
  aac::AudioSpecificConfigRecord record{};
  ASSERT_EQ(AudioDec2GetInfo(o.decoder, &record, 1), 0);
  EXPECT_EQ(record.audioObjectType, 22u);
  EXPECT_EQ(AudioDec2GetInfo(o.decoder, info, 2), kBsacBadArgument);
  EXPECT_EQ(AudioDec2GetInfo(o.decoder, nullptr, 0), kBsacBadArgument);

  // Never started: nothing to do. After a reset the overlap is gone and held output dropped:
  // the frames decode as on a fresh decoder.
  EXPECT_EQ(AudioDec2Reset(o.decoder), 0);
  const auto frames = MakeFrames(FrameSpec{}, 3, 21);
  Calls first;
  Feed(o.decoder, {Join(frames)}, 5000, &first);
  std::vector<uint8_t> room(6);
  BsacStreamRecord records[1] = {{1, frames[0].data(), static_cast<uint32_t>(frames[0].size()), 0}};
  BsacOutputRecord out{room.data(), 6, 0};
  EXPECT_EQ(AudioDec2Decode(o.decoder, records, &out), kBsacOutputFull);  // a frame now pending
  EXPECT_EQ(AudioDec2Reset(o.decoder), 0);
  Calls again;
  Feed(o.decoder, {Join(frames)}, 5000, &again);
  EXPECT_TRUE(again.pcm == OneBufferPcm(frames, 2));
}

TEST(BsacDecoder, MonoAndShortWindowsDecode) {
  for (int window_sequence : {0, 2}) {
    FrameSpec spec;
    spec.channels = 1;
    spec.window_sequence = window_sequence;
    spec.max_sfb = window_sequence == 2 ? 8 : 30;
    const auto frames = MakeFrames(spec, 2, 9);
    Opened o({Config(4, 1)});
    Calls calls;
    Feed(o.decoder, {Join(frames)}, 2048 + 3, &calls);
    EXPECT_EQ(calls.results, (std::vector<int>{6, 1}));  // the second frame's first sample fits
    EXPECT_TRUE(calls.pcm == OneBufferPcm(frames, 1));
    bool sound = false;
    for (size_t i = 2048; i < calls.pcm.size(); ++i) sound = sound || calls.pcm[i] != 0;
    EXPECT_TRUE(sound);
  }
}

}  // namespace
}  // namespace bsac
