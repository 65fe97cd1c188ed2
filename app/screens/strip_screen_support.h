// What the storyboard screens share: the files they insert, the texts and pictures they draw,
// the text clips' pictures and the window's focus cursor.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class CItemIterator;
class CTempFileList;
class UIPack;

// The screens' texts are white.
constexpr COLORREF kScreenText = 0xFFFFFF;
// A swipe step: this far across the strip, at most once in this time.
constexpr int kSwipeDistance = 80;
constexpr DWORD kSwipePause = 500;
// A text clip's picture: 320 x 240, 16 bits.
constexpr int kTextPictureWidth = 320, kTextPictureHeight = 240;

// Milliseconds to the nearest whole second.
inline uint32_t RoundToSecond(uint32_t ms) { return (ms + 500) / 1000 * 1000; }
// The rectangle of a layout record; false when the archive lacks it.
bool ReadLayoutRect(UIPack* archive, uint32_t id, RECT* rect);
void FillBlack(HDC dc, const RECT& rect);

// 2 for a photo, 1 for a video clip, by the name's extension; 0 for any other name.
uint32_t StoryboardFileKind(const char16_t* name);
// A copy of the photo reduced to 320 x 240 in a new temporary file of the list; false (no
// file left behind) when it cannot be made.
bool ReducePhoto(CTempFileList* files, const char16_t* photo, std::u16string* copy);

// The screens' own font: the window's face and size, weight 400.
HFONT CreateScreenFont(const WCHAR* face, int size);
// The duration and transition screens' length, "<n> s" rounded to whole seconds, centred in
// record "0780"; nothing when the archive lacks it.
void DrawSecondsText(HDC dc, UIPack* archive, uint32_t ms);

// The application's 320 x 240 16-bit pictures of text clips.
void* AllocTextPicture();
void FreeTextPicture(void* picture);
void FreeTextPictures();
int TextPictureCount();

// The focus cursor over the window's buttons.
DWORD FocusedControl(CItemIterator* focus);
void FocusControl(CItemIterator* focus, DWORD id);
void FocusStep(CItemIterator* focus, int delta);
