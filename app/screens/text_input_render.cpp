// The text input dialog's pictures: where the picture stands in the preview area, the text's
// measure, the painted preview and the rendered result.
#include <algorithm>
#include <vector>

#include "app/screens/text_input.h"
#include "framework/item_lists.h"
#include "platform/basics.h"
#include "platform/layout_archive.h"

namespace {

// Adding 3 and clearing the two low bits rounds up to a multiple of 4: 13 becomes 16, while 16
// stays 16.
int RoundUp4(int value) { return (value + 3) & ~3; }

void Fill(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// A memory context drawing into a top-down 24-bit picture, its pixels reachable.
class PictureContext {
 public:
  // Each step needs the one before it, so a failure anywhere leaves bitmap_ null and ok() is the
  // one test a caller needs. Callers that pass null pixels fill the picture themselves before
  // drawing.
  PictureContext(HDC like, int width, int height, const uint8_t* pixels)
      : dc_(CreateCompatibleDC(like)) {
    if (dc_) bitmap_ = CreateDibFromBits(dc_, pixels, width, height, 24, &bits_);
    if (bitmap_) old_ = SelectObject(dc_, bitmap_);
  }
  // The first bitmap goes back into the context before ours is deleted, because GDI does not
  // delete a bitmap that is still selected.
  ~PictureContext() {
    if (bitmap_) {
      SelectObject(dc_, old_);
      DeleteObject(bitmap_);
    }
    if (dc_) DeleteDC(dc_);
  }
  // A copy would release the same handles a second time.
  PictureContext(const PictureContext&) = delete;
  PictureContext& operator=(const PictureContext&) = delete;

  bool ok() const { return bitmap_ != nullptr; }
  HDC dc() const { return dc_; }
  const uint8_t* bits() const { return static_cast<const uint8_t*>(bits_); }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  // Points into the bitmap's own memory, so it must not be used after this object is gone.
  void* bits_ = nullptr;
};

}  // namespace

// The place starts as the picture's own size and the fit turns it into the area the picture
// covers. When the fit fails the place is empty, which MapToPicture checks for. The scale is in
// thousandths.
RECT CTextInputDlg::PicturePlace(int32_t* scale) const {
  RECT place{0, 0, width_, height_};
  int32_t ratio = 0;
  if (!FitRectKeepAspect(&area_, &place, &ratio)) place = RECT{};
  if (scale) *scale = ratio;
  return place;
}

// Turns a pen position into picture coordinates. With a place starting at x 10 and 100 wide, and a
// picture 400 wide, x 35 gives 25 * 400 / 100 = 100. A pen outside the picture returns false but
// still writes the nearest point of the edge; with an empty place nothing is written.
bool CTextInputDlg::MapToPicture(int x, int y, POINT* point) const {
  const RECT place = PicturePlace(nullptr);
  const LONG w = place.right - place.left, h = place.bottom - place.top;
  if (w <= 0 || h <= 0 || !point) return false;
  // Through the place the picture is drawn at, so that the pen meets what it sees.
  const int64_t px = int64_t(x - place.left) * width_ / w;
  const int64_t py = int64_t(y - place.top) * height_ / h;
  point->x = LONG(std::clamp<int64_t>(px, 0, width_));
  point->y = LONG(std::clamp<int64_t>(py, 0, height_));
  return px >= 0 && py >= 0 && px <= width_ && py <= height_;
}

// Draws into any context and leaves its font, background mode and text colour as they were. If the
// font cannot be made, the context's current font draws the text.
void CTextInputDlg::DrawTextInto(HDC dc, const RECT& rect, COLORREF color) const {
  LOGFONTW style;
  StyleFont(style_, PointSize(size_), &style);
  HFONT font = CreateFontIndirectW(&style);
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF old_color = SetTextColor(dc, color);
  SIZE line{};
  // The height of one space serves as the line height, exactly as in Measure, so that the drawn
  // lines match the rectangle's.
  GetTextExtentExPointW(dc, u" ", 1, 0, nullptr, nullptr, &line);
  RECT box = rect;
  DrawWrappedText(dc, text_, -1, &box, std::max<int>(line.cy, 1), rect.bottom,
                  DT_LEFT | DT_NOPREFIX | DT_SINGLELINE);
  SetTextColor(dc, old_color);
  SetBkMode(dc, old_mode);
  if (font) {
    SelectObject(dc, old_font);
    DeleteObject(font);
  }
}

// Fits the rectangle to the text in its present style and size. The font must be the one
// DrawTextInto makes, or the text would not fill the rectangle as measured.
void CTextInputDlg::Measure(HDC dc) {
  LOGFONTW style;
  StyleFont(style_, PointSize(size_), &style);
  HFONT font = CreateFontIndirectW(&style);
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  SIZE measured{}, line{};
  const int length = int(MWcsLen(text_));
  // extents[i] will hold the width of the text from its start through character i. One element is
  // kept even for an empty text.
  std::vector<int> extents(size_t(std::max(length, 1)));
  GetTextExtentExPointW(dc, text_, length, 0, nullptr, extents.data(), &measured);
  GetTextExtentExPointW(dc, u" ", 1, 0, nullptr, nullptr, &line);
  if (font) {
    SelectObject(dc, old_font);
    DeleteObject(font);
  }
  placement_.Fit(length ? measured.cx : 0, line.cy, style_ == kItalic);
  // The drawing breaks lines where whole characters fit, which may take a line more than the
  // widths' quotient: the rectangle holds them all.
  const int width = placement_.rect().right - placement_.rect().left;
  if (length && measured.cx > width) {
    int lines = 0;
    for (int start = 0; start < length; ++lines) {
      // The width of all that stands before this line is taken off each extent. With extents 10,
      // 20, 30, 40 and a width of 25, the first line takes two characters, the second starts at
      // base 20 and takes the other two: two lines.
      const int base = start ? extents[size_t(start) - 1] : 0;
      int end = start;
      while (end < length && extents[size_t(end)] - base <= width) ++end;
      // A character wider than the rectangle still takes a line of its own; without the step of
      // one the loop would never end.
      start = std::max(end, start + 1);
    }
    placement_.GrowTo(lines, line.cy);
  }
  measure_needed_ = false;
}

// Makes output_ from the rectangle as it was last placed; nothing is measured here. A text card
// gives the whole picture with its background, otherwise the output is only as large as the
// rectangle. On false the former output is untouched.
bool CTextInputDlg::Render() {
  HDC screen = GetDC(hwnd_);
  const RECT& rect = placement_.rect();
  const int w = RoundUp4(text_card_ ? width_ : rect.right - rect.left);
  const int h = RoundUp4(text_card_ ? height_ : rect.bottom - rect.top);
  bool done = false;
  if (w > 0 && h > 0) {
    PictureContext picture(screen, w, h, nullptr);
    if (picture.ok()) {
      if (text_card_) {
        Fill(picture.dc(), RECT{0, 0, w, h}, kColorTable[background_]);
        DrawTextInto(picture.dc(), rect, kColorTable[text_color_]);
      } else {
        // Only the text, white on black, at the rectangle's own size.
        Fill(picture.dc(), RECT{0, 0, w, h}, RGB(0, 0, 0));
        DrawTextInto(picture.dc(), RECT{0, 0, rect.right - rect.left, rect.bottom - rect.top},
                     RGB(255, 255, 255));
      }
      // Two bytes for each RGB565 pixel. As w is a multiple of 4, neither the 24-bit rows nor the
      // 16-bit rows need padding: 16 pixels are 48 and 32 bytes.
      output_.assign(size_t(w) * size_t(h) * 2, 0);
      Rgb888ToRgb565(picture.bits(), output_.data(), w, h, (w * 3 + 3) & ~3, w * 2);
      output_width_ = w;
      output_height_ = h;
      done = true;
    }
  }
  if (screen) ReleaseDC(hwnd_, screen);
  return done;
}

void CTextInputDlg::InvalidatePreview() {
  if (IsValid()) InvalidateRect(&area_, FALSE);
}

// The text is drawn at the picture's full size and then scaled together with it, so that it keeps
// its proportion to the picture.
void CTextInputDlg::PaintPreview(HDC dc) {
  if (width_ <= 0 || height_ <= 0) return;
  PictureContext picture(dc, width_, height_, text_card_ ? nullptr : picture_);
  if (!picture.ok()) return;
  if (text_card_) Fill(picture.dc(), RECT{0, 0, width_, height_}, kColorTable[background_]);
  // Must come before the rectangle is read for drawing; a changed text is measured only here,
  // where a context is at hand.
  if (measure_needed_) Measure(picture.dc());
  DrawTextInto(picture.dc(), placement_.rect(), kColorTable[text_color_]);
  int32_t scale = 0;
  const RECT place = PicturePlace(&scale);
  if (scale <= 0) return;
  StretchBlt(dc, place.left, place.top, place.right - place.left, place.bottom - place.top,
             picture.dc(), 0, 0, width_, height_, SRCCOPY);
  const RECT& text = placement_.rect();
  // The frame is drawn after the scaling, so its line stays one pixel thin. At scale 500 a text
  // starting at 40 is framed 20 pixels from the place's left edge.
  RECT frame{place.left + LONG(int64_t(text.left) * scale / 1000),
             place.top + LONG(int64_t(text.top) * scale / 1000),
             place.left + LONG(int64_t(text.right) * scale / 1000),
             place.top + LONG(int64_t(text.bottom) * scale / 1000)};
  // The mark of the text's place: a thin frame in the colour that stands out on any picture.
  DrawFrame(dc, &frame, 1, RGB(128, 128, 128));
}

BOOL CTextInputDlg::OnDraw(HDC dc, PAINTSTRUCT* paint) {
  if (rotation_pending_) return 1;
  RECT client;
  GetClientRect(&client);
  HDC memory = CreateCompatibleDC(dc);
  // Made from dc and not from memory: a new memory context holds a monochrome bitmap, and a canvas
  // like it would have no colours.
  HBITMAP canvas = memory ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
  if (!canvas) {
    if (memory) DeleteDC(memory);
    return 0;
  }
  HGDIOBJ old = SelectObject(memory, canvas);
  FillRect(memory, &paint->rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  RECT black;
  if (GetLayoutRect(&target_, UIPackId("1004"), &black)) Fill(memory, black, RGB(0, 0, 0));
  target_.Attach(hwnd_, memory);
  if (root_ && root_->IsVisible()) root_->Draw(&paint->rcPaint);
  RECT swatch;
  if (GetLayoutRect(&target_, UIPackId("2104"), &swatch))
    Fill(memory, swatch, kColorTable[text_color_]);
  if (text_card_ && GetLayoutRect(&target_, UIPackId("3104"), &swatch))
    Fill(memory, swatch, kColorTable[background_]);
  // The preview covers the controls drawn before it, and the popup comes last so that it lies on
  // top of both.
  PaintPreview(memory);
  if (popup_) popup_->Draw(memory, paint);
  const RECT& r = paint->rcPaint;
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, r.left, r.top, SRCCOPY);
  // The target must not keep a context that is about to be deleted.
  target_.dc = nullptr;
  SelectObject(memory, old);
  DeleteObject(canvas);
  DeleteDC(memory);
  return 1;
}
