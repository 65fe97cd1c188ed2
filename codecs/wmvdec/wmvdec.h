// Decoder of Simple and Main profile WMV9 video: one compressed picture in, at most one
// planar 4:2:0 picture out per call. Every entry returns one of the result codes below.
#pragma once

#include <cstdint>

struct WMVDecContext;

enum WMVDecResult : int32_t {
  kWMVDecOk = 0,
  kWMVDecNotReady = 1,      // no accepted sequence header, a refused one, a bad bitplane code
  kWMVDecNoMemory = 2,
  kWMVDecBitstream = 3,     // bad header value, cut input, invalid code
  kWMVDecNull = 4,
  kWMVDecNoReference = 5,   // a B or BI picture before any anchor: nothing decoded
};

enum WMVDecParam : int32_t {
  kWMVDecParamSize = 2,            // two 32-bit words: width, height
  kWMVDecParamSequenceHeader = 4,  // the 4 header bytes
  kWMVDecParamOutputFrame = 8,     // GetParam: the output descriptor's address
};

// One decode call.
struct WMVDecodeIO {
  uint8_t* output;       // I420 copy of the output picture (display size), or null
  uintptr_t callerWord;  // untouched
  const uint8_t* input;  // the compressed picture
  uint32_t inputLength;  // in: bytes (0 flushes); out: whole bytes consumed
  uint32_t keyFrame;     // out: 1 after an I picture
};

// The output picture, in place in the decoder's frames; valid until the next call.
struct WMVOutputFrame {
  uint32_t reserved0, reserved1;
  int32_t lumaPitch;    // bytes
  int32_t chromaPitch;  // bytes
  int32_t width, height;  // display size
  int32_t status;         // 0 a picture is described, 2 none
  int32_t format;         // always 2
  const uint8_t* y;
  const uint8_t* cb;
  const uint8_t* cr;
  uint32_t reserved2, reserved3, reserved4;
};
inline constexpr int32_t kWMVOutputDescribed = 0;
inline constexpr int32_t kWMVOutputNone = 2;

WMVDecContext* WMVDecCreate();
int32_t WMVDecSetParam(WMVDecContext* ctx, int32_t id, const void* value);
int32_t WMVDecGetParam(WMVDecContext* ctx, int32_t id, void* out);
int32_t WMVDecDecode(WMVDecContext* ctx, WMVDecodeIO* io);
int32_t WMVDecReset(WMVDecContext* ctx);
int32_t WMVDecDestroy(WMVDecContext* ctx);
