// The storyboard window's side of the engine's reports and the phone's notices: the player
// and save callbacks (which only post), the notices the main window passes on, a storage
// card leaving, and the re-layout after the screen turned.
#include <cmath>
#include <cstring>

#include "app/screens/save_screen.h"
#include "app/screens/storyboard_wnd.h"
#include "app/screens/storyboard_wnd_internal.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "engine/clips/clip_item.h"
#include "engine/playback_object.h"
#include "engine/sessions/storyboard_session.h"
#include "framework/draw_util.h"
#include "framework/names.h"
#include "platform/layout_archive.h"

using namespace storyboard_wnd;

namespace {

constexpr uint32_t kSbwPlayerEventOpened = 1;
constexpr uint32_t kSbwPlayerEventPosition = 2;
constexpr uint32_t kSbwPlayerEventStopped = 3;
constexpr uint32_t kSbwPlayerEventEnd = 4;
// Distance, in the units of the event's first value, that playback must move before another
// position message is posted.
constexpr uint32_t kSbwPositionStep = 500;

constexpr uint32_t kSbwSaveEventRunning = 2;
constexpr uint32_t kSbwSaveEventPaused = 3;
constexpr uint32_t kSbwSaveEventFinished = 4;
constexpr uint32_t kSbwSaveSizeLimit = 0x80191;

// Storage events of the device notice.
constexpr DWORD kSbwDeviceEvents[] = {1, 4, 16, 0x20000};

// Folds only the letters A to Z ('A', 65, becomes 97); any other character has to match exactly.
WCHAR SbwFold(WCHAR c) {
  return c >= u'A' && c <= u'Z' ? WCHAR(c + 32) : c;
}
bool SbwIsSeparator(WCHAR c) {
  return c == u'\\' || c == u'/';
}

// The screens that hear the phone's notices themselves.
bool SbwTakesNotices(const CScreen* screen) {
  if (!screen) return false;
  const uint32_t id = screen->id();
  return id == kSbScreenStrip || id == kSbScreenSave || id == kSbScreenUpload;
}

}  // namespace

// Compared without case, and only up to a separator, so that "\Storage Card" leaves
// "\Storage Card2\a.mp4" alone.
bool storyboard_wnd::SbwIsFileOnVolume(const WCHAR* volume, const WCHAR* file) {
  // Rejecting an empty volume also guarantees that the loop below runs at least once, which the
  // volume[i - 1] in the last line needs.
  if (!volume || !file || !volume[0]) return false;
  size_t i = 0;
  // A file name shorter than the volume fails here: its terminating zero differs from the volume's
  // character, so nothing past its end is read.
  for (; volume[i]; ++i)
    if (SbwFold(volume[i]) != SbwFold(file[i])) return false;
  // With the 13 characters of "\Storage Card", file[13] must be the end or a separator. If the
  // volume itself ends in a separator, the match already stops at a boundary and the next file
  // character can be anything.
  return file[i] == 0 || SbwIsSeparator(file[i]) || SbwIsSeparator(volume[i - 1]);
}

// Turns an engine event into a posted message. The two values are copied into the message and the
// event pointer is not, so the handler does not depend on the event still existing.
MRESULT CStoryboardWnd::PlayerStatusCallback(uintptr_t first, uintptr_t, void* cookie) {
  auto* window = static_cast<CStoryboardWnd*>(cookie);
  const auto* event = reinterpret_cast<const PlaybackEvent*>(first);
  if (!window || !event) return 0;
  // Recorded for every event type, even those the switch ignores, because the position case needs
  // to know what came directly before it.
  const uint32_t previous = window->last_event_.exchange(event->type);
  const WPARAM a = event->value1;
  const LPARAM b = LPARAM(event->value2);
  switch (event->type) {
    case kSbwPlayerEventOpened:
      window->PostMessage(kSbPlayerOpened, a, b);
      break;
    case kSbwPlayerEventPosition: {
      const uint32_t last = window->last_position_.load();
      // The smaller value is taken from the larger, so a jump backwards does not wrap: from 3000
      // to 2400 gives 600.
      const uint32_t moved = event->value1 > last ? event->value1 - last : last - event->value1;
      // The first position after a different event is posted however small the move; after that,
      // moves under 500 are dropped. A position straight after the end event is posted as playing
      // again instead.
      if (previous != kSbwPlayerEventPosition || moved >= kSbwPositionStep) {
        window->PostMessage(
            previous == kSbwPlayerEventEnd ? kSbPlayerPlayingAgain : kSbPlayerPosition, a, b);
        // Stored only when a message was posted, so small moves add up: after a post at 0,
        // positions 200 and 400 are dropped and 600 is posted.
        window->last_position_.store(event->value1);
      }
      break;
    }
    case kSbwPlayerEventStopped:
      window->PostMessage(kSbPlayerStopped, a, b);
      break;
    case kSbwPlayerEventEnd:
      window->PostMessage(kSbPlayerEnd, a, b);
      break;
    default:
      break;
  }
  return 0;
}

MRESULT CStoryboardWnd::SaveProgressCallback(uintptr_t first, uintptr_t second, void* cookie) {
  (void)second;
  auto* window = static_cast<CStoryboardWnd*>(cookie);
  const auto* record = reinterpret_cast<const uint32_t*>(first);
  if (!window || !record) return 0;
  window->OnSaveProgress(record[kOutputEventWord], record[kOutputPositionWord],
                         record[kOutputTotalWord], record[kOutputValueWord]);
  return 0;
}

// Posts progress as a percentage. With a total of zero there is nothing to divide by, so the event
// is dropped whatever its type.
void CStoryboardWnd::OnSaveProgress(uint32_t type, uint32_t done, uint32_t total, uint32_t code) {
  if (total == 0) return;
  const uint32_t percent = SavePercent(done, total);
  switch (type) {
    case kSbwSaveEventRunning:
      // The limit code travels in the LPARAM beside a fixed 100, and last_percent_ stays as it
      // was; ordinary progress carries 0 there.
      if (code == kSbwSaveSizeLimit) {
        PostMessage(kSbSaveProgress, 100, LPARAM(kSbwSaveSizeLimit));
      } else if (percent != last_percent_.load()) {
        last_percent_.store(percent);
        PostMessage(kSbSaveProgress, percent, 0);
      }
      break;
    case kSbwSaveEventPaused:
      // Paused and finished events post even when the percentage is unchanged. Storing it means
      // that a running event at the same figure afterwards stays silent until the next percent.
      last_percent_.store(percent);
      PostMessage(kSbSavePaused, percent, 0);
      break;
    case kSbwSaveEventFinished:
      last_percent_.store(percent);
      PostMessage(kSbSaveEnd, percent, 0);
      break;
    default:
      break;
  }
}

// ---- Notices from the main window ----

LRESULT CStoryboardWnd::OnBatteryNotice(WPARAM wparam, LPARAM lparam) {
  if (SbwTakesNotices(host_.current())) return Relay(kSbBatteryNotice, wparam, lparam);
  return 0;
}

LRESULT CStoryboardWnd::OnNotice51F(WPARAM wparam, LPARAM lparam) {
  if (SbwTakesNotices(host_.current())) return Relay(kSbKeypadNotice, wparam, lparam);
  uint32_t state = 0;
  // The toggle goes out when the state query fails (non-zero) or reports state 2; any other state
  // leaves the player alone.
  if (facade_ && (facade_->GetPlayerState(&state) != 0 || state == 2)) facade_->PlayerTogglePlay();
  return 0;
}

// Unlike OnNotice51F, this one never relays to the screen, and it does nothing at all while no
// screen is current.
LRESULT CStoryboardWnd::OnNotice520(WPARAM, LPARAM) {
  if (!host_.current()) return 0;
  uint32_t state = 0;
  if (facade_ && (facade_->GetPlayerState(&state) != 0 || state == 2)) facade_->PlayerTogglePlay();
  return 0;
}

bool CStoryboardWnd::IsOnDevice(const WCHAR* path, const WCHAR* file) const {
  return SbwIsFileOnVolume(path, file);
}

// Closes the window when a file in use lies on the volume named in the notice. The first match
// ends the search.
LRESULT CStoryboardWnd::OnDeviceNotice(WPARAM, LPARAM lparam) {
  const auto* record = reinterpret_cast<const uint8_t*>(lparam);
  if (!host_.current() || !record || !facade_) return 0;
  DWORD event = 0;
  // The fields are copied out of the raw record at fixed byte offsets, 8 for the event and 16 for
  // the path pointer, which avoids any demand on alignment.
  std::memcpy(&event, record + 8, sizeof(event));
  bool known = false;
  // Compared as whole values, not as bits: 1 and 4 are accepted, 5 is not.
  for (DWORD e : kSbwDeviceEvents) known = known || e == event;
  if (!known) return 0;
  const WCHAR* path = nullptr;
  std::memcpy(&path, record + 16, sizeof(path));
  if (!path) return 0;

  uint32_t sounds = 0;
  if (facade_->GetBackgroundSoundCount(&sounds) == 0 && sounds > 0) {
    StoryboardSound sound{};
    if (facade_->GetBackgroundSound(&sound, 0) == 0 && IsOnDevice(path, sound.fileName))
      return RequestClose();
  }
  uint32_t count = 0;
  if (facade_->CountItems(&count) || count == 0) return 0;
  for (uint32_t item = 0; item < count; ++item) {
    uint32_t tracks = 0;
    if (facade_->GetSoundTrackCount(item, &tracks) == 0)
      for (uint32_t track = 0; track < tracks; ++track) {
        WCHAR name[MAX_PATH] = {};
        // The description points at the local buffer, so its text has to be compared before this
        // pass of the loop ends.
        TextDescription sound{name, 0, 0, 0, 0};
        if (facade_->GetSoundTrack(item, int32_t(track), &sound) == 0 &&
            IsOnDevice(path, sound.text))
          return RequestClose();
      }
    WCHAR name[kSbwNameChars] = {};
    if (facade_->GetItemName(item, name) == 0 && IsOnDevice(path, name)) {
      // The screen hears of the loss before the close is requested, with the original record still
      // in lparam.
      if (SbwTakesNotices(host_.current())) Relay(kSbDeviceNotice, 0, lparam);
      return RequestClose();
    }
  }
  if (host_.current()->id() == kSbScreenUpload && owner_ &&
      IsOnDevice(path, owner_->last_saved_file()))
    RequestClose();
  return 0;
}

// ---- Rotation ----

LRESULT CStoryboardWnd::OnSettingChange(WPARAM wparam, LPARAM lparam) {
  if (destroying_ || wparam != kOrientationChanged) return 0;
  // Reduced to 0 or 1 so that it compares directly with landscape_ and the owner's orientation.
  const int now = IsLandscape() ? 1 : 0;
  if (now != landscape_ && owner_) {
    // The layout belongs to the owner, which may already have turned; it is switched only if it
    // still differs.
    if (now != owner_->orientation()) {
      owner_->SelectLayout(now);
      owner_->SetOrientation(now);
    }
    // Both references must move to the new archive before anything below looks up a rectangle or
    // an image.
    archive_ = owner_->archive();
    target_.archive = archive_;
    landscape_ = now;
    if (root_) {
      GetClientRect(&root_rect_);
      root_->SetRect(&root_rect_, FALSE);
      PlacePanels();
      root_->Reload(FALSE);
    }
    Layout(FALSE);
    CScreen* screen = host_.current();
    if (!screen || screen->id() != kSbScreenSave) RebuildPreviewPicture();
    // The old bitmap is freed before its handle is overwritten, or it would leak.
    if (background_bitmap_) DeleteObject(background_bitmap_);
    background_bitmap_ = CreateDibFromLayoutImage(hwnd_, archive_, UIPackId("7500"));
    CStoryboardStrip* strip = strip_screen();
    // An edit window open on the strip keeps the video output from being set again here.
    if (!(strip && strip->GetEditWindow())) SetVideoOutput(UIPackId("0100"));
    if (screen) screen->OnLayoutChanged();
    // The steps above pass FALSE for redraw, so the whole change appears in this single repaint.
    InvalidateRect(nullptr, FALSE);
    UpdateWindow();
  }
  // The strip, effect and transition screens place their own elements on every change.
  if (CScreen* screen = host_.current()) {
    const uint32_t id = screen->id();
    if (id == kSbScreenStrip || id == kSbScreenEffect || id == kSbScreenTransition)
      screen->OnMessage(WM_SETTINGCHANGE, wparam, lparam);
  }
  return 0;
}
