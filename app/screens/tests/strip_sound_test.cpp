// The strip's sound and text card through the program's own dialogs: the storyboard's sound
// record as the narration dialog shows it and back, Insert Sound driven inside the narration
// dialog's modal loop, and a text card typed into the text input dialog.
#include <gtest/gtest.h>

#include <string>

#include "app/screens/strip_sound.h"
#include "app/screens/tests/storyboard_screens_fixture.h"
#include "app/screens/text_input.h"
#include "app/shell/engine_facade.h"
#include "app/shell/narration_dialog.h"
#include "app/shell/tests/dialogs_fixture.h"
#include "engine/tests/ffmpeg_clips.h"
#include "winapi/device/testing.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/testing.h"

namespace {

constexpr DWORD kInsertSound = 73;
constexpr UINT kInsertTextCommand = 40146;

// ---- The record both ways ----

TEST(StripSoundRecord, TheDialogSeesReplaceOrMixAndItsPercentage) {
  const struct {
    uint32_t kind, mix;
    uint32_t type, percent;
  } cases[] = {{0, 30, kNarrationReplace, 30},
               {1, 100, kNarrationReplace, 100},
               {2, 45, kNarrationMix, 45},
               {3, 250, kNarrationMix, 100}};  // no percentage above 100
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const StoryboardSound sound{nullptr, 1500, 9000, 250, kSoundToEnd, c.kind, c.mix, -20};
    WCHAR name[] = u"\\My Documents\\tune.m4a";
    const NarrationRecord record = NarrationFromSound(sound, name, 22);
    EXPECT_EQ(record.name, name);
    EXPECT_EQ(record.size, 44u);
    EXPECT_EQ(record.type, c.type);
    EXPECT_EQ(record.percent, c.percent);

    // What comes back keeps whether the sound played once or filled its span, and every word
    // the dialog does not show.
    StoryboardSound back = sound;
    SoundFromNarration(record, &back);
    EXPECT_EQ(back.kind, c.kind);
    EXPECT_EQ(back.mix, c.percent);
    EXPECT_EQ(back.begin, 1500u);
    EXPECT_EQ(back.duration, 9000u);
    EXPECT_EQ(back.offset, 250u);
    EXPECT_EQ(back.length, kSoundToEnd);
    EXPECT_EQ(back.level, -20);
  }
}

TEST(StripSoundRecord, TheUsersChoiceTurnsReplaceIntoMixAndBack) {
  const struct {
    uint32_t kind, type, expected;
  } cases[] = {{0, kNarrationMix, 2},     {1, kNarrationMix, 3},     {2, kNarrationReplace, 0},
               {3, kNarrationReplace, 1}, {3, kNarrationMix, 3},     {1, 7, 1}};
  for (const auto& c : cases) {
    StoryboardSound sound{nullptr, 0, kSoundToEnd, 0, kSoundToEnd, c.kind, 50, 0};
    NarrationRecord record = NarrationFromSound(sound, nullptr, 0);
    EXPECT_EQ(record.size, 0u);
    record.type = c.type;
    record.percent = 70;
    SoundFromNarration(record, &sound);
    EXPECT_EQ(sound.kind, c.expected) << c.kind << " " << c.type;
    EXPECT_EQ(sound.mix, 70u);
  }
}

TEST(StripSoundRecord, ANewSoundCoversTheMovieAsTheUserLastChose) {
  AppSettings settings{};
  settings.narrationType = kNarrationMix;
  settings.narrationMixPercent = 35;
  StoryboardSound sound = NewStoryboardSound(settings);
  EXPECT_EQ(sound.fileName, nullptr);
  EXPECT_EQ(sound.begin, 0u);
  EXPECT_EQ(sound.duration, kSoundToEnd);
  EXPECT_EQ(sound.offset, 0u);
  EXPECT_EQ(sound.length, kSoundToEnd);
  EXPECT_EQ(sound.kind, 3u);
  EXPECT_EQ(sound.mix, 35u);
  settings.narrationType = kNarrationReplace;
  EXPECT_EQ(NewStoryboardSound(settings).kind, 1u);
}

// ---- The strip with the program's dialogs ----

// The scripted services of the storyboard fixture, with the sound and text dialogs the program
// itself opens.
class StripDialogs : public sbtest::StoryboardScreens {
 protected:
  void SetUp() override {
    StoryboardScreens::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StripServices services = GetStripServices();
    const StripServices program = DefaultStripServices();
    services.pickSound = program.pickSound;
    services.enterText = program.enterText;
    SetStripServices(services);
    previous_chooser_ = SetNarrationSoundChooser(ChooseScripted);
    dialogstest::WakeTarget() = main_->GetHwnd();
  }
  void TearDown() override {
    SetNarrationSoundChooser(previous_chooser_);
    StoryboardScreens::TearDown();
  }

  // What the dialog's choose-file button picks next.
  static std::u16string& NextChoice() {
    static std::u16string choice;
    return choice;
  }
  static bool ChooseScripted(HWND, WString* path) {
    if (NextChoice().empty()) return false;
    *path = NextChoice().c_str();
    return true;
  }
  // A sound file ffmpeg makes; its device path.
  std::u16string Sound() {
    const std::u16string path = u"\\My Documents\\My Pictures\\tune.m4a";
    EXPECT_TRUE(enginetest::CopyMadeOnce(
        "storyboard_screens", "tune.m4a",
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=22050 -t 3 "
        "-c:a aac -b:a 32k",
        photos_));
    return path;
  }
  uint32_t SoundCount() {
    uint32_t count = 99;
    EXPECT_EQ(facade()->GetBackgroundSoundCount(&count), 0u);
    return count;
  }
  // Presses a narration dialog button as its owner-drawn control does.
  static void Press(HWND dialog, DWORD button) {
    SendMessageW(dialog, CNarrationDialog::kButtonNotify, MAKEWPARAM(button, kCtrlClicked), 0);
  }
  static std::u16string ItemText(HWND dialog, int item) {
    WCHAR text[MAX_PATH] = {};
    GetWindowTextW(GetDlgItem(dialog, item), text, MAX_PATH);
    return text;
  }

  SoundFileChooser previous_chooser_ = nullptr;
};

// Insert Sound opens the narration dialog: the file chosen there and mixed at 55 % becomes the
// storyboard's sound; opened again, the dialog shows that sound and turns it into a
// replacement; Cancel changes nothing.
TEST_F(StripDialogs, InsertSoundRunsTheNarrationDialog) {
  ASSERT_TRUE(Open(1));
  const std::u16string tune = Sound();
  main_->settings().narrationType = kNarrationReplace;
  main_->settings().narrationMixPercent = 50;
  NextChoice() = tune;
  dialogstest::Inside([] {
    HWND dialog = GetForegroundWindow();
    EXPECT_EQ(ItemText(dialog, CNarrationDialog::kNameItem), u"");
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, CNarrationDialog::kTypeBox), CB_GETCURSEL, 0, 0), 0);
    Press(dialog, CNarrationDialog::kChooseButton);
    SendMessageW(GetDlgItem(dialog, CNarrationDialog::kTypeBox), CB_SETCURSEL, 1, 0);  // "Mix"
    Press(dialog, CNarrationDialog::kPlusButton);
    SendMessageW(dialog, WM_COMMAND, 40027, 0);  // "Apply"
  });
  Control(kInsertSound);
  ASSERT_EQ(SoundCount(), 1u);
  StoryboardSound sound{};
  ASSERT_EQ(facade()->GetBackgroundSound(&sound, 0), 0u);
  ASSERT_NE(sound.fileName, nullptr);
  EXPECT_EQ(std::u16string(sound.fileName), tune);
  EXPECT_EQ(sound.kind, 3u);  // mixed, over the whole movie
  EXPECT_EQ(sound.mix, 55u);
  EXPECT_EQ(sound.begin, 0u);
  EXPECT_EQ(sound.duration, kSoundToEnd);
  EXPECT_TRUE(window()->modified());
  EXPECT_EQ(window()->strip_mode(), kSbScreenStrip);
  // The dialog keeps the choice for the next new sound.
  EXPECT_EQ(main_->settings().narrationType, uint32_t(kNarrationMix));
  EXPECT_EQ(main_->settings().narrationMixPercent, 55u);

  NextChoice().clear();
  dialogstest::Inside([tune] {
    HWND dialog = GetForegroundWindow();
    EXPECT_EQ(ItemText(dialog, CNarrationDialog::kNameItem), tune);
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, CNarrationDialog::kTypeBox), CB_GETCURSEL, 0, 0), 1);
    SendMessageW(GetDlgItem(dialog, CNarrationDialog::kTypeBox), CB_SETCURSEL, 0, 0);  // "Replace"
    Press(dialog, CNarrationDialog::kMinusButton);
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  Control(kInsertSound);
  ASSERT_EQ(SoundCount(), 1u);
  ASSERT_EQ(facade()->GetBackgroundSound(&sound, 0), 0u);
  EXPECT_EQ(std::u16string(sound.fileName), tune);
  EXPECT_EQ(sound.kind, 1u);
  EXPECT_EQ(sound.mix, 50u);

  dialogstest::Inside([] { SendMessageW(GetForegroundWindow(), WM_COMMAND, 40029, 0); });
  Control(kInsertSound);
  ASSERT_EQ(facade()->GetBackgroundSound(&sound, 0), 0u);
  EXPECT_EQ(sound.kind, 1u);
  EXPECT_EQ(sound.mix, 50u);
  EXPECT_TRUE(winapi::test::MessageBoxLog().empty());
}

// Applied without a file, the dialog adds nothing; a file the engine cannot play is refused
// with a message and leaves the storyboard unchanged.
TEST_F(StripDialogs, NoFileOrAnUnplayableFileAddsNoSound) {
  ASSERT_TRUE(Open(1));
  NextChoice().clear();
  dialogstest::Inside([] { SendMessageW(GetForegroundWindow(), WM_COMMAND, 40027, 0); });
  Control(kInsertSound);
  EXPECT_EQ(SoundCount(), 0u);
  EXPECT_FALSE(window()->modified());

  NextChoice() = Junk("noise.mp3");
  dialogstest::Inside([] {
    HWND dialog = GetForegroundWindow();
    Press(dialog, CNarrationDialog::kChooseButton);
    SendMessageW(dialog, WM_COMMAND, 40027, 0);
  });
  winapi::test::AnswerMessageBox(IDOK, u"Invalid file or unsupported file format.");
  Control(kInsertSound);
  EXPECT_EQ(SoundCount(), 0u);
  EXPECT_FALSE(window()->modified());
  ASSERT_EQ(winapi::test::MessageBoxLog().size(), 1u);
  EXPECT_EQ(winapi::test::MessageBoxLog()[0].caption, u"Warning");
}

// A text card typed into the text input dialog as a user does: a tap on the edit line, the
// letters, Done. The card goes in from memory after the current item, in the style chosen.
TEST_F(StripDialogs, ATextCardTypedIntoTheTextInputDialog) {
  ASSERT_TRUE(Open(1));
  const std::u16string a = Photo("a.jpg");
  WillPick({a});
  Control(71);
  ASSERT_EQ(Count(), 1u);
  main_->settings().textClip = TextClipStyle{CTextInputDlg::kBold, CTextInputDlg::kBig, 0xFFFFFF, 0};
  // The edit line shows, and a tap gives it the keys.
  dialogstest::Inside([] {
    HWND edit = GetDlgItem(GetForegroundWindow(), CTextInputDlg::kEditId);
    ASSERT_TRUE(IsWindowVisible(edit));
    RECT place;
    GetWindowRect(edit, &place);
    winapi::test::Tap((place.left + place.right) / 2, (place.top + place.bottom) / 2);
  });
  dialogstest::Inside([] {
    EXPECT_EQ(GetFocus(), GetDlgItem(GetForegroundWindow(), CTextInputDlg::kEditId));
    winapi::test::Type(u"Hello");
  });
  ASSERT_TRUE(winapi::test::RunScript({"wait 500ms", "softkey left"}));  // "Done"
  Command(kInsertTextCommand);
  EXPECT_EQ(winapi::test::ScriptFailure(), "");
  ASSERT_EQ(Count(), 2u);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{a, u""}));
  uint32_t kind = 0;
  ASSERT_EQ(facade()->GetItemType(1, &kind), 0u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(window()->thumbnail_count(), 2u);
  EXPECT_EQ(main_->settings().textClip.fontStyle, uint32_t(CTextInputDlg::kBold));
  EXPECT_EQ(main_->settings().textClip.fontSize, uint32_t(CTextInputDlg::kBig));
  EXPECT_TRUE(window()->modified());
}

}  // namespace
