// A photo as a clip: the still-picture source repeats one picture (or a black frame) as YUV
// 4:2:0 frames for a duration, with silent sound, behind the media source's table of
// operations, so that players and the render chain read it like any other clip.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/basics.h"
#include "platform/component.h"
#include "player/media_source.h"

class PictureAccess;
struct ClipPictureRecord;

// Result codes of the picture sources.
enum : uint32_t {
  kPicSourceBadArgument = 2,
  kPicSourceNoMemory = 3,
  kPicSourceNoService = 5,
  kPicSourceNoPicture = 8,
  kPicSourceOpenFailed = 257,
  kPicSourceSeekRefused = 260,
  kPicSourceVideoEnd = 0x3001,
  kPicSourceAudioEnd = 0x3002,
  kPicSourcePastEnd = 0x3036,
};

// Parameters of the sources besides the media source's.
enum : uint32_t {
  kPicParamFrameFlag = 0x3000004,
  kPicParamNextChange = 0x500000c,
  kPicParamDisplay = 0x9000005,
};

struct PictureParams {
  const WCHAR* name = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t intervalMs = 0;  // 0 keeps the interval
  uint32_t durationMs = 0;
  uint32_t effect = 0;      // colour effect of the picture preparation
  uint32_t black = 0;       // black frames instead of the picture
};

// The silent sound both sources deliver: blocks of zero samples in a fixed format.
struct SilentSound {
  uint32_t codec;
  uint32_t channels = 1;
  uint32_t bits = 16;
  uint32_t rate = 8000;
  uint32_t position = 0;  // ms
  void Describe(AudioInfo* info, uint32_t durationMs) const;
  // A block of silence of at most `capacity` bytes up to the duration (see the sources).
  uint32_t Read(uint32_t durationMs, uint8_t* buffer, uint32_t capacity, uint32_t* bytes,
                uint32_t* timeMs, uint32_t* blockMs);
};

class StillPictureSource {
 public:
  // Null when out of memory. Destroyed through its table (slot 0) or Destroy.
  static StillPictureSource* Create();
  void Destroy();
  Component* AsComponent() { return reinterpret_cast<Component*>(this); }
  MediaSource* AsMediaSource() { return reinterpret_cast<MediaSource*>(this); }

  // Setters, before Open.
  void SetPictureService(PictureAccess* service) { service_ = service; }
  // Kind 0 (none) or 1 (a picture record in memory, 16-bit 5:6:5 or 24-bit); else 0x80001.
  MRESULT SetAttachment(uint32_t kind, const ClipPictureRecord* record);
  // A YUV 4:2:0 frame of width x height from outside, used as it is (sizes rounded up to
  // multiples of 4; the caller's buffer must hold that size).
  void SetOutsidePicture(uint8_t* pixels, uint32_t width, uint32_t height);
  void SetAudioFormat(uint32_t fourCC, uint32_t channels, uint32_t bits, uint32_t rate);
  // 0; 0x80003 for a name too long for the source's buffer.
  MRESULT SetPictureParams(const PictureParams& params);
  // The source time range of the current effect; -1 for none.
  void SetEffectRange(int32_t start, int32_t end);

 private:
  StillPictureSource();
  ~StillPictureSource();
  friend struct StillOps;
  template <typename>
  friend struct SourceOps;
  uint32_t FrameMs() const { return interval_; }

  uint32_t Open();
  uint32_t Close();
  uint32_t ReadVideo(uint8_t* buffer, uint32_t capacity, SourcePicture* picture,
                     uint32_t* timeMs, uint32_t* durationMs);
  uint32_t Seek(uint32_t* timeMs, bool video);
  uint32_t NextChange(uint32_t* timeMs) const;
  uint32_t GetParam(uint32_t id, void* value) const;
  uint32_t PreparePicture();

  const MediaSourceOps* ops_;
  PictureAccess* service_ = nullptr;
  uint32_t width_ = 0, height_ = 0, frameBytes_ = 0, flag_ = 0;
  SilentSound sound_;
  uint32_t videoPos_ = 0;
  uint32_t interval_ = 125;
  uint32_t duration_ = 0;
  WCHAR name_[256] = {};
  uint8_t* pixels_ = nullptr;
  bool outside_ = false;
  uint32_t attachmentKind_ = 0;
  const ClipPictureRecord* attachment_ = nullptr;
  uint32_t effect_ = 0;
  bool black_ = false;
  int32_t rangeStart_ = -1, rangeEnd_ = -1;
  bool open_ = false;
};

// An animated picture (GIF) as a clip: its frames with their own delays (100 ms for a frame
// without one), the animation looping until the duration is used up, converted to YUV 4:2:0
// and centred in the frame size; silent sound as above. It seeks to 0 only, by starting over.
class AnimatedPictureSource {
 public:
  static AnimatedPictureSource* Create();
  void Destroy();
  Component* AsComponent() { return reinterpret_cast<Component*>(this); }
  MediaSource* AsMediaSource() { return reinterpret_cast<MediaSource*>(this); }

  void SetPictureService(PictureAccess* service) { service_ = service; }
  // The name, the frame size (0: the animation's, rounded up to multiples of 4) and the
  // duration (0: one pass of the animation). 0x80003 for a name too long.
  MRESULT SetPictureParams(const PictureParams& params);

 private:
  AnimatedPictureSource();
  ~AnimatedPictureSource();
  friend struct AnimatedOps;
  template <typename>
  friend struct SourceOps;
  uint32_t FrameMs() const { return 100; }  // a frame without a delay of its own

  uint32_t Open();
  uint32_t Close();
  uint32_t Restart();
  uint32_t ReadVideo(uint8_t* buffer, uint32_t capacity, SourcePicture* picture,
                     uint32_t* timeMs, uint32_t* durationMs);
  uint32_t GetParam(uint32_t id, void* value) const;

  const MediaSourceOps* ops_;
  PictureAccess* service_ = nullptr;
  WCHAR name_[256] = {};
  uint32_t width_ = 0, height_ = 0, frameBytes_ = 0;
  int32_t canvasWidth_ = 0, canvasHeight_ = 0;
  uint8_t* canvas_ = nullptr;  // 24-bit
  uint8_t* canvasFrame_ = nullptr;  // the canvas as YUV 4:2:0
  MStream* file_ = nullptr;
  void* decoder_ = nullptr;
  uint32_t videoPos_ = 0;
  uint32_t duration_ = 0;
  SilentSound sound_;
};
