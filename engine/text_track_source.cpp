/*
 * Turns the text track of a timeline into a stream of timed samples, and adds items to such a
 * track. A Source walks the items in list order: a plain text item gives one sample, while an item
 * with a file opens it on its first read and gives the cues inside its source range, mapped to
 * timeline time. InitTextTrack has to bind a timeline before reads give anything; SeekText then
 * restarts the walk elsewhere. The Source keeps a use of the timeline because its node, item and
 * url pointers lead into it. AddTextItem works on the media object alone.
 */
#include "engine/text_track_source.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/text_items.h"
#include "engine/result.h"
#include "platform/component.h"
#include "player/media_source.h"

// The splitter's style record of a sample; only its first run and background are used here.
#include "containers/mp4/demux/mp4demux.h"

namespace {

constexpr uint32_t kMops = MakeTypeCode("mops");
constexpr uint32_t kSplitter = MakeTypeCode("splt");
constexpr uint32_t kMp4 = MakeTypeCode("mp4 ");
// A sample of a file's text track is read whole before it is cut to the caller's buffer.
constexpr uint32_t kOwnSampleChars = 4096;

struct Source {
  TextTrackSource base;
  ClipProcessor* processor = nullptr;
  uint32_t outputFlag = 0;
  MediaObject* timeline = nullptr;  // one use held
  uint32_t width = kTextDefaultWidth, height = kTextDefaultHeight;
  POSITION at = nullptr;          // the current item's node
  ClipItem* current = nullptr;    // the current item
  uint32_t timeMs = 0;            // samples that end at or before it are passed over
  // The current item's own file: its splitter, the splitter's text reader and a sample.
  Splitter* splitter = nullptr;
  // Obtained from the splitter and never released by itself, so it is cleared whenever the
  // splitter goes.
  TextReader* reader = nullptr;
  bool ownOpened = false;  // the current item's file was tried
  WCHAR* own = nullptr;    // kOwnSampleChars
  // The last file of this pass found without a text track: a file cut into several clips is
  // not opened again for each.
  const WCHAR* textless = nullptr;
};

// Valid only while base stays the first member of Source.
Source* Self(TextTrackSource* s) { return reinterpret_cast<Source*>(s); }

bool HasOwnSource(const ClipItem* item) { return item->url && item->url[0]; }

const CList* TextTrack(const MediaObject* timeline) {
  if (!timeline || IsTrackOff(timeline, kTextItem)) return nullptr;
  return TrackOf(timeline, kTextItem);
}

// Also clears ownOpened, so a caller that stays on the same item must set it again or the next
// read reopens the file.
void ReleaseOwn(Source* s) {
  if (s->splitter) CompFactory::ReleaseComponent(kSplitter, kMp4, s->splitter);
  s->splitter = nullptr;
  s->reader = nullptr;
  s->ownOpened = false;
}

void MoveTo(Source* s, POSITION at) {
  ReleaseOwn(s);
  s->at = at;
  s->current = at ? static_cast<ClipItem*>(at->value) : nullptr;
}

// Without bit 0 of flags only the current file is closed and the object stays allocated. With it,
// the timeline use, the sample buffer and the object itself go too; the destructor is called by
// hand because the memory came from MMemAlloc.
void Destroy(TextTrackSource* base, uint32_t flags) {
  Source* s = Self(base);
  ReleaseOwn(s);
  if (!(flags & 1)) return;
  if (s->timeline) MediaObjectRelease(s->timeline);
  MMemFree(nullptr, s->own);
  s->~Source();
  MMemFree(nullptr, s);
}

// Takes the largest end rather than the last item's, since items may overlap: 0..5000 followed by
// 1000..2000 gives 5000. A null or empty track gives 0.
uint32_t LastEnd(const CList* track) {
  uint32_t end = 0;
  for (POSITION p = track ? track->GetHeadPosition() : nullptr; p; p = p->next)
    end = std::max(end, static_cast<const ClipItem*>(p->value)->timelineEnd);
  return end;
}

uint32_t GetTextInfo(TextTrackSource* base, TextTrackInfo* info) {
  Source* s = Self(base);
  if (!info) return ER_BAD_ARG;
  *info = TextTrackInfo{0, 0, 0, int32_t(s->height), int32_t(s->width),
                        int32_t(s->height + kTextLineHeight), kTextLargestSample};
  // The first video clip's own text track, when it has one, describes the box.
  const ClipItem* first = nullptr;
  for (POSITION p = s->timeline ? s->timeline->main.GetHeadPosition() : nullptr; p && !first;
       p = p->next) {
    const auto* item = static_cast<const ClipItem*>(p->value);
    if (item->kind == kVideoItem && HasOwnSource(item)) first = item;
  }
  // Create returns 0 on success. When a step here fails, info keeps the defaults set above and the
  // call still succeeds.
  MediaSource* source = nullptr;
  if (first && !CompFactory::Create(kMops, kMops, &source) && source) {
    TextReader* reader = nullptr;
    if (!source->ops->Open(source, first->url) &&
        !source->ops->GetParam(source, SPLT_PARAM_TEXT_READER, &reader) && reader)
      reader->ops->GetInfo(reader, info);
    CompFactory::ReleaseComponent(kMops, kMops, source);
  }
  if (info->largestSample > kTextLargestSample) info->largestSample = kTextLargestSample;
  // Set after the reader has filled info, so the duration is the timeline's and not that of the
  // clip's file.
  info->durationMs = LastEnd(TextTrack(s->timeline));
  return 0;
}

// Capacity counts the terminator and must be at least 1, or capacity - 1 wraps. Ten characters
// into a capacity of 8 copy 7, add the zero and return 7.
uint32_t CopyText(const WCHAR* text, size_t length, WCHAR* buffer, uint32_t capacity) {
  const uint32_t n = uint32_t(std::min<size_t>(length, capacity - 1));
  std::copy_n(text, n, buffer);
  buffer[n] = 0;
  return n;
}

// The want flags in style are the caller's input and are read here; the has flags are the answer.
// A highlight of 0 counts as none, and an empty or inverted box is reported as no box.
void ItemStyle(const TextClipItem* item, TextSampleStyle* style) {
  const TextStyle& from = item->style;
  style->font = from.font;
  style->size = kTextFontSize;
  style->textColour = from.textColour & 0xFFFFFF;
  style->background = from.backgroundColour;
  style->face = from.style & 3;
  style->hasHighlight = style->wantHighlight && from.highlight;
  style->highlight = style->hasHighlight ? from.highlight & 0xFFFFFF : 0;
  const RECT& box = from.box;
  style->hasBox = style->wantBox && box.right > box.left && box.bottom > box.top;
  style->box = style->hasBox ? box : RECT{};
}

void SampleStyle(const Mp4TextSample& from, TextSampleStyle* style) {
  style->font = from.runCount ? from.runs[0].family : 0;
  style->size = kTextFontSize;
  // The run's colour has an extra low byte that the shift drops: 0x112233FF becomes 0x112233.
  // Without a run the text is white.
  style->textColour = from.runCount ? from.runs[0].color >> 8 : 0xFFFFFF;
  style->face = from.runCount ? from.runs[0].face & 3 : 0;
  // The file's own background and box stay its own: a movie's subtitle track keeps one.
  style->background = 0;
  style->hasHighlight = 0;
  style->highlight = 0;
  style->hasBox = style->wantBox && from.right > from.left && from.bottom > from.top;
  style->box = style->hasBox ? RECT{from.left, from.top, from.right, from.bottom} : RECT{};
}

// Opens the current item's file on its text track, placed at the item's source start.
void OpenOwn(Source* s) {
  // Set before anything can fail, so a file that cannot be opened is tried once per visit to the
  // item.
  s->ownOpened = true;
  // Compared by content, since each clip may hold its own copy of the same path.
  if (s->textless && std::u16string_view(s->textless) == std::u16string_view(s->current->url)) return;
  if (!s->own && !(s->own = static_cast<WCHAR*>(
                       MMemAlloc(nullptr, kOwnSampleChars * sizeof(WCHAR)))))
    return;
  if (CompFactory::Create(kSplitter, kMp4, &s->splitter) || !s->splitter) {
    s->splitter = nullptr;
    return;
  }
  TextReader* reader = nullptr;
  // The splitter stays in s after a failure here; the MoveTo that follows releases it.
  if (s->splitter->ops->Open(s->splitter, s->current->url)) return;
  if (s->splitter->ops->GetParam(s->splitter, SPLT_PARAM_TEXT_READER, &reader) || !reader) {
    s->textless = s->current->url;
    return;
  }
  s->reader = reader;
  // The later of the two positions wins: after a seek into the middle of the item that is the
  // sought time, otherwise the item's source start.
  uint32_t at = std::max(s->current->sourceStart, s->current->OutputToSource(s->timeMs));
  // A failed seek reads from the start and passes over what lies before.
  if (at && reader->ops->SeekText(reader, &at)) s->splitter->ops->Reset(s->splitter);
}

// The current own-source item's next sample inside its range; false when it has none left.
bool ReadOwn(Source* s, WCHAR* buffer, uint32_t capacity, uint32_t* length, uint32_t* timeMs,
             uint32_t* durationMs, TextSampleStyle* style) {
  if (!s->ownOpened) OpenOwn(s);
  const ClipItem* item = s->current;
  for (;;) {
    if (!s->reader) return false;
    Mp4TextSample record{};
    TextReadStyle wanted{&record, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
    Mp4TextStyleRun run{};
    wanted.runs = &run;
    wanted.runCapacity = 1;
    uint32_t n = 0, t = 0, d = 0;
    // A nonzero result, whether end or error, finishes this item only; ReadTextSample goes on with
    // the next.
    if (s->reader->ops->ReadText(s->reader, s->own, kOwnSampleChars, &n, &t, &d, &wanted)) {
      ReleaseOwn(s);
      s->ownOpened = true;
      return false;
    }
    // Stopping at the first sample past the range relies on the reader giving samples in time
    // order.
    if (t >= item->sourceEnd) {
      ReleaseOwn(s);
      s->ownOpened = true;
      return false;
    }
    // Summed in 64 bits so that a long duration cannot wrap. With a source range of 1000..3000, a
    // sample at 500 lasting 1000 is cut to 1000..1500.
    const uint64_t end = std::min<uint64_t>(uint64_t(t) + d, item->sourceEnd);
    const uint32_t from = std::max(t, item->sourceStart);
    // Empty samples fill the gaps between cues; samples before the range or the seek time go.
    if (!n || end <= from) continue;
    const uint32_t start = item->SourceToOutput(from);
    const uint32_t stop = item->SourceToOutput(uint32_t(end));
    // A cue that spans the seek time keeps its whole length: after a seek to 2000, one mapped to
    // 1500..2500 is returned with time 1500.
    if (stop <= start || stop <= s->timeMs) continue;
    *length = CopyText(s->own, n, buffer, capacity);
    *timeMs = start;
    *durationMs = stop - start;
    if (style) SampleStyle(record, style);
    return true;
  }
}

// Each call gives one sample. An item with a file stays current until ReadOwn has no more, and one
// that yields nothing is passed over without an error to the caller.
uint32_t ReadTextSample(TextTrackSource* base, WCHAR* buffer, uint32_t capacity, uint32_t* length,
                        uint32_t* timeMs, uint32_t* durationMs, TextSampleStyle* style) {
  Source* s = Self(base);
  if (!buffer || !capacity || !length || !timeMs || !durationMs) return kTextBadArgument;
  while (s->current) {
    ClipItem* item = s->current;
    if (HasOwnSource(item)) {
      if (ReadOwn(s, buffer, capacity, length, timeMs, durationMs, style)) return 0;
      MoveTo(s, s->at->next);
      continue;
    }
    const TextClipItem* text = AsTextItem(item);
    // Moves on before the item is used, so the next call starts at the following one; item and
    // text still point into the timeline, which MoveTo leaves alone.
    MoveTo(s, s->at->next);
    if (!text) continue;
    const WCHAR* chars = text->text ? text->text : u"";
    *length = CopyText(chars, std::char_traits<char16_t>::length(chars), buffer, capacity);
    *timeMs = item->timelineStart;
    *durationMs = item->timelineEnd > item->timelineStart ? item->timelineEnd - item->timelineStart : 0;
    if (style) ItemStyle(text, style);
    return 0;
  }
  return kTextEnd;
}

// Restarts at the first item ending after the time: with items 0..1000 and 1000..2000, a seek to
// 1000 picks the second. On kTextEnd the current position is unchanged.
uint32_t SeekText(TextTrackSource* base, uint32_t* timeMs) {
  Source* s = Self(base);
  if (!timeMs) return kTextBadArgument;
  const CList* track = TextTrack(s->timeline);
  if (!track || track->IsEmpty() || *timeMs >= LastEnd(track)) return kTextEnd;
  POSITION p = track->GetHeadPosition();
  while (p && static_cast<const ClipItem*>(p->value)->timelineEnd <= *timeMs) p = p->next;
  if (!p) return kTextEnd;
  MoveTo(s, p);
  s->timeMs = *timeMs;
  // A new pass tries every file again.
  s->textless = nullptr;
  return 0;
}

const TextTrackSourceOps kOps = {Destroy, GetTextInfo, ReadTextSample, SeekText};

}  // namespace

// The new source has no timeline, so reads return kTextEnd until InitTextTrack succeeds.
TextTrackSource* NewTextTrackSource() {
  void* memory = MMemAlloc(nullptr, sizeof(Source));
  if (!memory) return nullptr;
  Source* s = new (memory) Source;
  s->base.ops = &kOps;
  return &s->base;
}

bool HasTextItems(const MediaObject* timeline) {
  const CList* track = TextTrack(timeline);
  return track && !track->IsEmpty();
}

MRESULT InitTextTrack(TextTrackSource* base, ClipProcessor* processor, uint32_t outputFlag,
                      MediaObject* timeline, uint32_t width, uint32_t height) {
  if (!base || !timeline) return ER_BAD_ARG;
  Source* s = Self(base);
  s->processor = processor;
  s->outputFlag = outputFlag;
  // The new use is taken before the old one is dropped, so binding the same timeline again cannot
  // free it in between.
  MediaObjectAddUse(timeline);
  if (s->timeline) MediaObjectRelease(s->timeline);
  s->timeline = timeline;
  // Zero keeps the size already set, at first the default.
  if (width) s->width = width;
  if (height) s->height = height;
  s->timeMs = 0;
  s->textless = nullptr;
  const CList* track = TextTrack(timeline);
  if (!track) {
    MoveTo(s, nullptr);
    return ER_BAD_ARG;
  }
  MoveTo(s, track->GetHeadPosition());
  // An empty track is an error, but the source has still taken its use of the timeline, so the
  // caller must destroy it.
  return s->current ? MRESULT(0) : MRESULT(ER_NOT_ALLOWED);
}

MRESULT NewStoryboardTextSource(MediaObject* storyboard, uint32_t width, uint32_t height,
                                TextTrackSource** out) {
  if (!storyboard || !out) return ER_BAD_ARG;
  *out = nullptr;
  // Flattening is given a clone, not the caller's storyboard.
  MediaObject* copy = CloneMediaObject(storyboard);
  MediaObject* timeline = MediaObjectCreate();
  TextTrackSource* source = NewTextTrackSource();
  MRESULT rc = copy && timeline && source ? MRESULT(0) : MRESULT(ER_NO_MEMORY);
  if (!rc) rc = FlattenStoryboard(timeline, copy);
  if (!rc) rc = InitTextTrack(source, nullptr, 0, timeline, width, height);
  if (copy) MediaObjectRelease(copy);
  // On success the source holds its own use from InitTextTrack, so the timeline outlives this
  // release.
  if (timeline) MediaObjectRelease(timeline);
  if (rc) {
    if (source) source->ops->destroy(source, 1);
    // A missing or switched-off text track surfaces as ER_BAD_ARG; it is remapped so that this
    // code is left for null arguments to this function.
    return rc == ER_BAD_ARG ? MRESULT(ER_NOT_ALLOWED) : rc;
  }
  *out = source;
  return 0;
}

// Creates the source once and keeps it in *held; later calls return that one and ignore the
// timeline and size. The result is 6 for no text items, 7 for no memory and 4 for a failed init,
// and *held then stays null, so a later call tries again.
uint32_t ProcessorTextSource(ClipProcessor* processor, MediaObject* timeline, uint32_t width,
                             uint32_t height, TextTrackSource** held, TextTrackSource** out) {
  if (!out || !held) return kTextBadArgument;
  if (!*held) {
    if (!HasTextItems(timeline)) return 6;
    TextTrackSource* source = NewTextTrackSource();
    if (!source) return 7;
    if (InitTextTrack(source, processor, 0, timeline, width, height)) {
      source->ops->destroy(source, 1);
      return 4;
    }
    *held = source;
  }
  *out = *held;
  return 0;
}

MRESULT AddTextItem(MediaObject* media, const WCHAR* text, const TextStyle* style,
                    const WCHAR* file, uint32_t from, uint32_t start, uint32_t end) {
  // Comparing the two negations rejects both pointers set and both null.
  if (!media || !text == !file || end <= start || (file && !*file)) return ER_BAD_ARG;
  // The source end must fit 32 bits: from 0xFFFFFFF0 with a length of 0x20 is refused rather than
  // wrapped.
  if (file && uint64_t(from) + (end - start) > 0xFFFFFFFFu) return ER_BAD_ARG;
  TextClipItem* item = AsTextItem(CreateElement(kTextItem));
  if (!item) return ER_NO_MEMORY;
  // Source and timeline ranges get equal lengths: from 5000 shown over 1000..3000 reads
  // 5000..7000, while plain text gets 0..2000.
  MRESULT rc = file ? SetElementSource(item, file, from, from + (end - start), start, end)
                    : SetElementSource(item, nullptr, 0, end - start, start, end);
  if (!rc && text) rc = item->SetItemText(text);
  if (!rc && style) item->style = *style;
  // The new item goes after those with the same start: among starts 0, 1000, 1000 and 2000, a new
  // 1000 gets index 3.
  int32_t index = 0;
  const CList* track = TrackOf(media, kTextItem);
  for (POSITION p = track->GetHeadPosition(); p; p = p->next, ++index)
    if (static_cast<const ClipItem*>(p->value)->timelineStart > start) break;
  if (!rc) rc = InsertAt(media, item, index);
  // Until InsertAt succeeds the item belongs to this function, so any failure destroys it here.
  if (rc) DestroyItem(item);
  return rc;
}
