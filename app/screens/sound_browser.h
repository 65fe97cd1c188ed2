// The sound file browser: a modal dialog that lists the media files under the caller's folders,
// plays the selected one after the user rests on it for a second, and returns the chosen
// file's path. It previews through an engine facade of its own, so that the editing engine's
// player is left as it is.
#pragma once

#include <windows.h>

#include <cstdint>

#include "app/screens/sound_browser_scan.h"
#include "framework/ctrl_base.h"
#include "framework/dialog.h"
#include "platform/basics.h"

class CCommandBar;
class CEngineFacade;
class CTimeSlider;
class UIPack;
struct FolderList;

// What RunFileBrowser answers besides 1 (chosen) and 2 (cancelled).
constexpr INT_PTR kFileBrowserNoDialog = 40004;
// The end of an initialisation that could not make the preview or the controls.
constexpr INT_PTR kFileBrowserInitFailed = 0x80001;

// Runs the browser over `parent`: 1 with the chosen file's path ("folder\name", MAX_PATH
// characters) in `output`, 2 when cancelled, 40004 for a missing argument or no dialog. The
// first `card_roots` roots lie below the storage card; the others are absolute or in the
// storage notation.
INT_PTR RunFileBrowser(HWND parent, UIPack* archive, const FolderList* roots, WCHAR* output,
                       uint32_t card_roots);

class CFileBrowserDlg : public CDialog {
 public:
  static constexpr UINT kTemplate = 186;
  static constexpr int kMaxRows = 11;
  // Timers.
  static constexpr UINT_PTR kDurationTimer = 1, kPreviewTimer = 8, kAwakeTimer = 12;
  // Controls.
  static constexpr DWORD kFirstRow = 232, kPageUp = 230, kPageDown = 231, kScrollBar = 909;
  static constexpr DWORD kBackground = 710;
  // Private messages.
  static constexpr UINT kButtonNotice = WM_USER + 0x109;
  static constexpr UINT kScrollNotice = WM_USER + 0x113;
  static constexpr UINT kPlayerOpened = WM_USER + 0x101, kPlayerPosition = WM_USER + 0x102,
                        kPlayerStopped = WM_USER + 0x103, kPlayerEnded = WM_USER + 0x104;

  CFileBrowserDlg(UIPack* archive, const FolderList* roots, uint32_t card_roots, WCHAR* output);
  ~CFileBrowserDlg() override;

  const MsgMap* GetMessageMap() const override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  LRESULT OnSettingChange(WPARAM wparam, LPARAM lparam) override;
  BOOL OnDraw(HDC dc, PAINTSTRUCT* paint) override;

  const CSoundFileList& files() const { return files_; }
  int selection() const { return selection_; }
  int first_visible() const { return first_; }
  int rows() const { return rows_; }
  CEngineFacade* preview() const { return preview_; }
  CCtrlContainer* container() const { return root_; }
  UINT menu_id() const { return menu_id_; }
  // What the dialog ended with; 0 while it runs.
  INT_PTR end_code() const { return end_code_; }

  static const MsgMap kMessageMap;

 private:
  static const MsgEntry kEntries[];

  // ---- Messages ----
  LRESULT OnInitDialog(WPARAM, LPARAM);
  LRESULT OnPenDown(WPARAM, LPARAM point);
  LRESULT OnPenUp(WPARAM, LPARAM point);
  LRESULT OnPenMove(WPARAM, LPARAM point);
  LRESULT OnDeviceChange(WPARAM event, LPARAM);
  LRESULT OnKeyDown(WPARAM key, LPARAM);
  LRESULT OnTimer(WPARAM id, LPARAM);
  LRESULT OnEraseBackground(WPARAM, LPARAM) { return 1; }
  LRESULT OnButton(WPARAM control, LPARAM);
  LRESULT OnScroll(WPARAM control, LPARAM position);
  LRESULT OnDestroy(WPARAM, LPARAM);

  // ---- Ending ----
  void Choose();
  void Cancel();
  void Finish(INT_PTR code);
  void ShowInformation();

  // ---- Rows and list (sound_browser_rows.cpp) ----
  bool BuildControls();
  // Places the rows and the scroll bar from the current archive; the rows the layout defines.
  int PlaceRows();
  void FillRows();
  void UpdateScrollBar();
  void ShowPageButtons();
  void ChooseMenu();
  // The first visible row that keeps the last page full.
  int LastFullPage() const;
  void ScrollTo(int first);
  void Select(int index, bool moving_down);
  void SelectRow(DWORD row_id);
  void RestartDurations();
  void FillNextDuration();
  bool HasFiles() const { return files_.count() > 0; }

  // ---- Preview and rescans (sound_browser_preview.cpp) ----
  bool StartFacade();
  void StartPreview();
  void StopPreview();
  bool PreviewPlaying() const;
  void Scan();
  void Rescan();
  static MRESULT OnPlayerEvent(uintptr_t event, uintptr_t, void* cookie);
  // Restarts the system's idle time, so the phone stays awake while a preview plays.
  static void KeepAwake();

  UIPack* archive_;
  const FolderList* roots_;
  uint32_t card_roots_;
  WCHAR* output_;
  CSoundFileList files_;
  int selection_ = -1;
  int first_ = 0;
  int rows_ = 0;
  int duration_row_ = 0;
  int scroll_span_ = -1;  // count - rows when the thumb was last sized
  bool card_present_ = false;
  int orientation_ = 0;
  bool rotation_pending_ = false;
  UINT menu_id_ = 0;
  INT_PTR end_code_ = 0;
  CEngineFacade* preview_ = nullptr;
  CCommandBar* menu_bar_ = nullptr;
  CDrawTarget target_;
  CCtrlContainer* root_ = nullptr;
  CTimeSlider* scroll_bar_ = nullptr;
};
