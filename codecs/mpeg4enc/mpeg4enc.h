// Software video encoder: raw I420 pictures in, MPEG-4 Simple Profile or H.263 baseline
// elementary stream out. Plain records and result codes; one instance per stream.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the encoder entries.
constexpr int kVencOk = 0;
constexpr int kVencErrArgument = 4100;   // null instance, record or pointer
constexpr int kVencErrParamId = 4102;    // parameter id not known
constexpr int kVencErrNoSpace = 4105;    // picture does not fit the output or its packet

// Parameter ids of VideoEncoderSetParam; the value pointer points at an int32_t.
constexpr uint32_t VENC_PARAM_FRAME_RATE = 1;
constexpr uint32_t VENC_PARAM_BIT_RATE = 2;
constexpr uint32_t VENC_PARAM_IGNORED = 0x1001;
constexpr uint32_t VENC_PARAM_PACKET_SIZE = 0x1002;
constexpr uint32_t VENC_PARAM_FLAG = 0x1003;
constexpr uint32_t VENC_PARAM_FORCE_KEY_FRAME = 0x1004;
constexpr uint32_t VENC_PARAM_TIME_RESOLUTION = 0x1005;

// Syntax word of the parameter record.
constexpr uint32_t kVencSyntaxH263 = 0;
constexpr uint32_t kVencSyntaxMpeg4 = 1;

// Filled by the caller; VideoEncoderCreate normalises intraPeriod and bitRate in place.
struct VideoEncoderParams {
  uint32_t width;
  uint32_t height;
  uint32_t intraPeriod;  // a key frame at least this often (1..100)
  uint32_t frameRate;    // frames per second (kept within 1..255)
  uint32_t reserved4;    // the components keep their own value here
  uint32_t bitRate;      // bits per second, 0 means 96000
  uint32_t reserved6;
  uint32_t reserved7;
  uint32_t syntax;  // kVencSyntaxH263 or kVencSyntaxMpeg4
};

struct VideoEncoderFrame {
  const uint8_t* input;  // Y plane (stride = width), then U, then V, each (w+1)/2 x (h+1)/2
  uintptr_t inputLength;  // not read
  uint8_t* output;
  uintptr_t outputBytes;  // in: capacity of output; out: bytes written (0 on failure)
  uintptr_t keyFrame;     // out: 1 when the picture was coded as a key frame
  uintptr_t reserved;
};

struct VideoEncoder;

VideoEncoder* VideoEncoderCreate(VideoEncoderParams* params);
int VideoEncoderDestroy(VideoEncoder* encoder);
int VideoEncoderSetParam(VideoEncoder* encoder, uint32_t id, int32_t* value);
int VideoEncoderEncodeFrame(VideoEncoder* encoder, VideoEncoderFrame* frame);

// Largest output a picture of this size can need; callers size the output buffer with it.
size_t VideoEncoderMaxFrameBytes(uint32_t width, uint32_t height);
