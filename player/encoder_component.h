// Encoder components: the "encd" components that turn raw pictures and PCM into the compressed
// samples a muxer stores ("m4vs" and "263 " video, "aac " sound). They share the decoder
// components' six-slot shape, results and record helpers (player/codec_component.h); only
// Process differs: one whole input in, one encoded sample out.
#pragma once

#include <cstdint>

#include "player/codec_component.h"

// Parameter ids of the encoders, besides CODEC_PARAM_VIDEO_INFO and CODEC_PARAM_AUDIO_INFO.
// Every value is passed by address (const uint32_t* unless said otherwise).
enum : uint32_t {
  ENC_PARAM_PLAYER_OPTION = 0x1000004,  // AAC: accepted, nothing done
  ENC_PARAM_MODE = 0x11000006,          // video: rate-control mode 0..2; AAC: quality step 0..2
  ENC_PARAM_INPUT_BYTES = 0x11000008,   // get: PCM bytes of one Process (AAC)
  ENC_PARAM_OUTPUT_BYTES = 0x11000009,  // get: largest encoded frame (AAC)
  ENC_PARAM_PACKET_SIZE = 0x1100000d,   // video: encoder option 4098 (bytes a packet, 0 = none)
  ENC_PARAM_OPTION_4097 = 0x1100000e,   // video: encoder option 4097 (kept, forwarded)
  ENC_PARAM_FRAME_RATE = 0x1100000f,    // video: frames per second (option 1)
  ENC_PARAM_BIT_RATE = 0x11000010,      // video: bits per second (option 2)
  ENC_PARAM_OUTPUT_FORMAT = 0x11000015,  // AAC: 0 raw frames (default), 1 ADTS
  ENC_PARAM_MONO_FLAG = 0x11000016,      // AAC: the front's flag word
  ENC_PARAM_KEY_FRAME = 0x11000017,      // video: non-zero asks for a key frame next (option 4100)
  ENC_PARAM_TIME_RESOLUTION = 0x11000018,  // video: option 4101, applied when the encoder is made
  ENC_PARAM_DELAY_SAMPLES = 0x11000040,    // get (AAC): samples of start-up a decoder gives first
};

struct EncoderComponent;

struct EncoderOps {
  // flags bit 0: free the record too
  ComponentDestroy destroy;
  // One raw picture (YUV 4:2:0, inLen bytes) or one frame of PCM in; the encoded sample out.
  // frameType (video): non-zero for a key frame; the AAC encoder leaves it alone (may be null).
  uint32_t (*Process)(EncoderComponent* c, const uint8_t* in, int32_t inLen, uint8_t* out,
                      int32_t outCap, int32_t* outLen, uint32_t* frameType);
  uint32_t (*SetParam)(EncoderComponent* c, uint32_t id, const void* value);
  uint32_t (*GetParam)(EncoderComponent* c, uint32_t id, void* value);
  uint32_t (*Reset)(EncoderComponent* c);
  uint32_t (*GetType)(EncoderComponent* c, uint32_t* code);
};

struct EncoderComponent {
  const EncoderOps* ops;
};

extern "C" {
void* NewMpeg4EncoderComponent(uint32_t subType);
void* NewH263EncoderComponent(uint32_t subType);
void* NewAacEncoderComponent(uint32_t subType);
}
