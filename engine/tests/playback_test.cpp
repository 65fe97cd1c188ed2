// The playback object against a recording "plyr" double (the test program's maker of the
// factory's player component): opening, sources, the state it maps from the player's reports,
// step commands and showing an item in a running preview.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/clips/media_object.h"
#include "engine/clips/mos_handle.h"
#include "engine/clips/rate.h"
#include "engine/playback_object.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/tests/doubles.h"
#include "engine/tests/media_doubles.h"
#include "engine/tests/player_double.h"
#include "platform/component.h"
#include "platform/testing.h"

namespace {

using media_doubles::LiveSources;
using media_doubles::Media;
using media_doubles::Narrow;

using player_double::Calls;
using player_double::N;
using player_double::Script;

}  // namespace

namespace {

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    Script() = player_double::PlayerScript();
    ASSERT_EQ(CompFactory::Init(), 0u);
    session_ = static_cast<EngineSession*>(MMemAlloc(nullptr, sizeof(EngineSession)));
    SessionInit(session_);
    ASSERT_EQ(SessionStart(session_), 0u);
    session_->worker.pictures = &pictures_;
    pictures_.pictures[u"\\p.jpg"] = {2, 640, 480};
    EngineObject* made = CreateImplementation(session_, session_->factory, IID_PLAYBACK);
    ASSERT_NE(made, nullptr);
    playback_ = static_cast<PlaybackObject*>(made);
  }
  void TearDown() override {
    platform::test::FailNthAllocation(0);
    SessionTeardown(session_);  // destroys the playback object
    MMemFree(nullptr, session_);
    CompFactory::Release();
    EXPECT_EQ(Script().live, 0) << "player left";
    EXPECT_EQ(LiveSources(), sourcesBefore_) << "source left";
  }

  void Report(uint32_t state, uint32_t position, uint32_t second = 0) {
    PlayerStatus status{};
    status.state = state;
    status.position = position;
    status.duration = second;
    ASSERT_NE(Script().callback, nullptr);
    Script().callback(&status, Script().context);
  }
  // A storyboard preview: the source is served through a handle.
  void OpenWholeStoryboard() {
    int storyboard = 0;
    ASSERT_EQ(playback_->SetSource(&storyboard, kSourceStoryboard), 0u);
    playback_->SetWholeStoryboard();
    ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
    Calls();
  }

  media_doubles::ScopedServices services_;
  media_doubles::FakePictures pictures_;
  EngineSession* session_ = nullptr;
  PlaybackObject* playback_ = nullptr;
  int sourcesBefore_ = LiveSources();
};

TEST_F(Playback, OpensAFileInThePlayer) {
  EXPECT_EQ(playback_->Open(nullptr, nullptr), ER_NOT_ALLOWED);  // no source yet
  EXPECT_EQ(playback_->IsOpened(), 1u);
  ASSERT_EQ(playback_->SetSource(u"\\clip.mp4", kSourceFile), 0u);
  uint32_t muted = 1;
  session_->options->SetParameter(kParamSecondPlayback, &muted);
  // The display gets the output window's rectangle.
  OutputParams output{};
  output.rect = RECT{10, 20, 110, 100};
  ASSERT_EQ(playback_->SetOutputParams(&output), 0u);
  ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"callback", "open \\clip.mp4", "duration",
                                               "set 9000001=10,20,110,100", "set 1=0", "set 4=0",
                                               "set 5=0", "clipinfo", "volume 0"}));
  PlaybackStatus status{};
  ASSERT_EQ(playback_->CopyStatus(&status), 0u);
  EXPECT_EQ(status.duration, 9000u);
  EXPECT_EQ(status.clipInfo[1], 9000u);

  muted = 0;
  session_->options->SetParameter(kParamSecondPlayback, &muted);
  Script().openResult = 5;
  EXPECT_EQ(playback_->Open(nullptr, nullptr), ER_NOT_ALLOWED);
  ASSERT_EQ(Calls().back(), "close");
  Script().openResult = 0;
  ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  EXPECT_EQ(Calls().back(), "volume 50");

  const void* source = nullptr;
  uint32_t form = 0;
  ASSERT_EQ(playback_->GetSource(&source, &form), 0u);
  EXPECT_EQ(form, kSourceFile);
  EXPECT_EQ(Narrow(static_cast<const WCHAR*>(source)), "\\clip.mp4");
}

TEST_F(Playback, APlayerThatCannotBeMadeRefusesTheOpen) {
  ASSERT_EQ(playback_->SetSource(u"\\clip.mp4", kSourceFile), 0u);
  Script().failMaking = true;
  EXPECT_EQ(playback_->Open(nullptr, nullptr), ER_NOT_ALLOWED);
  EXPECT_EQ(playback_->Player(), nullptr);
}

TEST_F(Playback, AStillPictureIsPlayedThroughAHandleOfItsOwn) {
  ASSERT_EQ(playback_->SetSource(u"\\p.jpg", kSourceFile), 0u);
  ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].substr(0, 11), "open mos://");
  EXPECT_EQ(LiveSources(), sourcesBefore_ + 1);
  EXPECT_EQ(pictures_.calls.back(), "still \\p.jpg 320x240 2000 0,0");
  // Opening again lets the first picture source go once the player is closed.
  ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  EXPECT_EQ(LiveSources(), sourcesBefore_ + 1);
  pictures_.pictures.clear();
  EXPECT_EQ(playback_->Open(nullptr, nullptr), ER_NOT_ALLOWED);  // no longer a picture
  EXPECT_EQ(LiveSources(), sourcesBefore_);
}

TEST_F(Playback, SourcesInEachForm) {
  const uint32_t refused[] = {kSourceHandle, kSourceGroup, 0, 7};
  for (uint32_t form : refused)
    EXPECT_EQ(playback_->SetSource(u"x", form), ER_NOT_ALLOWED) << form;

  MediaObject* media = MediaObjectCreate();
  ASSERT_NE(InsertElement(media, kVideoItem, u"\\v.mp4", 0, 3000, 0, 3000, 0), nullptr);
  ElementAt(media, kVideoItem, 0)->settings.width = 176;
  ElementAt(media, kVideoItem, 0)->settings.height = 144;
  ElementAt(media, kVideoItem, 0)->duration = 3000;
  ASSERT_EQ(playback_->SetSource(media, kSourceMedia), 0u);
  MediaObjectRelease(media);  // the served copy is the playback object's
  EXPECT_TRUE(IsMosUrl(playback_->Url()));
  EXPECT_EQ(LiveSources(), sourcesBefore_ + 1);
  const void* source = nullptr;
  uint32_t form = 0;
  ASSERT_EQ(playback_->GetSource(&source, &form), 0u);
  EXPECT_EQ(form, kSourceHandle);

  // A new source replaces the handle and destroys what it named.
  int clipSession = 0;
  ASSERT_EQ(playback_->SetSource(&clipSession, kSourceClipSession), 0u);
  EXPECT_EQ(LiveSources(), sourcesBefore_ + 1);
  Media().processorResult = 0x80065;
  EXPECT_EQ(playback_->SetSource(&clipSession, kSourceStoryboard), 0x80065u);
  EXPECT_TRUE(IsMosUrl(playback_->Url()));  // the old source stays on a failure

  // The handle of a source made for the object: the object owns that source from then on.
  WCHAR* text = nullptr;
  ASSERT_EQ(NewMosHandleText(reinterpret_cast<Component*>(media_doubles::NewFakeSource("own")), &text), 0u);
  ASSERT_EQ(playback_->SetSource(text, kSourceHandle), 0u);
  EXPECT_EQ(LiveSources(), sourcesBefore_ + 1);  // the served source it replaced is gone
  EXPECT_NE(playback_->Url(), text);
  MMemFree(nullptr, text);
  // Destroying the object (at teardown) destroys the source it holds too.
}

TEST_F(Playback, PlayerReportsBecomePlaybackStates) {
  ASSERT_EQ(playback_->SetSource(u"\\clip.mp4", kSourceFile), 0u);
  static std::vector<PlaybackEvent> events;
  events.clear();
  int context = 0;
  ASSERT_EQ(playback_->Open([](const PlaybackEvent* e, void* c) {
              events.push_back(*e);
              EXPECT_NE(c, nullptr);
            }, &context),
            0u);
  struct Case {
    uint32_t player, playback;
  } cases[] = {{kPlayerReady, kPlaybackReady},     {kPlayerPlaying, kPlaybackPlaying},
               {kPlayerPaused, kPlaybackPaused},   {kPlayerStopped, kPlaybackStopped},
               {kPlayerBuffering, kPlaybackNone},  {kPlayerSeeking, kPlaybackNone},
               {kPlayerOpening, kPlaybackNone},    {8, kPlaybackNone},
               {kPlayerClosed, kPlaybackNone}};
  for (const Case& c : cases) {
    Report(c.player, 1234, 5678);
    EXPECT_EQ(playback_->GetState(), c.playback) << c.player;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, c.playback);
    EXPECT_EQ(events.back().value1, 1234u);
    EXPECT_EQ(events.back().value2, c.playback == kPlaybackStopped ? 5678u : 0u);
  }
  PlaybackStatus status{};
  playback_->CopyStatus(&status);
  EXPECT_EQ(status.position, 1234u);
  EXPECT_EQ(status.stopValue, 5678u);
  uint32_t end = 0;
  ASSERT_EQ(playback_->GetEndPosition(&end), 0u);
  EXPECT_EQ(end, 1234u);
}

// A notice (state 0 with an event code) tells of the source while it opens or plays: the
// state, the position and the callback's events stay as the last real report left them.
TEST_F(Playback, ANoticeOfThePlayerIsNoState) {
  ASSERT_EQ(playback_->SetSource(u"\\song.m4a", kSourceFile), 0u);
  static std::vector<PlaybackEvent> events;
  events.clear();
  ASSERT_EQ(playback_->Open([](const PlaybackEvent* e, void*) { events.push_back(*e); }, nullptr),
            0u);
  for (uint32_t state : {kPlayerPlaying, kPlayerReady}) {
    SCOPED_TRACE(state);
    Report(state, 300);
    const size_t before = events.size();
    for (uint32_t code : {0x500Bu, 0x500Cu, 0x5008u, 0x7033u}) {
      PlayerStatus notice{};
      notice.result = code;
      notice.position = 9999;
      Script().callback(&notice, Script().context);
    }
    EXPECT_EQ(playback_->GetState(), state == kPlayerReady ? kPlaybackReady : kPlaybackPlaying);
    PlaybackStatus status{};
    playback_->CopyStatus(&status);
    EXPECT_EQ(status.position, 300u);
    EXPECT_EQ(events.size(), before);
  }
  // Ready as it was: the stop just after the open still takes the player to the start.
  Calls();
  EXPECT_EQ(playback_->Stop(), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"seek 0"}));
}

TEST_F(Playback, ReportsOfAServedSourceCarryItsPositions) {
  OpenWholeStoryboard();
  Media().videoPosition = 700;
  Media().audioPosition = 650;
  Report(kPlayerPlaying, 700);
  PlaybackStatus status{};
  playback_->CopyStatus(&status);
  EXPECT_EQ(status.videoPosition, 700u);
  EXPECT_EQ(status.audioPosition, 650u);
  Media().videoPosition = 900;
  Report(kPlayerBuffering, 900);  // state 0: positions not read
  playback_->CopyStatus(&status);
  EXPECT_EQ(status.videoPosition, 700u);
}

TEST_F(Playback, StepCommandsOfAWholeStoryboardPreview) {
  ASSERT_EQ(playback_->SetSource(u"\\clip.mp4", kSourceFile), 0u);
  ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  EXPECT_EQ(playback_->Command(kCommandStepForward, 0), ER_NOT_ALLOWED);  // not a storyboard
  playback_->SetWholeStoryboard();
  EXPECT_EQ(playback_->Command(kCommandStepForward, 0), ER_NOT_ALLOWED);  // not a handle

  OpenWholeStoryboard();
  Media().stepPosition = 4200;
  // The player cannot say where it is: the last reported position is where the step starts.
  Report(kPlayerPlaying, 3100);
  ASSERT_EQ(playback_->Command(kCommandStepForward, 0), 0u);
  Report(kPlayerPlaying, 4250);
  ASSERT_EQ(playback_->Command(kCommandStepBack, 0), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"seek 4200", "seek 4200"}));
  EXPECT_EQ(std::vector<std::string>(Media().calls.end() - 2, Media().calls.end()),
            (std::vector<std::string>{"step 1 from 3100", "step -1 from 4250"}));
  Media().stepResult = 0x80001;
  EXPECT_EQ(playback_->Command(kCommandStepForward, 0), ER_NOT_ALLOWED);
  Media().stepResult = 0;
  Script().seekResults = {5};
  EXPECT_EQ(playback_->Command(kCommandStepBack, 0), ER_NOT_ALLOWED);

  // Other commands go to the object factory with the object.
  session_->factory->commands = nullptr;
  EXPECT_EQ(playback_->Command(1, 0), ER_UNSUPPORTED);  // without a handler
  static std::string handled;
  session_->factory->commands = [](ObjectFactory*, EngineObject* object, uint32_t command,
                                   uint32_t value) -> MRESULT {
    handled = std::to_string(object->identifier == IID_PLAYBACK) + ":" + std::to_string(command) +
              "," + std::to_string(value);
    return 0;
  };
  EXPECT_EQ(playback_->Command(3, 9), 0u);
  EXPECT_EQ(handled, "1:3,9");
}

TEST_F(Playback, ShowItemInARunningPreview) {
  ClipItem* item = CreateElement(kGroupItem);
  MediaObject* media = MediaObjectCreate();
  ClipItem* clip = InsertElement(media, kVideoItem, u"\\v.mp4", 0, 3000, 0, 3000, 0);
  clip->duration = 3000;
  item->SetNestedSession(media);

  ASSERT_EQ(playback_->SetSource(u"\\clip.mp4", kSourceFile), 0u);
  ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  Report(kPlayerReady, 0);
  EXPECT_EQ(playback_->ShowItem(item, 1, 2), ER_NOT_ALLOWED);  // not a served source

  OpenWholeStoryboard();
  Report(kPlayerPlaying, 100);
  EXPECT_EQ(playback_->ShowItem(item, 1, 2), ER_NOT_ALLOWED);  // playing
  Report(kPlayerPaused, 5000);
  ASSERT_EQ(playback_->ShowItem(item, 1, 2), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"set 1000011=1", "seek 2999"}));  // within it
  EXPECT_EQ(Media().shownEnd, 3000u);
  EXPECT_EQ(Media().shownHeaderWord, 0u);

  clip->SetRate(kRateDouble);
  Report(kPlayerStopped, 1000);
  Script().seekResults = {5};
  ASSERT_EQ(playback_->ShowItem(item, 1, 2), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"set 1000011=1", "seek 1000", "seek 0"}));
  EXPECT_EQ(Media().shownHeaderWord, 1u);  // a copy at another speed is marked
  EXPECT_EQ(Media().shownEnd, 1500u);

  Media().showResult = 0x80001;
  ASSERT_EQ(playback_->ShowItem(item, 1, 2), 0u);
  EXPECT_TRUE(Calls().empty());  // nothing reached the source: no seek
  EXPECT_EQ(playback_->ShowItem(clip, 1, 2), ER_BAD_ARG);  // not a storyboard item
  EXPECT_EQ(media->useCount, 1u);                           // every copy released
  DestroyItem(item);
}

TEST_F(Playback, StopAndDisplaySwitch) {
  EXPECT_EQ(playback_->Stop(), ER_NOT_ALLOWED);  // no player
  ASSERT_EQ(playback_->SetSource(u"\\clip.mp4", kSourceFile), 0u);
  ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  Calls();
  Report(kPlayerReady, 0);
  ASSERT_EQ(playback_->Stop(), 0u);
  Report(kPlayerPlaying, 10);
  ASSERT_EQ(playback_->Stop(), 0u);
  ASSERT_EQ(playback_->SetDisplayOff(1), 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"seek 0", "refresh", "set 9000003=0"}));
  OutputParams params{};
  params.rotation = 90;
  ASSERT_EQ(playback_->SetOutputParams(&params), 0u);
  EXPECT_EQ(playback_->outputParams.rotation, 90u);
  EXPECT_EQ(playback_->SetOutputParams(nullptr), ER_BAD_ARG);
  EXPECT_EQ(playback_->CopyStatus(nullptr), ER_BAD_ARG);
}

// The session's derivations open the real playback object on a storyboard: the whole of it, or
// one item's media object, each served through a handle the playback object owns.
TEST_F(Playback, DerivedFromAStoryboard) {
  doubles::Install();
  engine::test::SetImplementationMaker(IID_PLAYBACK, NewPlaybackObject);
  EngineObject* storyboard = nullptr;
  ASSERT_EQ(SessionCreateImpl(session_, IID_EDITOR, &storyboard), 0u);
  EngineObject* preview = nullptr;
  ASSERT_EQ(SessionDerive(session_, storyboard, IID_PLAYBACK, nullptr, &preview), 0u);
  EXPECT_TRUE(IsMosUrl(static_cast<PlaybackObject*>(preview)->Url()));
  EXPECT_EQ(Media().calls.back(), "processor form 6");

  MediaObject* media = MediaObjectCreate();
  ClipItem* clip = InsertElement(media, kVideoItem, u"\\v.mp4", 0, 3000, 0, 3000, 0);
  clip->settings.width = 176;
  clip->settings.height = 144;
  clip->duration = 3000;
  ClipItem* item = doubles::Token<ClipItem>("item");
  doubles::Rec().itemMedia[item] = media;
  ASSERT_EQ(SessionDerive(session_, storyboard, IID_PLAYBACK, item, &preview), 0u);
  EXPECT_TRUE(IsMosUrl(static_cast<PlaybackObject*>(preview)->Url()));
  EXPECT_EQ(Media().calls.back(), "processor form 3");
  EXPECT_EQ(Media().processorCopyEnd, 3000u);
  EXPECT_EQ(media->useCount, 1u);  // a finalised copy went to the processor
  SessionReleaseImpl(session_, storyboard);
  MediaObjectRelease(media);
  doubles::Uninstall();
}

// Texts that look like handles but name nothing, given as the file to play: the operations
// that read the source behind a handle refuse them and nothing is destroyed.
TEST_F(Playback, HandlesThatNameNothingAreRefused) {
  const char16_t* const bad[] = {u"mos://0", u"mos://12345", u"mos://-1",
                                 u"mos://123456789012345678901234567890", u"dtv:12345"};
  ClipItem* item = CreateElement(kGroupItem);
  item->SetNestedSession(MediaObjectCreate());
  for (const char16_t* text : bad) {
    ASSERT_EQ(playback_->SetSource(text, kSourceFile), 0u);
    playback_->SetWholeStoryboard();
    ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);  // the player decides what it opens
    Report(kPlayerPaused, 0);
    EXPECT_EQ(playback_->Command(kCommandStepForward, 0), ER_NOT_ALLOWED);
    EXPECT_EQ(playback_->ShowItem(item, 0, 0), ER_NOT_ALLOWED);
  }
  EXPECT_EQ(LiveSources(), sourcesBefore_);
  DestroyItem(item);
}

}  // namespace
