// The storyboard window, which also serves the photo movie: it owns the controls, the strip of
// thumbnails, the preview picture and the off-screen painting, and hosts one screen object at
// a time (the strip screen and the screens reached from it). Every window message and menu
// command goes to the current screen; the engine's player and save reports come back as
// posted messages and are relayed to it on the user-interface thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "app/shell/media_list.h"
#include "app/shell/screen.h"
#include "app/shell/screen_host.h"
#include "framework/basewnd.h"
#include "framework/ctrl_base.h"

class CEngineFacade;
class CMainWnd;
class CItemIterator;
class CTempFileList;
class CSliderCtrl;
class CTimeSlider;
class CRangeSlider;
class UIPack;
class CStoryboardWnd;

// Screen ids of the storyboard window.
enum StoryboardScreenId : uint32_t {
  kSbScreenRemove = 1,
  kSbScreenStrip = 2,
  kSbScreenInsert = 3,
  kSbScreenPreview = 4,
  kSbScreenMove = 7,
  kSbScreenEffect = 8,
  kSbScreenTransition = 9,
  kSbScreenDuration = 10,
  kSbScreenSave = 11,
  kSbScreenInsertList = 19,
  kSbScreenUpload = 21,
};

// Messages of the storyboard window (WM_USER + offset).
enum : UINT {
  kSbPlayerOpened = WM_USER + 0x101,
  kSbPlayerPosition = WM_USER + 0x102,
  kSbPlayerStopped = WM_USER + 0x103,
  kSbPlayerEnd = WM_USER + 0x104,
  kSbSaveProgress = WM_USER + 0x106,
  kSbSavePaused = WM_USER + 0x107,
  kSbSaveEnd = WM_USER + 0x108,
  kSbButtonNotice = WM_USER + 0x109,
  kSbScrollNotice = WM_USER + 0x10A,
  kSbCloseEditing = WM_USER + 0x10C,  // to the main window
  kSbDurationNotice = WM_USER + 0x10D,
  kSbItemChanged = WM_USER + 0x10E,
  kSbPositionNotice = WM_USER + 0x10F,
  kSbPlayerPlayingAgain = WM_USER + 0x110,
  kSbCloseRequest = WM_USER + 0x111,
  kSbUnsupportedFiles = WM_USER + 0x115,
  kSbFocusMoved = WM_USER + 0x116,
  kSbItemLimit = WM_USER + 0x117,
  kSbBatteryNotice = WM_USER + 0x11C,
  kSbConnectionNotice = WM_USER + 0x11D,
  kSbKeypadNotice = WM_USER + 0x11F,
  kSbCameraNotice = WM_USER + 0x120,
  kSbCameraAlarmNotice = WM_USER + 0x121,
  kSbNewMessageNotice = WM_USER + 0x122,
  kSbSwitchScreen = WM_USER + 0x132,
  kSbDeviceNotice = 0x8101,
};

// Control ids of the window.
enum : DWORD {
  kSbStripScrollBar = 901,
  kSbProgressBar = 902,
  kSbDurationSlider = 903,
  kSbPositionBar = 907,
  kSbButtonInsert = 17,
  kSbButtonEffect = 14,
  kSbButtonTransition = 15,
  kSbButtonText = 72,
  kSbButtonRemove = 18,
  kSbButtonPlay = 40,
  kSbButtonPause = 43,
};

// The panels, in the order of their table.
enum StoryboardPanel : int {
  kSbPanelIndicators,
  kSbPanelStrip,
  kSbPanelMain,
  kSbPanelInsert,
  kSbPanelRemove,
  kSbPanelScroll,
  kSbPanelPreview,
  kSbPanelSave,
  kSbPanelUpload,
  kSbPanelTransition,
  kSbPanelEffect,
  kSbPanelDuration,
  kSbPanelCount,
};

// What the window needs of the strip screen, the one object it keeps for the ids 1, 2, 3, 7
// and 19 (constructed with id 2). The strip screen derives from this.
class CStoryboardStrip : public CScreen {
 public:
  CStoryboardStrip(CBaseWnd* owner, CEngineFacade* engine)
      : CScreen(kSbScreenStrip, owner, engine) {}
  // The window changed its strip mode from `previous` to `mode` (1, 2, 3, 7, 19).
  virtual MRESULT EnterMode(uint32_t mode, uint32_t previous) = 0;
  // The position framed in move mode; only read while the strip mode is 7.
  virtual uint32_t GetMoveTarget() { return 0; }
  virtual void SetMoveTarget(uint32_t) {}
  // The video edit window the strip opened for a clip; null when none.
  virtual CBaseWnd* GetEditWindow() { return nullptr; }
};

// A screen maker: a new screen for the id, asked for by `from`; null when it cannot be made.
using StoryboardScreenMaker = CScreen* (*)(CStoryboardWnd* window, uint32_t id, uint32_t from);

namespace app::test {
// Replaces the makers of every screen (tests host screens of their own); returns the previous
// one. Null restores the real screens.
StoryboardScreenMaker SetStoryboardScreenMaker(StoryboardScreenMaker maker);
}  // namespace app::test

class CStoryboardWnd : public CBaseWnd, public CScreenOwner {
 public:
  // Cells of the strip: 3 in portrait, a fourth in landscape; 4 and 5 in the wide layout.
  static constexpr int kMaxCells = 5;
  static constexpr uint32_t kMaxItems = 64;

  // `storyboard`: 1 storyboard (photos and clips), 0 photo movie (photos only).
  CStoryboardWnd(CMainWnd* owner, int storyboard);
  ~CStoryboardWnd() override;

  // Registers the class of the mode and creates the window (hidden parent: `parent`). 1 when
  // the window exists and its creation succeeded.
  BOOL CreateWindowFor(HWND parent);

  BOOL OnCreated() override;
  BOOL OnDraw(HDC dc, PAINTSTRUCT* paint) override;
  LRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  const MsgMap* GetMessageMap() const override;

  // ---- Screens ----
  // 1 when the screen is current (or the strip entered the mode); 0 when refused or when the
  // screen could not be made.
  BOOL SwitchScreen(uint32_t id, uint32_t from);
  void ShowPanels(uint32_t id, uint32_t from, BOOL redraw);
  CScreen* current_screen() const { return host_.current(); }
  // The current screen when it is the strip screen (any of its modes).
  CStoryboardStrip* strip_screen() const;

  // ---- Layout ----
  // Reads the preview area and the cells of the storyboard layout, or of the wide layout;
  // 0 when a record is missing.
  BOOL Layout(BOOL wide);
  // Gives the player its output in the record's rectangle; 0 when the record is missing.
  BOOL SetVideoOutput(DWORD record);
  // During painting, lightens the record's rectangle within the dirty rectangle.
  void DimRect(DWORD record);
  // The screen's title in record "0093".
  void DrawTitle(HDC dc, uint32_t screen);

  // ---- Closing ----
  // 1 when the user wants to save first; 0 after the close request.
  int ConfirmExit();
  int RequestClose();
  // Pauses a playing player.
  int PausePlayer();
  // Seeks the player, keeping it playing when it plays.
  int PlayerCommand(uint32_t value);
  // Modes 2 and 3 go to the player's key action at once; others keep it playing as
  // PlayerCommand does.
  int PlayerSetMode(uint32_t mode);
  // Closes the first visible top-level window above this one that overlaps it; with
  // `toggle_play` the player is toggled afterwards.
  void CloseOverlappingWindows(BOOL repaint, BOOL toggle_play = FALSE);
  void ToggleDisplay() { display_toggle_ ^= 1; }
  // The video edit window the strip screen opened; null when none or another screen is up.
  CBaseWnd* GetStripValue();
  // Copies the file list handed over at creation (NUL-separated wide names); 0 when out of
  // memory.
  BOOL SetInitialFiles(const WCHAR* buffer, uint32_t bytes, uint32_t count);
  // Frees the initial list (the strip screen took it).
  void FreeInitialFiles();
  // Gives the engine the output format of the current output settings (at creation, and after
  // the output options changed).
  MRESULT ApplyMovieFormat();

  // The engine's callbacks: they only post to the window `cookie` and may run on any thread.
  // The player's first value is the address of its event record {type, value 1, value 2};
  // the saver's values are its event type and the progress of its record.
  static MRESULT PlayerStatusCallback(uintptr_t first, uintptr_t second, void* cookie);
  static MRESULT SaveProgressCallback(uintptr_t first, uintptr_t second, void* cookie);
  // The save progress in the record's form {type, done, total, code}.
  void OnSaveProgress(uint32_t type, uint32_t done, uint32_t total, uint32_t code);

  // The font the screens make their own from.
  const WCHAR* GetFontFace();
  int GetFontSize();

  // ---- Strip and preview ----
  // The strip positions on screen, [first, end); a failure of the screen's count fails.
  MRESULT GetVisibleRange(uint32_t* first, uint32_t* end);
  // Scrolls so that `current` is on screen (first in and out) and sets the scroll bar.
  void EnsureVisible(uint32_t count, int32_t current, uint32_t* first, uint32_t cells);
  void SetScrollRange(uint32_t first, uint32_t positions, uint32_t cells);
  // The cell under the point: selects its item (or the move target in move mode).
  MRESULT HitTestStrip(int x, int y, BOOL move_mode, BOOL* on_add_cell, BOOL* hit);
  // Makes the item's thumbnail, inserted as a new entry or replacing the entry.
  MRESULT RenderThumbnail(uint32_t index, BOOL insert);
  // The item's entry (thumbnail and text style) follows the item from `from` to `to`.
  MRESULT MoveThumbnail(uint32_t from, uint32_t to);
  // The item's thumbnail at the current thumbnail size (black without one); the pixels stay
  // valid until the next thumbnail call.
  MRESULT GetThumbnail(uint32_t index, const uint8_t** pixels, int* width, int* height);
  MRESULT RemoveThumbnail(uint32_t index);
  MRESULT ClearThumbnails();
  uint32_t thumbnail_count() const { return uint32_t(media_list_.GetCount()); }
  // One entry per item: its thumbnail (data; values width and height) and the style of the
  // text laid over it, which the video edit window reads and writes for a clip.
  CMediaList* media_list() { return &media_list_; }
  // The current item's picture in the preview buffer (black when there is none).
  MRESULT RebuildPreviewPicture();
  void DrawPreview(HDC dc, const RECT* dirty);
  void DrawStrip(HDC dc, const RECT* dirty, COLORREF frame, BOOL move_mode);
  void DrawCellFrame(HDC dc, const RECT* dirty, DWORD record);
  void DrawSelection(HDC dc, const RECT* dirty, COLORREF colour, BOOL move_mode);
  void UpdateIndicators(uint32_t screen, BOOL redraw);
  void UpdateCellButtons(BOOL enable);
  void UpdateRemoveButtons(BOOL redraw);
  void EnableMainButtons(BOOL enable, BOOL redraw);

  // ---- Notices the main window passes on ----
  LRESULT OnBatteryNotice(WPARAM wparam, LPARAM lparam);
  LRESULT OnNotice51F(WPARAM wparam, LPARAM lparam);
  LRESULT OnNotice520(WPARAM wparam, LPARAM lparam);
  LRESULT OnDeviceNotice(WPARAM wparam, LPARAM lparam);

  // ---- What the screens read and set ----
  CMainWnd* main_window() const { return owner_; }
  CEngineFacade* facade() const { return facade_; }
  UIPack* archive() const { return archive_; }
  CDrawTarget* draw_target() { return &target_; }
  CCtrlContainer* root() const { return root_; }
  CCtrlContainer* panel(int which) const;
  // A control of the root or of any panel; null when none.
  CCtrlBase* GetControl(DWORD id) const;
  CTimeSlider* scroll_bar() const { return scroll_bar_; }
  CSliderCtrl* progress_bar() const { return progress_bar_; }
  CSliderCtrl* duration_slider() const { return duration_slider_; }
  CRangeSlider* position_bar() const { return position_bar_; }
  CItemIterator* focus() const { return focus_; }
  CTempFileList* temp_files() const { return temp_files_; }
  HFONT font() const { return font_; }

  // 1 storyboard, 0 photo movie.
  int mode() const { return mode_; }
  uint32_t strip_mode() const { return strip_mode_; }
  // The mode that screen 19 was entered from (2 or 3).
  uint32_t strip_entry_mode() const { return strip_entry_mode_; }
  void set_strip_entry_mode(uint32_t mode) { strip_entry_mode_ = mode; }
  int modified() const { return modified_; }
  void set_modified(int modified) { modified_ = modified; }
  int empty() const { return empty_; }
  void set_empty(int empty) { empty_ = empty; }
  // The strip's add cell is selected (the strip screen keeps it in step).
  int add_cell_selected() const { return add_cell_; }
  void set_add_cell_selected(int on) { add_cell_ = on; }
  int display_toggle() const { return display_toggle_; }
  void set_limit_exceeded(int on) { limit_exceeded_ = on; }
  int limit_exceeded() const { return limit_exceeded_; }
  DWORD remembered_focus() const { return remembered_focus_; }
  void set_remembered_focus(DWORD id) { remembered_focus_ = id; }
  // The strip's first visible position while another screen is up.
  uint32_t first_visible() const { return first_visible_; }
  void set_first_visible(uint32_t first) { first_visible_ = first; }

  const WCHAR* initial_files() const { return initial_files_; }
  uint32_t initial_files_bytes() const { return initial_bytes_; }
  uint32_t initial_count() const { return initial_count_; }

  // Layout rectangles: the preview area, the cells of the last layout read (storyboard or
  // wide), and the player's output.
  const RECT& preview_rect() const { return preview_rect_; }
  int preview_width() const { return preview_width_; }
  int preview_height() const { return preview_height_; }
  const RECT* cells() const { return cells_; }
  const RECT* wide_cells() const { return wide_cells_; }
  // The cells on screen: 3 or 4, in the wide layout 4 or 5.
  int cell_count() const;
  int wide_cell_count() const;
  int thumb_width() const { return thumb_width_; }
  int thumb_height() const { return thumb_height_; }
  const RECT& video_output_rect() const { return video_rect_; }
  // 1 in landscape at the last layout.
  int layout_landscape() const { return landscape_; }

  static const MsgMap kMessageMap;

  // CScreenOwner.
  bool HostsScreen(uint32_t id) override;
  void PrepareSwitch(uint32_t id, uint32_t from) override;
  bool ChangeMode(uint32_t id, uint32_t from) override;
  CScreen* MakeScreen(uint32_t id, uint32_t from) override;

 private:
  static const MsgEntry kEntries[];

  // Message handlers. Most reports go to the current screen unchanged; the save reports
  // answer 1 when a screen took them.
  template <UINT message>
  LRESULT RelayMsg(WPARAM wparam, LPARAM lparam) {
    return Relay(message, wparam, lparam);
  }
  template <UINT message>
  LRESULT RelaySave(WPARAM wparam, LPARAM lparam) {
    if (!host_.current()) return 0;
    Relay(message, wparam, lparam);
    return 1;
  }
  LRESULT OnSetFocusMsg(WPARAM, LPARAM);
  LRESULT OnPenDown(WPARAM, LPARAM);
  LRESULT OnPenUp(WPARAM, LPARAM);
  LRESULT OnPenMove(WPARAM, LPARAM);
  LRESULT OnKeyDownMsg(WPARAM, LPARAM);
  LRESULT ReturnZero(WPARAM, LPARAM) { return 0; }
  LRESULT AlwaysTrue(WPARAM, LPARAM) { return 1; }
  LRESULT OnCancelMode(WPARAM, LPARAM);
  LRESULT OnKillFocusMsg(WPARAM, LPARAM);
  LRESULT OnTimerMsg(WPARAM, LPARAM);
  LRESULT OnSettingChange(WPARAM, LPARAM);
  LRESULT OnInitMenuPopup(WPARAM, LPARAM);
  LRESULT OnButtonNotice(WPARAM, LPARAM);
  LRESULT OnScrollNotice(WPARAM, LPARAM);
  LRESULT OnPlayerPosition(WPARAM, LPARAM);
  LRESULT OnPlayerStopped(WPARAM, LPARAM);
  LRESULT OnPlayerEnd(WPARAM, LPARAM);
  LRESULT OnDurationNotice(WPARAM, LPARAM);
  LRESULT OnPositionNotice(WPARAM, LPARAM);
  LRESULT OnSwitchScreenMsg(WPARAM, LPARAM);
  LRESULT OnItemChanged(WPARAM, LPARAM);
  LRESULT OnCloseRequest(WPARAM, LPARAM);
  LRESULT OnUnsupportedFiles(WPARAM, LPARAM);
  LRESULT OnItemLimit(WPARAM, LPARAM);

  // Creation steps.
  bool BuildControls();
  bool BuildPanel(int which);
  bool BuildSliders();
  // Puts each panel at its record of the current archive (after the screen turned).
  void PlacePanels();
  bool LoadBitmaps();
  bool MakeBuffers();
  // Relays a message to the current screen's OnMessage; 0 without one.
  LRESULT Relay(UINT message, WPARAM wparam, LPARAM lparam);
  void StartKeepAwake();
  void StopKeepAwake();
  // Focus on a panel's buttons, the first of them current.
  void FocusOn(int which);
  void RememberFocus();
  void ShowPanel(int which, BOOL on, BOOL redraw);
  void ShowControl(DWORD id, BOOL on, BOOL redraw);
  void EnableControl(DWORD id, BOOL on, BOOL redraw);
  bool HasAddCell() const;
  bool IsOnDevice(const WCHAR* path, const WCHAR* file) const;
  bool RotationPending() const;
  bool ReadRect(DWORD record, RECT* rect) const;
  // Sizes the thumbnail work buffer and the preview buffer from the current rectangles.
  bool SizeBuffers();

  CMainWnd* owner_;
  UIPack* archive_ = nullptr;
  CDrawTarget target_;
  HBITMAP empty_cell_bitmap_ = nullptr;
  HBITMAP add_cell_bitmap_ = nullptr;
  HBITMAP background_bitmap_ = nullptr;
  CCtrlContainer* root_ = nullptr;
  CCtrlContainer* panels_[kSbPanelCount] = {};
  CEngineFacade* facade_ = nullptr;
  RECT root_rect_{};
  RECT video_rect_{};
  CItemIterator* focus_ = nullptr;
  uint8_t* paint_pixels_ = nullptr;
  int paint_pitch_ = 0;
  SIZE paint_size_{};
  RECT paint_dirty_{};
  CTimeSlider* scroll_bar_ = nullptr;
  CSliderCtrl* duration_slider_ = nullptr;
  CSliderCtrl* progress_bar_ = nullptr;
  CRangeSlider* position_bar_ = nullptr;
  CScreenHost host_{this, true};
  // Thumbnails are 24-bit rows, top row first, at the size they were made.
  CMediaList media_list_;
  uint8_t* thumb_work_ = nullptr;
  uint32_t thumb_work_bytes_ = 0;
  uint8_t* preview_buffer_ = nullptr;
  uint32_t preview_bytes_ = 0;
  WCHAR* initial_files_ = nullptr;
  uint32_t initial_bytes_ = 0;
  uint32_t initial_count_ = 0;
  CTempFileList* temp_files_ = nullptr;
  RECT preview_rect_{};
  RECT cells_[kMaxCells] = {};
  RECT wide_cells_[kMaxCells] = {};
  int preview_width_ = 0, preview_height_ = 0;
  int thumb_width_ = 0, thumb_height_ = 0;
  // Written by the engine's callbacks on its threads.
  std::atomic<uint32_t> last_position_{0};
  std::atomic<uint32_t> last_event_{0};
  std::atomic<uint32_t> last_percent_{0};
  int mode_;
  DWORD remembered_focus_ = kSbButtonInsert;
  int display_toggle_ = 1;
  int modified_ = 0;
  uint32_t strip_mode_ = kSbScreenStrip;
  uint32_t strip_entry_mode_ = kSbScreenStrip;
  int limit_exceeded_ = 0;
  int empty_ = 0;
  int add_cell_ = 0;
  int landscape_ = 0;
  WCHAR font_face_[101] = {};
  int font_size_ = 0;
  HFONT font_ = nullptr;
  UINT_PTR keep_awake_ = 0;
  uint32_t scroll_steps_ = 0;
  int scroll_track_ = -1;
  uint32_t first_visible_ = 0;
  bool destroying_ = false;
};
