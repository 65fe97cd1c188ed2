// Delta decoding of envelopes and noise floors, their bounds, border adjustment and
// concealment, and conversion to packed pseudo-floats.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "codecs/aacdec/sbr/fixed_point.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"

namespace aac {
namespace {

// Start border moved to the previous frame's end; the first envelope's level follows its new
// length.
void AdjustBorders(const SbrDecoder* dec, const SbrPrevious* prev, SbrFrameData* f, int* correction) {
  *correction = 0;
  const int start = prev->end_border - dec->border_offset;
  const int old_length = f->borders[1] - f->borders[0];
  const int new_length = f->borders[1] - start;
  if (new_length < 1) return;
  f->borders[0] = start;
  f->noise_borders[0] = start;
  f->start_border = start;
  if (f->coupling == 2) return;
  const int16_t* log2 = SbrLog2Table();
  const int o = old_length < 0 ? 0 : old_length > 64 ? 64 : old_length;
  *correction = (log2[o] - log2[new_length > 64 ? 64 : new_length]) >> (13 - f->amp_res);
}

// Deltas to absolute values, envelope by envelope, the previous-frame record following each
// envelope at high resolution. True when a value exceeds the amplitude limit.
template <int kAmpRes>
bool DecodeEnvelopeDeltas(const SbrFreqTables& t, SbrFrameData* f, SbrPrevious* prev, int correction) {
  bool over = false;
  int pos = 0;
  for (int e = 0; e < f->num_env; ++e) {
    const int res = f->freq_res[e];
    const int n = std::min<int>(t.n[res], kSbrMaxEnvValues - pos);
    SbrEnvelopeRun<kAmpRes> run(t, res, n, f, pos, prev->env, f->df_env[e] != 0, e == 0 ? correction : 0);
    for (int k = 0; k < n; ++k) run.Put(k, f->env[pos + k]);
    over |= run.Over();
    pos += n;
  }
  f->total_env = pos;
  SbrFinishEnvelopeValues<kAmpRes>(f, pos);
  return over;
}

bool DecodeEnvelopeDeltas(const SbrDecoder* dec, SbrFrameData* f, SbrPrevious* prev, int correction) {
  return f->amp_res ? DecodeEnvelopeDeltas<1>(dec->tables, f, prev, correction)
                    : DecodeEnvelopeDeltas<0>(dec->tables, f, prev, correction);
}

// The previous-frame record within [0, the amplitude limit].
void ClampPrevious(const SbrFrameData& f, SbrPrevious* prev, int n_high) {
  const int16_t limit = f.amp_res ? 35 : 70;
  const int n = std::min(n_high, kSbrMaxHigh);
  for (int k = 0; k < n; ++k) prev->env[k] = std::clamp<int16_t>(prev->env[k], 0, limit);
}

// The last floor's values into the record, and whatever follows them up to the record's size
// (a copy of a fixed size, inlined; entries past n_q are never read).
void KeepLastFloor(const SbrFrameData* f, SbrPrevious* prev, int n_q) {
  static_assert(sizeof(f->noise) >= sizeof(prev->noise) * 2);
  std::memcpy(prev->noise, f->noise + (f->num_noise - 1) * n_q, sizeof(prev->noise));
}

void DecodeNoise(const SbrDecoder* dec, SbrFrameData* f, SbrPrevious* prev) {
  const int n_q = dec->tables.n_q;
  for (int q = 0; q < f->num_noise; ++q) {
    int16_t* v = f->noise + q * n_q;
    if (f->df_noise[q]) {
      // The first floor builds on the previous frame's last, the second on the first.
      const int16_t* base = q == 0 ? prev->noise : f->noise;
      for (int k = 0; k < n_q; ++k) v[k] = static_cast<int16_t>(v[k] + base[k]);
    } else {
      for (int k = 1; k < n_q; ++k) v[k] = static_cast<int16_t>(v[k] + v[k - 1]);
    }
  }
  // Cut to 0..35 and packed as 2^(6 - Q); a balance channel's values are not packed here.
  const int mask = f->coupling == 2 ? 0 : 0xFFFF;
  for (int i = 0; i < f->num_noise * n_q; ++i) SbrPutNoise(f, i, f->noise[i], mask);
  KeepLastFloor(f, prev, n_q);
}

// The rest of a channel's decoding after its envelopes: the substitute frame where the
// channel is concealed, the noise floors (`noise_decoded`: already as read, but for the
// substitute frame's) and the record's bookkeeping.
void FinishChannel(SbrDecoder* dec, SbrFrameData* f, SbrPrevious* prev, bool concealed, bool noise_decoded) {
  if (concealed) {
    SbrBuildConcealmentFrame(dec, prev, prev->coupling == 2, f);
    DecodeEnvelopeDeltas(dec, f, prev, 0);
    ClampPrevious(*f, prev, dec->tables.n[1]);
  }
  if (concealed || !noise_decoded) {
    DecodeNoise(dec, f, prev);
  } else {
    KeepLastFloor(f, prev, dec->tables.n_q);
  }
  prev->end_border = f->borders[f->num_env];
  prev->coupling = f->coupling;
  prev->amp_res = f->amp_res;
  std::memcpy(prev->invf, f->invf, sizeof(prev->invf));
}

void DecodeChannel(SbrDecoder* dec, SbrFrameData* f, SbrPrevious* prev, const SbrPrevious* other) {
  int correction = 0;
  bool decoded = SbrBeginChannel(dec, f, prev, other, &correction);
  if (decoded) {
    int16_t saved[kSbrMaxHigh];
    std::memcpy(saved, prev->env, sizeof(saved));
    const bool over = DecodeEnvelopeDeltas(dec, f, prev, correction);
    ClampPrevious(*f, prev, dec->tables.n[1]);
    decoded = SbrEndEnvelopes(dec, prev, saved, over);
  }
  FinishChannel(dec, f, prev, !decoded, false);
}

}  // namespace

bool SbrBeginChannel(SbrDecoder* dec, SbrFrameData* f, SbrPrevious* prev, const SbrPrevious* other,
                     int* correction) {
  if (!dec->conceal && !dec->border_adjusted &&
      f->start_border != prev->end_border - dec->border_offset) {
    if (f->concealment_frame) {
      dec->conceal = true;
    } else {
      dec->border_adjusted = true;
    }
  }
  if (f->concealment_frame) dec->conceal = true;
  *correction = 0;
  if (dec->conceal) return false;
  if (dec->border_adjusted) AdjustBorders(dec, prev, f, correction);
  if (f->coupling != prev->coupling && other) {
    if (prev->coupling == 2) {
      std::memcpy(prev->env, other->env, sizeof(prev->env));
    } else if (f->coupling == 1) {
      for (int k = 0; k < kSbrMaxHigh; ++k) prev->env[k] = static_cast<int16_t>((other->env[k] + prev->env[k]) >> 1);
    } else if (f->coupling == 2) {
      std::fill(std::begin(prev->env), std::end(prev->env), int16_t{12});
    }
  }
  return true;
}

bool SbrEndEnvelopes(SbrDecoder* dec, SbrPrevious* prev, const int16_t* saved, bool over) {
  if (!over) return true;
  // Out of range: the previous envelope comes back and the frame is concealed.
  std::memcpy(prev->env, saved, sizeof(prev->env));
  dec->conceal = true;
  return false;
}

void SbrFinishReadEnvelopes(SbrDecoder* dec, bool pair, int first) {
  SbrReadState& read = dec->read;
  SbrFrameData* ch0 = &dec->frame[first];
  SbrPrevious* prev0 = &dec->previous[first];
  // Concealment that began with a pair's second channel takes the first along, from where it
  // stood before the frame (its record changed only in its envelope values so far).
  const bool redo_first = pair && !read.conceal_before_second && dec->conceal;
  if (!redo_first) FinishChannel(dec, ch0, prev0, !read.decoded[0], true);
  if (!pair) return;
  FinishChannel(dec, &dec->frame[1], &dec->previous[1], !read.decoded[1], true);
  if (redo_first) {
    std::memcpy(prev0->env, read.saved_env[0], sizeof(prev0->env));
    DecodeChannel(dec, ch0, prev0, &dec->previous[1]);
  }
  if (ch0->coupling == 1 && dec->frame[1].coupling == 2) SbrCoupledToLeftRight(ch0, &dec->frame[1], dec->tables.n_q);
}

void SbrResetPrevious(SbrPrevious* prev) {
  std::memset(prev, 0, sizeof(*prev));
  prev->end_border = kSbrTimeSlots;  // a frame starting at slot 0 continues it
  prev->amp_res = 1;
}

void SbrBuildConcealmentFrame(const SbrDecoder* dec, const SbrPrevious* prev, int balance,
                              SbrFrameData* f) {
  f->frame_class = 0;
  f->num_env = 1;
  f->borders[0] = prev->end_border - kSbrTimeSlots;
  if (f->borders[0] < 0) f->borders[0] = 0;
  f->borders[1] = kSbrTimeSlots;
  f->start_border = f->borders[0];
  f->freq_res[0] = 1;
  f->pointer = -1;
  f->num_noise = 1;
  f->noise_borders[0] = f->borders[0];
  f->noise_borders[1] = kSbrTimeSlots;
  f->df_env[0] = 1;
  f->df_noise[0] = 1;
  std::memcpy(f->invf, prev->invf, sizeof(f->invf));
  f->coupling = prev->coupling;
  f->amp_res = prev->amp_res;
  const int step = f->amp_res ? 1 : 2;
  const int threshold = (balance ? 12 : 0) * (f->amp_res ? 1 : 2);
  const int n = dec->tables.n[1];
  for (int k = 0; k < n; ++k) f->env[k] = static_cast<int16_t>(prev->env[k] <= threshold ? step : -step);
  f->total_env = n;
  for (int q = 0; q < dec->tables.n_q; ++q) f->noise[q] = 0;
  f->concealment_frame = true;
}

void SbrDecodeEnvelopes(SbrDecoder* dec, SbrFrameData* ch0, SbrPrevious* prev0, SbrFrameData* ch1,
                        SbrPrevious* prev1) {
  const SbrPrevious saved0 = *prev0;
  DecodeChannel(dec, ch0, prev0, ch1 ? prev1 : nullptr);
  if (!ch1) return;
  const bool concealed_before = dec->conceal;
  DecodeChannel(dec, ch1, prev1, prev0);
  if (!concealed_before && dec->conceal) {
    // Concealment began with the second channel: the first follows it from where it stood.
    *prev0 = saved0;
    DecodeChannel(dec, ch0, prev0, prev1);
  }
  if (ch0->coupling == 1 && ch1->coupling == 2) SbrCoupledToLeftRight(ch0, ch1, dec->tables.n_q);
}

}  // namespace aac
