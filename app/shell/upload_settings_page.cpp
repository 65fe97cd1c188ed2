// What the two upload pages share: Save and Cancel for the whole sheet, the checks, the input
// panel's timer and the vertical scrolling.
#include <aygshell.h>

#include <algorithm>
#include <vector>

#include "app/shell/settings_sheets.h"
#include "app/shell/upload_settings_page.h"
#include "framework/draw_util.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"

namespace {

// Passed to StartTimer when an edit takes the focus; the input panel rises only once this delay
// has run out.
constexpr UINT kUploadSipDelay = 500;
constexpr int kUploadScrollMargin = 20;
constexpr UINT kUploadWarningCaption = 189;
constexpr UINT kUploadIncomplete = 324;
constexpr UINT kUploadBadTitle = 325, kUploadBadDescription = 336, kUploadBadTags = 337;

bool IsBlankText(LPCWSTR text) {
  if (!text) return true;
  for (; *text; ++text)
    if (*text != u' ') return false;
  return true;
}

// Null and empty texts hold no bracket, so callers test for blank texts separately.
bool HasAngleBracket(LPCWSTR text) {
  for (; text && *text; ++text)
    if (*text == u'<' || *text == u'>') return true;
  return false;
}

}  // namespace

WString ScramblePassword(LPCWSTR password) {
  WString scrambled;
  ScrambleText(&scrambled, password, kPasswordSeed);
  return scrambled;
}

bool UnscramblePassword(LPCWSTR scrambled, WString* password) {
  return UnscrambleText(password, scrambled, kPasswordSeed);
}

// The buffer has one character more than the limit because GetWindowTextW counts the terminator: a
// limit of 20 needs 21. An empty item or a failed read gives an empty string.
WString TypedText(HWND item, int limit) {
  std::vector<WCHAR> buffer(size_t(limit) + 1);
  WString text;
  if (GetWindowTextW(item, buffer.data(), limit + 1) > 0) text = buffer.data();
  return text;
}

// The first text that fails decides the message, and for each text blankness is tested before
// brackets. A title "a<b" with an empty description gives 325, not 324, because the title is
// looked at first.
UINT CheckUploadTexts(LPCWSTR title, LPCWSTR description, LPCWSTR tags) {
  const LPCWSTR texts[] = {title, description, tags};
  const UINT messages[] = {kUploadBadTitle, kUploadBadDescription, kUploadBadTags};
  for (int i = 0; i < 3; ++i) {
    if (IsBlankText(texts[i])) return kUploadIncomplete;
    if (HasAngleBracket(texts[i])) return messages[i];
  }
  return 0;
}

UINT CheckUploadRecord(const SettingsRecordEx* record) {
  if (!record) return kUploadIncomplete;
  // This loop covers every text of the record, including those CheckUploadTexts is not given, such
  // as the category. Here a text only has to be non-empty; the test for spaces follows for three
  // of them.
  for (WCHAR* text : record->texts)
    if (!text || !*text) return kUploadIncomplete;
  return CheckUploadTexts(record->texts[kUploadTitle], record->texts[kUploadDescription],
                          record->texts[kUploadTags]);
}

UINT CheckLoginRecord(const SettingsRecord* record) {
  if (!record || IsBlankText(record->texts[kLoginUser])) return kUploadIncomplete;
  WString password;
  // The password is unscrambled first, so that blankness is judged on what the user typed and not
  // on its stored form. A text that does not unscramble counts as incomplete.
  if (!record->texts[kLoginPassword] ||
      !UnscramblePassword(record->texts[kLoginPassword], &password) ||
      IsBlankText(password.GetString()))
    return kUploadIncomplete;
  return 0;
}

constinit const MsgEntry CUploadPageBase::kEntries[] = {
    MsgBegin(),
    MSG_COMMAND(kCommandSave, &CUploadPageBase::OnSaveCommand),
    MSG_COMMAND(kCommandCancel, &CUploadPageBase::OnCancelCommand),
    MSG_MESSAGE(WM_KEYDOWN, &CUploadPageBase::OnKeyDown),
    MSG_MESSAGE(WM_VSCROLL, &CUploadPageBase::OnVScroll),
    MSG_MESSAGE(WM_TIMER, &CUploadPageBase::OnTimer),
    MsgEnd(),
};
constinit const MsgMap CUploadPageBase::kMessageMap = {&CSettingsPageBase::kMessageMap,
                                                       CUploadPageBase::kEntries};

CUploadPageBase::CUploadPageBase(UINT template_id, UINT title_id, UIPack* archive,
                                 DWORD lowest_record)
    : CSettingsPageBase(template_id, title_id, archive, &UploadSheetState()),
      lowest_record_(lowest_record) {}

const MsgMap* CUploadPageBase::GetMessageMap() const { return &kMessageMap; }

BOOL CUploadPageBase::OnSetActive() {
  MakeBar(kUploadMenu);
  UpdateScrollRange();
  return TRUE;
}

BOOL CUploadPageBase::OnKillActive() {
  // Leaving the page keeps its fields unchecked, which is how the other page's Save finds them in
  // the working records. After a cancel this must not happen: it would write the typed values over
  // the restored records.
  if (!sheet_->cancelled) ReadFields(false);
  StopTimer();
  DestroyBar();
  return TRUE;
}

LRESULT CUploadPageBase::OnSettingChange(WPARAM what, LPARAM) {
  if (what == SETTINGCHANGE_RESET) {
    if (IsSipVisible(nullptr)) HideSip(hwnd_);
    // The page goes back to the top before the items are laid out again, so that scroll_pos_ is 0
    // while they are placed; the range is measured last, against the new layout.
    ScrollTo(0);
    Relayout();
    UpdateScrollRange();
  } else if (what == SPI_SETSIPINFO) {
    UpdateScrollRange();
  }
  return 0;
}

LRESULT CUploadPageBase::OnKeyDown(WPARAM key, LPARAM) {
  if (key == VK_BACK) Cancel(false);
  return 0;
}

LRESULT CUploadPageBase::OnTimer(WPARAM id, LPARAM) {
  if (id != kSipTimer) return 0;
  // A window timer repeats until it is stopped, so it is ended here to raise the panel once per
  // focus change.
  StopTimer();
  if (!IsSipVisible(nullptr)) ShowSip();
  return 0;
}

void CUploadPageBase::OnEditFocus() { StartTimer(kSipTimer, kUploadSipDelay); }

// Both pages must pass before anything is committed. This page's fields reach the working record
// first, then the other page's record is checked; a failure there leaves this page's values in the
// working record, uncommitted, with the sheet open and `saved` false.
bool CUploadPageBase::Save(bool from_apply) {
  if (IsSipVisible(nullptr)) HideSip(hwnd_);
  if (!menu_bar_) MakeBar(kUploadMenu);
  sheet_->saved = false;
  UINT failure = ReadFields(true);
  if (!failure) failure = CheckOtherRecord();
  if (failure) {
    ShowMessageBox(hwnd_, failure, kUploadWarningCaption, MB_OK);
    return false;
  }
  sheet_->saved = true;
  CommitUploadRecords(GetUploadRecords());
  if (!from_apply) CloseSheet(IDOK);
  return true;
}

void CUploadPageBase::Cancel(bool from_apply) {
  if (IsSipVisible(nullptr)) HideSip(hwnd_);
  // Set before the sheet closes, because OnKillActive looks at it to decide whether to store the
  // fields.
  sheet_->cancelled = true;
  RestoreUploadRecords(GetUploadRecords());
  if (!from_apply) CloseSheet(IDOK);
}

void CUploadPageBase::InitScrolling() {
  // The page gains its scroll bar and keeps the rest of its style: it stays the shown child of
  // its sheet.
  SetWindowLongW(hwnd_, GWL_STYLE, GetWindowLongW(hwnd_, GWL_STYLE) | WS_VSCROLL);
  scroll_pos_ = 0;
}

int CUploadPageBase::ScrollMax() const {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
  // The scroll bar itself holds the range, so there is no second copy to keep in step; without a
  // bar the range is 0.
  if (!GetScrollInfo(hwnd_, SB_VERT, &info)) return 0;
  return info.nMax;
}

void CUploadPageBase::UpdateScrollRange() {
  RECT lowest_place, client{};
  if (!GetArchiveRect(archive_, lowest_record_, &lowest_place) || !GetClientRect(&client)) return;
  const int lowest = lowest_place.bottom;
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
  if (client.bottom >= lowest) {
    // Everything fits, so the page returns to the top before the range becomes 0 to 0; otherwise
    // its items would stay shifted with no way to scroll back.
    ScrollTo(0);
    SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
    return;
  }
  // With the lowest item ending at 400 and a client height of 268, the range is 400 - 268 + 20 =
  // 152, which leaves a margin of 20 below that item at the end.
  info.nMax = lowest - client.bottom + kUploadScrollMargin;
  SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
  // A taller client area shortens the range; a position beyond the new end is pulled back to it,
  // any other is kept.
  if (scroll_pos_ > info.nMax) ScrollTo(info.nMax);
}

void CUploadPageBase::ScrollTo(int pos) {
  if (pos == scroll_pos_) return;
  // The child items move with the page by the old position minus the new: going from 0 to 40
  // shifts them by -40, that is upwards. scroll_pos_ must change only together with this shift, or
  // later moves would start from a wrong offset.
  ScrollWindowEx(hwnd_, 0, scroll_pos_ - pos, nullptr, nullptr, nullptr, nullptr,
                 SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  scroll_pos_ = pos;
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
}

LRESULT CUploadPageBase::OnVScroll(WPARAM request, LPARAM) {
  const int range = ScrollMax();
  // The thumb position is the high word read as signed, so values above 32767 turn negative and
  // are refused, as are those past the range.
  const int thumb = int16_t(HIWORD(request));
  if (thumb < 0 || thumb > range) return 0;
  int pos = scroll_pos_;
  switch (LOWORD(request)) {
    case SB_LINEUP:
      // Steps are shares of the range: for 152, a line is 30 and a page is 76.
      pos -= range / 5;
      break;
    case SB_LINEDOWN:
      pos += range / 5;
      break;
    case SB_PAGEUP:
      pos -= range / 2;
      break;
    case SB_PAGEDOWN:
      pos += range / 2;
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      pos = thumb;
      break;
    default:
      return 0;
  }
  // Steps may overshoot either end, for example 140 + 30 = 170 with a range of 152, which becomes
  // 152.
  ScrollTo(std::clamp(pos, 0, range));
  return 0;
}
