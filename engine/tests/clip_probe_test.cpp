#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/frame_picture.h"
#include "engine/result.h"
#include "engine/tests/ffmpeg_clips.h"
#include "tools/testsupport/testsupport.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;

uint32_t Number(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : uint32_t(std::strtoul(it->second.c_str(), nullptr, 10));
}
double Seconds(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
}

// What the record must say, from ffprobe's answer.
struct Expected {
  uint32_t type = 0, audio = 0, video = 0, width = 0, height = 0, bytes = 0, fps = 0;
  double durationMs = 0, bitRate = 0;
};

Expected FromFfprobe(const std::string& path) {
  const auto m = Probe(path);
  Expected e;
  const std::string ext = fs::path(path).extension().string();
  // QuickTime movies are read as MP4 files.
  e.type = ext == ".mp4" || ext == ".mov" ? 1 : ext == ".3gp" ? 2 : ext == ".3g2" ? 3 : ext == ".m4a" ? 4 : 0;
  double longest = 0, sound = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string s = "streams.stream." + std::to_string(i) + ".";
    if (!m.count(s + "codec_type")) break;
    const std::string codec = m.at(s + "codec_name");
    const double d = Seconds(m, s + "duration") * 1000;
    longest = std::max(longest, d);
    if (m.at(s + "codec_type") == "audio") {
      e.audio = codec == "aac" ? 4 : codec == "amr_nb" ? 2 : 99;
      sound = d;
    } else if (m.at(s + "codec_type") == "video") {
      e.video = codec == "mpeg4" ? 2 : codec == "h263" ? 3 : codec == "h264" ? 4 : 99;
      e.width = Number(m, s + "width");
      e.height = Number(m, s + "height");
      unsigned num = 0, den = 1;
      std::sscanf(m.at(s + "r_frame_rate").c_str(), "%u/%u", &num, &den);
      e.fps = den ? num * 1000 / den : 0;
    }
  }
  e.durationMs = sound > 0 ? std::min(longest, sound) : longest;
  e.bytes = Number(m, "format.size");
  // Over the longest track, as stored.
  e.bitRate = longest > 0 ? e.bytes * 8000.0 / longest : 0;
  return e;
}

// Clips that can be used without conversion: small MPEG-4 with sides multiples of 4.
bool NeedsNoConversion(const std::string& name) {
  // The smart-rendering clips are MPEG-4 at 176x144, except the H.263 one.
  return name == "small.mp4" || name == "qvga.3gp" || name == "quicktime.mp4" || name == "quicktime.mov" ||
         name == "tiny.mp4" ||
         name == "match.mp4" || (name.rfind("smart_", 0) == 0 && name != "smart_h263.3gp");
}

TEST(ClipInfoTool, AgreesWithFfprobe) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string command = testsupport::BinDir() + "/clipinfo";
  std::vector<std::string> paths;
  for (const std::string& name : ClipNames()) {
    paths.push_back(Clip(name));
    ASSERT_FALSE(paths.back().empty()) << name;
    command += " '" + paths.back() + "'";
  }
  std::string out;
  ASSERT_EQ(testsupport::Run(command, &out), 0) << out;
  std::istringstream lines(out);
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "no line for " << paths[i];
    const std::string name = fs::path(paths[i]).filename().string();
    SCOPED_TRACE(line);
    char file[1024];
    unsigned type, audio, video, seekable, w, h, duration, bitrate, bytes, fps, convert;
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "%1023s type %u audio %u video %u seekable %u size %ux%u duration %u "
                          "bitrate %u bytes %u fps %u convert %u",
                          file, &type, &audio, &video, &seekable, &w, &h, &duration, &bitrate,
                          &bytes, &fps, &convert),
              12);
    EXPECT_EQ(paths[i], file);
    const Expected e = FromFfprobe(paths[i]);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(audio, e.audio);
    EXPECT_EQ(video, e.video);
    EXPECT_EQ(w, e.width);
    EXPECT_EQ(h, e.height);
    EXPECT_EQ(fps, e.fps);
    EXPECT_EQ(bytes, e.bytes);
    EXPECT_NEAR(duration, e.durationMs, 50);
    EXPECT_NEAR(bitrate, e.bitRate, e.bitRate * 0.02);
    EXPECT_EQ(seekable, 2u);
    EXPECT_EQ(convert, NeedsNoConversion(name) ? 0u : 1u);
  }
}

TEST(ClipInfoTool, FailedFilesGiveErrorLinesAndExitStatus) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = testsupport::FixtureDir("clipinfo-bad");
  testsupport::WriteFile(dir + "/notes.mp4", std::vector<uint8_t>(200, 'x'));
  std::string out;
  const int status = testsupport::Run(testsupport::BinDir() + "/clipinfo '" + Clip("small.mp4") + "' '" + dir +
                                      "/notes.mp4' '" + dir + "/missing.3gp'", &out);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find(dir + "/notes.mp4 error 0x"), std::string::npos) << out;
  EXPECT_NE(out.find(dir + "/missing.3gp error 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("small.mp4 type 1 "), std::string::npos) << out;
}

// P6 file to packed R, G, B.
std::vector<uint8_t> ReadPpm(const std::string& path, uint32_t* w, uint32_t* h) {
  std::vector<uint8_t> bytes = testsupport::ReadFile(path);
  unsigned width = 0, height = 0, max = 0;
  int used = 0;
  if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %u %u %u%n", &width, &height,
                  &max, &used) != 3)
    return {};
  *w = width;
  *h = height;
  const size_t start = size_t(used) + 1;
  if (bytes.size() != start + size_t(width) * height * 3) return {};
  return std::vector<uint8_t>(bytes.begin() + start, bytes.end());
}

TEST(ClipInfoTool, FramePictureIsTheRightPicture) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char* clip;
    uint32_t ms, askW, askH, w, h;
    uint32_t frame, fps;  // the picture that holds the time
  } cases[] = {
      {"soft.mp4", 1000, 176, 144, 176, 144, 25, 25},  // a picture starts at the time
      {"soft.mp4", 1530, 352, 288, 352, 288, 38, 25},
      {"soft.mp4", 500, 176, 176, 176, 144, 12, 25},  // fitted to the clip's aspect, multiples of 4
      {"soft.3gp", 0, 176, 144, 176, 144, 0, 15},
      {"soft.3gp", 900, 88, 72, 88, 72, 13, 15},
  };
  // ffmpeg's pictures of every case, the one that holds the time and one a second later, in
  // one ffmpeg run a clip (its start costs more than these few pictures).
  std::map<std::string, std::vector<PictureAsked>> asked;
  for (const Case& c : cases)
    for (uint32_t frame : {c.frame, c.frame + c.fps}) asked[c.clip].push_back({frame, c.w, c.h});
  std::map<std::string, std::vector<std::vector<uint8_t>>> theirs;
  for (const auto& [clip, pictures] : asked) theirs[clip] = FfmpegPictures(Clip(clip), pictures);
  std::map<std::string, size_t> next;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " at " + std::to_string(c.ms) + " ms, " + std::to_string(c.w) + " wide");
    const std::string clip = Clip(c.clip);
    const size_t at = next[c.clip];
    next[c.clip] += 2;
    const std::string out = testsupport::FixtureDir("clipinfo-frames") + "/frame.ppm";
    std::ostringstream command;
    command << testsupport::BinDir() << "/clipinfo --frame " << c.ms << " --size " << c.askW << "x" << c.askH
            << " '" << out << "' '" << clip << "'";
    std::string text;
    ASSERT_EQ(testsupport::Run(command.str(), &text), 0) << text;
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> ours = ReadPpm(out, &w, &h);
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    ASSERT_FALSE(ours.empty());
    const std::vector<uint8_t>& same = theirs[c.clip][at];
    const std::vector<uint8_t>& later = theirs[c.clip][at + 1];
    ASSERT_EQ(same.size(), ours.size());
    const double psnr = testsupport::Psnr(ours.data(), same.data(), ours.size());
    EXPECT_GE(psnr, 25.0);
    if (!later.empty()) {
      EXPECT_GT(psnr, testsupport::Psnr(ours.data(), later.data(), ours.size()));
    }
  }
}

class ProbeTest : public DeviceRootTest {};

TEST_F(ProbeTest, RefusesNullArgumentsAndNamesWithoutType) {
  EngineClipInfo info{};
  uint32_t flag = 7;
  EXPECT_EQ(EngineGetClipInfo(nullptr, &info), ER_BAD_ARG);
  EXPECT_EQ(EngineGetClipInfo(u"\\a.mp4", nullptr), ER_BAD_ARG);
  EXPECT_EQ(EngineProbeFile(u"\\a.mp4", nullptr), ER_BAD_ARG);
  EXPECT_EQ(ProbeNeedsConversion(u"\\a.mp4", nullptr), ER_BAD_ARG);
  // No splitter serves an unknown type: the factory's "not served" mapped.
  EXPECT_EQ(EngineGetClipInfo(u"\\notes.txt", &info), MapEngineResult(4));
  EXPECT_EQ(EngineProbeFile(u"\\notes.txt", &flag), 0u);
  EXPECT_EQ(flag, 0u);
  // Pictures keep "to be converted".
  EXPECT_EQ(EngineProbeFile(u"\\photo.jpg", &flag), 0u);
  EXPECT_EQ(flag, 1u);
}

TEST_F(ProbeTest, UnreadableFilesFailWithTheFlagSet) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::vector<uint8_t> whole = testsupport::ReadFile(Clip("small.mp4"));
  ASSERT_GT(whole.size(), 1000u);
  std::vector<uint8_t> half(whole.begin(), whole.begin() + whole.size() / 2);
  std::vector<uint8_t> text(300, 'a');
  const std::u16string names[] = {
      u"\\missing.mp4",
      Write("half.mp4", half),
      Write("text.3gp", text),
      Write("empty.m4a", {}),
      Write("head.mp4", std::vector<uint8_t>(whole.begin(), whole.begin() + 40)),
  };
  for (const std::u16string& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    EngineClipInfo info{};
    uint32_t flag = 0;
    EXPECT_NE(EngineGetClipInfo(name.c_str(), &info), 0u);
    EXPECT_NE(EngineProbeFile(name.c_str(), &flag), 0u);
    EXPECT_EQ(flag, 1u);
    uint8_t picture[64 * 48 * 3];
    uint32_t size = sizeof picture, w = 64, h = 48;
    EXPECT_NE(RenderFramePictureAt(name.c_str(), 0, picture, &size, 1, &w, &h, nullptr, 0, 0), 0u);
  }
}

TEST_F(ProbeTest, FramePictureChecksComeFirst) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string clip = Link(Clip("small.mp4"), "small.mp4");
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");
  std::vector<uint8_t> buffer(176 * 144 * 3, 0x5A);
  uint32_t size = uint32_t(buffer.size()), w = 176, h = 144;
  EXPECT_EQ(RenderFramePictureAt(clip.c_str(), 0, buffer.data(), &size, 2, &w, &h, nullptr, 0, 0),
            ER_BAD_ARG);
  size = 100;
  EXPECT_EQ(RenderFramePictureAt(clip.c_str(), 0, buffer.data(), &size, 1, &w, &h, nullptr, 0, 0),
            ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 176u * 144 * 3);
  size = uint32_t(buffer.size());
  EXPECT_EQ(RenderFramePictureAt(clip.c_str(), 5000, buffer.data(), &size, 1, &w, &h, nullptr, 0, 0),
            ER_NOT_FOUND);
  EXPECT_EQ(RenderFramePictureAt(sound.c_str(), 0, buffer.data(), &size, 1, &w, &h, nullptr, 0, 0),
            ER_NOT_FOUND);
  EXPECT_EQ(RenderFramePictureAt(clip.c_str(), 0, buffer.data(), &size, 6, &w, &h, nullptr, 0, 0),
            ER_UNSUPPORTED);
}

// RGB565 comes out of the frame converter at the fitted size and agrees with the 24-bit path.
TEST_F(ProbeTest, Rgb565PictureMatchesTheRgbPicture) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string clip = Link(Clip("cif.mp4"), "cif.mp4");
  std::vector<uint8_t> rgb(176 * 144 * 3), guard(176 * 144 * 2 + 64, 0xEE);
  uint32_t size = uint32_t(rgb.size()), w = 176, h = 144;
  ASSERT_EQ(RenderFramePictureAt(clip.c_str(), 1500, rgb.data(), &size, 1, &w, &h, nullptr, 0, 0), 0u);
  uint32_t size565 = uint32_t(guard.size()), w565 = 176, h565 = 144;
  ASSERT_EQ(RenderFramePictureAt(clip.c_str(), 1500, guard.data(), &size565, 5, &w565, &h565,
                                 nullptr, 0, 0), 0u);
  EXPECT_EQ(size565, 176u * 144 * 2);
  for (size_t i = size565; i < guard.size(); ++i) ASSERT_EQ(guard[i], 0xEE);
  std::vector<uint8_t> widened(rgb.size());
  for (size_t p = 0; p < 176 * 144; ++p) {
    const uint16_t v = uint16_t(guard[2 * p] | guard[2 * p + 1] << 8);
    widened[3 * p] = uint8_t((v << 3) & 0xF8);
    widened[3 * p + 1] = uint8_t((v >> 3) & 0xFC);
    widened[3 * p + 2] = uint8_t((v >> 8) & 0xF8);
  }
  // Two colour models and 5-6-5 steps apart, but the same picture.
  EXPECT_GE(testsupport::Psnr(widened.data(), rgb.data(), rgb.size()), 22.0);
}

uint32_t g_progressCalls = 0;
uint32_t CountProgress(uint32_t* status, uintptr_t context, uint32_t target) {
  ++g_progressCalls;
  EXPECT_EQ(status[0], 2u);
  EXPECT_EQ(status[2], target);
  EXPECT_EQ(context, 77u);
  return 0;
}

TEST_F(ProbeTest, ProgressIsReportedWhileSkipping) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string clip = Link(Clip("cif.mp4"), "cif.mp4");
  std::vector<uint8_t> rgb(88 * 72 * 3);
  uint32_t size = uint32_t(rgb.size()), w = 88, h = 72;
  g_progressCalls = 0;
  ASSERT_EQ(RenderFramePictureAt(clip.c_str(), 2300, rgb.data(), &size, 1, &w, &h, CountProgress,
                                 77, 0), 0u);
  EXPECT_GT(g_progressCalls, 0u);
}

TEST_F(ProbeTest, VideoItemsTakeTheirTimingFromTheFile) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string cif = Link(Clip("cif.mp4"), "cif.mp4");
  ClipItem* item = CreateElement(kVideoItem);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(OpenVideoItem(item), ER_NOT_FOUND);
  ASSERT_EQ(item->SetUrl(u"\\missing.mp4"), 0u);
  EXPECT_EQ(OpenVideoItem(item), ER_NOT_ALLOWED);
  ASSERT_EQ(item->SetUrl(cif.c_str()), 0u);
  ASSERT_EQ(OpenVideoItem(item), 0u);
  EXPECT_NEAR(item->sourceEnd, 3000, 50);
  EXPECT_EQ(item->sourceStart, 0u);
  EXPECT_EQ(item->timelineEnd, item->sourceEnd);
  EXPECT_EQ(item->frameInterval, 40u);  // 25 frames a second
  EXPECT_EQ(item->settings.width, 352u);
  EXPECT_EQ(item->settings.height, 288u);
  // Under one frame a second the file's rate reads 0: a frame every 66 ms is assumed.
  const std::string slow = testsupport::FixtureDir("probe-slow") + "/slow.mp4";
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i color=c=red:size=64x48:rate=1/2 "
                             "-frames:v 2 -c:v mpeg4 '" + slow + "'"),
            0);
  ASSERT_EQ(item->SetUrl(Link(slow, "slow.mp4").c_str()), 0u);
  ASSERT_EQ(OpenVideoItem(item), 0u);
  EXPECT_EQ(item->settings.info[9], 0u);  // the frame rate word
  EXPECT_EQ(item->frameInterval, 66u);
  EXPECT_NEAR(item->sourceEnd, 4000, 50);
  DestroyItem(item);
}

TEST_F(ProbeTest, RenderChecksFindCommonCodecs) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string small = Link(Clip("small.mp4"), "small.mp4");
  const std::u16string cif = Link(Clip("cif.mp4"), "cif.mp4");
  const std::u16string h263 = Link(Clip("h263.3gp"), "h263.3gp");
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");
  const std::u16string qvga = Link(Clip("qvga.3gp"), "qvga.3gp");
  MediaObject* media = MediaObjectCreate();
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(CommonVideoCodec(media, 9), 9u);
  ASSERT_NE(InsertElement(media, kVideoItem, small.c_str(), 0, 1000, 0, 1000, 0), nullptr);
  ASSERT_NE(InsertElement(media, kVideoItem, cif.c_str(), 0, 1000, 1000, 2000, 0), nullptr);
  EXPECT_EQ(CommonVideoCodec(media, 9), 2u);
  ASSERT_NE(InsertElement(media, kVideoItem, h263.c_str(), 0, 1000, 2000, 3000, 0), nullptr);
  EXPECT_EQ(CommonVideoCodec(media, 9), 9u);

  EXPECT_EQ(SoundConfigsMatch(media, 6), 1);  // no sounds
  ASSERT_NE(InsertElement(media, kSoundItem, sound.c_str(), 0, 1000, 0, 1000, 0), nullptr);
  EXPECT_EQ(CommonSoundCodec(media, 9), 4u);
  EXPECT_EQ(SoundConfigsMatch(media, 6), 1);
  ASSERT_NE(InsertElement(media, kSoundItem, qvga.c_str(), 0, 1000, 1000, 2000, 0), nullptr);
  EXPECT_EQ(SoundConfigsMatch(media, 6), 0);  // 44.1 kHz stereo beside 8 kHz mono
  EXPECT_EQ(SoundConfigsMatch(media, 4), 1);  // AAC output takes any AAC
  MediaObjectRelease(media);
}

TEST_F(ProbeTest, DecoderQuestions) {
  EXPECT_EQ(IsDecoderAvailable(MakeTypeCode("m4vs")), 1);
  EXPECT_EQ(IsDecoderAvailable(MakeTypeCode("aac ")), 1);
  EXPECT_EQ(IsDecoderAvailable(MakeTypeCode("xyz ")), 0);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

TEST_F(ProbeTest, SourceInfoMatchesTheFileProbe) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string clip = Link(Clip("h263.3gp"), "h263.3gp");
  EngineClipInfo probed{};
  ASSERT_EQ(ProbeClipInfo(clip.c_str(), &probed), 0u);
  mlink::Source* source = nullptr;
  ASSERT_EQ(CompFactory::Create(mlink::kSourceType, mlink::kSourceType, &source), 0u);
  ASSERT_EQ(source->ops->Open(source, clip.c_str()), 0u);
  EngineClipInfo read{};
  ASSERT_EQ(ReadSourceInfo(source, clip.c_str(), &read, 0), 0u);
  EXPECT_EQ(std::memcmp(&read, &probed, sizeof read), 0);
  // Without the URL the size is estimated from the duration and the bit rate.
  ASSERT_EQ(ReadSourceInfo(source, clip.c_str(), &read, 1), 0u);
  EXPECT_EQ(read.fileSize, probed.durationMs / 1000 * probed.bitRate / 8);
  CompFactory::ReleaseComponent(mlink::kSourceType, mlink::kSourceType, source);
}

}  // namespace
}  // namespace enginetest
