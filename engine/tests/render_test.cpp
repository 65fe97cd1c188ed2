// Saving a storyboard as the save screen does: clips through the editor slots, the output
// interface from slot 13, its callback (slot 21) and StartRender (slot 22), slices on the
// message loop; the movie checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/entry_points.h"
#include "engine/interface.h"
#include "engine/parameters.h"
#include "engine/result.h"
#include "engine/sessions/preview_session.h"
#include "engine/sessions/storyboard_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/shell_manager.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace enginetest {
namespace {

typedef EngineInterface Ei;
typedef ClipItem Item;

template <typename... A>
MRESULT EditorSlot(Ei* self, uint32_t slot, A... args) {
  return shell::Slot(self, self, slot, args...);
}

struct Events {
  std::vector<uint32_t> events, values, positions, totals;
  MRESULT answer = 0;     // given to the second event 2, once a slice has written samples
  int running = 0;
  bool quitAtEnd = true;  // ends the test's message loop
};

MRESULT OnOutput(const uint32_t* record, void* context) {
  auto* e = static_cast<Events*>(context);
  const uint32_t event = record[kOutputEventWord];
  e->events.push_back(event);
  e->values.push_back(record[kOutputValueWord]);
  e->positions.push_back(record[kOutputPositionWord]);
  e->totals.push_back(record[kOutputTotalWord]);
  if (event == 4) {
    if (e->quitAtEnd) PostQuitMessage(0);
    return 0;
  }
  if (event == 2 && e->answer && ++e->running == 2) return e->answer;
  return 0;
}

double ProbeNumber(const std::map<std::string, std::string>& probe, const std::string& key) {
  auto it = probe.find(key);
  return it == probe.end() ? -1 : std::atof(it->second.c_str());
}

class RenderThroughSlots : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    std::filesystem::create_directories(root_ + "/work");
    ASSERT_NE(manager_ = shell::MakeManager(), nullptr);
    ASSERT_NE(editor_ = shell::Request(manager_, IID_EDITOR), nullptr);
    WCHAR folder[] = u"\\work";
    const EngineParamRecord settings = {folder, 1000, 10, nullptr, 50, 1, 2, 4, nullptr, 0};
    ASSERT_EQ(EngineSetTempDir(editor_, &settings), 0u);
  }
  void TearDown() override {
    // One release lets go of the session and every interface of it.
    if (output_) {
      EXPECT_EQ(EditorSlot(output_, kSlotRelease), 0u);
    } else if (editor_) {
      EXPECT_EQ(EditorSlot(editor_, kSlotRelease), 0u);
    }
    CompMgr::Destroy(manager_);
    DeviceRootTest::TearDown();
  }
  Item* Add(const std::u16string& name, uint32_t start, uint32_t end) {
    Item* item = nullptr;
    EXPECT_EQ(EditorSlot(editor_, 26, 1u, &item), 0u);
    EXPECT_EQ(EditorSlot(editor_, 62, item, (const WCHAR*)name.c_str()), 0u);
    EXPECT_EQ(EditorSlot(editor_, 28, item), 0u);
    EXPECT_EQ(EditorSlot(editor_, 75, item, start, end), 0u);
    return item;
  }
  // Two clips trimmed to 2000 and 1500 ms, output 320x240 at 15 frames a second.
  void BuildTwoClips(uint32_t width = 320, uint32_t height = 240) {
    Add(Link(Clip("wide.mp4"), "wide.mp4"), 500, 2500);
    Add(Link(Clip("tiny.mp4"), "tiny.mp4"), 300, 1800);
    StoryboardOutput output{4, 2, 1, 0, width, height, 384000, 15000, {}};
    ASSERT_EQ(EditorSlot(editor_, 22, (const StoryboardOutput*)&output), 0u);
  }
  MRESULT OpenOutput(uint32_t limit = 0) {
    const uint32_t request[5] = {4, 2, 1, 0, limit};
    return EditorSlot(editor_, 13, (const WCHAR*)u"\\out.mp4", request, &output_);
  }
  // Runs the save on the message loop until the render has ended.
  void Save(Events* events) {
    ASSERT_EQ(EditorSlot(output_, 21, (OutputCallback)OnOutput, (void*)events), 0u);
    ASSERT_EQ(EditorSlot(output_, 22, 5u), 0u);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  std::string OutPath() const { return root_ + "/out.mp4"; }

  CompManager* manager_ = nullptr;
  Ei* editor_ = nullptr;
  Ei* output_ = nullptr;
};

TEST_F(RenderThroughSlots, TwoClipsOfOtherSizesAndRatesBecomeOneMovie) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  BuildTwoClips();
  ASSERT_EQ(OpenOutput(), 0u);
  Events events;
  Save(&events);
  ASSERT_GE(events.events.size(), 2u);
  EXPECT_EQ(events.events.front(), 1u);
  EXPECT_EQ(events.events.back(), 4u);
  EXPECT_EQ(events.values.back(), 0u);

  const auto probe = Probe(OutPath());
  std::string video = "0", audio = "1";
  if (probe.count("streams.stream.0.codec_type") &&
      probe.at("streams.stream.0.codec_type") == "audio")
    std::swap(video, audio);
  EXPECT_EQ(probe.at("streams.stream." + video + ".codec_name"), "mpeg4");
  EXPECT_EQ(probe.at("streams.stream." + video + ".width"), "320");
  EXPECT_EQ(probe.at("streams.stream." + video + ".height"), "240");
  EXPECT_EQ(probe.at("streams.stream." + audio + ".codec_name"), "aac");
  const double total = 3.5;
  EXPECT_NEAR(ProbeNumber(probe, "streams.stream." + video + ".duration"), total, 1.0 / 15);
  EXPECT_NEAR(ProbeNumber(probe, "streams.stream." + audio + ".duration"), total, 0.050);
  std::string errors;
  EXPECT_EQ(testsupport::Run("ffmpeg -v error -i '" + OutPath() + "' -f null - 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
  // Nothing of the render is left in the working folder.
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/work"));
}

// On the manual clock every step counts as 1 ms, so a slice is 45 steps and only a 5 ms
// re-arm runs the next one: the save advances slice by slice as the clock is moved.
TEST_F(RenderThroughSlots, TheSaveRunsOneSlicePerRearmOnTheManualClock) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  BuildTwoClips();
  ASSERT_EQ(OpenOutput(), 0u);
  winapi::test::UseManualClock(true);
  Events events;
  events.quitAtEnd = false;
  ASSERT_EQ(EditorSlot(output_, 21, (OutputCallback)OnOutput, (void*)&events), 0u);
  ASSERT_EQ(EditorSlot(output_, 22, 5u), 0u);
  EXPECT_EQ(events.events, std::vector<uint32_t>{1});
  winapi::test::Advance(4);
  EXPECT_EQ(events.events.size(), 1u) << "a slice before its time";
  uint32_t info[kOutputInfoWords + 1] = {};
  std::vector<uint32_t> positions;
  for (int tick = 0; tick < 400 && events.events.back() != 4; ++tick) {
    const size_t before = events.events.size();
    winapi::test::Advance(tick ? 5 : 1);
    // Each re-arm runs one slice: one "running" notice, the last one followed by the end.
    ASSERT_GT(events.events.size(), before) << "tick " << tick;
    EXPECT_EQ(events.events[before], 2u) << "tick " << tick;
    EXPECT_EQ(events.events.size(), before + (events.events.back() == 4 ? 2 : 1)) << "tick " << tick;
    ASSERT_EQ(EditorSlot(output_, 9, (void*)info, uintptr_t(0)), 0u);
    positions.push_back(info[20]);
  }
  winapi::test::UseManualClock(false);
  ASSERT_EQ(events.events.back(), 4u);
  EXPECT_EQ(events.values.back(), 0u);
  EXPECT_EQ(info[kOutputStateWord], 4u);
  // A step writes one picture: the first slice's 45 steps are 3 s at 15 frames a second, and
  // a second slice finishes the 3.5 s.
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0], 3000u);
  EXPECT_GE(positions[1], 3400u);
  // The callback hears the same progress: each slice's notice the position reached by the slice
  // before, over the total, and the end the whole.
  ASSERT_EQ(events.positions.size(), 4u);
  EXPECT_EQ(events.positions[1], 0u);
  EXPECT_EQ(events.positions[2], positions[0]);
  EXPECT_EQ(events.positions[3], events.totals[3]);
  EXPECT_EQ(events.totals[2], 3500u);
  ASSERT_EQ(EditorSlot(output_, kSlotRelease), 0u);
  output_ = editor_ = nullptr;
  const auto probe = Probe(OutPath());
  EXPECT_NEAR(ProbeNumber(probe, "format.duration"), 3.5, 0.1);
  std::string errors;
  EXPECT_EQ(testsupport::Run("ffmpeg -v error -i '" + OutPath() + "' -f null - 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
}

TEST_F(RenderThroughSlots, CancelDeletesTheOutputAndStopFinishesIt) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    MRESULT answer;
    bool kept;
  } cases[] = {{0x801F7, false}, {0x801F6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TearDown();
    SetUp();
    // Long enough for several slices.
    for (int i = 0; i < 3; ++i) Add(Link(Clip("wide.mp4"), "wide" + std::to_string(i) + ".mp4"), 0, 3000);
    BuildTwoClips();
    ASSERT_EQ(OpenOutput(), 0u);
    Events events;
    events.answer = c.answer;
    Save(&events);
    EXPECT_EQ(events.events.back(), 4u);
    EXPECT_EQ(events.values.back(), c.answer);
    // The output object lets go of the file when it is released.
    ASSERT_EQ(EditorSlot(output_, kSlotRelease), 0u);
    output_ = editor_ = nullptr;
    EXPECT_EQ(std::filesystem::exists(OutPath()), c.kept);
    if (c.kept) {
      std::string errors;
      EXPECT_EQ(testsupport::Run("ffprobe -v error '" + OutPath() + "' 2>&1", &errors), 0);
      EXPECT_EQ(errors, "");
    }
  }
}

TEST_F(RenderThroughSlots, SizeLimitEndsTheSaveWithAFinishedFile) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  BuildTwoClips();
  ASSERT_EQ(OpenOutput(40000), 0u);
  Events events;
  Save(&events);
  EXPECT_EQ(events.values.back(), 0x80191u);
  ASSERT_EQ(EditorSlot(output_, kSlotRelease), 0u);
  output_ = editor_ = nullptr;
  ASSERT_TRUE(std::filesystem::exists(OutPath()));
  EXPECT_LE(std::filesystem::file_size(OutPath()), 40000u);
  const auto probe = Probe(OutPath());
  EXPECT_LT(ProbeNumber(probe, "format.duration"), 3.0);
}

TEST_F(RenderThroughSlots, AFullDiskEndsTheSaveWithItsCode) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  BuildTwoClips();
  ASSERT_EQ(OpenOutput(), 0u);
  // Full while writing samples, and full just before the movie's index is written.
  for (int64_t room : {20000, 150000}) {
    SCOPED_TRACE(room);
    if (room != 20000) {
      TearDown();
      SetUp();
      BuildTwoClips();
      ASSERT_EQ(OpenOutput(), 0u);
    }
    winapi::test::DiskFullAfter(room);
    Events events;
    Save(&events);
    winapi::test::ClearFaults();
    EXPECT_EQ(events.events.back(), 4u);
    EXPECT_NE(events.values.back(), 0u);
    EXPECT_NE(events.values.back(), 0x80191u);
  }
}

TEST_F(RenderThroughSlots, RefusesWhatItCannotRenderYet) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // An output size CheckOutputSize refuses.
  BuildTwoClips(300, 200);
  EXPECT_EQ(OpenOutput(), ER_NOT_ALLOWED);
  EXPECT_FALSE(std::filesystem::exists(OutPath()));
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::FixtureDir("render-tool");
    std::filesystem::copy_file(Clip("wide.mp4"), dir_ + "/wide.mp4",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(Clip("tiny.mp4"), dir_ + "/tiny.mp4",
                               std::filesystem::copy_options::overwrite_existing);
  }
  int Render(const std::string& options, const std::string& storyboard, std::string* out) {
    testsupport::WriteFile(dir_ + "/board.txt",
                           std::vector<uint8_t>(storyboard.begin(), storyboard.end()));
    return testsupport::Run(testsupport::BinDir() + "/render " + options + " '" + dir_ + "/board.txt' '" + dir_ +
                                "/out.3gp' 2>&1",
                            out);
  }
  std::string dir_;
};

TEST_F(RenderTool, SavesAndSaysWhatItWrote) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string out;
  ASSERT_EQ(Render("--no-smart --size 176x144 --fps 10",
                   "# two clips\nvideo wide.mp4 trim 500 2500\nvideo tiny.mp4 trim 0 1000 mute\n",
                   &out),
            0)
      << out;
  EXPECT_NE(out.find("clip 0 transcode\nclip 1 transcode\n"), std::string::npos) << out;
  EXPECT_NE(out.find("render: 100%"), std::string::npos) << out;
  const size_t at = out.find("out.3gp duration ");
  ASSERT_NE(at, std::string::npos) << out;
  unsigned duration = 0, video = 0, audio = 0, bytes = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "out.3gp duration %u video %u audio %u bytes %u",
                        &duration, &video, &audio, &bytes),
            4)
      << out;
  EXPECT_NEAR(double(duration), 3000.0, 100.0);
  EXPECT_EQ(video, 30u);  // 10 frames a second
  // The muted clip's second is silence, still written: the sound lasts the movie.
  EXPECT_NEAR(audio * 1024.0 / 44.1, 3000.0, 50.0);
  EXPECT_EQ(bytes, std::filesystem::file_size(dir_ + "/out.3gp"));
  const auto probe = Probe(dir_ + "/out.3gp");
  EXPECT_EQ(probe.at("format.nb_streams"), "2");
}

// ffmpeg's hash of every sample of the stream kind ("v" or "a"), as one text.
std::string SampleHashes(const std::string& path, const std::string& kind) {
  std::string out;
  testsupport::Run("ffmpeg -v error -i '" + path + "' -map 0:" + kind +
                       " -c copy -f framemd5 - | grep -v '^#' | cut -d, -f5,6",
                   &out);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

// ffmpeg's MD5 of every decoded picture in decoding order; empty when ffmpeg says anything.
std::vector<std::string> PictureHashes(const std::string& path) {
  std::string out;
  if (testsupport::Run("ffmpeg -v error -i '" + path + "' -map 0:v -fps_mode passthrough -f framemd5 - 2>&1", &out))
    return {};
  std::vector<std::string> hashes;
  for (const std::string& line : Lines(out)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] < '0' || line[0] > '9') return {};
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

// Where the run `part` of `whole` starts, -1 when it is not in it.
long Find(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
  if (part.empty()) return -1;
  for (size_t i = 0; i + part.size() <= whole.size(); ++i)
    if (std::equal(part.begin(), part.end(), whole.begin() + long(i))) return long(i);
  return -1;
}

std::vector<std::string> Slice(const std::vector<std::string>& v, size_t from, size_t to) {
  return {v.begin() + long(std::min(from, v.size())), v.begin() + long(std::min(to, v.size()))};
}

TEST_F(RenderTool, ALoneMatchingClipIsCopiedSampleForSample) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string source = dir_ + "/match.mp4";
  std::filesystem::copy_file(Clip("match.mp4"), source,
                             std::filesystem::copy_options::overwrite_existing);
  struct Case {
    std::string line, how;
  } cases[] = {{"video match.mp4\n", "clip 0 copy"},
               // Trimmed on a key frame: still a copy.
               {"video match.mp4 trim 1000 4000\n", "clip 0 copy"},
               // Inside a group of pictures: encoded up to the next key frame, then copied.
               {"video match.mp4 trim 500 4000\n", "clip 0 copy"}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(Render("--no-smart", c.line, &out), 0) << out;
    EXPECT_NE(out.find(c.how + "\n"), std::string::npos) << out;
    std::string errors;
    EXPECT_EQ(testsupport::Run("ffmpeg -v error -i '" + dir_ + "/out.3gp' -f null - 2>&1", &errors), 0);
    EXPECT_EQ(errors, "") << c.line;
  }
  std::string out;
  // From the key frame at 1000 ms on, the samples are the source's.
  ASSERT_EQ(Render("--no-smart", "video match.mp4 trim 500 4000\n", &out), 0) << out;
  const std::vector<std::string> trimmed = Lines(SampleHashes(dir_ + "/out.3gp", "v"));
  const std::vector<std::string> all = Lines(SampleHashes(source, "v"));
  EXPECT_EQ(Find(trimmed, Slice(all, 15, 60)), 8) << "eight pictures at 15 a second from 500 to 1000 ms";
  ASSERT_EQ(Render("--no-smart", "video match.mp4\n", &out), 0) << out;
  const std::string video = SampleHashes(source, "v"), audio = SampleHashes(source, "a");
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(SampleHashes(dir_ + "/out.3gp", "v"), video);
  EXPECT_EQ(SampleHashes(dir_ + "/out.3gp", "a"), audio);
  // The copied sound keeps the source's coder start-up, and skips it as the source does.
  auto sound = [](const std::string& file, const std::string& key) {
    const auto probe = Probe(file);
    for (int i = 0; i < 2; ++i) {
      const std::string at = "streams.stream." + std::to_string(i) + ".";
      auto type = probe.find(at + "codec_type");
      if (type != probe.end() && type->second == "audio" && probe.count(at + key))
        return std::stod(probe.at(at + key));
    }
    return -1.0;
  };
  EXPECT_NEAR(sound(dir_ + "/out.3gp", "start_time"), 0.0, 1e-6);
  EXPECT_NEAR(sound(dir_ + "/out.3gp", "duration"), sound(source, "duration"), 0.001);
}

class SmartRender : public RenderTool {
 protected:
  void SetUp() override {
    RenderTool::SetUp();
    for (const char* name : {"smart_a.mp4", "smart_b.mp4", "smart_12fps.mp4", "smart_dp.mp4", "smart_qpel.mp4",
                             "smart_mq.mp4", "smart_h263.3gp"})
      std::filesystem::copy_file(Clip(name), dir_ + "/" + name, std::filesystem::copy_options::overwrite_existing);
  }
  std::string Out() const { return dir_ + "/out.3gp"; }
  std::string Source(const std::string& name) const { return dir_ + "/" + name; }
  void ExpectCleanDecode(const std::string& what) {
    std::string errors;
    EXPECT_EQ(testsupport::Run("ffmpeg -v error -i '" + Out() + "' -f null - 2>&1", &errors), 0);
    EXPECT_EQ(errors, "") << what;
  }
};

// Clips trimmed inside their groups of pictures: each is encoded up to its next key frame,
// then copied: from there every sample is the source's, byte for byte.
TEST_F(SmartRender, TrimmedClipsAreCopiedFromTheirNextKeyFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string out;
  ASSERT_EQ(Render("--size 176x144 --fps 30", "video smart_a.mp4 trim 300 2500\nvideo smart_b.mp4 trim 700 3000\n", &out),
            0)
      << out;
  EXPECT_NE(out.find("clip 0 copy\nclip 1 copy\n"), std::string::npos) << out;
  ExpectCleanDecode("copied clips");
  const std::vector<std::string> samples = Lines(SampleHashes(Out(), "v"));
  const std::vector<std::string> a = Lines(SampleHashes(Source("smart_a.mp4"), "v"));
  const std::vector<std::string> b = Lines(SampleHashes(Source("smart_b.mp4"), "v"));
  // Key frames at 500 and 1000 ms: pictures 15 and 30; the trims end at 2500 and 3000 ms.
  const long atA = Find(samples, Slice(a, 15, 75)), atB = Find(samples, Slice(b, 30, 90));
  EXPECT_EQ(atA, 6) << "six pictures encoded from 300 to 500 ms, then the copy";
  EXPECT_EQ(atB, 6 + 60 + 9) << "then nine pictures from 700 to 1000 ms";
  EXPECT_EQ(samples.size(), 6u + 60 + 9 + 60);
  const std::vector<std::string> pictures = PictureHashes(Out());
  EXPECT_EQ(Find(pictures, Slice(PictureHashes(Source("smart_a.mp4")), 15, 75)), 6);
  EXPECT_EQ(Find(pictures, Slice(PictureHashes(Source("smart_b.mp4")), 30, 90)), 75);
}

// Each clip beside two copied ones: converted clips decode to the source's pictures;
// clips the converter cannot carry are encoded again.
TEST_F(SmartRender, ClipsAreCopiedConvertedOrTranscoded) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    std::string line, how;
    bool samePictures;
  } cases[] = {
      {"video smart_12fps.mp4", "convert", true},  // another time-increment width: re-timed
      {"video smart_dp.mp4 trim 200 2000", "convert", true},
      {"video smart_qpel.mp4", "transcode", false},
      {"video smart_mq.mp4", "transcode", false},
      {"video smart_h263.3gp", "transcode", false},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(Render("--size 176x144 --fps 30", "video smart_a.mp4\n" + c.line + "\nvideo smart_b.mp4\n", &out), 0)
        << out;
    EXPECT_NE(out.find("clip 0 copy\nclip 1 " + c.how + "\nclip 2 copy\n"), std::string::npos) << c.line << "\n" << out;
    ExpectCleanDecode(c.line);
    if (!c.samePictures) continue;
    const std::string name = c.line.substr(6, c.line.find(".mp4") - 2);
    const std::vector<std::string> source = PictureHashes(Source(name));
    const size_t from = c.line.find("trim") == std::string::npos ? 0 : 15;  // the key frame after 200 ms
    EXPECT_GE(Find(PictureHashes(Out()), Slice(source, from, source.size())), 90) << c.line;
  }
}

// Damaged pictures of a converted clip end their packets' passes; the save goes on and the
// movie stays readable.
TEST_F(SmartRender, DamagedConvertedPicturesDoNotStopTheSave) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::vector<uint8_t> bytes = testsupport::ReadFile(Source("smart_dp.mp4"));
  ASSERT_GT(bytes.size(), 3000u);
  // The sample data lies in front of the movie box: every 53rd byte of its middle damaged.
  uint32_t seed = 7;
  for (size_t i = bytes.size() / 4; i < bytes.size() / 2; i += 53) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = uint8_t(seed >> 16);
  }
  testsupport::WriteFile(dir_ + "/damaged.mp4", bytes);
  std::string out;
  ASSERT_EQ(Render("--size 176x144 --fps 30", "video smart_a.mp4\nvideo damaged.mp4\n", &out), 0) << out;
  EXPECT_NE(out.find("clip 1 convert\n"), std::string::npos) << out;
  std::string errors;
  EXPECT_EQ(testsupport::Run("ffprobe -v error '" + Out() + "' 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
}

// Clips played at another speed keep their pictures and take the output's times; a clip
// sped up past the output's frame rate is encoded again.
TEST_F(SmartRender, ClipsAtAnotherSpeedAreRetimed) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string out;
  ASSERT_EQ(Render("--size 176x144 --fps 30",
                   "video smart_a.mp4\nvideo smart_b.mp4 trim 1000 2000 speed 2\n"
                   "video smart_12fps.mp4 speed 129\nvideo smart_b.mp4 speed 129\n",
                   &out),
            0)
      << out;
  EXPECT_NE(out.find("clip 0 copy\nclip 1 copy\nclip 2 convert\nclip 3 transcode\n"), std::string::npos) << out;
  ExpectCleanDecode("clips at other speeds");
  std::string errors;
  EXPECT_EQ(testsupport::Run("ffprobe -v error '" + Out() + "' 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
  const std::vector<std::string> pictures = PictureHashes(Out());
  const std::vector<std::string> b = PictureHashes(Source("smart_b.mp4"));
  const std::vector<std::string> slow = PictureHashes(Source("smart_12fps.mp4"));
  ASSERT_EQ(b.size(), 90u);
  EXPECT_EQ(Find(pictures, Slice(b, 30, 60)), 90) << "one second of smart_b after three of smart_a";
  EXPECT_EQ(Find(pictures, slow), 120) << "then every picture of the 12 frames/s clip";
  // Output times: smart_b's thirty pictures four times as far apart (4 s), then the 12 frames/s
  // clip at 24 a second from 7 s (source times are whole milliseconds: 4 ms slack slowed down).
  std::string times;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" +
                                 Out() + "'",
                             &times),
            0);
  const std::vector<std::string> t = Lines(times);
  ASSERT_GT(t.size(), 145u);
  EXPECT_NEAR(std::stod(t[90]), 3.0, 0.002);
  EXPECT_NEAR(std::stod(t[91]) - std::stod(t[90]), 4 / 30.0, 0.004);
  EXPECT_NEAR(std::stod(t[119]), 3.0 + 29 * 4 / 30.0, 0.004);
  EXPECT_NEAR(std::stod(t[120]), 7.0, 0.002);
  EXPECT_NEAR(std::stod(t[121]) - std::stod(t[120]), 1 / 24.0, 0.002);
}

// Below the clips' frame rate, copied samples are never dropped.
TEST_F(SmartRender, CopiedClipsKeepEverySampleAtALowerOutputRate) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string out;
  ASSERT_EQ(Render("--size 176x144 --fps 15", "video smart_a.mp4\nvideo smart_b.mp4\n", &out), 0) << out;
  EXPECT_NE(out.find("clip 0 copy\nclip 1 copy\n"), std::string::npos) << out;
  ExpectCleanDecode("15 frames a second");
  std::vector<std::string> expected = Lines(SampleHashes(Source("smart_a.mp4"), "v"));
  const std::vector<std::string> b = Lines(SampleHashes(Source("smart_b.mp4"), "v"));
  expected.insert(expected.end(), b.begin(), b.end());
  // The first sample of each clip carries the clip's own configuration, which the output
  // holds once in its track description instead.
  const std::vector<std::string> samples = Lines(SampleHashes(Out(), "v"));
  ASSERT_EQ(samples.size(), expected.size());
  EXPECT_EQ(Slice(samples, 1, 90), Slice(expected, 1, 90));
  EXPECT_EQ(Slice(samples, 91, 180), Slice(expected, 91, 180));
}

TEST_F(RenderTool, BadInputAndCancelLeaveNoMovie) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    std::string options, storyboard, says;
    int status;
  } cases[] = {
      {"--size 300x200", "video wide.mp4\n", "engine code 0x80002", 1},
      {"", "video wide.mp4\nvideo tiny.mp4 trim 5\n", "board.txt:2:", 1},
      {"", "video missing.mp4\n", "cannot read", 1},
      {"--fps 0", "video wide.mp4\n", "--fps", 1},
      {"--cancel-at 500", "video wide.mp4\nvideo tiny.mp4\n", "cancelled", 3},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ + "/out.3gp");
    std::string out;
    const int status = Render(c.options, c.storyboard, &out);
    EXPECT_EQ(status, c.status) << c.options << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.3gp")) << c.options;
  }
}


TEST_F(RenderTool, SigintCancelsWithoutLeavingAMovie) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string board;
  for (int i = 0; i < 40; ++i) board += "video wide.mp4\n";
  testsupport::WriteFile(dir_ + "/long.txt", std::vector<uint8_t>(board.begin(), board.end()));
  std::string out;
  // A background job starts with SIGINT ignored: the signal goes once render has its handler
  // (a loaded machine or a sanitizer build can take longer than the pause to get there).
  const int status = testsupport::Run(
      "(" + testsupport::BinDir() + "/render '" + dir_ + "/long.txt' '" + dir_ + "/out.3gp' & pid=$!; i=0; "
      "while [ $i -lt 200 ]; do m=$(awk '/^SigCgt/{print $2}' /proc/$pid/status); "
      "[ -n \"$m\" ] && [ $((0x$m & 2)) -ne 0 ] && break; sleep 0.05; i=$((i+1)); done; "
      "sleep 0.3; kill -INT $pid; wait $pid) 2>&1",
      &out);
  EXPECT_EQ(status, 3) << out;
  EXPECT_NE(out.find("cancelled"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.3gp"));
}


TEST_F(RenderTool, CorruptSamplesDoNotStopTheSave) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // Every 97th byte of the middle third of the file overwritten.
  std::vector<uint8_t> bytes = testsupport::ReadFile(Clip("wide.mp4"));
  uint32_t seed = 3;
  for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 97) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = uint8_t(seed >> 16);
  }
  testsupport::WriteFile(dir_ + "/corrupt.mp4", bytes);
  std::string out;
  // 1001 ms: a movie whose end is no whole number of sound samples.
  ASSERT_EQ(Render("--no-smart", "video corrupt.mp4\nvideo tiny.mp4 trim 0 1001\n", &out), 0) << out;
  std::string errors;
  EXPECT_EQ(testsupport::Run("ffprobe -v error '" + dir_ + "/out.3gp' 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace enginetest
