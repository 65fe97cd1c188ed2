// The storyboard window's painting: one off-screen 24-bit picture a paint, into which the
// controls, the strip, the preview area and the current screen draw before it is copied to
// the window.
#include <algorithm>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/storyboard_wnd_internal.h"
#include "app/shell/engine_facade.h"
#include "framework/draw_util.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"

using namespace storyboard_wnd;

namespace {

constexpr COLORREF kSbwWhite = 0xFFFFFF;
// A COLORREF holds blue in the high byte, so this is red 0x14, green 0x5B, blue 0x5C.
constexpr COLORREF kSbwCellEdge = 0x5C5B14;
constexpr UINT kSbwTitlePortrait = 0x40004;
constexpr UINT kSbwTitleLandscapeOneLine = 0x40028;

// A 24-bit picture, top row first.
BITMAPINFO SbwTopDown24(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // The negative height makes GDI store the top row first. DimRect relies on that when it finds
  // row y at y times the pitch.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Draws 24-bit rows (top row first) at (x, y).
void SbwDrawPixels(HDC dc, int x, int y, const uint8_t* pixels, int width, int height) {
  const BITMAPINFO info = SbwTopDown24(width, height);
  SetDIBitsToDevice(dc, x, y, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), pixels, &info,
                    DIB_RGB_COLORS);
}

// Picks the string id of the title. Only the remove and insert screens look at the focused button;
// without a match remove falls back to 201, while insert gets 0, which means no title.
UINT SbwTitleOf(uint32_t screen, DWORD focused) {
  switch (screen) {
    case kSbScreenRemove:
      return focused == kSbwButtonRemoveClip    ? 216
             : focused == kSbwButtonRemoveAll   ? 217
             : focused == kSbwButtonRemoveSound ? 218
                                                : 201;
    case kSbScreenInsert:
      return focused == kSbwButtonInsertPhoto   ? 219
             : focused == kSbwButtonInsertMedia ? 220
             : focused == kSbwButtonInsertSound ? 222
                                                : 0;
    case kSbScreenPreview:
      return 206;
    case kSbScreenMove:
      return 202;
    case kSbScreenEffect:
      return 203;
    case kSbScreenTransition:
      return 204;
    case kSbScreenDuration:
      return 205;
    case kSbScreenSave:
      return 207;
    case kSbScreenUpload:
      return 305;
    default:
      return 0;
  }
}

}  // namespace

// Returns 1 only after a picture was copied to the window. The paint_ members describe the
// off-screen picture while the controls and the screen draw, so that DimRect can change its pixels
// directly.
BOOL CStoryboardWnd::OnDraw(HDC dc, PAINTSTRUCT* paint) {
  if (destroying_ || !paint || RotationPending()) return 0;
  RECT client;
  GetClientRect(&client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return 0;
  const BITMAPINFO info = SbwTopDown24(width, height);
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP picture =
      memory ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  // Either creation may have failed, so only what exists is released.
  if (!picture || !bits) {
    if (picture) DeleteObject(picture);
    if (memory) DeleteDC(memory);
    return 0;
  }
  HGDIOBJ old = SelectObject(memory, picture);
  paint_pixels_ = static_cast<uint8_t*>(bits);
  paint_pitch_ = int(SbwRowBytes24(width));
  paint_size_ = SIZE{width, height};
  paint_dirty_ = paint->rcPaint;
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));

  BOOL painted = 1;
  CScreen* screen = host_.current();
  const uint32_t id = screen ? screen->id() : 0;
  // These three screens get a black ground behind the strip area, limited to the part being
  // repainted. A missing layout record or a failed fill gives up the paint, but the clean-up below
  // still runs.
  if (id == kSbScreenStrip || id == kSbScreenPreview || id == kSbScreenSave) {
    RECT strip, overlap;
    if (!ReadRect(UIPackId("4400"), &strip)) {
      painted = 0;
    } else if (IntersectRect(&overlap, &strip, &paint->rcPaint) &&
               !FillRect(memory, &overlap, black)) {
      painted = 0;
    }
  }
  if (painted) {
    // The controls draw through target_, so it is pointed at the memory DC just for this paint and
    // cleared again before that DC is deleted. The screen paints after the controls and so lies on
    // top of them.
    target_.Attach(hwnd_, memory);
    if (root_ && root_->IsVisible()) root_->Draw(&paint->rcPaint);
    if (screen) screen->Paint(memory, paint);
    target_.dc = nullptr;
    BitBlt(dc, paint->rcPaint.left, paint->rcPaint.top, paint->rcPaint.right - paint->rcPaint.left,
           paint->rcPaint.bottom - paint->rcPaint.top, memory, paint->rcPaint.left,
           paint->rcPaint.top, SRCCOPY);
  }
  // The old bitmap goes back first, because GDI does not delete a bitmap that is still selected
  // into a DC.
  SelectObject(memory, old);
  DeleteObject(picture);
  DeleteDC(memory);
  // The pixels went with the bitmap; the null makes a DimRect call outside a paint return at once.
  paint_pixels_ = nullptr;
  if (!painted) return 0;
  // Comes after the copy, which has just overwritten the video area. While SbwPlayerPlaying
  // reports true, no redraw is asked for.
  if (facade_ && RectsIntersect(&video_rect_, &paint->rcPaint) && !SbwPlayerPlaying(facade_))
    facade_->PlayerRedraw();
  return 1;
}

// Fades a layout rectangle towards white in the picture being painted; it works only during
// OnDraw.
void CStoryboardWnd::DimRect(DWORD record) {
  if (!paint_pixels_) return;
  RECT rect, area;
  if (!ReadRect(record, &rect) || !IntersectRect(&area, &rect, &paint_dirty_)) return;
  const RECT picture{0, 0, paint_size_.cx, paint_size_.cy};
  // Clipping to the picture keeps the row pointers below inside the buffer, even if the layout or
  // the dirty rectangle reaches beyond it.
  if (!IntersectRect(&area, &area, &picture)) return;
  for (LONG y = area.top; y < area.bottom; ++y) {
    uint8_t* row = paint_pixels_ + size_t(y) * size_t(paint_pitch_) + size_t(area.left) * 3;
    // Halving and adding 128 maps 0 to 128, 100 to 178 and 255 to 255, so the result always fits a
    // byte.
    for (LONG i = 0; i < (area.right - area.left) * 3; ++i) row[i] = uint8_t(row[i] / 2 + 128);
  }
}

void CStoryboardWnd::DrawPreview(HDC dc, const RECT* dirty) {
  uint32_t count = 0;
  const bool counted = facade_ && facade_->CountItems(&count) == 0;
  // A failed count is not taken as an empty storyboard: the preview picture is still drawn unless
  // empty_ is set or no buffer exists. Otherwise the background bitmap takes its place.
  if (!empty_ && (!counted || count != 0) && preview_buffer_) {
    if (RectsIntersect(&preview_rect_, dirty))
      SbwDrawPixels(dc, preview_rect_.left, preview_rect_.top, preview_buffer_, preview_width_,
                    preview_height_);
  } else if (background_bitmap_) {
    DrawBitmap(dc, preview_rect_.left, preview_rect_.top, background_bitmap_);
  }
}

// Fills the cells from left to right: thumbnails, then the add cell at the position just past the
// last item, then empty cells. With 2 items, a visible range of 0 to 3 and 4 cells, cells 0 and 1
// show thumbnails, cell 2 the add picture and cell 3 the empty one.
void CStoryboardWnd::DrawStrip(HDC dc, const RECT* dirty, COLORREF frame, BOOL move_mode) {
  CScreen* screen = host_.current();
  uint32_t first = 0, end = 0, count = 0;
  if (!screen || GetVisibleRange(&first, &end) || screen->GetItemCount(&count)) return;
  const int cells = cell_count();
  int drawn = 0;
  for (uint32_t position = first; position < end && drawn < cells; ++position, ++drawn) {
    if (position > count) break;
    const RECT& cell = cells_[drawn];
    // A cell outside the dirty area is skipped but still counted in drawn, so the empty cells
    // start at the right place.
    if (!RectsIntersect(&cell, dirty)) continue;
    if (position == count) {
      if (add_cell_bitmap_) DrawBitmap(dc, cell.left, cell.top, add_cell_bitmap_);
      continue;
    }
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    if (GetThumbnail(position, &pixels, &width, &height) == 0 && pixels)
      SbwDrawPixels(dc, cell.left, cell.top, pixels, width, height);
  }
  for (int k = drawn; k < cells; ++k)
    if (empty_cell_bitmap_ && RectsIntersect(&cells_[k], dirty))
      DrawBitmap(dc, cells_[k].left, cells_[k].top, empty_cell_bitmap_);
  // The frames go over the pictures, and the selection goes last so that it covers the plain
  // frames.
  for (int k = 0; k < cells; ++k) DrawCellFrame(dc, dirty, kSbwStripCells[k]);
  DrawSelection(dc, dirty, frame, move_mode);
}

void CStoryboardWnd::DrawCellFrame(HDC dc, const RECT* dirty, DWORD record) {
  RECT cell;
  if (!ReadRect(record, &cell)) return;
  const RECT inner{cell.left - 1, cell.top - 1, cell.right, cell.bottom};
  if (!RectsIntersect(&inner, dirty)) return;
  DrawFrame(dc, &inner, 1, kSbwWhite);
  // One pixel larger than the inner frame on each side, so the two lines lie side by side.
  const RECT outer{cell.left - 2, cell.top - 2, cell.right + 1, cell.bottom + 1};
  DrawFrame(dc, &outer, 1, kSbwCellEdge);
}

void CStoryboardWnd::DrawSelection(HDC dc, const RECT* dirty, COLORREF colour, BOOL move_mode) {
  CScreen* screen = host_.current();
  if (!screen) return;
  uint32_t first = 0, end = 0;
  if (GetVisibleRange(&first, &end)) return;
  uint32_t current = 0;
  CStoryboardStrip* strip = strip_screen();
  // In move mode the mark follows the place the clip would move to, not the current item.
  if (move_mode && strip) {
    current = strip->GetMoveTarget();
  } else if (screen->GetCurrentItem(&current) || int32_t(current) < 0) {
    return;
  }
  // The lower bound is tested first, so the unsigned subtraction cannot wrap. With first 3 and
  // current 5, the mark goes on cell 2.
  if (current < first || current >= end || current - first >= uint32_t(cell_count())) return;
  const RECT& cell = cells_[current - first];
  const RECT grown{cell.left - 2, cell.top - 2, cell.right + 2, cell.bottom + 2};
  if (RectsIntersect(&grown, dirty)) DrawFrame(dc, &grown, 2, colour);
}

// Hides the five indicator images before the checks, so this happens even when there is no DC or
// no title rectangle.
void CStoryboardWnd::DrawTitle(HDC dc, uint32_t screen) {
  for (DWORD id :
       {kSbwImageVideo, kSbwImagePhoto, kSbwImageSound, kSbwImageEffect, kSbwImageEffectAlone})
    ShowControl(id, FALSE, FALSE);
  RECT rect;
  if (!dc || !ReadRect(UIPackId("0093"), &rect)) return;
  const DWORD focused =
      (screen == kSbScreenRemove || screen == kSbScreenInsert) && focus_ ? focus_->Current() : 0;
  WString text;
  // An id of 0 loads nothing and the text stays empty.
  if (UINT id = SbwTitleOf(screen, focused)) CResourceLib::GetInstance()->LoadString(text, id);
  HGDIOBJ old_font = font_ ? SelectObject(dc, font_) : nullptr;
  SetTextColor(dc, kSbwWhite);
  SetBkMode(dc, TRANSPARENT);
  if (!landscape_) {
    // Portrait draws the title as one line, so line breaks in the string are taken out.
    text.Remove(u'\n');
    DrawTextW(dc, text.GetString(), -1, &rect, kSbwTitlePortrait);
  } else {
    // A landscape title with its own line breaks is drawn with format 0, which honours them and
    // starts at the top left; one without uses the one-line format.
    bool breaks = false;
    for (const WCHAR* c = text.GetString(); *c; ++c) breaks = breaks || *c == u'\n';
    DrawTextW(dc, text.GetString(), -1, &rect, breaks ? 0 : kSbwTitleLandscapeOneLine);
  }
  if (old_font) SelectObject(dc, old_font);
}
