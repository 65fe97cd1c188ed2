// The upload sheet: the Login page's account and network destinations (the table holds 24),
// the checks of Save on both pages with their messages, Save committing and Cancel restoring
// both records, the remembered password, the edits' limits and the pages' scrolling.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/tests/dialogs_fixture.h"
#include "app/shell/upload_settings_page.h"
#include "framework/draw_util.h"
#include "framework/property_sheet.h"
#include "platform/layout_archive.h"
#include "winapi/commctrl/testing.h"
#include "winapi/shell/testing.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/testing.h"

namespace {

using dialogstest::Inside;
using dialogstest::Row;
using dialogstest::Text;

// Holds the two pages as members so that the steps queued with Inside can still reach them by
// reference while Run blocks. The sheet itself lives for one Run. The tests expect 1 from Run
// after Save and after Cancel alike, so they tell the two apart by UploadSheetState().
struct UploadSheet {
  CSettingsPage login{nullptr};
  CSettingsPage2 video{nullptr};
  INT_PTR Run(HWND owner) {
    // Clears the shared state first. Otherwise the saved or cancelled flag of an earlier sheet
    // would still be set when the test checks this one.
    UploadSheetState() = SheetState{};
    CPropertySheet sheet(0, owner, 0);
    sheet.AddPage(&login);
    sheet.AddPage(&video);
    return sheet.DoModal();
  }
};

// Copies as much of the text as fits and ends it with a terminator: with a capacity of 4, "abcdef"
// is stored as "abc". The capacity counts the terminator and must be at least 1.
void Put(WCHAR* target, int capacity, const std::u16string& text) {
  const size_t n = std::min(text.size(), size_t(capacity - 1));
  std::copy_n(text.data(), n, target);
  target[n] = 0;
}

// Runs each sheet against the process's own upload records, reached through a borrowed pointer.
// Steps passed to Inside are queued before Run and work on the live windows during its modal loop,
// one queued step after another. Several tests rely on the stored texts being empty when they
// begin.
class UploadSettingsTest : public dialogstest::DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    settings_ = GetUploadRecords();
    ASSERT_NE(settings_, nullptr);
  }
  // Both copies of the login record.
  void StoreLogin(const std::u16string& user, const std::u16string& password, bool remember) {
    // The records hold the password scrambled, so it is scrambled here with the same seed that
    // Password uses to read it back.
    WString scrambled;
    ScrambleText(&scrambled, password.c_str(), kPasswordSeed);
    // The working and the stored copy get the same content, as after an earlier Save. A test can
    // then see which of the two a sheet changed.
    for (SettingsRecord* record : {settings_->login, settings_->loginStored}) {
      Put(record->texts[kLoginUser], SettingsRecord::kCapacities[0], user);
      Put(record->texts[kLoginPassword], SettingsRecord::kCapacities[1],
          std::u16string(scrambled.GetString()));
    }
    settings_->rememberPassword = settings_->rememberPasswordStored = remember;
  }
  void StoreUpload(const std::u16string (&texts)[5]) {
    // The texts follow the order of the record's fields: title, description, category, tags,
    // broadcast. Each one is cut to the capacity of its own field.
    for (SettingsRecordEx* record : {settings_->info, settings_->infoStored})
      for (int i = 0; i < 5; ++i)
        Put(record->texts[i], SettingsRecordEx::kCapacities[i], texts[i]);
  }
  static std::u16string Password(const SettingsRecord* record) {
    WString clear;
    // A text that can't be unscrambled gives "?", so a broken record shows up in a comparison and
    // isn't mistaken for an empty password.
    if (!UnscrambleText(&clear, record->texts[kLoginPassword], kPasswordSeed)) return u"?";
    return clear.GetString();
  }
  // BM_SETCHECK changes the mark without telling the parent, so the click notification is sent by
  // hand afterwards. In that order the page's handler finds the box already checked.
  static void Click(CDialog& page, int id) {
    SendMessageW(page.GetDlgItem(id), BM_SETCHECK, BST_CHECKED, 0);
    page.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(page.GetDlgItem(id)));
  }
  static void Fill(CDialog& page, int id, const std::u16string& text) {
    SetWindowTextW(page.GetDlgItem(id), text.c_str());
  }

  UploadRecords* settings_ = nullptr;
};

// An upload that passes the checks of Save: no field is empty, no text has angle brackets, and the
// category is a real row of the box.
const std::u16string kComplete[5] = {u"Holiday", u"At the sea", u"Travel & Events", u"sea sun",
                                     u"public"};

// The record holds a password in both rounds. The unticked round proves that the page hides it,
// not that there was none to show.
TEST_F(UploadSettingsTest, TheLoginPageShowsTheAccountAndThePasswordOnlyWhenRemembered) {
  for (bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "remembered" : "not remembered");
    StoreLogin(u"alice", u"se cret", remember);
    UploadSheet sheet;
    Inside([&] {
      EXPECT_EQ(Text(sheet.login.GetDlgItem(CSettingsPage::kUserEdit)), u"alice");
      EXPECT_EQ(Text(sheet.login.GetDlgItem(CSettingsPage::kPasswordEdit)),
                remember ? u"se cret" : u"");
      EXPECT_EQ(SendMessageW(sheet.login.GetDlgItem(CSettingsPage::kRememberBox), BM_GETCHECK, 0, 0),
                remember ? BST_CHECKED : BST_UNCHECKED);
      EXPECT_EQ(Text(sheet.login.GetDlgItem(1027)), u"YouTube Login");
      EXPECT_EQ(Text(sheet.login.GetDlgItem(1052)), u"Network");
      // The order of the labels gives the key numbers used throughout: 0 is Save and 1 is Cancel.
      EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Save", u"Cancel"}));
      // Without a stored destination the Internet is preselected.
      HWND network = sheet.login.GetDlgItem(CSettingsPage::kNetworkBox);
      ASSERT_EQ(sheet.login.destination_count(), 2);
      const LRESULT chosen = SendMessageW(network, CB_GETCURSEL, 0, 0);
      // CB_GETCURSEL gives -1 when nothing is selected. The check stops the step here, before Row
      // is asked for a row that doesn't exist.
      ASSERT_GE(chosen, 0);
      EXPECT_EQ(Row(network, int(chosen)), u"The Internet");
      winapi::test::SoftKey(1);
    });
    EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
  }
}

// Thirty destinations are offered and the first 24 are kept, in their order, as rows 0 to 23. A
// stored destination outside those rows must leave the box without a selection, not fall back to
// some other row.
TEST_F(UploadSettingsTest, TheDestinationTableHoldsTwentyFourAndAGoneDestinationSelectsNothing) {
  std::vector<winapi::test::ConnMgrDestination> many;
  for (int i = 0; i < 30; ++i) {
    // Data1 carries the index, so the destination at index 5 is 0x1005. The names start again at
    // "A" from index 26, but they are all different within the 24 rows that are kept.
    GUID guid{0x1000u + DWORD(i), 1, 2, {}};
    many.push_back({guid, u"Destination " + std::u16string(1, char16_t(u'A' + i % 26))});
  }
  ASSERT_TRUE(winapi::test::SetConnMgrDestinations(many));
  // The first case finds row 5. The second was offered at index 27 but lies beyond the table, so
  // nothing is selected. The third has no stored destination, and the Internet that would be
  // preselected isn't in this list.
  struct Case {
    bool stored;
    DWORD data1;
    LRESULT selected;
  } cases[] = {{true, 0x1000u + 5, 5}, {true, 0x1000u + 27, -1}, {false, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data1);
    settings_->hasDestination = c.stored;
    // Only the first three fields tell destinations apart.
    settings_->destination = GUID{c.data1, 1, 2, {9, 9, 9, 9, 9, 9, 9, 9}};
    UploadSheet sheet;
    Inside([&] {
      HWND network = sheet.login.GetDlgItem(CSettingsPage::kNetworkBox);
      EXPECT_EQ(sheet.login.destination_count(), 24);
      EXPECT_EQ(SendMessageW(network, CB_GETCOUNT, 0, 0), 24);
      EXPECT_EQ(SendMessageW(network, CB_GETCURSEL, 0, 0), c.selected);
      winapi::test::SoftKey(1);
    });
    EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
  }
}

TEST_F(UploadSettingsTest, SaveRefusesIncompleteOrUnsafeTextsWithTheirMessage) {
  // Each row breaks one rule and leaves the rest valid, so the message names the check that
  // refused it. A title of spaces counts as missing, "<" or ">" is refused in the title,
  // description and tags, and category 0 is the "---" row, which means none chosen.
  struct Case {
    const char16_t* title;
    const char16_t* description;
    const char16_t* tags;
    int category;
    const char16_t* message;
  } cases[] = {
      {u"   ", u"d", u"t", 2, u"Please complete upload settings."},
      {u"a>b", u"d", u"t", 2, u"Please double-check your video title."},
      {u"a", u"<b>", u"t", 2, u"Please double-check your video description."},
      {u"a", u"d", u"x<", 2, u"Please double-check your video tags."},
      {u"a", u"", u"t", 2, u"Please complete upload settings."},
      {u"a", u"d", u"t", 0, u"Please complete upload settings."},
  };
  // Save checks both pages. With a complete account in place, a refusal can only come from the
  // upload texts.
  StoreLogin(u"bob", u"pw", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title, c.title + std::char_traits<char16_t>::length(c.title)));
    // The log keeps growing over the rounds, so each round compares it with the count it started
    // from.
    const size_t boxes = winapi::test::MessageBoxLog().size();
    UploadSheet sheet;
    // The tab is tapped in a step of its own, so that the upload page is up before the next step
    // fills its controls.
    Inside([&] { winapi::test::TapTab(2); });
    Inside([&] {
      Fill(sheet.video, CSettingsPage2::kTitleEdit, c.title);
      Fill(sheet.video, CSettingsPage2::kDescriptionEdit, c.description);
      Fill(sheet.video, CSettingsPage2::kTagsEdit, c.tags);
      SendMessageW(sheet.video.GetDlgItem(CSettingsPage2::kCategoryBox), CB_SETCURSEL,
                   WPARAM(c.category), 0);
      // The answer must be prepared before the command is sent: SendMessageW returns only after
      // the handler has run, and the message box is answered during that call.
      winapi::test::AnswerMessageBox(IDOK, c.message);
      sheet.video.SendMessage(WM_COMMAND, CUploadPageBase::kCommandSave, 0);
    });
    Inside([&] {
      // A refused Save leaves the sheet open, which is why this step can still run and has to end
      // the sheet with Cancel.
      EXPECT_FALSE(UploadSheetState().saved);
      winapi::test::SoftKey(1);
    });
    EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
    const auto log = winapi::test::MessageBoxLog();
    ASSERT_EQ(log.size(), boxes + 1);
    EXPECT_EQ(log.back().text, c.message);
    EXPECT_EQ(log.back().caption, u"Warning");
    EXPECT_EQ(std::u16string(settings_->infoStored->texts[kUploadTitle]), u"");
  }
}

// Save pressed on the Login page also checks the upload page, even though that page was not
// opened. The account is filled in, so the first message is about the empty upload texts.
TEST_F(UploadSettingsTest, SavingTheLoginBeforeTheUploadPageWasFilledAsksToCompleteIt) {
  UploadSheet sheet;
  Inside([&] {
    Fill(sheet.login, CSettingsPage::kUserEdit, u"carol");
    Fill(sheet.login, CSettingsPage::kPasswordEdit, u"pw");
    winapi::test::AnswerMessageBox(IDOK, u"Please complete upload settings.");
    sheet.login.SendMessage(WM_COMMAND, CUploadPageBase::kCommandSave, 0);
    // An account of spaces is no account either.
    Fill(sheet.login, CSettingsPage::kPasswordEdit, u"   ");
    winapi::test::AnswerMessageBox(IDOK, u"Please complete upload settings.");
    sheet.login.SendMessage(WM_COMMAND, CUploadPageBase::kCommandSave, 0);
  });
  Inside([&] { winapi::test::SoftKey(1); });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
  EXPECT_EQ(winapi::test::MessageBoxLog().size(), 2u);
  // Two refusals followed by Cancel leave nothing behind: the stored user name is still empty.
  EXPECT_FALSE(UploadSheetState().saved);
  EXPECT_EQ(std::u16string(settings_->loginStored->texts[kLoginUser]), u"");
}

TEST_F(UploadSettingsTest, SaveCommitsBothRecordsAndTheDestination) {
  UploadSheet sheet;
  Inside([&] {
    Fill(sheet.login, CSettingsPage::kUserEdit, u"dave");
    Fill(sheet.login, CSettingsPage::kPasswordEdit, u"open sesame");
    Click(sheet.login, CSettingsPage::kRememberBox);
    winapi::test::TapTab(2);
  });
  // With nothing stored, the page starts with Public checked. The 15 rows of the category box
  // include the "---" row, so the real categories start at row 1.
  Inside([&] {
    EXPECT_EQ(SendMessageW(sheet.video.GetDlgItem(CSettingsPage2::kPublicButton), BM_GETCHECK, 0, 0),
              BST_CHECKED);
    HWND categories = sheet.video.GetDlgItem(CSettingsPage2::kCategoryBox);
    EXPECT_EQ(SendMessageW(categories, CB_GETCOUNT, 0, 0), 15);
    EXPECT_EQ(Row(categories, 0), u"---");
    EXPECT_EQ(Row(categories, 3), u"Education");
    Fill(sheet.video, CSettingsPage2::kTitleEdit, u"My film");
    Fill(sheet.video, CSettingsPage2::kDescriptionEdit, u"Two lines\r\nof it");
    Fill(sheet.video, CSettingsPage2::kTagsEdit, u"film fun");
    SendMessageW(categories, CB_SETCURSEL, 3, 0);
    // BM_SETCHECK on one radio button doesn't clear its neighbour, so Public is unchecked by hand
    // before Private is clicked.
    SendMessageW(sheet.video.GetDlgItem(CSettingsPage2::kPublicButton), BM_SETCHECK, BST_UNCHECKED, 0);
    Click(sheet.video, CSettingsPage2::kPrivateButton);
    winapi::test::SoftKey(0);
  });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
  EXPECT_TRUE(UploadSheetState().saved);
  EXPECT_EQ(std::u16string(settings_->loginStored->texts[kLoginUser]), u"dave");
  EXPECT_EQ(Password(settings_->loginStored), u"open sesame");
  EXPECT_EQ(settings_->rememberPasswordStored, 1u);
  const std::u16string want[5] = {u"My film", u"Two lines\r\nof it", u"Education", u"film fun",
                                  u"private"};
  // Both copies must hold the new texts after Save. If the working copy lagged behind, the next
  // sheet would open with old values.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::u16string(settings_->infoStored->texts[i]), want[i]) << i;
    EXPECT_EQ(std::u16string(settings_->info->texts[i]), want[i]) << i;
  }
  // The test chose no destination. Save stores the one that was preselected, the Internet.
  ASSERT_TRUE(settings_->hasDestination);
  EXPECT_EQ(settings_->destination, winapi::test::InternetDestination());

  // The next sheet shows all of it again; unticking "Remember password" hides it after that.
  UploadSheet again;
  Inside([&] {
    EXPECT_EQ(Text(again.login.GetDlgItem(CSettingsPage::kPasswordEdit)), u"open sesame");
    // No click notification is sent here, so the page has to read the box itself when it is left
    // or saved.
    SendMessageW(again.login.GetDlgItem(CSettingsPage::kRememberBox), BM_SETCHECK, BST_UNCHECKED, 0);
    winapi::test::TapTab(2);
  });
  Inside([&] {
    EXPECT_EQ(Text(again.video.GetDlgItem(CSettingsPage2::kTitleEdit)), u"My film");
    EXPECT_EQ(Text(again.video.GetDlgItem(CSettingsPage2::kTagsEdit)), u"film fun");
    EXPECT_EQ(SendMessageW(again.video.GetDlgItem(CSettingsPage2::kCategoryBox), CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(SendMessageW(again.video.GetDlgItem(CSettingsPage2::kPrivateButton), BM_GETCHECK, 0, 0),
              BST_CHECKED);
    winapi::test::SoftKey(0);
  });
  EXPECT_EQ(again.Run(main_->GetHwnd()), 1);
  UploadSheet third;
  Inside([&] {
    EXPECT_EQ(Text(third.login.GetDlgItem(CSettingsPage::kPasswordEdit)), u"");
    EXPECT_EQ(Text(third.login.GetDlgItem(CSettingsPage::kUserEdit)), u"dave");
    winapi::test::SoftKey(1);
  });
  EXPECT_EQ(third.Run(main_->GetHwnd()), 1);
  // Unticking the box hides the password from the Login page but leaves it in the stored record,
  // where the upload takes it from. Cancelling this third sheet with its empty edit must not wipe
  // it.
  EXPECT_EQ(Password(settings_->loginStored), u"open sesame") << "kept for the upload";
}

// The two edits are undone at different stages. The user name has already reached the working
// record because the tab was changed, while the title is typed on the page that is cancelled.
TEST_F(UploadSettingsTest, CancelRestoresBothRecords) {
  StoreLogin(u"erin", u"pw", true);
  StoreUpload(kComplete);
  UploadSheet sheet;
  Inside([&] {
    Fill(sheet.login, CSettingsPage::kUserEdit, u"mallory");
    winapi::test::TapTab(2);
  });
  Inside([&] {
    // Leaving a page writes its edits to the working record, so Cancel has something to undo
    // there.
    EXPECT_EQ(std::u16string(settings_->login->texts[kLoginUser]), u"mallory");
    Fill(sheet.video, CSettingsPage2::kTitleEdit, u"Other");
    sheet.video.SendMessage(WM_KEYDOWN, VK_BACK, 0);  // the back key cancels
  });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
  EXPECT_TRUE(UploadSheetState().cancelled);
  EXPECT_EQ(std::u16string(settings_->login->texts[kLoginUser]), u"erin");
  EXPECT_EQ(std::u16string(settings_->info->texts[kUploadTitle]), u"Holiday");
  EXPECT_EQ(std::u16string(settings_->infoStored->texts[kUploadTitle]), u"Holiday");
}

// Each edit stops one character short of its field's capacity, so typed text can't be cut when it
// is stored.
TEST_F(UploadSettingsTest, EditsHoldWhatTheRecordsHold) {
  UploadSheet sheet;
  Inside([&] {
    EXPECT_EQ(SendMessageW(sheet.login.GetDlgItem(CSettingsPage::kUserEdit), EM_GETLIMITTEXT, 0, 0), 20);
    EXPECT_EQ(SendMessageW(sheet.login.GetDlgItem(CSettingsPage::kPasswordEdit), EM_GETLIMITTEXT, 0, 0),
              20);
    winapi::test::TapTab(2);
  });
  Inside([&] {
    // The records keep a terminator in each buffer: 59, 1023 and 119 characters.
    EXPECT_EQ(SendMessageW(sheet.video.GetDlgItem(CSettingsPage2::kTitleEdit), EM_GETLIMITTEXT, 0, 0), 59);
    EXPECT_EQ(SendMessageW(sheet.video.GetDlgItem(CSettingsPage2::kDescriptionEdit), EM_GETLIMITTEXT, 0, 0),
              1023);
    EXPECT_EQ(SendMessageW(sheet.video.GetDlgItem(CSettingsPage2::kTagsEdit), EM_GETLIMITTEXT, 0, 0), 119);
    winapi::test::SoftKey(1);
  });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
}

// Sends the scroll messages straight to the page and checks both the position it keeps and where a
// child window really ends up.
TEST_F(UploadSettingsTest, TheTallPageScrollsWithinItsRange) {
  UploadSheet sheet;
  Inside([&] { winapi::test::TapTab(2); });
  Inside([&] {
    CSettingsPage2& page = sheet.video;
    HWND hwnd = page.GetHwnd();
    const LONG_PTR style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_VSCROLL), WS_CHILD | WS_VISIBLE | WS_VSCROLL);
    uint32_t words[4] = {};
    // GetEntry returns 0 on success. The last of the four words serves as the full height of the
    // page's layout.
    ASSERT_EQ(UIPack::GetEntry(page.archive(), UIPackId("2224"), words), 0);
    RECT client;
    GetClientRect(hwnd, &client);
    ASSERT_LT(client.bottom, LONG(words[3])) << "the page is taller than its area";
    // The range is the hidden part of the page plus a margin of 20. A layout 300 high in an area
    // of 240 gives 80, and one line step is then 80 / 5 = 16.
    const int range = int(words[3]) - client.bottom + 20;
    EXPECT_EQ(page.ScrollMax(), range);
    // Measured in the page's client coordinates, so the value falls as the content scrolls up and
    // may become negative.
    auto top_of_title = [&] {
      RECT rect;
      GetWindowRect(page.GetDlgItem(CSettingsPage2::kTitleEdit), &rect);
      POINT corner{rect.left, rect.top};
      ScreenToClient(hwnd, &corner);
      return int(corner.y);
    };
    const int top = top_of_title();
    page.SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(page.scroll_pos(), range / 5);
    EXPECT_EQ(top_of_title(), top - range / 5) << "the children move with the content";
    // A position one past the end is refused, not clamped, so the page stays where the line step
    // left it.
    page.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, range + 1), 0);
    EXPECT_EQ(page.scroll_pos(), range / 5) << "a thumb beyond the range is ignored";
    // Two page steps from range / 5 reach the end, and the position stops exactly at the range.
    page.SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
    page.SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(page.scroll_pos(), range);
    page.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 3), 0);
    EXPECT_EQ(page.scroll_pos(), 3);
    // From position 3 a page up would go below zero, so it stops at 0. The title must then be back
    // at its first place, which shows that the moves add up without drift.
    page.SendMessage(WM_VSCROLL, SB_PAGEUP, 0);
    EXPECT_EQ(page.scroll_pos(), 0);
    EXPECT_EQ(top_of_title(), top);
    winapi::test::SoftKey(1);
  });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
}

TEST_F(UploadSettingsTest, TheUploadScreensSheetRunsThroughOneCall) {
  StoreLogin(u"fred", u"pw", true);
  StoreUpload(kComplete);
  // This sheet makes its own pages, which the test can't reach, so it works through the soft key
  // alone. Save is pressed on the first page and passes because both records are already complete.
  Inside([&] { EXPECT_TRUE(winapi::test::SoftKey(0)); });
  EXPECT_EQ(ShowUploadSettingsSheet(main_->GetHwnd(), nullptr), 1);
  EXPECT_TRUE(UploadSheetState().saved);
  EXPECT_EQ(std::u16string(settings_->infoStored->texts[kUploadCategory]), u"Travel & Events");
}

}  // namespace
