#include "app/shell/media_info_dialog.h"

#include <aygshell.h>

#include <new>

#include "app/shell/settings_page_base.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"

namespace {

constexpr int kInfoFontHeight = 13;
constexpr WCHAR kLargestResolution[] = u"320x240";

constexpr const WCHAR* kInfoVideoTypes[] = {u".3gp", u".3g2", u".mp4", u".skm", u".k3g", u".wmv",
                                        u".asf"};
constexpr const WCHAR* kInfoPictureTypes[] = {u".jpg", u".jpeg"};
constexpr const WCHAR* kInfoSoundTypes[] = {u".aac", u".mp3", u".m4a", u".wma"};

WString FolderHeading(UINT id) {
  WString name, line;
  CResourceLib::GetInstance()->LoadString(name, id);
  line.Format(u"%s:\r\n", name.GetString());
  return line;
}

bool IsExistingFolder(const WString& path) {
  const DWORD attributes = GetFileAttributesW(path.GetString());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

WString MediaFolderText(const std::vector<FolderEntry>& folders, size_t first_device) {
  WString text, card;
  const bool card_present = FindStorageFolder(true, &card);
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i == 0 && card_present) text += FolderHeading(kStringCardName);
    if (i == first_device) text += FolderHeading(kStringDeviceName);
    const FolderEntry& folder = folders[i];
    const bool last = i + 1 == folders.size();
    const bool on_card = i < first_device;
    WString shown(folder.path), line;
    if (folder.special) {
      if (!ResolveStoragePath(folder.path, &shown, false)) continue;
    } else {
      WString where;
      if (on_card) where.Format(u"\\%s%s", card.GetString(), folder.path);
      if (!IsExistingFolder(on_card ? where : shown)) continue;
    }
    if (on_card && !folder.special)
      line.Format(last ? u"\\%s%s" : u"\\%s%s\r\n", card.GetString(), shown.GetString());
    else
      line.Format(last ? u"%s" : u"%s\r\n", shown.GetString());
    text += line;
  }
  return text;
}

WString MediaTypesText(int kind) {
  std::vector<const WCHAR*> types;
  if (kind != kMediaPictures) types.assign(std::begin(kInfoVideoTypes), std::end(kInfoVideoTypes));
  if (kind == kMediaVideosAndPictures || kind == kMediaPictures)
    types.insert(types.end(), std::begin(kInfoPictureTypes), std::end(kInfoPictureTypes));
  if (kind == kMediaWithSound)
    types.insert(types.end(), std::begin(kInfoSoundTypes), std::end(kInfoSoundTypes));
  WString text;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) text += WString(u"\r\n");
    text += WString(types[i]);
  }
  return text;
}

INT_PTR ShowMediaInfo(HWND parent, UIPack* archive, const std::vector<FolderEntry>& folders,
                      size_t first_device, int kind) {
  if (!parent) return 0;
  auto* dialog = new (std::nothrow) CMediaInfoDialog(archive, &folders, first_device, kind);
  if (!dialog) return 0;
  HMODULE library = CResourceLib::GetInstance()->module();
  const INT_PTR result =
      library ? dialog->DoModal(library, CMediaInfoDialog::kTemplate, parent) : -1;
  delete dialog;
  return result;
}

constinit const MsgEntry CMediaInfoDialog::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_INITDIALOG, &CMediaInfoDialog::OnInitDialog),
    MsgEnd(),
};
constinit const MsgMap CMediaInfoDialog::kMessageMap = {&CDialog::kMessageMap,
                                                        CMediaInfoDialog::kEntries};

CMediaInfoDialog::CMediaInfoDialog(UIPack* archive, const std::vector<FolderEntry>* folders,
                                   size_t first_device, int kind)
    : archive_(archive), folders_(folders), first_device_(first_device), kind_(kind) {}

CMediaInfoDialog::~CMediaInfoDialog() {
  delete bar_;
  if (font_) DeleteObject(font_);
}

const MsgMap* CMediaInfoDialog::GetMessageMap() const { return &kMessageMap; }

LRESULT CMediaInfoDialog::OnInitDialog(WPARAM, LPARAM) {
  SHINITDLGINFO init{SHIDIM_FLAGS, hwnd_, kFullScreenDialog};
  SHInitDialog(&init);
  font_ = CreateDialogFont(kInfoFontHeight);
  if (!font_) return -1;
  landscape_ = IsLandscape();
  SHOrdinal69(hwnd_, 4);
  SetWindowLongW(hwnd_, GWL_STYLE, GetWindowLongW(hwnd_, GWL_STYLE) & ~LONG_PTR(WS_VSCROLL));
  CreateMenuBar(&bar_, hwnd_, 0, false);
  static constexpr struct {
    int item;
    UINT text;
  } kLabels[] = {{1054, 343}, {1055, 344}, {1056, 345}};
  for (const auto& label : kLabels) {
    WString text;
    CResourceLib::GetInstance()->LoadString(text, label.text);
    SetWindowTextW(GetDlgItem(label.item), text.GetString());
  }
  if (folders_)
    SetWindowTextW(GetDlgItem(kFoldersItem), MediaFolderText(*folders_, first_device_).GetString());
  SetWindowTextW(GetDlgItem(kResolutionItem), kLargestResolution);
  SetWindowTextW(GetDlgItem(kTypesItem), MediaTypesText(kind_).GetString());
  PlaceItems();
  return 1;
}

void CMediaInfoDialog::PlaceItems() {
  const bool sound = kind_ == kMediaWithSound;
  PlaceDialogItem(hwnd_, archive_, UIPackId("0044"), 1054, font_, true);
  PlaceDialogItem(hwnd_, archive_, sound ? UIPackId("6044") : UIPackId("1044"), kFoldersItem,
                  font_, true);
  PlaceDialogItem(hwnd_, archive_, UIPackId("2044"), 1055, font_, !sound);
  PlaceDialogItem(hwnd_, archive_, UIPackId("3044"), kResolutionItem, font_, !sound);
  PlaceDialogItem(hwnd_, archive_, sound ? UIPackId("7044") : UIPackId("4044"), 1056, font_, true);
  PlaceDialogItem(hwnd_, archive_, sound ? UIPackId("8044") : UIPackId("5044"), kTypesItem, font_,
                  true);
}

LRESULT CMediaInfoDialog::OnSettingChange(WPARAM what, LPARAM) {
  if (what != SETTINGCHANGE_RESET || !FollowOrientation(&landscape_, &archive_)) return 0;
  PlaceItems();
  InvalidateRect(nullptr, TRUE);
  UpdateWindow();
  return 0;
}
