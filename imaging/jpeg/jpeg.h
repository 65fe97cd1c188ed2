// Still-picture codec: a baseline JPEG encoder and a baseline/progressive JPEG decoder behind
// nine entry points. Each half is an opaque handle; tuning values travel as numbered
// parameters with their byte size; all input and output goes through platform streams.
// No global state: any number of encoders and decoders may live at once, one thread each.
#pragma once

#include <cstdint>

#include "platform/stream.h"

// Result codes.
enum : int {
  JPEG_OK = 0,
  JPEG_FAILED = 1,         // unreadable header, unusable table, failed decode or seek
  JPEG_BAD_ARG = 2,        // null handle or pointer, unknown id, wrong size, out of range
  JPEG_UNSUPPORTED = 3,    // known id that is not served; a JPEG process we do not decode
  JPEG_NO_MEMORY = 4,
  JPEG_WRITE_FAILED = 4103,  // short write to the output stream, or a value without a code
};

// Progress callback: percent 0..100; a non-zero answer stops the call.
typedef int (*JpegProgressFn)(int percent, void* user);

struct JpegProgress {
  JpegProgressFn callback;
  void* user;
};

// One memory region of a codec: the library fills the size; the prepare callback may put a
// caller-owned buffer of at least that size into the pointer.
struct JpegMemoryRegion {
  void* pointer;
  uint32_t size;
};

enum { JPEG_MAX_REGIONS = 8 };

// Encoder regions in order: state; output record and 64 KB buffer; Huffman tables; quantiser
// tables; Huffman code tables; MCU coefficients; divisor tables; MCU samples.
// Decoder regions in order: state; input record and buffer; Huffman tables; quantiser tables;
// Huffman decoding tables; MCU coefficients; dequantisation multipliers.
struct JpegMemoryLayout {
  uint32_t size;  // sizeof(JpegMemoryLayout)
  JpegMemoryRegion regions[JPEG_MAX_REGIONS];
  uint32_t reserved[4];
};

typedef void (*JpegMemoryFn)(JpegMemoryLayout* layout, void* user);

enum : int32_t {
  JPEG_COLOUR_GREY = 1,
  JPEG_COLOUR_YCBCR = 4,
};

// Sampling layouts: luma factor against chroma. 13..15 are packed 4:2:2 byte orders.
enum : int32_t {
  JPEG_LAYOUT_GREY = 0,
  JPEG_LAYOUT_420 = 1,  // 2x2
  JPEG_LAYOUT_422 = 2,  // 2x1
  JPEG_LAYOUT_440 = 3,  // 1x2
  JPEG_LAYOUT_444 = 4,  // 1x1
  JPEG_LAYOUT_CBYCRY = 13,
  JPEG_LAYOUT_YCBYCR = 14,
  JPEG_LAYOUT_CRYCBY = 15,
};

enum : int32_t {
  JPEG_INPUT_PIXELS = 1,
  JPEG_INPUT_COEFFICIENTS = 2,
};

struct JpegEncoderParams {
  MStream* stream;      // output, required
  int32_t width;        // at most 65536; 0 or less: deferred
  int32_t height;       // same rules
  int32_t colour_type;  // JPEG_COLOUR_*
  int32_t layout;       // JPEG_LAYOUT_* (colour only)
  int32_t planar;       // 1: one plane per component; 0: one interleaved plane
  int32_t input_mode;   // JPEG_INPUT_*
  void* user;           // passed to both memory callbacks
  JpegMemoryFn prepare;
  JpegMemoryFn release;
};

enum : int32_t {
  JPEG_OUTPUT_PIXELS = 1,
  JPEG_OUTPUT_COEFFICIENTS = 2,
};

struct JpegDecoderParams {
  MStream* stream;        // input, required
  uint32_t index_budget;  // bytes for the MCU position index; 0 none; 0xFFFFFFFF every MCU
  int32_t buffer_size;    // input buffer; 0 or less means 65536; rounded up to 4
  int32_t output_mode;    // JPEG_OUTPUT_*
  void* user;
  JpegMemoryFn prepare;
  JpegMemoryFn release;
};

// Encoder parameter ids.
enum : int {
  JPEG_ENC_PROGRESS = 8193,  // JpegProgress
  JPEG_ENC_QUALITY = 8194,   // int32 1..100
  JPEG_ENC_HEADER = 8195,    // bytes written after SOI in place of APP0; size = length
  JPEG_ENC_RESERVED = 8196,  // not served
};

// Decoder parameter ids.
enum : int {
  JPEG_DEC_SIZE = 4097,            // get int32[2] width, height
  JPEG_DEC_BITS_PER_PIXEL = 4098,  // get int32
  JPEG_DEC_CROP = 4099,            // get/set int32[4] left, top, right, bottom
  JPEG_DEC_SCALE = 4100,           // get/set int32 1, 2, 4, 8
  JPEG_DEC_COMPONENTS = 4101,      // get int32
  JPEG_DEC_BUFFER_SIZES = 4102,    // get int32[3] (or [1]) bytes per plane for the region
  JPEG_DEC_PITCHES = 4103,         // get int32[3] (or [1])
  JPEG_DEC_PROGRESS = 4104,        // set JpegProgress
  JPEG_DEC_SCALED_SIZE = 4105,     // get int32[2]
  JPEG_DEC_MCU_COUNT = 4106,       // get int32[2] MCUs across, MCU rows
  JPEG_DEC_MCU_SIZE = 4107,        // get int32[2] MCU width, height in pixels
  JPEG_DEC_COLOUR_TYPE = 4108,     // get int32
  JPEG_DEC_LAYOUT = 4109,          // get int32
  JPEG_DEC_BLOCKS_PER_MCU = 4110,  // get int32
  JPEG_DEC_ACCURATE = 4111,        // set int32 (scale 1 only)
  JPEG_DEC_RESERVED = 4112,        // not served
  JPEG_DEC_REGION = 4113,          // get int32[4] in output pixels, whole MCUs
  JPEG_DEC_PROGRESSIVE = 4114,     // get int32
  JPEG_DEC_RGB = 4116,             // get int32
};

struct JpegEncoder;
struct JpegDecoder;

int ImageCodecCreateEncoder(JpegEncoder** out, const JpegEncoderParams* params);
int ImageCodecSetEncoderParam(JpegEncoder* encoder, int id, const void* value, int size);
// Encodes the next band: rows is the number of pixel rows in it (planar, deferred height:
// the height grows by it).
int ImageCodecEncode(JpegEncoder* encoder, const uint8_t* const* planes, const int32_t* pitches,
                     const int32_t* rows);
// Finishes the file (end marker, flush, deferred sizes) and frees the encoder.
int ImageCodecDestroyEncoder(JpegEncoder* encoder);

int ImageCodecCreateDecoder(JpegDecoder** out, const JpegDecoderParams* params);
int ImageCodecGetDecoderParam(JpegDecoder* decoder, int id, void* value, int size);
int ImageCodecSetDecoderParam(JpegDecoder* decoder, int id, const void* value, int size);
// Decodes the next band of the region into planes whose row 0 is the band's first row; whole
// MCU rows are written, so each plane needs room for them. rows: in, rows wanted (fewer than
// one MCU row is refused unless that is all the region has left); out, rows delivered.
// first_row (may be null): the band's first row within the region.
int ImageCodecDecode(JpegDecoder* decoder, uint8_t* const* planes, const int32_t* pitches,
                     int32_t* first_row, int32_t* rows);
int ImageCodecDestroyDecoder(JpegDecoder* decoder);
