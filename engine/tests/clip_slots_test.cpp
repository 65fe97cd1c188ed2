// The clip interface's slots over the video edit session: every slot's object check, the
// argument checks, the forwarding of each slot, and the way to the clip interface from the
// playback and editor interfaces and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/entry_points.h"
#include "engine/interface.h"
#include "engine/parameters.h"
#include "engine/result.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/player_double.h"
#include "engine/tests/shell_manager.h"
#include "platform/component.h"

namespace {

typedef EngineInterface Ei;
using shell::Slot;

// Each clip slot called with its own argument types and arguments that pass the checks.
constexpr uintptr_t zero = 0;

std::vector<std::pair<uint32_t, std::function<MRESULT(Ei*, Ei*)>>> ClipCalls() {
  typedef std::function<MRESULT(Ei*, Ei*)> F;
  static uint32_t w = 0;
  static SubtitleStyle style{};
  static SubtitleInfo info{};
  static WCHAR buffer[8];
  static const uint8_t pcm[4] = {};
  static ClipEditCallback callback = [](const PlayerStatus*, void*) {};
  std::vector<std::pair<uint32_t, F>> calls = {
      {21, [](Ei* t, Ei* s) { return Slot(t, s, 21, callback, (void*)nullptr); }},
      {22, [](Ei* t, Ei* s) { return Slot(t, s, 22, 3u); }},
      {23, [](Ei* t, Ei* s) { return Slot(t, s, 23, 1u); }},
      {24, [](Ei* t, Ei* s) { return Slot(t, s, 24, 1u, 100u); }},
      {25, [](Ei* t, Ei* s) { return Slot(t, s, 25, (const WCHAR*)u"a", (const SubtitleStyle*)&style); }},
      {26, [](Ei* t, Ei* s) { return Slot(t, s, 26, 1u); }},
      {27, [](Ei* t, Ei* s) { return Slot(t, s, 27); }},
      {28, [](Ei* t, Ei* s) { return Slot(t, s, 28); }},
      {29, [](Ei* t, Ei* s) { return Slot(t, s, 29, buffer, &w, &info); }},
      {30, [](Ei* t, Ei* s) { return Slot(t, s, 30, (const WCHAR*)u"\\x.wav", zero); }},
      {31, [](Ei* t, Ei* s) { return Slot(t, s, 31, zero, 0u); }},
      {32, [](Ei* t, Ei* s) { return Slot(t, s, 32, pcm, 4u); }},
      {33, [](Ei* t, Ei* s) { return Slot(t, s, 33, 1u); }},
      {34, [](Ei* t, Ei* s) { return Slot(t, s, 34, &w); }},
      {35, [](Ei* t, Ei* s) { return Slot(t, s, 35, 1u); }},
      {36, [](Ei* t, Ei* s) { return Slot(t, s, 36); }},
      {37, [](Ei* t, Ei* s) { return Slot(t, s, 37); }},
      {38, [](Ei* t, Ei* s) { return Slot(t, s, 38, zero, zero); }},
      {39, [](Ei* t, Ei* s) { return Slot(t, s, 39, zero, zero); }},
      {40, [](Ei* t, Ei* s) { return Slot(t, s, 40, zero, zero); }},
      {41, [](Ei* t, Ei* s) { return Slot(t, s, 41, 176u, 144u, 0u, 15000u); }},
      {42, [](Ei* t, Ei* s) { return Slot(t, s, 42, 100u); }},
      {43, [](Ei* t, Ei* s) { return Slot(t, s, 43, (const WCHAR*)u"a", (const SubtitleStyle*)&style); }},
      {44, [](Ei* t, Ei* s) { return Slot(t, s, 44, 0u, &w, &w); }},
  };
  return calls;
}

class ClipSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    player_double::Script() = player_double::PlayerScript();
    player_double::Script().clipInfo = {0, 10000, 176, 144, 384000, 50, 1, 1};
    root_ = shell::MakeDeviceRoot("clipslots");
    ASSERT_FALSE(root_.empty());
    ASSERT_NE(manager_ = shell::MakeManager(), nullptr);
    ASSERT_NE(editor_ = shell::Request(manager_, IID_EDITOR), nullptr);
    ASSERT_NE(playback_ = shell::Request(manager_, IID_PLAYBACK), nullptr);
    ASSERT_EQ(Slot(playback_, playback_, 10, (const WCHAR*)u"\\clip.mp4", uintptr_t(0)), 0u);
    ASSERT_EQ(Slot(playback_, playback_, 27, uint32_t(IID_CLIP), &clip_), 0u);
    ASSERT_NE(clip_, nullptr);
    EXPECT_EQ(clip_->identifier, IID_CLIP);
  }
  void TearDown() override {
    if (clip_) {
      EXPECT_EQ(Slot(clip_, clip_, kSlotRelease), 0u);
    }
    CompMgr::Destroy(manager_);
    std::filesystem::remove_all(root_);
  }
  ClipEditInfo Info() {
    ClipEditInfo info{};
    EXPECT_EQ(Slot(clip_, clip_, 9, &info, uintptr_t(0)), 0u);
    return info;
  }

  std::string root_;
  CompManager* manager_ = nullptr;
  Ei* editor_ = nullptr;
  Ei* playback_ = nullptr;
  Ei* clip_ = nullptr;
};

TEST_F(ClipSlots, EverySlotChecksItsObject) {
  for (const auto& [slot, call] : ClipCalls()) {
    EXPECT_EQ(call(clip_, nullptr), ER_NO_OBJECT) << "null object, slot " << slot;
    EXPECT_EQ(call(clip_, editor_), ER_NO_OBJECT) << "wrong interface, slot " << slot;
  }
  EXPECT_EQ(ClipCalls().size(), 24u);
}

TEST_F(ClipSlots, ArgumentChecks) {
  SubtitleStyle style{};
  SubtitleInfo info{};
  WCHAR buffer[8];
  uint32_t w = 8;
  const WCHAR* none = nullptr;
  const uintptr_t zero = 0;
  struct Case {
    const char* what;
    std::function<MRESULT()> call;
    MRESULT expected;
  } cases[] = {
      {"21 no callback", [&] { return Slot(clip_, clip_, 21, (ClipEditCallback) nullptr, (void*)nullptr); }, ER_BAD_ARG},
      {"25 empty text", [&] { return Slot(clip_, clip_, 25, (const WCHAR*)u"", (const SubtitleStyle*)&style); }, ER_BAD_ARG},
      {"25 no style", [&] { return Slot(clip_, clip_, 25, (const WCHAR*)u"a", (const SubtitleStyle*)nullptr); }, ER_BAD_ARG},
      {"29 no length", [&] { return Slot(clip_, clip_, 29, buffer, (uint32_t*)nullptr, &info); }, ER_BAD_ARG},
      {"29 no info", [&] { return Slot(clip_, clip_, 29, buffer, &w, (SubtitleInfo*)nullptr); }, ER_BAD_ARG},
      {"30 no name", [&] { return Slot(clip_, clip_, 30, none, zero); }, ER_BAD_ARG},
      {"32 no data", [&] { return Slot(clip_, clip_, 32, (const uint8_t*)nullptr, 4u); }, ER_BAD_ARG},
      {"32 no count", [&] { return Slot(clip_, clip_, 32, (const uint8_t*)buffer, 0u); }, ER_BAD_ARG},
      {"34 no out", [&] { return Slot(clip_, clip_, 34, (uint32_t*)nullptr); }, ER_BAD_ARG},
      {"43 no style", [&] { return Slot(clip_, clip_, 43, (const WCHAR*)u"a", (const SubtitleStyle*)nullptr); }, ER_BAD_ARG},
      {"44 no end", [&] { return Slot(clip_, clip_, 44, 0u, &w, (uint32_t*)nullptr); }, ER_BAD_ARG},
      {"17 no out", [&] { return Slot(clip_, clip_, 17, zero, (void*)nullptr); }, ER_BAD_ARG},
      {"17 on the editor", [&] { return Slot(editor_, editor_, 17, zero, (void*)&w); }, ER_NOT_ALLOWED},
      {"24 outside mode 3", [&] { return Slot(clip_, clip_, 24, 1u, 100u); }, ER_NOT_FOUND},
      {"32 not recording", [&] { return Slot(clip_, clip_, 32, (const uint8_t*)buffer, 4u); }, ER_NOT_FOUND},
      {"12 nothing to undo", [&] { return Slot(clip_, clip_, 12, zero, zero); }, ER_NOT_FOUND},
      {"41 fps above the source", [&] { return Slot(clip_, clip_, 41, 176u, 144u, 0u, 30000u); }, ER_NOT_ALLOWED},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST_F(ClipSlots, SlotsForwardToTheSession) {
  const uintptr_t zero = 0;
  // 23: the end mark; 42: set it, with undo; 11 and 12: undo it.
  ASSERT_EQ(Slot(clip_, clip_, 23, 0u), 0u);
  EXPECT_EQ(Info().markMode, uint32_t(kMarkEnd));
  ASSERT_EQ(Slot(clip_, clip_, 42, 8000u), 0u);
  EXPECT_EQ(Info().endMark, 8000u);
  uint32_t can = 0;
  ASSERT_EQ(Slot(clip_, clip_, 11, &can, zero), 0u);
  EXPECT_EQ(can, 1u);
  ASSERT_EQ(Slot(clip_, clip_, 12, zero, zero), 0u);
  EXPECT_EQ(Info().endMark, 10000u);
  // 22: the current position; 24: the start mark taken there.
  ASSERT_EQ(Slot(clip_, clip_, 22, 3u), 0u);
  ASSERT_EQ(Slot(clip_, clip_, 42, 1500u), 0u);
  ASSERT_EQ(Slot(clip_, clip_, 24, 1u, 1500u), 0u);
  EXPECT_EQ(Info().startMark, 1500u);
  // 25 and 26: a subtitle; 34 and 44: its count and times; 43: replaced; 29: read back.
  SubtitleStyle style{};
  ASSERT_EQ(Slot(clip_, clip_, 25, (const WCHAR*)u"hi", (const SubtitleStyle*)&style), 0u);
  ASSERT_EQ(Slot(clip_, clip_, 26, 0u), 0u);
  uint32_t count = 0, begin = 0, end = 0;
  ASSERT_EQ(Slot(clip_, clip_, 34, &count), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(Slot(clip_, clip_, 44, 0u, &begin, &end), 0u);
  EXPECT_EQ(begin, 1500u);
  EXPECT_EQ(end, 10000u);
  EXPECT_EQ(Slot(clip_, clip_, 44, 1u, &begin, &end), ER_NO_OBJECT);
  ASSERT_EQ(Slot(clip_, clip_, 42, 2000u), 0u);
  ASSERT_EQ(Slot(clip_, clip_, 43, (const WCHAR*)u"ho", (const SubtitleStyle*)&style), 0u);
  WCHAR text[8];
  uint32_t length = 8;
  SubtitleInfo info{};
  ASSERT_EQ(Slot(clip_, clip_, 29, text, &length, &info), 0u);
  EXPECT_EQ(std::u16string(text), u"ho");
  // 41: output values; 17: the duration for a size.
  ASSERT_EQ(Slot(clip_, clip_, 41, 176u, 144u, 200000u, 15000u), 0u);
  const ClipEditInfo now = Info();
  uint32_t duration = 0;
  ASSERT_EQ(Slot(clip_, clip_, 17, uintptr_t(now.sizeEstimate), (void*)&duration), 0u);
  EXPECT_EQ(duration, now.outputDurationMs);
  // 38: video off; 4: reset brings the whole source back.
  ASSERT_EQ(Slot(clip_, clip_, 38, zero, zero), 0u);
  ASSERT_EQ(Slot(clip_, clip_, 4, zero, zero), 0u);
  EXPECT_EQ(Info().startMark, 0u);
}

// Slot 5: the step keys move whichever mark the position control edits, by the seek step of
// the settings, within the clip; each step can be undone.
TEST_F(ClipSlots, StepKeysMoveTheActiveMark) {
  const uintptr_t zero = 0;
  WCHAR folder[] = u"\\";
  const EngineParamRecord settings = {folder, 1500, 10, nullptr, 50, 0, 2, 4, nullptr, 0};
  ASSERT_EQ(EngineSetTempDir(editor_, &settings), 0u);
  auto step = [&](uint32_t command) { return Slot(clip_, clip_, 5, uintptr_t(command), zero); };
  struct Case {
    uint32_t mode;  // slot 22's value
    uint32_t command;
    MRESULT result;
    uint32_t start, end, position;
  } cases[] = {
      {kMarkStart, 1, 0, 1500, 10000, 1500},   // the start mark forward (the position kept within)
      {kMarkStart, 0, 0, 0, 10000, 1500},      // and back
      {kMarkStart, 0, 0, 0, 10000, 1500},      // not below 0
      {kMarkEnd, 1, 0, 0, 10000, 1500},        // at most the clip's duration
      {kMarkEnd, 0, 0, 0, 8500, 1500},         // the end mark back
      {kMarkCurrent, 1, 0, 0, 8500, 3000},     // the current position forward
      {kMarkCurrent, 7, 0, 0, 8500, 3000},     // other commands do nothing
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Slot(clip_, clip_, 22, c.mode), 0u);
    EXPECT_EQ(step(c.command), c.result) << c.mode << "/" << c.command;
    const ClipEditInfo info = Info();
    EXPECT_EQ(info.startMark, c.start) << c.mode << "/" << c.command;
    EXPECT_EQ(info.endMark, c.end) << c.mode << "/" << c.command;
    EXPECT_EQ(info.position, c.position) << c.mode << "/" << c.command;
  }
  // The start mark cannot pass the end mark: the step is refused and nothing moves.
  ASSERT_EQ(Slot(clip_, clip_, 22, uint32_t(kMarkStart)), 0u);
  ASSERT_EQ(Slot(clip_, clip_, 42, 8000u), 0u);
  EXPECT_EQ(step(1), ER_NOT_ALLOWED);
  EXPECT_EQ(Info().startMark, 8000u);
  // The last step is taken back by undo.
  ASSERT_EQ(step(0), 0u);
  EXPECT_EQ(Info().startMark, 6500u);
  ASSERT_EQ(Slot(clip_, clip_, 12, zero, zero), 0u);
  EXPECT_EQ(Info().startMark, 8000u);
}

// Slot 18: the descriptor goes to the session's preview player at once and at each open.
TEST_F(ClipSlots, TheDescriptorReachesThePreviewsPlayer) {
  const uintptr_t zero = 0;
  EXPECT_EQ(Slot(clip_, clip_, 18, (const OutputParams*)nullptr, zero), ER_BAD_ARG);
  OutputParams params{};
  params.window = reinterpret_cast<HWND>(uintptr_t(0x10));
  params.rect = RECT{8, 16, 168, 136};
  player_double::Calls();
  ASSERT_EQ(Slot(clip_, clip_, 18, (const OutputParams*)&params, zero), 0u);
  EXPECT_EQ(player_double::Calls(), std::vector<std::string>{"set 9000001=8,16,168,136"});
  ClipEditCallback callback = [](const PlayerStatus*, void*) {};
  ASSERT_EQ(Slot(clip_, clip_, 21, callback, (void*)nullptr), 0u);
  const std::vector<std::string> opened = player_double::Calls();
  const auto open = std::find_if(opened.begin(), opened.end(),
                                 [](const std::string& c) { return c.rfind("open", 0) == 0; });
  ASSERT_NE(open, opened.end());
  EXPECT_NE(std::find(open, opened.end(), "set 9000001=8,16,168,136"), opened.end());


  // A player that refuses the display record: 0x80001, the descriptor kept for the next open.
  player_double::Script().refusedParam = 0x9000001;
  params.rect = RECT{0, 0, 176, 144};
  EXPECT_EQ(Slot(clip_, clip_, 18, (const OutputParams*)&params, zero), ER_NOT_FOUND);
  EXPECT_EQ(clip_->impl->outputParams.rect.right, 176);
  EXPECT_EQ(Slot(clip_, clip_, 21, callback, (void*)nullptr), ER_NOT_ALLOWED);
  player_double::Script().refusedParam = 0;
  EXPECT_EQ(Slot(clip_, clip_, 21, callback, (void*)nullptr), 0u);
}

TEST_F(ClipSlots, DerivationsAndTheirRefusals) {
  // SetUp reached this clip session from a playback object playing a file.
  EXPECT_EQ(clip_->impl->origin, IID_PLAYBACK);
  EngineInterface* other = nullptr;
  EXPECT_EQ(Slot(playback_, playback_, 27, uint32_t(IID_EDITOR), &other), ER_BAD_ARG);
  EXPECT_EQ(Slot(playback_, playback_, 27, uint32_t(IID_CLIP), &other), ER_NOT_ALLOWED)
      << "one clip session at a time";
  EXPECT_EQ(Slot(clip_, clip_, 16, &other), ER_NOT_ALLOWED) << "only from a playback interface";
  EXPECT_EQ(Slot(clip_, clip_, kSlotQueryInterface, uint32_t(IID_CLIP), (void*)nullptr, &other),
            ER_NOT_ALLOWED);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
