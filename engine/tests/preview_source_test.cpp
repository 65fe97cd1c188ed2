// The preview's media source: a clip processor made at the output size asked (odd sides made
// even), an item's edited media handed to it in place of the old one, steps clip by clip and
// the positions it reads at; sources made elsewhere are refused.
#include <gtest/gtest.h>

#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/preview_source.h"
#include "engine/result.h"
#include "engine/tests/media_doubles.h"
#include "player/media_source.h"

namespace {

VideoInfo SizeOf(Component* source) {
  auto* s = reinterpret_cast<MediaSource*>(source);
  VideoInfo video{};
  EXPECT_EQ(s->ops->GetVideoInfo(s, &video), 0u);
  return video;
}

TEST(PreviewSource, MadeAtTheOutputSizeAndGivenAnItemsNewMedia) {
  MediaObject* timeline = MediaObjectCreate();
  ASSERT_NE(timeline, nullptr);
  Component* source = nullptr;
  EXPECT_EQ(NewTimelineSource(nullptr, nullptr, 176, 144, &source), ER_BAD_ARG);
  EXPECT_EQ(NewTimelineSource(nullptr, timeline, 0, 144, &source), ER_BAD_ARG);
  EXPECT_EQ(source, nullptr);
  ASSERT_EQ(NewTimelineSource(nullptr, timeline, 175, 143, &source), 0u);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(SizeOf(source).width, 174u);
  EXPECT_EQ(SizeOf(source).height, 142u);

  // The edited item's media, at the size its media notes, or else the size it played at.
  MediaObject* edited = MediaObjectCreate();
  EXPECT_EQ(ShowItemOnPreview(nullptr, source, edited, 0, 0), 0u);
  EXPECT_EQ(SizeOf(source).width, 174u);
  edited->header[kHeaderPreviewSize] = (320u << 16) | 240u;
  EXPECT_EQ(ShowItemOnPreview(nullptr, source, edited, 0, 0), 0u);
  EXPECT_EQ(SizeOf(source).width, 320u);
  EXPECT_EQ(SizeOf(source).height, 240u);
  EXPECT_EQ(ShowItemOnPreview(nullptr, source, nullptr, 0, 0), ER_BAD_ARG);

  // A source this file did not make is not touched.
  media_doubles::FakeSource* other = media_doubles::NewFakeSource("other");
  EXPECT_EQ(ShowItemOnPreview(nullptr, &other->base, edited, 0, 0), ER_NOT_ALLOWED);
  other->base.ops->destroy(other, 1);

  source->ops->destroy(source, 1);
  // The processor let go of both media objects: one use each is left.
  EXPECT_EQ(MediaObjectRelease(edited), 0u);
  EXPECT_EQ(MediaObjectRelease(timeline), 0u);
}

// Clips at 0, 1500 and 3000 with a transition between the first two; nothing is opened.
MediaObject* ThreeClips() {
  MediaObject* timeline = MediaObjectCreate();
  const struct {
    uint32_t kind, start, end;
  } items[] = {{kVideoItem, 0, 1000}, {kAttachedItem, 1000, 1500}, {kVideoItem, 1500, 3000},
               {kVideoItem, 3000, 4000}};
  for (const auto& i : items) {
    ClipItem* item = InsertElement(timeline, i.kind, u"\\v.mp4", 0, i.end - i.start, i.start, i.end, 0);
    EXPECT_NE(item, nullptr);
    if (!item) continue;
    item->settings.width = 16;
    item->settings.height = 16;
  }
  return timeline;
}

TEST(PreviewSource, StepsClipByClipFromWhereThePreviewStands) {
  MediaObject* timeline = ThreeClips();
  Component* source = nullptr;
  ASSERT_EQ(NewTimelineSource(nullptr, timeline, 16, 16, &source), 0u);
  const struct {
    int32_t direction;
    uint32_t from;
    MRESULT result;
    uint32_t to;
  } cases[] = {{1, 0, 0, 1500},      {1, 999, 0, 1500},     {1, 1200, 0, 1500},
               {1, 1500, 0, 3000},   {1, 3500, ER_NOT_ALLOWED, 3500},
               {-1, 2000, 0, 0},     {-1, 1200, 0, 0},      {-1, 3000, 0, 1500},
               {-1, 500, ER_NOT_ALLOWED, 500},              {-1, 9000, ER_NOT_ALLOWED, 9000}};
  for (const auto& c : cases) {
    uint32_t position = c.from;
    EXPECT_EQ(StepPreviewSource(source, c.direction, &position), c.result) << c.direction << " " << c.from;
    EXPECT_EQ(position, c.to) << c.direction << " " << c.from;
  }
  EXPECT_EQ(StepPreviewSource(source, 1, nullptr), ER_BAD_ARG);
  EXPECT_EQ(StepPreviewSource(nullptr, 1, nullptr), ER_BAD_ARG);

  // Where the next reads start, as the reading moves it.
  uint32_t video = 9, audio = 9;
  ASSERT_EQ(PreviewSourcePositions(source, &video, &audio), 0u);
  EXPECT_EQ(video, 0u);
  EXPECT_EQ(audio, 0u);
  auto* s = reinterpret_cast<MediaSource*>(source);
  uint32_t at = 1700;
  ASSERT_EQ(s->ops->SeekVideo(s, &at, 0), 0u);
  ASSERT_EQ(PreviewSourcePositions(source, &video, &audio), 0u);
  EXPECT_EQ(video, 1700u);
  EXPECT_EQ(PreviewSourcePositions(source, &video, nullptr), ER_BAD_ARG);

  media_doubles::FakeSource* other = media_doubles::NewFakeSource("other");
  uint32_t position = 0;
  EXPECT_EQ(StepPreviewSource(&other->base, 1, &position), ER_NOT_ALLOWED);
  EXPECT_EQ(PreviewSourcePositions(&other->base, &video, &audio), ER_NOT_ALLOWED);
  other->base.ops->destroy(other, 1);
  source->ops->destroy(source, 1);
  MediaObjectRelease(timeline);
}

}  // namespace
