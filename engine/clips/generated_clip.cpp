#include <algorithm>
#include <cstring>
#include <new>

#include "engine/clips/generated_clips.h"
#include "engine/clips/picture_frames.h"
#include "imaging/transition.h"
#include "platform/component.h"

namespace {

constexpr uint32_t kUnsupported = 4;

uint32_t Raise16(uint32_t v) { return (v + 15) & ~15u; }

}  // namespace

int IsTransitionKindInRange(uint32_t kind) { return kind >= 3 && kind <= 32; }

// The media-source table over the clip behind the face.
struct GeneratedOps {
  static GeneratedClip* Self(MediaSource* s) {
    return reinterpret_cast<GeneratedClip**>(s)[1];
  }
  static void Destroy(void* s, uint32_t) { delete Self(static_cast<MediaSource*>(s)); }
  static uint32_t Open(MediaSource* s, const WCHAR*) { return Self(s)->Open(); }
  static uint32_t Close(MediaSource* s) { return Self(s)->Close(); }
  static uint32_t Reset(MediaSource* s) { return Self(s)->Reset(); }
  static uint32_t ClipInfoOf(MediaSource* s, ClipInfo* i) { return Self(s)->GetClipInfo(i); }
  static uint32_t AudioInfoOf(MediaSource* s, AudioInfo* i) { return Self(s)->GetAudioInfo(i); }
  static uint32_t VideoInfoOf(MediaSource* s, VideoInfo* i) { return Self(s)->GetVideoInfo(i); }
  static uint32_t ReadVideo(MediaSource* s, uint8_t* buffer, uint32_t size,
                            SourcePicture* picture, uint32_t* time, uint32_t* duration) {
    FrameDescriptor frame{};
    const uint32_t rc = Self(s)->ReadVideoFrame(buffer, size, &frame, time, duration);
    if (!rc && picture) {
      picture->width = frame.width;
      picture->height = frame.height;
      picture->reserved = frame.bytes;
      picture->format = frame.format;
    }
    return rc;
  }
  static uint32_t ReadAudio(MediaSource* s, uint8_t* buffer, uint32_t size, uint32_t* bytes,
                            uint32_t* time, uint32_t* duration) {
    return Self(s)->ReadAudioFrame(buffer, size, bytes, time, duration);
  }
  static uint32_t CanSeek(MediaSource*) { return 1; }
  static uint32_t SeekVideo(MediaSource* s, uint32_t* t, uint32_t) { return Self(s)->SeekVideo(t); }
  static uint32_t SeekAudio(MediaSource* s, uint32_t* t, uint32_t) { return Self(s)->SeekAudio(t); }
  static uint32_t CheckType(MediaSource*, uint32_t*) { return 0; }
  static uint32_t SetParam(MediaSource*, uint32_t, uintptr_t) { return kUnsupported; }
  static uint32_t GetParam(MediaSource* s, uint32_t id, void* v) { return Self(s)->GetParam(id, v); }
  static uint32_t Download(MediaSource*, void**) { return kUnsupported; }
  static uint32_t Unsupported(MediaSource*) { return kUnsupported; }
  static uint32_t None(MediaSource*) { return 0; }
  static uint32_t OpenStream(MediaSource*, MStream*, uint32_t) { return 0; }

  static constexpr MediaSourceOps kTable = {
      Destroy,   Open,      Close,   Reset,     ClipInfoOf, AudioInfoOf, VideoInfoOf,
      ReadVideo, ReadAudio, CanSeek, SeekVideo, SeekAudio,  CheckType,   SetParam,
      GetParam,  Download,  None,    NoAudioItem,      OpenStream};
};

GeneratedClip::GeneratedClip(EffectContext* context) : context_(context) {
  face_.source.ops = &GeneratedOps::kTable;
  face_.self = this;
  audioInfo_.codec = MakeTypeCode("amrn");
  audioInfo_.channels = 1;
  audioInfo_.bitsPerSample = 16;
  audioInfo_.sampleRate = 8000;
}

GeneratedClip::~GeneratedClip() {
  if (engine_) imaging::TransitionDestroy(engine_);
}

GeneratedClip* GeneratedClip::FromSource(MediaSource* source) {
  if (!source || source->ops != &GeneratedOps::kTable) return nullptr;
  return GeneratedOps::Self(source);
}

MRESULT GeneratedClip::Setup(uint32_t kind, const void* picture, uint32_t width, uint32_t height,
                             uint32_t durationMs, uint32_t frameMs, uint32_t flag) {
  kind_ = kind;
  Close();
  clipInfo_ = ClipInfo{};
  clipInfo_.container = MakeTypeCode("mp4 ");
  clipInfo_.durationMs = durationMs;
  clipInfo_.width = width;
  clipInfo_.height = height;
  clipInfo_.frameDurationMs = frameMs;
  clipInfo_.hasAudio = clipInfo_.hasVideo = 1;
  videoInfo_ = VideoInfo{};
  videoInfo_.codec = MakeTypeCode("m4vs");
  videoInfo_.durationMs = durationMs;
  videoInfo_.width = width;
  videoInfo_.height = height;
  audioInfo_.durationMs = durationMs;
  frame_ = FrameDescriptor{width, height, uint32_t(uint64_t(width) * height * 3 / 2), 1, 0};
  frameMs_ = frameMs;
  return PreparePicture(picture, flag);
}

void GeneratedClip::SetPictures(const GeneratedPicture& outgoing,
                                const GeneratedPicture& incoming) {
  outgoing_ = outgoing;
  incoming_ = incoming;
}

void GeneratedClip::SetAudioFormat(const AudioInfo& info) {
  audioInfo_.codec = info.codec;
  audioInfo_.channels = info.channels;
  audioInfo_.bitsPerSample = info.bitsPerSample;
  audioInfo_.sampleRate = info.sampleRate;
}

MRESULT GeneratedClip::PreparePicture(const void*, uint32_t) { return 0; }

uint32_t GeneratedClip::Open() {
  if (!engine_ && imaging::TransitionCreate(&engine_, nullptr)) {
    engine_ = nullptr;
    return 1;
  }
  return 0;
}

uint32_t GeneratedClip::Close() {
  if (engine_) imaging::TransitionDestroy(engine_);
  engine_ = nullptr;
  return 0;
}

uint32_t GeneratedClip::Reset() {
  videoPos_ = audioPos_ = 0;
  return 0;
}

uint32_t GeneratedClip::GetClipInfo(ClipInfo* info) const {
  if (!info) return kGenBadArgument;
  *info = clipInfo_;
  return 0;
}

uint32_t GeneratedClip::GetAudioInfo(AudioInfo* info) const {
  if (!info) return kGenBadArgument;
  *info = audioInfo_;
  return 0;
}

uint32_t GeneratedClip::GetVideoInfo(VideoInfo* info) const {
  if (!info) return kGenBadArgument;
  *info = videoInfo_;
  return 0;
}

uint32_t GeneratedClip::ReadVideoFrame(uint8_t* buffer, uint32_t size, FrameDescriptor* out,
                                       uint32_t* timeMs, uint32_t* durationMs) {
  if (size && size < frame_.bytes) return kGenBadArgument;
  const uint32_t d = clipInfo_.durationMs;
  if (videoPos_ >= d) return kGenVideoEnd;
  if (buffer) {
    const uint32_t rc = RenderFrame(buffer, size, out, videoPos_);
    // A frame the renderer could not draw leaves the buffer as it was; anything else is the
    // kind's refusal.
    if (rc > 1) return rc;
  }
  const uint32_t step = frameMs_ ? frameMs_ - videoPos_ % frameMs_ : d - videoPos_;
  const uint32_t duration = std::min(step, d - videoPos_);
  if (timeMs) *timeMs = videoPos_;
  if (durationMs) *durationMs = duration;
  videoPos_ += duration;
  return 0;
}

uint32_t GeneratedClip::ReadAudioFrame(uint8_t* buffer, uint32_t size, uint32_t* bytes,
                                       uint32_t* timeMs, uint32_t* durationMs) {
  const uint32_t d = clipInfo_.durationMs;
  if (audioPos_ >= d) return kGenAudioEnd;
  const AudioInfo& a = audioInfo_;
  // Bytes of the rest of the clip, counted per 10 ms.
  const uint64_t rest = uint64_t(d - audioPos_) * (a.sampleRate / 100) * (a.bitsPerSample / 8) *
                        a.channels / 10;
  uint64_t n = rest;
  uint32_t duration = d - audioPos_;
  if (n > size) {
    n = size;
    const uint64_t per = uint64_t(a.sampleRate) * a.bitsPerSample * a.channels;
    duration = per ? uint32_t(n * 8000 / per) : 0;
  }
  if (buffer && n) std::memset(buffer, 0, size_t(n));
  if (bytes) *bytes = uint32_t(n);
  if (timeMs) *timeMs = audioPos_;
  if (durationMs) *durationMs = duration;
  // A block too small for a millisecond still moves on, so a reader never loops in place.
  audioPos_ += std::max<uint32_t>(duration, 1);
  return 0;
}

uint32_t GeneratedClip::SeekVideo(uint32_t* timeMs) {
  if (!timeMs || !clipInfo_.hasVideo) return kGenSeekRefused;
  uint32_t t = *timeMs;
  if (t == 0xffffffffu && GetParam(kGenParamNextKey, &t)) return kGenSeekRefused;
  if (t > clipInfo_.durationMs) return kGenSeekRefused;
  videoPos_ = *timeMs = t;
  return 0;
}

uint32_t GeneratedClip::SeekAudio(uint32_t* timeMs) {
  if (!timeMs || !clipInfo_.hasAudio) return kGenSeekRefused;
  uint32_t t = *timeMs == 0xffffffffu ? clipInfo_.durationMs : *timeMs;
  if (t > clipInfo_.durationMs) return kGenSeekRefused;
  audioPos_ = *timeMs = t;
  return 0;
}

uint32_t GeneratedClip::GetParam(uint32_t id, void* value) {
  if (!value) return kGenBadArgument;
  auto* word = static_cast<uint32_t*>(value);
  switch (id) {
    case MOPS_PARAM_FRAME_BYTES: *word = frame_.bytes; return 0;
    case kGenParamNextKey: {
      const uint64_t next = uint64_t(videoPos_) + frameMs_;
      if (next > clipInfo_.durationMs) return kGenNoNextKey;
      *word = uint32_t(next);
      return 0;
    }
    default: return kUnsupported;
  }
}

bool GeneratedClip::BeginTarget(uint8_t* buffer, uint8_t* planes[3], int32_t pitches[3]) {
  const uint32_t w = frame_.width, h = frame_.height;
  const uint32_t wp = Raise16(w), hp = Raise16(h);
  uint8_t* base = buffer;
  if (wp != w || hp != h) {
    if (!scratch_.Reserve(wp * hp * 3 / 2)) return false;
    base = scratch_.data;
  }
  planes[0] = base;
  planes[1] = base + size_t(wp) * hp;
  planes[2] = planes[1] + size_t(wp) * hp / 4;
  pitches[0] = int32_t(wp);
  pitches[1] = pitches[2] = int32_t(wp / 2);
  return true;
}

void GeneratedClip::FinishTarget(uint8_t* buffer, uint8_t* const planes[3],
                                 const int32_t pitches[3]) const {
  if (planes[0] == buffer) return;
  const uint32_t w = frame_.width, h = frame_.height;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* dst = buffer;
  for (uint32_t y = 0; y < h; ++y, dst += w) std::memcpy(dst, planes[0] + size_t(y) * pitches[0], w);
  for (int p = 1; p < 3; ++p)
    for (uint32_t y = 0; y < ch; ++y, dst += cw)
      std::memcpy(dst, planes[p] + size_t(y) * pitches[p], cw);
}

bool GeneratedClip::DescribeInput(const GeneratedPicture& picture, uint8_t* planes[3],
                                  int32_t pitches[3]) const {
  const FrameDescriptor& d = picture.descriptor;
  if (!picture.pixels || d.width != frame_.width || d.height != frame_.height || d.format != 1)
    return false;
  auto* base = const_cast<uint8_t*>(picture.pixels);
  const uint32_t cw = (d.width + 1) / 2, ch = (d.height + 1) / 2;
  planes[0] = base;
  planes[1] = base + size_t(d.width) * d.height;
  planes[2] = planes[1] + size_t(cw) * ch;
  pitches[0] = int32_t(d.width);
  pitches[1] = pitches[2] = int32_t(cw);
  return true;
}

GeneratedClip* CreateGeneratedClip(uint32_t kind, EffectContext* context) {
  if (kind == kTransitionPanZoom) return PanZoomClip::Create(context);
  if (kind == kTransitionFade) return FadeClip::Create(context);
  return LibraryTransitionClip::Create(context);
}
