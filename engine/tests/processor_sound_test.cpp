// The clip processor's sound read block by block from sounds made by ffmpeg: conversion of
// rate and channels, gain, fades, mixing with a clip's own sound and the ways a sound item can
// fail, checked against ffmpeg's own decode of the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/media_object.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/sound_measures.h"
#include "tools/testsupport/testsupport.h"

namespace cliptest {
// The reference AMR-NB coder (player/tests/amr_reference.cpp): false and empty without it.
bool MakeAmrFile(const std::string& path);
std::vector<int16_t> ReferenceAmrDecode(const std::string& amrFile);
}  // namespace cliptest

namespace enginetest {
namespace {

struct SoundPiece {
  const char16_t* url;  // null: a silent item
  uint32_t from, to;    // on the output
  uint32_t sourceStart = 0;
  int32_t mix = -1;     // the weight it mixes with; -1: it does not mix
  int32_t gain = 0;
};

class ProcessorSound : public DeviceRootTest {
 protected:
  static void SetUpTestSuite() {
    if (!HaveFfmpeg()) return;
    dir_ = testsupport::CacheDir("processor-sound");
    const std::string sine = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=";
    struct Made {
      const char* name;
      std::string command;
    } made[] = {
        {"m22.m4a", sine + "1000:sample_rate=22050 -t 2.5 -ac 1 -c:a aac -b:a 64k"},
        {"m44.m4a", sine + "1000:sample_rate=44100 -t 2.5 -ac 2 -c:a aac -b:a 96k"},
        {"own.m4a", sine + "440:sample_rate=44100 -t 4 -ac 2 -c:a aac -b:a 96k"},
        {"r7350.m4a", sine + "300:sample_rate=7350 -t 1 -ac 1 -c:a aac -b:a 16k"},
        {"r96k.m4a", sine + "1000:sample_rate=96000 -t 1 -ac 2 -c:a aac -b:a 128k"},
        {"still.mp4", "ffmpeg -nostdin -v error -y -f lavfi -i color=gray:size=64x48:rate=10 -t 1 -c:v mpeg4"},
        {"loud.m4a", "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=a=0.02:seed=3:sample_rate=44100 -t 3 -ac 2 -c:a aac -b:a 128k"},
        {"sweep.m4a", "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*(200+300*t)*t):s=44100:d=3\" -ac 2 -c:a aac -b:a 128k"},
        {"fast.m4a", sine + "1000:sample_rate=44100 -t 3 -ac 2 -c:a aac -b:a 96k -movflags +faststart"},
    };
    // Test programs run side by side and share these files: each is made under a name of its
    // own process and moved into place whole.
    const std::string own = "." + std::to_string(::getpid()) + ".tmp.m4a";
    for (const Made& m : made) {
      const std::string path = dir_ + "/" + m.name;
      if (testsupport::ReadFile(path).empty())
        testsupport::Run(m.command + " '" + path + own + "' && mv '" + path + own + "' '" + path + "'");
    }
    // A file cut in the middle of its samples: reads fail part of the way.
    if (testsupport::ReadFile(dir_ + "/cut.m4a").empty()) {
      std::vector<uint8_t> fast = testsupport::ReadFile(dir_ + "/fast.m4a");
      fast.resize(fast.size() / 2);
      testsupport::WriteFile(dir_ + "/cut.m4a" + own, fast);
      std::rename((dir_ + "/cut.m4a" + own).c_str(), (dir_ + "/cut.m4a").c_str());
    }
  }
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    DeviceRootTest::SetUp();
    for (const char* name : {"m22.m4a", "m44.m4a", "own.m4a", "r7350.m4a", "r96k.m4a", "still.mp4",
                             "loud.m4a", "cut.m4a", "sweep.m4a"})
      Link(dir_ + "/" + name, name);
  }
  void TearDown() override {
    if (processor_) {
      processor_->Close();
      EXPECT_EQ(processor_->OpenSources(), 0u) << "every source let go";
      processor_->Destroy();
    }
    if (clipSounds_) MediaObjectRelease(clipSounds_);
    if (bareSounds_) MediaObjectRelease(bareSounds_);
    DeviceRootTest::TearDown();
  }

  static ClipItem* Sound(const SoundPiece& p) {
    ClipItem* item = CreateElement(kSoundItem);
    SetElementSource(item, p.url, p.sourceStart, p.sourceStart + (p.to - p.from), p.from, p.to);
    item->mark = p.mix >= 0;
    item->markValue = p.mix >= 0 ? uint32_t(p.mix) : 0;
    AsSoundItem(item)->gain = p.gain;
    return item;
  }
  // A processor over sound items and clips (each clip's sound is its piece's file, mixed
  // with the `bare` layer under it when the piece mixes), opened in the format asked (0: the
  // items' own).
  ClipProcessor* Make(const std::vector<SoundPiece>& pieces, uint32_t rate, uint32_t channels,
                      const std::vector<SoundPiece>& clips = {}, const uint32_t* mix = nullptr,
                      bool fixed = false, const std::vector<SoundPiece>& bare = {}) {
    MediaObject* timeline = MediaObjectCreate();
    for (const SoundPiece& p : pieces) timeline->sounds.AddTail(Sound(p));
    if (clipSounds_) MediaObjectRelease(clipSounds_);
    clipSounds_ = clips.empty() ? nullptr : MediaObjectCreate();
    for (const SoundPiece& p : clips) {
      ClipItem* video = CreateElement(kVideoItem);
      SetElementSource(video, u"\\still.mp4", 0, p.to - p.from, p.from, p.to);
      video->sourceType = 1;
      timeline->main.AddTail(video);
      if (p.url) clipSounds_->sounds.AddTail(Sound(p));
    }
    if (bareSounds_) MediaObjectRelease(bareSounds_);
    bareSounds_ = bare.empty() ? nullptr : MediaObjectCreate();
    for (const SoundPiece& p : bare) bareSounds_->sounds.AddTail(Sound(p));
    processor_ = ClipProcessor::Create();
    EXPECT_EQ(processor_->Init(timeline, 32, 32, nullptr), 0u);
    MediaObjectRelease(timeline);
    processor_->SetClipSounds(clipSounds_, bareSounds_);
    processor_->SetOutputAudioFormat(rate, channels);
    processor_->SetAudioMixRecord(mix);
    if (fixed) processor_->SetParam(kProcParamFixedAudio, 1);
    EXPECT_EQ(processor_->Open(), 0u);
    return processor_;
  }
  // Every block of the sound in blocks of `block` bytes; the block results checked on the way.
  std::vector<int16_t> ReadAll(uint32_t block = 0) {
    AudioInfo a{};
    processor_->GetAudioInfo(&a);
    if (!block) {
      EXPECT_EQ(processor_->GetParam(kProcParamAudioBlock, &block), 0u);
    }
    std::vector<uint8_t> buffer(block);
    std::vector<int16_t> all;
    uint32_t expected = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t bytes = 0, time = 0, duration = 0;
      const uint32_t rc = processor_->ReadAudioFrame(buffer.data(), block, &bytes, &time, &duration);
      if (rc == 12290) break;
      EXPECT_EQ(rc, 0u);
      if (rc) break;
      EXPECT_EQ(time, expected) << "blocks follow one another";
      expected = time + duration;
      EXPECT_EQ(bytes % (a.channels * 2), 0u);
      const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
      all.insert(all.end(), s, s + bytes / 2);
    }
    return all;
  }
  // One block of `bytes` read after a seek to the time; its time and duration checked.
  std::vector<int16_t> BlockAt(uint32_t ms, uint32_t bytes, uint32_t durationMs) {
    uint32_t t = ms;
    EXPECT_EQ(processor_->SeekAudio(&t), 0u);
    std::vector<int16_t> block(bytes / 2);
    uint32_t got = 0, time = 0, duration = 0;
    EXPECT_EQ(processor_->ReadAudioFrame(reinterpret_cast<uint8_t*>(block.data()), bytes, &got, &time, &duration), 0u);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(time, ms);
    EXPECT_EQ(duration, durationMs);
    return block;
  }
  // ffmpeg's decode of the file in the format, from `start` ms for `ms` (with a filter).
  std::vector<int16_t> Reference(const std::string& name, uint32_t rate, uint32_t channels,
                                 const std::string& filter = "") {
    const std::string raw = testsupport::FixtureDir("processor-sound") + "/ref.raw";
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + dir_ + "/" + name + "' " + filter + " -ac " +
                                std::to_string(channels) + " -ar " + std::to_string(rate) + " -f s16le '" + raw + "'";
    // The files never change: each decode is made once per process.
    static std::map<std::string, std::vector<int16_t>> decoded;
    if (!decoded.count(command)) {
      testsupport::Run(command);
      decoded[command] = testsupport::ReadPcm16(raw);
    }
    return decoded[command];
  }

  static std::string dir_;
  ClipProcessor* processor_ = nullptr;
  MediaObject* clipSounds_ = nullptr;
  MediaObject* bareSounds_ = nullptr;
};
std::string ProcessorSound::dir_;

TEST_F(ProcessorSound, FormatAndBlockSize) {
  struct Case {
    uint32_t rate, channels;
    bool fixed;
    uint32_t wantRate, wantChannels, block;
  } cases[] = {
      {8000, 1, false, 8000, 1, 3200},
      {44100, 2, false, 44100, 2, 35296},  // 35280 rounded up to a multiple of 32
      {0, 0, false, 22050, 1, 8832},        // the first item's own format
      {8000, 1, true, 22050, 2, 17664},     // the fixed format whatever is asked
  };
  for (const Case& c : cases) {
    Make({{u"\\m22.m4a", 0, 1000}}, c.rate, c.channels, {}, nullptr, c.fixed);
    AudioInfo a{};
    ASSERT_EQ(processor_->GetAudioInfo(&a), 0u);
    EXPECT_EQ(a.sampleRate, c.wantRate);
    EXPECT_EQ(a.channels, c.wantChannels);
    EXPECT_EQ(a.bitsPerSample, 16u);
    uint32_t block = 0;
    EXPECT_EQ(processor_->GetParam(kProcParamAudioBlock, &block), 0u);
    EXPECT_EQ(block, c.block) << c.rate;
    processor_->Destroy();
    processor_ = nullptr;
  }
}

TEST_F(ProcessorSound, ReopenKeepsTheFixedFormat) {
  Make({{u"\\m44.m4a", 0, 1000}}, 0, 0, {}, nullptr, true);
  MediaObject* other = MediaObjectCreate();
  other->sounds.AddTail(Sound({u"\\m22.m4a", 0, 2000}));
  ASSERT_EQ(processor_->Reopen(other), 0u);
  MediaObjectRelease(other);
  AudioInfo a{};
  ASSERT_EQ(processor_->GetAudioInfo(&a), 0u);
  EXPECT_EQ(a.sampleRate, 22050u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(processor_->DurationMs(), 2000u);
  const std::vector<int16_t> got = ReadAll();
  EXPECT_EQ(got.size(), 22050u * 2 * 2);
  EXPECT_GT(Rms(got, 22050, 22050), 1000.0);
}

TEST_F(ProcessorSound, ConvertedItemsKeepTheirToneLevelAndLength) {
  // A mono sound goes to both channels as it is; ffmpeg's own up-mix would lower it by 3 dB.
  struct Case {
    const char* file;
    uint32_t rate, channels;
    const char* filter;
  } cases[] = {{"m22.m4a", 44100, 2, "-af 'pan=stereo|c0=c0|c1=c0'"},
               {"m44.m4a", 22050, 1, ""},
               {"m22.m4a", 22050, 1, ""}};
  for (const Case& c : cases) {
    const std::string name = c.file;
    const std::u16string url = u"\\" + std::u16string(name.begin(), name.end());
    Make({{url.c_str(), 0, 2500}}, c.rate, c.channels);
    const std::vector<int16_t> got = ReadAll();
    // Every block full: exactly 2.5 s of samples.
    EXPECT_EQ(got.size(), size_t(c.rate) * 5 / 2 * c.channels) << name;
    const std::vector<int16_t> left = Left(got, c.channels);
    const std::vector<int16_t> ref = Left(Reference(name, c.rate, c.channels, c.filter), c.channels);
    EXPECT_NEAR(PeakNear(left, 0, left.size(), 1000, c.rate), 1000.0, 5.0) << name;
    // Level per 100 ms (the first block holds the decoder's start).
    const size_t n = c.rate / 10;
    for (size_t b = 1; (b + 1) * n <= std::min(left.size(), ref.size()); ++b)
      EXPECT_NEAR(Db(Rms(left, b * n, n), Rms(ref, b * n, n)), 0.0, 1.0) << name << " block " << b;
    processor_->Destroy();
    processor_ = nullptr;
  }
}

TEST_F(ProcessorSound, GainInWholeDecibelsSaturates) {
  struct Case {
    int32_t gain;
    double db;
  } cases[] = {{-6, -6.0}, {6, 6.0}, {0, 0.0}};
  Make({{u"\\m44.m4a", 0, 2000}}, 44100, 2);
  const std::vector<int16_t> plain = ReadAll();
  processor_->Destroy();
  processor_ = nullptr;
  for (const Case& c : cases) {
    Make({{u"\\m44.m4a", 0, 2000, 0, -1, c.gain}}, 44100, 2);
    const std::vector<int16_t> got = ReadAll();
    ASSERT_EQ(got.size(), plain.size());
    EXPECT_NEAR(Db(Rms(got, 4410, 80000), Rms(plain, 4410, 80000)), c.db, 0.1) << c.gain;
    processor_->Destroy();
    processor_ = nullptr;
  }
  // +40 dB drives the tone into the rails without wrapping round.
  Make({{u"\\m44.m4a", 0, 2000, 0, -1, 40}}, 44100, 2);
  const std::vector<int16_t> loud = ReadAll();
  const auto [low, high] = std::minmax_element(loud.begin() + 8820, loud.end());
  EXPECT_EQ(*low, -32768);
  EXPECT_EQ(*high, 32767);
  size_t rails = 0;
  for (size_t i = 8820; i < loud.size(); ++i) rails += loud[i] == 32767 || loud[i] == -32768;
  // A tone 100 times its size sits at the rails nearly all the time; wrapped values would not.
  EXPECT_GT(rails, (loud.size() - 8820) * 9 / 10);
}

TEST_F(ProcessorSound, MixWithTheClipsOwnSound) {
  // own.m4a is a 440 Hz tone, the item a 1000 Hz tone; both at 44.1 kHz stereo output.
  const std::vector<int16_t> own = Left(Reference("own.m4a", 22050, 1), 1);
  const std::vector<int16_t> music = Left(Reference("m22.m4a", 22050, 1), 1);
  const double ownLevel = ToneLevel(own, 2205, 44100, 440, 22050);
  const double musicLevel = ToneLevel(music, 2205, 44100, 1000, 22050);
  struct Case {
    int32_t mix;
    double ownShare, musicShare;  // of each tone's own level; 0: absent
  } cases[] = {{50, 0.5, 0.5}, {0, 1.0, 0.0}, {100, 0.0, 1.0}};
  for (const Case& c : cases) {
    Make({{u"\\m22.m4a", 0, 2500, 0, c.mix}}, 22050, 1, {{u"\\own.m4a", 0, 2500}});
    EXPECT_TRUE(processor_->AudioItemMixes(100));
    const std::vector<int16_t> got = ReadAll();
    ASSERT_EQ(got.size(), 22050u * 5 / 2);
    const double o = ToneLevel(got, 2205, 44100, 440, 22050);
    const double m = ToneLevel(got, 2205, 44100, 1000, 22050);
    if (c.ownShare) EXPECT_NEAR(Db(o, ownLevel * c.ownShare), 0.0, 1.0) << c.mix;
    else EXPECT_LT(o, ownLevel / 100) << c.mix;
    if (c.musicShare) EXPECT_NEAR(Db(m, musicLevel * c.musicShare), 0.0, 1.0) << c.mix;
    else EXPECT_LT(m, musicLevel / 100) << c.mix;
    processor_->Destroy();
    processor_ = nullptr;
  }
  // A weight the mixer refuses gives silent blocks, and the reading goes on.
  Make({{u"\\m22.m4a", 0, 1000, 0, 101}}, 22050, 1, {{u"\\own.m4a", 0, 1000}});
  const std::vector<int16_t> refused = ReadAll();
  EXPECT_EQ(refused.size(), 22050u);
  EXPECT_EQ(Rms(refused, 0, refused.size()), 0.0);
}

TEST_F(ProcessorSound, SourceTableAnswersWhetherTheItemAtATimeMixes) {
  // Slot 17 of the table, as the player asks it: the time is its argument, not the position.
  Make({{u"\\m22.m4a", 0, 1000, 0, 50}, {u"\\m44.m4a", 1000, 2000}, {u"\\m22.m4a", 2500, 3000, 0, 0}},
       22050, 1);
  MediaSource* s = processor_->AsMediaSource();
  struct Case {
    uint32_t ms, want;
  } cases[] = {{0, 1}, {999, 1}, {1000, 0}, {2200, 0}, {2500, 1}, {2999, 1}, {3000, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) EXPECT_EQ(s->ops->QueryAudioItem(s, c.ms), c.want) << c.ms;
  // Reading moves nothing the answers depend on.
  std::vector<uint8_t> block(4410 * 2);
  uint32_t bytes = 0, time = 0, duration = 0;
  ASSERT_EQ(processor_->ReadAudioFrame(block.data(), uint32_t(block.size()), &bytes, &time, &duration), 0u);
  EXPECT_EQ(s->ops->QueryAudioItem(s, 1500), 0u);
  EXPECT_EQ(s->ops->QueryAudioItem(s, 2600), 1u);
}

TEST_F(ProcessorSound, MixWhereNoClipSoundLiesUsesSilence) {
  // A clip with its own sound, a stretch without clip, a clip without sound: past the first
  // clip the music is mixed with silence, at the level it has over a silent clip.
  Make({{u"\\m22.m4a", 0, 2500, 0, 50}}, 22050, 1,
       {{u"\\own.m4a", 0, 1000}, {nullptr, 1500, 2500}});
  const std::vector<int16_t> got = ReadAll();
  ASSERT_EQ(got.size(), 22050u * 5 / 2);
  const std::vector<int16_t> music = Reference("m22.m4a", 22050, 1);
  const double level = ToneLevel(music, 22050, 11025, 1000, 22050);
  for (size_t at : {24255u, 35280u, 44100u}) {  // 1100, 1600 and 2000 ms
    EXPECT_NEAR(Db(ToneLevel(got, at, 4410, 1000, 22050), level * 0.5), 0.0, 1.0) << at;
    EXPECT_LT(ToneLevel(got, at, 4410, 440, 22050), level / 100) << at;
  }
  EXPECT_GT(ToneLevel(got, 4410, 11025, 440, 22050), level / 10) << "the clip's sound before";
}

TEST_F(ProcessorSound, FadesRampInAndOutAndLeaveTheMiddle) {
  Make({{u"\\loud.m4a", 0, 3000}}, 44100, 2);
  const std::vector<int16_t> plain = ReadAll();
  processor_->Destroy();
  processor_ = nullptr;
  const uint32_t mix[8] = {1, 1000, 0, 100, 0, 0, 0, 0};
  Make({{u"\\loud.m4a", 0, 3000}}, 44100, 2, {}, mix);
  const std::vector<int16_t> faded = ReadAll();
  ASSERT_EQ(faded.size(), plain.size());
  auto at = [](uint32_t ms) { return size_t(ms) * 441 / 10 * 2; };  // sample index of a time
  // The ramps: the level 250, 500 and 750 ms into each fade.
  for (uint32_t ms : {250u, 500u, 750u}) {
    const double want = 20 * std::log10(ms / 1000.0);
    EXPECT_NEAR(Db(Rms(faded, at(ms - 50), at(100)), Rms(plain, at(ms - 50), at(100))), want, 0.5) << ms;
    EXPECT_NEAR(Db(Rms(faded, at(2950 - ms), at(100)), Rms(plain, at(2950 - ms), at(100))), want, 0.5)
        << ms;
  }
  // Between the fades every sample is the plain one.
  const auto differ = std::mismatch(faded.begin() + ptrdiff_t(at(1000)), faded.begin() + ptrdiff_t(at(2000)),
                                    plain.begin() + ptrdiff_t(at(1000)));
  EXPECT_EQ(differ.first - faded.begin(), ptrdiff_t(at(2000)));
  EXPECT_EQ(Rms(faded, faded.size() - 88, 88), 0.0) << "silent at the end";
  processor_->Destroy();
  processor_ = nullptr;
  // A fade longer than the item meets in its middle.
  const uint32_t longer[8] = {1, 5000, 0, 100, 0, 0, 0, 0};
  Make({{u"\\loud.m4a", 0, 1000}}, 44100, 2, {}, longer);
  const std::vector<int16_t> peak = ReadAll();
  ASSERT_EQ(peak.size(), 88200u);
  EXPECT_NEAR(Db(Rms(peak, at(40), at(20)), Rms(plain, at(40), at(20))), 20 * std::log10(50 / 500.0), 1.0);
  EXPECT_NEAR(Db(Rms(peak, at(490), at(20)), Rms(plain, at(490), at(20))), 0.0, 0.5);
}

TEST_F(ProcessorSound, BadItemsAreSilenceAndTheReadingGoesOn) {
  // Missing, cut, soundless and odd-rate files, a silent item and a gap between items.
  Make({{u"\\missing.m4a", 0, 500},
        {u"\\cut.m4a", 500, 3500},
        {u"\\still.mp4", 3500, 4000},
        {nullptr, 4000, 4500},
        {u"\\r7350.m4a", 5000, 6000},
        {u"\\r96k.m4a", 6000, 7000}},
       22050, 1);
  const std::vector<int16_t> got = ReadAll(4410);
  ASSERT_EQ(got.size(), 22050u * 7);
  const size_t ms = 22;  // about 22.05 samples
  EXPECT_EQ(Rms(got, 0, 500 * ms), 0.0) << "missing";
  EXPECT_GT(Rms(got, 600 * ms, 500 * ms), 1000.0) << "the cut file's first part";
  EXPECT_EQ(Rms(got, 3100 * ms, 380 * ms), 0.0) << "past where the cut file fails";
  EXPECT_EQ(Rms(got, 3500 * ms, 1500 * ms), 0.0) << "no sound, silent item, gap";
  // The rates at the ends of the AAC table are read and converted.
  const std::vector<int16_t> low(got.begin() + 5100 * 22050 / 1000, got.begin() + 5900 * 22050 / 1000);
  EXPECT_GT(Rms(low, 0, low.size()), 1000.0) << "7350 Hz";
  EXPECT_NEAR(PeakNear(low, 0, low.size(), 300, 22050), 300.0, 3.0);
  const std::vector<int16_t> high(got.begin() + 6100 * 22050 / 1000, got.begin() + 6900 * 22050 / 1000);
  EXPECT_NEAR(PeakNear(high, 0, high.size(), 1000, 22050), 1000.0, 5.0);

  // Seeks: into a gap (silence), past the end (12290).
  const std::vector<int16_t> gap = BlockAt(4700, 882, 20);
  EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](int16_t s) { return s == 0; }));
  std::vector<uint8_t> block(882);
  uint32_t t = 7000, bytes = 0, time = 0, duration = 0;
  EXPECT_EQ(processor_->SeekAudio(&t), 12290u);
  EXPECT_EQ(processor_->ReadAudioFrame(nullptr, 882, &bytes, &time, &duration), 2u);
  EXPECT_EQ(processor_->ReadAudioFrame(block.data(), 1, &bytes, &time, &duration), 2u);
}

// Where the run `part` lies in `whole` (its left channel, from `from` on, within `reach`
// frames either way), and how far below the signal the difference then is (dB).
void BestMatch(const std::vector<int16_t>& part, size_t skip, const std::vector<int16_t>& whole,
               size_t from, int reach, int* lag, double* below) {
  // Sums of squared samples are whole numbers: kept exact in 64 bits, and read through
  // pointers, since the search runs millions of steps.
  int64_t best = INT64_MAX;
  const size_t n = part.size() / 2 - skip;
  const int16_t* p = part.data() + 2 * skip;
  for (int d = -reach; d <= reach; ++d) {
    const int16_t* w = whole.data() + 2 * (from + skip + size_t(d));
    int64_t se = 0;
    for (size_t i = 0; i < 2 * n; i += 2) {
      const int64_t diff = int64_t(p[i]) - w[i];
      se += diff * diff;
    }
    if (se < best) best = se, *lag = d;
  }
  int64_t e = 0;
  for (size_t i = skip; i < skip + n; ++i) e += int64_t(whole[2 * (from + i)]) * whole[2 * (from + i)];
  *below = 10 * std::log10((double(e) + 1e-9) / (double(best) + 1e-9));
}

TEST_F(ProcessorSound, SeekLandsInTheItemsSound) {
  Make({{u"\\sweep.m4a", 0, 3000}}, 44100, 2);
  const std::vector<int16_t> whole = ReadAll();
  const std::vector<int16_t> ref = Reference("sweep.m4a", 44100, 2);
  int lag = 0;
  double below = 0;
  BestMatch(std::vector<int16_t>(whole.begin() + 88200, whole.begin() + 105840), 0, ref, 44100, 3000, &lag, &below);
  EXPECT_EQ(lag, 0) << "read straight through: ffmpeg's samples";
  EXPECT_GT(below, 60.0);
  const std::vector<int16_t> s = BlockAt(1200, 35280, 200);
  BestMatch(s, 2048, ref, 52920, 3000, &lag, &below);
  // Sought times are those of the file's edit list, as ffmpeg's: the same sound within the
  // millisecond that times are kept in.
  EXPECT_LE(std::abs(lag), 45) << lag;
  EXPECT_GT(below, 60.0) << lag;
}

TEST_F(ProcessorSound, LayersOfTheClipsSoundStayInStep) {
  // A clip whose sound (a sweep) is interrupted twice by sounds of its own that mix with it at
  // weight 0 (so they give the sweep alone), under an item that lets the clip's sound through:
  // wherever it is heard, the sweep is heard at its own place in the file, also after a stretch
  // where nothing mixed with it.
  const std::vector<SoundPiece> plays = {{u"\\sweep.m4a", 0, 1000},
                                         {u"\\m22.m4a", 1000, 1500, 0, 0},
                                         {u"\\sweep.m4a", 1500, 2000, 1500},
                                         {u"\\m22.m4a", 2000, 2500, 0, 0},
                                         {u"\\sweep.m4a", 2500, 3000, 2500}};
  Make({{nullptr, 0, 3000, 0, 0}}, 44100, 2, plays, nullptr, false, {{u"\\sweep.m4a", 0, 3000}});
  const std::vector<int16_t> got = ReadAll();
  ASSERT_EQ(got.size(), 44100u * 2 * 3);
  const std::vector<int16_t> ref = Reference("sweep.m4a", 44100, 2);
  for (uint32_t ms : {300u, 1100u, 1600u, 2100u, 2600u}) {
    int lag = 0;
    double below = 0;
    const size_t at = size_t(ms) * 441 / 10;
    BestMatch(std::vector<int16_t>(got.begin() + 2 * at, got.begin() + 2 * (at + 8820)), 0, ref, at, 441, &lag, &below);
    // A source opened at a time lands within the millisecond (see SeekLandsInTheItemsSound).
    EXPECT_LE(std::abs(lag), 45) << ms << " ms";
    EXPECT_GT(below, 60.0) << ms << " ms";
  }
}

// AMR-NB speech in 3GP, as phones record it: in its own format the reference decoder's sound
// sample for sample; converted to the output's format, the same level.
TEST_F(ProcessorSound, AmrSpeechIsTheReferenceDecodersSound) {
  const std::string amr = dir_ + "/speech.amr", threegp = dir_ + "/speech.3gp";
  if (testsupport::ReadFile(amr).empty() && !cliptest::MakeAmrFile(amr)) GTEST_SKIP() << "no reference AMR coder";
  if (testsupport::ReadFile(threegp).empty()) {
    const std::string aside = threegp + "." + std::to_string(::getpid()) + ".3gp";
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -i '" + amr + "' -c copy '" + aside + "' && mv '" +
                               aside + "' '" + threegp + "'"),
              0);
  }
  Link(threegp, "speech.3gp");
  const std::vector<int16_t> ref = cliptest::ReferenceAmrDecode(amr);
  ASSERT_GE(ref.size(), 16000u);
  Make({{u"\\speech.3gp", 0, 2000}}, 8000, 1);
  const std::vector<int16_t> own = ReadAll();
  ASSERT_EQ(own.size(), 16000u);
  EXPECT_TRUE(std::equal(own.begin(), own.end(), ref.begin()));

  processor_->Close();
  processor_->Destroy();
  Make({{u"\\speech.3gp", 0, 2000}}, 22050, 2);
  const std::vector<int16_t> wide = ReadAll();
  ASSERT_EQ(wide.size(), 2u * 44100);
  std::vector<int16_t> left(wide.size() / 2);
  for (size_t i = 0; i < left.size(); ++i) left[i] = wide[2 * i];
  // Speech from 200 to 900 ms (the pause lies at 1000 to 1300).
  EXPECT_NEAR(Db(Rms(left, 4410, 15435), Rms(ref, 1600, 5600)), 0.0, 0.5);
  EXPECT_NEAR(PeakNear(left, 4410, 15435, 1100, 22050), 1100.0, 5.0);
  EXPECT_LT(Rms(left, 22050 * 1050 / 1000, 22050 * 200 / 1000), 100.0) << "the pause";
}

TEST_F(ProcessorSound, RepeatedItemsJoinWithoutAGap) {
  // The sweep twice in a row is ffmpeg's loop of it, sample for sample, across the join.
  Make({{u"\\sweep.m4a", 0, 1500}, {u"\\sweep.m4a", 1500, 3000}}, 44100, 2);
  const std::vector<int16_t> got = ReadAll(8820);
  const std::vector<int16_t> ref =
      Reference("sweep.m4a", 44100, 2, "-af 'atrim=end_sample=66150,aloop=loop=1:size=66150'");
  ASSERT_EQ(got.size(), 264600u);
  ASSERT_GE(ref.size(), 264600u);
  for (size_t at : {22050u, 60000u, 66150u, 70000u, 120000u}) {
    int lag = 0;
    double below = 0;
    BestMatch(std::vector<int16_t>(got.begin() + 2 * at, got.begin() + 2 * (at + 2048)), 0, ref, at, 64, &lag, &below);
    EXPECT_EQ(lag, 0) << at;
    EXPECT_GT(below, 60.0) << at;
  }
}

}  // namespace
}  // namespace enginetest
