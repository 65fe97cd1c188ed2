// The program's top-level window, which is also the application state that screens and
// dialogs reach through GetAppGlobals: the start screen with its three buttons, the layout
// archive for the screen's size and orientation, the engine facade, the settings, and the
// watches on phone state that end or pause the editor.
#pragma once

#include <regext.h>
#include <tapi.h>
#include <windows.h>

#include "app/shell/command_line.h"
#include "app/shell/settings.h"
#include "framework/basewnd.h"
#include "framework/ctrl_base.h"

class CCommandBar;
class CEngineFacade;
class CItemIterator;
class CPictureBufferList;
class CPowerMonitor;
class CTempFileList;
class UIPack;

// Resource strings the main window is made with.
constexpr UINT kStringMainTitle = 101;  // "Video Editor"
constexpr UINT kStringMainClass = 102;  // the class name, also the single-instance mutex name

// Messages the watches post to the main window.
constexpr UINT kBatteryNotice = WM_USER + 0x11C;  // wParam 4: the battery is low
constexpr UINT kKeypadSleep = WM_USER + 0x11F;
constexpr UINT kCameraWorking = WM_USER + 0x120;
constexpr UINT kCameraAlarm = WM_USER + 0x121;
constexpr UINT kNewMessage = WM_USER + 0x122;
constexpr UINT kPhoneCall = WM_USER + 0x119;  // wParam 0: a call comes or goes out
constexpr UINT kCloseEditing = WM_USER + 0x10C;
constexpr UINT kControlNotify = WM_USER + 0x109;

// The start screen's buttons.
enum MainButton : DWORD { kButtonEditVideo = 1, kButtonPhotoMovie = 2, kButtonStoryboard = 3,
                          kButtonUploadOnly = 29 };

class CMainWnd : public CBaseWnd {
 public:
  static constexpr int kLayoutModes = 3;

  // Keeps the application's command-line record; the editing windows read its present flag.
  explicit CMainWnd(CommandLineRecord* command_line);
  ~CMainWnd() override;

  // Creation hook: 1 lets creation go on, 0 makes it fail.
  BOOL OnCreated() override;
  BOOL OnDraw(HDC dc, PAINTSTRUCT* paint) override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  const MsgMap* GetMessageMap() const override;

  const CommandLineRecord* command_line() const { return command_line_; }
  AppSettings& settings() { return settings_; }
  CEngineFacade* facade() const { return facade_; }
  UIPack* archive() const { return archive_; }
  CCtrlContainer* container() const { return container_; }
  CItemIterator* focus() const { return focus_; }
  // The focused button's id; 0 when none.
  DWORD current_button() const;
  CCommandBar* menu_bar() const { return menu_bar_; }
  CPowerMonitor* power_monitor() const { return power_; }
  CTempFileList* temp_files() const { return temp_files_; }
  CPictureBufferList* picture_buffers() const { return picture_buffers_; }
  CBaseWnd* editing_window() const { return editing_window_; }
  int editing_kind() const { return editing_kind_; }
  // The facade of the sound browser's preview while it is open; not owned.
  void set_sound_browser(CEngineFacade* facade) { sound_browser_ = facade; }
  bool call_interrupted() const { return call_interrupted_; }
  int edit_flag() const { return edit_flag_; }
  // The button action last run; the pickers it opens come with the editing screens.
  DWORD last_action() const { return last_action_; }
  const WCHAR* last_saved_file() const { return last_saved_; }
  // Stops the power monitor from being made (tests that count threads).
  void set_suppress_power_monitor(bool suppress) { suppress_power_ = suppress; }

  // Makes the first present archive in the mode's order current.
  void SelectLayout(int mode);
  // Opens the archive of the screen's size for the mode into the slot; true at once when the
  // slot holds one.
  bool LoadLayoutFile(int mode, int slot);
  void SetOrientation(int orientation) { orientation_ = orientation; }
  int orientation() const { return orientation_; }
  int layout_orientation() const { return layout_orientation_; }
  void HoldBacklight();
  void ReleaseBacklight();

  // Opens the editing windows: 1 when opened, 0 when not.
  BOOL OpenVideoEditWindow(const WCHAR* file, int mode);
  BOOL OpenStoryboardWindow(const WCHAR* files, int count, int length, int storyboard,
                            HWND parent);

  // The check of a chosen video: 0 no editor, 1 unreadable, 2 fine, 3 unreadable from a
  // command line, 4 too large or long to upload.
  int CheckVideoFile(const WCHAR* file);
  // Tries a file in the save folder and sets the facade's size limit from the free space:
  // 1, or 0 with the message id (shown when asked).
  int TestSaveFolder(bool show, UINT* message);

  static const MsgMap kMessageMap;

 private:
  LRESULT ReturnZero(WPARAM, LPARAM) { return 0; }
  // WM_ERASEBKGND: the window paints everything itself.
  LRESULT AlwaysTrue(WPARAM, LPARAM) { return 1; }
  LRESULT OnPenDown(WPARAM, LPARAM point);
  LRESULT OnPenUp(WPARAM, LPARAM point);
  LRESULT OnPenMove(WPARAM, LPARAM point);
  LRESULT OnKey(WPARAM key, LPARAM);
  LRESULT OnClose(WPARAM size_type, LPARAM);
  LRESULT OnSettingChange(WPARAM what, LPARAM);
  LRESULT PausePlayback(WPARAM what, LPARAM);
  LRESULT Quit(WPARAM, LPARAM);
  LRESULT OnQuit(WPARAM end, LPARAM);
  LRESULT OnControl(WPARAM control, LPARAM);
  LRESULT OnAbout(WPARAM, LPARAM);
  LRESULT OnSoftKey(WPARAM, LPARAM);

  bool BuildStartScreen();
  void PlaceButtons();
  void WatchRegistry();
  void WatchPhoneLine();
  void CloseWatches();
  void CloseEditingWindow();
  // Sends a phone-state notice on to the editing window.
  void PassOnNotice(UINT message, WPARAM wparam, LPARAM lparam);
  bool MakeFacade();
  void DestroyFacade();
  // Pauses the facade's player when it plays: true then.
  static bool PauseIfPlaying(CEngineFacade* facade);
  void SetSaveSizeLimit(int64_t limit);
  void PauseBrowser();
  static void OnLineEvent(DWORD_PTR device, DWORD message, DWORD_PTR instance,
                          DWORD_PTR state, DWORD_PTR, DWORD_PTR);

  static const MsgEntry kEntries[];

  CommandLineRecord* command_line_;
  // Loaded at creation, the editing values saved when the window goes.
  AppSettings settings_{};
  bool settings_loaded_ = false;

  UIPack* archives_[kLayoutModes] = {};
  UIPack* archive_ = nullptr;
  CDrawTarget target_;
  CCtrlContainer* container_ = nullptr;
  CItemIterator* focus_ = nullptr;
  CCommandBar* menu_bar_ = nullptr;
  CEngineFacade* facade_ = nullptr;
  CEngineFacade* sound_browser_ = nullptr;
  CPowerMonitor* power_ = nullptr;
  CTempFileList* temp_files_ = nullptr;
  CPictureBufferList* picture_buffers_ = nullptr;
  bool suppress_power_ = false;
  int orientation_ = 0;
  int layout_orientation_ = 0;
  HLINEAPP line_app_ = 0;
  HLINE line_ = 0;
  HREGNOTIFY watches_[7] = {};
  // The one editing window, owned: the storyboard or photo movie window (kind 1) or the video
  // edit window (kind 2). The phone-state notices are sent on to it.
  CBaseWnd* editing_window_ = nullptr;
  int editing_kind_ = 0;
  WCHAR* last_saved_ = nullptr;
  int edit_flag_ = 1;
  bool call_interrupted_ = false;
  DWORD last_action_ = 0;
};

// The layout archive's file name for a screen of those sides (short, long) in that orientation
// mode; null when none is made for it.
const WCHAR* LayoutFileName(int short_side, int long_side, int mode);

// The main window object once its creation began; null before and after.
CMainWnd* GetAppGlobals();
