// The media source behind a preview player's "mos://" handle.
#pragma once

#include <cstdint>

#include "platform/basics.h"
#include "platform/component.h"

struct EngineWorker;
struct MediaObject;

// A clip processor over a storyboard (form 6, laid out at its output size) or over one item's
// finalised media object (form 3, at the size its first clip was readied for), opened and
// handed out as a component. 0x80005 for other forms; 0x80003 for a missing argument or a size
// the processor refuses; the layout's or the processor's code.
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
