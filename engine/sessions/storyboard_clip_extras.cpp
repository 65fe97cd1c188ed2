// The storyboard session's per-clip extras: flags, name, captions and the clip's own sounds.
#include <algorithm>
#include <new>

#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/clip_sound.h"
#include "engine/clips/pictures.h"
#include "engine/clips/rate.h"
#include "engine/clips/media_object.h"
#include "engine/result.h"
#include "engine/sessions/storyboard_session.h"

namespace {

constexpr uint32_t kPicture16 = 5;

// Bytes of the padded rows of a 16-bit picture.
uint64_t Picture16Bytes(const ClipPictureRecord& picture) {
  return uint64_t((uint64_t(picture.width) * 16 + 31) >> 5) * 4 * picture.height;
}

MRESULT CheckCaptionPicture(const EffectDescription* caption) {
  if (!caption) return ER_BAD_ARG;
  if (caption->kind != 1) return 0;
  const ClipPictureRecord* picture = static_cast<const ClipPictureRecord*>(caption->picture);
  if (!picture || picture->format != kPicture16) return ER_BAD_ARG;
  return picture->pixels && picture->byteSize >= Picture16Bytes(*picture) ? MRESULT(0)
                                                                          : ER_BUFFER_TOO_SMALL;
}

bool InRange(int32_t index, uint32_t count) { return index >= 0 && uint32_t(index) < count; }

}  // namespace

MRESULT StoryboardSession::GetClipFlags(ClipItem* handle, uint32_t flags[7]) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!flags) return ER_BAD_ARG;
  uint32_t type, ms;
  TransitionOf(record, &type, &ms);
  const uint32_t ownSounds = record->GetTextCount() != 0;
  // A video's own sound: its file has sound (the audio codec word) and it is switched on.
  const bool videoSound = record->kind == kVideoItem && record->settings.info[1] && !record->userWords[1];
  flags[0] = record->kind == kVideoItem ? kClipVideo : kClipPhoto;
  flags[1] = 0;
  flags[2] = type != 0;
  flags[3] = record->GetColourEffect() != 0;
  flags[4] = record->GetEffectCount() != 0;
  flags[5] = ownSounds || videoSound;
  flags[6] = ownSounds;
  return 0;
}

MRESULT StoryboardSession::GetClipName(ClipItem* handle, WCHAR* buffer, uint32_t* bytes) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!bytes) return ER_BAD_ARG;
  if (!record->url) return ER_NOT_FOUND;
  const uint32_t needed = uint32_t(MWcsLen(record->url) + 1) * 2;
  if (!buffer || *bytes < needed) {
    const bool asked = !buffer;
    *bytes = needed;
    return asked ? MRESULT(0) : ER_BUFFER_TOO_SMALL;
  }
  MWcsCpy(buffer, record->url);
  *bytes = needed;
  return 0;
}

MRESULT StoryboardSession::GetClipStill(ClipItem* handle, void* buffer, uint32_t* bytes) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!bytes) return ER_BAD_ARG;
  const PictureItem* photo = AsPictureItem(record);
  uint32_t words[5] = {};
  if (!photo || photo->attachmentKind != 1 || record->GetPictureInfo(words)) return ER_NOT_FOUND;
  const uint32_t needed = sizeof words;
  if (!buffer || *bytes < needed) {
    const bool asked = !buffer;
    *bytes = needed;
    return asked ? MRESULT(0) : ER_BUFFER_TOO_SMALL;
  }
  MMemCopy(buffer, words, needed);
  *bytes = needed;
  return 0;
}

// ---- Captions ----

MRESULT StoryboardSession::AddClipCaption(ClipItem* handle, const EffectDescription* caption,
                                          int32_t* index) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (MRESULT rc = CheckCaptionPicture(caption)) return rc;
  return record->AddEffect(caption, index);
}

MRESULT StoryboardSession::SetClipCaption(ClipItem* handle, int32_t index,
                                          const EffectDescription* caption) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!InRange(index, record->GetEffectCount())) return ER_NOT_FOUND;
  if (MRESULT rc = CheckCaptionPicture(caption)) return rc;
  return record->SetEffect(index, caption);
}

MRESULT StoryboardSession::GetClipCaption(ClipItem* handle, int32_t index,
                                          const EffectEntry** caption) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!caption) return ER_BAD_ARG;
  if (!InRange(index, record->GetEffectCount())) return ER_NOT_FOUND;
  EffectEntry* entry = nullptr;
  if (MRESULT rc = record->GetEffect(index, &entry)) return rc;
  *caption = entry;
  return 0;
}

MRESULT StoryboardSession::RemoveClipCaption(ClipItem* handle, int32_t index) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!InRange(index, record->GetEffectCount())) return ER_NOT_FOUND;
  return record->RemoveEffect(index);
}

MRESULT StoryboardSession::GetClipCaptionCount(ClipItem* handle, uint32_t* count) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!count) return ER_BAD_ARG;
  *count = record->GetEffectCount();
  return 0;
}

// ---- The clip's own sounds ----

MRESULT StoryboardSession::CheckClipSound(const ClipItem* record, const TextDescription* sound) {
  if (!sound || !sound->text || sound->end <= sound->start || sound->kind > kClipSoundLastKind)
    return ER_BAD_ARG;
  // A video's length is its file's; a photo lasts as long as it is shown. The span is in the
  // times of the clip's play range (editor slot 68), its file's times at the clip's speed.
  uint32_t length = record->sourceEnd;
  if (record->kind == kVideoItem && record->settings.info[6]) length = record->settings.info[6];
  if (sound->end > ScaleByRateShiftEx(length, record->rate)) return ER_NOT_ALLOWED;
  StreamInfo info;
  if (ReadStreamInfo(sound->text, &info, nullptr) || !info.hasAudio ||
      !IsDecoderAvailable(info.audioCodec))
    return ER_NOT_ALLOWED;
  return 0;
}

MRESULT StoryboardSession::AddClipSound(ClipItem* handle, const TextDescription* sound,
                                        int32_t* index) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (MRESULT rc = CheckClipSound(record, sound)) return rc;
  return record->AddText(sound, index);
}

MRESULT StoryboardSession::SetClipSound(ClipItem* handle, int32_t index,
                                        const TextDescription* sound) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!InRange(index, record->GetTextCount())) return ER_NOT_FOUND;
  if (MRESULT rc = CheckClipSound(record, sound)) return rc;
  return record->SetText(index, sound);
}

MRESULT StoryboardSession::GetClipSound(ClipItem* handle, int32_t index, TextDescription* sound) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!sound) return ER_BAD_ARG;
  const TextEntry* entry = InRange(index, record->GetTextCount()) ? record->GetText(index) : nullptr;
  if (!entry) return ER_NOT_FOUND;
  *sound = {entry->text, entry->start, entry->end, entry->kind, entry->value};
  return 0;
}

MRESULT StoryboardSession::GetClipSoundCount(ClipItem* handle, uint32_t* count) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!count) return ER_BAD_ARG;
  *count = record->GetTextCount();
  return 0;
}

MRESULT StoryboardSession::RemoveClipSound(ClipItem* handle, int32_t index) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!InRange(index, record->GetTextCount())) return ER_NOT_FOUND;
  return record->RemoveText(index);
}

MRESULT StoryboardSession::ClearClipSounds(ClipItem* handle) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  while (record->GetTextCount()) record->RemoveText(0);
  return 0;
}

MRESULT StoryboardSession::SetClipPicture(ClipItem* handle, const ClipPictureRecord* picture) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (record->kind != kPictureItem) return ER_UNSUPPORTED;
  if (!picture || picture->format != kPicture16 || !picture->width || !picture->height ||
      !picture->pixels)
    return ER_BAD_ARG;
  const uint64_t bytes = Picture16Bytes(*picture);
  if (picture->byteSize < bytes) return ER_BUFFER_TOO_SMALL;
  if (bytes > 0x7FFFFFFF - sizeof(ClipPictureRecord)) return ER_BAD_ARG;
  auto* copy = static_cast<ClipPictureRecord*>(MMemAlloc(nullptr, uint32_t(sizeof(ClipPictureRecord) + bytes)));
  if (!copy) return ER_NO_MEMORY;
  try {
    ownedPictures_.push_back(copy);
  } catch (const std::bad_alloc&) {
    MMemFree(nullptr, copy);
    return ER_NO_MEMORY;
  }
  auto* pixels = reinterpret_cast<uint8_t*>(copy + 1);
  MMemCopy(pixels, picture->pixels, uint32_t(bytes));
  *copy = ClipPictureRecord{picture->width, picture->height,
                        uint32_t((uint64_t(picture->width) * 16 + 31) >> 5 << 2), kPicture16,
                        uint32_t(bytes), pixels};
  if (MRESULT rc = record->SetPicture(1, copy)) return rc;
  return SetPictureItem(record, copy);
}
