// Software decoder for MPEG-4 part 2 (simple and advanced simple) and H.263 video.
// One compressed frame in per call; planar YUV 4:2:0 out, one anchor late so that B-VOPs
// leave in display order.
#pragma once

#include <cstdint>

struct M4VDecContext;

// Result codes of M4VDecDecodeFrame and the parameter calls.
enum : int32_t {
  kM4VDecOk = 0,
  kM4VDecBadVop = 1,            // unsupported coding type, zero quantiser or zero f_code
  kM4VDecNoVop = 2,             // no VOP in the buffer (or a VOL with another size)
  kM4VDecUnsupported = 3,       // the VOL uses a tool this decoder does not support
  kM4VDecNoIntraYet = 5,        // inter picture before any intra picture
  kM4VDecAllocFailed = 4097,    // frame buffers could not be allocated; decoder unusable
  kM4VDecBroken = 4098,         // decoder unusable after an earlier 4097
  kM4VDecOutputTooSmall = 4099,
  kM4VDecBadArgument = 4100,    // null record, or a flush before anything was decoded
  kM4VDecUnknownParam = 4102,
  kM4VDecNoVol = 4106,          // MPEG-4 data before any VOL header
  kM4VDecBadH263Header = 4107,  // H.263: no picture start code or an invalid header
};

// Parameter ids.
enum : uint32_t {
  kM4VDecParamIgnored = 3,
  kM4VDecParamSize = 4,            // get: width, height
  kM4VDecParamQpMap = 8193,        // set: enable the deblocking post-filter (before the first picture)
  kM4VDecParamDirectOutput = 8194, // get: describe pictures in place instead of copying them
  kM4VDecParamReset = 8195,        // set: new stream position; value may be null
};

// A decoded picture described in place (direct output).
struct M4VDecPicture {
  uint32_t size;  // width x height x 3 / 2
  uint32_t reserved0;
  uint32_t lumaStride;
  uint32_t chromaStride;
  uint32_t width;
  uint32_t height;
  uint32_t reserved1;
  uint32_t kind;  // always 2
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  uint32_t reserved2[3];
};

struct M4VDecFrameIO {
  uint8_t* output;        // in: caller's I420 buffer, or null
  uint32_t outputSize;    // in: its size; out: width x height x 3 / 2 (0 when nothing copied)
  const uint8_t* data;    // in: compressed frame; null asks for a flush
  uint32_t length;        // in: bytes of data; out: bytes consumed
  uint32_t keyFrame;      // out: 1 for an intra picture
  uint32_t mode;          // in, first call only: 1 MPEG-4 syntax, 0 H.263 syntax
};

M4VDecContext* M4VDecCreate();
int32_t M4VDecDestroy(M4VDecContext* context);
int32_t M4VDecDecodeFrame(M4VDecContext* context, M4VDecFrameIO* io);
int32_t M4VDecSetParam(M4VDecContext* context, uint32_t id, const uint32_t* value);
int32_t M4VDecGetParam(M4VDecContext* context, uint32_t id, void* out);
