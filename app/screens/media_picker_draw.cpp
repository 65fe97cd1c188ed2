// The picker's drawing: thumbnails framed into the grid's back buffer as they arrive, and the
// paint that lays the states, marks, icons and the current item's frame over it.
#include <algorithm>
#include <cstring>

#include "app/screens/media_file_list.h"
#include "app/screens/media_picker.h"
#include "framework/button_ctrl.h"
#include "framework/ctrl_draw.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "imaging/thumbnails/thumb_cache.h"
#include "platform/layout_archive.h"

using frameproc::ImageBuffer;

namespace {

constexpr COLORREF kPickerBackground = 0xF7EBDE;
constexpr COLORREF kPickerWhite = 0xFFFFFF;
constexpr COLORREF kPickerBlack = 0x000000;
// A COLORREF keeps red in its low byte, so 0x0000FF is pure red, not blue.
constexpr COLORREF kPickerRed = 0x0000FF;
constexpr UINT kPickerNoDataText = 211;
constexpr DWORD kPickerNoDataPlace = UIPackId("7263");


// Fills a rectangle of a 24-bit picture (bytes blue, green, red), clipped to the picture.
void PickerFillPixels(const ImageBuffer& picture, RECT r, COLORREF color) {
  // The rectangle is cut to the picture before an address is worked out from it; a negative left
  // or a bottom past the height would otherwise write outside the plane.
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, picture.width);
  r.bottom = std::min<LONG>(r.bottom, picture.height);
  if (!picture.plane[0] || r.left >= r.right || r.top >= r.bottom) return;
  // Taking the high byte first turns a COLORREF into the picture's byte order: 0xF7EBDE is stored
  // as F7, EB, DE.
  const uint8_t pixel[3] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
  for (LONG y = r.top; y < r.bottom; ++y) {
    // Rows are reached by the pitch, since a row may be longer in memory than width * 3.
    uint8_t* at = picture.plane[0] + size_t(y) * picture.pitch[0] + size_t(r.left) * 3;
    for (LONG x = r.left; x < r.right; ++x, at += 3) std::memcpy(at, pixel, 3);
  }
}

// Copies the middle of a 24-bit thumbnail into the middle of the box.
void PickerCopyCentred(const ImageBuffer& target, const RECT& box, const ImageBuffer& thumbnail) {
  // The copy below moves three bytes per pixel, so a picture in another format is left out and the
  // cell keeps its empty frame.
  if (thumbnail.format != frameproc::kImageBgr24 || !thumbnail.plane[0] ||
      thumbnail.width < 1 || thumbnail.height < 1)
    return;
  const int box_width = box.right - box.left, box_height = box.bottom - box.top;
  const int width = std::min(thumbnail.width, box_width);
  const int height = std::min(thumbnail.height, box_height);
  if (width < 1 || height < 1) return;
  // A side longer than the box is cropped equally at both ends, a shorter one is centred. In a box
  // 80 wide, a thumbnail of 100 is read from column 10 and fills the box; one of 60 is read from
  // column 0 and lands 10 pixels in.
  const int from_x = (thumbnail.width - width) / 2, from_y = (thumbnail.height - height) / 2;
  const int to_x = box.left + (box_width - width) / 2, to_y = box.top + (box_height - height) / 2;
  // The copy is given up as a whole when it would leave the target, because the row copies below
  // are not clipped.
  if (to_x < 0 || to_y < 0 || to_x + width > target.width || to_y + height > target.height)
    return;
  for (int y = 0; y < height; ++y)
    std::memcpy(target.plane[0] + size_t(to_y + y) * target.pitch[0] + size_t(to_x) * 3,
                thumbnail.plane[0] + size_t(from_y + y) * thumbnail.pitch[0] + size_t(from_x) * 3,
                size_t(width) * 3);
}

// A frame of that width inside the rectangle.
void PickerDrawFrame(HDC dc, const RECT& r, int width, COLORREF color) {
  // The four strips overlap at the corners, which does not show with one solid colour. FillRect
  // leaves out the right and bottom edges, so the frame stays inside the rectangle.
  HBRUSH brush = CreateSolidBrush(color);
  const RECT sides[] = {{r.left, r.top, r.right, r.top + width},
                        {r.left, r.bottom - width, r.right, r.bottom},
                        {r.left, r.top, r.left + width, r.bottom},
                        {r.right - width, r.top, r.right, r.bottom}};
  for (const RECT& side : sides) FillRect(dc, &side, brush);
  DeleteObject(brush);
}

}  // namespace

RECT CMediaPickerDlg::CellRect(int cell) const {
  return cell >= 0 && size_t(cell) < places_.size() ? places_[size_t(cell)].cell : RECT{};
}

void CMediaPickerDlg::FillBackBuffer() {
  PickerFillPixels(back_, RECT{0, 0, back_.width, back_.height}, kPickerBackground);
}

void CMediaPickerDlg::InvalidateCell(int index) {
  // The index counts items in the list; subtracting the first visible one gives the cell on the
  // page. With 30 as the first visible item, item 32 is cell 2, and items off the page are
  // ignored.
  const int cell = index - first_visible_;
  if (cell >= 0 && cell < cells_ && size_t(cell) < places_.size())
    InvalidateRect(&places_[size_t(cell)].cell, FALSE);
}

// A black cell with a white line one pixel inside its edges and the thumbnail in the middle.
void CMediaPickerDlg::DrawCell(int index) {
  // Takes a list index and redraws that item's cell in the back buffer, not on the screen. An item
  // that is not on the current page changes nothing.
  const int cell = index - first_visible_;
  if (!back_.plane[0] || !list_ || cell < 0 || cell >= cells_ || size_t(cell) >= places_.size())
    return;
  RECT r = places_[size_t(cell)].cell;
  // Places are in client coordinates while the back buffer begins at the grid's corner: with the
  // grid at left 10, a cell at left 12 is drawn from column 2.
  OffsetRect(&r, -grid_.left, -grid_.top);
  PickerFillPixels(back_, r, kPickerBlack);
  PickerFillPixels(back_, RECT{r.left + 1, r.top + 1, r.right - 1, r.top + 2}, kPickerWhite);
  PickerFillPixels(back_, RECT{r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1}, kPickerWhite);
  PickerFillPixels(back_, RECT{r.left + 1, r.top + 1, r.left + 2, r.bottom - 1}, kPickerWhite);
  PickerFillPixels(back_, RECT{r.right - 2, r.top + 1, r.right - 1, r.bottom - 1}, kPickerWhite);
  void* result = nullptr;
  int32_t width = 0, height = 0;
  // A result of 0 from getThumbnail must be paired with release, even when the picture is null.
  // The pixels are copied out before the release, so the buffer does not depend on the cache
  // afterwards.
  if (cache_ && index < list_->GetCount() &&
      cache_->ops->getThumbnail(cache_, index, &result, &width, &height) == 0) {
    if (result)
      PickerCopyCentred(back_, RECT{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3},
                  *static_cast<const ImageBuffer*>(result));
    cache_->ops->release(cache_, index);
  }
  // The buffer is brought up to date in either case; a repaint is asked for only while loading_ is
  // set.
  if (loading_) InvalidateCell(index);
}

// On a last page that is not full, frames are also drawn for cells past the last item; OnDraw
// covers those with the background colour.
void CMediaPickerDlg::RedrawAllCells() {
  FillBackBuffer();
  // Without items the grid is the background; frames show even when no thumbnails can come.
  if (list_ && list_->GetCount() > 0)
    for (int i = 0; i < cells_; ++i) DrawCell(first_visible_ + i);
  if (loading_) InvalidateRect(nullptr, FALSE);
}

// Composes the whole client area in a memory bitmap and copies it to the screen in one step, which
// avoids flicker. The order makes the layers: controls, grid, pending pictures, the current item's
// frame, then failure pictures, marks and clip icons. Returns 0 when the bitmap cannot be made.
BOOL CMediaPickerDlg::OnDraw(HDC dc, PAINTSTRUCT*) {
  // While the screen turns, the old grid is not drawn on the new screen.
  if (IsLandscape() != (layout_orientation_ == 1)) return 1;
  RECT client{};
  GetClientRect(&client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP picture = memory ? CreateCompatibleBitmap(dc, width, height) : nullptr;
  if (!picture) {
    if (memory) DeleteDC(memory);
    return 0;
  }
  HGDIOBJ old = SelectObject(memory, picture);
  // The drawing helpers below are handed target_, so it is tied to the memory DC for the length of
  // this paint.
  target_.Attach(hwnd_, memory);
  FillRect(memory, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  if (container_) container_->Draw(&client);

  if (back_.plane[0]) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = back_.width;
    info.bmiHeader.biHeight = -back_.height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // The call takes no pitch and assumes rows padded to four bytes, so the back buffer must be
    // laid out that way: 101 pixels are 303 bytes, stored as 304.
    SetDIBitsToDevice(memory, grid_.left, grid_.top, DWORD(back_.width), DWORD(back_.height), 0,
                      0, 0, UINT(back_.height), back_.plane[0], &info, DIB_RGB_COLORS);
  }

  const int count = list_ ? list_->GetCount() : 0;
  HBRUSH background = CreateSolidBrush(kPickerBackground);
  for (int i = 0; i < cells_ && size_t(i) < places_.size(); ++i) {
    const int index = first_visible_ + i;
    const RECT& cell = places_[size_t(i)].cell;
    if (index >= count) {
      FillRect(memory, &cell, background);
    } else if (list_->GetThumbState(index) == kItemThumbPending) {
      DrawImage(&target_, kPendingPicture, 0, &cell, FALSE, TRUE);
    }
  }
  DeleteObject(background);

  if (count == 0) {
    RECT place{};
    // Without a layout record for the text, it is centred in the grid.
    if (!GetLayoutRect(&target_, kPickerNoDataPlace, &place)) place = grid_;
    WString text;
    CResourceLib::GetInstance()->LoadString(text, kPickerNoDataText);
    DrawCtrlText(&target_, text.GetString(), &place, kPickerBlack, 15, 700, 0,
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  } else if (current_ >= first_visible_ && current_ - first_visible_ < cells_) {
    PickerDrawFrame(memory, places_[size_t(current_ - first_visible_)].cell, 2, kPickerRed);
  }

  // A second pass, because marks and icons have to lie over the current item's frame drawn above.
  for (int i = 0; i < cells_ && size_t(i) < places_.size(); ++i) {
    const int index = first_visible_ + i;
    if (index >= count) break;
    const RECT& cell = places_[size_t(i)].cell;
    if (list_->GetThumbState(index) == kItemThumbFailed) {
      const RECT inside{cell.left + 3, cell.top + 3, cell.right, cell.bottom};
      DrawImage(&target_, kFailedPicture, 0, &inside, FALSE, TRUE);
    }
    if (multi_) {
      // Mark controls belong to cells, not items: control i stays at cell i, and the item now
      // shown there decides which of the two sets is drawn.
      const auto& marks = list_->GetMark(index) ? marked_ : unmarked_;
      if (size_t(i) < marks.size()) marks[size_t(i)]->Draw(&client);
    }
    if (list_->GetVideoFlag(index) == 1 && size_t(i) < video_icons_.size())
      video_icons_[size_t(i)]->Draw(&client);
  }

  BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  // The memory DC is deleted below, so target_ must not keep its handle.
  target_.dc = nullptr;
  // GDI cannot delete a bitmap that is still selected into a DC, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(picture);
  DeleteDC(memory);
  return 1;
}
