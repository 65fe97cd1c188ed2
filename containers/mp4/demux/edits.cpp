// Edit lists of sound and video tracks. Writers put the encoder's start-up samples (AAC's
// priming frame, the reorder delay of B-frames) in front of the media and name the first
// sample to show in the edit list; a leading empty edit delays the whole track. Times handed
// out are those of the movie's timeline, and a track lasts as long as its edits say.
#include "containers/mp4/demux/internal.h"

namespace mp4d {

namespace {

uint64_t ToMediaUnits(uint64_t movieUnits, uint32_t movieScale, uint32_t timescale) {
  unsigned __int128 v = (unsigned __int128)movieUnits * timescale / movieScale;
  return v > (uint64_t(1) << 62) ? uint64_t(1) << 62 : uint64_t(v);
}

}  // namespace

void ApplyEditList(Track* t, bool fragmented) {
  t->presentFrom = t->leadIn = 0;
  t->presentEnd = kNoTime;
  if (t->handler == kText || t->edits.empty() || !t->movieScale || !t->timescale) return;
  uint64_t lead = 0;
  size_t i = 0;
  while (i < t->edits.size() && t->edits[i].mediaTime == kNoTime) lead += t->edits[i++].duration;
  if (i == t->edits.size()) return;  // nothing shown at all: read the media as it is
  const Edit& shown = t->edits[i];
  // A start past the media is not believed (fragments may hold what follows the tables).
  if (!fragmented && shown.mediaTime >= t->duration) return;
  t->presentFrom = shown.mediaTime;
  t->leadIn = ToMediaUnits(lead, t->movieScale, t->timescale);
  // A zero-length edit runs to the end of the media.
  if (shown.duration) {
    uint64_t end = 0;
    for (const Edit& e : t->edits) end += e.duration;
    t->presentEnd = end;
  }
}

uint64_t ShownTime(const Track* t, uint64_t media) {
  if (t->handler == kText) return TextTimeToMovie(t, media);
  const uint64_t at = media + t->leadIn;
  return at >= t->presentFrom ? at - t->presentFrom : 0;
}

uint64_t MediaTimeShown(const Track* t, uint64_t shown) {
  if (t->handler == kText) return MovieTimeToText(t, shown);
  return shown >= t->leadIn ? shown - t->leadIn + t->presentFrom : t->presentFrom;
}

uint32_t ShownDurationMs(const Track* t, uint64_t media, uint64_t delta, uint32_t timeMs) {
  if (t->handler == kText) return Ms(delta, t->timescale);
  const uint64_t end = ShownTime(t, media + delta);
  // A sample wholly before the first shown time keeps its own length: a decoder needs it
  // before the first shown one, and whoever copies samples must keep it.
  if (end == 0 && delta) return Ms(delta, t->timescale);
  return Ms(end, t->timescale) - timeMs;
}

uint32_t PresentedMs(const Track* t) {
  if (t->presentEnd != kNoTime) return Ms(t->presentEnd, t->movieScale);
  return Ms(ShownTime(t, t->duration), t->timescale);
}

}  // namespace mp4d
