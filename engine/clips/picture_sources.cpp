#include "engine/clips/picture_sources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/clips/animation_decoder.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/picture_access.h"
#include "engine/clips/picture_frames.h"
#include "engine/result.h"
#include "frameproc/picture_ops.h"
#include "imaging/pixfmt.h"
#include "platform/component.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kUnsupported = 4;
constexpr uint32_t kSilentCodec = MakeTypeCode("amrn");

uint32_t RoundUp4(uint32_t v) { return (v + 3) & ~3u; }

// The frame's description parameters, alike for both sources; false for another id.
bool FrameParam(uint32_t id, uint32_t width, uint32_t height, uint32_t bytes, uint32_t flag,
                uint32_t* words) {
  switch (id) {
    case MOPS_PARAM_FRAME_FORMAT:
      words[0] = width;
      words[1] = height;
      words[2] = bytes;
      words[3] = frameproc::kColourYuv420;
      words[4] = 0;
      return true;
    case MOPS_PARAM_COLOUR_FORMAT: words[0] = frameproc::kColourYuv420; return true;
    case kPicParamFrameFlag: words[0] = flag; return true;
    default: return false;
  }
}

// The picture's name into a source's buffer; false when it does not fit.
bool CopyName(WCHAR* buffer, size_t capacity, const WCHAR* name) {
  std::memset(buffer, 0, capacity * sizeof(WCHAR));
  if (!name) return true;
  const uint32_t length = MWcsLen(name);
  if (length >= capacity) return false;
  std::memcpy(buffer, name, length * sizeof(WCHAR));
  return true;
}

}  // namespace

// The operations both sources answer alike, over the source's own members.
template <typename T>
struct SourceOps {
  static T* Self(MediaSource* s) { return reinterpret_cast<T*>(s); }
  static void Destroy(void* s, uint32_t) { reinterpret_cast<T*>(s)->Destroy(); }
  static uint32_t Open(MediaSource* s, const WCHAR*) { return Self(s)->Open(); }
  static uint32_t Close(MediaSource* s) { return Self(s)->Close(); }
  static uint32_t ClipInfoOf(MediaSource* s, ClipInfo* info) {
    if (!info) return kPicSourceBadArgument;
    const T* p = Self(s);
    *info = ClipInfo{};
    info->durationMs = p->duration_;
    info->width = p->width_;
    info->height = p->height_;
    info->frameDurationMs = p->FrameMs();
    info->hasAudio = info->hasVideo = 1;
    return 0;
  }
  static uint32_t AudioInfoOf(MediaSource* s, AudioInfo* info) {
    if (!info) return kPicSourceBadArgument;
    Self(s)->sound_.Describe(info, Self(s)->duration_);
    return 0;
  }
  static uint32_t VideoInfoOf(MediaSource* s, VideoInfo* info) {
    if (!info) return kPicSourceBadArgument;
    const T* p = Self(s);
    *info = VideoInfo{};
    info->durationMs = p->duration_;
    info->width = p->width_;
    info->height = p->height_;
    info->frameRate = p->FrameMs() ? 1000 / p->FrameMs() : 0;
    return 0;
  }
  static uint32_t ReadVideo(MediaSource* s, uint8_t* buffer, uint32_t capacity,
                            SourcePicture* picture, uint32_t* timeMs, uint32_t* durationMs) {
    return Self(s)->ReadVideo(buffer, capacity, picture, timeMs, durationMs);
  }
  static uint32_t ReadAudio(MediaSource* s, uint8_t* buffer, uint32_t capacity, uint32_t* bytes,
                            uint32_t* timeMs, uint32_t* durationMs) {
    return Self(s)->sound_.Read(Self(s)->duration_, buffer, capacity, bytes, timeMs, durationMs);
  }
  static uint32_t GetParam(MediaSource* s, uint32_t id, void* value) {
    return Self(s)->GetParam(id, value);
  }
  static uint32_t None(MediaSource*) { return 0; }
  static uint32_t Unsupported(MediaSource*) { return kUnsupported; }
  static uint32_t CheckType(MediaSource*, uint32_t*) { return 0; }
  static uint32_t SetParam(MediaSource*, uint32_t, uintptr_t) { return 0; }
  static uint32_t SetParamUnsupported(MediaSource*, uint32_t, uintptr_t) { return kUnsupported; }
  static uint32_t Download(MediaSource*, void**) { return kUnsupported; }
  static uint32_t OpenStream(MediaSource*, MStream*, uint32_t) { return 0; }
};

struct StillOps : SourceOps<StillPictureSource> {
  static uint32_t Reset(MediaSource* s) {
    Self(s)->videoPos_ = Self(s)->sound_.position = 0;
    return 0;
  }
  static uint32_t CanSeek(MediaSource*) { return 1; }
  static uint32_t SeekVideo(MediaSource* s, uint32_t* timeMs, uint32_t) {
    return Self(s)->Seek(timeMs, true);
  }
  static uint32_t SeekAudio(MediaSource* s, uint32_t* timeMs, uint32_t) {
    return Self(s)->Seek(timeMs, false);
  }

  static constexpr MediaSourceOps kTable = {
      Destroy,   Open,      Close,     Reset,    ClipInfoOf, AudioInfoOf, VideoInfoOf,
      ReadVideo, ReadAudio, CanSeek,   SeekVideo, SeekAudio, CheckType,   SetParam,
      GetParam,  Download,  None,      NoAudioItem,     OpenStream};
};

StillPictureSource::StillPictureSource() : ops_(&StillOps::kTable) { sound_.codec = kSilentCodec; }

StillPictureSource::~StillPictureSource() { Close(); }

StillPictureSource* StillPictureSource::Create() {
  void* memory = MMemAlloc(nullptr, sizeof(StillPictureSource));
  return memory ? new (memory) StillPictureSource() : nullptr;
}

void StillPictureSource::Destroy() {
  this->~StillPictureSource();
  MMemFree(nullptr, this);
}

MRESULT StillPictureSource::SetAttachment(uint32_t kind, const ClipPictureRecord* record) {
  if (kind > 1) return ER_NOT_FOUND;
  attachmentKind_ = kind;
  attachment_ = kind ? record : nullptr;
  return 0;
}

void StillPictureSource::SetOutsidePicture(uint8_t* pixels, uint32_t width, uint32_t height) {
  if (pixels_ && !outside_) MMemFree(nullptr, pixels_);
  pixels_ = pixels;
  outside_ = pixels != nullptr;
  width_ = RoundUp4(width);
  height_ = RoundUp4(height);
  frameBytes_ = Yuv420FrameBytes(width_, height_);
}

void StillPictureSource::SetAudioFormat(uint32_t fourCC, uint32_t channels, uint32_t bits,
                                        uint32_t rate) {
  sound_.codec = fourCC;
  sound_.channels = channels;
  sound_.bits = bits;
  sound_.rate = rate;
}

MRESULT StillPictureSource::SetPictureParams(const PictureParams& params) {
  if (!CopyName(name_, sizeof name_ / sizeof name_[0], params.name)) return ER_BAD_ARG;
  width_ = params.width;
  height_ = params.height;
  if (params.intervalMs) interval_ = params.intervalMs;
  duration_ = params.durationMs;
  effect_ = params.effect;
  black_ = params.black != 0;
  return 0;
}

void StillPictureSource::SetEffectRange(int32_t start, int32_t end) {
  rangeStart_ = start;
  rangeEnd_ = end;
}

uint32_t StillPictureSource::PreparePicture() {
  pixels_ = static_cast<uint8_t*>(MMemAlloc(nullptr, frameBytes_));
  if (!pixels_) return kPicSourceNoMemory;
  uint32_t w = width_, h = height_;
  MRESULT rc = 0;
  if (attachmentKind_ == 1) {
    // A picture in memory: made 24-bit at its own size, then fitted like a decoded one.
    const ClipPictureRecord* r = attachment_;
    const uint32_t bpp = r && r->format == 5 ? 2 : r && r->format == 1 ? 3 : 0;
    if (!bpp || !r->pixels || !r->width || !r->height ||
        uint64_t(r->pitch) < uint64_t(r->width) * bpp ||
        uint64_t(r->pitch) * r->height > r->byteSize) {
      rc = ER_BAD_ARG;
    } else {
      const uint32_t ew = (r->width + 1) & ~1u, eh = (r->height + 1) & ~1u;
      uint8_t* rgb = static_cast<uint8_t*>(MMemAlloc(nullptr, Rgb24PictureBytes(ew, eh)));
      uint8_t* frame = static_cast<uint8_t*>(MMemAlloc(nullptr, Yuv420FrameBytes(ew, eh)));
      if (!rgb || !frame) {
        rc = kPicSourceNoMemory;
      } else {
        const size_t rowBytes = frameproc::Rgb24RowBytes(ew);
        for (uint32_t y = 0; y < eh; ++y) {
          const uint8_t* in = r->pixels + size_t(std::min(y, r->height - 1)) * r->pitch;
          uint8_t* out = rgb + y * rowBytes;
          if (bpp == 3)
            std::memcpy(out, in, size_t(r->width) * 3);
          else
            imaging::PixConvRowOnce(in, out, imaging::kPixRgb565, imaging::kPixBgr24,
                                    int32_t(r->width));
          if (ew != r->width) std::memcpy(out + size_t(ew - 1) * 3, out + size_t(ew - 2) * 3, 3);
        }
        rc = RgbToYuv(rgb, ew, eh, frame, ew, eh);
        if (!rc) rc = FitYuvFrame(frame, ew, eh, pixels_, &w, &h, effect_, 1);
      }
      MMemFree(nullptr, rgb);
      MMemFree(nullptr, frame);
    }
  } else {
    rc = DecodePictureToYuv(service_, name_, pixels_, &w, &h, effect_, 1);
  }
  if (rc) {
    MMemFree(nullptr, pixels_);
    pixels_ = nullptr;
    return uint32_t(MapEngineResult(rc));
  }
  return 0;
}

uint32_t StillPictureSource::Open() {
  if (!black_) {
    if (!service_ || !service_->IsOpen()) return kPicSourceNoService;
    if (attachmentKind_ != 1 && !outside_ && !name_[0]) return kPicSourceBadArgument;
  }
  width_ = RoundUp4(width_);
  height_ = RoundUp4(height_);
  if (width_ < 4 || height_ < 4) return kPicSourceBadArgument;
  frameBytes_ = Yuv420FrameBytes(width_, height_);
  if (!frameBytes_) return kPicSourceBadArgument;
  videoPos_ = sound_.position = 0;
  if (!black_ && !outside_ && !pixels_)
    if (uint32_t rc = PreparePicture()) return rc;
  open_ = true;
  return 0;
}

uint32_t StillPictureSource::Close() {
  if (pixels_ && !outside_) MMemFree(nullptr, pixels_);
  if (!outside_) pixels_ = nullptr;
  open_ = false;
  return 0;
}

uint32_t StillPictureSource::NextChange(uint32_t* timeMs) const {
  uint32_t next;
  if (rangeStart_ >= 0 && rangeEnd_ >= 0 && videoPos_ >= uint32_t(rangeStart_) &&
      videoPos_ < uint32_t(rangeEnd_))
    next = uint32_t(rangeEnd_);
  else if (rangeStart_ >= 0 && videoPos_ < uint32_t(rangeStart_))
    next = uint32_t(rangeStart_);
  else
    next = videoPos_ + interval_;
  *timeMs = next;
  return next > duration_ ? MRESULT(kPicSourcePastEnd) : 0;
}

uint32_t StillPictureSource::ReadVideo(uint8_t* buffer, uint32_t capacity,
                                       SourcePicture* picture, uint32_t* timeMs,
                                       uint32_t* durationMs) {
  if (!buffer || !picture || !timeMs || !durationMs || capacity < frameBytes_ || !frameBytes_)
    return kPicSourceBadArgument;
  if (videoPos_ >= duration_) return kPicSourceVideoEnd;
  if (black_) {
    std::memset(buffer, 0, size_t(width_) * height_);
    std::memset(buffer + size_t(width_) * height_, 128, frameBytes_ - size_t(width_) * height_);
  } else if (!pixels_) {
    return kPicSourceNoPicture;
  } else {
    std::memcpy(buffer, pixels_, frameBytes_);
  }
  *picture = SourcePicture{width_, height_, frameBytes_, frameproc::kColourYuv420};
  *timeMs = videoPos_;
  const uint32_t left = duration_ - videoPos_;
  uint32_t next = 0, length;
  if (rangeStart_ >= 0 && NextChange(&next) == 0 && next > videoPos_)
    length = next - videoPos_;
  else
    length = interval_ - videoPos_ % interval_;
  length = std::min(length, left);
  *durationMs = length;
  videoPos_ += length;
  return 0;
}

void SilentSound::Describe(AudioInfo* info, uint32_t durationMs) const {
  *info = AudioInfo{};
  info->codec = codec;
  info->durationMs = durationMs;
  info->channels = channels;
  info->bitsPerSample = bits;
  info->sampleRate = rate;
  info->bitRate = rate * bits * channels;
}

uint32_t SilentSound::Read(uint32_t durationMs, uint8_t* buffer, uint32_t capacity,
                           uint32_t* bytes, uint32_t* timeMs, uint32_t* blockMs) {
  if (!buffer || !bytes || !timeMs || !blockMs) return kPicSourceBadArgument;
  if (position >= durationMs) return kPicSourceAudioEnd;
  const uint64_t perSecond = uint64_t(rate) * bits * channels;  // bits a second
  if (!perSecond) return kPicSourceBadArgument;
  const uint32_t left = durationMs - position;
  const uint64_t leftBytes = uint64_t(left) * perSecond / 8000;
  std::memset(buffer, 0, capacity);
  uint32_t length;
  if (capacity < leftBytes) {
    length = uint32_t(uint64_t(capacity) * 8000 / perSecond);
    *bytes = capacity;
    if (!length) return kPicSourceBadArgument;  // too small for a millisecond of sound
  } else {
    length = left;
    *bytes = uint32_t(leftBytes);
  }
  *timeMs = position;
  *blockMs = length;
  position += length;
  return 0;
}

uint32_t StillPictureSource::Seek(uint32_t* timeMs, bool video) {
  if (!timeMs) return kPicSourceBadArgument;
  uint32_t time = *timeMs;
  if (time == 0xFFFFFFFFu) {
    if (video) {
      if (NextChange(&time)) return kPicSourceSeekRefused;
    } else {
      time = duration_;
    }
  }
  if (time > duration_) return kPicSourceSeekRefused;
  (video ? videoPos_ : sound_.position) = time;
  *timeMs = time;
  return 0;
}

uint32_t StillPictureSource::GetParam(uint32_t id, void* value) const {
  if (!value) return kPicSourceBadArgument;
  auto* words = static_cast<uint32_t*>(value);
  if (FrameParam(id, width_, height_, frameBytes_, flag_, words)) return 0;
  switch (id) {
    case kPicParamNextChange: return NextChange(words);
    default: return 0;
  }
}

// ---- Animated pictures ----

namespace {

constexpr uint32_t kDefaultDelayMs = 100;

}  // namespace

struct AnimatedOps : SourceOps<AnimatedPictureSource> {
  static uint32_t Reset(MediaSource* s) { return Self(s)->Restart(); }
  static uint32_t CanSeek(MediaSource*) { return 0; }
  // Only the start can be sought: the animation starts over.
  static uint32_t SeekVideo(MediaSource* s, uint32_t* timeMs, uint32_t) {
    if (!timeMs) return kPicSourceBadArgument;
    if (*timeMs != 0) return kPicSourceSeekRefused;
    return Self(s)->Restart();
  }
  static uint32_t SeekAudio(MediaSource* s, uint32_t* timeMs, uint32_t) {
    if (!timeMs) return kPicSourceBadArgument;
    if (*timeMs != 0) return kPicSourceSeekRefused;
    Self(s)->sound_.position = 0;
    return 0;
  }

  static constexpr MediaSourceOps kTable = {
      Destroy,   Open,      Close,   Reset,     ClipInfoOf, AudioInfoOf, VideoInfoOf,
      ReadVideo, ReadAudio, CanSeek, SeekVideo, SeekAudio,  CheckType,   SetParamUnsupported,
      GetParam,  Download,  None,    NoAudioItem,      OpenStream};
};

AnimatedPictureSource::AnimatedPictureSource() : ops_(&AnimatedOps::kTable) {
  sound_.codec = kSilentCodec;
}

AnimatedPictureSource::~AnimatedPictureSource() { Close(); }

AnimatedPictureSource* AnimatedPictureSource::Create() {
  void* memory = MMemAlloc(nullptr, sizeof(AnimatedPictureSource));
  return memory ? new (memory) AnimatedPictureSource() : nullptr;
}

void AnimatedPictureSource::Destroy() {
  this->~AnimatedPictureSource();
  MMemFree(nullptr, this);
}

MRESULT AnimatedPictureSource::SetPictureParams(const PictureParams& params) {
  if (!CopyName(name_, sizeof name_ / sizeof name_[0], params.name)) return ER_BAD_ARG;
  width_ = params.width;
  height_ = params.height;
  duration_ = params.durationMs;
  return 0;
}

uint32_t AnimatedPictureSource::Close() {
  const AnimationDecoderOps* ops = GetAnimationDecoder();
  if (decoder_ && ops) ops->destroy(decoder_);
  decoder_ = nullptr;
  if (file_) MStreamClose(file_);
  file_ = nullptr;
  MMemFree(nullptr, canvas_);
  MMemFree(nullptr, canvasFrame_);
  canvas_ = canvasFrame_ = nullptr;
  return 0;
}

uint32_t AnimatedPictureSource::Open() {
  if (!service_ || !service_->IsOpen()) return kPicSourceNoService;
  if (!name_[0]) return kPicSourceBadArgument;
  Close();
  uint32_t w = 0, h = 0, frames = 0, total = 0;
  if (!service_->GetAnimationInfo(name_, &w, &h, &frames, &total)) return kPicSourceNoPicture;
  canvasWidth_ = int32_t(w);
  canvasHeight_ = int32_t(h);
  const uint32_t canvasBytes = Rgb24PictureBytes(w, h);
  canvas_ = static_cast<uint8_t*>(MMemAlloc(nullptr, canvasBytes));
  canvasFrame_ = static_cast<uint8_t*>(MMemAlloc(nullptr, Yuv420FrameBytes(w, h)));
  if (!canvas_ || !canvasFrame_) {
    Close();
    return kPicSourceNoMemory;
  }
  std::memset(canvas_, 0, canvasBytes);
  if (!width_ || !height_) {
    width_ = w;
    height_ = h;
  }
  width_ = RoundUp4(width_);
  height_ = RoundUp4(height_);
  frameBytes_ = Yuv420FrameBytes(width_, height_);
  if (!duration_) duration_ = total;
  return Restart();
}

uint32_t AnimatedPictureSource::Restart() {
  const AnimationDecoderOps* ops = GetAnimationDecoder();
  if (!service_ || !service_->IsOpen() || !ops) return kPicSourceNoService;
  if (!canvas_) return kPicSourceNoPicture;
  if (decoder_) ops->destroy(decoder_);
  decoder_ = nullptr;
  if (file_) MStreamClose(file_);
  file_ = MStreamOpen(name_, 1);
  if (!file_) return kPicSourceOpenFailed;
  int32_t w = canvasWidth_, h = canvasHeight_;
  if (ops->create(service_->manager(), file_, &decoder_) || !decoder_ ||
      ops->setOutput(decoder_, &w, &h) || w != canvasWidth_ || h != canvasHeight_) {
    if (decoder_) ops->destroy(decoder_);
    decoder_ = nullptr;
    return kPicSourceOpenFailed;
  }
  videoPos_ = sound_.position = 0;
  return 0;
}

uint32_t AnimatedPictureSource::ReadVideo(uint8_t* buffer, uint32_t capacity,
                                          SourcePicture* picture, uint32_t* timeMs,
                                          uint32_t* durationMs) {
  if (!buffer || !picture || !timeMs || !durationMs || !frameBytes_ || capacity < frameBytes_)
    return kPicSourceBadArgument;
  const AnimationDecoderOps* ops = GetAnimationDecoder();
  if (!decoder_ || !ops) return kPicSourceNoPicture;
  if (videoPos_ >= duration_) return kPicSourceVideoEnd;
  const int32_t pitch = int32_t(frameproc::Rgb24RowBytes(uint32_t(canvasWidth_)));
  int rc = ops->nextFrame(decoder_, canvas_, pitch);
  if (rc == 1) {
    // The animation loops until the duration is used up.
    if ((rc = ops->rewind(decoder_)) == 0) rc = ops->nextFrame(decoder_, canvas_, pitch);
  }
  if (rc) return rc == 1 ? kPicSourceNoPicture : uint32_t(rc);
  int32_t delay = 0;
  if (ops->getDelay(decoder_, &delay) || delay <= 0) delay = int32_t(kDefaultDelayMs);
  const uint32_t cw = uint32_t(canvasWidth_), ch = uint32_t(canvasHeight_);
  if (MRESULT r = RgbToYuv(canvas_, cw, ch, canvasFrame_, cw, ch)) return uint32_t(r);
  uint32_t w = width_, h = height_;
  if (MRESULT r = FitYuvFrame(canvasFrame_, cw, ch, buffer, &w, &h, 0, 1)) return uint32_t(r);
  *picture = SourcePicture{width_, height_, frameBytes_, frameproc::kColourYuv420};
  *timeMs = videoPos_;
  *durationMs = std::min(uint32_t(delay), duration_ - videoPos_);
  videoPos_ += *durationMs;
  return 0;
}

uint32_t AnimatedPictureSource::GetParam(uint32_t id, void* value) const {
  if (!value) return kPicSourceBadArgument;
  auto* words = static_cast<uint32_t*>(value);
  if (FrameParam(id, width_, height_, frameBytes_, 0, words)) return 0;
  switch (id) {
    case kPicParamDisplay: return 0;
    default: return kUnsupported;
  }
}
