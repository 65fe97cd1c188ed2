/*
 * Finds layout records by id in an archive and fills, invalidates or writes text in their
 * rectangles, and also copies raw pixels at plain coordinates. The record routines share one
 * lookup and draw nothing when a record is missing. Font, text color and background mode are put
 * back after a text, so the caller's device context keeps its settings. File lines are measured
 * and shortened first, then drawn.
 */
#include "app/screens/preview_screen_drawing.h"

#include <algorithm>
#include <string>

#include "framework/base_func.h"
#include "framework/ctrl_base.h"
#include "framework/draw_util.h"
#include "framework/resourcelib.h"

bool LayoutRecordRect(UIPack* archive, uint32_t id, RECT* rect) {
  CDrawTarget target;
  target.archive = archive;
  return GetLayoutRect(&target, id, rect);
}

bool FillRecordBlack(HDC dc, UIPack* archive, uint32_t id, const RECT* dirty) {
  RECT rect, part;
  if (!LayoutRecordRect(archive, id, &rect)) return false;
  if (dirty) {
    // No overlap still returns true: the record exists and there is just nothing to paint. A
    // record from x 0 to 100 with a dirty area from 80 to 200 is filled from 80 to 100.
    if (!IntersectRect(&part, &rect, dirty)) return true;
    rect = part;
  }
  FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  return true;
}

void InvalidateRecord(HWND window, UIPack* archive, uint32_t id) {
  RECT rect;
  if (LayoutRecordRect(archive, id, &rect)) ::InvalidateRect(window, &rect, FALSE);
}

bool DrawRecordText(HDC dc, UIPack* archive, uint32_t id, const WCHAR* text, HFONT font,
                    COLORREF color, UINT format) {
  RECT rect;
  if (!LayoutRecordRect(archive, id, &rect)) return false;
  // With a null font the context's current font is used, and old_font stays null so nothing is put
  // back.
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF old_color = SetTextColor(dc, color);
  DrawTextW(dc, text, -1, &rect, format);
  SetTextColor(dc, old_color);
  SetBkMode(dc, old_mode);
  if (old_font) SelectObject(dc, old_font);
  return true;
}

namespace preview_drawing {

// One line in the record, cut at the end with "..." when wider than the record (the end
// ellipsis, measured here with the font).
bool DrawLineCut(HDC dc, UIPack* archive, uint32_t id, const WString& text, HFONT font,
                 COLORREF color) {
  RECT rect;
  if (!LayoutRecordRect(archive, id, &rect)) return false;
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  std::u16string shown(text.GetString(), size_t(text.GetLength()));
  const int width = rect.right - rect.left;
  SIZE whole{}, dots{};
  GetTextExtentExPointW(dc, shown.c_str(), int(shown.size()), 0, nullptr, nullptr, &whole);
  // In a record 100 pixels wide with dots 9 wide, the text keeps the characters that fit in 91; a
  // record narrower than the dots shows the dots alone.
  if (whole.cx > width) {
    GetTextExtentExPointW(dc, u"...", 3, 0, nullptr, nullptr, &dots);
    int fit = 0;
    GetTextExtentExPointW(dc, shown.c_str(), int(shown.size()), std::max(0, width - int(dots.cx)),
                          &fit, nullptr, nullptr);
    shown = shown.substr(0, size_t(std::max(fit, 0))) + u"...";
  }
  if (old_font) SelectObject(dc, old_font);
  return DrawRecordText(dc, archive, id, shown.c_str(), font, color, DT_SINGLELINE | DT_VCENTER);
}

}  // namespace preview_drawing

void DrawFileLines(HDC dc, UIPack* archive, const WCHAR* path, HFONT font, COLORREF color) {
  WString folder, file, label, line;
  if (!SplitFolder(path, &folder, &file)) return;
  CResourceLib* library = CResourceLib::GetInstance();
  library->LoadString(label, 196);  // "File Name:"
  line.Format(u"%s%s", label.GetString(), file.GetString());
  if (!preview_drawing::DrawLineCut(dc, archive, UIPackId("4060"), line, font, color)) return;
  library->LoadString(label, 197);  // "File Path:"
  line.Format(u"%s%s", label.GetString(), folder.GetString());
  preview_drawing::DrawLineCut(dc, archive, UIPackId("3060"), line, font, color);
}

// The caller owns the font and must free it with DeleteObject, as the save screen's destructor
// does.
HFONT MakeScreenFont(const WCHAR* face, int height) {
  LOGFONTW style;
  InitTextStyle(&style, height, FW_NORMAL, false, false, face);
  return CreateFontIndirectW(&style);
}

void Draw24BitPicture(HDC dc, int x, int y, int width, int height, const uint8_t* pixels) {
  if (!pixels || width <= 0 || height <= 0) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // GDI expects rows padded to 4 bytes: a width of 5 has 15 bytes of pixels and takes 16, as
  // Rgb24Pitch computes.
  SetDIBitsToDevice(dc, x, y, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), pixels, &info,
                    DIB_RGB_COLORS);
}
