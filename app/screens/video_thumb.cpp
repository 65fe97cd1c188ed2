/*
 * Makes thumbnails of video clips behind the function table of a thumbnail decoder.
 * VideoThumbInstantiate creates a zeroed component, and the later calls build on what it keeps:
 * VideoIsSupportedFile stores the path, VideoOpen the size and stream, VideoStep turns the first
 * frame into a picture, and VideoGetResult hands that picture over. Without an accepted path and
 * an open record VideoStep has nothing to work on. A picture nobody fetched is freed by the next
 * VideoOpen or by VideoDestroy.
 */
#include "app/screens/video_thumb.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/frame_picture.h"
#include "platform/basics.h"
#include "platform/compmgr.h"
#include "platform/component.h"
#include "platform/stream.h"

namespace {

using imaging::ThumbDecoderComponent;
using imaging::ThumbOpenOptions;
using imaging::ThumbOpenRecord;
using imaging::ThumbResult;

// The clips this decoder takes and their media type codes, in the order VideoGetExtensions gives them.
struct VideoExtension {
  const char16_t* text;
  uint32_t mediaType;
};
constexpr VideoExtension kVideoExtensions[] = {{u".mp4", 1},  {u".3gp", 2},  {u".3g2", 3},  {u".skm", 8},
                                     {u".k3g", 11}, {u".avi", 12}, {u".wmv", 13}, {u".asf", 14}};

constexpr uint32_t kVideoPixelFormat24 = 1;
// Thumbnails are small; anything larger is a caller's mistake, refused before a buffer is sized.
constexpr int32_t kVideoLargestSide = 4096;

// The first frame through the engine, entered for the one call as its free entry points are.
MRESULT VideoGrabFirstFrame(const WCHAR* path, uint8_t* buffer, uint32_t* size, uint32_t* width,
                       uint32_t* height) {
  MRESULT result = CompFactory::Init();
  if (result == 0)
    result = RenderFramePictureAt(path, 0, buffer, size, kVideoPixelFormat24, width, height, nullptr,
                                  0, 0);
  CompFactory::Release();
  return result;
}

// The cast relies on base being the first member of VideoThumbComponent.
VideoThumbComponent* VideoSelf(ThumbDecoderComponent* c) {
  return reinterpret_cast<VideoThumbComponent*>(c);
}

// Creation and destruction both ask here, so the component's memory goes back to the heap it came
// from.
MHeap VideoHeapOf(CompManager* manager) {
  MHeap heap = nullptr;
  if (manager) CompMgr::GetValue(manager, kCompKeyHeap, &heap, sizeof heap);
  return heap;
}

// Rows are padded to 4 bytes: a width of 50 needs 150 bytes and gets 152.
uint32_t VideoRowBytes(int32_t width) { return uint32_t(width * 24 + 31) / 32 * 4; }

// ThumbResultFree takes a whole result record, so the bare picture is wrapped in one. Clearing the
// pointer keeps a second call from freeing it again.
void VideoFreeResult(VideoThumbComponent* v) {
  ThumbResult r{v->result, 0, 0, 0, 0};
  imaging::ThumbResultFree(&r);
  v->result = nullptr;
}

int VideoShared(ThumbDecoderComponent*) { return 0; }

int VideoDestroy(ThumbDecoderComponent* c) {
  if (!c) return 2;
  VideoThumbComponent* v = VideoSelf(c);
  VideoFreeResult(v);
  MMemFree(VideoHeapOf(c->manager), v);
  return 0;
}

int VideoGetType(ThumbDecoderComponent* c, uint32_t* type) {
  if (!c || !type) return 2;
  *type = kVideoThumbDecoderType;
  return 0;
}

// Every output is optional; a null pointer just skips that value.
int VideoGetVersion(ThumbDecoderComponent* c, uint32_t* major, uint32_t* minor, uint32_t* build,
               char16_t* text, int32_t size) {
  if (!c) return 2;
  if (major) *major = 1;
  if (minor) *minor = 0;
  if (build) *build = 0;
  if (text && size > 0) return int(MFormatVersion(1, 0, 0, u"Aug 14 2008", text, size));
  return 0;
}

// The record is copied, but nothing is checked or read yet: VideoStep tests the size and the path.
int VideoOpen(ThumbDecoderComponent* c, const ThumbOpenRecord* record, const ThumbOpenOptions*) {
  if (!c || !record) return 2;
  VideoThumbComponent* v = VideoSelf(c);
  VideoFreeResult(v);
  v->open = *record;
  v->opened = true;
  return 0;
}

// Copies the engine's rows (padded to 4 bytes) into a result picture; false when none can be
// made.
bool VideoMakeResult(VideoThumbComponent* v, const uint8_t* rows, int32_t width, int32_t height) {
  auto* picture = static_cast<frameproc::ImageBuffer*>(
      imaging::ThumbPictureCreate(frameproc::kImageBgr24, width, height));
  if (!picture) return false;
  const uint32_t row = VideoRowBytes(width);
  // The picture may have a different pitch from the engine's rows, and taking the smaller one
  // overruns neither side.
  const uint32_t copy = std::min(row, picture->pitch[0]);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(picture->plane[0] + size_t(y) * picture->pitch[0], rows + size_t(y) * row, copy);
  v->result = picture;
  return true;
}

int VideoStep(ThumbDecoderComponent* c) {
  if (!c) return 2;
  VideoThumbComponent* v = VideoSelf(c);
  if (!v->opened) return imaging::kThumbNothingOpen;
  const int32_t width = v->open.width, height = v->open.height;
  // The limit also keeps the byte count within 32 bits: 4096 by 4096 takes 12288 * 4096 = 50331648
  // bytes. A refusal here leaves opened set.
  if (width < 1 || height < 1 || width > kVideoLargestSide || height > kVideoLargestSide || !v->path[0])
    return kVideoThumbNoInput;
  // The cache hands its own stream over and closes it; one opened here is closed here.
  MStream* own = v->open.stream ? nullptr : MStreamOpen(v->path, 1);
  // The frame is fetched by path, not through this stream, which serves only to show that the file
  // can be opened.
  if (!v->open.stream && !own) return kVideoThumbNoInput;
  uint32_t size = VideoRowBytes(width) * uint32_t(height);
  uint8_t* buffer = new (std::nothrow) uint8_t[size];
  int result = kVideoThumbNoInput;
  if (buffer) {
    // Bytes the engine leaves unwritten within the frame show as light grey and not as leftover
    // memory.
    std::memset(buffer, 0xE0, size);
    // These go in as the size asked for and come back as the frame's real size, which the result
    // picture then takes.
    uint32_t w = uint32_t(width), h = uint32_t(height);
    result = kVideoThumbNoFrame;
    // The frame comes back no larger than asked: the buffer holds it.
    if (VideoGrabFirstFrame(v->path, buffer, &size, &w, &h) == 0 && w >= 1 && h >= 1 &&
        w <= uint32_t(width) && h <= uint32_t(height))
      result = VideoMakeResult(v, buffer, int32_t(w), int32_t(h)) ? int(imaging::kThumbStepDone)
                                                                   : int(kVideoThumbNoInput);
    delete[] buffer;
  }
  if (own) MStreamClose(own);
  // One attempt uses up the open record, whether it succeeded or not; another needs a new
  // VideoOpen.
  v->opened = false;
  return result;
}

int VideoGetResult(ThumbDecoderComponent* c, ThumbResult* out) {
  if (!c || !out) return 2;
  VideoThumbComponent* v = VideoSelf(c);
  *out = ThumbResult{v->result, v->open.width, v->open.height, 0, 0};
  // The caller owns the picture from here on. A second call still returns 0 but hands out a null
  // picture.
  v->result = nullptr;
  return 0;
}

int VideoSupportsKind(ThumbDecoderComponent* c, uint32_t, int32_t* flag) {
  if (!c || !flag) return 2;
  *flag = 1;
  return 0;
}

int VideoIsSupportedFile(ThumbDecoderComponent* c, const char16_t* path, int32_t* flag) {
  if (!c || !path || !*path || !flag) return 2;
  const WCHAR* dot = MWcsRChr(path, u'.');
  // A name without a dot is an error and leaves flag untouched, while an unknown extension returns
  // 0 with flag 0. A dot in a folder name, as in "\a.b\clip", yields ".b\clip", which matches
  // nothing.
  if (!dot) return 2;
  *flag = 0;
  // The path must fit the component's buffer together with its terminator.
  if (MWcsLen(path) >= MAX_PATH) return 0;
  for (const VideoExtension& e : kVideoExtensions) {
    if (MWcsICmp(dot, e.text) != 0) continue;
    VideoThumbComponent* v = VideoSelf(c);
    MWcsCpy(v->path, path);
    v->mediaType = e.mediaType;
    *flag = 1;
  }
  return 0;
}

int VideoGetExtensions(ThumbDecoderComponent* c, char16_t* buffer, int32_t* size) {
  if (!c || !size) return 2;
  int32_t letters = 0;
  for (const VideoExtension& e : kVideoExtensions)
    letters += int32_t(MWcsLen(e.text));
  // The 9 stands for the eight semicolons, one after each extension, and the terminator: 32
  // letters make 41. It must grow with the table.
  const int32_t needed = letters + 9;
  if (*size <= needed || !buffer) {
    *size = needed;
    return 4;
  }
  int32_t at = 0;
  for (const VideoExtension& e : kVideoExtensions) {
    for (const char16_t* p = e.text; *p; ++p) buffer[at++] = *p;
    buffer[at++] = u';';
  }
  buffer[at] = 0;
  return 0;
}

}  // namespace

MRESULT VideoThumbInstantiate(CompManager* manager, void** out) {
  if (!manager || !out) return 2;
  *out = nullptr;
  auto* v = static_cast<VideoThumbComponent*>(MMemAlloc(VideoHeapOf(manager), sizeof(VideoThumbComponent)));
  if (!v) return 4;
  // Zeroing leaves the path empty, the result null and opened false, the state the other functions
  // expect at the start.
  std::memset(v, 0, sizeof *v);
  v->base.manager = manager;
  v->base.table = {VideoShared,  VideoDestroy,   VideoGetType,      VideoGetVersion,      VideoOpen,
                   VideoStep,    VideoGetResult, VideoSupportsKind, VideoIsSupportedFile, VideoGetExtensions};
  // ops points into the component itself, so the component must not be moved or copied in memory.
  v->base.ops = &v->base.table;
  *out = v;
  return 0;
}
