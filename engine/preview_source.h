// The media source behind a preview player's "mos://" handle.
#pragma once

#include <cstdint>

#include "platform/basics.h"
#include "platform/component.h"

struct EngineWorker;
struct MediaObject;

// A clip processor over a storyboard (form 6, laid out at its output size), over one item's
// finalised media object (form 3, at the size its first clip was readied for) or over a clip
// session's file between its marks with its subtitles (form 5, at the session's output size,
// else the clip's), opened and handed out as a component. Pictures and sound both: the sound
// is laid out as a save of the same source lays it out. 0x80005 for other forms; 0x80003 for a
// missing argument or a size the processor refuses; 0x80001 for a clip session without a file
// to play (a picture, or no stretch between the marks); the layout's or the processor's code.
MRESULT NewPreviewSource(EngineWorker* worker, uint32_t form, const void* source,
                         Component** out);
// A clip processor over a laid-out timeline (one use more) at the given output size, opened.
// 0x80003 for a missing argument or a size the processor refuses; the processor's code.
MRESULT NewTimelineSource(EngineWorker* worker, MediaObject* timeline, uint32_t width,
                          uint32_t height, Component** out);
// A preview over one item (its source made here) plays the item's media given in its place:
// the edited item, at the size its media notes (else the size it played at). 0x80002 for a
// source made elsewhere; 0x80003 for a missing argument; the processor's code, after which the
// source plays nothing.
MRESULT ShowItemOnPreview(EngineWorker* worker, Component* source, MediaObject* media,
                          uint32_t a, uint32_t b);
// Moves a whole-storyboard preview's source clip by clip: from the output position given (where
// the preview stands), to the start of the next clip (direction 1) or of the one before
// (direction -1), transitions skipped; the position comes back. 0x80002 for a source made
// elsewhere or when there is no such clip; 0x80003 for a missing argument.
MRESULT StepPreviewSource(Component* source, int32_t direction, uint32_t* position);
// Where the source's next video and sound reads start (ms); the reading may run on the
// player's thread meanwhile. 0x80002 for a source made elsewhere; 0x80003.
MRESULT PreviewSourcePositions(Component* source, uint32_t* video, uint32_t* audio);
