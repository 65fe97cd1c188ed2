// Movies with sound files over them, saved with the render tool and read back with ffprobe and
// ffmpeg: music repeated over photos in another rate and channel count, music mixed with a
// clip's own sound, sounds added over spans of a clip, a narration recorded from a WAV file,
// clips whose sounds differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/sound_measures.h"
#include "tools/testsupport/testsupport.h"

namespace enginetest {
namespace {

double Number(const std::map<std::string, std::string>& probe, const std::string& key) {
  auto it = probe.find(key);
  return it == probe.end() ? -1 : std::atof(it->second.c_str());
}

class RenderSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    dir_ = testsupport::FixtureDir("render-sound");
    // The photo and sounds every case starts from, made by ffmpeg once per build folder.
    const std::string f = "ffmpeg -nostdin -v error -y -f lavfi -i ";
    const struct {
      const char* name;
      const char* args;
    } sources[] = {
        {"white.png", "color=white:size=320x240 -frames:v 1"},
        {"m22.m4a", "sine=frequency=1000:sample_rate=22050 -t 2.5 -ac 1 -c:a aac -b:a 64k"},
        {"m44.m4a", "sine=frequency=1000:sample_rate=44100 -t 2.5 -ac 2 -c:a aac -b:a 96k"},
        {"voice.wav", "sine=frequency=700:sample_rate=16000 -t 1.2 -ac 1 -c:a pcm_s16le"},
        {"e600.m4a", "sine=frequency=600:sample_rate=22050 -t 1 -ac 1 -c:a aac -b:a 64k"},
    };
    for (const auto& source : sources)
      ASSERT_TRUE(CopyMadeOnce("render-sound-sources", source.name, f + source.args, dir_)) << source.name;
    for (const char* clip : {"wide.mp4", "small.mp4", "qvga.3gp"})
      std::filesystem::copy_file(Clip(clip), dir_ + "/" + clip,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  int Make(const std::string& command) { return testsupport::Run("cd '" + dir_ + "' && " + command); }
  // Renders the storyboard into `movie` in the fixture folder; the tool's exit code, its output
  // in *out.
  int Render(const std::string& options, const std::string& storyboard, std::string* out,
             const std::string& movie = "movie.mp4") {
    testsupport::WriteFile(dir_ + "/board.txt", std::vector<uint8_t>(storyboard.begin(), storyboard.end()));
    return testsupport::Run(testsupport::BinDir() + "/render --size 176x144 --fps 10 " + options + " '" + dir_ +
                                "/board.txt' '" + dir_ + "/" + movie + "' 2>&1",
                            out);
  }
  // ffmpeg's decode of the sound of several movies in the fixture folder in one run (its start
  // costs more than decoding these short sounds), in the rate and channel count; all empty when
  // ffmpeg fails or says anything.
  std::vector<std::vector<int16_t>> MoviesPcm(const std::vector<std::string>& movies, uint32_t rate,
                                              uint32_t channels) {
    std::string inputs, outputs;
    for (size_t k = 0; k < movies.size(); ++k) {
      inputs += " -i '" + dir_ + "/" + movies[k] + "'";
      outputs += " -map " + std::to_string(k) + ":a -ac " + std::to_string(channels) + " -ar " +
                 std::to_string(rate) + " -f s16le '" + dir_ + "/pcm" + std::to_string(k) + ".raw'";
    }
    std::vector<std::vector<int16_t>> pcm(movies.size());
    std::string said;
    if (testsupport::Run("ffmpeg -nostdin -v error -y" + inputs + outputs + " 2>&1", &said) || !said.empty())
      return pcm;
    for (size_t k = 0; k < movies.size(); ++k) pcm[k] = testsupport::ReadPcm16(dir_ + "/pcm" + std::to_string(k) + ".raw");
    return pcm;
  }
  // ffmpeg's decode of a file's sound, with a filter, in the rate and channel count.
  std::vector<int16_t> Pcm(const std::string& input, uint32_t rate, uint32_t channels,
                           const std::string& filter = "") {
    const std::string raw = dir_ + "/pcm.raw";
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + input + "' " + filter + " -ac " +
                                std::to_string(channels) + " -ar " + std::to_string(rate) + " -f s16le '" + raw + "' 2>&1";
    // The sources never change within the process: their decodes are kept, the movies' are not.
    static std::map<std::string, std::vector<int16_t>> sources;
    const bool source = input.rfind(dir_ + "/movie.mp4", 0) != 0;
    if (source && sources.count(command)) return sources[command];
    std::string said;
    if (testsupport::Run(command, &said) || !said.empty()) return {};
    std::vector<int16_t> pcm = testsupport::ReadPcm16(raw);
    if (source) sources[command] = pcm;
    return pcm;
  }
  std::string dir_;
};

TEST_F(RenderSound, MusicRepeatedOverPhotosInAnotherFormat) {
  struct Case {
    const char* music;
    uint32_t rate, channels;
    uint32_t musicSamples;   // one pass of the music (2.5 s)
    const char* upmix;       // a mono sound goes to both channels as it is
  } cases[] = {{"m22.m4a", 44100, 2, 55125, ",pan=stereo|c0=c0|c1=c0"},
               {"m44.m4a", 22050, 1, 110250, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.music);
    std::string out;
    ASSERT_EQ(Render("--rate " + std::to_string(c.rate) + " --channels " + std::to_string(c.channels),
                     "photo white.png duration 3000\nphoto white.png duration 3000\n"
                     "sound " + std::string(c.music) + " kind 1 level -6\n",
                     &out),
              0)
        << out;
    const std::string movie = dir_ + "/movie.mp4";
    const auto probe = Probe(movie);
    ASSERT_EQ(probe.at("streams.stream.0.codec_name"), "aac");
    EXPECT_EQ(Number(probe, "streams.stream.0.sample_rate"), c.rate);
    EXPECT_EQ(Number(probe, "streams.stream.0.channels"), c.channels);
    const double video = Number(probe, "streams.stream.1.duration") * 1000;
    EXPECT_NEAR(Number(probe, "streams.stream.0.duration") * 1000, video, 50.0);

    const std::vector<int16_t> got = Left(Pcm(movie, c.rate, c.channels), c.channels);
    // The music looped, 6 dB down, in the movie's format: ffmpeg's filters.
    const std::vector<int16_t> ref = Left(
        Pcm(dir_ + "/" + c.music, c.rate, c.channels,
            "-af 'aloop=loop=-1:size=" + std::to_string(c.musicSamples) + ",atrim=duration=6,volume=-6dB" +
                c.upmix + "'"),
        c.channels);
    ASSERT_GT(got.size(), size_t(c.rate) * 5);
    ASSERT_GT(ref.size(), size_t(c.rate) * 5);
    // The tone keeps its frequency: the strongest bin near 1000 Hz over four seconds.
    EXPECT_NEAR(PeakNear(got, c.rate / 2, c.rate * 4, 1000, c.rate), 1000.0, 5.0);
    // Level per 100 ms, the blocks where the music starts again included: it repeats after
    // its 2500 ms of sound, without the coder's start-up and end padding between. The first
    // block holds the movie's own encoder start.
    const size_t n = c.rate / 10;
    for (size_t b = 1; (b + 2) * n <= std::min(got.size(), ref.size()); ++b)
      EXPECT_NEAR(Db(Rms(got, b * n, n), Rms(ref, b * n, n)), 0.0, 1.0) << "block " << b;
  }
}

// The movie's sound starts at 0 and lasts the movie to the millisecond, in ffprobe, ffmpeg's
// decode and our own reader: the coder's start-up in front of the sound is skipped by the
// file's edit list, and the last block is coded out.
TEST_F(RenderSound, SoundStartsWithTheMovieAndLastsIt) {
  ASSERT_EQ(Make("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*(150+400*t)*t):s=8000\" "
                 "-t 2.5 -c:a aac -b:a 32k chirp.m4a"),
            0);
  std::string out;
  ASSERT_EQ(Render("--rate 8000 --channels 1", "photo white.png duration 2000\nsound chirp.m4a\n", &out), 0)
      << out;
  const std::string movie = dir_ + "/movie.mp4";
  const auto probe = Probe(movie);
  ASSERT_EQ(probe.at("streams.stream.0.codec_type"), "audio");
  EXPECT_NEAR(Number(probe, "streams.stream.0.start_time"), 0.0, 1e-6);
  EXPECT_NEAR(Number(probe, "streams.stream.0.duration"), 2.0, 0.001);
  const std::vector<int16_t> got = Pcm(movie, 8000, 1), ref = Pcm(dir_ + "/chirp.m4a", 8000, 1);
  ASSERT_GT(got.size(), 12000u);
  ASSERT_GT(ref.size(), 12000u);
  // The lag at which the movie's sound matches the music best, over one second from 0.2 s.
  EXPECT_EQ(testsupport::BestLag(got, ref, 1600, 9600, 1500), 0);
  // Our reader sees the same two seconds.
  std::string dump;
  ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/splitdump '" + movie + "' 2>&1", &dump), 0) << dump;
  const size_t line = dump.find("\naudio ");
  ASSERT_NE(line, std::string::npos) << dump;
  EXPECT_EQ(dump.substr(line, dump.find('\n', line + 1) - line).find(" duration 2000 ") != std::string::npos, true)
      << dump;
}

// A clip copied from a key frame after its start: its sound is copied from one coded frame
// before the start (the decoder needs it) and the edit shows it from the clip's start on.
TEST_F(RenderSound, ACopiedClipTrimmedAfterItsStartKeepsItsSoundInStep) {
  ASSERT_EQ(Make("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i "
                 "\"aevalsrc=0.5*sin(2*PI*(150+400*t)*t):s=8000\" -t 3 -c:v mpeg4 -g 10 -bf 0 -c:a aac "
                 "-b:a 32k chirpclip.mp4"),
            0);
  const struct {
    uint32_t start, end;  // ms; key frames each second
  } cases[] = {{1000, 2500}, {2000, 2900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
    std::string out;
    ASSERT_EQ(Render("--rate 8000 --channels 1",
                     "video chirpclip.mp4 trim " + std::to_string(c.start) + " " + std::to_string(c.end) + "\n", &out),
              0)
        << out;
    EXPECT_NE(out.find("clip 0 copy\n"), std::string::npos) << out;
    const std::string movie = dir_ + "/movie.mp4";
    const auto probe = Probe(movie);
    const uint32_t length = c.end - c.start;
    for (int i = 0; i < 2; ++i) {
      const std::string at = "streams.stream." + std::to_string(i) + ".";
      if (probe.at(at + "codec_type") != "audio") continue;
      EXPECT_NEAR(Number(probe, at + "start_time"), 0.0, 1e-6);
      EXPECT_NEAR(Number(probe, at + "duration") * 1000, length, 1.0);
    }
    // ffmpeg's decode of the movie against ffmpeg's own trim of the clip's sound.
    const std::vector<int16_t> got = Pcm(movie, 8000, 1);
    const std::vector<int16_t> ref =
        Pcm(dir_ + "/chirpclip.mp4", 8000, 1, "-af atrim=start_sample=" + std::to_string(c.start * 8));
    ASSERT_GT(got.size(), length * 8 - 8);
    ASSERT_GT(ref.size(), length * 8 - 8);
    EXPECT_EQ(testsupport::BestLag(got, ref, 0, length * 8 - 8, 1500), 0);
    // The same coded frames decoded the same way: equal from the first sample on.
    double signal = 0, noise = 0;
    for (size_t i = 0; i < length * 8 - 8; ++i) {
      signal += double(ref[i]) * ref[i];
      noise += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
    std::printf("[ copy     ] trim from %u ms: %.1f dB against ffmpeg's trim at offset 0\n", c.start, snr);
    EXPECT_GE(snr, 60.0);
    // Our own player's decode, through the media source, lines up with ffmpeg's too.
    const std::string ours = dir_ + "/ours.pcm";
    ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/clipdec '" + movie + "' --audio '" + ours + "' > /dev/null 2>&1"), 0);
    const std::vector<int16_t> played = testsupport::ReadPcm16(ours);
    ASSERT_GT(played.size(), length * 8 - 8);
    EXPECT_EQ(testsupport::BestLag(played, got, 0, length * 8 - 8, 1500), 0);
    // Our reader sees the trimmed length too.
    std::string dump;
    ASSERT_EQ(testsupport::Run(testsupport::BinDir() + "/splitdump '" + movie + "' 2>&1", &dump), 0) << dump;
    const size_t line = dump.find("\naudio ");
    ASSERT_NE(line, std::string::npos) << dump;
    EXPECT_NE(dump.substr(line, dump.find('\n', line + 1) - line).find(" duration " + std::to_string(length) + " "),
              std::string::npos)
        << dump;
  }
}

TEST_F(RenderSound, MusicMixedWithAClipsOwnSound) {
  // wide.mp4 sounds 440 Hz (mono, 44.1 kHz); the music 1000 Hz in stereo sets the format.
  const std::vector<int16_t> own = Left(Pcm(dir_ + "/wide.mp4", 44100, 2, "-af 'pan=stereo|c0=c0|c1=c0'"), 2);
  const std::vector<int16_t> music = Left(Pcm(dir_ + "/m44.m4a", 44100, 2), 2);
  ASSERT_GT(own.size(), 88200u);
  const double ownLevel = ToneLevel(own, 22050, 44100, 440, 44100);
  const double musicLevel = ToneLevel(music, 22050, 44100, 1000, 44100);
  struct Case {
    uint32_t kind, mix;
    double ownShare, musicShare;  // of each tone's own level; 0: absent
  } cases[] = {{2, 50, 0.5, 0.5}, {2, 0, 1.0, 0.0}, {2, 100, 0.0, 1.0}, {3, 50, 0.5, 0.5}};
  std::vector<std::string> movies;
  for (const Case& c : cases) {
    movies.push_back("movie" + std::to_string(movies.size()) + ".mp4");
    std::string out;
    ASSERT_EQ(Render("", "video wide.mp4 trim 0 2500\nsound m44.m4a kind " + std::to_string(c.kind) + " mix " +
                             std::to_string(c.mix) + "\n",
                     &out, movies.back()),
              0)
        << c.kind << " " << c.mix << ": " << out;
  }
  const std::vector<std::vector<int16_t>> decoded = MoviesPcm(movies, 44100, 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.mix));
    const std::vector<int16_t> got = Left(decoded[i], 2);
    ASSERT_GT(got.size(), 88200u);
    // Whole 100 ms blocks from 0.5 s to 1.5 s.
    const double o = ToneLevel(got, 22050, 44100, 440, 44100);
    const double m = ToneLevel(got, 22050, 44100, 1000, 44100);
    if (c.ownShare) EXPECT_NEAR(Db(o, ownLevel * c.ownShare), 0.0, 1.0);
    else EXPECT_LT(o, ownLevel / 50);
    if (c.musicShare) EXPECT_NEAR(Db(m, musicLevel * c.musicShare), 0.0, 1.0);
    else EXPECT_LT(m, musicLevel / 50);
  }
}

TEST_F(RenderSound, AClipsSoundPlaysOverItsSpanFromItsStart) {
  // A sound of the clip's own (600 Hz, 1 s) over a span of a video (440 Hz) or of a photo
  // (no sound): before the span the clip's own sound or silence, from the span's start the
  // sound from its own start, replacing or mixed with the clip's, silence past its end.
  // Both sounds are mono, and so is the movie's.
  const std::vector<int16_t> own = Pcm(dir_ + "/wide.mp4", 44100, 1);
  const std::vector<int16_t> entry = Pcm(dir_ + "/e600.m4a", 44100, 1);
  ASSERT_GT(entry.size(), 22050u);
  const double levels[2] = {ToneLevel(own, 22050, 44100, 440, 44100), ToneLevel(entry, 4410, 35280, 600, 44100)};
  const double tones[2] = {440, 600};
  struct Stretch {
    uint32_t from, ms;  // whole periods of both tones, clear of the sound's encoder delay
    double share[2];    // of the own and the entry's tone levels
  };
  const struct Case {
    const char* what;
    const char* board;
    std::vector<Stretch> stretches;
  } cases[] = {
      {"replacing", "video wide.mp4\nclipsound e600.m4a at 2000 until 3000\n",
       {{200, 1600, {1, 0}}, {2050, 150, {0, 1}}, {2300, 600, {0, 1}}}},
      {"mixed", "video wide.mp4\nclipsound e600.m4a at 2000 until 3000 mix\n",
       {{200, 1600, {1, 0}}, {2050, 150, {0.5, 0.5}}, {2300, 600, {0.5, 0.5}}}},
      {"a span longer than the sound", "video wide.mp4\nclipsound e600.m4a at 1500 until 3000\n",
       {{200, 1200, {1, 0}}, {1550, 850, {0, 1}}, {2600, 400, {0, 0}}}},
      {"over a photo", "photo white.png duration 3000\nclipsound e600.m4a at 2000 until 3000\n",
       {{0, 1900, {0, 0}}, {2050, 150, {0, 1}}, {2300, 600, {0, 1}}}},
      {"a trimmed clip", "video wide.mp4 trim 1000 3000\nclipsound e600.m4a at 2000 until 3000\n",
       {{200, 700, {1, 0}}, {1050, 850, {0, 1}}}},
  };
  std::vector<std::string> movies;
  for (const Case& c : cases) {
    movies.push_back("movie" + std::to_string(movies.size()) + ".mp4");
    std::string out;
    ASSERT_EQ(Render("", c.board, &out, movies.back()), 0) << c.what << ": " << out;
  }
  const std::vector<std::vector<int16_t>> decoded = MoviesPcm(movies, 44100, 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::vector<int16_t>& got = decoded[i];
    for (const Stretch& s : c.stretches) {
      ASSERT_GE(got.size(), size_t(s.from + s.ms) * 441 / 10) << s.from << " ms";
      for (int k = 0; k < 2; ++k) {
        const double level = ToneLevel(got, s.from * 441 / 10, s.ms * 441 / 10, tones[k], 44100);
        if (s.share[k]) EXPECT_NEAR(Db(level, levels[k] * s.share[k]), 0.0, 1.0) << s.from << " ms, " << tones[k] << " Hz";
        else EXPECT_LT(level, levels[k] / 50) << s.from << " ms, " << tones[k] << " Hz";
      }
    }
  }
}

TEST_F(RenderSound, MusicMixesWithWhatPlaysOnTheClip) {
  // A video (440 Hz) with a sound of its own over 1000-2000 ms (600 Hz), music (1000 Hz)
  // mixed over the whole: the music meets the clip's sound before and after the span, and
  // within it what the clip plays there: the clip's sound entry, or that entry mixed with the
  // clip's own sound.
  const std::vector<int16_t> own = Left(Pcm(dir_ + "/wide.mp4", 44100, 2, "-af 'pan=stereo|c0=c0|c1=c0'"), 2);
  const std::vector<int16_t> entry = Left(Pcm(dir_ + "/e600.m4a", 44100, 2, "-af 'pan=stereo|c0=c0|c1=c0'"), 2);
  const std::vector<int16_t> music = Left(Pcm(dir_ + "/m44.m4a", 44100, 2), 2);
  ASSERT_GT(entry.size(), 22050u);
  const double levels[3] = {ToneLevel(own, 22050, 44100, 440, 44100), ToneLevel(entry, 4410, 35280, 600, 44100),
                            ToneLevel(music, 22050, 44100, 1000, 44100)};
  const double tones[3] = {440, 600, 1000};
  struct Stretch {
    uint32_t from, ms;
    double share[3];
  };
  const struct {
    const char* what;
    const char* mix;
    std::vector<Stretch> stretches;
  } cases[] = {
      {"replacing", "", {{200, 700, {0.5, 0, 0.5}}, {1100, 800, {0, 0.5, 0.5}}, {2100, 300, {0.5, 0, 0.5}}}},
      {"mixed", " mix", {{200, 700, {0.5, 0, 0.5}}, {1100, 800, {0.25, 0.25, 0.5}}, {2100, 300, {0.5, 0, 0.5}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    ASSERT_EQ(Render("", std::string("video wide.mp4 trim 0 2500\nclipsound e600.m4a at 1000 until 2000") + c.mix +
                             "\nsound m44.m4a kind 3 mix 50\n",
                     &out),
              0)
        << out;
    const std::vector<int16_t> got = Left(Pcm(dir_ + "/movie.mp4", 44100, 2), 2);
    ASSERT_GT(got.size(), 44100u * 24 / 10);
    for (const Stretch& s : c.stretches)
      for (int k = 0; k < 3; ++k) {
        const double level = ToneLevel(got, s.from * 441 / 10, s.ms * 441 / 10, tones[k], 44100);
        if (s.share[k]) EXPECT_NEAR(Db(level, levels[k] * s.share[k]), 0.0, 1.0) << s.from << " ms, " << tones[k] << " Hz";
        else EXPECT_LT(level, levels[k] / 50) << s.from << " ms, " << tones[k] << " Hz";
      }
  }
}

TEST_F(RenderSound, AClipsSoundStaysOverItsPicturesWhenTheSpeedChanges) {
  // A sound of the clip's own (600 Hz, 1 s) over 1000-2000 ms of a video's first 2000 ms,
  // the clip's speed changed afterwards: the span stays over the same pictures, so it moves
  // and its length changes with the speed; the sound keeps its own speed, is cut where the
  // span ends, and past its own end the span is silent.
  const std::vector<int16_t> entry = Pcm(dir_ + "/e600.m4a", 44100, 1);
  ASSERT_GT(entry.size(), 22050u);
  const double level = ToneLevel(entry, 4410, 35280, 600, 44100);
  const struct {
    const char* what;
    uint32_t speed;
    uint32_t movieMs;
    std::vector<std::pair<uint32_t, uint32_t>> heard, silent;  // {from, ms}
  } cases[] = {
      {"twice as fast", 129, 1000, {{550, 400}}, {{50, 400}}},
      {"half as fast", 1, 4000, {{2050, 900}}, {{200, 1700}, {3100, 800}}},
  };
  std::string out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Render("", "video wide.mp4 trim 0 2000\nclipsound e600.m4a at 1000 until 2000\nspeed " +
                             std::to_string(c.speed) + "\n",
                     &out),
              0)
        << out;
    const std::vector<int16_t> got = Pcm(dir_ + "/movie.mp4", 44100, 1);
    // Nothing past the clip's end.
    EXPECT_NEAR(double(got.size()) / 44.1, double(c.movieMs), 150.0);
    for (const auto& [from, ms] : c.heard)
      EXPECT_NEAR(Db(ToneLevel(got, from * 441 / 10, ms * 441 / 10, 600, 44100), level), 0.0, 1.0) << from << " ms";
    for (const auto& [from, ms] : c.silent)
      EXPECT_LT(ToneLevel(got, from * 441 / 10, ms * 441 / 10, 600, 44100), level / 50) << from << " ms";
  }

  // A clip sound or speed line must follow a clip, a speed be a rate code; the older lines
  // that cut or repeated the sound are refused with a reason, those that only shortened it
  // still read.
  EXPECT_EQ(Render("", "clipsound e600.m4a\nvideo wide.mp4\n", &out), 1);
  EXPECT_NE(out.find("cannot read this line"), std::string::npos) << out;
  EXPECT_EQ(Render("", "speed 129\nvideo wide.mp4\n", &out), 1);
  EXPECT_EQ(Render("", "video wide.mp4\nspeed 3\n", &out), 1);
  EXPECT_NE(out.find("cannot read this line"), std::string::npos) << out;
  for (const char* old : {"offset 200", "kind 1", "end"}) {
    EXPECT_EQ(Render("", std::string("video wide.mp4\nclipsound e600.m4a ") + old + "\n", &out), 1) << old;
    EXPECT_NE(out.find("no longer read"), std::string::npos) << out;
  }
  EXPECT_EQ(Render("", "video wide.mp4\nclipsound e600.m4a offset 0 length 500 kind 0\n", &out), 0) << out;
}

TEST_F(RenderSound, NarrationRecordedOverMutedClips) {
  std::string out;
  ASSERT_EQ(Render("", "video wide.mp4 trim 0 2500 mute\nrecord voice.wav at 800\n", &out), 0) << out;
  const std::string movie = dir_ + "/movie.mp4";
  const auto probe = Probe(movie);
  ASSERT_EQ(probe.at("streams.stream.0.codec_name"), "aac");
  EXPECT_NEAR(Number(probe, "streams.stream.0.duration") * 1000,
              Number(probe, "streams.stream.1.duration") * 1000, 50.0);
  const uint32_t rate = uint32_t(Number(probe, "streams.stream.0.sample_rate"));
  ASSERT_GT(rate, 0u);
  const std::vector<int16_t> got = Pcm(movie, rate, 1);
  const std::vector<int16_t> voice = Pcm(dir_ + "/voice.wav", rate, 1);
  const double level = ToneLevel(voice, 0, rate, 700, rate);
  // Silence before 800 ms (the muted clip), the voice for its 1.2 s, silence after.
  EXPECT_LT(Rms(got, 0, rate * 7 / 10), 50.0);
  EXPECT_NEAR(Db(ToneLevel(got, rate, rate * 8 / 10, 700, rate), level), 0.0, 1.0);
  EXPECT_LT(Rms(got, rate * 21 / 10, rate * 3 / 10), 50.0);
}

TEST_F(RenderSound, FadesAskedForFadeEverySoundItem) {
  std::string out;
  ASSERT_EQ(Render("--fade 1000", "photo white.png duration 3000\nsound m44.m4a\n", &out), 0) << out;
  const std::vector<int16_t> got = Left(Pcm(dir_ + "/movie.mp4", 44100, 2), 2);
  ASSERT_GT(got.size(), 44100u * 29 / 10);
  // The music's 2.5 s: up over its first second, down over its last (1.5 s to 2.5 s), whole
  // between. The sound starts with the movie: 2000 to 2100 ms sits at the ramp's 0.45.
  const double whole = Rms(got, 56448, 4410);  // 1.28 s
  EXPECT_NEAR(Db(Rms(got, 11025, 4410), whole), 20 * std::log10(0.275), 1.0);  // 250 to 350 ms
  EXPECT_NEAR(Db(Rms(got, 33075, 4410), whole), 20 * std::log10(0.775), 1.0);  // 750 to 850 ms
  EXPECT_NEAR(Db(Rms(got, 88200, 4410), whole), 20 * std::log10(0.45), 1.0);   // 2000 to 2100 ms
  EXPECT_LT(Rms(got, 44100 * 26 / 10, 4410), whole / 100) << "silence after the music";
}

TEST_F(RenderSound, ClipsWithDifferentSoundsShareOneFormat) {
  // small.mp4 sounds 500 Hz at 22050 Hz, qvga.3gp 300 Hz at 8000 Hz: both in the first's format.
  std::string out;
  ASSERT_EQ(Render("", "video small.mp4\nvideo qvga.3gp\n", &out), 0) << out;
  const std::string movie = dir_ + "/movie.mp4";
  const auto probe = Probe(movie);
  EXPECT_EQ(Number(probe, "streams.stream.0.sample_rate"), 22050);
  EXPECT_NEAR(Number(probe, "streams.stream.0.duration") * 1000,
              Number(probe, "streams.stream.1.duration") * 1000, 50.0);
  const std::vector<int16_t> got = Pcm(movie, 22050, 1);
  ASSERT_GT(got.size(), 22050u * 39 / 10);
  EXPECT_GT(ToneLevel(got, 4410, 22050, 500, 22050), 10 * ToneLevel(got, 4410, 22050, 300, 22050));
  EXPECT_GT(ToneLevel(got, 50715, 22050, 300, 22050), 10 * ToneLevel(got, 50715, 22050, 500, 22050));
}

}  // namespace
}  // namespace enginetest
