// The "Video Upload Settings" page: title, description, tags, category and broadcast option.
#include <iterator>
#include <vector>

#include "app/shell/settings_sheets.h"
#include "app/shell/upload_settings_page.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"

namespace {

constexpr WCHAR kBroadcastPublic[] = u"public";
constexpr WCHAR kBroadcastPrivate[] = u"private";

// Row n: the service's category name stored, and the text listed.
struct CategoryRow {
  UINT stored;
  UINT shown;
};
constexpr CategoryRow kVideoCategories[] = {
    {304, 304}, {290, 315}, {291, 335}, {292, 331}, {293, 332}, {294, 316}, {295, 317}, {296, 333},
    {297, 323}, {298, 322}, {299, 318}, {300, 321}, {301, 319}, {302, 334}, {303, 320}};

// The edits' limits: what the record's buffers hold besides the terminator, so nothing typed
// is cut when it is stored.
int UploadLimit(UploadText text) { return SettingsRecordEx::kCapacities[text] - 1; }

bool SameText(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return false;
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

}  // namespace

constinit const MsgEntry CSettingsPage2::kEntries[] = {MsgBegin(), MsgEnd()};
constinit const MsgMap CSettingsPage2::kMessageMap = {&CUploadPageBase::kMessageMap,
                                                      CSettingsPage2::kEntries};

CSettingsPage2::CSettingsPage2(UIPack* archive)
    : CUploadPageBase(kTemplate, kTitle, archive, UIPackId("2224")) {}

CSettingsPage2::~CSettingsPage2() { FreeSettingsRecordEx(record_); }

const MsgMap* CSettingsPage2::GetMessageMap() const { return &kMessageMap; }

bool CSettingsPage2::PlaceItems() {
  return PlaceDlgItem(UIPackId("8024"), 1033, true) && PlaceDlgItem(UIPackId("9024"), 1034, true) &&
         PlaceDlgItem(UIPackId("1124"), 1035, true) && PlaceDlgItem(UIPackId("3124"), 1036, true) &&
         PlaceDlgItem(UIPackId("5124"), 1037, true) && PlaceDlgItem(UIPackId("7124"), 1038, true) &&
         PlaceDlgItem(UIPackId("2224"), 1039, true) &&
         PlaceDlgItem(UIPackId("0124"), kTitleEdit, true) &&
         PlaceDlgItem(UIPackId("2124"), kDescriptionEdit, true) &&
         PlaceDlgItem(UIPackId("4124"), kCategoryBox, true) &&
         PlaceDlgItem(UIPackId("6124"), kTagsEdit, true) &&
         PlaceDlgItem(UIPackId("8124"), kPublicButton, true) &&
         PlaceDlgItem(UIPackId("0224"), kPrivateButton, true);
}

void CSettingsPage2::InitPage() {
  InitCommon(false);
  InitScrolling();
  PlaceItems();
  static constexpr struct {
    int item;
    UINT text;
  } kLabels[] = {{1033, 281}, {1034, 282}, {1035, 283}, {1036, 284}, {1037, 285},
                 {1038, 286}, {1044, 287}, {1045, 288}, {1039, 289}};
  for (const auto& label : kLabels) SetLabel(label.item, label.text);
  SendMessageW(GetDlgItem(kTitleEdit), EM_LIMITTEXT, UploadLimit(kUploadTitle), 0);
  SendMessageW(GetDlgItem(kDescriptionEdit), EM_LIMITTEXT, UploadLimit(kUploadDescription), 0);
  SendMessageW(GetDlgItem(kTagsEdit), EM_LIMITTEXT, UploadLimit(kUploadTags), 0);
  MakeBar(kUploadMenu);
  if (!record_) record_ = AllocSettingsRecordEx();
  UploadRecords* settings = GetUploadRecords();
  if (settings && record_) SaveSettingsRecordEx(record_, settings->info);

  HWND box = GetDlgItem(kCategoryBox);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  LRESULT chosen = 0;
  for (int row = 0; row < int(std::size(kVideoCategories)); ++row) {
    WString shown, stored;
    CResourceLib::GetInstance()->LoadString(shown, kVideoCategories[row].shown);
    CResourceLib::GetInstance()->LoadString(stored, kVideoCategories[row].stored);
    const LRESULT index =
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.GetString()));
    if (index >= 0) SendMessageW(box, CB_SETITEMDATA, WPARAM(index), row);
    if (row > 0 && chosen == 0 && record_ && SameText(record_->texts[kUploadCategory], stored.GetString()))
      chosen = index;
  }
  SendMessageW(box, CB_SETCURSEL, WPARAM(chosen), 0);

  const WCHAR* broadcast = record_ ? record_->texts[kUploadBroadcast] : nullptr;
  const bool is_public = !broadcast || !broadcast[0] || SameText(broadcast, kBroadcastPublic);
  SendMessageW(GetDlgItem(kPublicButton), BM_SETCHECK, is_public ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(GetDlgItem(kPrivateButton), BM_SETCHECK, is_public ? BST_UNCHECKED : BST_CHECKED,
               0);
  if (record_ && record_->texts[kUploadTitle] && record_->texts[kUploadTitle][0] &&
      record_->texts[kUploadDescription] && record_->texts[kUploadTags]) {
    SetWindowTextW(GetDlgItem(kTitleEdit), record_->texts[kUploadTitle]);
    SetWindowTextW(GetDlgItem(kTagsEdit), record_->texts[kUploadTags]);
    SetWindowTextW(GetDlgItem(kDescriptionEdit), record_->texts[kUploadDescription]);
  }
  UpdateScrollRange();
}

UINT CSettingsPage2::ReadFields(bool check) {
  UploadRecords* settings = GetUploadRecords();
  if (!settings || !record_) return check ? 324 : 0;
  const WString title = TypedText(GetDlgItem(kTitleEdit), UploadLimit(kUploadTitle));
  const WString description = TypedText(GetDlgItem(kDescriptionEdit), UploadLimit(kUploadDescription));
  const WString tags = TypedText(GetDlgItem(kTagsEdit), UploadLimit(kUploadTags));
  LRESULT row = SendMessageW(GetDlgItem(kCategoryBox), CB_GETCURSEL, 0, 0);
  if (row >= 0) row = SendMessageW(GetDlgItem(kCategoryBox), CB_GETITEMDATA, WPARAM(row), 0);
  if (row < 0 || row >= LRESULT(std::size(kVideoCategories))) row = 0;
  if (check) {
    if (UINT failure = CheckUploadTexts(title.GetString(), description.GetString(), tags.GetString()))
      return failure;
    if (row == 0) return 324;  // "Please complete upload settings."
  }
  WString category;
  CResourceLib::GetInstance()->LoadString(category, kVideoCategories[row].stored);
  const bool is_private =
      SendMessageW(GetDlgItem(kPrivateButton), BM_GETCHECK, 0, 0) == BST_CHECKED;
  const WString broadcast(is_private ? kBroadcastPrivate : kBroadcastPublic);
  SettingsRecordEx typed{};
  typed.texts[kUploadTitle] = const_cast<WCHAR*>(title.GetString());
  typed.texts[kUploadDescription] = const_cast<WCHAR*>(description.GetString());
  typed.texts[kUploadCategory] = const_cast<WCHAR*>(category.GetString());
  typed.texts[kUploadTags] = const_cast<WCHAR*>(tags.GetString());
  typed.texts[kUploadBroadcast] = const_cast<WCHAR*>(broadcast.GetString());
  SaveSettingsRecordEx(record_, &typed);
  SaveSettingsRecordEx(settings->info, record_);
  return 0;
}

UINT CSettingsPage2::CheckOtherRecord() {
  const UploadRecords* settings = GetUploadRecords();
  return CheckLoginRecord(settings ? settings->login : nullptr);
}

LRESULT CSettingsPage2::OnCommand(WPARAM wparam, LPARAM lparam) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  if (code == EN_SETFOCUS && id >= kTitleEdit && id <= kTagsEdit) OnEditFocus();
  if (code == BN_CLICKED && record_ && (id == kPublicButton || id == kPrivateButton) &&
      SendMessageW(GetDlgItem(id), BM_GETCHECK, 0, 0) == BST_CHECKED) {
    SettingsRecordEx chosen{};
    chosen.texts[kUploadBroadcast] = const_cast<WCHAR*>(id == kPublicButton ? kBroadcastPublic : kBroadcastPrivate);
    SaveSettingsRecordEx(record_, &chosen);
  }
  return CUploadPageBase::OnCommand(wparam, lparam);
}
