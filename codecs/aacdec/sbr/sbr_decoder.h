// The SBR stage up to its decoded parameters: header state and tables, payload reading, grid
// check, envelope and noise-floor decoding with concealment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/aacdec/bitreader.h"
#include "codecs/aacdec/sbr/freq_tables.h"
#include "codecs/aacdec/sbr/qmf.h"

namespace aac {

struct SbrExtensionRecord;

// Clears a block of a few hundred bytes at most with plain vector stores: the compiler makes a
// memset of that size a `rep stos`, whose start-up costs more than the clearing (a copy from
// zeros it inlines as stores of zeros).
template <size_t kBytes>
inline void SbrClearSmall(void* block) {
  static_assert(kBytes <= 256);
  static constexpr uint8_t kZeros[kBytes] = {};
  std::memcpy(block, kZeros, kBytes);
}

inline constexpr int kSbrTimeSlots = 16;
inline constexpr int kSbrMaxEnvValues = 240;
// The highest envelope value by amplitude resolution (1.5 dB steps, 3 dB steps).
inline constexpr int kSbrEnvelopeLimit[2] = {70, 35};

enum SbrHeaderStateCode { kSbrNoHeader = 0, kSbrDefaults = 1, kSbrHeaderValid = 2 };

struct SbrHeader {
  int state;
  bool frame_error;
  int channels;
  int time_slots;
  int frame_length;
  int amp_res;
  int output_rate;
  int start_freq, stop_freq, xover_band, freq_scale, alter_scale, noise_bands;
  int limiter_bands, limiter_gains, interpol_freq, smoothing_mode;
};

struct SbrFrameData {
  int frame_class;
  int num_env;
  int start_border;
  int borders[6];
  int freq_res[5];
  int pointer;  // -1 when none
  int num_noise;
  int noise_borders[3];
  int df_env[5];
  int df_noise[2];
  int invf[5];
  int amp_res;
  int coupling;  // 0 none, 1 left (level), 2 right (balance)
  int total_env;
  int16_t env[kSbrMaxEnvValues];  // deltas as read, absolute values once decoded
  int16_t noise[2 * kSbrMaxNoise];
  bool add_harmonic_flag;
  // Band b's mark in bit 63 - b, as the marks stand in the payload; only the tables' n[1]
  // bands' are defined, and only under the flag.
  uint64_t add_harmonic;
  bool concealment_frame;  // the frame was substituted
  int kx;
  // Packed pseudo-floats for the adjustment stage.
  uint16_t env_packed[kSbrMaxEnvValues];
  uint16_t noise_packed[2 * kSbrMaxNoise];
};

inline bool SbrHarmonicMark(const SbrFrameData& f, int band) { return (f.add_harmonic >> (63 - band)) & 1; }

struct SbrPrevious {
  int16_t env[kSbrMaxHigh];
  int16_t noise[kSbrMaxNoise];
  int end_border;
  int coupling;
  int amp_res;
  int invf[5];
};

// Envelope decoding while a payload is read: the records' envelope values as they were before
// the element (all that the reading changes of them: to go back to when the payload turns out
// bad, or to conceal the first channel from), and how each channel's decoding went.
struct SbrReadState {
  bool begun;  // the element's envelopes are being decoded as read: the records have changed
  bool decoded[2];  // the channel's envelopes decoded without concealment
  bool conceal_before_second;  // concealing already when the pair's second channel began
  bool saved_conceal;
  bool saved_border_adjusted;
  int16_t saved_env[2][kSbrMaxHigh];
  int16_t scratch[kSbrMaxHigh];  // the record of a channel read while concealed
};

struct SbrPatchTable;
struct SbrLimiterTable;
struct SbrHuffmanTree;
struct SbrHfState;

// One SBR channel's signal path: analysis input with its history, the QMF matrix with its
// history rows, the synthesis state and the high-band state.
struct SbrChannel;

struct SbrDecoder {
  SbrHeader header;
  SbrFreqTables tables;
  SbrFrameData frame[2];
  SbrPrevious previous[2];
  bool conceal;
  bool border_adjusted;
  int border_offset;  // subtracted from the previous end border
  int core_rate;
  bool downsampled;
  int frame_number;  // set by the caller, for the log
  // Set by the caller to receive one line per SBR channel and frame.
  std::vector<std::string>* log;
  int previous_invf[2][5];  // the modes of the frame before the one just read
  SbrReadState read;
  bool frame_read;  // this frame carried SBR data
  int previous_channels;  // SBR channels run in the previous frame (0 none yet)
  SbrChannel* channel[2];
  SbrPatchTable* patches;
  SbrLimiterTable* limiter;
  const SbrHuffmanTree* trees;  // the codebooks' trees, by book
  bool bit_scan;  // codewords are read by the LZCNT and BMI2 form of the readers (SbrUseBitScan)
};

// Channel records (channel.cpp).
bool SbrChannelsCreate(SbrDecoder* dec);
void SbrChannelsFree(SbrDecoder* dec);
void SbrChannelsReset(SbrDecoder* dec);
void SbrHeaderChanged(SbrDecoder* dec);

SbrDecoder* SbrDecoderCreate(int core_rate, int frame_length, bool downsampled);
void SbrDecoderReset(SbrDecoder* dec, int core_rate, int frame_length, bool downsampled);
void SbrDecoderFree(SbrDecoder* dec);
struct SbrDecoderDeleter {
  void operator()(SbrDecoder* dec) const { SbrDecoderFree(dec); }
};

// Reads and decodes the frame's SBR payloads; 0, or non-zero on a failure the frame cannot
// survive (none yet: bad payloads are concealed).
int SbrDecodeFrame(SbrDecoder* dec, const SbrExtensionRecord* records, int count,
                   int output_channels);

// Runs the SBR channels on the frame's core output: pcm[c] holds 1024 samples on entry and
// 2048 (1024 down-sampled) on return. `two_slots`: both outputs were fed this frame.
// Returns the output samples per channel.
int SbrProcessFrame(SbrDecoder* dec, int16_t (*pcm)[2048], int buffers, bool two_slots);

// Payload reading (reader.cpp). The reader is positioned after the extension type (and CRC).
// Header fields into `header`; returns whether the table-relevant fields differ.
void SbrReadHeader(AacBitReader* reader, SbrHeader* header);
// One SBR element into channel records 0 and 1 (a pair) or `channel` (a single element);
// false when the payload is not valid (grid check, reading past its end; more than 240 envelope
// values cannot occur: a grid that reads has at most five envelopes of at most 48 bands).
bool SbrReadElement(AacBitReader* reader, SbrDecoder* dec, bool pair, int channel);
// After a payload found bad: the records and flags that its element's reading changed, as
// they were before it (nothing when the reading never reached an element).
void SbrUndoElementReading(SbrDecoder* dec);
// The grid check.
bool SbrGridValid(const SbrFrameData& frame);
// sbr_grid read into `frame` and checked: false when the envelope count is out of range or
// the grid fails the check (the verdict of SbrGridValid, from the way the grid is built).
bool SbrReadGrid(AacBitReader* reader, SbrFrameData* frame);

// Envelope and noise-floor decoding (envelope.cpp): the frame's deltas of channel 0 (and 1)
// become absolute values and packed pseudo-floats, concealing where needed.
void SbrDecodeEnvelopes(SbrDecoder* dec, SbrFrameData* ch0, SbrPrevious* prev0,
                        SbrFrameData* ch1, SbrPrevious* prev1);
// The same in steps, for a payload's envelopes decoded as they are read. Before a channel's
// deltas: the border check, the border adjustment (`correction` for the first envelope) and the
// record's change of coupling; false when the channel is concealed instead.
bool SbrBeginChannel(SbrDecoder* dec, SbrFrameData* f, SbrPrevious* prev, const SbrPrevious* other,
                     int* correction);
// After them (the record bounded by the last envelope's pass): `over` (a value out of range)
// brings back the record as it was before the deltas (`saved`) and starts concealment.
// Whether the channel stays decoded.
bool SbrEndEnvelopes(SbrDecoder* dec, SbrPrevious* prev, const int16_t* saved, bool over);
// After a good payload, whose noise floors were decoded as read: concealment and records for
// the element's channels (`first`, and 1 for a pair), as SbrDecodeEnvelopes would have left
// them.
void SbrFinishReadEnvelopes(SbrDecoder* dec, bool pair, int first);

// One envelope's deltas turned into values, one at a time and in order: into the frame's
// values as they stand (SbrFinishEnvelopeValues clamps and packs them once the channel's runs
// are done, off the chain from one codeword to the next), and before the bounds into the
// record entries the band covers, where the next envelope's time deltas find them (the spans
// rise, so an entry is written only after the last read of it). Time direction: the record's
// entry plus the delta; frequency direction: the value before plus the delta (the sum of the
// deltas so far). A mask picks the base, so that random directions cost no branch (a
// conditional move here, the compiler turns into a branch). `add` (the first envelope's level
// correction) goes into the record entries read and the start of the sum beforehand, which
// adds it to either value alike (16-bit sums wrap the same in any order).
template <int kAmpRes>
class SbrEnvelopeRun {
 public:
  SbrEnvelopeRun(const SbrFreqTables& t, int res, int n, SbrFrameData* f, int pos, int16_t* last, bool time, int add)
      : values_(f->env + pos),
        last_(last),
        ends_(t.span_ends[res & 1]),
        time_(-static_cast<int>(time)),
        before_(static_cast<int16_t>(add)) {
    if (add != 0) {
      for (int k = 0; k < n; ++k) last_[ends_[k][0]] = static_cast<int16_t>(last_[ends_[k][0]] + add);
    }
  }

  // kLast: the frame's last envelope, which writes every record entry: they go in already
  // bounded to [0, the amplitude limit], as the record keeps them for the next frame.
  template <bool kLast = false>
  void Put(int k, int16_t delta) {
    const int first = ends_[k][0];
    const int16_t entry = last_[first];
    const int16_t u = static_cast<int16_t>(delta + (before_ ^ ((entry ^ before_) & time_)));
    before_ = u;
    if constexpr (kLast) {
      const int value = u < 0 ? 0 : u;
      const int16_t bounded = static_cast<int16_t>(value > kSbrEnvelopeLimit[kAmpRes] ? kSbrEnvelopeLimit[kAmpRes] : value);
      last_[first] = bounded;
      last_[ends_[k][1]] = bounded;
    } else {
      last_[first] = u;
      last_[ends_[k][1]] = u;
    }
    values_[k] = u;
    top_ = u > top_ ? u : top_;
  }
  // A value beyond the amplitude limit.
  bool Over() const { return top_ > kSbrEnvelopeLimit[kAmpRes]; }

 private:
  int16_t* values_;
  int16_t* last_;
  const int8_t (*ends_)[2];
  int time_;  // all ones in time direction
  int16_t before_;  // the value before (the level correction at the start)
  int16_t top_ = 0;
};

// The frame's first `total` values, as the runs left them: clamped below at 0 and packed as
// pseudo-floats; odd half steps (1.5 dB resolution) take the mantissa sqrt(2) / 2 (0x5A80)
// instead of 1/2 (0x4000). Eight values at a time, each on its own, so that the compiler
// makes a block a few vector steps and no scalar remainder follows: values past `total` in
// the last block are clamped and packed too (nobody reads them).
template <int kAmpRes>
void SbrFinishEnvelopeValues(SbrFrameData* f, int total) {
  static_assert(kSbrMaxEnvValues % 8 == 0);
  constexpr int kShift = 1 - kAmpRes;
  const int blocks = (total + 7) >> 3;
  for (int b = 0; b < blocks; ++b) {
    int16_t* env = f->env + 8 * b;
    uint16_t* packed = f->env_packed + 8 * b;
    for (int j = 0; j < 8; ++j) {
      const int16_t value = env[j] < 0 ? int16_t{0} : env[j];
      env[j] = value;
      packed[j] = static_cast<uint16_t>((0x4000 + (kShift & value & 1) * (0x5A80 - 0x4000)) |
                                        (((value >> kShift) + 23) & 63));
    }
  }
}

// A noise-floor value `u` (its deltas summed) into the frame at `i`: cut to 0..35 and packed
// as 2^(6 - Q), or packed as 0 under a zero `mask` (a balance channel's, converted with its
// pair).
inline void SbrPutNoise(SbrFrameData* f, int i, int u, int mask) {
  const int v = u < 0 ? 0 : u > 35 ? 35 : u;
  f->noise[i] = static_cast<int16_t>(v);
  f->noise_packed[i] = static_cast<uint16_t>((0x4000 | ((-19 - v) & 63)) & mask);
}

// A coupled pair's packed level values (left) and balance values (right) become left and
// right values.
void SbrCoupledToLeftRight(SbrFrameData* left, SbrFrameData* right, int n_q);
// Replaces a channel's data with the substitute frame of concealment.
void SbrBuildConcealmentFrame(const SbrDecoder* dec, const SbrPrevious* prev, int balance,
                              SbrFrameData* frame);
// Clears a channel's previous-frame record.
void SbrResetPrevious(SbrPrevious* prev);

// The log line of one channel after decoding (the sbrwrite tool's format).
std::string SbrLogLine(const SbrDecoder* dec, const SbrFrameData& frame, int element, int channel, bool pair,
                       const char* mark);

}  // namespace aac
