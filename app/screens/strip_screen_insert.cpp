// Putting things into the storyboard from the strip screen: files chosen in the picker (at
// once, or one per timer tick as a batch with a progress bar), a text clip, and the sound.
#include <cstring>
#include <memory>

#include "app/screens/effect_screen_strip.h"
#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen.h"
#include "app/screens/strip_screen_ids.h"
#include "app/screens/strip_screen_support.h"
#include "app/screens/strip_sound.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "engine/sessions/storyboard_session.h"
#include "framework/base_func.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/stream.h"

using namespace strip;

namespace {

// Photos above this size are reduced to 320 x 240 before they are inserted.
constexpr uint64_t kLargePhoto = 0x300000;
// Two bytes for each 16-bit pixel: 320 x 240 x 2 = 153600, the size the text dialog has to fill.
constexpr uint32_t kTextBytes = kTextPictureWidth * kTextPictureHeight * 2;
constexpr uint32_t kPicture16 = 5;
// In milliseconds. The wait is armed again after a file is done, so the time an insertion takes
// comes on top of it.
constexpr UINT kBatchPeriod = 500;

// A picture in memory as the engine takes it for a still item: width, height, pitch in bytes,
// pixel format, byte size and the pixels.
struct MemoryPicture {
  uint32_t width, height, pitch, format, byteSize;
  uint8_t* pixels;
};

}  // namespace

// The item limit is tested before the player is closed or a dialog opens, so a full storyboard
// gives just the notice. Kind 4 is the text clip, which goes through InsertText and marks the
// storyboard modified there; other kinds go to the media picker.
void CStripScreen::InsertFromPicker(int kind) {
  if (ItemCount() >= CStoryboardWnd::kMaxItems) {
    PostMessageW(window_->GetHwnd(), kSbItemLimit, 0, 0);
    return;
  }
  if (!PlayerClosed()) return;
  if (kind == 4) {
    InsertText();
    return;
  }
  const StripServices& services = GetStripServices();
  if (!services.pickMedia) return;
  std::u16string names;
  int count = 0;
  if (!services.pickMedia(window_->GetHwnd(), kind, &names, &count) || count <= 0) return;
  // One more 0 makes sure the list ends in an empty name, which the loops reading it take as the
  // end.
  names.push_back(0);
  if (StartInsertion(names.c_str(), count)) window_->set_modified(true);
}

// Two or more names run as a batch driven by the window's timer; one name, or a batch that cannot
// be set up, is inserted before this returns. For a batch, 1 means that it has started, not that a
// file is in.
int CStripScreen::StartInsertion(const char16_t* names, int count) {
  if (!names || count <= 0) return 0;
  // Tested here as well because this method is public and can be reached without the picker.
  if (ItemCount() >= CStoryboardWnd::kMaxItems) {
    PostMessageW(window_->GetHwnd(), kSbItemLimit, 0, 0);
    return 0;
  }
  if (count >= 2) {
    // Copy the list up to its empty name.
    size_t length = 0;
    // Measures the names with their ending zeros. For two names of five characters, length goes 0,
    // 6, 12; the 0 pushed below then makes a list of 13 characters. The copy is needed because the
    // ticks read the names after the caller's string is gone.
    for (int i = 0; i < count && names[length]; ++i)
      length += std::char_traits<char16_t>::length(names + length) + 1;
    batch_.assign(names, length);
    batch_.push_back(0);
    batch_read_ = 0;
    batch_count_ = count;
    batch_next_ = 0;
    some_failed_ = limit_reached_ = false;
    // Worked out once; InsertFile then moves it on. With item 2 current, three good files land at
    // 3, 4 and 5.
    batch_position_ = FirstPosition(appending_);
    auto bar = std::make_unique<CListScrollBar>(window_->GetHwnd());
    // The timer is started after the bar has been made. If either fails, the unique_ptr deletes
    // the bar and control falls through to InsertList, which takes the same list in one go.
    if (bar->Create(window_->archive()) &&
        SetTimer(window_->GetHwnd(), kTimerInsert, kBatchPeriod, nullptr)) {
      insert_timer_ = kTimerInsert;
      bar->SetMaximum(count);
      bar->SetValue(0);
      // From here StopBatch owns the bar. A non-null progress_ is also what batch_running reports.
      progress_ = bar.release();
      SwitchTo(kSbScreenInsertList, strip_mode_ ? kSbScreenStrip : kSbScreenInsert);
      return 1;
    }
    // StopBatch takes a non-empty batch_ as a running batch, so the unused copy must go.
    batch_.clear();
  }
  const int inserted = InsertList(names, count, appending_);
  if (count == 1 && !strip_mode_) SwitchTo(kSbScreenStrip, kSbScreenInsert);
  return inserted;
}

// No current item gives position 0, the front of the strip. Otherwise the place is one past the
// current item: current 4 gives 5.
uint32_t CStripScreen::FirstPosition(bool append) {
  if (append) return ItemCount();
  const int current = CurrentItem();
  return current < 0 ? 0 : uint32_t(current) + 1;
}

int CStripScreen::InsertList(const char16_t* names, int count, bool append) {
  some_failed_ = limit_reached_ = false;
  int inserted = 0;
  uint32_t position = FirstPosition(append);
  const char16_t* name = names;
  for (int i = 0; i < count && *name; ++i) {
    // The limit is tested before each file, since earlier files of the same list may have used up
    // the room.
    if (ItemCount() >= CStoryboardWnd::kMaxItems) {
      limit_reached_ = true;
      break;
    }
    const int result = InsertFile(name, &position);
    // A skipped file (0) neither counts as inserted nor raises the failure notice.
    if (result > 0) ++inserted;
    if (result < 0) some_failed_ = true;
    name += std::char_traits<char16_t>::length(name) + 1;
  }
  ReportInsertion();
  return inserted > 0 ? 1 : 0;
}

int CStripScreen::InsertFile(const char16_t* name, uint32_t* position) {
  const uint32_t kind = StoryboardFileKind(name);
  // Files of no known kind are passed over without an error.
  if (kind == 0) return 0;
  // Videos are probed before they are added; photos are not, and fail at the engine or the
  // thumbnail instead.
  if (kind == kClipVideo && engine_->ProbeMediaFile(name) != 1) return -1;
  std::u16string chosen = name;
  // A large photo goes in as a reduced copy; the original when reducing fails.
  std::u16string reduced;
  // The size must be above 3145728 bytes; a photo of exactly that size goes in as it is.
  if (kind == kClipPhoto && MFileGetSize(name) > kLargePhoto &&
      ReducePhoto(window_->temp_files(), name, &reduced))
    chosen = reduced;
  const uint32_t index = *position;
  if (engine_->AddMediaItem(index, chosen.c_str(), kind, 0) != 0) return -1;
  if (window_->mode() == 0 && kind == kClipPhoto) ApplyPhotoMovieSettings(index);
  // An item without a thumbnail is taken out again. *position has not moved yet, so the next file
  // gets the same index and no gap is left.
  if (window_->RenderThumbnail(index, 1) != 0) {
    engine_->RemoveItem(index);
    return -1;
  }
  *position = index + 1;
  return 1;
}

void CStripScreen::ApplyPhotoMovieSettings(uint32_t index) {
  CMainWnd* main = GetAppGlobals();
  if (!main) return;
  const PhotoMovieSettings& photo = main->settings().photo;
  const uint32_t duration = photo.photoDuration;
  engine_->SetItemDuration(index, &duration);
  // A negative type in the settings asks for a random transition, drawn anew for each photo.
  const uint32_t type =
      photo.transitionType < 0 ? RandomTransitionType() : uint32_t(photo.transitionType);
  engine_->SetItemTransitionInfo(index, type, photo.transitionDuration);
}

// LeaveAddCell comes before the refreshes because RefreshMenu and RefreshButtons choose their
// states by add_cell_.
void CStripScreen::ReportInsertion() {
  LeaveAddCell();
  RefreshStoryboard();
  if (strip_mode_) ScrollToSelection();
  PostInsertionNotice();
  RefreshMenu();
  RefreshButtons();
}

// Posts one message at most. When files failed and the limit was reached too, the limit is left as
// a flag on the window and the unsupported-files message is posted.
void CStripScreen::PostInsertionNotice() {
  if (some_failed_) {
    if (limit_reached_) window_->set_limit_exceeded(true);
    PostMessageW(window_->GetHwnd(), kSbUnsupportedFiles, 0, 0);
  } else if (limit_reached_) {
    PostMessageW(window_->GetHwnd(), kSbItemLimit, 0, 0);
  }
}

// ---- The batch: one file per tick ----

void CStripScreen::BatchTick() {
  // A window timer repeats by itself, so it is stopped while a file is handled and set again at
  // the end. No further tick is then queued during a slow insertion.
  KillTimer(window_->GetHwnd(), kTimerInsert);
  insert_timer_ = 0;
  if (batch_read_ >= batch_.size() || !batch_[batch_read_] || batch_next_ >= batch_count_) {
    StopBatch();
    return;
  }
  // Shows the files finished before this one: a batch of three shows 0, 1 and 2, and the fourth
  // tick stops the batch.
  if (progress_) progress_->SetValue(batch_next_);
  // This points into batch_, so the string must stay unchanged until the name's length has been
  // added to batch_read_ below.
  const char16_t* name = batch_.c_str() + batch_read_;
  if (ItemCount() >= CStoryboardWnd::kMaxItems) {
    limit_reached_ = true;
    StopBatch();
    return;
  }
  const int result = InsertFile(name, &batch_position_);
  if (result < 0) some_failed_ = true;
  batch_read_ += std::char_traits<char16_t>::length(name) + 1;
  // Failed and skipped files count as well; the bar follows files handled, not items inserted.
  ++batch_next_;
  RefreshStoryboard();
  if (SetTimer(window_->GetHwnd(), kTimerInsert, kBatchPeriod, nullptr))
    insert_timer_ = kTimerInsert;
  else
    StopBatch();
}

// Ends a batch whether it ran out, met the limit or lost its timer. With no batch it returns at
// once, so a repeated call does nothing.
void CStripScreen::StopBatch() {
  if (!progress_ && batch_.empty()) return;
  if (insert_timer_) KillTimer(window_->GetHwnd(), kTimerInsert);
  insert_timer_ = 0;
  batch_.clear();
  batch_read_ = 0;
  RECT bar{};
  // The rectangle is copied before the bar is deleted, because the area must be repainted after
  // progress_ is null and Paint no longer draws the bar.
  if (progress_) bar = progress_->rect();
  delete progress_;
  progress_ = nullptr;
  InvalidateRect(window_->GetHwnd(), &bar, FALSE);
  LeaveAddCell();
  PostInsertionNotice();
  // Cleared after the notice, which reads both flags.
  some_failed_ = limit_reached_ = false;
  SwitchTo(kSbScreenStrip, kSbScreenInsertList);
}

// ---- A text clip ----

bool CStripScreen::InsertText() {
  const StripServices& services = GetStripServices();
  CMainWnd* main = GetAppGlobals();
  if (!services.enterText || !main) return false;
  // The dialog works on a copy, so cancelling or a failed insertion leaves the stored style as it
  // was.
  TextClipStyle style = main->settings().textClip;
  auto* picture = static_cast<uint8_t*>(AllocTextPicture());
  if (!picture) return false;
  if (!services.enterText(window_->GetHwnd(), &style, picture)) {
    FreeTextPicture(picture);
    return false;
  }
  const uint32_t position = FirstPosition(false);
  // The pitch is 320 x 2 = 640 bytes. The engine gets this record through its name parameter, and
  // the last argument, 1 here and 0 for a file, tells the two apart.
  MemoryPicture record{uint32_t(kTextPictureWidth), uint32_t(kTextPictureHeight),
                       uint32_t(kTextPictureWidth * 2),
                       kPicture16, kTextBytes, picture};
  if (engine_->AddMediaItem(position, reinterpret_cast<const WCHAR*>(&record), kClipPhoto, 1) !=
      0) {
    FreeTextPicture(picture);
    return false;
  }
  // The engine's current item replaces the requested position when the query succeeds; the steps
  // below rely on that being the new clip.
  uint32_t index = position;
  engine_->GetCurrentItem(&index);
  if (window_->mode() == 0) ApplyPhotoMovieSettings(index);
  if (window_->RenderThumbnail(index, 1) != 0) {
    // The item is removed before its pixels are freed, so the engine does not hold an item on
    // released memory.
    engine_->RemoveItem(index);
    FreeTextPicture(picture);
    return false;
  }
  main->settings().textClip = style;
  window_->set_modified(true);
  LeaveAddCell();
  RefreshStoryboard();
  if (strip_mode_) ScrollToSelection();
  RefreshMenu();
  RefreshButtons();
  if (!strip_mode_) SwitchTo(kSbScreenStrip, kSbScreenInsert);
  return true;
}

// ---- The sound ----

void CStripScreen::InsertSound() {
  const StripServices& services = GetStripServices();
  if (!services.pickSound || !PlayerClosed()) return;
  const bool had = HasSound();
  CMainWnd* main = GetAppGlobals();
  StoryboardSound sound{};
  // A new record is made from the settings when there is no sound, or when the engine cannot give
  // its record or file name.
  if (!had || engine_->GetBackgroundSound(&sound, 0) != 0 || !sound.fileName) {
    if (!main) return;
    sound = NewStoryboardSound(main->settings());
  }
  // The engine's copy of the name lasts only until the sound changes.
  std::u16string file = sound.fileName ? sound.fileName : u"";
  // The record goes to the dialog without the engine's pointer; the name travels in `file`.
  sound.fileName = nullptr;
  if (!services.pickSound(window_->GetHwnd(), &sound, &file)) return;
  // OK with no file means no sound: an existing one is removed, and without one nothing changes.
  if (file.empty()) {
    if (had && engine_->RemoveBackgroundSound(0) == 0) {
      if (CCtrlBase* button = window_->GetControl(kCtrlRemoveSound)) button->Show(FALSE, TRUE);
      window_->set_modified(true);
      RefreshButtons();
    }
    return;
  }
  // Points into the local string, which lives until after the engine call below.
  sound.fileName = file.c_str();
  MRESULT result;
  if (had) {
    result = engine_->SetBackgroundSound(&sound, 0);
  } else {
    uint32_t index = 0;
    result = engine_->AddBackgroundSound(&sound, &index);
  }
  if (result != 0) {
    ShowMessageBox(window_->GetHwnd(), kTextUnsupported, kTextWarning, MB_OK);
    return;
  }
  if (CCtrlBase* button = window_->GetControl(kCtrlRemoveSound)) button->Show(TRUE, FALSE);
  window_->UpdateRemoveButtons(TRUE);
  window_->set_modified(true);
  RefreshButtons();
  SwitchTo(kSbScreenStrip, kSbScreenInsert);
}
