// sbr_header and the element data of an SBR payload.
#include <cstring>

#include "codecs/aacdec/internal/state.h"
#include "codecs/aacdec/sbr/huffman_books.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"

namespace aac {
namespace {

enum { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

int Bits(AacBitReader* r, int n) { return static_cast<int>(AudioGetBits(r, n)); }

// Elements are read from a payload record: its zero bytes past the reader's end (eight of them
// beyond the reader's own eight) may be loaded.
constexpr size_t kSbrRecordSlack = 8;
static_assert(sizeof(SbrExtensionRecord::bytes) >= kSbrMaxPayload + 8 + kSbrRecordSlack);

// A run of short fields (57 bits at most) taken from one load of the reader's word, the
// reader moved on once when the cursor goes. Past the end the fields read as 0 and the
// reader marks its overrun, as bit-by-bit reads would.
class Cursor {
 public:
  explicit Cursor(AacBitReader* r) : r_(r), word_(r->overrun ? 0 : BitReaderWordAt(r->data, r->size, r->pos)) {}
  ~Cursor() {
    if (!r_->overrun) BitReaderSkip(r_, static_cast<size_t>(used_));
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // The bits ahead, left-aligned (at least 57 valid, as the word was loaded, less those taken).
  uint64_t Ahead() const { return word_ << used_; }
  void Skip(int n) { used_ += n; }

  int Take(int n) {
    if (n <= 0) return 0;
    const int v = static_cast<int>((word_ << used_) >> (64 - n));
    used_ += n;
    return v;
  }

 private:
  AacBitReader* r_;
  uint64_t word_;
  int used_ = 0;
};

int PointerBits(int num_env) {
  int bits = 0;
  while ((1 << bits) < num_env + 1) ++bits;
  return bits;
}

int MiddleBorder(const SbrFrameData& f) {
  switch (f.frame_class) {
    case kFixFix:
      return f.num_env / 2;
    case kVarFix:
      return f.pointer == 0 ? 1 : f.pointer == 1 ? f.num_env - 1 : f.pointer - 1;
    default:
      return f.pointer > 1 ? f.num_env + 1 - f.pointer : f.num_env - 1;
  }
}

}  // namespace

// sbr_grid, checked as it is read: false when the envelope count is out of range or the grid
// fails the check (SbrGridValid). Read this way, the leading borders rise from 0..3 and the
// trailing ones to 16..19 by steps of at least 2, and a pointer no greater than the envelope
// count puts the noise floors' middle border on an inner envelope border: all that is left to
// check is that the two runs meet rising and the pointer's range.
bool SbrReadGrid(AacBitReader* r, SbrFrameData* f) {
  Cursor c(r);  // at most 30 bits
  f->frame_class = c.Take(2);
  int lead = 0, trail = kSbrTimeSlots, n_lead = 0, n_trail = 0;
  int rel_lead[4] = {0}, rel_trail[4] = {0};
  f->pointer = -1;
  switch (f->frame_class) {
    case kFixFix: {
      const int tmp = c.Take(2);
      f->num_env = 1 << tmp;
      const int res = c.Take(1);
      if (f->num_env > 4) return false;  // eight envelopes do not exist
      for (int e = 0; e < f->num_env; ++e) f->freq_res[e] = res;
      n_lead = f->num_env - 1;
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = kSbrTimeSlots / f->num_env;
      break;
    }
    case kFixVar:
      trail += c.Take(2);
      n_trail = c.Take(2);
      for (int i = 0; i < n_trail; ++i) rel_trail[i] = 2 * c.Take(2) + 2;
      f->num_env = n_trail + 1;
      f->pointer = c.Take(PointerBits(f->num_env));
      for (int e = 0; e < f->num_env; ++e) f->freq_res[f->num_env - 1 - e] = c.Take(1);
      break;
    case kVarFix:
      lead = c.Take(2);
      n_lead = c.Take(2);
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = 2 * c.Take(2) + 2;
      f->num_env = n_lead + 1;
      f->pointer = c.Take(PointerBits(f->num_env));
      for (int e = 0; e < f->num_env; ++e) f->freq_res[e] = c.Take(1);
      break;
    default:
      lead = c.Take(2);
      trail += c.Take(2);
      n_lead = c.Take(2);
      n_trail = c.Take(2);
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = 2 * c.Take(2) + 2;
      for (int i = 0; i < n_trail; ++i) rel_trail[i] = 2 * c.Take(2) + 2;
      f->num_env = n_lead + n_trail + 1;
      if (f->num_env > 5) return false;
      f->pointer = c.Take(PointerBits(f->num_env));
      for (int e = 0; e < f->num_env; ++e) f->freq_res[e] = c.Take(1);
      break;
  }
  const int n = f->num_env;
  // The leading run up from the start, the trailing run down from the end.
  int up = lead, down = trail;
  f->borders[0] = lead;
  for (int l = 1; l <= n_lead; ++l) f->borders[l] = up += rel_lead[l - 1];
  f->borders[n] = trail;
  for (int l = n - 1; l > n_lead; --l) f->borders[l] = down -= rel_trail[n - 1 - l];
  f->start_border = lead;
  f->num_noise = n > 1 ? 2 : 1;
  f->noise_borders[0] = f->borders[0];
  f->noise_borders[f->num_noise] = f->borders[n];
  if (n > 1) {
    const int middle = MiddleBorder(*f);
    f->noise_borders[1] = middle >= 0 && middle <= n ? f->borders[middle] : -1;
  }
  return (up < down) & (f->pointer <= n);
}

namespace {

void CopyGrid(const SbrFrameData& from, SbrFrameData* to) {
  to->frame_class = from.frame_class;
  to->num_env = from.num_env;
  to->start_border = from.start_border;
  std::memcpy(to->borders, from.borders, sizeof(to->borders));
  std::memcpy(to->freq_res, from.freq_res, sizeof(to->freq_res));
  to->pointer = from.pointer;
  to->num_noise = from.num_noise;
  std::memcpy(to->noise_borders, from.noise_borders, sizeof(to->noise_borders));
}

// sbr_dtdf: at most 7 bits.
void ReadDtdf(Cursor* c, SbrFrameData* f) {
  for (int e = 0; e < f->num_env; ++e) f->df_env[e] = c->Take(1);
  for (int q = 0; q < f->num_noise; ++q) f->df_noise[q] = c->Take(1);
}

// sbr_invf: at most 10 bits.
void ReadInvf(Cursor* c, SbrFrameData* f, int n_q) {
  for (int q = 0; q < n_q; ++q) f->invf[q] = c->Take(2);
}

// Frequency direction: a raw first value, then deltas; time direction: deltas only. Each value
// is decoded as it is read, building on `last` (the previous-frame record, or scratch where the
// channel will be concealed). Whether a value lies beyond the amplitude limit.
template <int kAmpRes, bool kBalance, bool kBitScan = false>
bool ReadEnvelopeValues(AacBitReader* r, const SbrDecoder* dec, SbrFrameData* f, int16_t* last, int correction) {
  constexpr int kRawBits = kBalance ? (kAmpRes ? 5 : 6) : (kAmpRes ? 6 : 7);
  // Balance values are kept doubled: their steps are twice the level's.
  static constexpr int kScale = kBalance ? 2 : 1;
  // [0] time direction, [1] frequency direction.
  static_assert(SbrEnvelopeBook(kBalance, kAmpRes, false) == SbrEnvelopeBook(kBalance, kAmpRes, true) + 1);
  const SbrHuffmanTree* trees = dec->trees + SbrEnvelopeBook(kBalance, kAmpRes, true);
  // A grid that reads has at most five envelopes, and tables that build at most 2 * 24 high
  // bands: the values always fit.
  static_assert(2 * kSbrMaxLow <= kSbrMaxHigh && 5 * kSbrMaxHigh <= kSbrMaxEnvValues);
  SbrBitCursor<kBitScan> cursor(r, kSbrRecordSlack);
  int total = 0;
  bool out = false;
  // The last envelope bounds the record entries as it writes them (it writes them all).
  auto envelope = [&]<bool kLast>(int e) {
    const int res = f->freq_res[e];
    const int n = dec->tables.n[res];
    const bool time = f->df_env[e] != 0;
    SbrEnvelopeRun<kAmpRes> run(dec->tables, res, n, f, total, last, time, e == 0 ? correction : 0);
    // The first value: a raw field in frequency direction (n is at least 1).
    run.template Put<kLast>(0, static_cast<int16_t>(cursor.template First<kRawBits>(trees[0], time) * kScale));
    cursor.DeltasTo(trees[!time], n - 1, [&run](int i, int value) {
      run.template Put<kLast>(i + 1, static_cast<int16_t>(value * kScale));
    });
    out |= run.Over();
    total += n;
  };
  const int last_env = f->num_env - 1;
  for (int e = 0; e < last_env; ++e) envelope.template operator()<false>(e);
  envelope.template operator()<true>(last_env);
  cursor.Sync();
  f->total_env = total;
  SbrFinishEnvelopeValues<kAmpRes>(f, total);
  return out;
}

// The codeword readers built again for processors with LZCNT and BMI2: a codeword's lookup
// starts from a count of the leading ones, which `lzcnt` gives in one step where `bsr` and the
// flip after it take several, on the chain that runs from one codeword to the next.
template <int kAmpRes, bool kBalance>
[[gnu::target("lzcnt,bmi2"), gnu::flatten]] bool ReadEnvelopeValuesBitScan(AacBitReader* r, const SbrDecoder* dec,
                                                                            SbrFrameData* f, int16_t* last,
                                                                            int correction) {
  return ReadEnvelopeValues<kAmpRes, kBalance, true>(r, dec, f, last, correction);
}

template <int kAmpRes, bool kBalance>
bool ReadEnvelopeValuesOn(const SbrDecoder* dec, AacBitReader* r, SbrFrameData* f, int16_t* last, int correction) {
  return dec->bit_scan ? ReadEnvelopeValuesBitScan<kAmpRes, kBalance>(r, dec, f, last, correction)
                       : ReadEnvelopeValues<kAmpRes, kBalance>(r, dec, f, last, correction);
}

// One channel's envelopes of the element (`slot` 0 or 1), read and decoded against its record
// `prev` (`other`: the pair's other record).
void ReadEnvelope(AacBitReader* r, SbrDecoder* dec, SbrFrameData* f, SbrPrevious* prev, const SbrPrevious* other,
                  bool balance, int slot) {
  SbrReadState& read = dec->read;
  if (slot == 1) read.conceal_before_second = dec->conceal;
  int correction = 0;
  const bool decoding = SbrBeginChannel(dec, f, prev, other, &correction);
  int16_t saved[kSbrMaxHigh];
  if (decoding) std::memcpy(saved, prev->env, sizeof(saved));
  int16_t* last = decoding ? prev->env : read.scratch;
  const bool over = balance ? (f->amp_res ? ReadEnvelopeValuesOn<1, true>(dec, r, f, last, correction)
                                          : ReadEnvelopeValuesOn<0, true>(dec, r, f, last, correction))
                            : (f->amp_res ? ReadEnvelopeValuesOn<1, false>(dec, r, f, last, correction)
                                          : ReadEnvelopeValuesOn<0, false>(dec, r, f, last, correction));
  read.decoded[slot] = decoding && SbrEndEnvelopes(dec, prev, saved, over);
}

// Noise floors, each value decoded as it is read: the first floor builds on the record's last
// floor in time direction, the second on the first's values before the cut.
template <bool kBalance, bool kBitScan = false>
void ReadNoise(AacBitReader* r, const SbrDecoder* dec, SbrFrameData* f, const SbrPrevious* prev) {
  static constexpr int kScale = kBalance ? 2 : 1;
  static constexpr int kMask = kBalance ? 0 : 0xFFFF;
  const int n_q = dec->tables.n_q;
  const SbrHuffmanTree& time_tree = dec->trees[SbrNoiseBook(kBalance, true)];
  const SbrHuffmanTree& freq_tree = dec->trees[SbrNoiseBook(kBalance, false)];
  SbrBitCursor<kBitScan> cursor(r, kSbrRecordSlack);
  int16_t sums[kSbrMaxNoise];
  const int16_t* base = prev->noise;
  for (int q = 0, pos = 0; q < f->num_noise; ++q, pos += n_q) {
    auto put = [f, pos, &sums](int k, int16_t u) {
      sums[k] = u;
      SbrPutNoise(f, pos + k, u, kMask);
    };
    // Both directions in one path, the direction a mask: it changes at random, and a
    // branch on it mispredicts. In frequency direction the first value is a raw field that
    // builds on 0.
    const bool time = f->df_noise[q] != 0;
    const int time_mask = -static_cast<int>(time);
    int sum = 0;
    auto next = [&put, base, time_mask, &sum](int k, int value) {
      sum = static_cast<int16_t>((sum ^ ((base[k] ^ sum) & time_mask)) + value * kScale);
      put(k, static_cast<int16_t>(sum));
    };
    next(0, cursor.template First<5>(time_tree, time));
    cursor.DeltasTo(time ? time_tree : freq_tree, n_q - 1, [&next](int k, int value) { next(k + 1, value); });
    base = sums;
  }
  cursor.Sync();
}

template <bool kBalance>
[[gnu::target("lzcnt,bmi2"), gnu::flatten]] void ReadNoiseBitScan(AacBitReader* r, const SbrDecoder* dec, SbrFrameData* f,
                                                                   const SbrPrevious* prev) {
  ReadNoise<kBalance, true>(r, dec, f, prev);
}

template <bool kBalance>
void ReadNoiseOn(AacBitReader* r, const SbrDecoder* dec, SbrFrameData* f, const SbrPrevious* prev) {
  if (dec->bit_scan) {
    ReadNoiseBitScan<kBalance>(r, dec, f, prev);
  } else {
    ReadNoise<kBalance>(r, dec, f, prev);
  }
}

// The flag and at most 48 marks, which are defined only under the flag and only for the
// tables' n[1] bands: the bits after the flag are kept as they stand, whatever it is, and
// the flag only decides how far the reader moves on. It is 0 or 1 at random, and a branch on
// it mispredicts.
void ReadHarmonics(AacBitReader* r, const SbrDecoder* dec, SbrFrameData* f) {
  static_assert(1 + kSbrMaxHigh <= 57);
  Cursor c(r);
  const uint64_t bits = c.Ahead();
  const int flag = static_cast<int>(bits >> 63);
  f->add_harmonic_flag = flag != 0;
  f->add_harmonic = bits << 1;
  c.Skip(1 + (dec->tables.n[1] & -flag));
}

// bs_extended_data: skipped whole, never beyond the payload.
void SkipExtendedData(AacBitReader* r) {
  if (!Bits(r, 1)) return;
  int size = Bits(r, 4);
  if (size == 15) size += Bits(r, 8);
  const size_t bits = static_cast<size_t>(size) * 8;
  const size_t left = BitReaderBitsLeft(r);
  BitReaderSkip(r, bits <= left ? bits : left + 1);  // past the end marks the payload bad
}

}  // namespace

void SbrReadHeader(AacBitReader* r, SbrHeader* h) {
  h->amp_res = Bits(r, 1);
  h->start_freq = Bits(r, 4);
  h->stop_freq = Bits(r, 4);
  h->xover_band = Bits(r, 3);
  Bits(r, 2);
  const bool extra1 = Bits(r, 1) != 0;
  const bool extra2 = Bits(r, 1) != 0;
  h->freq_scale = 2;
  h->alter_scale = 1;
  h->noise_bands = 2;
  if (extra1) {
    h->freq_scale = Bits(r, 2);
    h->alter_scale = Bits(r, 1);
    h->noise_bands = Bits(r, 2);
  }
  h->limiter_bands = 2;
  h->limiter_gains = 2;
  h->interpol_freq = 1;
  h->smoothing_mode = 1;
  if (extra2) {
    h->limiter_bands = Bits(r, 2);
    h->limiter_gains = Bits(r, 2);
    h->interpol_freq = Bits(r, 1);
    h->smoothing_mode = Bits(r, 1);
  }
}

bool SbrGridValid(const SbrFrameData& f) {
  const int n = f.num_env;
  if (n < 1 || n > 5 || f.num_noise > 2 || f.num_noise < 1) return false;
  // The rest without early exits, over all five envelopes and both floors with the ones not in
  // use masked off: the counts vary from frame to frame, and loops that stop at them (or at
  // the first failure) mispredict.
  const int end = f.borders[n];
  bool ok = (f.borders[0] >= 0) & (f.borders[0] <= 3) & (end >= 16) & (end <= 19);
  // The borders rise from 0..3 to 16..19: each is a bit of one word (a border of an unused
  // envelope, or one beyond 19, sets no bit or a wrong one, but then the rise fails).
  uint32_t on_border = 1u << (f.borders[0] & 31);
  for (int l = 0; l < 5; ++l) {
    const bool used = l < n;
    ok &= !used | (f.borders[l + 1] > f.borders[l]);
    on_border |= static_cast<uint32_t>(used) << (f.borders[l + 1] & 31);
  }
  ok &= (f.pointer <= n) & ((n > 1) | (f.num_noise == 1));
  ok &= (f.noise_borders[0] == f.borders[0]) & (f.noise_borders[f.num_noise] == end);
  for (int q = 0; q < 2; ++q) {
    const int b = f.noise_borders[q + 1];
    const bool on = (b > f.noise_borders[q]) & (static_cast<unsigned>(b) <= 19) & (((on_border >> (b & 31)) & 1) != 0);
    ok &= (q >= f.num_noise) | on;
  }
  return ok;
}

namespace {

// Envelopes are decoded as they are read: the records as they stand come back if the payload
// turns out bad (SbrUndoElementReading).
void SaveBeforeElement(SbrDecoder* dec) {
  SbrReadState& read = dec->read;
  read.begun = true;
  read.decoded[0] = read.decoded[1] = false;
  read.conceal_before_second = false;
  read.saved_conceal = dec->conceal;
  read.saved_border_adjusted = dec->border_adjusted;
  std::memcpy(read.saved_env[0], dec->previous[0].env, sizeof(read.saved_env[0]));
  std::memcpy(read.saved_env[1], dec->previous[1].env, sizeof(read.saved_env[1]));
}

}  // namespace

void SbrUndoElementReading(SbrDecoder* dec) {
  const SbrReadState& read = dec->read;
  if (!read.begun) return;
  std::memcpy(dec->previous[0].env, read.saved_env[0], sizeof(dec->previous[0].env));
  std::memcpy(dec->previous[1].env, read.saved_env[1], sizeof(dec->previous[1].env));
  dec->conceal = read.saved_conceal;
  dec->border_adjusted = read.saved_border_adjusted;
}

bool SbrReadElement(AacBitReader* r, SbrDecoder* dec, bool pair, int channel) {
  SbrFrameData* f0 = &dec->frame[pair ? 0 : channel];
  SbrFrameData* f1 = &dec->frame[1];
  SbrPrevious* p0 = &dec->previous[pair ? 0 : channel];
  SbrPrevious* p1 = &dec->previous[1];
  const int n_q = dec->tables.n_q;
  SaveBeforeElement(dec);
  auto amp = [&](SbrFrameData* f) {
    f->amp_res = f->frame_class == kFixFix && f->num_env == 1 ? 0 : dec->header.amp_res;
  };
  if (Bits(r, 1)) Bits(r, pair ? 8 : 4);  // bs_data_extra: reserved bits
  if (!pair) {
    f0->coupling = 0;
    if (!SbrReadGrid(r, f0)) return false;
    amp(f0);
    {
      Cursor c(r);
      ReadDtdf(&c, f0);
      ReadInvf(&c, f0, n_q);
    }
    ReadEnvelope(r, dec, f0, p0, nullptr, false, 0);
    ReadNoiseOn<false>(r, dec, f0, p0);
    ReadHarmonics(r, dec, f0);
  } else {
    const bool coupling = Bits(r, 1) != 0;
    f0->coupling = coupling ? 1 : 0;
    f1->coupling = coupling ? 2 : 0;
    if (!SbrReadGrid(r, f0)) return false;
    if (coupling) {
      CopyGrid(*f0, f1);
    } else if (!SbrReadGrid(r, f1)) {
      return false;
    }
    amp(f0);
    amp(f1);
    {
      // At most 7 + 7 + 10 + 10 bits.
      Cursor c(r);
      ReadDtdf(&c, f0);
      ReadDtdf(&c, f1);
      ReadInvf(&c, f0, n_q);
      if (coupling) {
        for (int q = 0; q < n_q; ++q) f1->invf[q] = f0->invf[q];
      } else {
        ReadInvf(&c, f1, n_q);
      }
    }
    if (coupling) {
      ReadEnvelope(r, dec, f0, p0, p1, false, 0);
      ReadNoiseOn<false>(r, dec, f0, p0);
      ReadEnvelope(r, dec, f1, p1, p0, true, 1);
      ReadNoiseOn<true>(r, dec, f1, p1);
    } else {
      ReadEnvelope(r, dec, f0, p0, p1, false, 0);
      ReadEnvelope(r, dec, f1, p1, p0, false, 1);
      ReadNoiseOn<false>(r, dec, f0, p0);
      ReadNoiseOn<false>(r, dec, f1, p1);
    }
    ReadHarmonics(r, dec, f0);
    ReadHarmonics(r, dec, f1);
  }
  SkipExtendedData(r);
  return !r->overrun;
}

}  // namespace aac
