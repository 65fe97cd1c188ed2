// AMR narrow-band speech decoder: storage-format frames (one header octet
// followed by the speech bits) in, 16-bit PCM at 8 kHz out, 160 samples per
// 20 ms frame.
#pragma once

#include <cstdint>

struct AMRDecoder;
struct AMRSpeechDecoder;

// Payload bits per frame type 0..15 (the SID entry counts all its bits).
extern const int16_t kAMRFrameBits[16];
// SID mode indication (three bits as received) to codec mode.
extern const int8_t kAMRSidModeMap[8];

// Returns null when memory runs out.
AMRDecoder* AMRDecCreate();
void AMRDecDestroy(AMRDecoder* dec);

// Decodes as many whole frames as fit in both buffers. On entry *inLen holds
// the octets available and *outLen the output room in bytes; on return they
// hold the octets consumed and the bytes written (a multiple of 320). A frame
// cut short by the end of the input is left unconsumed. Returns 2 when an
// argument is null, 0 otherwise (also when nothing could be decoded).
int AMRDecDecode(AMRDecoder* dec, const uint8_t* in, int32_t* inLen, int16_t* out,
                 int32_t* outLen);

// Decodes one complete storage frame into 160 samples; returns 320. The caller
// guarantees that the frame holds all of its octets. A non-zero bfi marks the
// frame as damaged regardless of its quality bit.
int AMRDecDecodeFrame(AMRDecoder* dec, const uint8_t* frame, int16_t* pcm, int bfi);

// Unpacks one complete storage frame into the 57-entry parameter vector and
// returns its frame type (0..15). *rxType receives the receive frame type,
// *sidMode the mode a SID frame indicates and *quality the Q bit.
int AMRDecUnpackFrame(const uint8_t* frame, int16_t* params, int* rxType, int* sidMode,
                      int* quality);

// Octets a frame occupies, header included, from its header octet.
int AMRDecFrameSize(uint8_t header);

// Speech decoder core, owned by AMRDecoder.
AMRSpeechDecoder* AMRSpeechDecoderCreate();
int AMRSpeechDecoderReset(AMRSpeechDecoder* st);
void AMRSpeechDecoderFree(AMRSpeechDecoder* st);
void AMRSpeechDecodeFrame(AMRSpeechDecoder* st, int mode, const int16_t* params, int frameType,
                          int16_t* pcm);
