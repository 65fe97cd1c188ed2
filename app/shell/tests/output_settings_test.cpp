// The output settings sheet: its two pages filled from the working records, Save keeping
// and Cancel throwing away the choices of both pages, the storage card coming and going, and
// the entry point the editing windows call.
#include <gtest/gtest.h>

#include "app/shell/output_settings_page.h"
#include "app/shell/photo_movie_settings_page.h"
#include "app/shell/tests/dialogs_fixture.h"
#include "framework/property_sheet.h"
#include "platform/layout_archive.h"
#include "winapi/commctrl/testing.h"
#include "winapi/shell/testing.h"
#include "winapi/user/testing.h"

namespace {

using dialogstest::Choose;
using dialogstest::Inside;
using dialogstest::Row;
using dialogstest::Selected;
using dialogstest::Text;
using dialogstest::Values;

// Both pages in one sheet, as the storyboard window runs them.
struct OutputSheet {
  // The pages are members so that the steps of a test can reach their controls while the sheet is
  // running.
  COutputSettingsPage output{nullptr};
  CPhotoMovieSettingsPage photo{nullptr};
  // DoModal returns only when the sheet closes, so a test hands its steps to Inside before calling
  // this, and the last step has to close the sheet.
  INT_PTR Run(HWND owner, bool with_photo = true) {
    // The state is shared by all sheets; without the reset, the saved and cancelled flags of an
    // earlier run would still be set.
    OutputSheetState() = SheetState{};
    CPropertySheet sheet(0, owner, 0);
    // The order of adding gives the tab numbers: the output page is tab 1 and the photo page tab
    // 2.
    sheet.AddPage(&output);
    if (with_photo) sheet.AddPage(&photo);
    return sheet.DoModal();
  }
};

class OutputSettingsTest : public dialogstest::DialogsTest {
 protected:
  // Sets the working and the stored records alike, so any difference found afterwards was made by
  // the sheet.
  void Store(const OutputSettings& output, const PhotoMovieSettings& photo) {
    AppSettings& settings = main_->settings();
    settings.output = settings.outputStored = output;
    settings.photo = settings.photoStored = photo;
  }
  static OutputSettings Output(uint32_t place, uint32_t resolution) {
    OutputSettings output{};
    output.saveTo = place;
    output.resolution = resolution;
    return output;
  }
  void ExpectOutput(const OutputSettings& got, uint32_t place, uint32_t resolution) {
    EXPECT_EQ(got.saveTo, place);
    EXPECT_EQ(got.resolution, resolution);
  }
  void ExpectPhoto(const PhotoMovieSettings& got, const PhotoMovieSettings& want) {
    EXPECT_EQ(got.photoDuration, want.photoDuration);
    EXPECT_EQ(got.transitionDuration, want.transitionDuration);
    EXPECT_EQ(got.transitionType, want.transitionType);
  }
  // The item's place in its page's client area.
  static RECT PlaceOf(CPropertyPage& page, int item) {
    // Window rectangles are in screen coordinates while the layout records are relative to the
    // page, so both corners are converted before the two can be compared.
    RECT rect;
    GetWindowRect(page.GetDlgItem(item), &rect);
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    ScreenToClient(page.GetHwnd(), &corners[0]);
    ScreenToClient(page.GetHwnd(), &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  }
  // Reads a layout record as left, top, right and bottom. It uses the main window's archive at the
  // time of the call, so after a turn of the screen it gives the new layout's numbers. The words
  // are stored unsigned and pass through int32_t to keep negative coordinates.
  RECT Record(const char (&id)[5]) {
    uint32_t words[4] = {};
    EXPECT_EQ(UIPack::GetEntry(main_->archive(), UIPackId(id), words), 0) << id;
    return RECT{LONG(int32_t(words[0])), LONG(int32_t(words[1])), LONG(int32_t(words[2])),
                LONG(int32_t(words[3]))};
  }
};

TEST_F(OutputSettingsTest, BothPagesShowTheWorkingRecords) {
  if (!winapi::test::CardPresent()) {
    ASSERT_TRUE(winapi::test::InsertCard());
  }
  // Lets the messages caused by inserting the card run out before the sheet opens.
  winapi::test::PumpUntilIdle();
  Store(Output(2, 3), PhotoMovieSettings{5000, 3000, 4});
  OutputSheet sheet;
  Inside([&] {
    HWND places = sheet.output.GetDlgItem(COutputSettingsPage::kSavePlaceBox);
    // Values and Selected work with the number attached to a row, Row with the row's position and
    // text. The two can differ: resolution 3 sits in the third row, at position 2.
    EXPECT_EQ(Values(places), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(Row(places, 1), u"Device");
    EXPECT_EQ(Row(places, 2), u"Card");
    EXPECT_EQ(Selected(places), 2);
    HWND resolutions = sheet.output.GetDlgItem(COutputSettingsPage::kResolutionBox);
    EXPECT_EQ(Values(resolutions), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(Row(resolutions, 0), u"Automatic");
    EXPECT_EQ(Selected(resolutions), 3);
    EXPECT_EQ(Text(sheet.output.GetDlgItem(1006)), u"Resolution");
    EXPECT_EQ(Text(sheet.output.GetDlgItem(1009)), u"Save in");
    EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Save", u"Cancel"}));
    // The expected place is read from the archive instead of being written here, so a changed
    // layout does not break the test. The bottom edge is not compared.
    const RECT want = Record("1040"), got = PlaceOf(sheet.output, 1002);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_NE(sheet.output.font(), nullptr);
    // The first page took the focused window, the sheet, as the window its close goes to.
    EXPECT_EQ(OutputSheetState().sheet, GetForegroundWindow());
    // Changing tabs ends the step; the photo page's controls are looked at in the next one.
    EXPECT_TRUE(winapi::test::TapTab(2));
  });
  Inside([&] {
    HWND durations = sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kPhotoDurationBox);
    EXPECT_EQ(Values(durations), (std::vector<int32_t>{1000, 2000, 5000, 10000, 15000, 30000}));
    EXPECT_EQ(Selected(durations), 5000);
    HWND types = sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kTransitionTypeBox);
    // The value -1 comes last, at row 13, so a type's value cannot simply be used as its row.
    EXPECT_EQ(Values(types),
              (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1}));
    EXPECT_EQ(Selected(types), 4);
    EXPECT_EQ(Row(types, 1), u"Pan & Zoom");
    EXPECT_EQ(Row(types, 12), u"Shape Diamond");  // the two-line text on one line
    EXPECT_EQ(Row(types, 13), u"Random");
    HWND transitions = sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kTransitionDurationBox);
    EXPECT_EQ(Values(transitions), (std::vector<int32_t>{1000, 2000, 3000, 4000, 5000}));
    EXPECT_EQ(Selected(transitions), 3000);
    EXPECT_EQ(Text(sheet.photo.GetDlgItem(1023)),
              u"The newly inserted photos will use these settings.");
    EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Save", u"Cancel"}));
    sheet.photo.SendMessage(WM_COMMAND, CPhotoMovieSettingsPage::kCommandCancel, 0);
  });
  // The result is 1 after Cancel too. Whether the choices were kept shows only in the records and
  // in the flags of OutputSheetState.
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
}

TEST_F(OutputSettingsTest, ValuesThePagesDoNotOfferSelectTheirFirstRow) {
  // None of these is on offer: place 7 is beyond 0 to 2, resolution 1 is left out of 0, 2 and 3,
  // and 7000, 900 and 40 are in no list of the photo page. Each box falls back to its first row,
  // which is 1000 for both durations.
  Store(Output(7, 1), PhotoMovieSettings{7000, 900, 40});
  OutputSheet sheet;
  Inside([&] {
    EXPECT_EQ(Selected(sheet.output.GetDlgItem(COutputSettingsPage::kSavePlaceBox)), 0);
    EXPECT_EQ(Selected(sheet.output.GetDlgItem(COutputSettingsPage::kResolutionBox)), 0);
    winapi::test::TapTab(2);
  });
  Inside([&] {
    EXPECT_EQ(Selected(sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kPhotoDurationBox)), 1000);
    EXPECT_EQ(Selected(sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kTransitionTypeBox)), 0);
    EXPECT_EQ(Selected(sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kTransitionDurationBox)),
              1000);
    sheet.photo.SendMessage(WM_COMMAND, CPhotoMovieSettingsPage::kCommandCancel, 0);
  });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
  ExpectOutput(main_->settings().output, 7, 1);  // Cancel left them as they were
}

TEST_F(OutputSettingsTest, SaveOnEitherPageKeepsTheChoicesOfBoth) {
  for (bool save_on_photo_page : {true, false}) {
    SCOPED_TRACE(save_on_photo_page ? "photo page" : "output page");
    // Every starting value differs from the one chosen below, so a choice that was not saved
    // cannot pass unnoticed.
    Store(Output(0, 0), PhotoMovieSettings{2000, 1000, 2});
    OutputSheet sheet;
    Inside([&] {
      Choose(sheet.output.GetDlgItem(COutputSettingsPage::kSavePlaceBox), 1);
      Choose(sheet.output.GetDlgItem(COutputSettingsPage::kResolutionBox), 2);
      winapi::test::TapTab(2);
    });
    Inside([&] {
      Choose(sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kPhotoDurationBox), 10000);
      Choose(sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kTransitionTypeBox), -1);
      Choose(sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kTransitionDurationBox), 5000);
      // Going back to the first tab means that the photo page is no longer in front when Save is
      // pressed, so its choices must have survived leaving it.
      if (!save_on_photo_page) winapi::test::TapTab(1);
    });
    Inside([&] { EXPECT_TRUE(winapi::test::SoftKey(0)); });  // "Save"
    EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
    const AppSettings& settings = main_->settings();
    // Save has to reach the stored record as well as the working one; checking the working record
    // alone would also pass if the choices were merely taken over on a change of tab.
    ExpectOutput(settings.outputStored, 1, 2);
    ExpectOutput(settings.output, 1, 2);
    ExpectPhoto(settings.photoStored, PhotoMovieSettings{10000, 5000, -1});
    ExpectPhoto(settings.photo, PhotoMovieSettings{10000, 5000, -1});
    // Just one of the two flags may be set, as closing the sheet runs its Done after either key.
    EXPECT_TRUE(OutputSheetState().saved);
    EXPECT_FALSE(OutputSheetState().cancelled);
  }
}

TEST_F(OutputSettingsTest, CancelThrowsAwayTheChoicesOfBothAndTheSheetsDoneSavesNothing) {
  Store(Output(1, 3), PhotoMovieSettings{5000, 2000, 5});
  OutputSheet sheet;
  Inside([&] {
    Choose(sheet.output.GetDlgItem(COutputSettingsPage::kResolutionBox), 0);
    winapi::test::TapTab(2);  // the output page's choice goes into the working record
  });
  Inside([&] {
    // Only the resolution went from 3 to 0. This proves that the working record really had
    // changed, so the check after Cancel shows a restoration and not merely an untouched record.
    ExpectOutput(main_->settings().output, 1, 0);
    // This choice is still only in the box when Cancel comes, while the resolution is already in
    // the working record. Cancel has to drop both kinds.
    Choose(sheet.photo.GetDlgItem(CPhotoMovieSettingsPage::kPhotoDurationBox), 30000);
    // Cancel closes the sheet through its Done, whose apply must not save.
    winapi::test::SoftKey(1);
  });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
  const AppSettings& settings = main_->settings();
  // The working record is back at the stored values, with resolution 3 instead of the 0 seen
  // above.
  ExpectOutput(settings.output, 1, 3);
  ExpectOutput(settings.outputStored, 1, 3);
  ExpectPhoto(settings.photo, PhotoMovieSettings{5000, 2000, 5});
  ExpectPhoto(settings.photoStored, PhotoMovieSettings{5000, 2000, 5});
  EXPECT_TRUE(OutputSheetState().cancelled);
  EXPECT_FALSE(OutputSheetState().saved);
}

TEST_F(OutputSettingsTest, TheSavePlacesFollowTheStorageCard) {
  if (!winapi::test::CardPresent()) {
    ASSERT_TRUE(winapi::test::InsertCard());
  }
  winapi::test::PumpUntilIdle();
  // The card is the selected place, so removing it takes away the very row that is selected.
  Store(Output(2, 0), PhotoMovieSettings{2000, 1000, 2});
  OutputSheet sheet;
  // Declared outside the steps because several of them use the same box; it is captured by
  // reference and stays valid until Run returns.
  HWND places = nullptr;
  Inside([&] {
    places = sheet.output.GetDlgItem(COutputSettingsPage::kSavePlaceBox);
    EXPECT_EQ(Selected(places), 2);
    // The card is changed at the end of a step, and the list is checked in the next one, after the
    // sheet has had its turn to handle the notice.
    ASSERT_TRUE(winapi::test::RemoveCard());
  });
  Inside([&] {
    EXPECT_EQ(Values(places), (std::vector<int32_t>{0, 1}));
    // With row 2 gone the selection moves to the first row instead of leaving the box without one.
    EXPECT_EQ(Selected(places), 0);
    ASSERT_TRUE(winapi::test::InsertCard());
  });
  Inside([&] {
    EXPECT_EQ(Values(places), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(Row(places, 2), u"Card");
    ASSERT_TRUE(winapi::test::RemoveCard());
  });
  Inside([&] {
    // A card row left over from a notice that never came: the one-shot timer that each
    // activation starts puts the list right.
    ASSERT_EQ(Values(places).size(), 2u);
    const LRESULT stale =
        SendMessageW(places, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Card"));
    // The row gets the value 2, like the real card row, at the position that CB_ADDSTRING
    // returned; without it the list could not be told to hold a card.
    SendMessageW(places, CB_SETITEMDATA, WPARAM(stale), 2);
    // Leaving the output page and coming back activates it again, which starts the timer.
    winapi::test::TapTab(2);
    winapi::test::TapTab(1);
  });
  Inside([&] {
    // The timer is still pending here. Moving the clock on by 1000 ms fires it; the stale row
    // goes, and the timer reads 0 because it does not repeat.
    EXPECT_NE(sheet.output.timer(), 0u);
    winapi::test::Advance(1000);
    EXPECT_EQ(Values(places), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(sheet.output.timer(), 0u);
    winapi::test::SoftKey(1);
  });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
}

TEST_F(OutputSettingsTest, TheEditingWindowsSheetsRunThroughOneCall) {
  Store(Output(0, 0), PhotoMovieSettings{2000, 1000, 2});
  Inside([&] {
    // Without the photo page there is no second tab to tap, so the call reports failure and the
    // sheet stays on its only page.
    EXPECT_FALSE(winapi::test::TapTab(2)) << "the output page alone";
    EXPECT_TRUE(winapi::test::SoftKey(0));
  });
  // This call makes its own pages, which the test cannot reach, so the outcome is read from the
  // shared sheet state.
  EXPECT_EQ(ShowOutputSettingsSheet(main_->GetHwnd(), nullptr, false), 1);
  EXPECT_TRUE(OutputSheetState().saved);
  Inside([&] {
    EXPECT_TRUE(winapi::test::TapTab(2));
  });
  Inside([&] { EXPECT_TRUE(winapi::test::SoftKey(1)); });
  EXPECT_EQ(ShowOutputSettingsSheet(main_->GetHwnd(), nullptr, true), 1);
  EXPECT_TRUE(OutputSheetState().cancelled);
}

TEST_F(OutputSettingsTest, TurningTheScreenLaysThePagesOutAgain) {
  Store(Output(0, 0), PhotoMovieSettings{2000, 1000, 2});
  OutputSheet sheet;
  // Kept only for comparing addresses after the turn, when the main window has another archive.
  UIPack* portrait = main_->archive();
  Inside([&] {
    ASSERT_TRUE(winapi::test::Rotate(90));
  });
  Inside([&] {
    ASSERT_NE(sheet.output.archive(), portrait);
    // The page must follow the main window to the new archive; the place checked next is then read
    // from that same archive.
    EXPECT_EQ(sheet.output.archive(), main_->archive());
    const RECT want = Record("1040"), got = PlaceOf(sheet.output, 1002);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    winapi::test::SoftKey(1);
  });
  EXPECT_EQ(sheet.Run(main_->GetHwnd()), 1);
}

}  // namespace
