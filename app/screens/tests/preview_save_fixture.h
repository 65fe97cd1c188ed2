// The preview and save screens' fixture: the program's main window on a fresh device root
// (its resource library, settings and engine facade), an editor holding clips that ffmpeg
// made, and the stand-in editing window hosting the screens over a small layout archive.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/screens/tests/preview_save_host.h"
#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "winapi/testkit/standin_test.h"

namespace previewtest {

class PreviewSaveTest : public StandinTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The stand-in editing window of the mode, on its editing screen.
  TestEditingWnd* OpenWindow(int mode);
  // A clip made once per build folder (engine/tests/ffmpeg_clips.h), linked into the root.
  std::u16string AddClip(const std::string& name, uint32_t position);
  // Host path of a device path.
  std::string HostPath(const std::u16string& device) const;
  bool Exists(const std::u16string& device) const;
  // Pumps the UI thread (on the real clock) until the predicate holds.
  bool Wait(const std::function<bool()>& done, unsigned real_ms = 20000);
  // The final name for the next save (the main window's save-folder test).
  std::u16string NextSaveName();

  CEditorApp app_;
  CMainWnd* main_ = nullptr;
  CEngineFacade* facade_ = nullptr;
  UIPack* archive_ = nullptr;
  std::unique_ptr<TestEditingWnd> window_;
};

}  // namespace previewtest
