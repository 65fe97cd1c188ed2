// The text-track source: the text clips of a laid-out storyboard (its track 4) read as timed
// text, one sample an item in timeline order. An item that names a file of its own is read from
// that file's timed-text track instead: the samples that overlap the item's source range, cut
// to it and moved to the item's place on the timeline.
//
// The render chain writes the samples through the muxer's side channel as the movie's
// subtitle track; the clip processor hands the source out on request.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/basics.h"
#include "player/splitter.h"

class ClipProcessor;
struct MediaObject;

enum : uint32_t {
  kTextBadArgument = 2,
  kTextEnd = 16397,  // no sample left; a seek makes the source usable again
};

constexpr uint32_t kTextDefaultWidth = 320;
constexpr uint32_t kTextDefaultHeight = 240;
constexpr uint32_t kTextFontSize = 20;
constexpr uint32_t kTextLineHeight = 20;
constexpr uint32_t kTextLargestSample = 256;

// The style of one sample, laid out after the writer's timed-text record: one run of the font,
// face, size and colour over the whole text, the background, and a highlight and a text box
// filled only when the caller asks for them.
struct TextSampleStyle {
  uint32_t wantHighlight;  // in
  uint32_t wantBox;        // in
  uint32_t font;           // the item's font word
  uint32_t size;
  uint32_t textColour;  // 0xRRGGBB
  uint32_t background;  // 0xAARRGGBB; alpha 0: none
  uint32_t face;        // 1 bold, 2 italic
  uint32_t hasHighlight;
  uint32_t highlight;  // 0xRRGGBB over the whole text
  uint32_t hasBox;
  RECT box;
};

struct TextTrackSource;
struct TextTrackSourceOps {
  // Releases the current item's source; flags bit 0 frees the object.
  void (*destroy)(TextTrackSource* s, uint32_t flags);
  // The 7-word track record: language, duration (the last item's end), left, top, right,
  // bottom of the text box and the largest sample in characters. 0x80003 for null.
  uint32_t (*GetTextInfo)(TextTrackSource* s, TextTrackInfo* info);
  // The current item's next sample: its text cut to capacity - 1 characters and terminated,
  // the characters copied, its time and duration on the timeline, its style (may be null).
  // 2 for a null buffer or out pointer or a capacity of 0; kTextEnd after the last item.
  uint32_t (*ReadTextSample)(TextTrackSource* s, WCHAR* buffer, uint32_t capacity,
                             uint32_t* length, uint32_t* timeMs, uint32_t* durationMs,
                             TextSampleStyle* style);
  // The item that ends after the time becomes current. 2 for null; kTextEnd with no item or a
  // time at or after the last item's end.
  uint32_t (*SeekText)(TextTrackSource* s, uint32_t* timeMs);
};
struct TextTrackSource {
  const TextTrackSourceOps* ops;
};

// A source of 320x240 with no items; null when out of memory.
TextTrackSource* NewTextTrackSource();
// Keeps the processor, the timeline (one use more) and the size (each when non-zero), and moves
// to the first item of track 4. 0x80003 for a null timeline or one without track 4 (or with
// it switched off); 0x80002 when the track holds no item.
MRESULT InitTextTrack(TextTrackSource* source, ClipProcessor* processor, uint32_t outputFlag,
                      MediaObject* timeline, uint32_t width, uint32_t height);
// A source over a laid-out copy of the storyboard (the storyboard is not changed); 0x80002
// when it has no text item, 0x80065 out of memory.
MRESULT NewStoryboardTextSource(MediaObject* storyboard, uint32_t width, uint32_t height,
                                TextTrackSource** out);
// Whether the timeline's track 4 holds an item and is on.
bool HasTextItems(const MediaObject* timeline);

// The clip processor's text request: the source in *held, made on first request over the
// timeline at the output size; 6 when the timeline has no text item, 7 out of memory, 4 when it
// cannot be initialised. 2 for a null out pointer.
uint32_t ProcessorTextSource(ClipProcessor* processor, MediaObject* timeline, uint32_t width,
                             uint32_t height, TextTrackSource** held, TextTrackSource** out);
