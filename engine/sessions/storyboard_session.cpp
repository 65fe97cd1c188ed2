// The storyboard session: life cycle, the clip list and the per-clip settings.
#include "engine/sessions/storyboard_session.h"

#include <algorithm>
#include <new>

#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/clip_sound.h"
#include "engine/clips/convert_source.h"
#include "engine/clips/pictures.h"
#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
#include "engine/parameters.h"
#include "engine/media_codes.h"
#include "engine/result.h"
#include "engine/session.h"
#include "platform/component.h"
#include "platform/stream.h"

namespace {

// Stands for no current clip. It is larger than an index in use, so GetClipAt reports ER_NOT_FOUND
// for it and AppendClip falls back to the end of the list.
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kPhotoDefaultMs = 2000;
// The frame interval of a still photo, and the upper limit for it when SetPhotoDuration sets a
// shorter length.
constexpr uint32_t kPhotoFrameInterval = 125;
constexpr uint32_t kMinPhotoMs = 100;

}  // namespace

EngineObject* NewStoryboardSession(EngineSession* context, ObjectFactory*) {
  // The interfaces hand out an open storyboard: its clip list exists from the start.
  auto* board = NewEngineObject<StoryboardSession>(context);
  // A board that fails to open is destroyed together with its memory, so callers get an open board
  // or null.
  if (board && board->Open()) {
    board->Destroy(1);
    return nullptr;
  }
  return board;
}

StoryboardSession::StoryboardSession(EngineSession* context) : context_(context) {}

StoryboardSession::~StoryboardSession() {
  ReleaseRecorder();
  // The render group holds its own use of the list, added in GetMediaGroup, so the group and the
  // list are each released here.
  if (renderGroup_) DestroyItem(renderGroup_);
  if (display_) CompFactory::ReleaseComponent(MakeTypeCode("disp"), MakeTypeCode("disp"), display_);
  if (list_) MediaObjectRelease(list_);
  // After the clips that point at them.
  for (ClipPictureRecord* picture : ownedPictures_) MMemFree(nullptr, picture);
}

void StoryboardSession::Destroy(uint32_t flags) {
  // The destructor is called by hand because the memory goes back through MMemFree. Without the
  // low bit in flags the object is taken down but its memory stays with the caller.
  this->~StoryboardSession();
  if (flags & 1) MMemFree(nullptr, this);
}

MRESULT StoryboardSession::Open() {
  // An existing list is kept, so opening again restores the output defaults without losing clips.
  if (!list_ && !(list_ = MediaObjectCreate())) return ER_NO_MEMORY;
  output_ = StoryboardOutput{};
  output_.audioFormat = 4;
  output_.videoFormat = 2;
  output_.fileFormat = 1;
  output_.fourth = 2;
  output_.bitRate = 256000;
  output_.frameRate = 15000;
  return 0;
}

void StoryboardSession::Clear() {
  if (list_) ClearTrack(list_, kGroupItem);
  current_ = kNone;
  // The snapshot holds plain pointers to clips, so it is dropped with the list and CancelChange
  // then has nothing to restore.
  snapshot_.clear();
  snapshotTaken_ = false;
}

// Goes further than Clear: it also drops the media object's other content, the session's temporary
// files, the settings for all clips, the sounds and a narration in progress. The output settings
// stay.
void StoryboardSession::Reset() {
  Clear();
  if (list_) ClearMediaObject(list_);
  if (context_) DeleteTempFiles(context_);
  allTransitionType_ = allTransitionMs_ = 0;
  allEffect_ = 0;
  sounds_.clear();
  soundSettings_ = StoryboardSoundSettings{};
  ReleaseRecorder();
  narrationName_.clear();
  narrationPending_ = false;
}

// ---- What the engine derives from a storyboard ----

// The clip list becomes one clip built for the source: a file (form 1), a handle's text (2) or
// a group item (4, copied).
MRESULT StoryboardSession::SetSource(const void* source, uint32_t form) {
  if (!source) return ER_BAD_ARG;
  if (!list_) return 0x80006;
  ClipItem* group = nullptr;
  // A group is cloned, so the caller keeps its own item and later edits to the storyboard do not
  // reach it.
  if (form == kSourceGroup) {
    if (!(group = static_cast<const ClipItem*>(source)->Clone())) return ER_NO_MEMORY;
  } else if (MRESULT rc = ConvertSource(form, source, kSourceGroup, &group,
                                        context_ ? &context_->worker : nullptr)) {
    return rc;
  }
  // A group without a clip record inside cannot be used as a clip, so it is refused while the old
  // list is still whole.
  if (!Record(group)) {
    DestroyItem(group);
    return ER_NOT_FOUND;
  }
  // The old clips go only after the new one has been built and checked; a source that cannot be
  // converted leaves the storyboard unchanged.
  Clear();
  if (MRESULT rc = InsertClip(0, group)) {
    DestroyItem(group);
    return rc;
  }
  return 0;
}

// The form is read as well as written. A request for the storyboard form gets the session itself;
// other values get the group, with form changed to say so. The group stays the session's property
// and must not be destroyed by the caller.
MRESULT StoryboardSession::GetClipList(uint32_t* form, const void** source) {
  if (!form || !source) return ER_BAD_ARG;
  *source = nullptr;
  if (*form == kSourceStoryboard) {
    *source = this;
    return 0;
  }
  ClipItem* group = nullptr;
  if (MRESULT rc = GetMediaGroup(&group)) return rc;
  *form = kSourceGroup;
  *source = group;
  return 0;
}

MRESULT StoryboardSession::GetCurrentItem(ClipItem** item) {
  if (!item) return ER_BAD_ARG;
  // With no current clip, the index is out of range and the answer is ER_NOT_FOUND.
  return GetClipAt(current_, item);
}

MRESULT StoryboardSession::GetItemMedia(ClipItem* item, MediaObject** media) {
  GroupItem* group = AsGroupItem(item);
  if (!group || !media) return ER_BAD_ARG;
  *media = group->media;
  // The media is lent: no use is added, so a caller that keeps it must add one.
  return group->media ? MRESULT(0) : ER_NOT_FOUND;
}

// The item's media notes the output size; its clip keeps its own size, which its frames are
// read at.
MRESULT StoryboardSession::PreviewItem(ClipItem* item) {
  ClipItem* record = Record(item);
  if (!record) return ER_NO_OBJECT;
  uint32_t w = 0, h = 0;
  GetPreviewSize(&w, &h);
  // Packs the width into the upper 16 bits and the height into the lower: 320 by 240 becomes
  // 0x014000F0. Each is held to 0xFFFF so that a large height cannot spill into the width.
  AsGroupItem(item)->media->header[kHeaderPreviewSize] = (std::min(w, 0xFFFFu) << 16) |
                                                         std::min(h, 0xFFFFu);
  return 0;
}

MRESULT StoryboardSession::PrepareOutput() { return LayoutForRender(); }

// The group is made on the first call and the same one is returned afterwards. It wraps the live
// list rather than a copy, so later changes to the clips show through it.
MRESULT StoryboardSession::GetMediaGroup(ClipItem** group) {
  if (!group) return ER_BAD_ARG;
  *group = nullptr;
  if (!list_) return ER_NOT_FOUND;
  if (!renderGroup_) {
    ClipItem* made = CreateElement(kGroupItem);
    if (!made) return ER_NO_MEMORY;
    // The group's use of the list is added before the list is handed over, because the destructor
    // drops the group and the session's own use separately.
    MediaObjectAddUse(list_);
    AsGroupItem(made)->SetNestedSession(list_);
    renderGroup_ = made;
  }
  *group = renderGroup_;
  return 0;
}

MRESULT StoryboardSession::ReadProducerRecord(ProducerRecord* record) {
  if (!record) return ER_BAD_ARG;
  *record = ProducerRecord{};
  record->audioFormat = output_.audioFormat;
  record->videoFormat = output_.videoFormat;
  record->fileFormat = output_.fileFormat;
  // Has to run before the width and height are read below. A size that was set outright and is not
  // to be derived is left alone.
  if (!outputSet_ || deriveSize_) RecomputePreviewSize();
  // Then the fourth word, the output size, bit rate and frame rate.
  record->words[0] = output_.fourth;
  record->words[1] = outputWidth_;
  record->words[2] = outputHeight_;
  record->words[3] = output_.bitRate;
  record->words[4] = output_.frameRate;
  return 0;
}

MRESULT StoryboardSession::LowerEndTo(uint32_t) { return 0; }

// ---- Clips ----

ClipItem* StoryboardSession::Record(ClipItem* handle) const {
  // The handle given to callers is a group, while the settings live in the clip inside it. A null
  // handle or an item of another kind gives null.
  return handle && handle->kind == kGroupItem ? GroupClipRecord(handle) : nullptr;
}

// The per-clip methods start here. The record is written even on failure, as null, so it must be
// used only after a zero result.
MRESULT StoryboardSession::CheckedRecord(ClipItem* handle, ClipItem** record) const {
  *record = Record(handle);
  return *record ? MRESULT(0) : ER_NO_OBJECT;
}

uint32_t StoryboardSession::ClipLength(const ClipItem* record) const {
  // The length as played: the used part of the source scaled by the clip's rate.
  return ScaleByRateShiftEx(record->sourceEnd - record->sourceStart, record->rate);
}

// Sets the source range, the duration and the timeline range together, so they cannot disagree.
// The end must not be below the beginning, since the unsigned difference would wrap. The duration
// stays in source time: 1000 to 5000 gives 4000, and only the timeline range, starting at 0, is
// scaled by the rate.
void StoryboardSession::SetUsedRange(ClipItem* record, uint32_t begin, uint32_t end) {
  record->SetSourceRange(begin, end);
  record->duration = end - begin;
  record->SetTimelineRange(0, ScaleByRateShiftEx(end - begin, record->rate));
}

// The new clip is not in the list yet. The caller owns it until InsertClip or AppendClip takes it,
// or gives it to DeleteClip.
MRESULT StoryboardSession::CreateClip(uint32_t kind, const WCHAR* name, ClipItem** handle) {
  if (!name || !handle) return ER_BAD_ARG;
  *handle = nullptr;
  if (kind != kClipVideo && kind != kClipPhoto) return ER_UNSUPPORTED;
  ClipItem* group = nullptr;
  if (MRESULT rc = NewClip(kind, &group)) return rc;
  if (MRESULT rc = OpenClipSource(group, name)) {
    DestroyItem(group);
    return rc;
  }
  *handle = group;
  return 0;
}

MRESULT StoryboardSession::NewClip(uint32_t kind, ClipItem** handle) {
  if (!handle) return ER_BAD_ARG;
  *handle = nullptr;
  uint32_t known = 0;
  if (kind == 5) return ER_UNSUPPORTED;
  // The kind goes in by address, so the code used from here on is the one the mapping leaves
  // behind.
  if (!MapFiveCodes(&kind, &known, 1)) return ER_NOT_FOUND;
  ClipItem* record = CreateElement(kind);
  ClipItem* group = CreateElement(kGroupItem);
  MediaObject* media = MediaObjectCreate();
  // All three objects are requested before the check, so one cleanup below covers any mix of
  // failures.
  MRESULT rc = record && group && media ? MRESULT(0) : ER_NO_MEMORY;
  if (!rc && kind == kClipPhoto) {
    // A photo has no running time of its own, so it starts with the default of 2000.
    SetUsedRange(record, 0, kPhotoDefaultMs);
    record->frameInterval = kPhotoFrameInterval;
  }
  if (!rc) {
    record->userWords[0] = 1;  // follows the transition for all clips
    // This is the last step that can fail. Until it succeeds the record is freed separately;
    // afterwards it belongs to the media, which the group then takes over.
    rc = InsertAt(media, record, -1);
  }
  if (rc) {
    DestroyItem(record);
    DestroyItem(group);
    if (media) MediaObjectRelease(media);
    return ER_NO_MEMORY;
  }
  AsGroupItem(group)->SetNestedSession(media);
  *handle = group;
  return 0;
}

MRESULT StoryboardSession::OpenClipSource(ClipItem* handle, const WCHAR* name) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!name) return ER_BAD_ARG;
  if (record->kind != kVideoItem && record->kind != kPictureItem) return ER_NOT_FOUND;
  // The url is stored before the source is opened and stays set if opening fails. CreateClip
  // destroys such a clip; a caller using this method directly still owns it.
  if (MRESULT rc = record->SetUrl(name)) return rc;
  return record->kind == kVideoItem ? OpenVideoItem(record, &lastProbe_)
                                     : OpenPictureItem(record, &context_->worker);
}

MRESULT StoryboardSession::DeleteClip(ClipItem* handle) {
  uint32_t index;
  // A clip still in the list is refused, because destroying it would leave the list pointing at
  // freed memory. It has to go through RemoveClip first.
  if (FindClip(handle, &index) == 0) return ER_NOT_FOUND;
  DestroyItem(handle);
  return 0;
}

// ---- List ----

MRESULT StoryboardSession::GetClipCount(uint32_t* count) const {
  if (!count) return ER_BAD_ARG;
  if (!list_) return 0x80006;
  *count = ElementCount(list_, kGroupItem);
  return 0;
}

// The handle is lent; the clip stays in the list. An index past the end sets it to null and
// returns ER_NOT_FOUND.
MRESULT StoryboardSession::GetClipAt(uint32_t index, ClipItem** handle) const {
  if (!handle) return ER_BAD_ARG;
  if (!list_) return 0x80006;
  *handle = index < ElementCount(list_, kGroupItem) ? ElementAt(list_, kGroupItem, int32_t(index))
                                                    : nullptr;
  return *handle ? MRESULT(0) : ER_NOT_FOUND;
}

// Compares addresses and does not look inside the handle, so a pointer that was never in the list
// can be asked about. The index is written only when the clip is found.
MRESULT StoryboardSession::FindClip(const ClipItem* handle, uint32_t* index) const {
  if (!index) return ER_BAD_ARG;
  if (!list_) return 0x80006;
  const uint32_t count = ElementCount(list_, kGroupItem);
  for (uint32_t i = 0; i < count; ++i)
    if (ElementAt(list_, kGroupItem, int32_t(i)) == handle) {
      *index = i;
      return 0;
    }
  return ER_NOT_FOUND;
}

MRESULT StoryboardSession::SetCurrentIndex(uint32_t index) {
  if (!list_) return 0x80006;
  const uint32_t count = ElementCount(list_, kGroupItem);
  if (!count) return ER_NOT_FOUND;
  // An index past the end selects the last clip: with 3 clips, 10 becomes 2.
  current_ = std::min(index, count - 1);
  return 0;
}

MRESULT StoryboardSession::InsertClip(uint32_t index, ClipItem* handle) {
  if (!list_) return 0x80006;
  ClipItem* record = Record(handle);
  uint32_t found;
  // A clip already listed is refused, so no clip appears twice and each has one owner.
  if (!record || FindClip(handle, &found) == 0) return ER_NOT_FOUND;
  if (record->kind == kVideoItem && !record->url) return ER_NOT_FOUND;
  // An index past the end adds the clip at the end. If the insert fails, the caller still owns the
  // clip and the current index is unchanged.
  const uint32_t at = std::min(index, ElementCount(list_, kGroupItem));
  if (MRESULT rc = InsertAt(list_, handle, int32_t(at))) return rc;
  // The inserted clip becomes the current one, which makes a run of AppendClip calls come out in
  // the order they were made.
  current_ = at;
  return 0;
}

MRESULT StoryboardSession::AppendClip(ClipItem* handle) {
  if (!list_) return 0x80006;
  const uint32_t count = ElementCount(list_, kGroupItem);
  // Appending means after the current clip, not always at the end: with clip 1 of 4 current, the
  // new one goes to index 2. With no current clip it goes last.
  return InsertClip(current_ < count ? current_ + 1 : count, handle);
}

MRESULT StoryboardSession::RemoveClip(ClipItem* handle) {
  uint32_t index;
  if (MRESULT rc = FindClip(handle, &index)) return rc;
  // The clip is taken out but not destroyed; it goes back to the caller, who can insert it again
  // or delete it.
  TakeAt(list_, kGroupItem, int32_t(index));
  const uint32_t count = ElementCount(list_, kGroupItem);
  // Keeps the same clip current when an earlier one goes: current 3 becomes 2 after index 1 is
  // removed. If the current clip itself is removed, its successor takes the index, or the new last
  // clip if there is none, and an emptied list has no current clip.
  if (current_ != kNone && current_ > index) --current_;
  if (current_ != kNone && current_ >= count) current_ = count ? count - 1 : kNone;
  return 0;
}

MRESULT StoryboardSession::MoveClip(uint32_t newIndex, ClipItem* handle) {
  uint32_t index;
  if (MRESULT rc = FindClip(handle, &index)) return rc;
  // The new index is the clip's final place, counted after it has been taken out. In a list A, B,
  // C, moving A to 2 gives B, C, A.
  if (newIndex >= ElementCount(list_, kGroupItem)) return ER_BAD_ARG;
  if (newIndex == index) return 0;
  TakeAt(list_, kGroupItem, int32_t(index));
  if (MRESULT rc = InsertAt(list_, handle, int32_t(newIndex))) {
    InsertAt(list_, handle, int32_t(index));  // back where it was
    return rc;
  }
  if (current_ == index) current_ = newIndex;
  return 0;
}

// The snapshot records which clips are listed, their order and the current index, but not the
// clips' settings, so changes to a range or effect are not undone by CancelChange.
void StoryboardSession::BeginChange() {
  snapshot_.clear();
  const uint32_t count = list_ ? ElementCount(list_, kGroupItem) : 0;
  for (uint32_t i = 0; i < count; ++i) snapshot_.push_back(ElementAt(list_, kGroupItem, int32_t(i)));
  snapshotCurrent_ = current_;
  snapshotTaken_ = true;
}

// The whole list is emptied and rebuilt from the snapshot. A snapshot clip removed in the meantime
// comes back through its stored pointer, so it must not have been deleted before this call.
MRESULT StoryboardSession::CancelChange() {
  if (!snapshotTaken_ || !list_) return ER_NOT_FOUND;
  // Clips added during the change go; the snapshot's come back in their order.
  while (ClipItem* item = TakeAt(list_, kGroupItem, 0))
    if (std::find(snapshot_.begin(), snapshot_.end(), item) == snapshot_.end()) DestroyItem(item);
  for (ClipItem* item : snapshot_) InsertAt(list_, item, -1);
  current_ = snapshotCurrent_;
  // A snapshot serves once; cancelling again needs a new BeginChange.
  snapshot_.clear();
  snapshotTaken_ = false;
  return 0;
}

// ---- Per clip ----

MRESULT StoryboardSession::GetClipKind(ClipItem* handle, uint32_t* kind) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!kind) return ER_BAD_ARG;
  *kind = record->kind == kVideoItem ? kClipVideo : kClipPhoto;
  return 0;
}

// Both times are given as played, after scaling by the rate, not as positions in the source.
MRESULT StoryboardSession::GetClipTimes(ClipItem* handle, uint32_t* begin, uint32_t* length) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!begin || !length) return ER_BAD_ARG;
  *begin = ScaleByRateShiftEx(record->sourceStart, record->rate);
  *length = ClipLength(record);
  return 0;
}

MRESULT StoryboardSession::SetClipRange(ClipItem* handle, uint32_t begin, uint32_t end) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (record->kind != kVideoItem) return ER_UNSUPPORTED;
  if (begin >= end) return ER_BAD_ARG;
  // The caller's times are in played time and are converted to source time with the clip's rate.
  uint32_t b = ScaleByRateShift(begin, record->rate), e = ScaleByRateShift(end, record->rate);
  // Scaling can bring two close times to the same value; the range is then kept at one unit
  // instead of becoming empty.
  if (e == b) e = b + 1;
  e = std::min(e, record->settings.info[6]);  // the material's length
  // Catches a beginning at or past the end of the material. With a material length of 5000, a
  // range of 5000 to 6000 is cut to 5000 to 5000 and refused.
  if (b >= e) return ER_NOT_ALLOWED;
  SetUsedRange(record, b, e);
  return 0;
}

MRESULT StoryboardSession::TakeClipMarks(ClipItem* handle, uint32_t begin, uint32_t end) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (record->kind != kVideoItem) return ER_UNSUPPORTED;
  // These marks are already in source time, so no rate is applied, unlike in SetClipRange. An end
  // past the material is cut to its length before the check for an empty range.
  end = std::min(end, record->settings.info[6]);
  if (begin >= end) return ER_NOT_ALLOWED;
  SetUsedRange(record, begin, end);
  return 0;
}

MRESULT StoryboardSession::ResetClipTiming(ClipItem* handle) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (record->kind == kVideoItem) {
    // A length of zero gives no range to go back to, so the clip is left unchanged.
    if (!record->settings.info[6]) return ER_NOT_ALLOWED;
    SetUsedRange(record, 0, record->settings.info[6]);
    return 0;
  }
  if (record->kind != kPictureItem) return ER_UNSUPPORTED;
  const PictureItem* photo = AsPictureItem(record);
  // An animated photo goes back to its own length if that is known, and other photos go back to
  // the default of 2000.
  const uint32_t length = photo->animated && record->settings.info[6] ? record->settings.info[6]
                                                                       : kPhotoDefaultMs;
  SetUsedRange(record, 0, length);
  // An animated photo keeps the frame interval it has.
  if (!photo->animated) record->frameInterval = kPhotoFrameInterval;
  return 0;
}

MRESULT StoryboardSession::SetPhotoDuration(ClipItem* handle, uint32_t ms) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (ms < kMinPhotoMs) return ER_BAD_ARG;
  if (record->kind != kPictureItem) return ER_UNSUPPORTED;
  // The minimum is checked on the time asked for, before scaling, so the stored length can be
  // smaller.
  const uint32_t length = ScaleByRateShift(ms, record->rate);
  SetUsedRange(record, 0, length);
  // A photo shorter than the usual interval gets its own length as interval: a length of 100 gives
  // 100, and 2000 gives 125. A length scaled down to zero leaves the interval alone, so it is not
  // set to zero here.
  if (length) record->frameInterval = std::min(length, kPhotoFrameInterval);
  return 0;
}

MRESULT StoryboardSession::SetClipEffect(ClipItem* handle, uint32_t code) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  record->SetColourEffect(code);
  return 0;
}

MRESULT StoryboardSession::GetClipEffect(ClipItem* handle, uint32_t* code) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!code) return ER_BAD_ARG;
  *code = record->GetColourEffect();
  return 0;
}

MRESULT StoryboardSession::SetClipTimeScale(ClipItem* handle, uint32_t code) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!IsRateCode(code)) return ER_BAD_ARG;
  // The sounds are retimed from the old rate to the new one, so this has to come before SetRate
  // replaces the old rate.
  RetimeClipSounds(record, record->GetRate(), code);
  record->SetRate(code);
  // The source range stays the same, but setting it again works out the timeline range for the new
  // rate.
  SetUsedRange(record, record->sourceStart, record->sourceEnd);
  return 0;
}

MRESULT StoryboardSession::GetClipTimeScale(ClipItem* handle, uint32_t* code) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!code) return ER_BAD_ARG;
  *code = record->GetRate();
  return 0;
}

MRESULT StoryboardSession::SetTimeScaleForAll(uint32_t code) {
  // The code is checked once up front, so a bad one changes no clip. Results for single clips are
  // not passed on.
  if (!IsRateCode(code)) return ER_BAD_ARG;
  uint32_t count = 0;
  if (MRESULT rc = GetClipCount(&count)) return rc;
  for (uint32_t i = 0; i < count; ++i) SetClipTimeScale(ElementAt(list_, kGroupItem, int32_t(i)), code);
  return 0;
}

MRESULT StoryboardSession::SetClipOption(ClipItem* handle, uint32_t key, const void* value,
                                         uint32_t size) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  // Key 1 is the only option, and its value must hold at least 4 bytes.
  if (key != 1 || !value || size < 4) return ER_BAD_ARG;
  // The stored word is the reverse of the value: a caller passing 1 stores 0, and GetClipOption
  // turns it back.
  record->userWords[1] = *static_cast<const uint32_t*>(value) ? 0 : 1;  // 1 = own sound off
  return 0;
}

MRESULT StoryboardSession::GetClipOption(ClipItem* handle, uint32_t key, void* value,
                                         uint32_t* size) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  // On entry size is the room at value, and on return the bytes written. Bad arguments have their
  // own code, so a caller can tell them from the answer given below, where the value has been
  // filled in.
  if (key != 1 || !value || !size || *size < 4) return ER_BAD_ARG;
  *static_cast<uint32_t*>(value) = record->userWords[1] ? 0 : 1;
  *size = 4;
  return ER_UNSUPPORTED;  // the read reports this, as the screens expect
}

// ---- Effects for all clips ----

MRESULT StoryboardSession::SetEffectForAll(uint32_t code) {
  uint32_t count = 0;
  if (MRESULT rc = GetClipCount(&count)) return rc;
  // Remembered for the whole storyboard as well as set on each clip, so it holds even when the
  // list is empty.
  allEffect_ = code;
  for (uint32_t i = 0; i < count; ++i) SetClipEffect(ElementAt(list_, kGroupItem, int32_t(i)), code);
  return 0;
}

int StoryboardSession::AnyClipHasEffect() {
  // The effect set for all clips answers first, without looking at the clips. It counts until
  // SetEffectForAll is given 0 or Reset runs, even if the clips' own effects have since been
  // cleared one by one.
  if (allEffect_) return 1;
  const uint32_t count = list_ ? ElementCount(list_, kGroupItem) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const ClipItem* record = Record(ElementAt(list_, kGroupItem, int32_t(i)));
    if (record && record->GetColourEffect()) return 1;
  }
  return 0;
}
