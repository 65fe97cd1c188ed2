// The save progress screen: renders the current edit into a working file beside the chosen
// name, shows "Saving..." with the percentage over a still picture of the edit, gives the
// file its name at the end, then offers to play or upload it. Screen 11 in the storyboard
// window (mode 1), 15 in the video edit window (mode 2).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/screens/preview_screen_owner.h"
#include "app/shell/screen.h"
#include "platform/wstring.h"

// The whole percentage of a save that has done `done` of `total` (ms), at most 100; 0 without
// a total.
constexpr uint32_t SavePercent(uint32_t done, uint32_t total) {
  if (!total) return 0;
  const uint64_t share = uint64_t(done) * 100 / total;
  return share > 100 ? 100 : uint32_t(share);
}

class CCommandBar;
struct OutputSettings;

// The engine's output format for the output settings, as the storyboard window gives it: AAC
// and MPEG-4 in the chosen container, the resolution's size, 384000 bit/s and 15 frames a
// second (in thousandths).
StoryboardOutput MovieFormatFor(const OutputSettings& output);

class CSaveProgressScreen : public CScreen {
 public:
  static constexpr uint32_t kStoryboardId = 11, kVideoEditId = 15;
  // The working file's name in the final file's folder, before the final name's extension.
  static constexpr const WCHAR* kWorkingStem = u"clipsmith_tmp_file_quillon_zrp_888";
  static constexpr UINT_PTR kKeepAwakeTimer = 6;
  static constexpr UINT kKeepAwakeMs = 30000;

  CSaveProgressScreen(CBaseWnd* owner, CEngineFacade* engine, int mode);
  // The same over a link the caller made (owned by the screen).
  CSaveProgressScreen(EditingWindowLink* link, CEngineFacade* engine, int mode);
  ~CSaveProgressScreen() override;

  // Where the screen returns; set by the creator.
  void set_return_screen(uint32_t id) { word_ = id; }
  uint32_t return_screen() const { return word_; }
  // The save was started from the preview screen (whose return screen was given above).
  void set_came_from_player(bool from_player) { from_player_ = from_player; }

  MRESULT Create() override;
  MRESULT Leave() override;
  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override;
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  MRESULT OnKeyDown(WPARAM wparam, LPARAM lparam) override;
  void OnLayoutChanged() override;
  uint32_t GetPosition() override { return word_; }
  void SetPosition(uint32_t value) override { word_ = value; }
  MRESULT GetItemCount(uint32_t* count) override;

  enum class Outcome { kRunning, kSaved, kFailed };
  Outcome outcome() const { return outcome_; }
  bool saving() const { return saving_; }
  CCommandBar* menu_bar() const { return menu_bar_; }
  uint32_t progress() const { return value_; }
  const WCHAR* final_name() const { return final_name_; }
  const WCHAR* working_name() const { return working_name_; }
  // The status line: "Saving..." with the percentage, "Saved" or "Save failed.".
  void StatusText(WString* text) const;

  // The saver's reports (`record`: the saver's event record), posted to the window whose
  // handle is the cookie: 0x506 with the percentage done whenever it changes, or with 100 and
  // 0x80191 when the medium is full; 0x507 when paused; 0x508 at the end with the percentage
  // and the render's code. Only posts: callable from any thread.
  static MRESULT SaveReport(uintptr_t record, uintptr_t unused, void* window);

 private:
  // Save reports the owner relays, and the notices that end a save early.
  static constexpr UINT kSaveStarted = WM_USER + 0x105, kSaveProgress = WM_USER + 0x106,
                        kSavePaused = WM_USER + 0x107, kSaveEnded = WM_USER + 0x108,
                        kCloseAfterSave = WM_USER + 0x111, kDeviceNotice = 0x8101;
  static constexpr MRESULT kStorageFull = 0x80191;
  // Soft-key menus: while saving, after a save, after a failed save.
  static constexpr UINT kMenuSaving = 134, kMenuSaved = 135, kMenuBack = 110;
  static constexpr WORD kCommandOk = 1, kCommandBack = 40014, kCommandCancel = 40016,
                        kCommandDone = 40017, kCommandPlay = 40033, kCommandUpload = 40128;
  // Strings.
  static constexpr UINT kTextWarning = 189, kTextStorageFull = 267, kTextSaveFailed = 268,
                        kTextPlayFailed = 255, kTextUploadBroken = 330, kTextUploadTooBig = 328,
                        kTextSaving = 156, kTextSaved = 133;
  // The upload service's limits.
  static constexpr uint64_t kUploadMaxBytes = 104857600;
  static constexpr uint32_t kUploadMaxMs = 600000;

  // Resizes to that many zero bytes; false (empty) when memory runs out.
  static bool Zeroed(std::vector<uint8_t>* buffer, size_t bytes);
  // The steps of Create up to the started save; its result is Create's.
  MRESULT StartSave();
  void Cancel();
  // Back to editing and to the screen the save came from; stays when editing cannot resume.
  void LeaveSave();
  void PlaySavedFile();
  void CheckUpload();
  void OnProgress(WPARAM percent, LPARAM status);
  void OnEnd(WPARAM percent, LPARAM code);
  // Renames the working file on success, deletes it otherwise; false when no file carries
  // the final name.
  bool FinishFile(bool succeeded);
  MRESULT PassClipToEngine();
  void MoveBar();
  void StartKeepAwake();
  void StopKeepAwake();
  // The current item's picture at the edit's own size (black when it cannot be had).
  void TakePicture(uint32_t width, uint32_t height);
  // The picture fitted to the record "0000" rectangle.
  void ScalePicture();

  std::unique_ptr<EditingWindowLink> link_;
  int mode_;
  bool from_player_ = false;
  WCHAR final_name_[MAX_PATH] = {};
  WCHAR working_name_[MAX_PATH] = {};
  CCommandBar* menu_bar_ = nullptr;
  CSliderCtrl* bar_ = nullptr;
  uint32_t value_ = 0;
  static constexpr uint32_t kMaximum = 100;
  bool storage_full_ = false;
  bool cancelled_ = false;
  bool saving_ = false;
  Outcome outcome_ = Outcome::kRunning;
  bool timer_running_ = false;
  UIPack* archive_ = nullptr;
  HFONT font_ = nullptr;
  RECT picture_rect_{};
  // The picture at its own size, and fitted to the picture rectangle.
  std::vector<uint8_t> picture_, scaled_;
  int picture_width_ = 0, picture_height_ = 0;
};
