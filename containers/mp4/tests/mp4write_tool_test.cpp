// mp4write against tools no one here wrote: ffmpeg makes the elementary streams, the tool
// muxes them, and ffprobe/ffmpeg must read back the same samples, times and texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "containers/mp4/tests/test_support.h"

namespace {


// A pts counts units of the stream's own time base: the muxed video is checked in thousandths of a
// second, the audio in steps of its sampling rate.
struct Packet {
  long pts;
  long size;
  bool key;
};

// Lists one packet per CSV line, in the order ffprobe prints them. The file name goes between
// single quotes in a shell command, so it must not contain one itself.
std::vector<Packet> Packets(const std::string& file, const std::string& stream) {
  std::string out;
  mp4test::Run("ffprobe -v error -select_streams " + stream +
          " -show_entries packet=pts,size,flags -of csv=p=0 '" + file + "'",
      &out);
  std::vector<Packet> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    Packet p{};
    char flags[8] = {};
    // Both numbers must parse, so a blank line or an N/A time drops the packet. Missing flags
    // leave the zeroed buffer, which reads as not a key packet, and %7s leaves room for the
    // terminator in the 8 bytes.
    if (std::sscanf(line.c_str(), "%ld,%ld,%7s", &p.pts, &p.size, flags) < 2) continue;
    // ffprobe puts K first in the flags of a key packet.
    p.key = flags[0] == 'K';
    packets.push_back(p);
  }
  return packets;
}

// Cuts trailing newlines and commas from the CSV so that callers can compare whole strings, for
// example "mov_text" instead of "mov_text\n".
std::string StreamInfo(const std::string& file, const std::string& stream,
                       const std::string& entries) {
  std::string out;
  mp4test::Run("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entries +
          " -of csv=p=0 '" + file + "'",
      &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// The encoded inputs are made once and shared through the static members. An empty dir_ means the
// tools are absent, and SetUp then skips each test.
class Mp4WriteTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!mp4test::HaveTool("ffmpeg") || !mp4test::HaveTool("ffprobe")) return;
    dir_ = testsupport::FixtureDir("containers/mp4/tool_fixtures");
    // With -y, ffmpeg overwrites clips left by an earlier run instead of stopping to ask.
    const std::string ff = "ffmpeg -v error -y ";
    // Two seconds at 15 pictures a second give the 30 pictures the read-back test counts.
    const std::string picture = "-f lavfi -i testsrc=size=176x144:rate=15 -t 2 ";
    // A group length of 8 puts key pictures at 0, 8, 16 and 24. Without B pictures, decoding order
    // equals display order, so the expected times simply rise with the sample index.
    mp4test::Run(ff + picture + "-c:v mpeg4 -g 8 -bf 0 -f m4v '" + dir_ + "/clip.m4v'");
    mp4test::Run(ff + picture + "-c:v h263 -g 8 -f h263 '" + dir_ + "/clip.263'");
    mp4test::Run(ff + "-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 -ac 2 -c:a aac -b:a 96k "
             "-f adts '" + dir_ + "/tone.aac'");
    // This encoder is an optional part of ffmpeg. If it fails, only the AMR case is left out; the
    // other tests still run.
    amr_ok_ = mp4test::Run(ff + "-f lavfi -i sine=frequency=500:sample_rate=8000 -t 2 "
                       "-c:a libopencore_amrnb -b:a 12.2k -f amr '" + dir_ + "/tone.amr'") == 0;
    // The second cue starts exactly where the first ends, at 700 ms, so there is no gap. It also
    // carries a two-byte UTF-8 letter and a line break.
    std::ofstream srt(dir_ + "/subs.srt");
    srt << "1\n00:00:00,000 --> 00:00:00,700\nFirst line\n\n"
           "2\n00:00:00,700 --> 00:00:01,600\nSecond \xC3\xA9 line\nwith two rows\n\n";
    // Leaves 300 ms empty before the first cue and 200 ms between the two.
    std::ofstream gap(dir_ + "/gap.srt");
    gap << "1\n00:00:00,300 --> 00:00:00,800\nBefore\n\n"
           "2\n00:00:01,000 --> 00:00:01,500\nAfter the gap\n\n";
  }
  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  }
  // Returns the tool's exit status. The redirection comes last so that error messages land in
  // output too. The arguments are pasted into a shell command, so file names in them need the
  // quotes In adds.
  int Mux(const std::string& args, const std::string& out, std::string* output = nullptr) {
    return mp4test::Run(mp4test::BinDir() + "/mp4write -o '" + dir_ + "/" + out + "' " + args + " 2>&1",
               output);
  }
  std::string In(const std::string& name) { return "'" + dir_ + "/" + name + "'"; }
  // Unquoted, for ofstream and for commands that add their own quotes; quoting twice would break
  // the path.
  std::string Out(const std::string& name) { return dir_ + "/" + name; }
  static std::string dir_;
  static bool amr_ok_;
};
std::string Mp4WriteTool::dir_;
bool Mp4WriteTool::amr_ok_ = false;

TEST_F(Mp4WriteTool, MuxedFilesReadBackSampleForSample) {
  struct Case {
    std::string video;   // input elementary stream or ""
    std::string audio;
    std::string brand;
    std::string video_codec, audio_codec;
    long audio_header;   // bytes the muxer strips from each input packet
  } cases[] = {
      {"clip.m4v", "tone.aac", "mp4", "mpeg4", "aac", 7},
      {"clip.263", "tone.aac", "3gp", "h263", "aac", 7},
      {"clip.263", "tone.amr", "3g2", "h263", "amr_nb", 0},
      {"", "tone.aac", "3gp", "", "aac", 7},
      {"clip.m4v", "", "3gp", "mpeg4", "", 0},
  };
  for (const Case& c : cases) {
    if (c.audio == "tone.amr" && !amr_ok_) continue;
    SCOPED_TRACE(c.video + " + " + c.audio);
    // Joining both input names gives each case its own output file.
    std::string out = "muxed-" + c.video + c.audio + ".mp4";
    std::string args = "--brand " + c.brand;
    if (!c.video.empty()) args += " --video " + In(c.video) + " --fps 15";
    if (!c.audio.empty()) args += " --audio " + In(c.audio);
    std::string log;
    ASSERT_EQ(Mux(args, out, &log), 0) << log;
    std::string errors;
    // Decoding everything into the null muxer makes ffmpeg report damaged samples; at this log
    // level a good file prints nothing.
    mp4test::Run("ffmpeg -v error -i '" + Out(out) + "' -f null - 2>&1", &errors);
    EXPECT_EQ(errors, "");

    if (!c.video.empty()) {
      EXPECT_EQ(StreamInfo(Out(out), "v", "codec_name,width,height"),
                c.video_codec + ",176,144");
      std::vector<Packet> in = Packets(Out(c.video), "v");
      std::vector<Packet> got = Packets(Out(out), "v");
      ASSERT_EQ(got.size(), in.size());
      ASSERT_EQ(got.size(), 30u);
      for (size_t i = 0; i < got.size(); ++i) {
        // The first MPEG-4 picture gave its stream headers to the sample description.
        if (i > 0 || c.video_codec == "h263") {
          EXPECT_EQ(got[i].size, in[i].size) << i;
        }
        // Times are rounded to the nearest thousandth from the picture number, so rounding errors
        // do not add up: picture 1 is at 67 (66.67) and picture 2 at 133 (133.33).
        EXPECT_EQ(got[i].pts, long(i * 1000.0 / 15 + 0.5)) << i;
        EXPECT_EQ(got[i].key, i % 8 == 0) << i;
      }
    }
    if (!c.audio.empty()) {
      std::vector<Packet> in = Packets(Out(c.audio), "a");
      std::vector<Packet> got = Packets(Out(out), "a");
      ASSERT_EQ(got.size(), in.size());
      // Samples of sound per frame, since the track's time scale is its sampling rate: 1024 for
      // AAC, and 160 for AMR, which is 20 ms at 8000 Hz.
      long step = c.audio_codec == "aac" ? 1024 : 160;
      for (size_t i = 0; i < got.size(); ++i) {
        // The 7 bytes are the ADTS header in front of each AAC frame. AMR packets keep their size.
        EXPECT_EQ(got[i].size, in[i].size - c.audio_header) << i;
        EXPECT_EQ(got[i].pts, long(i) * step) << i;
      }
      std::string expected = c.audio_codec == "aac" ? "aac,44100,2" : "amr_nb,8000,1";
      EXPECT_EQ(StreamInfo(Out(out), "a", "codec_name,sample_rate,channels"), expected);
    }
  }
}

// ffmpeg marks the sample description's default style with font tags; the cues are what counts.
// ffmpeg also ends lines inside a cue with CR LF.
std::string CueTexts(std::string srt) {
  for (size_t at; (at = srt.find("<font")) != std::string::npos;)
    srt.erase(at, srt.find('>', at) - at + 1);
  for (size_t at; (at = srt.find("</font>")) != std::string::npos;) srt.erase(at, 7);
  // Only the CR goes; the LF stays so that the rows still split below.
  for (size_t at; (at = srt.find("\r\n")) != std::string::npos;) srt.erase(at, 1);
  std::istringstream lines(srt);
  std::string line, texts;
  // Drops blank lines, time lines and cue numbers. A cue row made only of digits would be dropped
  // as well, so the fixtures avoid such texts.
  while (std::getline(lines, line))
    if (!line.empty() && line.find("-->") == std::string::npos &&
        line.find_first_not_of("0123456789") != std::string::npos)
      texts += line + "\n";
  return texts;
}

TEST_F(Mp4WriteTool, SubtitlesReadBackWithTheirTextsAndTimes) {
  std::string log;
  ASSERT_EQ(Mux("--video " + In("clip.263") + " --fps 15 --text " + In("subs.srt"), "subs.mp4",
                &log),
            0)
      << log;
  EXPECT_EQ(StreamInfo(Out("subs.mp4"), "s", "codec_name"), "mov_text");
  std::string srt;
  // Standard error is not redirected here, so messages cannot mix with the subtitle text.
  mp4test::Run("ffmpeg -v error -i '" + Out("subs.mp4") + "' -map 0:s -f srt -", &srt);
  EXPECT_EQ(CueTexts(srt), "First line\nSecond \xC3\xA9 line\nwith two rows\n");
  // ffmpeg stretches the last cue to the end of the movie, so durations are compared in a
  // file where the text is the longest track.
  auto times = [this](const std::string& file, const std::string& entries) {
    std::string out;
    mp4test::Run("ffprobe -v error -select_streams s -show_entries packet=" + entries +
                     " -of csv=p=0 '" + Out(file) + "'",
                 &out);
    return out;
  };
  EXPECT_EQ(times("subs.mp4", "pts"), "0\n700\n");
  std::string log_text_only;
  ASSERT_EQ(Mux("--text " + In("subs.srt"), "subs-only.mp4", &log_text_only), 0) << log_text_only;
  // The second cue runs from 700 to 1600 ms, hence a duration of 900.
  EXPECT_EQ(times("subs-only.mp4", "pts,duration"), "0,700\n700,900\n");
}

// A gap before or between cues becomes an empty edit. ffmpeg reads such edit lists loosely
// (it shortens the last cue after a leading gap and splits cues at a gap inside the track),
// so the texts and the first cue are compared here; the edit list itself is checked entry by
// entry in the writer's own tests.
TEST_F(Mp4WriteTool, SubtitlesWithAGapKeepTheirTexts) {
  std::string log;
  ASSERT_EQ(Mux("--text " + In("gap.srt"), "gap.mp4", &log), 0) << log;
  std::string srt;
  mp4test::Run("ffmpeg -v error -i '" + Out("gap.mp4") + "' -map 0:s -f srt -", &srt);
  // Position 0 means that no other text comes before the first cue.
  EXPECT_EQ(CueTexts(srt).find("Before\n"), 0u) << srt;
  EXPECT_NE(CueTexts(srt).find("After the gap\n"), std::string::npos) << srt;
}

TEST_F(Mp4WriteTool, BadInputsGiveAClearMessage) {
  {
    // The inner block closes both streams, so their contents are on disk before the tool opens
    // them.
    std::ofstream junk(Out("junk.m4v"), std::ios::binary);
    junk << "this is not a video stream";
    std::ofstream bad_srt(Out("bad.srt"));
    bad_srt << "1\n00:00:05,000 --> 00:00:01,000\nbackwards\n";
  }
  // The message is only a part of the expected output, so the rest of the wording may change
  // freely.
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"", "nothing to write"},
      {"--video " + In("clip.m4v"), "--fps"},
      {"--video " + In("junk.m4v") + " --fps 15", "no picture start code"},
      {"--audio " + In("missing.aac"), "cannot read"},
      {"--audio " + In("clip.263"), "frame"},
      {"--text " + In("bad.srt"), "ends before it starts"},
      {"--brand avi --audio " + In("tone.aac"), "--brand"},
  };
  // Each case must fail by exit status as well as by message; a printed complaint with status 0
  // does not pass.
  for (const Case& c : cases) {
    std::string log;
    EXPECT_NE(Mux(c.args, "bad.mp4", &log), 0) << c.args;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.args << ": " << log;
  }
}

}  // namespace
