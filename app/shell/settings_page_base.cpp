#include "app/shell/settings_page_base.h"

#include <aygshell.h>

#include <algorithm>

#include "app/shell/main_wnd.h"
#include "app/shell/settings_sheets.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT kFontFaceString = 215;
constexpr int kPageFontHeight = 14;
constexpr DWORD kSheetLook = 4;

}  // namespace

HFONT CreateDialogFont(int height) {
  WString face;
  if (!CResourceLib::GetInstance()->LoadString(face, kFontFaceString)) return nullptr;
  LOGFONTW style{};
  style.lfHeight = height;
  style.lfWeight = FW_NORMAL;
  const int length = std::min(face.GetLength(), int(LF_FACESIZE) - 1);
  std::copy_n(face.GetString(), length, style.lfFaceName);
  return CreateFontIndirectW(&style);
}

bool PlaceDialogItem(HWND dialog, UIPack* archive, DWORD layout_id, int item_id, HFONT font,
                     bool show) {
  RECT place;
  if (!GetArchiveRect(archive, layout_id, &place)) return false;
  HWND item = GetDlgItem(dialog, item_id);
  if (!item) return false;
  if (font) SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  MoveWindow(item, place.left, place.top, place.right - place.left, place.bottom - place.top,
             TRUE);
  ShowWindow(item, show ? SW_SHOW : SW_HIDE);
  return true;
}

bool FollowOrientation(bool* landscape, UIPack** archive) {
  const bool now = IsLandscape();
  if (now == *landscape) return false;
  *landscape = now;
  if (CMainWnd* app = GetAppGlobals()) {
    app->SelectLayout(now ? 1 : 0);
    *archive = app->archive();
  }
  return true;
}

LRESULT AddChoice(HWND combo, const WCHAR* text, int32_t value) {
  const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (index >= 0) SendMessageW(combo, CB_SETITEMDATA, WPARAM(index), LPARAM(uint32_t(value)));
  return index;
}

void SelectChoice(HWND combo, int32_t value) {
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  LRESULT chosen = 0;
  for (LRESULT i = 0; i < count; ++i)
    if (int32_t(uint32_t(SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0))) == value) {
      chosen = i;
      break;
    }
  SendMessageW(combo, CB_SETCURSEL, WPARAM(chosen), 0);
}

void FillChoices(HWND combo, const ChoiceRow* rows, int count, int32_t selected) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) {
    WString text;
    CResourceLib::GetInstance()->LoadString(text, rows[i].text_id);
    text.Remove(u'\n');
    AddChoice(combo, text.GetString(), rows[i].value);
  }
  SelectChoice(combo, selected);
}

int32_t SelectedChoice(HWND combo, int32_t fallback) {
  const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (index < 0) return fallback;
  return int32_t(uint32_t(SendMessageW(combo, CB_GETITEMDATA, WPARAM(index), 0)));
}

constinit const MsgEntry CSettingsPageBase::kEntries[] = {MsgBegin(), MsgEnd()};
constinit const MsgMap CSettingsPageBase::kMessageMap = {&CPropertyPage::kMessageMap,
                                                         CSettingsPageBase::kEntries};

CSettingsPageBase::CSettingsPageBase(UINT template_id, UINT title_id, UIPack* archive,
                                     SheetState* sheet)
    : CPropertyPage(template_id, title_id, FALSE), archive_(archive), sheet_(sheet) {
  if (!archive_)
    if (CMainWnd* app = GetAppGlobals()) archive_ = app->archive();
}

CSettingsPageBase::~CSettingsPageBase() {
  delete root_;
  StopTimer();
  if (font_) DeleteObject(font_);
}

const MsgMap* CSettingsPageBase::GetMessageMap() const { return &kMessageMap; }

void CSettingsPageBase::CreateMenuBar() {
  CPropertyPage::CreateMenuBar();
  InitPage();
}

bool CSettingsPageBase::InitCommon(bool always_take_sheet) {
  if (always_take_sheet || !sheet_->sheet) sheet_->sheet = GetFocus();
  SHOrdinal69(sheet_->sheet, kSheetLook);
  landscape_ = IsLandscape();
  target_.archive = archive_;
  if (!root_) {
    root_ = new CCtrlContainer(&target_);
    RECT client{};
    GetClientRect(&client);
    root_->Setup(0, &client, 0, 0);
  }
  if (!font_) font_ = CreateDialogFont(kPageFontHeight);
  return font_ != nullptr;
}

bool CSettingsPageBase::PlaceDlgItem(DWORD layout_id, int item_id, bool show) {
  return PlaceDialogItem(hwnd_, archive_, layout_id, item_id, font_, show);
}

void CSettingsPageBase::MakeBar(UINT menu_id) {
  // The framework's holder, so the page's base owns whichever bar is current.
  ::CreateMenuBar(&menu_bar_, hwnd_, menu_id, false);
}

void CSettingsPageBase::DestroyBar() {
  delete menu_bar_;
  menu_bar_ = nullptr;
}

void CSettingsPageBase::StartTimer(UINT_PTR id, UINT period) {
  if (timer_) return;
  timer_ = SetTimer(id, period, nullptr);
}

void CSettingsPageBase::StopTimer() {
  if (!timer_) return;
  if (IsValid()) KillTimer(timer_);
  timer_ = 0;
}

void CSettingsPageBase::CloseSheet(WPARAM command) {
  if (sheet_->sheet) ::SendMessageW(sheet_->sheet, WM_COMMAND, command, 0);
}

void CSettingsPageBase::SetLabel(int item_id, UINT string_id) {
  WString text;
  CResourceLib::GetInstance()->LoadString(text, string_id);
  SetWindowTextW(GetDlgItem(item_id), text.GetString());
}

bool CSettingsPageBase::Relayout() {
  if (!FollowOrientation(&landscape_, &archive_)) return false;
  target_.archive = archive_;
  PlaceItems();
  InvalidateRect(nullptr, TRUE);
  UpdateWindow();
  return true;
}

LRESULT CSettingsPageBase::OnSettingChange(WPARAM what, LPARAM) {
  if (what == SETTINGCHANGE_RESET) Relayout();
  return 0;
}

BOOL CSettingsPageBase::OnApply() {
  if (sheet_->saved || sheet_->cancelled) return TRUE;
  return Save(true) ? TRUE : FALSE;
}
