// Menu objects: trees of items and pop-ups made from menu resources, and the item calls that
// find an item by its command (searching pop-ups too) or by its position.
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>

#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/resource_format.h"
#include "winapi/user/internal/menus.h"

namespace winapi::user {
namespace {

struct Item {
  UINT id = 0;
  UINT type = MF_STRING;  // or MF_SEPARATOR
  UINT state = 0;         // MF_GRAYED, MF_DISABLED
  bool checked = false;
  std::u16string text;
  HMENU popup = nullptr;
};

struct Menu {
  std::vector<Item> items;
};

struct Menus {
  std::mutex lock;
  std::map<uintptr_t, std::unique_ptr<Menu>> table;
  // Numbers grow for the whole run, in a range of their own, so a stale or foreign handle
  // never names a menu.
  uintptr_t next = 0x40000000;
};

Menus& TheMenus() {
  static Menus* menus = new Menus;
  return *menus;
}

Menu* FindLocked(HMENU handle) {
  Menus& menus = TheMenus();
  auto found = menus.table.find(reinterpret_cast<uintptr_t>(handle));
  return found == menus.table.end() ? nullptr : found->second.get();
}

// The menu of a handle, or null with the invalid-menu error.
Menu* MenuOrFail(HMENU handle) {
  Menu* menu = FindLocked(handle);
  if (!menu) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return menu;
}

HMENU AddLocked(std::unique_ptr<Menu> menu) {
  Menus& menus = TheMenus();
  uintptr_t number = menus.next;
  menus.next += 4;
  menus.table.emplace(number, std::move(menu));
  return reinterpret_cast<HMENU>(number);
}

void DestroyLocked(HMENU handle) {
  Menus& menus = TheMenus();
  auto found = menus.table.find(reinterpret_cast<uintptr_t>(handle));
  if (found == menus.table.end()) return;
  std::unique_ptr<Menu> menu = std::move(found->second);
  menus.table.erase(found);
  for (const Item& item : menu->items)
    if (item.popup) DestroyLocked(item.popup);
}

HMENU BuildLocked(const std::vector<MenuTemplateItem>& source) {
  auto menu = std::make_unique<Menu>();
  for (const MenuTemplateItem& from : source) {
    Item item;
    item.text = from.text;
    if (from.flags & resfmt::kMenuGrayed) item.state = MF_GRAYED;
    if (from.flags & resfmt::kMenuSeparator) {
      item.type = MF_SEPARATOR;
    } else if (from.flags & resfmt::kMenuPopup) {
      item.popup = BuildLocked(from.children);
    } else {
      item.id = from.id;
    }
    menu->items.push_back(std::move(item));
  }
  return AddLocked(std::move(menu));
}

struct Place {
  Menu* menu = nullptr;
  size_t index = 0;
};

// Commands match items that are neither separators nor pop-ups, depth first in order.
bool FindCommandLocked(Menu* menu, UINT command, Place* place) {
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const Item& item = menu->items[i];
    if (item.popup) {
      Menu* popup = FindLocked(item.popup);
      if (popup && FindCommandLocked(popup, command, place)) return true;
    } else if (item.type != MF_SEPARATOR && item.id == command) {
      *place = {menu, i};
      return true;
    }
  }
  return false;
}

bool LocateLocked(Menu* menu, UINT item, bool by_position, Place* place) {
  bool found = by_position ? item < menu->items.size() : FindCommandLocked(menu, item, place);
  if (found && by_position) *place = {menu, item};
  if (!found) SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
  return found;
}

// One item's state changed under the lock: `change` answers the state before. (DWORD)-1 for
// flags other than MF_BYPOSITION and `allowed`, and when there is no such item.
template <typename Change>
DWORD ChangeItem(HMENU handle, UINT item, UINT flags, UINT allowed, const char* what,
                 Change change) {
  constexpr DWORD kNoItem = 0xFFFFFFFFu;
  if (flags & ~UINT(MF_BYPOSITION | allowed)) {
    Unsupported(what);
    return kNoItem;
  }
  std::lock_guard<std::mutex> guard(TheMenus().lock);
  Menu* menu = MenuOrFail(handle);
  Place place;
  if (!menu || !LocateLocked(menu, item, flags & MF_BYPOSITION, &place)) return kNoItem;
  return change(place.menu->items[place.index]);
}

}  // namespace

bool ReadMenu(HMENU handle, std::vector<MenuEntry>* items) {
  std::lock_guard<std::mutex> guard(TheMenus().lock);
  Menu* menu = FindLocked(handle);
  if (!menu) return false;
  items->clear();
  for (const Item& item : menu->items) {
    MenuEntry entry;
    entry.id = item.id;
    entry.flags = item.type | item.state | (item.popup ? MF_POPUP : 0) |
                  (item.checked ? MF_CHECKED : 0);
    entry.text = item.text;
    entry.popup = item.popup;
    items->push_back(std::move(entry));
  }
  return true;
}

}  // namespace winapi::user

using namespace winapi;
using namespace winapi::user;

extern "C" {

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  HRSRC resource = FindResourceW(instance, name, RT_MENU);
  if (!resource) return nullptr;
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(instance, resource)));
  DWORD size = SizeofResource(instance, resource);
  std::vector<MenuTemplateItem> items;
  if (!data || !ParseMenuResource(data, size, &items)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(TheMenus().lock);
  return BuildLocked(items);
}

BOOL DestroyMenu(HMENU handle) {
  std::lock_guard<std::mutex> guard(TheMenus().lock);
  if (!MenuOrFail(handle)) return FALSE;
  DestroyLocked(handle);
  return TRUE;
}

DWORD EnableMenuItem(HMENU handle, UINT item, UINT flags) {
  return ChangeItem(handle, item, flags, MF_GRAYED | MF_DISABLED, "EnableMenuItem flags",
                    [flags](Item& target) {
                      const DWORD before = target.state;
                      target.state = flags & (MF_GRAYED | MF_DISABLED);
                      return before;
                    });
}

DWORD CheckMenuItem(HMENU handle, UINT item, UINT flags) {
  return ChangeItem(handle, item, flags, MF_CHECKED, "CheckMenuItem flags", [flags](Item& target) {
    const DWORD before = target.checked ? MF_CHECKED : MF_UNCHECKED;
    target.checked = (flags & MF_CHECKED) != 0;
    return before;
  });
}

BOOL DeleteMenu(HMENU handle, UINT item, UINT flags) {
  if (flags & ~UINT(MF_BYPOSITION)) {
    Unsupported("DeleteMenu flags");
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(TheMenus().lock);
  Menu* menu = MenuOrFail(handle);
  Place place;
  if (!menu || !LocateLocked(menu, item, flags & MF_BYPOSITION, &place)) return FALSE;
  HMENU popup = place.menu->items[place.index].popup;
  place.menu->items.erase(place.menu->items.begin() + static_cast<long>(place.index));
  if (popup) DestroyLocked(popup);
  return TRUE;
}

BOOL InsertMenuW(HMENU handle, UINT item, UINT flags, UINT_PTR id, LPCWSTR text) {
  if (flags & ~UINT(MF_BYPOSITION | MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) {
    Unsupported("InsertMenuW flags (pop-ups included)");
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(TheMenus().lock);
  Menu* menu = MenuOrFail(handle);
  if (!menu) return FALSE;
  Place place;
  if (flags & MF_BYPOSITION) {
    if (item == 0xFFFFFFFFu || item == menu->items.size()) {
      place = {menu, menu->items.size()};
    } else if (!LocateLocked(menu, item, true, &place)) {
      return FALSE;
    }
  } else if (!LocateLocked(menu, item, false, &place)) {
    return FALSE;
  }
  Item inserted;
  inserted.id = static_cast<UINT>(id);
  inserted.state = flags & (MF_GRAYED | MF_DISABLED);
  if (flags & MF_SEPARATOR)
    inserted.type = MF_SEPARATOR;
  else if (text)
    inserted.text = text;
  place.menu->items.insert(place.menu->items.begin() + static_cast<long>(place.index),
                           std::move(inserted));
  return TRUE;
}

BOOL GetMenuItemInfoW(HMENU handle, UINT item, BOOL by_position, LPMENUITEMINFOW info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->fMask & ~UINT(MIIM_TYPE)) {
    Unsupported("GetMenuItemInfoW masks other than MIIM_TYPE");
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(TheMenus().lock);
  Menu* menu = MenuOrFail(handle);
  Place place;
  if (!menu || !LocateLocked(menu, item, by_position, &place)) return FALSE;
  const Item& found = place.menu->items[place.index];
  if (info->fMask & MIIM_TYPE) {
    info->fType = found.type;
    if (found.type == MF_SEPARATOR) {
      info->cch = 0;
    } else if (!info->dwTypeData || info->cch == 0) {
      info->cch = static_cast<UINT>(found.text.size());  // the length the caller needs
    } else {
      size_t count = std::min<size_t>(found.text.size(), info->cch - 1);
      std::copy(found.text.begin(), found.text.begin() + static_cast<long>(count),
                info->dwTypeData);
      info->dwTypeData[count] = 0;
      info->cch = static_cast<UINT>(count);
    }
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU handle, UINT item, BOOL by_position, LPCMENUITEMINFOW info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((info->fMask & ~UINT(MIIM_TYPE)) ||
      ((info->fMask & MIIM_TYPE) && (info->fType & ~UINT(MFT_SEPARATOR)))) {
    Unsupported("SetMenuItemInfoW masks other than MIIM_TYPE with a string or separator");
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(TheMenus().lock);
  Menu* menu = MenuOrFail(handle);
  Place place;
  if (!menu || !LocateLocked(menu, item, by_position, &place)) return FALSE;
  Item& target = place.menu->items[place.index];
  if (info->fMask & MIIM_TYPE) {
    target.type = info->fType;
    target.text = target.type == MF_SEPARATOR || !info->dwTypeData ? u"" : info->dwTypeData;
  }
  return TRUE;
}

}  // extern "C"
