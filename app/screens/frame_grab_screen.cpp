/*
 * Saves the frame at the player's position as a JPEG. Menu commands and the panel button both end
 * in Grab, which settles the file name, folder and free space before it touches the player, then
 * holds playback, renders into memory, writes the file and lets playback go on. The other menu
 * commands are translated to the shared tool ids and handled by the base class. Since the tool
 * marks no span, the time bar's span and handles are hidden and its labels stay empty.
 */
#include "app/screens/frame_grab_screen.h"

#include <commctrl.h>

#include <new>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/command_bar.h"
#include "framework/draw_util.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "imaging/imgcodec.h"
#include "platform/compmgr.h"
#include "platform/layout_archive.h"
#include "platform/sync.h"

namespace {

// The menus of this tool: with Save (standalone) or with Done; their own command ids.
constexpr UINT kMenuStandalone = 186;
constexpr UINT kMenu = 187;
enum : UINT {
  kCmdGrab = 40104,
  kCmdGrabTrim = 40107,
  kCmdGrabAudioDubbing = 40106,
  kCmdGrabLiveDubbing = 40105,
  kCmdGrabSubtitle = 40103,
  kCmdGrabDone = 40048,
  kCmdGrabPreview = 40050,
  kCmdGrabCancel = 40113,
};
constexpr DWORD kCtrlGrab = 223;

constexpr UINT kStringNoFolder = 180;  // "Failed to create directory."
constexpr UINT kStringNoFile = 182;    // "Failed to create file."
constexpr UINT kStringNoSpace = 183;   // "Insufficient storage space."
constexpr UINT kStringWarning = 189;
constexpr UINT kStringGrabbed = 193;   // "Current video frame has been grabbed and saved as %s."
constexpr UINT kStringInfo = 209;
constexpr UINT kStringGrabFailed = 210;

// The folder part of a path (up to its last separator).
WString FolderOf(const WString& path) {
  const WCHAR* text = path.GetString();
  int cut = 0;
  for (int i = 0; text[i]; ++i)
    if (text[i] == u'\\' || text[i] == u'/') cut = i;
  // The separator itself is left out: "\a\b.jpg" gives "\a". A path without any separator gives an
  // empty folder.
  return Left(path, cut);
}

}  // namespace

CFrameGrabScreen::CFrameGrabScreen(CVideoEditWnd* owner, CEngineFacade* engine, bool standalone)
    : CVideoToolScreen(kScreenFrameGrab, owner, engine, standalone) {}

MRESULT CFrameGrabScreen::Create() {
  // The steps build on each other: the menu must exist before its items are checked, and the bar
  // must be taken over from the window before it is changed. Each failure returns nonzero at once.
  if (!window_->font() ||
      !CreateMenuBar(&menu_bar_, window_->GetHwnd(), standalone_ ? kMenuStandalone : kMenu, false))
    return kFacadeWrongState;
  CheckToolItem(kCmdGrab);
  UpdateMenus();
  if (!TakeOwnerParts(kCtrlFrameGrabBar)) return 1;
  StartPlayRange();
  bar_->SetSpan(0, 0, FALSE);
  bar_->ShowStartHandle(FALSE, FALSE);
  bar_->ShowEndHandle(FALSE, FALSE);
  bar_->Redraw(FALSE);
  if (MRESULT result = OpenPlayer()) return result;
  window_->InvalidateRect(nullptr, FALSE);
  window_->UpdateWindow();
  return 0;
}

void CFrameGrabScreen::UpdateMenus() {
  if (!menu_bar_) return;
  // Save is enabled only in the standalone tool and only while there are unsaved changes.
  SetMenuBarButton(menu_bar_->GetHwnd(), kCmdToolSave,
                   standalone_ && !window_->no_unsaved_changes() ? TBSTATE_ENABLED
                                                                 : TBSTATE_INDETERMINATE);
}

void CFrameGrabScreen::Labels(uint32_t* start, bool* start_shown, uint32_t* end,
                              bool* end_shown) {
  *start = *end = 0;
  *start_shown = *end_shown = false;
}

// True means the control belonged to this tool, not that a picture was saved; Grab reports its own
// failures.
bool CFrameGrabScreen::OnToolControl(DWORD control) {
  if (control != kCtrlGrab) return false;
  Grab();
  return true;
}

bool CFrameGrabScreen::OnToolCommand(UINT command) {
  // The menus of this tool name the ways out with ids of their own.
  UINT same = 0;
  switch (command) {
    case kCmdGrab: Grab(); return true;
    case kCmdGrabTrim: same = kCmdToolTrim; break;
    case kCmdGrabAudioDubbing: same = kCmdToolAudioDubbing; break;
    case kCmdGrabLiveDubbing: same = kCmdToolLiveDubbing; break;
    case kCmdGrabSubtitle: same = kCmdToolSubtitle; break;
    case kCmdGrabDone: same = kCmdToolDone; break;
    case kCmdGrabPreview: same = kCmdToolPreview; break;
    case kCmdGrabCancel: same = kCmdToolCancel; break;
    default: return false;
  }
  // Calls the base class by name, so the translated id takes the same route as the shared command.
  CVideoToolScreen::OnCommand(same, 0);
  return true;
}

bool CFrameGrabScreen::PictureSize(uint32_t* width, uint32_t* height) {
  LONG w = 0, h = 0;
  // Clearing the two low bits rounds down to a multiple of four: 322 x 241 becomes 320 x 240. A
  // side under four pixels becomes 0 and the size is refused.
  if (!VideoPictureSize(&w, &h)) return false;
  // The player draws whole blocks of four pixels.
  *width = uint32_t(w) & ~3u;
  *height = uint32_t(h) & ~3u;
  return *width && *height;
}

int CFrameGrabScreen::RenderAndSave(const WString& path, uint32_t width, uint32_t height) {
  const size_t size = size_t(PictureRowBytes(width)) * height;
  uint8_t* pixels = new (std::nothrow) uint8_t[size]();
  if (!pixels) return -1;
  // Goes in as the size asked for and is read back as the size drawn. A result that is empty or
  // larger than the request is rejected, because the packing and saving below would read past the
  // buffer.
  uint32_t target[2] = {width, height};
  bool saved = engine_->PlayerRender(target, uint32_t(size), pixels, 0) == 0 && target[0] &&
               target[1] && target[0] <= width && target[1] <= height;
  CompManager* codecs = nullptr;
  if (saved) saved = CompMgr::Create(nullptr, &codecs) == 0 && codecs &&
                     imaging::RegisterJpegCodecs(codecs) == 0;
  // The rows keep the pitch of the width asked for; a smaller frame is saved from its corner.
  if (saved && target[0] != width) {
    // Packs the rows in place. Row 0 already lies right, and going upwards each target lies before
    // its source, so no unread byte is overwritten: with a pitch of 960 and 480 packed bytes, row
    // 1 moves from offset 960 to 480.
    const uint32_t pitch = PictureRowBytes(width), packed = PictureRowBytes(target[0]);
    for (uint32_t row = 1; row < target[1]; ++row)
      for (uint32_t i = 0; i < packed; ++i) pixels[row * packed + i] = pixels[row * pitch + i];
  }
  // A write that failed at the end (a full card) counts as a failure and leaves no file.
  if (saved)
    saved = SaveImageJpeg(codecs, path.GetString(), pixels, int32_t(target[0]),
                          int32_t(target[1])) == 0;
  // Reached on success and failure alike, and only after the save, which needs the codecs.
  if (codecs) CompMgr::Destroy(codecs);
  delete[] pixels;
  return saved ? 1 : 0;
}

void CFrameGrabScreen::ShowSaved(const WString& path) {
  CResourceLib* library = CResourceLib::GetInstance();
  WString format, caption, shown, text;
  // When a text cannot be loaded only the message is dropped; the picture is already on disk.
  if (!library || !library->LoadString(format, kStringGrabbed) ||
      !library->LoadString(caption, kStringInfo))
    return;
  const WCHAR first = path.GetString()[0];
  // The line break puts the path on a line of its own, and a missing leading separator is added
  // for display only.
  shown = u"\r\n";
  if (first != u'\\' && first != u'/') shown += WString(u"\\");
  shown += path;
  text.Format(format.GetString(), shown.GetString());
  MessageBoxW(window_->GetHwnd(), text.GetString(), caption.GetString(), MB_OK);
}

int CFrameGrabScreen::Grab() {
  CMainWnd* main = window_->owner();
  if (!main) return 0;
  AppSettings& settings = main->settings();
  const HWND hwnd = window_->GetHwnd();
  // A local copy, so a place changed by MakeDatedFileName does not alter the setting.
  DWORD place = settings.output.saveTo;
  const LPCWSTR folders[3] = {settings.grabPaths[0], settings.grabPaths[1],
                              settings.grabPaths[2]};
  WString path;
  if (!MakeDatedFileName(settings.grabPrefix, folders, &place, kOutputPicture, &path)) {
    ShowMessageBox(hwnd, kStringNoFolder, kStringWarning, MB_OK);
    return 0;
  }
  const WString folder = FolderOf(path);
  if (!DirExists(folder.GetString()) && !CreateDirTree(folder.GetString(), true)) {
    ShowMessageBox(hwnd, kStringNoFolder, kStringWarning, MB_OK);
    return 0;
  }
  // A trial run: creating the file and deleting it again shows that the name can be written before
  // any rendering starts. CREATE_ALWAYS empties a file already there, so the path has to be one
  // that may be replaced.
  HANDLE file = CreateFileW(path.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ShowMessageBox(hwnd, kStringNoFile, kStringWarning, MB_OK);
    return 0;
  }
  CloseHandle(file);
  DeleteFileW(path.GetString());
  uint32_t free_bytes = 0;
  if (MGetDiskFreeSpace(folder.GetString(), &free_bytes) != 0 || free_bytes < kMinimumFreeBytes) {
    ShowMessageBox(hwnd, kStringNoSpace, kStringWarning, MB_OK);
    return 0;
  }
  uint32_t state = 0;
  if (!player_open_ || engine_->GetPlayerState(&state) != 0) return 0;
  // The toggle has no direction, so it may be called again only if this call paused the player;
  // otherwise a paused clip would start playing after the grab.
  const bool was_playing = state == kPlayerStatePlaying;
  if (was_playing) engine_->PlayerTogglePlay();
  uint32_t width = 0, height = 0;
  if (!PictureSize(&width, &height)) {
    if (was_playing) engine_->PlayerTogglePlay();
    return 0;
  }
  const int saved = RenderAndSave(path, width, height);
  if (saved < 0) {  // no memory for the frame: nothing to tell but the end of the grab
    if (was_playing) engine_->PlayerTogglePlay();
    return 0;
  }
  if (saved == 0) {
    ShowMessageBox(hwnd, kStringGrabFailed, kStringWarning, MB_OK);
    if (was_playing) window_->CloseOverlappingAndPause(TRUE);
    return 0;
  }
  // Set only after a complete write, so a failed grab leaves the previous picture's path in place.
  last_picture_ = path;
  // The message box is modal, so playback resumes only once the user has closed it.
  if (settings.grabPopUp) ShowSaved(path);
  if (was_playing) engine_->PlayerTogglePlay();
  return 1;
}
