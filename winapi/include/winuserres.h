// Objects made from a module's resources: menus with their item calls, icons, cursors and
// bitmaps.
#pragma once

#include "windef.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ERROR_INVALID_MENU_HANDLE
#define ERROR_INVALID_MENU_HANDLE 1401L
#endif
#ifndef ERROR_MENU_ITEM_NOT_FOUND
#define ERROR_MENU_ITEM_NOT_FOUND 1456L
#endif

// ---- Menus ----
// Item flags. An item is found by its command (searching pop-ups too) or, with
// MF_BYPOSITION, by its place in the menu given.
#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define MF_STRING 0x0000
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_UNCHECKED 0x0000
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_SEPARATOR 0x0800

#define MFT_STRING MF_STRING
#define MFT_SEPARATOR MF_SEPARATOR

#define MIIM_TYPE 0x0010

// Pointer-sized fields stay pointer-sized; callers set cbSize = sizeof(MENUITEMINFOW).
typedef struct tagMENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
} MENUITEMINFOW, *LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;
typedef MENUITEMINFOW MENUITEMINFO;

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyMenu(HMENU menu);
// The item's state before the call (MF_GRAYED, MF_DISABLED), or (DWORD)-1 when there is no
// such item.
DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags);
// Sets or clears the item's check mark (MF_CHECKED, MF_UNCHECKED); the mark before the call,
// or (DWORD)-1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
// Inserts before the item named; by position, (UINT)-1 or the item count appends.
BOOL InsertMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOW info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info);

// ---- Icons and cursors ----
// An icon is a handle that nothing draws; DestroyIcon lets it go.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
// The system's arrow and wait cursors (instance NULL); no module carries cursors of its own,
// so a lookup in one fails with the not-found error. Nothing draws a cursor: SetCursor only
// records the one shown (winapi/user/testing.h reads it), and returns the one before.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor(void);

// ---- Accelerator tables ----
#define FVIRTKEY 0x01
#define FSHIFT 0x04
#define FCONTROL 0x08
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyAcceleratorTable(HACCEL table);
// A WM_KEYDOWN that matches an entry (key, and the Ctrl and Shift state) sends the window
// WM_COMMAND(command, 1) and gives TRUE; anything else gives 0.
int TranslateAcceleratorW(HWND window, HACCEL table, MSG* msg);

// ---- Bitmaps from a module's resources (made by the drawing library) ----
// A DIB-backed bitmap of the BITMAP resource, or NULL with the not-found error, or
// ERROR_INVALID_DATA when the resource does not hold a whole bitmap.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);

#ifdef __cplusplus
}
#endif
