// The audio processing context. Internal: the engine only sees the opaque pointer; tests
// read the derived fields to check what the operations computed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/audioproc/audioproc.h"
#include "codecs/audioproc/internal/pcm.h"

namespace audioproc {

struct RampSet {
  uint32_t durationMs;
  uint32_t startLevel;  // percent
  uint32_t endLevel;    // percent
  uint32_t disabled;
  // Derived on the first fade call.
  int32_t step;         // Q14 percent per frame
  uint32_t rampRate;    // latched input rate, 0 = not yet
  uint32_t rampFrames;
  uint32_t doneFrames;
};

constexpr uint32_t kFilterLength = 8192;
constexpr uint32_t kFilterGuard = 8;  // zero entries after the table
constexpr uint32_t kFilterMultiplies = 65;
constexpr int32_t kFilterScale = 14746;
constexpr uint32_t kFilterInputBytes = 8192;
constexpr uint32_t kFilterLimit = 2048;  // input frames per channel buffer

struct FilterState {
  uint32_t length;
  uint32_t multiplies;
  const int16_t* coef;
  const int16_t* diff;
  int32_t interpolate;  // coefficient interpolation, never switched on
  int32_t filterScale;
  int32_t outScale;     // -1 until looked up
  int32_t inPad;        // -1 until looked up
  uint32_t dtb;         // time step per output frame, Q15 input frames
  uint32_t dhb;         // filter step when down-sampling
  int16_t* inBuf;       // channel 0 then channel 1, kFilterLimit samples each
  uint32_t inBufBytes;
  int16_t* outBuf;      // channel 0 then channel 1, outFrames samples each
  uint32_t outBufBytes;
  uint32_t outFrames;
  uint32_t buffered;    // frames buffered after the pad
  uint32_t pendingOffset;
  uint32_t pendingFrames;
  uint32_t producedChannels;  // channels of the frames held in outBuf
  // Coefficient rows for the current filter step (a speed-up only: without them the taps
  // are read from the table one by one). Row r holds the taps of a wing starting at r.
  int16_t* rows;
  uint8_t* rowFilled;  // a bit a row, set once the row holds its taps (kept after the rows)
  uint32_t rowStep;    // step the rows were laid out for
  uint32_t rowCount;
  uint32_t rowLength;
};

}  // namespace audioproc

struct AudioProcContext {
  audioproc::RampSet ramp[2];  // 0 up, 1 down
  uint32_t spare[2];
  uint32_t posA, baseA, posB, baseB;
  uint32_t resamplerMode;
  audioproc::FilterState filter;
};

namespace audioproc {

void* Allocate(size_t bytes);
void Release(void* p);

// The windowed-sinc table and its differences (generated at build time).
extern const int16_t kFilterCoef[kFilterLength + kFilterGuard];
extern const int16_t kFilterDiff[kFilterLength];

// Rate class lookup of the bandlimited resampler: -1 for rates below 8000 Hz.
int RateClass(uint32_t rate);
// Input pad and output scale for a pair of rates with the installed filter.
bool FilterPadAndScale(const FilterState& f, uint32_t inRate, uint32_t outRate, int32_t* pad,
                       int32_t* scale);

int32_t AudioFilterResample(AudioProcContext* ctx, AudioBufferDesc* in, AudioBufferDesc* out,
                            uint32_t flags);
int32_t AudioMixResample(AudioProcContext* ctx, AudioBufferDesc* a, AudioBufferDesc* b,
                         AudioBufferDesc* out, uint32_t mixPercent, uint32_t continuing);

// Linear interpolation step and the frames an input of `n` frames lets go, shared by the
// conversion and the mix. `i` is the last index computed, `ranOut` whether the loop stopped
// because frame i + 1 was missing.
inline uint32_t LinearStep(uint32_t inRate, uint32_t outRate) {
  return static_cast<uint32_t>((uint64_t{inRate} << 11) / outRate);
}
uint32_t ConsumedFrames(int64_t n, int64_t i, bool ranOut, uint64_t outBytes,
                        uint64_t wholeBlockBytes);
inline int32_t Interpolate(int32_t a, int32_t b, uint32_t frac) {
  return Saturate16((int64_t{b - a} * frac + int64_t{a} * 2048 + 1024) >> 11);
}

}  // namespace audioproc
