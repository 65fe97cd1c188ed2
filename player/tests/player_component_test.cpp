// The "plyr" component: source kinds, handles, information and single pictures without
// playing, checked against ffmpeg's reading of the same clips, and parameter routing over a
// recording source.
#include "player/player_component.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "frameproc/picture_ops.h"
#include "platform/handles.h"
#include "platform/stream.h"
#include "player/media_source.h"
#include "player/player.h"
#include "player/tests/clips.h"
#include "tools/testsupport/testsupport.h"

namespace {

using cliptest::Clip;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

constexpr uint32_t kMops = MakeTypeCode("mops");
constexpr uint32_t kMidi = MakeTypeCode("midi");

TEST(PlayerSourceKindTest, UrlsAndTypeCodes) {
  const struct {
    const char16_t* url;
    uint32_t kind;
  } urls[] = {
      {nullptr, PLYR_KIND_INVALID}, {u"a.m", PLYR_KIND_INVALID},  {u"mos://7", PLYR_KIND_OBJECT},
      {u"MoS:xyz", PLYR_KIND_OBJECT}, {u"dtv:12", kMops},          {u"\\a\\song.mid", kMidi},
      {u"x.MIDI", kMidi},            {u"x.MiD", kMidi},             {u"x.midx", kMops},
      {u"clip.mp4", kMops},          {u"noext", kMops},
  };
  for (const auto& c : urls) EXPECT_EQ(PlayerSourceKind(c.url), c.kind) << (c.url ? "url" : "null");
  int object = 0;
  EXPECT_EQ(PlayerSourceKindByType(nullptr, MakeTypeCode("mp4 ")), PLYR_KIND_INVALID);
  EXPECT_EQ(PlayerSourceKindByType(&object, 0), PLYR_KIND_INVALID);
  EXPECT_EQ(PlayerSourceKindByType(&object, MakeTypeCode("artp")), PLYR_KIND_OBJECT);
  EXPECT_EQ(PlayerSourceKindByType(&object, MakeTypeCode("mid ")), kMidi);
  EXPECT_EQ(PlayerSourceKindByType(&object, MakeTypeCode("mp4 ")), kMops);
}

// A source that records what it is asked and answers a small clip.
struct RecordingSource : MediaSource {
  std::vector<uint32_t> setIds;
  std::vector<uint32_t> options;  // the eight words of each 0x5000017
  std::u16string optionText;
  int opens = 0, destroys = 0;
};
RecordingSource* Rec(MediaSource* s) { return static_cast<RecordingSource*>(s); }
const MediaSourceOps kRecordingOps = [] {
  MediaSourceOps ops{};
  ops.destroy = [](void* s, uint32_t) { Rec(static_cast<MediaSource*>(s))->destroys++; };
  ops.Open = [](MediaSource* s, const WCHAR*) -> uint32_t { return Rec(s)->opens++, 0; };
  ops.Close = [](MediaSource*) -> uint32_t { return 0; };
  ops.GetClipInfo = [](MediaSource*, ClipInfo* info) -> uint32_t {
    *info = ClipInfo{};
    info->durationMs = 1234;
    return 0;
  };
  ops.SetParam = [](MediaSource* s, uint32_t id, uintptr_t value) -> uint32_t {
    Rec(s)->setIds.push_back(id);
    if (id == 0x5000017) {
      const auto* o = reinterpret_cast<const PlayerOpenOptions*>(value);
      Rec(s)->options.assign(o->words, o->words + 8);
      Rec(s)->optionText = o->text ? std::u16string(o->text) : u"";
    }
    return 0;
  };
  ops.GetParam = [](MediaSource*, uint32_t, void*) -> uint32_t { return 4; };
  return ops;
}();

// What the engine registers under "mos://N": a source that opens on its own handle text; here
// it hands every other call to a media source opened on a file.
struct HandleSource : MediaSource {
  MediaSource* inner;
};
MediaSource* Inner(MediaSource* s) { return static_cast<HandleSource*>(s)->inner; }
const MediaSourceOps kHandleOps = [] {
  MediaSourceOps ops{};
  ops.destroy = [](void*, uint32_t) {};
  ops.Open = [](MediaSource*, const WCHAR* url) -> uint32_t {
    return MWcsNICmp(url, u"mos://", 6) == 0 ? 0 : 2;
  };
  ops.Close = [](MediaSource*) -> uint32_t { return 0; };
  ops.Reset = [](MediaSource* s) { return Inner(s)->ops->Reset(Inner(s)); };
  ops.GetClipInfo = [](MediaSource* s, ClipInfo* i) { return Inner(s)->ops->GetClipInfo(Inner(s), i); };
  ops.GetAudioInfo = [](MediaSource* s, AudioInfo* i) { return Inner(s)->ops->GetAudioInfo(Inner(s), i); };
  ops.GetVideoInfo = [](MediaSource* s, VideoInfo* i) { return Inner(s)->ops->GetVideoInfo(Inner(s), i); };
  ops.ReadVideoFrame = [](MediaSource* s, uint8_t* b, uint32_t c, SourcePicture* p, uint32_t* t, uint32_t* d) {
    return Inner(s)->ops->ReadVideoFrame(Inner(s), b, c, p, t, d);
  };
  ops.ReadAudioFrame = [](MediaSource* s, uint8_t* b, uint32_t c, uint32_t* n, uint32_t* t, uint32_t* d) {
    return Inner(s)->ops->ReadAudioFrame(Inner(s), b, c, n, t, d);
  };
  ops.IsSeekable = [](MediaSource* s) { return Inner(s)->ops->IsSeekable(Inner(s)); };
  ops.SeekVideo = [](MediaSource* s, uint32_t* t, uint32_t m) { return Inner(s)->ops->SeekVideo(Inner(s), t, m); };
  ops.SeekAudio = [](MediaSource* s, uint32_t* t, uint32_t m) { return Inner(s)->ops->SeekAudio(Inner(s), t, m); };
  ops.CheckType = [](MediaSource* s, uint32_t* t) { return Inner(s)->ops->CheckType(Inner(s), t); };
  ops.SetParam = [](MediaSource* s, uint32_t id, uintptr_t v) { return Inner(s)->ops->SetParam(Inner(s), id, v); };
  ops.GetParam = [](MediaSource* s, uint32_t id, void* v) { return Inner(s)->ops->GetParam(Inner(s), id, v); };
  ops.GetDownloadControl = [](MediaSource* s, void** c) { return Inner(s)->ops->GetDownloadControl(Inner(s), c); };
  ops.Reserved16 = [](MediaSource*) -> uint32_t { return 4; };
  ops.QueryAudioItem = [](MediaSource* s, uint32_t t) { return Inner(s)->ops->QueryAudioItem(Inner(s), t); };
  return ops;
}();

class PlayerComponentTest : public cliptest::SourceTest {
 protected:
  void SetUp() override {
    SourceTest::SetUp();
    ASSERT_EQ(CompFactory::Create(kPlayerType, kPlayerType, &p_), 0u);
    ASSERT_NE(p_, nullptr);
  }
  void TearDown() override {
    CompFactory::ReleaseComponent(kPlayerType, kPlayerType, p_);
    SourceTest::TearDown();
  }
  PlayerComponent* p_ = nullptr;
};

TEST_F(PlayerComponentTest, OpenOptionsMergeAndReachTheSource) {
  RecordingSource rec;
  rec.ops = &kRecordingOps;
  PlayerOpenOptions first{{1, 2, 3, 4, 5, 6, 7, 8}, u"first"};
  PlayerOpenOptions second{{0xFFFFFFFF, 20, 0xFFFFFFFE, 0xFFFFFFFF, 50, 60, 70, 80}, nullptr};
  ASSERT_EQ(p_->ops->SetParameter(p_, 0x5000017, &first), 0u);
  ASSERT_EQ(p_->ops->SetParameter(p_, 0x5000017, &second), 0u);
  ClipInfo clip{};
  // The object is itself the source ("artp"): information only, nothing opened or destroyed.
  ASSERT_EQ(p_->ops->GetClipInfoOfObject(p_, &rec, MakeTypeCode("artp"), &clip), 0u);
  EXPECT_EQ(clip.durationMs, 1234u);
  EXPECT_EQ(rec.options, std::vector<uint32_t>({1, 20, 3, 4, 50, 60, 70, 80}));
  EXPECT_EQ(rec.optionText, u"");
  // Forwarded to the open source as it changes.
  PlayerOpenOptions third{{9, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, 0xFFFFFFFF}, u"third"};
  ASSERT_EQ(p_->ops->SetParameter(p_, 0x5000017, &third), 0u);
  EXPECT_EQ(rec.options[0], 9u);
  EXPECT_EQ(rec.options[1], 20u);
  EXPECT_EQ(rec.optionText, u"third");
  // Source ids are routed to it, unknown ones are not.
  const uint32_t value[2] = {1, 0};
  EXPECT_EQ(p_->ops->SetParameter(p_, 0x3000008, value), 0u);
  EXPECT_EQ(rec.setIds.back(), 0x3000008u);
  EXPECT_EQ(p_->ops->SetParameter(p_, 0x7000000, value), PLYR_NO_SOURCE);  // needs a player
  EXPECT_EQ(p_->ops->GetParameter(p_, 0x0A000000, clip.durationMs ? &clip : nullptr), PLYR_NO_SOURCE);
  EXPECT_EQ(p_->ops->Close(p_), 0u);
  EXPECT_EQ(rec.destroys, 0);
  EXPECT_EQ(rec.opens, 0);
}

TEST_F(PlayerComponentTest, RefusalsWithoutASource) {
  ClipInfo clip{};
  PlayerFrameImage image{};
  uint32_t ms = 0;
  EXPECT_EQ(p_->ops->GetClipInfo(p_, nullptr, &clip), PLYR_NO_SOURCE);
  EXPECT_EQ(p_->ops->GetClipInfo(p_, u"x.mp4", nullptr), PLYR_BAD_ARG);
  EXPECT_EQ(p_->ops->GetFrameImage(p_, nullptr, 1, nullptr), PLYR_BAD_ARG);
  EXPECT_EQ(p_->ops->GetFrameImage(p_, nullptr, 1, &image), PLYR_NO_SOURCE);
  EXPECT_EQ(p_->ops->Play(p_), PLYR_NO_SOURCE);
  EXPECT_EQ(p_->ops->Seek(p_, 0), PLYR_NO_SOURCE);
  EXPECT_EQ(p_->ops->GetPosition(p_, &ms), PLYR_NO_SOURCE);
  EXPECT_EQ(p_->ops->SetVolume(p_, 50), PLYR_NO_SOURCE);
  // A "midi" source is not a type the factory makes.
  EXPECT_EQ(p_->ops->OpenURL(p_, u"\\tune.mid"), 4u);
  EXPECT_EQ(p_->ops->OpenURL(p_, u"ab"), PLYR_BAD_ARG);
  EXPECT_EQ(p_->ops->Play(p_), PLYR_NO_SOURCE);
}

TEST_F(PlayerComponentTest, HandlesNameOnlyLiveSources) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  MediaSource* inner = NewSource();
  ASSERT_EQ(OpenAs(inner, av, "named.mp4"), 0u);
  HandleSource handleSource;
  handleSource.ops = &kHandleOps;
  handleSource.inner = inner;
  MediaSource* named = &handleSource;
  const int32_t number = MHandleRegister(named, kMosHandleKind);
  ASSERT_GT(number, 0);
  const int32_t released = MHandleRegister(named, kMosHandleKind);
  ASSERT_EQ(MHandleUnregister(released), 0u);
  ClipInfo clip{};
  for (const std::u16string& url : std::vector<std::u16string>{u"mos://0", u"mos://12345", u"mos://" + Wide(std::to_string(released)),
                                   u"mos://", u"mos://5", u"mos:/12", u"mos:1234"}) {
    EXPECT_EQ(p_->ops->GetClipInfo(p_, reinterpret_cast<const WCHAR*>(url.c_str()), &clip), PLYR_BAD_ARG);
    EXPECT_EQ(p_->ops->OpenURL(p_, reinterpret_cast<const WCHAR*>(url.c_str())), PLYR_BAD_ARG);
  }
  // The registered source answers as the same file opened by name, and stays the caller's.
  const std::u16string handle = u"mos://" + Wide(std::to_string(number));
  ClipInfo byHandle{}, byName{};
  VideoInfo videoByHandle{}, videoByName{};
  ASSERT_EQ(p_->ops->GetClipInfo(p_, reinterpret_cast<const WCHAR*>(handle.c_str()), &byHandle), 0u);
  ASSERT_EQ(p_->ops->GetVideoInfo(p_, nullptr, &videoByHandle), 0u);
  ASSERT_EQ(p_->ops->Close(p_), 0u);
  const std::u16string path = Link(av, "byname.mp4");
  ASSERT_EQ(p_->ops->GetClipInfo(p_, reinterpret_cast<const WCHAR*>(path.c_str()), &byName), 0u);
  ASSERT_EQ(p_->ops->GetVideoInfo(p_, nullptr, &videoByName), 0u);
  EXPECT_EQ(std::memcmp(&byHandle, &byName, sizeof(ClipInfo)), 0);
  EXPECT_EQ(std::memcmp(&videoByHandle, &videoByName, sizeof(VideoInfo)), 0);
  EXPECT_EQ(MHandleLookup(number, kMosHandleKind), named);
  ClipInfo still{};
  EXPECT_EQ(named->ops->GetClipInfo(named, &still), 0u);
  MHandleUnregister(number);
}

// ffprobe's reading of one entry of the first stream of a kind ("a:0" or "v:0"); empty when the
// clip has no such stream. One ffprobe run a clip reads all its streams.
std::string Probe(const std::string& clip, const std::string& stream, const std::string& entry) {
  static std::map<std::string, std::string> runs;
  if (!runs.count(clip)) testsupport::Run("ffprobe -v error -show_streams -of flat '" + clip + "'", &runs[clip]);
  const std::string kind = stream[0] == 'a' ? "audio" : "video";
  std::istringstream lines(runs[clip]);
  std::string first;  // "streams.stream.N." of the first stream of the kind
  for (std::string line; std::getline(lines, line);) {
    const size_t dot = line.find('.', std::string("streams.stream.").size());
    if (dot == std::string::npos || line.rfind("streams.stream.", 0) != 0) continue;
    const std::string prefix = line.substr(0, dot + 1), key = line.substr(dot + 1, line.find('=') - dot - 1);
    std::string value = line.substr(line.find('=') + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (first.empty() && key == "codec_type" && value == kind) first = prefix;
    if (!first.empty() && prefix == first && key == entry) return value;
  }
  return "";
}

TEST_F(PlayerComponentTest, InformationAgreesWithFfprobe) {
  for (const char* name : {"av.mp4", "av.3g2", "sound.m4a", "h263amr.3gp"}) {
    const std::string clip = Clip(name);
    if (clip.empty()) continue;
    SCOPED_TRACE(name);
    const std::u16string path = Link(clip, std::string("info-") + name);
    const WCHAR* url = reinterpret_cast<const WCHAR*>(path.c_str());
    AudioInfo audio{};
    ASSERT_EQ(p_->ops->GetAudioInfo(p_, url, &audio), 0u);
    EXPECT_EQ(std::to_string(audio.sampleRate), Probe(clip, "a:0", "sample_rate"));
    EXPECT_EQ(std::to_string(audio.channels), Probe(clip, "a:0", "channels"));
    // Sound durations leave out the encoder's priming that the edit list cuts off.
    EXPECT_NEAR(audio.durationMs, std::stod(Probe(clip, "a:0", "duration")) * 1000, 5);
    VideoInfo video{};
    const bool hasVideo = !Probe(clip, "v:0", "width").empty();
    if (hasVideo) {
      ASSERT_EQ(p_->ops->GetVideoInfo(p_, nullptr, &video), 0u);
      EXPECT_EQ(std::to_string(video.width), Probe(clip, "v:0", "width"));
      EXPECT_EQ(std::to_string(video.height), Probe(clip, "v:0", "height"));
      EXPECT_NEAR(video.durationMs, std::stod(Probe(clip, "v:0", "duration")) * 1000, 50);
    } else {
      PlayerFrameImage image{};
      EXPECT_EQ(p_->ops->GetFrameImage(p_, nullptr, 0, &image), PLYR_UNSUPPORTED);
    }
    ASSERT_EQ(p_->ops->Close(p_), 0u);
  }
}

// PSNR of 24-bit pictures after a least-squares fit of each channel's levels to the reference.
double FittedPsnr(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& ref) {
  double squared = 0;
  for (int ch = 0; ch < 3; ++ch) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (size_t i = ch; i < ours.size(); i += 3) {
      sx += ours[i], sy += ref[i], sxx += double(ours[i]) * ours[i], sxy += double(ours[i]) * ref[i];
      ++n;
    }
    const double a = (n * sxy - sx * sy) / std::max(1e-9, n * sxx - sx * sx), b = (sy - a * sx) / n;
    for (size_t i = ch; i < ours.size(); i += 3) {
      const double d = a * ours[i] + b - ref[i];
      squared += d * d;
    }
  }
  const double mse = squared / ours.size();
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ffmpeg's picture at `seconds` (sw x sh) as packed B, G, R rows, sampled to w x h at the
// 16.16 positions the thumbnails take.
std::vector<uint8_t> FfmpegPicture(const std::string& clip, double seconds, int w, int h,
                                   int sw, int sh) {
  // Kept per clip and time: the tests sample the same picture at several sizes.
  static std::map<std::pair<std::string, double>, std::vector<uint8_t>> decoded;
  const auto key = std::make_pair(clip, seconds);
  if (!decoded.count(key)) {
    const std::string out = testsupport::FixtureDir("player-ff") + "/thumb.bgr";
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -v error -y -ss " << seconds << " -i '" << clip
        << "' -frames:v 1 -f rawvideo -pix_fmt bgr24 '" << out << "'";
    if (testsupport::Run(cmd.str()) != 0) return {};
    decoded[key] = testsupport::ReadFile(out);
  }
  const auto& full = decoded[key];
  if (full.size() != size_t(sw) * sh * 3) return {};
  std::vector<uint8_t> sampled;
  const uint32_t stepX = (uint32_t(sw) << 16) / w, stepY = (uint32_t(sh) << 16) / h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &full[(size_t((y * stepY) >> 16) * sw + ((x * stepX) >> 16)) * 3];
      sampled.insert(sampled.end(), p, p + 3);
    }
  return sampled;
}

std::vector<uint8_t> Unpad(const PlayerFrameImage& image) {
  std::vector<uint8_t> packed;
  const uint32_t row = frameproc::Rgb24RowBytes(image.width);
  for (uint32_t y = 0; y < image.height; ++y)
    packed.insert(packed.end(), image.pixels + y * row, image.pixels + y * row + image.width * 3);
  return packed;
}

TEST_F(PlayerComponentTest, FirstPictureMatchesFfmpeg) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::u16string path = Link(av, "thumb.mp4");
  const WCHAR* url = reinterpret_cast<const WCHAR*>(path.c_str());
  PlayerFrameImage words{};
  ASSERT_EQ(p_->ops->GetFrameImage(p_, url, 0, &words), 0u);
  EXPECT_EQ(words.bytes, words.width * words.height * 3 / 2);
  EXPECT_EQ(words.format, 1u);

  const int w = 88, h = 72;
  std::vector<uint8_t> buffer(frameproc::Rgb24RowBytes(w) * h);
  PlayerFrameImage image{w, h, uint32_t(buffer.size()), 0x100, 0, buffer.data()};
  ASSERT_EQ(p_->ops->GetFrameImage(p_, url, 1, &image), 0u);
  const auto ours = Unpad(image);
  const auto first = FfmpegPicture(av, 0, w, h, 176, 144), later = FfmpegPicture(av, 1, w, h, 176, 144);
  ASSERT_EQ(first.size(), ours.size());
  const double near = FittedPsnr(ours, first), far = FittedPsnr(ours, later);
  EXPECT_GE(near, 25.0);
  EXPECT_GT(near, far);

  // Slot 25 on the file opened as a stream: the same picture, rows bottom-up.
  MStream* stream = MStreamOpen(reinterpret_cast<const char16_t*>(path.c_str()), 1);
  ASSERT_NE(stream, nullptr);
  // At the clip's own size, so that no scaling filter enters the comparison.
  const int ow = 176, oh = 144;
  std::vector<uint8_t> upside(frameproc::Rgb24RowBytes(ow) * oh);
  PlayerFrameImage viaObject{ow, oh, uint32_t(upside.size()), 256, -1, upside.data()};
  ASSERT_EQ(p_->ops->GetObjectFrameImage(p_, stream, MakeTypeCode("mp4 "), 1, &viaObject), 0u);
  EXPECT_EQ(p_->ops->Close(p_), 0u);
  MStreamClose(stream);
  const uint32_t row = frameproc::Rgb24RowBytes(ow);
  std::vector<uint8_t> flipped;
  for (int y = oh - 1; y >= 0; --y)
    flipped.insert(flipped.end(), upside.data() + y * row, upside.data() + y * row + ow * 3);
  const auto whole = FfmpegPicture(av, 0, ow, oh, ow, oh), wholeLater = FfmpegPicture(av, 1, ow, oh, ow, oh);
  EXPECT_GE(FittedPsnr(flipped, whole), 25.0);
  EXPECT_GT(FittedPsnr(flipped, whole), FittedPsnr(flipped, wholeLater));
}

TEST_F(PlayerComponentTest, BlankStartSkipsToTheNextKeyFrame) {
  if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string clip = testsupport::FixtureDir("player-ff") + "/blackstart.mp4";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i color=black:s=96x64:r=10:d=1.5 "
                             "-f lavfi -i testsrc=s=96x64:r=10:d=1.5 -filter_complex concat=n=2:v=1 "
                             "-c:v mpeg4 -g 10 -q:v 3 '" + clip + "'"),
            0);
  const std::u16string path = Link(clip, "blackstart.mp4");
  const WCHAR* url = reinterpret_cast<const WCHAR*>(path.c_str());
  const int w = 96, h = 64;
  std::vector<uint8_t> buffer(frameproc::Rgb24RowBytes(w) * h);
  PlayerFrameImage image{w, h, uint32_t(buffer.size()), 0x100, 0, buffer.data()};
  ASSERT_EQ(p_->ops->GetFrameImage(p_, url, 1, &image), 0u);
  // The first key frame at or after the end of the black (the encoder may cut one at the
  // change of scene).
  std::string keys;
  testsupport::Run("ffprobe -v error -select_streams v -skip_frame nokey -show_entries frame=pts_time "
                   "-of csv=p=0 '" + clip + "'", &keys);
  std::istringstream lines(keys);
  double key = -1;
  for (double t; lines >> t;)
    if (t >= 1.45) {
      key = t;
      break;
    }
  ASSERT_GT(key, 0) << keys;
  const auto keyAfterBlack = FfmpegPicture(clip, key, w, h, w, h);
  const auto oneLater = FfmpegPicture(clip, key + 1.0 > 2.95 ? 2.9 : key + 1.0, w, h, w, h);
  EXPECT_GE(FittedPsnr(Unpad(image), keyAfterBlack), 25.0);
  EXPECT_GT(FittedPsnr(Unpad(image), keyAfterBlack), FittedPsnr(Unpad(image), oneLater));

  // Without skipping the black picture stays.
  const uint32_t off = 0;
  ASSERT_EQ(p_->ops->SetParameter(p_, 0x1000012, &off), 0u);
  ASSERT_EQ(p_->ops->GetFrameImage(p_, url, 1, &image), 0u);
  int bright = 0;
  for (uint8_t v : Unpad(image)) bright += v > 40;
  EXPECT_EQ(bright, 0);
}

TEST_F(PlayerComponentTest, PlaysThroughTheComponent) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::u16string path = Link(av, "play.mp4");
  struct Seen {
    int calls = 0;
    uint32_t lastState = 0;
  } seen;
  ASSERT_EQ(p_->ops->SetStatusCallback(
                p_, [](const PlayerStatus* s, void* c) {
                  static_cast<Seen*>(c)->calls++;
                  static_cast<Seen*>(c)->lastState = s->state;
                },
                &seen),
            0u);
  ASSERT_EQ(p_->ops->OpenURL(p_, reinterpret_cast<const WCHAR*>(path.c_str())), 0u);
  uint32_t duration = 0;
  ASSERT_EQ(p_->ops->GetDuration(p_, &duration), 0u);
  EXPECT_GT(duration, 500u);
  ASSERT_EQ(p_->ops->Seek(p_, duration / 2), 0u);
  ASSERT_EQ(p_->ops->Play(p_), 0u);
  ASSERT_EQ(p_->ops->Pause(p_), 0u);
  uint32_t position = 0;
  ASSERT_EQ(p_->ops->GetPosition(p_, &position), 0u);
  EXPECT_GE(position + 100, duration / 2);
  EXPECT_EQ(p_->ops->SetVolume(p_, 101), PLYR_BAD_ARG);
  EXPECT_EQ(p_->ops->Stop(p_), 0u);
  EXPECT_GT(seen.calls, 0);
  EXPECT_EQ(p_->ops->Close(p_), 0u);
  EXPECT_EQ(p_->ops->Play(p_), PLYR_NO_SOURCE);
}

// The text callback set through parameter 0x1000006 gets the clip's own subtitles; 0x1000007
// describes the text track.
TEST_F(PlayerComponentTest, TextCallbackAndTextTrackThroughTheComponent) {
  if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = testsupport::FixtureDir("player-ff"), srt = dir + "/text.srt", clip = dir + "/text.mp4";
  std::ofstream(srt) << "1\n00:00:00,400 --> 00:00:01,200\nÀ bientôt\n\n";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=96x64:r=10:d=2 -i '" + srt +
                             "' -c:v mpeg4 -c:s mov_text '" + clip + "'"),
            0);
  const std::u16string path = Link(clip, "text.mp4");
  ASSERT_EQ(p_->ops->OpenURL(p_, reinterpret_cast<const WCHAR*>(path.c_str())), 0u);
  TextTrackInfo info{};
  ASSERT_EQ(p_->ops->GetParameter(p_, PLAYER_PARAM_TEXT_INFO, &info), 0u);
  EXPECT_NEAR(double(info.durationMs), 1200, 1);
  EXPECT_GE(info.largestSample, 2u + 11u);  // the length word and the UTF-8 of the text
  struct Seen {
    std::mutex lock;
    std::u16string text;
    uint32_t start = 0, duration = 0;
    int calls = 0;
  } seen;
  const PlayerTextTarget target{[](const PlayerTextRecord* r, void* c, uint32_t, uint32_t) {
                                  auto* s = static_cast<Seen*>(c);
                                  std::lock_guard<std::mutex> guard(s->lock);
                                  s->text = r->text ? std::u16string(r->text) : u"-";
                                  s->start = r->startMs;
                                  s->duration = r->durationMs;
                                  ++s->calls;
                                },
                                &seen};
  ASSERT_EQ(p_->ops->SetParameter(p_, PLAYER_PARAM_TEXT_CALLBACK, &target), 0u);
  ASSERT_EQ(p_->ops->Seek(p_, 700), 0u);
  {
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_TRUE(seen.text == u"\u00C0 bient\u00F4t");
    EXPECT_EQ(seen.start, 400u);
    EXPECT_EQ(seen.duration, 800u);
    seen.calls = 0;
  }
  // The display shown again, or refreshed, tells the text again; without a display to redraw
  // the refresh says so.
  const uint32_t on = 1;
  ASSERT_EQ(p_->ops->SetParameter(p_, kPlayerOptionDisplayOn, &on), 0u);
  ASSERT_EQ(p_->ops->RefreshDisplay(p_), PLAYER_NO_DISPLAY);
  {
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_TRUE(seen.text == u"\u00C0 bient\u00F4t");
  }
  EXPECT_EQ(p_->ops->Close(p_), 0u);
}

}  // namespace

namespace {

TEST(PlayToolComponentTest, InfoAndThumbWithoutPlaying) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  const char* env = std::getenv("CLIPSMITH_BIN");
  const std::string bin = env ? env : CLIPSMITH_BINARY_DIR "/bin";
  std::string out;
  ASSERT_EQ(testsupport::Run(bin + "/play '" + av + "' --info --headless", &out), 0) << out;
  std::istringstream lines(out);
  std::string clipLine, audioLine, videoLine;
  std::getline(lines, clipLine);
  std::getline(lines, audioLine);
  std::getline(lines, videoLine);
  unsigned d = 0, w = 0, h = 0, a = 0, v = 0, rate = 0, ch = 0, bits = 0, ad = 0, vw = 0, vh = 0, vd = 0;
  char type[8] = {}, acodec[8] = {}, vcodec[8] = {};
  ASSERT_EQ(std::sscanf(clipLine.c_str(), "clip %7s duration %u size %ux%u audio %u video %u", type, &d, &w, &h, &a, &v), 6) << out;
  ASSERT_EQ(std::sscanf(audioLine.c_str(), "audio %7s rate %u channels %u bits %u duration %u", acodec, &rate, &ch, &bits, &ad), 5) << out;
  ASSERT_EQ(std::sscanf(videoLine.c_str(), "video %7s size %ux%u duration %u", vcodec, &vw, &vh, &vd), 4) << out;
  EXPECT_EQ(std::string(acodec), "aac");
  EXPECT_EQ(std::to_string(rate), Probe(av, "a:0", "sample_rate"));
  EXPECT_EQ(std::to_string(ch), Probe(av, "a:0", "channels"));
  EXPECT_NEAR(ad, std::stod(Probe(av, "a:0", "duration")) * 1000, 50);
  EXPECT_EQ(std::to_string(vw), Probe(av, "v:0", "width"));
  EXPECT_EQ(std::to_string(vh), Probe(av, "v:0", "height"));
  EXPECT_NEAR(vd, std::stod(Probe(av, "v:0", "duration")) * 1000, 50);

  // Both roads give the same picture, top row first, as ffmpeg decodes it.
  const std::string dir = testsupport::FixtureDir("player-thumb");
  for (const char* road : {"url", "object"}) {
    const std::string ppm = dir + "/" + road + ".ppm";
    ASSERT_EQ(testsupport::Run(bin + "/play '" + av + "' --thumb 176x144 '" + ppm + "' --thumb-road " + road +
                               " --headless"),
              0);
    const auto bytes = testsupport::ReadFile(ppm);
    const std::string header = "P6\n176 144\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + 176 * 144 * 3) << road;
    std::vector<uint8_t> bgr;
    for (size_t i = header.size(); i < bytes.size(); i += 3) bgr.insert(bgr.end(), {bytes[i + 2], bytes[i + 1], bytes[i]});
    EXPECT_GE(FittedPsnr(bgr, FfmpegPicture(av, 0, 176, 144, 176, 144)), 25.0) << road;
  }
  EXPECT_NE(testsupport::Run(bin + "/play '" + av + "' --thumb 1x144 /dev/null --headless 2>/dev/null"), 0);
}

}  // namespace
