/*
 * Runs the output settings page and the save and cancel steps it shares with the sheet's other
 * page. InitPage copies the application's working output settings into record_ and fills the boxes
 * from it; leaving the page or saving reads the boxes back into both. Saving then copies the
 * working records over the stored ones, and cancelling copies the stored ones back. Meanwhile a
 * timer and device messages both lead to TrackCard, which keeps the card's row in step with the
 * card.
 */
#include "app/shell/output_settings_page.h"

#include "app/shell/main_wnd.h"
#include "app/shell/settings_sheets.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT kOutputMenu = 127;
constexpr UINT kCardTimerPeriod = 1000;
// The two device places plus the card. TrackCard compares the box's row count with this to tell
// whether the card is listed, so it must change if FillSavePlaces adds another place.
constexpr LRESULT kPlacesWithCard = 3;

constexpr ChoiceRow kResolutions[] = {{0, 112}, {2, 114}, {3, 115}};

}  // namespace

void CommitOutputSheet() {
  OutputSheetState().saved = true;
  if (CMainWnd* app = GetAppGlobals()) {
    AppSettings& settings = app->settings();
    // From here on a cancel goes back to these values, not to those from before the save.
    settings.outputStored = settings.output;
    settings.photoStored = settings.photo;
  }
}

void RestoreOutputSheet() {
  // OnKillActive checks this flag when the page is left. Without it, the boxes would be read again
  // and overwrite the records restored below.
  OutputSheetState().cancelled = true;
  if (CMainWnd* app = GetAppGlobals()) {
    AppSettings& settings = app->settings();
    settings.output = settings.outputStored;
    settings.photo = settings.photoStored;
  }
}

constinit const MsgEntry COutputSettingsPage::kEntries[] = {
    MsgBegin(),
    MSG_COMMAND(kCommandSave, &COutputSettingsPage::OnSaveCommand),
    MSG_COMMAND(kCommandCancel, &COutputSettingsPage::OnCancelCommand),
    MSG_MESSAGE(WM_DEVICECHANGE, &COutputSettingsPage::OnDeviceChange),
    MSG_MESSAGE(WM_TIMER, &COutputSettingsPage::OnTimer),
    MsgEnd(),
};
constinit const MsgMap COutputSettingsPage::kMessageMap = {&CSettingsPageBase::kMessageMap,
                                                           COutputSettingsPage::kEntries};

COutputSheetPage::COutputSheetPage(UINT template_id, UINT title_id, UIPack* archive,
                                   UINT menu_id, WPARAM close_command)
    : CSettingsPageBase(template_id, title_id, archive, &OutputSheetState()),
      menu_id_(menu_id),
      close_command_(close_command) {}

BOOL COutputSheetPage::OnSetActive() {
  MakeBar(menu_id_);
  return TRUE;
}

BOOL COutputSheetPage::OnKillActive() {
  if (!sheet_->cancelled) ReadSelections();
  DestroyBar();
  return TRUE;
}

bool COutputSheetPage::Save(bool from_apply) {
  // Must come before the commit, which copies the working record that this call updates.
  ReadSelections();
  CommitOutputSheet();
  // When called from apply, the page leaves closing the sheet to its caller.
  if (!from_apply) CloseSheet(close_command_);
  return true;
}

void COutputSheetPage::Cancel(bool from_apply) {
  RestoreOutputSheet();
  if (!from_apply) CloseSheet(close_command_);
}

COutputSettingsPage::COutputSettingsPage(UIPack* archive)
    : COutputSheetPage(kTemplate, kTitle, archive, kOutputMenu, IDOK) {}

const MsgMap* COutputSettingsPage::GetMessageMap() const { return &kMessageMap; }

bool COutputSettingsPage::PlaceItems() {
  // The first item that cannot be placed ends the chain, and the later ones are not tried.
  return PlaceDlgItem(UIPackId("6040"), 1009, true) && PlaceDlgItem(UIPackId("4040"), 1006, true) &&
         PlaceDlgItem(UIPackId("3040"), kSavePlaceBox, true) &&
         PlaceDlgItem(UIPackId("1040"), kResolutionBox, true);
}

void COutputSettingsPage::InitPage() {
  InitCommon(true);
  PlaceItems();
  SetLabel(1006, 118);  // "Resolution"
  SetLabel(1009, 121);  // "Save in"
  MakeBar(kOutputMenu);
  StartTimer(kCardTimer, kCardTimerPeriod);
  // Loaded before the two fills below, which select their rows by its values.
  if (CMainWnd* app = GetAppGlobals()) record_ = app->settings().output;
  FillSavePlaces();
  FillChoices(GetDlgItem(kResolutionBox), kResolutions, 3, int32_t(record_.resolution));
}

void COutputSettingsPage::FillSavePlaces() {
  WString inner;
  WCHAR name[MAX_PATH] = {};
  // Offers 518 of the 520 zeroed bytes, so the last character stays zero even if the stored value
  // has no terminator.
  DWORD size = sizeof(name) - sizeof(WCHAR);
  if (RegGetValue(u"System\\State\\Zuzudiz\\SDCARD", u"InStorageFolder", name, &size,
                  HKEY_LOCAL_MACHINE))
    inner = name;
  HWND box = GetDlgItem(kSavePlaceBox);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  // Added even when the registry gave no name, because the row positions and the count in
  // TrackCard rely on it.
  AddChoice(box, inner.GetString(), kSaveDevice1);
  WString text;
  CResourceLib::GetInstance()->LoadString(text, kStringDeviceName);
  AddChoice(box, text.GetString(), kSaveDevice2);
  // The card goes last, at row 2, which is the row TrackCard deletes.
  if (FindStorageFolder(false, nullptr)) {
    CResourceLib::GetInstance()->LoadString(text, kStringCardName);
    AddChoice(box, text.GetString(), kSaveCard);
  }
  SelectChoice(box, int32_t(record_.saveTo));
}

void COutputSettingsPage::TrackCard(bool present) {
  HWND box = GetDlgItem(kSavePlaceBox);
  const LRESULT count = SendMessageW(box, CB_GETCOUNT, 0, 0);
  // The timer and a device message may report the same card; the count makes the second report do
  // nothing.
  if (present && count < kPlacesWithCard) {
    SendMessageW(box, CB_SHOWDROPDOWN, FALSE, 0);
    WString text;
    CResourceLib::GetInstance()->LoadString(text, kStringCardName);
    AddChoice(box, text.GetString(), kSaveCard);
  } else if (!present && count == kPlacesWithCard) {
    SendMessageW(box, CB_SHOWDROPDOWN, FALSE, 0);
    SendMessageW(box, CB_DELETESTRING, 2, 0);
    // The first place is selected even if the second was chosen before. The records learn of it at
    // the next ReadSelections.
    SendMessageW(box, CB_SETCURSEL, 0, 0);
    InvalidateRect(nullptr, TRUE);
    UpdateWindow();
  }
}

LRESULT COutputSettingsPage::OnDeviceChange(WPARAM event, LPARAM) {
  if (event == DBT_DEVICEARRIVAL) TrackCard(true);
  else if (event == DBT_DEVICEREMOVECOMPLETE) TrackCard(false);
  return 0;
}

LRESULT COutputSettingsPage::OnTimer(WPARAM id, LPARAM) {
  if (id != kCardTimer) return 0;
  // One check per start: the timer looks once, a second after the page opens or becomes active,
  // and later changes come through OnDeviceChange.
  StopTimer();
  TrackCard(FindStorageFolder(false, nullptr));
  return 0;
}

BOOL COutputSettingsPage::OnSetActive() {
  // Starts the check again, so a card changed while the other page was showing is noticed.
  StartTimer(kCardTimer, kCardTimerPeriod);
  return COutputSheetPage::OnSetActive();
}

BOOL COutputSettingsPage::OnKillActive() {
  StopTimer();
  return COutputSheetPage::OnKillActive();
}

void COutputSettingsPage::ReadSelections() {
  record_.saveTo = uint32_t(SelectedChoice(GetDlgItem(kSavePlaceBox), int32_t(record_.saveTo)));
  record_.resolution =
      uint32_t(SelectedChoice(GetDlgItem(kResolutionBox), int32_t(record_.resolution)));
  // The whole record is written back, so anything in it without a box here returns as InitPage
  // loaded it.
  if (CMainWnd* app = GetAppGlobals()) app->settings().output = record_;
}
