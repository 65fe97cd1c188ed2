// The storyboard window on the program's engine with the strip, effect, transition and
// duration screens, photos and clips made by ffmpeg, and the pickers and dialogs the strip
// opens replaced by scripted answers.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen.h"
#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "winapi/testkit/standin_test.h"

namespace sbtest {

// The answers the scripted pickers and dialogs give, in order.
struct Answers {
  std::deque<std::vector<std::u16string>> picks;  // one list per picker run; empty: Cancel
  std::vector<int> pickKinds;                     // the kinds the picker was opened with
  std::deque<std::u16string> sounds;              // a file, or empty for OK without one
  int soundRuns = 0;
  int textRuns = 0;
  bool textOk = true;
  // What the options sheet changes; null leaves everything.
  void (*options)(CMainWnd* main) = nullptr;
  int optionRuns = 0;
};
Answers& A();

class StoryboardScreens : public StandinTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the window (1 storyboard, 0 photo movie); false when it did not open.
  bool Open(int storyboard);
  CStoryboardWnd* window() const;
  CStripScreen* strip() const;
  CScreen* screen() const;
  CEngineFacade* facade() const;

  // A photo of the size in the pictures folder, made once per build; its device path.
  std::u16string Photo(const std::string& name, int width = 64, int height = 48);
  // A two-second MPEG-4 clip with sound; its device path.
  std::u16string Clip(const std::string& name);
  // A text file under that name; its device path.
  std::u16string Junk(const std::string& name);
  // A copy of a photo padded with zeros after its end to exactly `bytes`.
  std::u16string PaddedPhoto(const std::string& name, uint64_t bytes);

  // The names the picker returns next.
  void WillPick(const std::vector<std::u16string>& names) { A().picks.push_back(names); }
  // Runs every batch tick there is (500 ms apart) until the strip is back in mode 2.
  void FinishBatch();

  void Command(UINT id);
  void Control(DWORD id);
  void Key(WPARAM key);
  void Switch(uint32_t to, uint32_t from);

  uint32_t Count() const;
  int32_t Current() const;
  // The items' file names, in order (empty for a picture in memory).
  std::vector<std::u16string> Names() const;

  CEditorApp* app_ = nullptr;
  CMainWnd* main_ = nullptr;
  std::string photos_;
};

}  // namespace sbtest
