// The video edit window's edit state: writing it to the engine, telling whether it changed,
// the settings sheets, the exit on a vanished file, and the windows that cover the player.
#include <cstring>

#include "app/screens/subtitle_screen.h"
#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/media_list.h"
#include "app/shell/settings_sheets.h"
#include "engine/clips/clip_item.h"
#include "platform/layout_archive.h"

namespace {

// A video's output sheet has no photo movie page.
void ShowVideoOutputSheet(HWND owner) { ShowOutputSettingsSheet(owner, nullptr, false); }
void ShowUploadSheet(HWND owner) { ShowUploadSettingsSheet(owner, nullptr); }

video_edit::SheetFn g_output_sheet = ShowVideoOutputSheet;
video_edit::SheetFn g_upload_sheet = ShowUploadSheet;

bool SamePathNoCase(const WCHAR* a, const WCHAR* b) { return _wcsicmp(a, b) == 0; }

// Without a file a sound's span means nothing, so two empty sounds are the same.
bool SoundsDiffer(const EditSound& a, const EditSound& b) {
  if (!a.name[0] && !b.name[0]) return false;
  return a.start != b.start || a.end != b.end || !SamePathNoCase(a.name, b.name);
}

// The engine's record of a sound's track: file, span (ms in the source), 0, and the kind word
// (0 a sound file, 1 a narration).
TextDescription SoundTrackRecord(const EditSound& sound, int which) {
  return TextDescription{sound.name, sound.start, sound.end, 0,
                         which == kSoundDubbing ? 0u : 1u};
}

// The file lies in the folder `path` names, or is it: compared without case and only up to a
// separator, so that "\Storage Card2" says nothing about "\Storage Card\a.mp4".
bool PathCovers(const WCHAR* path, const WCHAR* file) {
  if (!path || !file || !path[0] || !file[0]) return false;
  const size_t n = wcslen(path);
  if (_wcsnicmp(path, file, n) != 0) return false;
  return file[n] == 0 || file[n] == u'\\' || path[n - 1] == u'\\';
}

constexpr uint32_t kEventRenamed = 1, kEventDeleted = 4, kEventFolderRemoved = 16,
                   kEventFolderRenamed = 0x20000;

struct OverlapSearch {
  HWND self;
  RECT area;  // the player's rectangle on the screen
  HWND found;
};

BOOL FindOverlapping(HWND hwnd, LPARAM lparam) {
  auto* search = reinterpret_cast<OverlapSearch*>(lparam);
  if (hwnd == search->self) return FALSE;
  if (!IsWindowVisible(hwnd)) return TRUE;
  RECT rect, meet;
  if (GetWindowRect(hwnd, &rect) && IntersectRect(&meet, &rect, &search->area)) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

namespace video_edit {
void SetSettingsSheets(SheetFn output_sheet, SheetFn upload_sheet) {
  g_output_sheet = output_sheet;
  g_upload_sheet = upload_sheet;
}
}  // namespace video_edit

BOOL CVideoEditWnd::SetDubFileName(const WCHAR* name, int which) {
  if (!name) return 0;
  EditSound& sound = which == kSoundDubbing ? dubbing_ : narration_;
  lstrcpynW(sound.name, name, MAX_PATH);
  return 1;
}

MRESULT CVideoEditWnd::RemoveSoundTrack(int which) {
  const int self = which == kSoundDubbing ? 0 : 1;
  int32_t& track = tracks_[self];
  int32_t& other = tracks_[1 - self];
  if (track < 0 || !facade_) return kFacadeWrongState;
  if (MRESULT result = facade_->RemoveSoundTrack(item_, track)) return result;
  // The engine's list closes up behind the removed track.
  if (other > track) --other;
  track = -1;
  (self == 0 ? dubbing_ : narration_).name[0] = 0;
  return 0;
}

MRESULT CVideoEditWnd::AddSoundTrack(int which, const EditSound& sound) {
  const int self = which == kSoundDubbing ? 0 : 1;
  if (!sound.name[0]) return kFacadeNoArgument;
  if (tracks_[self] >= 0 || !facade_) return kFacadeWrongState;
  const TextDescription record = SoundTrackRecord(sound, which);
  int32_t added = -1;
  if (MRESULT result = facade_->AddSoundTrack(item_, &record, &added)) return result;
  tracks_[self] = added;
  (self == 0 ? dubbing_ : narration_) = sound;
  return 0;
}

namespace {

// Makes the engine's track of one sound match the current sound: added, replaced or removed.
void WriteSound(CVideoEditWnd* window, int which, const EditSound& current) {
  const int32_t track = window->sound_track(which);
  if (!current.name[0]) {
    if (track >= 0) window->RemoveSoundTrack(which);
  } else if (track < 0) {
    window->AddSoundTrack(which, current);
  } else {
    const TextDescription record = SoundTrackRecord(current, which);
    window->facade()->SetSoundTrack(window->item(), track, &record);
  }
}

}  // namespace

void CVideoEditWnd::CommitEdits() {
  if (!facade_) return;
  WriteSound(this, kSoundDubbing, dubbing_);
  applied_dubbing_ = dubbing_;
  WriteSound(this, kSoundNarration, narration_);
  // A narration recorded over is a file nobody needs any more.
  if (applied_narration_.name[0] && !SamePathNoCase(narration_.name, applied_narration_.name))
    DropTempFile(applied_narration_.name);
  applied_narration_ = narration_;
  facade_->SetItemPlayRange(item_, trim_start_, trim_end_);
  applied_start_ = trim_start_;
  applied_end_ = trim_end_;
  // A storyboard clip gets back the subtitle and the style it had when the window opened. The
  // engine hands out a text's picture but not data kept in its own buffer: such a text is left
  // as it is.
  if (!has_file_ && (!subtitle_ || subtitle_->kind == 1)) {
    uint32_t texts = 0;
    if (facade_->GetSubtitleCount(item_, &texts) == 0 && texts > 0) {
      EffectEntry last{};
      const bool read = facade_->GetSubtitle(item_, int32_t(texts - 1), &last) == 0;
      // A picture this visit made is drawn no more.
      if (facade_->RemoveSubtitle(item_, int32_t(texts - 1)) == 0 && read && last.kind == 1 &&
          !(subtitle_ && subtitle_->picture == last.picture))
        FreeSubtitlePicture(owner_ ? owner_->picture_buffers() : nullptr, last.picture);
    }
    if (subtitle_) {
      const EffectDescription record = DescribeSubtitle(*subtitle_);
      int32_t index = -1;
      facade_->AddSubtitle(item_, &record, &index);
      delete subtitle_;
      subtitle_ = nullptr;
    }
    if (storyboard_list_)
      storyboard_list_->SetNameAt(static_cast<const TextItem*>(text_style()), int(item_));
  }
}

void CVideoEditWnd::RevertEdits() {
  trim_start_ = applied_start_;
  trim_end_ = applied_end_;
  // A narration recorded on this visit is dropped with it.
  if (narration_.name[0] && !SamePathNoCase(narration_.name, applied_narration_.name))
    DropTempFile(narration_.name);
  dubbing_ = applied_dubbing_;
  narration_ = applied_narration_;
  CommitEdits();
}

BOOL CVideoEditWnd::IsModified() {
  if (trim_start_ != applied_start_ || trim_end_ != applied_end_ ||
      SoundsDiffer(dubbing_, applied_dubbing_) || SoundsDiffer(narration_, applied_narration_))
    return 1;
  uint32_t texts = 0;
  const bool has_text = facade_ && facade_->GetSubtitleCount(item_, &texts) == 0 && texts > 0;
  if (has_file_) return has_text;
  return has_text || subtitle_ != nullptr;
}

void CVideoEditWnd::CloseOverlappingWindow(BOOL repaint) {
  OverlapSearch search{hwnd_, player_rect_, nullptr};
  POINT corners[2] = {{player_rect_.left, player_rect_.top},
                      {player_rect_.right, player_rect_.bottom}};
  ClientToScreen(hwnd_, &corners[0]);
  ClientToScreen(hwnd_, &corners[1]);
  search.area = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  EnumWindows(FindOverlapping, reinterpret_cast<LPARAM>(&search));
  if (search.found) SendMessageW(search.found, WM_CLOSE, 0, 0);
  if (repaint) {
    InvalidateRect(nullptr, FALSE);
    UpdateWindow();
  }
}

BOOL CVideoEditWnd::ShowUploadSettings() {
  if (!PausePlayback()) return 0;
  if (g_upload_sheet) g_upload_sheet(hwnd_);
  return 1;
}

BOOL CVideoEditWnd::ShowOutputSettings() {
  if (!PausePlayback()) return 0;
  if (!owner_) return 1;
  const OutputSettings& output = owner_->settings().output;
  const uint32_t resolution = output.resolution, format = output.fileFormat,
                 place = output.saveTo;
  if (g_output_sheet) g_output_sheet(hwnd_);
  if (output.resolution == resolution && output.fileFormat == format && output.saveTo == place)
    return 1;
  ApplyOutputSettings();
  first_paint_ = false;
  RelayToScreen(kMsgOutputChanged, 1, 0);
  no_unsaved_changes_ = false;
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  PostMessage(kMsgStartPreview, 0, 0);
  return 1;
}

bool CVideoEditWnd::UsesSoundIn(const WCHAR* path) const {
  // The sounds of this visit as well as those it started with.
  for (const EditSound* sound : {&dubbing_, &applied_dubbing_, &narration_, &applied_narration_})
    if (PathCovers(path, sound->name)) return true;
  return false;
}

LRESULT CVideoEditWnd::OnFileChange(UINT message, WPARAM wparam, LPARAM notification) {
  const auto* notice = reinterpret_cast<const ShellChangeNotice*>(notification);
  if (!notice || !notice->path) return 0;
  if (notice->event != kEventRenamed && notice->event != kEventDeleted &&
      notice->event != kEventFolderRemoved && notice->event != kEventFolderRenamed)
    return 0;
  const uint32_t current = current_screen_id();
  WCHAR item_name[MAX_PATH] = {};
  const WCHAR* clip = file_name_;
  if (!has_file_) {
    if (!facade_ || facade_->GetItemName(item_, item_name) != 0) item_name[0] = 0;
    item_name[MAX_PATH - 1] = 0;
    clip = item_name;
  }
  bool close = false;
  if (PathCovers(notice->path, clip)) {
    ForwardToBusyScreen(message, wparam, notification);
    close = true;
  } else if ((current == kScreenAudioDubbing || current == kScreenLiveDubbing) &&
             UsesSoundIn(notice->path)) {
    close = true;
  } else if (current == kScreenVideoUpload && owner_ &&
             PathCovers(notice->path, owner_->last_saved_file())) {
    close = true;
  }
  if (!close) return 0;
  if (has_file_)
    PostClose(0);
  else
    PostMessageW(GetParent(), kMsgCloseStoryboardClip, 0, 0);
  return 0;
}
