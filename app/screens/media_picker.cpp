// The picker as a window: its message table, setting up, the keys, the pen, the soft keys,
// scrolling, the storage card and rotation. The grid's drawing is in media_picker_draw.cpp.
#include "app/screens/media_picker.h"

#include <aygshell.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "app/screens/media_file_list.h"
#include "app/shell/main_wnd.h"
#include "app/shell/settings.h"
#include "app/shell/media_info_dialog.h"
#include "framework/button_ctrl.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "imaging/thumbnails/thumb_cache.h"
#include "platform/basics.h"
#include "platform/compmgr.h"
#include "platform/layout_archive.h"

namespace {

// Full screen with the input panel down. The OK button in the title bar arrives in OnCommand as
// IDOK.
constexpr DWORD kPickerInitFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN;
constexpr UINT kPickerRowsText = 270;
constexpr UINT kPickerColumnsText = 271;
constexpr UINT kPickerInfoText = 346;  // "true": the menus with Information
constexpr UINT kPickerInvalidText = 184;
constexpr UINT kPickerTooLargeText = 328;
constexpr UINT kPickerWarningText = 189;

// Menus by (items, selection, Information).
constexpr UINT kPickerMenuMulti = 189, kPickerMenuMultiInfo = 207;
constexpr UINT kPickerMenuSingle = 190, kPickerMenuSingleInfo = 209;
constexpr UINT kPickerMenuEmpty = 193, kPickerMenuEmptyInfo = 208;

// Layout records.
constexpr DWORD kPickerSliderPlace = UIPackId("9063");
constexpr DWORD kPickerMarkedImage = UIPackId("3183");
constexpr DWORD kPickerUnmarkedImage = UIPackId("7318");
constexpr DWORD kPickerVideoIcon = UIPackId("5283");

// The scroll buttons (id, picture and place): up and down, shown while the list is longer
// than a page.
struct ScrollButton {
  UINT id;
  // The layout record of the picture also gives the button's place, so one id serves both.
  DWORD image;
};
constexpr ScrollButton kScrollButtons[] = {{kPickerScrollUp, UIPackId("1283")},
                                           {kPickerScrollDown, UIPackId("2283")}};

// What GivePage returns when there is no cache or the cache refuses the range. The picker goes on
// without thumbnails.
constexpr MRESULT kPickerNoCache = 0x80001;

// Only a positive number is taken; a missing, unreadable, zero or negative text gives the
// fallback. The grid divides by these values, so zero must not get through.
int PickerResourceNumber(UINT id, int fallback) {
  WString text;
  if (!CResourceLib::GetInstance()->LoadString(text, id)) return fallback;
  const int value = MWcsToLong(text.GetString());
  return value > 0 ? value : fallback;
}

bool PickerInformationWanted() {
  WString text;
  return CResourceLib::GetInstance()->LoadString(text, kPickerInfoText) &&
         MWcsICmp(text.GetString(), u"true") == 0;
}

int PickerOrientation() { return IsLandscape() ? 1 : 0; }

}  // namespace

// Key presses are missing here because DefWindowProc takes them first. The WM_USER + 0x109 entry
// has to match the message MakeControls gives the scroll buttons. Answering WM_ERASEBKGND with 1
// tells Windows the background is done, so it isn't cleared before painting.
constinit const MsgEntry CMediaPickerDlg::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_LBUTTONDOWN, &CMediaPickerDlg::OnPenDown),
    MSG_MESSAGE(WM_LBUTTONUP, &CMediaPickerDlg::OnPenUp),
    MSG_MESSAGE(WM_MOUSEMOVE, &CMediaPickerDlg::OnPenMove),
    MSG_MESSAGE(WM_INITDIALOG, &CMediaPickerDlg::OnInitDialog),
    MSG_MESSAGE(WM_ERASEBKGND, &CMediaPickerDlg::ReturnOne),
    MSG_MESSAGE(WM_CANCELMODE, &CMediaPickerDlg::ReturnOne),
    MSG_MESSAGE(WM_DEVICECHANGE, &CMediaPickerDlg::OnDeviceChange),
    MSG_MESSAGE(WM_USER + 0x109, &CMediaPickerDlg::OnScrollButton),
    MSG_MESSAGE(kPickerSliderNotify, &CMediaPickerDlg::OnSliderMoved),
    MsgEnd(),
};
constinit const MsgMap CMediaPickerDlg::kMessageMap = {&CDialog::kMessageMap,
                                                       CMediaPickerDlg::kEntries};

const MsgMap* CMediaPickerDlg::GetMessageMap() const { return &kMessageMap; }

CMediaPickerDlg::CMediaPickerDlg(HWND parent, UIPack* archive, MediaSelectionCheck check,
                                 void* user)
    : parent_(parent), archive_(archive), check_(check), check_user_(user) {
  target_.archive = archive;
}

// The cell controls are not children of the container and are freed on their own. The cache goes
// before the list, because its callbacks reach the list through this object.
CMediaPickerDlg::~CMediaPickerDlg() {
  FreeCellControls();
  delete container_;  // and the slider and buttons in it
  container_ = nullptr;
  slider_ = nullptr;
  delete menu_bar_;
  menu_bar_ = nullptr;
  frameproc::ColorConvRelease(&back_);
  CloseThumbCache();
  delete list_;
  list_ = nullptr;
  places_.clear();
}

// Calling it again reuses the list. The kind is set before the folders because SetFolders scans at
// once with the kind it finds. Returns 0 only when the list can't be allocated.
int CMediaPickerDlg::SetSource(CompManager* manager, int kind, const FolderList* folders,
                               int multi, int storage_relative, int storage_card) {
  if (!list_) list_ = new (std::nothrow) CMediaFileList;
  if (!list_) return 0;
  manager_ = manager;
  kind_ = kind;
  folders_ = folders;
  multi_ = multi != 0;
  storage_relative_ = storage_relative;
  list_->SetKind(kind);
  list_->SetFolders(folders, 0, storage_relative, storage_card);
  return 1;
}

// Meant to be called twice: with a null buffer to learn the size, then with room for that many
// characters. The paths lie one after another, each with its terminator: paths of 10 and 12
// characters give a size of 24, the second starting at 11. No further null is written after the
// last. The count covers copied paths, so it is 0 in the first call.
int CMediaPickerDlg::GetResult(WCHAR* buffer, int* size, int* count) const {
  if (!size) return 0;
  *size = 0;
  int copied = 0;
  if (list_) {
    for (POSITION at = list_->GetHeadPosition(); at; at = at->next) {
      const auto* item = static_cast<const MediaItem*>(at->value);
      if (!item->mark) continue;
      const int length = int(std::char_traits<char16_t>::length(item->path)) + 1;
      if (buffer) {
        std::char_traits<char16_t>::copy(buffer + *size, item->path, size_t(length));
        ++copied;
      }
      *size += length;
    }
  }
  if (count) *count = copied;
  return 1;
}

// ---- Setting up ----

void CMediaPickerDlg::ReadGridSize() {
  columns_ = PickerResourceNumber(kPickerColumnsText, 3);
  rows_ = PickerResourceNumber(kPickerRowsText, 5);
  // The longer side of the screen gets the larger number. The fallbacks 3 and 5 stand as 3 columns
  // by 5 rows in portrait and become 5 by 3 in landscape, 15 cells either way.
  const bool swap = IsPortrait() ? columns_ > rows_ : rows_ > columns_;
  if (swap) std::swap(columns_, rows_);
  cells_ = columns_ * rows_;
}

// Divides the client area, less a strip at the right as wide as the scroll bar, into equal cells.
// False means the cells are too small: thumbnails are asked for 6 pixels smaller than a cell each
// way and must keep a positive size.
bool CMediaPickerDlg::BuildGrid() {
  RECT client{};
  GetClientRect(&client);
  // Without a layout record the scroll bar has no width and the grid takes the whole window.
  if (!GetLayoutRect(&target_, kPickerSliderPlace, &slider_place_)) slider_place_ = RECT{};
  grid_ = client;
  grid_.right -= slider_place_.right - slider_place_.left;
  // Whole-number division can leave a few pixels at the right and bottom that belong to no cell:
  // 227 pixels in 3 columns make cells of 75 and leave 2. OnPenDown has to allow for that.
  const int cell_width = (grid_.right - grid_.left) / columns_;
  const int cell_height = (grid_.bottom - grid_.top) / rows_;
  places_.assign(size_t(cells_), CellPlaces{});
  for (int i = 0; i < cells_; ++i) {
    CellPlaces& p = places_[size_t(i)];
    // Cells are numbered along the rows. With 3 columns, cell 7 stands in column 1 of row 2, both
    // counted from 0.
    const int left = grid_.left + (i % columns_) * cell_width;
    const int top = grid_.top + (i / columns_) * cell_height;
    p.cell = RECT{left, top, left + cell_width, top + cell_height};
    p.mark = RECT{left + 3, top + 3, left + 3 + 13, top + 3 + 11};
    p.icon = RECT{p.cell.right - 3 - 13, p.cell.bottom - 3 - 11, p.cell.right - 3,
                  p.cell.bottom - 3};
  }
  return cell_width > 6 && cell_height > 6;
}

// Needs the grid rectangle, so BuildGrid comes first. It runs again after a rotation and therefore
// releases the old buffer before describing the new one. As an example of the row length, 227
// pixels of 24 bits take 681 bytes, rounded up to 684.
bool CMediaPickerDlg::MakeBackBuffer() {
  frameproc::ColorConvRelease(&back_);
  back_ = frameproc::ImageBuffer{};
  back_.format = frameproc::kImageBgr24;
  back_.width = grid_.right - grid_.left;
  back_.height = grid_.bottom - grid_.top;
  // DIB rows: 4-byte aligned, so the buffer is copied to the screen as it stands.
  back_.pitch[0] = uint32_t(back_.width * 24 + 31) / 32 * 4;
  if (back_.width < 1 || back_.height < 1 || frameproc::ColorConvInit(&back_) != 0) {
    // Cleared so that the destructor and the next call don't meet a half-described buffer.
    back_ = frameproc::ImageBuffer{};
    return false;
  }
  FillBackBuffer();
  return true;
}

void CMediaPickerDlg::FreeCellControls() {
  for (auto* controls : {&marked_, &unmarked_, &video_icons_}) {
    for (CImageCtrl* control : *controls) delete control;
    controls->clear();
  }
}

// Serves both the first layout and a rotation: a control that exists is only moved, and a missing
// one is made. BuildGrid must have filled places_ before.
void CMediaPickerDlg::PlaceCellControls() {
  struct Kind {
    std::vector<CImageCtrl*>* controls;
    DWORD image;
    bool icon;
  } kinds[] = {{&marked_, kPickerMarkedImage, false},
               {&unmarked_, kPickerUnmarkedImage, false},
               {&video_icons_, kPickerVideoIcon, true}};
  for (const Kind& kind : kinds) {
    for (int i = 0; i < cells_; ++i) {
      const RECT& place = kind.icon ? places_[size_t(i)].icon : places_[size_t(i)].mark;
      if (size_t(i) < kind.controls->size()) {
        (*kind.controls)[size_t(i)]->SetRect(&place, FALSE);
        continue;
      }
      auto* control = new (std::nothrow) CImageCtrl(&target_);
      // Stopping here leaves the vectors short, which MakeControls notices by comparing their
      // sizes.
      if (!control) return;
      control->Setup(DWORD(i), &place, CImageCtrl::kTransparent, 0);
      control->SetImage(kind.image, FALSE);
      kind.controls->push_back(control);
    }
  }
}

// Apart from a missing container, a failure doesn't stop the work: the remaining controls are
// still made and the result only reports that something is missing.
bool CMediaPickerDlg::MakeControls() {
  RECT client{};
  GetClientRect(&client);
  container_ = new (std::nothrow) CCtrlContainer(&target_);
  if (!container_) return false;
  container_->Setup(1, &client, 0, 0);
  // The buttons go in after the scroll bar: drawn over its ends, they get the pen first.
  slider_ = new (std::nothrow) CTimeSlider(&target_);
  bool made = slider_ != nullptr;
  if (slider_) {
    slider_->CCtrlBase::Setup(kPickerSlider, &slider_place_, 0, kPickerSliderNotify);
    slider_->SetLayoutId(kPickerSliderPlace);
    made = slider_->Setup(UIPackId("3063"), UIPackId("5063"), UIPackId("4063"),
                          UIPackId("6063"), UIPackId("7063"), UIPackId("8063"), FALSE,
                          UIPackId("0363")) &&
           container_->AddChild(slider_, FALSE);
    // The container owns only the children it accepted, so a slider that failed its setup or was
    // turned away is deleted here. Clearing the pointer lets UpdateSlider skip it.
    if (!made) {
      delete slider_;
      slider_ = nullptr;
    }
  }
  for (const ScrollButton& record : kScrollButtons) {
    RECT place{};
    // A button without a place in the layout isn't created, and that counts as a failure.
    auto* button = GetLayoutRect(&target_, record.image, &place)
                       ? new (std::nothrow) CButtonCtrl(&target_)
                       : nullptr;
    if (button) {
      button->Setup(record.id, &place, 0, WM_USER + 0x109);
      button->SetImage(record.image, FALSE);
    }
    if (!button || !container_->AddChild(button, FALSE)) {
      delete button;
      made = false;
    }
  }
  PlaceCellControls();
  // unmarked_ needs no test: the controls are made in the order marked, unmarked, icons, and a
  // failure ends the work, so a full set of icons means the other two are full.
  return made && marked_.size() == size_t(cells_) && video_icons_.size() == size_t(cells_);
}

// Checks that the pictures for pending and failed thumbnails can be loaded and aren't empty. Each
// successful load is unlocked before the result is looked at, so no way out leaves a record
// locked.
bool CMediaPickerDlg::HavePictures() const {
  UIPackLoad set;
  for (DWORD id : {kPendingPicture, kFailedPicture}) {
    if (!archive_ || UIPack::Load(archive_, id, &set) != 0) return false;
    const bool present = set.items[0] && set.sizes[0];
    UIPack::Unlock(archive_, id);
    if (!present) return false;
  }
  return true;
}

LRESULT CMediaPickerDlg::OnInitDialog(WPARAM, LPARAM) {
  SHINITDLGINFO info{SHIDIM_FLAGS, hwnd_, kPickerInitFlags};
  SHInitDialog(&info);
  target_.window = hwnd_;
  target_.archive = archive_;
  // The order matters from here: the grid needs the number of cells, the buffer needs the grid,
  // and the cache and the controls need the cell places.
  ReadGridSize();
  bool ready = BuildGrid();
  // The call stands left of the && so that it runs even after an earlier step failed. The later
  // steps are written the same way.
  ready = MakeBackBuffer() && ready;
  layout_orientation_ = PickerOrientation();
  UpdatePaging();
  // A cache that is already open is only switched on again.
  if (cache_) {
    cache_->ops->enable(cache_, 1);
  } else {
    OpenThumbCache();
  }
  // Comes after UpdatePaging and the opening of the cache, since it hands the first page's range
  // to that cache.
  GivePage();
  ready = MakeControls() && ready;
  ShowScrollButtons();
  UpdateSlider();
  ChooseMenuBar();
  ready = HavePictures() && ready;
  RedrawAllCells();
  return ready ? 1 : 0;
}

// ---- The thumbnail cache ----

int CMediaPickerDlg::ItemCount(int32_t* count, void* user) {
  // The cache calls back with the dialog as its user pointer, set in OpenThumbCache. The same
  // holds for ItemPath and OnThumbnail.
  const auto* self = static_cast<CMediaPickerDlg*>(user);
  if (!count) return 2;
  *count = self->list_ ? self->list_->GetCount() : 0;
  return 0;
}

// Returns GetPath's codes: 0 with the path filled in, or 2 when the item doesn't exist. The buffer
// must hold MAX_PATH characters.
int CMediaPickerDlg::ItemPath(int32_t index, char16_t* path, void* user) {
  const auto* self = static_cast<CMediaPickerDlg*>(user);
  return self->list_ ? self->list_->GetPath(index, path) : 2;
}

void CMediaPickerDlg::OnThumbnail(uint32_t event, int32_t index, void* user) {
  auto* self = static_cast<CMediaPickerDlg*>(user);
  if (!self->list_) return;
  // Other events carry no result for the item and leave its state alone, but they still count as
  // the last notice below.
  if (event == imaging::kThumbReady || event == imaging::kThumbFailed) {
    self->list_->SetThumbState(index, event == imaging::kThumbReady ? kItemThumbReady
                                                                     : kItemThumbFailed);
    self->DrawCell(index);
  }
  self->last_notified_ = index;
  // When the page's last item is reported, the page counts as loaded and the whole window is
  // painted once more.
  if (index == self->last_visible_) {
    self->loading_ = false;
    self->InvalidateRect(nullptr, FALSE);
  }
}

// Any open cache is destroyed first, because the thumbnail size is fixed in the open record and
// changes with the cells. Without a component manager or cells the picker stays without a cache.
void CMediaPickerDlg::OpenThumbCache() {
  CloseThumbCache();
  if (!manager_ || places_.empty()) return;
  void* made = nullptr;
  if (CompMgr::CreateInstance(manager_, imaging::kThumbCacheType, &made) != MR_OK || !made)
    return;
  cache_ = static_cast<imaging::ThumbCacheComponent*>(made);
  // All cells are the same size, so the first one gives the thumbnail size: a cell 75 pixels wide
  // asks for 69.
  const RECT& first = places_[0].cell;
  const imaging::ThumbCacheOpenRecord record{frameproc::kImageBgr24,
                                             int32_t(first.right - first.left - 6),
                                             int32_t(first.bottom - first.top - 6),
                                             ItemCount,
                                             nullptr,
                                             ItemPath,
                                             this};
  const int32_t small_mode = 1;
  // The steps run in order and the first failure destroys the cache, so cache_ is either fully set
  // up or null.
  if (cache_->ops->open(cache_, &record) != 0 ||
      cache_->ops->setProperty(cache_, imaging::kThumbPropSmallMode, &small_mode,
                               sizeof small_mode) != 0 ||
      cache_->ops->setNotify(cache_, OnThumbnail, this) != 0)
    CloseThumbCache();
}

void CMediaPickerDlg::CloseThumbCache() {
  if (cache_) cache_->ops->destroy(cache_);
  cache_ = nullptr;
}

MRESULT CMediaPickerDlg::GivePage() {
  const int count = list_ ? list_->GetCount() : 0;
  // Set even without a cache, since rotation also uses it. With 20 items, 15 cells and
  // first_visible_ 6 the sum gives 20 and is cut to 19, the last index. An empty list gives -1,
  // and the return below keeps that from the cache.
  last_visible_ = std::min(first_visible_ + cells_ - 1, count - 1);
  if (!cache_) return kPickerNoCache;
  if (count == 0) return 0;
  return cache_->ops->setRange(cache_, first_visible_, last_visible_) == 0 ? 0 : kPickerNoCache;
}

// ---- The page and the controls that follow it ----

void CMediaPickerDlg::UpdatePaging() {
  const int count = list_ ? list_->GetCount() : 0;
  // Rounded up, so a last row that is only partly filled counts. 20 items in 3 columns make 7
  // rows.
  total_rows_ = (count + columns_ - 1) / columns_;
  // The number of rows the page can start at: 7 rows with 5 shown give 3 positions, 0 to 2. A list
  // shorter than a page gives 0, so users of this value guard against positions_ - 1 being
  // negative.
  positions_ = std::max(total_rows_ - rows_ + 1, 0);
}

void CMediaPickerDlg::UpdateSlider() {
  if (!slider_) return;
  slider_->SetRange(0, std::max(positions_ - 1, 0), FALSE);
  const int track = slider_->GetTrackLength();
  // The thumb takes the share of the track that the page has of the list: 5 of 7 rows on a track
  // of 200 give 142. The minimum of 10 keeps something to grab in a long list.
  const int length = total_rows_ > 0 ? track * rows_ / total_rows_ : track;
  slider_->SetThumbLength(std::max(length, 10));
  slider_->SetPos(first_visible_ / columns_, FALSE);
  slider_->Redraw(FALSE);
}

void CMediaPickerDlg::ShowScrollButtons() {
  if (!container_) return;
  const bool more = list_ && list_->GetCount() > cells_;
  for (const ScrollButton& record : kScrollButtons)
    if (CCtrlBase* button = container_->FindById(record.id)) button->Show(more, FALSE);
}

void CMediaPickerDlg::ChooseMenuBar() {
  const bool info = PickerInformationWanted();
  const bool empty = !list_ || list_->GetCount() == 0;
  const UINT id = empty    ? (info ? kPickerMenuEmptyInfo : kPickerMenuEmpty)
                  : multi_ ? (info ? kPickerMenuMultiInfo : kPickerMenuMulti)
                           : (info ? kPickerMenuSingleInfo : kPickerMenuSingle);
  // menu_id_ changes only when the new bar was created, so it keeps naming the menu last put up.
  if (CreateMenuBar(&menu_bar_, hwnd_, id, false)) menu_id_ = id;
  UpdateMarkItems();
}

// A command that would change nothing is grayed: marking all when everything is marked, unmarking
// all when nothing is. It has to be called after every change of marks or of the menu bar.
void CMediaPickerDlg::UpdateMarkItems() {
  if (!multi_ || !menu_bar_ || !list_) return;
  const int marked = list_->MarkedCount(), count = list_->GetCount();
  EnableMenuBarItem(menu_bar_->GetHwnd(), kPickerMarkAll,
                    marked == count ? MF_GRAYED : MF_ENABLED);
  EnableMenuBarItem(menu_bar_->GetHwnd(), kPickerUnmarkAll,
                    marked == 0 ? MF_GRAYED : MF_ENABLED);
}

// States from an earlier page must not stand for the new one; OnThumbnail fills them in again as
// the cache reports.
void CMediaPickerDlg::ResetThumbStates() {
  if (!list_) return;
  for (POSITION at = list_->GetHeadPosition(); at; at = at->next)
    static_cast<MediaItem*>(at->value)->thumbState = kItemThumbPending;
}

// A new page: thumbnails asked again, the scroll bar and the grid follow.
void CMediaPickerDlg::ScrollTo(int position) {
  // The position is a row, so the first item shown is a multiple of columns_. The inner max keeps
  // the upper bound at 0 for a short list, since std::clamp requires the bounds in order.
  first_visible_ = columns_ * std::clamp(position, 0, std::max(positions_ - 1, 0));
  ResetThumbStates();
  // The current item moves along to the first cell, so it is not left outside the page.
  current_ = first_visible_;
  GivePage();
  UpdateSlider();
  RedrawAllCells();
  InvalidateRect(nullptr, FALSE);
}

// An index that isn't wrapped may be at most one row away from the page, as OnKey ensures, so
// scrolling by one row is enough to show it.
void CMediaPickerDlg::MoveCurrent(int index, bool wrapped) {
  const int old = current_, first = first_visible_;
  current_ = index;
  if (wrapped) {
    // A wrap goes to one end of the list: to the top for item 0, otherwise to the last position.
    // With 3 columns and 3 positions that page starts at item 6.
    first_visible_ = index == 0 || positions_ < 2 ? 0 : columns_ * (positions_ - 1);
  } else if (index < first_visible_) {
    first_visible_ -= columns_;
  } else if (index >= first_visible_ + cells_) {
    first_visible_ += columns_;
  }
  // The page didn't move, so only the cell left and the cell entered need painting, and no
  // thumbnails are asked for.
  if (first_visible_ == first) {
    InvalidateCell(old);
    InvalidateCell(current_);
    return;
  }
  ResetThumbStates();
  GivePage();
  UpdateSlider();
  RedrawAllCells();
  InvalidateRect(nullptr, FALSE);
}

// ---- Input ----

LRESULT CMediaPickerDlg::DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Keys are taken before the dialog's own handling, and those OnKey doesn't know end there too.
  if (message == WM_KEYDOWN) return OnKey(wparam);
  return CDialog::DefWindowProc(hwnd, message, wparam, lparam);
}

LRESULT CMediaPickerDlg::OnKey(WPARAM key) {
  const int count = list_ ? list_->GetCount() : 0;
  // Stands before the test for an empty list, so that the picker can still be left when there is
  // nothing in it.
  if (key == VK_BACK) {
    Cancel();
    return 0;
  }
  if (count == 0) return 0;
  const int last = count - 1;
  switch (key) {
    case VK_RETURN:
      if (!multi_) {
        FinishSingle();
      } else {
        // The key only sets the mark and doesn't take it off again, while a tap switches it.
        list_->SetMark(current_, 1);
        InvalidateCell(current_);
        UpdateMarkItems();
      }
      break;
    case VK_LEFT:
      MoveCurrent(current_ == 0 ? last : current_ - 1, current_ == 0);
      break;
    case VK_UP:
      // Near the top the step is cut to item 0: from item 2 with 3 columns, 2 - 3 becomes 0. Only
      // from item 0 itself does it wrap to the last.
      MoveCurrent(current_ == 0 ? last : std::max(current_ - columns_, 0), current_ == 0);
      break;
    case VK_RIGHT:
      MoveCurrent(current_ == last ? 0 : current_ + 1, current_ == last);
      break;
    case VK_DOWN:
      // Cut to the last item in the same way: with 20 items and 3 columns, down from 18 goes to
      // 19, and from 19 to 0.
      MoveCurrent(current_ == last ? 0 : std::min(current_ + columns_, last), current_ == last);
      break;
  }
  return 0;
}

LRESULT CMediaPickerDlg::OnPenDown(WPARAM, LPARAM point) {
  // The casts bring back the sign, as LOWORD and HIWORD give unsigned values and a coordinate can
  // be negative.
  const int x = int16_t(LOWORD(point)), y = int16_t(HIWORD(point));
  // A tap the scroll buttons or the scroll bar took, or one beside the grid, chooses nothing.
  if (container_ && container_->PenDown(x, y)) return 0;
  const POINT at{x, y};
  if (!list_ || places_.empty() || !PtInRect(&grid_, at)) return 0;
  const int cell_width = places_[0].cell.right - places_[0].cell.left;
  const int cell_height = places_[0].cell.bottom - places_[0].cell.top;
  const int column = (x - grid_.left) / cell_width, row = (y - grid_.top) / cell_height;
  // A tap on the pixels left over at the right or bottom would give a column or row that doesn't
  // exist and so pick a wrong item.
  if (column >= columns_ || row >= rows_) return 0;
  // With first_visible_ 6 and 3 columns, a tap in row 2, column 1 means item 13.
  const int index = first_visible_ + row * columns_ + column;
  if (index >= list_->GetCount()) return 0;
  // In a single choice the switch has no lasting effect, since FinishSingle sets the mark of the
  // current item again.
  list_->SetMark(index, list_->GetMark(index) ? 0 : 1);
  const int old = current_;
  current_ = index;
  InvalidateCell(old);
  InvalidateCell(current_);
  if (!multi_)
    FinishSingle();
  else
    InvalidateRect(nullptr, FALSE);
  UpdateMarkItems();
  return 0;
}

LRESULT CMediaPickerDlg::OnPenUp(WPARAM, LPARAM point) {
  if (container_) container_->PenUp(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  return 0;
}

LRESULT CMediaPickerDlg::OnPenMove(WPARAM, LPARAM point) {
  if (container_) container_->PenMove(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  return 0;
}

LRESULT CMediaPickerDlg::OnScrollButton(WPARAM control, LPARAM) {
  // The high word carries what happened to the button, the low word which button it was.
  if (HIWORD(control) != kCtrlClicked) return 0;
  const int position = first_visible_ / columns_;
  if (LOWORD(control) == kPickerScrollUp && position > 0) ScrollTo(position - 1);
  if (LOWORD(control) == kPickerScrollDown && position < positions_ - 1) ScrollTo(position + 1);
  return 0;
}

LRESULT CMediaPickerDlg::OnSliderMoved(WPARAM control, LPARAM position) {
  // The slider was given rows as its range, so its position can go to ScrollTo as it is.
  if (HIWORD(control) == kCtrlPressed) ScrollTo(int(position));
  return 0;
}

LRESULT CMediaPickerDlg::OnCommand(WPARAM wparam, LPARAM) {
  const UINT id = LOWORD(wparam);
  const int count = list_ ? list_->GetCount() : 0;
  const bool done = id == IDOK;
  // With an empty list, IDOK has nothing to confirm and leaves like a cancel, as does IDOK with a
  // notification code in the high word.
  if ((done && (count == 0 || HIWORD(wparam) != 0)) || id == kPickerCancelMulti ||
      id == kPickerCancelSingle || id == kPickerCancelEmpty) {
    Cancel();
  } else if (id == kPickerSelectSingle || (done && !multi_)) {
    FinishSingle();
  } else if (id == kPickerSelectMulti || (done && multi_)) {
    if (count == 0) return 0;
    // Selecting without any mark takes the current item, so a result of 1 comes with at least one
    // path.
    if (list_->MarkedCount() == 0) list_->SetMark(current_, 1);
    EndDialog(1);
  } else if (id == kPickerMarkAll || id == kPickerUnmarkAll) {
    // Both commands reach every item of the list, not just the page shown.
    if (!list_) return 0;
    list_->SetAllMarks(id == kPickerMarkAll ? 1 : 0);
    RedrawAllCells();
    InvalidateRect(nullptr, FALSE);
    UpdateMarkItems();
  } else if (id == kPickerInformation && folders_) {
    ShowMediaInfo(hwnd_, archive_, folders_->entries, size_t(storage_relative_), kind_);
  }
  return 0;
}

// ---- Ending ----

void CMediaPickerDlg::FinishSingle() {
  // Serves the Enter key, a tap and the menu alike; each has made its item the current one, and
  // that is the item chosen.
  if (!list_ || list_->GetCount() == 0) return;
  list_->SetMark(current_, 1);
  InvalidateRect(nullptr, FALSE);
  // Without a check from the caller any file is accepted.
  if (!check_) {
    EndDialog(1);
    return;
  }
  int size = 0, count = 0;
  GetResult(nullptr, &size, &count);
  // The extra zero after the last terminator ends the list with an empty string. GetResult doesn't
  // write it, so the vector has to be zero-filled.
  std::vector<WCHAR> paths(size_t(size) + 1, 0);
  GetResult(paths.data(), &size, &count);
  const int answer = check_(paths.data(), check_user_);
  // Only the two refusals keep the picker open; any other answer accepts the choice.
  if (answer != kSelectionInvalid && answer != kSelectionTooLarge) {
    EndDialog(1);
    return;
  }
  // Refused, however the choice was made: the item is left unmarked, so the next one stands
  // alone.
  list_->SetMark(current_, 0);
  InvalidateRect(nullptr, FALSE);
  ShowMessageBox(hwnd_, answer == kSelectionInvalid ? kPickerInvalidText : kPickerTooLargeText,
                 kPickerWarningText, 0);
}

void CMediaPickerDlg::Cancel() {
  // Marks are taken off so that GetResult finds nothing after a cancel. The dialog ends with 2
  // here and with 1 after a choice.
  if (list_) list_->SetAllMarks(0);
  EndDialog(2);
}

// ---- The storage card and rotation ----

LRESULT CMediaPickerDlg::OnDeviceChange(WPARAM event, LPARAM) {
  if (!list_ || !folders_ || folders_->entries.empty()) return 0;
  if (event == DBT_DEVICEARRIVAL) {
    // The card's folder appears a moment after the notice.
    Sleep(100);
    list_->SetStorageCard(1);
  } else if (event == DBT_DEVICEREMOVECOMPLETE) {
    list_->SetStorageCard(0);
  } else {
    // Other device notices change nothing in the list, so the marks and the page are kept.
    return 0;
  }
  // Rebuilding frees all the items and their marks with them. Old indexes no longer fit, so the
  // page and the current item go back to 0 before anything is computed from them.
  list_->Rebuild(kind_);
  first_visible_ = current_ = 0;
  UpdatePaging();
  ShowScrollButtons();
  UpdateSlider();
  // The list may have become empty or been filled, and each case has its own menu.
  ChooseMenuBar();
  RedrawAllCells();
  GivePage();
  InvalidateRect(nullptr, FALSE);
  return 0;
}

LRESULT CMediaPickerDlg::OnSettingChange(WPARAM what, LPARAM) {
  // Of the setting changes only a turn of the screen matters, and of those only one that differs
  // from the orientation the grid was laid out for.
  if (what != SETTINGCHANGE_RESET) return 0;
  const int now = PickerOrientation();
  if (now == layout_orientation_) return 0;
  if (CMainWnd* app = GetAppGlobals()) {
    // If the main window has already turned, its layout isn't selected a second time.
    if (app->orientation() != now) {
      app->SelectLayout(now);
      app->SetOrientation(now);
    }
    // Another orientation can come with another archive, so the pictures and places below must be
    // read from the current one.
    if (app->archive()) archive_ = app->archive();
  }
  target_.archive = archive_;
  // Done before BuildGrid, which divides by both. The product cells_ stays the same, so the cell
  // controls made earlier are exactly enough.
  std::swap(columns_, rows_);
  BuildGrid();
  const int count = list_ ? list_->GetCount() : 0;
  UpdatePaging();
  // Brought back to the start of a row in the new width: item 9 with 5 columns becomes 5.
  first_visible_ -= first_visible_ % columns_;
  // A last page that would not be full is pulled back until it is.
  if (count > cells_ && first_visible_ + cells_ > count)
    first_visible_ = std::max(positions_ - 1, 0) * columns_;
  if (container_) {
    RECT client{};
    GetClientRect(&client);
    container_->SetRect(&client, FALSE);
    container_->Reload(FALSE);
  }
  // After BuildGrid, so that the existing marks and icons move to their new places.
  PlaceCellControls();
  MakeBackBuffer();
  ResetThumbStates();
  // The cells have a new size, so the cache is opened anew; GivePage then gives it the range.
  OpenThumbCache();
  GivePage();
  // Keeps the current item on the page. The inner max covers an empty list, where last_visible_ is
  // -1 and would lie below the lower bound.
  current_ = std::clamp(current_, first_visible_, std::max(last_visible_, first_visible_));
  UpdateSlider();
  ShowScrollButtons();
  RedrawAllCells();
  layout_orientation_ = now;
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  return 0;
}
