// Fixed-point AAC-LC encoder core: 16-bit PCM of one or two channels in, one frame of 1024
// samples per channel per call, eight short windows per frame, ADTS or raw blocks out.
//
// Calling order: AacEncoderOpen, AacEncoderSetConfiguration (always: it sets the quality the
// quantiser uses), AacEncoderEncodeFrame once per frame, then with no input to drain (the first
// four empty calls still return frames), AacEncoderClose.
#pragma once

#include <cstddef>
#include <cstdint>

// Scratch the caller passes on every encode call, always the same buffer, 4-byte aligned.
inline constexpr size_t kAacWorkBufferBytes = 20480;
inline constexpr int kAacFrameSamples = 1024;
// Largest frame per channel; the size AacEncoderOpen reports as the output to offer.
inline constexpr int kAacMaxFrameBytesPerChannel = 768;

struct AacRateInfo {
  uint32_t sampleRate;
  uint32_t longBandCount;
  uint32_t shortBandCount;
  uint32_t shortWidths[15];
};

struct AacEncoderConfig {
  uint32_t mpegVersion;   // ADTS ID bit: 1 = MPEG-2, 0 = MPEG-4
  uint32_t objectType;    // 2 = low complexity; ADTS profile is objectType - 1
  uint32_t allowMidSide;  // kept for the caller; every pair decides M/S per band
  uint32_t reserved;
  uint32_t useTns;  // kept for the caller; never produced
  uint32_t bandwidth;
  uint32_t quality;       // 100, 50 or 25
  uint32_t outputFormat;  // 1 = ADTS header on each frame, 0 = raw data blocks
  uint32_t channelMap[64];
};

struct AacChannelCoding {
  int32_t windowShape;
  int32_t previousWindowShape;
  int32_t blockType;
  int32_t desiredBlockType;
  int32_t globalGain;
  int32_t scaleFactor[128];
  int32_t windowGroupCount;
  int32_t windowGroupLength[8];
  int32_t maxSfb;
  int32_t bandCount;
  int32_t bandOffset[250];
  int64_t averageEnergy;
  int32_t lastLine;
  int32_t spectralCount;
  int32_t bookVector[128];
  uint32_t* codewords;
  uint32_t* codewordLengths;
  int32_t tnsDataPresent;
};

struct AacChannelElement {
  int32_t tag;
  int32_t present;
  int32_t isLeft;
  int32_t pairedChannel;
  int32_t commonWindow;
  int32_t isPair;
  int32_t isLfe;
  int32_t msMaskPresent;
  int32_t msUsed[128];
};

struct AacEncoder {
  uint32_t numChannels;
  uint32_t sampleRate;
  uint32_t sampleRateIndex;
  uint32_t frameBytes;
  uint32_t frameCount;
  uint32_t flushCount;
  const AacRateInfo* rateInfo;
  int16_t* inputSamples[2];
  int16_t* previousSamples[2];
  int32_t* spectrum[2];
  int32_t shortLineLimit;
  int32_t longLineLimit;  // lines a long window would keep; every frame here is coded short
  AacChannelCoding coding[2];
  AacChannelElement elements[2];
  AacEncoderConfig config;
  int32_t quality;
};

// Null for a rate outside the twelve, a channel count other than 1 or 2, or no memory.
// Reports the input size (samples of all channels) and the largest frame in bytes.
AacEncoder* AacEncoderOpen(uint32_t sampleRate, uint32_t numChannels, uint32_t* inputSamples,
                           uint32_t* maxOutputBytes);
AacEncoderConfig* AacEncoderGetConfiguration(AacEncoder* encoder);
// 1 when taken; 0 for SSR, and for LTP unless mpegVersion is 0.
int AacEncoderSetConfiguration(AacEncoder* encoder, const AacEncoderConfig* config);
// Bytes written; 0 once draining has ended; -1 (nothing written) for more than
// numChannels x 1024 input samples, a missing or misaligned buffer, or a frame larger than
// outputSize.
int32_t AacEncoderEncodeFrame(AacEncoder* encoder, const int16_t* input, uint32_t inputCount,
                              uint8_t* output, uint32_t outputSize, void* work);
int AacEncoderClose(AacEncoder* encoder);
// 0 for one of the twelve rates, -1 otherwise.
int AacIsSupportedSampleRate(uint32_t rate);
// Back to the state after open, keeping the configuration.
void AacEncoderReset(AacEncoder* encoder);
// Samples a decoder gives before the first input sample: each frame is coded against the one
// before it, and the first against silence. Whoever stores the frames skips these. The same
// for every rate and channel count, so the encoder may be null (not yet opened).
uint32_t AacEncoderDelaySamples(const AacEncoder* encoder);
