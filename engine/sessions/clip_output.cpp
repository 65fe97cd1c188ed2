#include "engine/sessions/clip_output.h"

#include <algorithm>

#include "engine/clips/media_object.h"
#include "engine/result.h"
#include "engine/text_items.h"

MRESULT MakeClipOutputList(const WCHAR* file, uint32_t start, uint32_t end, const TrackItems& texts,
                           int textsOff, int soundOff, ClipItem** group) {
  if (!group) return ER_BAD_ARG;
  *group = nullptr;
  if (!file || !*file || end <= start) return ER_BAD_ARG;
  ClipItem* made = CreateElement(kGroupItem);
  MediaObject* media = MediaObjectCreate();
  ClipItem* video = CreateElement(kVideoItem);
  MRESULT rc = made && media && video ? MRESULT(0) : MRESULT(ER_NO_MEMORY);
  if (!rc) rc = SetElementSource(video, file, start, end, start, end);
  if (!rc && !(rc = InsertAt(media, video, -1))) video = nullptr;
  // A track switched off drops the file's own subtitles or sound; items added to it stay.
  if (!rc && textsOff) media->header[kHeaderTextsByHand] = 1;
  if (!rc && soundOff) rc = SetTrackOff(media, kSoundItem, 1);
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
