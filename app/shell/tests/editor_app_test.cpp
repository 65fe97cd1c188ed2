// The editor's start-up and exit through the stand-in: every way start-up can fail, what a
// successful start leaves behind, an exit run twice, and whole sessions replayed on WinMain.
#include <gtest/gtest.h>
#include <regext.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "app/shell/tests/program_files.h"
#include "app/shell/tests/quit_posted.h"
#include "framework/resourcelib.h"
#include "tools/rescomp/rescomp.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/net/testing.h"
#include "winapi/testkit/standin_test.h"
#include "winapi/user/dialog_testing.h"

namespace {

constexpr const char16_t* kClass = u"CLIPSMITHMainWndCls";

class EditorAppTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    FreshDevice();
  }
  // A new phone: nothing running, the program's files in place, no socket calls yet. (A
  // started instance keeps its mutex for the process's life, so each start needs one.)
  void FreshDevice() {
    // As if the process that held it had ended.
    if (app_.instance_mutex()) CloseHandle(app_.instance_mutex());
    ResetWith({});
    ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
    SetBattery(0);  // the root's registry outlives the reset
    winapi::test::ResetWinsockCounts();
    winapi::test::ClearCallLog();
  }
  static bool QuitPosted() { return shelltest::QuitPosted(); }
  void TearDown() override {
    // Whatever a test left, the next one starts without a library or sockets.
    app_.ExitInstance();
    if (app_.instance_mutex()) CloseHandle(app_.instance_mutex());
    winapi::test::UnregisterModule(u"clipsmith.exe.0410.mui");
    winapi::test::SetProgramResources({nullptr, 0});
    StandinTest::TearDown();
  }
  std::string Library() const { return Host("Program Files/Clipsmith/clipsmith.exe.0409.mui"); }
  static void SetBattery(DWORD main) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\State\\Battery", 0, nullptr, 0, 0,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"Main", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&main), sizeof main);
    RegCloseKey(key);
  }
  // Start-up failed and left nothing behind.
  void ExpectNothingLeft() {
    EXPECT_EQ(app_.main_window(), nullptr);
    EXPECT_EQ(GetAppGlobals(), nullptr);
    EXPECT_EQ(CResourceLib::GetInstance()->module(), nullptr);
    EXPECT_EQ(app_.command_line().present, 0);
    EXPECT_EQ(app_.command_line().files, nullptr);
    EXPECT_EQ(winapi::test::WinsockCalls().cleanups, 0);
  }

  CEditorApp app_;
};

TEST_F(EditorAppTest, StartsAndExitsTwiceWithoutHarm) {
  app_.set_instance(GetModuleHandleW(nullptr));
  // The program's resources name no language here: the library is found as 0409 anyway.
  ASSERT_TRUE(app_.InitInstance(nullptr, const_cast<LPWSTR>(u""), SW_SHOW));
  ASSERT_NE(app_.main_window(), nullptr);
  EXPECT_EQ(GetAppGlobals(), app_.main_window());
  HWND main = app_.main_window()->GetHwnd();
  EXPECT_EQ(FindWindowW(kClass, u"Video Editor"), main);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(app_.socket_result(), 0);
  EXPECT_EQ(winapi::test::WinsockStartups(), 1);
  EXPECT_EQ(winapi::test::CallLog("shell").at(0), "ordinal 9");
  EXPECT_TRUE(winapi::test::MessageBoxLog().empty());

  EXPECT_EQ(app_.ExitInstance(), 0);
  EXPECT_EQ(app_.ExitInstance(), 0);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_EQ(app_.main_window(), nullptr);
  EXPECT_EQ(GetAppGlobals(), nullptr);
  EXPECT_EQ(app_.socket_result(), kSocketsNotStarted);
  EXPECT_EQ(winapi::test::WinsockCalls().cleanups, 1);
  EXPECT_EQ(winapi::test::WinsockStartups(), 0);
}

TEST_F(EditorAppTest, EveryFailureOfStartUpUndoesItsSteps) {
  struct Case {
    std::string name;
    std::u16string command_line;
    std::u16string text, caption;  // the box, or none
  } cases[] = {
      {"no library", u"", u"", u""},
      {"library refuses to load", u"", u"", u""},
      {"mutex fails", u"", u"", u""},
      {"battery low", u"", u"The battery is low, cannot start Video Editor.", u"Warning"},
      {"first token 2", u"2", u"Fail to launch Video Editor!", u"Error"},
      {"long first token", u"10\n1\nx", u"Fail to launch Video Editor!", u"Error"},
      {"mode 0 count 0", u"0\n0", u"Fail to launch Video Editor!", u"Error"},
      {"long path", u"1\n1\n" + std::u16string(300, u'p'), u"Fail to launch Video Editor!",
       u"Error"},
      {"no window for a file", u"0\n1\n\\My Videos\\a.mp4",
       u"Invalid file or unsupported file format.", u"Warning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshDevice();
    if (c.name == "no library") std::filesystem::remove(Library());
    if (c.name == "library refuses to load")
      std::filesystem::copy_file(REFUSING_LIBRARY_PATH, Library(),
                                 std::filesystem::copy_options::overwrite_existing);
    if (c.name == "mutex fails") winapi::test::FailNth(winapi::test::Fault::kCreateMutex, 1);
    if (c.name == "battery low") SetBattery(0x8 | 0x1);
    // The box after the posted quit meets it at once and ends as cancelled.
    const bool quits = c.name == "no window for a file";
    if (!c.text.empty() && !quits) winapi::test::AnswerMessageBox(IDOK, c.text.c_str());

    app_.set_instance(GetModuleHandleW(nullptr));
    std::u16string line = c.command_line;
    EXPECT_FALSE(app_.InitInstance(nullptr, line.data(), SW_SHOW));
    ExpectNothingLeft();
    const auto boxes = winapi::test::MessageBoxLog();
    if (c.text.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.text);
      EXPECT_EQ(boxes[0].caption, c.caption);
      EXPECT_EQ(boxes[0].type, UINT(MB_SETFOREGROUND | MB_TOPMOST));
    }
    // Only the window that could not open a file leaves the quit message behind (the box
    // took it and put it back).
    EXPECT_EQ(QuitPosted(), quits);
  }
}

TEST_F(EditorAppTest, AnUnreadableBatteryCountsAsFull) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\State\\Battery", 0, nullptr, 0, 0,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"Main", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"8"), 4);
  RegCloseKey(key);
  app_.set_instance(GetModuleHandleW(nullptr));
  EXPECT_TRUE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
}

TEST_F(EditorAppTest, ASecondInstanceBringsTheFirstForward) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = kClass;
  RegisterClassW(&window_class);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kClass);
  ASSERT_NE(mutex, nullptr);
  HWND first = CreateWindowExW(0, kClass, u"Video Editor", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(GetForegroundWindow(), first);

  app_.set_instance(GetModuleHandleW(nullptr));
  EXPECT_FALSE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
  EXPECT_EQ(GetForegroundWindow(), first);
  ExpectNothingLeft();
  EXPECT_TRUE(winapi::test::MessageBoxLog().empty());

  // Without its window, the other instance is waited for five times half a second.
  DestroyWindow(first);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2400));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  ExpectNothingLeft();
  CloseHandle(mutex);
}

// The library the real one stands in for under another language's file name, found before
// any file.
WINAPI_RESOURCE_BLOB_PROC g_library_blob = nullptr;
void* OtherLanguageLibrary(const char* symbol) {
  return std::string(symbol) == "WinapiResourceBlob" ? reinterpret_cast<void*>(g_library_blob)
                                                      : nullptr;
}

TEST_F(EditorAppTest, TheProgramsLanguageNamesItsLibrary) {
  rescomp::Result compiled = rescomp::Compile("STRING 338 \"0410\"\n", {"program.res.txt", ".", true});
  ASSERT_TRUE(compiled.ok) << compiled.error;
  const std::vector<uint8_t> blob = rescomp::BuildBlob(compiled.resources);
  ASSERT_TRUE(winapi::test::SetProgramResources({blob.data(), blob.size()}));
  app_.set_instance(GetModuleHandleW(nullptr));

  // No "clipsmith.exe.0410.mui" anywhere: start-up fails without a word.
  EXPECT_FALSE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
  ExpectNothingLeft();
  EXPECT_TRUE(winapi::test::MessageBoxLog().empty());

  // With one, that is the library the program runs on.
  HMODULE english = LoadLibraryW(u"clipsmith.exe.0409.mui");
  ASSERT_NE(english, nullptr);
  g_library_blob =
      reinterpret_cast<WINAPI_RESOURCE_BLOB_PROC>(GetProcAddressW(english, u"WinapiResourceBlob"));
  winapi::test::RegisterModule(u"clipsmith.exe.0410.mui", OtherLanguageLibrary);
  EXPECT_TRUE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(CResourceLib::GetInstance()->module(), path, MAX_PATH);
  EXPECT_EQ(std::u16string(path), u"\\Windows\\clipsmith.exe.0410.mui");
  app_.ExitInstance();
  FreeLibrary(english);
}

// Whole runs of WinMain, driven by the session's lines from the message loop's idle moments.
class EditorSessionTest : public EditorAppTest {
 protected:
  int Run(const std::vector<std::string>& lines, const std::u16string& command_line) {
    winapi::device::SessionContext context;
    context.snapshots = testsupport::FixtureDir("editor_session");
    context.golden = std::string(CLIPSMITH_SOURCE_DIR) + "/app/shell/tests/data";
    winapi::test::SetScriptContext(context);
    std::string error;
    EXPECT_TRUE(winapi::test::RunScript(lines, &error)) << error;
    std::u16string line = command_line;
    return WinMain(GetModuleHandleW(nullptr), nullptr, line.data(), SW_SHOW);
  }
};

TEST_F(EditorSessionTest, StartsOnTheTrayTitleAndBackspaceEnds) {
  EXPECT_EQ(Run({"wait idle", "snapshot start_240x320_0.png", "key BACK"}, u""), 0);
  EXPECT_EQ(app_.main_window(), nullptr);  // exit ran
}

TEST_F(EditorSessionTest, TheMenuEndsTheProgramThroughExit) {
  // The menu holds "About..." and "Exit"; the first shows the About box, whose Done leaves
  // the start screen up. The left soft key runs "Edit Video", whose picker the backspace key
  // closes.
  EXPECT_EQ(Run({"wait idle", "softkey left", "key BACK", "softkey right", "choose \"About...\"",
                 "wait idle", "done", "wait idle", "softkey right", "choose \"Exit\""},
                u""),
            0);
  EXPECT_EQ(app_.main_window(), nullptr);
}

TEST_F(EditorSessionTest, ABatteryRunningLowWhileUpEndsTheProgram) {
  EXPECT_EQ(Run({"wait idle", "battery 8",
                 "expect box \"The battery is low, Video Editor will be closed.\""},
                u""),
            0);
  EXPECT_EQ(app_.main_window(), nullptr);
}

TEST_F(EditorSessionTest, AStoryboardCommandLineStartsNormally) {
  EXPECT_EQ(Run({"wait idle", "key BACK"}, u"1\n0"), 0);
  FreshDevice();
  EXPECT_EQ(Run({"wait idle", "quit"}, u"1\n5\n\\My Videos\\a.mp4\n\\My Videos\\b.mp4"), 0);
}

TEST_F(EditorAppTest, TheMainWindowsWaysToEnd) {
  app_.set_instance(GetModuleHandleW(nullptr));
  ASSERT_TRUE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
  HWND main = app_.main_window()->GetHwnd();
  struct Case {
    UINT message;
    WPARAM wparam;
    bool quits;
  } cases[] = {
      {WM_CLOSE, 0, true},
      {WM_SIZE, SIZE_MINIMIZED, true},
      {WM_SIZE, SIZE_RESTORED, false},
      {WM_KEYDOWN, VK_BACK, true},
      {WM_KEYDOWN, VK_RETURN, false},
      {WM_COMMAND, 40002, true},  // "Exit"
      {WM_COMMAND, 40001, false},
  };
  for (const Case& c : cases) {
    // "About..." runs its box modally: Done closes it. RETURN runs the focused button, whose
    // media picker the backspace key closes again.
    if (c.wparam == 40001) {
      ASSERT_TRUE(winapi::test::RunScript({"wait idle", "done"}));
    }
    if (c.message == WM_KEYDOWN && c.wparam == VK_RETURN) {
      ASSERT_TRUE(winapi::test::RunScript({"key BACK"}));
    }
    SendMessageW(main, c.message, c.wparam, 0);
    EXPECT_EQ(QuitPosted(), c.quits) << c.message << " " << c.wparam;
    EXPECT_TRUE(IsWindow(main));  // the program ends through the loop, not here
  }
  EXPECT_EQ(SendMessageW(main, WM_ERASEBKGND, 0, 0), 1);  // it paints everything itself
}

TEST_F(EditorSessionTest, ALowBatteryEndsWithItsBox) {
  SetBattery(0x8);
  EXPECT_EQ(Run({"expect box \"The battery is low, cannot start Video Editor.\""}, u""), 1);
}

}  // namespace
