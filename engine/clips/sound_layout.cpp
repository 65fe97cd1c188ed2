// Where the processor's sound items come from: the storyboard's sounds laid over the clips'
// own sounds, and the sounds a clip carries over part of its length.
#include <algorithm>
#include <new>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_sound.h"
#include "engine/clips/media_object.h"
#include "engine/result.h"

void DropSilentClipSounds(MediaObject* storyboard) {
  if (!storyboard) return;
  for (POSITION p = storyboard->main.GetHeadPosition(); p; p = p->next) {
    GroupItem* group = AsGroupItem(static_cast<ClipItem*>(p->value));
    if (!group || !group->media) continue;
    MediaObject* media = group->media;
    const ClipItem* record = media->main.IsEmpty() ? nullptr : static_cast<ClipItem*>(media->main.GetHeadData());
    if (record && record->kind == kVideoItem && !IsTrackOff(media, kSoundItem)) continue;
    ClearTrack(media, kSoundItem);
    media->header[kHeaderSoundsByHand] = 1;
  }
}

MRESULT PlaceClipSoundEntries(MediaObject* storyboard) {
  if (!storyboard) return ER_BAD_ARG;
  std::vector<ClipSoundEntry> entries;
  for (POSITION p = storyboard->main.GetHeadPosition(); p; p = p->next) {
    GroupItem* group = AsGroupItem(static_cast<ClipItem*>(p->value));
    if (!group || !group->media || group->media->main.IsEmpty()) continue;
    MediaObject* media = group->media;
    const ClipItem* record = static_cast<const ClipItem*>(media->main.GetHeadData());
    const uint32_t count = record->GetTextCount();
    if (!count) continue;
    // Track 3 lies in the times the clip has before its group is laid out (Finalise cuts
    // what comes before the clip's in-point out of it).
    RecomputeTimes(media);
    entries.clear();
    try {
      for (uint32_t i = 0; i < count; ++i) {
        const TextEntry* e = record->GetText(int32_t(i));
        if (!e || !e->text || !e->text[0]) continue;
        // Each plays with the clip from its start: kind 1 repeated over the whole clip, any
        // other once; value 1 lets a sound shorter than the clip end with it.
        entries.push_back(ClipSoundEntry{e->text, e->kind == 1 ? 1u : 0u, e->value == 1 ? 1u : 0u,
                                         record->sourceStart, record->sourceEnd, e->start, e->end});
      }
    } catch (const std::bad_alloc&) {
      return ER_NO_MEMORY;
    }
    AddClipSoundItems(record, entries, media);
  }
  return 0;
}

MRESULT PlaceStoryboardSounds(MediaObject* timeline, const MediaObject* storyboard,
                              MediaObject** clipSounds) {
  if (!timeline || !storyboard || !clipSounds) return ER_BAD_ARG;
  *clipSounds = nullptr;
  MediaObject* own = nullptr;
  if (!timeline->sounds.IsEmpty()) {
    if (!(own = MediaObjectCreate())) return ER_NO_MEMORY;
    for (POSITION p = timeline->sounds.GetHeadPosition(); p; p = p->next) {
      ClipItem* copy = static_cast<const ClipItem*>(p->value)->Clone();
      if (!copy || !own->sounds.AddTail(copy)) {
        DestroyItem(copy);
        MediaObjectRelease(own);
        return ER_NO_MEMORY;
      }
    }
  }
  if (!storyboard->trackOff[1]) {
    for (POSITION p = storyboard->sounds.GetHeadPosition(); p; p = p->next) {
      const auto* sound = static_cast<const ClipItem*>(p->value);
      if (sound->timelineEnd <= sound->timelineStart || sound->sourceEnd < sound->sourceStart) continue;
      ClipItem* placed = InsertElement(timeline, kSoundItem, sound->url, sound->sourceStart,
                                       sound->sourceEnd, sound->timelineStart,
                                       sound->timelineEnd, 0);
      if (!placed) {
        if (own) MediaObjectRelease(own);
        return ER_NO_MEMORY;
      }
      placed->mark = sound->mark;
      placed->markValue = sound->markValue;
      placed->duration = sound->duration;
      placed->SetRate(sound->rate);
      const SoundItem* from = AsSoundItem(const_cast<ClipItem*>(sound));
      if (SoundItem* to = AsSoundItem(placed); to && from) {
        to->gain = from->gain;
        to->mixWeight = from->mixWeight;
        to->attachedData = from->attachedData;
      }
    }
  }
  *clipSounds = own;
  return 0;
}

MRESULT AddClipSoundItems(const ClipItem* clip, const std::vector<ClipSoundEntry>& entries,
                          MediaObject* media) {
  if (!clip || !media) return 0;
  for (const ClipSoundEntry& e : entries) {
    if (!e.url || e.soundEnd <= e.soundStart) continue;
    // The span on the clip, cut at its end; one that misses the clip is left out.
    const uint32_t from = std::max(e.spanStart, clip->sourceStart);
    const uint32_t to = std::min(e.spanEnd, clip->sourceEnd);
    if (to <= from) continue;
    uint32_t start = clip->SourceToOutput(from);
    const uint32_t end = clip->SourceToOutput(to);
    if (end <= start) continue;
    const uint32_t sound = e.soundEnd - e.soundStart;
    if (e.kind == 1) {
      TileSound(media, e.url, e.soundStart, e.soundEnd, start, end, 0, 0, 0);
      continue;
    }
    uint32_t stop = end;
    if (end - start > sound) {
      if (e.align == 1) {
        InsertElement(media, kSoundItem, nullptr, 0, end - sound - start, start, end - sound, 0);
        start = end - sound;
      } else {
        stop = start + sound;
      }
    }
    InsertElement(media, kSoundItem, e.url, e.soundStart, e.soundStart + (stop - start), start,
                  stop, 0);
  }
  return 0;
}
