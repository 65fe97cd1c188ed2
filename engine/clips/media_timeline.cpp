// The timeline operations of a media object: finding, placing, cutting and filling items on
// its tracks, and laying the main track out for playing.
//
// Operations that can run out of memory get everything they need (new items, copies of items
// they split, list nodes) before they change a track, so a failure leaves the track as it was.
#include "engine/clips/internal/item_lists.h"
#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
#include "engine/result.h"

namespace {

ClipItem* ItemAt(POSITION p) { return static_cast<ClipItem*>(p->value); }

bool Empty(const ClipItem* item) { return item->timelineEnd <= item->timelineStart; }

// Ends the item at an output time inside it; its source end follows.
void EndAt(ClipItem* item, uint32_t time) {
  item->SetSourceRange(item->sourceStart, item->OutputToSource(time));
  item->SetTimelineRange(item->timelineStart, time);
}

// Starts the item at an output time inside it; its source start follows.
void StartAt(ClipItem* item, uint32_t time) {
  item->SetSourceRange(item->OutputToSource(time), item->sourceEnd);
  item->SetTimelineRange(time, item->timelineEnd);
}

void Shift(ClipItem* item, uint32_t back) {
  item->SetTimelineRange(item->timelineStart - back, item->timelineEnd - back);
}

// Unlinks the items of the nodes from `first` to `last` (both in the list, in order).
void UnlinkRun(CList* track, POSITION first, POSITION last) {
  while (first) {
    POSITION next = first == last ? nullptr : first->next;
    track->RemoveAt(first);
    first = next;
  }
}

// Links a run of new items (in order, covering [start, end)) into the track and makes room for
// them: items inside the range are destroyed, items reaching into it shortened or started
// later, an item spanning it split in two around it. 0, or 0x80065 with the track unchanged
// and the new items still the caller's.
MRESULT PlaceItems(CList* track, CList* batch, uint32_t start, uint32_t end) {
  ClipItem* spanning = nullptr;
  POSITION at = nullptr;
  for (POSITION p = track->GetHeadPosition(); p; p = p->next) {
    ClipItem* item = ItemAt(p);
    if (!spanning && item->timelineStart < start && item->timelineEnd > end) spanning = item;
    if (!at && item->timelineStart >= start) at = p;
  }
  ClipItem* secondHalf = spanning ? spanning->Clone() : nullptr;
  if (spanning && !secondHalf) return ER_NO_MEMORY;

  POSITION firstNew = nullptr, lastNew = nullptr;
  for (POSITION p = batch->GetHeadPosition(); p; p = p->next) {
    POSITION node = at ? track->InsertBefore(at, p->value) : track->AddTail(p->value);
    if (!node) {
      if (firstNew) UnlinkRun(track, firstNew, lastNew);
      DestroyItem(secondHalf);
      return ER_NO_MEMORY;
    }
    if (!firstNew) firstNew = node;
    lastNew = node;
  }
  POSITION halfNode = nullptr;
  if (secondHalf && !(halfNode = track->InsertAfter(lastNew, secondHalf))) {
    UnlinkRun(track, firstNew, lastNew);
    DestroyItem(secondHalf);
    return ER_NO_MEMORY;
  }

  for (POSITION p = track->GetHeadPosition(); p;) {
    if (p == firstNew) {
      p = lastNew->next;
      continue;
    }
    POSITION here = p;
    p = p->next;
    ClipItem* item = ItemAt(here);
    if (here == halfNode) {
      StartAt(item, end);
    } else if (item == spanning) {
      EndAt(item, start);
    } else if (item->timelineStart >= start && item->timelineEnd <= end) {
      item->SetTimelineRange(0, 0);  // wholly covered (an empty item at an edge too)
    } else if (item->timelineEnd <= start || item->timelineStart >= end) {
      continue;
    } else if (item->timelineStart < start) {
      EndAt(item, start);
    } else {
      StartAt(item, end);
    }
    if (Empty(item)) {
      track->RemoveAt(here);
      DestroyItem(item);
    }
  }
  return 0;
}

void DestroyBatch(CList* batch) {
  while (!batch->IsEmpty()) DestroyItem(static_cast<ClipItem*>(batch->RemoveHead()));
}

// Links a new item before the first item that starts at or after it.
POSITION LinkInOrder(CList* track, ClipItem* item) {
  for (POSITION p = track->GetHeadPosition(); p; p = p->next)
    if (ItemAt(p)->timelineStart >= item->timelineStart) return track->InsertBefore(p, item);
  return track->AddTail(item);
}

// Ends every item of the track at an output time: later items go, an item over it is cut.
void EndTrackAt(CList* track, uint32_t time) {
  for (POSITION p = track->GetHeadPosition(); p;) {
    POSITION here = p;
    p = p->next;
    ClipItem* item = ItemAt(here);
    if (item->timelineEnd <= time) continue;
    if (item->timelineStart < time) {
      EndAt(item, time);
    } else {
      track->RemoveAt(here);
      DestroyItem(item);
    }
  }
}

}  // namespace

ClipItem* FindElementAt(const CList* track, uint32_t time) {
  if (!track) return nullptr;
  for (POSITION p = track->GetHeadPosition(); p; p = p->next) {
    ClipItem* item = ItemAt(p);
    if (item->timelineStart <= time && time < item->timelineEnd) return item;
  }
  if (track->IsEmpty()) return nullptr;
  ClipItem* last = ItemAt(track->GetTailNode());
  return last->timelineEnd == time ? last : nullptr;
}

MRESULT SetElementSource(ClipItem* item, const WCHAR* source, uint32_t a, uint32_t b,
                         uint32_t c, uint32_t d) {
  if (!item) return ER_BAD_ARG;
  if (MRESULT result = item->SetUrl(source)) return result;
  item->SetSourceRange(a, b);
  item->SetTimelineRange(c, d);
  return 0;
}

void RecomputeTimes(MediaObject* media) {
  if (!media) return;
  uint32_t offset = 0;
  for (POSITION p = media->main.GetHeadPosition(); p; p = p->next) {
    ClipItem* item = ItemAt(p);
    item->SetTimelineRange(ScaleByRateShiftEx(item->sourceStart, item->rate) + offset,
                           ScaleByRateShiftEx(item->sourceEnd, item->rate) + offset);
    offset += item->GetScaledDuration();
  }
}

MRESULT RemoveElements(MediaObject* media, uint32_t kind, POSITION from, POSITION to) {
  CList* track = TrackOf(media, kind);
  if (!track) return ER_BAD_ARG;
  if (track->IsEmpty()) return from || to ? ER_NOT_FOUND : MRESULT(0);
  POSITION first = from ? from : track->GetHeadPosition();
  POSITION last = to ? to : track->GetTailNode();
  // Both nodes must be the track's, in order.
  bool seenFirst = false, seenLast = false;
  for (POSITION p = track->GetHeadPosition(); p && !seenLast; p = p->next) {
    if (p == first) seenFirst = true;
    if (p == last) seenLast = seenFirst;
  }
  if (!seenFirst || !seenLast) return ER_NOT_FOUND;
  while (first) {
    POSITION next = first == last ? nullptr : first->next;
    ClipItem* item = ItemAt(first);
    track->RemoveAt(first);
    DestroyItem(item);
    first = next;
  }
  return 0;
}

MRESULT CutAt(MediaObject* media, uint32_t kind, uint32_t from, uint32_t to) {
  CList* track = TrackOf(media, kind);
  if (!track || to < from) return ER_BAD_ARG;
  if (to == from) return 0;
  // Items spanning the stretch get their second half linked after them before anything moves.
  CList halves;
  for (POSITION p = track->GetHeadPosition(); p; p = p->next) {
    ClipItem* item = ItemAt(p);
    if (!(item->timelineStart < from && item->timelineEnd > to)) continue;
    ClipItem* half = item->Clone();
    POSITION node = half ? track->InsertAfter(p, half) : nullptr;
    if (!node || !halves.AddTail(half)) {
      if (node) track->RemoveAt(node);
      DestroyItem(half);
      while (!halves.IsEmpty()) {
        auto* made = static_cast<ClipItem*>(halves.RemoveHead());
        track->RemoveAt(track->Find(made));
        DestroyItem(made);
      }
      return ER_NO_MEMORY;
    }
    p = node;
  }
  const uint32_t length = to - from;
  for (POSITION p = track->GetHeadPosition(); p;) {
    POSITION here = p;
    p = p->next;
    ClipItem* item = ItemAt(here);
    if (halves.Find(item)) {
      StartAt(item, to);
    } else if (item->timelineEnd <= from) {
      continue;
    } else if (item->timelineStart < from) {
      EndAt(item, from);
    } else if (item->timelineStart < to) {
      if (item->timelineEnd <= to) item->SetTimelineRange(0, 0);
      else StartAt(item, to);
    }
    if (Empty(item)) {
      track->RemoveAt(here);
      DestroyItem(item);
    } else if (item->timelineStart >= to) {
      Shift(item, length);
    }
  }
  return 0;
}

ClipItem* InsertElement(MediaObject* media, uint32_t kind, const WCHAR* source, uint32_t a,
                        uint32_t b, uint32_t start, uint32_t end, uint32_t extra) {
  CList* track = TrackOf(media, kind);
  if (!track || end <= start || b < a) return nullptr;
  ClipItem* item = CreateElement(kind);
  if (!item) return nullptr;
  CList batch;
  if (SetElementSource(item, source, a, b, start, end) || !batch.AddTail(item)) {
    DestroyItem(item);
    return nullptr;
  }
  if (TextClipItem* text = AsTextItem(item)) text->word = extra;
  if (PlaceItems(track, &batch, start, end)) {
    DestroyItem(item);
    return nullptr;
  }
  return item;
}

MRESULT TileSound(MediaObject* media, const WCHAR* name, uint32_t a, uint32_t b, uint32_t start,
                  uint32_t end, uint32_t flag, uint32_t value, int32_t gain) {
  if (!media || !name || b <= a || end <= start) return ER_BAD_ARG;
  const uint32_t segment = b - a, span = end - start;
  const uint32_t whole = span / segment, rest = span % segment;
  if (whole + (rest ? 1 : 0) > kMaxSoundTiles) return ER_BAD_ARG;
  CList batch;
  for (uint32_t i = 0; i <= whole; ++i) {
    const uint32_t length = i < whole ? segment : rest;
    if (!length) break;
    const uint32_t at = start + i * segment;
    ClipItem* item = CreateElement(kSoundItem);
    if (!item || SetElementSource(item, name, a, a + length, at, at + length) ||
        !batch.AddTail(item)) {
      DestroyItem(item);
      DestroyBatch(&batch);
      return ER_NO_MEMORY;
    }
    if (flag) {
      item->mark = 1;
      item->markValue = value;
    }
    AsSoundItem(item)->gain = gain;
  }
  if (PlaceItems(&media->sounds, &batch, start, end)) {
    DestroyBatch(&batch);
    return ER_NO_MEMORY;
  }
  return 0;
}

MRESULT FillGaps(MediaObject* media, uint32_t kind) {
  if (!media || (kind != kSoundItem && kind != kTextItem)) return ER_BAD_ARG;
  CList* track = TrackOf(media, kind);
  // The new items are all made first, then linked; a failure undoes both.
  CList made;
  for (POSITION m = media->main.GetHeadPosition(); m; m = m->next) {
    const ClipItem* main = ItemAt(m);
    if (!main->url || Empty(main)) continue;
    uint32_t cursor = main->timelineStart;
    const uint32_t mainEnd = main->timelineEnd;
    auto fill = [&](uint32_t gapEnd) -> bool {
      if (gapEnd <= cursor) return true;
      ClipItem* item = CreateElement(kind);
      bool ok = item && !SetElementSource(item, main->url, main->OutputToSource(cursor),
                                          main->OutputToSource(gapEnd), cursor, gapEnd);
      if (ok) {
        item->SetRate(main->rate);
        ok = made.AddTail(item) != nullptr;
      }
      if (!ok) DestroyItem(item);
      return ok;
    };
    for (POSITION p = track->GetHeadPosition(); p && cursor < mainEnd; p = p->next) {
      const ClipItem* item = ItemAt(p);
      if (item->timelineEnd <= cursor || item->timelineStart >= mainEnd) continue;
      if (!fill(item->timelineStart < mainEnd ? item->timelineStart : mainEnd)) {
        DestroyBatch(&made);
        return ER_NO_MEMORY;
      }
      if (item->timelineEnd > cursor) cursor = item->timelineEnd;
    }
    if (cursor < mainEnd && !fill(mainEnd)) {
      DestroyBatch(&made);
      return ER_NO_MEMORY;
    }
  }
  for (POSITION p = made.GetHeadPosition(); p; p = p->next) {
    if (LinkInOrder(track, ItemAt(p))) continue;
    for (POSITION q = made.GetHeadPosition(); q != p; q = q->next)
      track->RemoveAt(track->Find(q->value));
    DestroyBatch(&made);
    return ER_NO_MEMORY;
  }
  return 0;
}

MRESULT Finalise(MediaObject* media) {
  if (!media) return ER_BAD_ARG;
  RecomputeTimes(media);
  // Close the main track's gaps. Tracks 3 and 4 lie in the main track's times as laid out by
  // RecomputeTimes; `cut` is how much of them has been cut out so far.
  uint32_t previousEnd = 0, cut = 0;
  for (POSITION p = media->main.GetHeadPosition(); p; p = p->next) {
    ClipItem* item = ItemAt(p);
    const uint32_t length = Empty(item) ? 0 : item->timelineEnd - item->timelineStart;
    const uint32_t start = item->timelineStart - cut;  // in the tracks' times
    if (item->timelineStart >= cut && start > previousEnd) {
      const uint32_t gap = start - previousEnd;
      if (MRESULT result = CutAt(media, kSoundItem, previousEnd, start)) return result;
      if (MRESULT result = CutAt(media, kTextItem, previousEnd, start)) return result;
      cut += gap;
    }
    item->SetTimelineRange(previousEnd, previousEnd + length);
    previousEnd += length;
  }
  if (!media->main.IsEmpty()) {
    EndTrackAt(&media->sounds, previousEnd);
    EndTrackAt(&media->texts, previousEnd);
  }
  if (!media->header[kHeaderSoundsByHand])
    if (MRESULT result = FillGaps(media, kSoundItem)) return result;
  if (!media->header[kHeaderTextsByHand])
    if (MRESULT result = FillGaps(media, kTextItem)) return result;
  return 0;
}
