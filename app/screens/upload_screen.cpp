/*
 * Shows a movie's name, folder, size and still picture and sends the movie through the shared
 * upload session. StartUpload checks the settings, prepares the session and asks for a network
 * connection; the connection's report comes back as a window message and starts the session, whose
 * own reports then move the bar and the status text until it ends or fails. under_way_ marks the
 * time between, and connection reports outside it are ignored. ResetUpload brings everything back
 * to idle. Create has to succeed first, as it makes the connection and reads the file name that
 * StartUpload uses.
 */
#include "app/screens/upload_screen.h"

#include <pm.h>

#include <algorithm>
#include <new>
#include <utility>

#include "app/screens/preview_screen_drawing.h"
#include "app/screens/upload_screen_movie.h"
#include "app/shell/main_wnd.h"
#include "app/shell/network_connection.h"
#include "app/shell/screen_host.h"
#include "app/shell/settings_sheets.h"
#include "app/shell/upload_session.h"
#include "framework/basewnd.h"
#include "framework/command_bar.h"
#include "framework/framework.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

// The status line as it is painted. It is global and outlives the screen object, so Create clears
// it.
WCHAR UploadStatusText[kUploadStatusChars] = {};

namespace {

// Layout records.
constexpr DWORD kUploadPictureRecord = UIPackId("5034");
constexpr DWORD kUploadBarRecord = UIPackId("8034");
constexpr DWORD kUploadBarAwayRecord = UIPackId("4213");  // where the bar goes when the screen leaves
constexpr DWORD kUploadLandscapeFill = UIPackId("6034");
constexpr DWORD kUploadPortraitFill = UIPackId("5060");
constexpr DWORD kUploadNameRecord = UIPackId("0134");
constexpr DWORD kUploadFolderRecord = UIPackId("9034");
constexpr DWORD kUploadStatusRecord = UIPackId("1060");
constexpr DWORD kUploadSizeRecord = UIPackId("0114");
constexpr DWORD kUploadPanelRecord = UIPackId("4150");
constexpr DWORD kUploadLandscapePanelRecord = UIPackId("7034");

// Resource strings.
constexpr UINT kUploadStrWarning = 189;
constexpr UINT kUploadStrFileName = 196;
constexpr UINT kUploadStrFilePath = 197;
constexpr UINT kUploadStrUploading = 306;
constexpr UINT kUploadStrComplete = 308;
constexpr UINT kUploadStrLoginInvalid = 310;
constexpr UINT kUploadStrConnectError = 311;
constexpr UINT kUploadStrSize = 312;
constexpr UINT kUploadStrCompleteSettings = 324;
constexpr UINT kUploadStrStarting = 329;

// The most points that reports of 0 percent can add to the bar, so that it moves before any data
// is sent.
constexpr int32_t kUploadSignInPoints = 10;
constexpr uint32_t kUploadPreviewScreen[3] = {0, 4, 14};  // by mode
constexpr UINT kUploadFileTextFormat = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
constexpr UINT kUploadStatusFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

void ShowUploadSheet(HWND owner, UIPack* archive) { ShowUploadSettingsSheet(owner, archive); }

// Kept in a pointer so that SetUploadOptionsSheet can exchange it. With null, ShowUploadOptions
// opens no sheet.
UploadOptionsSheet g_upload_options_sheet = ShowUploadSheet;

// Returns by value. Callers that use GetString() on the result do so within one expression,
// because the pointer ends with the temporary.
WString UploadResourceText(UINT id) {
  WString text;
  CResourceLib::GetInstance()->LoadString(text, id);
  return text;
}

// Cuts the text to fit and always ends it with a zero: with a capacity of 4, "abcde" becomes
// "abc". A null text gives an empty one. The capacity must be at least 1.
void CopyUploadText(WCHAR* target, size_t capacity, const WCHAR* text) {
  size_t i = 0;
  for (; text && text[i] && i + 1 < capacity; ++i) target[i] = text[i];
  target[i] = 0;
}

// Every text of the upload settings there and fit to send, the account's password checked in
// clear, and a network chosen.
bool UploadSettingsComplete(const UploadSettings& settings) {
  // A destination whose first field is zero counts as no network chosen.
  if (!settings.account || !settings.video || settings.destination.Data1 == 0) return false;
  WString video[5];
  const WString* texts[5];
  for (int i = 0; i < 5; ++i) {
    // A missing text must be caught before it is copied into a string.
    if (!settings.video->texts[i]) return false;
    video[i] = settings.video->texts[i];
    texts[i] = &video[i];
  }
  int field = 0;
  if (FindFieldWithAngleBrackets(texts, &field) != 1) return false;
  WString pair[2];
  // The null tests come first because the password is unscrambled in the same condition.
  // IsValidNamePair must see the clear text, not the stored form.
  if (!settings.account->texts[0] || !settings.account->texts[1] ||
      !UnscrambleText(&pair[1], settings.account->texts[1], CUploadSession::kPasswordSeed))
    return false;
  pair[0] = settings.account->texts[0];
  return IsValidNamePair(pair);
}

}  // namespace

// Returns the sheet that was set before, so that a caller can put it back.
UploadOptionsSheet SetUploadOptionsSheet(UploadOptionsSheet sheet) {
  return std::exchange(g_upload_options_sheet, sheet);
}

// Turns the session's percent into the one shown. Each report of 0 adds a point, up to ten, and
// the real percent then fills nine tenths on top: with 10 points, 50 percent shows 10 + 50 - 5 =
// 55. The counter belongs to the caller and must be zeroed before a new upload.
int32_t UploadShownPercent(int32_t* step_counter, int32_t percent) {
  if (percent == 0) {
    if (*step_counter < kUploadSignInPoints) ++*step_counter;
    return *step_counter;
  }
  if (percent >= 100) return 100;
  return std::min(*step_counter + percent - percent / 10, 100);
}

// Picks the largest unit that gives at least 1: 500 is shown as 500.00B, 1536 as 1.50KB and
// 1572864 as 1.50MB.
void FormatUploadSize(uint32_t bytes, const WCHAR* label, WCHAR* out, size_t capacity) {
  float size = static_cast<float>(bytes);
  const WCHAR* unit = u"B";
  if (bytes >= 0x100000u) {
    size *= 1.0f / 1048576.0f;
    unit = u"MB";
  } else if (bytes >= 1024u) {
    size *= 1.0f / 1024.0f;
    unit = u"KB";
  }
  _snwprintf(out, capacity, u"%s%0.2f%s", label ? label : u"", static_cast<double>(size), unit);
  // _snwprintf writes no terminator when the text fills the buffer, so the last place is set by
  // hand.
  out[capacity - 1] = 0;
}

// Mode 1 gets screen number 21, every other mode 22; GoBack and OpenPreview send this number
// along.
CUploadScreen::CUploadScreen(CBaseWnd* owner, CEngineFacade* engine, int, int mode)
    : CScreen(mode == 1 ? 21 : 22, owner, engine),
      link_(MakeEditingWindowLink(owner, mode)),
      mode_(mode) {}

CUploadScreen::~CUploadScreen() {
  // No report may reach a screen that is gone.
  CUploadSession& session = TheUploadSession();
  // The session is shared and lives on, holding this object as its cookie, so it is closed and its
  // callback removed before the members are freed.
  session.Close();
  session.SetReportCallback(nullptr, nullptr);
  delete menu_bar_;
  delete[] picture_;
  if (font_) DeleteObject(font_);
  StopKeepAwake();
  delete connection_;  // ends its watch and releases the connection
}

bool CUploadScreen::Record(DWORD id, RECT* rect) const {
  return LayoutRecordRect(archive_, id, rect);
}

MRESULT CUploadScreen::Create() {
  owner_window_ = owner_ ? owner_->GetHwnd() : nullptr;
  CreateMenuBar(&menu_bar_, owner_window_, kUploadMenu, true);
  // A connection from an earlier Create is kept and used again.
  if (!connection_) {
    connection_ = new (std::nothrow) CPostingNetConnection;
    if (!connection_) return 0x80065;
  }
  if (!link_) return kScreenNoAnswer;
  CMainWnd* state = GetAppGlobals();
  // With a screen to return to, the movie is the last saved file; otherwise it is the one the
  // owner has open. A null path leaves the name empty.
  CopyUploadText(file_name_, MAX_PATH,
           return_screen_ != 0 ? (state ? state->last_saved_file() : nullptr) : link_->OwnMovie());

  if (!ReadUploadMovieSize(engine_, file_name_, &file_size_)) return kScreenNoAnswer;

  progress_ = link_->ProgressBar();
  archive_ = link_->archive();
  RECT rect;
  if (progress_ && Record(kUploadBarRecord, &rect)) progress_->SetRect(&rect, FALSE);
  // Without the picture's record (or its buffer) the screen shows what it can.
  if (!SizePicture()) return 0;
  TakeStillPicture();
  if (font_) DeleteObject(font_);
  font_ = MakeScreenFont(link_->FontFace(), link_->FontSize());
  if (!font_) return kScreenNoAnswer;
  percent_ = std::min(percent_, 100);
  if (progress_) {
    progress_->SetRange(0, 100, FALSE);
    progress_->SetPos(0, FALSE);
    // Progress is shown by the thumb's length, with its position held at 0, so a length of zero is
    // an empty bar.
    progress_->SetThumbLength(0);
  }
  UploadStatusText[0] = 0;
  // No redraw is asked for here, since the whole window is painted just below.
  ResetUpload(FALSE);
  if (owner_window_) {
    InvalidateRect(owner_window_, nullptr, FALSE);
    UpdateWindow(owner_window_);
  }
  return 0;
}

MRESULT CUploadScreen::Leave() {
  under_way_ = false;
  // The upload ends before the layout is consulted, so it stops even when the bar's record is
  // missing.
  TheUploadSession().Close();
  step_counter_ = 0;
  RECT rect;
  if (!Record(kUploadBarAwayRecord, &rect)) return kScreenNoAnswer;
  if (progress_) progress_->SetRect(&rect, FALSE);
  return 1;
}

// ---- Painting ----

MRESULT CUploadScreen::Paint(HDC dc, PAINTSTRUCT* paint) {
  // The black ground goes first, because everything after it is drawn on top.
  FillRecordBlack(dc, archive_, IsLandscape() ? kUploadLandscapeFill : kUploadPortraitFill,
                  paint ? &paint->rcPaint : nullptr);
  if (link_) link_->DrawTitle(dc, id_);
  DrawFileTexts(dc);
  DrawStatusText(dc);
  DrawSizeText(dc);
  Draw24BitPicture(dc, picture_rect_.left, picture_rect_.top,
                   picture_rect_.right - picture_rect_.left,
                   picture_rect_.bottom - picture_rect_.top, picture_);
  return 0;
}

void CUploadScreen::DrawFileTexts(HDC dc) {
  WString folder, name, extension;
  SplitFileName(file_name_, &folder, &name, &extension);
  const COLORREF color = IsLandscape() ? RGB(0, 0, 0) : RGB(255, 255, 255);
  WString line;
  // The temporary strings live until Format returns, which is as long as their pointers are
  // needed.
  line.Format(u"%s%s%s", UploadResourceText(kUploadStrFileName).GetString(), name.GetString(),
              extension.GetString());
  // If the name cannot be drawn, the folder line is left out too.
  if (!DrawRecordText(dc, archive_, kUploadNameRecord, line.GetString(), font_, color,
                      kUploadFileTextFormat))
    return;
  line.Format(u"%s%s", UploadResourceText(kUploadStrFilePath).GetString(), folder.GetString());
  DrawRecordText(dc, archive_, kUploadFolderRecord, line.GetString(), font_, color,
                 kUploadFileTextFormat);
}

void CUploadScreen::DrawStatusText(HDC dc) {
  DrawRecordText(dc, archive_, kUploadStatusRecord, UploadStatusText, font_, RGB(0, 0, 0),
                 kUploadStatusFormat);
}

void CUploadScreen::DrawSizeText(HDC dc) {
  WCHAR line[64];
  // A label too long for the 64 characters is cut, not written past the end.
  FormatUploadSize(file_size_, UploadResourceText(kUploadStrSize).GetString(), line, 64);
  DrawRecordText(dc, archive_, kUploadSizeRecord, line, font_, RGB(0, 0, 0),
                 kUploadFileTextFormat | (IsLandscape() ? DT_RIGHT : 0));
}

// ---- Commands and notices ----

MRESULT CUploadScreen::OnCommand(WPARAM wparam, LPARAM) {
  switch (LOWORD(wparam)) {
    case IDOK:
    case kCmdUploadCancel:
      GoBack();
      break;
    case kCmdUpload:
      return StartUpload();
    case kCmdUploadOptions:
      ShowUploadOptions();
      break;
    case kCmdUploadPreview:
      OpenPreview();
      break;
    default:
      break;
  }
  return -1;
}

MRESULT CUploadScreen::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgConnectionReport:
      OnConnectionReport(wparam, lparam);
      return 0;
    case kMsgUploadBattery:
      if (wparam == 4) TheUploadSession().Close();
      return -1;
    case kMsgUploadKeypadSleep:
    case kMsgUploadDeviceNotice:
      // The upload is stopped here and now, while GoBack only posts a message that is handled
      // later.
      ResetUpload(FALSE);
      GoBack();
      return 1;
    case WM_TIMER:
      if (keep_awake_timer_ && wparam == keep_awake_timer_) {
        // The timer is stopped and set anew at every tick, with the system's idle count reset in
        // between, so that the device does not go to sleep during a long upload.
        KillTimer(owner_window_, keep_awake_timer_);
        keep_awake_timer_ = 0;
        SystemIdleTimerReset();
        StartKeepAwake();
      }
      return -1;
    default:
      return -1;
  }
}

void CUploadScreen::OnLayoutChanged() {
  CMainWnd* state = GetAppGlobals();
  // The archive is renewed first, because all the rectangles below are read from it.
  if (state) archive_ = state->archive();
  RECT rect;
  if (progress_ && Record(kUploadBarRecord, &rect)) progress_->SetRect(&rect, FALSE);
  if (!SizePicture()) return;
  TakeStillPicture();
  // The track may have a new length, so the thumb is worked out again from the percent: 40 percent
  // of a track of 250 is 100.
  if (progress_) progress_->SetThumbLength(progress_->GetTrackLength() * percent_ / 100);
}

MRESULT CUploadScreen::StartUpload() {
  UploadSettings settings;
  if (!GetUploadSettings(&settings) || !UploadSettingsComplete(settings)) {
    ShowMessageBox(owner_window_, kUploadStrCompleteSettings, kUploadStrWarning, 0);
    return -1;
  }
  CUploadSession& session = TheUploadSession();
  // Set before the connection is asked for, because OnConnectionReport drops reports while it is
  // false.
  under_way_ = true;
  session.Init(settings.account, settings.video);
  session.SetFilePath(file_name_);
  // The settings, file and callback must all be in place before StartConnection, since the
  // connection's report starts the session.
  session.SetReportCallback(SessionReport, this);
  StartConnection(settings.destination);
  SetStatusText(kUploadStrStarting);
  RECT rect;
  if (!Record(kUploadStatusRecord, &rect)) return 0;
  if (progress_) {
    progress_->SetRange(0, 100, TRUE);
    progress_->SetPos(0, TRUE);
    progress_->SetThumbLength(0);
  }
  InvalidateRecord(kUploadStatusRecord, true);
  return -1;
}

void CUploadScreen::StartConnection(const GUID& destination) {
  if (connection_->IsConnected(destination)) {
    // An existing connection is reported by the same message as a new one. Being posted, it is
    // handled only after StartUpload has returned.
    PostMessageW(owner_window_, kMsgConnectionReport, 0, kNetConnected);
    return;
  }
  connection_->SetReportTarget(owner_window_, kMsgConnectionReport);
  connection_->Start(destination);
}

void CUploadScreen::OnConnectionReport(WPARAM, LPARAM lparam) {
  // A connection that comes, drops or fails after the upload ended or was abandoned changes
  // nothing: it must neither start a closed session nor overwrite the outcome shown.
  if (!under_way_) return;
  switch (lparam) {
    case kNetConnected:
      TheUploadSession().Start();
      // The button stays grayed while the session runs, so that a second upload is not started
      // over the first.
      SetUploadButton(TBSTATE_INDETERMINATE);
      if (!keep_awake_timer_) StartKeepAwake();
      break;
    case kNetDisconnected:
    case kNetFailed:
      StopKeepAwake();
      SystemIdleTimerReset();
      SetStatusText(kUploadStrConnectError);
      InvalidateRecord(kUploadStatusRecord, true);
      // The outcome is now on the screen; clearing the flag keeps later reports from replacing it.
      under_way_ = false;
      break;
    default:
      break;
  }
}

void CUploadScreen::SessionReport(void* cookie, int32_t step, int32_t percent, int32_t failed) {
  // The cookie is the screen that StartUpload gave to SetReportCallback.
  static_cast<CUploadScreen*>(cookie)->OnSessionReport(step, percent, failed);
}

// Shows one report of the session and, on failure or at 100 percent, cleans up after the upload.
void CUploadScreen::OnSessionReport(int32_t step, int32_t percent, int32_t failed) {
  const int32_t shown = UploadShownPercent(&step_counter_, percent);
  FormatStatus(step, shown, failed);
  percent_ = std::min(shown, 100);
  ShowProgress(TRUE);
  // The session's own percent decides the end, not the shown one, which contains the counter's
  // points.
  if (!failed && percent != 100) return;
  under_way_ = false;
  TheUploadSession().Close();
  // The next upload must begin its points from zero again.
  step_counter_ = 0;
  // After a success the button stays grayed; opening the options enables it again.
  if (failed) SetUploadButton(TBSTATE_ENABLED);
  StopKeepAwake();
  SystemIdleTimerReset();
}

void CUploadScreen::FormatStatus(int32_t step, int32_t shown, int32_t failed) {
  if (failed) {
    // A failure in the token step is shown as an invalid login, a failure in another step as a
    // connection error.
    SetStatusText(step == MYTUBE_STEP_AUTHTOKEN ? kUploadStrLoginInvalid : kUploadStrConnectError);
  } else if (shown <= 0) {
    CopyUploadText(UploadStatusText, kUploadStatusChars, u" ");
  } else if (shown < 100) {
    _snwprintf(UploadStatusText, kUploadStatusChars, u"%s%ld%%",
               UploadResourceText(kUploadStrUploading).GetString(), static_cast<long>(shown));
    UploadStatusText[kUploadStatusChars - 1] = 0;
  } else {
    SetStatusText(kUploadStrComplete);
  }
}

void CUploadScreen::ShowProgress(BOOL redraw) {
  if (progress_) {
    // The product is formed before the division so that the whole-number result keeps its
    // precision: 250 * 55 / 100 = 137.
    progress_->SetThumbLength(progress_->GetTrackLength() * percent_ / 100);
    progress_->SetPos(0, redraw);
  }
  if (!redraw) return;
  InvalidateRecord(kUploadPanelRecord, false);
  if (IsLandscape()) InvalidateRecord(kUploadLandscapePanelRecord, false);
}

// Stops a running upload and empties the status and the bar. Without redraw only the state
// changes, for callers that leave the screen or repaint it themselves. It may also be called when
// nothing is running.
void CUploadScreen::ResetUpload(BOOL redraw) {
  under_way_ = false;
  StopKeepAwake();
  TheUploadSession().Close();
  step_counter_ = 0;
  CopyUploadText(UploadStatusText, kUploadStatusChars, u" ");
  if (redraw) {
    RECT rect;
    if (!Record(kUploadStatusRecord, &rect)) return;
    InvalidateRecord(kUploadStatusRecord, false);
  }
  percent_ = 0;
  ShowProgress(redraw);
}

void CUploadScreen::SetStatusText(UINT string_id) {
  CopyUploadText(UploadStatusText, kUploadStatusChars, UploadResourceText(string_id).GetString());
}

// The message is posted, so the handler that called this finishes before the owner switches or
// closes.
int CUploadScreen::GoBack() {
  if (return_screen_)
    PostMessageW(owner_window_, kMsgSwitchScreen, return_screen_, id_);
  else
    PostMessageW(owner_window_, kMsgOwnerCloseRequest, 0, 0);
  return 1;
}

void CUploadScreen::OpenPreview() {
  // The upload does not go on behind the preview; coming back, the user starts it anew.
  ResetUpload(FALSE);
  PostMessageW(owner_window_, kMsgSwitchScreen, kUploadPreviewScreen[mode_ == 1 ? 1 : 2], id_);
}

void CUploadScreen::ShowUploadOptions() {
  // A running upload is ended before its settings can be edited. The button, which that upload may
  // have grayed, is enabled once the sheet is closed.
  ResetUpload(TRUE);
  if (g_upload_options_sheet) g_upload_options_sheet(owner_window_, archive_);
  SetUploadButton(TBSTATE_ENABLED);
}

void CUploadScreen::SetUploadButton(BYTE state) {
  if (menu_bar_) SetMenuBarButton(menu_bar_->GetHwnd(), kCmdUpload, state);
}

void CUploadScreen::StartKeepAwake() {
  if (owner_window_)
    keep_awake_timer_ = SetTimer(owner_window_, kUploadKeepAwakeTimer, kUploadKeepAwakeMs, nullptr);
}

void CUploadScreen::StopKeepAwake() {
  // Callers need not know whether a timer runs; with none this does nothing.
  if (!keep_awake_timer_) return;
  KillTimer(owner_window_, keep_awake_timer_);
  keep_awake_timer_ = 0;
}

void CUploadScreen::InvalidateRecord(DWORD record, bool update) {
  RECT rect;
  if (!owner_window_ || !Record(record, &rect)) return;
  InvalidateRect(owner_window_, &rect, FALSE);
  // With update the owner paints before this returns, so a new status shows at once and does not
  // wait for the next paint message.
  if (update) UpdateWindow(owner_window_);
}

// ---- The still picture ----

bool CUploadScreen::SizePicture() {
  RECT rect;
  if (!Record(kUploadPictureRecord, &rect)) return false;
  // A reversed rectangle counts as empty; a negative size would turn into a huge unsigned one
  // below.
  const int width = std::max<int>(rect.right - rect.left, 0);
  const int height = std::max<int>(rect.bottom - rect.top, 0);
  const uint32_t bytes = uint32_t(Rgb24Pitch(width)) * uint32_t(height);
  picture_rect_ = rect;
  // The buffer only grows. A smaller picture after a layout change reuses it, so picture_bytes_ is
  // its capacity and may be more than the picture needs.
  if (!picture_ || bytes > picture_bytes_) {
    delete[] picture_;
    // At least one byte is asked for, so that null means only a failed allocation. The parentheses
    // zero the pixels, which leaves the picture black until a still is taken.
    picture_ = new (std::nothrow) uint8_t[bytes ? bytes : 1]();
    picture_bytes_ = picture_ ? bytes : 0;
    if (!picture_) return false;
  }
  return true;
}

void CUploadScreen::TakeStillPicture() {
  // Needs the rectangle and buffer from a successful SizePicture, so both callers return early
  // when that fails.
  TakeUploadStillPicture(engine_, picture_, picture_bytes_, picture_rect_.right - picture_rect_.left,
                         picture_rect_.bottom - picture_rect_.top);
}
