// The media source over clips made by ffmpeg and over a scripted splitter: opening by name,
// pictures and sound, seeking, and what bad input gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <sys/resource.h>

#include "containers/mp4/demux/tests/movie_builder.h"
#include "platform/handles.h"
#include "platform/stream.h"
#include "player/media_source.h"
#include "player/tests/clips.h"
#include "tools/testsupport/testsupport.h"
#include "player/tests/type_codes.h"

namespace {

using cliptest::Clip;
namespace fs = std::filesystem;


TEST(SplitterTypeTest, SchemesAndExtensions) {
  const struct {
    const char16_t* url;
    // Exactly four characters when set, since the loop below casts it to an array of five with the
    // terminator.
    const char* type;  // null: the raw code below
    uint32_t code;
    bool http;
  } cases[] = {
      {u"\\My Documents\\clip.mp4", "mp4 ", 0, false},
      {u"clip.3GP", "3gp ", 0, false},
      {u"a.k3g", "k3g ", 0, false},
      {u"song.wma", "wma ", 0, false},
      {u"x.m4a", "m4a ", 0, false},
      {u"long.extension", "exte", 0, false},
      {u"TV.DMB", "dmbt", 0, false},
      {u"broadcast.dvb", "dvbh", 0, false},
      {u"session.sdp", "dvbh", 0, false},
      {u"file://a/b.sdp", "asme", 0, false},
      {u"file://a/b.mp4", "mp4 ", 0, false},
      {u"rtsp://host/x", "asme", 0, false},
      {u"rtsp://h", nullptr, 0x20202020, false},  // under 12 characters: the (empty) extension
      {u"ARTP://", "artp", 0, false},
      {u"dtv:5", "dtv ", 0, false},
      {u"http://host/a.3gp", "3gp ", 0, true},
      {u"http://host.com/path/file", nullptr, 0xFFFFFFFF, true},
      {u"abc", nullptr, 0, false},
      {u"", nullptr, 0, false},
      {u"noext", nullptr, 0x20202020, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails the check.
    bool http = !c.http;
    // MakeTypeCode is given a reference to a char[5], which a plain pointer from the table is not;
    // hence the cast.
    const uint32_t expected = c.type ? MakeTypeCode(*reinterpret_cast<const char(*)[5]>(c.type)) : c.code;
    EXPECT_EQ(SplitterTypeFromUrl(c.url, &http), expected) << std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url));
    EXPECT_EQ(http, c.http);
  }
  // A null name gives 0, and the flag pointer may be null as well.
  EXPECT_EQ(SplitterTypeFromUrl(nullptr, nullptr), 0u);
}

TEST(SoundConversionTest, BytesAndMillisecondsByOutputFormat) {
  const AudioInfo pcm{0, 0, 2, 16, 0, 44100, 0, 0};
  // 44100 samples of 2 channels and 2 bytes are 176400 bytes a second.
  EXPECT_EQ(SoundMsToBytes(MakeTypeCode("pcm "), pcm, 1000), 176400u);
  EXPECT_EQ(SoundMsToBytes(MakeTypeCode("pcm "), pcm, 10), 1764u);
  // 4096 bytes are 1024 stereo samples, 23.2 ms, and the fraction is dropped.
  EXPECT_EQ(SoundBytesToMs(MakeTypeCode("pcm "), pcm, 4096), 23u);  // 1024 samples, truncated
  const AudioInfo imaa{0, 0, 1, 4, 0, 8000, 0, 0};
  // At 4 bits a sample, 8000 samples take 4000 bytes.
  EXPECT_EQ(SoundMsToBytes(MakeTypeCode("imaa"), imaa, 1000), 4000u);
  EXPECT_EQ(SoundBytesToMs(MakeTypeCode("imaa"), imaa, 4000), 1000u);
  const AudioInfo gsm{0, 0, 1, 0, 0, 8000, 13200, 0};
  // With 0 bits per sample the size has to come from the bit rate: 13200 / 8 = 1650 bytes a
  // second.
  EXPECT_EQ(SoundMsToBytes(MakeTypeCode("gsm6"), gsm, 1000), 1650u);
  EXPECT_EQ(SoundBytesToMs(MakeTypeCode("gsm6"), gsm, 1650), 1000u);
  // An output format without a conversion gives 0 even though the sound description itself is
  // complete.
  EXPECT_EQ(SoundBytesToMs(MakeTypeCode("mp3 "), pcm, 4096), 0u);
  // A clip that reports no channels or rate converts to nothing rather than dividing by zero.
  const AudioInfo empty{};
  EXPECT_EQ(SoundBytesToMs(MakeTypeCode("pcm "), empty, 4096), 0u);
  EXPECT_EQ(SoundBytesToMs(MakeTypeCode("gsm6"), empty, 4096), 0u);
  // Ten minutes of 48 kHz stereo do not wrap.
  const AudioInfo big{0, 0, 2, 16, 0, 48000, 0, 0};
  // 115200000 bytes are 600 s at 192000 bytes a second. Multiplying the bytes by 1000 before
  // dividing passes 32 bits, so the calculation needs a wider type.
  EXPECT_EQ(SoundBytesToMs(MakeTypeCode("pcm "), big, 115200000), 600000u);
}

class MediaSourceTest : public cliptest::SourceTest {};

// The same av.mp4 is opened under four names, and the container reported follows the name, not the
// content. A new name for the family therefore needs its own row here.
TEST_F(MediaSourceTest, OpensEveryFileOfTheMp4Family) {
  const std::string av = Clip("av.mp4"), g2 = Clip("av.3g2"), m4a = Clip("sound.m4a");
  if (av.empty() || g2.empty() || m4a.empty()) GTEST_SKIP() << "no ffmpeg";
  const struct {
    std::string clip, name;
    const char* container;
    bool video, audio;
  } cases[] = {
      {av, "a.mp4", "mp4 ", true, true},   {av, "b.3gp", "3gp ", true, true},
      {g2, "c.3g2", "3g2 ", true, true},   {m4a, "d.m4a", "m4a ", false, true},
      {av, "e.SKM", "skm ", true, true},   {av, "f.k3g", "k3g ", true, true},
  };
  for (const auto& c : cases) {
    MediaSource* s = NewSource();
    ASSERT_EQ(OpenAs(s, c.clip, c.name), 0u) << c.name;
    ClipInfo clip{};
    ASSERT_EQ(s->ops->GetClipInfo(s, &clip), 0u);
    EXPECT_EQ(clip.container, MakeTypeCode(*reinterpret_cast<const char(*)[5]>(c.container))) << c.name;
    EXPECT_EQ(clip.hasVideo, uint32_t(c.video)) << c.name;
    EXPECT_EQ(clip.hasAudio, uint32_t(c.audio)) << c.name;
    // missing starts at 9 so that the 0 expected below can only come from the call writing it.
    uint32_t type = 0, missing = 9;
    EXPECT_EQ(s->ops->GetParam(s, MOPS_PARAM_SPLITTER_TYPE, &type), 0u);
    EXPECT_EQ(type, clip.container);
    EXPECT_EQ(s->ops->GetParam(s, MOPS_PARAM_MISSING_DECODERS, &missing), 0u);
    EXPECT_EQ(missing, 0u) << c.name;
    VideoInfo video{};
    // A clip without pictures answers with the same code as a source that has nothing open, so
    // callers can't tell the two apart by this result alone.
    EXPECT_EQ(s->ops->GetVideoInfo(s, &video), c.video ? 0u : uint32_t(MOPS_NO_SPLITTER)) << c.name;
    AudioInfo audio{};
    ASSERT_EQ(s->ops->GetAudioInfo(s, &audio), 0u);
    EXPECT_EQ(audio.codec, MakeTypeCode("aac "));
    EXPECT_EQ(audio.bitsPerSample, 16u);
  }
}

TEST_F(MediaSourceTest, MovFilesOpenAsAStreamOfTheFamily) {
  const std::string mov = Clip("av.mov");
  if (mov.empty()) GTEST_SKIP() << "no ffmpeg";
  MediaSource* s = NewSource();
  // The factory has no splitter under "mov ".
  EXPECT_EQ(OpenAs(s, mov, "clip.mov"), 4u);
  // The refused OpenAs above has already put the file under this name, so it can be opened as a
  // stream.
  MStream* stream = MStreamOpen(u"\\clip.mov", 1);
  ASSERT_NE(stream, nullptr);
  // The caller names the type here, so the extension plays no part. It is also the same source
  // that just refused the name: a failed open leaves it usable.
  EXPECT_EQ(s->ops->OpenStream(s, stream, MakeTypeCode("mp4 ")), 0u);
  cliptest::Pictures p = cliptest::ReadPictures(s);
  EXPECT_EQ(p.result, uint32_t(MOPS_VIDEO_ENDED));
  EXPECT_EQ(p.count(), 30u);
  // The source has to go before the stream it reads from is closed. Clearing sources_ then keeps
  // the fixture from releasing it a second time.
  CompFactory::ReleaseComponent(MakeTypeCode("mops"), 0, s);
  sources_.clear();
  MStreamClose(stream);
}

TEST_F(MediaSourceTest, NamesThatOpenNothing) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  // Both links lead to a valid movie, so the refusals in the table come from the names alone.
  Link(av, "speech.amr");
  Link(av, "voice.qcp");
  const struct {
    const char16_t* url;
    uint32_t result;
  } cases[] = {
      {u"abc", SPLT_TYPE_NOT_HANDLED},   {u"\\speech.amr", 4}, {u"\\voice.qcp", 4},
      {u"\\missing.mp4", SPLT_TYPE_NOT_HANDLED}, {u"dtv:12345", 2},   {u"dtv:0", 2},
      {u"dtv:-1", 2},                    {u"mos://12345", 4},
      {u"http://host/clip.mp4", 2},  // no status callback was set for the download
  };
  for (const auto& c : cases) {
    MediaSource* s = NewSource();
    EXPECT_EQ(s->ops->Open(s, c.url), c.result);
    ClipInfo clip{};
    // A failed open leaves no splitter behind, whichever way it failed.
    EXPECT_EQ(s->ops->GetClipInfo(s, &clip), uint32_t(MOPS_NO_SPLITTER));
  }
  // From here on the source has never been opened: each call has to answer with a code instead of
  // reaching for a splitter.
  MediaSource* s = NewSource();
  EXPECT_EQ(s->ops->Open(s, nullptr), 2u);
  EXPECT_EQ(s->ops->OpenStream(s, nullptr, MakeTypeCode("mp4 ")), 2u);
  int dummy;
  // The stream is the address of an int, not null but no stream either. The call must turn down
  // the type before it touches the stream.
  EXPECT_EQ(s->ops->OpenStream(s, reinterpret_cast<MStream*>(&dummy), SPLT_TYPE_NOT_HANDLED), uint32_t(SPLT_TYPE_NOT_HANDLED));
  uint32_t time = 0;
  EXPECT_EQ(s->ops->Close(s), uint32_t(MOPS_NO_SPLITTER));
  EXPECT_EQ(s->ops->Reset(s), uint32_t(MOPS_NO_SPLITTER));
  EXPECT_EQ(s->ops->SeekVideo(s, &time, 0), 2u);
  SourcePicture picture{};
  uint32_t d = 0;
  EXPECT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &picture, &time, &d), uint32_t(MOPS_NOTHING_TO_READ));
}

TEST_F(MediaSourceTest, PicturesInOrderWithTheirTimes) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  MediaSource* s = NewSource();
  ASSERT_EQ(OpenAs(s, av, "av.mp4"), 0u);
  cliptest::Pictures p = cliptest::ReadPictures(s);
  EXPECT_EQ(p.result, uint32_t(MOPS_VIDEO_ENDED));
  ASSERT_EQ(p.count(), 30u);
  for (size_t i = 0; i < p.count(); ++i) {
    // At 15 pictures a second a picture lasts 66.67 ms, so whole milliseconds can be off by up to
    // one.
    EXPECT_NEAR(double(p.times[i]), i * 1000.0 / 15, 1) << i;
    if (i) {
      // Each picture ends exactly where the next begins. Rounding may therefore move a boundary
      // but not open a gap or add up over the clip.
      EXPECT_EQ(p.times[i], p.times[i - 1] + p.durations[i - 1]) << i;
    }
  }
  EXPECT_EQ(p.times[0], 0u);
  EXPECT_NEAR(double(p.times.back() + p.durations.back()), 2000, 1);
  // The picture record path gives the same pictures as the buffer path.
  ASSERT_EQ(s->ops->Reset(s), 0u);
  const CodecPicture* picture = nullptr;
  // The record's address is fetched once, before the loop; each read without a buffer then shows
  // its picture through that same record.
  ASSERT_EQ(s->ops->GetParam(s, MOPS_PARAM_PICTURE, &picture), 0u);
  for (size_t i = 0; i < p.count(); ++i) {
    SourcePicture record{};
    uint32_t t = 0, d = 0;
    ASSERT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &record, &t, &d), 0u) << i;
    EXPECT_EQ(t, p.times[i]);
    EXPECT_EQ(record.width, 176u);
    EXPECT_EQ(record.format, 1u);
    // 38016 is 176 * 144 * 3 / 2, one I420 picture, so picture i starts at i times that.
    const uint8_t* expected = p.bytes.data() + i * 38016;
    // Compared row by row because the decoder's rows may lie further apart than 176 bytes. Only
    // the luma plane is checked here.
    for (uint32_t y = 0; y < 144; ++y)
      ASSERT_EQ(std::memcmp(picture->y + y * picture->lumaStride, expected + y * 176, 176), 0) << i;
  }
  SourcePicture record{};
  uint32_t t = 0, d = 0;
  EXPECT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &record, &t, &d), uint32_t(MOPS_VIDEO_ENDED));
  std::vector<uint8_t> small(1000);
  ASSERT_EQ(s->ops->Reset(s), 0u);
  // 1000 bytes can't hold the 38016 of a picture, and the read reports that instead of writing
  // part of one.
  EXPECT_EQ(s->ops->ReadVideoFrame(s, small.data(), 1000, &record, &t, &d), uint32_t(SPLT_BUFFER_TOO_SMALL));
}

TEST_F(MediaSourceTest, AccurateSeekDropsUpToTheTimeAndReportsEachDroppedPicture) {
  const std::string clip = Clip("seek.mp4");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  MediaSource* s = NewSource();
  ASSERT_EQ(OpenAs(s, clip, "seek.mp4"), 0u);
  // This full read is the reference: each seek below must give the picture, and the end time,
  // found here under the same index.
  const cliptest::Pictures all = cliptest::ReadPictures(s);
  ASSERT_EQ(all.count(), 100u);  // 4 s at 25 pictures a second, key frames every 12
  struct Dropped {
    std::vector<uint32_t> times;
  } dropped;
  // A lambda without captures converts to the plain function pointer needed here; its state
  // travels through the user pointer instead. Both callback and dropped have to outlive the reads
  // that use them.
  SourceFrameCallback callback{[](void* user, uint32_t t) -> uint32_t {
                                 static_cast<Dropped*>(user)->times.push_back(t);
                                 return 0;
                               },
                               &dropped};
  ASSERT_EQ(s->ops->SetParam(s, MOPS_PARAM_FRAME_CALLBACK, reinterpret_cast<uintptr_t>(&callback)), 0u);
  // Pictures last 40 ms and key frames come every 480 ms. A seek to 620 starts at the key picture
  // at 480, drops those at 480, 520 and 560, and shows picture 15, which covers 600 to 640. A fast
  // seek to 600 stops at the key picture, number 12.
  const struct {
    uint32_t asked, keyMs;
    bool fast;
    uint32_t pictureTime, index;
  } cases[] = {
      {600, 480, false, 600, 15},  {620, 480, false, 620, 15},  // inside a picture: its time moves
      {480, 480, false, 480, 12},  {0, 0, false, 0, 0},         {3960, 3840, false, 3960, 99},
      {600, 480, true, 480, 12},   {1000, 960, true, 960, 24},
  };
  for (const auto& c : cases) {
    // Set for every case, because the mode stays on the source from one seek to the next.
    ASSERT_EQ(s->ops->SetParam(s, MOPS_PARAM_FAST_SEEK, c.fast ? 1 : 0), 0u);
    dropped.times.clear();
    uint32_t t = c.asked;
    ASSERT_EQ(s->ops->SeekVideo(s, &t, 0), 0u) << c.asked;
    // The seek writes back where reading will start: the key picture's time when fast, otherwise
    // the time asked for, even inside a picture.
    EXPECT_EQ(t, c.fast ? c.keyMs : c.asked) << c.asked;
    std::vector<uint8_t> buffer(38016);
    SourcePicture record{};
    uint32_t time = 0, d = 0;
    ASSERT_EQ(s->ops->ReadVideoFrame(s, buffer.data(), 38016, &record, &time, &d), 0u) << c.asked;
    EXPECT_EQ(time, c.pictureTime) << c.asked;
    // A picture entered partway keeps its end: asked for 620 it lasts 20 ms, up to 640 as in the
    // full read.
    EXPECT_EQ(time + d, all.times[c.index] + all.durations[c.index]) << c.asked;
    EXPECT_EQ(std::memcmp(buffer.data(), all.bytes.data() + c.index * 38016, 38016), 0) << c.asked;
    // Only pictures that end by the time asked are dropped, which the whole division gives: (620 -
    // 480) / 40 = 3.
    const size_t drops = c.fast ? 0 : (c.asked - c.keyMs) / 40;
    ASSERT_EQ(dropped.times.size(), drops) << c.asked;
    for (size_t i = 0; i < drops; ++i) EXPECT_EQ(dropped.times[i], c.keyMs + 40 * i);
  }
  // A callback that answers non-zero ends the read with its answer.
  callback.function = [](void*, uint32_t) -> uint32_t { return 77; };
  ASSERT_EQ(s->ops->SetParam(s, MOPS_PARAM_FRAME_CALLBACK, reinterpret_cast<uintptr_t>(&callback)), 0u);
  ASSERT_EQ(s->ops->SetParam(s, MOPS_PARAM_FAST_SEEK, 0), 0u);
  uint32_t t = 700;
  ASSERT_EQ(s->ops->SeekVideo(s, &t, 0), 0u);
  SourcePicture record{};
  uint32_t time = 0, d = 0;
  // 700 lies between the key pictures at 480 and 960, so there are pictures to drop, and the first
  // of them calls the callback.
  EXPECT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &record, &time, &d), 77u);
  // Removed before the seeks below; the one to 2000 starts at the key picture at 1920 and would
  // otherwise end in 77 as well.
  ASSERT_EQ(s->ops->SetParam(s, MOPS_PARAM_FRAME_CALLBACK, 0), 0u);
  // At or past the end: the pictures have ended.
  t = 4000;
  // 100 pictures of 40 ms end at 4000, so that time is already outside the clip.
  EXPECT_EQ(s->ops->SeekVideo(s, &t, 0), uint32_t(MOPS_SEEK_BEYOND_END));
  EXPECT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &record, &time, &d), uint32_t(MOPS_VIDEO_ENDED));
  t = 2000;
  // The ended state isn't final: a seek back into the clip makes the pictures readable again.
  ASSERT_EQ(s->ops->SeekVideo(s, &t, 0), 0u);
  EXPECT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &record, &time, &d), 0u);
  EXPECT_EQ(time, 2000u);
}

TEST_F(MediaSourceTest, SoundSeekStartsAtTheTimeAsked) {
  const std::string clip = Clip("seek.mp4");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  MediaSource* s = NewSource();
  ASSERT_EQ(OpenAs(s, clip, "seek.mp4"), 0u);
  const cliptest::Sound all = cliptest::ReadSound(s);
  EXPECT_EQ(all.result, uint32_t(MOPS_AUDIO_ENDED));
  ASSERT_GT(all.pcm.size(), 8000u * 3);
  // Positions in the full read are counted from its first block's time, which need not be 0.
  const uint32_t first = all.times[0];
  for (uint32_t asked : {1000u, 1234u, 2500u}) {
    uint32_t t = asked;
    ASSERT_EQ(s->ops->SeekAudio(s, &t, 0), 0u);
    EXPECT_EQ(t, asked);
    const cliptest::Sound after = cliptest::ReadSound(s);
    ASSERT_FALSE(after.times.empty());
    EXPECT_EQ(after.times[0], asked);
    // The sound from the time on is the sound of the whole read from that sample on.
    const size_t from = (asked - first) * 8;
    // There are 8 samples to a millisecond at 8000 Hz mono, so with a first time of 0 a seek to
    // 1234 starts at sample 9872. A start inside a decoded block has to be cut to the sample, not
    // to the block.
    ASSERT_LT(from, all.pcm.size());
    ASSERT_EQ(after.pcm.size(), all.pcm.size() - from) << asked;
    EXPECT_TRUE(std::equal(after.pcm.begin(), after.pcm.end(), all.pcm.begin() + long(from))) << asked;
  }
  uint32_t t = 5000;
  EXPECT_EQ(s->ops->SeekAudio(s, &t, 0), uint32_t(MOPS_SEEK_BEYOND_END));
  uint8_t buffer[64];
  uint32_t bytes = 0, time = 0, d = 0;
  // After a seek past the end the sound counts as ended; it doesn't go on from the earlier
  // position.
  EXPECT_EQ(s->ops->ReadAudioFrame(s, buffer, 64, &bytes, &time, &d), uint32_t(MOPS_AUDIO_ENDED));
}

// Where the sound read after a seek lies in ffmpeg's decode of the same file: the offset at
// which a stretch of it matches best, in samples from the time asked for.
int OffsetInReference(const std::vector<int16_t>& read, const std::vector<int16_t>& reference, long at,
                      double* match) {
  // In samples: at 44100 Hz the stretch compared is about 46 ms long and is tried up to about 36
  // ms to either side.
  constexpr long kWindow = 2048, kSearch = 1600;
  int best = 0;
  *match = -1;
  // Too little sound to compare leaves match at -1, so the caller's check of the match fails and
  // the offset of 0 can't pass for a result.
  if (long(read.size()) < kWindow) return 0;
  for (long lag = -kSearch; lag <= kSearch; ++lag) {
    const long from = at + lag;
    // Lags that would run off either end of the reference are skipped; for a seek to 0 that leaves
    // only those from 0 up.
    if (from < 0 || from + kWindow > long(reference.size())) continue;
    double dot = 0, a = 0, b = 0;
    for (long i = 0; i < kWindow; ++i) {
      dot += double(read[size_t(i)]) * reference[size_t(from + i)];
      a += double(read[size_t(i)]) * read[size_t(i)];
      b += double(reference[size_t(from + i)]) * reference[size_t(from + i)];
    }
    // The normalised correlation is 1 for the same waveform at any volume. A silent stretch on
    // either side counts as 0, which also avoids dividing by zero.
    const double r = a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0;
    if (r > *match) {
      *match = r;
      best = int(lag);
    }
  }
  return best;
}

// The sound from a seek is the sound ffmpeg decodes at that time: the encoder's start-up
// samples that the edit list cuts off count neither in the times nor in the duration.
TEST_F(MediaSourceTest, SoundAfterASeekIsFfmpegsSoundAtThatTime) {
  const std::string clip = Clip("sweep.m4a");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::vector<int16_t> reference = cliptest::FfmpegSound(clip);
  ASSERT_GT(reference.size(), 44100u * 2);
  MediaSource* s = NewSource();
  ASSERT_EQ(OpenAs(s, clip, "sweep.m4a"), 0u);
  AudioInfo info{};
  ASSERT_EQ(s->ops->GetAudioInfo(s, &info), 0u);
  ASSERT_EQ(info.sampleRate, 44100u);
  ASSERT_EQ(info.channels, 1u);
  EXPECT_NEAR(double(info.durationMs), 3000, 1);
  // 2950 is close to the latest usable time: about 2205 samples of a 3 s clip remain there, just
  // over the 2048 that OffsetInReference needs.
  for (uint32_t asked : {0u, 700u, 1234u, 2001u, 2950u}) {
    uint32_t t = asked;
    ASSERT_EQ(s->ops->SeekAudio(s, &t, 0), 0u) << asked;
    EXPECT_EQ(t, asked);
    const cliptest::Sound after = cliptest::ReadSound(s);
    ASSERT_FALSE(after.times.empty());
    EXPECT_EQ(after.times[0], asked);
    double match = 0;
    // 44.1 samples to a millisecond in whole numbers: 1234 ms is sample 54419, the fraction
    // dropped.
    const long at = long(asked) * 441 / 10;
    const int offset = OffsetInReference(after.pcm, reference, at, &match);
    // Checked along with the offset, since the best lag means nothing when no stretch really
    // matches.
    EXPECT_GT(match, 0.98) << asked;
    // 45 samples are about one millisecond, the unit in which seek times are given.
    EXPECT_LE(std::abs(offset), 45) << asked << " ms: the read starts " << offset << " samples from it";
    // It runs to the end of the shown sound, give or take the last frame's rounding.
    EXPECT_NEAR(double(after.pcm.size()), double(reference.size() - std::min<size_t>(reference.size(), at)), 1100) << asked;
  }
}

TEST_F(MediaSourceTest, SoundLargerThanTheRoomIsKeptForALargerRead) {
  const std::string m4a = Clip("sound.m4a");
  if (m4a.empty()) GTEST_SKIP() << "no ffmpeg";
  // A second source reads the same file in one go, as the reference for the one that is first
  // refused.
  MediaSource* whole = NewSource();
  ASSERT_EQ(OpenAs(whole, m4a, "a.m4a"), 0u);
  const cliptest::Sound reference = cliptest::ReadSound(whole);
  MediaSource* s = NewSource();
  ASSERT_EQ(OpenAs(s, m4a, "b.m4a"), 0u);
  std::vector<uint8_t> buffer(65536);
  uint32_t bytes = 0, t = 0, d = 0;
  // One decoded block is 1024 stereo samples: 4096 bytes.
  EXPECT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), 4000, &bytes, &t, &d), uint32_t(MOPS_AUDIO_TOO_LARGE));
  // 10000 bytes hold two blocks of 4096 but not a third.
  cliptest::Sound rest = cliptest::ReadSound(s, 10000);  // two blocks a read, the rest waits
  // Equal sound from the first sample on shows that the refused read lost nothing: its block was
  // kept and came out first here.
  EXPECT_EQ(rest.pcm, reference.pcm);
  EXPECT_EQ(rest.times[0], reference.times[0]);
  for (size_t i = 1; i < rest.times.size(); ++i) EXPECT_NEAR(double(rest.times[i]), rest.times[i - 1] + rest.durations[i - 1], 1);
  // A null buffer and a room of 0 are bad arguments, a different answer from room that is merely
  // too small.
  EXPECT_EQ(s->ops->ReadAudioFrame(s, nullptr, 100, &bytes, &t, &d), 2u);
  EXPECT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), 0, &bytes, &t, &d), 2u);
}

// Overwrites the stored bytes of video samples so that no picture can be found in them.
void Damage(const std::string& file, const std::vector<int>& samples) {
  // The packet positions come from ffprobe, so damage lands exactly on the chosen samples and the
  // boxes that describe them stay intact.
  std::string out;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 '" +
                                 file + "'",
                             &out),
            0);
  std::vector<std::pair<long, long>> packets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    long pos = 0, size = 0;
    // ffprobe prints the fields in its own order, size before pos, whatever order was asked for;
    // hence the swap when they are stored.
    if (std::sscanf(line.c_str(), "%ld,%ld", &size, &pos) == 2) packets.emplace_back(pos, size);
  }
  std::vector<uint8_t> bytes = testsupport::ReadFile(file);
  for (int i : samples) {
    // An ASSERT in a helper returns from the helper only; the calling test goes on with whatever
    // state the file is in.
    ASSERT_LT(size_t(i), packets.size());
    // Overwriting in place keeps every size and offset in the file valid, so the demuxer still
    // delivers these samples and the failure comes from the decoder.
    std::fill_n(bytes.begin() + packets[size_t(i)].first, packets[size_t(i)].second, 0xFF);
  }
  ASSERT_TRUE(testsupport::WriteFile(file, bytes));
}

TEST_F(MediaSourceTest, FourFailedPicturesInARowGiveUpTheVideoOnly) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  // One run stays just below the limit and the other reaches it.
  for (int damaged : {3, 4}) {
    const std::string copy = root_ + "/damaged" + std::to_string(damaged) + ".mp4";
    // Damage rewrites its file, so it is given a copy and the clip that other tests share stays
    // whole.
    fs::copy_file(av, copy);
    std::vector<int> samples;
    for (int i = 0; i < damaged; ++i) samples.push_back(10 + i);
    Damage(copy, samples);
    MediaSource* s = NewSource();
    // The digit is built by adding to u'0', which works only while the count has a single digit.
    const std::u16string name = u"\\damaged" + std::u16string(1, char16_t(u'0' + damaged)) + u".mp4";
    ASSERT_EQ(s->ops->Open(s, name.c_str()), 0u);
    std::vector<uint32_t> results;
    SourcePicture record{};
    uint32_t t = 0, d = 0, rc;
    // Failed pictures are collected along with good ones. The loop stops at the end of the video
    // or at the result that gives it up, which is recorded before the break.
    while ((rc = s->ops->ReadVideoFrame(s, nullptr, 0, &record, &t, &d)) != MOPS_VIDEO_ENDED) {
      results.push_back(rc);
      if (rc == CODEC_DECODE_FAILED) break;
    }
    const size_t tries = std::count(results.begin(), results.end(), uint32_t(MOPS_TRY_AGAIN));
    uint32_t missing = 0;
    s->ops->GetParam(s, MOPS_PARAM_MISSING_DECODERS, &missing);
    if (damaged == 3) {
      EXPECT_EQ(tries, 3u);
      // Of 30 pictures the 3 damaged ones are missing, and the 27 others came, those after the
      // damage included.
      EXPECT_EQ(results.size() - tries, 30u - 3);  // every other picture came
      EXPECT_EQ(missing, 0u);
    } else {
      // The first three failures still say to try again; the fourth in a row is the one that
      // returns the decoder's own code.
      EXPECT_EQ(tries, 3u);
      EXPECT_EQ(results.back(), uint32_t(CODEC_DECODE_FAILED));
      // Giving up shows in the missing decoders word as well, which was 0 after three failures.
      EXPECT_EQ(missing, 1u);
      EXPECT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &record, &t, &d), uint32_t(MOPS_VIDEO_ENDED));
    }
    // The sound goes on.
    const cliptest::Sound sound = cliptest::ReadSound(s);
    EXPECT_EQ(sound.result, uint32_t(MOPS_AUDIO_ENDED));
    // 44 blocks of 1024. The same count in both runs shows that the video's failures cost no
    // sound.
    EXPECT_EQ(sound.pcm.size(), 45056u) << damaged;
  }
}

TEST_F(MediaSourceTest, TruncatedAndCorruptFilesFailWithACode) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::vector<uint8_t> whole = testsupport::ReadFile(av);
  // ffmpeg writes the movie box last: a cut file has no index at all.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() * 2 / 3));
  ASSERT_TRUE(testsupport::WriteFile(root_ + "/cut.mp4", cut));
  MediaSource* s = NewSource();
  const uint32_t rc = s->ops->Open(s, u"\\cut.mp4");
  EXPECT_NE(rc, 0u);
  // The index first, then the data cut short: what is there plays, then a code ends it.
  const std::string fast = root_ + "/fast.mp4";
  // The streams are copied, not encoded again; faststart only moves the index in front of the
  // data.
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -i '" + av + "' -c copy -movflags +faststart '" + fast + "'"), 0);
  std::vector<uint8_t> front = testsupport::ReadFile(fast);
  front.resize(front.size() / 2);
  ASSERT_TRUE(testsupport::WriteFile(fast, front));
  MediaSource* half = NewSource();
  // The open succeeds because the index at the front is complete, although it describes samples
  // past the cut.
  ASSERT_EQ(half->ops->Open(half, u"\\fast.mp4"), 0u);
  cliptest::Pictures p = cliptest::ReadPictures(half);
  // Some pictures have to come before the cut, but not all 30; the exact number depends on how the
  // file is laid out.
  EXPECT_GT(p.count(), 3u);
  EXPECT_LT(p.count(), 30u);
  EXPECT_NE(p.result, 0u);
  // Noise with the right name.
  std::vector<uint8_t> noise(5000);
  // A fixed formula (7, 138, 13 and so on) gives the same bytes on every run, so a failure can be
  // repeated.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 7);
  ASSERT_TRUE(testsupport::WriteFile(root_ + "/noise.3gp", noise));
  MediaSource* n = NewSource();
  EXPECT_EQ(n->ops->Open(n, u"\\noise.3gp"), uint32_t(SPLT_BAD_FORMAT));
}

// Linux gives this in kilobytes, and it is the highest value so far in the whole process: it never
// falls, so only its growth between two calls says something.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(MediaSourceTest, AClaimedHugeFrameDoesNotAllocateItsSize) {
  using namespace mp4build;
  // Built by hand with three samples of 40 zero bytes each; no ffmpeg is needed, so this test is
  // never skipped.
  TrackSpec t;
  t.entries = VideoEntry("mp4v", 176, 144, Esds(0x20, Bytes{0, 0, 1, 0xB0, 1}));
  t.samples = {Bytes(40, 0), Bytes(40, 0), Bytes(40, 0)};
  Bytes file = Movie({t});
  // The size table says the second frame is nearly 2 GB.
  const long stsz = [&] {
    // Finds the box by its four letters and returns where they start, or -1, which the ASSERT
    // below catches before the offset is used.
    for (size_t i = 4; i + 4 < file.size(); ++i)
      if (std::memcmp(&file[i], "stsz", 4) == 0) return long(i);
    return -1L;
  }();
  ASSERT_GT(stsz, 0);
  // The second entry lies 20 bytes past the start of the letters: the letters themselves and four
  // fields of 4 bytes.
  const size_t second = size_t(stsz) + 4 + 4 + 4 + 4 + 4;  // version/flags, size 0, count, first
  // Sizes are stored with the high byte first, so changing the top two bytes turns 40 (0x00000028)
  // into 0x7FFF0028, or 2147418152 bytes.
  file[second] = 0x7F;
  file[second + 1] = 0xFF;
  ASSERT_TRUE(testsupport::WriteFile(root_ + "/huge.mp4", file));
  // Taken after the file has been built and written, so that work doesn't count against the
  // source.
  const long before = PeakKilobytes();
  MediaSource* s = NewSource();
  ASSERT_EQ(s->ops->Open(s, u"\\huge.mp4"), 0u);
  SourcePicture record{};
  uint32_t t0 = 0, d = 0;
  // The results are ignored on purpose, as only memory is measured. Four reads are one more than
  // the track has samples, so the huge one gets its turn.
  for (int i = 0; i < 4; ++i) s->ops->ReadVideoFrame(s, nullptr, 0, &record, &t0, &d);
  // Both sides are in kilobytes, so the limit is 200 MB.
  EXPECT_LT(PeakKilobytes() - before, 200 * 1024);  // far below the 2 GB claimed
}

TEST_F(MediaSourceTest, ParametersItAnswersAndPassesOn) {
  const std::string av = Clip("av.mp4");
  if (av.empty()) GTEST_SKIP() << "no ffmpeg";
  MediaSource* s = NewSource();
  uint32_t type = MakeTypeCode("plyr");
  // A wrong type is refused and the source's own type is written over it, which is why the second
  // call with the same variable succeeds.
  EXPECT_EQ(s->ops->CheckType(s, &type), uint32_t(MOPS_WRONG_TYPE));
  EXPECT_EQ(type, MakeTypeCode("mops"));
  EXPECT_EQ(s->ops->CheckType(s, &type), 0u);
  // Set before the open, kept for the splitter.
  EXPECT_EQ(s->ops->SetParam(s, MOPS_PARAM_SPLITTER_OPTIONS, 0), 0u);
  // Unlike the splitter options, fast seek can't be set ahead of the open.
  EXPECT_EQ(s->ops->SetParam(s, MOPS_PARAM_FAST_SEEK, 1), uint32_t(SPLT_NOT_OPEN));
  ASSERT_EQ(OpenAs(s, av, "av.mp4"), 0u);
  // The words are width, height, bytes in a picture and colour format; the single-word parameters
  // below must agree with them.
  uint32_t words[5] = {};
  ASSERT_EQ(s->ops->GetParam(s, MOPS_PARAM_FRAME_FORMAT, words), 0u);
  EXPECT_EQ(words[0], 176u);
  EXPECT_EQ(words[1], 144u);
  EXPECT_EQ(words[2], 38016u);
  EXPECT_EQ(words[3], 1u);
  uint32_t word = 0;
  EXPECT_EQ(s->ops->GetParam(s, MOPS_PARAM_FRAME_BYTES, &word), 0u);
  EXPECT_EQ(word, 38016u);
  EXPECT_EQ(s->ops->GetParam(s, MOPS_PARAM_COLOUR_FORMAT, &word), 0u);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(s->ops->GetParam(s, MOPS_PARAM_AUDIO_BLOCK, &word), 0u);
  EXPECT_EQ(word, 0xFFFFFFFFu);  // the AAC decoder names no largest output
  VideoInfo info{};
  EXPECT_EQ(s->ops->GetParam(s, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(info.codec, MakeTypeCode("m4vs"));
  EXPECT_EQ(s->ops->GetParam(s, SPLT_PARAM_KEY_COUNT, &word), 0u);  // the splitter's
  EXPECT_EQ(word, 4u);
  // A number that neither the source nor the splitter knows comes back as 4; setting it below
  // gives the same.
  EXPECT_EQ(s->ops->GetParam(s, 0x7000000, &word), 4u);
  // A null result pointer is refused even for a parameter that is known.
  EXPECT_EQ(s->ops->GetParam(s, MOPS_PARAM_FRAME_BYTES, nullptr), 2u);
  EXPECT_EQ(s->ops->SetParam(s, MOPS_PARAM_FAST_SEEK, 1), 0u);
  EXPECT_EQ(s->ops->SetParam(s, SPLT_PARAM_SEEK_MODE, 0), 0u);
  EXPECT_EQ(s->ops->SetParam(s, 0x7000000, 0), 4u);
  EXPECT_EQ(s->ops->IsSeekable(s), 1u);
  EXPECT_EQ(s->ops->Reserved16(s), 4u);
  EXPECT_EQ(s->ops->QueryAudioItem(s, 0), 0u);
  void* control = nullptr;
  EXPECT_EQ(s->ops->GetDownloadControl(s, &control), 4u);  // a local file
}

// ---- A splitter of our own behind "dtv:" ----

struct ScriptFrame {
  // Returned by the read as it stands, so a frame can bring data along with a code other than 0,
  // as a gap does.
  uint32_t code;
  uint32_t timeMs, durationMs;
  uint32_t bytes;
  // Written to every byte, so in 16-bit samples 0x11 reads back as 0x1111 and each frame can be
  // told apart in the output.
  uint8_t fill;
};

// base has to stay the first member: the source holds a Splitter pointer, and Scripted casts it
// back to the whole struct.
struct ScriptedSplitter {
  Splitter base;
  std::vector<ScriptFrame> frames;
  size_t next = 0;
  // Counts destroy calls. The splitter is a member of the fixture, so the source must not destroy
  // it.
  int destroyed = 0;
};

ScriptedSplitter* Scripted(Splitter* s) { return reinterpret_cast<ScriptedSplitter*>(s); }

// The entries are matched by position, so their order has to follow the declaration of
// SplitterOps; moving one would put a function in the wrong slot.
const SplitterOps kScriptedOps = {
    [](void* c, uint32_t) { ++static_cast<ScriptedSplitter*>(c)->destroyed; },
    [](Splitter*, const WCHAR*) -> uint32_t { return 0; },
    [](Splitter*) -> uint32_t { return 0; },
    [](Splitter* s) -> uint32_t {
      // Rewinding here is what lets a test swap the frames, reset the source and read the new ones
      // from the start.
      Scripted(s)->next = 0;
      return 0;
    },
    [](Splitter*, ClipInfo* info) -> uint32_t {
      *info = ClipInfo{MakeTypeCode("dtv "), 2000, 0, 0, 0, 0, 1, 0, 0};
      return 0;
    },
    [](Splitter*, AudioInfo* info) -> uint32_t {
      *info = AudioInfo{MakeTypeCode("pcm "), 2000, 1, 16, 0, 8000, 128000, 0};
      return 0;
    },
    [](Splitter*, VideoInfo*) -> uint32_t { return 8; },
    [](Splitter* s, uint8_t* buffer, uint32_t capacity, uint32_t* bytes, uint32_t* t, uint32_t* d) -> uint32_t {
      ScriptedSplitter* m = Scripted(s);
      // Without a buffer the call only asks for the largest frame: 1600 bytes, 100 ms of 16-bit
      // mono at 8000 Hz. The script doesn't move on.
      if (!buffer) {
        *bytes = 1600;
        return 0;
      }
      // Past the last frame every read says the track has ended, until a reset.
      if (m->next >= m->frames.size()) return SPLT_END_OF_TRACK;
      const ScriptFrame& f = m->frames[m->next++];
      if (f.bytes > capacity) return SPLT_BUFFER_TOO_SMALL;
      std::memset(buffer, f.fill, f.bytes);
      *bytes = f.bytes;
      *t = f.timeMs;
      *d = f.durationMs;
      return f.code;
    },
    [](Splitter*, uint8_t*, uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*) -> uint32_t {
      return SPLT_END_OF_TRACK;
    },
    [](Splitter*, uint32_t, uint32_t*) -> uint32_t { return 4; },
    [](Splitter*, uint32_t*) -> uint32_t { return 0; },
    [](Splitter*) -> uint32_t { return 1; },
    [](Splitter*, uint32_t*) -> uint32_t { return 0; },
    [](Splitter*, void**) -> uint32_t { return 4; },
    [](Splitter*, uint32_t, void*) -> uint32_t { return SPLT_UNKNOWN_PARAM; },
    [](Splitter*, uint32_t, uintptr_t) -> uint32_t { return SPLT_UNKNOWN_PARAM; },
    [](Splitter*, MStream*, uint32_t) -> uint32_t { return 0; },
};

class ScriptedSourceTest : public cliptest::SourceTest {
 protected:
  void SetUp() override {
    cliptest::SourceTest::SetUp();
    // The table has to be in place before the splitter is registered, as the source calls through
    // it once it opens the number.
    splitter_.base.ops = &kScriptedOps;
    // The number returned is what the "dtv:" name carries; the source finds the splitter by it.
    number_ = MHandleRegister(&splitter_, kSplt);
    ASSERT_GT(number_, 0);
  }
  void TearDown() override {
    // The base class goes first, so the sources are gone while the splitter is still registered,
    // and the check below covers their release too.
    cliptest::SourceTest::TearDown();
    MHandleUnregister(number_);
    EXPECT_EQ(splitter_.destroyed, 0);  // it belongs to whoever registered it
  }
  std::u16string Url() const {
    const std::string n = "dtv:" + std::to_string(number_);
    // The text is plain ASCII, so widening it character by character gives the right UTF-16.
    return std::u16string(n.begin(), n.end());
  }
  ScriptedSplitter splitter_;
  int32_t number_ = 0;
};

TEST_F(ScriptedSourceTest, RegisteredSplitterIsUsedAndLeftAlone) {
  splitter_.frames = {{0, 0, 100, 1600, 1}, {0, 100, 100, 1600, 2}};
  MediaSource* s = NewSource();
  ASSERT_EQ(s->ops->Open(s, Url().c_str()), 0u);
  // The room of 8000 bytes takes both frames of 1600, so they arrive as one read of 200 ms and
  // 1600 samples.
  const cliptest::Sound sound = cliptest::ReadSound(s, 8000);
  EXPECT_EQ(sound.pcm.size(), 1600u);
  EXPECT_EQ(sound.times[0], 0u);
  EXPECT_EQ(sound.durations[0], 200u);
  // An unregistered number names nothing, and the registered splitter is not touched.
  MediaSource* other = NewSource();
  // Eight nines, a number that the registration is not expected to have given out.
  const std::u16string stale = u"dtv:" + std::u16string(1, u'9') + u"9999999";
  EXPECT_EQ(other->ops->Open(other, stale.c_str()), 2u);
  EXPECT_EQ(splitter_.destroyed, 0);
}

TEST_F(ScriptedSourceTest, GapsBecomeSilence) {
  // 300 ms of sound, a gap of 200 ms, then a frame that comes with the gap.
  splitter_.frames = {{0, 0, 100, 1600, 0x11}, {0, 100, 100, 1600, 0x11}, {0, 200, 100, 1600, 0x11},
                      {SPLT_GAP, 300, 200, 1600, 0x22}, {0, 600, 100, 1600, 0x33}};
  MediaSource* s = NewSource();
  ASSERT_EQ(s->ops->Open(s, Url().c_str()), 0u);
  // 16000 bytes hold all 700 ms (11200 bytes), so sound and silence arrive in one read with one
  // time and duration.
  const cliptest::Sound sound = cliptest::ReadSound(s, 8000 * 2);
  ASSERT_EQ(sound.pcm.size(), 8u * 700);
  for (size_t i = 0; i < sound.pcm.size(); ++i) {
    // At 8 samples a millisecond: sound to 300 ms (2400), silence for the gap to 500 (4000), the
    // frame that came with the gap to 600 (4800), then the last frame.
    const int16_t expected = i < 2400 ? 0x1111 : i < 4000 ? 0 : i < 4800 ? 0x2222 : 0x3333;
    ASSERT_EQ(sound.pcm[i], expected) << i;
  }
  EXPECT_EQ(sound.times[0], 0u);
  EXPECT_EQ(sound.durations[0], 700u);
  // A loss without a frame is silence too; times after it follow the splitter.
  splitter_.frames = {{0, 0, 100, 1600, 0x11}, {SPLT_FRAME_AFTER_LOSS, 100, 50, 0, 0}, {0, 150, 100, 1600, 0x44}};
  // The splitter stands past its five old frames; without the reset it would report the end at
  // once.
  ASSERT_EQ(s->ops->Reset(s), 0u);
  // The room is now exactly one frame, so sound, silence and sound come as three reads, each with
  // a time to check.
  const cliptest::Sound lost = cliptest::ReadSound(s, 800 * 2);
  // The loss lasts 50 ms and brings no bytes, so its 400 samples are made by the source from the
  // duration alone.
  ASSERT_EQ(lost.pcm.size(), 800u + 400 + 800);
  // Sample 900 lies within the silence, which covers 800 to 1199; sample 1300 is in the frame
  // after it.
  EXPECT_EQ(lost.pcm[900], 0);
  EXPECT_EQ(lost.pcm[1300], 0x4444);
  ASSERT_EQ(lost.times.size(), 3u);
  EXPECT_EQ(lost.times[1], 100u);
  EXPECT_EQ(lost.times[2], 150u);
}

}  // namespace
