#include "app/shell/main_wnd.h"

#include <aygshell.h>

#include <new>
#include <string>
#include <vector>

#include "app/screens/media_file_list.h"
#include "app/screens/media_picker.h"
#include "app/screens/storyboard_wnd.h"
#include "app/screens/video_edit_wnd.h"
#include "app/shell/about_dialog.h"
#include "app/shell/power_monitor.h"
#include "framework/button_ctrl.h"
#include "framework/command_bar.h"
#include "framework/framework.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"
#include "platform/sync.h"

namespace {

CMainWnd* g_app_globals = nullptr;

constexpr UINT kCommandAbout = 40001;
constexpr UINT kCommandExit = 40002;
constexpr UINT kCommandSoftKey = 40003;
constexpr UINT kMenuMain = 102;
constexpr UINT kStringWarning = 189;
constexpr UINT kStringBatteryClosing = 274;  // "The battery is low, Video Editor will be closed."
constexpr UINT kStringWatchMessages = 346;   // "true": watch the camera and the messages
constexpr UINT kStringNoFolder = 180;        // "Failed to create directory."
constexpr UINT kStringNoFile = 182;          // "Failed to create file."
constexpr WPARAM kBatteryLow = 4;

constexpr const WCHAR* kKeypadKey = u"System\\State\\Zuzudiz\\Keypad";
constexpr const WCHAR* kEditorWorking = u"VideoEditWorking";
constexpr const WCHAR* kVibeKey = u"ControlPanel\\VibeTonz";
constexpr const WCHAR* kSleepDoneEvent = u"EVT_VavEdoduVuvu_Finished";

// The three buttons: id, caption string, layout record at creation and where they are placed.
constexpr ControlRecord kButtons[] = {
    {kButtonEditVideo, 105, UIPackId("1000"), 1, 1, 0},
    {kButtonPhotoMovie, 104, UIPackId("2000"), 1, 1, 0},
    {kButtonStoryboard, 103, UIPackId("3000"), 1, 1, 0},
};
constexpr DWORD kPlacements[] = {UIPackId("1700"), UIPackId("2700"), UIPackId("3700")};
constexpr int kButtonFontKind = 13;
constexpr int kButtonFontWeight = 700;
constexpr COLORREF kWhite = 0xFFFFFF;

// Tells the keypad whether the editor is up; flushed only when it comes up.
void SetEditorWorking(DWORD working, bool flush) {
  RegSetDword(kKeypadKey, kEditorWorking, working, flush, HKEY_LOCAL_MACHINE);
}

bool LoadResourceText(WString& text, UINT id) {
  CResourceLib* library = CResourceLib::GetInstance();
  return library && library->LoadString(text, id);
}

// Where the settings live and how their paths and default texts are found.
bool SettingsSourcesOf(WCHAR (&folder)[MAX_PATH + 2], SettingsSources* sources) {
  if (MGetModuleDir(folder, MAX_PATH + 2) != 0) return false;
  *sources = SettingsSources{folder, ResolveStoragePath, LoadResourceText};
  return true;
}

HWND FindMainWindow() {
  WString name;
  if (!LoadResourceText(name, kStringMainClass)) return nullptr;
  return FindWindowW(name.GetString(), nullptr);
}

void PostToMain(UINT message, WPARAM wparam) {
  if (HWND window = FindMainWindow()) PostMessageW(window, message, wparam, 0);
}

DWORD WordOf(const BYTE* data, UINT bytes) {
  DWORD value = 0;
  if (data && bytes >= sizeof value) memcpy(&value, data, sizeof value);
  return value;
}

// The watches' callbacks; user data is the main window object where it needs state.
void OnBattery(HREGNOTIFY, DWORD_PTR, const BYTE* data, UINT bytes) {
  if (WordOf(data, bytes) & 0x8) PostToMain(kBatteryNotice, kBatteryLow);
}
void OnVibeStrength(HREGNOTIFY, DWORD_PTR, const BYTE* data, UINT bytes) {
  HapticsSetStrength(WordOf(data, bytes));
}
void OnVibeSwitch(HREGNOTIFY, DWORD_PTR, const BYTE* data, UINT bytes) {
  HapticsEnable(WordOf(data, bytes) != 0);
}
void OnKeypadSleep(HREGNOTIFY, DWORD_PTR, const BYTE* data, UINT bytes) {
  if (WordOf(data, bytes) & 0x1) PostToMain(kKeypadSleep, 0);
}
void OnCamera(HREGNOTIFY, DWORD_PTR, const BYTE* data, UINT bytes) {
  if (WordOf(data, bytes) & 0x1) PostToMain(kCameraWorking, 0);
}
DWORD g_unread_count = 0;
void OnUnread(HREGNOTIFY, DWORD_PTR, const BYTE* data, UINT bytes) {
  const DWORD count = WordOf(data, bytes);
  if (count > g_unread_count) PostToMain(kNewMessage, 0);
  g_unread_count = count;
}
void OnCameraAlarm(HREGNOTIFY, DWORD_PTR, const BYTE*, UINT) { PostToMain(kCameraAlarm, 0); }

bool IsTrueText(const WString& text) {
  const WCHAR* t = text.GetString();
  const char* expect = "true";
  for (int i = 0; i < 4; ++i)
    if (!t[i] || (t[i] | 0x20) != expect[i]) return false;
  return t[4] == 0;
}

}  // namespace

CMainWnd* GetAppGlobals() { return g_app_globals; }

const WCHAR* LayoutFileName(int short_side, int long_side, int mode) {
  struct Row {
    int short_side, long_side;
    const WCHAR* names[3];
  };
  static constexpr Row kRows[] = {
      {240, 320, {u"clipsmith_qvga.ui", u"clipsmith_qvga_90.ui", u"clipsmith_qvga_270.ui"}},
      {240, 240, {u"clipsmith_square240.ui", nullptr, nullptr}},
      {240, 400, {u"clipsmith_wqvga.ui", u"clipsmith_wqvga_90.ui", nullptr}},
      {320, 320, {u"clipsmith_square320.ui", nullptr, nullptr}},
  };
  if (mode < 0 || mode > 2) return nullptr;
  for (const Row& row : kRows)
    if (row.short_side == short_side && row.long_side == long_side) return row.names[mode];
  return nullptr;
}


constinit const MsgEntry CMainWnd::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_SETFOCUS, &CMainWnd::ReturnZero),
    MSG_MESSAGE(WM_LBUTTONDOWN, &CMainWnd::OnPenDown),
    MSG_MESSAGE(WM_LBUTTONUP, &CMainWnd::OnPenUp),
    MSG_MESSAGE(WM_MOUSEMOVE, &CMainWnd::OnPenMove),
    MSG_MESSAGE(WM_KEYDOWN, &CMainWnd::OnKey),
    MSG_MESSAGE(WM_KEYUP, &CMainWnd::ReturnZero),
    MSG_MESSAGE(WM_ERASEBKGND, &CMainWnd::AlwaysTrue),
    MSG_MESSAGE(WM_SIZE, &CMainWnd::OnClose),
    MSG_MESSAGE(WM_SETTINGCHANGE, &CMainWnd::OnSettingChange),
    MSG_MESSAGE(kPhoneCall, &CMainWnd::PausePlayback),
    MSG_MESSAGE(WM_CLOSE, &CMainWnd::Quit),
    MSG_MESSAGE(kCloseEditing, &CMainWnd::OnQuit),
    MSG_MESSAGE(kControlNotify, &CMainWnd::OnControl),
    MSG_COMMAND(kCommandAbout, &CMainWnd::OnAbout),
    MSG_COMMAND(kCommandExit, &CMainWnd::Quit),
    MSG_COMMAND(kCommandSoftKey, &CMainWnd::OnSoftKey),
    MsgEnd(),
};
constinit const MsgMap CMainWnd::kMessageMap = {&CBaseWnd::kMessageMap, CMainWnd::kEntries};

CMainWnd::CMainWnd(CommandLineRecord* command_line) : command_line_(command_line) {}

CMainWnd::~CMainWnd() {
  // The editing window uses the facade and the archive: it goes first.
  CloseEditingWindow();
  if (g_app_globals == this) {
    HapticsClose();
    SetEditorWorking(0, false);
  }
  for (UIPack*& archive : archives_) {
    if (archive) UIPack::Close(archive);
    archive = nullptr;
  }
  archive_ = nullptr;
  target_.archive = nullptr;
  CloseWatches();
  delete temp_files_;  // deletes the files it made
  temp_files_ = nullptr;
  delete picture_buffers_;
  picture_buffers_ = nullptr;
  delete power_;  // stops its thread
  power_ = nullptr;
  DestroyFacade();
  delete focus_;
  focus_ = nullptr;
  delete container_;
  container_ = nullptr;
  delete menu_bar_;
  menu_bar_ = nullptr;
  if (g_app_globals == this) DeleteTempFiles();
  WCHAR folder[MAX_PATH + 2];
  SettingsSources sources;
  if (settings_loaded_ && SettingsSourcesOf(folder, &sources)) SaveSettings(settings_, sources);
  delete[] last_saved_;
  if (g_app_globals == this) g_app_globals = nullptr;
}

const MsgMap* CMainWnd::GetMessageMap() const { return &kMessageMap; }

DWORD CMainWnd::current_button() const { return focus_ ? focus_->Current() : 0; }

void CMainWnd::SelectLayout(int mode) {
  static constexpr int kOrder[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 1, 0}};
  if (mode < 0 || mode > 2) {
    archive_ = archives_[0];
    return;
  }
  archive_ = nullptr;
  for (int slot : kOrder[mode])
    if (archives_[slot]) {
      archive_ = archives_[slot];
      break;
    }
}

bool CMainWnd::LoadLayoutFile(int mode, int slot) {
  if (slot < 0 || slot >= kLayoutModes) return false;
  if (archives_[slot]) return true;
  WCHAR folder[MAX_PATH + 2];
  if (MGetModuleDir(folder, MAX_PATH + 2) != 0) return false;
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  const bool portrait = width < height;
  const WCHAR* name =
      LayoutFileName(portrait ? width : height, portrait ? height : width, mode);
  if (!name) return false;
  WString path;
  path.Format(u"%s%s", folder, name);
  UIPack* archive = nullptr;
  if (UIPack::Create(&archive) != 0) return false;
  if (UIPack::Open(archive, path.GetString()) != 0) {
    UIPack::Close(archive);
    return false;
  }
  archives_[slot] = archive;
  return true;
}

void CMainWnd::HoldBacklight() {
  if (power_) power_->Hold();
}

void CMainWnd::ReleaseBacklight() {
  if (power_) power_->Release();
}

void CMainWnd::WatchRegistry() {
  struct Watch {
    HKEY root;
    const WCHAR* key;
    const WCHAR* value;
    DWORD mask;
    REGISTRYNOTIFYCALLBACK callback;
  };
  static const Watch kWatches[] = {
      {HKEY_LOCAL_MACHINE, u"System\\State\\Battery", u"Main", 0x8, OnBattery},
      {HKEY_CURRENT_USER, kVibeKey, u"TouchVibeStrength", 0xF, OnVibeStrength},
      {HKEY_CURRENT_USER, kVibeKey, u"TouchVibeOn", 0x1, OnVibeSwitch},
      {HKEY_LOCAL_MACHINE, kKeypadKey, u"SleepToVideEditor", 0x1, OnKeypadSleep},
      {HKEY_LOCAL_MACHINE, kKeypadKey, u"CameraWorking", 0x1, OnCamera},
      {HKEY_CURRENT_USER, u"System\\State\\Messages\\sms\\Unread", u"Count", 0xFFFFFFFF,
       OnUnread},
      {HKEY_CURRENT_USER, u"Software\\Zuzudiz\\Camera", u"AlarmState", 0xFFFFFFFF,
       OnCameraAlarm},
  };
  WString watch_more;
  const int count = LoadResourceText(watch_more, kStringWatchMessages) && IsTrueText(watch_more)
                        ? 7
                        : 4;
  if (count == 7) {
    g_unread_count = 0;
    RegistryGetDWORD(HKEY_CURRENT_USER, kWatches[5].key, kWatches[5].value, &g_unread_count);
  }
  for (int i = 0; i < count; ++i) {
    NOTIFICATIONCONDITION condition{};
    condition.ctComparisonType = REG_CT_ANYCHANGE;
    condition.dwMask = kWatches[i].mask;
    RegistryNotifyCallback(kWatches[i].root, kWatches[i].key, kWatches[i].value,
                           kWatches[i].callback, DWORD_PTR(this), &condition, &watches_[i]);
  }
}

void CMainWnd::OnLineEvent(DWORD_PTR, DWORD message, DWORD_PTR, DWORD_PTR state, DWORD_PTR,
                           DWORD_PTR) {
  if (message != LINE_CALLSTATE) return;
  if (state == LINECALLSTATE_OFFERING || state == LINECALLSTATE_DIALING)
    PostToMain(kPhoneCall, 0);
  else if (state == LINECALLSTATE_ONHOLD || state == LINECALLSTATE_DISCONNECTED)
    PostToMain(kPhoneCall, 1);
}

void CMainWnd::WatchPhoneLine() {
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
  DWORD devices = 0, version = 0x20000;
  if (lineInitializeEx(&line_app_, GetModuleHandleW(nullptr), OnLineEvent, nullptr, &devices, &version,
                       &params) != 0) {
    line_app_ = 0;
    return;
  }
  for (DWORD device = 0; device < devices; ++device) {
    DWORD api = 0;
    LINEEXTENSIONID extension{};
    if (lineNegotiateAPIVersion(line_app_, device, 0x10004, 0x20000, &api, &extension) != 0)
      continue;
    alignas(DWORD) BYTE caps_bytes[512] = {};
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(caps_bytes);
    caps->dwTotalSize = sizeof caps_bytes;
    if (lineGetDevCaps(line_app_, device, api, 0, caps) != 0) continue;
    if (caps->dwLineNameSize < 2 || caps->dwLineNameOffset > sizeof caps_bytes ||
        caps->dwLineNameSize > sizeof caps_bytes - caps->dwLineNameOffset)
      continue;
    std::u16string name(reinterpret_cast<const char16_t*>(caps_bytes + caps->dwLineNameOffset),
                        caps->dwLineNameSize / 2);
    while (!name.empty() && name.back() == 0) name.pop_back();
    if (name != u"Cellular Line") continue;
    DWORD ext = 0;
    if (lineOpen(line_app_, device, &line_, api, 0, DWORD_PTR(this), LINECALLPRIVILEGE_MONITOR,
                 LINEMEDIAMODE_INTERACTIVEVOICE, nullptr) == 0 &&
        lineNegotiateExtVersion(line_app_, device, api, 0x10000, 0x10000, &ext) == 0)
      return;
    break;
  }
  if (line_) lineClose(line_);
  lineShutdown(line_app_);
  line_ = 0;
  line_app_ = 0;
}

void CMainWnd::CloseWatches() {
  if (line_) lineClose(line_);
  if (line_app_) lineShutdown(line_app_);
  line_ = 0;
  line_app_ = 0;
  for (HREGNOTIFY& watch : watches_) {
    if (watch) RegistryCloseNotification(watch);
    watch = nullptr;
  }
}

void CMainWnd::PlaceButtons() {
  for (int i = 0; i < 3; ++i) {
    RECT rect;
    CCtrlBase* button = container_->FindById(kButtons[i].id);
    if (button && GetLayoutRect(&target_, kPlacements[i], &rect)) button->SetRect(&rect, FALSE);
  }
}

bool CMainWnd::BuildStartScreen() {
  if (!container_) {
    container_ = new (std::nothrow) CCtrlContainer(&target_);
    if (!container_) return false;
    RECT client;
    GetClientRect(&client);
    container_->Setup(1, &client, 0, 0);
  }
  target_.window = hwnd_;
  target_.archive = archive_;
  if (!BuildControls(0, archive_, container_, kButtons, 3)) return false;
  PlaceButtons();
  for (const ControlRecord& record : kButtons)
    if (auto* button = dynamic_cast<CButtonCtrl*>(container_->FindById(record.id))) {
      button->SetFont(kButtonFontKind, kButtonFontWeight, FALSE);
      button->SetTextColor(kWhite, FALSE);
    }
  focus_ = new (std::nothrow) CItemIterator(container_);
  if (!focus_) return false;
  if (!focus_->AddItems(kButtons, 3)) {
    delete focus_;
    focus_ = nullptr;
    return false;
  }
  focus_->First();
  return true;
}

BOOL CMainWnd::OnCreated() {
  g_app_globals = this;
  WatchRegistry();
  ScrollListTo(hwnd_, 0);
  WCHAR folder[MAX_PATH + 2];
  SettingsSources sources;
  if (SettingsSourcesOf(folder, &sources)) {
    LoadSettings(&settings_, sources);
    settings_loaded_ = true;
  }
  settings_.output = settings_.outputStored;
  settings_.photo = settings_.photoStored;
  SHINITDLGINFO init{SHIDIM_FLAGS, hwnd_, 12};
  SHInitDialog(&init);
  WatchPhoneLine();
  if (!suppress_power_) {
    power_ = new (std::nothrow) CPowerMonitor(hwnd_);
    if (power_) power_->Start();
  }

  bool any = false;
  for (int mode = 0; mode < kLayoutModes; ++mode) any = LoadLayoutFile(mode, mode) || any;
  if (!any) return 0;
  orientation_ = layout_orientation_ = IsLandscape() ? 1 : 0;
  SelectLayout(orientation_);
  CreateMenuBar(&menu_bar_, hwnd_, kMenuMain, false);
  if (!temp_files_) {
    WCHAR program_folder[MAX_PATH + 2];
    if (MGetModuleDir(program_folder, MAX_PATH + 2) != 0) return 0;
    temp_files_ = new (std::nothrow) CTempFileList(program_folder);
    if (!temp_files_) return 0;
  }
  if (!picture_buffers_) {
    picture_buffers_ = new (std::nothrow) CPictureBufferList;
    if (!picture_buffers_) return 0;
  }
  if (!BuildStartScreen()) return 0;

  if (!MakeFacade()) return 0;
  last_saved_ = new (std::nothrow) WCHAR[MAX_PATH]();
  if (!last_saved_) return 0;

  if (command_line_ && command_line_->present) {
    if (command_line_->mode == 0) return OpenVideoEditWindow(command_line_->files, 1);
    if (command_line_->mode == 1)
      return OpenStoryboardWindow(command_line_->files, command_line_->count,
                                  int(command_line_->size / sizeof(WCHAR)), 1, hwnd_);
    return 0;
  }
  SetEditorWorking(1, true);
  HapticsInit();
  return 1;
}

BOOL CMainWnd::OpenVideoEditWindow(const WCHAR* file, int mode) {
  if (editing_window_ || !file || !file[0]) return 0;
  auto* window = new (std::nothrow) CVideoEditWnd(this, file, nullptr, mode);
  if (!window) return 0;
  editing_window_ = window;
  editing_kind_ = 2;
  if (!window->CreateWindowFor(hwnd_)) {
    CloseEditingWindow();
    return 0;
  }
  return 1;
}

BOOL CMainWnd::OpenStoryboardWindow(const WCHAR* files, int count, int length, int storyboard,
                                    HWND parent) {
  if (editing_window_) return 0;
  auto* window = new (std::nothrow) CStoryboardWnd(this, storyboard);
  if (!window) return 0;
  editing_window_ = window;
  editing_kind_ = 1;
  const bool listed = files && count > 0 && length > 0;
  if (!(listed ? window->SetInitialFiles(files, uint32_t(length) * sizeof(WCHAR), uint32_t(count))
               : (window->FreeInitialFiles(), 1)) ||
      !window->CreateWindowFor(parent)) {
    CloseEditingWindow();
    return 0;
  }
  window->ShowWindow(SW_SHOW);
  window->UpdateWindow();
  return 1;
}

void CMainWnd::CloseEditingWindow() {
  delete editing_window_;
  editing_window_ = nullptr;
  editing_kind_ = 0;
}

void CMainWnd::PassOnNotice(UINT message, WPARAM wparam, LPARAM lparam) {
  if (editing_window_) editing_window_->SendMessage(message, wparam, lparam);
}

BOOL CMainWnd::OnDraw(HDC dc, PAINTSTRUCT* paint) {
  // While the screen turns, the old layout is not drawn on the new one.
  if (layout_orientation_ != (IsLandscape() ? 1 : 0)) return 1;
  const DWORD current = current_button();
  if (container_)
    for (const ControlRecord& record : kButtons)
      if (auto* button = dynamic_cast<CButtonCtrl*>(container_->FindById(record.id)))
        button->SetTextColor(record.id == current ? kWhite : 0, FALSE);
  return PaintControls(&target_, container_, hwnd_, dc, &paint->rcPaint);
}

void CMainWnd::PauseBrowser() { PauseIfPlaying(sound_browser_); }

LRESULT CMainWnd::DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kBatteryNotice && wparam == kBatteryLow) {
    PassOnNotice(message, wparam, lparam);
    HWND owner = GetForegroundWindow();
    ShowMessageBox(owner ? owner : hwnd_, kStringBatteryClosing, kStringWarning, 0);
    if (editing_kind_) PostMessageW(hwnd_, kCloseEditing, 1, 0);
    else PostQuitMessage(0);
    return 0;
  }
  if (message == kKeypadSleep) {
    if (editing_kind_) {
      PassOnNotice(message, wparam, lparam);
      PauseBrowser();
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kSleepDoneEvent);
    if (event) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) SetEvent(event);
      CloseHandle(event);
    }
    return 0;
  }
  if (message == kCameraWorking || message == kCameraAlarm || message == kNewMessage) {
    if (editing_kind_) {
      PassOnNotice(message, wparam, lparam);
      PauseBrowser();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CMainWnd::OnPenDown(WPARAM, LPARAM point) {
  if (!container_) return LRESULT(-1);
  const DWORD id = container_->PenDown(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  if (id && focus_) focus_->SelectById(id, nullptr);
  return 0;
}

LRESULT CMainWnd::OnPenUp(WPARAM, LPARAM point) {
  if (!container_) return LRESULT(-1);
  const DWORD id = container_->PenUp(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  if (id && focus_) focus_->SelectById(id, nullptr);
  return 0;
}

LRESULT CMainWnd::OnPenMove(WPARAM, LPARAM point) {
  if (!container_) return LRESULT(-1);
  container_->PenMove(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  if (focus_) focus_->Current();
  return 0;
}

LRESULT CMainWnd::OnKey(WPARAM key, LPARAM) {
  switch (key) {
    case VK_BACK:
      PostQuitMessage(0);
      break;
    case VK_RETURN:
      if (focus_) OnControl(focus_->Current(), 0);
      break;
    case VK_UP:
      if (focus_) focus_->Prev();
      InvalidateRect(nullptr, FALSE);
      break;
    case VK_DOWN:
      if (focus_) focus_->Next();
      InvalidateRect(nullptr, FALSE);
      break;
  }
  return 0;
}

LRESULT CMainWnd::OnSoftKey(WPARAM, LPARAM) {
  if (focus_) OnControl(focus_->Current(), 0);
  return 0;
}

namespace {

// The check the main window runs on a chosen video.
int CheckChosenVideo(const WCHAR* paths, void* user) {
  return static_cast<CMainWnd*>(user)->CheckVideoFile(paths);
}

}  // namespace

LRESULT CMainWnd::OnControl(WPARAM control, LPARAM) {
  if (HIWORD(control) != kCtrlClicked) return 0;
  const DWORD id = LOWORD(control);
  std::vector<WCHAR> chosen;
  int count = 0;
  switch (id) {
    case kButtonEditVideo:
    case kButtonUploadOnly: {
      edit_flag_ = id == kButtonEditVideo ? 1 : 0;
      last_action_ = id;
      const FolderList& folders =
          id == kButtonEditVideo ? settings_.videoDirs : settings_.browserDirs;
      if (PickStartMedia(this, kFileKindVideos, false, folders, CheckChosenVideo, &chosen,
                         &count))
        OpenVideoEditWindow(chosen.data(), edit_flag_);
      break;
    }
    case kButtonPhotoMovie:
    case kButtonStoryboard: {
      last_action_ = id;
      const bool storyboard = id == kButtonStoryboard;
      if (PickStartMedia(this, storyboard ? kFileKindAll : kFileKindPictures, true,
                         settings_.browserDirs, nullptr, &chosen, &count))
        OpenStoryboardWindow(chosen.data(), count, int(chosen.size()) - 1, storyboard ? 1 : 0,
                             hwnd_);
      break;
    }
  }
  return 0;
}

LRESULT CMainWnd::OnClose(WPARAM size_type, LPARAM) {
  if (LOWORD(size_type) == SIZE_MINIMIZED) PostQuitMessage(0);
  return 0;
}

LRESULT CMainWnd::OnSettingChange(WPARAM what, LPARAM) {
  if (what != SETTINGCHANGE_RESET) return 0;
  const int now = IsLandscape() ? 1 : 0;
  if (now == layout_orientation_) return 0;
  if (now != orientation_) {
    SelectLayout(now);
    orientation_ = now;
  }
  target_.archive = archive_;
  if (container_) {
    RECT client;
    GetClientRect(&client);
    container_->SetRect(&client, FALSE);
    container_->Reload(FALSE);
    PlaceButtons();
  }
  layout_orientation_ = now;
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  return 0;
}

LRESULT CMainWnd::OnAbout(WPARAM, LPARAM) {
  ShowAboutDialog(hwnd_, archive_);
  return 0;
}

LRESULT CMainWnd::PausePlayback(WPARAM what, LPARAM) {
  if (what != 0) return 0;
  PauseBrowser();
  if (PauseIfPlaying(facade_)) call_interrupted_ = true;
  return 0;
}

LRESULT CMainWnd::Quit(WPARAM, LPARAM) {
  PostQuitMessage(0);
  return 0;
}

LRESULT CMainWnd::OnQuit(WPARAM end, LPARAM) {
  CloseEditingWindow();
  if (end) PostQuitMessage(0);
  return 0;
}

int CMainWnd::TestSaveFolder(bool show, UINT* message) {
  UINT failure = 0;
  DWORD place = settings_.output.saveTo;
  WString path;
  const LPCWSTR folders[3] = {settings_.savePaths[0], settings_.savePaths[1],
                              settings_.savePaths[2]};
  if (!MakeDatedFileNameDevice(settings_.output.prefix, folders, &place, 1, &path))
    failure = kStringNoFolder;
  settings_.output.saveTo = place;
  WString folder(path);
  if (!failure) {
    const WCHAR* text = folder.GetString();
    int cut = 0;
    for (int i = 0; text[i]; ++i)
      if (text[i] == u'\\' || text[i] == u'/') cut = i;
    folder = Left(path, cut);
    if (!DirExists(folder.GetString()) && !CreateDirTree(folder.GetString(), true))
      failure = kStringNoFolder;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!failure) {
    file = CreateFileW(path.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) failure = kStringNoFile;
  }
  if (failure) {
    UpdateWindow();
    if (show) ShowMessageBox(hwnd_, failure, kStringWarning, 0);
    if (message) *message = failure;
    return 0;
  }
  uint32_t free_bytes = 0;
  if (MGetDiskFreeSpace(folder.GetString(), &free_bytes) != 0) free_bytes = 0;
  CloseHandle(file);
  DeleteFileW(path.GetString());
  // Up to the margin itself nothing is left for the file: a limit of 1, as at 800000. At exactly
  // the margin the difference would be 0, which the saver reads as no limit at all.
  SetSaveSizeLimit(free_bytes > 1000000 ? int64_t(free_bytes) - 1000000 : 1);
  if (last_saved_) {
    const WCHAR* name = path.GetString();
    int i = 0;
    for (; name[i] && i < MAX_PATH - 1; ++i) last_saved_[i] = name[i];
    last_saved_[i] = 0;
  }
  return 1;
}
