// The clips' thumbnail decoder as the thumbnail cache meets it: made by type from the engine's
// component manager, the files it takes, and the steps that turn a clip into its first frame
// at the thumbnail's size, or fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/screens/tests/media_picker_fixture.h"
#include "app/screens/video_thumb.h"
#include "platform/compmgr.h"
#include "platform/stream.h"

namespace pickertest {
namespace {

using imaging::ThumbDecoderComponent;
using imaging::ThumbOpenOptions;
using imaging::ThumbOpenRecord;
using imaging::ThumbResult;

class VideoThumbTest : public PickerDevice {
 protected:
  void TearDown() override {
    if (decoder_) decoder_->ops->destroy(decoder_);
    PickerDevice::TearDown();
  }
  ThumbDecoderComponent* Make() {
    void* made = nullptr;
    EXPECT_EQ(CompMgr::CreateInstance(facade_.manager(), kVideoThumbDecoderType, &made), MR_OK);
    return static_cast<ThumbDecoderComponent*>(made);
  }
  // Takes the file as the cache does (IsSupportedFile, Open with the opened file) and steps
  // until the decoder is done; the last step's answer.
  int Decode(const char16_t* path, int32_t width, int32_t height, bool give_stream = true) {
    decoder_ = Make();
    if (!decoder_) return -100;
    int32_t flag = 0;
    EXPECT_EQ(decoder_->ops->isSupportedFile(decoder_, path, &flag), 0);
    EXPECT_EQ(flag, 1);
    MStream* stream = give_stream ? MStreamOpen(path, 1) : nullptr;
    const ThumbOpenRecord record{0, stream, frameproc::kImageBgr24, width, height, 0, 0};
    const ThumbOpenOptions options{16, 0, 1, 0};
    EXPECT_EQ(decoder_->ops->open(decoder_, &record, &options), 0);
    int rc = 0;
    for (int steps = 0; steps < 10 && rc == 0; ++steps) rc = decoder_->ops->step(decoder_);
    if (stream) MStreamClose(stream);  // the cache's own, closed by the cache
    return rc;
  }

  ThumbDecoderComponent* decoder_ = nullptr;
};

TEST_F(VideoThumbTest, AnswersTheDecoderTable) {
  decoder_ = Make();
  ASSERT_NE(decoder_, nullptr);
  uint32_t type = 0;
  EXPECT_EQ(decoder_->ops->getType(decoder_, &type), 0);
  EXPECT_EQ(type, 0x94140270u);
  char16_t text[40] = {};
  uint32_t major = 9, minor = 9, build = 9;
  EXPECT_EQ(decoder_->ops->getVersion(decoder_, &major, &minor, &build, text, 40), 0);
  EXPECT_EQ(major * 100 + minor * 10 + build, 100u);
  EXPECT_NE(std::u16string(text).find(u"Aug 14 2008"), std::u16string::npos);
  int32_t flag = 0;
  for (uint32_t kind : {0u, 1u, 7u, 0x80u}) {
    EXPECT_EQ(decoder_->ops->supportsKind(decoder_, kind, &flag), 0);
    EXPECT_EQ(flag, 1);
  }

  struct Case {
    const char16_t* path;
    int result, flag;
    uint32_t type;
  } cases[] = {
      {u"\\a\\clip.MP4", 0, 1, 1},  {u"\\a\\clip.3gp", 0, 1, 2},  {u"\\a\\clip.3g2", 0, 1, 3},
      {u"\\a\\clip.skm", 0, 1, 8},  {u"\\a\\clip.k3g", 0, 1, 11}, {u"\\a\\clip.AVI", 0, 1, 12},
      {u"\\a\\clip.wmv", 0, 1, 13}, {u"\\a\\clip.asf", 0, 1, 14}, {u"\\a\\photo.jpg", 0, 0, 0},
      {u"\\a.mp4\\clip", 0, 0, 0},  {u"\\a\\clip", 2, 0, 0},      {u"", 2, 0, 0},
  };
  for (const Case& c : cases) {
    auto* fresh = reinterpret_cast<VideoThumbComponent*>(Make());
    ThumbDecoderComponent* d = &fresh->base;
    flag = 7;
    EXPECT_EQ(d->ops->isSupportedFile(d, c.path, &flag), c.result);
    if (c.result == 0) {
      EXPECT_EQ(flag, c.flag);
    }
    EXPECT_EQ(fresh->mediaType, c.type);
    EXPECT_EQ(std::u16string(fresh->path), c.flag ? std::u16string(c.path) : u"");
    d->ops->destroy(d);
  }
  EXPECT_EQ(decoder_->ops->isSupportedFile(decoder_, u"\\a\\clip.mp4", nullptr), 2);
  EXPECT_EQ(decoder_->ops->isSupportedFile(nullptr, u"\\a\\clip.mp4", &flag), 2);

  // The extensions with a ";" after each: a buffer of exactly their length + 9 is refused.
  const std::u16string all = u".mp4;.3gp;.3g2;.skm;.k3g;.avi;.wmv;.asf;";
  char16_t buffer[64] = {};
  int32_t size = int32_t(all.size()) + 1;
  ASSERT_EQ(size, 8 * 4 + 9);
  EXPECT_EQ(decoder_->ops->getExtensions(decoder_, buffer, &size), 4);
  EXPECT_EQ(size, 41);
  size = 42;
  EXPECT_EQ(decoder_->ops->getExtensions(decoder_, buffer, &size), 0);
  EXPECT_EQ(std::u16string(buffer), all);

  // A step with nothing open does nothing.
  EXPECT_EQ(decoder_->ops->step(decoder_), imaging::kThumbNothingOpen);
}

// The first frame, fitted into the thumbnail's size: a blue clip gives a blue picture.
TEST_F(VideoThumbTest, AClipGivesItsFirstFrameAtTheThumbnailSize) {
  if (!Clip("Media/blue.mp4", "blue")) GTEST_SKIP() << "ffmpeg not installed";
  for (bool give_stream : {true, false}) {
    SCOPED_TRACE(give_stream ? "the cache's stream" : "no stream: the file opened here");
    EXPECT_EQ(Decode(u"\\Media\\blue.mp4", 70, 70, give_stream), imaging::kThumbStepDone);
    ThumbResult result{};
    ASSERT_EQ(decoder_->ops->getResult(decoder_, &result), 0);
    ASSERT_NE(result.result, nullptr);
    const auto* picture = static_cast<const frameproc::ImageBuffer*>(result.result);
    // 176 x 144 fitted into 70 x 70 and cut to multiples of 4.
    EXPECT_EQ(picture->format, frameproc::kImageBgr24);
    EXPECT_EQ(picture->width, 68);
    EXPECT_EQ(picture->height, 56);
    EXPECT_EQ(result.fullWidth, 70);
    EXPECT_EQ(result.fullHeight, 70);
    EXPECT_EQ(result.fromEmbedded, 0);
    EXPECT_EQ(result.isJpegStream, 0);
    for (int y : {0, 28, 55})
      for (int x : {0, 34, 67}) {
        const uint8_t* pixel = picture->plane[0] + size_t(y) * picture->pitch[0] + size_t(x) * 3;
        EXPECT_GT(pixel[0], 200) << x << "," << y;
        EXPECT_LT(pixel[1], 40) << x << "," << y;
        EXPECT_LT(pixel[2], 40) << x << "," << y;
      }
    // Handed over: a second GetResult has nothing.
    ThumbResult again{};
    EXPECT_EQ(decoder_->ops->getResult(decoder_, &again), 0);
    EXPECT_EQ(again.result, nullptr);
    imaging::ThumbResultFree(&result);
    decoder_->ops->destroy(decoder_);
    decoder_ = nullptr;
  }
}

TEST_F(VideoThumbTest, FailuresGiveNoPicture) {
  Write("Media/notes.mp4", "These are notes, not a movie.\n");
  struct Case {
    const char* what;
    const char16_t* path;
    int32_t width, height;
    bool stream;
    int expected;
  } cases[] = {
      {"the engine makes no frame of text", u"\\Media\\notes.mp4", 64, 48, true,
       kVideoThumbNoFrame},
      {"a file that is not there", u"\\Media\\gone.mp4", 64, 48, false, kVideoThumbNoInput},
      {"no size asked", u"\\Media\\notes.mp4", 0, 48, true, kVideoThumbNoInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.path, c.width, c.height, c.stream), c.expected);
    ThumbResult result{};
    EXPECT_EQ(decoder_->ops->getResult(decoder_, &result), 0);
    EXPECT_EQ(result.result, nullptr);
    decoder_->ops->destroy(decoder_);
    decoder_ = nullptr;
  }
}

}  // namespace
}  // namespace pickertest
