/*
 * Builds the running program that the preview and save tests work in, and takes it down again.
 * SetUp goes from the device root to the application, its main window and facade, an opened
 * editor, and last a layout archive packed from Records. Tests then put clips into the editor with
 * AddClip and host a screen with OpenWindow, which hands the same facade and archive to the
 * window. Files are reached by device path from the program and by host path from the test, with
 * HostPath translating between the two.
 */
#include "app/screens/tests/preview_save_fixture.h"

#include <filesystem>

#include "app/screens/save_screen_state.h"
#include "app/shell/engine_facade.h"
#include "app/shell/tests/program_files.h"
#include "engine/tests/ffmpeg_clips.h"
#include "framework/tests/archive_builder.h"
#include "platform/layout_archive.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace previewtest {

namespace {

// The records the screens and the stand-in window read, for a 240x268 portrait client area:
// the picture at the top, texts below it, the panel with its bar and buttons at the bottom.
ctltest::ArchiveBuilder Records() {
  using ctltest::Solid;
  ctltest::ArchiveBuilder a;
  // Rectangles are left, top, right, bottom in client pixels. Several overlap because different
  // screens read them: this one and 5034 share the left, top and right edges.
  a.Rect("0000", RECT{20, 20, 220, 118});  // player output, save picture
  a.Rect("5060", RECT{0, 120, 240, 200});  // black band behind the file lines
  a.Rect("4060", RECT{0, 124, 240, 140});
  a.Rect("3060", RECT{0, 140, 240, 156});
  a.Rect("1060", RECT{0, 172, 240, 190});  // save status
  a.Rect("1050", RECT{0, 178, 240, 196});  // position text
  a.Rect("3134", RECT{0, 160, 240, 176});
  a.Rect("4150", RECT{0, 196, 240, 268});  // panel
  // 220 - 20 gives the 200-pixel width that the slider pieces below are made for.
  a.Rect("4213", RECT{20, 200, 220, 220});  // position bar
  a.Rect("2134", RECT{104, 228, 136, 260});  // play and pause
  a.Rect("8034", RECT{20, 176, 220, 196});  // ... when back to the upload screen
  a.Rect("1134", RECT{104, 200, 136, 232});
  a.Rect("6034", RECT{0, 0, 240, 200});
  a.Rect("7034", RECT{0, 196, 240, 200});
  a.Rect("5034", RECT{20, 20, 220, 120});
  a.Rect("2150", RECT{20, 240, 220, 256});  // progress bar
  // Slider pieces: a 200-pixel track and a 10-pixel thumb.
  a.Image("TRCK", RECT{0, 0, 10, 20}, {Solid(10, 20, 0x000000)});
  a.Image("SPAN", RECT{0, 0, 10, 20}, {Solid(10, 20, 0x00FF00)});
  a.Image("THMB", RECT{0, 0, 10, 20}, {Solid(10, 20, 0x0000FF)});
  a.Image("PLAY", RECT{0, 0, 10, 20}, {Solid(10, 20, 0xFF0000)});
  a.Image("HDL1", RECT{0, 0, 8, 30}, {Solid(8, 30, 0xFFFF00)});
  a.Image("HDL2", RECT{0, 0, 8, 30}, {Solid(8, 30, 0x00FFFF)});
  return a;
}

}  // namespace

void PreviewSaveTest::SetUp() {
  StandinTest::SetUp();
  // The skip returns from SetUp at once, yet gtest still calls TearDown, which is why TearDown
  // tests each pointer before using it.
  if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // The player and the save keep real time.
  winapi::test::UseManualClock(false);
  ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
  std::filesystem::create_directories(root_ + "/My Videos");
  std::filesystem::create_directories(root_ + "/clips");
  winapi::test::SetBattery(0);
  app_.set_instance(GetModuleHandleW(nullptr));
  ASSERT_TRUE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
  main_ = app_.main_window();
  facade_ = main_->facade();
  ASSERT_NE(facade_, nullptr);
  ASSERT_EQ(facade_->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr), 0u);
  std::string error;
  ASSERT_TRUE(Records().Pack(u"\\screens.ui", &error)) << error;
  ASSERT_EQ(UIPack::Create(&archive_), 0);
  ASSERT_EQ(UIPack::Open(archive_, u"\\screens.ui"), 0);
  // The session state outlives a single test, so it is reset here and again in TearDown.
  GetSaveSessionState() = SaveSessionState{};
}

void PreviewSaveTest::TearDown() {
  // The window was built over the facade and the archive, so it has to go before either of them.
  window_.reset();
  if (archive_) UIPack::Close(archive_);
  archive_ = nullptr;
  if (main_) app_.ExitInstance();
  if (app_.instance_mutex()) CloseHandle(app_.instance_mutex());
  GetSaveSessionState() = SaveSessionState{};
  StandinTest::TearDown();
}

// The fixture keeps ownership: the pointer is good until the next OpenWindow or TearDown.
TestEditingWnd* PreviewSaveTest::OpenWindow(int mode) {
  window_ = std::make_unique<TestEditingWnd>(mode, facade_, archive_);
  EXPECT_TRUE(window_->Open());
  // Drops what was logged while opening.
  window_->TakeLog();
  return window_.get();
}

std::u16string PreviewSaveTest::AddClip(const std::string& name, uint32_t position) {
  const std::string made = enginetest::Clip(name);
  EXPECT_FALSE(made.empty()) << name;
  const std::string host = root_ + "/clips/" + name;
  std::error_code ec;
  // A clip added twice is copied only once; both additions name the same file.
  if (!std::filesystem::exists(host)) std::filesystem::copy_file(made, host, ec);
  const std::u16string device = u"\\clips\\" + std::u16string(name.begin(), name.end());
  EXPECT_EQ(facade_->AddMediaItem(position, device.c_str(), 1, 0), 0u) << name;
  return device;
}

std::string PreviewSaveTest::HostPath(const std::u16string& device) const {
  std::string host = root_;
  // For example, \clips\a.mp4 becomes root_ followed by /clips/a.mp4. The device path must start
  // with its backslash, as no separator is added, and hold only ASCII, since each character is
  // narrowed to one byte.
  for (char16_t c : device) host += c == u'\\' ? '/' : char(c);
  return host;
}

bool PreviewSaveTest::Exists(const std::u16string& device) const {
  return std::filesystem::exists(HostPath(device));
}

bool PreviewSaveTest::Wait(const std::function<bool()>& done, unsigned real_ms) {
  return winapi::test::PumpUntil(done, real_ms);
}

std::u16string PreviewSaveTest::NextSaveName() {
  UINT message = 0;
  // The folder test has to run before the name is read from the main window.
  EXPECT_EQ(main_->TestSaveFolder(false, &message), 1);
  return main_->last_saved_file();
}

}  // namespace previewtest
