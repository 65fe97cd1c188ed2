#include "engine/sessions/clip_output.h"

#include <algorithm>

#include "engine/clips/media_object.h"
#include "engine/clips/media_services.h"
#include "engine/result.h"
#include "engine/text_items.h"

namespace {

// The dubs over [start, end), each from its file's start, as sounds of the whole movie (in
// its time, from 0): they take the clip's own sound's place where they play. In the order they
// were added to the track (sorted by begin): one that begins later cuts into the one before.
MRESULT PlaceDubs(MediaObject* list, const TrackItems& sounds, uint32_t start, uint32_t end) {
  for (const TrackItem& s : sounds) {
    if (s.word == kSourceItemWord || s.file.empty()) continue;
    const uint32_t from = std::max(s.begin, start), to = std::min(s.end, end);
    if (to <= from) continue;
    const uint32_t skip = from - s.begin;
    ClipItem* dub = InsertElement(list, kSoundItem, s.file.c_str(), skip, skip + (to - from),
                                  from - start, to - start, 0);
    if (!dub) return ER_NO_MEMORY;
    dub->duration = to - from;
  }
  return 0;
}

bool HasDubs(const TrackItems& sounds) {
  return std::any_of(sounds.begin(), sounds.end(), [](const TrackItem& s) {
    return s.word != kSourceItemWord && !s.file.empty();
  });
}

bool HasOwnSound(const TrackItems& sounds) {
  return std::any_of(sounds.begin(), sounds.end(),
                     [](const TrackItem& s) { return s.word == kSourceItemWord; });
}

}  // namespace

MRESULT MakeClipOutputList(const WCHAR* file, uint32_t start, uint32_t end, const TrackItems& texts,
                           int textsOff, const TrackItems& sounds, int soundOff, ClipItem** group) {
  if (!group) return ER_BAD_ARG;
  *group = nullptr;
  if (!file || !*file || end <= start) return ER_BAD_ARG;
  ClipItem* made = CreateElement(kGroupItem);
  MediaObject* media = MediaObjectCreate();
  ClipItem* video = CreateElement(kVideoItem);
  MRESULT rc = made && media && video ? MRESULT(0) : MRESULT(ER_NO_MEMORY);
  if (!rc) rc = SetElementSource(video, file, start, end, start, end);
  // Dubs are mixed in by the processor, which needs the clip opened.
  if (!rc && HasDubs(sounds)) rc = OpenClipStretch(video);
  if (!rc && !(rc = InsertAt(media, video, -1))) video = nullptr;
  // A track switched off drops the file's own subtitles or sound (as does removing its own
  // sound item); items added to it stay.
  if (!rc && textsOff) media->header[kHeaderTextsByHand] = 1;
  if (!rc && (soundOff || !HasOwnSound(sounds))) rc = SetTrackOff(media, kSoundItem, 1);
  for (const TrackItem& t : texts) {
    if (rc) break;
    if (t.text.empty() || t.end <= start || t.begin >= end || t.end <= t.begin) continue;
    const SubtitleStyle& w = t.style;
    const TextStyle style{w.words[0], w.words[1], w.words[2], w.words[3], w.words[4], w.words[5], {}};
    // Laid out as the clip's source time: the layout moves the whole group to start at 0.
    rc = AddTextItem(media, t.text.c_str(), &style, nullptr, 0, std::max(t.begin, start),
                     std::min(t.end, end));
  }
  DestroyItem(video);
  // The render takes a storyboard: a clip list of items, each a group of its own.
  MediaObject* list = rc ? nullptr : MediaObjectCreate();
  ClipItem* outer = rc ? nullptr : CreateElement(kGroupItem);
  if (!rc && (!list || !outer)) rc = ER_NO_MEMORY;
  if (!rc) {
    AsGroupItem(made)->SetNestedSession(media);
    media = nullptr;
    if (!(rc = InsertAt(list, made, -1))) made = nullptr;
  }
  if (!rc) rc = PlaceDubs(list, sounds, start, end);
  if (rc) {
    DestroyItem(made);
    DestroyItem(outer);
    if (media) MediaObjectRelease(media);
    if (list) MediaObjectRelease(list);
    return rc;
  }
  AsGroupItem(outer)->SetNestedSession(list);
  *group = outer;
  return 0;
}

MRESULT OpenClipStretch(ClipItem* record) {
  if (!record) return ER_BAD_ARG;
  const MediaServices& services = GetMediaServices();
  if (!services.openVideoItem) return ER_UNSUPPORTED;
  const uint32_t start = record->sourceStart;
  uint32_t end = record->sourceEnd;
  if (MRESULT rc = services.openVideoItem(record)) return rc;
  if (end > record->sourceEnd) end = record->sourceEnd;
  if (end <= start) return ER_NOT_FOUND;
  record->SetSourceRange(start, end);
  record->SetTimelineRange(start, end);
  record->duration = end - start;
  return 0;
}
