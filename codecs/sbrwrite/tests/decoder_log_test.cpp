// The decoder's account of the SBR data it read against the writer's log of what it wrote,
// and the PCM, which equals the core's when the core rate is asked for (SBR skipped).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/sbrwrite/stream.h"
#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

std::string LogDir() { return testsupport::FixtureDir("sbrwrite_log"); }

std::string CorePath(int rate, int channels) {
  return LogDir() + "/core_" + std::to_string(rate) + "_" + std::to_string(channels) + ".aac";
}

testsupport::FfmpegJob CoreJob(int rate, int channels) {
  return {"-f lavfi", "aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*990*t):d=1.5:s=" + std::to_string(rate),
          "-ac " + std::to_string(channels) + " -c:a aac -b:a 32k -flags +bitexact -f adts", CorePath(rate, channels)};
}

// The cores of this file's cases, made in one ffmpeg run on first use (a start of ffmpeg costs
// more than the encode here); a core asked for that is not among them is made alone.
std::string MakeCore(int rate, int channels) {
  static const std::vector<testsupport::FfmpegOutcome> together = [] {
    const std::pair<int, int> cores[] = {{8000, 1},  {11025, 2}, {16000, 1}, {22050, 2},
                                         {24000, 2}, {44100, 2}, {22050, 1}, {44100, 1}};
    std::vector<testsupport::FfmpegJob> jobs;
    for (const auto& [core_rate, core_channels] : cores) jobs.push_back(CoreJob(core_rate, core_channels));
    return testsupport::RunFfmpegJobs(jobs);
  }();
  (void)together;
  const std::string path = CorePath(rate, channels);
  if (!testsupport::ReadFile(path).empty()) return path;
  return testsupport::RunFfmpegJobs({CoreJob(rate, channels)}).front().status == 0 ? path : std::string();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Decodes with bin/aacdec, at `rate` when not 0; returns the SBR log and the PCM.
bool Decode(const std::string& in, int rate, std::vector<std::string>* log, std::vector<uint8_t>* pcm) {
  const std::string log_path = in + ".log";
  const std::string request = rate ? " --rate " + std::to_string(rate) : "";
  if (testsupport::Run("'" + testsupport::BinDir() + "/aacdec' --sbr-log '" + log_path + "'" + request + " '" + in + "' '" + in +
                       ".pcm' >/dev/null") != 0) {
    return false;
  }
  const std::vector<uint8_t> bytes = testsupport::ReadFile(log_path);
  *log = Lines(std::string(bytes.begin(), bytes.end()));
  *pcm = testsupport::ReadFile(in + ".pcm");
  return true;
}

struct WriterRun {
  std::vector<std::string> written, read;
  bool core_kept = false;  // at the core rate the stream decodes as its core, bit for bit
  bool above_kept = false;  // above the stream rate it decodes at the stream rate
  std::vector<uint8_t> pcm;  // at the stream rate
};

// Writes an SBR stream over `core`, decodes it and the core; false when a step failed.
bool WriteAndDecode(const std::string& core, int core_rate, const sbrwrite::WriterOptions& options,
                    const std::string& name, WriterRun* run) {
  std::vector<uint8_t> out;
  if (!sbrwrite::WriteSbrStream(testsupport::ReadFile(core), options, &out, &run->written).error.empty()) return false;
  const std::string he = core + "." + name + ".aac";
  if (!testsupport::WriteFile(he, out)) return false;
  std::vector<uint8_t> pcm, core_pcm;
  std::vector<std::string> core_log;
  std::vector<std::string> half_log;
  if (!Decode(he, 0, &run->read, &pcm)) return false;
  std::vector<uint8_t> above;
  std::vector<std::string> above_log;
  if (!Decode(he, 8 * core_rate, &above_log, &above)) return false;
  run->above_kept = above == pcm && above_log == run->read;
  run->pcm = pcm;
  // Cores up to 24 kHz play at twice their rate; asking for the core rate skips SBR. Each
  // core is decoded once a run.
  static std::map<std::string, std::pair<std::vector<std::string>, std::vector<uint8_t>>> cores;
  if (!cores.count(core) && Decode(core, core_rate, &core_log, &core_pcm)) cores[core] = {core_log, core_pcm};
  if (!Decode(he, core_rate, &half_log, &pcm) || !cores.count(core) || !cores[core].first.empty()) return false;
  core_pcm = cores[core].second;
  run->core_kept = pcm == core_pcm && !pcm.empty();
  return true;
}

TEST(SbrDecoderLog, EqualsTheWritersLogAndKeepsTheCore) {
  struct Case { int rate, channels; uint32_t seed; bool crc; int header_every; } cases[] = {
      {8000, 1, 1, false, 1}, {11025, 2, 2, true, 2}, {16000, 1, 3, true, 3},
      {22050, 2, 4, false, 2}, {24000, 2, 5, true, 5}, {44100, 2, 6, false, 2},
  };
  int multi_band = 0, time_coded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, seed " + std::to_string(c.seed));
    const std::string core = MakeCore(c.rate, c.channels);
    ASSERT_FALSE(core.empty());
    sbrwrite::WriterOptions options;
    options.random_seed = c.seed;
    options.crc = c.crc;
    options.header_every = c.header_every;
    WriterRun run;
    ASSERT_TRUE(WriteAndDecode(core, c.rate, options, "seed" + std::to_string(c.seed), &run));
    ASSERT_EQ(run.read.size(), run.written.size());
    for (size_t i = 0; i < run.read.size(); ++i) ASSERT_EQ(run.read[i], run.written[i]) << "line " << i;
    // Cores above 24 kHz run SBR at the core rate (down-sampled), which changes the PCM.
    if (c.rate <= 24000) {
      EXPECT_TRUE(run.core_kept);
    }
    EXPECT_TRUE(run.above_kept);
    for (const std::string& line : run.written) {
      const size_t dt = line.find(" dt"), invf = line.find(" invf");
      time_coded += line.substr(dt + 3, invf - dt - 3).find('1') != std::string::npos;
      multi_band += line.substr(line.find(" env "), line.find(" noise ") - line.find(" env ")).find(',') !=
                    std::string::npos;
    }
  }
  // The equality covers Huffman-coded values in both directions.
  EXPECT_GT(multi_band, 20);
  EXPECT_GT(time_coded, 20);
}

// Damaged frames: the decoder conceals from the damaged frame on, until a header that changes
// the band tables restarts it; at the core rate the core's PCM is untouched.
TEST(SbrDecoderLog, DamagedFramesAreConcealed) {
  const std::string core = MakeCore(22050, 1);
  ASSERT_FALSE(core.empty());
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    sbrwrite::WriterOptions options;
    options.random_seed = seed;
    options.crc = true;
    options.damage = true;
    options.damage_seed = seed;
    options.header_every = 100;  // one header: concealment, once begun, lasts
    WriterRun run;
    ASSERT_TRUE(WriteAndDecode(core, 22050, options, "damaged" + std::to_string(seed), &run));
    EXPECT_TRUE(run.core_kept);
    const std::vector<std::string>& read = run.read;
    const std::vector<std::string>& written = run.written;
    ASSERT_EQ(read.size(), written.size());
    size_t first_damage = written.size();
    for (size_t i = 0; i < written.size(); ++i) {
      if (written[i].find(" damaged ") != std::string::npos) {
        first_damage = i;
        break;
      }
    }
    ASSERT_LT(first_damage, written.size()) << "seed " << seed << " damaged nothing";
    // No step between samples of a concealed frame's output is much larger than the largest
    // step of the frames read intact (a click would be several times larger; the substitute
    // envelopes move by 3 dB a frame). Frame f's SBR output spans 2048 samples from (f - 1) * 2048 + 962
    // (the first frame gives none; analysis and synthesis delay by 962).
    const size_t samples = run.pcm.size() / 2;
    auto sample = [&](size_t i) { return static_cast<int16_t>(run.pcm[2 * i] | run.pcm[2 * i + 1] << 8); };
    int intact = 0, concealed = 0;
    for (size_t line = 1; line < written.size(); ++line) {
      const int frame = std::stoi(written[line]);
      const size_t begin = static_cast<size_t>(frame - 1) * 2048 + 962;
      int step = 0;
      for (size_t i = begin + 1; i < begin + 2048 && i < samples; ++i) step = std::max(step, std::abs(sample(i) - sample(i - 1)));
      (line >= first_damage ? concealed : intact) = std::max(line >= first_damage ? concealed : intact, step);
    }
    EXPECT_LE(concealed, intact * 3 / 2) << "seed " << seed;
    for (size_t i = 0; i < first_damage; ++i) EXPECT_EQ(read[i], written[i]);
    for (size_t i = first_damage; i < read.size(); ++i) {
      // A one-envelope substitute at high resolution, decoded in time from the frame before.
      EXPECT_NE(read[i].find(" damaged concealed"), std::string::npos) << read[i];
      EXPECT_NE(read[i].find(" class 0 env 1 "), std::string::npos) << read[i];
      EXPECT_NE(read[i].find(" dt1 1 "), std::string::npos) << read[i];
    }
  }
}

// Every damage seed yields a stream, at twice the core rate and in the down-sampled mode: the
// writer never draws a damage it cannot code, and our decoder reads each stream to its end,
// every frame to PCM, the frames before the first damage as written, every damaged one
// concealed; ffmpeg takes all of them in one run.
TEST(SbrDecoderLog, EveryDamageSeedWritesAStreamThatDecodes) {
  struct Case { int rate, channels; } cases[] = {{22050, 2}, {44100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    const std::string core = MakeCore(c.rate, c.channels);
    ASSERT_FALSE(core.empty());
    const std::vector<uint8_t> core_bytes = testsupport::ReadFile(core);
    const size_t frame_bytes = (c.rate <= 24000 ? 2048 : 1024) * 2 * static_cast<size_t>(c.channels);
    std::vector<uint8_t> all;
    int all_frames = 0;
    const std::string kinds[] = {"crc", "long", "grid", "range"};
    int drawn[4] = {0, 0, 0, 0};
    for (uint32_t seed = 1; seed <= 48; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      sbrwrite::WriterOptions options;
      options.random_seed = seed;
      options.crc = seed % 2 == 0;
      options.header_every = static_cast<int>(seed % 5) + 2;
      options.damage = true;
      options.damage_seed = seed;
      std::vector<uint8_t> out;
      std::vector<std::string> written, read;
      const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(core_bytes, options, &out, &written);
      ASSERT_EQ(r.error, "");
      const std::string he = core + ".seed" + std::to_string(seed) + ".aac";
      ASSERT_TRUE(testsupport::WriteFile(he, out));
      std::vector<uint8_t> pcm;
      ASSERT_TRUE(Decode(he, 0, &read, &pcm));
      // The first frame is held back; every other frame comes out whole.
      EXPECT_EQ(pcm.size(), static_cast<size_t>(r.frames - 1) * frame_bytes);
      ASSERT_EQ(read.size(), written.size());
      bool damaged = false;
      for (size_t i = 0; i < written.size(); ++i) {
        const size_t mark = written[i].find(" damaged ");
        if (mark != std::string::npos) {
          damaged = true;
          const std::string kind = written[i].substr(mark + 9);
          for (int k = 0; k < 4; ++k) drawn[k] += kind == kinds[k];
          EXPECT_NE(read[i].find(" damaged concealed"), std::string::npos) << written[i] << "\n" << read[i];
        } else if (!damaged) {
          EXPECT_EQ(read[i], written[i]);
        }
      }
      all.insert(all.end(), out.begin(), out.end());
      all_frames += r.frames;
    }
    for (int k = 0; k < 4; ++k) EXPECT_GT(drawn[k], 0) << kinds[k] << " damage never drawn";
    const std::string joined = core + ".damaged_seeds.aac";
    ASSERT_TRUE(testsupport::WriteFile(joined, all));
    std::string bytes;
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v quiet -i '" + joined + "' -ac 2 -f s16le - | wc -c", &bytes), 0);
    EXPECT_EQ(std::stol(bytes), static_cast<long>(all_frames) * 2048 * 4);
  }
}

}  // namespace
