// The two editing windows' links, one file each.
#pragma once

#include "app/screens/preview_screen_owner.h"

EditingWindowLink* NewStoryboardLink(CBaseWnd* window);
EditingWindowLink* NewVideoEditLink(CBaseWnd* window);
