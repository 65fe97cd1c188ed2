// The pickers' "Information" box: which folders are scanned, the largest resolution handled
// and which file types are listed.
#pragma once

#include <windows.h>

#include <vector>

#include "app/shell/settings.h"
#include "framework/dialog.h"
#include "platform/wstring.h"

class CCommandBar;
class UIPack;

// What the picker lists.
enum MediaKind { kMediaVideosAndPictures = 0, kMediaPictures = 1, kMediaVideos = 2,
                 kMediaWithSound = 3 };

class CMediaInfoDialog : public CDialog {
 public:
  static constexpr UINT kTemplate = 211;
  static constexpr int kFoldersItem = 1051, kResolutionItem = 1053, kTypesItem = 1050;

  // The folders stay the caller's; those before `first_device` lie on the storage card.
  CMediaInfoDialog(UIPack* archive, const std::vector<FolderEntry>* folders, size_t first_device,
                   int kind);
  ~CMediaInfoDialog() override;

  const MsgMap* GetMessageMap() const override;
  LRESULT OnSettingChange(WPARAM what, LPARAM lparam) override;

  static const MsgMap kMessageMap;

 private:
  LRESULT OnInitDialog(WPARAM, LPARAM);
  void PlaceItems();

  UIPack* archive_;
  bool landscape_ = false;
  CCommandBar* bar_ = nullptr;
  HFONT font_ = nullptr;
  const std::vector<FolderEntry>* folders_;
  size_t first_device_;
  int kind_;
  static const MsgEntry kEntries[];
};

// The scanned folders as the box lists them: a "Card:" heading while a card is present, a
// "Device:" heading before the first device folder, then each folder that resolves or exists.
WString MediaFolderText(const std::vector<FolderEntry>& folders, size_t first_device);
// The file types of a kind, one a line.
WString MediaTypesText(int kind);

// Runs the box modally over `parent`: 0 when the parent is null or the box cannot be made.
INT_PTR ShowMediaInfo(HWND parent, UIPack* archive, const std::vector<FolderEntry>& folders,
                      size_t first_device, int kind);
