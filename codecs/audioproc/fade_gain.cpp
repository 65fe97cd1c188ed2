// Fades (linear ramps in Q14 percent) and whole-decibel gain, both usable in place.
#include <algorithm>
#include <array>
#include <cmath>

#include "codecs/audioproc/internal/context.h"

using namespace audioproc;

namespace {

// Gain factors: rising entries are 16.16 fixed point of 10^(i/20) taken through single
// precision; falling entries are 65536 * 10^(-i/20), entry 0 held as 65535.
struct GainTables {
  // Indexed by whole decibels, 0 to 96. The top rising entry is about 4.14e9, which still fits
  // uint32_t.
  std::array<uint32_t, 97> rising;
  std::array<uint16_t, 97> falling;
  GainTables() {
    for (int i = 0; i <= 96; ++i) {
      const float up = static_cast<float>(std::pow(10.0, i / 20.0));
      rising[i] = static_cast<uint32_t>(static_cast<double>(up) * 65536.0);
      // 65536 would not fit uint16_t. Entry 0 is not used by AudioProcGain, which takes 0 dB from
      // the rising table as exactly 65536.
      falling[i] = i == 0 ? 65535 : static_cast<uint16_t>(65536.0 * std::pow(10.0, -i / 20.0));
    }
  }
};

const GainTables& Tables() {
  static const GainTables tables;
  return tables;
}

bool BadBlocks(const AudioBufferDesc& in, const AudioBufferDesc& out) {
  return !ValidLayout(in) || !ValidLayout(out) || !HasData(in) || !HasData(out);
}

void SetUsed(AudioBufferDesc* in, AudioBufferDesc* out, uint32_t inBytes, uint32_t outBytes) {
  in->used = inBytes;
  out->used = outBytes;  // same descriptor in place: the counts agree
}

// Latches the ramp on its first call. Products stay 32-bit as the engine's levels (0 to 100)
// and durations keep them in range.
void LatchRamp(RampSet& r, uint32_t rate, bool up) {
  r.rampRate = rate;
  const uint32_t denom = rate * r.durationMs;
  if (denom == 0) {  // zero duration: the ramp is over before it starts
    r.step = 0;
    r.rampFrames = 0;
    return;
  }
  if (up) {
    // 16384000 is 16384 (the Q14 unit) times 1000 (ms per second). Going from 0 to 100 in 1000 ms
    // at 8000 Hz gives 1638400000 / 8000000, truncated to 204 per frame, over 8000 frames.
    r.step = static_cast<int32_t>((r.endLevel - r.startLevel) * 16384000u / denom);
  } else {
    // The unsigned difference is read back as signed, so 0 - 100 becomes -100, and 64 bits hold
    // its product. The same ramp downwards steps by -204.
    const int64_t diff = static_cast<int32_t>(r.endLevel - r.startLevel);
    const int64_t d = static_cast<int32_t>(denom);
    r.step = static_cast<int32_t>(diff * 16384000 / (d != 0 ? d : 1));
  }
  r.rampFrames = rate * r.durationMs / 1000;
}

}  // namespace

// Applies the next stretch of a ramp that may span many buffers; doneFrames carries the position
// between calls. The used counts are cleared first, so an error reports nothing moved.
int32_t AudioProcFade(AudioProcContext* ctx, AudioBufferDesc* in, AudioBufferDesc* out,
                      int32_t rampUp, int32_t finishRest) {
  if (!ctx || !in || !out) return kAudioBadArgument;
  in->used = 0;
  out->used = 0;
  if (BadBlocks(*in, *out)) return kAudioBadArgument;
  if (in->sampleRate != out->sampleRate) return kAudioBadRate;
  if (in->bitsPerSample != 16 || out->bitsPerSample != 16) return kAudioBadBits;
  RampSet& r = ctx->ramp[rampUp ? 0 : 1];
  // Nothing is copied for a disabled ramp, and both used counts stay 0.
  if (r.disabled) return kAudioRampDisabled;
  if (in->channels != out->channels || !ValidChannels(*in)) return kAudioBadChannels;
  // A rate of 0 marks a ramp not yet latched. Later calls must keep the latched rate, because step
  // and rampFrames were computed for it.
  if (r.rampRate == 0) {
    LatchRamp(r, in->sampleRate, rampUp != 0);
  } else if (in->sampleRate != r.rampRate) {
    return kAudioBadRate;
  }

  const uint32_t inFrames = FrameCount(*in);
  const uint32_t outFrames = FrameCount(*out);
  const uint32_t n = std::min({r.rampFrames - r.doneFrames, inFrames, outFrames});
  const View src = MakeView(*in);
  const View dst = MakeView(*out);
  // Rebuilt from doneFrames, so the level carries on across buffers. With step 204 and 4000 frames
  // done, 816000 >> 14 is level 49. Falling steps rely on unsigned wraparound.
  uint32_t gain = r.doneFrames * static_cast<uint32_t>(r.step) + r.startLevel * 16384u;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t level = static_cast<int32_t>(gain) >> 14;
    for (uint32_t c = 0; c < in->channels; ++c) {
      // 163 / 16384 approximates 1 / 100: sample 10000 at level 50 gives 81500000 >> 14 = 4974.
      dst.Put(c, i, static_cast<int32_t>((src.Get(c, i) * level * 163) >> 14));
    }
    gain += static_cast<uint32_t>(r.step);
  }
  const uint32_t inBpf = BytesPerFrame(*in), outBpf = BytesPerFrame(*out);
  SetUsed(in, out, n * inBpf, n * outBpf);
  r.doneFrames += n;
  // Still running means that a buffer, not the ramp, limited n, so no frames remain that both
  // buffers could hold.
  if (r.doneFrames < r.rampFrames) return rampUp ? kAudioRampUpRunning : kAudioRampDownRunning;

  // The ramp is over: the rest of the buffer sits at the end level.
  const uint32_t rest = std::min(inFrames, outFrames) - n;
  const View restSrc = MakeView(*in, n * inBpf);
  const View restDst = MakeView(*out, n * outBpf);
  // With finishRest 0 or an end level of 100 the rest passes unscaled, which in place needs no
  // work.
  if (finishRest && r.endLevel != 100) {
    // The end level in 32768ths: 50 becomes 16384, and sample 1001 becomes 500, as the division
    // truncates toward zero.
    const int64_t q = int64_t{r.endLevel} * 32768 / 100;
    for (uint32_t i = 0; i < rest; ++i) {
      for (uint32_t c = 0; c < in->channels; ++c) {
        restDst.Put(c, i, static_cast<int32_t>(restSrc.Get(c, i) * q / 32768));
      }
    }
  } else if (in != out) {
    CopyFrames(restSrc, restDst, rest);
  }
  SetUsed(in, out, (n + rest) * inBpf, (n + rest) * outBpf);
  return rampUp ? kAudioRampUpFinished : kAudioRampDownFinished;
}

int32_t AudioProcGain(AudioProcContext* ctx, AudioBufferDesc* in, AudioBufferDesc* out,
                      int32_t gainDb) {
  if (!ctx || !in || !out) return kAudioBadArgument;
  in->used = 0;
  out->used = 0;
  if (BadBlocks(*in, *out)) return kAudioBadArgument;
  if (in->channels != out->channels || !ValidChannels(*in)) return kAudioBadChannels;
  if (in->sampleRate != out->sampleRate) return kAudioBadRate;
  if (in->bitsPerSample != 16 || out->bitsPerSample != 16) return kAudioBadBits;
  if (gainDb < -96 || gainDb > 96) return kAudioBadArgument;  // outside the tables

  int64_t whole = 0, frac = 0;
  // Splits the 16.16 factor. At +6 dB, 130761 is whole 1 and frac 65225, so sample 1000 becomes
  // 1000 + 995 = 1995.
  if (gainDb >= 0) {
    const uint32_t f = Tables().rising[gainDb];
    whole = f >> 16;
    frac = f & 0xFFFF;
  } else {
    // Cuts have no whole part. At -6 dB the factor is 32845, so 1000 becomes 501 and -1000 becomes
    // -502, since the shift rounds down.
    frac = Tables().falling[-gainDb];
  }
  const uint32_t n = std::min(FrameCount(*in), FrameCount(*out));
  const View src = MakeView(*in);
  const View dst = MakeView(*out);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t c = 0; c < in->channels; ++c) {
      const int64_t s = src.Get(c, i);
      const int64_t p = whole * s;
      // The fraction has the sign of the sample, so a whole part already out of range can be
      // clamped at once. Otherwise the sum may still overflow: 20000 at +6 dB reaches 39905 and
      // saturates.
      dst.Put(c, i, p > 32767 ? 32767 : p < -32768 ? -32768 : Saturate16(p + ((s * frac) >> 16)));
    }
  }
  SetUsed(in, out, n * BytesPerFrame(*in), n * BytesPerFrame(*out));
  return kAudioDone;
}
