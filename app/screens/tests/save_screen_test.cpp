// The save progress screen on the program's engine: saves of storyboards and clips that ffmpeg
// made, read back by ffprobe; what a cancel, a failed render or a full medium leaves behind;
// the save on exit; the menu after a save and the upload limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/screens/save_screen.h"
#include "app/screens/save_screen_state.h"
#include "app/screens/tests/preview_save_fixture.h"
#include "engine/tests/ffmpeg_clips.h"
#include "framework/command_bar.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/shell/testing.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace previewtest {
namespace {

using Outcome = CSaveProgressScreen::Outcome;

class SaveScreenTest : public PreviewSaveTest {
 protected:
  // Starts a save from the editing screen, with a file size limit when one is given; the
  // screen, or null when none is current.
  CSaveProgressScreen* StartSave(TestEditingWnd* window, int64_t size_limit = 0) {
    final_ = NextSaveName();
    if (size_limit) facade_->SetSizeLimit(size_limit);
    window->SwitchTo(window->save_id(), window->edit_id());
    if (window->current_id() != window->save_id()) return nullptr;
    return static_cast<CSaveProgressScreen*>(window->current());
  }
  bool Ended(CSaveProgressScreen* screen) {
    return Wait([&] { return window_->current() != screen || !screen->saving(); });
  }
  // In the final file's folder, with its extension.
  std::u16string WorkingName() const {
    return final_.substr(0, final_.rfind(u'\\') + 1) + CSaveProgressScreen::kWorkingStem +
           final_.substr(final_.rfind(u'.'));
  }
  double Duration(const std::u16string& file) {
    const auto probed = enginetest::Probe(HostPath(file));
    auto it = probed.find("format.duration");
    return it == probed.end() ? -1 : std::strtod(it->second.c_str(), nullptr);
  }
  std::u16string Status(CSaveProgressScreen* screen) {
    WString text;
    screen->StatusText(&text);
    return text.GetString();
  }

  std::u16string final_;
};

// A storyboard of two clips saved to the chosen name: the file ffprobe reads holds the whole
// storyboard, no working file is left, the window is told the edit is saved, and the menu
// offers Play and, under Menu, YouTube and Done.
TEST_F(SaveScreenTest, StoryboardSavedUnderTheFinalName) {
  TestEditingWnd* window = OpenWindow(kOwnerStoryboard);
  AddClip("small.mp4", 0);
  AddClip("tiny.mp4", 1);
  uint32_t total = 0;
  ASSERT_EQ(facade_->GetTotalDuration(&total), 0u);
  const uint32_t idle_resets = winapi::test::IdleTimerResets();
  CSaveProgressScreen* save = StartSave(window);
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->saving());
  EXPECT_TRUE(facade_->HasSaver());
  EXPECT_EQ(std::u16string(save->final_name()), final_);
  EXPECT_EQ(std::u16string(save->working_name()), WorkingName());
  ASSERT_TRUE(Ended(save));

  EXPECT_EQ(save->outcome(), Outcome::kSaved);
  EXPECT_EQ(Status(save), u"Saved");
  EXPECT_EQ(save->progress(), 100u);
  EXPECT_TRUE(window->marked_saved);
  EXPECT_GT(winapi::test::IdleTimerResets(), idle_resets);  // the end keeps the phone awake
  EXPECT_FALSE(facade_->HasSaver());
  EXPECT_TRUE(facade_->HasEditor());
  ASSERT_TRUE(Exists(final_));
  EXPECT_FALSE(Exists(WorkingName()));
  EXPECT_NEAR(Duration(final_), total / 1000.0, 0.3);
  // The engine reported the running save before its end.
  ASSERT_GE(window->saver_events.size(), 2u);
  EXPECT_EQ(window->saver_events.back(), "4,0");

  winapi::test::PumpUntilIdle();
  EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Play", u"Menu"}));
  ASSERT_NE(save->menu_bar(), nullptr);
  EXPECT_EQ(winapi::test::MenuTree(save->menu_bar()->GetMenu()),
            "40033 \"Play\"\npopup \"Menu\"\n  40128 \"YouTube\"\n  40017 \"Done\"\n");
  window->SendMessage(WM_COMMAND, 40017, 0);  // "Done"
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(window->current_id(), window->edit_id());
  EXPECT_TRUE(Exists(final_));
}

// While the save runs, the percentage in the status line and the bar follow the render's
// position, slice by slice, and the wait cursor shown while the save started is gone.
TEST_F(SaveScreenTest, TheBarAndThePercentageFollowTheSave) {
  TestEditingWnd* window = OpenWindow(kOwnerStoryboard);
  // Long enough for several slices: each running report says how far the slices before it got.
  for (uint32_t i = 0; i < 4; ++i) AddClip(i % 2 ? "tiny.mp4" : "small.mp4", i);
  const size_t cursors_before = winapi::test::CursorHistory().size();
  CSaveProgressScreen* save = StartSave(window);
  ASSERT_NE(save, nullptr);
  ASSERT_TRUE(save->saving());
  const std::vector<HCURSOR> cursors = winapi::test::CursorHistory();
  ASSERT_GE(cursors.size(), cursors_before);
  EXPECT_EQ(std::vector<HCURSOR>(cursors.begin() + long(cursors_before), cursors.end()),
            (std::vector<HCURSOR>{LoadCursorW(nullptr, IDC_WAIT), nullptr}));
  EXPECT_EQ(winapi::test::CurrentCursor(), nullptr);
  EXPECT_EQ(save->progress(), 0u);

  // Each value the screen shows while it saves, with the bar and the status line then.
  std::vector<uint32_t> shown;
  ASSERT_TRUE(Wait([&] {
    if (!save->saving()) return true;
    if (shown.empty() || shown.back() != save->progress()) {
      shown.push_back(save->progress());
      EXPECT_EQ(window->progress_bar()->GetPos(), int(save->progress()));
      const std::string percent = std::to_string(save->progress()) + "%";
      EXPECT_EQ(Status(save), u"Saving..." + std::u16string(percent.begin(), percent.end()));
    }
    return false;
  }));
  EXPECT_EQ(save->outcome(), Outcome::kSaved) << ::testing::PrintToString(window->saver_events);
  EXPECT_EQ(save->progress(), 100u);
  // The saver's positions rose, and the screen showed a share between none and all.
  ASSERT_GE(window->saver_positions.size(), 2u);
  EXPECT_TRUE(std::is_sorted(window->saver_positions.begin(), window->saver_positions.end()));
  EXPECT_GT(window->saver_positions.back(), 0u);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  // Between two slices the screen already showed part of the save done.
  const std::vector<uint32_t>& between = window->progress_between_slices;
  EXPECT_TRUE(std::is_sorted(between.begin(), between.end()));
  EXPECT_TRUE(std::any_of(between.begin(), between.end(), [](uint32_t p) { return p > 0 && p < 100; }))
      << ::testing::PrintToString(between);
}

// A clip saved from the video edit window is cut to the window's trim range.
TEST_F(SaveScreenTest, ClipSavedWithItsTrimRange) {
  TestEditingWnd* window = OpenWindow(kOwnerVideoEdit);
  AddClip("small.mp4", 0);
  window->item_index = 0;
  window->clip_start = 500;
  window->clip_end = 1500;
  CSaveProgressScreen* save = StartSave(window);
  ASSERT_NE(save, nullptr);
  ASSERT_TRUE(Ended(save));
  EXPECT_EQ(save->outcome(), Outcome::kSaved);
  ASSERT_TRUE(Exists(final_));
  EXPECT_NEAR(Duration(final_), 1.0, 0.25);
  EXPECT_FALSE(Exists(WorkingName()));
}

// Cancelled, failed and full-medium saves leave neither the final name nor the working file,
// and say so.
TEST_F(SaveScreenTest, UnfinishedSavesLeaveNoFile) {
  struct Case {
    const char* what;
    int how;  // 0 cancel, 1 the render ends with a failure code, 2 the medium fills
    bool stays;
  } cases[] = {
      {"cancelled", 0, false},
      {"failed render", 1, true},
      {"storage full", 2, false},
  };
  AddClip("small.mp4", 0);
  AddClip("tiny.mp4", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEditingWnd* window = OpenWindow(kOwnerStoryboard);
    if (c.how == 2) winapi::test::AnswerMessageBox(IDOK, u"Insufficient storage space");
    window->cancel_when_running = c.how == 0;
    CSaveProgressScreen* save = StartSave(window, c.how == 2 ? 3000 : 0);
    ASSERT_NE(save, nullptr);
    if (c.how == 1) window->end_code_override = 0x80065;
    ASSERT_TRUE(Wait([&] { return window->current() != save || !save->saving(); }));
    winapi::test::PumpUntilIdle();
    EXPECT_FALSE(Exists(final_));
    EXPECT_FALSE(Exists(WorkingName()));
    EXPECT_FALSE(facade_->HasSaver());
    if (c.stays) {
      ASSERT_EQ(window->current(), save);
      EXPECT_EQ(save->outcome(), Outcome::kFailed);
      EXPECT_EQ(Status(save), u"Save failed.");
      EXPECT_FALSE(window->marked_saved);
      EXPECT_EQ(winapi::test::SoftKeyLabels().back(), u"Back");
      ASSERT_TRUE(winapi::test::SoftKey(1));
      winapi::test::PumpUntilIdle();
    }
    EXPECT_EQ(window->current_id(), window->edit_id());
    EXPECT_EQ(window->switches.back(), "2<-11");
  }
}

// A save asked for on the way out closes the window whatever its outcome, after saying what
// went wrong.
TEST_F(SaveScreenTest, SaveOnExitCloses) {
  struct Case {
    const char* what;
    int64_t size_limit;
    uint32_t end_code;
    const char16_t* box;  // the message expected, if any
  } cases[] = {
      {"saved", 0, 0, nullptr},
      {"storage full", 3000, 0, u"Insufficient storage space"},
      {"failed render", 0, 0x80065, u"Save failed."},
  };
  AddClip("small.mp4", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEditingWnd* window = OpenWindow(kOwnerStoryboard);
    GetSaveSessionState().exit_after_save = true;
    if (c.box) winapi::test::AnswerMessageBox(IDOK, c.box);
    CSaveProgressScreen* save = StartSave(window, c.size_limit);
    ASSERT_NE(save, nullptr);
    window->end_code_override = c.end_code;
    ASSERT_TRUE(Ended(save));
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(window->close_requests, 1);
    EXPECT_FALSE(GetSaveSessionState().exit_after_save);
    EXPECT_EQ(Exists(final_), c.box == nullptr);
    EXPECT_FALSE(Exists(WorkingName()));
  }
}

// YouTube after a save checks the saved file against the service's limits: 100 MB and 10
// minutes are too much, an unreadable file cannot go, anything less goes to the upload screen.
TEST_F(SaveScreenTest, UploadLimits) {
  TestEditingWnd* window = OpenWindow(kOwnerStoryboard);
  AddClip("small.mp4", 0);
  CSaveProgressScreen* save = StartSave(window);
  ASSERT_NE(save, nullptr);
  ASSERT_TRUE(Ended(save));
  ASSERT_EQ(save->outcome(), Outcome::kSaved);
  const std::string host = HostPath(final_);
  const std::string folder = root_ + "/made";
  std::filesystem::create_directories(folder);
  const std::string tiny = "-f lavfi -i testsrc=size=64x48:rate=1 -c:v mpeg4 -g 60 -f mp4";
  ASSERT_TRUE(enginetest::CopyMadeOnce("screens_preview_save", "ten.mp4",
                                       "ffmpeg -nostdin -v error -y " + tiny + " -t 600", folder));
  ASSERT_TRUE(enginetest::CopyMadeOnce("screens_preview_save", "under.mp4",
                                       "ffmpeg -nostdin -v error -y " + tiny + " -t 599", folder));
  // Exactly 100 MB: the saved movie followed by a free box that fills the rest (sparse).
  const std::string big = folder + "/big.mp4";
  std::filesystem::copy_file(host, big);
  {
    const uint64_t have = std::filesystem::file_size(big), rest = 0x6400000 - have;
    FILE* file = std::fopen(big.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    const unsigned char box[8] = {uint8_t(rest >> 24), uint8_t(rest >> 16), uint8_t(rest >> 8),
                                  uint8_t(rest), 'f', 'r', 'e', 'e'};
    std::fwrite(box, 1, 8, file);
    std::fclose(file);
    std::filesystem::resize_file(big, 0x6400000);
  }
  struct Case {
    const char* what;
    std::string file;  // put under the saved name
    const char16_t* box;
  } cases[] = {
      {"100 MB", big, u"exceeds 100MB or 10 minutes"},
      {"ten minutes", folder + "/ten.mp4", u"exceeds 100MB or 10 minutes"},
      {"not a movie", "", u"Cannot upload"},
      {"just under ten minutes", folder + "/under.mp4", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(host);
    if (c.file.empty()) {
      FILE* file = std::fopen(host.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fputs("not a movie", file);
      std::fclose(file);
    } else {
      std::filesystem::rename(c.file, host);  // a move keeps the 100 MB file sparse
    }
    if (c.box) winapi::test::AnswerMessageBox(IDOK, c.box);
    window->SendMessage(WM_COMMAND, 40128, 0);
    winapi::test::PumpUntilIdle();
    if (c.box) {
      EXPECT_EQ(window->current(), save);
    } else {
      EXPECT_EQ(window->switches.back(), "21<-11");
      EXPECT_EQ(window->current_id(), window->upload_id());
    }
  }
}

}  // namespace
}  // namespace previewtest
