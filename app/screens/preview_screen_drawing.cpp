#include "app/screens/preview_screen_drawing.h"

#include <string>

#include "framework/resourcelib.h"

bool LayoutRecordRect(UIPack* archive, uint32_t id, RECT* rect) {
  uint32_t words[4] = {};
  if (!archive || !rect || UIPack::GetEntry(archive, id, words) != 0) return false;
  *rect = RECT{LONG(int32_t(words[0])), LONG(int32_t(words[1])), LONG(int32_t(words[2])),
               LONG(int32_t(words[3]))};
  return true;
}

bool FillRecordBlack(HDC dc, UIPack* archive, uint32_t id, const RECT* dirty) {
  RECT rect, part;
  if (!LayoutRecordRect(archive, id, &rect)) return false;
  if (dirty) {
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
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  const int old_mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF old_color = SetTextColor(dc, color);
  DrawTextW(dc, text, -1, &rect, format);
  SetTextColor(dc, old_color);
  SetBkMode(dc, old_mode);
  if (old_font) SelectObject(dc, old_font);
  return true;
}

void DrawFileLines(HDC dc, UIPack* archive, const WCHAR* path, HFONT font, COLORREF color) {
  constexpr UINT kLineFormat = DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER;
  WString folder, file, label, line;
  if (!SplitFolder(path, &folder, &file)) return;
  CResourceLib* library = CResourceLib::GetInstance();
  library->LoadString(label, 196);  // "File Name:"
  line.Format(u"%s%s", label.GetString(), file.GetString());
  if (!DrawRecordText(dc, archive, UIPackId("4060"), line.GetString(), font, color, kLineFormat))
    return;
  library->LoadString(label, 197);  // "File Path:"
  line.Format(u"%s%s", label.GetString(), folder.GetString());
  DrawRecordText(dc, archive, UIPackId("3060"), line.GetString(), font, color, kLineFormat);
}

bool SplitFolder(const WCHAR* path, WString* folder, WString* file) {
  if (!path || !*path) return false;
  size_t cut = 0;  // just past the last separator
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == u'\\' || path[i] == u'/') cut = i + 1;
  *file = path + cut;
  *folder = std::u16string(path, cut).c_str();
  return true;
}

HFONT MakeScreenFont(const WCHAR* face, int height) {
  LOGFONTW style{};
  style.lfHeight = height;
  style.lfWeight = FW_NORMAL;
  style.lfCharSet = DEFAULT_CHARSET;
  style.lfQuality = ANTIALIASED_QUALITY;
  for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) style.lfFaceName[i] = face[i];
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
  SetDIBitsToDevice(dc, x, y, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), pixels, &info,
                    DIB_RGB_COLORS);
}
