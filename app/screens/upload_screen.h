// The screen on which the user uploads a saved movie to the video-sharing service: the
// movie's still picture, name, folder and size, a status line and a progress bar, and the menu
// "Upload", "Preview", "Options", "Cancel". Upload checks the upload settings, brings up the
// data connection and, once it is up, starts the upload session, whose reports move the bar.
// Hosted by the storyboard window (screen 21, mode 1) and the video edit window (22, mode 2).
#pragma once

#include <guiddef.h>
#include <windows.h>

#include <cstdint>
#include <memory>

#include "app/screens/preview_screen_owner.h"
#include "app/shell/screen.h"
#include "platform/basics.h"

class CCommandBar;
class CPostingNetConnection;
class CSliderCtrl;
class UIPack;

// The status line, shared by every upload screen.
constexpr int kUploadStatusChars = 128;
extern WCHAR UploadStatusText[kUploadStatusChars];

// Messages and commands of the screen.
constexpr UINT kMsgConnectionReport = WM_USER + 0x11D;  // lParam: NetConnectionReport
constexpr UINT kMsgOwnerCloseRequest = WM_USER + 0x111;
constexpr UINT kMsgUploadBattery = WM_USER + 0x11C;      // wParam 4: the battery is low
constexpr UINT kMsgUploadKeypadSleep = WM_USER + 0x11F;
constexpr UINT kMsgUploadDeviceNotice = 0x8101;
constexpr UINT kUploadMenu = 201;
enum UploadCommand : UINT {
  kCmdUpload = 40130,
  kCmdUploadCancel = 40133,
  kCmdUploadOptions = 40139,
  kCmdUploadPreview = 40147,
};
constexpr UINT_PTR kUploadKeepAwakeTimer = 11;
constexpr UINT kUploadKeepAwakeMs = 30000;

// The value the bar shows for a session report: with a transfer percentage p the sign-in's
// points plus p less a tenth of it; without one the sign-in's counter rises by a point a step,
// up to 10. The counter is the screen's.
int32_t UploadShownPercent(int32_t* step_counter, int32_t percent);
// "Size:" and the file's size with two decimals in B, KB or MB.
void FormatUploadSize(uint32_t bytes, const WCHAR* label, WCHAR* out, size_t capacity);

// The settings sheet with the login and video pages: the shell's unless a test gives another.
// Returns the sheet it replaced.
using UploadOptionsSheet = void (*)(HWND owner, UIPack* archive);
UploadOptionsSheet SetUploadOptionsSheet(UploadOptionsSheet sheet);

class CUploadScreen : public CScreen {
 public:
  // `from_save`: the screen came from the save screen (not used by the screen itself);
  // `mode`: 1 hosted by the storyboard window, 2 by the video edit window.
  CUploadScreen(CBaseWnd* owner, CEngineFacade* engine, int from_save, int mode);
  ~CUploadScreen() override;

  MRESULT Create() override;
  MRESULT Leave() override;
  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override;
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnLayoutChanged() override;

  // The screen to go back to; 0 closes the editing window instead. Set by the owner right
  // after construction.
  void set_return_screen(uint32_t id) { return_screen_ = id; }
  uint32_t return_screen() const { return return_screen_; }

  int32_t percent() const { return percent_; }
  int32_t step_counter() const { return step_counter_; }
  uint32_t file_size() const { return file_size_; }
  const WCHAR* file_name() const { return file_name_; }
  UINT_PTR keep_awake_timer() const { return keep_awake_timer_; }
  CCommandBar* menu_bar() const { return menu_bar_; }
  CPostingNetConnection* connection() const { return connection_; }

 private:
  static void SessionReport(void* cookie, int32_t step, int32_t percent, int32_t failed);
  void OnSessionReport(int32_t step, int32_t percent, int32_t failed);
  void OnConnectionReport(WPARAM wparam, LPARAM lparam);
  // 0, or 0 when the status record is missing (the command's result).
  MRESULT StartUpload();
  void StartConnection(const GUID& destination);
  void ResetUpload(BOOL redraw);
  void ShowProgress(BOOL redraw);
  void SetStatusText(UINT string_id);
  void FormatStatus(int32_t step, int32_t shown, int32_t failed);
  int GoBack();
  void OpenPreview();
  void ShowUploadOptions();
  void TakeStillPicture();
  // The picture rectangle from "5034" and a buffer large enough for it; false without.
  bool SizePicture();
  void StartKeepAwake();
  void StopKeepAwake();
  void InvalidateRecord(DWORD record, bool update);
  bool Record(DWORD id, RECT* rect) const;
  void DrawFileTexts(HDC dc);
  void DrawStatusText(HDC dc);
  void DrawSizeText(HDC dc);
  void SetUploadButton(BYTE state);

  std::unique_ptr<EditingWindowLink> link_;
  CCommandBar* menu_bar_ = nullptr;
  CSliderCtrl* progress_ = nullptr;
  int32_t percent_ = 0;
  UIPack* archive_ = nullptr;
  int mode_;
  uint32_t return_screen_ = 0;
  HFONT font_ = nullptr;
  WCHAR file_name_[MAX_PATH] = {};
  uint32_t file_size_ = 0;
  CPostingNetConnection* connection_ = nullptr;
  uint8_t* picture_ = nullptr;
  uint32_t picture_bytes_ = 0;
  RECT picture_rect_{};
  int32_t step_counter_ = 0;
  UINT_PTR keep_awake_timer_ = 0;
  HWND owner_window_ = nullptr;
  // From Upload until the upload ends, fails or is abandoned.
  bool under_way_ = false;
};
