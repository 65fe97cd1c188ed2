// Lays a dialog out again from its template (after the screen turned): every item back to its
// rectangle in dialog units, its text, picture or selection set again.
#include <cstring>
#include <vector>

#include "framework/base_func.h"
#include "framework/internal/dialog_template.h"

namespace {

using framework_internal::ReadTemplate;
using framework_internal::TemplateItem;

constexpr WORD kButton = 0x80, kStatic = 0x82, kListBox = 0x83, kComboBox = 0x85;

void Refresh(HINSTANCE instance, HWND window, const TemplateItem& item) {
  switch (item.atom) {
    case kButton:
    case kStatic:
      if (item.picture) {
        HBITMAP picture = LoadBitmapW(instance, MAKEINTRESOURCEW(item.picture));
        if (picture) SendMessageW(window, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
      } else {
        std::vector<WCHAR> text(size_t(GetWindowTextLengthW(window)) + 1);
        GetWindowTextW(window, text.data(), int(text.size()));
        SetWindowTextW(window, text.data());
      }
      break;
    case kListBox:
      SendMessageW(window, LB_SETCURSEL, SendMessageW(window, LB_GETCURSEL, 0, 0), 0);
      break;
    case kComboBox:
      SendMessageW(window, CB_SETCURSEL, SendMessageW(window, CB_GETCURSEL, 0, 0), 0);
      break;
    default:
      break;
  }
}

}  // namespace

bool ApplyDialogLayout(HINSTANCE instance, HWND dialog, UINT templateId) {
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(templateId), RT_DIALOG);
  if (!dialog || !found) return false;
  HGLOBAL loaded = LoadResource(instance, found);
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  std::vector<TemplateItem> items;
  if (!data || !ReadTemplate(data, SizeofResource(instance, found), &items)) return false;
  // Items without an id cannot be told apart once there are two of them.
  int unnamed = 0;
  for (const TemplateItem& item : items) unnamed += item.id == -1;
  if (unnamed >= 2) return false;

  HDWP moves = BeginDeferWindowPos(int(items.size()));
  for (const TemplateItem& item : items) {
    HWND window = GetDlgItem(dialog, item.id);
    if (!window) continue;
    RECT place = item.units;
    MapDialogRect(dialog, &place);
    if (moves)
      moves = DeferWindowPos(moves, window, nullptr, place.left, place.top,
                             place.right - place.left, place.bottom - place.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (moves) EndDeferWindowPos(moves);
  for (const TemplateItem& item : items)
    if (HWND window = GetDlgItem(dialog, item.id)) Refresh(instance, window, item);
  return true;
}
