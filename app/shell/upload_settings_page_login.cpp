// The "Login" page: user name, password (kept scrambled), whether to remember it, and the
// network destination the upload connects through.
#include <connmgr.h>

#include <vector>

#include "app/shell/settings_sheets.h"
#include "app/shell/upload_settings_page.h"
#include "platform/layout_archive.h"

namespace {

// The Internet destination, told by its first three fields.
constexpr GUID kInternetDestination = {0x436EF144, 0xB4FB, 0x4863, {}};

// Data4 is left out because kInternetDestination has it as zeros; comparing whole GUIDs would miss
// a listed destination whose Data4 is filled in.
bool SameDestination(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}

}  // namespace

constinit const MsgEntry CSettingsPage::kEntries[] = {MsgBegin(), MsgEnd()};
constinit const MsgMap CSettingsPage::kMessageMap = {&CUploadPageBase::kMessageMap,
                                                     CSettingsPage::kEntries};

// "4224" is the layout record of the network box, the item the scroll range is measured from. If
// another item becomes the lowest, this id must change with it.
CSettingsPage::CSettingsPage(UIPack* archive)
    : CUploadPageBase(kTemplate, kTitle, archive, UIPackId("4224")) {}

CSettingsPage::~CSettingsPage() { FreeSettingsRecord(record_); }

const MsgMap* CSettingsPage::GetMessageMap() const { return &kMessageMap; }

// Placing stops at the first item that fails, and the items after it are not placed.
bool CSettingsPage::PlaceItems() {
  return PlaceDlgItem(UIPackId("1024"), 1027, true) && PlaceDlgItem(UIPackId("2024"), 1028, true) &&
         PlaceDlgItem(UIPackId("4024"), 1029, true) && PlaceDlgItem(UIPackId("3224"), 1052, true) &&
         PlaceDlgItem(UIPackId("6024"), kRememberBox, true) &&
         PlaceDlgItem(UIPackId("4224"), kNetworkBox, true) &&
         PlaceDlgItem(UIPackId("3024"), kUserEdit, true) &&
         PlaceDlgItem(UIPackId("5024"), kPasswordEdit, true);
}

void CSettingsPage::InitPage() {
  InitCommon(true);
  InitScrolling();
  PlaceItems();
  SetLabel(1027, 277);          // "YouTube Login"
  SetLabel(1028, 278);          // "User Name"
  SetLabel(1029, 279);          // "Password"
  SetLabel(kRememberBox, 280);  // "Remember password"
  SetLabel(1052, 313);          // "Network"
  SendMessageW(GetDlgItem(kUserEdit), EM_LIMITTEXT, kMaxUserName, 0);
  SendMessageW(GetDlgItem(kPasswordEdit), EM_LIMITTEXT, kMaxPassword, 0);
  MakeBar(kUploadMenu);
  // Allocated once and kept for the page's life; the destructor frees it.
  if (!record_) record_ = AllocSettingsRecord();
  UploadRecords* settings = GetUploadRecords();
  if (settings && record_) {
    // The target comes first: the working login goes into the page's own record, and ReadFields
    // later carries it the other way.
    SaveSettingsRecord(record_, settings->login);
    remember_ = settings->rememberPassword;
    if (record_->texts[kLoginUser] && record_->texts[kLoginUser][0])
      SetWindowTextW(GetDlgItem(kUserEdit), record_->texts[kLoginUser]);
    WString password;
    // The stored password is shown only when it is to be remembered; otherwise the field starts
    // empty and Save asks for it to be typed again.
    if (remember_ && record_->texts[kLoginPassword] && record_->texts[kLoginPassword][0])
      UnscramblePassword(record_->texts[kLoginPassword], &password);
    SendMessageW(GetDlgItem(kRememberBox), BM_SETCHECK, remember_ ? BST_CHECKED : BST_UNCHECKED,
                 0);
    SetWindowTextW(GetDlgItem(kPasswordEdit), password.GetString());
  }
  // The list is filled after the fields, and the range is measured last, once the items have been
  // placed.
  FillDestinations();
  UpdateScrollRange();
}

void CSettingsPage::FillDestinations() {
  HWND box = GetDlgItem(kNetworkBox);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  destination_count_ = 0;
  // The table holds 24: a phone that lists more shows the first 24.
  for (int index = 0; destination_count_ < kMaxDestinations; ++index) {
    CONNMGR_DESTINATION_INFO info{};
    // Enumeration has no count to ask for; a failing result for an index marks the end of the
    // list.
    if (ConnMgrEnumDestinations(index, &info) < 0) break;
    // Ends the text even when a description fills its whole array, since CB_ADDSTRING reads up to
    // the terminator.
    info.szDescription[CONNMGR_MAX_DESC - 1] = 0;
    const LRESULT added =
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(info.szDescription));
    // A name the box refuses ends the loop before its GUID is stored, so the box and the table
    // stay equally long. ReadFields uses the box's index in the table, so the box must also keep
    // the order of adding; a sorted one would pair names with other GUIDs.
    if (added < 0) break;
    destinations_[destination_count_++] = info.guid;
  }
  const UploadRecords* settings = GetUploadRecords();
  // Until a destination has been chosen, the Internet one is preselected.
  const GUID wanted = settings && settings->hasDestination ? settings->destination : kInternetDestination;
  LRESULT chosen = -1;
  for (int i = 0; i < destination_count_; ++i)
    if (SameDestination(destinations_[i], wanted)) {
      chosen = i;
      break;
    }
  // With no match, -1 clears the selection, and ReadFields then leaves the stored destination as
  // it was.
  SendMessageW(box, CB_SETCURSEL, WPARAM(chosen), 0);
}

UINT CSettingsPage::ReadFields(bool check) {
  UploadRecords* settings = GetUploadRecords();
  // Without records there is nothing to store: an error for Save, but no obstacle to leaving the
  // page.
  if (!settings || !record_) return check ? 324 : 0;
  const WString user = TypedText(GetDlgItem(kUserEdit), kMaxUserName);
  const WString password = TypedText(GetDlgItem(kPasswordEdit), kMaxPassword);
  if (check) {
    // An empty password never enters the loop and stays blank, so it fails just like one of three
    // spaces.
    bool blank = true;
    for (int i = 0; i < password.GetLength(); ++i) blank = blank && password.GetString()[i] == u' ';
    if (user.GetLength() == 0 || blank) return 324;  // "Please complete upload settings."
  }
  const WString scrambled = ScramblePassword(password.GetString());
  // The record only borrows the buffers of `user` and `scrambled`, which live until the method
  // returns, so it must not be given to FreeSettingsRecord.
  SettingsRecord typed{};
  typed.texts[kLoginUser] = const_cast<WCHAR*>(user.GetString());
  typed.texts[kLoginPassword] = const_cast<WCHAR*>(scrambled.GetString());
  SaveSettingsRecord(record_, &typed);
  const LRESULT chosen = SendMessageW(GetDlgItem(kNetworkBox), CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives a negative value when nothing is selected; the earlier destination then
  // stays.
  if (chosen >= 0 && chosen < destination_count_) {
    settings->destination = destinations_[chosen];
    settings->hasDestination = true;
  }
  remember_ = SendMessageW(GetDlgItem(kRememberBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
  SaveSettingsRecord(settings->login, record_);
  settings->rememberPassword = remember_;
  return 0;
}

UINT CSettingsPage::CheckOtherRecord() {
  const UploadRecords* settings = GetUploadRecords();
  // The other page's controls are not read: its working record holds what its OnKillActive stored.
  // Missing settings pass a null record, which is reported as incomplete.
  return CheckUploadRecord(settings ? settings->info : nullptr);
}

LRESULT CSettingsPage::OnCommand(WPARAM wparam, LPARAM lparam) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  // Both edits share one timer, and the panel rises after the pause set by OnEditFocus.
  if (code == EN_SETFOCUS && (id == kUserEdit || id == kPasswordEdit)) OnEditFocus();
  // BN_CLICKED is 0, a code that menu commands carry too, so the id has to be tested as well.
  if (code == BN_CLICKED && id == kRememberBox) {
    remember_ = SendMessageW(GetDlgItem(kRememberBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
    // The choice goes into the working records at once, without waiting for Save or a page change.
    if (UploadRecords* settings = GetUploadRecords()) settings->rememberPassword = remember_;
  }
  // The base gets every command, including those acted on above.
  return CUploadPageBase::OnCommand(wparam, lparam);
}
