// Menus dumped as text for tests.
#include "winapi/user/menu_testing.h"

#include "winapi/kernel/internal/text.h"
#include "winapi/user/internal/menus.h"

namespace winapi::test {
namespace {

void Dump(HMENU menu, int depth, std::string* out) {
  std::vector<user::MenuEntry> items;
  if (depth > 16 || !user::ReadMenu(menu, &items)) return;
  for (const user::MenuEntry& item : items) {
    out->append(size_t(depth) * 2, ' ');
    if (item.flags & MF_SEPARATOR)
      *out += "separator";
    else if (item.flags & MF_POPUP)
      *out += "popup \"" + Utf16ToUtf8(item.text) + "\"";
    else
      *out += std::to_string(item.id) + " \"" + Utf16ToUtf8(item.text) + "\"";
    if (item.flags & MF_GRAYED) *out += " grayed";
    if (item.flags & MF_DISABLED) *out += " disabled";
    if (item.flags & MF_CHECKED) *out += " checked";
    *out += "\n";
    if (item.popup) Dump(item.popup, depth + 1, out);
  }
}

}  // namespace

std::string MenuTree(HMENU menu) {
  std::string out;
  Dump(menu, 0, &out);
  return out;
}

}  // namespace winapi::test
