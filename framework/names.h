// Names, storage paths and phone state: the time, page and date texts the screens show, the
// names and places of the files they write, registry values, the phone's orientation,
// battery and input panel, menu bars, and touch vibration.
//
// Texts come in as wide C strings (a null text counts as empty) and go out through WString
// pointers.
#pragma once

#include <windows.h>

#include "platform/wstring.h"

class CCommandBar;

// ---- Time, page and date texts (ms = milliseconds) ----

// With `percent`: "N%" of position / duration (0 without a duration, 100 at or past the
// end). Otherwise both rounded to seconds, the duration at least 1 s, the position clamped to
// it: "hh:mm:ss/hh:mm:ss" from an hour on, else "mm:ss / mm:ss".
void FormatPlayTime(WString* out, DWORD positionMs, DWORD durationMs, bool percent);
// Rounded to seconds: "hh:mm:ss" with hours, else "mm:ss" (whole hours are dropped).
void FormatDuration(WString* out, DWORD ms, bool withHours);
// One value of FormatPlayTime's pair: the position when asked, else the duration; with
// hours when the duration reaches an hour.
void FormatTimeBar(WString* out, DWORD positionMs, DWORD durationMs, bool position);
void FormatPageCount(WString* out, LONG current, LONG total);
// "MM/VV" with month = index + 1.
void FormatDate(WString* out, LONG index, LONG value);
// "MM/cc -> MM/cc" of (b + 1, c) and (a + 1, c).
void FormatDateRange(WString* out, LONG a, LONG b, LONG c);

// Output kinds (file extensions) and resolution codes.
enum OutputKind : DWORD { kOutputPicture = 0, kOutputMp4 = 1, kOutput3gp = 2, kOutput3g2 = 3 };
void GetResolutionSize(DWORD code, LONG* width, LONG* height);

// ---- File names and places ----

// The first free "folder\prefixNNN.ext" (three digits below 1000, as many as needed above).
bool MakeNumberedFileName(LPCWSTR folder, LPCWSTR prefix, DWORD kind, WString* path);
// "folder stem N suffix", N counting up from `start` while such a file exists; false when the
// numbers run out.
bool MakeUniqueName(WString* out, LPCWSTR folder, LPCWSTR stem, DWORD start, LPCWSTR suffix);
// "\folder\name" (one separator between them, a leading backslash always).
void JoinPath(LPCWSTR folder, LPCWSTR name, WString* out);
// Drops the trailing separators; a path of separators only becomes empty.
void StripTrailingSlash(WString* path);
// The first component of the path, an optional leading separator skipped ("\a\b" gives "a").
void FirstPathComponent(LPCWSTR path, WString* out);
// Creates each folder along the path, then the path itself; the first two levels only with
// `includeTopLevels` (they are volumes and the phone's own folders).
bool CreateDirTree(LPCWSTR path, bool includeTopLevels);
bool DirExists(LPCWSTR path);
// The first mounted storage card in the root; its name when asked.
bool FindStorageFolder(bool wantName, WString* name);
// The storage card's folder name ("Storage Card" unless the phone names another).
void GetStorageCardFolder(WString* out);
// Resolves the storage notation: "&1", "&2", "&3" the pictures, videos and music folders, "@"
// the internal storage folder, and absolute paths as they are; false for anything else.
// With `create`, the folder is created when missing.
bool ResolveStoragePath(LPCWSTR path, WString* out, bool create);
bool IsSpecialFolderPath(LPCWSTR path);
// "folder\prefixYYMMDDNNN.ext" for a save: the prefix followed by the local date, numbered
// in the save place's folder (folders[0..2]: first and second device folder, card folder; each
// in the storage notation). The card folder lies below the mounted card's root ("\My Videos"
// is "\Storage Card\My Videos"; a path already on the card is kept); without a card the
// place falls back to the first device folder, and *place with it. False when the folder
// cannot be resolved.
bool MakeDatedFileNameDevice(LPCWSTR prefix, const LPCWSTR folders[3], DWORD* place, DWORD kind,
                             WString* path);
// The same naming for the frame grab's pictures, in its own folders with its own prefix.
bool MakeDatedFileName(LPCWSTR prefix, const LPCWSTR folders[3], DWORD* place, DWORD kind,
                       WString* path);
// Deletes the program folder's files whose names begin with "temp_".
void DeleteTempFiles();

// ---- Settings records ----

// Two texts of the account settings: the user name (20 characters with the terminator) and
// the stored password, scrambled: two letters a character of a 20-character password and
// the terminator (41).
struct SettingsRecord {
  static constexpr int kCapacities[2] = {20, 41};
  WCHAR* texts[2];
};
// Five texts of the upload settings: title, description, a third text, tags and a fifth
// (60, 1024, 64, 120 and 16 characters with the terminator).
struct SettingsRecordEx {
  static constexpr int kCapacities[5] = {60, 1024, 64, 120, 16};
  WCHAR* texts[5];
};
// Records with every buffer zeroed; null when memory runs out.
SettingsRecord* AllocSettingsRecord();
SettingsRecordEx* AllocSettingsRecordEx();
void FreeSettingsRecord(SettingsRecord* record);
void FreeSettingsRecordEx(SettingsRecordEx* record);
// Copies every text that both records hold a buffer for, cut to the buffer.
void SaveSettingsRecord(SettingsRecord* target, const SettingsRecord* source);
void SaveSettingsRecordEx(SettingsRecordEx* target, const SettingsRecordEx* source);

// ---- Record copies ----

// A list item: its id, its name and two values.
struct ItemInfo {
  DWORD id = 0;
  WString name;
  DWORD values[2] = {};
};
// Nothing happens when either record is missing.
void CopyItemInfo(ItemInfo* target, const ItemInfo* source);

struct Triple {
  DWORD words[3];
};
void CopyTriple(Triple* target, const Triple* source);

// Three words, two groups of rectangles and a byte block the record owns (MMemAlloc'd).
struct LayoutRectRecord {
  static constexpr int kRectsPerGroup = 4;
  DWORD words[3];
  RECT groups[2][kRectsPerGroup];
  BYTE* block;
  DWORD blockSize;
};
// Copies the words and rectangles and gives the target its own copy of the block (its old
// block freed). False, the target untouched, when a record is missing, a block is claimed
// without bytes, or memory runs out.
bool CopyLayoutRect(LayoutRectRecord* target, const LayoutRectRecord* source);
// Frees the block and empties the record.
void FreeLayoutRect(LayoutRectRecord* record);

// A list entry with its name buffer (260 characters, terminator included).
struct ListBuffer {
  static constexpr int kNameChars = MAX_PATH;
  DWORD id;
  DWORD values[2];
  WCHAR* name;
};
// Record and name buffer zeroed; null when memory runs out.
ListBuffer* AllocListBuffer();
void FreeListBuffer(ListBuffer* buffer);

// ---- Registry (the key is opened or created with full access under root) ----

// The DWORD value, or default_value when it cannot be read as one.
DWORD RegGetDword(LPCWSTR key_path, LPCWSTR value_name, DWORD default_value, HKEY root);
bool RegSetDword(LPCWSTR key_path, LPCWSTR value_name, DWORD value, bool flush, HKEY root);
bool RegGetValue(LPCWSTR key_path, LPCWSTR value_name, void* buffer, DWORD* size, HKEY root);

// ---- Phone state and shell ----

bool IsPortrait();
bool IsLandscape();
// The battery's "Main" state has no low-battery bit.
bool IsBatteryNotLow();
// The input panel is up; its rectangle when asked.
bool IsSipVisible(RECT* rect);
void ShowSip();
// Lowers the panel and repaints what it covered of the window.
void HideSip(HWND window);
DWORD EnableMenuBarItem(HWND menuBar, UINT item, UINT flags);
// The item at `position` of the bar's menu replaced by an enabled one.
bool ReplaceMenuBarItem(HWND menuBar, UINT position, UINT newId, LPCWSTR text);
bool SetMenuBarButton(HWND menuBar, UINT buttonId, BYTE state);
// Replaces the held bar by a new one from the resource library's menu; its button 40118
// starts greyed.
bool CreateMenuBar(CCommandBar** holder, HWND parent, UINT menuId, bool hideSipButton);
void ScrollListTo(HWND window, DWORD position);

// ---- Touch vibration ----
// Without the vibration library (or before HapticsInit) every call does nothing.
//
// Opens the device and applies the user's settings: "TouchVibeStrength" (default 3) and
// "TouchVibeOn" (default 1) under HKCU "ControlPanel\VibeTonz".
void HapticsInit();
// Levels 0..3 give 2000, 4000, 6000, 8000; any other level the full 10000.
void HapticsSetStrength(DWORD level);
void HapticsEnable(BOOL enable);
// When enabled: stops what plays, then plays the press effect (press non-zero) or the release
// effect.
void HapticsPlay(BOOL press);
// Stops all effects, closes the device and shuts the library down.
void HapticsClose();
