// The muxer: the "muxr" component that writes an MP4, 3GP or 3G2 file through the MP4-family
// writer (containers/mp4). It checks each stream description against what the writer can store,
// forwards samples and turns the writer's codes into component codes. A side channel adds a
// timed-text track.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/component.h"
#include "player/splitter.h"

struct TextStyleRecord;

// Results besides 0, 2 (null argument), 4 and 7 (out of memory).
enum : uint32_t {
  MUXR_NOT_OPEN = 5,       // a call that needs a file while none is open
  MUXR_NO_WRITER = 8,      // side channel: no file open
  MUXR_WRONG_TYPE = 16390,  // container code not written here
  MUXR_UNSUPPORTED_CODEC = 16392,
  MUXR_UNKNOWN_PARAM = 16396,
  MUXR_WRITER_FAILED = 16642,  // any writer code without a component code of its own
};

// Parameter ids; values are passed by address.
enum : uint32_t {
  MUXR_PARAM_VIDEO_CONFIG = 0x5000008,    // const MuxerByteBlock*: the MPEG-4 decoder configuration
  MUXR_PARAM_AMR_SAMPLE_MS = 0x5000014,   // const uint32_t*: ms an AMR sample spans (20..320)
  MUXR_PARAM_53 = 0x500001b,              // refused by the writer
  MUXR_PARAM_TIMES = 0x5000020,           // const uint32_t[2]: creation, modification time
  MUXR_PARAM_151 = 0x5000021,             // refused by the writer
  MUXR_PARAM_152 = 0x5000022,             // refused by the writer
  MUXR_PARAM_LAST_VIDEO_DURATION = 0x5000027,  // refused by the writer
  MUXR_PARAM_SIDE_CHANNEL = 0x5000065,    // get: MuxerSideChannel**
  MUXR_PARAM_SOUND_EDIT = 0x5000070,      // const MuxerSoundEdit*: the sound's coder start-up
};

// Samples at the sound's rate: the coder's start-up stored in front of the sound, the sound's
// true length, and the samples each stored sample holds. Set before Close: players then skip
// the start-up and stop at the sound's end.
struct MuxerSoundEdit {
  uint32_t priming;
  uint32_t length;
  uint32_t frameSamples;
};

struct MuxerByteBlock {
  const uint8_t* bytes;
  uint32_t length;
};

// The timed-text track: language (packed ISO 639-2/T), a word 0, then the text box.
struct MuxerTextInfo {
  uint32_t language;
  uint32_t reserved;
  int32_t left, top, right, bottom;
  uint32_t reserved2;
};

struct MuxerTextSample {
  const char16_t* text;  // zero-terminated or `length` characters
  int32_t length;
  uint32_t startMs;
  uint32_t durationMs;
  const TextStyleRecord* style;  // containers/mp4/timed_text.h
};

struct MuxerComponent;

struct MuxerOps {
  ComponentDestroy destroy;  // closes an open file first
  uint32_t (*Open)(MuxerComponent* m, const WCHAR* path);
  uint32_t (*Close)(MuxerComponent* m);
  // ClipInfo word 0 is the container code ("mp4 ", "3gp " or "3g2 "), words 6 and 7 say
  // whether there is sound and video.
  uint32_t (*SetFileInfo)(MuxerComponent* m, const ClipInfo* info);
  uint32_t (*SetVideoInfo)(MuxerComponent* m, const VideoInfo* info);
  uint32_t (*SetAudioInfo)(MuxerComponent* m, const AudioInfo* info);
  uint32_t (*WriteAudioSample)(MuxerComponent* m, const uint8_t* data, int32_t size, uint32_t durationMs);
  // nonSync: 0 for a key frame, 1 for any other picture.
  uint32_t (*WriteVideoSample)(MuxerComponent* m, const uint8_t* data, int32_t size, uint32_t nonSync,
                               uint32_t timeMs);
  // The writer's estimate of the finished file.
  uint32_t (*GetFileSize)(MuxerComponent* m, uint32_t* size);
  uint32_t (*CheckFileType)(MuxerComponent* m, uint32_t* type);
  uint32_t (*SetParam)(MuxerComponent* m, uint32_t id, const void* value);
  uint32_t (*GetParam)(MuxerComponent* m, uint32_t id, void* value);
  uint32_t (*Reserved12)(MuxerComponent* m);  // 4
};

struct MuxerComponent {
  const MuxerOps* ops;
};

// Owned by its muxer: valid until the muxer is destroyed (or its own slot 0 is called). It writes
// to whatever file the muxer has open at the time of the call.
struct MuxerSideChannel;
struct MuxerSideChannelOps {
  ComponentDestroy destroy;
  uint32_t (*SetTextInfo)(MuxerSideChannel* s, const MuxerTextInfo* info);
  uint32_t (*WriteTextSample)(MuxerSideChannel* s, const MuxerTextSample* sample);
};
struct MuxerSideChannel {
  const MuxerSideChannelOps* ops;
};

// The writer's result codes as component codes.
uint32_t MapWriterResult(int writerResult);

extern "C" void* NewMp4MuxerComponent(uint32_t subType);
