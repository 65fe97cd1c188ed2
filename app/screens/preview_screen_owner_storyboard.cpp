// The preview and save screens' link to the storyboard window: it joins with that window.
#include "app/screens/preview_screen_owner_links.h"

EditingWindowLink* NewStoryboardLink(CBaseWnd*) { return nullptr; }
