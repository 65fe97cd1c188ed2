// The media picker run modally on a device: its grid and paging, thumbnails of photos and of
// clips, the keys, the pen (taps the scroll buttons and the bar take choose nothing), single
// and multiple selection with the selection check, cancelling, the storage card and rotation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/screens/tests/media_picker_fixture.h"
#include "framework/command_bar.h"
#include "framework/slider_ctrl.h"
#include "framework/tests/archive_builder.h"
#include "platform/layout_archive.h"

namespace pickertest {
namespace {

using ctltest::ArchiveBuilder;
using ctltest::Solid;

constexpr uint32_t kPendingColour = 0x00FF00;  // the test archive's "still loading" picture

// The picker's records in an archive of the test's own: the sound browser's scroll bar, which
// the program's archives hold once that browser is described, is in it too.
class PickerTest : public PickerDevice {
 protected:
  void SetUp() override {
    PickerDevice::SetUp();
    const RECT area = winapi::test::FullScreenArea();
    width_ = area.right - area.left;
    height_ = area.bottom - area.top;
    ArchiveBuilder archive;
    archive.Rect("9063", RECT{width_ - 24, 24, width_, height_ - 24});
    for (const char* id : {"3063", "5063"}) archive.Image(id, RECT{0, 0, 24, 4}, {Solid(24, 4, 0x808080)});
    archive.Image("4063", RECT{0, 0, 24, 16}, {Solid(24, 16, 0xC0C0C0)});
    for (const char* id : {"6063", "8063"}) archive.Image(id, RECT{0, 0, 24, 4}, {Solid(24, 4, 0x0000FF)});
    archive.Image("7063", RECT{0, 0, 24, 16}, {Solid(24, 16, 0x0000FF)});
    archive.Image("0363", RECT{0, 0, 24, 12}, {Solid(24, 12, 0x000080)});
    archive.Image("1283", RECT{width_ - 24, 0, width_, 24}, {Solid(24, 24, 0x404040)});
    archive.Image("2283", RECT{width_ - 24, height_ - 24, width_, height_},
                  {Solid(24, 24, 0x404040)});
    archive.Image("3183", RECT{0, 0, 13, 11}, {Solid(13, 11, 0xFF0000)});
    archive.Image("7318", RECT{0, 0, 13, 11}, {Solid(13, 11, 0xFFFFFF)});
    archive.Image("5283", RECT{0, 0, 13, 11}, {Solid(13, 11, 0xFFFF00)});
    archive.Image("8483", RECT{0, 0, 16, 12}, {Solid(16, 12, kPendingColour)});
    archive.Image("6483", RECT{0, 0, 12, 12}, {Solid(12, 12, 0x800080)});
    archive.Rect("7263", RECT{8, 100, width_ - 32, 124});
    std::string error;
    ASSERT_TRUE(archive.Pack(u"\\picker.ui", &error)) << error;
    ASSERT_EQ(UIPack::Create(&archive_), 0);
    ASSERT_EQ(UIPack::Open(archive_, u"\\picker.ui"), 0);
  }
  void TearDown() override {
    if (archive_) UIPack::Close(archive_);
    PickerDevice::TearDown();
  }

  // n junk files named .jpg ("00.jpg"...) in \Media: no thumbnail comes of them.
  void Junk(int n) {
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Media/%02d.jpg", i);
      Write(name, "not a picture");
    }
  }

  // Runs the picker over the folders with the script, the lines "inspect" taking the checks in
  // order; DoModal's result.
  INT_PTR Run(CMediaPickerDlg& picker, int kind, int multi, const std::vector<std::string>& script,
              const std::vector<std::function<void()>>& checks = {}) {
    EXPECT_EQ(picker.SetSource(facade_.manager(), kind, &folders_, multi, 0, 1), 1);
    for (const auto& check : checks) Inspections().push_back(check);
    std::string error;
    EXPECT_TRUE(winapi::test::RunScript(script, &error)) << error;
    const INT_PTR result = picker.DoModal(library_, kPickerTemplate, nullptr);
    EXPECT_TRUE(Inspections().empty()) << "checks left unrun";
    return result;
  }
  // Taps the middle of a rectangle of the picker's client area.
  static void TapAt(CMediaPickerDlg& picker, const RECT& rect) {
    POINT point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ClientToScreen(picker.GetHwnd(), &point);
    winapi::test::Tap(point.x, point.y);
  }
  // The menu bar's items, one a line, as the menu tree shows them.
  static std::string Menu(CMediaPickerDlg& picker) {
    return picker.menu_bar() ? winapi::test::MenuTree(picker.menu_bar()->GetMenu()) : "";
  }
  static std::vector<std::u16string> Chosen(const CMediaPickerDlg& picker) {
    int size = -1, count = -1;
    EXPECT_EQ(picker.GetResult(nullptr, &size, &count), 1);
    EXPECT_EQ(count, 0);
    std::vector<WCHAR> buffer(size_t(size) + 1, 0);
    EXPECT_EQ(picker.GetResult(buffer.data(), &size, &count), 1);
    std::vector<std::u16string> paths;
    for (int at = 0; at < size; at += int(paths.back().size()) + 1) paths.emplace_back(&buffer[size_t(at)]);
    EXPECT_EQ(int(paths.size()), count);
    return paths;
  }
  // A pixel of the back buffer as 0xRRGGBB.
  static uint32_t BackPixel(const CMediaPickerDlg& picker, int x, int y) {
    const frameproc::ImageBuffer& b = picker.back_buffer();
    const uint8_t* p = b.plane[0] + size_t(y) * b.pitch[0] + size_t(x) * 3;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  static bool Near(uint32_t rgb, uint32_t want, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(int(rgb >> shift & 0xFF) - int(want >> shift & 0xFF)) > tolerance) return false;
    return true;
  }

  UIPack* archive_ = nullptr;
  FolderList folders_ = Folders({u"\\Media"});
  LONG width_ = 0, height_ = 0;
};

TEST_F(PickerTest, TheGridPagesByRowsOfItsColumns) {
  Junk(16);
  CMediaPickerDlg picker(nullptr, archive_, nullptr, nullptr);
  const INT_PTR result = Run(picker, kFileKindAll, 1, {"inspect", "key BACK"}, {[&] {
    RECT client{};
    GetClientRect(picker.GetHwnd(), &client);
    EXPECT_EQ(picker.columns(), 3);
    EXPECT_EQ(picker.rows(), 5);
    // The grid ends where the scroll bar begins; cells are whole divisions of it.
    EXPECT_EQ(picker.grid_rect().right, client.right - 24);
    const int cw = (client.right - 24) / 3, ch = client.bottom / 5;
    EXPECT_EQ(picker.CellRect(0).right, cw);
    EXPECT_EQ(picker.CellRect(0).bottom, ch);
    EXPECT_EQ(picker.CellRect(14).left, 2 * cw);
    EXPECT_EQ(picker.CellRect(14).top, 4 * ch);
    EXPECT_EQ(picker.CellRect(15).right, 0);
    // 16 items: 6 rows, two positions of the page.
    EXPECT_EQ(picker.positions(), 2);
    EXPECT_EQ(picker.last_visible(), 14);
    ASSERT_NE(picker.slider(), nullptr);
    int low = -1, high = -1;
    picker.slider()->GetRange(&low, &high);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(picker.slider()->thumb_length(),
              std::max(picker.slider()->GetTrackLength() * 5 / 6, 10));
    for (DWORD id : {DWORD(kPickerScrollUp), DWORD(kPickerScrollDown)})
      EXPECT_TRUE(picker.container()->FindById(id)->IsVisible()) << id;
    // Several marks, with Information (string 346 is "true"); nothing marked yet.
    EXPECT_EQ(picker.menu_id(), 207u);
    const std::string menu = Menu(picker);
    EXPECT_NE(menu.find("40090 \"Mark All\"\n"), std::string::npos) << menu;
    EXPECT_NE(menu.find("40091 \"Unmark All\" grayed"), std::string::npos) << menu;
    EXPECT_NE(picker.cache(), nullptr);
  }});
  EXPECT_EQ(result, 2);

  // A list that fits one page: no scroll buttons, no positions to scroll through.
  std::filesystem::remove_all(Host("Media"));
  Junk(4);
  CMediaPickerDlg single(nullptr, archive_, nullptr, nullptr);
  EXPECT_EQ(Run(single, kFileKindAll, 0, {"inspect", "key BACK"}, {[&] {
              EXPECT_EQ(single.positions(), 0);
              for (DWORD id : {DWORD(kPickerScrollUp), DWORD(kPickerScrollDown)})
                EXPECT_FALSE(single.container()->FindById(id)->IsVisible()) << id;
              int low = -1, high = -1;
              single.slider()->GetRange(&low, &high);
              EXPECT_EQ(high, 0);
              EXPECT_EQ(single.menu_id(), 209u);
            }}),
            2);
}

// Photos through the picture decoder, the clip through the engine: each cell shows its colour;
// a file that is no picture is marked failed.
TEST_F(PickerTest, ThumbnailsOfPhotosAndClipsFillTheirCells) {
  if (!Photo("Media/green.jpg", "green") || !Photo("Media/red.jpg", "red") ||
      !Clip("Media/blue.mp4", "blue"))
    GTEST_SKIP() << "ffmpeg not installed";
  Write("Media/broken.jpg", "not a picture");
  CMediaPickerDlg picker(nullptr, archive_, nullptr, nullptr);
  const auto centre = [&](int cell) {
    const RECT r = picker.CellRect(cell);
    return BackPixel(picker, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  Run(picker, kFileKindAll, 1, {"inspect", "wait 3s", "inspect", "key BACK"},
      {[&] {
         // Before the first tick: every cell waits under the pending picture.
         EXPECT_TRUE(picker.loading());
         for (int i = 0; i < 4; ++i) EXPECT_EQ(picker.list()->GetThumbState(i), kItemThumbPending);
         UpdateWindow(picker.GetHwnd());
         const RECT cell = picker.CellRect(1);
         POINT corner{cell.left + 2, cell.top + 2};
         ClientToScreen(picker.GetHwnd(), &corner);
         EXPECT_TRUE(Near(winapi::test::Snapshot().At(corner.x, corner.y), kPendingColour, 8));
       },
       [&] {
         // blue.mp4, broken.jpg, green.jpg, red.jpg in listing order.
         const CMediaFileList& list = *picker.list();
         EXPECT_EQ(list.GetThumbState(0), kItemThumbReady);
         EXPECT_EQ(list.GetThumbState(1), kItemThumbFailed);
         EXPECT_EQ(list.GetThumbState(2), kItemThumbReady);
         EXPECT_EQ(list.GetThumbState(3), kItemThumbReady);
         EXPECT_FALSE(picker.loading());
         EXPECT_TRUE(Near(centre(0), 0x0000FF, 40)) << std::hex << centre(0);
         EXPECT_EQ(centre(1), 0x000000u);  // a frame without a picture
         EXPECT_TRUE(Near(centre(2), 0x008000, 40)) << std::hex << centre(2);
         EXPECT_TRUE(Near(centre(3), 0xFF0000, 40)) << std::hex << centre(3);
         // The white line one pixel inside the cell's edge, black outside it.
         const RECT r = picker.CellRect(3);
         EXPECT_EQ(BackPixel(picker, r.left, r.top + 10), 0x000000u);
         EXPECT_EQ(BackPixel(picker, r.left + 1, r.top + 10), 0xFFFFFFu);
         // Past the list: a frame in the grid's picture, painted over with the background.
         const RECT past = picker.CellRect(4);
         EXPECT_EQ(BackPixel(picker, past.left + 5, past.top + 5), 0x000000u);
         InvalidateRect(picker.GetHwnd(), nullptr, FALSE);
         UpdateWindow(picker.GetHwnd());
         POINT middle{(past.left + past.right) / 2, (past.top + past.bottom) / 2};
         ClientToScreen(picker.GetHwnd(), &middle);
         EXPECT_TRUE(Near(winapi::test::Snapshot().At(middle.x, middle.y), 0xF7EBDE, 8));
       }});
}

// One choice with the selection check: the answers that refuse keep the dialog open with
// their message and leave the item unmarked; any other answer ends it with the choice.
TEST_F(PickerTest, EachCheckAnswerRefusesOrAccepts) {
  Junk(3);
  struct Check {
    int answer;
    std::vector<std::u16string> seen;
    static int Run(const WCHAR* paths, void* user) {
      auto* self = static_cast<Check*>(user);
      self->seen.emplace_back(paths);
      EXPECT_EQ(paths[std::char_traits<char16_t>::length(paths) + 1], 0) << "one path only";
      return self->answer;
    }
  };
  struct Case {
    int answer;
    const char16_t* message;  // null: accepted
  } cases[] = {
      {0, nullptr},
      {2, nullptr},
      {3, nullptr},
      {kSelectionInvalid, u"Invalid file or unsupported file format."},
      {kSelectionTooLarge, u"The video size exceeds 100MB or 10 minutes, cannot upload."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Check check{c.answer, {}};
    CMediaPickerDlg picker(nullptr, archive_, Check::Run, &check);
    const size_t boxes = winapi::test::MessageBoxLog().size();
    if (c.message) winapi::test::AnswerMessageBox(IDOK, c.message);
    std::vector<std::string> script = {"key RIGHT", "key RETURN"};
    std::vector<std::function<void()>> checks;
    if (c.message) {
      script.insert(script.end(), {"inspect", "key BACK"});
      checks.push_back([&] {
        EXPECT_EQ(picker.list()->MarkedCount(), 0);
        EXPECT_TRUE(picker.IsValid());
      });
    }
    EXPECT_EQ(Run(picker, kFileKindAll, 0, script, checks), c.message ? 2 : 1);
    EXPECT_EQ(check.seen, std::vector<std::u16string>{u"\\Media\\01.jpg"});
    const auto log = winapi::test::MessageBoxLog();
    ASSERT_EQ(log.size(), boxes + (c.message ? 1 : 0));
    if (c.message) {
      EXPECT_EQ(log.back().text, c.message);
      EXPECT_EQ(log.back().caption, u"Warning");
      EXPECT_TRUE(Chosen(picker).empty());
    } else {
      EXPECT_EQ(Chosen(picker), std::vector<std::u16string>{u"\\Media\\01.jpg"});
    }
  }
}

// A choice refused when made by RETURN leaves nothing marked, so the next choice stands alone;
// a tap chooses at once.
TEST_F(PickerTest, ARefusedChoiceLeavesNoMarkBehind) {
  Write("Media/clip.mp4", "x");
  Write("Media/notes.mp4", "x");
  Write("Media/other.mp4", "x");
  std::vector<std::u16string> seen;
  auto refuse_notes = +[](const WCHAR* paths, void* user) {
    auto* seen = static_cast<std::vector<std::u16string>*>(user);
    seen->emplace_back(paths);
    return std::u16string(paths).find(u"notes") != std::u16string::npos ? kSelectionInvalid : 2;
  };
  winapi::test::AnswerMessageBox(IDOK, u"Invalid file");
  {
    CMediaPickerDlg picker(nullptr, archive_, refuse_notes, &seen);
    // clip.mp4, notes.mp4, other.mp4: RIGHT to notes, refused; LEFT to the clip.
    EXPECT_EQ(Run(picker, kFileKindVideos, 0, {"key RIGHT", "key RETURN", "key LEFT", "key RETURN"}), 1);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"\\Media\\notes.mp4", u"\\Media\\clip.mp4"}));
    EXPECT_EQ(Chosen(picker), std::vector<std::u16string>{u"\\Media\\clip.mp4"});
  }
  seen.clear();
  winapi::test::AnswerMessageBox(IDOK, u"Invalid file");
  CMediaPickerDlg tapped(nullptr, archive_, refuse_notes, &seen);
  EXPECT_EQ(Run(tapped, kFileKindVideos, 0, {"inspect", "inspect"},
                {[&] { TapAt(tapped, tapped.CellRect(1)); }, [&] { TapAt(tapped, tapped.CellRect(2)); }}),
            1);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"\\Media\\notes.mp4", u"\\Media\\other.mp4"}));
  EXPECT_EQ(Chosen(tapped), std::vector<std::u16string>{u"\\Media\\other.mp4"});
}

TEST_F(PickerTest, SeveralMarksByPenKeysAndMenu) {
  Junk(5);
  CMediaPickerDlg picker(nullptr, archive_, nullptr, nullptr);
  EXPECT_EQ(Run(picker, kFileKindPictures, 1, {"inspect", "inspect", "inspect", "inspect"},
                {[&] {
                   TapAt(picker, picker.CellRect(0));
                   TapAt(picker, picker.CellRect(3));
                   TapAt(picker, picker.CellRect(4));
                   TapAt(picker, picker.CellRect(4));  // a second tap takes the mark away
                 },
                 [&] {
                   EXPECT_EQ(picker.list()->MarkedCount(), 2);
                   EXPECT_EQ(picker.current(), 4);
                   EXPECT_TRUE(picker.IsValid());
                   // Mark All greys itself; Unmark All the same the other way.
                   SendMessageW(picker.GetHwnd(), WM_COMMAND, kPickerMarkAll, 0);
                   EXPECT_EQ(picker.list()->MarkedCount(), 5);
                   EXPECT_NE(Menu(picker).find("40090 \"Mark All\" grayed"), std::string::npos);
                   SendMessageW(picker.GetHwnd(), WM_COMMAND, kPickerUnmarkAll, 0);
                   EXPECT_EQ(picker.list()->MarkedCount(), 0);
                   EXPECT_NE(Menu(picker).find("40091 \"Unmark All\" grayed"), std::string::npos);
                   EXPECT_EQ(Menu(picker).find("40090 \"Mark All\" grayed"), std::string::npos);
                   // RETURN marks the current item; moving keeps it.
                   winapi::test::Key(VK_RETURN);
                   winapi::test::Key(VK_LEFT);
                   winapi::test::Key(VK_LEFT);
                   winapi::test::Key(VK_RETURN);
                 },
                 [&] {
                   EXPECT_EQ(picker.list()->MarkedCount(), 2);
                   EXPECT_EQ(picker.list()->GetMark(2), 1);
                   EXPECT_EQ(picker.list()->GetMark(4), 1);
                 },
                 [&] { SendMessageW(picker.GetHwnd(), WM_COMMAND, kPickerSelectMulti, 0); }}),
            1);
  EXPECT_EQ(Chosen(picker), (std::vector<std::u16string>{u"\\Media\\02.jpg", u"\\Media\\04.jpg"}));

  // Select with nothing marked takes the current item; the Done button does the same.
  for (UINT command : {UINT(kPickerSelectMulti), UINT(IDOK)}) {
    CMediaPickerDlg none(nullptr, archive_, nullptr, nullptr);
    EXPECT_EQ(Run(none, kFileKindPictures, 1, {"key RIGHT", "inspect"},
                  {[&] { SendMessageW(none.GetHwnd(), WM_COMMAND, command, 0); }}),
              1);
    EXPECT_EQ(Chosen(none), std::vector<std::u16string>{u"\\Media\\01.jpg"}) << command;
  }
}

// Taps on the scroll buttons and the scroll bar move the page but mark nothing.
TEST_F(PickerTest, TapsTheControlsTakeChooseNothing) {
  Junk(16);
  CMediaPickerDlg picker(nullptr, archive_, nullptr, nullptr);
  CMediaPickerDlg* p = &picker;
  EXPECT_EQ(Run(picker, kFileKindAll, 1, {"inspect", "inspect", "inspect", "key BACK"},
                {[&] { TapAt(*p, p->container()->FindById(kPickerScrollDown)->rect()); },
                 [&] {
                   EXPECT_EQ(p->first_visible(), 3);
                   EXPECT_EQ(p->current(), 3);
                   EXPECT_EQ(p->slider()->GetPos(), 1);
                   TapAt(*p, p->container()->FindById(kPickerScrollUp)->rect());
                   TapAt(*p, p->slider()->rect());
                   // Beside the grid, below its last whole row.
                   RECT below = p->grid_rect();
                   below.top = p->CellRect(14).bottom;
                   if (below.bottom > below.top) TapAt(*p, below);
                 },
                 [&] {
                   EXPECT_EQ(p->list()->MarkedCount(), 0);
                   EXPECT_TRUE(p->IsValid());
                 }}),
            2);
}

TEST_F(PickerTest, KeysMoveRoundTheListAndPageByRows) {
  Junk(16);
  CMediaPickerDlg picker(nullptr, archive_, nullptr, nullptr);
  struct Step {
    WPARAM key;
    int current, first;
  } steps[] = {
      {VK_LEFT, 15, 3},   // from the first item to the last, on the last page
      {VK_RIGHT, 0, 0},   // and back to the first page
      {VK_UP, 15, 3},
      {VK_DOWN, 0, 0},
      {VK_DOWN, 3, 0},
      {VK_DOWN, 6, 0},
      {VK_DOWN, 9, 0},
      {VK_DOWN, 12, 0},
      {VK_DOWN, 15, 3},   // one row past the page: the page moves one row
      {VK_UP, 12, 3},
      {VK_UP, 9, 3},
      {VK_UP, 6, 3},
      {VK_UP, 3, 3},
      {VK_UP, 0, 0},
      {VK_RIGHT, 1, 0},
      {VK_UP, 0, 0},      // held within the list
  };
  std::vector<std::function<void()>> checks;
  std::vector<std::string> script;
  for (const Step& s : steps) {
    checks.push_back([&picker, s] {
      winapi::test::Key(s.key);
      winapi::test::PumpUntilIdle();
      EXPECT_EQ(picker.current(), s.current) << s.key;
      EXPECT_EQ(picker.first_visible(), s.first) << s.key;
      EXPECT_EQ(picker.slider()->GetPos(), s.first / 3);
      EXPECT_EQ(picker.last_visible(), std::min(s.first + 14, 15));
    });
    script.push_back("inspect");
  }
  script.push_back("key BACK");
  EXPECT_EQ(Run(picker, kFileKindAll, 1, script, checks), 2);
}

TEST_F(PickerTest, CancellingLeavesNothingChosen) {
  Junk(3);
  struct Case {
    const char* what;
    std::vector<std::string> script;
    std::function<void(CMediaPickerDlg&)> act;
  } cases[] = {
      {"backspace", {"key BACK"}, nullptr},
      {"Cancel", {"inspect"}, [](CMediaPickerDlg& d) { d.SendMessage(WM_COMMAND, kPickerCancelMulti, 0); }},
      {"a notice's high word", {"inspect"},
       [](CMediaPickerDlg& d) { d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, 1), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMediaPickerDlg picker(nullptr, archive_, nullptr, nullptr);
    std::vector<std::string> script = {"inspect"};
    script.insert(script.end(), c.script.begin(), c.script.end());
    std::vector<std::function<void()>> checks = {
        [&] { SendMessageW(picker.GetHwnd(), WM_COMMAND, kPickerMarkAll, 0); }};
    if (c.act) checks.push_back([&] { c.act(picker); });
    EXPECT_EQ(Run(picker, kFileKindAll, 1, script, checks), 2);
    EXPECT_TRUE(Chosen(picker).empty());
  }

  // Nothing to show: "(No Data)", the blank menu, and Done cancels.
  std::filesystem::remove_all(Host("Media"));
  CMediaPickerDlg empty(nullptr, archive_, nullptr, nullptr);
  EXPECT_EQ(Run(empty, kFileKindAll, 1, {"inspect", "done"},
                {[&] {
                  EXPECT_EQ(empty.menu_id(), 208u);
                  EXPECT_EQ(empty.list()->GetCount(), 0);
                  EXPECT_EQ(empty.last_visible(), -1);
                  winapi::test::Key(VK_RETURN);
                  winapi::test::Key(VK_DOWN);
                  winapi::test::PumpUntilIdle();
                  EXPECT_TRUE(empty.IsValid());
                }}),
            2);
}

TEST_F(PickerTest, TheCardComingAndGoingListsAgain) {
  Write("Storage Card/Pics/card.jpg", "x");
  Write("Pics/device.jpg", "x");
  ASSERT_TRUE(winapi::test::RemoveCard());
  folders_ = Folders({u"\\Pics", u"\\Pics"}, 1);
  winapi::test::SleepsMoveClock(true);  // the picker waits for the card's folder
  CMediaPickerDlg picker(nullptr, archive_, nullptr, nullptr);
  auto paths = [&] {
    std::vector<std::u16string> out;
    for (int i = 0; i < picker.list()->GetCount(); ++i) out.emplace_back(picker.list()->GetPathPointer(i));
    return out;
  };
  EXPECT_EQ(picker.SetSource(facade_.manager(), kFileKindAll, &folders_, 1, 1, 1), 1);
  Inspections().push_back([&] {
    EXPECT_EQ(paths(), std::vector<std::u16string>{u"\\Pics\\device.jpg"});
    ASSERT_TRUE(winapi::test::InsertCard());
  });
  Inspections().push_back([&] {
    EXPECT_EQ(paths(), (std::vector<std::u16string>{u"\\Storage Card\\Pics\\card.jpg",
                                                    u"\\Pics\\device.jpg"}));
    EXPECT_EQ(picker.first_visible(), 0);
    EXPECT_EQ(picker.last_visible(), 1);
    ASSERT_TRUE(winapi::test::RemoveCard());
  });
  Inspections().push_back([&] {
    EXPECT_EQ(paths(), std::vector<std::u16string>{u"\\Pics\\device.jpg"});
    EXPECT_EQ(picker.menu_id(), 207u);
  });
  std::string error;
  ASSERT_TRUE(winapi::test::RunScript({"inspect", "wait 200ms", "inspect", "wait 200ms", "inspect",
                                       "key BACK"},
                                      &error))
      << error;
  EXPECT_EQ(picker.DoModal(library_, kPickerTemplate, nullptr), 2);
}

TEST_F(PickerTest, TurningTheScreenRebuildsTheGrid) {
  Junk(19);
  CMediaPickerDlg picker(nullptr, archive_, nullptr, nullptr);
  EXPECT_EQ(Run(picker, kFileKindAll, 1, {"inspect", "wait 100ms", "inspect", "key BACK"},
                {[&] {
                   // The last page: 19 items in rows of 3, from item 6.
                   SendMessageW(picker.GetHwnd(), WM_USER + 0x113, MAKEWPARAM(kPickerSlider, 1), 2);
                   EXPECT_EQ(picker.first_visible(), 6);
                   ASSERT_TRUE(winapi::test::Rotate(90));
                 },
                 [&] {
                   EXPECT_EQ(picker.columns(), 5);
                   EXPECT_EQ(picker.rows(), 3);
                   RECT client{};
                   GetClientRect(picker.GetHwnd(), &client);
                   EXPECT_EQ(picker.grid_rect().right, client.right - 24);
                   EXPECT_EQ(picker.CellRect(0).right, (client.right - 24) / 5);
                   // Down to a whole row of 5, and no further than the last scroll position:
                   // items 5 to 18 of 4 rows.
                   EXPECT_EQ(picker.first_visible(), 5);
                   EXPECT_EQ(picker.positions(), 2);
                   EXPECT_EQ(picker.last_visible(), 18);
                   EXPECT_NE(picker.cache(), nullptr);
                   ASSERT_TRUE(winapi::test::Rotate(0));
                 }}),
            2);
}

}  // namespace
}  // namespace pickertest
