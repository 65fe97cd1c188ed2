// The storyboard's strip screen: the row of clip thumbnails on which the user inserts photos,
// videos, text clips and a sound, removes and moves clips, and from which the other
// storyboard screens are reached. The storyboard window keeps this one object through the
// remove, insert, move and batch-insertion modes and tells it of each change.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/screens/storyboard_wnd.h"
#include "app/shell/settings.h"

class CBaseWnd;
class CCommandBar;
class CCtrlContainer;
class CSliderCtrl;
class UIPack;
struct StoryboardSound;

// What the strip screen opens that other parts of the program make: the media picker, the
// sound and text dialogs, the settings sheets and the video edit window. The program sets them
// once (SetStripServices); a command whose service is missing does nothing.
struct StripServices {
  // The media picker of the kind (0 media, 1 photos) over the window: true on OK, with the
  // chosen names, each ended by a 0 character and the list by an empty name, and their count.
  std::function<bool(HWND owner, int kind, std::u16string* names, int* count)> pickMedia;
  // The sound dialog with the current sound: `sound` and `file` hold the storyboard's sound
  // (or a new one and an empty name). True on OK, with the record's words as the user set
  // them and `file` the chosen file, empty when none was chosen.
  std::function<bool(HWND owner, StoryboardSound* sound, std::u16string* file)> pickSound;
  // The text input dialog for a 320 x 240 picture of 16 bits: true on OK with the picture
  // written to `picture` (153600 bytes) and the style the user chose.
  std::function<bool(HWND owner, TextClipStyle* style, uint8_t* picture)> enterText;
  // The output settings and photo movie settings pages in one modal sheet.
  std::function<void(HWND owner)> outputOptions;
  // The login and video upload settings pages in one modal sheet.
  std::function<void(HWND owner)> uploadOptions;
  // The video edit window on the storyboard's current clip (mode 1, owned by the caller);
  // null when it cannot be made.
  std::function<CBaseWnd*(CStoryboardWnd* storyboard)> openClipEditor;
  // Whether that window changed the clip; called before it is destroyed.
  std::function<bool(CBaseWnd* editor)> clipEditorModified;
};
void SetStripServices(const StripServices& services);
// The program's own: the picker, the shell's sheets and the video edit window.
StripServices DefaultStripServices();
const StripServices& GetStripServices();

// The progress bar of a batch insertion: one slider in a container of its own, over the strip.
class CListScrollBar {
 public:
  explicit CListScrollBar(HWND owner);
  ~CListScrollBar();
  CListScrollBar(const CListScrollBar&) = delete;
  CListScrollBar& operator=(const CListScrollBar&) = delete;

  // False when the layout lacks the bar or its pictures.
  bool Create(UIPack* archive);
  void SetMaximum(int maximum);
  void SetValue(int value);
  void Paint(HDC dc, const RECT* dirty);
  void Relayout(UIPack* archive);
  const RECT& rect() const { return rect_; }
  int value() const;

 private:
  HWND owner_;
  struct Target;
  Target* target_ = nullptr;
  CCtrlContainer* container_ = nullptr;
  CSliderCtrl* slider_ = nullptr;
  RECT rect_{};
  int maximum_ = 1;
};

class CStripScreen : public CStoryboardStrip {
 public:
  // The window's option word for the screen is taken and not used by the strip itself.
  CStripScreen(CStoryboardWnd* owner, CEngineFacade* engine, uint32_t option);
  ~CStripScreen() override;

  MRESULT Create() override;
  MRESULT Leave() override;
  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override;
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  MRESULT OnControl(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnKeyDown(WPARAM key, LPARAM lparam) override;
  uint32_t GetPosition() override { return word_; }
  void SetPosition(uint32_t value) override;
  MRESULT GetCurrentItem(uint32_t* index) override;
  MRESULT SelectItem(uint32_t index, uint32_t flag) override;
  MRESULT GetItemCount(uint32_t* count) override;
  void OnLayoutChanged() override;
  void ScrollTo(uint32_t first) override;

  // The window's mode change (remove 1, strip 2, insert 3, move 7, batch 19) from the old one.
  MRESULT EnterMode(uint32_t mode, uint32_t previous) override;
  uint32_t GetMoveTarget() override { return move_target_; }
  void SetMoveTarget(uint32_t target) override { move_target_ = target; }
  CBaseWnd* GetEditWindow() override { return clip_editor_; }

  // Inserts a list of names (each ended by 0, the list by an empty name), at most `count`:
  // as a batch when it holds two or more. 0 when nothing was started.
  int StartInsertion(const char16_t* names, int count);

  bool move_mode() const { return move_mode_; }
  bool add_cell() const { return add_cell_; }
  bool batch_running() const { return progress_ != nullptr; }

 private:
  // Commands and controls.
  void InsertFromPicker(int kind);
  void InsertSound();
  bool InsertText();
  void RemoveCurrent();
  void RemoveAll();
  void RemoveSound();
  void ApplyMove();
  // Moves the current item to the move target; false when nothing moved.
  bool MoveCurrentToTarget();
  void OpenTransition(int index);
  void OpenEffect();
  void Save();
  void EditClip();
  void CloseClipEditor();
  void OutputOptions();
  void UploadOptions();
  void SwitchTo(uint32_t screen, uint32_t from);
  // The empty cell after the last item, kept selected with the window.
  void SelectAddCell();
  void LeaveAddCell();
  void OpenPickerFromAddCell();

  // Insertion.
  int InsertList(const char16_t* names, int count, bool append);
  // Where the first file of a list goes: after the last item when appending, else after the
  // current one.
  uint32_t FirstPosition(bool append);
  // One file at *position, which then moves past it: 1 inserted, 0 skipped, -1 failed.
  int InsertFile(const char16_t* name, uint32_t* position);
  void ApplyPhotoMovieSettings(uint32_t index);
  void BatchTick();
  void StopBatch();
  void ReportInsertion();
  // The window's notice of files that failed or of the item limit reached, when either was.
  void PostInsertionNotice();

  // Pen, drag and swipe.
  void PenDown(int x, int y);
  void PenMove(int x, int y);
  void PenUp(int x, int y);
  void SwipeStep(int x);
  void StartDrag(uint32_t item, int x, int y);
  void MoveDrag(int x, int y);
  void EndDrag(int x, int y, bool apply);
  void DragScrollTick();
  void CancelDrag();

  // Selection and scrolling.
  bool Step(int delta, bool select);
  void ScrollToSelection();
  // The marks at the strip's ends that say whether more lies that way.
  void UpdateScrollHints();
  int VisibleCells() const;
  bool PlayerClosed();
  bool Record(uint32_t id, RECT* rect) const;
  // The point lies on the strip of cells.
  bool OnStrip(int x, int y) const;

  // State shown.
  void RefreshMenu();
  void RefreshButtons();
  void SetMenu(UINT menu_id);
  void RepaintOwner();
  void InvalidateRecord(uint32_t id);
  // The storyboard changed: the preview picture, the cells' buttons and the indicators again.
  void RefreshStoryboard();
  MRESULT PaintInfoLine(HDC dc);
  void PaintDragImage(HDC dc, const RECT* dirty);

  uint32_t ItemCount();
  // The engine's current item; -1 for none.
  int CurrentItem();
  bool HasSound();

  CStoryboardWnd* window_;
  CCommandBar* menu_bar_ = nullptr;
  HFONT font_ = nullptr;

  // The batch being inserted: names each ended by 0, the list by an empty name.
  std::u16string batch_;
  size_t batch_read_ = 0;
  int batch_count_ = 0;
  int batch_next_ = 0;
  uint32_t batch_position_ = 0;
  UINT_PTR insert_timer_ = 0;
  bool some_failed_ = false;
  bool limit_reached_ = false;
  bool appending_ = false;

  bool strip_mode_ = true;
  uint32_t move_target_ = 0;
  bool move_mode_ = false;
  DWORD saved_focus_ = 0;
  bool add_cell_ = false;
  bool scroll_pending_ = false;

  CBaseWnd* clip_editor_ = nullptr;
  CListScrollBar* progress_ = nullptr;

  // Dragging a clip.
  bool dragging_ = false;
  uint32_t drag_item_ = 0;
  int drag_width_ = 0, drag_height_ = 0;
  RECT drag_rect_{};
  UINT_PTR drag_timer_ = 0;
  int scroll_direction_ = 0;
  // The swipe across the strip.
  bool swiping_ = false;
  int swipe_x_ = 0;
  DWORD swipe_time_ = 0;
};
