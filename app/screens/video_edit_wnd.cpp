// The video edit window's message table, its relay of input and notices to the current screen,
// the screen switch with its panels, and the player operations the screens share.
#include "app/screens/video_edit_wnd.h"

#include <pm.h>

#include <cstdlib>

#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "engine/clips/clip_item.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/wstring.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT_PTR kKeepAwakeTimer = 5;
constexpr UINT kKeepAwakeMs = 30000;
constexpr UINT kStringNoFocusPause = 346;  // "true": losing the focus does not pause
constexpr UINT kStringExitCaption = 186;   // "Exit"
constexpr UINT kStringSaveFirst = 187;     // "Save before exiting?"
constexpr UINT kCommandCancel = 40041;
constexpr UINT kMsgBatteryNotice = WM_USER + 0x11C;
constexpr WPARAM kBatteryLowNotice = 4;
constexpr UINT kMsgKeypadSleep = WM_USER + 0x11F;
constexpr UINT kMsgCameraWorking = WM_USER + 0x120;
constexpr UINT kMsgCameraAlarm = WM_USER + 0x121;
constexpr UINT kMsgNewMessage = WM_USER + 0x122;
constexpr DWORD kCtrlReturnToUpload = 561;

bool IsToolScreen(uint32_t id) {
  return id == kScreenTrim || id == kScreenAudioDubbing || id == kScreenLiveDubbing ||
         id == kScreenFrameGrab || id == kScreenSubtitle;
}

// The screens that run something the window must not interrupt.
bool IsBusyScreen(uint32_t id) {
  return id == kScreenVideoSave || id == kScreenLiveDubbing || id == kScreenVideoUpload;
}

// The tab buttons of a tool: the normal one, and the selected one right after it.
DWORD TabButtonOf(uint32_t id) {
  switch (id) {
    case kScreenTrim: return 200;
    case kScreenAudioDubbing: return 202;
    case kScreenLiveDubbing: return 204;
    case kScreenFrameGrab: return 206;
    case kScreenSubtitle: return 208;
    // 0 means the screen has no tab; HighlightTab then selects none.
    default: return 0;
  }
}

}  // namespace

// kPanelCount stands for "no panel". panel() answers null for it, so ShowPanel does nothing when
// the previous screen was 0 or has no panel.
VideoEditPanel PanelOfScreen(uint32_t id) {
  switch (id) {
    case kScreenTrim: return kPanelTrim;
    case kScreenAudioDubbing: return kPanelAudioDubbing;
    case kScreenVideoPreview: return kPanelPlayback;
    case kScreenVideoSave: return kPanelSave;
    case kScreenLiveDubbing: return kPanelLiveDubbing;
    case kScreenFrameGrab: return kPanelFrameGrab;
    case kScreenSubtitle: return kPanelSubtitle;
    case kScreenVideoUpload: return kPanelUpload;
    default: return kPanelCount;
  }
}

constinit const MsgEntry CVideoEditWnd::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_SETFOCUS, &CVideoEditWnd::OnSetFocus),
    MSG_MESSAGE(WM_LBUTTONDOWN, &CVideoEditWnd::OnPenDown),
    MSG_MESSAGE(WM_LBUTTONUP, &CVideoEditWnd::OnPenUp),
    MSG_MESSAGE(WM_MOUSEMOVE, &CVideoEditWnd::OnPenMove),
    MSG_MESSAGE(WM_KEYDOWN, &CVideoEditWnd::OnKey),
    MSG_MESSAGE(WM_KEYUP, &CVideoEditWnd::ReturnZero),
    MSG_MESSAGE(WM_CANCELMODE, &CVideoEditWnd::ReturnZero),
    MSG_MESSAGE(WM_ERASEBKGND, &CVideoEditWnd::AlwaysTrue),
    MSG_MESSAGE(WM_KILLFOCUS, &CVideoEditWnd::OnKillFocus),
    MSG_MESSAGE(WM_SETTINGCHANGE, &CVideoEditWnd::OnSettingChange),
    MSG_MESSAGE(WM_INITMENUPOPUP, &CVideoEditWnd::OnMenuPopup),
    MSG_MESSAGE(WM_TIMER, &CVideoEditWnd::OnTimer),
    MSG_MESSAGE(kMsgSwitchScreen, &CVideoEditWnd::OnSwitchScreen),
    MSG_MESSAGE(kMsgCloseStoryboardClip, &CVideoEditWnd::OnCloseClip),
    MSG_MESSAGE(kMsgCloseRequest, &CVideoEditWnd::OnCloseRequest),
    MSG_MESSAGE(kMsgStartPreview, &CVideoEditWnd::OnStartPreview),
    MSG_MESSAGE(kMsgControlNotice, &CVideoEditWnd::OnControlNotice),
    MSG_MESSAGE(kMsgBarNotice, &CVideoEditWnd::OnBarNotice),
    MsgEnd(),
};
constinit const MsgMap CVideoEditWnd::kMessageMap = {&CBaseWnd::kMessageMap,
                                                      CVideoEditWnd::kEntries};

const MsgMap* CVideoEditWnd::GetMessageMap() const { return &kMessageMap; }

CVideoEditWnd::CVideoEditWnd(CMainWnd* owner, const WCHAR* file, CMediaList* storyboard_list,
                             int mode)
    : owner_(owner), storyboard_list_(storyboard_list), mode_(mode) {
  if (file) {
    // Copies at most MAX_PATH - 1 characters and ends the text with a null. An empty name counts
    // as no file, which also decides whether IDOK asks about saving and whether the destructor
    // releases the engine's objects.
    lstrcpynW(file_name_, file, MAX_PATH);
    has_file_ = file_name_[0] != 0;
  }
}

CVideoEditWnd::~CVideoEditWnd() {
  // The current screen is closed first, while the panels, the font and the engine it may use still
  // exist.
  host_.Close();
  StopKeepAwake();
  if (font_) DeleteObject(font_);
  font_ = nullptr;
  delete root_;  // with its panels and bars
  root_ = nullptr;
  delete[] still_;
  still_ = nullptr;
  // Done just for a window opened on a file of its own; without one the engine's objects are left
  // alone.
  if (has_file_ && facade_) facade_->ReleaseObjects();
  if (subtitle_) delete subtitle_;
  subtitle_ = nullptr;
}

BOOL CVideoEditWnd::CreateWindowFor(HWND parent) {
  WString class_name, title;
  CResourceLib* library = CResourceLib::GetInstance();
  if (!library) return 0;
  library->LoadString(class_name, kStringVideoEditClass);
  library->LoadString(title, kStringVideoEditTitle);
  if (!Create(class_name.GetString(), title.GetString(), WS_POPUP | WS_VISIBLE, CW_USEDEFAULT,
              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetModuleHandleW(nullptr), parent,
              nullptr, nullptr))
    return 0;
  ShowWindow(SW_SHOW);
  UpdateWindow();
  return 1;
}

// 0 stands for no screen, the same value ShowPanelsFor takes as "nothing was shown before".
uint32_t CVideoEditWnd::current_screen_id() const {
  return host_.current() ? host_.current()->id() : 0;
}

CCtrlContainer* CVideoEditWnd::panel(VideoEditPanel which) const {
  return which >= 0 && which < kPanelCount ? panels_[which] : nullptr;
}

// Searches the panels in index order and returns the first match, so an id used in two panels
// finds the one in the lower panel.
CCtrlBase* CVideoEditWnd::FindControl(DWORD id) const {
  for (CCtrlContainer* container : panels_)
    if (container)
      if (CCtrlBase* control = container->FindById(id)) return control;
  return nullptr;
}

// Null both when no panel has the id and when the control found is of another class.
CRangeSlider* CVideoEditWnd::time_bar(DWORD id) const {
  return dynamic_cast<CRangeSlider*>(FindControl(id));
}

BOOL CVideoEditWnd::GetLayoutRect(DWORD id, RECT* rect) const {
  // The :: is needed because the member's name hides the free function inside the class.
  return ::GetLayoutRect(&target_, id, rect);
}

// The rectangle and its record id change together; when the layout has no such record both keep
// their old values and the answer is 0.
BOOL CVideoEditWnd::LayoutPicture(DWORD id) {
  RECT rect;
  if (!GetLayoutRect(id, &rect)) return 0;
  picture_rect_ = rect;
  picture_record_ = id;
  return 1;
}

LRESULT CVideoEditWnd::RelayToScreen(UINT message, WPARAM wparam, LPARAM lparam) {
  CScreen* screen = host_.current();
  return screen ? screen->OnMessage(message, wparam, lparam) : 0;
}

// ---- Input ----

LRESULT CVideoEditWnd::OnSetFocus(WPARAM, LPARAM) { return 0; }

LRESULT CVideoEditWnd::OnPenDown(WPARAM wparam, LPARAM point) {
  if (!root_) return LRESULT(-1);
  // The controls see the press before the screen does. Releases and moves go to the controls
  // alone.
  root_->PenDown(LOWORD(point), HIWORD(point));
  RelayToScreen(WM_LBUTTONDOWN, wparam, point);
  return 0;
}

LRESULT CVideoEditWnd::OnPenUp(WPARAM, LPARAM point) {
  if (!root_) return LRESULT(-1);
  root_->PenUp(LOWORD(point), HIWORD(point));
  return 0;
}

LRESULT CVideoEditWnd::OnPenMove(WPARAM, LPARAM point) {
  if (!root_) return LRESULT(-1);
  // While the pen is captured it can move left of or above the window, so both halves are read as
  // signed: 0xFFFB must give -5, not 65531.
  root_->PenMove(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  return 0;
}

LRESULT CVideoEditWnd::OnKey(WPARAM key, LPARAM lparam) {
  if (CScreen* screen = host_.current()) return screen->OnKeyDown(key, lparam);
  return 0;
}

LRESULT CVideoEditWnd::OnKillFocus(WPARAM, LPARAM) {
  WString text;
  CResourceLib* library = CResourceLib::GetInstance();
  // Pausing is the default: a missing library, a missing string or any text but "true", in
  // whatever letter case, pauses the player.
  if (!(library && library->LoadString(text, kStringNoFocusPause) &&
        _wcsicmp(text.GetString(), u"true") == 0))
    PausePlayback();
  return 0;
}

LRESULT CVideoEditWnd::OnMenuPopup(WPARAM, LPARAM) {
  PausePlayback();
  return 0;
}

LRESULT CVideoEditWnd::OnControlNotice(WPARAM control, LPARAM lparam) {
  // A notice with a nonzero high word is dropped here and never reaches the screen.
  if (HIWORD(control) == 0)
    if (CScreen* screen = host_.current()) screen->OnControl(control, lparam);
  return 0;
}

LRESULT CVideoEditWnd::OnBarNotice(WPARAM control, LPARAM lparam) {
  return OnCommand(control, lparam);
}

LRESULT CVideoEditWnd::OnCommand(WPARAM wparam, LPARAM lparam) {
  const UINT command = LOWORD(wparam);
  const uint32_t current = current_screen_id();
  // Cancel asks on every screen. IDOK asks just when the window has its own file and the preview,
  // save or upload screen is not current; there it goes straight to the screen.
  const bool asks = command == kCommandCancel ||
                    (command == IDOK && has_file_ && current != kScreenVideoPreview &&
                     current != kScreenVideoSave && current != kScreenVideoUpload);
  if (asks) {
    if (no_unsaved_changes_) {
      PostClose(0);
      return 0;
    }
    // No closes without saving. After Yes the command goes on to the current screen, as nothing is
    // saved here.
    if (ShowMessageBox(hwnd_, kStringSaveFirst, kStringExitCaption, MB_YESNO) == IDNO) {
      PostClose(0);
      return 0;
    }
  }
  CScreen* screen = host_.current();
  return screen ? screen->OnCommand(wparam, lparam) : 0;
}

// 1 means the user wants to save first, so the window stays; 0 means the close request has already
// been posted. With no unsaved changes the question is skipped.
BOOL CVideoEditWnd::ConfirmExit() {
  if (!no_unsaved_changes_ &&
      ShowMessageBox(hwnd_, kStringSaveFirst, kStringExitCaption, MB_YESNO) == IDYES)
    return 1;
  PostClose(0);
  return 0;
}

void CVideoEditWnd::PostClose(LPARAM how) {
  const CommandLineRecord* command_line = owner_ ? owner_->command_line() : nullptr;
  const WPARAM close_value = command_line ? WPARAM(command_line->present) : 0;
  // Posted, not sent, so the handler that asked for the close returns before the parent acts on
  // it. The first value is the command line's flag, or 0 without an owner or a command line.
  PostMessageW(GetParent(), kMsgCloseEditing, close_value, how);
}

LRESULT CVideoEditWnd::OnCloseClip(WPARAM, LPARAM how) {
  PostMessageW(GetParent(), kMsgCloseStoryboardClip, 0, how);
  return 0;
}

LRESULT CVideoEditWnd::OnCloseRequest(WPARAM, LPARAM how) {
  PostClose(how);
  return 0;
}

LRESULT CVideoEditWnd::OnStartPreview(WPARAM, LPARAM) {
  uint32_t state = 0;
  // The engine call is a toggle, so it is made when the player is known not to be playing;
  // otherwise a request to start would pause it.
  if (facade_ && facade_->GetPlayerState(&state) == 0 && state != kPlayerStatePlaying)
    facade_->PlayerTogglePlay();
  return 0;
}

// ---- Notices ----

void CVideoEditWnd::StartKeepAwake() {
  // Position notices call this again and again during playback. A running timer is left alone,
  // since setting the same id anew would start its 30 seconds over.
  if (keep_awake_) return;
  keep_awake_ = SetTimer(kKeepAwakeTimer, kKeepAwakeMs, nullptr);
}

void CVideoEditWnd::StopKeepAwake() {
  if (!keep_awake_) return;
  KillTimer(keep_awake_);
  keep_awake_ = 0;
}

LRESULT CVideoEditWnd::OnTimer(WPARAM id, LPARAM lparam) {
  // The screen hears of every timer, as it may run its own on this window; the window then handles
  // the one it started itself.
  RelayToScreen(WM_TIMER, id, lparam);
  if (keep_awake_ && id == keep_awake_) {
    KillTimer(keep_awake_);
    SystemIdleTimerReset();
    // If the timer cannot be set again the id becomes 0, and the next position notice starts a new
    // one.
    keep_awake_ = SetTimer(kKeepAwakeTimer, kKeepAwakeMs, nullptr);
  }
  return 0;
}

// The screen gets the notice first, then the keep-awake timer follows the player: a position
// starts it, a stop or the end kills it. The end also resets the system's idle time, so the device
// has its full idle period left when the movie is over. The two save notices answer 1, the others
// 0.
LRESULT CVideoEditWnd::RelayPlayerNotice(UINT message, WPARAM wparam, LPARAM lparam) {
  RelayToScreen(message, wparam, lparam);
  if (message == kMsgPlayerPosition) StartKeepAwake();
  if (message == kMsgPlayerStopped || message == kMsgPlayerEnd) StopKeepAwake();
  if (message == kMsgPlayerEnd) SystemIdleTimerReset();
  return message == kMsgSaveProgress || message == kMsgSaveEnd ? 1 : 0;
}

LRESULT CVideoEditWnd::DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgPlayerOpened:
    case kMsgPlayerPosition:
    case kMsgPlayerStopped:
    case kMsgPlayerEnd:
    case kMsgSaveProgress:
    case kMsgSaveEnd:
    case kMsgPlayerAgain:
    case kMsgScreenBusy:
    case kMsgRecordStatus:
    case kMsgConnection:
      return RelayPlayerNotice(message, wparam, lparam);
    case kMsgBatteryNotice:
      // Battery notices with another value get the default handling.
      if (wparam == kBatteryLowNotice) return OnPowerEvent(message, wparam, lparam);
      break;
    case kMsgKeypadSleep:
    case kMsgCameraWorking:
    case kMsgCameraAlarm:
    case kMsgNewMessage:
      return OnPowerEvent(message, wparam, lparam);
    case kMsgShellFileChange:
      return OnFileChange(message, wparam, lparam);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The engine's status callback, with the window passed as its cookie. It posts messages and calls
// no screen directly, so the screens' work runs in the thread that owns the window.
MRESULT CVideoEditWnd::OnPlayerStatus(uintptr_t status_record, uintptr_t, void* window) {
  auto* self = static_cast<CVideoEditWnd*>(window);
  const auto* status = reinterpret_cast<const PlaybackEvent*>(status_record);
  if (!self || !status) return 0;
  // The exchange stores the new type and yields the one before it, which the position case needs
  // to tell a continuing run from a fresh start.
  const uint32_t previous = self->last_status_.exchange(status->type);
  const HWND hwnd = self->hwnd_;
  switch (status->type) {
    case 1:
      PostMessageW(hwnd, kMsgPlayerOpened, status->value1, status->value2);
      break;
    case 2: {
      const uint32_t last = self->last_position_.load();
      // The smaller value is taken from the larger because both are unsigned: a jump back from
      // 5000 to 4000 must count as 1000 and not wrap around.
      const uint32_t moved = status->value1 > last ? status->value1 - last : last - status->value1;
      // Thins out the positions. With 1000 posted last, 1400 is dropped (moved 400) and 1500 is
      // posted (moved 500) and becomes the new mark. Dropped positions leave the mark alone, so
      // small steps add up. The first position after another status type is posted however small
      // the move.
      if (previous != 2 || moved >= 500) {
        self->last_position_.store(status->value1);
        // A position straight after the end means the player runs again, so it goes out under its
        // own message; the following ones are ordinary positions.
        PostMessageW(hwnd, previous == 4 ? kMsgPlayerAgain : kMsgPlayerPosition, status->value1,
                     status->value2);
      }
      break;
    }
    case 3:
      PostMessageW(hwnd, kMsgPlayerStopped, status->value1, status->value2);
      break;
    case 4:
      PostMessageW(hwnd, kMsgPlayerEnd, status->value1, status->value2);
      break;
  }
  return 0;
}

namespace {
std::atomic<app::test::RecordBlockObserver> g_record_observer{nullptr};
}  // namespace

namespace app::test {
void SetRecordBlockObserver(RecordBlockObserver observer) { g_record_observer = observer; }
}  // namespace app::test

void CVideoEditWnd::OnRecordStatus(uint32_t code, void* window) {
  auto* self = static_cast<CVideoEditWnd*>(window);
  // Code 1 alone is passed to the window; the observer below is given every code, even without a
  // window.
  if (self && code == 1) PostMessageW(self->hwnd_, kMsgRecordStatus, 0, 0);
  // Loaded once into a local, so the pointer that is tested is also the one called if it is
  // changed meanwhile.
  if (app::test::RecordBlockObserver observer = g_record_observer.load()) observer(code);
}

LRESULT CVideoEditWnd::ForwardToBusyScreen(UINT message, WPARAM wparam, LPARAM lparam) {
  return IsBusyScreen(current_screen_id()) ? RelayToScreen(message, wparam, lparam) : 0;
}

LRESULT CVideoEditWnd::OnPowerEvent(UINT message, WPARAM wparam, LPARAM lparam) {
  // A save, a live dubbing or an upload decides for itself what the event means to it; on the
  // other screens the window pauses the player.
  if (IsBusyScreen(current_screen_id())) return RelayToScreen(message, wparam, lparam);
  OnPowerEvent2();
  return 0;
}

void CVideoEditWnd::OnPowerEvent2() {
  uint32_t state = 0;
  if (!facade_) return;
  // A state that cannot be read is treated like playing, but PausePlayback asks again and toggles
  // just when that second reading says the player plays.
  if (facade_->GetPlayerState(&state) != 0 || state == kPlayerStatePlaying) PausePlayback();
}

// ---- Player operations the screens share ----

namespace {

// Runs a player step; a playing player is paused around it and plays on. 1 when done.
template <typename Step>
BOOL KeepingPlay(CEngineFacade* facade, Step step) {
  uint32_t state = 0;
  // The pause and the restart are the same toggle, so the state must be read first. With a playing
  // player the answer tells whether both toggles worked; otherwise it is the step's own result. If
  // the first toggle fails the step is not run.
  if (facade->GetPlayerState(&state) == 0 && state == kPlayerStatePlaying) {
    if (facade->PlayerTogglePlay() != 0) return 0;
    step();
    return facade->PlayerTogglePlay() == 0;
  }
  return step() == 0;
}

}  // namespace

BOOL CVideoEditWnd::SeekKeepingPlay(uint32_t position) {
  if (!facade_) return 0;
  return KeepingPlay(facade_, [&] { return facade_->PlayerSetPosition(position); });
}

BOOL CVideoEditWnd::SetPlayModeKeepingPlay(uint32_t mode) {
  if (!facade_) return 0;
  // Volume steps need no pause.
  if (mode == 2 || mode == 3) {
    facade_->PlayerKeyAction(mode);
    return 1;
  }
  return KeepingPlay(facade_, [&] { return facade_->PlayerKeyAction(mode); });
}

// Returns the current screen whatever it is, null included; the recorder is paused just when that
// is the live dubbing screen.
CScreen* CVideoEditWnd::StopLiveDubbing() {
  CScreen* screen = host_.current();
  if (screen && screen->id() == kScreenLiveDubbing) StopLiveDubbingRecording(screen);
  return screen;
}

// Having nothing to pause counts as success: without an engine, with an unreadable state or with a
// player that is not playing the answer is 1.
BOOL CVideoEditWnd::PausePlayback() {
  uint32_t state = 0;
  if (!facade_ || facade_->GetPlayerState(&state) != 0 || state != kPlayerStatePlaying) return 1;
  // The recorder is paused before the player, so it does not go on recording while the movie
  // stands still.
  StopLiveDubbing();
  return facade_->PlayerTogglePlay() == 0;
}

void CVideoEditWnd::CloseOverlappingAndPause(BOOL repaint) {
  CloseOverlappingWindow(repaint);
  // The state is not read here: the toggle pauses a playing player but starts a standing one, so
  // the caller must know that it plays.
  if (facade_) facade_->PlayerTogglePlay();
}

// ---- Screens ----

bool CVideoEditWnd::HostsScreen(uint32_t id) {
  return id >= kScreenTrim && id <= kScreenVideoUpload && id != 16 && id != 19 && id != 21;
}

void CVideoEditWnd::ShowPanel(VideoEditPanel which, bool show) {
  if (CCtrlContainer* container = panel(which)) container->Show(show, TRUE);
  // The progress bar goes with the save and the upload panel.
  if (progress_bar_ && (which == kPanelSave || which == kPanelUpload)) {
    // Two panels share the bar, so its state comes from what is visible now and not from `show`.
    // Hiding the save panel while the upload panel is up must leave the bar on screen.
    const bool shown = (panels_[kPanelSave] && panels_[kPanelSave]->IsVisible()) ||
                       (panels_[kPanelUpload] && panels_[kPanelUpload]->IsVisible());
    progress_bar_->Show(shown, TRUE);
  }
}

void CVideoEditWnd::HighlightTab(uint32_t screen_id) {
  CCtrlContainer* tabs = panel(kPanelTabs);
  if (!tabs) return;
  // First puts all five pairs back to the normal button, so no earlier selection survives, then
  // swaps the chosen pair. For live dubbing, 204 is hidden and 205 shown. A screen without a tab
  // ends with none selected.
  for (DWORD normal = 200; normal <= 208; normal += 2) {
    if (CCtrlBase* button = tabs->FindById(normal)) button->Show(TRUE, TRUE);
    if (CCtrlBase* button = tabs->FindById(normal + 1)) button->Show(FALSE, TRUE);
  }
  if (const DWORD tab = TabButtonOf(screen_id)) {
    if (CCtrlBase* button = tabs->FindById(tab)) button->Show(FALSE, TRUE);
    if (CCtrlBase* button = tabs->FindById(tab + 1)) button->Show(TRUE, TRUE);
  }
}

void CVideoEditWnd::EnableTabs(bool enable) {
  CCtrlContainer* tabs = panel(kPanelTabs);
  if (!tabs) return;
  // Covers both buttons of each pair, 200 to 209, so the hidden one is already in the right state
  // when HighlightTab brings it up.
  for (DWORD id = 200; id <= 209; ++id)
    if (CCtrlBase* button = tabs->FindById(id)) button->Enable(enable, TRUE);
}

// Shows and hides the panels for a switch from `previous` to `requested`, working from what the
// previous screen left visible. A tool needs its panel and enabled tabs; the preview, save and
// upload screens have their own arrangements below.
void CVideoEditWnd::ShowPanelsFor(uint32_t requested, uint32_t previous) {
  const VideoEditPanel previous_panel = PanelOfScreen(previous);
  auto hide_previous = [&] { ShowPanel(previous_panel, false); };
  auto hide_all_but = [&](VideoEditPanel keep) {
    for (int i = 0; i < kPanelCount; ++i)
      if (i != keep) ShowPanel(VideoEditPanel(i), false);
  };
  if (IsToolScreen(requested)) {
    // The tool's tab is selected whatever came before.
    HighlightTab(requested);
    if (IsToolScreen(previous) || previous == 0) {
      if (previous == 0) {
        // With no screen before, nothing is known about the panels, so all but the tabs are
        // hidden. Between two tools the tabs are already right and just the old tool's panel goes.
        hide_all_but(kPanelTabs);
        ShowPanel(kPanelTabs, true);
      } else {
        hide_previous();
      }
    } else if (previous == kScreenVideoPreview) {
      hide_previous();
      // The preview had disabled the tabs, so they must be enabled again or the user could not
      // change tools.
      EnableTabs(true);
    } else if (previous == kScreenVideoSave || previous == kScreenVideoUpload) {
      hide_previous();
      ShowPanel(kPanelTabs, true);
      EnableTabs(true);
    }
    // Comes after the hiding, so a switch from a tool to itself still ends with its panel visible.
    ShowPanel(PanelOfScreen(requested), true);
    return;
  }
  CCtrlContainer* playback = panel(kPanelPlayback);
  // Null when the playback panel or this button is absent; the uses below test for it.
  CCtrlBase* back_to_upload = playback ? playback->FindById(kCtrlReturnToUpload) : nullptr;
  switch (requested) {
    case kScreenVideoPreview:
      hide_previous();
      if (previous == kScreenVideoSave) ShowPanel(kPanelTabs, true);
      // From a tool or the save screen the tabs stay visible but disabled during the preview. From
      // the upload screen they are hidden, and the button that leads back to the upload is shown
      // instead.
      if (previous != kScreenVideoUpload) {
        ShowPanel(kPanelTabs, true);
        EnableTabs(false);
        if (back_to_upload) back_to_upload->Show(FALSE, TRUE);
      } else {
        ShowPanel(kPanelTabs, false);
        if (back_to_upload) back_to_upload->Show(TRUE, TRUE);
      }
      ShowPanel(kPanelPlayback, true);
      break;
    case kScreenVideoSave:
      if (IsToolScreen(previous) || previous == kScreenVideoPreview) hide_previous();
      // In landscape the tabs stay in view, disabled so that the save cannot be left through them;
      // otherwise they are hidden.
      if (IsLandscape()) {
        ShowPanel(kPanelTabs, true);
        EnableTabs(false);
      } else {
        ShowPanel(kPanelTabs, false);
      }
      ShowPanel(kPanelSave, true);
      break;
    case kScreenVideoUpload:
      if (previous == kScreenVideoPreview || previous == kScreenVideoSave) hide_previous();
      // As the first screen, or after a save, the upload screen clears every other panel.
      if (previous == 0 || previous == kScreenVideoSave) hide_all_but(kPanelUpload);
      ShowPanel(kPanelTabs, false);
      ShowPanel(kPanelUpload, true);
      break;
  }
}

void CVideoEditWnd::PrepareSwitch(uint32_t requested, uint32_t previous) {
  ShowPanelsFor(requested, previous);
  // Set on entering the preview and kept through switches to other screens, so it tells how the
  // latest preview was opened.
  if (requested == kScreenVideoPreview) preview_from_upload_ = previous == kScreenVideoUpload;
}

LRESULT CVideoEditWnd::OnSwitchScreen(WPARAM requested, LPARAM previous) {
  // The sender names the screen being left; the window does not look it up here.
  return host_.Switch(uint32_t(requested), uint32_t(previous));
}
