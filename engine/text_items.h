// Text items placed on a media object's track 4 by hand, in timeline order beside the ones
// already there (overlaps are kept: the reader of the track settles them).
#pragma once

#include "engine/clips/clip_item.h"

struct MediaObject;

// A text item showing `text` over [start, end) of the timeline, or, with a file, the file's
// own timed text from `from` on (its source range [from, from + end - start)). 0x80003 for a
// null object, neither or both of text and file, or end <= start; 0x80065.
MRESULT AddTextItem(MediaObject* media, const WCHAR* text, const TextStyle* style,
                    const WCHAR* file, uint32_t from, uint32_t start, uint32_t end);
