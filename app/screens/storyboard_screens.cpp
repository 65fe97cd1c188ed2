// The screens the storyboard window makes, one function per screen id. A function answers
// null while its screen is not part of the program; the window then refuses the switch and
// keeps its current screen.
#include <new>

#include "app/screens/duration_screen.h"
#include "app/screens/effect_screen.h"
#include "app/screens/preview_screen.h"
#include "app/screens/save_screen.h"
#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen.h"
#include "app/screens/transition_screen.h"
#include "app/screens/upload_screen.h"

namespace {

StoryboardScreenMaker g_sbw_test_maker = nullptr;

// Screen 2: the strip (a CStoryboardStrip), made with the window, the facade and option 0.
CScreen* SbwMakeStripScreen(CStoryboardWnd* window, uint32_t) {
  return new (std::nothrow) CStripScreen(window, window->facade(), 0);
}

// Screen 4: the preview (mode 1), told whether it comes from the save screen; from 11 it is
// told the save screen's stored value, from 21 the ids 21 and 2, else `from`.
CScreen* SbwMakePreviewScreen(CStoryboardWnd* window, uint32_t from) {
  auto* preview = new (std::nothrow)
      CPlaybackScreen(window, window->facade(), from == kSbScreenSave, kOwnerStoryboard);
  if (!preview) return nullptr;
  CScreen* leaving = window->current_screen();
  if (from == kSbScreenSave && leaving) {
    preview->set_return_screen(leaving->GetPosition());
  } else if (from == kSbScreenUpload) {
    preview->set_return_screen(kSbScreenUpload);
    preview->set_second_return(kSbScreenStrip);
  } else {
    preview->set_return_screen(from);
  }
  return preview;
}

// Screens 8, 9 and 10: effect, transition and duration, made with the window and the facade.
CScreen* SbwMakeEffectScreen(CStoryboardWnd* window, uint32_t) {
  return new (std::nothrow) CEffectScreen(window, window->facade());
}
CScreen* SbwMakeTransitionScreen(CStoryboardWnd* window, uint32_t) {
  return new (std::nothrow) CTransitionScreen(window, window->facade());
}
CScreen* SbwMakeDurationScreen(CStoryboardWnd* window, uint32_t) {
  return new (std::nothrow) CDurationMode(window, window->facade());
}

// Screen 11: the save (mode 1); from 4 it is told the preview's stored value and flag 1,
// else `from`.
CScreen* SbwMakeSaveScreen(CStoryboardWnd* window, uint32_t from) {
  auto* save = new (std::nothrow) CSaveProgressScreen(window, window->facade(), kOwnerStoryboard);
  if (!save) return nullptr;
  CScreen* leaving = window->current_screen();
  const bool from_preview = from == kSbScreenPreview && leaving;
  save->set_came_from_player(from_preview);
  save->set_return_screen(from_preview ? leaving->GetPosition() : from);
  return save;
}

// Screen 21: the upload (mode 1), told whether it comes from the save screen; it returns to
// screen 2.
CScreen* SbwMakeUploadScreen(CStoryboardWnd* window, uint32_t from) {
  auto* upload = new (std::nothrow) CUploadScreen(window, window->facade(), from == kSbScreenSave, 1);
  if (upload) upload->set_return_screen(kSbScreenStrip);
  return upload;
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
