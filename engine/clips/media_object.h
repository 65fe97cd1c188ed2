// Media objects: an edit held in memory as up to three tracks of clip items. The main track
// (track 1) holds videos, pictures, file-bound items, transitions and groups (kinds 1, 2, 5, 6
// and 7), track 3 holds sounds (kind 3), track 4 texts (kind 4). Every storyboard, clip list
// and preview is one of these; a storyboard's main track holds one group item per storyboard
// item, each with a media object of its own.
//
// Items on a track are kept in timeline order. A media object counts its users: it is made with
// one use, and the last MediaObjectRelease destroys every item in it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/clips/clip_item.h"
#include "engine/clips/media_services.h"
#include "platform/list.h"

enum : uint32_t {
  kTrackMain = 1,
  kTrackSound = 3,
  kTrackText = 4,
};

// The header words; clones and assignments copy all four.
enum : uint32_t {
  kHeaderPreviewSize = 0,   // the size an item's preview plays at: width << 16 | height
  kHeaderSoundsByHand = 1,  // track 3 was filled by hand: Finalise leaves its gaps
  kHeaderTextsByHand = 2,   // the same for track 4
  kHeaderRatePreview = 3,   // a preview copy of an item that plays at another speed
};

struct MediaObject {
  MediaObject() = default;
  MediaObject(const MediaObject&) = delete;
  MediaObject& operator=(const MediaObject&) = delete;

  uint32_t header[4] = {};
  CList main;
  CList sounds;
  CList texts;
  uint32_t useCount = 1;
  // One switch per track (main, sound, text): an off track keeps its items, and whoever plays
  // or renders the object treats it as empty.
  uint32_t trackOff[3] = {};
};

// ---- Life cycle ----

MediaObject* MediaObjectCreate();  // one use; null when out of memory
uint32_t MediaObjectAddUse(MediaObject* media);  // the new count; 0 for null
// Drops one use; the last destroys every item and frees the object. The remaining count.
uint32_t MediaObjectRelease(MediaObject* media);
// A new object (one use) with the header words, switches and a clone of every item; null when
// memory runs out (nothing is left behind).
MediaObject* CloneMediaObject(const MediaObject* media);
// The target becomes a copy of the source (its own items destroyed); its use count stays.
// 0x80003 for a null argument; 0x80065 leaves the target as it was.
MRESULT AssignMediaObject(MediaObject* target, const MediaObject* source);
// Destroys every item of the three tracks.
void ClearMediaObject(MediaObject* media);

// ---- Tracks ----

// The track that takes items of the kind; null for kind 0 and kinds above 7.
CList* TrackOf(MediaObject* media, uint32_t kind);
const CList* TrackOf(const MediaObject* media, uint32_t kind);
// The first item with timeline start <= time < end; failing that the last item when it ends
// at the time; else null.
ClipItem* FindElementAt(const CList* track, uint32_t time);
// The URL through slot 1, the source range [a, b) and the timeline range [c, d).
MRESULT SetElementSource(ClipItem* item, const WCHAR* source, uint32_t a, uint32_t b,
                         uint32_t c, uint32_t d);
// Lays the main track out from its items' source ranges: each item starts at its source start
// in output time plus the running offset, which grows by each item's duration (output time).
void RecomputeTimes(MediaObject* media);
// Destroys the items of the kind's track from one node to another, both included (a null
// `from`: the head; a null `to`: the tail). 0x80003 no track; 0x80001 a node not in the track
// or `to` before `from`.
MRESULT RemoveElements(MediaObject* media, uint32_t kind, POSITION from, POSITION to);
// Cuts [from, to) of output time out of the kind's track: items inside it go, items reaching
// into it are shortened or start later, and everything after it moves back by to - from.
// 0x80003 no track or to < from; 0x80065 (nothing changed) when an item it splits cannot be
// copied.
MRESULT CutAt(MediaObject* media, uint32_t kind, uint32_t from, uint32_t to);
// A new item of the kind from the source's [a, b) on the timeline's [start, end), for kind 4
// with `extra` as its word, put in timeline order. Items it covers are destroyed, items it
// reaches into are shortened or start later (their source start moving with them), one that
// spans it is split in two around it, and items left without length are destroyed. Null (and
// nothing changed) for a kind without track, a range with end <= start or b < a, or a failure.
ClipItem* InsertElement(MediaObject* media, uint32_t kind, const WCHAR* source, uint32_t a,
                        uint32_t b, uint32_t start, uint32_t end, uint32_t extra);
// Fills [start, end) of track 3 with copies of the sound's [a, b): whole copies, then one cut
// to what is left. Each is marked with `value` when `flag` is set and takes `gain`. 0x80003 for
// a missing name or object, b <= a or end <= start (track 3 unchanged) or more than
// kMaxSoundTiles copies; 0x80065 out of memory (track 3 unchanged).
MRESULT TileSound(MediaObject* media, const WCHAR* name, uint32_t a, uint32_t b, uint32_t start,
                  uint32_t end, uint32_t flag, uint32_t value, int32_t gain);
constexpr uint32_t kMaxSoundTiles = 1u << 16;
// Wherever the kind's track (3 or 4) leaves part of a main-track item uncovered, a new item of
// the kind plays that part of the main item's material. 0x80003 for another kind; 0x80065
// (nothing changed) out of memory.
MRESULT FillGaps(MediaObject* media, uint32_t kind);
// Readies the object to be played: recomputes the main track, closes its gaps (cutting the
// same stretches out of tracks 3 and 4, whose items past the end go), then fills the gaps of
// tracks 3 and 4 unless they were filled by hand.
MRESULT Finalise(MediaObject* media);
// Puts the item into its kind's track before the node at the index, or at the end for a
// negative index or the index just past the last item. 0x80001 for a kind without track or
// an index with no node; 0x80065.
MRESULT InsertAt(MediaObject* media, ClipItem* item, int32_t index);
// Unlinks and returns the item at the index of the kind's track; null when there is none.
ClipItem* TakeAt(MediaObject* media, uint32_t kind, int32_t index);
// The timeline length of the main track's last item, or of track 3's when the main track is
// empty; 0 when both are empty.
uint32_t LastElementLength(const MediaObject* media);
// The timeline end of the main track's last item, or of track 3's; 0 when both are empty.
uint32_t MediaEndTime(const MediaObject* media);

// A new main-track item for a file (a picture item for a still picture, else a video item)
// opened on it, put before the node at the index (negative: at the end). 0x80003 for a missing
// name; the opening's code (the item destroyed); InsertAt's codes.
MRESULT AppendSource(MediaObject* media, int32_t index, const WCHAR* name, EngineWorker* worker);

// The format that every sound of the track can be converted to: the first sound's, lowered to
// the smallest rate, channel count and bits of the sounds that have a decoder; a rate of 32000
// or more is halved when the sounds differ. 0x80003 for null arguments, 0x80001 when no sound
// has a decoder.
MRESULT MergeSoundFormat(const CList* track, SoundFormat* format);

// Lays a storyboard (a main track of group items) out as one timeline in the target: each
// group is finalised, a transition at the end of a group (but the last) moves into a group of
// its own after it, and then every group's items are moved into the target's tracks, shifted by
// the length of the groups before. 0x80003 for a null or shared argument.
MRESULT FlattenStoryboard(MediaObject* target, MediaObject* storyboard);

// ---- The clip-list operations of the edit sessions ----

ClipItem* ElementAt(MediaObject* media, uint32_t kind, int32_t index);  // null when none
uint32_t ElementCount(const MediaObject* media, uint32_t kind);
// Switches the kind's track off (flag 1) or on (0). 0x80003 for a kind without track.
MRESULT SetTrackOff(MediaObject* media, uint32_t kind, uint32_t flag);
int IsTrackOff(const MediaObject* media, uint32_t kind);
// Destroys the item FindElementAt gives; 0x80001 when there is none, 0x80003 no track.
MRESULT RemoveElementAt(MediaObject* media, uint32_t kind, uint32_t time);
MRESULT ClearTrack(MediaObject* media, uint32_t kind);  // 0x80003 no track
// A group item's clip record: the first item of its media object's main track; null when the
// item is no group or holds nothing.
ClipItem* GroupClipRecord(ClipItem* group);
