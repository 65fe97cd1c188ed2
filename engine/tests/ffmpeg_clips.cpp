#include "engine/tests/ffmpeg_clips.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "engine/parameters.h"
#include "engine/session.h"
#include "engine/sessions/video_edit_session.h"
#include "platform/component.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"

namespace enginetest {

namespace fs = std::filesystem;

namespace {

struct Recipe {
  const char* name;
  const char* args;
};

const Recipe kRecipes[] = {
    {"small.mp4",
     "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=500:sample_rate=22050 "
     "-t 2 -c:v mpeg4 -g 8 -c:a aac -b:a 32k"},
    {"qvga.3gp",
     "-f lavfi -i testsrc=size=320x240:rate=10 -f lavfi -i sine=frequency=300:sample_rate=8000 "
     "-t 2 -c:v mpeg4 -g 10 -c:a aac -b:a 16k -ac 1"},
    {"cif.mp4", "-f lavfi -i testsrc=size=352x288:rate=25 -t 3 -c:v mpeg4 -g 12 -bf 0 -q:v 3"},
    {"h263.3gp",
     "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=700:sample_rate=16000 "
     "-t 2 -c:v h263 -g 10 -c:a aac -b:a 24k -ac 1"},
    {"avc.3g2",
     "-f lavfi -i testsrc=size=160x120:rate=12 -f lavfi -i sine=frequency=400:sample_rate=8000 "
     "-t 2 -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 12 -c:a aac -b:a 16k -ac 1 -f 3g2"},
    {"sound.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.5 -c:a aac -b:a 64k"},
    {"odd.mp4", "-f lavfi -i testsrc=size=174x142:rate=15 -t 1 -c:v mpeg4 -g 5"},
    // Soft edges, for pictures compared across scalers.
    {"soft.mp4",
     "-f lavfi -i testsrc=size=352x288:rate=25,gblur=sigma=4 -t 3 -c:v mpeg4 -g 12 -bf 0 -q:v 3"},
    {"soft.3gp", "-f lavfi -i testsrc=size=176x144:rate=15,gblur=sigma=2 -t 3 -c:v h263 -g 10"},
    // Render sources: wider than 320x240 in one dimension only, and smaller; one sound format.
    {"wide.mp4",
     "-f lavfi -i testsrc=size=352x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
     "-t 3 -c:v mpeg4 -g 10 -c:a aac -b:a 64k -ac 1"},
    {"tiny.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=30 -f lavfi -i sine=frequency=660:sample_rate=44100 "
     "-t 3 -c:v mpeg4 -g 15 -c:a aac -b:a 64k -ac 1"},
    // The render's default output: MPEG-4 at 320x240, a key frame each second, AAC sound.
    {"match.mp4",
     "-f lavfi -i testsrc=size=320x240:rate=15 -f lavfi -i sine=frequency=440:sample_rate=44100 "
     "-t 4 -c:v mpeg4 -g 15 -bf 0 -c:a aac -b:a 64k -ac 1"},
    // Smart rendering: one encoder setting at 176x144 and 30 frames a second, a key frame
    // every 15 pictures, on different pictures; and clips that differ in one way each.
    {"smart_a.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 "
     "-t 3 -c:v mpeg4 -g 15 -bf 0 -q:v 5 -c:a aac -b:a 64k -ac 1"},
    {"smart_b.mp4",
     "-f lavfi -i testsrc=size=176x144:rate=30 -f lavfi -i sine=frequency=660:sample_rate=44100 "
     "-t 3 -c:v mpeg4 -g 15 -bf 0 -q:v 5 -c:a aac -b:a 64k -ac 1"},
    {"smart_12fps.mp4", "-f lavfi -i mandelbrot=size=176x144:rate=12 -t 2 -c:v mpeg4 -g 12 -bf 0 -q:v 5"},
    {"smart_dp.mp4",
     "-f lavfi -i testsrc2=size=176x144:rate=30,hue=h=120 -t 2 -c:v mpeg4 -g 15 -bf 0 -q:v 5 "
     "-data_partitioning 1 -ps 300"},
    {"smart_qpel.mp4", "-f lavfi -i testsrc=size=176x144:rate=30 -t 1 -c:v mpeg4 -g 15 -bf 0 -q:v 5 -flags +qpel"},
    {"smart_mq.mp4", "-f lavfi -i testsrc=size=176x144:rate=30 -t 1 -c:v mpeg4 -g 15 -bf 0 -q:v 5 -mpeg_quant 1"},
    {"smart_h263.3gp", "-f lavfi -i testsrc=size=176x144:rate=30 -t 1 -c:v h263 -g 15 -q:v 5"},
    // QuickTime's own brand, under a name the engine knows.
    {"quicktime.mp4", "-f lavfi -i testsrc=size=128x96:rate=15 -t 1 -c:v mpeg4 -g 5 -f mov"},
    // And under its own name, with sound.
    {"quicktime.mov",
     "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=frequency=500:sample_rate=22050 "
     "-t 1 -c:v mpeg4 -g 5 -c:a aac -b:a 32k"},
};

bool Made(const std::string& path) { return fs::exists(path) && fs::file_size(path) > 0; }

// A short name for the command that makes a file (64-bit FNV-1a): a kept file is made again
// when its command changes.
std::string CommandKey(const std::string& command) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : command) hash = (hash ^ c) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

bool HaveFfmpeg() {
  static const bool have =
      testsupport::Run("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
  return have;
}

std::vector<std::string> ClipNames() {
  std::vector<std::string> names;
  for (const Recipe& r : kRecipes) names.push_back(r.name);
  return names;
}

std::string CuedClip(const std::string& size) {
  const std::string dir = testsupport::FixtureDir("edit-preview");
  const std::string clip = dir + "/cued-" + size + ".mp4";
  if (std::filesystem::exists(clip)) return clip;
  const std::string srt = "1\n00:00:00,500 --> 00:00:01,200\nFirst cue\n\n2\n00:00:01,500 --> 00:00:02,800\nSecond cue\n";
  testsupport::WriteFile(dir + "/cued.srt", std::vector<uint8_t>(srt.begin(), srt.end()));
  const std::string part = dir + "/cued-" + size + ".part.mp4";
  if (testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=15 -i '" + dir +
                       "/cued.srt' -t 3 -c:v mpeg4 -c:s mov_text -use_editlist 0 '" + part + "' 2>&1"))
    return "";
  std::filesystem::rename(part, clip);
  return clip;
}

bool CopyMadeOnce(const std::string& folder, const std::string& name, const std::string& command,
                  const std::string& dir) {
  const std::string path = testsupport::CacheDir(folder) + "/" + CommandKey(command) + "-" + name;
  if (!Made(path) && !testsupport::MakeWhole(path, [&](const std::string& aside) {
        return testsupport::Run(command + " '" + aside + "'") == 0;
      }))
    return false;
  std::error_code error;
  fs::copy_file(path, dir + "/" + name, fs::copy_options::overwrite_existing, error);
  return !error;
}

std::string Clip(const std::string& name) {
  if (!HaveFfmpeg()) return "";
  const std::string path = testsupport::CacheDir("engine-clips") + "/" + name;
  if (Made(path)) return path;
  for (const Recipe& r : kRecipes) {
    if (name != r.name) continue;
    // Made aside and renamed into place, so parallel tests see it whole. The encoders cut
    // pictures into as many slices as they have threads: a fixed count makes the same clip on
    // any machine.
    const std::string aside =
        path + ".part" + std::to_string(::getpid()) + fs::path(path).extension().string();
    const std::string format = fs::path(path).extension() == ".3gp" ? " -f 3gp" : "";
    if (testsupport::Run("ffmpeg -nostdin -v error -y " + std::string(r.args) + format + " -threads 2 '" +
                         aside + "' 2>&1") != 0)
      return "";
    std::error_code error;
    fs::rename(aside, path, error);
    return error ? "" : path;
  }
  return "";
}

std::map<std::string, std::string> Probe(const std::string& path) {
  std::string out;
  std::map<std::string, std::string> values;
  if (testsupport::Run("ffprobe -v error -show_streams -show_format -of flat '" + path + "'", &out))
    return values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& path, const std::vector<PictureAsked>& asked) {
  const std::string out = testsupport::FixtureDir("engine-frames") + "/ref";
  std::ostringstream command;
  command << "ffmpeg -nostdin -v error -y -i '" << path << "'";
  for (size_t k = 0; k < asked.size(); ++k) {
    command << " -map 0:v -vf \"select='eq(n\\," << asked[k].frame << ")',scale=" << asked[k].w << ":" << asked[k].h
            << ":in_range=full:out_range=full\" -frames:v 1 -f rawvideo -pix_fmt rgb24 '" << out << k << ".rgb'";
    std::filesystem::remove(out + std::to_string(k) + ".rgb");
  }
  std::vector<std::vector<uint8_t>> pictures(asked.size());
  if (testsupport::Run(command.str())) return pictures;
  for (size_t k = 0; k < asked.size(); ++k) {
    pictures[k] = testsupport::ReadFile(out + std::to_string(k) + ".rgb");
    if (pictures[k].size() != size_t(asked[k].w) * asked[k].h * 3) pictures[k].clear();
  }
  return pictures;
}

std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& path, const std::vector<uint32_t>& frames,
                                                 uint32_t w, uint32_t h) {
  std::vector<PictureAsked> asked;
  for (uint32_t frame : frames) asked.push_back({frame, w, h});
  return FfmpegPictures(path, asked);
}

std::vector<uint8_t> FfmpegPicture(const std::string& path, uint32_t frame, uint32_t w, uint32_t h) {
  return FfmpegPictures(path, {frame}, w, h)[0];
}

void DeviceRootTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "engine-media-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  winapi::test::SetDeviceRoot(root_);
  ASSERT_EQ(CompFactory::Init(), 0u);
}

void DeviceRootTest::TearDown() {
  CompFactory::Release();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void EngineSessionTest::SetUp() {
  DeviceRootTest::SetUp();
  if (HasFatalFailure()) return;
  fs::create_directories(root_ + "/work");
  context_ = static_cast<EngineSession*>(MMemAlloc(nullptr, sizeof(EngineSession)));
  SessionInit(context_);
  ASSERT_EQ(SessionStart(context_), 0u);
  WCHAR folder[] = u"\\work";
  EngineParamRecord record{};
  record.workFolder = folder;
  ASSERT_EQ(context_->options->SetParameter(kParamRecord, &record), 0u);
}

void EngineSessionTest::TearDown() {
  if (context_) {
    SessionTeardown(context_);
    MMemFree(nullptr, context_);
  }
  DeviceRootTest::TearDown();
}

void ClipSessionTest::SetUp() {
  EngineSessionTest::SetUp();
  if (HasFatalFailure()) return;
  clip_ = static_cast<VideoEditSession*>(NewVideoEditSession(context_, nullptr));
  ASSERT_NE(clip_, nullptr);
}

bool ClipSessionTest::OpenCued(const std::string& size) {
  const std::string host = CuedClip(size);
  if (host.empty()) return false;
  const std::u16string path = Link(host, "cued.mp4");
  return clip_->SetSource(path.c_str(), kSourceFile) == 0 && clip_->SetMarkMode(kMarkCurrent, 0) == 0;
}

void ClipSessionTest::TearDown() {
  if (clip_) clip_->Destroy(1);
  clip_ = nullptr;
  EngineSessionTest::TearDown();
}

std::u16string DeviceRootTest::Link(const std::string& host, const std::string& name) {
  std::error_code error;
  fs::create_symlink(host, fs::path(root_) / name, error);
  EXPECT_FALSE(error) << error.message();
  return u"\\" + std::u16string(name.begin(), name.end());
}

std::u16string DeviceRootTest::Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  EXPECT_TRUE(testsupport::WriteFile(root_ + "/" + name, bytes));
  return u"\\" + std::u16string(name.begin(), name.end());
}

}  // namespace enginetest
