// The screens of the video edit window, one maker per screen id. A maker answers null for a
// screen this program does not have yet; the window then keeps its current screen.
#include "app/screens/video_edit_wnd.h"

#include <new>

#include "app/screens/trim_screen.h"

namespace {

app::test::VideoEditScreenMaker g_test_maker = nullptr;

// The tools get (window, facade, has-file): with a file the editor runs on its own.
CScreen* NewTrimScreen(CVideoEditWnd* window, uint32_t) {
  return new (std::nothrow) CTrimScreen(window, window->facade(), window->has_file());
}
CScreen* NewAudioDubbingScreen(CVideoEditWnd*, uint32_t) { return nullptr; }
CScreen* NewLiveDubbingScreen(CVideoEditWnd*, uint32_t) { return nullptr; }
CScreen* NewFrameGrabScreen(CVideoEditWnd*, uint32_t) { return nullptr; }
CScreen* NewSubtitleScreen(CVideoEditWnd*, uint32_t) { return nullptr; }

// Preview (mode 2): saved-file flag 0 when the window has a file and the previous screen is not
// the save screen, else 1; it returns to the save screen's return screen after a save, to the
// upload screen (keeping that one's return screen) after an upload, else to `previous`.
CScreen* NewPreviewScreen(CVideoEditWnd*, uint32_t) { return nullptr; }
// Save (mode 2): from the preview it is marked as such and returns where the preview would;
// else it returns to `previous`.
CScreen* NewSaveScreen(CVideoEditWnd*, uint32_t) { return nullptr; }
// Upload (mode 2): from-save flag when `previous` is the save screen; returns to nothing in
// upload-only mode (the window closes), else to the save screen's return screen, the preview's
// second return value, or `previous`.
CScreen* NewUploadScreen(CVideoEditWnd*, uint32_t) { return nullptr; }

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

// The live dubbing screen is not in this program yet, so nothing records.
void StopLiveDubbingRecording(CScreen*) {}

CScreen* CVideoEditWnd::MakeScreen(uint32_t requested, uint32_t previous) {
  return MakeVideoEditScreen(this, requested, previous);
}
