// The eight kinds of clip item: making them, copying their own fields, and the operations that
// only one kind answers.
#include <new>

#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/media_codes.h"
#include "engine/result.h"
#include "engine/wide_text.h"

// Copying runs in two stages, the common record first and then the kind's own fields. The new
// object starts with its owned pointers null, so when either stage fails Destroy(1) can free a
// half-filled copy together with its record. A CopyExtra that fails must therefore leave its owned
// pointers null or valid.
template <typename T>
T* ClipItem::CloneOf(const T& self) {
  void* record = MMemAlloc(nullptr, sizeof(T));
  if (!record) return nullptr;
  T* copy = new (record) T();
  if (copy->CopyCommon(self) || copy->CopyExtra(self)) {
    copy->Destroy(1);
    return nullptr;
  }
  return copy;
}

namespace {

// The record comes from MMemAlloc and the object is constructed in place, because Destroy(1) later
// frees that same record. Plain new would pair the wrong allocator with it.
template <typename T>
ClipItem* Make() {
  void* record = MMemAlloc(nullptr, sizeof(T));
  return record ? new (record) T() : nullptr;
}

// The cast rests on the kind word alone, with no runtime type check. It holds because each class
// passes its own kind to the ClipItem constructor, so the word must not be changed afterwards.
template <typename T>
T* As(ClipItem* item, uint32_t kind) {
  return item && item->kind == kind ? static_cast<T*>(item) : nullptr;
}

}  // namespace

ClipItem* CreateElement(uint32_t kind) {
  switch (kind) {
    case kPlainItem:
      return Make<PlainItem>();
    case kVideoItem:
      return Make<VideoItem>();
    case kPictureItem:
      return Make<PictureItem>();
    case kSoundItem:
      return Make<SoundItem>();
    case kTextItem:
      return Make<TextClipItem>();
    case kFileItem:
      return Make<FileItem>();
    case kAttachedItem:
      return Make<AttachedItem>();
    case kGroupItem:
      return Make<GroupItem>();
    default:
      return nullptr;
  }
}

VideoItem* AsVideoItem(ClipItem* item) { return As<VideoItem>(item, kVideoItem); }
PictureItem* AsPictureItem(ClipItem* item) { return As<PictureItem>(item, kPictureItem); }
SoundItem* AsSoundItem(ClipItem* item) { return As<SoundItem>(item, kSoundItem); }
TextClipItem* AsTextItem(ClipItem* item) { return As<TextClipItem>(item, kTextItem); }
FileItem* AsFileItem(ClipItem* item) { return As<FileItem>(item, kFileItem); }
GroupItem* AsGroupItem(ClipItem* item) { return As<GroupItem>(item, kGroupItem); }
const GroupItem* AsGroupItem(const ClipItem* item) {
  return item && item->kind == kGroupItem ? static_cast<const GroupItem*>(item) : nullptr;
}

// ---- Copies ----

ClipItem* PlainItem::Clone() const { return CloneOf(*this); }

VideoItem::~VideoItem() { MMemFree(nullptr, configuration); }
ClipItem* VideoItem::Clone() const { return CloneOf(*this); }
// The configuration pointer and length keep their initial null and 0. GetConfiguration on the copy
// therefore answers ER_NOT_FOUND until SetConfiguration is called on it.
MRESULT VideoItem::CopyExtra(const VideoItem& other) {
  attachmentKind = other.attachmentKind;
  return 0;
}

ClipItem* PictureItem::Clone() const { return CloneOf(*this); }
// Only the pointer is copied, so original and copy show the same picture record. Its owner must
// keep it alive until the last of them is gone or has been given another picture.
MRESULT PictureItem::CopyExtra(const PictureItem& other) {
  attachmentKind = other.attachmentKind;
  picture = other.picture;
  word = other.word;
  return 0;
}

ClipItem* SoundItem::Clone() const { return CloneOf(*this); }
MRESULT SoundItem::CopyExtra(const SoundItem& other) {
  attachmentKind = other.attachmentKind;
  attachedData = other.attachedData;
  mixWeight = other.mixWeight;
  gain = other.gain;
  return 0;
}

TextClipItem::~TextClipItem() { MMemFree(nullptr, text); }
ClipItem* TextClipItem::Clone() const { return CloneOf(*this); }
// The text pointer is overwritten without being freed, which is right only on a freshly made item
// whose text is still null. CloneOf is the caller that guarantees this.
MRESULT TextClipItem::CopyExtra(const TextClipItem& other) {
  word = other.word;
  style = other.style;
  if (other.text && !(text = CopyWideText(other.text))) return ER_NO_MEMORY;
  return 0;
}
// The item is marked before the outcome is known, so the trimmed copy is rebuilt even when the
// replacement fails.
MRESULT TextClipItem::SetItemText(const WCHAR* newText) {
  MarkChanged();
  return ReplaceWideString(newText, &text);
}

FileItem::~FileItem() { MMemFree(nullptr, fileName); }
ClipItem* FileItem::Clone() const { return CloneOf(*this); }
// The URL has already come over with the common record; here the item's own name gets a second,
// separate allocation, since each of the two is freed on its own.
MRESULT FileItem::CopyExtra(const FileItem& other) {
  for (int i = 0; i < 3; ++i) record[i] = other.record[i];
  if (other.fileName && !(fileName = CopyWideText(other.fileName))) return ER_NO_MEMORY;
  return 0;
}
// Unlike the base version, a null name does not clear the URL but is refused, as is any name while
// the item is not yet bound to a file. A match stores nothing: an item bound to a.mp4 accepts
// A.MP4 and keeps its own spelling.
MRESULT FileItem::SetUrl(const WCHAR* name) {
  if (!name || !fileName || MWcsICmp(name, fileName) != 0) return MapEngineResult(ER_UNSUPPORTED);
  return 0;
}
// Both copies are made before either old string is freed. A failure thus leaves the item as it
// was, and the name passed in may even be the item's own file name or URL.
MRESULT FileItem::SetOwnFileName(const WCHAR* name) {
  if (!name || !*name) return ER_BAD_ARG;
  WCHAR* nameCopy = CopyWideText(name);
  WCHAR* urlCopy = CopyWideText(name);
  if (!nameCopy || !urlCopy) {
    MMemFree(nullptr, nameCopy);
    MMemFree(nullptr, urlCopy);
    return ER_NO_MEMORY;
  }
  MMemFree(nullptr, fileName);
  MMemFree(nullptr, url);
  fileName = nameCopy;
  url = urlCopy;
  MarkChanged();
  return 0;
}

// A new transition lasts 2000 ms in its source range, its timeline range and its duration alike.
// In a clone these defaults are overwritten by CopyCommon.
AttachedItem::AttachedItem() : ClipItem(kAttachedItem) {
  sourceEnd = 2000;
  timelineEnd = 2000;
  duration = 2000;
  settings.values[0] = 100;
  settings.values[1] = 10;
}
ClipItem* AttachedItem::Clone() const { return CloneOf(*this); }
MRESULT AttachedItem::CopyExtra(const AttachedItem& other) {
  word = other.word;
  return 0;
}

GroupItem::~GroupItem() {
  if (media) MediaObjectRelease(media);
}
ClipItem* GroupItem::Clone() const { return CloneOf(*this); }
// The nested media object is cloned instead of being given another use, so the copied group holds
// an object of its own.
MRESULT GroupItem::CopyExtra(const GroupItem& other) {
  if (other.media && !(media = CloneMediaObject(other.media))) return ER_NO_MEMORY;
  return 0;
}

// ---- Kind 1: decoder configuration ----

MRESULT ClipItem::SetConfiguration(const uint8_t* data, uint32_t length) {
  VideoItem* video = AsVideoItem(this);
  if (!video) return ER_UNSUPPORTED;
  if (!data || length < 1) return ER_BAD_ARG;
  if (length > kConfigurationBytes) return ER_BUFFER_TOO_SMALL;
  // The buffer is made once at its full 256 bytes. A configuration of 100 bytes can later be
  // replaced by one of 200 without another allocation, and configurationLength tells how much of
  // it counts.
  if (!video->configuration) {
    video->configuration = static_cast<uint8_t*>(MMemAlloc(nullptr, kConfigurationBytes));
    if (!video->configuration) return ER_NO_MEMORY;
  }
  MMemCopy(video->configuration, data, length);
  video->configurationLength = length;
  return 0;
}

MRESULT ClipItem::GetConfiguration(uint8_t* buffer, uint32_t* length) const {
  if (kind != kVideoItem) return ER_UNSUPPORTED;
  const auto* video = static_cast<const VideoItem*>(this);
  if (!buffer || !length) return ER_BAD_ARG;
  if (!video->configuration || video->configurationLength < 1) return ER_NOT_FOUND;
  // With 64 bytes of room and 100 stored, the length comes back as 100 and the buffer is not
  // touched, so the caller can retry with enough room.
  if (*length < video->configurationLength) {
    *length = video->configurationLength;
    return ER_BUFFER_TOO_SMALL;
  }
  MMemCopy(buffer, video->configuration, video->configurationLength);
  *length = video->configurationLength;
  return 0;
}

// ---- Kind 2: a picture in memory ----

namespace {

// The picture's bytes per pixel when its record is consistent, else 0.
uint32_t CheckedPixelBytes(const ClipPictureRecord& picture) {
  const uint32_t bytes = BytesPerPixelClass(picture.format);
  if (!picture.pixels || !picture.width || !picture.height) return 0;
  // Both products are formed in 64 bits so that large sizes cannot wrap and pass. At 3 bytes per
  // pixel, a width of 100 needs a pitch of at least 300, and 50 such rows need a byteSize of at
  // least 15000. Pitches wider than the pixels are accepted.
  if (uint64_t(picture.width) * bytes > picture.pitch) return 0;
  if (uint64_t(picture.pitch) * picture.height > picture.byteSize) return 0;
  return bytes;
}

}  // namespace

MRESULT ClipItem::SetPicture(uint32_t pictureKind, const ClipPictureRecord* record) {
  PictureItem* item = AsPictureItem(this);
  if (!item) return ER_UNSUPPORTED;
  if (pictureKind == 0) {
    item->attachmentKind = 0;
    item->picture = nullptr;
  } else if (pictureKind == 1 && record) {
    item->attachmentKind = 1;
    item->picture = record;
  } else {
    return ER_BAD_ARG;
  }
  // Reached only when the picture really changed; a refused call leaves both the picture and the
  // trimmed copy alone.
  MarkChanged();
  return 0;
}

MRESULT ClipItem::GetPicture(uint32_t* pictureKind, PictureBuffer* buffer) const {
  if (kind != kPictureItem) return ER_UNSUPPORTED;
  const auto* item = static_cast<const PictureItem*>(this);
  if (!item->picture) return ER_NOT_FOUND;
  if (!buffer) return ER_BAD_ARG;
  const ClipPictureRecord& picture = *item->picture;
  if (pictureKind) *pictureKind = item->attachmentKind;
  // A size query fills in the capacity and the kind but leaves width, height, pitch and format as
  // they were. Those are set only together with the pixels.
  if (!buffer->data) {
    buffer->capacity = picture.byteSize;
    return 0;
  }
  if (buffer->capacity < picture.byteSize) {
    buffer->capacity = picture.byteSize;
    return ER_BUFFER_TOO_SMALL;
  }
  if (picture.byteSize && !picture.pixels) return ER_BAD_ARG;
  MMemCopy(buffer->data, picture.pixels, picture.byteSize);
  buffer->capacity = picture.byteSize;
  buffer->width = picture.width;
  buffer->height = picture.height;
  buffer->pitch = picture.pitch;
  buffer->format = picture.format;
  return 0;
}

MRESULT ClipItem::GetPictureInfo(uint32_t words[5]) const {
  if (kind != kPictureItem) return ER_UNSUPPORTED;
  const auto* item = static_cast<const PictureItem*>(this);
  if (!item->picture) return ER_NOT_FOUND;
  if (!words) return ER_BAD_ARG;
  const ClipPictureRecord& picture = *item->picture;
  words[0] = picture.width;
  words[1] = picture.height;
  words[2] = picture.pitch;
  words[3] = picture.format;
  words[4] = picture.byteSize;
  return 0;
}

MRESULT ClipItem::ScalePicture(uint8_t* target, uint32_t targetBytes, uint32_t width,
                               uint32_t height) const {
  if (kind != kPictureItem) return ER_UNSUPPORTED;
  const auto* item = static_cast<const PictureItem*>(this);
  if (!item->picture) return ER_NOT_FOUND;
  const ClipPictureRecord& picture = *item->picture;
  const uint32_t bytes = CheckedPixelBytes(picture);
  if (!bytes || !target || !width || !height) return ER_BAD_ARG;
  // Rows are rounded up to whole 32-bit words: 5 pixels of 3 bytes are 120 bits, and (120 + 31) /
  // 32 * 4 gives 16 bytes. The padding byte at the end of such a row is not written.
  const uint64_t pitch = (uint64_t(width) * bytes * 8 + 31) / 32 * 4;
  if (pitch * height > targetBytes) return ER_BUFFER_TOO_SMALL;
  for (uint32_t y = 0; y < height; ++y) {
    // The multiplication comes before the division to keep precision, in 64 bits to avoid
    // overflow. Scaling 100 rows to 40, row 39 reads source row 3900 / 40 = 97; since y stays
    // below height, the result stays below the picture's height.
    const uint8_t* row = picture.pixels + uint64_t(y) * picture.height / height * picture.pitch;
    uint8_t* out = target + y * pitch;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* pixel = row + uint64_t(x) * picture.width / width * bytes;
      for (uint32_t b = 0; b < bytes; ++b) out[x * bytes + b] = pixel[b];
    }
  }
  return 0;
}

// ---- Kinds 4 and 7 ----

MRESULT ClipItem::SetTextStyle(const TextStyle* newStyle) {
  TextClipItem* item = AsTextItem(this);
  if (!item) return ER_UNSUPPORTED;
  if (!newStyle) return ER_BAD_ARG;
  item->style = *newStyle;
  MarkChanged();
  return 0;
}

// Ownership passes only on success: after an error return the caller still holds its use and must
// release it. Passing the object already held does not mark the item as changed.
MRESULT ClipItem::SetNestedSession(MediaObject* nested) {
  GroupItem* group = AsGroupItem(this);
  if (!group) return ER_UNSUPPORTED;
  if (!nested) return ER_NOT_FOUND;
  if (nested == group->media) {
    MediaObjectRelease(nested);  // the caller's use; the item keeps its own
    return 0;
  }
  if (group->media) MediaObjectRelease(group->media);
  group->media = nested;
  MarkChanged();
  return 0;
}
