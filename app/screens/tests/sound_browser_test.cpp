// The sound file browser over the running program, its preview on the engine doubles: the list
// and its rows, keys, taps, pages and scroll bar, the preview's player, choosing and
// cancelling, and the storage card coming and going.
#include "app/screens/sound_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/editor_app.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/settings.h"
#include "app/screens/tests/running_editor.h"
#include "app/shell/tests/engine_doubles.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/shell/testing.h"
#include "winapi/testkit/standin_test.h"
#include "winapi/user/testing.h"

namespace {

using engine_doubles::S;

// Drives the browser dialog with the engine replaced by doubles that record each call as text, so
// the preview is checked by its calls and not by sound. A test makes files and roots first, then
// calls Open, which creates the window over them. Keys, taps and sent messages move the dialog,
// and its selection, first visible row, end code and output_ show the result. Timed work happens
// when a test advances the clock. The modal test goes through RunFileBrowser with a prepared
// script instead.
class SoundBrowserTest : public RunningEditorTest {
 protected:
  void TearDown() override {
    // The dialog is destroyed while the main window, its parent, is still there.
    dialog_.reset();
    RunningEditorTest::TearDown();
  }
  // An empty file is enough: listing goes by the extension, and the doubles stand in for the
  // engine that would read it.
  void Touch(const std::string& relative) {
    const std::filesystem::path path = Host(relative);
    std::filesystem::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  // n files "s00.mp3"... in the folder.
  void MakeSounds(const std::string& folder, int n) {
    for (int i = 0; i < n; ++i) {
      char name[32];
      // Two digits keep the order by name equal to the order by number, s02 before s10, so the
      // file at index 2 is s02.mp3.
      std::snprintf(name, sizeof name, "/s%02d.mp3", i);
      Touch(folder + name);
    }
  }
  // Replaces the earlier roots. The first "card" entries belong to the storage card, yet their
  // files are listed last: with card 1, u"Sounds" and u"\\Music" give the files of \Music and then
  // those of \Storage Card\Sounds.
  void Roots(std::initializer_list<const char16_t*> paths, uint32_t card) {
    roots_.entries.clear();
    for (const char16_t* path : paths) {
      FolderEntry entry{};
      std::u16string(path).copy(entry.path, MAX_PATH - 1);
      roots_.entries.push_back(entry);
    }
    roots_.cardCount = card;
  }
  // The browser as a modeless window, to look at while it runs.
  CFileBrowserDlg* Open(uint32_t card_roots = 0) {
    dialog_ = std::make_unique<CFileBrowserDlg>(main_->archive(), &roots_, card_roots, output_);
    EXPECT_TRUE(dialog_->Create(CResourceLib::GetInstance()->module(), main_->GetHwnd(),
                                CFileBrowserDlg::kTemplate));
    // Pending messages are handled first, so a test looks at a settled window.
    winapi::test::PumpUntilIdle();
    return dialog_.get();
  }
  // The key message goes straight to the dialog's window, so the test does not depend on which
  // window has the focus.
  void Key(WPARAM key) {
    SendMessageW(dialog_->GetHwnd(), WM_KEYDOWN, key, 0);
    winapi::test::PumpUntilIdle();
  }
  CCtrlBase* Control(DWORD id) { return dialog_->container()->FindById(id); }
  POINT Centre(DWORD id) {
    const RECT& r = Control(id)->rect();
    POINT point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // Control rectangles are in the dialog's client coordinates, while Tap is given screen
    // coordinates.
    ClientToScreen(dialog_->GetHwnd(), &point);
    return point;
  }
  std::u16string Selected() {
    WCHAR path[MAX_PATH] = {};
    dialog_->files().FullPath(dialog_->selection(), path, MAX_PATH);
    return path;
  }
  static bool Called(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  // In place before the editor starts its engine facade.
  engine_doubles::ScopedDoubles doubles_;
  FolderList roots_;
  WCHAR output_[MAX_PATH] = {};
  std::unique_ptr<CFileBrowserDlg> dialog_;
};

TEST_F(SoundBrowserTest, ListsTheFilesInRowsWithTheMenuOfFiles) {
  // Twenty files are more than the eleven rows can show, so the page controls are needed.
  MakeSounds("Music", 20);
  Roots({u"\\Music"}, 0);
  CFileBrowserDlg* dialog = Open();
  EXPECT_EQ(dialog->end_code(), 0);
  EXPECT_EQ(dialog->files().count(), 20);
  ASSERT_GT(dialog->rows(), 0);
  ASSERT_LE(dialog->rows(), CFileBrowserDlg::kMaxRows);
  EXPECT_EQ(dialog->selection(), 0);
  EXPECT_EQ(dialog->menu_id(), 210u);  // string 346 asks for the menus with "Information"
  // The loop covers all the row controls, so those past rows() are checked to be hidden.
  for (int i = 0; i < CFileBrowserDlg::kMaxRows; ++i)
    EXPECT_EQ(Control(CFileBrowserDlg::kFirstRow + i)->IsVisible(), i < dialog->rows()) << i;
  EXPECT_TRUE(Control(CFileBrowserDlg::kPageUp)->IsVisible());
  EXPECT_TRUE(Control(CFileBrowserDlg::kPageDown)->IsVisible());
  EXPECT_EQ(winapi::test::SoftKeyLabels(),
            (std::vector<std::u16string>{u"Select", u"Menu"}));
}

// All eleven rows in either orientation, each where its layout record puts it, inside the list
// area and clear of one another.
TEST_F(SoundBrowserTest, TheRowsStandAtTheirRecordsInEitherOrientation) {
  // Record names in the order of the row controls: entry i belongs to control kFirstRow + i. Each
  // is four characters and a terminator.
  static const char kRowRecords[CFileBrowserDlg::kMaxRows][5] = {
      "1163", "3163", "5163", "7163", "9163", "1263", "3263", "5263", "5324", "7324", "9324"};
  MakeSounds("Music", 20);
  Roots({u"\\Music"}, 0);
  CFileBrowserDlg* dialog = Open();
  auto record = [&](const char(&id)[5]) {
    uint32_t words[4] = {};
    // A result of 0 means the record was found; its four words are left, top, right and bottom.
    EXPECT_EQ(UIPack::GetEntry(main_->archive(), UIPackId(id), words), 0) << id;
    return RECT{LONG(words[0]), LONG(words[1]), LONG(words[2]), LONG(words[3])};
  };
  for (int degrees : {0, 90}) {
    SCOPED_TRACE(degrees);
    if (degrees) {
      ASSERT_TRUE(winapi::test::Rotate(degrees));
      // The dialog lays itself out again on this message. The records are also looked up again in
      // each pass, so the expected rectangles belong to the current orientation.
      SendMessageW(dialog->GetHwnd(), WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
      winapi::test::PumpUntilIdle();
    }
    ASSERT_EQ(dialog->rows(), CFileBrowserDlg::kMaxRows);
    const RECT list = record("0003");
    for (int i = 0; i < CFileBrowserDlg::kMaxRows; ++i) {
      SCOPED_TRACE(i);
      const CCtrlBase* row = Control(CFileBrowserDlg::kFirstRow + DWORD(i));
      const RECT want = record(kRowRecords[i]), got = row->rect();
      EXPECT_TRUE(EqualRect(&got, &want));
      EXPECT_TRUE(row->IsVisible());
      RECT inside;
      // A row lies wholly inside the list area exactly when its intersection with that area is the
      // row itself.
      EXPECT_TRUE(IntersectRect(&inside, &got, &list) && EqualRect(&inside, &got));
      EXPECT_GE(got.bottom - got.top, 24);  // a tap target
      // Comparing only with earlier rows checks each pair once.
      for (int j = 0; j < i; ++j) {
        const RECT other = Control(CFileBrowserDlg::kFirstRow + DWORD(j))->rect();
        EXPECT_FALSE(IntersectRect(&inside, &got, &other)) << j;
      }
    }
  }
}

TEST_F(SoundBrowserTest, AnEmptyListOffersOnlyCancel) {
  std::filesystem::create_directories(Host("Empty"));
  Roots({u"\\Empty"}, 0);
  CFileBrowserDlg* dialog = Open();
  EXPECT_EQ(dialog->files().count(), 0);
  EXPECT_EQ(dialog->selection(), -1);
  EXPECT_EQ(dialog->menu_id(), 211u);
  EXPECT_FALSE(Control(CFileBrowserDlg::kPageDown)->IsVisible());
  // Done without files cancels.
  SendMessageW(dialog->GetHwnd(), WM_COMMAND, IDOK, 0);
  EXPECT_EQ(dialog->end_code(), 2);
  // A full second is the preview's delay, so a player would have been created by now if one were
  // due.
  winapi::test::Advance(1000);
  EXPECT_FALSE(Called(S().calls, "create.player"));
}

TEST_F(SoundBrowserTest, KeysMoveTheSelectionWrappingAndScrolling) {
  MakeSounds("Music", 20);
  Roots({u"\\Music"}, 0);
  CFileBrowserDlg* dialog = Open();
  const int rows = dialog->rows();
  // With eleven rows the first visible file becomes 20 - 11 = 9, and the selection, 19, stands in
  // the last row.
  Key(VK_UP);  // from the first file to the last, the last page full
  EXPECT_EQ(dialog->selection(), 19);
  EXPECT_EQ(dialog->first_visible(), 20 - rows);
  Key(VK_DOWN);
  EXPECT_EQ(dialog->selection(), 0);
  EXPECT_EQ(dialog->first_visible(), 0);
  // The list moves only as far as the selection needs. With eleven rows, ten presses reach the
  // last row and the eleventh selects file 11, so files 1 to 11 show.
  for (int i = 0; i < rows; ++i) Key(VK_DOWN);
  EXPECT_EQ(dialog->selection(), rows);
  EXPECT_EQ(dialog->first_visible(), 1);  // the selection is the last visible row
  // The selection moves up to a file that is already visible, so the list stays still.
  Key(VK_UP);
  EXPECT_EQ(dialog->first_visible(), 1);
  // Together with the press above this makes as many steps up as there were down; only the last
  // one passes the top row and scrolls.
  for (int i = 1; i < rows; ++i) Key(VK_UP);
  EXPECT_EQ(dialog->selection(), 0);
  EXPECT_EQ(dialog->first_visible(), 0);  // the selection is the first visible row
}

TEST_F(SoundBrowserTest, TapsPagesAndTheScrollBarMoveTheList) {
  MakeSounds("Music", 20);
  Roots({u"\\Music"}, 0);
  CFileBrowserDlg* dialog = Open();
  const POINT row = Centre(CFileBrowserDlg::kFirstRow + 2);
  winapi::test::Tap(row.x, row.y);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(dialog->selection(), 2);
  EXPECT_EQ(Selected(), u"\\Music\\s02.mp3");

  const POINT down = Centre(CFileBrowserDlg::kPageDown);
  winapi::test::Tap(down.x, down.y);
  winapi::test::PumpUntilIdle();
  // Despite its name, the page control moves the list by one row per tap, not by a screenful.
  EXPECT_EQ(dialog->first_visible(), 1);
  const POINT up = Centre(CFileBrowserDlg::kPageUp);
  winapi::test::Tap(up.x, up.y);
  winapi::test::Tap(up.x, up.y);  // not above the first row
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(dialog->first_visible(), 0);

  // The scroll bar sets the first row directly, within the last full page.
  SendMessageW(dialog->GetHwnd(), CFileBrowserDlg::kScrollNotice,
               MAKEWPARAM(CFileBrowserDlg::kScrollBar, kCtrlPressed), 5);
  EXPECT_EQ(dialog->first_visible(), 5);
  SendMessageW(dialog->GetHwnd(), CFileBrowserDlg::kScrollNotice,
               MAKEWPARAM(CFileBrowserDlg::kScrollBar, kCtrlPressed), 50);
  EXPECT_EQ(dialog->first_visible(), 20 - dialog->rows());
  // A tap on a row now selects the file it shows.
  const POINT first = Centre(CFileBrowserDlg::kFirstRow);
  winapi::test::Tap(first.x, first.y);
  winapi::test::PumpUntilIdle();
  // A row's file is the first visible index plus the row number, so row 0 now selects that first
  // index.
  EXPECT_EQ(dialog->selection(), 20 - dialog->rows());
}

TEST_F(SoundBrowserTest, PreviewsTheSelectionThroughItsOwnPlayer) {
  MakeSounds("Music", 3);
  Roots({u"\\Music"}, 0);
  CFileBrowserDlg* dialog = Open();
  // Takes away the calls recorded while opening, so the checks below see only later ones.
  S().Take();
  // Stopping at 999 ms and then adding 1 pins the delay to exactly one second.
  winapi::test::Advance(999);
  EXPECT_FALSE(Called(S().calls, "create.player"));
  winapi::test::Advance(1);
  std::vector<std::string> calls = S().Take();
  EXPECT_TRUE(Called(calls, "create.player"));
  EXPECT_TRUE(Called(calls, "player.10"));  // the file opened, without an editor
  EXPECT_FALSE(Called(calls, "create.editor"));
  ASSERT_NE(S().playerCallback, nullptr);
  ASSERT_TRUE(dialog->preview()->HasPlayer());

  // Opened: sound only, then play.
  S().playerStatus.state = 1;
  const PlaybackEvent opened{1, 0, 0};
  S().playerCallback(&opened, S().playerCookie);
  winapi::test::PumpUntilIdle();
  calls = S().Take();
  EXPECT_TRUE(Called(calls, "player.29(0)"));
  EXPECT_TRUE(Called(calls, "player.23"));

  // The main window pauses a playing preview for a phone call: it holds the browser's facade.
  S().playerStatus.state = 2;
  SendMessageW(main_->GetHwnd(), kPhoneCall, 0, 0);
  EXPECT_TRUE(Called(S().Take(), "player.24"));

  // Moving on stops this preview and plays the next file a second later.
  Key(VK_DOWN);
  winapi::test::Advance(1000);
  calls = S().Take();
  EXPECT_TRUE(Called(calls, "player.1"));
  EXPECT_TRUE(Called(calls, "player.10"));

  // Choosing stops the preview; closing drops the facade from the main window.
  Key(VK_RETURN);
  EXPECT_EQ(dialog->end_code(), 1);
  EXPECT_EQ(std::u16string(output_), u"\\Music\\s01.mp3");
  EXPECT_TRUE(Called(S().Take(), "player.1"));
  dialog_.reset();
  // The state says playing again, so a pause would be recorded if the main window still held the
  // facade; its absence shows that the facade was dropped.
  S().playerStatus.state = 2;
  SendMessageW(main_->GetHwnd(), kPhoneCall, 0, 0);
  EXPECT_FALSE(Called(S().Take(), "player.24"));
}

TEST_F(SoundBrowserTest, RunsModallyUntilChosenOrCancelled) {
  MakeSounds("Music", 4);
  Roots({u"\\Music"}, 0);
  // A result of 1 means a file was chosen and 2 that the browser was cancelled.
  struct Case {
    const char* what;
    std::vector<std::string> script;
    INT_PTR result;
    std::u16string chosen;
  } cases[] = {
      {"select key", {"wait 1500ms", "key DOWN", "key DOWN", "softkey left"}, 1,
       u"\\Music\\s02.mp3"},
      {"return key", {"key UP", "key RETURN"}, 1, u"\\Music\\s03.mp3"},
      {"done", {"done"}, 1, u"\\Music\\s00.mp3"},
      {"back key", {"key DOWN", "key BACK"}, 2, u""},
      {"cancel from the menu", {"softkey right", "choose \"Cancel\""}, 2, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each time, or a path from the previous case would remain and spoil the check of a
    // cancelled one.
    output_[0] = 0;
    // The script is handed over first because RunFileBrowser does not return until the dialog has
    // ended.
    ASSERT_TRUE(winapi::test::RunScript(c.script));
    EXPECT_EQ(RunFileBrowser(main_->GetHwnd(), main_->archive(), &roots_, output_, 0), c.result);
    EXPECT_EQ(std::u16string(output_), c.chosen);
  }
  // A missing archive, root list or output buffer is each refused without showing a dialog.
  EXPECT_EQ(RunFileBrowser(main_->GetHwnd(), nullptr, &roots_, output_, 0), kFileBrowserNoDialog);
  EXPECT_EQ(RunFileBrowser(main_->GetHwnd(), main_->archive(), nullptr, output_, 0),
            kFileBrowserNoDialog);
  EXPECT_EQ(RunFileBrowser(main_->GetHwnd(), main_->archive(), &roots_, nullptr, 0),
            kFileBrowserNoDialog);
}

TEST_F(SoundBrowserTest, TheStorageCardsFilesComeAndGoKeepingTheSelection) {
  MakeSounds("Music", 3);
  MakeSounds("Storage Card/Sounds", 4);
  Roots({u"Sounds", u"\\Music"}, 1);
  CFileBrowserDlg* dialog = Open(1);
  // Indices 0 to 2 are the files of \Music and 3 to 6 those of the card.
  ASSERT_EQ(dialog->files().count(), 7);
  Key(VK_DOWN);
  Key(VK_DOWN);
  ASSERT_EQ(Selected(), u"\\Music\\s02.mp3");

  // Removing or inserting the card changes the list while the browser is open; the selected path
  // must survive both.
  ASSERT_TRUE(winapi::test::RemoveCard());
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(dialog->files().count(), 3);
  EXPECT_EQ(Selected(), u"\\Music\\s02.mp3");

  ASSERT_TRUE(winapi::test::InsertCard());
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(dialog->files().count(), 7);
  EXPECT_EQ(Selected(), u"\\Music\\s02.mp3");

  // With a card file selected, its removal leaves a selection inside the shorter list.
  Key(VK_UP);
  Key(VK_UP);
  Key(VK_UP);
  ASSERT_EQ(Selected(), u"\\Storage Card\\Sounds\\s03.mp3");
  ASSERT_TRUE(winapi::test::RemoveCard());
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(dialog->files().count(), 3);
  // Index 6 no longer exists among three files. Which file takes over is left open; it only has to
  // be a valid one.
  EXPECT_GE(dialog->selection(), 0);
  EXPECT_LT(dialog->selection(), 3);
}

}  // namespace
