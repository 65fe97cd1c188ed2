// The screens of the video edit window, one maker per screen id. A maker answers null for a
// screen this program does not have yet; the window then keeps its current screen.
#include "app/screens/video_edit_wnd.h"

#include <new>

#include "app/screens/audio_dubbing_screen.h"
#include "app/screens/frame_grab_screen.h"
#include "app/screens/live_dubbing_screen.h"
#include "app/screens/preview_screen.h"
#include "app/screens/save_screen.h"
#include "app/screens/subtitle_screen.h"
#include "app/screens/trim_screen.h"
#include "app/screens/upload_screen.h"

namespace {

app::test::VideoEditScreenMaker g_test_maker = nullptr;

// The tools get (window, facade, has-file): with a file the editor runs on its own.
CScreen* NewTrimScreen(CVideoEditWnd* window, uint32_t) {
  return new (std::nothrow) CTrimScreen(window, window->facade(), window->has_file());
}
CScreen* NewAudioDubbingScreen(CVideoEditWnd* window, uint32_t) {
  return new (std::nothrow) CAudioDubbingScreen(window, window->facade(), window->has_file());
}
CScreen* NewLiveDubbingScreen(CVideoEditWnd* window, uint32_t) {
  return new (std::nothrow) CLiveDubbingScreen(window, window->facade(), window->has_file());
}
CScreen* NewFrameGrabScreen(CVideoEditWnd* window, uint32_t) {
  return new (std::nothrow) CFrameGrabScreen(window, window->facade(), window->has_file());
}
CScreen* NewSubtitleScreen(CVideoEditWnd* window, uint32_t) {
  return new (std::nothrow) CSubtitleScreen(window, window->facade(), window->has_file());
}

// Preview (mode 2): saved-file flag 0 when the window has a file and the previous screen is not
// the save screen, else 1; it returns to the save screen's return screen after a save, to the
// upload screen (keeping that one's return screen) after an upload, else to `previous`.
CScreen* NewPreviewScreen(CVideoEditWnd* window, uint32_t previous) {
  const bool saved_file = !(window->has_file() && previous != kScreenVideoSave);
  auto* preview =
      new (std::nothrow) CPlaybackScreen(window, window->facade(), saved_file, kOwnerVideoEdit);
  if (!preview) return nullptr;
  CScreen* leaving = window->current_screen();
  if (previous == kScreenVideoSave && leaving) {
    preview->set_return_screen(leaving->GetPosition());
  } else if (previous == kScreenVideoUpload && leaving) {
    preview->set_return_screen(kScreenVideoUpload);
    preview->set_second_return(static_cast<CUploadScreen*>(leaving)->return_screen());
  } else {
    preview->set_return_screen(previous);
  }
  return preview;
}
// Save (mode 2): from the preview it is marked as such and returns where the preview would;
// else it returns to `previous`.
CScreen* NewSaveScreen(CVideoEditWnd* window, uint32_t previous) {
  auto* save = new (std::nothrow) CSaveProgressScreen(window, window->facade(), kOwnerVideoEdit);
  if (!save) return nullptr;
  CScreen* leaving = window->current_screen();
  const bool from_preview = previous == kScreenVideoPreview && leaving;
  save->set_came_from_player(from_preview);
  save->set_return_screen(from_preview ? leaving->GetPosition() : previous);
  return save;
}
// Upload (mode 2): from-save flag when `previous` is the save screen; returns to nothing in
// upload-only mode (the window closes), else to the save screen's return screen, the preview's
// second return value, or `previous`.
CScreen* NewUploadScreen(CVideoEditWnd* window, uint32_t previous) {
  auto* upload = new (std::nothrow)
      CUploadScreen(window, window->facade(), previous == kScreenVideoSave, 2);
  if (!upload) return nullptr;
  CScreen* leaving = window->current_screen();
  uint32_t back = previous;
  if (window->mode() == 0) {
    back = 0;
  } else if (previous == kScreenVideoSave && leaving) {
    back = leaving->GetPosition();
  } else if (previous == kScreenVideoPreview && leaving) {
    back = static_cast<CPlaybackScreen*>(leaving)->second_return();
  }
  upload->set_return_screen(back);
  return upload;
}

}  // namespace

namespace app::test {
VideoEditScreenMaker SetVideoEditScreenMaker(VideoEditScreenMaker maker) {
  VideoEditScreenMaker old = g_test_maker;
  g_test_maker = maker;
  return old;
}
}  // namespace app::test

CScreen* MakeVideoEditScreen(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  if (g_test_maker) return g_test_maker(window, requested, previous);
  switch (requested) {
    case kScreenTrim: return NewTrimScreen(window, previous);
    case kScreenAudioDubbing: return NewAudioDubbingScreen(window, previous);
    case kScreenVideoPreview: return NewPreviewScreen(window, previous);
    case kScreenVideoSave: return NewSaveScreen(window, previous);
    case kScreenLiveDubbing: return NewLiveDubbingScreen(window, previous);
    case kScreenFrameGrab: return NewFrameGrabScreen(window, previous);
    case kScreenSubtitle: return NewSubtitleScreen(window, previous);
    case kScreenVideoUpload: return NewUploadScreen(window, previous);
    default: return nullptr;
  }
}

// The window pauses a running recording together with the player.
void StopLiveDubbingRecording(CScreen* live_dubbing) {
  if (auto* screen = dynamic_cast<CLiveDubbingScreen*>(live_dubbing)) screen->PauseRecorder();
}

CScreen* CVideoEditWnd::MakeScreen(uint32_t requested, uint32_t previous) {
  return MakeVideoEditScreen(this, requested, previous);
}
