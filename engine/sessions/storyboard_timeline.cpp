// The storyboard session on the time line: transitions, the sound list, durations, output
// settings and the layout before a render.
#include <algorithm>
#include <new>
#include <vector>

#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
#include "engine/frame_picture.h"
#include "engine/parameters.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/storyboard_session.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kMinTransitionMs = 1000;
// Types 3 to 32 are drawn with a numbered mask picture. Other types have none, and MaskPath
// accepts them with an empty path.
constexpr uint32_t kFirstMaskType = 3, kLastMaskType = 32;
constexpr int32_t kMaxLevel = 90;
constexpr uint32_t kMaxSoundCopies = 1u << 12;  // a filling sound repeated at most this often
constexpr size_t kPathChars = MAX_PATH;
// RGB565: the interface's pixel format number, which is also the picture records' format code.
constexpr uint32_t kPixelFormat565 = 5;

void RemoveOwnTransition(ClipItem* record) {
  // The pointer must be cleared along with the item, because TransitionOf and SetTransitionRecord
  // take any non-null attached item as a live transition record.
  DestroyItem(record->attached);
  record->attached = nullptr;
}

// Gives the handle, not the clip record; callers pass it through Record() and skip the clip when
// that gives null.
ClipItem* ClipAt(MediaObject* list, uint32_t i) { return ElementAt(list, kGroupItem, int32_t(i)); }

}  // namespace

// ---- Transitions ----

MRESULT StoryboardSession::MaskPath(uint32_t type, WCHAR* path, size_t capacity) const {
  // An empty path with result 0 means that the type needs no mask, so callers must test path[0]
  // before using it as a file name.
  path[0] = 0;
  if (type < kFirstMaskType || type > kLastMaskType) return 0;
  const WCHAR* folder = context_ && context_->options ? context_->options->WorkFolder() : nullptr;
  if (!folder) folder = u"";
  const size_t length = MWcsLen(folder);
  // The 16 spare characters cover a backslash, "alpha", three digits, ".jpg" and the terminating
  // zero, 14 in all.
  if (length + 16 >= capacity) return ER_BAD_ARG;
  const WCHAR* slash = length && folder[length - 1] == u'\\' ? u"" : u"\\";
  // The file number is the type less 2: type 3 in folder C:\work gives C:\work\alpha001.jpg, and
  // type 32 gives alpha030.jpg.
  MWcsFormatV(path, u"%s%s%s%03d%s", folder, slash, u"alpha", int(type - 2), u".jpg");
  return MFileGetAttributes(path) ? MRESULT(0) : ER_NO_MASK_PICTURE;
}

MRESULT StoryboardSession::SetTransitionRecord(ClipItem* record, uint32_t type, uint32_t ms) {
  WCHAR path[kPathChars];
  // The mask is looked up before the record is touched, so a missing picture leaves the clip's
  // present transition as it was.
  if (MRESULT rc = MaskPath(type, path, kPathChars)) return rc;
  if (!record->attached && !(record->attached = CreateElement(kAttachedItem))) return ER_NO_MEMORY;
  ClipItem* transition = record->attached;
  if (MRESULT rc = transition->SetUrl(path[0] ? path : nullptr)) return rc;
  // Word 0 has two meanings: on the attached transition item it is the transition type, on the
  // clip record it is the flag that the clip follows the setting for all clips.
  transition->userWords[0] = type;
  transition->SetSourceRange(0, ms);
  transition->SetTimelineRange(0, ms);
  transition->duration = ms;
  return 0;
}

void StoryboardSession::TransitionOf(const ClipItem* record, uint32_t* type, uint32_t* ms) const {
  *type = *ms = 0;
  // The flag wins over an attached record. A following clip therefore has no transition while the
  // setting's type is 0, even if a record is still attached.
  if (record->userWords[0]) {  // follows the setting for all clips
    *type = allTransitionType_;
    *ms = allTransitionType_ ? allTransitionMs_ : 0;
  } else if (record->attached) {
    *type = record->attached->userWords[0];
    *ms = record->attached->duration;
  }
}

MRESULT StoryboardSession::SetClipTransition(ClipItem* handle, uint32_t type, uint32_t ms,
                                             uint32_t fromAll) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (type != 0 && ms < kMinTransitionMs) return ER_BAD_ARG;
  // Type 0 also clears the flag, so the clip stops following the setting for all clips and really
  // has no transition. The length is not checked in this case.
  if (type == 0) {
    RemoveOwnTransition(record);
    record->userWords[0] = 0;
    return 0;
  }
  if (MRESULT rc = SetTransitionRecord(record, type, ms)) return rc;
  // Set only after the record has been made, so a failure leaves the flag unchanged.
  record->userWords[0] = fromAll ? 1 : 0;
  return 0;
}

MRESULT StoryboardSession::ClearClipTransition(ClipItem* handle) {
  return SetClipTransition(handle, 0, 0, 0);
}

MRESULT StoryboardSession::GetClipTransition(ClipItem* handle, uint32_t* type, uint32_t* ms) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!type || !ms) return ER_BAD_ARG;
  TransitionOf(record, type, ms);
  return 0;
}

MRESULT StoryboardSession::SetTransitionForAll(uint32_t type, uint32_t ms) {
  uint32_t count = 0;
  if (MRESULT rc = GetClipCount(&count)) return rc;
  if (type == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      ClipItem* record = Record(ClipAt(list_, i));
      if (!record) continue;
      RemoveOwnTransition(record);
      // With the flag at 1 and the common type at 0, TransitionOf reports no transition for the
      // clip.
      record->userWords[0] = 1;
    }
    allTransitionType_ = allTransitionMs_ = 0;
    return 0;
  }
  if (ms < kMinTransitionMs) return ER_BAD_ARG;
  WCHAR path[kPathChars];
  // Tested once up front, so that a missing mask picture fails before the setting or any clip is
  // changed.
  if (MRESULT rc = MaskPath(type, path, kPathChars)) return rc;
  allTransitionType_ = type;
  allTransitionMs_ = ms;
  // Transitions that clips had of their own are overwritten as well, and every clip reached is
  // marked as following the setting.
  for (uint32_t i = 0; i < count; ++i)
    if (MRESULT rc = SetClipTransition(ClipAt(list_, i), type, ms, 1)) return rc;
  return 0;
}

int StoryboardSession::AnyClipHasTransition() {
  // The common setting alone is enough for a yes, even when the list is empty or holds a single
  // clip.
  if (allTransitionType_) return 1;
  const uint32_t count = list_ ? ElementCount(list_, kGroupItem) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ClipItem* record = Record(ClipAt(list_, i));
    uint32_t type = 0, ms = 0;
    if (record) TransitionOf(record, &type, &ms);
    if (type) return 1;
  }
  return 0;
}

// ---- Sound list ----

MRESULT StoryboardSession::CheckSound(const StoryboardSound* sound, SoundEntry* entry) const {
  if (!sound || !sound->fileName) return ER_BAD_ARG;
  StreamInfo info;
  if (ReadStreamInfo(sound->fileName, &info, nullptr) || !info.hasAudio) return ER_UNSUPPORTED;
  // The sound's own length is preferred; the length of the whole file stands in when the sound's
  // is reported as 0.
  const uint32_t length = info.audioDurationMs ? info.audioDurationMs : info.durationMs;
  if (sound->offset >= length) return ER_NOT_FOUND;
  if (!IsDecoderAvailable(info.audioCodec)) return ER_NOT_ALLOWED;
  const size_t chars = MWcsLen(sound->fileName);
  try {
    // The extra character is the terminating zero, which GetSoundAt relies on when it hands out
    // the stored name as a string.
    entry->name.assign(sound->fileName, sound->fileName + chars + 1);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  entry->fields = *sound;
  // The caller's pointer is not kept, since it may not outlive the call; GetSoundAt puts the
  // address of the stored copy in its place.
  entry->fields.fileName = nullptr;
  const uint32_t rest = length - sound->offset;
  // Open-ended or too long requests become what the file has left: 60000 ms of sound with offset
  // 45000 is stored as length 15000. PlaceSounds and GetMovieDuration can then calculate with the
  // length without testing for kSoundToEnd.
  if (sound->length == kSoundToEnd || sound->length > rest) entry->fields.length = rest;
  entry->fields.level = std::clamp(sound->level, -kMaxLevel, kMaxLevel);
  return 0;
}

MRESULT StoryboardSession::AddSound(const StoryboardSound* sound, uint32_t* index) {
  SoundEntry entry;
  if (MRESULT rc = CheckSound(sound, &entry)) return rc;
  try {
    sounds_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  if (index) *index = uint32_t(sounds_.size() - 1);
  return 0;
}

MRESULT StoryboardSession::SetSound(uint32_t index, const StoryboardSound* sound) {
  if (index >= sounds_.size()) return ER_NO_SOUND_ENTRY;
  SoundEntry entry;
  // The new entry is checked and built in full first, so a refused sound leaves the old one in
  // place.
  if (MRESULT rc = CheckSound(sound, &entry)) return rc;
  sounds_[index] = std::move(entry);
  return 0;
}

MRESULT StoryboardSession::GetSoundAt(uint32_t index, StoryboardSound* sound) const {
  if (!sound) return ER_BAD_ARG;
  if (index >= sounds_.size()) return ER_NOT_FOUND;
  *sound = sounds_[index].fields;
  sound->fileName = sounds_[index].name.data();
  return 0;
}

MRESULT StoryboardSession::RemoveSound(uint32_t index) {
  if (index >= sounds_.size()) return ER_NOT_FOUND;
  // Later sounds move down by one, so indexes past this one that a caller holds change their
  // meaning.
  sounds_.erase(sounds_.begin() + index);
  return 0;
}

// ---- Durations and output ----

MRESULT StoryboardSession::GetTotalDuration(uint32_t* ms) {
  uint32_t count = 0;
  if (!ms) return ER_BAD_ARG;
  if (MRESULT rc = GetClipCount(&count)) return rc;
  // Summed in 64 bits and limited at the end, so that a very long list gives the largest value
  // instead of wrapping round.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ClipItem* record = Record(ClipAt(list_, i));
    if (!record) continue;
    total += ClipLength(record);
    uint32_t type, length;
    TransitionOf(record, &type, &length);
    // A transition adds its time between two clips instead of overlapping them: clips of 5000 and
    // 4000 ms with 1500 ms between them last 10500 ms. The last clip's transition has nothing to
    // lead to and is not counted.
    if (i + 1 < count) total += length;
  }
  *ms = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
  return 0;
}

MRESULT StoryboardSession::GetMovieDuration(uint32_t* ms) {
  uint32_t total = 0;
  if (MRESULT rc = GetTotalDuration(&total)) return rc;
  *ms = total;
  if (soundSettings_.fitToSound != 1 || sounds_.empty()) return 0;
  uint64_t last = 0;
  for (const SoundEntry& entry : sounds_) {
    const StoryboardSound& s = entry.fields;
    uint64_t end = uint64_t(s.begin) + (s.duration == kSoundToEnd ? total : s.duration);
    // Sounds that play once end when their material does, even if their span is longer: begin
    // 10000, length 30000 and span 50000 end at 40000, not at 60000. Kinds 1 and 3 repeat and so
    // use the whole span.
    if (s.kind == 0 || s.kind == 2) end = std::min<uint64_t>(end, uint64_t(s.begin) + s.length);
    last = std::max(last, end);
  }
  // When no sound ends later than 0, the length of the clips stays in force.
  if (last) *ms = uint32_t(std::min<uint64_t>(last, 0xFFFFFFFFu));
  return 0;
}

void StoryboardSession::RecomputePreviewSize() {
  uint32_t width = 0, height = 0;
  const uint32_t count = list_ ? ElementCount(list_, kGroupItem) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ClipItem* record = Record(ClipAt(list_, i));
    // The widest video decides and its height comes with it, so the size is always that of one
    // real clip: 640x480 and 720x400 give 720x400. Of equal widths the first counts, and photos
    // are passed over.
    if (record && record->kind == kVideoItem && record->settings.width > width) {
      width = record->settings.width;
      height = record->settings.height;
    }
  }
  if (!width || !height) {
    width = 320;
    height = 240;
  }
  outputWidth_ = width;
  outputHeight_ = height;
}

MRESULT StoryboardSession::GetPreviewSize(uint32_t* width, uint32_t* height) {
  if (!width || !height) return ER_BAD_ARG;
  // Derived afresh on each call, because clips may have been added or removed since the last one.
  if (!outputSet_ || deriveSize_) RecomputePreviewSize();
  *width = outputWidth_;
  *height = outputHeight_;
  return 0;
}

MRESULT StoryboardSession::SetOutputSettings(const StoryboardOutput* output) {
  if (!output) return ER_BAD_ARG;
  output_ = *output;
  // One zero is enough to have both sides derived, so 640 x 0 does not keep the 640.
  deriveSize_ = output->width == 0 || output->height == 0;
  if (!deriveSize_) {
    outputWidth_ = output->width;
    outputHeight_ = output->height;
  }
  outputSet_ = true;
  return 0;
}

MRESULT StoryboardSession::GetOutputSettings(StoryboardOutput* output) const {
  if (!output) return ER_BAD_ARG;
  *output = output_;
  return 0;
}

MRESULT StoryboardSession::GetInfo(StoryboardInfo* info) {
  if (!info) return ER_BAD_ARG;
  *info = StoryboardInfo{};
  GetPreviewSize(&info->width, &info->height);
  info->audioFormat = output_.audioFormat;
  info->videoFormat = output_.videoFormat;
  info->fileFormat = output_.fileFormat;
  info->fourth = output_.fourth;
  info->bitRate = output_.bitRate;
  info->frameRate = output_.frameRate;
  info->hasTransitions = AnyClipHasTransition();
  info->hasEffects = AnyClipHasEffect();
  // Looks at the session's sound list only; sounds that belong to single clips do not count here.
  info->hasSounds = !sounds_.empty();
  if (MRESULT rc = GetMovieDuration(&info->durationMs)) return rc;
  // Counts whole seconds and gives bytes: 90500 ms at 256000 bit/s is 90 x 256000 / 8 = 2880000. A
  // movie shorter than a second gives 0.
  info->sizeEstimate = uint32_t(uint64_t(info->durationMs / 1000) * info->bitRate >> 3);
  return 0;
}

// ---- Layout for render ----

MRESULT StoryboardSession::LastPictureStill(ClipItem* record, ClipItem** still) {
  *still = nullptr;
  // A photo shows the same picture throughout, so opening its file again is enough.
  if (record->kind == kPictureItem && record->url) return CreateClip(kClipPhoto, record->url, still);
  // An end of 0 is refused because the frame is read at sourceEnd - 1, which would wrap round.
  if (record->kind != kVideoItem || !record->url || !record->sourceEnd) return ER_NOT_FOUND;
  // The video's last frame, as a 16-bit picture of the preview size that the still keeps.
  uint32_t width = 0, height = 0;
  GetPreviewSize(&width, &height);
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(size_t(width) * height * 2);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  uint32_t bytes = uint32_t(pixels.size());
  // Width and height go in as the wanted size and may come back changed; the picture record below
  // is built from the values returned.
  if (MRESULT rc = RenderFramePictureAt(record->url, record->sourceEnd - 1, pixels.data(), &bytes,
                                        kPixelFormat565, &width, &height, nullptr, 0, 0))
    return rc;
  const ClipPictureRecord picture{width, height, width * 2, kPixelFormat565, bytes, pixels.data()};
  if (MRESULT rc = NewClip(kClipPhoto, still)) return rc;
  // SetClipPicture copies the pixels, so the local buffer may go when this method returns. Until
  // success the still belongs to this method and has to be destroyed on failure.
  if (MRESULT rc = SetClipPicture(*still, &picture)) {
    DestroyItem(*still);
    *still = nullptr;
    return rc;
  }
  return 0;
}

MRESULT StoryboardSession::CutAtMovieDuration(uint32_t movieEnd) {
  const uint32_t count = ElementCount(list_, kGroupItem);
  // Start of the current clip on the time line. The loop goes on only while the stretch so far
  // ends before movieEnd, so t stays below it and the subtractions below cannot wrap. If the clips
  // end before movieEnd, nothing is cut.
  uint64_t t = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ClipItem* handle = ClipAt(list_, i);
    ClipItem* record = Record(handle);
    if (!record) continue;
    const uint32_t length = ClipLength(record);
    uint32_t type, trans;
    TransitionOf(record, &type, &trans);
    if (i + 1 == count) trans = 0;
    uint32_t keep = i + 1;  // clips kept from here on
    uint32_t stillMs = 0;
    if (t + length >= movieEnd) {
      const uint32_t wanted = uint32_t(movieEnd - t);
      // Reached with a movie length of 0, where this clip goes too.
      if (!wanted) {
        keep = i;
      } else {
        // The wanted time is on the time line and the range is in the material, hence the
        // conversion by the clip's rate. At least 1 ms is kept, and the end never passes the range
        // already in use.
        uint32_t end = record->sourceStart + std::max<uint32_t>(1, ScaleByRateShift(wanted, record->rate));
        SetUsedRange(record, record->sourceStart, std::min(end, record->sourceEnd));
        if (record->kind == kPictureItem)
          record->frameInterval = std::min<uint32_t>(ClipLength(record), 125);
      }
    } else if (trans && t + length + trans >= movieEnd) {
      // The end falls inside the transition: a 5000 ms clip with a 2000 ms transition and movieEnd
      // 6000 leaves 1000 ms for a still. A transition that ends exactly at movieEnd is replaced in
      // full, since no clip follows it.
      stillMs = uint32_t(movieEnd - t - length);
    } else {
      t += length + trans;
      continue;
    }
    // The movie ends here: the clip loses its transition and the clips after it go.
    RemoveOwnTransition(record);
    // Without this, TransitionOf would give the clip the transition for all clips again.
    record->userWords[0] = 0;
    while (ElementCount(list_, kGroupItem) > keep) DestroyItem(TakeAt(list_, kGroupItem, int32_t(keep)));
    if (stillMs) {
      // The rest of the cut transition shows the clip's last picture. Without one (a frame
      // that cannot be read) the movie ends with the clip.
      ClipItem* still = nullptr;
      if (LastPictureStill(record, &still) == 0) {
        ClipItem* stillRecord = Record(still);
        SetUsedRange(stillRecord, 0, stillMs);
        // The interval must not be longer than the still itself: 1000 ms gives 125, 80 ms gives
        // 80.
        stillRecord->frameInterval = std::min<uint32_t>(stillMs, 125);
        stillRecord->userWords[0] = 0;
        stillRecord->sourceType = 6;  // generated: the last picture of the clip before it
        // Index -1 appends. The list owns the still once this succeeds; before that it must be
        // destroyed here.
        if (MRESULT rc = InsertAt(list_, still, -1)) {
          DestroyItem(still);
          return rc;
        }
      }
    }
    const uint32_t left = ElementCount(list_, kGroupItem);
    // Keeps the current index on an existing clip after the cut, or at none when the list is
    // empty.
    if (current_ != 0xFFFFFFFF && current_ >= left) current_ = left ? left - 1 : 0xFFFFFFFF;
    return 0;
  }
  return 0;
}

namespace {

// Makes a sound item that plays a to b of the file from start to end on the time line; a null name
// makes silence. Null comes back on any failure, with nothing left to free.
ClipItem* NewSoundItem(const WCHAR* name, uint32_t a, uint32_t b, uint32_t start, uint32_t end,
                       uint32_t mark, uint32_t mix, int32_t level) {
  ClipItem* item = CreateElement(kSoundItem);
  if (!item) return nullptr;
  if (SetElementSource(item, name, a, b, start, end)) {
    DestroyItem(item);
    return nullptr;
  }
  item->duration = b - a;
  item->mark = mark;
  item->markValue = mark ? mix : 0;
  AsSoundItem(item)->gain = level;
  return item;
}

}  // namespace

MRESULT StoryboardSession::PlaceSounds(uint32_t movieEnd) {
  // Sounds of an earlier layout go first, so that laying out again does not double them.
  ClearTrack(list_, kSoundItem);
  std::vector<ClipItem*> items;
  auto add = [&items](ClipItem* item) {
    if (!item) return false;
    items.push_back(item);
    return true;
  };
  bool ok = true;
  for (const SoundEntry& entry : sounds_) {
    const StoryboardSound& s = entry.fields;
    // Skipping sounds that begin at or after movieEnd also keeps movieEnd - s.begin from wrapping.
    // A length of 0 would keep the filling loop below from moving forward.
    if (s.begin >= movieEnd || !s.length) continue;
    const WCHAR* name = entry.name.data();
    const uint32_t span =
        s.duration == kSoundToEnd ? movieEnd - s.begin : std::min(s.duration, movieEnd - s.begin);
    if (!span) continue;
    const uint32_t end = s.begin + span;
    if (s.kind == 0 || s.kind == 2) {
      const uint32_t played = std::min(s.length, span);
      // With begin 1000, span 10000 and length 4000, the sound plays from 1000 to 5000; kind 0
      // then adds silence from 5000 to 11000, kind 2 adds nothing.
      ok = ok && add(NewSoundItem(name, s.offset, s.offset + played, s.begin, s.begin + played,
                                  s.kind == 2, s.mix, s.level));
      if (s.kind == 0 && played < span)  // silence for the rest of its span
        ok = ok && add(NewSoundItem(nullptr, 0, span - played, s.begin + played, end, 0, 0, 0));
    } else {
      const uint32_t flag = s.kind == 3;
      uint32_t copies = 0;
      // Copies follow each other without a gap and the last is cut to fit: length 4000 over a span
      // of 10000 gives pieces of 4000, 4000 and 2000 ms, each starting at the same offset in the
      // file.
      for (uint32_t at = s.begin; at < end && ok; at += s.length) {
        if (++copies > kMaxSoundCopies) break;
        const uint32_t piece = std::min(s.length, end - at);
        ok = add(NewSoundItem(name, s.offset, s.offset + piece, at, at + piece, flag, s.mix, s.level));
      }
    }
  }
  // The track is filled by appending, so the items must be in time order first. The stable sort
  // keeps sounds with the same start in the order of the sound list.
  std::stable_sort(items.begin(), items.end(), [](const ClipItem* a, const ClipItem* b) {
    return a->timelineStart < b->timelineStart;
  });
  size_t placed = 0;
  for (; ok && placed < items.size(); ++placed)
    if (InsertAt(list_, items[placed], -1)) break;
  // Items before `placed` belong to the list and go with ClearTrack; the others are still owned
  // here and are destroyed one by one. After a failure the sound track is empty, not half filled.
  if (!ok || placed < items.size()) {
    for (size_t i = placed; i < items.size(); ++i) DestroyItem(items[i]);
    ClearTrack(list_, kSoundItem);
    return ER_NO_MEMORY;
  }
  return 0;
}

// Works on the session's own clip list, not on a copy, so removed transitions, cut clips and an
// added still remain afterwards. The order matters: transitions settle first, then the duration is
// taken, then the clips are cut to it and the sounds are placed against the same end.
MRESULT StoryboardSession::LayoutForRender() {
  uint32_t count = 0;
  if (MRESULT rc = GetClipCount(&count)) return rc;
  if (!outputSet_ || deriveSize_) RecomputePreviewSize();
  // Clips at normal speed play their own sound again.
  for (uint32_t i = 0; i < count; ++i) {
    ClipItem* handle = ClipAt(list_, i);
    ClipItem* record = Record(handle);
    // Rate 0 is normal speed. A clip with word 1 set stays silent at any speed.
    if (record && record->rate == 0 && !record->userWords[1])
      SetTrackOff(AsGroupItem(handle)->media, kSoundItem, 0);
  }
  // Every clip's transition record in place; the last clip has none.
  for (uint32_t i = 0; i < count; ++i) {
    ClipItem* record = Record(ClipAt(list_, i));
    if (!record) continue;
    uint32_t type, ms;
    TransitionOf(record, &type, &ms);
    if (i + 1 == count || !type) {
      RemoveOwnTransition(record);
      record->userWords[0] = 0;
    } else if (record->userWords[0]) {
      // Clips that follow the common setting get its present type, length and mask written into a
      // record of their own. Clips with their own transition already have one from
      // SetClipTransition.
      if (MRESULT rc = SetTransitionRecord(record, type, ms)) return rc;
    }
  }
  uint32_t movieEnd = 0;
  if (MRESULT rc = GetMovieDuration(&movieEnd)) return rc;
  if (soundSettings_.fitToSound == 1)
    if (MRESULT rc = CutAtMovieDuration(movieEnd)) return rc;
  if (MRESULT rc = PlaceSounds(movieEnd)) return rc;
  // Clips at another speed are rendered without their own sound.
  count = ElementCount(list_, kGroupItem);
  // The clips are counted again before this pass because the cut may have removed some or added a
  // still.
  for (uint32_t i = 0; i < count; ++i) {
    ClipItem* handle = ClipAt(list_, i);
    ClipItem* record = Record(handle);
    if (record && (record->rate != 0 || record->userWords[1]))
      SetTrackOff(AsGroupItem(handle)->media, kSoundItem, 1);
  }
  return 0;
}
