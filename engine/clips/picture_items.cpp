// Picture items take their timing and size from their picture.
#include <cstring>

#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/pictures.h"
#include "engine/result.h"
#include "engine/session.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kMaxWidth = 320;
constexpr uint32_t kMaxHeight = 240;
constexpr uint32_t kPictureMs = 2000;
constexpr uint32_t kPictureFrameMs = 125;
constexpr uint32_t kPictureFrameRate = 8;  // the information record's frame-rate word
constexpr uint32_t kPictureFileType = 1;
constexpr uint32_t kSilentCodec = 2;       // the picture sources' silent "amrn" sound
constexpr uint32_t kPictureCodec = 2;

void Fill(ClipItem* item, uint32_t width, uint32_t height, uint32_t fileSize) {
  if (width > kMaxWidth || height > kMaxHeight) {
    width = kMaxWidth;
    height = kMaxHeight;
  }
  width = (width + 3) & ~3u;
  height = (height + 3) & ~3u;
  EngineClipInfo info{};
  info.fileType = kPictureFileType;
  info.audioCodec = kSilentCodec;
  info.videoCodec = kPictureCodec;
  info.width = width;
  info.height = height;
  info.durationMs = kPictureMs;
  info.fileSize = fileSize;
  info.frameRate = kPictureFrameRate;
  static_assert(sizeof info == sizeof item->settings.info);
  std::memcpy(item->settings.info, &info, sizeof info);
  item->settings.width = width;
  item->settings.height = height;
  item->SetSourceRange(0, kPictureMs);
  item->SetTimelineRange(0, kPictureMs);
  item->duration = kPictureMs;
  item->frameInterval = kPictureFrameMs;
}

}  // namespace

MRESULT OpenPictureItem(ClipItem* item, EngineWorker* worker) {
  PictureService* service = worker ? worker->pictures : nullptr;
  if (!item || !item->url) return ER_NOT_FOUND;
  if (!service) return ER_BAD_ARG;
  if (!service->GetPictureKind(item->url)) return ER_UNSUPPORTED;
  uint32_t width = 0, height = 0;
  if (!service->GetPictureInfo(item->url, &width, &height)) return ER_NOT_FOUND;
  const uint32_t size = MFileGetSize(item->url);
  Fill(item, width, height, size == 0xFFFFFFFFu ? 0 : size);
  // An animation of several frames lasts its own time, its frames their mean delay.
  uint32_t aw = 0, ah = 0, frames = 0, totalMs = 0;
  if (service->GetAnimationInfo(item->url, &aw, &ah, &frames, &totalMs) && frames > 1 &&
      totalMs >= frames) {
    item->animated = 1;
    item->frameInterval = totalMs / frames;
    item->SetSourceRange(0, totalMs);
    item->SetTimelineRange(0, totalMs);
    item->duration = totalMs;
    item->settings.info[6] = totalMs;  // the information record's duration
  }
  return 0;
}

MRESULT SetPictureItem(ClipItem* item, const ClipPictureRecord* record) {
  if (!item || !record) return ER_BAD_ARG;
  if (!record->width || !record->height) return ER_BAD_ARG;
  Fill(item, record->width, record->height, record->byteSize);
  return 0;
}
