// What media objects, "mos://" handles and the playback object ask of engine parts that are
// built around them: opening an item on its file (clip probing), reading a sound's format, and
// the clip processor that serves a media object, a clip session or a storyboard as one media
// source. Each is one entry of a table; an entry left null answers 0x80005 (not supported in
// this build). The part that builds an entry puts it in the table in media_services.cpp; tests
// put doubles there with engine::test::SetMediaServices.
#pragma once

#include <cstdint>

#include "platform/basics.h"
#include "platform/component.h"

class ClipItem;
struct MediaObject;
struct EngineSession;
struct EngineWorker;

// The format of a sound's decoded PCM, as MergeSoundFormat merges it.
struct SoundFormat {
  uint32_t codec;       // type code of the codec ("mp3 ", "aac ", ...)
  uint32_t channels;
  uint32_t bits;        // per sample
  uint32_t sampleRate;
  uint32_t frameSize;   // kept from an MP3 source
  uint32_t frameType;   // kept from an MP3 source
  uint32_t byteRate;    // 0 = unset
};

struct MediaServices {
  // Fills a video item's ranges, duration, frame interval and size from its file.
  MRESULT (*openVideoItem)(ClipItem* item);
  // The same for a picture item, through the session's image service.
  MRESULT (*openPictureItem)(ClipItem* item, EngineWorker* worker);
  // The format of a sound item's material; non-zero when no decoder can be made for it.
  MRESULT (*readSoundFormat)(const ClipItem* item, SoundFormat* format);
  // A media source of the clip processor over a source in form 3 (a finalised media object:
  // the maker takes its own use when it keeps it), 5 (a clip session) or 6 (a storyboard).
  MRESULT (*newProcessorSource)(EngineWorker* worker, uint32_t form, const void* source,
                                Component** out);
  // Hands a finalised copy of a previewed item's media object and two values to the source
  // (the source takes its own use), with the worker whose picture service decodes its photos.
  MRESULT (*showItemOnSource)(EngineWorker* worker, Component* source, MediaObject* media,
                              uint32_t a, uint32_t b);
  // Steps the source forward (1) or back (-1) by its step from the output position given
  // (where the preview stands); the position it reached comes back there.
  MRESULT (*stepSource)(Component* source, int32_t direction, uint32_t* position);
  // The source's current video and audio positions (ms); callable from another thread than
  // the one reading the source.
  MRESULT (*sourcePositions)(Component* source, uint32_t* video, uint32_t* audio);
};

const MediaServices& GetMediaServices();

namespace engine::test {
// Replaces the whole table and returns the one it replaced.
MediaServices SetMediaServices(const MediaServices& services);
}  // namespace engine::test
