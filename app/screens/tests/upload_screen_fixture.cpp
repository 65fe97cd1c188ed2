/*
 * Starts the editor with a short clip in an upload-only window and gives tests the means to drive
 * the upload screen and watch it. SetUp puts its own screen maker, settings source and options
 * sheet in place before the program starts, and TearDown puts the earlier ones back. These hooks
 * are plain functions, so they share their state with the fixture through the globals below.
 * Uploads go through the program's one session, over the test network or, after UseFakeClient, to
 * a fake client whose progress the test reports step by step.
 */
#include "app/screens/tests/upload_screen_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/screens/tests/video_edit_fixture.h"
#include "app/shell/tests/program_files.h"
#include "app/shell/upload_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "framework/ctrl_base.h"
#include "platform/layout_archive.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/net/testing.h"
#include "winapi/user/testing.h"

namespace uploadscreen {
namespace {

// Points into the fixture's settings_, so it must be renewed whenever that is replaced and cleared
// before it is freed.
uploadsession::Settings* g_settings = nullptr;
int g_options_shown = 0;
std::vector<uint32_t> g_asked;

// Hands out the current test's account and video. Without settings it returns false and leaves the
// output untouched.
bool TestSettings(UploadSettings* out) {
  if (!g_settings) return false;
  out->account = g_settings->account;
  out->video = g_settings->video;
  out->destination = Destination();
  return true;
}

// Counts the request and returns at once, where a real sheet would wait for the user.
void TestOptionsSheet(HWND, UIPack*) { ++g_options_shown; }

// The window's screens: the upload screen, as the window makes it for upload only (returning
// nowhere: the window closes); any other is only noted.
CScreen* MakeScreen(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  // The id is kept for ScreensAskedFor and no screen is made, so a test can see where the window
  // wanted to go.
  if (requested != kScreenVideoUpload) {
    g_asked.push_back(requested);
    return nullptr;
  }
  auto* screen = new CUploadScreen(window, window->facade(), previous == kScreenVideoSave, 2);
  screen->set_return_screen(window->mode() == 0 ? 0 : previous);
  return screen;
}

}  // namespace

// Returned by reference to a single static, so ResetSettings can write the value that TestSettings
// later copies.
GUID& Destination() {
  static GUID destination{};
  return destination;
}

void UploadScreenTest::SetUp() {
  StandinTest::SetUp();
  // Skipping returns from SetUp before anything is started. TearDown still runs, which is why it
  // checks app_ first.
  if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
  // The placed layouts for this screen size are removed and one packed for the actual screen area
  // takes their place; UseProgramLayouts puts the program's own back.
  for (const char* name : {"clipsmith_qvga.ui", "clipsmith_qvga_90.ui", "clipsmith_qvga_270.ui"})
    std::remove(Host(std::string("Program Files/Clipsmith/") + name).c_str());
  const RECT area = winapi::test::FullScreenArea();
  vetest::PackLayout(u"clipsmith_qvga.ui", area.right - area.left, area.bottom - area.top);
  winapi::test::SetBattery(0);
  winapi::test::ResetNetwork();
  // ErrorReports reads this log, so entries from earlier tests must not be left in it.
  winapi::test::ClearCallLog();
  app::test::SetVideoEditScreenMaker(MakeScreen);
  previous_source_ = SetUploadSettingsSource(TestSettings);
  previous_sheet_ = SetUploadOptionsSheet(TestOptionsSheet);
  g_options_shown = 0;
  g_asked.clear();
  ResetSettings();
  uploadsession::Fake().Reset();

  std::filesystem::create_directories(root_ + "/My Videos");
  // One second at 10 frames a second: ten small frames, enough for a real file that uploads
  // quickly.
  ASSERT_TRUE(enginetest::CopyMadeOnce(
      "upload_screen", "clip.mp4",
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v mpeg4",
      root_ + "/My Videos"));
  const std::string host = root_ + "/My Videos/clip.mp4";
  clip_ = u"\\My Videos\\clip.mp4";
  clip_bytes_ = uint32_t(std::filesystem::file_size(host));
}

void UploadScreenTest::TearDown() {
  if (app_) {
    // The program shuts down first, while the hooks and the settings it may still use are in
    // place. Only then is the session closed and the fake client taken away from it.
    app_->ExitInstance();
    if (app_->instance_mutex()) CloseHandle(app_->instance_mutex());
    delete app_;
  }
  app_ = nullptr;
  main_ = nullptr;
  TheUploadSession().Close();
  TheUploadSession().SetClientApi(nullptr);
  app::test::SetVideoEditScreenMaker(nullptr);
  SetUploadSettingsSource(previous_source_);
  SetUploadOptionsSheet(previous_sheet_);
  // Cleared before settings_ is freed, so TestSettings cannot read a dead object.
  g_settings = nullptr;
  settings_.reset();
  winapi::test::ResetNetwork();
  StandinTest::TearDown();
}

void UploadScreenTest::ResetSettings() {
  // The program's one session remembers the last account and its token from test to test:
  // each test signs in as a user of its own.
  static int users = 0;
  // Runs from "usera" to "userz" and then starts over, so the 27th call gives "usera" again.
  const std::u16string user = u"user" + std::u16string(1, u'a' + users++ % 26);
  settings_ = std::make_unique<uploadsession::Settings>(user.c_str(), uploadsession::kPassword);
  g_settings = settings_.get();
  Destination() = winapi::test::InternetDestination();
}

void UploadScreenTest::UseProgramLayouts() {
  ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
}

bool UploadScreenTest::StartEditor() {
  // Stored before InitInstance, so that TearDown also frees the program when the start fails;
  // main_ then stays null.
  app_ = new CEditorApp;
  app_->set_instance(GetModuleHandleW(nullptr));
  if (!app_->InitInstance(nullptr, nullptr, SW_SHOW)) return false;
  main_ = app_->main_window();
  return true;
}

// Returns null if the program or the window does not open, or if the window came up on another
// screen.
CUploadScreen* UploadScreenTest::Open() {
  if (!StartEditor() || !main_->OpenVideoEditWindow(clip_.c_str(), 0)) return nullptr;
  winapi::test::PumpUntilIdle();
  return screen();
}

CVideoEditWnd* UploadScreenTest::window() const {
  return main_ ? static_cast<CVideoEditWnd*>(main_->editing_window()) : nullptr;
}

CUploadScreen* UploadScreenTest::screen() const {
  CVideoEditWnd* w = window();
  // The id is checked before the cast, because static_cast would not notice a screen of another
  // type.
  return w && w->current_screen_id() == kScreenVideoUpload
             ? static_cast<CUploadScreen*>(w->current_screen())
             : nullptr;
}

void UploadScreenTest::Command(UINT id) {
  // Needs an open window; window() is not checked for null here.
  SendMessageW(window()->GetHwnd(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
  winapi::test::PumpUntilIdle();
}

BYTE UploadScreenTest::UploadButtonState() const {
  // Maps the left soft key's greyed state to the toolbar state the tests compare with.
  return winapi::test::SoftKeyGreyed(0) ? TBSTATE_INDETERMINATE : TBSTATE_ENABLED;
}

bool UploadScreenTest::WaitStatus(const std::u16string& text, DWORD real_ms) {
  // The status text is read afresh on each turn of the pump, so a text that passes by between two
  // turns can be missed.
  return winapi::test::PumpUntil([&] { return std::u16string(UploadStatusText) == text; },
                                 real_ms);
}

bool UploadScreenTest::PictureShown() {
  RECT place{};
  CDrawTarget target;
  target.archive = window()->archive();
  if (!GetLayoutRect(&target, UIPackId("5034"), &place)) return false;
  winapi::test::PumpUntilIdle();
  const winapi::test::Image shot = winapi::test::Snapshot();
  POINT origin{0, 0};
  // The layout gives client coordinates and the snapshot is of the screen, so the window's origin
  // is added to each point.
  ClientToScreen(window()->GetHwnd(), &origin);
  int coloured = 0;
  // Every fourth pixel in both directions is enough: one that is not black counts as a picture, so
  // an entirely black one would not be seen.
  for (int y = place.top; y < place.bottom; y += 4)
    for (int x = place.left; x < place.right; x += 4)
      if (shot.At(origin.x + x, origin.y + y) != 0) ++coloured;
  return coloured > 0;
}

bool UploadScreenTest::WindowCloses() {
  return winapi::test::PumpUntil([&] { return main_->editing_window() == nullptr; }, 5000);
}

void UploadScreenTest::UseFakeClient() {
  // Reset first, so the session does not meet calls or state left from an earlier use.
  uploadsession::Fake().Reset();
  TheUploadSession().SetClientApi(&uploadsession::FakeClientApi());
}

bool UploadScreenTest::WaitCall(const std::string& call) {
  const bool seen = winapi::test::PumpUntil(
      [&] {
        auto calls = uploadsession::Fake().Calls();
        // Only the latest call counts, so a match means the client is waiting at this step and not
        // that it passed it earlier.
        return !calls.empty() && calls.back() == call;
      },
      5000);
  // On a timeout the failure lists all calls and the status text, since a bare false would not
  // show where the upload stopped.
  if (!seen) {
    std::string calls;
    for (const std::string& c : uploadsession::Fake().Calls()) calls += c + "; ";
    ADD_FAILURE() << "the client was asked: " << calls << " status: "
                  << std::string(UploadStatusText, UploadStatusText + MWcsLen(UploadStatusText));
  }
  return seen;
}

void UploadScreenTest::Report(int32_t step, int32_t state, const char16_t* result,
                              int32_t percent) {
  uploadsession::Fake().Report(step, state, result, percent);
  winapi::test::PumpUntilIdle();
}

void UploadScreenTest::RunSignIn() {
  // The reports follow the order of the sign-in, 1, 7, 8, 9 and then 2, each handled before the
  // next one comes.
  Report(1, MYTUBE_STATE_DONE, u"PT1");
  Report(7, MYTUBE_STATE_DONE, u"http://videos.example.com/signin");
  Report(8, MYTUBE_STATE_DONE);
  Report(9, MYTUBE_STATE_DONE);
  Report(2, MYTUBE_STATE_DONE, u"AT1");
}

int UploadScreenTest::OptionsShown() const { return g_options_shown; }
std::vector<uint32_t> UploadScreenTest::ScreensAskedFor() const { return g_asked; }

std::vector<std::string> UploadScreenTest::ErrorReports() const {
  std::vector<std::string> reports;
  for (const std::string& line : winapi::test::CallLog("shell"))
    if (line.rfind("ShellExecuteEx", 0) == 0) reports.push_back(line);
  return reports;
}

}  // namespace uploadscreen
