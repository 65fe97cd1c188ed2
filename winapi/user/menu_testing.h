// Test control of menus: the tree of a menu as text.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winapi::test {

// One line per item, two spaces of indent per pop-up level:
//   40003 "OK"
//   popup "Menu"
//     40001 "About..."
//     separator
//     40002 "Exit" grayed
//     40004 "Trim" checked
// Empty for a handle that names no menu.
std::string MenuTree(HMENU menu);

// The pop-up menu open now, or null.
HWND OpenPopupMenu();
// The open pop-up's item labels without "&", separators left out; empty when none is open.
std::vector<std::u16string> OpenMenuItems();
// Taps the open pop-up's item with that label (or, with a null label, that command) as the pen
// would; pump to deliver. False when no pop-up is open or no item matches.
bool TapOpenMenuItem(const char16_t* label, UINT command = 0);

}  // namespace winapi::test
