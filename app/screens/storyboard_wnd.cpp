// The storyboard window: creation and destruction, the message table, the commands it answers
// itself, closing, the player operations the screens share, and the font.
#include "app/screens/storyboard_wnd.h"

#include <aygshell.h>
#include <pm.h>

#include <cstring>
#include <new>

#include "app/screens/storyboard_wnd_internal.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/draw_util.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/basics.h"
#include "platform/layout_archive.h"
#include "platform/sync.h"

using namespace storyboard_wnd;

// With constinit the table is ready at compile time, so it does not depend on the order in which
// static objects are set up. The camera, camera alarm and new message notices share one handler.
constinit const MsgEntry CStoryboardWnd::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_SETFOCUS, &CStoryboardWnd::OnSetFocusMsg),
    MSG_MESSAGE(WM_LBUTTONDOWN, &CStoryboardWnd::OnPenDown),
    MSG_MESSAGE(WM_LBUTTONUP, &CStoryboardWnd::OnPenUp),
    MSG_MESSAGE(WM_MOUSEMOVE, &CStoryboardWnd::OnPenMove),
    MSG_MESSAGE(WM_KEYDOWN, &CStoryboardWnd::OnKeyDownMsg),
    MSG_MESSAGE(WM_KEYUP, &CStoryboardWnd::ReturnZero),
    // The window paints every pixel itself.
    MSG_MESSAGE(WM_ERASEBKGND, &CStoryboardWnd::AlwaysTrue),
    MSG_MESSAGE(WM_CANCELMODE, &CStoryboardWnd::OnCancelMode),
    MSG_MESSAGE(WM_KILLFOCUS, &CStoryboardWnd::OnKillFocusMsg),
    MSG_MESSAGE(WM_TIMER, &CStoryboardWnd::OnTimerMsg),
    MSG_MESSAGE(WM_SETTINGCHANGE, &CStoryboardWnd::OnSettingChange),
    MSG_MESSAGE(WM_INITMENUPOPUP, &CStoryboardWnd::OnInitMenuPopup),
    MSG_MESSAGE(kSbButtonNotice, &CStoryboardWnd::OnButtonNotice),
    MSG_MESSAGE(kSbScrollNotice, &CStoryboardWnd::OnScrollNotice),
    MSG_MESSAGE(kSbSaveProgress, &CStoryboardWnd::RelaySave<kSbSaveProgress>),
    MSG_MESSAGE(kSbSavePaused, &CStoryboardWnd::RelaySave<kSbSavePaused>),
    MSG_MESSAGE(kSbSaveEnd, &CStoryboardWnd::RelaySave<kSbSaveEnd>),
    MSG_MESSAGE(kSbPlayerOpened, &CStoryboardWnd::RelayMsg<kSbPlayerOpened>),
    MSG_MESSAGE(kSbPlayerPosition, &CStoryboardWnd::OnPlayerPosition),
    MSG_MESSAGE(kSbPlayerPlayingAgain, &CStoryboardWnd::RelayMsg<kSbPlayerPlayingAgain>),
    MSG_MESSAGE(kSbPlayerStopped, &CStoryboardWnd::OnPlayerStopped),
    MSG_MESSAGE(kSbPlayerEnd, &CStoryboardWnd::OnPlayerEnd),
    MSG_MESSAGE(kSbDurationNotice, &CStoryboardWnd::OnDurationNotice),
    MSG_MESSAGE(kSbPositionNotice, &CStoryboardWnd::OnPositionNotice),
    MSG_MESSAGE(kSbSwitchScreen, &CStoryboardWnd::OnSwitchScreenMsg),
    MSG_MESSAGE(kSbItemChanged, &CStoryboardWnd::OnItemChanged),
    MSG_MESSAGE(kSbCloseRequest, &CStoryboardWnd::OnCloseRequest),
    MSG_MESSAGE(kSbUnsupportedFiles, &CStoryboardWnd::OnUnsupportedFiles),
    MSG_MESSAGE(kSbFocusMoved, &CStoryboardWnd::RelayMsg<kSbFocusMoved>),
    MSG_MESSAGE(kSbConnectionNotice, &CStoryboardWnd::RelayMsg<kSbConnectionNotice>),
    MSG_MESSAGE(kSbItemLimit, &CStoryboardWnd::OnItemLimit),
    MSG_MESSAGE(kSbBatteryNotice, &CStoryboardWnd::OnBatteryNotice),
    MSG_MESSAGE(kSbKeypadNotice, &CStoryboardWnd::OnNotice51F),
    MSG_MESSAGE(kSbCameraNotice, &CStoryboardWnd::OnNotice520),
    MSG_MESSAGE(kSbCameraAlarmNotice, &CStoryboardWnd::OnNotice520),
    MSG_MESSAGE(kSbNewMessageNotice, &CStoryboardWnd::OnNotice520),
    MSG_MESSAGE(kSbDeviceNotice, &CStoryboardWnd::OnDeviceNotice),
    MsgEnd(),
};
constinit const MsgMap CStoryboardWnd::kMessageMap = {&CBaseWnd::kMessageMap,
                                                      CStoryboardWnd::kEntries};

const MsgMap* CStoryboardWnd::GetMessageMap() const {
  return &kMessageMap;
}

// Any non-zero value becomes 1. The mode chooses between the storyboard's and the photo movie's
// class name, title and limit message.
CStoryboardWnd::CStoryboardWnd(CMainWnd* owner, int storyboard)
    : owner_(owner), mode_(storyboard ? 1 : 0) {}

CStoryboardWnd::~CStoryboardWnd() {
  // Set before anything is torn down, so that Relay and the handlers that test it turn away
  // messages arriving meanwhile.
  destroying_ = true;
  // The screen first: it still moves the bars and panels that the root container owns.
  host_.Close();
  delete root_;
  root_ = nullptr;
  // The panels and bars went with the root, so their pointers are only cleared; deleting them here
  // would free them twice.
  for (CCtrlContainer*& panel : panels_) panel = nullptr;
  scroll_bar_ = nullptr;
  duration_slider_ = nullptr;
  progress_bar_ = nullptr;
  position_bar_ = nullptr;
  delete focus_;
  focus_ = nullptr;
  ClearThumbnails();
  StopKeepAwake();
  // The facade comes from the owner and is not deleted here; only the objects opened in it are
  // released.
  if (facade_) facade_->ReleaseObjects();
  delete[] thumb_work_;
  delete[] preview_buffer_;
  thumb_work_ = preview_buffer_ = nullptr;
  // Goes through the members by address, so each one is cleared as its bitmap is deleted.
  for (HBITMAP* bitmap : {&empty_cell_bitmap_, &add_cell_bitmap_, &background_bitmap_})
    if (*bitmap) {
      DeleteObject(*bitmap);
      *bitmap = nullptr;
    }
  if (temp_files_) temp_files_->DeleteAll();
  delete temp_files_;
  temp_files_ = nullptr;
  DeleteTempFiles();
  if (owner_ && owner_->picture_buffers()) owner_->picture_buffers()->FreeAll();
  FreeInitialFiles();
  if (font_) DeleteObject(font_);
  font_ = nullptr;
}

BOOL CStoryboardWnd::CreateWindowFor(HWND parent) {
  WString class_name, title;
  CResourceLib* library = CResourceLib::GetInstance();
  library->LoadString(class_name, mode_ ? kSbwStringStoryboardClass : kSbwStringPhotoMovieClass);
  library->LoadString(title, mode_ ? kSbwStringStoryboardTitle : kSbwStringPhotoMovieTitle);
  // Without a class name from the resources no window is created, and the caller gets 0.
  if (class_name.GetLength() == 0) return 0;
  return Create(class_name.GetString(), title.GetString(), WS_POPUP | WS_VISIBLE, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetModuleHandleW(nullptr), parent,
                nullptr, nullptr);
}

bool CStoryboardWnd::ReadRect(DWORD record, RECT* rect) const {
  return GetLayoutRect(&target_, record, rect) != 0;
}

// All three bitmaps are needed. When one fails, the others stay in their members until the
// destructor deletes them.
bool CStoryboardWnd::LoadBitmaps() {
  empty_cell_bitmap_ = CreateDibFromLayoutImage(hwnd_, archive_, UIPackId("8400"));
  add_cell_bitmap_ = CreateDibFromLayoutImage(hwnd_, archive_, UIPackId("6500"));
  background_bitmap_ = CreateDibFromLayoutImage(hwnd_, archive_, UIPackId("7500"));
  return empty_cell_bitmap_ && add_cell_bitmap_ && background_bitmap_;
}

// Sets the window up step by step and answers 0 at the first failure; the destructor copes with a
// half-built window, since it checks or clears each part. The order matters: the archive and
// target_ come before the controls and bitmaps read from them, and the editor is opened before the
// strip screen, which is made with the facade.
BOOL CStoryboardWnd::OnCreated() {
  if (!owner_) return 0;
  SHINITDLGINFO init{SHIDIM_FLAGS, hwnd_, 13};
  SHInitDialog(&init);
  landscape_ = IsLandscape() ? 1 : 0;
  archive_ = owner_->archive();
  target_.archive = archive_;
  target_.window = hwnd_;
  if (!BuildControls() || !LoadBitmaps()) return 0;

  LOGFONTW style;
  InitTextStyle(&style, GetFontSize(), 400, false, false, GetFontFace());
  font_ = CreateFontIndirectW(&style);
  if (!font_) return 0;

  if (!Layout(FALSE)) return 0;
  facade_ = owner_->facade();
  // The editor's callback does nothing and returns 0.
  if (!facade_ || facade_->OpenObject(
                      kFacadeEditor, [](uintptr_t, uintptr_t, void*) -> MRESULT { return 0; }, this,
                      nullptr) != 0)
    return 0;
  if (!MakeBuffers()) return 0;
  ApplyMovieFormat();
  return SwitchScreen(kSbScreenStrip, 0);
}

bool CStoryboardWnd::MakeBuffers() {
  if (!SizeBuffers()) return false;
  WCHAR folder[MAX_PATH + 2];
  if (MGetModuleDir(folder, MAX_PATH + 2) != 0) return false;
  // The temporary file list is given the program module's own folder.
  temp_files_ = new (std::nothrow) CTempFileList(folder);
  return temp_files_ != nullptr;
}

// Tells the facade the format of the movie, built from the user's output settings. Before the
// window has its facade it answers kFacadeWrongState and changes nothing.
MRESULT CStoryboardWnd::ApplyMovieFormat() {
  if (!facade_ || !owner_) return kFacadeWrongState;
  const OutputSettings& output = owner_->settings().output;
  LONG width = 0, height = 0;
  GetResolutionSize(output.resolution, &width, &height);
  // In the places the engine reads them: AAC sound, MPEG-4 video, the chosen container, the
  // size, 384 kbit/s and 15 frames a second.
  StoryboardOutput record{};
  record.audioFormat = kSbwAudioAac;
  record.videoFormat = kSbwVideoMpeg4;
  // A stored file format of 0 means none was chosen, and MP4 is used.
  record.fileFormat = output.fileFormat ? output.fileFormat : kSbwFileMp4;
  record.width = uint32_t(width);
  record.height = uint32_t(height);
  record.bitRate = kSbwMovieBitRate;
  record.frameRate = kSbwMovieFrameRate;
  return facade_->SetMovieFormat(&record, kSbwMovieFrameRate);
}

// ---- Input and relays ----

LRESULT CStoryboardWnd::Relay(UINT message, WPARAM wparam, LPARAM lparam) {
  // With no current screen, or while the window is being destroyed, the message is answered with
  // 0.
  if (destroying_ || !host_.current()) return 0;
  return host_.current()->OnMessage(message, wparam, lparam);
}

LRESULT CStoryboardWnd::OnSetFocusMsg(WPARAM, LPARAM) {
  return 0;
}

LRESULT CStoryboardWnd::OnPenDown(WPARAM wparam, LPARAM lparam) {
  if (root_) {
    // The window's own controls see the pen before the screen does. The casts to short keep the
    // sign of coordinates outside the window.
    const DWORD id = root_->PenDown(short(LOWORD(lparam)), short(HIWORD(lparam)));
    if (id && focus_) {
      DWORD previous = 0;
      // The notice goes out only when the focus really moved to another control. It is posted, so
      // the screen gets it after it has handled this pen message.
      if (focus_->SelectById(id, &previous) && previous != id) PostMessage(kSbFocusMoved, 0, 0);
    }
  }
  return Relay(WM_LBUTTONDOWN, wparam, lparam);
}

LRESULT CStoryboardWnd::OnPenUp(WPARAM wparam, LPARAM lparam) {
  if (root_) {
    const DWORD id = root_->PenUp(short(LOWORD(lparam)), short(HIWORD(lparam)));
    // Lifting the pen sets the focus as well, but unlike OnPenDown it posts no kSbFocusMoved.
    if (id && focus_) focus_->SelectById(id, nullptr);
  }
  return Relay(WM_LBUTTONUP, wparam, lparam);
}

LRESULT CStoryboardWnd::OnPenMove(WPARAM wparam, LPARAM lparam) {
  if (root_) {
    root_->PenMove(short(LOWORD(lparam)), short(HIWORD(lparam)));
    if (focus_) focus_->ActivateCurrent();
  }
  return Relay(WM_MOUSEMOVE, wparam, lparam);
}

LRESULT CStoryboardWnd::OnKeyDownMsg(WPARAM wparam, LPARAM lparam) {
  if (destroying_ || !host_.current()) return 0;
  return host_.current()->OnKeyDown(wparam, lparam);
}

bool CStoryboardWnd::RotationPending() const {
  // Compares the display as it is now with the orientation the window last recorded; they differ
  // between the turn of the display and the update of landscape_.
  return (IsLandscape() ? 1 : 0) != landscape_;
}

LRESULT CStoryboardWnd::OnCancelMode(WPARAM wparam, LPARAM lparam) {
  // The screen hears of a cancel only when a rotation is behind it; other cancels are answered
  // with 0.
  return RotationPending() ? Relay(WM_CANCELMODE, wparam, lparam) : 0;
}

LRESULT CStoryboardWnd::OnKillFocusMsg(WPARAM wparam, LPARAM lparam) {
  WString keep;
  CResourceLib::GetInstance()->LoadString(keep, kSbwStringKeepPlayingUnfocused);
  // Playback goes on without the focus only if the resource string reads "true" in upper or lower
  // case; any other text, an empty one included, pauses the player.
  if (MWcsICmp(keep.GetString(), u"true") != 0) PausePlayer();
  return Relay(WM_KILLFOCUS, wparam, lparam);
}

LRESULT CStoryboardWnd::OnTimerMsg(WPARAM wparam, LPARAM lparam) {
  LRESULT result = Relay(WM_TIMER, wparam, lparam);
  // keep_awake_ is tested after the screen has had the message, so a screen that stopped the timer
  // meanwhile does not find it started again. Otherwise the idle timer is reset and the timer set
  // for another round.
  if (wparam == kSbwKeepAwakeTimer && keep_awake_ && !destroying_) {
    KillTimer(keep_awake_);
    SystemIdleTimerReset();
    keep_awake_ = SetTimer(kSbwKeepAwakeTimer, kSbwKeepAwakeMs, nullptr);
  }
  return result;
}

void CStoryboardWnd::StartKeepAwake() {
  // Does nothing while the timer runs, so OnPlayerPosition can call it for each position notice.
  if (!keep_awake_) keep_awake_ = SetTimer(kSbwKeepAwakeTimer, kSbwKeepAwakeMs, nullptr);
}

void CStoryboardWnd::StopKeepAwake() {
  if (keep_awake_) KillTimer(keep_awake_);
  // The 0 marks the timer as stopped and lets StartKeepAwake set it again.
  keep_awake_ = 0;
}

LRESULT CStoryboardWnd::OnInitMenuPopup(WPARAM wparam, LPARAM lparam) {
  // An opening menu pauses the player before the screen prepares the menu.
  PausePlayer();
  return Relay(WM_INITMENUPOPUP, wparam, lparam);
}

LRESULT CStoryboardWnd::OnButtonNotice(WPARAM wparam, LPARAM lparam) {
  if (destroying_) return 0;
  // Notice code 0 first brings the focused control up to date; the screen gets every code.
  if (HIWORD(wparam) == 0 && focus_) focus_->ActivateCurrent();
  return host_.current() ? host_.current()->OnControl(wparam, lparam) : 0;
}

LRESULT CStoryboardWnd::OnScrollNotice(WPARAM wparam, LPARAM lparam) {
  // Only notice code 1 scrolls; its lparam is the new position.
  if (!destroying_ && HIWORD(wparam) == 1 && host_.current())
    host_.current()->ScrollTo(uint32_t(lparam));
  return 0;
}

LRESULT CStoryboardWnd::OnPlayerPosition(WPARAM wparam, LPARAM lparam) {
  LRESULT result = Relay(kSbPlayerPosition, wparam, lparam);
  // Position notices arrive while the player runs, so they are what starts the keep-awake timer.
  // OnPlayerStopped and OnPlayerEnd stop it.
  if (!destroying_) StartKeepAwake();
  return result;
}

LRESULT CStoryboardWnd::OnPlayerStopped(WPARAM wparam, LPARAM lparam) {
  LRESULT result = Relay(kSbPlayerStopped, wparam, lparam);
  StopKeepAwake();
  return result;
}

LRESULT CStoryboardWnd::OnPlayerEnd(WPARAM wparam, LPARAM lparam) {
  LRESULT result = Relay(kSbPlayerEnd, wparam, lparam);
  StopKeepAwake();
  // At the end of playback the idle time is counted afresh from this moment; a plain stop does not
  // do this.
  SystemIdleTimerReset();
  return result;
}

LRESULT CStoryboardWnd::OnDurationNotice(WPARAM wparam, LPARAM lparam) {
  return HIWORD(wparam) == 0 ? Relay(kSbDurationNotice, wparam, lparam) : 0;
}

LRESULT CStoryboardWnd::OnPositionNotice(WPARAM wparam, LPARAM lparam) {
  if (destroying_ || !host_.current()) return 0;
  return host_.current()->OnCommand(wparam, lparam);
}

LRESULT CStoryboardWnd::OnSwitchScreenMsg(WPARAM wparam, LPARAM lparam) {
  if (destroying_) return 0;
  SwitchScreen(uint32_t(wparam), uint32_t(lparam));
  return 0;
}

LRESULT CStoryboardWnd::OnItemChanged(WPARAM wparam, LPARAM lparam) {
  if (!host_.current()) return 0;
  // The screen updates itself first; then the thumbnail and the preview picture are made anew, and
  // the repaint at the end shows them all.
  Relay(kSbItemChanged, wparam, lparam);
  uint32_t item = 0;
  // An index that is negative when read as signed, such as 0xFFFFFFFF, stands for no current item
  // and gets no thumbnail.
  if (facade_ && facade_->GetCurrentItem(&item) == 0 && int32_t(item) >= 0)
    RenderThumbnail(item, FALSE);
  RebuildPreviewPicture();
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  return 0;
}

LRESULT CStoryboardWnd::OnCloseRequest(WPARAM, LPARAM lparam) {
  // The message's wparam tells the receiver whether a command line record was present; without a
  // record it is 0.
  const CommandLineRecord* line = owner_ ? owner_->command_line() : nullptr;
  ::PostMessageW(GetParent(), kSbCloseEditing, WPARAM(line ? line->present : 0), lparam);
  return 0;
}

LRESULT CStoryboardWnd::OnUnsupportedFiles(WPARAM, LPARAM) {
  const int answer = ShowMessageBox(hwnd_, kSbwStringUnsupportedFiles, kSbwStringWarning, MB_OK);
  // When the item limit was exceeded too, its message waits until this box is closed. Clearing the
  // flag makes it appear once.
  if (limit_exceeded_ && answer == IDOK) {
    PostMessage(kSbItemLimit, 0, 0);
    limit_exceeded_ = 0;
  }
  return 0;
}

LRESULT CStoryboardWnd::OnItemLimit(WPARAM, LPARAM) {
  ShowMessageBox(hwnd_, mode_ ? kSbwStringItemLimit : kSbwStringPhotoLimit, kSbwStringWarning,
                 MB_OK);
  return 0;
}

// ---- Commands and closing ----

LRESULT CStoryboardWnd::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (destroying_) return 0;
  const WORD command = LOWORD(wparam);
  // OK asks to leave only while the strip is being browsed; elsewhere it goes to the screen like
  // other commands.
  const bool strip_browse = strip_screen() && strip_mode_ == kSbScreenStrip;
  if (command == kSbwCommandCancel || (command == IDOK && strip_browse)) {
    uint32_t count = 0;
    const MRESULT counted = facade_ ? facade_->CountItems(&count) : kFacadeNoEngine;
    // A failed count stops an OK with the error code, while a cancel treats it as an empty
    // storyboard and closes.
    if (command == IDOK && counted) return counted;
    if (counted) count = 0;
    // The question appears only for a changed storyboard with items. Yes keeps the window open and
    // passes the command on to the screen below; any other answer closes.
    if (!modified_ || count == 0 ||
        ShowMessageBox(hwnd_, kSbwStringSaveBeforeExit, kSbwStringExit, MB_YESNO) != IDYES)
      return RequestClose();
  }
  return host_.current() ? host_.current()->OnCommand(wparam, lparam) : 0;
}

int CStoryboardWnd::ConfirmExit() {
  uint32_t count = 0;
  // A missing facade or a failed count is taken as an empty storyboard, so the question is left
  // out.
  if (!facade_ || facade_->CountItems(&count)) count = 0;
  if (modified_ && count > 0 &&
      ShowMessageBox(hwnd_, kSbwStringSaveBeforeExit, kSbwStringExit, MB_YESNO) == IDYES)
    return 1;
  RequestClose();
  return 0;
}

int CStoryboardWnd::RequestClose() {
  const CommandLineRecord* line = owner_ ? owner_->command_line() : nullptr;
  // The close is only posted to the owner, so this window still exists when the call returns.
  if (owner_)
    ::PostMessageW(owner_->GetHwnd(), kSbCloseEditing, WPARAM(line ? line->present : 0), 0);
  return 1;
}

// ---- Player ----

bool storyboard_wnd::SbwPlayerPlaying(CEngineFacade* facade) {
  // State 2 is playing. A missing facade or a failed query counts as not playing.
  uint32_t state = 0;
  return facade && facade->GetPlayerState(&state) == 0 && state == 2;
}

int CStoryboardWnd::PausePlayer() {
  // The call toggles, so without the check it would start a player that is paused.
  if (SbwPlayerPlaying(facade_)) facade_->PlayerTogglePlay();
  return 1;
}

int CStoryboardWnd::PlayerCommand(uint32_t value) {
  if (!facade_) return 0;
  // A playing player is paused, moved and started again, and the result then depends on both
  // toggles, not on the move. One at rest is only moved and stays at rest.
  if (SbwPlayerPlaying(facade_)) {
    if (facade_->PlayerTogglePlay()) return 0;
    facade_->PlayerSetPosition(value);
    return facade_->PlayerTogglePlay() == 0 ? 1 : 0;
  }
  return facade_->PlayerSetPosition(value) == 0 ? 1 : 0;
}

int CStoryboardWnd::PlayerSetMode(uint32_t mode) {
  if (!facade_) return 0;
  // Modes 2 and 3 go straight to the player without a pause, and the answer is 1 whatever the
  // player says.
  if (mode == 2 || mode == 3) {
    facade_->PlayerKeyAction(mode);
    return 1;
  }
  // For the other modes a playing player is paused around the key action, as in PlayerCommand.
  if (SbwPlayerPlaying(facade_)) {
    if (facade_->PlayerTogglePlay()) return 0;
    facade_->PlayerKeyAction(mode);
    return facade_->PlayerTogglePlay() == 0 ? 1 : 0;
  }
  return facade_->PlayerKeyAction(mode) == 0 ? 1 : 0;
}

void CStoryboardWnd::CloseOverlappingWindows(BOOL repaint, BOOL toggle_play) {
  RECT own;
  if (IsValid() && GetWindowRect(&own)) {
    struct Search {
      HWND self;
      RECT own;
      HWND found;
    } search{hwnd_, own, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          // Reaching this window ends the search, so only windows listed before it can be found.
          if (window == s->self) return FALSE;
          RECT rect, overlap;
          if (IsWindowVisible(window) && ::GetWindowRect(window, &rect) &&
              IntersectRect(&overlap, &rect, &s->own)) {
            // The first visible window that overlaps this one ends the search; one call closes one
            // window at most.
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      ::SendMessageW(search.found, WM_CLOSE, 0, 0);
      // SendMessageW returns only after the other window has handled the close, so the repaint
      // comes after it.
      if (repaint) {
        InvalidateRect(nullptr, FALSE);
        UpdateWindow();
      }
    }
  }
  // Toggles whether or not a window was found; the caller must know the player's state.
  if (toggle_play && facade_) facade_->PlayerTogglePlay();
}

CBaseWnd* CStoryboardWnd::GetStripValue() {
  CStoryboardStrip* strip = strip_screen();
  return strip ? strip->GetEditWindow() : nullptr;
}

BOOL CStoryboardWnd::SetInitialFiles(const WCHAR* buffer, uint32_t bytes, uint32_t count) {
  // The earlier list goes first, so empty input simply leaves no list and counts as success.
  FreeInitialFiles();
  if (!buffer || bytes == 0 || count == 0) return 1;
  // Kept with two terminators whatever the caller's list ends with.
  const uint32_t chars = bytes / sizeof(WCHAR);
  // Half a character at the end is dropped: 9 bytes give 4 characters, and the buffer has room for
  // 6.
  initial_files_ = new (std::nothrow) WCHAR[chars + 2];
  if (!initial_files_) return 0;
  std::memcpy(initial_files_, buffer, chars * sizeof(WCHAR));
  initial_files_[chars] = initial_files_[chars + 1] = 0;
  // The size leaves out the two added terminators.
  initial_bytes_ = chars * sizeof(WCHAR);
  initial_count_ = count;
  return 1;
}

void CStoryboardWnd::FreeInitialFiles() {
  delete[] initial_files_;
  initial_files_ = nullptr;
  initial_bytes_ = 0;
  initial_count_ = 0;
}

// ---- Font ----

const WCHAR* CStoryboardWnd::GetFontFace() {
  // The name is loaded on first use and kept; an empty resource string is looked up again at each
  // call.
  if (!font_face_[0]) {
    WString face;
    CResourceLib::GetInstance()->LoadString(face, kSbwStringFontFace);
    // At most 100 characters are taken, and the terminator then goes to index 100.
    const int length = face.GetLength() < 100 ? face.GetLength() : 100;
    for (int i = 0; i < length; ++i) font_face_[i] = face.GetString()[i];
    font_face_[length] = 0;
  }
  return font_face_;
}

int CStoryboardWnd::GetFontSize() {
  // 0 means not read yet; a text that starts without a digit leaves it at 0 and is read again next
  // time.
  if (font_size_ == 0) {
    WString text;
    CResourceLib::GetInstance()->LoadString(text, kSbwStringFontSize);
    int size = 0;
    // Reads the leading digits only, so "12px" gives 12. The limit ends the loop once the size
    // reaches 1000, so a long number cannot overflow: "99999" stops at 9999.
    for (const WCHAR* c = text.GetString(); *c >= u'0' && *c <= u'9' && size < 1000; ++c)
      size = size * 10 + (*c - u'0');
    font_size_ = size;
  }
  return font_size_;
}
