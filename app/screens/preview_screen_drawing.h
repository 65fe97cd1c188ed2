// Drawing that the preview and save screens share: layout records, the black bands behind
// their texts, the file name and folder lines, their font and their pictures.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/layout_archive.h"
#include "platform/wstring.h"

// The rectangle of a layout record; false when there is no archive or no such record.
bool LayoutRecordRect(UIPack* archive, uint32_t id, RECT* rect);
// Fills the part of the record that lies in the dirty rectangle (all of it without one).
bool FillRecordBlack(HDC dc, UIPack* archive, uint32_t id, const RECT* dirty);
// Invalidates the record's rectangle in the window.
void InvalidateRecord(HWND window, UIPack* archive, uint32_t id);
// Text in the record's rectangle, transparent; false when the record is missing.
bool DrawRecordText(HDC dc, UIPack* archive, uint32_t id, const WCHAR* text, HFONT font,
                    COLORREF color, UINT format);
// "File Name:" with the name and extension in record "4060", then "File Path:" with the
// folder in "3060", each on one line cut at the end with "..."; stops at a missing record.
void DrawFileLines(HDC dc, UIPack* archive, const WCHAR* path, HFONT font, COLORREF color);
// The screens' font: that face and height, normal weight; null on failure.
HFONT MakeScreenFont(const WCHAR* face, int height);
// Copies 24-bit rows (padded to 4 bytes) to the context at (x, y).
void Draw24BitPicture(HDC dc, int x, int y, int width, int height, const uint8_t* pixels);
// Bytes of one padded 24-bit row.
constexpr size_t Rgb24Pitch(int width) { return (size_t(width) * 24 + 31) / 32 * 4; }
