// The narration recorder on the stand-in's microphone (a WAV tone) and the program's media
// writer: the file it leaves is read back with ffprobe.
#include "app/shell/narration_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/tests/ffmpeg_clips.h"
#include "platform/component.h"
#include "winapi/kernel/testing.h"
#include "winapi/mm/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

// Counts the recorder's reports. The capture's thread writes the counters while the test's thread
// reads them, so both go through the lock.
struct Reports {
  std::mutex lock;
  std::condition_variable changed;
  int blocks = 0;
  int low = 0;

  int Blocks() {
    std::lock_guard<std::mutex> guard(lock);
    return blocks;
  }
  int Low() {
    std::lock_guard<std::mutex> guard(lock);
    return low;
  }
  // Waits until the total, not the increase, reaches count. The predicate is checked before
  // sleeping, so a block that came earlier is not missed; after five seconds without enough blocks
  // the result is false.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return blocks >= count; });
  }
};

// On the capture's thread.
void OnBlock(uint32_t storage_low, void* cookie) {
  // The cookie is the address of the fixture's reports_, handed over with the callback. It has to
  // outlive the recorder, which holds here because each recorder is a local of the test body.
  auto* reports = static_cast<Reports*>(cookie);
  std::lock_guard<std::mutex> guard(reports->lock);
  ++reports->blocks;
  if (storage_low) ++reports->low;
  reports->changed.notify_all();
}

class RecorderTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    // Two seconds of a 440 Hz tone at 8000 Hz, the microphone's sound from now on.
    std::vector<int16_t> tone(16000);
    // One cycle of the tone takes about 18 samples (8000 / 440), and the peak of 8000 stays well
    // inside the 16-bit range.
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    wav_ = Host("tone.wav");
    ASSERT_TRUE(winapi::test::WriteWav(wav_, 1, 8000, tone));
    ASSERT_TRUE(winapi::test::SetWaveInSource(wav_));
  }
  void TearDown() override {
    // The microphone's source and the disk's free space are set outside the fixture object, so
    // they are put back here or the next test would inherit them.
    winapi::test::ResetWaveIn();
    winapi::test::ClearDiskFree();
    StandinTest::TearDown();
  }
  // What ffprobe says of the recorded file, or an empty map.
  std::map<std::string, std::string> Probe(const std::string& name) {
    const std::string host = Host(name);
    // A recording that was never written gives an empty map, which callers can tell from a probed
    // file.
    if (!std::filesystem::exists(host)) return {};
    return enginetest::Probe(host);
  }
  // Moves the microphone's clock on a block (100 ms) at a time; while recording, each block is
  // waited for.
  void Record(int blocks, bool recording = true) {
    for (int i = 0; i < blocks; ++i) {
      // Read before the clock moves, because the block may be reported before AdvanceClock
      // returns. Waiting for each block keeps the clock from running ahead of the capture's
      // thread.
      const int before = reports_.Blocks();
      winapi::test::AdvanceClock(100);
      if (recording) {
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(reports_.WaitFor(before + 1)) << i;
      }
    }
  }
  // Gives -1 when there is no duration, a value outside the tolerance of every length the tests
  // expect.
  static double Seconds(const std::map<std::string, std::string>& probed) {
    auto at = probed.find("format.duration");
    return at == probed.end() ? -1 : std::strtod(at->second.c_str(), nullptr);
  }

  std::string wav_;
  Reports reports_;
};

TEST_F(RecorderTest, WritesTheNarrationFileThroughTheMediaWriter) {
  if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // Type 1 is the settings' default: it records mono at 8000 Hz like every other type.
  for (uint32_t type : {4u, 1u}) {
    SCOPED_TRACE(type);
    // reports_ is shared by both passes of the loop, so each pass counts from where the last one
    // stopped.
    const int before = reports_.Blocks();
    CMediaProcessor recorder(nullptr, u"\\narration.mp4", type, OnBlock, &reports_);
    ASSERT_EQ(recorder.Open(), 1);
    Record(10);
    // Closing comes before the counts and the probe: the file has to be finished to be read, and a
    // surplus report made while closing would show up in the count.
    EXPECT_EQ(recorder.Close(), 1);
    EXPECT_EQ(reports_.Blocks() - before, 10);  // a block every 100 ms
    EXPECT_EQ(reports_.Low(), 0);
    const auto probed = Probe("narration.mp4");
    ASSERT_FALSE(probed.empty());
    EXPECT_EQ(probed.at("streams.stream.0.codec_name"), "aac");
    EXPECT_EQ(probed.at("streams.stream.0.sample_rate"), "8000");
    EXPECT_EQ(probed.at("streams.stream.0.channels"), "1");
    // Ten blocks of 100 ms make 1.0 second. An AAC frame of 1024 samples lasts 128 ms at 8000 Hz,
    // so the tolerance leaves room for about one frame of padding.
    EXPECT_NEAR(Seconds(probed), 1.0, 0.15);
  }
}

TEST_F(RecorderTest, PausedSoundIsDropped) {
  if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  CMediaProcessor recorder(nullptr, u"\\paused.mp4", 4, OnBlock, &reports_);
  ASSERT_EQ(recorder.Open(), 1);
  Record(6);
  recorder.Pause();
  EXPECT_TRUE(recorder.paused());
  // No report is expected while paused, so waiting for one would only run into the five-second
  // limit.
  Record(10, false);
  recorder.Resume();
  EXPECT_FALSE(recorder.paused());
  Record(6);
  recorder.Close();
  // Six blocks before and six after the pause make 1.2 seconds. Had the ten paused blocks been
  // kept, the length would be about 2.2, far outside the tolerance.
  EXPECT_NEAR(Seconds(Probe("paused.mp4")), 1.2, 0.2);
}

TEST_F(RecorderTest, NearlyFullVolumeIsReportedWithEveryBlock) {
  if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // One below the limit: 999999 free counts as low, while 1000000, set further down, does not.
  winapi::test::SetDiskFree(u"\\", 999999, 100000000);
  EXPECT_EQ(IsStorageLow(u"\\full.mp4"), 1);
  CMediaProcessor recorder(nullptr, u"\\full.mp4", 4, OnBlock, &reports_);
  ASSERT_EQ(recorder.Open(), 1);
  Record(5);
  recorder.Close();
  EXPECT_EQ(reports_.Blocks(), 5);
  // Equal to the number of blocks, so the flag comes with each report and not just with the first.
  EXPECT_EQ(reports_.Low(), 5);
  // The recording itself went on.
  EXPECT_NEAR(Seconds(Probe("full.mp4")), 0.5, 0.15);
  winapi::test::SetDiskFree(u"\\", 1000000, 100000000);
  EXPECT_EQ(IsStorageLow(u"\\full.mp4"), 0);
  EXPECT_EQ(IsStorageLow(u""), 0);
  EXPECT_EQ(IsStorageLow(nullptr), 0);
}

TEST_F(RecorderTest, RefusalsLeaveNoFileBehind) {
  // No encoder makes AMR, QCELP, EVRC or MP3 sound; a file name without a container fails at
  // the writer; a phone without a microphone cannot capture.
  struct Case {
    const char* what;
    const char16_t* name;
    uint32_t type;
    UINT devices;
  } cases[] = {
      {"AMR narration", u"\\amr.mp4", 2, 1}, {"MP3 narration", u"\\mp3.mp4", 6, 1},
      {"no container", u"\\plain.txt", 4, 1}, {"no microphone", u"\\quiet.mp4", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    winapi::test::SetWaveInDevices(c.devices);
    CMediaProcessor recorder(nullptr, c.name, c.type, OnBlock, &reports_);
    EXPECT_EQ(recorder.Open(), 0);
    // Skips the leading backslash to get a name that Host accepts. Narrowing character by
    // character works because the names are plain ASCII.
    const std::u16string name(c.name + 1);
    EXPECT_FALSE(std::filesystem::exists(Host(std::string(name.begin(), name.end()))));
    // Close succeeds even though Open failed, so a caller need not remember whether the recording
    // started.
    EXPECT_EQ(recorder.Close(), 1);
  }
  // The last case left the phone without a microphone.
  winapi::test::SetWaveInDevices(1);
}

TEST(NarrationTables, FileTypesCodecsAndRates) {
  struct TypeCase {
    const char16_t* name;
    uint32_t type;
  } types[] = {
      {u"\\a\\clip.3GP", MakeTypeCode("3gp ")}, {u"x.mp4", MakeTypeCode("mp4 ")},
      {u"song.M4a", MakeTypeCode("m4a ")},      {u"voice.qcp", MakeTypeCode("qcp ")},
      {u"a.b.wmv", MakeTypeCode("wmv ")},       {u".mp3", MakeTypeCode("mp3 ")},
      {u"mp3", 16390},                          {u"name.mpeg", 16390},
      {u"noextension", 16390},                  {u"a.verylongextension", 16390},
      {nullptr, 16390},
  };
  for (const TypeCase& c : types) EXPECT_EQ(GetFileTypeByExt(c.name), c.type);

  // Indexed by narration type. Having a codec here does not mean that the type can be recorded:
  // types 2 and 6 have entries, yet Open refuses them.
  const uint32_t codecs[] = {MakeTypeCode("aac "), MakeTypeCode("aac "), MakeTypeCode("amrn"),
                             MakeTypeCode("qcp "), MakeTypeCode("aac "), MakeTypeCode("evrc"),
                             MakeTypeCode("mp3 "), MakeTypeCode("aac ")};
  for (uint32_t type = 0; type < 8; ++type) EXPECT_EQ(GetAudioCodec(type), codecs[type]) << type;

  // Each supported rate has its own bit, doubling from 1 for 8000 to 512 for 48000. Other rates
  // get the bit of 8000 and not that of the nearest rate, as 44000 shows.
  const uint32_t rates[][2] = {{8000, 1},   {11025, 2},  {12000, 4},  {16000, 8},
                               {22050, 16}, {24000, 32}, {32000, 64}, {36000, 128},
                               {44100, 256}, {48000, 512}, {44000, 1}, {0, 1}};
  for (const auto& rate : rates) EXPECT_EQ(GetSampleRateFlag(rate[0]), rate[1]) << rate[0];
}

}  // namespace
