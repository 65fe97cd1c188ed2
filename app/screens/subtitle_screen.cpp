/*
 * Lets the user put a subtitle on a clip while it plays. MarkStart pauses the player, takes the
 * text, turns it into a picture and writes it to the engine as running to the clip's end; MarkEnd
 * then cuts it at the bar's position, and OnMarkers follows later moves of the two markers. The
 * engine's record is changed by removing the last subtitle and adding kept_ or a new one, so kept_
 * must match what the engine holds. Replaced pictures are collected and freed only when the screen
 * is left or destroyed.
 */
#include "app/screens/subtitle_screen.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/media_list.h"
#include "framework/command_bar.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT kStringRemoveStandalone = 252;  // "Remove Subtitle"
constexpr UINT kStringRemove = 261;            // "Remove Subtitle"
constexpr UINT kStringOverwrite = 238;         // "Original subtitle will be overwritten. ..."
constexpr UINT kStringInsertError = 253;       // "Insert subtitle error!"
constexpr UINT kStringTooClose = 269;          // "It's too close to the end of the video ..."
constexpr UINT kStringWarningCaption = 189;
constexpr DWORD kCtrlMarkStart = 250;
constexpr DWORD kCtrlMarkEnd = 251;
// The player's state once it has played to the end.
constexpr uint32_t kPlayerStateEnded = 4;

// The engine draws the text picture (white on black) as a mask in the text's colour.
constexpr uint32_t kSubtitleOpaque = 100;
// A COLORREF has red in its lowest byte, while the result has it in the highest of three: RGB(255,
// 128, 0), which is 0x0080FF, becomes 0xFF8000.
uint32_t SubtitleColour(COLORREF colour) {
  return uint32_t(GetRValue(colour)) << 16 | uint32_t(GetGValue(colour)) << 8 | GetBValue(colour);
}

// Rounds up to a multiple of 4: 101 gives 104 and 100 stays 100. An empty or reversed extent gives
// 0, which NewSubtitlePicture refuses.
uint32_t WholeBlocks(LONG extent) {
  return extent > 0 ? (uint32_t(extent) + 3) / 4 * 4 : 0;
}

}  // namespace

// One style shared by all callers for the life of the program; it starts zeroed, and MarkStart
// replaces it after each text that was accepted.
TextItem& DefaultSubtitleStyle() {
  static TextItem style{};
  return style;
}

ClipPictureRecord* NewSubtitlePicture(CPictureBufferList* pictures, int width, int height) {
  if (!pictures || width <= 0 || height <= 0) return nullptr;
  // The list hands out 16-bit rows: enough of them hold the record.
  constexpr int kRecordPixels = int(sizeof(ClipPictureRecord) + 1) / 2;
  // The record comes from the same list as the pixels, as a single row of 16-bit pixels; the + 1
  // rounds an odd size up.
  auto* record = static_cast<ClipPictureRecord*>(pictures->Alloc(kRecordPixels, 1));
  auto* pixels = static_cast<uint8_t*>(pictures->Alloc(width, height));
  // When only one of the two was allocated it is given back here, so the caller gets both or
  // nothing.
  if (!record || !pixels) {
    pictures->Free(record);
    pictures->Free(pixels);
    return nullptr;
  }
  // Rows are padded to 4 bytes: a width of 101 needs 202 bytes and gets 204.
  const uint32_t pitch = (uint32_t(width) * 16 + 31) / 32 * 4;
  *record = ClipPictureRecord{uint32_t(width), uint32_t(height), pitch, 5, pitch * uint32_t(height),
                              pixels};
  // Cleared to black, so the parts that MarkStart does not fill with text stay empty in the mask.
  std::memset(pixels, 0, record->byteSize);
  return record;
}

void FreeSubtitlePicture(CPictureBufferList* pictures, const void* picture) {
  if (!pictures || !picture) return;
  auto* record = static_cast<ClipPictureRecord*>(const_cast<void*>(picture));
  // The pixels go first because their address is read from the record.
  pictures->Free(record->pixels);
  pictures->Free(record);
}

EffectDescription DescribeSubtitle(const EffectEntry& entry) {
  // The engine copies a record's data: for a picture that is the picture's record itself.
  return EffectDescription{
      entry.kind,   entry.picture,  entry.picture,         sizeof(ClipPictureRecord),
      entry.rect,   entry.alpha,    entry.useColourEffect, entry.mask,
      entry.colour, entry.maskWord, entry.start,           entry.duration};
}

CSubtitleScreen::CSubtitleScreen(CVideoEditWnd* owner, CEngineFacade* engine, bool standalone)
    : CVideoToolScreen(kScreenSubtitle, owner, engine, standalone) {
  position_keeps_colour_ = true;
}

// window_ must still be alive here, since the picture list is reached through it.
CSubtitleScreen::~CSubtitleScreen() {
  FreeDroppedPictures();
}

bool CSubtitleScreen::PrepareLeave(uint32_t next_screen) {
  // If the base class refuses to leave, the screen stays in use and the dropped pictures are kept.
  if (!CVideoToolScreen::PrepareLeave(next_screen)) return false;
  FreeDroppedPictures();
  return true;
}

CPictureBufferList* CSubtitleScreen::pictures() const {
  CMainWnd* main = window_->owner();
  // May be null; the functions here that take the list accept that and do nothing.
  return main ? main->picture_buffers() : nullptr;
}

MRESULT CSubtitleScreen::Create() {
  if (!window_->font() || !MakeMenu(kStringRemoveStandalone, kStringRemove))
    return kFacadeWrongState;
  // The owner's parts must be taken before the code below uses bar_ without testing it.
  if (!TakeOwnerParts(kCtrlSubtitleBar)) return 1;
  // The style the window keeps; a storyboard clip's own one where the list has it.
  style_ = *static_cast<const TextItem*>(window_->text_style());
  if (CMediaList* list = window_->storyboard_list(); list && !standalone_)
    CopyTextStyle(&style_, list->GetNameAt(int(item_)));
  StartPlayRange();
  bar_->played_clips_span = false;
  ReadExisting();
  if (MRESULT result = OpenPlayer()) return result;
  ShowMarkButtons();
  UpdateMenus();
  window_->InvalidateRect(nullptr, FALSE);
  window_->UpdateWindow();
  return 0;
}

void CSubtitleScreen::ReadExisting() {
  uint32_t count = 0;
  EffectEntry last{};
  // Only the last subtitle is looked at, the same one that WriteSubtitle and Remove take away. One
  // that cannot be read counts as none.
  existing_ = engine_->GetSubtitleCount(item_, &count) == 0 && count > 0 &&
              engine_->GetSubtitle(item_, int32_t(count - 1), &last) == 0;
  // Only a picture can be taken away and put back; a text of another kind is shown alone.
  have_kept_ = existing_ && last.kind == 1 && last.picture;
  if (have_kept_) kept_ = DescribeSubtitle(last);
  if (existing_) {
    ShowSpan(last.start, last.start + last.duration);
  } else {
    // An empty span at the clip's start stands for no subtitle.
    ShowSpan(clip_start_, clip_start_);
  }
}

void CSubtitleScreen::UpdateMenus() {
  if (!menu_bar_) return;
  const HWND bar = menu_bar_->GetHwnd();
  EnableMenuBarItem(bar, kCmdToolRemove,
                    MF_BYCOMMAND | (has_change_ || awaiting_end_ ? MF_ENABLED : MF_GRAYED));
  if (standalone_)
    SetMenuBarButton(bar, kCmdToolSave,
                     window_->no_unsaved_changes() ? TBSTATE_INDETERMINATE : TBSTATE_ENABLED);
}

void CSubtitleScreen::ShowMarkButtons() {
  CCtrlContainer* panel = window_->panel(kPanelSubtitle);
  if (!panel) return;
  // The end button shows only between MarkStart and MarkEnd; the start button stays, since a new
  // start may replace the text at any time.
  if (CCtrlBase* end = panel->FindById(kCtrlMarkEnd)) end->Show(awaiting_end_, TRUE);
  if (CCtrlBase* start = panel->FindById(kCtrlMarkStart)) start->Show(TRUE, TRUE);
}

void CSubtitleScreen::Warn(UINT text_id) {
  ShowMessageBox(window_->GetHwnd(), text_id, kStringWarningCaption, MB_OK);
}

bool CSubtitleScreen::OnToolControl(DWORD control) {
  if (control == kCtrlMarkStart) {
    MarkStart();
    return true;
  }
  if (control == kCtrlMarkEnd) {
    MarkEnd();
    return true;
  }
  return false;
}

bool CSubtitleScreen::OnToolCommand(UINT command) {
  if (command != kCmdToolRemove) return false;
  Remove();
  return true;
}

bool CSubtitleScreen::FinishMark() {
  // True when no end is awaited; false when the end would leave the span too short, in which case
  // the mark is still open.
  return !awaiting_end_ || MarkEnd();
}

void CSubtitleScreen::OnPlayEnd() {
  if (!awaiting_end_) return;
  // Playing to the end closes an open mark. The bar's position is the end taken, so the player is
  // set back to 0 only afterwards.
  MarkEnd();
  engine_->PlayerSetPosition(0);
}

void CSubtitleScreen::MarkStart() {
  if (!player_open_) return;
  uint32_t state = 0;
  engine_->GetPlayerState(&state);
  const bool was_playing = state == kPlayerStatePlaying;
  // The player is paused before any dialog opens, so that the position read below stays the one
  // the user chose.
  if (was_playing) engine_->PlayerTogglePlay();
  if (state == kPlayerStateEnded) {
    Warn(kStringTooClose);
    return;
  }
  uint32_t position = position_;
  engine_->GetPlayerPosition(&position);
  position = std::min(position, duration_);
  // Added in 64 bits so that the sum cannot wrap. A start that leaves no more than kMinimumSpan
  // before the clip's end is refused.
  if (uint64_t(position) + kMinimumSpan >= duration_) {
    Warn(kStringTooClose);
    if (was_playing) engine_->PlayerTogglePlay();
    return;
  }
  if (has_change_) {
    const int answer =
        ShowMessageBox(window_->GetHwnd(), kStringOverwrite, kStringWarningCaption, MB_YESNO);
    // The message box covered the picture, so that area is repainted whatever the answer.
    RedrawArea(window_->picture_rect());
    if (answer != IDYES) {
      if (was_playing) window_->CloseOverlappingAndPause(TRUE);
      return;
    }
  }
  SubtitleTextResult text;
  bool taken = false;
  // taken tells that the old subtitle was lifted out of the engine for the text input. Each way
  // out before the new one is written must then put it back.
  if (!EnterText(&text, &taken)) {
    if (taken) PutBack();
    return;
  }
  const RECT place = text.style.rect;
  // The picture's size is rounded up to whole blocks, while the record keeps the place as the user
  // chose it.
  const uint32_t width = WholeBlocks(place.right - place.left);
  const uint32_t height = WholeBlocks(place.bottom - place.top);
  ClipPictureRecord* picture = NewSubtitlePicture(pictures(), int(width), int(height));
  if (!picture) {  // no memory: the old subtitle stays
    if (taken) PutBack();
    return;
  }
  // The rendered rows are copied into the picture's pitch, as far as both reach.
  const size_t row = std::min<size_t>(picture->pitch, size_t(text.width) * 2);
  for (uint32_t y = 0; y < height && y < uint32_t(text.height); ++y)
    std::memcpy(picture->pixels + size_t(y) * picture->pitch,
                text.pixels.data() + size_t(y) * size_t(text.width) * 2, row);
  // The player counts from the clip's start, the record from the movie's. With a clip from 5000 to
  // 12000 and position 2000, start is 7000 and the duration 5000 until MarkEnd shortens it.
  const uint32_t start = clip_start_ + position;
  const EffectDescription record{1,
                                 picture,
                                 picture,
                                 sizeof(ClipPictureRecord),
                                 place,
                                 kSubtitleOpaque,
                                 1,
                                 1,
                                 SubtitleColour(text.style.colors[kTextColorWord]),
                                 0,
                                 start,
                                 clip_end_ - start};
  // Copied because kept_ is overwritten below; until the write succeeds kept_ itself must not
  // change, as PutBack adds it again.
  const EffectDescription old = kept_;
  const bool had_old = taken;
  if (!WriteSubtitle(record)) {
    // The engine did not take the new picture, so it can be freed at once instead of going to the
    // dropped ones.
    FreeSubtitlePicture(pictures(), picture);
    if (taken) PutBack();
    return;
  }
  engine_->RefreshPreview();
  engine_->PlayerRedraw();
  // Done only now that the new subtitle is in the engine and the preview refreshed; the picture is
  // merely queued, not freed.
  if (had_old) DropPicture(old.picture);
  kept_ = record;
  have_kept_ = true;
  style_ = text.style;
  CopyTextStyle(&DefaultSubtitleStyle(), &style_);
  // Standing alone, the screen leaves the style with the window; otherwise it goes to the clip's
  // entry in the storyboard's list, where Create reads it again.
  if (standalone_) {
    window_->SetTextStyle(&style_);
  } else if (CMediaList* list = window_->storyboard_list()) {
    list->SetNameAt(&style_, int(item_));
  }
  span_start_ = start;
  span_end_ = clip_end_;
  start_label_ = true;
  end_label_ = false;
  // From here to MarkEnd the subtitle is open: it runs to the clip's end, and has_change_ is set
  // only once the end is known.
  awaiting_end_ = true;
  has_change_ = false;
  if (bar_) {
    bar_->SetSpan(int(start - clip_start_), int(duration_), FALSE);
    bar_->ShowStartHandle(TRUE, FALSE);
    bar_->ShowEndHandle(FALSE, FALSE);
    bar_->played_clips_span = true;
    bar_->Redraw(TRUE);
  }
  window_->set_no_unsaved_changes(false);
  ShowMarkButtons();
  UpdateMenus();
  RedrawArea(start_rect_);
  RedrawArea(end_rect_);
  // Playing on, so that the user sees the text and marks where it ends.
  window_->CloseOverlappingAndPause(TRUE);
}

bool CSubtitleScreen::MarkEnd() {
  // With no open mark there is nothing to finish, which counts as success for FinishMark.
  if (!awaiting_end_ || !bar_) return true;
  const uint32_t end = clip_start_ + uint32_t(std::max(bar_->GetPos(), 0));
  // Compared by adding, because end may lie before span_start_ and an unsigned difference would
  // wrap. On refusal nothing has changed yet, so the user can play on and mark again.
  if (end < span_start_ + kMinimumSpan) return false;
  uint32_t state = 0;
  const bool was_playing =
      player_open_ && engine_->GetPlayerState(&state) == 0 && state == kPlayerStatePlaying;
  if (was_playing) engine_->PlayerTogglePlay();
  // The same picture is written again with its new length: from 7000 to 9500 the duration is 2500.
  kept_.start = span_start_;
  kept_.duration = end - span_start_;
  WriteSubtitle(kept_);
  engine_->RefreshPreview();
  window_->set_no_unsaved_changes(false);
  span_end_ = end;
  bar_->played_clips_span = false;
  bar_->SetSpanEnd(int(end - clip_start_), FALSE);
  bar_->ShowEndHandle(TRUE, FALSE);
  bar_->Redraw(TRUE);
  start_label_ = end_label_ = true;
  if (was_playing) engine_->PlayerTogglePlay();
  awaiting_end_ = false;
  has_change_ = true;
  ShowMarkButtons();
  UpdateMenus();
  RedrawArea(start_rect_);
  RedrawArea(end_rect_);
  return true;
}

// While a marker is dragged only the span and its labels follow; the engine is written once, when
// kCtrlSpanChanged tells that it was let go.
void CSubtitleScreen::OnMarkers(WORD event) {
  if (!bar_) return;
  const bool marked = has_change_ || awaiting_end_;
  if (event == kCtrlSpanChanged) {
    // A marker let go: the span as it stands goes to the engine.
    if (!marked || awaiting_end_ || span_end_ < span_start_ + kMinimumSpan) return;
    kept_.start = span_start_;
    kept_.duration = span_end_ - span_start_;
    if (WriteSubtitle(kept_)) engine_->RefreshPreview();
    window_->set_no_unsaved_changes(false);
    return;
  }
  int start = 0, end = 0;
  // The event does not say what moved, so the bar's values are compared with those on the labels.
  // The start is tested first, then the end, and if neither differs it was the thumb.
  bar_->GetSpan(&start, &end);
  uint32_t shown_start = 0, shown_end = 0;
  bool start_shown = false, end_shown = false;
  Labels(&shown_start, &start_shown, &shown_end, &end_shown);
  if (marked && uint32_t(std::max(start, 0)) != shown_start) {
    span_start_ = clip_start_ + uint32_t(std::max(start, 0));
    RedrawArea(start_rect_);
  } else if (marked && !awaiting_end_ && uint32_t(std::max(end, 0)) != shown_end) {
    span_end_ = clip_start_ + uint32_t(std::max(end, 0));
    RedrawArea(end_rect_);
  } else if (player_open_) {
    // The thumb moved: the display follows only where the player can go.
    uint32_t flag = 0;
    // Unless the call succeeds and the flag is 1, the thumb jumps back to the last known position.
    if (engine_->PlayerCanSeek(uint32_t(std::max(bar_->GetPos(), 0)), &flag) != 0 || flag != 1)
      bar_->SetPos(int(position_), TRUE);
  }
}

void CSubtitleScreen::Remove() {
  uint32_t count = 0;
  if (engine_->GetSubtitleCount(item_, &count) != 0 || count == 0) return;
  EffectEntry last{};
  // Read before the removal, because the entry holds the only address used here to drop its
  // picture.
  const bool read = engine_->GetSubtitle(item_, int32_t(count - 1), &last) == 0;
  if (engine_->RemoveSubtitle(item_, int32_t(count - 1)) != 0) return;
  if (read && last.kind == 1) DropPicture(last.picture);
  // Only the text is emptied; size, colour and the rest of the style serve the next subtitle.
  style_.text[0] = 0;
  engine_->PlayerSetPosition(0);
  engine_->RefreshPreview();
  // The record names a picture that is now dropped, so it must not be put back or written again.
  kept_ = EffectDescription{};
  have_kept_ = existing_ = awaiting_end_ = false;
  if (bar_) bar_->played_clips_span = false;
  ShowSpan(clip_start_, clip_start_);
  window_->set_no_unsaved_changes(false);
  UpdateMenus();
  ShowMarkButtons();
  ShowPlayButtons();
  SetPosition(0);
}

// Replaces the engine's last subtitle, or simply adds one when there is none. The old picture is
// not dropped here, because MarkEnd and OnMarkers write the same picture again; a caller that
// brings a new one drops the old itself.
bool CSubtitleScreen::WriteSubtitle(const EffectDescription& record) {
  uint32_t count = 0;
  if (engine_->GetSubtitleCount(item_, &count) == 0 && count > 0 &&
      engine_->RemoveSubtitle(item_, int32_t(count - 1)) != 0) {
    Warn(kStringInsertError);
    return false;
  }
  int32_t index = -1;
  if (engine_->AddSubtitle(item_, &record, &index) != 0) {
    Warn(kStringInsertError);
    return false;
  }
  return true;
}

// Works only while kept_ still describes the subtitle that was lifted out.
void CSubtitleScreen::PutBack() {
  int32_t index = -1;
  engine_->AddSubtitle(item_, &kept_, &index);
  engine_->RefreshPreview();
}

void CSubtitleScreen::DropPicture(const void* picture) {
  const EffectEntry* restore = window_->kept_subtitle();
  // The window's own kept subtitle may still use this picture, so that one is left out and stays
  // alive.
  if (picture && !(restore && restore->picture == picture)) dropped_.push_back(picture);
}

void CSubtitleScreen::FreeDroppedPictures() {
  for (const void* picture : dropped_) FreeSubtitlePicture(pictures(), picture);
  // Emptied so that the destructor, coming after PrepareLeave, does not free the same pictures
  // twice.
  dropped_.clear();
}
