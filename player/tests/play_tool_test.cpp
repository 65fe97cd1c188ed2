// play on clips ffmpeg makes, on the manual clock: the sound heard is ffmpeg's decode from the
// time of its first block, every picture is read once at ffprobe's time, and each picture is
// read between 41 ms before and 1 ms after its sound is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "player/tests/clips.h"
#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The list's lines of one kind: their second and third numbers.
std::vector<std::pair<long, long>> ListLines(const std::string& path, const std::string& kind) {
  std::ifstream in(path);
  std::vector<std::pair<long, long>> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string k;
    long a = 0, b = 0, c = 0;
    words >> k >> a >> b >> c;
    if (k == kind) out.push_back(kind == "a" ? std::make_pair(a, c) : std::make_pair(a, b));
  }
  return out;
}

// The clips of testsrc at 25 pictures a second and a 300 Hz sine that the tests play, and
// ffmpeg's options for each.
const struct {
  const char* name;
  bool pictures, sound;
  const char* options;
} kToolClips[] = {
    {"stereo44.mp4", true, true, "-t 2 -c:v mpeg4 -g 25 -c:a aac -aac_pns 0 -ar 44100 -ac 2 -use_editlist 0"},
    {"mono48.mp4", true, true, "-t 2 -c:v mpeg4 -g 25 -c:a aac -aac_pns 0 -ar 48000 -ac 1 -use_editlist 0"},
    {"stereo22.mp4", true, true, "-t 2 -c:v mpeg4 -g 25 -c:a aac -aac_pns 0 -ar 22050 -ac 2 -use_editlist 0"},
    // 3 seconds with a key frame each second: the seek and command tests both play it.
    {"keys.mp4", true, true, "-t 3 -c:v mpeg4 -g 25 -c:a aac -ar 44100 -ac 2 -use_editlist 0"},
    {"pictures.mp4", true, false, "-t 2 -c:v mpeg4"},
    {"sound.m4a", false, true, "-t 2 -c:a aac -ar 48000 -ac 1 -use_editlist 0"},
    {"whole.mp4", true, true, "-t 3 -c:v mpeg4 -g 25 -c:a aac -use_editlist 0 -movflags +faststart"},
    {"absurd_sound.mp4", true, true, "-t 2 -c:v mpeg4 -g 25 -c:a aac -ac 1 -use_editlist 0"},
};

// A copy at `path` of the clip `name` of kToolClips. They are made once per build folder, all
// in one ffmpeg run (a start of ffmpeg costs more here than these clips).
bool ToolClip(const std::string& name, const std::string& path) {
  static const std::string dir = testsupport::CacheDir("play-tool-clips");
  static const bool made = [] {
    std::vector<testsupport::LavfiFile> files;
    for (const auto& clip : kToolClips)
      files.push_back({dir + "/" + clip.name, clip.pictures ? "testsrc=size=176x144:rate=25" : "",
                       clip.sound ? "sine=frequency=300" : "", clip.options});
    const std::vector<bool> each = testsupport::MakeLavfiFiles(files);
    return std::find(each.begin(), each.end(), false) == each.end();
  }();
  const std::vector<uint8_t> bytes = testsupport::ReadFile(dir + "/" + name);
  return made && !bytes.empty() && testsupport::WriteFile(path, bytes);
}

class PlayToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool haveFfmpeg = testsupport::Run("ffmpeg -version > /dev/null 2>&1") == 0;  // once a process
    if (!haveFfmpeg) GTEST_SKIP() << "no ffmpeg";
    dir_ = testsupport::FixtureDir("play_tool");
  }
  std::string dir_;
};

TEST_F(PlayToolTest, SoundAndPicturesMatchFfmpegAndStayInStep) {
  // Their sound: 44.1 kHz stereo, 48 kHz mono, 22.05 kHz stereo (kToolClips). One ffmpeg run
  // decodes the three clips and the three WAV files of ours: a process start costs more here
  // than a clip's decode.
  const struct {
    const char* name;
  } cases[] = {{"stereo44.mp4"}, {"mono48.mp4"}, {"stereo22.mp4"}};
  for (const auto& c : cases) ASSERT_TRUE(ToolClip(c.name, dir_ + "/" + c.name)) << c.name;
  std::string outs[3], decode = "ffmpeg -v error -y", maps;
  for (size_t k = 0; k < 3; ++k) {
    const std::string clip = dir_ + "/" + cases[k].name;
    ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --wav '" + clip +
                                   ".wav' --list '" + clip + ".txt'",
                               &outs[k]),
              0)
        << cases[k].name;
    decode += " -i '" + clip + ".wav' -i '" + clip + "'";
    maps += " -map " + std::to_string(2 * k) + ":a -f s16le '" + clip + ".ours.raw' -map " + std::to_string(2 * k + 1) +
            ":a -f s16le '" + clip + ".ref.raw'";
  }
  std::string said;
  ASSERT_EQ(testsupport::Run(decode + maps + " 2>&1", &said), 0) << said;
  EXPECT_EQ(said, "");
  for (size_t k = 0; k < 3; ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.name);
    const std::string clip = dir_ + "/" + c.name, list = clip + ".txt";
    const std::string& out = outs[k];
    // The list: pictures with their times, sound blocks with theirs.
    std::ifstream in(list);
    std::vector<long> pictureTimes;
    long firstSound = -1;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string kind;
      long a = 0, b = 0, time = 0;
      words >> kind >> a >> b >> time;
      if (kind == "v") pictureTimes.push_back(b);
      if (kind == "a" && firstSound < 0) firstSound = time;
    }
    // One ffprobe run: the sound's rate and channels, then the pictures' packet times.
    std::string probe;
    testsupport::Run("ffprobe -v error -show_entries stream=codec_type,sample_rate,channels:packet=stream_index,pts_time "
                     "-of csv=p=0 '" + clip + "'",
                     &probe);
    std::vector<long> expected;
    long sampleRate = 0, channels = 0;
    std::istringstream rows(probe);
    for (std::string row; std::getline(rows, row);) {
      if (row.rfind("audio,", 0) == 0) std::sscanf(row.c_str(), "audio,%ld,%ld", &sampleRate, &channels);
      if (row.rfind("0,", 0) == 0) expected.push_back(std::lround(std::stod(row.substr(2)) * 1000));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(pictureTimes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(pictureTimes[i], expected[i], 1) << i;

    // The sound from its first sample against ffmpeg's decode at offset 0: a track with no
    // account of the coder's start-up shows it, as ffmpeg does.
    EXPECT_EQ(firstSound, 0);
    const std::vector<int16_t> a = testsupport::ReadPcm16(clip + ".ours.raw"), r = testsupport::ReadPcm16(clip + ".ref.raw");
    ASSERT_GT(a.size(), size_t(sampleRate));
    double signal = 0, noise = 0;
    for (size_t i = 0; i < a.size() && i < r.size(); ++i) {
      signal += double(r[i]) * r[i];
      noise += double(r[i] - a[i]) * (r[i] - a[i]);
    }
    const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
    std::printf("[ snr      ] %s: %.1f dB against ffmpeg at offset 0\n", c.name, snr);
    // Noise substitution is off in these clips: its noise is each decoder's own draw, which
    // no two decoders share (with it on, every pair of decoders meets at about 75 dB).
    EXPECT_GE(snr, 80.0);

    // "pictures N, sound M ms, underflows U, sync offsets LO..HI ms"
    long pictures = 0, ms = 0, underflows = 0, lo = 0, hi = 0;
    ASSERT_EQ(std::sscanf(out.substr(out.rfind("pictures")).c_str(),
                          "pictures %ld, sound %ld ms, underflows %ld, sync offsets %ld..%ld", &pictures, &ms,
                          &underflows, &lo, &hi),
              5);
    EXPECT_EQ(pictures, long(expected.size()));
    EXPECT_EQ(underflows, 0);
    EXPECT_GE(lo, -41);
    EXPECT_LE(hi, 1);
  }
}

TEST_F(PlayToolTest, SeekStartsBothTracksThereAndLatenessJumpsToKeyFrames) {
  const std::string clip = dir_ + "/keys.mp4", list = dir_ + "/keys.txt", wav = dir_ + "/keys.wav";
  ASSERT_TRUE(ToolClip("keys.mp4", clip));
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --seek 1000 --wav '" + wav + "' --list '" +
                             list + "' > /dev/null"),
            0);
  const auto pictures = ListLines(list, "v"), sound = ListLines(list, "a");
  ASSERT_FALSE(pictures.empty());
  ASSERT_FALSE(sound.empty());
  EXPECT_EQ(pictures[0].second, 1000);
  EXPECT_NEAR(sound[0].second, 1000, 1);

  // A slow decoder (150 ms a picture) falls behind; the reads jump to key frames.
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --late 150 --list '" + list + "' > /dev/null"),
            0);
  std::string probe;
  testsupport::Run("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" + clip + "'",
                   &probe);
  std::vector<long> keys;
  std::istringstream rows(probe);
  for (std::string row; std::getline(rows, row);)
    if (row.find(",K") != std::string::npos) keys.push_back(std::lround(std::stod(row) * 1000));
  const auto late = ListLines(list, "v");
  int jumps = 0;
  for (size_t i = 1; i < late.size(); ++i) {
    if (late[i].second - late[i - 1].second <= 80) continue;  // the next picture, or nearly
    ++jumps;
    bool onKey = false;
    for (long k : keys) onKey = onKey || std::labs(k - late[i].second) <= 1;
    EXPECT_TRUE(onKey) << late[i].second;
  }
  EXPECT_GE(jumps, 1);
}

// H.263 with AMR-NB in 3GP: the sound heard is the reference decoder's, sample for sample.
TEST_F(PlayToolTest, AmrSoundIsTheReferenceDecode) {
  const std::string clip = cliptest::Clip("h263amr.3gp");
  if (clip.empty()) GTEST_SKIP() << "no AMR clip";
  const std::vector<int16_t> reference = cliptest::ReferenceAmrDecode(cliptest::Clip("amr.amr"));
  if (reference.empty()) GTEST_SKIP() << "no reference AMR decoder";
  const std::string wav = dir_ + "/amr.wav", list = dir_ + "/amr.txt";
  std::string out;
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --wav '" + wav + "' --list '" + list + "'", &out), 0);
  std::string pcm;
  testsupport::Run("ffmpeg -v error -i '" + wav + "' -f s16le -", &pcm);
  const std::vector<int16_t> ours = Samples(pcm);
  const auto sound = ListLines(list, "a");
  ASSERT_FALSE(sound.empty());
  const size_t skip = size_t(sound[0].second) * 8;  // 8 kHz mono
  ASSERT_GT(ours.size(), 8000u);
  ASSERT_LE(skip + ours.size(), reference.size());
  EXPECT_TRUE(std::equal(ours.begin(), ours.end(), reference.begin() + long(skip)));
  EXPECT_NE(out.find("underflows 0"), std::string::npos) << out;
}

TEST_F(PlayToolTest, PicturesOnlyAndSoundOnly) {
  const std::string pictures = dir_ + "/pictures.mp4", sound = dir_ + "/sound.m4a";
  ASSERT_TRUE(ToolClip("pictures.mp4", pictures));
  ASSERT_TRUE(ToolClip("sound.m4a", sound));
  std::string out;
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + pictures + "' --clock manual --wav '" + pictures + ".wav'", &out), 0);
  EXPECT_NE(out.find("pictures 50, sound 0 ms"), std::string::npos) << out;
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + sound + "' --clock manual --wav '" + sound + ".wav'", &out), 0);
  long count = -1, ms = 0;
  ASSERT_EQ(std::sscanf(out.substr(out.rfind("pictures")).c_str(), "pictures %ld, sound %ld ms", &count, &ms), 2);
  EXPECT_EQ(count, 0);
  EXPECT_NEAR(ms, 2000, 50);  // all of it, the first frame of priming aside
}

// Cut short, a movie plays up to the cut; damaged anywhere, it plays or is refused, never crashes.
// On the real clock a 3 s clip ends within 10 % of its length, every picture is drawn within a
// frame period of its sound, and the sound is the manual clock's unless the device ran dry.
// A loaded machine can hold the worker back for longer than a frame, so a run that misses
// the timing is tried again (twice at most); the sound is compared on every run. The tool's
// main loop waits for the player's end instead of polling: it wakes a few times, not every
// few milliseconds, and returns soon after the end report.
TEST_F(PlayToolTest, OnTheRealClockAClipEndsOnTimeInStepWithItsSound) {
  const std::string clip = dir_ + "/real15.mp4", manualWav = dir_ + "/real15-manual.wav";
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
                             "sine=frequency=300 -t 3 -c:v mpeg4 -g 15 -c:a aac -aac_pns 0 -ar 22050 -ac 1 "
                             "-use_editlist 0 '" + clip + "'"),
            0);
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --step 10 --headless --wav '" + manualWav +
                             "' > /dev/null"),
            0);
  const std::vector<uint8_t> manualSound = testsupport::ReadFile(manualWav);
  ASSERT_GT(manualSound.size(), 22050u * 2 * 2);
  const long framePeriod = 1000 / 15 + 1;
  bool onTime = false;
  for (int attempt = 0; attempt < 3 && !onTime; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string wav = dir_ + "/real15.wav", list = dir_ + "/real15.txt";
    std::string out;
    ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --headless --wav '" + wav + "' --list '" + list + "'",
                               &out),
              0);
    long pictures = 0, ms = 0, underflows = 0, lo = 0, hi = 0, wakes = -1;
    ASSERT_EQ(std::sscanf(out.substr(out.rfind("pictures")).c_str(),
                          "pictures %ld, sound %ld ms, underflows %ld, sync offsets %ld..%ld ms, main loop woke %ld",
                          &pictures, &ms, &underflows, &lo, &hi, &wakes),
              6);
    EXPECT_EQ(pictures, 45);
    EXPECT_LE(wakes, 30);
    if (underflows == 0)
      EXPECT_TRUE(testsupport::ReadFile(wav) == manualSound) << "the real clock's sound differs from the manual one's";
    else
      std::printf("[ note     ] %ld underflows: the sound is not compared with the manual run's\n", underflows);
    long ended = -1;  // the tick of the end report (state 2)
    for (const auto& [tick, state] : ListLines(list, "s"))
      if (state == 2) ended = tick;
    ASSERT_GE(ended, 0) << "no end report";
    const auto returned = ListLines(list, "end");
    ASSERT_EQ(returned.size(), 1u);
    std::printf("[ real     ] ended at %ld ms, returned at %ld ms, sync offsets %ld..%ld ms\n", ended,
                returned[0].first, lo, hi);
    onTime = ended >= 2900 && ended <= 3300 && returned[0].first - ended <= 250 && lo >= -framePeriod &&
             hi <= framePeriod;
  }
  EXPECT_TRUE(onTime) << "three runs on the real clock missed the end time or a picture's sound";
}

TEST_F(PlayToolTest, TruncatedAndDamagedMovies) {
  const std::string clip = dir_ + "/whole.mp4";
  ASSERT_TRUE(ToolClip("whole.mp4", clip));
  const std::vector<uint8_t> whole = testsupport::ReadFile(clip);
  const std::string cut = dir_ + "/cut.mp4";
  testsupport::WriteFile(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 6 / 10));
  std::string out;
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + cut + "' --clock manual --wav '" + cut + ".wav'", &out), 0);
  long pictures = 0;
  ASSERT_EQ(std::sscanf(out.substr(out.rfind("pictures")).c_str(), "pictures %ld", &pictures), 1);
  EXPECT_GT(pictures, 20);
  EXPECT_LT(pictures, 75);
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::vector<uint8_t> damaged = whole;
    uint32_t x = seed * 2654435761u;
    for (int i = 0; i < 100; ++i) {
      x = x * 1664525u + 1013904223u;
      damaged[x % damaged.size()] = uint8_t(x >> 24);
    }
    const std::string path = dir_ + "/damaged" + std::to_string(seed) + ".mp4";
    testsupport::WriteFile(path, damaged);
    const int rc = testsupport::Run(testsupport::BinDir() + "/play '" + path + "' --clock manual --wav '" + path + ".wav' > /dev/null 2>&1");
    EXPECT_TRUE(rc == 0 || rc == 1) << seed << ": " << rc;
  }
}

// A sound record that makes no sense (the rate index says "written out", and nothing is): the
// pictures play without sound rather than the movie being refused.
TEST_F(PlayToolTest, AnAbsurdSoundRecordPlaysThePicturesOnly) {
  const std::string clip = dir_ + "/absurd_sound.mp4";
  ASSERT_TRUE(ToolClip("absurd_sound.mp4", clip));
  std::vector<uint8_t> bytes = testsupport::ReadFile(clip);
  const std::string text(bytes.begin(), bytes.end());
  const size_t esds = text.find("esds", text.find("mp4a"));
  ASSERT_NE(esds, std::string::npos);
  // The decoder's own description: tag 5, a length, then object type (5 bits) and rate index (4).
  size_t config = text.find(std::string("\x05\x80\x80\x80", 4), esds);
  ASSERT_NE(config, std::string::npos);
  config += 5;
  const uint16_t word = uint16_t(bytes[config] << 8 | bytes[config + 1]);
  const uint16_t damaged = uint16_t((word & ~(0xF << 7)) | 15 << 7);
  bytes[config] = uint8_t(damaged >> 8);
  bytes[config + 1] = uint8_t(damaged);
  testsupport::WriteFile(clip, bytes);
  std::string out;
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --wav '" + clip + ".wav'", &out), 0);
  long pictures = 0, ms = -1;
  ASSERT_EQ(std::sscanf(out.substr(out.rfind("pictures")).c_str(), "pictures %ld, sound %ld ms", &pictures, &ms), 2);
  EXPECT_EQ(pictures, 50);
  EXPECT_EQ(ms, 0);
}

TEST_F(PlayToolTest, BadArgumentsAndInputs) {
  const std::string junk = dir_ + "/junk.mp4";
  testsupport::WriteFile(junk, std::vector<uint8_t>(1000, 0x55));
  for (const std::string& args : {std::string(""), std::string("--seek x a.mp4"), std::string("--clock fast a.mp4"),
                                  "'" + dir_ + "/missing.mp4'", "'" + junk + "'"}) {
    SCOPED_TRACE(args);
    EXPECT_NE(testsupport::Run(testsupport::BinDir() + "/play " + args + " > /dev/null 2>&1"), 0);
  }
}

}  // namespace

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The list's lines that start with `kind`, whole.
std::vector<std::string> Lines(const std::string& path, const std::string& kind) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kind + " ", 0) == 0) out.push_back(line);
  return out;
}

// A headless run to the null sink maps no SDL at all (the loader's log says what it started);
// with a display but no SDL library, play says so, runs headless and silent, and plays exactly
// what the headless run played.
TEST_F(PlayToolTest, NoSdlForAHeadlessSilentRunAndNoneNeeded) {
  const std::string clip = cliptest::Clip("av.mp4");
  ASSERT_FALSE(clip.empty());
  const std::string headless = dir_ + "/headless.txt", nosdl = dir_ + "/nosdl.txt";
  std::string log;
  ASSERT_EQ(testsupport::Run("LD_DEBUG=libs " + testsupport::BinDir() + "/play '" + clip + "' --clock manual --headless --audio null "
                             "--list '" + headless + "' 2>&1",
                             &log),
            0)
      << log;
  EXPECT_NE(log.find("calling init: "), std::string::npos) << "no loader log:\n" << log;
  EXPECT_EQ(log.find("libSDL2"), std::string::npos) << log;
  std::string out;
  ASSERT_EQ(testsupport::Run("DISPLAY=:97 CLIPSMITH_SDL_LIBRARY=/nonexistent/libSDL2-2.0.so.0 " + testsupport::BinDir() + "/play '" +
                             clip + "' --clock manual --audio sdl --list '" + nosdl + "' 2>&1",
                             &out),
            0)
      << out;
  EXPECT_NE(out.find("no desktop window (cannot load SDL2: /nonexistent/"), std::string::npos) << out;
  EXPECT_NE(out.find("no sound: cannot load SDL2: /nonexistent/"), std::string::npos) << out;
  // The same pictures and events, each line without its tick (the first may land a tick
  // later on a loaded machine).
  auto untimed = [](const std::string& path, const std::string& kind) {
    std::vector<std::string> lines = Lines(path, kind);
    for (std::string& line : lines) line.erase(0, line.find(' ', kind.size() + 1));
    return lines;
  };
  EXPECT_FALSE(Lines(headless, "v").empty());
  EXPECT_EQ(untimed(nosdl, "v"), untimed(headless, "v"));
  EXPECT_EQ(untimed(nosdl, "e"), untimed(headless, "e"));
  // The end report: state, result and position (its tick too may differ by one).
  const std::vector<std::string> nosdlEnd = untimed(nosdl, "s"), headlessEnd = untimed(headless, "s");
  ASSERT_FALSE(nosdlEnd.empty());
  ASSERT_FALSE(headlessEnd.empty());
  EXPECT_EQ(nosdlEnd.back(), headlessEnd.back());
}

TEST_F(PlayToolTest, CommandsAtTimesPauseSeekAndStopThroughThePlayer) {
  const std::string clip = dir_ + "/keys.mp4";
  ASSERT_TRUE(ToolClip("keys.mp4", clip));
  const std::string play = testsupport::BinDir() + "/play '" + clip + "' --clock manual --headless ";
  ASSERT_EQ(testsupport::Run(play + "--wav '" + dir_ + "/plain.wav' > /dev/null"), 0);
  const std::string plain = ReadAll(dir_ + "/plain.wav");
  ASSERT_GT(plain.size(), 400000u);

  // A pause at any time leaves the sound as it was, draws nothing while paused and shifts the
  // later pictures by the pause.
  for (int at : {1233}) {
    SCOPED_TRACE(at);
    const std::string list = dir_ + "/pause.txt", wav = dir_ + "/pause.wav";
    ASSERT_EQ(testsupport::Run(play + "--wav '" + wav + "' --list '" + list + "' --at " + std::to_string(at) +
                               ":pause --at " + std::to_string(at + 250) + ":play > /dev/null"),
              0);
    EXPECT_TRUE(ReadAll(wav) == plain);
    const auto pictures = ListLines(list, "v");
    EXPECT_EQ(pictures.size(), 75u);
    for (const auto& [tick, time] : pictures) EXPECT_FALSE(tick > at + 1 && tick < at + 250) << tick;
    EXPECT_EQ(Lines(list, "c"), (std::vector<std::string>{"c " + std::to_string(at) + " pause 0",
                                                          "c " + std::to_string(at + 250) + " play 0"}));
  }

  // A seek while paused: the picture there, then the sound from there to the end.
  {
    const std::string list = dir_ + "/seek.txt", wav = dir_ + "/seek.wav";
    ASSERT_EQ(testsupport::Run(play + "--wav '" + wav + "' --list '" + list +
                               "' --at 400:pause --at 500:seek=1478 --at 600:play --at 2000:grab='" + dir_ +
                               "/grab.ppm' > /dev/null"),
              0);
    const auto pictures = ListLines(list, "v");
    bool shown = false;
    for (const auto& [tick, time] : pictures)
      if (tick == 500) shown = time >= 1464 && time <= 1478;
    EXPECT_TRUE(shown);
    // About 0.4 s before the seek and 1.55 s from 1478 to the end.
    const size_t sought = ReadAll(wav).size();
    EXPECT_NEAR(double(sought), 44100 * 4 * 1.95, 44100 * 4 * 0.1);
    EXPECT_EQ(ReadAll(dir_ + "/grab.ppm").substr(0, 15), "P6\n176 144\n255\n");
  }

  // Speeds: accepted values change the clock's rate, 3 is refused; stop, then play, starts at 0.
  {
    const std::string list = dir_ + "/modes.txt";
    ASSERT_EQ(testsupport::Run(play + "--list '" + list +
                               "' --at 200:speed=3 --at 200:speed=2 --at 600:normal --at 900:stop --at 1000:play"
                               " > /dev/null"),
              0);
    const auto commands = Lines(list, "c");
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0], "c 200 speed=3 4");
    EXPECT_EQ(commands[1], "c 200 speed=2 0");
    const auto pictures = ListLines(list, "v");
    long at300 = -1, at500 = -1, after = -1;
    for (const auto& [tick, time] : pictures) {
      if (tick <= 300) at300 = time;
      if (tick <= 500) at500 = time;
      if (tick > 1000 && after < 0) after = time;
    }
    EXPECT_NEAR(at500 - at300, 400, 60);  // twice as fast as the clock
    EXPECT_LT(after, 100);
  }
}

}  // namespace

namespace {

struct Subtitle {
  long start, end;
  std::string text;
};

// ffmpeg's SRT extraction of a clip's subtitles.
std::vector<Subtitle> FfmpegSubtitles(const std::string& clip) {
  std::string srt;
  testsupport::Run("ffmpeg -v error -i '" + clip + "' -map 0:s -f srt -", &srt);
  std::vector<Subtitle> out;
  std::istringstream in(srt);
  for (std::string line; std::getline(in, line);) {
    int h0, m0, s0, ms0, h1, m1, s1, ms1;
    if (std::sscanf(line.c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h0, &m0, &s0, &ms0, &h1, &m1, &s1, &ms1) != 8)
      continue;
    Subtitle s{((h0 * 60L + m0) * 60 + s0) * 1000 + ms0, ((h1 * 60L + m1) * 60 + s1) * 1000 + ms1, ""};
    for (std::string text; std::getline(in, text) && !text.empty();) s.text += (s.text.empty() ? "" : "\\n") + text;
    out.push_back(s);
  }
  return out;
}

struct TextLine {
  long tick, start, duration;
  std::string text;
};

std::vector<TextLine> TextLines(const std::string& list) {
  std::vector<TextLine> out;
  for (const std::string& line : Lines(list, "t")) {
    TextLine t{};
    int used = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "t %ld %ld %ld \"%n", &t.tick, &t.start, &t.duration, &used), 3) << line;
    EXPECT_TRUE(used > 0 && line.back() == '"') << line;
    if (used > 0 && line.size() > size_t(used)) t.text = line.substr(size_t(used), line.size() - size_t(used) - 1);
    out.push_back(t);
  }
  return out;
}

// The columns of the strip (the bottom `rows` rows of the screen) lit in one RGB snapshot:
// first and last, or -1, -1 when dark.
std::pair<int, int> LitColumns(const std::string& rgb, size_t at, int width, int height, int rows) {
  int first = -1, last = -1;
  for (int y = height - rows; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t p = at + (size_t(y) * width + x) * 3;
      if (uint8_t(rgb[p]) > 160 && uint8_t(rgb[p + 1]) > 160 && uint8_t(rgb[p + 2]) > 160) {
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
    }
  return {first, last};
}

// Subtitles of a clip made from an SRT file with accented letters: the text lines equal what
// ffmpeg extracts (times to the step, text exact), the strip under the picture is lit exactly
// while a subtitle shows, wider for the longer text (which is wider than the strip and wraps
// inside it), and a seek shows the text there at once.
TEST_F(PlayToolTest, SubtitlesEqualFfmpegsExtractionAndLightTheStrip) {
  const std::string srt = dir_ + "/subs.srt", clip = dir_ + "/subs.mp4", list = dir_ + "/subs.txt",
                    snaps = dir_ + "/subs_snaps";
  std::ofstream(srt) << "1\n00:00:00,250 --> 00:00:01,150\nÉté à Noël\n\n"
                        "2\n00:00:01,450 --> 00:00:02,350\nCrème brûlée, déjà vu — ça marche très bien 🎬\n\n";
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i "
                             "sine=frequency=300 -i '" + srt + "' -t 2.6 -c:v mpeg4 -g 10 -c:a aac -ar 22050 -ac 1 "
                             "-c:s mov_text -use_editlist 0 '" + clip + "'"),
            0);
  const std::vector<Subtitle> subtitles = FfmpegSubtitles(clip);
  ASSERT_EQ(subtitles.size(), 2u);
  EXPECT_EQ(subtitles[0].text, "Été à Noël");

  testsupport::Run("rm -rf '" + snaps + "'");
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --headless --list '" + list +
                             "' --snapshot '" + snaps + "' > /dev/null"),
            0);
  // Each subtitle appears with its text, its times to the step, and goes after its duration on
  // the clock; nothing else shows.
  std::vector<TextLine> shown, cleared;
  const std::vector<TextLine> lines = TextLines(list);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.empty()) continue;
    shown.push_back(lines[i]);
    ASSERT_LT(i + 1, lines.size()) << "the text is never cleared";
    EXPECT_EQ(lines[i + 1].text, "");
    cleared.push_back(lines[i + 1]);
  }
  ASSERT_EQ(shown.size(), subtitles.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].text, subtitles[i].text);
    EXPECT_NEAR(shown[i].start, subtitles[i].start, 1);
    EXPECT_NEAR(shown[i].start + shown[i].duration, subtitles[i].end, 1);
    EXPECT_NEAR(cleared[i].tick - shown[i].tick, subtitles[i].end - subtitles[i].start, 1);
    if (i) {
      EXPECT_NEAR(shown[i].tick - shown[0].tick, subtitles[i].start - subtitles[0].start, 1);
    }
  }

  // The snapshots (240x320 screen, the strip its bottom 20 rows), one per picture drawn: lit
  // exactly while the last text told before the picture is a subtitle.
  std::string rgb;
  testsupport::Run("ffmpeg -v error -i '" + snaps + "/%06d.png' -f rawvideo -pix_fmt rgb24 -", &rgb);
  const size_t frame = 240 * 320 * 3;
  std::vector<int> showing;  // per picture drawn: the subtitle shown, or -1
  {
    std::ifstream in(list);
    int current = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("v ", 0) == 0) showing.push_back(current);
      if (line.rfind("t ", 0) != 0) continue;
      current = -1;
      for (size_t k = 0; k < subtitles.size(); ++k)
        if (line.find("\"" + subtitles[k].text + "\"") != std::string::npos) current = int(k);
    }
  }
  ASSERT_EQ(rgb.size(), showing.size() * frame);
  int widths[2] = {0, 0}, lit = 0;
  for (size_t n = 0; n < showing.size(); ++n) {
    const auto [first, last] = LitColumns(rgb, n * frame, 240, 320, 20);
    EXPECT_EQ(first >= 0, showing[n] >= 0) << "picture " << n;
    // The longer text is wider than the strip: wrapped, not cut at either side.
    if (first >= 0) {
      EXPECT_GT(first, 0) << "picture " << n;
      EXPECT_LT(last, 239) << "picture " << n;
    }
    if (showing[n] >= 0 && first >= 0) widths[showing[n]] = std::max(widths[showing[n]], last - first + 1);
    lit += first >= 0;
  }
  EXPECT_GE(lit, 15);  // 1.8 s of subtitles at 10 pictures a second
  EXPECT_GT(widths[0], 20);
  EXPECT_GT(widths[1], widths[0]);

  // A seek into the second subtitle shows its text at once; stop, then play, reads the text
  // again from the start.
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --step 2 --duration 1500 --headless --list '" +
                             list + "' --at 600:seek=1700 --at 1000:stop --at 1100:play > /dev/null"),
            0);
  std::vector<TextLine> after;
  for (const TextLine& t : TextLines(list))
    if (!t.text.empty()) after.push_back(t);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[0].text, subtitles[0].text);
  EXPECT_EQ(after[1].text, subtitles[1].text);
  EXPECT_NEAR(after[1].tick, 600, 2);
  EXPECT_EQ(after[2].text, subtitles[0].text);
  EXPECT_GT(after[2].tick, 1100);
  // The clock starts at 0 on play and then follows the sound fed to the device, which can set
  // it back by part of a step's sound as play starts (about 15 ms here).
  EXPECT_LE(after[2].tick, 1100 + subtitles[0].start + 20);
}

// With a picture object of the tool's (rows longer than the picture), the player writes each
// decoded picture into it and the display draws from it: the pictures handed on, the window's
// snapshots and a grab equal those of the normal road, and the pictures are ffmpeg's decode
// (within the decoders' rounding).
TEST_F(PlayToolTest, APictureObjectShowsWhatTheNormalRoadShows) {
  const std::string clip = dir_ + "/object.mp4";
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i "
                             "sine=frequency=300 -t 1 -c:v mpeg4 -g 5 -c:a aac -ar 22050 -ac 1 -use_editlist 0 '" +
                             clip + "'"),
            0);
  std::vector<uint8_t> yuv[2], grab[2];
  std::string snaps[2];
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road);
    const std::string base = dir_ + "/object" + std::to_string(road), dir = base + "_snaps";
    testsupport::Run("rm -rf '" + dir + "'");
    ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/play '" + clip + "' --clock manual --step 5 --headless --yuv '" + base +
                               ".yuv' --snapshot '" + dir + "' --at 550:grab=" + base + ".ppm" +
                               (road ? " --picture-object" : "") + " > /dev/null"),
              0);
    yuv[road] = testsupport::ReadFile(base + ".yuv");
    grab[road] = testsupport::ReadFile(base + ".ppm");
  }
  // One ffmpeg run reads both roads' snapshots and decodes the clip.
  const std::string o0 = dir_ + "/object0", o1 = dir_ + "/object1";
  std::string said;
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -i '" + o0 + "_snaps/%06d.png' -i '" + o1 + "_snaps/%06d.png' -i '" + clip +
                                 "' -map 0:v -f rawvideo -pix_fmt rgb24 '" + o0 + ".rgb' -map 1:v -f rawvideo -pix_fmt rgb24 '" +
                                 o1 + ".rgb' -map 2:v -f rawvideo -pix_fmt yuv420p '" + dir_ + "/object_ref.yuv' 2>&1",
                             &said),
            0)
      << said;
  snaps[0] = ReadAll(o0 + ".rgb");
  snaps[1] = ReadAll(o1 + ".rgb");
  const std::string reference = ReadAll(dir_ + "/object_ref.yuv");
  ASSERT_EQ(yuv[0].size(), size_t(176 * 144 * 3 / 2 * 10));
  EXPECT_TRUE(yuv[1] == yuv[0]);
  ASSERT_EQ(reference.size(), yuv[1].size());
  EXPECT_GE(testsupport::Psnr(yuv[1].data(), reinterpret_cast<const uint8_t*>(reference.data()), reference.size()),
            45.0);
  ASSERT_FALSE(snaps[0].empty());
  EXPECT_TRUE(snaps[1] == snaps[0]);
  ASSERT_GT(grab[0].size(), size_t(176 * 144 * 3));
  EXPECT_TRUE(grab[1] == grab[0]);
}

}  // namespace
