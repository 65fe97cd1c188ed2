// The engine facade against recording doubles of the engine's objects: which operations reach
// the engine in which combination of open objects, how objects are opened, handed back and
// released, the stop request of a running save, and the notifications the engine sends from
// its own threads.
#include "app/shell/engine_facade.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/engine_doubles.h"
#include "winapi/testkit/standin_test.h"

namespace {

using engine_doubles::S;
typedef std::vector<std::string> Calls;

constexpr MRESULT kNotFound = 0x80001;
constexpr MRESULT kNoEngine = 0x80006;

MRESULT Quiet(uintptr_t, uintptr_t, void*) { return 0; }

const WCHAR kClip[] = u"\\My Videos\\clip.mp4";

// The combinations of open objects the facade can be in.
enum State { kNone, kE, kEPF, kEPI, kES, kP, kStates };
const char* const kStateNames[kStates] = {"none", "E", "E+P+F", "E+P+I", "E+S", "P"};

// A facade over the doubles, brought into one of the states.
struct Harness {
  Harness() : facade_(&settings_) {}

  void Enter(State state) {
    ASSERT_EQ(facade_.Init(), 0u);
    switch (state) {
      case kNone:
        break;
      case kE:
        ASSERT_EQ(facade_.OpenObject(kFacadeEditor, Quiet, this, nullptr), 0u);
        break;
      case kEPF:
        Enter(kE);
        ASSERT_EQ(facade_.OpenObject(kFacadePlayer, Quiet, this, nullptr), 0u);
        ASSERT_TRUE(facade_.PreviewFlag());
        break;
      case kEPI:
        Enter(kE);
        ASSERT_EQ(facade_.OpenTransitionPreview(0, 3, 1000, Quiet, this), 0u);
        ASSERT_TRUE(facade_.ItemPreviewFlag());
        ASSERT_FALSE(facade_.PreviewFlag());
        break;
      case kES:
        Enter(kE);
        ASSERT_EQ(facade_.OpenObject(kFacadeSaver, Quiet, this, kClip), 0u);
        break;
      case kP:
        ASSERT_EQ(facade_.OpenObject(kFacadePlayer, Quiet, this, kClip), 0u);
        break;
      default:
        break;
    }
    S().Take();
  }

  engine_doubles::ScopedDoubles doubles_;
  WCHAR temp_[260] = u"\\Program Files\\Clipsmith\\";
  EngineParamRecord settings_{temp_, 3000, 5, nullptr, 80, 0, 2, 4, nullptr, 0};
  CEngineFacade facade_;
};

class FacadeTest : public ::testing::Test, public Harness {};

struct Op {
  const char* name;
  // '0' reaches the engine and gives its 0; 'x' gives 0x80001 without an engine call; 'n'
  // gives 0 without an engine call. One character per State.
  const char* expect;
  std::function<MRESULT(CEngineFacade&)> call;
};

uint32_t g_word;
int32_t g_index;
WCHAR g_name[260];
uint8_t g_pixels[64 * 64 * 3];
StoryboardSound g_sound;
TextDescription g_track;
EffectDescription g_caption;
EffectEntry g_entry;
OutputParams g_output;
StoryboardOutput g_format;
EngineClipInfo g_info;

// Every operation but the openings, with the states in which it reaches the engine.
const std::vector<Op>& Ops() {
  static const std::vector<Op> ops = {
      {"GetPlayerState", "xx00x0", [](CEngineFacade& f) { return f.GetPlayerState(&g_word); }},
      {"GetPlayerPosition", "xx00x0", [](CEngineFacade& f) { return f.GetPlayerPosition(&g_word); }},
      {"PlayerTogglePlay", "xx00x0", [](CEngineFacade& f) { return f.PlayerTogglePlay(); }},
      {"PlayerRedraw", "xx00x0", [](CEngineFacade& f) { return f.PlayerRedraw(); }},
      {"PlayerSetPosition", "xx00x0", [](CEngineFacade& f) { return f.PlayerSetPosition(500); }},
      {"PlayerCanSeek", "nn00n0", [](CEngineFacade& f) { return f.PlayerCanSeek(500, &g_word); }},
      {"PlayerSetStreams", "xx00x0", [](CEngineFacade& f) { return f.PlayerSetStreams(1); }},
      {"PlayerRender", "xx00x0",
       [](CEngineFacade& f) {
         uint32_t target[2] = {64, 64};
         return f.PlayerRender(target, sizeof g_pixels, g_pixels, 0);
       }},
      {"PlayerKeyAction", "xx00x0", [](CEngineFacade& f) { return f.PlayerKeyAction(2); }},
      {"PlayerSetVolume", "xx00x0", [](CEngineFacade& f) { return f.PlayerSetVolume(60); }},
      {"SetOutputParams", "n0000" "0", [](CEngineFacade& f) { return f.SetOutputParams(&g_output); }},
      {"GetMediaFileInfo", "x000xx", [](CEngineFacade& f) { return f.GetMediaFileInfo(kClip, &g_info); }},
      {"SetMovieFormat", "n0000n", [](CEngineFacade& f) { return f.SetMovieFormat(&g_format, 15000); }},
      {"GetEditorInfo", "x0000x", [](CEngineFacade& f) { return f.GetEditorInfo(&g_info); }},
      {"CountItems", "x0000x", [](CEngineFacade& f) { return f.CountItems(&g_word); }},
      {"SetCurrentItem", "x000xx", [](CEngineFacade& f) { return f.SetCurrentItem(1); }},
      {"GetCurrentItem", "x000xx", [](CEngineFacade& f) { return f.GetCurrentItem(&g_word); }},
      {"RemoveAllItems", "x0xxxx", [](CEngineFacade& f) { return f.RemoveAllItems(0); }},
      {"GetTotalDuration", "x000xx", [](CEngineFacade& f) { return f.GetTotalDuration(&g_word); }},
      {"GetBackgroundSoundCount", "x0000x", [](CEngineFacade& f) { return f.GetBackgroundSoundCount(&g_word); }},
      {"GetBackgroundSound", "x0000x", [](CEngineFacade& f) { return f.GetBackgroundSound(&g_sound, 0); }},
      {"SetBackgroundSound", "x0xxxx", [](CEngineFacade& f) { return f.SetBackgroundSound(&g_sound, 0); }},
      {"AddBackgroundSound", "x0xxxx", [](CEngineFacade& f) { return f.AddBackgroundSound(&g_sound, &g_word); }},
      {"RemoveBackgroundSound", "x0xxxx", [](CEngineFacade& f) { return f.RemoveBackgroundSound(0); }},
      {"AddMediaItem", "x0xxxx", [](CEngineFacade& f) { return f.AddMediaItem(0, kClip, 1, 0); }},
      {"RemoveItem", "x0xxxx", [](CEngineFacade& f) { return f.RemoveItem(0); }},
      {"GetItemPicture", "x000xx",
       [](CEngineFacade& f) {
         uint32_t bytes = sizeof g_pixels, w = 64, h = 64;
         return f.GetItemPicture(0, g_pixels, &bytes, &w, &h, 0);
       }},
      {"GetItemType", "x000xx", [](CEngineFacade& f) { return f.GetItemType(0, &g_word); }},
      {"GetItemDuration", "x000xx", [](CEngineFacade& f) { return f.GetItemDuration(0, &g_word); }},
      {"SetItemDuration", "x0xxxx",
       [](CEngineFacade& f) {
         const uint32_t ms = 3000;
         return f.SetItemDuration(0, &ms);
       }},
      {"MoveItem", "x0xxxx", [](CEngineFacade& f) { return f.MoveItem(0, 1); }},
      {"GetItemName", "x0000x", [](CEngineFacade& f) { return f.GetItemName(0, g_name); }},
      {"GetItemSource", "x000xx", [](CEngineFacade& f) { return f.GetItemSource(0, g_name, &g_word); }},
      {"GetItemColourEffect", "x000xx", [](CEngineFacade& f) { return f.GetItemColourEffect(0, &g_word); }},
      {"SetItemColourEffect", "x00xxx", [](CEngineFacade& f) { return f.SetItemColourEffect(0, 2); }},
      {"GetItemTransitionInfo", "x000xx",
       [](CEngineFacade& f) { return f.GetItemTransitionInfo(0, &g_word, &g_word); }},
      {"SetItemTransitionInfo", "x0xxxx", [](CEngineFacade& f) { return f.SetItemTransitionInfo(0, 3, 1000); }},
      {"SetItemPlayRange", "x0xxxx", [](CEngineFacade& f) { return f.SetItemPlayRange(0, 100, 900); }},
      {"GetItemFullDuration", "x000xx", [](CEngineFacade& f) { return f.GetItemFullDuration(0, &g_word); }},
      {"GetItemPlayRange", "x000xx", [](CEngineFacade& f) { return f.GetItemPlayRange(0, &g_word, &g_word); }},
      {"GetSoundTrack", "x0000x", [](CEngineFacade& f) { return f.GetSoundTrack(0, 0, &g_track); }},
      {"SetSoundTrack", "x000xx", [](CEngineFacade& f) { return f.SetSoundTrack(0, 0, &g_track); }},
      {"AddSoundTrack", "x000xx", [](CEngineFacade& f) { return f.AddSoundTrack(0, &g_track, &g_index); }},
      {"RemoveSoundTrack", "x000xx", [](CEngineFacade& f) { return f.RemoveSoundTrack(0, 0); }},
      {"GetSoundTrackCount", "x0000x", [](CEngineFacade& f) { return f.GetSoundTrackCount(0, &g_word); }},
      {"AddSubtitle", "x000xx", [](CEngineFacade& f) { return f.AddSubtitle(0, &g_caption, &g_index); }},
      {"RemoveSubtitle", "x000xx", [](CEngineFacade& f) { return f.RemoveSubtitle(0, 0); }},
      {"GetSubtitleCount", "x000xx", [](CEngineFacade& f) { return f.GetSubtitleCount(0, &g_word); }},
      {"GetSubtitle", "x000xx", [](CEngineFacade& f) { return f.GetSubtitle(0, 0, &g_entry); }},
      {"SetPreviewTransition", "xxx0xx", [](CEngineFacade& f) { return f.SetPreviewTransition(4); }},
      {"RefreshPreview", "xx0xxx", [](CEngineFacade& f) { return f.RefreshPreview(); }},
      {"OpenTransitionPreview", "x0xxxx",
       [](CEngineFacade& f) { return f.OpenTransitionPreview(0, 3, 1000, Quiet, nullptr); }},
      {"CloseTransitionPreview", "xxx0xx", [](CEngineFacade& f) { return f.CloseTransitionPreview(0, 0); }},
      {"StopSave", "xxxx0x", [](CEngineFacade& f) { return f.StopSave(0); }},
  };
  return ops;
}

TEST(FacadeBeforeInit, EveryOperationAnswersNoEngine) {
  engine_doubles::ScopedDoubles doubles;
  CEngineFacade facade(nullptr);
  for (const Op& op : Ops()) {
    const MRESULT expected = std::string(op.name) == "PlayerCanSeek" ? 0 : kNoEngine;
    EXPECT_EQ(op.call(facade), expected) << op.name;
  }
  EXPECT_EQ(facade.ProbeMediaFile(kClip), kNoEngine);
  for (uint32_t code : {uint32_t(kFacadeEditor), uint32_t(kFacadePlayer), uint32_t(kFacadeSaver), 7u})
    EXPECT_EQ(facade.OpenObject(code, Quiet, nullptr, kClip), kNoEngine) << code;
  EXPECT_TRUE(S().calls.empty());
}

// Each operation in each combination of open objects, against a fresh facade each time.
TEST(FacadeStates, EachOperationInEachState) {
  for (const Op& op : Ops()) {
    for (int state = 0; state < kStates; ++state) {
      Harness run;
      run.Enter(State(state));
      if (::testing::Test::HasFatalFailure()) return;
      const char expect = op.expect[state];
      const MRESULT result = op.call(run.facade_);
      const Calls calls = S().Take();
      const std::string where = std::string(op.name) + " in " + kStateNames[state];
      if (expect == '0') {
        EXPECT_EQ(result, 0u) << where;
        EXPECT_FALSE(calls.empty()) << where << " did not reach the engine";
      } else {
        EXPECT_EQ(result, expect == 'x' ? kNotFound : 0u) << where;
        EXPECT_TRUE(calls.empty()) << where << " reached the engine: " << calls.front();
      }
    }
  }
}

// The engine's own codes come back unchanged, from the item resolution as from the operation.
TEST_F(FacadeTest, EngineCodesPassThrough) {
  Enter(kE);
  S().results["editor.25"] = 0x80005;
  EXPECT_EQ(facade_.CountItems(&g_word), 0x80005u);
  S().results["editor.32"] = 0x80003;
  EXPECT_EQ(facade_.GetItemType(7, &g_word), 0x80003u);
  EXPECT_EQ(S().Take(), (Calls{"editor.25", "editor.32(7)"}));
  EXPECT_TRUE(facade_.HasEditor());  // a refused call releases nothing
}

TEST_F(FacadeTest, InitRegistersTheBuiltComponentsOnceInOrder) {
  ASSERT_EQ(facade_.Init(), 0u);
  ASSERT_EQ(facade_.Init(), 0u);
  EXPECT_EQ(S().registered, (std::vector<uint32_t>{0x91040200, 0x91080300, 0x81001102, 0x81002102,
                                                   0x90840323, 0x94140201, 0x94140270}));
}

TEST_F(FacadeTest, OpeningTheEditorBindsSettingsAndRunsThePendingPair) {
  ASSERT_EQ(facade_.Init(), 0u);
  facade_.SetPendingPair(7, 9);
  ASSERT_EQ(facade_.OpenObject(kFacadeEditor, Quiet, this, nullptr), 0u);
  EXPECT_EQ(S().Take(), (Calls{"create.editor", "editor.SetTempDir", "editor.18", "editor.21",
                               "editor.52(7,9,0,100)"}));
  // Already editing: nothing happens.
  EXPECT_EQ(facade_.OpenObject(kFacadeEditor, Quiet, this, nullptr), 0u);
  EXPECT_TRUE(S().Take().empty());
  facade_.ReleaseObjects();
  EXPECT_EQ(S().Take(), (Calls{"editor.GetTempDir", "editor.1"}));
  EXPECT_EQ(engine_doubles::Live(), 0);
}

TEST_F(FacadeTest, AFailureWhileOpeningReleasesEverything) {
  ASSERT_EQ(facade_.Init(), 0u);
  S().results["editor.21"] = 0x80002;
  EXPECT_EQ(facade_.OpenObject(kFacadeEditor, Quiet, this, nullptr), 0x80002u);
  EXPECT_FALSE(facade_.HasEditor());
  EXPECT_EQ(engine_doubles::Live(), 0);
  S().results.clear();
  S().results["create.editor"] = 1;
  EXPECT_EQ(facade_.OpenObject(kFacadeEditor, Quiet, this, nullptr), 1u);
  EXPECT_EQ(facade_.OpenObject(0x91080100, Quiet, this, nullptr), kNotFound);
}

TEST_F(FacadeTest, PlayerOpensOnceAndHandsTheEditorBack) {
  Enter(kE);
  const uint32_t item = 2;
  ASSERT_EQ(facade_.OpenObject(kFacadePlayer, Quiet, this, &item), 0u);
  EXPECT_EQ(S().Take(), (Calls{"editor.32(2)", "editor.19(2432958976)", "player.SetTempDir",
                               "player.21", "player.28(80)"}));
  EXPECT_EQ(facade_.OpenObject(kFacadePlayer, Quiet, this, &item), 0u);
  EXPECT_TRUE(S().Take().empty());
  EXPECT_EQ(S().made, 2);  // the editor and one player
  EXPECT_EQ(facade_.OpenObject(kFacadeSaver, Quiet, this, kClip), kNotFound);
  ASSERT_EQ(facade_.OpenObject(kFacadeEditor, Quiet, this, nullptr), 0u);
  EXPECT_EQ(S().Take(), (Calls{"player.16"}));
  EXPECT_TRUE(facade_.HasEditor());
  EXPECT_FALSE(facade_.HasPlayer());
  EXPECT_FALSE(facade_.PreviewFlag());
}

TEST_F(FacadeTest, PlayerWithoutEditorNeedsAFile) {
  ASSERT_EQ(facade_.Init(), 0u);
  EXPECT_EQ(facade_.OpenObject(kFacadePlayer, Quiet, this, nullptr), 0x80003u);
  ASSERT_EQ(facade_.OpenObject(kFacadePlayer, Quiet, this, kClip), 0u);
  EXPECT_EQ(S().Take(), (Calls{"create.player", "player.10", "player.SetTempDir", "player.18",
                               "player.21", "player.28(80)"}));
  EXPECT_FALSE(facade_.PreviewFlag());
  EXPECT_EQ(facade_.OpenObject(kFacadeEditor, Quiet, this, nullptr), kNotFound);
}

TEST_F(FacadeTest, SaverGetsTheFormatsAndTheSizeLimit) {
  Enter(kE);
  EXPECT_EQ(facade_.OpenObject(kFacadeSaver, Quiet, this, nullptr), 0x80003u);
  ASSERT_EQ(facade_.OpenObject(kFacadeSaver, Quiet, this, kClip), 0u);
  EXPECT_EQ(S().Take(), (Calls{"editor.23", "editor.13(4,2,1,0,0)", "saver.SetTempDir",
                               "saver.21", "saver.22(5)"}));
  EXPECT_EQ(facade_.OpenObject(kFacadeSaver, Quiet, this, kClip), 0u);  // one saver
  // Back to editing: the saver yields the editor.
  ASSERT_EQ(facade_.OpenObject(kFacadeEditor, Quiet, this, nullptr), 0u);
  EXPECT_EQ(S().Take(), (Calls{"saver.19(2433221376)"}));
  facade_.SetSizeLimit(5000000);
  ASSERT_EQ(facade_.OpenObject(kFacadeSaver, Quiet, this, kClip), 0u);
  EXPECT_EQ(S().Take()[1], "editor.13(4,2,1,0,5000000)");
}

// One release ends the engine's session, so only the first object present is released.
TEST_F(FacadeTest, ReleaseReleasesTheFirstObjectOnly) {
  Enter(kES);
  facade_.ReleaseObjects();
  EXPECT_EQ(S().Take(), (Calls{"editor.GetTempDir", "editor.1"}));
  EXPECT_FALSE(facade_.HasEditor() || facade_.HasSaver());
  EXPECT_EQ(engine_doubles::Live(), 0);
}

TEST_F(FacadeTest, StopRequestOfARunningSaveIsAnsweredOnce) {
  Enter(kES);
  ASSERT_NE(S().saverCallback, nullptr);
  S().saverState = 2;
  for (uint32_t cancel : {0u, 1u}) {
    ASSERT_EQ(facade_.StopSave(cancel), 0u);
    EXPECT_EQ(S().Take(), (Calls{"saver.9"}));  // recorded, not sent
    const uint32_t running[4] = {2, 40, 100, 0}, again[4] = {2, 41, 100, 0};
    EXPECT_EQ(S().saverCallback(running, S().saverCookie), cancel ? 0x801F7u : 0x801F6u);
    EXPECT_EQ(S().saverCallback(again, S().saverCookie), 0u);
  }
  S().saverState = 4;  // finished: nothing to stop
  EXPECT_EQ(facade_.StopSave(1), 0u);
  const uint32_t finished[4] = {4, 100, 100, 0};
  EXPECT_EQ(S().saverCallback(finished, S().saverCookie), 0u);
  S().saverState = 3;  // paused: stopped at once
  EXPECT_EQ(facade_.StopSave(1), 0u);
  EXPECT_EQ(facade_.StopSave(0), 0u);
  S().results["saver.9"] = 0x80002;
  EXPECT_EQ(facade_.StopSave(0), 0x80002u);
  EXPECT_EQ(S().Take(), (Calls{"saver.9", "saver.9", "saver.23(2)", "saver.9", "saver.23(1)",
                               "saver.9"}));
}

TEST_F(FacadeTest, EdgeCasesOfTheEditorOperations) {
  Enter(kE);
  // A play range needs its start below its end.
  EXPECT_EQ(facade_.SetItemPlayRange(0, 500, 500), kNotFound);
  EXPECT_TRUE(S().Take().empty());
  // Durations are the difference of the two words the engine gives.
  S().outs["editor.68"] = {1500, 4000};
  ASSERT_EQ(facade_.GetItemDuration(0, &g_word), 0u);
  EXPECT_EQ(g_word, 2500u);
  S().outs["editor.84"] = {0, 9000};
  ASSERT_EQ(facade_.GetItemFullDuration(0, &g_word), 0u);
  EXPECT_EQ(g_word, 9000u);
  // Inserting: a picture held in memory is named with source flag 1; a refused insertion
  // gives the new item back.
  S().Take();
  S().results["editor.29"] = 0x80065;
  EXPECT_EQ(facade_.AddMediaItem(3, kClip, 2, 1), 0x80065u);
  EXPECT_EQ(S().Take(), (Calls{"editor.26(2)", "editor.63(1)", "editor.29(3)", "editor.27"}));
  EXPECT_EQ(facade_.AddMediaItem(3, kClip, 3, 0), 0x80003u);
  EXPECT_EQ(facade_.AddMediaItem(3, nullptr, 1, 0), 0x80003u);
  EXPECT_TRUE(S().Take().empty());
  // Null out-words the facade itself fills.
  EXPECT_EQ(facade_.GetItemDuration(0, nullptr), 0x80003u);
  EXPECT_EQ(facade_.SetItemDuration(0, nullptr), 0x80003u);
}

TEST_F(FacadeTest, UnchangedOutputParametersStillReachEditorAndPlayer) {
  Enter(kEPF);
  OutputParams params{};
  params.rotation = 1;
  ASSERT_EQ(facade_.SetOutputParams(&params), 0u);
  ASSERT_EQ(facade_.SetOutputParams(&params), 0u);
  EXPECT_EQ(S().Take(), (Calls{"editor.18", "player.18", "editor.18", "player.18"}));
  EXPECT_EQ(facade_.SetOutputParams(nullptr), 0x80003u);
}

TEST_F(FacadeTest, ProbeAcceptsWhatTheEngineCouldRead) {
  Enter(kNone);
  EXPECT_EQ(facade_.ProbeMediaFile(kClip), 1u);
  S().probeResult = 0x80002;
  EXPECT_EQ(facade_.ProbeMediaFile(kClip), 0u);
}

TEST_F(FacadeTest, PlayerToggleFollowsTheState) {
  Enter(kP);
  const std::pair<uint32_t, const char*> rows[] = {
      {2, "player.24"}, {1, "player.23"}, {3, "player.23"}, {4, "player.23"}, {0, nullptr}, {5, nullptr}};
  for (const auto& [state, call] : rows) {
    S().playerStatus.state = state;
    EXPECT_EQ(facade_.PlayerTogglePlay(), 0u) << state;
    Calls expected{"player.9"};
    if (call) expected.push_back(call);
    EXPECT_EQ(S().Take(), expected) << state;
  }
  S().playerStatus.position = 1234;
  ASSERT_EQ(facade_.GetPlayerPosition(&g_word), 0u);
  EXPECT_EQ(g_word, 1234u);
  EXPECT_EQ(facade_.GetPlayerState(nullptr), 0x80003u);
}

// The volume keys take the player's volume from its status into the settings; the seek keys
// leave the setting alone.
TEST_F(FacadeTest, VolumeKeysKeepThePlayersVolume) {
  Enter(kP);
  settings_.volume = 40;
  const struct {
    uint32_t action, playerVolume, setting;
    bool readsStatus;
  } rows[] = {{2, 45, 45, true}, {3, 35, 35, true}, {0, 90, 35, false}, {1, 90, 35, false}};
  for (const auto& row : rows) {
    S().playerStatus.volume = row.playerVolume;
    S().Take();
    EXPECT_EQ(facade_.PlayerKeyAction(row.action), 0u);
    EXPECT_EQ(settings_.volume, row.setting) << row.action;
    Calls expected{"player.5"};
    if (row.readsStatus) expected.push_back("player.9");
    EXPECT_EQ(S().Take(), expected) << row.action;
  }
}

TEST_F(FacadeTest, TransitionPreviewOpensAndClosesThroughTheEditor) {
  Enter(kEPI);
  EXPECT_EQ(facade_.SetPreviewTransition(5), 0u);
  EXPECT_EQ(facade_.RefreshPreview(), kNotFound);  // not a storyboard preview
  ASSERT_EQ(facade_.CloseTransitionPreview(0, 0), 0u);
  EXPECT_EQ(S().Take(), (Calls{"editor.58(5)", "editor.59"}));
  EXPECT_FALSE(facade_.HasPlayer() || facade_.ItemPreviewFlag());
  EXPECT_TRUE(facade_.HasEditor());
  // A refused close releases everything.
  ASSERT_EQ(facade_.OpenTransitionPreview(1, 3, 1000, Quiet, this), 0u);
  S().results["editor.59"] = 0x80002;
  EXPECT_EQ(facade_.CloseTransitionPreview(0, 0), 0x80002u);
  EXPECT_FALSE(facade_.HasEditor() || facade_.HasPlayer() || facade_.ItemPreviewFlag());
}

TEST_F(FacadeTest, RefreshPausesAPlayingPreviewFirst) {
  Enter(kEPF);
  S().playerStatus.state = 2;
  ASSERT_EQ(facade_.RefreshPreview(), 0u);
  S().playerStatus.state = 3;
  ASSERT_EQ(facade_.RefreshPreview(), 0u);
  EXPECT_EQ(S().Take(), (Calls{"player.9", "player.24", "editor.56", "player.9", "editor.56"}));
}

// The engine notifies from its own threads: the screen's function only posts to its window.
MRESULT PostToWindow(uintptr_t first, uintptr_t, void* cookie) {
  const auto* event = reinterpret_cast<const PlaybackEvent*>(first);
  PostMessageW(static_cast<HWND>(cookie), WM_USER + 0x100 + event->type, event->value1, 0);
  return 0;
}

class FacadeNoticeTest : public StandinTest, public Harness {};

TEST_F(FacadeNoticeTest, NotificationsFromAnotherThreadReachTheScreensWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"FacadeNoticeTarget";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"FacadeNoticeTarget", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(facade_.Init(), 0u);
  ASSERT_EQ(facade_.OpenObject(kFacadePlayer, PostToWindow, window, kClip), 0u);
  ASSERT_NE(S().playerCallback, nullptr);
  std::thread engine([] {
    const PlaybackEvent event{2, 1500, 0};
    S().playerCallback(&event, S().playerCookie);
  });
  engine.join();
  MSG message{};
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, window);
  EXPECT_EQ(message.message, UINT(WM_USER + 0x102));
  EXPECT_EQ(message.wParam, 1500u);
  DestroyWindow(window);
}

}  // namespace
