// The About box (its long licence texts, its pictures and a missing one), the media
// information box (folders, types, the sound kind's layout) and the narration dialog (the mix
// percentage, Replace only, the result it hands back).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/shell/about_dialog.h"
#include "app/shell/media_info_dialog.h"
#include "app/shell/narration_dialog.h"
#include "app/shell/tests/dialogs_fixture.h"
#include "framework/button_ctrl.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"
#include "winapi/shell/testing.h"
#include "winapi/user/testing.h"

namespace {

using dialogstest::Inside;
using dialogstest::Row;
using dialogstest::Text;

std::u16string Resource(UINT id) {
  WString text;
  CResourceLib::GetInstance()->LoadString(text, id);
  return text.GetString();
}

class DialogBoxesTest : public dialogstest::DialogsTest {
 protected:
  RECT Record(UIPack* archive, uint32_t id) {
    uint32_t words[4] = {};
    EXPECT_EQ(UIPack::GetEntry(archive, id, words), 0);
    return RECT{LONG(int32_t(words[0])), LONG(int32_t(words[1])), LONG(int32_t(words[2])),
                LONG(int32_t(words[3]))};
  }
  static RECT PlaceOf(HWND dialog, int item) {
    RECT rect;
    GetWindowRect(GetDlgItem(dialog, item), &rect);
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    ScreenToClient(dialog, &corners[0]);
    ScreenToClient(dialog, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  }
};

// ---- About ----

TEST_F(DialogBoxesTest, AboutShowsTheVersionTheWholeLicenceAndBothPictures) {
  std::u16string terms;
  for (UINT id = 129; id <= 132; ++id) {
    WString text;
    ASSERT_TRUE(LoadResourceString(text, id, CResourceLib::GetInstance()->module()));
    EXPECT_GT(text.GetLength(), 256) << id;  // longer than the loader's first buffer
    terms += text.GetString();
  }
  Inside([&] {
    HWND box = GetForegroundWindow();
    EXPECT_EQ(Text(box), u"Video Editor");
    const std::u16string product = Text(GetDlgItem(box, CAboutDialog::kProductItem));
    const std::u16string line = Resource(127);
    ASSERT_GT(product.size(), line.size());
    EXPECT_EQ(product.substr(0, line.size()), line);
    EXPECT_EQ(product.substr(line.size()), u"0.1.0.0");
    EXPECT_EQ(Text(GetDlgItem(box, CAboutDialog::kTermsItem)), terms);
    EXPECT_EQ(Text(GetDlgItem(box, CAboutDialog::kNoticeItem)), Resource(128))
        << "a portrait screen keeps the notice's line breaks";
    for (int item : {CAboutDialog::kFirstPicture, CAboutDialog::kSecondPicture})
      EXPECT_NE(SendMessageW(GetDlgItem(box, item), STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << item;
    const RECT want = Record(main_->archive(), UIPackId("8900"));
    const RECT got = PlaceOf(box, CAboutDialog::kTermsItem);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.bottom, want.bottom);
    PostMessageW(box, WM_KEYDOWN, VK_BACK, 0);  // closes like Done
  });
  EXPECT_EQ(ShowAboutDialog(main_->GetHwnd(), main_->archive()), 1);
  EXPECT_EQ(ShowAboutDialog(nullptr, main_->archive()), 0);
}

TEST_F(DialogBoxesTest, AboutWithoutItsPicturesLeavesTheirStaticsEmpty) {
  Inside([&] {
    HWND box = GetForegroundWindow();
    for (int item : {CAboutDialog::kFirstPicture, CAboutDialog::kSecondPicture})
      EXPECT_EQ(SendMessageW(GetDlgItem(box, item), STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << item;
    EXPECT_FALSE(Text(GetDlgItem(box, CAboutDialog::kTermsItem)).empty()) << "the box goes on";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(ShowAboutDialog(main_->GetHwnd(), nullptr), 1);
}

TEST_F(DialogBoxesTest, TheMainWindowsAboutCommandShowsTheBox) {
  bool shown = false;
  Inside([&] {
    HWND box = GetForegroundWindow();
    shown = box != main_->GetHwnd() &&
            !Text(GetDlgItem(box, CAboutDialog::kTermsItem)).empty();
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  main_->SendMessage(WM_COMMAND, 40001, 0);
  EXPECT_TRUE(shown);
}

// ---- Media information ----

TEST_F(DialogBoxesTest, TheFolderTextNamesTheFoldersThatAreThere) {
  namespace fs = std::filesystem;
  fs::create_directories(Host("My Videos"));
  WString videos;
  ASSERT_TRUE(ResolveStoragePath(u"&2", &videos, true));
  std::vector<FolderEntry> folders(4);
  auto set = [&](FolderEntry& folder, const char16_t* path, uint32_t special) {
    std::u16string text(path);
    std::copy(text.begin(), text.end(), folder.path);
    folder.path[text.size()] = 0;
    folder.special = special;
  };
  set(folders[0], u"\\Card Clips", 0);  // on the card
  set(folders[1], u"\\My Videos", 0);
  set(folders[2], u"\\Missing", 0);
  set(folders[3], u"&2", 1);
  const std::u16string device =
      u"Device:\r\n\\My Videos\r\n" + std::u16string(videos.GetString());

  if (winapi::test::CardPresent()) {
    ASSERT_TRUE(winapi::test::RemoveCard());
  }
  EXPECT_EQ(std::u16string(MediaFolderText(folders, 1).GetString()), device);
  // Device folders from the start: the text opens with their heading.
  std::vector<FolderEntry> device_only(folders.begin() + 1, folders.end());
  EXPECT_EQ(std::u16string(MediaFolderText(device_only, 0).GetString()), device);

  ASSERT_TRUE(winapi::test::InsertCard());
  WString card;
  ASSERT_TRUE(FindStorageFolder(true, &card));
  const std::u16string card_name = card.GetString();
  fs::create_directories(Host(std::string(card_name.begin(), card_name.end()) + "/Card Clips"));
  EXPECT_EQ(std::u16string(MediaFolderText(folders, 1).GetString()),
            u"Card:\r\n\\" + card_name + u"\\Card Clips\r\n" + device);
  winapi::test::PumpUntilIdle();
}

TEST_F(DialogBoxesTest, EachKindListsItsFileTypes) {
  const struct {
    int kind;
    const char16_t* types;
  } cases[] = {
      {0, u".3gp\r\n.3g2\r\n.mp4\r\n.skm\r\n.k3g\r\n.wmv\r\n.asf\r\n.jpg\r\n.jpeg"},
      {1, u".jpg\r\n.jpeg"},
      {2, u".3gp\r\n.3g2\r\n.mp4\r\n.skm\r\n.k3g\r\n.wmv\r\n.asf"},
      {3, u".3gp\r\n.3g2\r\n.mp4\r\n.skm\r\n.k3g\r\n.wmv\r\n.asf\r\n.aac\r\n.mp3\r\n.m4a\r\n.wma"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::u16string(MediaTypesText(c.kind).GetString()), c.types) << c.kind;
}

TEST_F(DialogBoxesTest, TheSoundKindHidesTheResolutionAndUsesItsOwnPlaces) {
  std::vector<FolderEntry> folders;
  for (int kind : {0, 3}) {
    SCOPED_TRACE(kind);
    Inside([&] {
      HWND box = GetForegroundWindow();
      EXPECT_EQ(Text(GetDlgItem(box, 1054)), u"Scan Path");
      EXPECT_EQ(Text(GetDlgItem(box, CMediaInfoDialog::kResolutionItem)), u"320x240");
      EXPECT_EQ(IsWindowVisible(GetDlgItem(box, CMediaInfoDialog::kResolutionItem)) != 0, kind != 3);
      EXPECT_EQ(IsWindowVisible(GetDlgItem(box, 1055)) != 0, kind != 3);
      const RECT want = Record(main_->archive(), kind == 3 ? UIPackId("8044") : UIPackId("5044"));
      const RECT got = PlaceOf(box, CMediaInfoDialog::kTypesItem);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(Text(GetDlgItem(box, CMediaInfoDialog::kTypesItem)),
                std::u16string(MediaTypesText(kind).GetString()));
      PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(ShowMediaInfo(main_->GetHwnd(), main_->archive(), folders, 0, kind), 2);
  }
  EXPECT_EQ(ShowMediaInfo(nullptr, main_->archive(), folders, 0, 0), 0);
}

// ---- Narration ----

TEST_F(DialogBoxesTest, PlusAndMinusMoveTheMixByFiveWithinZeroToHundred) {
  const struct {
    uint32_t start;
    DWORD button;
    int expected;
  } cases[] = {{100, CNarrationDialog::kPlusButton, 100},
               {0, CNarrationDialog::kMinusButton, 0},
               {50, CNarrationDialog::kPlusButton, 55},
               {50, CNarrationDialog::kMinusButton, 45},
               {98, CNarrationDialog::kPlusButton, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    CNarrationDialog dialog(true);
    dialog.SetNarration(kNarrationMix, c.start);
    Inside([&] {
      ASSERT_NE(dialog.slider(), nullptr);
      EXPECT_EQ(dialog.slider()->GetPos(), int(c.start));
      dialog.SendMessage(CNarrationDialog::kButtonNotify, MAKEWPARAM(c.button, kCtrlClicked), 0);
      EXPECT_EQ(dialog.slider()->GetPos(), c.expected);
      dialog.SendMessage(WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dialog.Run(main_->GetHwnd()), 1);
    EXPECT_EQ(dialog.result().percent, uint32_t(c.expected));
    EXPECT_EQ(dialog.result().type, uint32_t(kNarrationMix));
    EXPECT_EQ(main_->settings().narrationMixPercent, uint32_t(c.expected));
    EXPECT_EQ(main_->settings().narrationType, uint32_t(kNarrationMix));
  }
}

TEST_F(DialogBoxesTest, ThePenReachesTheOwnerDrawnButtons) {
  CNarrationDialog dialog(true);
  dialog.SetNarration(kNarrationMix, 40);
  Inside([&] {
    CCtrlBase* plus = dialog.root()->FindById(CNarrationDialog::kPlusButton);
    ASSERT_NE(plus, nullptr);
    const RECT& rect = plus->rect();
    POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ClientToScreen(dialog.GetHwnd(), &centre);
    winapi::test::Tap(centre.x, centre.y);
  });
  Inside([&] {
    EXPECT_EQ(dialog.slider()->GetPos(), 45);
    dialog.SendMessage(WM_COMMAND, 40029, 0);  // "Cancel"
  });
  EXPECT_EQ(dialog.Run(main_->GetHwnd()), 2);
  EXPECT_EQ(dialog.result().percent, 40u) << "Cancel hands back nothing new";
}

TEST_F(DialogBoxesTest, WithoutMixOnlyReplaceIsOfferedAndTheMixControlsHide) {
  CNarrationDialog dialog(false);
  dialog.SetNarration(kNarrationMix, 30);
  Inside([&] {
    HWND types = dialog.GetDlgItem(CNarrationDialog::kTypeBox);
    EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(Row(types, 0), u"Replace");
    ASSERT_NE(dialog.slider(), nullptr);
    EXPECT_FALSE(dialog.slider()->IsVisible());
    for (DWORD id : {CNarrationDialog::kMinusButton, CNarrationDialog::kPlusButton}) {
      ASSERT_NE(dialog.root()->FindById(id), nullptr) << id;
      EXPECT_FALSE(dialog.root()->FindById(id)->IsVisible()) << id;
    }
    ASSERT_NE(dialog.root()->FindById(CNarrationDialog::kChooseButton), nullptr);
    EXPECT_TRUE(dialog.root()->FindById(CNarrationDialog::kChooseButton)->IsVisible());
    EXPECT_EQ(Text(dialog.GetHwnd()), u"Narration");
    EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Apply", u"Cancel"}));
    dialog.SendMessage(WM_COMMAND, 40027, 0);  // "Apply"
  });
  EXPECT_EQ(dialog.Run(main_->GetHwnd()), 1);
  // No file chosen: an empty name of size 0, and the type and percentage still stored.
  EXPECT_EQ(dialog.result().size, 0u);
  EXPECT_EQ(dialog.result().name[0], 0);
  EXPECT_EQ(dialog.result().type, uint32_t(kNarrationReplace));
  EXPECT_EQ(main_->settings().narrationType, uint32_t(kNarrationReplace));
  EXPECT_EQ(main_->settings().narrationMixPercent, 30u);
}

bool ChooseTestSound(HWND, WString* path) {
  *path = u"\\My Music\\voice.mp3";
  return true;
}

TEST_F(DialogBoxesTest, TheChosenFileAndTheItemsValuesComeBack) {
  WCHAR name[] = u"\\My Music\\old.mp3";
  NarrationRecord item{name, sizeof(name) - 2, 11, 0, 22, 0, kNarrationMix, 70, 33};
  CNarrationDialog dialog(true);
  dialog.SetMediaItem(&item);
  Inside([&] {
    EXPECT_EQ(Text(dialog.GetDlgItem(CNarrationDialog::kNameItem)), u"\\My Music\\old.mp3");
    EXPECT_EQ(SendMessageW(dialog.GetDlgItem(CNarrationDialog::kTypeBox), CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(dialog.slider()->GetPos(), 70);
    dialog.SendMessage(CNarrationDialog::kButtonNotify,
                       MAKEWPARAM(CNarrationDialog::kChooseButton, kCtrlClicked), 0);
    EXPECT_EQ(Text(dialog.GetDlgItem(CNarrationDialog::kNameItem)), u"\\My Music\\voice.mp3");
    dialog.SendMessage(WM_COMMAND, IDOK, 0);
  });
  const SoundFileChooser program_chooser = SetNarrationSoundChooser(ChooseTestSound);
  const INT_PTR result = dialog.Run(main_->GetHwnd());
  SetNarrationSoundChooser(program_chooser);
  EXPECT_EQ(result, 1);
  const NarrationRecord& out = dialog.result();
  EXPECT_EQ(std::u16string(out.name), u"\\My Music\\voice.mp3");
  EXPECT_EQ(out.size, 2 * std::u16string(u"\\My Music\\voice.mp3").size());
  EXPECT_EQ(out.value1, 11u);
  EXPECT_EQ(out.value2, 22u);
  EXPECT_EQ(out.value3, 33u);
  EXPECT_EQ(out.marker1, -1);
  EXPECT_EQ(out.marker2, -1);
  EXPECT_EQ(out.type, uint32_t(kNarrationMix));
  EXPECT_EQ(out.percent, 70u);

  // Cancel and the back key end it with 2.
  CNarrationDialog cancelled(true);
  Inside([&] { cancelled.SendMessage(WM_KEYDOWN, VK_BACK, 0); });
  EXPECT_EQ(cancelled.Run(main_->GetHwnd()), 2);
}

}  // namespace
