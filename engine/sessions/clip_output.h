// What a clip session saves: its file between the marks as one storyboard item, its subtitles
// over the same stretch on that item's text track (the file's own subtitles fill the rest) and
// its dubbed sounds on its sound track (the file's own sound fills the rest).
#pragma once

#include "engine/clips/clip_item.h"
#include "engine/edit_history.h"

// A group item holding a clip list of one item: a group whose media object holds one video
// item over [start, end) of the file and the text items that meet the stretch (laid out in the
// file's time, which the render's layout moves to start at 0); the dubbed sounds that meet the
// stretch lie on the list's sound track in the movie's time, each from its file's start, in the
// clip's own sound's place (a later dub cuts an earlier one). `textsOff` leaves the file's own
// subtitles out, `soundOff` its sound, as does a sound track without the file's own item
// (kSourceItemWord). 0x80003 for a missing file or end <= start; 0x80065.
MRESULT MakeClipOutputList(const WCHAR* file, uint32_t start, uint32_t end, const TrackItems& texts,
                           int textsOff, const TrackItems& sounds, int soundOff, ClipItem** group);
// Opens a clip list's video item on its file (the processor that draws or mixes it needs the
// clip's size and length) and keeps the stretch it names, cut at the file's end. 0x80001 when
// nothing of the stretch is left; 0x80005 without the media services; the opening's code.
MRESULT OpenClipStretch(ClipItem* record);
