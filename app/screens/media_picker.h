// The media picker: a full-screen modal dialog that shows the photos and clips of a set of
// folders as a grid of thumbnails, pages through them by keys, pen, two scroll buttons and a
// scroll bar, and gives back one chosen file or every marked one. It follows the screen's
// rotation and the storage card's coming and going.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "frameproc/image_buffer.h"
#include "framework/ctrl_base.h"
#include "framework/dialog.h"
#include "platform/basics.h"
#include "platform/layout_archive.h"

class CCommandBar;
class CImageCtrl;
class CMainWnd;
class CMediaFileList;
class CTimeSlider;
struct CompManager;
struct FolderList;
namespace imaging {
struct ThumbCacheComponent;
}

// The check of a chosen selection: the marked paths (each with its terminator, one after
// another) and the caller's data.
typedef int (*MediaSelectionCheck)(const WCHAR* paths, void* user);
// Its answers that keep the dialog open; any other accepts.
enum : int { kSelectionInvalid = 1, kSelectionTooLarge = 4 };

// Dialog template, ids and messages of the picker.
enum : UINT {
  kPickerTemplate = 188,
  kPickerScrollUp = 260,
  kPickerScrollDown = 261,
  kPickerSlider = 912,
  kPickerSliderNotify = WM_USER + 0x113,
};

// Soft-key commands.
enum : UINT {
  kPickerCancelMulti = 40089,
  kPickerMarkAll = 40090,
  kPickerUnmarkAll = 40091,
  kPickerSelectMulti = 40094,
  kPickerSelectSingle = 40101,
  kPickerCancelSingle = 40102,
  kPickerCancelEmpty = 40107,
  kPickerInformation = 40153,
};

class CMediaPickerDlg : public CDialog {
 public:
  // The archive is the application's current layout archive; the check (may be null) runs on
  // a single selection before the dialog accepts it.
  CMediaPickerDlg(HWND parent, UIPack* archive, MediaSelectionCheck check, void* user);
  ~CMediaPickerDlg() override;

  // Before DoModal: the file kind (0 all, 1 photos, 2 clips), the folders (kept, owned by the
  // caller), several marks or one choice, how many leading folders lie below the storage card,
  // and whether to look on the card. 0 when the list cannot be made, else 1.
  int SetSource(CompManager* manager, int kind, const FolderList* folders, int multi,
                int storage_relative, int storage_card);
  // Then DoModal with kPickerTemplate: 1 when a selection was made, 2 when cancelled.

  // The marked paths in list order, each with its terminator: *size counts their characters
  // (asked without buffer first), *count the paths copied. 0 for a null size, else 1.
  int GetResult(WCHAR* buffer, int* size, int* count) const;

  LRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  BOOL OnDraw(HDC dc, PAINTSTRUCT* paint) override;
  const MsgMap* GetMessageMap() const override;
  LRESULT OnSettingChange(WPARAM wparam, LPARAM lparam) override;

  // What the dialog shows, for its owner's checks.
  CMediaFileList* list() const { return list_; }
  imaging::ThumbCacheComponent* cache() const { return cache_; }
  CCtrlContainer* container() const { return container_; }
  CTimeSlider* slider() const { return slider_; }
  CCommandBar* menu_bar() const { return menu_bar_; }
  UINT menu_id() const { return menu_id_; }
  int first_visible() const { return first_visible_; }
  int last_visible() const { return last_visible_; }
  int current() const { return current_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int positions() const { return positions_; }
  bool loading() const { return loading_; }
  bool multi() const { return multi_; }
  const RECT& grid_rect() const { return grid_; }
  // Cell i of the page in client coordinates; empty past the page.
  RECT CellRect(int cell) const;
  const frameproc::ImageBuffer& back_buffer() const { return back_; }

  static const MsgMap kMessageMap;

 private:
  struct CellPlaces {
    RECT cell, mark, icon;
  };
  // The pictures over a cell whose thumbnail is still coming and over one that failed.
  static constexpr DWORD kPendingPicture = UIPackId("8483");
  static constexpr DWORD kFailedPicture = UIPackId("6483");

  LRESULT OnInitDialog(WPARAM, LPARAM);
  LRESULT ReturnOne(WPARAM, LPARAM) { return 1; }
  LRESULT OnPenDown(WPARAM, LPARAM point);
  LRESULT OnPenUp(WPARAM, LPARAM point);
  LRESULT OnPenMove(WPARAM, LPARAM point);
  LRESULT OnDeviceChange(WPARAM event, LPARAM);
  LRESULT OnScrollButton(WPARAM control, LPARAM);
  LRESULT OnSliderMoved(WPARAM control, LPARAM position);
  LRESULT OnKey(WPARAM key);

  // Geometry and the things made from it.
  void ReadGridSize();
  bool BuildGrid();
  bool MakeBackBuffer();
  bool MakeControls();
  void PlaceCellControls();
  // The pictures of cells still waiting and of failed ones are in the archive.
  bool HavePictures() const;
  void FreeCellControls();

  // The thumbnail cache.
  void OpenThumbCache();
  void CloseThumbCache();
  // The cache's range for the page; 0x80001 when there is no cache or it refuses.
  MRESULT GivePage();
  static int ItemCount(int32_t* count, void* user);
  static int ItemPath(int32_t index, char16_t* path, void* user);
  static void OnThumbnail(uint32_t event, int32_t index, void* user);

  // Drawing into the back buffer.
  void FillBackBuffer();
  void DrawCell(int index);
  void RedrawAllCells();
  void InvalidateCell(int index);

  // The page and the controls that follow it.
  void UpdatePaging();
  void UpdateSlider();
  void ShowScrollButtons();
  void ChooseMenuBar();
  void UpdateMarkItems();
  void ScrollTo(int position);
  void MoveCurrent(int index, bool wrapped);
  void ResetThumbStates();

  // Ending.
  void FinishSingle();
  void Cancel();

  HWND parent_;
  UIPack* archive_;
  CDrawTarget target_;
  CCtrlContainer* container_ = nullptr;
  CTimeSlider* slider_ = nullptr;
  CMediaFileList* list_ = nullptr;
  CompManager* manager_ = nullptr;
  imaging::ThumbCacheComponent* cache_ = nullptr;
  int first_visible_ = 0;
  RECT slider_place_{};
  frameproc::ImageBuffer back_{};
  int current_ = 0;
  bool multi_ = false;
  std::vector<CImageCtrl*> marked_, unmarked_, video_icons_;
  int total_rows_ = 0;
  int positions_ = 0;
  RECT grid_{};
  int layout_orientation_ = 0;
  int columns_ = 3;
  int rows_ = 5;
  int cells_ = 15;
  std::vector<CellPlaces> places_;
  int last_visible_ = -1;
  bool loading_ = true;
  int last_notified_ = -1;
  MediaSelectionCheck check_;
  void* check_user_;
  const FolderList* folders_ = nullptr;
  int storage_relative_ = 0;
  int kind_ = 0;
  CCommandBar* menu_bar_ = nullptr;
  UINT menu_id_ = 0;

  static const MsgEntry kEntries[];
};

// The pickers of the start screen: runs one modally over the folders with the main window's
// layout archive and its engine's components. True with the chosen paths (each with its
// terminator) and their number when a choice was made; false when cancelled or empty.
bool PickStartMedia(CMainWnd* main, int kind, bool multi, const FolderList& folders,
                    MediaSelectionCheck check, std::vector<WCHAR>* chosen, int* count);
// The same over another owner window (the storyboard's insert commands).
bool PickMediaOver(CMainWnd* main, HWND owner, int kind, bool multi, const FolderList& folders,
                   MediaSelectionCheck check, std::vector<WCHAR>* chosen, int* count);
