// Names and places of the files the program writes: numbered and unique names, joined
// paths, storage folders and the storage notation ("@", "&1".."&3").
#include <aygshell.h>

#include <string>

#include "framework/base_func.h"
#include "framework/internal/text_ops.h"
#include "framework/names.h"
#include "platform/sync.h"

using framework_internal::IsEmptyText;
using framework_internal::SetText;
using framework_internal::View;

namespace {

constexpr const char16_t* kStorageKey = u"System\\State\\Zuzudiz\\SDCARD";
constexpr const char16_t* kDefaultCardFolder = u"Storage Card";
constexpr const char16_t* kDefaultInnerFolder = u"\\My Storage";
constexpr DWORD kLastNumber = 0x7FFFFFFF;

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool Exists(const WString& path) {
  MFileInfo info;
  return MFileExists(&info, path.GetString()) != 0;
}

const char16_t* Extension(DWORD kind) {
  switch (kind) {
    case kOutputPicture:
      return u".jpg";
    case kOutput3gp:
      return u".3gp";
    case kOutput3g2:
      return u".3g2";
    default:
      return u".mp4";
  }
}

// A registry text under the storage key; false when the value is missing or empty.
bool StorageValue(LPCWSTR name, WString* out) {
  WCHAR buffer[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH * sizeof(WCHAR);
  if (!RegGetValue(kStorageKey, name, buffer, &size, HKEY_LOCAL_MACHINE) || !buffer[0])
    return false;
  *out = buffer;
  return true;
}

}  // namespace

bool MakeNumberedFileName(LPCWSTR folder, LPCWSTR prefix, DWORD kind, WString* path) {
  if (!path) return false;
  const std::u16string_view base = View(folder);
  const bool ends_with_separator = !base.empty() && IsSeparator(base.back());
  const WCHAR* dir = folder ? folder : u"";
  const WCHAR* stem = prefix ? prefix : u"";
  WString candidate;
  for (DWORD n = 1; n <= kLastNumber; ++n) {
    if (n < 1000)
      candidate.Format(ends_with_separator ? u"%s%s%03ld%s" : u"%s\\%s%03ld%s", dir, stem,
                       int32_t(n), Extension(kind));
    else
      candidate.Format(ends_with_separator ? u"%s%s%ld%s" : u"%s\\%s%ld%s", dir, stem,
                       int32_t(n), Extension(kind));
    if (!Exists(candidate)) {
      *path = candidate;
      return true;
    }
  }
  return false;
}

bool MakeUniqueName(WString* out, LPCWSTR folder, LPCWSTR stem, DWORD start, LPCWSTR suffix) {
  if (!out) return false;
  WString candidate;
  for (DWORD n = start;; ++n) {
    candidate.Format(u"%s%s%u%s", folder ? folder : u"", stem ? stem : u"", n,
                     suffix ? suffix : u"");
    if (!Exists(candidate)) {
      *out = candidate;
      return true;
    }
    if (n == 0xFFFFFFFF) return false;
  }
}

void JoinPath(LPCWSTR folder, LPCWSTR name, WString* out) {
  if (!out) return;
  const bool rooted = name && IsSeparator(name[0]);
  out->Format(rooted ? u"\\%s%s" : u"\\%s\\%s", folder ? folder : u"", name ? name : u"");
}

void StripTrailingSlash(WString* path) {
  if (!path) return;
  std::u16string_view text(path->GetString(), size_t(path->GetLength()));
  while (!text.empty() && IsSeparator(text.back())) text.remove_suffix(1);
  SetText(path, text);
}

void FirstPathComponent(LPCWSTR path, WString* out) {
  if (!out) return;
  std::u16string_view text = View(path);
  if (!text.empty() && IsSeparator(text.front())) text.remove_prefix(1);
  const size_t end = text.find_first_of(u"\\/");
  SetText(out, text.substr(0, end));
}

bool CreateDirTree(LPCWSTR path, bool includeTopLevels) {
  if (IsEmptyText(path)) return false;
  const std::u16string full(path);
  int level = 0;
  for (size_t at = 1; at <= full.size(); ++at) {
    if (at < full.size() && !IsSeparator(full[at])) continue;
    if (IsSeparator(full[at - 1])) continue;  // doubled or trailing separators
    ++level;
    if (level <= 2 && !includeTopLevels && at < full.size()) continue;
    const std::u16string folder = full.substr(0, at);
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !CreateDirectoryW(folder.c_str(), nullptr))
      return false;
  }
  return true;
}

bool DirExists(LPCWSTR path) {
  if (IsEmptyText(path)) return false;
  std::u16string name(path);
  while (name.size() > 1 && IsSeparator(name.back())) name.pop_back();
  return (GetFileAttributesByFind(name.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FindStorageFolder(bool wantName, WString* name) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(u"\\*", &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  const DWORD wanted = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
  bool any = false;
  do {
    if ((found.dwFileAttributes & wanted) == wanted) {
      any = true;
      if (wantName && name) *name = found.cFileName;
      break;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return any;
}

void GetStorageCardFolder(WString* out) {
  if (out && !StorageValue(u"ExStorageFolder", out)) *out = kDefaultCardFolder;
}

bool IsSpecialFolderPath(LPCWSTR path) { return path && path[0] == u'&'; }

bool ResolveStoragePath(LPCWSTR path, WString* out, bool create) {
  if (IsEmptyText(path) || !out) return false;
  const std::u16string_view text(path);
  if (text[0] == u'&') {
    int csidl = 0;
    switch (text.size() > 1 ? text[1] : 0) {
      case u'1':
        csidl = CSIDL_MYPICTURES;
        break;
      case u'2':
        csidl = CSIDL_MYVIDEO;
        break;
      case u'3':
        csidl = CSIDL_MYMUSIC;
        break;
      default:
        return false;
    }
    WCHAR folder[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPath(nullptr, folder, csidl, create)) {
      *out = path;
      return true;
    }
    std::u16string resolved(folder);
    resolved += text.substr(2);
    *out = resolved.c_str();
  } else if (text[0] == u'@') {
    WString inner;
    if (!StorageValue(u"InStorageFolder", &inner)) inner = kDefaultInnerFolder;
    // The folder may name itself with a leading backslash ("\My Storage"); the join adds its
    // own, so one is dropped and the path never starts with two.
    std::u16string_view folder(inner.GetString(), size_t(inner.GetLength()));
    while (!folder.empty() && IsSeparator(folder.front())) folder.remove_prefix(1);
    const std::u16string folder_text(folder);
    const std::u16string rest(text.substr(1));
    if (rest.empty())
      out->Format(u"\\%s", folder_text.c_str());
    else
      JoinPath(folder_text.c_str(), rest.c_str(), out);
    if (create) CreateDirTree(out->GetString(), true);
  } else if (IsSeparator(text[0])) {
    *out = path;
  } else {
    return false;
  }
  return true;
}

void DeleteTempFiles() {
  WString folder;
  if (!GetModuleFolder(nullptr, &folder)) return;
  WString pattern;
  pattern.Format(u"%s%s*", folder.GetString(), u"temp_");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.GetString(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    WString file;
    file.Format(u"%s%s", folder.GetString(), found.cFileName);
    DeleteFileForce(file.GetString());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

namespace {

// True when the path already names the card's folder ("\Storage Card" or below it).
bool IsOnCard(const WString& path, const WString& card) {
  WString root;
  root.Format(u"\\%s", card.GetString());
  const int length = root.GetLength();
  if (path.GetLength() < length) return false;
  const std::u16string head(path.GetString(), size_t(length));
  if (MWcsICmp(head.c_str(), root.GetString()) != 0) return false;
  return path.GetLength() == length || IsSeparator(path.GetString()[length]);
}

// The save place's folder with a trailing separator. The card's folder is kept below the
// card's root, as the settings store it; storage notation always names device folders.
bool PlaceFolder(const LPCWSTR folders[3], DWORD place, const WString& card, WString* folder) {
  if (!folders[place] || !ResolveStoragePath(folders[place], folder, false)) return false;
  const bool notation = folders[place][0] == u'@' || folders[place][0] == u'&';
  if (place == 2 && !notation && !IsOnCard(*folder, card)) {
    WString below;
    JoinPath(card.GetString(), folder->GetString(), &below);
    *folder = below;
  }
  const int length = folder->GetLength();
  if (length == 0 || !IsSeparator(folder->GetString()[length - 1])) {
    WString slashed;
    slashed.Format(u"%s\\", folder->GetString());
    *folder = slashed;
  }
  return true;
}

}  // namespace

bool MakeDatedFileNameDevice(LPCWSTR prefix, const LPCWSTR folders[3], DWORD* place, DWORD kind,
                             WString* path) {
  if (!folders || !place || !path) return false;
  WString card;
  if (*place == 2 && !FindStorageFolder(true, &card)) *place = 0;
  const DWORD chosen = *place <= 2 ? *place : 0;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WString dated;
  dated.Format(u"%s%02ld%02ld%02ld", prefix ? prefix : u"", long(now.wYear % 100),
               long(now.wMonth), long(now.wDay));
  WString folder;
  if (!PlaceFolder(folders, chosen, card, &folder)) return false;
  return MakeNumberedFileName(folder.GetString(), dated.GetString(), kind, path);
}

bool MakeDatedFileName(LPCWSTR prefix, const LPCWSTR folders[3], DWORD* place, DWORD kind,
                       WString* path) {
  return MakeDatedFileNameDevice(prefix, folders, place, kind, path);
}
