// The storyboard screens' side of the framework's pictures, texts and item lists.
#include "app/screens/strip_screen_support.h"

#include "app/shell/main_wnd.h"
#include "framework/base_func.h"
#include "framework/ctrl_base.h"
#include "framework/draw_util.h"
#include "framework/item_lists.h"
#include "framework/resourcelib.h"
#include "imaging/imgcodec.h"
#include "platform/compmgr.h"
#include "platform/layout_archive.h"

namespace {

// Compares whole extensions, dot included, folding only the letters A to Z: "J" (74) becomes "j"
// (106).
bool ExtensionIs(const WString& text, const char16_t* other) {
  const WCHAR* a = text.GetString();
  size_t i = 0;
  for (; a[i] && other[i]; ++i) {
    WCHAR x = a[i], y = other[i];
    if (x >= u'A' && x <= u'Z') x = WCHAR(x + 32);
    if (y >= u'A' && y <= u'Z') y = WCHAR(y + 32);
    if (x != y) return false;
  }
  // Both must end together, otherwise ".jp" would pass for ".jpg".
  return a[i] == 0 && other[i] == 0;
}

}  // namespace

// GetLayoutRect takes a draw target, so the archive is wrapped in a temporary one that carries
// nothing else.
bool ReadLayoutRect(UIPack* archive, uint32_t id, RECT* rect) {
  CDrawTarget target;
  target.archive = archive;
  return GetLayoutRect(&target, id, rect) != 0;
}

void FillBlack(HDC dc, const RECT& rect) {
  HBRUSH black = CreateSolidBrush(0);
  FillRect(dc, &rect, black);
  DeleteObject(black);
}

// A null name, or one that cannot be split, gives 0 like an unknown extension; "Clip.MP4" gives 1.
uint32_t StoryboardFileKind(const char16_t* name) {
  WString folder, base, extension;
  if (!name || !SplitFileName(name, &folder, &base, &extension)) return 0;
  for (const char16_t* photo : {u".jpg", u".jpeg"})
    if (ExtensionIs(extension, photo)) return 2;
  for (const char16_t* video : {u".3gp", u".3g2", u".mp4", u".skm", u".k3g", u".wmv", u".asf"})
    if (ExtensionIs(extension, video)) return 1;
  return 0;
}

bool ReducePhoto(CTempFileList* files, const char16_t* photo, std::u16string* copy) {
  if (!files || !photo || !copy) return false;
  LPCWSTR target = files->Add(u"temp_", u".jpg", true);
  if (!target) return false;
  // The name is copied so that the steps below do not depend on the list's own pointer.
  const std::u16string name = target;
  CompManager* manager = nullptr;
  bool made = false;
  if (CompMgr::Create(nullptr, &manager) == 0) {
    int32_t width = 320, height = 240;
    made = imaging::RegisterJpegCodecs(manager) == 0 &&
           ConvertImageFile(manager, photo, name.c_str(), &width, &height) == 0;
    // The manager exists from here on whether or not the conversion worked, so it is destroyed
    // before the result is looked at.
    CompMgr::Destroy(manager);
  }
  // On failure the list's entry is removed and *copy keeps its old value.
  if (!made) {
    files->Remove(name.c_str());
    return false;
  }
  *copy = name;
  return true;
}

// The caller owns the font and must delete it.
HFONT CreateScreenFont(const WCHAR* face, int size) {
  LOGFONTW style{};
  InitTextStyle(&style, size, 400, false, false, face);
  return CreateFontIndirectW(&style);
}

void DrawSecondsText(HDC dc, UIPack* archive, uint32_t ms) {
  // The unit after the number ("s").
  constexpr UINT kStringSeconds = 190;
  RECT rect{};
  if (!ReadLayoutRect(archive, UIPackId("0780"), &rect)) return;
  WString seconds, text;
  CResourceLib::GetInstance()->LoadString(seconds, kStringSeconds);
  // 2500 ms rounds to 3000 and shows 3; 2499 ms shows 2.
  text.Format(u"%d %s", int(RoundToSecond(ms) / 1000), seconds.GetString());
  DrawTextW(dc, text.GetString(), -1, &rect, DT_CENTER | DT_VCENTER);
}

// Null when the main window or its picture list does not exist, so callers must test the result.
void* AllocTextPicture() {
  CMainWnd* main = GetAppGlobals();
  return main && main->picture_buffers() ? main->picture_buffers()->Alloc(kTextPictureWidth, kTextPictureHeight)
                                         : nullptr;
}

void FreeTextPicture(void* picture) {
  CMainWnd* main = GetAppGlobals();
  if (main && main->picture_buffers()) main->picture_buffers()->Free(picture);
}

void FreeTextPictures() {
  CMainWnd* main = GetAppGlobals();
  if (main && main->picture_buffers()) main->picture_buffers()->FreeAll();
}

// Without a main window or picture list the count is 0, the same as for an empty list.
int TextPictureCount() {
  CMainWnd* main = GetAppGlobals();
  return main && main->picture_buffers() ? main->picture_buffers()->count() : 0;
}

// 0 stands for no focus cursor.
DWORD FocusedControl(CItemIterator* focus) { return focus ? focus->Current() : 0; }

void FocusControl(CItemIterator* focus, DWORD id) {
  // SelectById hands back the earlier selection, which is not needed here.
  DWORD previous = 0;
  if (focus) focus->SelectById(id, &previous);
}

// Only the sign of delta counts: -3 goes back one control, and 0 goes forward one.
void FocusStep(CItemIterator* focus, int delta) {
  if (!focus) return;
  if (delta < 0)
    focus->Prev();
  else
    focus->Next();
}
