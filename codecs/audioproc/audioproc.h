// Audio processing of the render chain: fades, gain, rate/channel/layout conversion and
// two-input mixing of 16-bit PCM buffers described by AudioBufferDesc.
#pragma once

#include <cstddef>
#include <cstdint>

// Layout values of AudioBufferDesc::layout.
enum : uint32_t { kAudioPlanar = 0, kAudioInterleaved = 1 };

// Results shared by every operation.
enum AudioProcResult : int32_t {
  kAudioDone = 0,
  kAudioRampUpRunning = 1,
  kAudioRampUpFinished = 2,
  kAudioRampDownRunning = 3,
  kAudioRampDownFinished = 4,
  kAudioRampDisabled = 5,
  kAudioBadChannels = 6,
  kAudioBadBits = 7,
  kAudioBadRate = 8,
  kAudioBadArgument = 9,
  kAudioStalled = 10,
  kAudioNoMemory = 13,
  kAudioOutputPending = 14,
};

// A caller-owned PCM buffer. Samples are signed 16-bit little-endian and may start at any
// byte address (the bandlimited resampler alone needs even addresses).
struct AudioBufferDesc {
  uint32_t layout;         // kAudioInterleaved or kAudioPlanar
  void* data0;             // interleaved block, or the left channel's block
  void* data1;             // right channel's block for planar stereo
  uint32_t channels;       // 1 or 2
  uint32_t sampleRate;     // Hz
  uint32_t bitsPerSample;  // must be 16
  uint32_t reserved;       // untouched by these operations
  uint32_t size;           // bytes available, per channel block when planar
  uint32_t used;           // bytes consumed (input) or written (output), per block
};

struct AudioProcContext;

AudioProcContext* AudioProcCreate();
void AudioProcDestroy(AudioProcContext* ctx);
int32_t AudioProcReset(AudioProcContext* ctx);

// id 0: ramp-up {durationMs, startLevel, endLevel, disabled}; id 1: ramp-down, same words;
// id 2: two spare words; id 3: {0 linear | 1 bandlimited}. Other ids are ignored.
int32_t AudioProcSetParam(AudioProcContext* ctx, const uint32_t* values, int32_t id);

int32_t AudioProcFade(AudioProcContext* ctx, AudioBufferDesc* in, AudioBufferDesc* out,
                      int32_t rampUp, int32_t finishRest);
int32_t AudioProcGain(AudioProcContext* ctx, AudioBufferDesc* in, AudioBufferDesc* out,
                      int32_t gainDb);
// `continuing` 0 restarts the interpolation at the front of `in`. In bandlimited mode it is
// the resampler's flags: kAudioEndOfStream flushes the buffered input.
int32_t AudioProcConvert(AudioProcContext* ctx, AudioBufferDesc* in, AudioBufferDesc* out,
                         uint32_t continuing);
int32_t AudioProcMix(AudioProcContext* ctx, AudioBufferDesc* a, AudioBufferDesc* b,
                     AudioBufferDesc* out, uint32_t mixPercent, uint32_t continuing);

// Same-rate copy that converts channel count and layout, from each descriptor's `used` on;
// adds the bytes moved to both `used` counts.
void AudioCopyConvert(AudioBufferDesc* in, AudioBufferDesc* out);

enum : uint32_t { kAudioEndOfStream = 2 };

// Stand-in for the platform allocator, so tests can make allocation fail. Null restores
// the default (malloc/free).
using AudioProcAllocFn = void* (*)(size_t bytes);
using AudioProcFreeFn = void (*)(void* p);
void AudioProcSetAllocator(AudioProcAllocFn alloc, AudioProcFreeFn release);
