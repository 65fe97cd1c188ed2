// Where the clip processor's sound items come from: a clip's own sounds over parts of it, and
// the storyboard's sounds laid over the clips' own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_sound.h"
#include "engine/clips/media_object.h"

namespace {

struct Placed {
  std::u16string url;  // empty: a silent item
  uint32_t a, b, start, end;
  uint32_t mix = 0;  // the share of an item that mixes with the clip under it
  bool operator==(const Placed&) const = default;
};

std::vector<Placed> SoundTrack(const MediaObject* media) {
  std::vector<Placed> out;
  for (POSITION p = media->sounds.GetHeadPosition(); p; p = p->next) {
    const auto* item = static_cast<const ClipItem*>(p->value);
    out.push_back({item->url ? std::u16string(item->url) : u"", item->sourceStart, item->sourceEnd,
                   item->timelineStart, item->timelineEnd, item->mark ? item->markValue : 0});
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << std::string(p.url.begin(), p.url.end()) << " [" << p.a << "," << p.b << ") at [" << p.start
            << "," << p.end << ") mix " << p.mix;
}

ClipItem* Sound(const char16_t* url, uint32_t a, uint32_t b, uint32_t start, uint32_t end) {
  ClipItem* item = CreateElement(kSoundItem);
  SetElementSource(item, url, a, b, start, end);
  return item;
}

TEST(ClipSoundItems, SpansBecomeSoundItemsOnTheClipsTime) {
  // The clip uses 1000 to 5000 ms of its file and lies at 0 to 4000 ms of the movie. Each
  // sound plays from its own start over its span, which may outlast it.
  ClipItem* clip = CreateElement(kVideoItem);
  SetElementSource(clip, u"clip.mp4", 1000, 5000, 0, 4000);
  struct Case {
    const char* what;
    ClipSoundEntry entry;
    std::vector<Placed> want;
  } cases[] = {
      {"a span inside the clip", {u"s", false, 2000, 3000}, {{u"s", 0, 1000, 1000, 2000}}},
      {"a span to the clip's end", {u"s", false, 3500, 5000}, {{u"s", 0, 1500, 2500, 4000}}},
      {"a span cut at the clip's end", {u"s", false, 4500, 7000}, {{u"s", 0, 500, 3500, 4000}}},
      {"a span before the clip's in-point loses that part of the sound",
       {u"s", false, 200, 2000},
       {{u"s", 800, 1800, 0, 1000}}},
      {"a span past the clip", {u"s", false, 6000, 7000}, {}},
      {"an empty span", {u"s", false, 2000, 2000}, {}},
      {"a sound that mixes", {u"s", true, 2000, 3000}, {{u"s", 0, 1000, 1000, 2000, kClipSoundMixShare}}},
  };
  for (const Case& c : cases) {
    MediaObject* media = MediaObjectCreate();
    EXPECT_EQ(AddClipSoundItems(clip, {c.entry}, media), 0u);
    EXPECT_EQ(SoundTrack(media), c.want) << c.what;
    MediaObjectRelease(media);
  }
  // At twice the speed the span's 2000 ms of the clip last 1000 ms; the sound keeps its speed.
  clip->SetRate(129);
  clip->SetTimelineRange(0, 2000);
  MediaObject* media = MediaObjectCreate();
  EXPECT_EQ(AddClipSoundItems(clip, {{u"s", false, 500, 3000}}, media), 0u);
  EXPECT_EQ(SoundTrack(media), (std::vector<Placed>{{u"s", 250, 1250, 0, 1000}}));
  MediaObjectRelease(media);
  DestroyItem(clip);
}

TEST(StoryboardSounds, PlacedOverTheClipsOwnWhichStayForMixing) {
  MediaObject* timeline = MediaObjectCreate();
  timeline->sounds.AddTail(Sound(u"a", 0, 2000, 0, 2000));
  timeline->sounds.AddTail(Sound(u"b", 100, 2100, 2000, 4000));
  MediaObject* storyboard = MediaObjectCreate();
  ClipItem* music = Sound(u"m", 0, 1000, 500, 1500);
  music->mark = 1;
  music->markValue = 40;
  AsSoundItem(music)->gain = -6;
  storyboard->sounds.AddTail(music);
  storyboard->sounds.AddTail(Sound(nullptr, 0, 500, 2500, 3000));

  MediaObject* own = nullptr;
  ASSERT_EQ(PlaceStoryboardSounds(timeline, storyboard, &own), 0u);
  const std::vector<Placed> want = {{u"a", 0, 500, 0, 500},       {u"m", 0, 1000, 500, 1500, 40},
                                    {u"a", 1500, 2000, 1500, 2000}, {u"b", 100, 600, 2000, 2500},
                                    {u"", 0, 500, 2500, 3000},      {u"b", 1100, 2100, 3000, 4000}};
  EXPECT_EQ(SoundTrack(timeline), want);
  const ClipItem* placed = static_cast<const ClipItem*>(timeline->sounds.GetHeadPosition()->next->value);
  EXPECT_EQ(placed->mark, 1u);
  EXPECT_EQ(placed->markValue, 40u);
  EXPECT_EQ(AsSoundItem(const_cast<ClipItem*>(placed))->gain, -6);
  // The clips' own sounds as they were.
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(SoundTrack(own), (std::vector<Placed>{{u"a", 0, 2000, 0, 2000}, {u"b", 100, 2100, 2000, 4000}}));
  MediaObjectRelease(own);

  // Without own sounds there is no list; an off track places nothing.
  MediaObject* bare = MediaObjectCreate();
  storyboard->trackOff[1] = 1;
  ASSERT_EQ(PlaceStoryboardSounds(bare, storyboard, &own), 0u);
  EXPECT_EQ(own, nullptr);
  EXPECT_TRUE(bare->sounds.IsEmpty());
  MediaObjectRelease(bare);

  // A clip's sound that mixes stays in the list; the timeline lets the clip's sound through
  // there (no file, weight 0), so that music over it hears both.
  MediaObject* mixing = MediaObjectCreate();
  ClipItem* entry = Sound(u"e", 0, 1000, 0, 1000);
  entry->mark = 1;
  entry->markValue = kClipSoundMixShare;
  mixing->sounds.AddTail(entry);
  storyboard->trackOff[1] = 0;
  ASSERT_EQ(PlaceStoryboardSounds(mixing, storyboard, &own), 0u);
  EXPECT_EQ(SoundTrack(mixing), (std::vector<Placed>{{u"", 0, 500, 0, 500, 0},
                                                     {u"m", 0, 1000, 500, 1500, 40},
                                                     {u"", 0, 500, 2500, 3000}}));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(SoundTrack(own), (std::vector<Placed>{{u"e", 0, 1000, 0, 1000, kClipSoundMixShare}}));
  MediaObjectRelease(own);
  MediaObjectRelease(mixing);
  MediaObjectRelease(storyboard);
  MediaObjectRelease(timeline);
}

TEST(StoryboardSounds, MutedClipsAndPhotosLoseTheirOwnSound) {
  MediaObject* storyboard = MediaObjectCreate();
  auto group = [&](uint32_t kind, bool muted) {
    MediaObject* media = MediaObjectCreate();
    ClipItem* record = CreateElement(kind);
    SetElementSource(record, u"f", 0, 1000, 0, 1000);
    media->main.AddTail(record);
    media->sounds.AddTail(Sound(u"f", 0, 1000, 0, 1000));
    if (muted) SetTrackOff(media, kSoundItem, 1);
    ClipItem* g = CreateElement(kGroupItem);
    g->SetNestedSession(media);
    storyboard->main.AddTail(g);
    return media;
  };
  MediaObject* playing = group(kVideoItem, false);
  MediaObject* muted = group(kVideoItem, true);
  MediaObject* photo = group(kPictureItem, false);
  DropSilentClipSounds(storyboard);
  EXPECT_EQ(ElementCount(playing, kSoundItem), 1u);
  EXPECT_EQ(playing->header[kHeaderSoundsByHand], 0u);
  for (MediaObject* m : {muted, photo}) {
    EXPECT_EQ(ElementCount(m, kSoundItem), 0u);
    EXPECT_EQ(m->header[kHeaderSoundsByHand], 1u) << "kept empty when laid out";
  }
  MediaObjectRelease(storyboard);
}

TEST(StoryboardSounds, ClipSoundEntriesPlayWithTheirClipsWhenLaidOut) {
  // Three clips of a storyboard, each with one sound of its own (file, span on the clip in its
  // file's times, kind, the caller's word): a video trimmed to 1000-5000 ms under a sound over
  // 1000-2500, a video under a narration over 1000-2000, a photo under a sound that mixes.
  MediaObject* storyboard = MediaObjectCreate();
  auto clip = [&](uint32_t kind, const char16_t* url, uint32_t a, uint32_t b,
                  const TextDescription& sound) {
    MediaObject* media = MediaObjectCreate();
    ClipItem* record = CreateElement(kind);
    SetElementSource(record, url, a, b, 0, b - a);
    int32_t index = -1;
    EXPECT_EQ(record->AddText(&sound, &index), 0u);
    media->main.AddTail(record);
    ClipItem* g = CreateElement(kGroupItem);
    g->SetNestedSession(media);
    storyboard->main.AddTail(g);
  };
  clip(kVideoItem, u"v", 1000, 5000, {u"s", 1000, 2500, 0, 0});
  clip(kVideoItem, u"w", 0, 3000, {u"e", 1000, 2000, 1, 1});
  clip(kPictureItem, u"p", 0, 2500, {u"r", 500, 2500, 2, 0});
  EXPECT_TRUE(AnyClipSoundMixes(storyboard));

  auto layOut = [&](ClipSoundsTaken taken) {
    MediaObject* copy = CloneMediaObject(storyboard);
    DropSilentClipSounds(copy);
    EXPECT_EQ(PlaceClipSoundEntries(copy, taken), 0u);
    MediaObject* timeline = MediaObjectCreate();
    EXPECT_EQ(FlattenStoryboard(timeline, copy), 0u);
    std::vector<Placed> placed = SoundTrack(timeline);
    MediaObjectRelease(timeline);
    MediaObjectRelease(copy);
    return placed;
  };
  // Where a sound leaves a video uncovered, the video's own sound plays; a photo has none.
  EXPECT_EQ(layOut(ClipSoundsTaken::kAll),
            (std::vector<Placed>{{u"s", 0, 1500, 0, 1500},
                                 {u"v", 2500, 5000, 1500, 4000},
                                 {u"w", 0, 1000, 4000, 5000},
                                 {u"e", 0, 1000, 5000, 6000},
                                 {u"w", 2000, 3000, 6000, 7000},
                                 {u"r", 0, 2000, 7500, 9500, kClipSoundMixShare}}));
  // What the sound that mixes mixes with: the layout without it.
  EXPECT_EQ(layOut(ClipSoundsTaken::kReplacing),
            (std::vector<Placed>{{u"s", 0, 1500, 0, 1500},
                                 {u"v", 2500, 5000, 1500, 4000},
                                 {u"w", 0, 1000, 4000, 5000},
                                 {u"e", 0, 1000, 5000, 6000},
                                 {u"w", 2000, 3000, 6000, 7000}}));
  MediaObjectRelease(storyboard);
}

}  // namespace
