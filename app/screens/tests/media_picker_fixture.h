// What the picker's tests share: a device with the program's files and the resource library, the
// engine's component manager (the thumbnail components in it), photos and clips of one colour
// made by ffmpeg, and a session verb that runs a check from inside the picker's modal loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/screens/media_file_list.h"
#include "app/screens/media_picker.h"
#include "app/shell/engine_facade.h"
#include "app/shell/settings.h"
#include "engine/tests/ffmpeg_clips.h"
#include "framework/tests/library_fixture.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/session.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace pickertest {

// A folder list of absolute device folders, none on the card.
inline FolderList Folders(const std::vector<std::u16string>& paths, uint32_t card_count = 0) {
  FolderList list;
  for (const std::u16string& path : paths) {
    FolderEntry entry{};
    std::char_traits<char16_t>::copy(entry.path, path.c_str(), path.size() + 1);
    list.entries.push_back(entry);
  }
  list.cardCount = card_count;
  return list;
}

// Checks run from inside a modal loop, in order, by the script line "inspect".
inline std::deque<std::function<void()>>& Inspections() {
  static std::deque<std::function<void()>> queue;
  return queue;
}

inline void RegisterInspectVerb() {
  winapi::device::RegisterSessionVerb(
      "inspect", [](const std::vector<std::string>&, std::vector<winapi::device::SessionStep>* steps,
                    std::string*) {
        steps->push_back([](winapi::device::SessionContext&) {
          if (Inspections().empty()) return winapi::device::StepResult::Failed("nothing to inspect");
          auto check = std::move(Inspections().front());
          Inspections().pop_front();
          check();
          return winapi::device::StepResult::Done();
        });
        return true;
      });
}

// The picker that owns the foreground window now; null when another window is in front.
inline CMediaPickerDlg* ForegroundPicker() {
  HWND window = GetForegroundWindow();
  auto* object = reinterpret_cast<CBaseWnd*>(GetWindowLongW(window, GWL_USERDATA));
  return object ? dynamic_cast<CMediaPickerDlg*>(object) : nullptr;
}

class PickerDevice : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    winapi::test::UseManualClock(true);
    RegisterInspectVerb();
    Inspections().clear();
    ASSERT_EQ(facade_.Init(), 0u);
  }
  void TearDown() override {
    Inspections().clear();
    LibraryTest::TearDown();
  }

  // Host folder of a device folder, made when missing.
  std::string Dir(const std::string& device_folder) {
    const std::string host = Host(device_folder);
    std::filesystem::create_directories(host);
    return host;
  }
  // A file of bytes at a device path ("Media/a.jpg").
  void Write(const std::string& device_path, const std::string& bytes) {
    Dir(std::filesystem::path(device_path).parent_path().string());
    ASSERT_TRUE(testsupport::WriteFile(Host(device_path),
                                       std::vector<uint8_t>(bytes.begin(), bytes.end())));
  }
  // A photo or a one-second clip of one colour (ffmpeg's colour name), made once per build.
  bool Photo(const std::string& device_path, const std::string& colour) {
    return Made(device_path, colour + ".jpg",
                "ffmpeg -nostdin -v error -y -f lavfi -i color=c=" + colour +
                    ":s=320x240 -frames:v 1 -f mjpeg");
  }
  bool Clip(const std::string& device_path, const std::string& colour) {
    return Made(device_path, colour + ".mp4",
                "ffmpeg -nostdin -v error -y -f lavfi -i color=c=" + colour +
                    ":s=176x144:r=10 -t 1 -c:v mpeg4 -f mp4");
  }

  EngineParamRecord engine_settings_{};
  CEngineFacade facade_{&engine_settings_};

 private:
  bool Made(const std::string& device_path, const std::string& name, const std::string& command) {
    if (!enginetest::HaveFfmpeg()) return false;
    const std::string dir = Dir(std::filesystem::path(device_path).parent_path().string());
    if (!enginetest::CopyMadeOnce("picker-media", name, command, dir)) return false;
    std::error_code error;
    std::filesystem::rename(dir + "/" + name, Host(device_path), error);
    return !error;
  }
};

}  // namespace pickertest
