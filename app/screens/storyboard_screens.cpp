// The screens the storyboard window makes, one function per screen id. A function answers
// null while its screen is not part of the program; the window then refuses the switch and
// keeps its current screen.
#include <new>

#include "app/screens/storyboard_wnd.h"

namespace {

StoryboardScreenMaker g_sbw_test_maker = nullptr;

// Screen 2: the strip (a CStoryboardStrip), made with the window, the facade and option 0.
CScreen* SbwMakeStripScreen(CStoryboardWnd*, uint32_t) {
  return nullptr;
}

// Screen 4: the preview (mode 1), told whether it comes from the save screen; from 11 it is
// told the save screen's stored value, from 21 the ids 21 and 2, else `from`.
CScreen* SbwMakePreviewScreen(CStoryboardWnd*, uint32_t) {
  return nullptr;
}

// Screens 8, 9 and 10: effect, transition and duration, made with the window and the facade.
CScreen* SbwMakeEffectScreen(CStoryboardWnd*, uint32_t) {
  return nullptr;
}
CScreen* SbwMakeTransitionScreen(CStoryboardWnd*, uint32_t) {
  return nullptr;
}
CScreen* SbwMakeDurationScreen(CStoryboardWnd*, uint32_t) {
  return nullptr;
}

// Screen 11: the save (mode 1); from 4 it is told the preview's stored value and flag 1,
// else `from`.
CScreen* SbwMakeSaveScreen(CStoryboardWnd*, uint32_t) {
  return nullptr;
}

// Screen 21: the upload (mode 1), told whether it comes from the save screen; it returns to
// screen 2.
CScreen* SbwMakeUploadScreen(CStoryboardWnd*, uint32_t) {
  return nullptr;
}

CScreen* SbwMakeScreenFor(CStoryboardWnd* window, uint32_t id, uint32_t from) {
  if (g_sbw_test_maker) return g_sbw_test_maker(window, id, from);
  switch (id) {
    case kSbScreenStrip:
      return SbwMakeStripScreen(window, from);
    case kSbScreenPreview:
      return SbwMakePreviewScreen(window, from);
    case kSbScreenEffect:
      return SbwMakeEffectScreen(window, from);
    case kSbScreenTransition:
      return SbwMakeTransitionScreen(window, from);
    case kSbScreenDuration:
      return SbwMakeDurationScreen(window, from);
    case kSbScreenSave:
      return SbwMakeSaveScreen(window, from);
    case kSbScreenUpload:
      return SbwMakeUploadScreen(window, from);
    default:
      // The strip's modes (1, 3, 7, 19) never make a screen of their own.
      return nullptr;
  }
}

}  // namespace

StoryboardScreenMaker app::test::SetStoryboardScreenMaker(StoryboardScreenMaker maker) {
  StoryboardScreenMaker previous = g_sbw_test_maker;
  g_sbw_test_maker = maker;
  return previous;
}

CScreen* CStoryboardWnd::MakeScreen(uint32_t id, uint32_t from) {
  CScreen* screen = SbwMakeScreenFor(this, id, from);
  // A new strip screen starts browsing.
  if (screen && id == kSbScreenStrip) strip_mode_ = kSbScreenStrip;
  return screen;
}
