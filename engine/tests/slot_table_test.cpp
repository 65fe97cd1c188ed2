// The slot tables of the playback, output and editor interfaces as the user interface calls
// them: every slot's checks (null object, wrong interface, null and out-of-range arguments)
// and the mapped result, against the real playback object and storyboard over a recording
// "plyr" component, and against the doubles for the output object.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/interface.h"
#include "engine/parameters.h"
#include "engine/playback_object.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/storyboard_session.h"
#include "engine/step_commands.h"
#include "engine/tests/doubles.h"
#include "engine/tests/media_doubles.h"
#include "engine/tests/player_double.h"
#include "engine/tests/shell_manager.h"
#include "platform/component.h"
#include "platform/testing.h"
#include "winapi/kernel/testing.h"

namespace {

using player_double::Calls;
using player_double::Script;
typedef EngineInterface Ei;

using shell::Slot;

constexpr uintptr_t kZero = 0;
void* const kNull = nullptr;
WCHAR* const kNoText = nullptr;
uint32_t* const kNoWord = nullptr;
Ei** const kNoOut = nullptr;
ClipItem* const kNoItem = nullptr;

void OnEvent(const PlaybackEvent*, void*) {}

class SlotTable : public ::testing::Test {
 protected:
  void SetUp() override {
    Script() = player_double::PlayerScript();
    root_ = shell::MakeDeviceRoot("slots");
    ASSERT_FALSE(root_.empty());
    ASSERT_NE(manager_ = shell::MakeManager(), nullptr);
    ASSERT_NE(playback_ = shell::Request(manager_, IID_PLAYBACK), nullptr);
    ASSERT_NE(editor_ = shell::Request(manager_, IID_EDITOR), nullptr);
  }
  void TearDown() override {
    platform::test::FailNthAllocation(0);
    // Releasing one interface ends the session and every object of the owner.
    if (editor_) {
      EXPECT_EQ(Slot(editor_, editor_, kSlotRelease), 0u);
    }
    CompMgr::Destroy(manager_);
    EXPECT_EQ(Script().live, 0) << "player left";
    std::filesystem::remove_all(root_);
  }
  // The playback object open on a file, its player in the state reported.
  void OpenPlayback(uint32_t playerState) {
    ASSERT_EQ(Slot(playback_, playback_, 10, static_cast<const WCHAR*>(u"\\clip.mp4"), kZero), 0u);
    ASSERT_EQ(Slot(playback_, playback_, 21, PlaybackCallback(OnEvent), kNull), 0u);
    if (playerState) player_double::Report(playerState, 1500);
    Calls();
  }

  media_doubles::ScopedServices services_;
  std::string root_;
  CompManager* manager_ = nullptr;
  Ei* playback_ = nullptr;
  Ei* editor_ = nullptr;
};

// ---- Common slots ----

TEST_F(SlotTable, CommonSlots) {
  uint32_t major = 9, minor = 9, build = 9, id = 0;
  EXPECT_EQ(Slot(editor_, editor_, 3, &major, &minor, &build, kNoText, 0u), 0u);
  EXPECT_EQ(major * 100 + minor * 10 + build, 110u);
  EXPECT_EQ(Slot(editor_, (Ei*)nullptr, 2, &id), ER_NO_OBJECT);
  EXPECT_EQ(Slot(editor_, editor_, 2, kNoWord), ER_BAD_ARG);

  OutputParams params{};
  PlaybackStatus status{};
  Ei* out = nullptr;
  const uint32_t words[5] = {4, 2, 2, 0, 0};
  int a = 0, b = 0;
  struct Row {
    const char* name;
    std::function<MRESULT(Ei*)> call;
    MRESULT onPlayback, onEditor;
  };
  const std::vector<Row> rows = {
      {"4", [&](Ei* s) { return Slot(editor_, s, 4, kZero, kZero); }, 0, ER_NOT_ALLOWED},
      {"14", [&](Ei* s) { return Slot(editor_, s, 14, kZero, kZero); }, 0, ER_NOT_ALLOWED},
      {"6 pair", [&](Ei* s) { return Slot(editor_, s, 6, (void*)&a, (void*)&b); }, 0, 0},
      {"6 one null", [&](Ei* s) { return Slot(editor_, s, 6, (void*)&a, kNull); },
       ER_NO_OBJECT, ER_NO_OBJECT},
      {"7 one null", [&](Ei* s) { return Slot(editor_, s, 7, kNull, (void*)&b); },
       ER_NO_OBJECT, ER_NO_OBJECT},
      {"8 no player", [&](Ei* s) { return Slot(editor_, s, 8, kZero, kZero); },
       ER_NOT_ALLOWED, ER_NOT_ALLOWED},
      {"9 null", [&](Ei* s) { return Slot(editor_, s, 9, kNull, kZero); }, ER_BAD_ARG,
       ER_BAD_ARG},
      // The status record, or the storyboard's information block (smaller than the record).
      {"9", [&](Ei* s) { return Slot(editor_, s, 9, (void*)&status, kZero); }, 0, 0},
      {"10 null", [&](Ei* s) { return Slot(editor_, s, 10, (const WCHAR*)nullptr, kZero); },
       ER_BAD_ARG, ER_BAD_ARG},
      {"11", [&](Ei* s) { return Slot(editor_, s, 11, kZero, kZero); }, 0, ER_NOT_ALLOWED},
      {"12", [&](Ei* s) { return Slot(editor_, s, 12, kZero, kZero); }, ER_NOT_ALLOWED,
       ER_NOT_ALLOWED},
      {"13 null value",
       [&](Ei* s) { return Slot(editor_, s, 13, (const WCHAR*)nullptr, words, &out); },
       ER_BAD_ARG, ER_BAD_ARG},
      {"13 null record",
       [&](Ei* s) { return Slot(editor_, s, 13, (const WCHAR*)u"\\o.mp4", (const uint32_t*)nullptr, &out); },
       ER_BAD_ARG, ER_BAD_ARG},
      {"13 null out",
       [&](Ei* s) { return Slot(editor_, s, 13, (const WCHAR*)u"\\o.mp4", words, kNoOut); },
       ER_BAD_ARG, ER_BAD_ARG},
      {"13 not current",
       [&](Ei* s) { return Slot(editor_, s, 13, (const WCHAR*)u"\\o.mp4", words, &out); },
       // An empty storyboard has nothing to save: the render chain's 2, mapped.
       ER_NOT_ALLOWED, MapEngineResult(2)},
      {"15", [&](Ei* s) { return Slot(editor_, s, 15, kNoOut); }, ER_NO_OBJECT, ER_NO_OBJECT},
      {"15 from playback", [&](Ei* s) { return s == playback_ ? Slot(editor_, s, 15, &out) : 0u; },
       ER_NOT_ALLOWED, 0},
      {"16 from editor", [&](Ei* s) { return s == editor_ ? Slot(editor_, s, 16, &out) : ER_NOT_ALLOWED; },
       ER_NOT_ALLOWED, ER_NOT_ALLOWED},
      {"17 null out", [&](Ei* s) { return Slot(editor_, s, 17, kZero, kNull); }, ER_BAD_ARG,
       ER_BAD_ARG},
      {"17 not a clip", [&](Ei* s) { return Slot(editor_, s, 17, kZero, (void*)&a); },
       ER_NOT_ALLOWED, ER_NOT_ALLOWED},
      {"18 null", [&](Ei* s) { return Slot(editor_, s, 18, (const OutputParams*)nullptr, kZero); },
       ER_BAD_ARG, ER_BAD_ARG},
      {"18", [&](Ei* s) { return Slot(editor_, s, 18, (const OutputParams*)&params, kZero); },
       0, 0},
      {"20 no player", [&](Ei* s) { return Slot(editor_, s, 20, kZero, kZero); },
       ER_NOT_ALLOWED, ER_NOT_ALLOWED},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.call(playback_), row.onPlayback) << "playback slot " << row.name;
    EXPECT_EQ(row.call(editor_), row.onEditor) << "editor slot " << row.name;
    // Every slot but the pair checks answers 0x800C9 for a null object.
    const std::string name = row.name;
    if (name.rfind("6", 0) && name.rfind("7", 0) && name.rfind("15 from", 0) &&
        name.rfind("16 from", 0)) {
      EXPECT_EQ(row.call(nullptr), ER_NO_OBJECT) << "null object, slot " << row.name;
    }
  }
}

TEST_F(SlotTable, QueryPlaybackAndBackToTheEditor) {
  Ei* preview = nullptr;
  ASSERT_EQ(Slot(editor_, editor_, 15, &preview), 0u);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->identifier, IID_PLAYBACK);
  Ei* back = nullptr;
  ASSERT_EQ(Slot(preview, preview, 16, &back), 0u);
  EXPECT_EQ(back, editor_);
  EXPECT_EQ(back->identifier, IID_EDITOR);
}

TEST_F(SlotTable, PreviewOpenedAndDroppedThroughTheEditor) {
  Ei* preview = nullptr;
  ASSERT_EQ(Slot(editor_, editor_, 57, kNoItem, 0u, 0u, 0u, &preview), 0u);
  ASSERT_EQ(preview, playback_);  // the owner's one playback record, now over the preview
  ASSERT_NE(preview->impl, nullptr);
  EXPECT_EQ(preview->impl->origin, uint32_t(IID_EDITOR));
  ASSERT_EQ(Slot(editor_, editor_, 59), 0u);
  // The record lets go of the dropped object: its slots answer 0x800C9.
  EXPECT_EQ(preview->impl, nullptr);
  EXPECT_EQ(Slot(preview, preview, 24), ER_NO_OBJECT);
  EXPECT_EQ(Slot(editor_, editor_, 59), 0u);  // nothing left to drop
}

// ---- Playback slots ----

// Every playback slot called through a null object and through an editor object.
std::vector<std::function<MRESULT(Ei* table, Ei* self)>> PlaybackCalls() {
  static uint32_t word = 0;
  static uint8_t byte = 0;
  return {
      [](Ei* t, Ei* s) { return Slot(t, s, 21, PlaybackCallback(OnEvent), kNull); },
      [](Ei* t, Ei* s) { return Slot(t, s, 22, 1u); },
      [](Ei* t, Ei* s) { return Slot(t, s, 23); },
      [](Ei* t, Ei* s) { return Slot(t, s, 24); },
      [](Ei* t, Ei* s) { return Slot(t, s, 25); },
      [](Ei* t, Ei* s) { return Slot(t, s, 26, 10u); },
      [](Ei* t, Ei* s) { Ei* o = nullptr; return Slot(t, s, 27, uint32_t(IID_CLIP), &o); },
      [](Ei* t, Ei* s) { return Slot(t, s, 28, 1u, (const uint32_t*)&word); },
      [](Ei* t, Ei* s) { return Slot(t, s, 29, 1u); },
      [](Ei* t, Ei* s) { return Slot(t, s, 30, &byte, &word, 1u, &word, &word); },
      [](Ei* t, Ei* s) { return Slot(t, s, 31, 1u, kZero); },
      [](Ei* t, Ei* s) { return Slot(t, s, 32, 1u, &word); },
  };
}

TEST_F(SlotTable, PlaybackSlotsCheckTheirObject) {
  const auto calls = PlaybackCalls();
  for (size_t i = 0; i < calls.size(); ++i) {
    const uint32_t slot = uint32_t(21 + i);
    // 21-26, 28 and 29 answer a null interface object with 0x80003, the others 0x800C9.
    const bool badArg = slot <= 26 || slot == 28 || slot == 29;
    EXPECT_EQ(calls[i](playback_, nullptr), badArg ? ER_BAD_ARG : ER_NO_OBJECT) << slot;
    EXPECT_EQ(calls[i](playback_, editor_), ER_NO_OBJECT) << "wrong interface, slot " << slot;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SlotTable, PlaybackSlotsBeforeAnOpen) {
  EXPECT_EQ(Slot(playback_, playback_, 23), MapEngineResult(5));  // not opened
  EXPECT_EQ(Slot(playback_, playback_, 21, PlaybackCallback(nullptr), kNull), ER_BAD_ARG);
  EXPECT_EQ(Slot(playback_, playback_, 21, PlaybackCallback(OnEvent), kNull), ER_NOT_ALLOWED);
  // Opened once, though without player: the player's slots are refused.
  EXPECT_EQ(Slot(playback_, playback_, 23), ER_NOT_ALLOWED);
  EXPECT_EQ(Slot(playback_, playback_, 24), ER_NOT_ALLOWED);
  EXPECT_EQ(Slot(playback_, playback_, 26, 5u), ER_NOT_ALLOWED);
  uint32_t answer = 0;
  EXPECT_EQ(Slot(playback_, playback_, 32, 1u, &answer), ER_NOT_ALLOWED);
}

TEST_F(SlotTable, PlaybackSlotsDriveThePlayer) {
  OpenPlayback(0);
  struct Row {
    std::function<MRESULT()> call;
    MRESULT expected;
    std::vector<std::string> calls;
  };
  const uint32_t second = 1;
  uint32_t answer = 0;
  Script().queryAnswer = 77;
  Ei* clip = nullptr;
  const std::vector<Row> rows = {
      {[&] { return Slot(playback_, playback_, 22, 1u); }, 0, {"set 1000004=2,2"}},
      {[&] { return Slot(playback_, playback_, 22, 2u); }, 0, {"set 1000004=2,4"}},
      {[&] { return Slot(playback_, playback_, 22, 3u); }, 0, {"set 1000004=2,-2"}},
      {[&] { return Slot(playback_, playback_, 22, 4u); }, 0, {"set 1000004=2,-4"}},
      {[&] { return Slot(playback_, playback_, 22, 7u); }, 0, {"set 1000004=0,0"}},
      {[&] { return Slot(playback_, playback_, 23); }, 0, {"play"}},
      {[&] { return Slot(playback_, playback_, 24); }, 0, {"pause"}},
      {[&] { return Slot(playback_, playback_, 25); }, 0, {"stop"}},
      {[&] { return Slot(playback_, playback_, 26, 1234u); }, 0, {"seek 1234"}},
      {[&] { return Slot(playback_, playback_, 27, 0x91080300u, &clip); }, ER_BAD_ARG, {}},
      {[&] { return Slot(playback_, playback_, 28, 70u, (const uint32_t*)nullptr); }, ER_BAD_ARG,
       {}},
      {[&] { return Slot(playback_, playback_, 28, 70u, &second); }, 0, {"volume 70"}},
      {[&] { return Slot(playback_, playback_, 29, 0u); }, 0, {"set 1000008=2"}},
      {[&] { return Slot(playback_, playback_, 29, 1u); }, 0, {"set 1000008=1"}},
      {[&] { return Slot(playback_, playback_, 29, 2u); }, 0, {"set 1000008=4"}},
      {[&] { return Slot(playback_, playback_, 29, 3u); }, ER_UNSUPPORTED, {}},
      {[&] { return Slot(playback_, playback_, 31, 1u, kZero); }, 0, {"set 9000003=0"}},
      {[&] { return Slot(playback_, playback_, 31, 0u, kZero); }, 0, {"set 9000003=1"}},
      {[&] { return Slot(playback_, playback_, 32, 5u, &answer); }, 0, {"query 5"}},
      {[&] { return Slot(playback_, playback_, 8, kZero, kZero); }, 0, {"refresh"}},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].call(), rows[i].expected) << "row " << i;
    EXPECT_EQ(Calls(), rows[i].calls) << "row " << i;
  }
  EXPECT_EQ(answer, 77u);
  EXPECT_EQ(static_cast<PlaybackObject*>(playback_->impl)->playRateMode, 7u);
  uint32_t option = 0;
  playback_->session->options->GetParameter(kParamVolume, &option);
  EXPECT_EQ(option, 1u);
  // A refusal of the player is 0x80002.
  Script().seekResults = {3};
  EXPECT_EQ(Slot(playback_, playback_, 26, 1u), ER_NOT_ALLOWED);
}

TEST_F(SlotTable, GrabFrameRoundsAndChecksTheRoundedSize) {
  OpenPlayback(0);
  uint32_t size = 1000, width = 8, height = 8;
  std::vector<uint8_t> buffer(2000);
  EXPECT_EQ(Slot(playback_, playback_, 30, buffer.data(), &size, 1u, &width, &height),
            ER_NOT_ALLOWED);  // no picture state yet
  player_double::Report(kPlayerPaused, 100);
  EXPECT_EQ(Slot(playback_, playback_, 30, buffer.data(), &size, 2u, &width, &height),
            ER_BAD_ARG);
  EXPECT_EQ(Slot(playback_, playback_, 30, (uint8_t*)nullptr, &size, 1u, &width, &height),
            ER_BAD_ARG);

  // Sizes are rounded down to multiples of 4, at least 4; the buffer must hold the rounded
  // picture. A size of 0 stands for a buffer sized for the request as asked.
  struct Case {
    uint32_t w, h, format, size;
    MRESULT expected;
    uint32_t outW, outH, outSize;
  };
  const Case cases[] = {
      {1, 1, 1, 0, ER_BUFFER_TOO_SMALL, 1, 1, 4},
      {3, 2, 1, 0, ER_BUFFER_TOO_SMALL, 3, 2, 24},
      {5, 5, 1, 0, 0, 4, 4, 48},  // 80 bytes asked: the 4 x 4 picture fits
      {1, 1, 42, 0, ER_BUFFER_TOO_SMALL, 1, 1, 4},
      {3, 2, 42, 0, ER_BUFFER_TOO_SMALL, 3, 2, 24},
      {5, 5, 42, 0, 0, 4, 4, 64},
      {1, 1, 1, 47, ER_BUFFER_TOO_SMALL, 1, 1, 47},
      {1, 1, 1, 48, 0, 4, 4, 48},
      {5, 5, 42, 63, ER_BUFFER_TOO_SMALL, 5, 5, 63},
      {18, 8, 42, 16 * 4 * 8, 0, 16, 8, 16 * 4 * 8},
      {18, 8, 42, 16 * 4 * 8 - 1, ER_BUFFER_TOO_SMALL, 18, 8, 16 * 4 * 8 - 1},
      {18, 6, 1, 48 * 4, 0, 16, 4, 48 * 4},
  };
  for (const Case& c : cases) {
    // The buffer is exactly the size given, followed by a guard that must stay untouched.
    const uint32_t asked =
        c.size ? c.size : (c.w * (c.format == 1 ? 3 : 4) * 8 + 31) / 32 * 4 * c.h;
    std::vector<uint8_t> exact(asked + 16, 0xEE);
    uint32_t sz = asked, w = c.w, h = c.h;
    EXPECT_EQ(Slot(playback_, playback_, 30, exact.data(), &sz, c.format, &w, &h), c.expected)
        << c.w << "x" << c.h << " in " << c.size;
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
    EXPECT_EQ(sz, c.outSize);
    for (uint32_t i = asked; i < asked + 16; ++i)
      ASSERT_EQ(exact[i], 0xEE) << "written past the buffer: " << c.w << "x" << c.h;
    if (c.expected) continue;
    // The player's 24-bit picture, widened to 32 bits for format 42.
    const uint32_t pixel = c.format == 1 ? 3 : 4, row = (w * pixel * 8 + 31) / 32 * 4;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        for (uint32_t ch = 0; ch < 3; ++ch)
          ASSERT_EQ(exact[y * row + pixel * x + ch], player_double::GrabByte(x, y, ch));
        if (pixel == 4) {
          ASSERT_EQ(exact[y * row + 4 * x + 3], 0);
        }
      }
  }
  Calls();
  Script().grabResult = 4;
  size = 1000;
  width = height = 8;
  EXPECT_EQ(Slot(playback_, playback_, 30, buffer.data(), &size, 1u, &width, &height),
            ER_NOT_ALLOWED);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"grab 8x8 192 256"}));
}

// ---- Output slots and slot 13, against the doubles ----

class OutputSlots : public SlotTable {
 protected:
  void SetUp() override {
    doubles::Install();
    SlotTable::SetUp();
  }
  void TearDown() override {
    SlotTable::TearDown();
    EXPECT_EQ(doubles::Rec().live, 0);
    doubles::Uninstall();
  }
};

MRESULT OnOutputEvent(const uint32_t*, void*) { return 0; }

TEST_F(OutputSlots, OpenOutputAppliesTheRequestAndTheOutputSlotsForward) {
  const uint32_t request[5] = {4, 2, 2, 0, 1000000};
  Ei* output = nullptr;
  doubles::Rec().Take();
  ASSERT_EQ(Slot(editor_, editor_, 13, (const WCHAR*)u"\\w.mp4", request, &output), 0u);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->identifier, IID_OUTPUT);
  const std::vector<std::string> calls = doubles::Rec().Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "output1.ApplyOutput(\\w.mp4,4,2,2,0,1000000)");

  EXPECT_EQ(Slot(output, output, 21, OutputCallback(nullptr), kNull), ER_BAD_ARG);
  EXPECT_EQ(Slot(output, output, 21, OutputCallback(OnOutputEvent), kNull), 0u);
  EXPECT_EQ(Slot(output, output, 22, 5u), 0u);
  EXPECT_EQ(Slot(output, output, 23, 2u, kZero), 0u);
  EXPECT_EQ(doubles::Rec().Take(),
            (std::vector<std::string>{"output1.SetCallback(callback)", "output1.StartRender(5)",
                                      "output1.StopRender(2)"}));
  // Null object and wrong interface.
  EXPECT_EQ(Slot(output, nullptr, 22, 5u), ER_NO_OBJECT);
  EXPECT_EQ(Slot(output, editor_, 23, 1u, kZero), ER_NO_OBJECT);
  EXPECT_EQ(Slot(output, playback_, 21, OutputCallback(OnOutputEvent), kNull), ER_NO_OBJECT);

  // A refused request gives the output object back.
  doubles::Rec().failures["output.ApplyOutput"] = 0x80003;
  Ei* again = nullptr;
  EXPECT_EQ(Slot(editor_, editor_, 13, (const WCHAR*)u"\\w.mp4", request, &again), ER_BAD_ARG);
  EXPECT_EQ(again, nullptr);
  const std::vector<std::string> refused = doubles::Rec().Take();
  EXPECT_EQ(refused.back(), "output2.Destroy");
}

}  // namespace

namespace {

// ---- Step commands: playback slot 5 through the factory, and the edit step ----

TEST_F(SlotTable, PlaybackStepCommandsUseTheSettingsSteps) {
  WCHAR folder[] = u"\\";
  const EngineParamRecord settings = {folder, 1000, 10, nullptr, 50, 0, 2, 4, nullptr, 0};
  ASSERT_EQ(playback_->session->options->SetParameter(kParamRecord, &settings), 0u);
  OpenPlayback(kPlayerPaused);
  struct Case {
    uint32_t playerState, position, volume;
    uint32_t command;
    MRESULT expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {kPlayerPaused, 500, 50, 0, 0, {"seek 0"}},
      {kPlayerPaused, 2500, 50, 0, 0, {"seek 1500"}},
      {kPlayerPaused, 2500, 50, 1, 0, {"seek 3500"}},
      {kPlayerPaused, 8500, 50, 1, 0, {"seek 8999"}},
      {kPlayerPaused, 8999, 50, 1, 0, {"seek 8999"}},
      {kPlayerPaused, 9000, 50, 1, ER_NOT_ALLOWED, {}},  // at the end
      {kPlayerStopped, 5000, 50, 1, 0, {"seek 1000"}},   // stopped counts as 0
      {kPlayerStopped, 5000, 50, 0, 0, {"seek 0"}},
      {kPlayerPaused, 0, 50, 2, 0, {"volume 60"}},
      {kPlayerPaused, 0, 95, 2, 0, {"volume 100"}},
      {kPlayerPaused, 0, 5, 3, 0, {"volume 0"}},
      {kPlayerPaused, 0, 50, 3, 0, {"volume 40"}},
      {kPlayerPaused, 0, 50, 4, 0, {"set 9000003=1"}},
      {kPlayerPaused, 0, 50, 5, 0, {"set 9000003=0"}},
      {kPlayerPaused, 0, 50, 8, ER_NOT_ALLOWED, {}},
      {kPlayerPaused, 0, 50, 0xFFFFFFFF, ER_NOT_ALLOWED, {}},
  };
  for (const Case& c : cases) {
    player_double::Report(c.playerState, c.position);
    Script().volume = c.volume;
    Calls();
    EXPECT_EQ(Slot(playback_, playback_, 5, uintptr_t(c.command), kZero), c.expected)
        << c.command << " at " << c.position;
    EXPECT_EQ(Calls(), c.calls) << c.command << " at " << c.position;
  }
}

class EditorDouble : public EditPosition {
 public:
  MRESULT GetEditPosition(uint32_t* p) override {
    *p = position;
    return hasItem ? MRESULT(0) : ER_NOT_ALLOWED;
  }
  MRESULT GetEditDuration(uint32_t* d) override {
    *d = duration;
    return 0;
  }
  MRESULT SetEditPosition(uint32_t p, uint32_t flag) override {
    set.push_back(std::to_string(p) + "/" + std::to_string(flag));
    return 0;
  }
  uint32_t position = 0, duration = 6000;
  bool hasItem = true;
  std::vector<std::string> set;
};

TEST(EditStep, MovesTheEditorsPositionBySeekSteps) {
  EngineParameters* settings = EngineParameters::Create();
  ASSERT_NE(settings, nullptr);
  const EngineParamRecord record = {nullptr, 1000, 10, nullptr, 50, 0, 2, 4, nullptr, 0};
  ASSERT_EQ(settings->SetParameter(kParamRecord, &record), 0u);
  EditStepCommand step(settings);
  EditorDouble editor;
  const struct {
    uint32_t position;
    int32_t command;
    const char* set;
  } cases[] = {{2500, 0, "1500/1"}, {600, 0, "0/1"}, {2500, 1, "3500/1"}, {5500, 1, "6000/1"}};
  for (const auto& c : cases) {
    editor.position = c.position;
    editor.set.clear();
    EXPECT_EQ(step.Execute(&editor, c.command), 0u);
    EXPECT_EQ(editor.set, std::vector<std::string>{c.set});
  }
  editor.set.clear();
  EXPECT_EQ(step.Execute(&editor, 2), 0u);  // other commands do nothing
  EXPECT_TRUE(editor.set.empty());
  editor.hasItem = false;
  EXPECT_EQ(step.Execute(&editor, 0), ER_NOT_ALLOWED);
  EXPECT_EQ(EditStepCommand(nullptr).Execute(&editor, 0), ER_NOT_ALLOWED);  // no settings
  EXPECT_EQ(StepCommand(settings).Execute(&editor, 0), ER_NOT_ALLOWED);     // the base
  settings->Destroy(1);
}

}  // namespace
