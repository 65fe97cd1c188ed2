// The start screen's buttons open the media picker: the folders, the kind of files and the kind
// of selection each asks for, and the check of a chosen video on files ffmpeg makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/screens/tests/media_picker_fixture.h"
#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"

namespace pickertest {
namespace {

class MainWndPickerTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    ASSERT_EQ(PlaceProgramFiles(root_), 0);
    RegisterInspectVerb();
    Inspections().clear();
    winapi::test::SetBattery(0);
    app_.set_instance(GetModuleHandleW(nullptr));
    ASSERT_TRUE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
    main_ = app_.main_window();
    winapi::test::PumpUntilIdle();
    main_->settings().videoDirs = Folders({u"\\Videos"});
    main_->settings().browserDirs = Folders({u"\\Media"});
  }
  void TearDown() override {
    Inspections().clear();
    if (main_) app_.ExitInstance();
    if (app_.instance_mutex()) CloseHandle(app_.instance_mutex());
    StandinTest::TearDown();
  }
  void Write(const std::string& device_path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Host(device_path)).parent_path());
    ASSERT_TRUE(testsupport::WriteFile(Host(device_path),
                                       std::vector<uint8_t>(bytes.begin(), bytes.end())));
  }
  // Presses a start-screen button with a script for the picker it opens.
  void Press(DWORD button, const std::vector<std::string>& script,
             const std::vector<std::function<void()>>& checks) {
    for (const auto& check : checks) Inspections().push_back(check);
    std::string error;
    ASSERT_TRUE(winapi::test::RunScript(script, &error)) << error;
    SendMessageW(main_->GetHwnd(), kControlNotify, MAKEWPARAM(button, kCtrlClicked), 0);
    EXPECT_TRUE(Inspections().empty());
    EXPECT_EQ(winapi::test::ModalLoopsRunning(), 0);
    // A chosen file opens an editing window: back to the start screen for the next case.
    if (main_->editing_window()) SendMessageW(main_->GetHwnd(), kCloseEditing, 0, 0);
  }

  CEditorApp app_;
  CMainWnd* main_ = nullptr;
};

TEST_F(MainWndPickerTest, EachButtonAsksForItsFilesAndSelection) {
  Write("Videos/clip.mp4", "x");
  Write("Media/photo.jpg", "x");
  Write("Media/movie.3gp", "x");
  struct Case {
    DWORD button;
    int kind;
    bool multi;
    const FolderList* folders;
    std::vector<std::u16string> listed;
    int edit_flag;
  } cases[] = {
      {kButtonEditVideo, kFileKindVideos, false, &main_->settings().videoDirs,
       {u"\\Videos\\clip.mp4"}, 1},
      {kButtonUploadOnly, kFileKindVideos, false, &main_->settings().browserDirs,
       {u"\\Media\\movie.3gp"}, 0},
      {kButtonPhotoMovie, kFileKindPictures, true, &main_->settings().browserDirs,
       {u"\\Media\\photo.jpg"}, 0},
      {kButtonStoryboard, kFileKindAll, true, &main_->settings().browserDirs,
       {u"\\Media\\movie.3gp", u"\\Media\\photo.jpg"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    Press(c.button, {"inspect", "key BACK"}, {[&] {
            CMediaPickerDlg* picker = ForegroundPicker();
            ASSERT_NE(picker, nullptr);
            EXPECT_EQ(picker->list()->kind(), c.kind);
            EXPECT_EQ(picker->multi(), c.multi);
            EXPECT_EQ(picker->list()->folders(), c.folders);
            std::vector<std::u16string> listed;
            for (int i = 0; i < picker->list()->GetCount(); ++i)
              listed.emplace_back(picker->list()->GetPathPointer(i));
            EXPECT_EQ(listed, c.listed);
            // The engine's manager makes the thumbnail cache.
            EXPECT_NE(picker->cache(), nullptr);
          }});
    EXPECT_EQ(main_->last_action(), c.button);
    if (c.button == kButtonEditVideo || c.button == kButtonUploadOnly) {
      EXPECT_EQ(main_->edit_flag(), c.edit_flag);
    }
    // Cancelled: nothing is opened.
    EXPECT_EQ(main_->editing_kind(), 0);
  }
}

// Each answer of the main window's check as the picker meets it: an unreadable file and an
// upload too long are refused with their messages, the picker staying open; a readable clip
// is taken.
TEST_F(MainWndPickerTest, TheVideoCheckDecidesWhatIsTaken) {
  if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::filesystem::create_directories(Host("Videos"));
  ASSERT_TRUE(enginetest::CopyMadeOnce(
      "picker-media", "clip.mp4",
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -t 1 -c:v mpeg4 -f mp4",
      Host("Videos")));
  ASSERT_TRUE(enginetest::CopyMadeOnce(
      "picker-media", "long.mp4",
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -t 600 -c:v mpeg4 -g 60 "
      "-f mp4",
      Host("Videos")));
  Write("Videos/notes.mp4", "These are notes, not a movie.\n");
  main_->settings().browserDirs = Folders({u"\\Videos"});
  // clip.mp4, long.mp4, notes.mp4.
  struct Case {
    const char* what;
    DWORD button;
    std::vector<std::string> script;
    std::vector<std::u16string> boxes;
  } cases[] = {
      {"a text file named .mp4, then the clip", kButtonEditVideo,
       {"key LEFT", "key RETURN", "key RIGHT", "key RETURN"},
       {u"Invalid file or unsupported file format."}},
      {"ten minutes to edit", kButtonEditVideo, {"key RIGHT", "key RETURN"}, {}},
      {"ten minutes to upload, then the clip", kButtonUploadOnly,
       {"key RIGHT", "key RETURN", "key LEFT", "key RETURN"},
       {u"The video size exceeds 100MB or 10 minutes, cannot upload."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = winapi::test::MessageBoxLog().size();
    for (const std::u16string& box : c.boxes) winapi::test::AnswerMessageBox(IDOK, box.c_str());
    Press(c.button, c.script, {});
    const auto log = winapi::test::MessageBoxLog();
    ASSERT_EQ(log.size(), before + c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) EXPECT_EQ(log[before + i].text, c.boxes[i]);
    // The check leaves the storyboard as it found it.
    uint32_t items = 9;
    if (main_->facade()->HasEditor()) {
      ASSERT_EQ(main_->facade()->CountItems(&items), 0u);
      EXPECT_EQ(items, 0u);
    }
  }
}

// Turning the screen under the picker: the grid is rebuilt on the application's archive for
// the new orientation, and turning back restores it.
TEST_F(MainWndPickerTest, ThePickerTurnsWithTheApplicationsLayout) {
  for (int i = 0; i < 16; ++i) Write("Media/p" + std::to_string(10 + i) + ".jpg", "x");
  Press(kButtonStoryboard, {"inspect", "wait 100ms", "inspect", "wait 100ms", "inspect", "key BACK"},
        {[&] {
           CMediaPickerDlg* picker = ForegroundPicker();
           ASSERT_NE(picker, nullptr);
           EXPECT_EQ(picker->columns(), 3);
           ASSERT_TRUE(winapi::test::Rotate(90));
         },
         [&] {
           CMediaPickerDlg* picker = ForegroundPicker();
           ASSERT_NE(picker, nullptr);
           EXPECT_EQ(main_->orientation(), 1);
           EXPECT_EQ(picker->columns(), 5);
           EXPECT_EQ(picker->rows(), 3);
           RECT client{};
           GetClientRect(picker->GetHwnd(), &client);
           EXPECT_EQ(picker->CellRect(4).right, picker->grid_rect().left +
                                                    5 * ((picker->grid_rect().right -
                                                          picker->grid_rect().left) / 5));
           EXPECT_GT(client.right, client.bottom);
           EXPECT_NE(picker->cache(), nullptr);
           ASSERT_TRUE(winapi::test::Rotate(0));
         },
         [&] {
           CMediaPickerDlg* picker = ForegroundPicker();
           ASSERT_NE(picker, nullptr);
           EXPECT_EQ(main_->orientation(), 0);
           EXPECT_EQ(picker->columns(), 3);
           EXPECT_EQ(picker->last_visible(), picker->first_visible() + 14);
         }});
}

}  // namespace
}  // namespace pickertest
