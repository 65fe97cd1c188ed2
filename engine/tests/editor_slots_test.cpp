// The editor interface's slot table: every slot's object check (null object, wrong interface),
// then each slot's argument checks and mapped result on a storyboard of two photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/interface.h"
#include "engine/playback_object.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/storyboard_session.h"
#include "engine/tests/player_double.h"
#include "engine/tests/shell_manager.h"
#include "platform/component.h"
#include "winapi/kernel/testing.h"

namespace {

// Checks the editor's slots one call at a time, on photos written by the tests and with a player
// double in place of a real player. EditorCalls supplies one harmless call per slot, which the
// first test aims at a null object and at a foreign interface. The second test runs a table of
// refused and accepted calls in order on one storyboard, then looks at what the accepted ones left
// behind. The remaining tests follow single features through several slots: describing an item's
// source, the information block and the transition preview.
typedef EngineInterface Ei;
typedef ClipItem Item;

using shell::Slot;

// Slot deduces its parameter types, and a bare nullptr would be passed as std::nullptr_t. These
// constants give the null its proper pointer type.
Item* const kNullItem = nullptr;
uint32_t* const kNullWord = nullptr;
constexpr uintptr_t kZeroArg = 0;

// Each editor slot called with its own argument types and no arguments to speak of.
std::vector<std::pair<uint32_t, std::function<MRESULT(Ei*, Ei*)>>> EditorCalls() {
  // The first argument supplies the slot table and the second is the object handed to the method,
  // so a test can reach the editor's code with an object that is not an editor.
  typedef std::function<MRESULT(Ei*, Ei*)> F;
  // The lambdas capture nothing and run after this function has returned, so what they point at
  // needs static storage. The calls share these variables and nothing resets them in between.
  static uint32_t w = 0;
  static StoryboardOutput output{};
  static StoryboardSound sound{};
  static TextDescription text{};
  static EffectDescription effect{};
  static EffectEntry entry{};
  static Item* item = nullptr;
  static Ei* ei = nullptr;
  int32_t* i32 = nullptr;
  // One row for each slot from 21 to 96. Several rows pass arguments the slot would refuse by
  // itself, which shows that the object is checked first: slot 38 with null data answers
  // ER_BAD_ARG on a real editor, but must answer ER_NO_OBJECT in the object test.
  std::vector<std::pair<uint32_t, F>> calls = {
      {21, [](Ei* t, Ei* s) { return Slot(t, s, 21, (void*)&w, (void*)nullptr); }},
      {22, [](Ei* t, Ei* s) { return Slot(t, s, 22, (const StoryboardOutput*)&output); }},
      {23, [](Ei* t, Ei* s) { return Slot(t, s, 23, &output); }},
      {24, [](Ei* t, Ei* s) { return Slot(t, s, 24, &w); }},
      {25, [](Ei* t, Ei* s) { return Slot(t, s, 25, &w); }},
      {26, [](Ei* t, Ei* s) { return Slot(t, s, 26, 2u, &item); }},
      {27, [](Ei* t, Ei* s) { return Slot(t, s, 27, kNullItem); }},
      {28, [](Ei* t, Ei* s) { return Slot(t, s, 28, kNullItem); }},
      {29, [](Ei* t, Ei* s) { return Slot(t, s, 29, 0u, kNullItem); }},
      {30, [](Ei* t, Ei* s) { return Slot(t, s, 30, kNullItem); }},
      {31, [](Ei* t, Ei* s) { return Slot(t, s, 31); }},
      {32, [](Ei* t, Ei* s) { return Slot(t, s, 32, 0u, &item); }},
      {33, [](Ei* t, Ei* s) { return Slot(t, s, 33, kNullItem, &w); }},
      {34, [](Ei* t, Ei* s) { return Slot(t, s, 34, &w); }},
      {35, [](Ei* t, Ei* s) { return Slot(t, s, 35, 0u); }},
      {36, [](Ei* t, Ei* s) { return Slot(t, s, 36, 0u, kNullItem); }},
      {37, [](Ei* t, Ei* s) { return Slot(t, s, 37, (const WCHAR*)nullptr); }},
      {38, [](Ei* t, Ei* s) { return Slot(t, s, 38, (const uint8_t*)nullptr, 0u); }},
      {39, [](Ei* t, Ei* s) { return Slot(t, s, 39, 0u, 0u); }},
      {40, [](Ei* t, Ei* s) { return Slot(t, s, 40); }},
      {41, [](Ei* t, Ei* s) { return Slot(t, s, 41, &w); }},
      {42, [](Ei* t, Ei* s) { return Slot(t, s, 42, 0u, &sound); }},
      {43, [](Ei* t, Ei* s) { return Slot(t, s, 43, 0u, (const StoryboardSound*)&sound); }},
      {44, [](Ei* t, Ei* s) { return Slot(t, s, 44, (const StoryboardSound*)&sound, &w); }},
      {45, [](Ei* t, Ei* s) { return Slot(t, s, 45, 0u); }},
      {46, [](Ei* t, Ei* s) { return Slot(t, s, 46, kNullItem, &w); }},
      {47, [](Ei* t, Ei* s) { return Slot(t, s, 47, 0u, 0u); }},
      {48, [](Ei* t, Ei* s) { return Slot(t, s, 48); }},
      {49, [](Ei* t, Ei* s) { return Slot(t, s, 49, 3u); }},
      {50, [](Ei* t, Ei* s) { return Slot(t, s, 50); }},
      {51, [](Ei* t, Ei* s) { return Slot(t, s, 51); }},
      {52, [](Ei* t, Ei* s) { return Slot(t, s, 52, 1u, 2u, 3u, 4u); }},
      {53, [](Ei* t, Ei* s) { return Slot(t, s, 53, &w, &w, &w, &w); }},
      {54, [](Ei* t, Ei* s) { return Slot(t, s, 54, 1u, (const uint32_t*)&w, 4u); }},
      {55, [](Ei* t, Ei* s) { return Slot(t, s, 55, 1u, &w, &w); }},
      {56, [](Ei* t, Ei* s) { return Slot(t, s, 56, kNullItem, ei); }},
      {57, [](Ei* t, Ei* s) { return Slot(t, s, 57, kNullItem, 0u, 0u, 0u, &ei); }},
      {58, [](Ei* t, Ei* s) { return Slot(t, s, 58, ei, 2u); }},
      {59, [](Ei* t, Ei* s) { return Slot(t, s, 59); }},
      {60, [](Ei* t, Ei* s) { return Slot(t, s, 60, kNullItem, &w); }},
      {61, [](Ei* t, Ei* s) { return Slot(t, s, 61, kNullItem, &w); }},
      {62, [](Ei* t, Ei* s) { return Slot(t, s, 62, kNullItem, (const WCHAR*)nullptr); }},
      {63, [](Ei* t, Ei* s) { return Slot(t, s, 63, kNullItem, 0u, (const void*)nullptr); }},
      {64, [](Ei* t, Ei* s) { return Slot(t, s, 64, kNullItem, (WCHAR*)nullptr, &w); }},
      {65, [](Ei* t, Ei* s) { return Slot(t, s, 65, kNullItem, &w, (WCHAR*)nullptr, &w); }},
      {66, [](Ei* t, Ei* s) { return Slot(t, s, 66, kNullItem, 1u, (const void*)&w, 4u); }},
      {67, [](Ei* t, Ei* s) { return Slot(t, s, 67, kNullItem, 1u, (void*)&w, &w); }},
      {68, [](Ei* t, Ei* s) { return Slot(t, s, 68, kNullItem, &w, &w); }},
      {69, [](Ei* t, Ei* s) { return Slot(t, s, 69, kNullItem, 0u, 0u); }},
      {70, [](Ei* t, Ei* s) { return Slot(t, s, 70, kNullItem, &w, &w); }},
      {71, [](Ei* t, Ei* s) { return Slot(t, s, 71, kNullItem); }},
      {72, [](Ei* t, Ei* s) { return Slot(t, s, 72, kNullItem, 1u); }},
      {73, [](Ei* t, Ei* s) { return Slot(t, s, 73, kNullItem, &w); }},
      {74, [](Ei* t, Ei* s) { return Slot(t, s, 74, kNullItem); }},
      {75, [](Ei* t, Ei* s) { return Slot(t, s, 75, kNullItem, 0u, 1u); }},
      {76, [](Ei* t, Ei* s) { return Slot(t, s, 76, kNullItem, 100u); }},
      {77, [](Ei* t, Ei* s) { return Slot(t, s, 77, kNullItem); }},
      {78, [](Ei* t, Ei* s) { return Slot(t, s, 78, kNullItem, &w); }},
      {79, [](Ei* t, Ei* s) { return Slot(t, s, 79, kNullItem, int32_t(0), &entry); }},
      {80, [](Ei* t, Ei* s) { return Slot(t, s, 80, kNullItem, int32_t(0), (const EffectDescription*)&effect); }},
      {81, [](Ei* t, Ei* s) { return Slot(t, s, 81, kNullItem, (const EffectDescription*)&effect, (int32_t*)nullptr); }},
      {82, [](Ei* t, Ei* s) { return Slot(t, s, 82, kNullItem, int32_t(0)); }},
      {83, [](Ei* t, Ei* s) { return Slot(t, s, 83, kNullItem, (uint8_t*)nullptr, &w, 1u, &w, &w, kZeroArg, kZeroArg); }},
      {84, [](Ei* t, Ei* s) { return Slot(t, s, 84, kNullItem, &w, &w); }},
      {85, [](Ei* t, Ei* s) { return Slot(t, s, 85, kNullItem, (const TextDescription*)&text); }},
      {86, [](Ei* t, Ei* s) { return Slot(t, s, 86, kNullItem, (const TextDescription*)&text); }},
      {87, [](Ei* t, Ei* s) { return Slot(t, s, 87, kNullItem); }},
      {88, [](Ei* t, Ei* s) { return Slot(t, s, 88, kNullItem, 1u); }},
      {89, [](Ei* t, Ei* s) { return Slot(t, s, 89, kNullItem, &w); }},
      {90, [](Ei* t, Ei* s) { return Slot(t, s, 90, kNullItem, &w); }},
      {91, [](Ei* t, Ei* s) { return Slot(t, s, 91, kNullItem, (const TextDescription*)&text, (int32_t*)nullptr); }},
      {92, [](Ei* t, Ei* s) { return Slot(t, s, 92, kNullItem, int32_t(0), (const TextDescription*)&text); }},
      {93, [](Ei* t, Ei* s) { return Slot(t, s, 93, kNullItem, int32_t(0), &text); }},
      {94, [](Ei* t, Ei* s) { return Slot(t, s, 94, kNullItem, int32_t(0)); }},
      {95, [](Ei* t, Ei* s) { return Slot(t, s, 95, kNullItem, &w); }},
      {96, [](Ei* t, Ei* s) { return Slot(t, s, 96, kNullItem, 0u); }},
  };
  (void)i32;
  return calls;
}

// Fixture with a fresh device root, a manager and two of its interfaces. The editor is the one
// under test; the playback interface serves as the wrong object in the checks and as the player of
// the transition preview.
class EditorSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script is shared state and outlives a single test, so each test starts from a default
    // one.
    player_double::Script() = player_double::PlayerScript();
    root_ = shell::MakeDeviceRoot("editor");
    ASSERT_FALSE(root_.empty());
    ASSERT_NE(manager_ = shell::MakeManager(), nullptr);
    ASSERT_NE(editor_ = shell::Request(manager_, IID_EDITOR), nullptr);
    ASSERT_NE(playback_ = shell::Request(manager_, IID_PLAYBACK), nullptr);
  }
  void TearDown() override {
    // SetUp may stop before the editor exists, and TearDown still runs then. The editor goes
    // before its manager, and the files are removed once both are gone.
    if (editor_) {
      EXPECT_EQ(Slot(editor_, editor_, kSlotRelease), 0u);
    }
    CompMgr::Destroy(manager_);
    std::filesystem::remove_all(root_);
  }
  // Writes a picture, then creates a photo item, names it and appends it to the storyboard. The
  // name must start with a backslash, which is dropped for the host path: \a.jpg becomes a.jpg
  // under root_. Characters are narrowed one by one, so names have to be plain ASCII. The file
  // must be there before slot 62 names it.
  Item* AddPhoto(const char16_t* name) {
    // Photo items open their picture.
    EXPECT_TRUE(shell::WritePhoto(root_ + "/" + std::string(name + 1, name + std::char_traits<char16_t>::length(name)), 64, 48));
    Item* item = nullptr;
    EXPECT_EQ(Slot(editor_, editor_, 26, 2u, &item), 0u);
    EXPECT_EQ(Slot(editor_, editor_, 62, item, (const WCHAR*)name), 0u);
    EXPECT_EQ(Slot(editor_, editor_, 28, item), 0u);
    return item;
  }

  std::string root_;
  CompManager* manager_ = nullptr;
  Ei* editor_ = nullptr;
  Ei* playback_ = nullptr;
};

// Uses the editor's own table in both calls and varies only the object, so the answer comes from
// the check inside each slot.
TEST_F(EditorSlots, EverySlotChecksItsObject) {
  for (const auto& [slot, call] : EditorCalls()) {
    // Slots 51 and 96 answer 0x80005 whatever they are given.
    const MRESULT expected = slot == 51 || slot == 96 ? ER_UNSUPPORTED : ER_NO_OBJECT;
    EXPECT_EQ(call(editor_, nullptr), expected) << "null object, slot " << slot;
    // This object is alive and comes from the same manager, so a test for null is not enough to
    // refuse it; the slot has to recognise which interface it was given.
    EXPECT_EQ(call(editor_, playback_), expected) << "wrong interface, slot " << slot;
  }
  // Slots 21 to 96 make 96 - 21 + 1 = 76 rows. The count catches a row that was dropped from the
  // table, which the loop alone would not notice.
  EXPECT_EQ(EditorCalls().size(), 76u);
}

TEST_F(EditorSlots, ArgumentChecksAndResults) {
  // Two photos give the list valid indexes 0 and 1, so the rows below use 2 as the first index
  // past the end.
  Item* first = AddPhoto(u"\\a.jpg");
  Item* second = AddPhoto(u"\\b.jpg");
  Item* loose = nullptr;
  // Stands for an item that exists but has no place in the list, which slot 33 must answer with
  // ER_NOT_FOUND, not with the ER_NO_OBJECT of a null item.
  ASSERT_EQ(Slot(editor_, editor_, 26, 2u, &loose), 0u);  // made, never added
  uint32_t w = 0, w2 = 0;
  Item* item = nullptr;
  StoryboardOutput output{};
  StoryboardSound sound{};
  TextDescription text{};
  WCHAR name[32];
  // Goes in as the size of the buffer and comes back changed, so rows that depend on it set it
  // inside their own call.
  uint32_t bytes = 0;
  const uint32_t four = 4;
  // The call is stored and made later, in the loop. The lambdas capture by reference, so they see
  // the variables as the earlier rows left them.
  struct Row {
    const char* what;
    std::function<MRESULT()> call;
    MRESULT expected;
  };
  Ei* const e = editor_;
  // The order and the selection of rows matter, because they share one storyboard. No row opens a
  // narration, adds a sound or sets the output successfully, and the answers of the rows for slots
  // 38, 39, 42, 43 and 56 depend on that. The accepted rows change the first photo: slot 69 with
  // code 0, slot 76 with 3000 ms and slot 88 with code 129. A new row that succeeds can alter what
  // later rows and the checks after the loop see.
  const std::vector<Row> rows = {
      {"21 null callback", [&] { return Slot(e, e, 21, (void*)nullptr, (void*)nullptr); }, ER_BAD_ARG},
      {"22 null record", [&] { return Slot(e, e, 22, (const StoryboardOutput*)nullptr); }, ER_BAD_ARG},
      {"23 null out", [&] { return Slot(e, e, 23, (StoryboardOutput*)nullptr); }, ER_BAD_ARG},
      {"23", [&] { return Slot(e, e, 23, &output); }, 0},
      {"24 null out", [&] { return Slot(e, e, 24, kNullWord); }, ER_BAD_ARG},
      {"25 null out", [&] { return Slot(e, e, 25, kNullWord); }, ER_BAD_ARG},
      {"26 null out", [&] { return Slot(e, e, 26, 2u, (Item**)nullptr); }, ER_NO_OBJECT},
      {"26 kind 5", [&] { return Slot(e, e, 26, 5u, &item); }, ER_UNSUPPORTED},
      {"26 kind 9", [&] { return Slot(e, e, 26, 9u, &item); }, ER_NOT_FOUND},
      {"27 null item", [&] { return Slot(e, e, 27, kNullItem); }, ER_NO_OBJECT},
      {"28 null item", [&] { return Slot(e, e, 28, kNullItem); }, ER_NO_OBJECT},
      {"29 null item", [&] { return Slot(e, e, 29, 0u, kNullItem); }, ER_NO_OBJECT},
      {"30 null item", [&] { return Slot(e, e, 30, kNullItem); }, ER_NO_OBJECT},
      {"32 past the end", [&] { return Slot(e, e, 32, 2u, &item); }, ER_NOT_FOUND},
      {"32 null out", [&] { return Slot(e, e, 32, 0u, (Item**)nullptr); }, ER_NO_OBJECT},
      {"33 null item", [&] { return Slot(e, e, 33, kNullItem, &w); }, ER_NO_OBJECT},
      {"33 null out", [&] { return Slot(e, e, 33, first, kNullWord); }, ER_BAD_ARG},
      {"33 not in the list", [&] { return Slot(e, e, 33, loose, &w); }, ER_NOT_FOUND},
      {"34 null out", [&] { return Slot(e, e, 34, kNullWord); }, ER_BAD_ARG},
      {"36 past the end", [&] { return Slot(e, e, 36, 2u, first); }, ER_BAD_ARG},
      {"36 null item", [&] { return Slot(e, e, 36, 0u, kNullItem); }, ER_NO_OBJECT},
      {"38 null value", [&] { return Slot(e, e, 38, (const uint8_t*)nullptr, 4u); }, ER_BAD_ARG},
      {"38 nothing open", [&] { return Slot(e, e, 38, (const uint8_t*)&w, 4u); }, ER_NOT_FOUND},
      {"39 nothing open", [&] { return Slot(e, e, 39, 0u, 0u); }, ER_NOT_FOUND},
      {"41 null out", [&] { return Slot(e, e, 41, kNullWord); }, ER_BAD_ARG},
      {"42 no entry", [&] { return Slot(e, e, 42, 0u, &sound); }, ER_NOT_FOUND},
      {"43 null record", [&] { return Slot(e, e, 43, 0u, (const StoryboardSound*)nullptr); }, ER_BAD_ARG},
      {"43 no entry", [&] { return Slot(e, e, 43, 0u, (const StoryboardSound*)&sound); }, ER_NO_SOUND_ENTRY},
      {"44 null record", [&] { return Slot(e, e, 44, (const StoryboardSound*)nullptr, &w); }, ER_BAD_ARG},
      {"44 no file name", [&] { return Slot(e, e, 44, (const StoryboardSound*)&sound, &w); }, ER_BAD_ARG},
      {"45 past the end", [&] { return Slot(e, e, 45, 7u); }, 0},
      {"47 short transition", [&] { return Slot(e, e, 47, 3u, 999u); }, ER_BAD_ARG},
      {"51", [&] { return Slot(e, e, 51); }, ER_UNSUPPORTED},
      {"54 size 3", [&] { return Slot(e, e, 54, 1u, &four, 3u); }, ER_BAD_ARG},
      {"54 kind 9", [&] { return Slot(e, e, 54, 9u, &four, 4u); }, ER_UNSUPPORTED},
      {"55 short buffer", [&] { bytes = 2; return Slot(e, e, 55, 3u, &w, &bytes); }, ER_BUFFER_TOO_SMALL},
      {"55 kind 9", [&] { bytes = 4; return Slot(e, e, 55, 9u, &w, &bytes); }, ER_UNSUPPORTED},
      {"56 no output yet", [&] { return Slot(e, e, 56, first, playback_); }, ER_NOT_ALLOWED},
      {"57 null out", [&] { return Slot(e, e, 57, first, 0u, 0u, 0u, (Ei**)nullptr); }, ER_NO_OBJECT},
      {"60 null out", [&] { return Slot(e, e, 60, first, kNullWord); }, ER_BAD_ARG},
      {"61 null item", [&] { return Slot(e, e, 61, kNullItem, &w); }, ER_NO_OBJECT},
      {"61", [&] { return Slot(e, e, 61, first, &w); }, 0},
      {"62 null name", [&] { return Slot(e, e, 62, first, (const WCHAR*)nullptr); }, ER_BAD_ARG},
      {"63 kind 2", [&] { return Slot(e, e, 63, first, 2u, (const void*)&w); }, ER_BAD_ARG},
      {"63 null record", [&] { return Slot(e, e, 63, first, 0u, (const void*)nullptr); }, ER_BAD_ARG},
      {"64 null size", [&] { return Slot(e, e, 64, first, name, kNullWord); }, ER_BAD_ARG},
      {"64 short buffer", [&] { bytes = 4; return Slot(e, e, 64, first, name, &bytes); }, ER_BUFFER_TOO_SMALL},
      {"64", [&] { bytes = sizeof name; return Slot(e, e, 64, first, name, &bytes); }, 0},
      {"65 null kind", [&] { return Slot(e, e, 65, first, kNullWord, name, &bytes); }, ER_BAD_ARG},
      {"66 kind 2", [&] { return Slot(e, e, 66, first, 2u, (const void*)&four, 4u); }, ER_UNSUPPORTED},
      {"66 null value", [&] { return Slot(e, e, 66, first, 1u, (const void*)nullptr, 4u); }, ER_BAD_ARG},
      {"67 short", [&] { bytes = 3; return Slot(e, e, 67, first, 1u, (void*)&w, &bytes); }, ER_BUFFER_TOO_SMALL},
      {"68 null end", [&] { return Slot(e, e, 68, first, &w, kNullWord); }, ER_BAD_ARG},
      {"69 short", [&] { return Slot(e, e, 69, first, 3u, 999u); }, ER_BAD_ARG},
      {"69 no mask picture", [&] { return Slot(e, e, 69, first, 3u, 1000u); }, 0x8012D},
      {"69 code 0", [&] { return Slot(e, e, 69, first, 0u, 0u); }, 0},
      {"70 null out", [&] { return Slot(e, e, 70, first, kNullWord, &w); }, ER_BAD_ARG},
      {"73 null out", [&] { return Slot(e, e, 73, first, kNullWord); }, ER_NO_OBJECT},
      {"75 photo", [&] { return Slot(e, e, 75, first, 0u, 500u); }, ER_UNSUPPORTED},
      {"76 under 100", [&] { return Slot(e, e, 76, first, 99u); }, ER_BAD_ARG},
      {"76", [&] { return Slot(e, e, 76, first, 3000u); }, 0},
      {"79 no entry", [&] { EffectEntry entry{}; return Slot(e, e, 79, first, int32_t(0), &entry); }, ER_NOT_ALLOWED},
      {"80 no entry", [&] { EffectDescription d{}; return Slot(e, e, 80, first, int32_t(0), (const EffectDescription*)&d); }, ER_BAD_ARG},
      {"85 no text", [&] { text = {nullptr, 0, 10, 0, 0}; return Slot(e, e, 85, first, (const TextDescription*)&text); }, ER_BAD_ARG},
      {"85 empty range", [&] { text = {u"\\s.wav", 10, 10, 0, 0}; return Slot(e, e, 85, first, (const TextDescription*)&text); }, ER_BAD_ARG},
      {"86 no text", [&] { text = {nullptr, 0, 10, 0, 0}; return Slot(e, e, 86, first, (const TextDescription*)&text); }, ER_BAD_ARG},
      {"88 code 3", [&] { return Slot(e, e, 88, first, 3u); }, ER_BAD_ARG},
      {"88 code 129", [&] { return Slot(e, e, 88, first, 129u); }, 0},
      {"89 null out", [&] { return Slot(e, e, 89, first, kNullWord); }, ER_BAD_ARG},
      {"90 null out", [&] { return Slot(e, e, 90, first, kNullWord); }, ER_BAD_ARG},
      {"93 no name buffer", [&] { text = {nullptr, 0, 0, 0, 0}; return Slot(e, e, 93, first, int32_t(0), &text); }, ER_BAD_ARG},
      {"95 not kind 5", [&] { return Slot(e, e, 95, first, &w); }, ER_UNSUPPORTED},
      {"96", [&] { return Slot(e, e, 96, first, 0u); }, ER_UNSUPPORTED},
  };
  // EXPECT keeps going after a mismatch, so one run reports every row that fails, by its label.
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << "slot " << row.what;

  // What the successful rows did.
  EXPECT_EQ(Slot(e, e, 61, second, &w), 0u);
  // The second photo is not the target of any accepted change, and it still answers as a photo.
  EXPECT_EQ(w, uint32_t(kClipPhoto));
  // Earlier rows left other sizes in here, such as the 3 of the short slot 67 call, so the full
  // size has to be set again.
  bytes = sizeof name;
  ASSERT_EQ(Slot(e, e, 64, first, name, &bytes), 0u);
  // The refused null name in the slot 62 row must not have cleared the name.
  EXPECT_EQ(std::u16string(name), u"\\a.jpg");
  // The 99 ms request was refused and the later 3000 ms one was kept. Speed code 129 then halves
  // it, and slot 68 answers in playing time.
  ASSERT_EQ(Slot(e, e, 68, first, &w, &w2), 0u);
  EXPECT_EQ(w2 - w, 1500u);  // 3000 ms at twice the speed
  ASSERT_EQ(Slot(e, e, 89, first, &w), 0u);
  EXPECT_EQ(w, 129u);
  ASSERT_EQ(Slot(e, e, 25, &w), 0u);
  // The refused insertions and the loose item have left the list at its two photos.
  EXPECT_EQ(w, 2u);
  ASSERT_EQ(Slot(e, e, 27, loose), 0u);  // destroyed, never listed
  // Slot 31 empties the list and leaves the settings.
  ASSERT_EQ(Slot(e, e, 52, 4u, 2u, 2u, 0u), 0u);
  // The pointers first and second are not used again from here on.
  ASSERT_EQ(Slot(e, e, 31), 0u);
  ASSERT_EQ(Slot(e, e, 25, &w), 0u);
  EXPECT_EQ(w, 0u);
  ASSERT_EQ(Slot(e, e, 34, &w), 0u);
  // With an empty list there is no current item. Slot 34 still succeeds and answers with all bits
  // set, so callers must test the value and not just the result.
  EXPECT_EQ(w, 0xFFFFFFFFu);
  uint32_t a = 0, b = 0, c = 0, d = 9;
  ASSERT_EQ(Slot(e, e, 53, &a, &b, &c, &d), 0u);
  // Packs the four one-digit settings into one number, so 4, 2, 2, 0 reads as 4220. The last
  // variable starts at 9, and an unwritten 0 would show as 4229.
  EXPECT_EQ(a * 1000 + b * 100 + c * 10 + d, 4220u);

  // A clip joining takes the colour effect for all clips when it has none of its own.
  ASSERT_EQ(Slot(e, e, 49, 5u), 0u);  // an empty storyboard only stores it
  // Joins through slot 28 without an effect of its own, so it must pick up the stored 5.
  Item* plain = AddPhoto(u"\\c.jpg");
  ASSERT_EQ(Slot(e, e, 73, plain, &w), 0u);
  EXPECT_EQ(w, 5u);
  Item* own = nullptr;
  ASSERT_EQ(Slot(e, e, 26, 2u, &own), 0u);
  ASSERT_TRUE(shell::WritePhoto(root_ + "/d.jpg", 40, 30));
  ASSERT_EQ(Slot(e, e, 62, own, (const WCHAR*)u"\\d.jpg"), 0u);
  // The effect is set before the item joins; that order makes it the item's own. This one joins
  // through slot 29, so both ways into the list are covered.
  ASSERT_EQ(Slot(e, e, 72, own, 2u), 0u);
  ASSERT_EQ(Slot(e, e, 29, 0u, own), 0u);
  ASSERT_EQ(Slot(e, e, 73, own, &w), 0u);
  EXPECT_EQ(w, 2u);
  // Clears the effect on the clips as well as the stored one: the item that came with its own 2
  // answers 0 afterwards.
  ASSERT_EQ(Slot(e, e, 50), 0u);
  ASSERT_EQ(Slot(e, e, 73, own, &w), 0u);
  EXPECT_EQ(w, 0u);
}

// Slot 65 tells a photo given in memory (slot 63 kind 1) from a named one: kind 1 with the
// picture's 20-byte description, kind 0 with the file name.
TEST_F(EditorSlots, ItemsNameTheirSourceOrDescribeTheirPicture) {
  // Two photos that differ in their source: one is named after a file, the other gets its pixels
  // directly from memory.
  Item* named = AddPhoto(u"\\a.jpg");
  Item* held = nullptr;
  ASSERT_EQ(Slot(editor_, editor_, 26, 2u, &held), 0u);
  // Rows are rounded up to a multiple of four bytes. Ten pixels of 16 bits are 160 bits; adding 31
  // and shifting by 5 gives 5 words, and times 4 that is 20 bytes.
  const uint32_t w = 10, h = 6, row = ((w * 16 + 31) >> 5) * 4;
  std::vector<uint8_t> pixels(size_t(row) * h, 0x1F);
  // Width, height, row length and the size of the pixel data, 20 * 6 = 120 bytes, must agree with
  // each other. The pixel pointer comes last and is not part of the description that slot 65
  // returns.
  const ClipPictureRecord picture{w, h, row, 5, uint32_t(pixels.size()), pixels.data()};
  ASSERT_EQ(Slot(editor_, editor_, 63, held, 1u, (const void*)&picture), 0u);
  ASSERT_EQ(Slot(editor_, editor_, 28, held), 0u);

  uint32_t kind = 7;
  // The description fills five words. The sixth is a guard that must keep its pattern even when
  // the whole array is offered as the buffer.
  uint32_t words[6] = {0, 0, 0, 0, 0, 0xEEEEEEEE};
  // One byte less than the description needs, to test the exact limit. The call is refused and
  // reports the 20 bytes required.
  uint32_t bytes = 19;
  EXPECT_EQ(Slot(editor_, editor_, 65, held, &kind, (WCHAR*)words, &bytes), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, 20u);
  EXPECT_EQ(words[0], 0u) << "nothing written into a short buffer";
  bytes = sizeof words;
  ASSERT_EQ(Slot(editor_, editor_, 65, held, &kind, (WCHAR*)words, &bytes), 0u);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(bytes, 20u);
  // The five words are 10, 6, 20, 5 and 120, followed by the untouched guard.
  const uint32_t expected[6] = {w, h, row, 5, row * h, 0xEEEEEEEE};
  EXPECT_TRUE(std::equal(std::begin(words), std::end(words), expected));
  // Slot 64 has no name to give for it.
  WCHAR name[32];
  bytes = sizeof name;
  // The buffer is large enough here, so the refusal is about the missing name and not about the
  // size.
  EXPECT_EQ(Slot(editor_, editor_, 64, held, name, &bytes), ER_NOT_FOUND);

  kind = 1;  // the kind comes from the item, whatever the caller asked
  bytes = sizeof name;
  ASSERT_EQ(Slot(editor_, editor_, 65, named, &kind, name, &bytes), 0u);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(std::u16string(name), u"\\a.jpg");
  // The name has 6 characters, and with the terminator that makes 7 * 2 = 14 bytes. The size
  // answered is the part used, not the buffer's.
  EXPECT_EQ(bytes, 14u);
}

// Slot 9 answers the information block: the picture size in its fifth and sixth words.
TEST_F(EditorSlots, InformationBlockGivesThePictureSize) {
  // The block reports a duration and a size, so the storyboard needs an item; this photo keeps its
  // initial 2000 ms.
  AddPhoto(u"\\a.jpg");
  StoryboardOutput output{};
  output.audioFormat = 4;
  output.videoFormat = 2;
  output.fileFormat = 2;
  // A value that none of the other fields has, so it can be recognised in the fourth word of the
  // block.
  output.fourth = 7;
  output.width = 176;
  output.height = 144;
  output.bitRate = 64000;
  output.frameRate = 15000;
  ASSERT_EQ(Slot(editor_, editor_, 22, (const StoryboardOutput*)&output), 0u);
  uint32_t words[16];
  // Fills the array with a pattern, so that words the slot does not write can be told from zeros
  // it does.
  std::fill(std::begin(words), std::end(words), 0xEEEEEEEEu);
  ASSERT_EQ(Slot(editor_, editor_, 9, (void*)words, kZeroArg), 0u);
  EXPECT_EQ(words[0], 4u);
  EXPECT_EQ(words[2], 2u);
  EXPECT_EQ(words[3], 7u);
  EXPECT_EQ(words[4], 176u);
  EXPECT_EQ(words[5], 144u);
  EXPECT_EQ(words[6], 2000u);  // one photo of 2 s
  // The size estimate is duration times bit rate, in bytes: 2 s at 64000 bits per second give
  // 128000 bits, or 16000 bytes.
  EXPECT_EQ(words[7], 2u * 64000 / 8);
  EXPECT_EQ(words[8], 64000u);
  EXPECT_EQ(words[9], 15000u);
  // Index 13 is the first word after the block, so the slot may write at most 13 words, 52 bytes.
  EXPECT_EQ(words[13], 0xEEEEEEEEu) << "written past the block";
  EXPECT_EQ(Slot(editor_, editor_, 9, (void*)nullptr, kZeroArg), ER_BAD_ARG);
}

// Slots 57 to 59: a transition preview played by the owner's playback interface, its type
// changed while it runs, and dropped.
TEST_F(EditorSlots, TransitionPreviewOpenedChangedAndDropped) {
  Item* first = AddPhoto(u"\\a.jpg");
  Item* second = AddPhoto(u"\\b.jpg");
  Item* loose = nullptr;
  ASSERT_EQ(Slot(editor_, editor_, 26, 2u, &loose), 0u);
  Ei* preview = nullptr;
  // The refusals come before the first successful call and must leave nothing open, or that call
  // would fail. A transition needs at least 1000 ms, so 999 is the nearest refused value.
  EXPECT_EQ(Slot(editor_, editor_, 57, first, 2u, 999u, 0u, &preview), ER_BAD_ARG);
  // The duration is valid this time. What is wrong is the item, which is not in the storyboard and
  // so has no place for a transition.
  EXPECT_EQ(Slot(editor_, editor_, 57, loose, 2u, 1000u, 0u, &preview), ER_BAD_ARG);
  EXPECT_EQ(Slot(editor_, editor_, 57, first, 3u, 1000u, 0u, &preview), ER_NO_MASK_PICTURE);
  EXPECT_EQ(preview, nullptr);
  ASSERT_EQ(Slot(editor_, editor_, 57, first, 2u, 1500u, 0u, &preview), 0u);
  // No new object is made for the preview. The editor lends out the manager's existing playback
  // interface, the same one the fixture requested.
  ASSERT_EQ(preview, playback_);
  ASSERT_NE(preview->impl, nullptr);
  // The session behind the playback interface records that the editor opened it.
  EXPECT_EQ(preview->impl->origin, uint32_t(IID_EDITOR));
  Ei* again = nullptr;
  // One preview can be open at a time. A second request is refused even for another item, until
  // slot 59 drops the first.
  EXPECT_EQ(Slot(editor_, editor_, 57, second, 2u, 1500u, 0u, &again), ER_NOT_ALLOWED);

  // The player opens on the preview's source: the two photos with the transition between.
  player_double::Calls();
  // The player is opened by this call, which sets the callback, and not by slot 57.
  ASSERT_EQ(Slot(preview, preview, 21, PlaybackCallback([](const PlaybackEvent*, void*) {}),
                 (void*)nullptr),
            0u);
  // Tells whether the player has opened a source since the calls were last read. Comparing rfind
  // from position 0 with 0 tests for a prefix, so the handle after it does not matter. Each use
  // consumes the recorded calls.
  auto openedHandle = [] {
    bool opened = false;
    for (const std::string& call : player_double::Calls())
      opened = opened || call.rfind("open mos://", 0) == 0;
    return opened;
  };
  EXPECT_TRUE(openedHandle());

  // Another type reopens the player; type 0, a missing mask or another player are refused.
  EXPECT_EQ(Slot(editor_, editor_, 58, preview, 0u), ER_BAD_ARG);
  EXPECT_EQ(Slot(editor_, editor_, 58, editor_, 2u), ER_BAD_ARG);  // not the preview
  // The refused changes leave the preview open, as the accepted change below shows.
  EXPECT_EQ(Slot(editor_, editor_, 58, preview, 5u), ER_NO_MASK_PICTURE);
  player_double::Calls();
  // Type 33 is accepted although this device root holds no mask pictures, unlike types 3 and 5.
  EXPECT_EQ(Slot(editor_, editor_, 58, preview, 33u), 0u);
  EXPECT_TRUE(openedHandle());

  ASSERT_EQ(Slot(editor_, editor_, 59), 0u);
  // Dropping the preview removes the session but not the playback interface, so the pointer can
  // still be read here and passed to slot 58, which then finds no object.
  EXPECT_EQ(preview->impl, nullptr);
  EXPECT_EQ(Slot(editor_, editor_, 58, preview, 2u), ER_NO_OBJECT);
  EXPECT_EQ(player_double::Script().live, 0) << "the preview's player is released";
  // The last clip previews its transition into nothing.
  ASSERT_EQ(Slot(editor_, editor_, 57, second, 2u, 1000u, 0u, &preview), 0u);
  // That slot 57 could open a preview again shows that the earlier slot 59 really ended the first
  // one. This one is dropped too, before the fixture takes the editor down.
  ASSERT_EQ(Slot(editor_, editor_, 59), 0u);
  // The loose item never joined the list, so the test destroys it itself.
  EXPECT_EQ(Slot(editor_, editor_, 27, loose), 0u);
}

}  // namespace
