// Which screens the storyboard window hosts, which requests it accepts, and the ids between
// which it keeps its strip screen and only changes the strip's mode.
#include "app/screens/storyboard_wnd.h"
#include "app/screens/storyboard_wnd_internal.h"

using namespace storyboard_wnd;

namespace {

bool SbwIsStripMode(uint32_t id) {
  return id == kSbScreenRemove || id == kSbScreenStrip || id == kSbScreenInsert ||
         id == kSbScreenMove || id == kSbScreenInsertList;
}

// The requests the window refuses whatever its state.
bool SbwAccepted(uint32_t id, uint32_t from) {
  switch (id) {
    case kSbScreenRemove:
    case kSbScreenMove:
      return from == kSbScreenStrip;
    case kSbScreenInsert:
      return from == kSbScreenStrip || from == kSbScreenInsertList;
    case kSbScreenInsertList:
      return from == kSbScreenStrip || from == kSbScreenInsert;
    default:
      return true;
  }
}

}  // namespace

CStoryboardStrip* CStoryboardWnd::strip_screen() const {
  CScreen* screen = host_.current();
  if (!screen || screen->id() != kSbScreenStrip) return nullptr;
  return dynamic_cast<CStoryboardStrip*>(screen);
}

bool CStoryboardWnd::HostsScreen(uint32_t id) {
  switch (id) {
    case kSbScreenRemove:
    case kSbScreenStrip:
    case kSbScreenInsert:
    case kSbScreenPreview:
    case kSbScreenMove:
    case kSbScreenEffect:
    case kSbScreenTransition:
    case kSbScreenDuration:
    case kSbScreenSave:
    case kSbScreenInsertList:
    case kSbScreenUpload:
      return true;
    default:
      return false;
  }
}

BOOL CStoryboardWnd::SwitchScreen(uint32_t id, uint32_t from) {
  if (destroying_ || !HostsScreen(id) || !SbwAccepted(id, from)) return 0;
  return host_.Switch(id, from);
}

void CStoryboardWnd::PrepareSwitch(uint32_t id, uint32_t from) {
  ShowPanels(id, from, TRUE);
}

bool CStoryboardWnd::ChangeMode(uint32_t id, uint32_t from) {
  CStoryboardStrip* strip = strip_screen();
  if (!strip || !SbwIsStripMode(id)) return false;
  // Screen 2 from anywhere but the strip's own modes is a new strip screen.
  if (id == kSbScreenStrip && !SbwIsStripMode(from)) return false;
  if (id == kSbScreenStrip && from == kSbScreenStrip) return false;
  switch (id) {
    case kSbScreenRemove:
    case kSbScreenInsert:
      if (from == kSbScreenStrip) UpdateIndicators(kSbScreenRemove, TRUE);
      break;
    case kSbScreenMove:
      UpdateIndicators(kSbScreenMove, TRUE);
      break;
    case kSbScreenInsertList:
      strip_entry_mode_ = from;
      break;
    case kSbScreenStrip:
      UpdateIndicators(kSbScreenStrip, TRUE);
      break;
    default:
      break;
  }
  strip_mode_ = id;
  strip->EnterMode(id, from);
  return true;
}
