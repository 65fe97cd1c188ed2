// Media objects: placing, cutting, tiling and filling items on their tracks, laying a clip list
// out for playing and a storyboard out as one timeline, each held to the model of
// timeline_model.h over a table of cases; copies, use counts and the clip-list operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
#include "engine/result.h"
#include "engine/tests/media_doubles.h"
#include "engine/tests/timeline_model.h"
#include "platform/testing.h"

namespace {

using timeline_model::Cut;
using timeline_model::Describe;
using timeline_model::Line;
using timeline_model::Put;
using timeline_model::Render;

std::u16string ToU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct Media {
  MediaObject* media = MediaObjectCreate();
  ~Media() { MediaObjectRelease(media); }
  MediaObject* operator->() const { return media; }
};

struct Span {
  std::string url;
  uint32_t a, start, end;  // source start; timeline range
};

void PutSpans(MediaObject* media, uint32_t kind, const std::vector<Span>& spans, Line* line) {
  for (const Span& s : spans) {
    ASSERT_NE(InsertElement(media, kind, ToU16(s.url).c_str(), s.a, s.a + (s.end - s.start),
                            s.start, s.end, 0),
              nullptr);
    if (line) Put(*line, s.url, s.a, s.start, s.end);
  }
}

// ---- Placing items ----

TEST(MediaTimeline, InsertElementMakesRoomAsTheModelDoes) {
  struct Case {
    const char* name;
    std::vector<Span> before;
    Span inserted;
    uint32_t items;  // on the track afterwards
  } cases[] = {
      {"into an empty track", {}, {"n", 5, 10, 20}, 1},
      {"after the last", {{"a", 0, 0, 10}}, {"n", 0, 10, 20}, 2},
      {"into the middle of one item", {{"a", 100, 0, 60}}, {"n", 0, 20, 30}, 3},
      {"over the end of one", {{"a", 0, 0, 30}, {"b", 0, 30, 60}}, {"n", 7, 20, 40}, 3},
      {"over several", {{"a", 0, 0, 10}, {"b", 0, 10, 20}, {"c", 0, 20, 30}}, {"n", 0, 5, 25}, 3},
      {"exactly over one", {{"a", 0, 0, 10}, {"b", 0, 10, 20}}, {"n", 0, 0, 10}, 2},
      {"before the first", {{"a", 0, 50, 60}}, {"n", 0, 0, 10}, 2},
      {"up to the start of an item", {{"a", 0, 0, 10}, {"b", 40, 20, 30}}, {"n", 0, 5, 20}, 3},
  };
  for (const Case& c : cases) {
    Media m;
    Line expected(80);
    PutSpans(m.media, kSoundItem, c.before, &expected);
    ClipItem* item = InsertElement(m.media, kSoundItem, ToU16(c.inserted.url).c_str(), c.inserted.a,
                                   c.inserted.a + (c.inserted.end - c.inserted.start),
                                   c.inserted.start, c.inserted.end, 0);
    ASSERT_NE(item, nullptr) << c.name;
    Put(expected, c.inserted.url, c.inserted.a, c.inserted.start, c.inserted.end);
    const Line got = Render(m->sounds, 80);
    EXPECT_EQ(got, expected) << c.name << "\n got" << Describe(got) << "\nwant"
                             << Describe(expected);
    EXPECT_EQ(ElementCount(m.media, kSoundItem), c.items) << c.name;
  }
}

TEST(MediaTimeline, SplittingOneItemLeavesThreeWithTheOuterTwoFromOneSource) {
  Media m;
  ASSERT_NE(InsertElement(m.media, kVideoItem, u"\\long.mp4", 1000, 9000, 0, 8000, 0), nullptr);
  ClipItem* inner = InsertElement(m.media, kPictureItem, u"\\p.jpg", 0, 2000, 3000, 5000, 0);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(ElementCount(m.media, kVideoItem), 3u);
  ClipItem* first = ElementAt(m.media, kVideoItem, 0);
  ClipItem* last = ElementAt(m.media, kVideoItem, 2);
  EXPECT_EQ(ElementAt(m.media, kVideoItem, 1), inner);
  EXPECT_EQ(std::u16string(first->url), u"\\long.mp4");
  EXPECT_EQ(std::u16string(last->url), u"\\long.mp4");
  EXPECT_EQ(first->sourceEnd, 4000u);
  EXPECT_EQ(first->timelineEnd, 3000u);
  EXPECT_EQ(last->sourceStart, 6000u);  // advanced with its start
  EXPECT_EQ(last->sourceEnd, 9000u);
  EXPECT_EQ(last->timelineStart, 5000u);
}

TEST(MediaTimeline, PlacingAtAnotherSpeedKeepsSourceAndOutputInStep) {
  Media m;
  ClipItem* fast = InsertElement(m.media, kVideoItem, u"\\f.mp4", 0, 200, 0, 100, 0);
  fast->SetRate(kRateDouble);
  ASSERT_NE(InsertElement(m.media, kPictureItem, u"\\p.jpg", 0, 10, 40, 50, 0), nullptr);
  ASSERT_EQ(ElementCount(m.media, kVideoItem), 3u);
  ClipItem* after = ElementAt(m.media, kVideoItem, 2);
  EXPECT_EQ(ElementAt(m.media, kVideoItem, 0)->sourceEnd, 80u);
  EXPECT_EQ(after->sourceStart, 100u);
  EXPECT_EQ(after->OutputToSource(75), 150u);
}

TEST(MediaTimeline, BadPlacementsMakeNothing) {
  Media m;
  PutSpans(m.media, kSoundItem, {{"a", 0, 0, 10}}, nullptr);
  EXPECT_EQ(InsertElement(m.media, kPlainItem, u"x", 0, 1, 0, 1, 0), nullptr);
  EXPECT_EQ(InsertElement(m.media, 8, u"x", 0, 1, 0, 1, 0), nullptr);
  EXPECT_EQ(InsertElement(m.media, kSoundItem, u"x", 0, 1, 5, 5, 0), nullptr);
  EXPECT_EQ(InsertElement(m.media, kSoundItem, u"x", 0, 1, 6, 5, 0), nullptr);
  EXPECT_EQ(InsertElement(m.media, kSoundItem, u"x", 2, 1, 0, 5, 0), nullptr);
  EXPECT_EQ(InsertElement(m.media, kSoundItem, u"", 0, 1, 0, 5, 0), nullptr);  // empty URL
  EXPECT_EQ(InsertElement(nullptr, kSoundItem, u"x", 0, 1, 0, 5, 0), nullptr);
  EXPECT_EQ(ElementCount(m.media, kSoundItem), 1u);
  EXPECT_EQ(ElementAt(m.media, kSoundItem, 0)->timelineEnd, 10u);
  ClipItem* text = InsertElement(m.media, kTextItem, u"\\t", 0, 5, 0, 5, 42);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(AsTextItem(text)->word, 42u);  // kind 4 takes the extra value
}

// A laid-out main track may hold items with no length (an empty source range): an item placed
// over them replaces them, so the track stays in order.
TEST(MediaTimeline, EmptyItemsInTheWayAreReplaced) {
  Media m;
  ClipItem* empty = CreateElement(kVideoItem);
  ASSERT_EQ(SetElementSource(empty, u"\\e.mp4", 0, 0, 0, 10), 0u);
  ASSERT_EQ(InsertAt(m.media, empty, -1), 0u);
  ASSERT_EQ(Finalise(m.media), 0u);
  ASSERT_EQ(ElementAt(m.media, kVideoItem, 0)->timelineEnd, 0u);
  ASSERT_NE(InsertElement(m.media, kPictureItem, u"\\p.jpg", 0, 50, 0, 50, 0), nullptr);
  ASSERT_EQ(ElementCount(m.media, kVideoItem), 1u);
  EXPECT_EQ(Render(m->main, 60)[49].url, "\\p.jpg");
}

// Memory running out at each allocation in turn: the track stays exactly as it was.
TEST(MediaTimeline, FailedPlacementsChangeNothing) {
  for (int operation = 0; operation < 3; ++operation) {
    for (int n = 1;; ++n) {
      Media m;
      PutSpans(m.media, kSoundItem, {{"a", 0, 0, 40}, {"b", 0, 40, 80}}, nullptr);
      const Line before = Render(m->sounds, 100);
      platform::test::FailNthAllocation(n);
      MRESULT result = 0;
      if (operation == 0)
        result = InsertElement(m.media, kSoundItem, u"n", 0, 10, 10, 20, 0) ? MRESULT(0) : ER_NO_MEMORY;
      else if (operation == 1)
        result = TileSound(m.media, u"t", 0, 7, 30, 60, 0, 0, 0);
      else
        result = CutAt(m.media, kSoundItem, 10, 20);
      platform::test::FailNthAllocation(0);
      if (!result) {
        EXPECT_GT(n, 1) << operation;
        break;
      }
      EXPECT_EQ(result, ER_NO_MEMORY);
      EXPECT_EQ(Render(m->sounds, 100), before) << operation << " failing at " << n;
      EXPECT_EQ(ElementCount(m.media, kSoundItem), 2u);
    }
  }
}

TEST(MediaTimeline, FindElementAt) {
  Media m;
  PutSpans(m.media, kSoundItem, {{"a", 0, 10, 20}, {"b", 0, 20, 30}, {"c", 0, 40, 50}}, nullptr);
  struct Case {
    uint32_t time;
    const char* url;  // null: none
  } cases[] = {{9, nullptr}, {10, "a"}, {19, "a"}, {20, "b"}, {35, nullptr},
               {49, "c"},    {50, "c"}, {51, nullptr}};
  for (const Case& c : cases) {
    ClipItem* item = FindElementAt(&m->sounds, c.time);
    if (!c.url) {
      EXPECT_EQ(item, nullptr) << c.time;
    } else {
      ASSERT_NE(item, nullptr) << c.time;
      EXPECT_EQ(timeline_model::Narrow(item->url), c.url) << c.time;
    }
  }
  EXPECT_EQ(FindElementAt(&m->texts, 0), nullptr);
  EXPECT_EQ(FindElementAt(nullptr, 0), nullptr);
}

// ---- Cutting ----

TEST(MediaTimeline, CutAtTakesTheStretchOutAsTheModelDoes) {
  struct Case {
    uint32_t from, to;
  } cases[] = {{10, 20}, {5, 10}, {0, 5}, {15, 45}, {40, 80}, {55, 56}, {0, 100}, {30, 30}, {90, 95}};
  for (const Case& c : cases) {
    Media m;
    Line expected(100);
    PutSpans(m.media, kSoundItem, {{"a", 0, 0, 20}, {"b", 7, 20, 50}, {"c", 3, 60, 90}},
             &expected);
    ASSERT_EQ(CutAt(m.media, kSoundItem, c.from, c.to), 0u) << c.from;
    Cut(expected, c.from, c.to);
    const Line got = Render(m->sounds, 100);
    EXPECT_EQ(got, expected) << c.from << "-" << c.to << "\n got" << Describe(got)
                             << "\nwant" << Describe(expected);
  }
  Media m;
  EXPECT_EQ(CutAt(m.media, kSoundItem, 5, 4), ER_BAD_ARG);
  EXPECT_EQ(CutAt(m.media, kPlainItem, 0, 4), ER_BAD_ARG);
}

// ---- Tiling a sound over a span ----

TEST(MediaTimeline, TileSoundRepeatsTheSoundOverTheSpan) {
  struct Case {
    uint32_t a, b, start, end, items;
  } cases[] = {
      {0, 10, 0, 30, 3},    // whole copies only
      {5, 15, 20, 45, 3},   // two and a half
      {0, 100, 10, 40, 1},  // shorter than the sound: cut
      {3, 4, 0, 5, 5},
  };
  for (const Case& c : cases) {
    Media m;
    ASSERT_EQ(TileSound(m.media, u"\\s.aac", c.a, c.b, c.start, c.end, 1, 60, -3), 0u);
    Line expected(120);
    for (uint32_t t = c.start; t < c.end; ++t)
      expected[t] = {"\\s.aac", c.a + (t - c.start) % (c.b - c.a)};
    EXPECT_EQ(Render(m->sounds, 120), expected) << c.a << " " << c.b;
    ASSERT_EQ(ElementCount(m.media, kSoundItem), c.items);
    ClipItem* first = ElementAt(m.media, kSoundItem, 0);
    EXPECT_EQ(first->mark, 1u);
    EXPECT_EQ(first->markValue, 60u);
    EXPECT_EQ(AsSoundItem(first)->gain, -3);
  }
  Media plain;
  ASSERT_EQ(TileSound(plain.media, u"\\s.aac", 0, 10, 0, 10, 0, 60, 0), 0u);
  EXPECT_EQ(ElementAt(plain.media, kSoundItem, 0)->mark, 0u);
}

TEST(MediaTimeline, TileSoundRefusesReversedAndEmptyRanges) {
  struct Case {
    uint32_t a, b, start, end;
  } cases[] = {{10, 10, 0, 30}, {10, 5, 0, 30}, {0, 10, 30, 30}, {0, 10, 30, 20},
               {0xFFFFFFFF, 0, 0, 30}, {0, 1, 0, kMaxSoundTiles + 1}};
  for (const Case& c : cases) {
    Media m;
    PutSpans(m.media, kSoundItem, {{"keep", 0, 0, 50}}, nullptr);
    EXPECT_EQ(TileSound(m.media, u"\\s.aac", c.a, c.b, c.start, c.end, 0, 0, 0), ER_BAD_ARG)
        << c.a << " " << c.b << " " << c.start << " " << c.end;
    ASSERT_EQ(ElementCount(m.media, kSoundItem), 1u);
    EXPECT_EQ(ElementAt(m.media, kSoundItem, 0)->timelineEnd, 50u);
  }
  Media m;
  EXPECT_EQ(TileSound(m.media, nullptr, 0, 10, 0, 30, 0, 0, 0), ER_BAD_ARG);
  EXPECT_EQ(TileSound(nullptr, u"x", 0, 10, 0, 30, 0, 0, 0), ER_BAD_ARG);
}

// ---- Laying a clip list out ----

struct MainSpec {
  std::string url;
  uint32_t ss, se, duration, rate;
};

// What Finalise must give: the main items one after another; sounds (given in the times the
// main items have before their gaps close) keep only what lies within a main item and move
// with it; then, unless filled by hand, every part of a main item without sound plays the
// item's own sound.
struct FinaliseModel {
  Line main, sound;

  FinaliseModel(const std::vector<MainSpec>& items, const std::vector<Span>& sounds,
                bool soundsByHand, uint32_t length)
      : main(length), sound(length) {
    Line laidOut(length * 4);
    for (const Span& s : sounds) Put(laidOut, s.url, s.a, s.start, s.end);
    uint32_t offset = 0, end = 0;
    for (const MainSpec& m : items) {
      const uint32_t placedStart = ScaleByRateShiftEx(m.ss, m.rate) + offset;
      const uint32_t placedEnd = ScaleByRateShiftEx(m.se, m.rate) + offset;
      for (uint32_t r = placedStart; r < placedEnd; ++r, ++end) {
        main[end] = {m.url, m.ss + ScaleByRateShift(r - placedStart, m.rate)};
        if (r < laidOut.size()) sound[end] = laidOut[r];
      }
      offset += ScaleByRateShiftEx(m.duration, m.rate);
    }
    if (items.empty())  // nothing to lay out: the sounds stay where they are
      for (uint32_t t = 0; t < length; ++t) sound[t] = laidOut[t];
    if (!soundsByHand)
      for (uint32_t t = 0; t < length; ++t)
        if (sound[t].url.empty()) sound[t] = main[t];
  }
};

TEST(MediaTimeline, FinaliseLaysTheMainTrackOutAndFillsTheSoundAsTheModelDoes) {
  struct Case {
    const char* name;
    std::vector<MainSpec> main;
    std::vector<Span> sounds;
    bool byHand;
  } cases[] = {
      {"two whole clips", {{"a", 0, 30, 30, 0}, {"b", 0, 20, 20, 0}}, {}, false},
      {"trimmed clips", {{"a", 5, 25, 30, 0}, {"b", 10, 15, 20, 0}}, {}, false},
      {"a hand sound over a trimmed gap",
       {{"a", 0, 20, 30, 0}, {"b", 5, 20, 20, 0}},
       {{"s", 100, 10, 45}},
       false},
      {"two trimmed gaps under one sound",
       {{"a", 5, 20, 30, 0}, {"b", 5, 20, 20, 0}, {"c", 3, 9, 10, 0}},
       {{"s", 100, 0, 70}},
       false},
      {"sounds filled by hand", {{"a", 0, 20, 30, 0}, {"b", 5, 20, 20, 0}}, {{"s", 0, 0, 40}}, true},
      {"a sound past the end", {{"a", 0, 20, 20, 0}}, {{"s", 0, 15, 60}}, false},
      {"a clip twice as fast", {{"a", 10, 50, 60, 129}, {"b", 0, 8, 8, 130}}, {}, false},
      {"sounds only", {}, {{"s", 0, 5, 25}}, false},
  };
  for (const Case& c : cases) {
    Media m;
    for (const MainSpec& s : c.main) {
      ClipItem* item = CreateElement(kVideoItem);
      ASSERT_EQ(SetElementSource(item, ToU16(s.url).c_str(), s.ss, s.se, 0, 0), 0u);
      item->duration = s.duration;
      item->SetRate(s.rate);
      ASSERT_EQ(InsertAt(m.media, item, -1), 0u);
    }
    PutSpans(m.media, kSoundItem, c.sounds, nullptr);
    m->header[kHeaderSoundsByHand] = c.byHand;
    ASSERT_EQ(Finalise(m.media), 0u) << c.name;
    const FinaliseModel model(c.main, c.sounds, c.byHand, 120);
    const Line main = Render(m->main, 120), sound = Render(m->sounds, 120);
    EXPECT_EQ(main, model.main) << c.name << "\n got" << Describe(main) << "\nwant"
                                << Describe(model.main);
    EXPECT_EQ(sound, model.sound) << c.name << "\n got" << Describe(sound) << "\nwant"
                                  << Describe(model.sound);
    // Track 4 is filled the same way from the main track.
    const Line text = Render(m->texts, 120);
    EXPECT_EQ(text, FinaliseModel(c.main, {}, false, 120).sound) << c.name;
  }
}

TEST(MediaTimeline, FillGapsFillsOnlyWhatNothingCovers) {
  Media m;
  PutSpans(m.media, kVideoItem, {{"v", 100, 0, 50}, {"w", 0, 60, 80}}, nullptr);
  PutSpans(m.media, kSoundItem, {{"s", 0, 10, 20}, {"t", 0, 45, 65}}, nullptr);
  Line expected(100);
  Put(expected, "v", 100, 0, 10);
  Put(expected, "s", 0, 10, 20);
  Put(expected, "v", 120, 20, 45);
  Put(expected, "t", 0, 45, 65);
  Put(expected, "w", 5, 65, 80);
  ASSERT_EQ(FillGaps(m.media, kSoundItem), 0u);
  EXPECT_EQ(Render(m->sounds, 100), expected) << Describe(Render(m->sounds, 100));
  EXPECT_EQ(FillGaps(m.media, kVideoItem), ER_BAD_ARG);

  // Memory running out: nothing is added.
  for (int n = 1;; ++n) {
    Media f;
    PutSpans(f.media, kVideoItem, {{"v", 0, 0, 50}, {"w", 0, 60, 80}}, nullptr);
    PutSpans(f.media, kSoundItem, {{"s", 0, 10, 20}}, nullptr);
    platform::test::FailNthAllocation(n);
    const MRESULT result = FillGaps(f.media, kSoundItem);
    platform::test::FailNthAllocation(0);
    if (!result) break;
    EXPECT_EQ(result, ER_NO_MEMORY);
    EXPECT_EQ(ElementCount(f.media, kSoundItem), 1u) << n;
  }
}

// ---- A storyboard as one timeline ----

ClipItem* Group(std::vector<Span> main, std::vector<Span> sounds, uint32_t transitionMs) {
  ClipItem* group = CreateElement(kGroupItem);
  MediaObject* media = MediaObjectCreate();
  for (const Span& s : main) {
    ClipItem* item = CreateElement(kVideoItem);
    SetElementSource(item, ToU16(s.url).c_str(), s.a, s.a + (s.end - s.start), 0, 0);
    item->duration = s.a + (s.end - s.start);  // its material ends where it is used
    InsertAt(media, item, -1);
  }
  for (const Span& s : sounds)
    InsertElement(media, kSoundItem, ToU16(s.url).c_str(), s.a, s.a + s.end - s.start, s.start,
                  s.end, 0);
  if (transitionMs) {
    ClipItem* last = static_cast<ClipItem*>(media->main.GetTailData());
    last->attached = CreateElement(kAttachedItem);
    last->attached->SetSourceRange(0, transitionMs);
  }
  media->header[kHeaderTextsByHand] = 1;
  group->SetNestedSession(media);
  return group;
}

TEST(MediaFlatten, GroupsFollowEachOtherWithTransitionsInGroupsOfTheirOwn) {
  Media storyboard, target;
  InsertAt(storyboard.media, Group({{"a", 0, 0, 100}}, {}, 30), -1);
  InsertAt(storyboard.media, Group({{"b", 20, 0, 60}}, {{"s", 0, 0, 200}}, 0), -1);
  InsertAt(storyboard.media, Group({{"c", 0, 0, 40}}, {}, 25), -1);  // the last keeps its own
  ASSERT_EQ(FlattenStoryboard(target.media, storyboard.media), 0u);

  ASSERT_EQ(ElementCount(storyboard.media, kGroupItem), 4u);
  ClipItem* clipA = ElementAt(target.media, kVideoItem, 0);
  EXPECT_EQ(clipA->attached, nullptr);
  EXPECT_EQ(clipA->movedTransition, 1u);
  ClipItem* transition = ElementAt(target.media, kVideoItem, 1);
  ASSERT_NE(transition, nullptr);
  EXPECT_EQ(transition->kind, kAttachedItem);
  EXPECT_EQ(transition->timelineStart, 100u);
  EXPECT_EQ(transition->timelineEnd, 130u);
  ClipItem* clipC = ElementAt(target.media, kVideoItem, 3);
  ASSERT_NE(clipC->attached, nullptr);
  EXPECT_EQ(clipC->movedTransition, 0u);
  // The groups gave up their items.
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(ElementCount(AsGroupItem(ElementAt(storyboard.media, kGroupItem, i))->media,
                           kVideoItem),
              0u);

  Line main(300), sound(300);
  Put(main, "a", 0, 0, 100);
  Put(main, "b", 20, 130, 190);
  Put(main, "c", 0, 190, 230);
  Put(sound, "a", 0, 0, 100);
  Put(sound, "s", 20, 130, 190);  // b's sound by hand, cut to b's trim
  Put(sound, "c", 0, 190, 230);
  Line gotMain = Render(target->main, 300), gotSound = Render(target->sounds, 300);
  for (uint32_t t = 100; t < 130; ++t) gotMain[t] = {};  // the transition plays no material
  EXPECT_EQ(gotMain, main) << Describe(gotMain);
  EXPECT_EQ(gotSound, sound) << Describe(gotSound);

  EXPECT_EQ(FlattenStoryboard(target.media, target.media), ER_BAD_ARG);
  EXPECT_EQ(FlattenStoryboard(nullptr, storyboard.media), ER_BAD_ARG);
}

// ---- Copies, use counts and the clip-list operations ----

TEST(MediaObjects, UseCountsCopiesAndAssignment) {
  MediaObject* media = MediaObjectCreate();
  PutSpans(media, kVideoItem, {{"v", 0, 0, 10}}, nullptr);
  PutSpans(media, kSoundItem, {{"s", 0, 0, 10}}, nullptr);
  media->header[3] = 9;
  SetTrackOff(media, kSoundItem, 1);
  EXPECT_EQ(MediaObjectAddUse(media), 2u);
  EXPECT_EQ(MediaObjectRelease(media), 1u);

  MediaObject* copy = CloneMediaObject(media);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->useCount, 1u);
  EXPECT_EQ(copy->header[3], 9u);
  EXPECT_TRUE(IsTrackOff(copy, kSoundItem));
  EXPECT_NE(ElementAt(copy, kVideoItem, 0), ElementAt(media, kVideoItem, 0));

  Media target;
  MediaObjectAddUse(target.media);
  PutSpans(target.media, kTextItem, {{"t", 0, 0, 5}}, nullptr);
  ASSERT_EQ(AssignMediaObject(target.media, media), 0u);
  EXPECT_EQ(target->useCount, 2u);  // its users stay
  EXPECT_EQ(ElementCount(target.media, kTextItem), 0u);
  EXPECT_EQ(ElementCount(target.media, kSoundItem), 1u);
  EXPECT_TRUE(IsTrackOff(target.media, kSoundItem));
  EXPECT_EQ(AssignMediaObject(target.media, target.media), 0u);
  EXPECT_EQ(AssignMediaObject(nullptr, media), ER_BAD_ARG);
  MediaObjectRelease(target.media);

  ClearMediaObject(copy);
  EXPECT_EQ(ElementCount(copy, kVideoItem), 0u);
  EXPECT_EQ(MediaObjectRelease(copy), 0u);
  EXPECT_EQ(MediaObjectRelease(media), 0u);
}

TEST(MediaObjects, FailedCopiesLeaveNothingHalfDone) {
  Media source;
  PutSpans(source.media, kVideoItem, {{"v", 0, 0, 10}, {"w", 0, 10, 20}}, nullptr);
  PutSpans(source.media, kSoundItem, {{"s", 0, 0, 20}}, nullptr);
  for (int n = 1;; ++n) {
    platform::test::FailNthAllocation(n);
    MediaObject* copy = CloneMediaObject(source.media);
    platform::test::FailNthAllocation(0);
    if (copy) {
      EXPECT_EQ(ElementCount(copy, kVideoItem), 2u);
      MediaObjectRelease(copy);
      break;
    }
  }
  for (int n = 1;; ++n) {
    Media target;
    PutSpans(target.media, kTextItem, {{"t", 0, 0, 5}}, nullptr);
    platform::test::FailNthAllocation(n);
    const MRESULT result = AssignMediaObject(target.media, source.media);
    platform::test::FailNthAllocation(0);
    if (!result) {
      EXPECT_EQ(ElementCount(target.media, kVideoItem), 2u);
      EXPECT_EQ(ElementCount(target.media, kTextItem), 0u);
      break;
    }
    EXPECT_EQ(result, ER_NO_MEMORY);
    EXPECT_EQ(ElementCount(target.media, kTextItem), 1u) << n;  // as it was
    EXPECT_EQ(ElementCount(target.media, kVideoItem), 0u) << n;
  }
}

TEST(MediaObjects, InsertAtAndTakeAt) {
  Media m;
  auto item = [](const char* url) {
    ClipItem* made = CreateElement(kVideoItem);
    made->SetUrl(ToU16(url).c_str());
    return made;
  };
  ASSERT_EQ(InsertAt(m.media, item("b"), -1), 0u);
  ASSERT_EQ(InsertAt(m.media, item("a"), 0), 0u);
  ASSERT_EQ(InsertAt(m.media, item("d"), 2), 0u);  // just past the last: at the end
  ASSERT_EQ(InsertAt(m.media, item("c"), 2), 0u);
  ClipItem* stray = item("x");
  EXPECT_EQ(InsertAt(m.media, stray, 9), ER_NOT_FOUND);
  ClipItem* plain = CreateElement(kPlainItem);
  EXPECT_EQ(InsertAt(m.media, plain, -1), ER_NOT_FOUND);  // no track takes kind 0
  EXPECT_EQ(InsertAt(m.media, nullptr, -1), ER_BAD_ARG);
  DestroyItem(stray);
  DestroyItem(plain);
  std::string order;
  for (int32_t i = 0; ClipItem* it = ElementAt(m.media, kVideoItem, i); ++i)
    order += timeline_model::Narrow(it->url);
  EXPECT_EQ(order, "abcd");
  ClipItem* taken = TakeAt(m.media, kVideoItem, 1);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(timeline_model::Narrow(taken->url), "b");
  DestroyItem(taken);
  EXPECT_EQ(TakeAt(m.media, kVideoItem, 3), nullptr);
  EXPECT_EQ(TakeAt(m.media, kSoundItem, 0), nullptr);
  EXPECT_EQ(TakeAt(m.media, kPlainItem, 0), nullptr);
  EXPECT_EQ(ElementCount(m.media, kVideoItem), 3u);
}

TEST(MediaObjects, ClipListOperations) {
  Media m;
  PutSpans(m.media, kVideoItem, {{"v", 0, 0, 10}, {"w", 0, 10, 30}}, nullptr);
  PutSpans(m.media, kSoundItem, {{"s", 0, 0, 7}}, nullptr);
  EXPECT_EQ(LastElementLength(m.media), 20u);
  EXPECT_EQ(ElementCount(m.media, kPictureItem), 2u);  // the main track, by any of its kinds
  EXPECT_EQ(ElementCount(m.media, kPlainItem), 0u);

  EXPECT_EQ(SetTrackOff(m.media, kSoundItem, 1), 0u);
  EXPECT_TRUE(IsTrackOff(m.media, kSoundItem));
  EXPECT_EQ(ElementCount(m.media, kSoundItem), 1u);  // an off track keeps its items
  EXPECT_EQ(SetTrackOff(m.media, kSoundItem, 0), 0u);
  EXPECT_FALSE(IsTrackOff(m.media, kSoundItem));
  EXPECT_EQ(SetTrackOff(m.media, kPlainItem, 1), ER_BAD_ARG);
  EXPECT_FALSE(IsTrackOff(m.media, 9));

  EXPECT_EQ(RemoveElementAt(m.media, kVideoItem, 50), ER_NOT_FOUND);
  EXPECT_EQ(RemoveElementAt(m.media, kVideoItem, 5), 0u);
  EXPECT_EQ(ElementCount(m.media, kVideoItem), 1u);
  EXPECT_EQ(RemoveElementAt(m.media, 0, 5), ER_BAD_ARG);

  EXPECT_EQ(ClearTrack(m.media, kVideoItem), 0u);
  EXPECT_EQ(LastElementLength(m.media), 7u);  // then track 3's
  EXPECT_EQ(ClearTrack(m.media, kSoundItem), 0u);
  EXPECT_EQ(LastElementLength(m.media), 0u);
  EXPECT_EQ(ClearTrack(m.media, 12), ER_BAD_ARG);

  ClipItem* group = CreateElement(kGroupItem);
  EXPECT_EQ(GroupClipRecord(group), nullptr);
  MediaObject* inner = MediaObjectCreate();
  PutSpans(inner, kVideoItem, {{"first", 0, 0, 5}, {"second", 0, 5, 9}}, nullptr);
  group->SetNestedSession(inner);
  ASSERT_NE(GroupClipRecord(group), nullptr);
  EXPECT_EQ(timeline_model::Narrow(GroupClipRecord(group)->url), "first");
  DestroyItem(group);
}

TEST(MediaObjects, RemoveElementsBetweenTwoNodes) {
  Media m;
  PutSpans(m.media, kSoundItem, {{"a", 0, 0, 1}, {"b", 0, 1, 2}, {"c", 0, 2, 3}, {"d", 0, 3, 4}},
           nullptr);
  POSITION b = m->sounds.FindIndex(1), c = m->sounds.FindIndex(2);
  EXPECT_EQ(RemoveElements(m.media, kSoundItem, c, b), ER_NOT_FOUND);  // out of order
  Media other;
  PutSpans(other.media, kSoundItem, {{"x", 0, 0, 1}}, nullptr);
  EXPECT_EQ(RemoveElements(m.media, kSoundItem, other->sounds.GetHeadPosition(), nullptr),
            ER_NOT_FOUND);
  ASSERT_EQ(RemoveElements(m.media, kSoundItem, b, c), 0u);
  ASSERT_EQ(ElementCount(m.media, kSoundItem), 2u);
  EXPECT_EQ(timeline_model::Narrow(ElementAt(m.media, kSoundItem, 1)->url), "d");
  ASSERT_EQ(RemoveElements(m.media, kSoundItem, nullptr, nullptr), 0u);
  EXPECT_EQ(ElementCount(m.media, kSoundItem), 0u);
  EXPECT_EQ(RemoveElements(m.media, kPlainItem, nullptr, nullptr), ER_BAD_ARG);
}

TEST(MediaSound, MergedFormatIsTheLowestOfTheDecodableSounds) {
  media_doubles::ScopedServices services;
  auto& sounds = media_doubles::Media().sounds;
  const uint32_t aac = 0x61616320, mp3 = 0x6D703320;
  sounds[u"a"] = {aac, 2, 16, 44100, 7, 7, 0};
  sounds[u"b"] = {aac, 1, 16, 22050, 0, 0, 0};
  sounds[u"m"] = {mp3, 2, 16, 48000, 1152, 3, 0};
  struct Case {
    std::vector<std::string> urls;
    MRESULT result;
    SoundFormat merged;
  } cases[] = {
      {{"a"}, 0, {aac, 2, 16, 44100, 0, 0, 44100 * 2 * 16}},
      {{"a", "a"}, 0, {aac, 2, 16, 44100, 0, 0, 44100 * 2 * 16}},
      {{"a", "b"}, 0, {aac, 1, 16, 22050, 0, 0, 22050 * 16}},  // below 32000: not halved
      {{"m", "a"}, 0, {mp3, 2, 16, 22050, 1152, 3, 22050 * 2 * 16}},
      {{"x", "a"}, 0, {aac, 2, 16, 44100, 0, 0, 44100 * 2 * 16}},  // no decoder: left out
      {{"x"}, ER_NOT_FOUND, {}},
      {{}, ER_NOT_FOUND, {}},
  };
  for (const Case& c : cases) {
    Media m;
    uint32_t at = 0;
    for (const std::string& url : c.urls) {
      PutSpans(m.media, kSoundItem, {{url, 0, at, at + 10}}, nullptr);
      at += 10;
    }
    SoundFormat merged{};
    ASSERT_EQ(MergeSoundFormat(&m->sounds, &merged), c.result) << c.urls.size();
    if (c.result) continue;
    EXPECT_EQ(merged.codec, c.merged.codec);
    EXPECT_EQ(merged.channels, c.merged.channels);
    EXPECT_EQ(merged.sampleRate, c.merged.sampleRate) << c.urls[0];
    EXPECT_EQ(merged.frameSize, c.merged.frameSize);
    EXPECT_EQ(merged.frameType, c.merged.frameType);
    EXPECT_EQ(merged.byteRate, c.merged.byteRate);
  }
  EXPECT_EQ(MergeSoundFormat(nullptr, nullptr), ER_BAD_ARG);
}

}  // namespace
