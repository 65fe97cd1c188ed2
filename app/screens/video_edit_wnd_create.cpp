// The video edit window's creation: the font and the control panels, the clip put into the
// engine with its still picture, the edit state read back from the engine, and the layout
// work that follows a rotation; and its drawing.
#include <aygshell.h>

#include <cstring>
#include <new>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/media_list.h"
#include "engine/clips/clip_item.h"
#include "framework/names.h"
#include "platform/layout_archive.h"

namespace {

// Both limits are exclusive: OpenClip refuses a file that reaches either value exactly. They apply
// only to an upload-only window (mode 0).
constexpr uint32_t kUploadSizeLimit = 0x6400000;   // 100 MB
constexpr uint32_t kUploadLengthLimit = 600000;    // 10 minutes
MRESULT IgnoreEditorNotice(uintptr_t, uintptr_t, void*) { return 0; }

}  // namespace

// Works in two steps: the engine fills a temporary frame at the clip's own size, then
// ScaleStillPicture fits that frame into the caller's picture. The temporary frame is freed on
// success and failure alike.
int GrabStillPicture(CEngineFacade* facade, uint32_t item, uint8_t* picture, int width,
                     int height) {
  // Rejected before the picture is cleared, because its byte count is meaningless without a
  // positive width and height.
  if (!picture || width < 1 || height < 1) return 2;
  const uint32_t picture_bytes = PictureRowBytes(uint32_t(width)) * uint32_t(height);
  std::memset(picture, 0, picture_bytes);
  if (!facade) return 2;
  uint32_t info[16] = {};
  if (MRESULT result = facade->GetEditorInfo(info)) return int(result);
  const uint32_t clip_width = info[4], clip_height = info[5];
  // The upper bound also keeps the byte count within 32 bits: 4096 x 4096 at 3 bytes a pixel is
  // 50,331,648.
  if (clip_width < 1 || clip_height < 1 || clip_width > 4096 || clip_height > 4096) return 2;
  uint32_t bytes = PictureRowBytes(clip_width) * clip_height;
  uint8_t* frame = new (std::nothrow) uint8_t[bytes];
  if (!frame) return 4;
  // Passed in as the buffer's dimensions and overwritten with the size the engine delivered, which
  // the scaling below must use.
  uint32_t got_width = clip_width, got_height = clip_height;
  int result = int(facade->GetItemPicture(item, frame, &bytes, &got_width, &got_height, 1));
  // The engine may answer another size; it must still lie inside the buffer.
  if (result == 0 && (got_width < 1 || got_height < 1 || got_width > clip_width ||
                      got_height > clip_height))
    result = 2;
  if (result == 0)
    result = ScaleStillPicture(frame, int(got_width), int(got_height), picture, width, height);
  delete[] frame;
  // Scaling may have failed after writing some rows, so the picture is cleared a second time.
  if (result) std::memset(picture, 0, picture_bytes);
  return result;
}

// The rectangle is stored before the engine is asked, so player_rect_ follows the record even when
// this returns 0 for want of an engine or because the engine refused. A missing record leaves it
// unchanged.
BOOL CVideoEditWnd::SetPlayerOutput(DWORD record) {
  RECT rect;
  if (!GetLayoutRect(record, &rect)) return 0;
  player_rect_ = rect;
  OutputParams params{};
  params.window = hwnd_;
  params.rect = rect;
  params.rotation = IsLandscape() ? 2 : 0;
  return facade_ && facade_->SetOutputParams(&params) == 0;
}

bool CVideoEditWnd::ApplyOutputSettings() {
  if (!owner_ || !facade_) return false;
  const OutputSettings& output = owner_->settings().output;
  LONG width = 0, height = 0;
  GetResolutionSize(output.resolution, &width, &height);
  StoryboardOutput record{};
  record.audioFormat = output.fileFormat;
  record.videoFormat = 1;
  record.fileFormat = 1;
  record.width = uint32_t(width);
  record.height = uint32_t(height);
  record.reserved[0] = 384000;
  record.reserved[1] = 15000;
  return facade_->SetMovieFormat(&record, 15000) == 0;
}

bool CVideoEditWnd::LayoutScreenSize() {
  RECT area;
  if (!GetLayoutRect(UIPackId("1313"), &area)) return false;
  client_width_ = area.right - area.left;
  client_height_ = area.bottom - area.top;
  return client_width_ > 0 && client_height_ > 0;
}

// A storyboard clip is already in the engine, so only its index is taken. A picked file needs the
// editor object opened and is then added as item 0. open_error_ is set when the file itself is
// refused, not when the editor fails to open.
bool CVideoEditWnd::OpenClip() {
  if (!has_file_) {
    uint32_t index = 0;
    // An index with its top bit set, such as 0xFFFFFFFF, counts as no current item.
    if (facade_->GetCurrentItem(&index) != 0 || int32_t(index) < 0) return false;
    item_ = index;
    return true;
  }
  if (facade_->OpenObject(kFacadeEditor, IgnoreEditorNotice, nullptr, nullptr) != 0) return false;
  // Checked before the file is added, so a refusal here leaves no item to remove.
  if (mode_ == 0) {
    EngineClipInfo info{};
    if (facade_->GetMediaFileInfo(file_name_, &info) != 0 || info.fileSize >= kUploadSizeLimit ||
        info.durationMs >= kUploadLengthLimit) {
      open_error_ = true;
      return false;
    }
  }
  item_ = 0;
  if (facade_->AddMediaItem(0, file_name_, 1, 0) != 0) {
    open_error_ = true;
    return false;
  }
  if (GrabStillPicture(facade_, item_, still_, client_width_, client_height_) != 0) {
    // The item was already added, so it is taken out again before the window gives up.
    facade_->RemoveItem(0);
    open_error_ = true;
    return false;
  }
  return true;
}

bool CVideoEditWnd::ReadEditState() {
  if (facade_->GetItemPlayRange(item_, &trim_start_, &trim_end_) != 0) return false;
  if (facade_->GetItemFullDuration(item_, &clip_length_) != 0) return false;
  // Current and applied range start out equal; they part only when a screen calls SetClipRange.
  applied_start_ = trim_start_;
  applied_end_ = trim_end_;

  uint32_t count = 0;
  if (facade_->GetSoundTrackCount(item_, &count) != 0) return false;
  tracks_[0] = tracks_[1] = -1;
  for (uint32_t i = 0; i < count; ++i) {
    // The engine copies the track's file name into the record's buffer.
    WCHAR name[MAX_PATH] = {};
    // The record points at the local buffer, which ends with this loop pass, so the name has to be
    // copied into the EditSound below.
    TextDescription record{name, 0, 0, 0, 0};
    if (facade_->GetSoundTrack(item_, int32_t(i), &record) != 0) return false;
    // The kind word: 0 a sound file (the dubbing), 1 a narration; other tracks are not ours.
    if (record.value != 0 && record.value != 1) continue;
    const int which = record.value == 0 ? kSoundDubbing : kSoundNarration;
    EditSound& current = which == kSoundDubbing ? dubbing_ : narration_;
    current.start = record.start;
    current.end = record.end;
    // Emptied first so that a track without text leaves no old name. The copy cuts a longer name
    // to MAX_PATH - 1 characters and always terminates it.
    current.name[0] = 0;
    if (record.text) lstrcpynW(current.name, record.text, MAX_PATH);
    // Later changes go to this track instead of adding another.
    tracks_[which] = int32_t(i);
    (which == kSoundDubbing ? applied_dubbing_ : applied_narration_) = current;
  }
  // Without tracks the dubbing's span defaults to the whole clip: a 20,000 ms clip gives 0 to
  // 20,000 with no file name. The narration gets an empty span.
  if (count == 0) {
    dubbing_ = EditSound{};
    dubbing_.end = clip_length();
    applied_dubbing_ = dubbing_;
    narration_ = applied_narration_ = EditSound{};
  }

  if (!has_file_) {
    uint32_t texts = 0;
    if (facade_->GetSubtitleCount(item_, &texts) == 0 && texts > 0) {
      EffectEntry last{};
      // With several subtitles only the last is kept: of three, index 2. A failed read or
      // allocation does not fail the creation; kept_subtitle() then stays null.
      if (facade_->GetSubtitle(item_, int32_t(texts - 1), &last) == 0) {
        if (!subtitle_) subtitle_ = new (std::nothrow) EffectEntry{};
        if (subtitle_) *subtitle_ = last;
      }
      if (storyboard_list_) SetTextStyle(storyboard_list_->GetNameAt(int(item_)));
    }
  }
  return true;
}

// The order matters: the panels need the archive, the still picture's buffer needs the size from
// LayoutScreenSize, and OpenClip fills that buffer. Any stage that fails returns 0.
BOOL CVideoEditWnd::OnCreated() {
  if (!owner_) return 0;
  layout_orientation_ = IsLandscape() ? 1 : 0;
  archive_ = owner_->archive();
  target_.archive = archive_;
  target_.window = hwnd_;
  if (!BuildFont() || !BuildPanels()) return 0;
  if (!LayoutScreenSize()) return 0;
  facade_ = owner_->facade();
  if (!facade_) return 0;
  still_ = new (std::nothrow)
      uint8_t[PictureRowBytes(uint32_t(client_width_)) * uint32_t(client_height_)]();
  if (!still_) return 0;
  SetPlayerOutput(UIPackId("1313"));
  if (!OpenClip()) return 0;
  if (!ApplyOutputSettings()) return 0;
  SHINITDLGINFO init{SHIDIM_FLAGS, hwnd_, 13};
  SHInitDialog(&init);
  if (!ReadEditState()) return 0;
  // Switched to last, once the clip is open and the edit state has been read, since the screens
  // work on both.
  return host_.Switch(mode_ == 1 ? kScreenTrim : kScreenVideoUpload, 0);
}

LRESULT CVideoEditWnd::OnSettingChange(WPARAM what, LPARAM) {
  if (what != kOrientationChanged) return 0;
  const int now = IsLandscape() ? 1 : 0;
  // A notice that brings no real turn ends here, before any layout work.
  if (now == layout_orientation_) return 0;
  if (owner_ && now != owner_->orientation()) {
    owner_->SelectLayout(now);
    owner_->SetOrientation(now);
  }
  // Fetched again only after the owner has had its chance to select the other layout; the reload
  // and the rectangles below all read from this archive.
  if (owner_) archive_ = owner_->archive();
  target_.archive = archive_;
  if (root_) root_->Reload(FALSE);
  LayoutScreenSize();
  if (picture_record_) LayoutPicture(picture_record_);
  // A preview opened from the upload screen places the player at a different record, so the turn
  // must keep that choice.
  const bool upload_preview = current_screen_id() == kScreenVideoPreview && preview_from_upload_;
  SetPlayerOutput(upload_preview ? UIPackId("5034") : UIPackId("1313"));
  if (CScreen* screen = current_screen()) screen->OnLayoutChanged();
  // Updated after OnLayoutChanged, so during that call layout_orientation() still gives the old
  // value.
  layout_orientation_ = now;
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  return 0;
}


void CVideoEditWnd::RefreshPlayerAfterPaint(const RECT& dirty) {
  RECT meet;
  if (!IntersectRect(&meet, &player_rect_, &dirty)) return;
  uint32_t state = 0;
  // A playing player is left alone. The first paint that meets the player area only sets
  // first_paint_; a redraw is requested from the next such paint on.
  if (facade_ && facade_->GetPlayerState(&state) == 0 && state != kPlayerStatePlaying && first_paint_)
    facade_->PlayerRedraw();
  else
    first_paint_ = true;
}
