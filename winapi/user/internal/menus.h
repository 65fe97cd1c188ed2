// Menus as the window system keeps them, for the parts that show them (soft-key bars,
// pop-ups) and for tests, and the reader of compiled menu resources.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winapi::user {

struct MenuEntry {
  UINT id = 0;     // command id; 0 for separators and pop-ups
  UINT flags = 0;  // MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_DISABLED, MF_CHECKED
  std::u16string text;
  HMENU popup = nullptr;
};

// A copy of the menu's items in order; false for a handle that names no menu.
bool ReadMenu(HMENU menu, std::vector<MenuEntry>* items);

// A compiled menu resource (winapi/kernel/resource_format.h) as a tree.
struct MenuTemplateItem {
  uint16_t flags = 0;
  uint16_t id = 0;
  std::u16string text;
  std::vector<MenuTemplateItem> children;
};
// False when the data is cut short, nests too deep, holds unknown flags or has bytes left over.
bool ParseMenuResource(const uint8_t* data, size_t size, std::vector<MenuTemplateItem>* items);

}  // namespace winapi::user
