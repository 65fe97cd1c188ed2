// Where the processor's sound items come from: the storyboard's sounds laid over the clips'
// own sounds, and the sounds a clip carries over part of its length.
#include <algorithm>
#include <new>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_sound.h"
#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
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

namespace {

bool KindMixes(uint32_t kind) { return kind >= kClipSoundMixesFrom && kind <= kClipSoundLastKind; }

// The clip record of a storyboard group, when it has one.
const ClipItem* GroupRecord(const ClipItem* item) {
  const GroupItem* group = AsGroupItem(const_cast<ClipItem*>(item));
  if (!group || !group->media || group->media->main.IsEmpty()) return nullptr;
  return static_cast<const ClipItem*>(group->media->main.GetHeadData());
}

}  // namespace

bool AnyClipSoundMixes(const MediaObject* storyboard) {
  if (!storyboard) return false;
  for (POSITION p = storyboard->main.GetHeadPosition(); p; p = p->next) {
    const ClipItem* record = GroupRecord(static_cast<const ClipItem*>(p->value));
    const uint32_t count = record ? record->GetTextCount() : 0;
    for (uint32_t i = 0; i < count; ++i) {
      const TextEntry* e = record->GetText(int32_t(i));
      if (e && e->text && e->text[0] && KindMixes(e->kind)) return true;
    }
  }
  return false;
}

MRESULT PlaceClipSoundEntries(MediaObject* storyboard, ClipSoundsTaken taken) {
  if (!storyboard) return ER_BAD_ARG;
  std::vector<ClipSoundEntry> entries;
  for (POSITION p = storyboard->main.GetHeadPosition(); p; p = p->next) {
    const ClipItem* record = GroupRecord(static_cast<const ClipItem*>(p->value));
    const uint32_t count = record ? record->GetTextCount() : 0;
    if (!count) continue;
    MediaObject* media = AsGroupItem(static_cast<ClipItem*>(p->value))->media;
    // Track 3 lies in the times the clip has before its group is laid out (Finalise cuts
    // what comes before the clip's in-point out of it).
    RecomputeTimes(media);
    entries.clear();
    try {
      for (uint32_t i = 0; i < count; ++i) {
        const TextEntry* e = record->GetText(int32_t(i));
        if (!e || !e->text || !e->text[0]) continue;
        const bool mixes = KindMixes(e->kind);
        if (mixes && taken == ClipSoundsTaken::kReplacing) continue;
        // The words are in the clip's play-range times, its file's times at its speed.
        entries.push_back(ClipSoundEntry{e->text, mixes, ScaleByRateShift(e->start, record->rate),
                                         ScaleByRateShift(e->end, record->rate)});
      }
    } catch (const std::bad_alloc&) {
      return ER_NO_MEMORY;
    }
    if (MRESULT rc = AddClipSoundItems(record, entries, media)) return rc;
  }
  return 0;
}

void RetimeClipSounds(ClipItem* record, uint32_t fromRate, uint32_t toRate) {
  if (!record || fromRate == toRate) return;
  const uint32_t count = record->GetTextCount();
  for (uint32_t i = 0; i < count; ++i) {
    TextEntry* e = record->GetText(int32_t(i));
    if (!e) continue;
    // Through the clip's file times, where the pictures under the span lie.
    const uint32_t start = ScaleByRateShiftEx(ScaleByRateShift(e->start, fromRate), toRate);
    const uint32_t end = ScaleByRateShiftEx(ScaleByRateShift(e->end, fromRate), toRate);
    e->start = start;
    e->end = std::max(end, start + 1);
  }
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
    // A clip's own sound that mixes is heard from the copy, mixed there with the clip's sound
    // under it; on the timeline it leaves its place to what the clip plays (no sound of its
    // own, the whole weight to the clip's).
    for (POSITION p = timeline->sounds.GetHeadPosition(); p; p = p->next) {
      auto* item = static_cast<ClipItem*>(p->value);
      if (!item->mark) continue;
      item->SetUrl(nullptr);
      item->markValue = 0;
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
    if (!e.url || e.spanEnd <= e.spanStart) continue;
    // The span on the clip, cut to the part of the clip in use; one that misses it is left out.
    const uint32_t from = std::max(e.spanStart, clip->sourceStart);
    const uint32_t to = std::min(e.spanEnd, clip->sourceEnd);
    if (to <= from) continue;
    const uint32_t start = clip->SourceToOutput(from);
    const uint32_t end = clip->SourceToOutput(to);
    if (end <= start) continue;
    // The sound keeps its own speed: what the cut-off start of the span took of it is skipped.
    const uint32_t skipped = ScaleByRateShiftEx(from - e.spanStart, clip->rate);
    // Its item may reach past the sound's end: the file then runs dry and the rest is silence.
    ClipItem* item = InsertElement(media, kSoundItem, e.url, skipped, skipped + (end - start), start,
                                   end, 0);
    if (!item) return ER_NO_MEMORY;
    if (e.mixes) {
      item->mark = 1;
      item->markValue = kClipSoundMixShare;
    }
  }
  return 0;
}
