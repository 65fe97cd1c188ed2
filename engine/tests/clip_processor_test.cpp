#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/frame_effects.h"
#include "engine/clips/media_object.h"
#include "engine/clips/picture_service.h"
#include "engine/result.h"
#include "platform/testing.h"

namespace {

constexpr uint32_t kW = 32, kH = 32, kFrame = kW * kH * 3 / 2;

// A photo source that shows one luma value for its duration in 100 ms frames; the name
// "broken" gives a source whose reads fail.
struct FlatSource {
  MediaSource base;
  uint8_t luma;
  bool broken;
  uint32_t duration, position = 0;
  int* live;
};

FlatSource* Self(MediaSource* s) { return reinterpret_cast<FlatSource*>(s); }

const MediaSourceOps kFlatOps = {
    [](void* s, uint32_t) {
      --*Self(static_cast<MediaSource*>(s))->live;
      delete Self(static_cast<MediaSource*>(s));
    },
    [](MediaSource*, const WCHAR*) -> uint32_t { return 0; },
    [](MediaSource*) -> uint32_t { return 0; },
    [](MediaSource* s) -> uint32_t { return Self(s)->position = 0; },
    [](MediaSource*, ClipInfo*) -> uint32_t { return 0; },
    [](MediaSource*, AudioInfo*) -> uint32_t { return 0; },
    [](MediaSource*, VideoInfo*) -> uint32_t { return 0; },
    [](MediaSource* s, uint8_t* buffer, uint32_t capacity, SourcePicture* picture, uint32_t* time,
       uint32_t* duration) -> uint32_t {
      FlatSource* f = Self(s);
      if (f->position >= f->duration) return 12289;
      if (f->broken || capacity < kFrame) return 257;
      std::memset(buffer, f->luma, kW * kH);
      std::memset(buffer + kW * kH, 128, kFrame - kW * kH);
      *picture = SourcePicture{kW, kH, kFrame, 1};
      *time = f->position;
      *duration = 100;
      f->position += 100;
      return 0;
    },
    [](MediaSource*, uint8_t*, uint32_t, uint32_t*, uint32_t*, uint32_t*) -> uint32_t { return 12290; },
    [](MediaSource*) -> uint32_t { return 1; },
    [](MediaSource* s, uint32_t* t, uint32_t) -> uint32_t {
      Self(s)->position = *t / 100 * 100;
      *t = Self(s)->position;
      return 0;
    },
    [](MediaSource*, uint32_t*, uint32_t) -> uint32_t { return 0; },
    [](MediaSource*, uint32_t*) -> uint32_t { return 0; },
    [](MediaSource*, uint32_t, uintptr_t) -> uint32_t { return 4; },
    [](MediaSource*, uint32_t, void*) -> uint32_t { return 4; },
    [](MediaSource*, void**) -> uint32_t { return 4; },
    [](MediaSource*) -> uint32_t { return 4; },
    NoAudioItem,
    [](MediaSource*, MStream*, uint32_t) -> uint32_t { return 0; },
};

// Photos named "lumaN"; "mask" is a mask dark on its left half.
class Pictures : public PictureService {
 public:
  int live = 0;
  int IsOpen() override { return 1; }
  uint32_t GetPictureKind(const WCHAR*) override { return 2; }
  int GetPictureInfo(const WCHAR* name, uint32_t* w, uint32_t* h) override {
    if (std::u16string(name) != u"mask") return 0;
    *w = 16;
    *h = 16;
    return 1;
  }
  int GetAnimationInfo(const WCHAR*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return 0; }
  MRESULT DecodePicture(const WCHAR*, uint8_t* target, uint32_t w, uint32_t h, uint32_t) override {
    std::memset(target, 128, w * h * 3 / 2);
    for (uint32_t y = 0; y < h; ++y) {
      std::memset(target + y * w, 0, w / 2);
      std::memset(target + y * w + w / 2, 255, w / 2);
    }
    return 0;
  }
  Component* NewStillSource(const WCHAR* name, uint32_t, uint32_t, uint32_t durationMs, uint32_t,
                            uint32_t) override {
    const std::u16string n(name);
    auto* s = new FlatSource{{&kFlatOps}, 0, n == u"broken", durationMs, 0, &live};
    if (n.rfind(u"luma", 0) == 0) s->luma = uint8_t(std::stoi(std::string(n.begin() + 4, n.end())));
    ++live;
    return reinterpret_cast<Component*>(s);
  }
  Component* NewAnimatedSource(const WCHAR*, uint32_t, uint32_t, uint32_t, uint32_t) override {
    return nullptr;
  }
};

struct Piece {
  uint32_t kind;  // 2 photo, 6 transition
  const char16_t* url;
  uint32_t ms;
  uint32_t transition = 0;  // kind of a transition
  uint32_t settingsWord = 0;
};

MediaObject* Timeline(const std::vector<Piece>& pieces) {
  MediaObject* media = MediaObjectCreate();
  uint32_t t = 0;
  for (const Piece& p : pieces) {
    ClipItem* item = CreateElement(p.kind);
    if (p.url) item->SetUrl(p.url);
    item->SetSourceRange(0, p.ms);
    item->SetTimelineRange(t, t + p.ms);
    item->userWords[0] = p.transition;
    item->settings.width = kW;
    item->settings.height = kH;
    item->settings.info[1] = p.settingsWord;
    media->main.AddTail(item);
    t += p.ms;
  }
  return media;
}

struct Frame {
  uint32_t rc, time, duration;
  double luma, left, right;
};

class ProcessorTest : public testing::Test {
 protected:
  void Make(const std::vector<Piece>& pieces) {
    MediaObject* timeline = Timeline(pieces);
    processor_ = ClipProcessor::Create();
    ASSERT_EQ(processor_->Init(timeline, kW, kH, &pictures_), 0u);
    MediaObjectRelease(timeline);
    ASSERT_EQ(processor_->Open(), 0u);
  }
  void TearDown() override {
    if (processor_) {
      MediaSource* s = processor_->AsMediaSource();
      s->ops->destroy(s, 1);
    }
    EXPECT_EQ(pictures_.live, 0);
  }
  Frame Read() {
    std::vector<uint8_t> buffer(kFrame, 77);
    Frame f{};
    FrameDescriptor d{};
    f.rc = processor_->ReadVideoFrame(buffer.data(), kFrame, &d, &f.time, &f.duration);
    double sum = 0, left = 0, right = 0;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        sum += buffer[y * kW + x];
        (x < kW / 2 - 2 ? left : x >= kW / 2 + 2 ? right : sum) += x < kW / 2 - 2 || x >= kW / 2 + 2 ? buffer[y * kW + x] : 0;
      }
    f.luma = sum / (kW * kH);
    f.left = left / ((kW / 2 - 2) * kH);
    f.right = right / ((kW / 2 - 2) * kH);
    return f;
  }
  Frame ReadAt(uint32_t t) {
    uint32_t at = t;
    EXPECT_EQ(processor_->SeekVideo(&at), 0u);
    return Read();
  }
  Pictures pictures_;
  ClipProcessor* processor_ = nullptr;
};

TEST_F(ProcessorTest, PhotosAndFadeThroughBlackCoverTheTimeline) {
  Make({{2, u"luma200", 1000}, {6, nullptr, 2000, kTransitionFade}, {2, u"luma100", 1000}});
  EXPECT_EQ(processor_->DurationMs(), 4000u);
  uint32_t expected = 0;
  std::vector<Frame> frames;
  for (;;) {
    Frame f = Read();
    if (f.rc) {
      EXPECT_EQ(f.rc, kProcVideoEnd);
      break;
    }
    EXPECT_EQ(f.time, expected);
    expected += f.duration;
    frames.push_back(f);
    ASSERT_LT(frames.size(), 200u);
  }
  EXPECT_EQ(expected, 4000u);
  EXPECT_EQ(processor_->OpenSources(), 0u);  // the last clip let go at the end

  EXPECT_NEAR(ReadAt(500).luma, 200, 1);
  EXPECT_NEAR(ReadAt(2000).luma, 0, 1);   // the middle of the fade is black
  EXPECT_NEAR(ReadAt(2500).luma, 50, 2);  // half way from black to the incoming photo
  EXPECT_NEAR(ReadAt(3500).luma, 100, 1);
  uint32_t at = 4000;
  EXPECT_EQ(processor_->SeekVideo(&at), kProcVideoEnd);
}

TEST_F(ProcessorTest, MaskTransitionUsesItsPictureAndRefusesWithoutOne) {
  Make({{2, u"luma40", 500}, {6, u"mask", 1000, 5}, {2, u"luma220", 500}});
  // The outgoing picture is the one kept at the end of the first photo, read in order.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Read().rc, 0u);
  uint32_t at = 950;
  ASSERT_EQ(processor_->SeekVideo(&at), 0u);
  const Frame f = Read();
  ASSERT_EQ(f.rc, 0u);
  EXPECT_NEAR(f.left, 220, 2);   // dark mask: the incoming picture first
  EXPECT_NEAR(f.right, 40, 2);

  TearDown();
  processor_ = nullptr;
  Make({{2, u"luma40", 500}, {6, u"nomask", 1000, 5}, {2, u"luma220", 500}});
  at = 600;
  ASSERT_EQ(processor_->SeekVideo(&at), 0u);
  EXPECT_EQ(Read().rc, uint32_t(MapEngineResult(ER_NO_MASK_PICTURE)));
  EXPECT_EQ(processor_->OpenSources(), 0u);
}

TEST_F(ProcessorTest, FailingSourceShowsBlackOrKeepsTheLastFrame) {
  Make({{2, u"luma150", 300}, {2, u"broken", 300}, {2, u"broken", 300, 0, 5}});
  Frame f{};
  for (int i = 0; i < 3; ++i) f = Read();
  EXPECT_NEAR(f.luma, 150, 1);
  f = Read();  // the broken photo keeps the last frame
  EXPECT_EQ(f.rc, 0u);
  EXPECT_EQ(f.time, 300u);
  EXPECT_NEAR(f.luma, 150, 1);
  EXPECT_EQ(ReadAt(700).rc, 0u);
  EXPECT_NEAR(ReadAt(700).luma, 0, 1);  // settings word 5: black
}

TEST_F(ProcessorTest, TransitionsAtTheEdgesAndAloneUseBlack) {
  Make({{6, nullptr, 1000, kTransitionFade}, {2, u"luma200", 500}, {6, nullptr, 1000, kTransitionFade}});
  EXPECT_NEAR(ReadAt(0).luma, 0, 1);
  EXPECT_NEAR(ReadAt(900).luma, 160, 3);  // black to the photo, four fifths of the way
  EXPECT_NEAR(ReadAt(1600).luma, 160, 3);  // the photo to black
  EXPECT_NEAR(ReadAt(2400).luma, 0, 3);

  TearDown();
  processor_ = nullptr;
  Make({{6, nullptr, 1000, kTransitionPanZoom}});
  const Frame f = ReadAt(500);
  EXPECT_EQ(f.rc, 0u);
  EXPECT_NEAR(f.luma, 0, 1);
  std::vector<uint8_t> pcm(4000);
  uint32_t bytes = 0, time = 0, duration = 0;
  ASSERT_EQ(processor_->ReadAudioFrame(pcm.data(), 4000, &bytes, &time, &duration), 0u);
  EXPECT_EQ(bytes, 4000u);
  EXPECT_EQ(duration, 250u);  // 8000 Hz mono 16-bit
  uint32_t start = 0;
  EXPECT_EQ(processor_->NextClipStart(0, &start), kProcNoNeighbour);
}

// A lone transition takes the pending kind and length, before Open as after it; a storyboard
// with clips ignores it.
TEST_F(ProcessorTest, PendingTransitionChangesALoneTransition) {
  const PendingTransition longer{kTransitionFade, 3000, nullptr, nullptr, nullptr};
  MediaObject* timeline = Timeline({{6, nullptr, 1000, kTransitionFade}});
  processor_ = ClipProcessor::Create();
  ASSERT_EQ(processor_->Init(timeline, kW, kH, &pictures_), 0u);
  MediaObjectRelease(timeline);
  ASSERT_EQ(processor_->SetPendingTransition(&longer), 0u);
  EXPECT_EQ(processor_->SetPendingTransition(nullptr), kProcBadArgument);
  ASSERT_EQ(processor_->Open(), 0u);
  EXPECT_EQ(processor_->DurationMs(), 3000u);
  EXPECT_EQ(ReadAt(2500).rc, 0u);

  // A shape without its mask picture: the next read says so; then back to a fade of 1500 ms.
  const PendingTransition shape{5, 0, nullptr, nullptr, nullptr};
  const PendingTransition shorter{kTransitionFade, 1500, nullptr, nullptr, nullptr};
  ASSERT_EQ(processor_->SetPendingTransition(&shape), 0u);
  EXPECT_EQ(processor_->DurationMs(), 3000u);
  EXPECT_EQ(Read().rc, uint32_t(MapEngineResult(ER_NO_MASK_PICTURE)));
  ASSERT_EQ(processor_->SetPendingTransition(&shorter), 0u);
  EXPECT_EQ(processor_->DurationMs(), 1500u);
  const Frame f = Read();
  EXPECT_EQ(f.rc, 0u);
  EXPECT_EQ(f.time, 0u);
  EXPECT_EQ(processor_->OpenSources(), 1u);
  TearDown();
  processor_ = nullptr;

  Make({{2, u"luma40", 500}, {6, nullptr, 1000, kTransitionFade}, {2, u"luma220", 500}});
  ASSERT_EQ(processor_->SetPendingTransition(&longer), 0u);
  EXPECT_EQ(processor_->DurationMs(), 2000u);
}

// The rest of the pending record: the mask picture of a new shape and the clips a lone
// transition leads from and to (copies: the caller's go before the processor reads them).
TEST_F(ProcessorTest, PendingTransitionBringsItsMaskAndItsClips) {
  MediaObject* clips = Timeline({{2, u"luma200", 1000}, {2, u"luma60", 1000}});
  ClipItem* outgoing = ElementAt(clips, kPictureItem, 0)->Clone();
  ClipItem* incoming = ElementAt(clips, kPictureItem, 1)->Clone();
  MediaObjectRelease(clips);
  ASSERT_TRUE(outgoing && incoming);
  Make({{6, nullptr, 2000, kTransitionFade}});
  EXPECT_NEAR(ReadAt(200).luma, 0, 1) << "black on both sides without clips";

  const PendingTransition fade{kTransitionFade, 0, nullptr, outgoing, incoming};
  ASSERT_EQ(processor_->SetPendingTransition(&fade), 0u);
  DestroyItem(outgoing);
  DestroyItem(incoming);
  EXPECT_NEAR(ReadAt(0).luma, 200, 1);     // starts on the outgoing clip's picture
  EXPECT_NEAR(ReadAt(500).luma, 100, 2);   // half way to black
  EXPECT_NEAR(ReadAt(1000).luma, 0, 1);
  EXPECT_NEAR(ReadAt(1500).luma, 30, 2);   // half way from black to the incoming clip
  EXPECT_EQ(processor_->OpenSources(), 1u) << "the clips' sources went after their pictures";

  // A shape with its mask named in the record: dark on the left, where the incoming clip
  // shows first. The clips given before stay.
  const PendingTransition shape{5, 0, u"mask", nullptr, nullptr};
  ASSERT_EQ(processor_->SetPendingTransition(&shape), 0u);
  const Frame f = ReadAt(1900);
  ASSERT_EQ(f.rc, 0u);
  EXPECT_NEAR(f.left, 60, 2);
  EXPECT_NEAR(f.right, 200, 2);
  // Without a mask the shape cannot be drawn.
  const PendingTransition unmasked{5, 0, u"nomask", nullptr, nullptr};
  ASSERT_EQ(processor_->SetPendingTransition(&unmasked), 0u);
  EXPECT_EQ(Read().rc, uint32_t(MapEngineResult(ER_NO_MASK_PICTURE)));
}

// An edit read over its range: the processor reads its own copy of the timeline from the
// range start to the range end, cannot be sought outside it and starts again at its start.
TEST_F(ProcessorTest, AnEditIsReadOverItsRangeOnly) {
  MediaObject* timeline =
      Timeline({{2, u"luma200", 1000}, {2, u"luma100", 1000}, {2, u"luma50", 1000}});
  ClipEdit edit;
  edit.session = timeline;
  edit.rangeStart = 800;
  edit.rangeEnd = 2400;
  edit.pictures = &pictures_;
  edit.clipInfo.durationMs = 1234;
  processor_ = ClipProcessor::Create();
  ASSERT_EQ(processor_->InitFromEdit(edit, 0, kW, kH), 0u);
  MediaObjectRelease(timeline);  // the processor keeps a copy of its own
  ClipInfo info{};
  ASSERT_EQ(processor_->GetClipInfo(&info), 0u);
  EXPECT_EQ(info.durationMs, 1234u) << "the edit's records until Open";
  EXPECT_EQ(processor_->VideoPosition(), 800u);
  ASSERT_EQ(processor_->Open(), 0u);
  EXPECT_EQ(processor_->IsSeekable(), 0u);

  uint32_t expected = 800;
  std::vector<double> lumas;
  for (;;) {
    const Frame f = Read();
    if (f.rc) {
      EXPECT_EQ(f.rc, kProcVideoEnd);
      break;
    }
    EXPECT_EQ(f.time, expected);
    expected += f.duration;
    lumas.push_back(f.luma);
    ASSERT_LT(lumas.size(), 100u);
  }
  EXPECT_EQ(expected, 2400u) << "the last frame ends with the range";
  ASSERT_FALSE(lumas.empty());
  EXPECT_NEAR(lumas.front(), 200, 1);
  EXPECT_NEAR(lumas.back(), 50, 1);

  struct Seek {
    uint32_t asked, result, reached;
  } seeks[] = {{100, 0, 800}, {1500, 0, 1500}, {2399, 0, 2399}, {2400, kProcVideoEnd, 0}};
  for (const Seek& c : seeks) {
    uint32_t at = c.asked;
    EXPECT_EQ(processor_->SeekVideo(&at), c.result) << c.asked;
    if (!c.result) {
      EXPECT_EQ(at, c.reached) << c.asked;
    }
  }
  uint32_t at = 100;
  EXPECT_EQ(processor_->SeekAudio(&at), kProcAudioEnd) << "sound before the range";
  at = 2400;
  EXPECT_EQ(processor_->SeekAudio(&at), kProcAudioEnd);
  ASSERT_EQ(processor_->Reset(), 0u);
  EXPECT_EQ(processor_->VideoPosition(), 800u);
  EXPECT_EQ(processor_->AudioPosition(), 800u);
  const Frame f = Read();
  EXPECT_EQ(f.time, 800u);
  EXPECT_NEAR(f.luma, 200, 1);
}

// A sound file of the edit covers its range: from the range start when the processor is made
// from the edit, from time 0 when the edit's data is transformed; with no range end the sound
// track is emptied. A subtitle becomes a text item over the range (InitFromEdit only).
TEST_F(ProcessorTest, AnEditsSoundFileAndSubtitleCoverItsRange) {
  MediaObject* timeline = Timeline({{2, u"luma200", 3000}});
  InsertElement(timeline, kSoundItem, u"own", 0, 3000, 0, 3000, 0);
  struct Case {
    bool transform;
    uint32_t end;
    size_t sounds;
    uint32_t soundStart, soundEnd;
    size_t texts;
  } cases[] = {
      {false, 2500, 1, 500, 2500, 1},
      {true, 2500, 1, 0, 2000, 0},
      {false, kProcNoRange, 0, 0, 0, 1},
      {true, kProcNoRange, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "transform " << c.transform << " end " << c.end);
    ClipEdit edit;
    edit.session = timeline;
    edit.audioUrl = u"music";
    edit.text = u"hi";
    edit.rangeStart = 500;
    edit.rangeEnd = c.end;
    edit.width = kW;
    edit.height = kH;
    processor_ = ClipProcessor::Create();
    ASSERT_EQ(c.transform ? TransformClipData(processor_, edit, 0)
                          : processor_->InitFromEdit(edit, 0, kW, kH),
              0u);
    const MediaObject* own = processor_->Timeline();
    ASSERT_NE(own, timeline);
    ASSERT_EQ(size_t(own->sounds.GetCount()), c.sounds);
    if (c.sounds) {
      const auto* sound = static_cast<const ClipItem*>(own->sounds.GetHeadPosition()->value);
      EXPECT_EQ(std::u16string(sound->url), u"music");
      EXPECT_EQ(sound->timelineStart, c.soundStart);
      EXPECT_EQ(sound->timelineEnd, c.soundEnd);
      EXPECT_EQ(sound->sourceStart, 0u);
      EXPECT_EQ(sound->sourceEnd, 2000u);
    }
    ASSERT_EQ(size_t(own->texts.GetCount()), c.texts);
    if (c.texts) {
      const auto* text = static_cast<const TextClipItem*>(own->texts.GetHeadPosition()->value);
      EXPECT_EQ(std::u16string(text->text), u"hi");
      EXPECT_EQ(text->timelineStart, 500u);
      EXPECT_EQ(text->timelineEnd, c.end == kProcNoRange ? 3000u : c.end);
    }
    EXPECT_EQ(timeline->sounds.GetCount(), 1) << "the caller's timeline is left alone";
    TearDown();
    processor_ = nullptr;
  }

  // Refusals leave the processor as it was.
  processor_ = ClipProcessor::Create();
  ClipEdit edit;
  edit.session = timeline;
  edit.width = kW;
  edit.height = kH;
  ASSERT_EQ(processor_->InitFromEdit(edit, 0, kW, kH), 0u);
  const MediaObject* before = processor_->Timeline();
  ClipEdit bad = edit;
  bad.session = nullptr;
  EXPECT_EQ(processor_->InitFromEdit(bad, 0, kW, kH), kProcBadArgument);
  EXPECT_EQ(processor_->InitFromEdit(edit, 0, kW + 1, kH), kProcBadArgument);
  EXPECT_EQ(TransformClipData(nullptr, edit, 0), kProcBadArgument);
  bad = edit;
  bad.rangeStart = 2000;
  bad.rangeEnd = 2000;
  EXPECT_EQ(processor_->InitFromEdit(bad, 0, kW, kH), kProcBadArgument);
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(processor_->InitFromEdit(edit, 0, kW, kH), kProcNoMemory);
  platform::test::FailNthAllocation(0);
  EXPECT_EQ(processor_->Timeline(), before);
  EXPECT_EQ(processor_->RangeStart(), kProcNoRange);
  ASSERT_EQ(processor_->Open(), 0u);
  EXPECT_EQ(processor_->IsSeekable(), 1u) << "no range: the clips decide";
  MediaObjectRelease(timeline);
}

// A masked overlay draws its colour through the bitmap over its rectangle (the left half);
// a bitmap of another format draws nothing.
TEST_F(ProcessorTest, MaskedOverlayDrawsItsColourThroughTheBitmap) {
  const uint32_t white = ColourToYuv(0xFFFFFF) >> 16;
  std::vector<uint16_t> light(4 * 4, 0xFFFF), dark(4 * 4, 0);
  struct Case {
    uint16_t* pixels;
    uint32_t format, alpha;
    double left;
  };
  const Case cases[] = {{light.data(), 5, 100, 40 + (white - 40) * 0.985},
                        {light.data(), 5, 50, 40 + (white - 40) * 0.4925},
                        {dark.data(), 5, 100, 40},   // black pixels let no colour through
                        {light.data(), 7, 100, 40}}; // no mask of other formats
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " alpha " << c.alpha);
    Make({{2, u"luma40", 1000}});
    ClipPictureRecord record{4, 4, 8, c.format, 32, reinterpret_cast<uint8_t*>(c.pixels)};
    static const uint8_t kData[4] = {};
    const EffectDescription overlay{1, &record, kData, 4, RECT{0, 0, LONG(kW / 2), LONG(kH)},
                                    c.alpha, 0, 1, 0xFFFFFF, 0, 200, 500};
    ClipItem* photo = static_cast<ClipItem*>(const_cast<MediaObject*>(processor_->Timeline())->main.GetHeadData());
    int32_t index = -1;
    ASSERT_EQ(photo->AddEffect(&overlay, &index), 0u);
    EXPECT_NEAR(ReadAt(0).left, 40, 1);  // before the overlay starts
    const Frame f = ReadAt(300);
    ASSERT_EQ(f.rc, 0u);
    EXPECT_NEAR(f.left, c.left, 2);
    EXPECT_NEAR(f.right, 40, 1);
    EXPECT_NEAR(ReadAt(800).left, 40, 1);  // after it
    TearDown();
    processor_ = nullptr;
  }
}

}  // namespace
