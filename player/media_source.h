// The media source: the "mops" component that the player and the engine open to get decoded
// pictures and PCM sound from a clip. It picks a splitter from the URL's scheme or extension,
// loads one decoder component per track and hands out pictures and sound blocks with their
// times in milliseconds, hiding seek accuracy, sound gaps and decoders that fail now and then.
// It has no thread: every operation runs on the caller's.
//
// Other picture sources of the engine answer the same table in the same slot order.
#pragma once

#include <windows.h>

#include <cstdint>

#include "player/codec_component.h"
#include "player/splitter.h"

struct MStream;

// Results of the media source besides those of the splitters.
enum : uint32_t {
  MOPS_NO_SPLITTER = 8,  // also no track of the kind asked for
  MOPS_WRONG_TYPE = 14,
  MOPS_SEEK_FAILED = 260,
  MOPS_VIDEO_ENDED = 12289,
  MOPS_AUDIO_ENDED = 12290,
  MOPS_AUDIO_TOO_LARGE = 12293,  // one decoded block is larger than the caller's room
  MOPS_NOTHING_TO_READ = 16392,
  MOPS_SEEK_BEYOND_END = 16393,
  MOPS_TRY_AGAIN = 5,  // a picture could not be had this time; read again
};

// Splitter codes the source reacts to.
enum : uint32_t {
  // A frame follows a loss: the read's time and duration describe what was lost.
  SPLT_FRAME_AFTER_LOSS = 16398,
  // A gap in the track: the read's time and duration describe the gap; a frame that follows
  // it (bytes > 0) starts where the gap ends.
  SPLT_GAP = 16399,
};

// Parameter ids.
enum : uint32_t {
  MOPS_PARAM_FAST_SEEK = 5,  // value 1: seeks stop at the key frame before the time
  MOPS_PARAM_PICTURE = CODEC_PARAM_PICTURE,  // get: the video decoder's picture description
  MOPS_PARAM_FRAME_FORMAT = 0x3000001,  // get: five words {width, height, bytes, 1, 0}
  MOPS_PARAM_COLOUR_FORMAT = 0x3000002,
  MOPS_PARAM_AUDIO_BLOCK = 0x3000003,   // get: the audio decoder's largest output
  MOPS_PARAM_FRAME_BYTES = 0x3000004,
  MOPS_PARAM_FRAME_CALLBACK = 0x3000008,  // set: const SourceFrameCallback* (null clears)
  MOPS_PARAM_OPEN_RECORD = 0x3000009,     // set: const uint32_t*, word 0 the load-on-info flag
  MOPS_PARAM_SPLITTER_TYPE = 0x300000a,
  MOPS_PARAM_MISSING_DECODERS = 0x300000c,  // get: bit 0 no video decoder, bit 1 no audio decoder
  MOPS_PARAM_SPLITTER_OPTIONS = 0x5000017,
  MOPS_PARAM_CODEC_CANDIDATE = 0x500001d,
  MOPS_PARAM_VIDEO_CODEC = 0x5000019,
  MOPS_PARAM_AUDIO_CODEC = 0x5000018,
  MOPS_PARAM_CLIP_INFO = 0x500001e,
  MOPS_PARAM_TRACK_UNUSABLE = 0x5000025,  // set on the splitter: {1, 0} video, {2, 0} audio
};

// What a dropped frame after a seek reports (parameter 0x3000008); a non-zero answer ends the
// read with it.
struct SourceFrameCallback {
  uint32_t (*function)(void* user, uint32_t timeMs);
  void* user;
};

// The record ReadVideoFrame fills: the picture's size and 1 (YUV 4:2:0) in the fourth word.
struct SourcePicture {
  uint32_t width;
  uint32_t height;
  uint32_t reserved;
  uint32_t format;
};

// Splitter parameter 0x500001d: candidate `index` (from 1) of a track of several codecs.
struct SplitterCodecCandidate {
  uint32_t index;
  uint32_t kind;  // 1 video, 2 audio
  VideoInfo video;
  AudioInfo audio;
};

struct MediaSource;

struct MediaSourceOps {
  ComponentDestroy destroy;
  uint32_t (*Open)(MediaSource* s, const WCHAR* url);
  uint32_t (*Close)(MediaSource* s);
  uint32_t (*Reset)(MediaSource* s);
  uint32_t (*GetClipInfo)(MediaSource* s, ClipInfo* info);
  uint32_t (*GetAudioInfo)(MediaSource* s, AudioInfo* info);
  uint32_t (*GetVideoInfo)(MediaSource* s, VideoInfo* info);
  // With a buffer the picture is copied into it as packed I420 (capacity in bytes); without one
  // it is read through parameter 6.
  uint32_t (*ReadVideoFrame)(MediaSource* s, uint8_t* buffer, uint32_t capacity,
                             SourcePicture* picture, uint32_t* timeMs, uint32_t* durationMs);
  // Fills the buffer with 16-bit PCM (or the track's own bytes when it needs no decoder).
  uint32_t (*ReadAudioFrame)(MediaSource* s, uint8_t* buffer, uint32_t capacity, uint32_t* bytes,
                             uint32_t* timeMs, uint32_t* durationMs);
  uint32_t (*IsSeekable)(MediaSource* s);
  uint32_t (*SeekVideo)(MediaSource* s, uint32_t* timeMs, uint32_t mode);
  uint32_t (*SeekAudio)(MediaSource* s, uint32_t* timeMs, uint32_t mode);
  uint32_t (*CheckType)(MediaSource* s, uint32_t* type);
  uint32_t (*SetParam)(MediaSource* s, uint32_t id, uintptr_t value);
  uint32_t (*GetParam)(MediaSource* s, uint32_t id, void* value);
  uint32_t (*GetDownloadControl)(MediaSource* s, void** control);
  uint32_t (*Reserved16)(MediaSource* s);  // 4
  // 1 when the sound item at the time (ms) mixes with the clip under it; 0 otherwise.
  uint32_t (*QueryAudioItem)(MediaSource* s, uint32_t timeMs);
  uint32_t (*OpenStream)(MediaSource* s, MStream* stream, uint32_t type);
};

struct MediaSource {
  const MediaSourceOps* ops;
};

// Slot 17 of a source without sound items: 0.
inline uint32_t NoAudioItem(MediaSource*, uint32_t) { return 0; }

// The splitter type for a URL or path: from the scheme ("artp://", "dtv:", "rtsp://", "file://"
// with ".sdp") or from the extension; 0 for text too short to name anything, 0xFFFFFFFF for an
// "http://" address whose last part has no extension. `http` (optional) tells an "http://" URL.
uint32_t SplitterTypeFromUrl(const WCHAR* url, bool* http);

// Milliseconds of n bytes and bytes of d milliseconds of sound in an output format ("pcm ",
// "imaa" or "gsm6"; 0 for any other code or a format with a zero field).
uint32_t SoundBytesToMs(uint32_t code, const AudioInfo& info, uint32_t bytes);
uint32_t SoundMsToBytes(uint32_t code, const AudioInfo& info, uint32_t ms);

extern "C" void* NewMediaSourceComponent(uint32_t subType);
