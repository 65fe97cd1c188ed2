// The preview's media source: a clip processor made at the output size asked (odd sides made
// even), and an item's edited media handed to it in place of the old one; sources made
// elsewhere are refused.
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

}  // namespace
