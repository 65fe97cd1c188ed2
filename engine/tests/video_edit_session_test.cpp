// The video edit session against the recording player double: the marks and their undo, the
// subtitle and dubbing state machines, the track guards, the output values and the one level
// of undo shared with other sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "containers/mp4/demux/mp4demux.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/media_codes.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/media_doubles.h"
#include "engine/tests/player_double.h"
#include "player/splitter.h"
#include "platform/component.h"
#include "platform/testing.h"

namespace {

using player_double::Calls;
using player_double::Script;

constexpr uint32_t kDuration = 10000;
// container, duration, 176 x 144, 384 kbit/s, 50 ms frames (20 fps), audio, video
const std::vector<uint32_t> kClip = {0, kDuration, 176, 144, 384000, 50, 1, 1};

SubtitleStyle Style(uint32_t first) {
  SubtitleStyle style{};
  style.words[0] = first;
  return style;
}

class VideoEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    Script() = player_double::PlayerScript();
    Script().clipInfo = kClip;
    ASSERT_EQ(CompFactory::Init(), 0u);
    session_ = static_cast<EngineSession*>(MMemAlloc(nullptr, sizeof(EngineSession)));
    SessionInit(session_);
    ASSERT_EQ(SessionStart(session_), 0u);
    session_->worker.pictures = &pictures_;
    clip_ = Make();
    ASSERT_NE(clip_, nullptr);
  }
  void TearDown() override {
    platform::test::FailNthAllocation(0);
    SessionTeardown(session_);
    MMemFree(nullptr, session_);
    CompFactory::Release();
    EXPECT_EQ(Script().live, 0) << "player left";
    EXPECT_EQ(media_doubles::LiveSources(), sourcesBefore_) << "picture source left";
  }
  VideoEditSession* Make() {
    EngineObject* made = CreateImplementation(session_, session_->factory, IID_CLIP);
    auto* clip = static_cast<VideoEditSession*>(made);
    if (clip && clip->SetSource(u"\\clip.mp4", kSourceFile)) return nullptr;
    Calls();
    return clip;
  }
  ClipEditInfo Info() {
    ClipEditInfo info{};
    EXPECT_EQ(clip_->GetInfo(&info), 0u);
    return info;
  }

  media_doubles::ScopedServices services_;
  media_doubles::FakePictures pictures_;
  EngineSession* session_ = nullptr;
  VideoEditSession* clip_ = nullptr;
  int sourcesBefore_ = media_doubles::LiveSources();
};

TEST_F(VideoEdit, OpensOnTheWholeSourceWithTheStartMarkActive) {
  const ClipEditInfo info = Info();
  EXPECT_EQ(info.startMark, 0u);
  EXPECT_EQ(info.endMark, kDuration);
  EXPECT_EQ(info.markMode, uint32_t(kMarkStart));
  EXPECT_EQ(info.frameRate, 20000u);
  EXPECT_EQ(info.outputDurationMs, kDuration);
  EXPECT_EQ(info.sizeEstimate, kDuration / 1000 * 384000 / 8);
  EXPECT_EQ(info.editState, 0u);
  EXPECT_EQ(info.canUndo, 0u);
  EXPECT_FALSE(clip_->IsTrackOff(kTrackVideo));
  EXPECT_TRUE(clip_->IsTrackOff(kTrackText)) << "the source has no subtitles";

  // A source with none of video, sound and text is refused.
  Script().clipInfo = {0, kDuration, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(clip_->SetSource(u"\\empty.mp4", kSourceFile), ER_UNSUPPORTED);
}

TEST_F(VideoEdit, AStillPictureIsOpenedThroughAHandle) {
  pictures_.pictures[u"\\p.jpg"] = {2, 640, 480};
  ASSERT_EQ(clip_->SetSource(u"\\p.jpg", kSourceFile), 0u);
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[2].substr(0, 11), "open mos://");
  EXPECT_EQ(media_doubles::LiveSources(), sourcesBefore_ + 1);
  // Opening again lets the first picture source go.
  ASSERT_EQ(clip_->Reset(), 0u);
  EXPECT_EQ(media_doubles::LiveSources(), sourcesBefore_ + 1);
  pictures_.pictures.clear();
  EXPECT_EQ(clip_->Reset(), ER_NOT_ALLOWED) << "no longer a picture";
  EXPECT_EQ(media_doubles::LiveSources(), sourcesBefore_);
}

// The clip list the session keeps over its source: the stretch between the marks in one
// group with the subtitles that meet it, the dubs on the list's own sound track in the movie's
// time; asked for kind 5, the session itself.
TEST_F(VideoEdit, TheClipListHoldsTheStretchBetweenTheMarks) {
  media_doubles::Media().duration = kDuration;
  uint32_t kind = kSourceClipSession;
  const void* list = nullptr;
  ASSERT_EQ(clip_->GetClipList(&kind, &list), 0u);
  EXPECT_EQ(kind, uint32_t(kSourceClipSession));
  EXPECT_EQ(list, static_cast<const void*>(static_cast<ClipImpl*>(clip_)));
  EXPECT_EQ(clip_->GetClipList(nullptr, &list), ER_BAD_ARG);
  EXPECT_EQ(clip_->GetClipList(&kind, nullptr), ER_BAD_ARG);

  // A subtitle from 1000 ms to the end, a dub over [3000, 5000), marks at 2000 and 6000.
  const SubtitleStyle style = Style(7);
  ASSERT_EQ(clip_->SetCurrentPosition(1000, 0), 0u);
  ASSERT_EQ(clip_->BeginSubtitle(u"one", &style), 0u);
  ASSERT_EQ(clip_->ApplySubtitle(), 0u);
  TrackItem dub(3000, 5000);
  dub.file = u"\\dub.wav";
  clip_->Track(kTrackSound)->push_back(dub);
  ASSERT_EQ(clip_->SetMarkMode(kMarkStart, 0), 0u);
  ASSERT_EQ(clip_->SetMarkPosition(2000, 0), 0u);
  ASSERT_EQ(clip_->SetMarkMode(kMarkEnd, 0), 0u);
  ASSERT_EQ(clip_->SetMarkPosition(6000, 0), 0u);

  struct Case {
    uint32_t end;
    uint32_t dubStart, dubEnd, dubFrom, dubTo;  // on the movie's time line and in the file
  } cases[] = {{6000, 1000, 3000, 0, 2000}, {4000, 1000, 2000, 0, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    ASSERT_EQ(clip_->SetMarkPosition(c.end, 0), 0u);
    kind = 0;
    ASSERT_EQ(clip_->GetClipList(&kind, &list), 0u);
    EXPECT_EQ(kind, uint32_t(kSourceMedia));
    auto* media = const_cast<MediaObject*>(static_cast<const MediaObject*>(list));
    EXPECT_EQ(media->header[kHeaderPreviewSize], (176u << 16) | 144u);
    ASSERT_EQ(media->main.GetCount(), 1);
    ClipItem* group = ElementAt(media, kGroupItem, 0);
    ASSERT_NE(group, nullptr);
    MediaObject* inner = AsGroupItem(group)->media;
    ASSERT_EQ(inner->main.GetCount(), 1);
    const ClipItem* video = GroupClipRecord(group);
    EXPECT_EQ(video->kind, uint32_t(kVideoItem));
    EXPECT_EQ(std::u16string(video->url), u"\\clip.mp4");
    EXPECT_EQ(video->sourceStart, 2000u);
    EXPECT_EQ(video->sourceEnd, c.end);
    ASSERT_EQ(inner->texts.GetCount(), 1);
    const auto* text = static_cast<const TextClipItem*>(inner->texts.GetHeadData());
    EXPECT_EQ(std::u16string(text->text), u"one");
    EXPECT_EQ(text->timelineStart, 2000u) << "cut to the stretch, in the file's time";
    EXPECT_EQ(text->timelineEnd, c.end);
    ASSERT_EQ(media->sounds.GetCount(), 1);
    const auto* sound = static_cast<const ClipItem*>(media->sounds.GetHeadData());
    EXPECT_EQ(std::u16string(sound->url), u"\\dub.wav");
    EXPECT_EQ(sound->timelineStart, c.dubStart);
    EXPECT_EQ(sound->timelineEnd, c.dubEnd);
    EXPECT_EQ(sound->sourceStart, c.dubFrom);
    EXPECT_EQ(sound->sourceEnd, c.dubTo);
  }

  // Without its own sound track the list says so; a picture has no clip list.
  ASSERT_EQ(clip_->DisableTrack(kTrackSound), 0u);
  kind = kSourceMedia;
  ASSERT_EQ(clip_->GetClipList(&kind, &list), 0u);
  ClipItem* group = ElementAt(const_cast<MediaObject*>(static_cast<const MediaObject*>(list)), kGroupItem, 0);
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(IsTrackOff(AsGroupItem(group)->media, kSoundItem));
  // Reset builds it again over the whole source, without the edits.
  ASSERT_EQ(clip_->Reset(), 0u);
  ASSERT_EQ(clip_->GetClipList(&kind, &list), 0u);
  group = ElementAt(const_cast<MediaObject*>(static_cast<const MediaObject*>(list)), kGroupItem, 0);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(GroupClipRecord(group)->sourceStart, 0u);
  EXPECT_EQ(GroupClipRecord(group)->sourceEnd, kDuration);
  EXPECT_EQ(AsGroupItem(group)->media->texts.GetCount(), 0);
  EXPECT_FALSE(IsTrackOff(AsGroupItem(group)->media, kSoundItem));
  EXPECT_EQ(static_cast<const MediaObject*>(list)->sounds.GetCount(), 0);
  pictures_.pictures[u"\\p.jpg"] = {2, 640, 480};
  ASSERT_EQ(clip_->AttachSource(u"\\p.jpg", kSourceFile), 0u);
  EXPECT_EQ(clip_->GetClipList(&kind, &list), ER_NOT_FOUND);
  EXPECT_EQ(list, nullptr);
}

// The session opens on a file name, a media object or a group holding one; the clip is the
// first video item, between its source start and end. A refused source leaves the session on
// the one it had.
TEST_F(VideoEdit, AttachSourceTakesAFileAMediaObjectOrAGroup) {
  auto videoMedia = [](uint32_t from, uint32_t to) {
    MediaObject* media = MediaObjectCreate();
    ClipItem* video = CreateElement(kVideoItem);
    SetElementSource(video, u"\\clip.mp4", from, to, 0, to - from);
    InsertAt(media, video, -1);
    return media;
  };
  MediaObject* media = videoMedia(2000, 6000);
  MediaObject* empty = MediaObjectCreate();
  ClipItem* group = CreateElement(kGroupItem);
  AsGroupItem(group)->SetNestedSession(videoMedia(1000, 3000));
  ClipItem* hollow = CreateElement(kGroupItem);
  ClipItem* loose = CreateElement(kVideoItem);
  struct Case {
    const void* source;
    uint32_t kind;
    MRESULT result;
    uint32_t start, end;
  } cases[] = {
      {media, kSourceMedia, 0, 2000, 6000},
      {nullptr, kSourceFile, ER_BAD_ARG, 2000, 6000},
      {empty, kSourceMedia, ER_NOT_ALLOWED, 2000, 6000},
      {hollow, kSourceGroup, ER_BAD_ARG, 2000, 6000},
      {loose, kSourceGroup, ER_BAD_ARG, 2000, 6000},
      {static_cast<ClipImpl*>(clip_), kSourceClipSession, ER_UNSUPPORTED, 2000, 6000},
      {group, kSourceGroup, 0, 1000, 3000},
      {u"\\clip.mp4", kSourceFile, 0, 0, kDuration},
      {media, kSourceMedia, 0, 2000, 6000},
      {u"\\clip.mp4", kSourceHandle, 0, 0, kDuration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " result " << c.result);
    EXPECT_EQ(clip_->AttachSource(c.source, c.kind), c.result);
    const ClipEditInfo info = Info();
    EXPECT_EQ(info.startMark, c.start);
    EXPECT_EQ(info.endMark, c.end);
    uint32_t kind = kSourceMedia;
    const void* list = nullptr;
    ASSERT_EQ(clip_->GetClipList(&kind, &list), 0u);
    const ClipItem* video =
        GroupClipRecord(ElementAt(const_cast<MediaObject*>(static_cast<const MediaObject*>(list)), kGroupItem, 0));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->sourceStart, c.start);
    EXPECT_EQ(video->sourceEnd, c.end);
  }
  // The engine's own opening goes the same way.
  EXPECT_EQ(clip_->SetSource(empty, kSourceMedia), ER_NOT_ALLOWED);
  MediaObjectRelease(media);
  MediaObjectRelease(empty);
  DestroyItem(group);
  DestroyItem(hollow);
  DestroyItem(loose);
}

TEST_F(VideoEdit, MarksStayOrderedAndThePositionInside) {
  struct Case {
    uint32_t mode, time;
    MRESULT result;
    uint32_t start, end, position;
  } cases[] = {
      {kMarkStart, 2000, 0, 2000, kDuration, 2000},   // the position follows the start
      {kMarkStart, kDuration, ER_NOT_ALLOWED, 2000, kDuration, 2000},
      {kMarkEnd, 6000, 0, 2000, 6000, 2000},
      {kMarkEnd, 2000, ER_NOT_ALLOWED, 2000, 6000, 2000},
      {kMarkEnd, 1000, ER_NOT_ALLOWED, 2000, 6000, 2000},
      {kMarkCurrent, 9000, 0, 2000, 6000, 6000},       // clamped
      {kMarkCurrent, 100, 0, 2000, 6000, 2000},
      {kMarkCurrent, 4000, 0, 2000, 6000, 4000},
      {kMarkStart, 5000, 0, 5000, 6000, 5000},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(clip_->SetMarkMode(c.mode, 0), 0u);
    EXPECT_EQ(clip_->SetMarkPosition(c.time, 0), c.result) << c.mode << " " << c.time;
    const ClipEditInfo info = Info();
    EXPECT_EQ(info.startMark, c.start) << c.mode << " " << c.time;
    EXPECT_EQ(info.endMark, c.end) << c.mode << " " << c.time;
    EXPECT_EQ(info.position, c.position) << c.mode << " " << c.time;
  }
  EXPECT_EQ(clip_->SetMarkMode(4, 1), ER_NOT_ALLOWED);
  // The video item follows the marks.
  EXPECT_EQ(clip_->Items(kTrackVideo)[0].begin, 5000u);
  EXPECT_EQ(clip_->Items(kTrackVideo)[0].end, 6000u);
}

TEST_F(VideoEdit, MarkChangesAreUndoneOneLevelDeep) {
  EXPECT_EQ(clip_->Undo(), ER_NOT_FOUND) << "nothing to undo";
  ASSERT_EQ(clip_->SetMarkPosition(1000, 1), 0u);
  ASSERT_EQ(clip_->SetMarkPosition(3000, 1), 0u);
  EXPECT_TRUE(clip_->CanUndo());
  EXPECT_EQ(session_->undo->Count(), 1u);
  Calls();
  EXPECT_EQ(clip_->Undo(), 0u);
  EXPECT_EQ(Info().startMark, 1000u) << "only the last change is undone";
  EXPECT_EQ(Calls(), std::vector<std::string>{"seek 1000"});
  EXPECT_FALSE(clip_->CanUndo());
  EXPECT_EQ(clip_->Undo(), ER_NOT_FOUND);

  // The mode already in force: no record. Another mode: a record that brings the mode back.
  EXPECT_EQ(clip_->SetMarkMode(kMarkStart, 1), 0u);
  EXPECT_FALSE(clip_->CanUndo());
  ASSERT_EQ(clip_->SetMarkMode(kMarkEnd, 1), 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"seek 9999"}) << "the end, within the source";
  EXPECT_EQ(clip_->Undo(), 0u);
  EXPECT_EQ(Info().markMode, uint32_t(kMarkStart));
  EXPECT_EQ(Calls(), std::vector<std::string>{"seek 1000"});

  // A refused change pushes nothing.
  EXPECT_EQ(clip_->SetMarkPosition(kDuration, 1), ER_NOT_ALLOWED);
  EXPECT_EQ(session_->undo->Count(), 0u);
  // A failed seek refuses the mark.
  Script().seekResults = {5};
  EXPECT_EQ(clip_->SetMarkPosition(500, 1), ER_NOT_ALLOWED);
  EXPECT_EQ(Info().startMark, 1000u);
  EXPECT_EQ(session_->undo->Count(), 0u);
}

TEST_F(VideoEdit, ARecordOfAnotherSessionIsNotUndone) {
  ASSERT_EQ(clip_->SetMarkPosition(1000, 1), 0u);
  VideoEditSession* other = Make();  // opening clears the list
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(session_->undo->Count(), 0u);
  ASSERT_EQ(other->SetMarkPosition(2000, 1), 0u);
  EXPECT_FALSE(clip_->CanUndo());
  EXPECT_EQ(clip_->Undo(), ER_NOT_FOUND);
  EXPECT_EQ(session_->undo->Count(), 1u);
  EXPECT_EQ(other->Undo(), 0u);
  ClipEditInfo info{};
  other->GetInfo(&info);
  EXPECT_EQ(info.startMark, 0u);
}

TEST_F(VideoEdit, AFailedUndoRecordLeavesTheChangeWithoutHistory) {
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(clip_->SetMarkPosition(1500, 1), 0u);
  EXPECT_EQ(Info().startMark, 1500u);
  EXPECT_EQ(session_->undo->Count(), 0u);
  EXPECT_FALSE(clip_->CanUndo());
}

TEST_F(VideoEdit, GrabMarkOnlyFromTheCurrentPosition) {
  EXPECT_EQ(clip_->GrabMark(1, 3000), ER_NOT_FOUND);
  ASSERT_EQ(clip_->SetMarkMode(kMarkCurrent, 0), 0u);
  ASSERT_EQ(clip_->SetMarkPosition(4000, 0), 0u);
  EXPECT_EQ(clip_->GrabMark(0, 7000), 0u);  // the end mark
  EXPECT_EQ(Info().endMark, 7000u);
  EXPECT_EQ(clip_->Undo(), 0u);
  EXPECT_EQ(Info().endMark, kDuration);
  EXPECT_EQ(Info().markMode, uint32_t(kMarkCurrent));
  // A refused mark leaves both mark and mode.
  EXPECT_EQ(clip_->GrabMark(1, kDuration), ER_NOT_ALLOWED);
  EXPECT_EQ(Info().startMark, 0u);
  EXPECT_EQ(Info().markMode, uint32_t(kMarkCurrent));
}

TEST_F(VideoEdit, ThePlayersPicturesCarryTheSessionsSubtitles) {
  ASSERT_NE(Script().overlay, nullptr) << "drawn over from the open on";
  ASSERT_EQ(clip_->SetMarkMode(kMarkCurrent, 0), 0u);
  ASSERT_EQ(clip_->SetMarkPosition(2000, 0), 0u);
  const SubtitleStyle style{{0, 12, 0xFFFFFF, 0, 0, 0, 0}};
  ASSERT_EQ(clip_->BeginSubtitle(u"hello", &style), 0u);
  ASSERT_EQ(clip_->ApplySubtitle(), 0u);  // from 2000 to the end
  // A picture of the player's at a time: drawn over or left as it was.
  const std::vector<uint8_t> blank(96 * 64 * 3 / 2, 16);
  auto drawn = [&](uint32_t t) {
    std::vector<uint8_t> picture = blank;
    Script().overlay(Script().overlayContext, picture.data(), 96, 64, t);
    return picture != blank;
  };
  // The source has no text, so its track is off: the session's own subtitles show all the
  // same, as a save keeps them.
  EXPECT_TRUE(clip_->IsTrackOff(kTrackText));
  EXPECT_FALSE(drawn(1999));
  EXPECT_TRUE(drawn(2000));
  EXPECT_TRUE(drawn(kDuration - 1));
  // Undone, the subtitle goes from the pictures too.
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_FALSE(drawn(2000));
}

TEST(SubtitleDrawing, PicturesOfOddSizeOrWithoutTextAreLeftAlone) {
  SubtitleDrawing drawing;
  struct Case {
    uint32_t w, h;
    std::u16string text;
    bool drawn;
  };
  const Case cases[] = {{64, 48, u"text", true}, {63, 48, u"text", false}, {64, 47, u"text", false},
                        {64, 48, u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // As large as the rounded-up planes, so a write past w x h x 3 / 2 would show.
    std::vector<uint8_t> picture(size_t(c.w + 1) * (c.h + 1) * 3 / 2, 16);
    const std::vector<uint8_t> before = picture;
    EXPECT_EQ(drawing.Draw(picture.data(), c.w, c.h, c.text, SubtitleLook{}), c.drawn);
    EXPECT_EQ(picture != before, c.drawn);
  }
}

// The background goes behind the text's lines, or over the whole box when the box is to be
// filled; its opacity blends it; the text stays on top, and nothing outside is touched.
TEST(SubtitleDrawing, BackgroundsBehindTheLinesOrOverTheBox) {
  constexpr uint32_t w = 96, h = 64;
  const std::vector<uint8_t> blank = [&] {
    std::vector<uint8_t> p(w * h * 3 / 2, 128);
    std::fill(p.begin(), p.begin() + w * h, 16);  // black
    return p;
  }();
  const std::u16string text = u"H  H";
  SubtitleLook base{};
  base.size = 12;
  SubtitleDrawing plain;
  std::vector<uint8_t> glyphs = blank;
  ASSERT_TRUE(plain.Draw(glyphs.data(), w, h, text, base));
  // The text's bounds, and a pixel inside them that no letter touches.
  uint32_t top = h, bottom = 0, left = w, right = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (glyphs[y * w + x] != 16) {
        top = std::min(top, y), bottom = std::max(bottom, y + 1);
        left = std::min(left, x), right = std::max(right, x + 1);
      }
  ASSERT_LT(top, bottom);
  // A column between the two letters that no row of the text touches.
  int64_t gap = -1;
  for (uint32_t x = left; x < right && gap < 0; ++x) {
    bool clear = true;
    for (uint32_t y = top; y < bottom; ++y) clear &= glyphs[y * w + x] == 16;
    if (clear) gap = int64_t(top) * w + x;
  }
  ASSERT_GE(gap, 0);
  const uint32_t letter = [&] {
    for (uint32_t i = 0; i < w * h; ++i)
      if (glyphs[i] >= 200) return i;
    return 0u;
  }();
  ASSERT_NE(letter, 0u);
  const size_t corner = 0, inBox = 6 * w + 12, chromaInBox = w * h + 3 * (w / 2) + 6;
  // Red in studio range: Y 82, U 90, V 240.
  struct Case {
    const char* name;
    uint32_t alpha;
    RECT box;
    bool fill;
    int gapY, cornerY, boxY, boxV;  // expected samples (-1: as before)
  };
  const Case cases[] = {
      {"no background", 0, {}, false, -1, -1, -1, -1},
      {"behind the lines", 255, {}, false, 82, -1, -1, -1},
      {"half opaque", 128, {}, false, 16 + (66 * 128 + 127) / 255, -1, -1, -1},
      {"box not filled", 255, {10, 4, 50, 20}, false, 82, -1, -1, -1},
      {"box filled", 255, {10, 4, 50, 20}, true, -1, -1, 82, 240},
      {"empty box filled", 255, {50, 4, 50, 20}, true, 82, -1, -1, -1},
      {"box past the picture", 255, {-10, -10, 200, 200}, true, 82, 82, 82, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubtitleLook look = base;
    look.background = 0xFF0000;
    look.backgroundAlpha = c.alpha;
    look.box = c.box;
    look.fillBox = c.fill;
    SubtitleDrawing drawing;
    std::vector<uint8_t> picture = blank;
    ASSERT_TRUE(drawing.Draw(picture.data(), w, h, text, look));
    EXPECT_EQ(picture[gap], c.gapY < 0 ? 16 : c.gapY);
    EXPECT_EQ(picture[corner], c.cornerY < 0 ? 16 : c.cornerY);
    EXPECT_EQ(picture[inBox], c.boxY < 0 ? 16 : c.boxY);
    EXPECT_EQ(picture[chromaInBox + (w / 2) * (h / 2)], c.boxV < 0 ? 128 : c.boxV);
    EXPECT_EQ(picture[letter], glyphs[letter]) << "the text on top";
  }
}

TEST(SubtitleDrawing, LooksOfItemsAndOfTheSourcesSamples) {
  // An item's background word counts with its top byte set, and is then solid.
  SubtitleStyle item{{0, 20, 0x00FFFF, 0xFF00FF00, 1, 0, 0}};
  SubtitleLook look = LookOfItem(item);
  EXPECT_EQ(look.background, 0x00FF00u);
  EXPECT_EQ(look.backgroundAlpha, 255u);
  item.words[3] = 0x0000FF00;
  EXPECT_EQ(LookOfItem(item).backgroundAlpha, 0u);
  // A sample's background is red, green, blue, opacity; its box and fill flag go along.
  ShownSubtitle shown;
  shown.background = 0x11223380;
  shown.box = RECT{1, 2, 30, 40};
  shown.fillBox = true;
  look = LookOfShown(shown);
  EXPECT_EQ(look.background, 0x112233u);
  EXPECT_EQ(look.backgroundAlpha, 0x80u);
  EXPECT_EQ(look.box.right, 30);
  EXPECT_TRUE(look.fillBox);
  EXPECT_EQ(look.colour, 0xFFFFFFu);  // white without style runs
  // Without the fill flag the file's background stays unseen.
  shown.fillBox = false;
  EXPECT_EQ(LookOfShown(shown).backgroundAlpha, 0u);
}

TEST_F(VideoEdit, SubtitleStateMachine) {
  ASSERT_EQ(clip_->SetMarkMode(kMarkCurrent, 0), 0u);
  ASSERT_EQ(clip_->SetMarkPosition(2000, 0), 0u);
  const SubtitleStyle style = Style(5);
  EXPECT_EQ(clip_->ApplySubtitle(), ER_NOT_FOUND) << "nothing pending";
  ASSERT_EQ(clip_->BeginSubtitle(u"hello", &style), 0u);
  EXPECT_EQ(Info().editState, 3u);
  EXPECT_EQ(clip_->BeginAudioDubbing(u"\\x.wav"), ER_NOT_FOUND) << "another edit is pending";
  EXPECT_EQ(clip_->SetOutputParams(176, 144, 0, 15000), ER_NOT_FOUND);
  EXPECT_FALSE(clip_->CanUndo()) << "not while an edit is pending";
  ASSERT_EQ(clip_->ApplySubtitle(), 0u);
  EXPECT_EQ(Info().editState, 0u);
  ASSERT_EQ(clip_->Items(kTrackText).size(), 1u);
  EXPECT_EQ(clip_->Items(kTrackText)[0].begin, 2000u);
  EXPECT_EQ(clip_->Items(kTrackText)[0].end, kDuration);
  EXPECT_EQ(Info().position, kDuration) << "the edit ends at its range's end";

  // Read back at a position inside it.
  ASSERT_EQ(clip_->SetMarkPosition(3000, 0), 0u);
  WCHAR text[16];
  uint32_t length = 16;
  SubtitleInfo info{};
  ASSERT_EQ(clip_->GetSubtitleAt(text, &length, &info), 0u);
  EXPECT_EQ(std::u16string(text), u"hello");
  EXPECT_EQ(info.begin, 2000u);
  EXPECT_EQ(info.length, 8000u);
  EXPECT_EQ(info.style.words[0], 5u);
  // Buffers of length 3, 1 and 0.
  length = 3;
  ASSERT_EQ(clip_->GetSubtitleAt(text, &length, &info), 0u);
  EXPECT_EQ(std::u16string(text), u"he");
  length = 1;
  text[0] = u'x';
  ASSERT_EQ(clip_->GetSubtitleAt(text, &length, &info), 0u);
  EXPECT_EQ(text[0], 0);
  length = 0;
  text[0] = u'x';
  EXPECT_EQ(clip_->GetSubtitleAt(text, &length, &info), ER_BAD_ARG);
  EXPECT_EQ(text[0], u'x') << "nothing written";

  // Replaced at the position, and undone.
  const SubtitleStyle other = Style(9);
  ASSERT_EQ(clip_->SetSubtitleAt(u"bye", &other), 0u);
  EXPECT_EQ(clip_->Items(kTrackText)[0].text, u"bye");
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_EQ(clip_->Items(kTrackText)[0].text, u"hello");
  EXPECT_EQ(clip_->Items(kTrackText)[0].style.words[0], 5u);

  // Outside any subtitle, with a source without its own: empty and 0x80001.
  ASSERT_EQ(clip_->SetMarkPosition(1000, 0), 0u);  // below the start: clamped to 0
  length = 16;
  EXPECT_EQ(clip_->GetSubtitleAt(text, &length, &info), ER_NOT_FOUND);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(clip_->SetSubtitleAt(u"x", &other), ER_NOT_FOUND);

  // Cancelled: back to idle, nothing added.
  ASSERT_EQ(clip_->BeginSubtitle(u"gone", &style), 0u);
  ASSERT_EQ(clip_->CancelEdit(), 0u);
  EXPECT_EQ(Info().editState, 0u);
  EXPECT_EQ(clip_->Items(kTrackText).size(), 1u);
}

// A source whose own subtitle "src" runs from 1000 to 3000 ms, read through a text-track
// reader as the splitter hands it out: a seek, then the sample there (the next one lies ahead).
struct SourceSubtitles : TextReader {
  uint32_t sought = 0;
  SourceSubtitles() { ops = &kOps; }
  static uint32_t Seek(TextReader* r, uint32_t* time) {
    static_cast<SourceSubtitles*>(r)->sought = *time;
    return 0;
  }
  static uint32_t Read(TextReader* r, WCHAR* buffer, uint32_t capacity, uint32_t* length, uint32_t* begin,
                       uint32_t* duration, TextReadStyle* style) {
    // One style run: characters 0 to 3, sans, bold, 18 points, yellow.
    if (style && style->sample) {
      style->sample->runCount = style->runs && style->runCapacity ? 1 : 0;
      if (style->sample->runCount) style->runs[0] = {0, 3, 0x73616E73, 1, 18, 0xFFFF00FF};
      style->sample->runs = style->runs;
    }
    const char16_t text[] = u"src";
    uint32_t n = 0;
    for (; n + 1 < capacity && n < 3; ++n) buffer[n] = text[n];
    if (capacity) buffer[n] = 0;
    *length = n;
    *begin = static_cast<SourceSubtitles*>(r)->sought < 3000 ? 1000 : 5000;
    *duration = 2000;
    return 0;
  }
  static inline const TextReaderOps kOps = {[](TextReader*, uint32_t) {},
                                            [](TextReader*, TextTrackInfo*) -> uint32_t { return 4; }, Read, Seek};
};

TEST_F(VideoEdit, TheSourcesOwnSubtitles) {
  static SourceSubtitles provider;
  Script().pointerParam = kSubtitleProviderParam;
  Script().pointerValue = &provider;
  ASSERT_EQ(clip_->SetSource(u"\\subtitled.mp4", kSourceFile), 0u);
  EXPECT_EQ(Info().hasText, 1u);
  EXPECT_FALSE(clip_->IsTrackOff(kTrackText));
  ASSERT_EQ(clip_->SetCurrentPosition(2000, 0), 0u);
  WCHAR text[8];
  uint32_t length = 8;
  SubtitleInfo info{};
  ASSERT_EQ(clip_->GetSubtitleAt(text, &length, &info), 0u);
  EXPECT_EQ(std::u16string(text), u"src");
  EXPECT_EQ(info.begin, 1000u);
  EXPECT_EQ(info.length, 2000u);
  // Its style run's words, and the flag for a sample with style runs.
  const SubtitleStyle sourceStyle{{0, 3, 0x73616E73, 1, 18, 0xFFFF00FF, 1}};
  EXPECT_EQ(std::vector<uint32_t>(info.style.words, info.style.words + 7),
            std::vector<uint32_t>(sourceStyle.words, sourceStyle.words + 7));
  // Between two of them: the next one begins after the position.
  ASSERT_EQ(clip_->SetCurrentPosition(4000, 0), 0u);
  EXPECT_EQ(clip_->GetSubtitleAt(text, &length, &info), ER_NOT_FOUND);
  EXPECT_EQ(text[0], 0);
  // Replacing the source's subtitle adds an item over its span, undone with the track.
  ASSERT_EQ(clip_->SetCurrentPosition(2000, 0), 0u);
  const SubtitleStyle style = Style(3);
  ASSERT_EQ(clip_->SetSubtitleAt(u"mine", &style), 0u);
  ASSERT_EQ(clip_->Items(kTrackText).size(), 1u);
  EXPECT_EQ(clip_->Items(kTrackText)[0].begin, 1000u);
  EXPECT_EQ(clip_->Items(kTrackText)[0].end, 3000u);
  ASSERT_EQ(clip_->GetSubtitleAt(text, &length, &info), 0u);
  EXPECT_EQ(std::u16string(text), u"mine");
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_TRUE(clip_->Items(kTrackText).empty());
}

// The preview's subtitle renderer: started on a source with text, it shows what the player
// reports and is stopped before the player closes the source or goes.
TEST_F(VideoEdit, TheSubtitleRendererFollowsThePlayersTextReports) {
  auto textCalls = [] {
    std::vector<std::string> seen;
    for (const std::string& call : Calls())
      if (call.rfind("set 1000006", 0) == 0 || call == "destroy" || call.rfind("open", 0) == 0) seen.push_back(call);
    return seen;
  };
  // A source without text: no renderer.
  EXPECT_FALSE(clip_->SubtitlesShown());
  EXPECT_EQ(Script().textCallback, nullptr);

  static SourceSubtitles provider;
  Script().pointerParam = kSubtitleProviderParam;
  Script().pointerValue = &provider;
  ASSERT_EQ(clip_->SetSource(u"\\subtitled.mp4", kSourceFile), 0u);
  ASSERT_TRUE(clip_->SubtitlesShown());
  ASSERT_NE(Script().textCallback, nullptr);
  const std::vector<std::string> opened = textCalls();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "set 1000006=on");

  const Mp4TextStyleRun run{0, 2, 0x6D6F6E6F, 2, 24, 0x00FF00FF};
  PlayerTextRecord record{};
  const std::u16string text = u"Hi";
  record.text = reinterpret_cast<const WCHAR*>(text.c_str());
  record.startMs = 1200;
  record.durationMs = 800;
  record.style.runs = &run;
  record.style.runCount = 1;
  record.style.background = 0x000000C0;
  record.style.left = 4, record.style.top = 8, record.style.right = 90, record.style.bottom = 30;
  record.style.fillBox = 1;
  Script().textCallback(&record, Script().textContext, 0, 0);
  ShownSubtitle shown = clip_->Shown();
  EXPECT_EQ(shown.text, u"Hi");
  EXPECT_EQ(shown.background, 0xC0u);
  EXPECT_EQ(shown.box.right, 90);
  EXPECT_TRUE(shown.fillBox);
  EXPECT_EQ(shown.begin, 1200u);
  EXPECT_EQ(shown.length, 800u);
  const SubtitleStyle expected{{0, 2, 0x6D6F6E6F, 2, 24, 0x00FF00FF, 1}};
  EXPECT_EQ(std::vector<uint32_t>(shown.style.words, shown.style.words + 7),
            std::vector<uint32_t>(expected.words, expected.words + 7));
  // The text's time over: the screen is cleared.
  record.text = nullptr;
  Script().textCallback(&record, Script().textContext, 0, 0);
  shown = clip_->Shown();
  EXPECT_TRUE(shown.text.empty());
  EXPECT_EQ(shown.style.words[6], 0u);
  EXPECT_EQ(shown.background, 0u);
  EXPECT_FALSE(shown.fillBox);
  EXPECT_EQ(shown.updates, 2u);

  // Reset stops it before the source is opened again, then starts it afresh.
  Script().textCallback(&record, Script().textContext, 0, 0);
  ASSERT_EQ(clip_->Reset(), 0u);
  const std::vector<std::string> reset = textCalls();
  ASSERT_GE(reset.size(), 3u);
  EXPECT_EQ(reset.front(), "set 1000006=off");
  EXPECT_EQ(reset.back(), "set 1000006=on");
  EXPECT_EQ(clip_->Shown().updates, 0u);

  // Gone with the session, before the player is.
  ASSERT_EQ(DestroyImplementation(session_->factory, clip_), 0u);
  clip_ = nullptr;
  const std::vector<std::string> destroyed = textCalls();
  ASSERT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[0], "set 1000006=off");
  EXPECT_EQ(destroyed[1], "destroy");
  EXPECT_EQ(Script().textCallback, nullptr);
}

TEST_F(VideoEdit, AnAppliedSubtitleIsUndoneWhole) {
  const SubtitleStyle style = Style(1);
  ASSERT_EQ(clip_->BeginSubtitle(u"a", &style), 0u);
  ASSERT_EQ(clip_->ApplySubtitle(), 0u);
  EXPECT_EQ(clip_->Items(kTrackText).size(), 1u);
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_TRUE(clip_->Items(kTrackText).empty());
  const ClipEditInfo info = Info();
  EXPECT_EQ(info.position, 0u) << "the position before the edit";
  EXPECT_EQ(info.markMode, uint32_t(kMarkStart));
}

TEST_F(VideoEdit, DubbingFromAFileNeedsSound) {
  EXPECT_EQ(clip_->BeginAudioDubbing(u"\\missing.wav"), ER_NOT_ALLOWED);
  EXPECT_EQ(Info().editState, 0u);
  EXPECT_EQ(clip_->ApplyAudioDubbing(), ER_NOT_FOUND);
  EXPECT_EQ(clip_->FeedRecorder(reinterpret_cast<const uint8_t*>("ab"), 2), ER_NOT_FOUND);
  EXPECT_EQ(clip_->StopLiveDubbing(0), ER_NOT_FOUND);
}

TEST_F(VideoEdit, TrackGuards) {
  const SubtitleStyle style = Style(1);
  // Sound track: the source's own sound. Text track: one subtitle over [0, 10000).
  ASSERT_EQ(clip_->BeginSubtitle(u"a", &style), 0u);
  ASSERT_EQ(clip_->ApplySubtitle(), 0u);
  ASSERT_EQ(clip_->SetCurrentPosition(500, 0), 0u);
  // Removing the only subtitle while video and sound are on and the sound has items: refused.
  EXPECT_EQ(clip_->RemoveTrackItemAtPosition(kTrackText), ER_NOT_FOUND);
  EXPECT_EQ(clip_->ClearTrack(kTrackText), ER_NOT_FOUND);
  EXPECT_EQ(clip_->ClearTrack(kTrackVideo), ER_NOT_FOUND) << "only the text and sound tracks";

  struct Case {
    uint32_t track;
    MRESULT result;
  } disable[] = {
      {kTrackText, ER_NOT_ALLOWED},  // off from the start: the source has no subtitles
      {2, ER_NOT_ALLOWED},           // no such track
      {kTrackSound, 0},
      {kTrackSound, ER_NOT_ALLOWED},  // already off
  };
  for (const Case& c : disable) EXPECT_EQ(clip_->DisableTrack(c.track), c.result) << c.track;
  // With the sound off, the subtitle may go; the removal is undone with its track.
  EXPECT_EQ(clip_->RemoveTrackItemAtPosition(kTrackText), 0u);
  EXPECT_TRUE(clip_->Items(kTrackText).empty());
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_EQ(clip_->Items(kTrackText).size(), 1u);
  ASSERT_EQ(clip_->ClearTrack(kTrackText), 0u);
  EXPECT_TRUE(clip_->Items(kTrackText).empty());
  // Nothing is removed while an edit is pending.
  ASSERT_EQ(clip_->BeginSubtitle(u"b", &style), 0u);
  EXPECT_EQ(clip_->ClearTrack(kTrackSound), ER_NOT_FOUND);
  EXPECT_EQ(clip_->DisableTrack(kTrackVideo), ER_NOT_FOUND);
}

TEST_F(VideoEdit, DisablingVideoIsRefusedInAStoryboard) {
  clip_->origin = IID_EDITOR;
  EXPECT_EQ(clip_->DisableTrack(kTrackVideo), ER_NOT_ALLOWED);
  EXPECT_EQ(clip_->SetOutputParams(176, 144, 0, 15000), ER_UNSUPPORTED);
  clip_->origin = 0;
  EXPECT_EQ(clip_->DisableTrack(kTrackVideo), 0u);
  EXPECT_TRUE(clip_->IsTrackOff(kTrackVideo));
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_FALSE(clip_->IsTrackOff(kTrackVideo));
}

TEST_F(VideoEdit, OutputParamsAndTheirDerivation) {
  ASSERT_EQ(clip_->SetOutputFormats(4, 2, 1), 0u);  // AAC, container kind 1
  struct Case {
    uint32_t w, h, rate, fps;
    MRESULT result;
  } refused[] = {
      {176, 144, 0, 0, ER_NOT_ALLOWED},        // no frame rate
      {176, 144, 0, 25000, ER_NOT_ALLOWED},    // above the source's
      {176, 144, 500000, 15000, ER_NOT_ALLOWED},  // above the source's rate
      {352, 288, 0, 15000, ER_NOT_ALLOWED},    // larger than the source
      {170, 140, 0, 15000, ER_NOT_ALLOWED},    // not an output size
  };
  for (const Case& c : refused)
    EXPECT_EQ(clip_->SetOutputParams(c.w, c.h, c.rate, c.fps), c.result) << c.w << " " << c.fps;
  EXPECT_EQ(session_->undo->Count(), 0u);

  int64_t video = 0;
  uint32_t overhead = 0, audio = 0;
  ASSERT_EQ(clip_->DeriveVideoRate(176, 144, 200000, 20000, &video, &overhead, &audio), 0u);
  EXPECT_EQ(audio, AudioBitRateOf(4));
  EXPECT_EQ(video, int64_t(200000) - overhead - audio);
  // Derived from the source at three quarters of its frame rate and a quarter of its area.
  ASSERT_EQ(clip_->DeriveVideoRate(88, 72, 0, 15000, &video, &overhead, &audio), 0u);
  EXPECT_EQ(video, int64_t(double(384000 - overhead - audio) * 0.75 * 0.25));

  ASSERT_EQ(clip_->SetOutputParams(176, 144, 0, 15000), 0u);
  const uint32_t total = audio + overhead +
                         uint32_t(double(384000 - overhead - audio) * 0.75);
  EXPECT_EQ(Info().outputBitRate, total);
  EXPECT_EQ(Info().outputFrameRate, 15000u);
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_EQ(Info().outputBitRate, 384000u);
  EXPECT_EQ(Info().outputFrameRate, 20000u);
}

TEST_F(VideoEdit, DerivationWithoutALengthOrPictureIsRefused) {
  // Begin equal to end: the marks of a source of no length.
  Script().clipInfo = {0, 0, 176, 144, 384000, 50, 1, 1};
  ASSERT_EQ(clip_->SetSource(u"\\zero.mp4", kSourceFile), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"callback", "close", "open \\zero.mp4", "clipinfo", "seek 0"}))
      << "a seek on a source of no length reaches 0";
  EXPECT_EQ(clip_->SetOutputParams(176, 144, 0, 15000), ER_NOT_ALLOWED);
  // Sound only: no size is an output size of it, and no area to scale by.
  Script().clipInfo = {0, kDuration, 0, 0, 64000, 0, 1, 0};
  ASSERT_EQ(clip_->SetSource(u"\\sound.m4a", kSourceFile), 0u);
  EXPECT_EQ(clip_->SetOutputParams(176, 144, 0, 15000), ER_NOT_ALLOWED);
  int64_t video = 0;
  uint32_t overhead = 0, audio = 0;
  EXPECT_EQ(clip_->DeriveVideoRate(176, 144, 0, 0, &video, &overhead, &audio), ER_NOT_ALLOWED);
}

TEST_F(VideoEdit, DurationForASize) {
  ASSERT_EQ(clip_->SetOutputFormats(4, 2, 1), 0u);
  const ClipEditInfo info = Info();
  const uint32_t bytes = AudioBitRateOf(4) * 10 / 8;
  struct Case {
    uint32_t limit, expected;
  } cases[] = {
      {0, kDuration},
      {info.sizeEstimate, kDuration},
      {info.sizeEstimate + 1, kDuration},
      {bytes, 0},  // no more than the sound
      {bytes + (info.sizeEstimate - bytes) / 2, uint32_t(kDuration / 2.0)},
  };
  for (const Case& c : cases) {
    uint32_t duration = 1;
    ASSERT_EQ(clip_->GetDurationForSize(c.limit, &duration), 0u);
    EXPECT_NEAR(double(duration), double(c.expected), 1.0) << c.limit;
  }
}

TEST_F(VideoEdit, EndReachedAndRefresh) {
  struct Seen {
    int calls = 0;
  } seen;
  ASSERT_EQ(clip_->Open([](const PlayerStatus*, void* c) { ++static_cast<Seen*>(c)->calls; }, &seen),
            0u);
  Calls();
  player_double::Report(2, 100);
  EXPECT_EQ(Info().endReached, 0u);
  PlayerStatus status{};
  status.result = 1;
  Script().callback(&status, Script().context);
  EXPECT_EQ(Info().endReached, 1u);
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(clip_->Refresh(), 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"seek 0"}) << "the first refresh after the end";
  EXPECT_EQ(clip_->Refresh(), 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"refresh"});

  // The preview's display is switched through the player.
  ASSERT_EQ(clip_->Command(0), 0u);
  ASSERT_EQ(clip_->Command(1), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"set 9000003=0", "set 9000003=1"}));
  EngineObject* fresh = CreateImplementation(session_, session_->factory, IID_CLIP);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(static_cast<VideoEditSession*>(fresh)->Command(1), ER_NOT_ALLOWED) << "no player before a source";

  ASSERT_EQ(clip_->SetMarkPosition(700, 1), 0u);
  ASSERT_EQ(clip_->Reset(), 0u);
  EXPECT_EQ(Info().endReached, 0u);
  EXPECT_EQ(Info().startMark, 0u);
  EXPECT_FALSE(clip_->CanUndo());
}

}  // namespace
