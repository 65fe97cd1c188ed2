// What a clip session saves: its file between the marks as one storyboard item, its subtitles
// over the same stretch on that item's text track (the file's own subtitles fill the rest).
#pragma once

#include "engine/clips/clip_item.h"
#include "engine/edit_history.h"

// A group item holding a clip list of one item: a group whose media object holds one video
// item over [start, end) of the file and the text items that meet the stretch (both laid out
// in the file's time, which the render's layout moves to start at 0). `textsOff` leaves the file's own subtitles out, `soundOff` its sound. 0x80003 for a
// missing file or end <= start; 0x80065.
MRESULT MakeClipOutputList(const WCHAR* file, uint32_t start, uint32_t end, const TrackItems& texts,
                           int textsOff, int soundOff, ClipItem** group);
