// Layered bit-sliced spectral data: per layer the side information of the bands it adds, then
// the bit-planes of its new lines, then further planes of earlier lines while bits remain.
#include <cpuid.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "codecs/aacdec/bitreader.h"
#include "codecs/bsac/bsac.h"
#include "codecs/bsac/internal/arith_decoder.h"
#include "codecs/bsac/internal/band_tops.h"
#include "codecs/bsac/internal/layers.h"
#include "codecs/bsac/internal/spectral_loop.h"
#include "codecs/bsac/model_tables.h"
#include "codecs/bsac/spectral_tables.h"

namespace bsac {

namespace {

inline constexpr int kSignProbability = 8192;
inline constexpr int kClampBelowBits = 14;
// A segment's buffer grows by doubling up to this size; a layer needing more fails the frame.
inline constexpr size_t kSegmentLimit = 8192;
inline constexpr size_t kSegmentTail = 3;  // zero bytes after each segment

struct LineState {
  uint32_t magnitude[kLongWindowLines];
  uint8_t negative[kLongWindowLines];
  uint8_t next_plane[kLongWindowLines];  // 0: every plane decoded
};

struct Decoding;
using PlanesFunction = bool (*)(Decoding* d, int group, int first, int end);
using LayerFunction = void (*)(Decoding* d, const BsacLayerRecord& l);

struct Decoding {
  PlanesFunction planes;
  LayerFunction layer;
  const BsacFrameHeader* h;
  const BsacLayerPlan* plan;
  aac::AacBitReader reader;
  BsacArithDecoder arith;
  int64_t available = 0;
  // The layer ends a segment: its spectral probabilities are clamped near its end.
  bool segmented = false;
  LineState line[kMaxChannels];
  // Per group and 32-line coding band, at least the highest plane still to decode of its
  // lines in either channel: bands with nothing left at a plane are passed over whole.
  uint8_t band_top[kMaxWindowGroups][kLongWindowLines / 32];
  BsacFrameSpectra* out;
  // Noise energies are coded as steps from the channel's running value, which the first
  // noise band sets from a raw start value.
  int noise_energy[kMaxChannels];
  bool noise_started[kMaxChannels];
  // Segmented layers: the segment being read and where each layer's first pass stopped.
  std::vector<uint8_t> segment;
  struct Saved {
    BsacArithDecoder arith;
    size_t position;
    int64_t available;
  } saved[kMaxLayers];
  // Lines [0, written_lines) of the first written_channels channels may hold a frame's values;
  // the rest are 0 (no frame writes a line past its last group's last band).
  int written_channels = 0;
  int written_lines = 0;
};

// The arithmetic decoder and its reader in locals through a layer's side information: the
// stores of the decoded values would otherwise make every decode reload and store them.
class SymbolCoder {
 public:
  explicit SymbolCoder(const Decoding& d) : reader_(d.reader), arith_(d.arith), available_(d.available) {}
  void Store(Decoding* d) const {
    d->reader = reader_;
    d->arith = arith_;
    d->available = available_;
  }
  [[gnu::always_inline]] int Symbol(const CumulativeModel& m) {
    int symbol = 0;
    available_ -= BsacArithDecodeSymbol(m.freq, &symbol, &reader_, &arith_);
    return symbol;
  }
  [[gnu::always_inline]] int Symbol(const WideModel& m) { return Symbol(m.model); }
  int Raw(int bits) {
    int v = 0;
    for (int i = 0; i < bits; ++i) {
      int r = BsacArithDecodeBit(kSignProbability, &reader_, &arith_);
      available_ -= r >> 1;
      v = (v << 1) | (r & 1);
    }
    return v;
  }

 private:
  aac::AacBitReader reader_;
  BsacArithDecoder arith_;
  int64_t available_;
};

// The models by index, looked up once rather than called for every symbol.
struct ModelsByIndex {
  WideModel cband_si[kCbandSiFirstBandModel + 1];
  WideModel scalefactor[8];
  CumulativeModel ms_used = MsUsedModel(), stereo_info = StereoInfoModel(), noise_flag = NoiseFlagModel(),
                  noise_mode = NoiseModeModel();
  ModelsByIndex() {
    for (int m = 0; m <= kCbandSiFirstBandModel; ++m) cband_si[m] = WideModel(CbandSiModel(m));
    for (int m = 0; m < 8; ++m) scalefactor[m] = WideModel(ScalefactorModel(m));
  }
};
const ModelsByIndex kModels;

// The lines of a group's last, partial band.
[[gnu::noinline]] void FillLines(uint8_t* next_plane, int top, int count) {
  std::memset(next_plane, top, static_cast<size_t>(count));
}

// Odd codes are negative: 0, -1, 1, -2, 2, ...
int Unfold(int v) { return v & 1 ? -(v + 1) / 2 : v / 2; }

// The side information of a layer's new coding bands and scale-factor bands, through either
// coder: the decoder's own form (SymbolCoder) or the plane loop's (PlaneCoder).
template <typename Coder>
[[gnu::always_inline]] inline void DecodeSideInfoBody(Decoding* d, const BsacLayerRecord& l, Coder& coder) {
  const BsacFrameHeader& h = *d->h;
  const BsacGroupLayout& g = d->plan->group[l.group];
  for (int ch = 0; ch < h.channels; ++ch) {
    const CbandSiType& type = kCbandSiTypes[h.channel[ch].cband_si_type];
    for (int k = l.cband_start; k < l.cband_end; ++k) {
      bool first = k == 0;
      int v = coder.Symbol(kModels.cband_si[first ? kCbandSiFirstBandModel : type.other_model]);
      v = std::min(v, static_cast<int>(first ? type.largest_first : type.largest_other));
      d->out->channel[ch].cband_si[l.group][k] = static_cast<uint8_t>(v);
      int top = v ? CbandSiTopPlane(v) : 0;
      int end = std::min(32 * k + 32, g.lines);
      uint8_t* next_plane = d->line[ch].next_plane + g.offset + 32 * k;
      // A whole band (nearly every one) as a fill of known size, done inline: a call would
      // have the coder's state saved around it.
      if (end == 32 * k + 32)
        std::memset(next_plane, top, 32);
      else if (end > 32 * k)
        FillLines(next_plane, top, end - 32 * k);
      d->band_top[l.group][k] = std::max(d->band_top[l.group][k], static_cast<uint8_t>(top));
    }
  }
  for (int b = l.sfb_start; b < l.sfb_end; ++b) {
    if (h.channels == 2 && h.ms_mask_present == 1)
      d->out->ms_used[l.group][b] = static_cast<uint8_t>(coder.Symbol(kModels.ms_used));
    if (h.channels == 2 && h.ms_mask_present == 3)
      d->out->stereo_info[l.group][b] = static_cast<uint8_t>(coder.Symbol(kModels.stereo_info));
    bool intensity = h.channels == 2 && d->out->stereo_info[l.group][b] >= 2;
    uint8_t noise[kMaxChannels] = {};
    if (h.pns_data_present && b >= h.pns_start_sfb) {
      for (int ch = 0; ch < h.channels; ++ch)
        if (!(ch == 1 && intensity)) noise[ch] = static_cast<uint8_t>(coder.Symbol(kModels.noise_flag));
      for (int ch = 0; ch < h.channels; ++ch) d->out->noise[ch][l.group][b] = noise[ch];
      if (h.channels == 2 && h.ms_mask_present == 3 && noise[0] && noise[1])
        d->out->noise_correlated[l.group][b] = coder.Symbol(kModels.noise_mode) != 0;
    }
    for (int ch = 0; ch < h.channels; ++ch) {
      const BsacChannelHeader& c = h.channel[ch];
      int16_t& sf = d->out->channel[ch].scalefactor[l.group][b];
      if (noise[ch]) {
        if (!d->noise_started[ch]) {
          d->noise_energy[ch] = coder.Raw(kNoiseStartBits) - kNoiseStartOffset;
          d->noise_started[ch] = true;
        }
        d->noise_energy[ch] += Unfold(coder.Symbol(kModels.scalefactor[kNoiseEnergyModel]));
        sf = static_cast<int16_t>(d->noise_energy[ch]);
        continue;
      }
      int model = l.enhancement ? c.enh_scf_model : c.base_scf_model;
      int v = model ? coder.Symbol(kModels.scalefactor[model]) : 0;
      if (ch == 1 && intensity)
        sf = static_cast<int16_t>(Unfold(v));
      else
        sf = static_cast<int16_t>(c.max_scalefactor - v);
    }
  }
}

// Group context positions by the line's place in its 4-line group, the current-plane bits of
// the group's four lines and whether their higher bits are nonzero (both first line in bit 3):
// the earlier lines' bits and the other lines' flags picked out once here, not for every bit.
// A second half, kPreviousOne places on, holds the positions with the previous line's bit set:
// both are read at one index.
struct GroupContextTable {
  static constexpr int kPreviousOne = 4;
  uint8_t at[2 * kPreviousOne][16][16];
  GroupContextTable() {
    for (int place = 0; place < 4; ++place)
      for (int current = 0; current < 16; ++current)
        for (int significant = 0; significant < 16; ++significant) {
          int earlier = place ? current >> (4 - place) : 0;
          int before = place ? significant >> (4 - place) : 0;
          int after = significant & ((1 << (3 - place)) - 1);
          at[place][current][significant] = kGroupContextPosition[place][earlier][(before << (3 - place)) | after];
        }
    // The previous line's place in the nibble (none before the group's first line).
    for (int place = 0; place < 4; ++place)
      for (int current = 0; current < 16; ++current)
        std::memcpy(at[kPreviousOne + place][current], at[place][current | ((16 >> place) & 15)], 16);
  }
};
const GroupContextTable kGroupContext;

// The four lines' bits at a plane (bit 0) or whether anything stands above it, as a nibble
// (the first line in bit 3). Two lines a 64-bit word: magnitudes stay below 2^15, so that
// adding 2^31 - 2^plane to a line carries into its top bit exactly when it reaches 2^plane,
// and never into the other line's half.
[[gnu::always_inline]] inline void GroupWords(const uint32_t* group, uint64_t* w01, uint64_t* w23) {
  std::memcpy(w01, group, 8);  // little-endian: line 0 in the low half
  std::memcpy(w23, group + 2, 8);
}
[[gnu::always_inline]] inline int GroupBits(const uint32_t* group, int plane) {
  uint64_t w01, w23;
  GroupWords(group, &w01, &w23);
  constexpr uint64_t kLows = 0x0000000100000001ull;
  const uint64_t b01 = (w01 >> plane) & kLows, b23 = (w23 >> plane) & kLows;
  return static_cast<int>(((b01 << 3) | (b01 >> 30) | (b23 << 1) | (b23 >> 32)) & 0xF);
}
[[gnu::always_inline]] inline int GroupSignificance(const uint32_t* group, int plane) {
  static_assert(kMaxCbandSi - 7 <= 15, "magnitudes below 2^15");
  uint64_t w01, w23;
  GroupWords(group, &w01, &w23);
  constexpr uint64_t kTops = 0x8000000080000000ull;
  const uint64_t reach = (0x80000000ull - (uint64_t{1} << plane)) * 0x100000001ull;
  const uint64_t s01 = (w01 + reach) & kTops, s23 = (w23 + reach) & kTops;
  return static_cast<int>(((s01 >> 28) | (s01 >> 61) | (s23 >> 30) | (s23 >> 63)) & 0xF);
}

// The coder's state in locals for the plane loop, carried normalised: the doublings a decode
// costs are applied as it ends (its outcomes' shifts are worked out beside the compare that
// picks one), so that the next decode's split waits on no shift. The decoder's own form
// defers them to the next decode; Start and Finish convert.
//
// The value is held above the stream's next 32 bits in one 64-bit word: a decode's doublings
// are one shift of that word, with no new bits to fetch and merge on the way to the next
// decode. At least 15 of those bits are always the stream's (a decode takes at most 14 and a
// sign one more): the word is topped up from the frame only when more than 17 have been
// taken since, as is the check for the layer's end. The range is held four times over, so
// that a normalised range has its top bit set and its doublings are a plain leading-zero
// count; only its bits from 2^16 up (2^14 of the range) are ever read.
//
// A line's first 1 bit is followed by its sign (even odds): both outcomes of the bit, the
// sign included, are worked out before the bit is known and one is picked without a branch,
// as neither is predictable.
class PlaneCoder {
 public:
  static_assert(kSignProbability == 1 << 13, "the sign's split is half the window");

  static PlaneCoder Start(aac::AacBitReader* reader, const BsacArithDecoder& a, int64_t available) {
    PlaneCoder c;
    c.reader_ = reader;
    // The decode that left the shift paid for its bits. value < range keeps value << s
    // inside 32 bits, as the decoder's own shift does; s may be up to 30 here only.
    const int s = a.pending_shift;
    c.end_ = available + s;
    c.Load();
    const uint64_t word = c.word_;
    const uint32_t value = (a.value << s) | static_cast<uint32_t>((word >> 1) >> (63 - s));
    c.limit_ = s;  // s bits taken
    c.room_ = 0;
    // The stream's 32 bits after those s are mostly in the word loaded already.
    uint64_t after;
    if (__builtin_expect(s <= kValid - 32, 1)) {
      c.Advance();
      after = word << s;
    } else {
      c.Reload();
      after = c.word_;
    }
    c.ahead_ = (uint64_t{value} << 32) | (after >> 32);
    c.range_ = uint64_t{a.range << s} << 2;
    c.shift_ = s;
    return c;
  }

  // Field by field from registers: a copy of the whole would be made through a temporary in
  // memory, read in 16-byte pieces right after its 8-byte stores (which wait for them).
  [[gnu::always_inline]] void CopyTo(PlaneCoder* to) const {
    to->reader_ = reader_;
    to->word_ = word_;
    to->end_ = end_;
    to->limit_ = limit_;
    to->room_ = room_;
    to->ahead_ = ahead_;
    to->range_ = range_;
    to->shift_ = shift_;
  }

  // The layer's bits left: negative once more were taken than it has.
  int64_t Available() const { return end_ - (limit_ - room_); }

  // Before each decode: false once the layer's bits are spent, else the stream bits below
  // the value topped up as needed. One compare on the common path.
  [[gnu::always_inline]] bool Ready() {
    if (__builtin_expect(room_ <= 0, 0)) {
      if (limit_ - room_ >= end_) return false;
      Reload();
      ahead_ = (ahead_ & ~uint64_t{0xFFFFFFFF}) | (word_ >> 32);
    }
    return true;
  }

  // Back to the deferred form: the bits the last decode took (or the loop started with) are
  // given back. They are the value's low bits: a sign's split, a multiple of 2^14, leaves
  // them alone, as a sign takes at most 14 bits (the 1 before it at most 13: its range is
  // r x (16384 - p0) with p0 at most 16382, the tables' 16128 or the clamp near a segment's
  // end, which applies only with fewer than 14 bits left). The range's low bits are not read.
  void Finish(BsacArithDecoder* a, int64_t* available) const {
    reader_->pos += static_cast<size_t>(limit_ - room_ - shift_);
    reader_->overrun = reader_->overrun || reader_->pos > reader_->size * 8;
    *a = {static_cast<uint32_t>(ahead_ >> 32) >> shift_, static_cast<uint32_t>(range_ >> 2) >> shift_, shift_};
    *available = Available();
  }

  // The bit at probability p0 of a 0 and, for a line's first bit (kFirst) when it is 1, the
  // sign after it (returned in bit 1). With kPickNext, *next_p0 is also replaced by if_one when
  // the bit is 1, on the bit's own compare: the next line's probability waits on no value made
  // of the bit. After Ready().
  template <bool kFirst, bool kPickNext = false>
  [[gnu::always_inline]] uint32_t Decode(uint32_t p0, uint32_t* next_p0 = nullptr, uint32_t if_one = 0) {
    const uint64_t a = ahead_;
    const uint32_t r = static_cast<uint32_t>(range_ >> 16);
    // Both outcomes' ranges at once: r x (16384 - p0) = (r << 14) - r x p0.
    const uint32_t split = r * p0;
    const uint32_t range1 = r * (kProbabilityOne - p0);
    const uint64_t split_ahead = uint64_t{split} << 32;
    const uint32_t bit = a >= split_ahead;
    // A 0: the range's doublings to the top bit, the value's two fewer.
    const int z0 = __builtin_clz(split);
    const uint32_t range0 = split << z0;
    const uint64_t ahead0 = a << (z0 - 2);
    const int z1 = __builtin_clz(range1);
    const uint32_t range1n = range1 << z1;
    const uint64_t less = a - split_ahead;
    uint64_t ahead1;
    uint32_t sign = 0;
    if constexpr (kFirst) {
      // A 1 and its sign, worked out one doubling on: the sign's split is half of range1n's
      // window, and either outcome leaves that range, always one doubling short. Doubled, the
      // split is the window itself. Its range is range1n's bits that are read.
      const uint64_t ahead1x = less << (z1 - 1);
      const uint64_t doubled_split = uint64_t{range1n >> 16} << 46;
      sign = ahead1x >= doubled_split;
      ahead1 = ahead1x;
      PickIfAtLeast(ahead1x, doubled_split, &ahead1, ahead1x - doubled_split);
    } else {
      ahead1 = less << (z1 - 2);
    }
    // The bit's outcome on one compare.
    uint32_t next = static_cast<uint32_t>(z0 - 2);
    uint64_t ahead_next = ahead0;
    uint32_t range_next = range0;
    const uint32_t next1 = static_cast<uint32_t>(z1 - 2) + (kFirst ? 1 : 0);
    if constexpr (kPickNext)
      PickIfAtLeast(a, split_ahead, &ahead_next, ahead1, &range_next, range1n, &next, next1, next_p0, if_one);
    else
      PickIfAtLeast(a, split_ahead, &ahead_next, ahead1, &range_next, range1n, &next, next1);
    ahead_ = ahead_next;
    range_ = range_next;
    room_ -= static_cast<int>(next);
    shift_ = static_cast<int>(next);
    return bit | (sign & bit) << 1;
  }

  // Side information: symbols of the arithmetic models, each decoded whatever bits the layer
  // has left (as in the decoder's own form), the word topped up before each as needed.
  [[gnu::always_inline]] int Symbol(const CumulativeModel& m) {
    TopUp();
    const uint32_t value = static_cast<uint32_t>(ahead_ >> 32), r = static_cast<uint32_t>(range_ >> 16);
    int k = 0;
    while (m.freq[k] * r > value) ++k;  // the table's final 0 ends the search
    Take(m.freq[k] * r, k ? m.freq[k - 1] * r : kProbabilityOne * r);
    return k;
  }
  [[gnu::target("avx2,popcnt")]] int Symbol(const WideModel& m) {
    TopUp();
    const uint32_t r = static_cast<uint32_t>(range_ >> 16);
    const int symbol = WideModelSymbolAvx2(m, r, static_cast<uint32_t>(ahead_ >> 32));
    Take(static_cast<uint32_t>(m.entry[symbol + 1]) * r, static_cast<uint32_t>(m.entry[symbol]) * r);
    return symbol;
  }
  // Bits at even odds, the first the most significant.
  [[gnu::always_inline]] int Raw(int bits) {
    int v = 0;
    for (int i = 0; i < bits; ++i) {
      TopUp();
      v = (v << 1) | static_cast<int>(Decode<false>(kSignProbability));
    }
    return v;
  }

  // Selects without a branch, which the compiler does not always keep to: the outcomes are as
  // likely as not.
  [[gnu::always_inline]] static uint32_t Pick(uint32_t condition, uint32_t if_true, uint32_t if_false) {
#if defined(__x86_64__)
    asm("test %[c], %[c]\n\tcmovne %[t], %[f]" : [f] "+r"(if_false) : [t] "r"(if_true), [c] "r"(condition) : "cc");
    return if_false;
#else
    return if_false ^ ((if_true ^ if_false) & (0u - condition));
#endif
  }

 private:
  // Stream bits a word holds at any position; they are topped up before fewer than 15 lie
  // below the value (at most 15 taken since a decode starts).
  static constexpr int kValid = 57;
  static constexpr int kTopUpAfter = 32 - 15 + 1;
  static_assert(kTopUpAfter + 32 <= kValid + 32, "the stream's next 32 bits are in the word");

  [[gnu::always_inline]] void TopUp() {
    if (__builtin_expect(room_ <= 0, 0)) {
      Reload();
      ahead_ = (ahead_ & ~uint64_t{0xFFFFFFFF}) | (word_ >> 32);
    }
  }
  // The value's interval [low, high) taken and normalised: a symbol takes at most 14 bits
  // (its interval is at least the range's 2^14th part), which are below the value.
  [[gnu::always_inline]] void Take(uint32_t low, uint32_t high) {
    const uint32_t range = high - low;
    if (__builtin_expect(range == 0, 0)) return Restart();
    const int s = std::max(__builtin_clz(range) - 2, 0);
    ahead_ = (ahead_ - (uint64_t{low} << 32)) << s;
    range_ = uint64_t{range << s} << 2;
    room_ -= s;
    shift_ = s;
  }
  // Only a model with an empty symbol leaves no range (none here has one): the code starts
  // afresh on the next 30 bits, as in the decoder's own form. Inline, as is every step of the
  // coder: a call on the coder would keep its state in memory through the side information.
  [[gnu::always_inline]] void Restart() {
    const uint64_t next = reader_->overrun ? 0 : aac::BitReaderWordAt(reader_->data, reader_->size,
                                                                       reader_->pos + static_cast<size_t>(limit_ - room_));
    room_ -= 30;
    Reload();
    ahead_ = (next >> 34 << 32) | (word_ >> 32);
    range_ = uint64_t{1} << 32;
    shift_ = 30;
  }

  [[gnu::always_inline]] void Load() {
    // A reader already past its end gives zeros.
    word_ = reader_->overrun ? 0 : aac::BitReaderWordAt(reader_->data, reader_->size, reader_->pos);
  }
  // The word moved on to where the bits taken end.
  [[gnu::always_inline]] void Reload() {
    Advance();
    Load();
  }
  // The reader's position moved on to where the bits taken end, and the next top-up set.
  [[gnu::always_inline]] void Advance() {
    const int used = limit_ - room_;
    reader_->pos += static_cast<size_t>(used);
    end_ -= used;
    room_ = limit_ = end_ < kTopUpAfter ? static_cast<int>(std::max<int64_t>(end_, 0)) : kTopUpAfter;
  }
  // Where a >= b, the values are replaced.
  [[gnu::always_inline]] static void PickIfAtLeast(uint64_t a, uint64_t b, uint64_t* w, uint64_t w1) {
#if defined(__x86_64__)
    asm("cmp %[b], %[a]\n\tcmovae %[w1], %[w]" : [w] "+r"(*w) : [a] "r"(a), [b] "r"(b), [w1] "r"(w1) : "cc");
#else
    const uint64_t m = 0ull - (a >= b);
    *w ^= (w1 ^ *w) & m;
#endif
  }
  [[gnu::always_inline]] static void PickIfAtLeast(uint64_t a, uint64_t b, uint64_t* w, uint64_t w1, uint32_t* x,
                                                   uint32_t x1, uint32_t* y, uint32_t y1) {
#if defined(__x86_64__)
    asm("cmp %[b], %[a]\n\tcmovae %[w1], %[w]\n\tcmovae %[x1], %[x]\n\tcmovae %[y1], %[y]"
        : [w] "+r"(*w), [x] "+r"(*x), [y] "+r"(*y)
        : [a] "r"(a), [b] "r"(b), [w1] "r"(w1), [x1] "r"(x1), [y1] "r"(y1)
        : "cc");
#else
    const uint64_t m = 0ull - (a >= b);
    *w ^= (w1 ^ *w) & m;
    *x ^= (x1 ^ *x) & static_cast<uint32_t>(m);
    *y ^= (y1 ^ *y) & static_cast<uint32_t>(m);
#endif
  }

  [[gnu::always_inline]] static void PickIfAtLeast(uint64_t a, uint64_t b, uint64_t* w, uint64_t w1, uint32_t* x,
                                                   uint32_t x1, uint32_t* y, uint32_t y1, uint32_t* z,
                                                   uint32_t z1) {
#if defined(__x86_64__)
    asm("cmp %[b], %[a]\n\tcmovae %[w1], %[w]\n\tcmovae %[x1], %[x]\n\tcmovae %[y1], %[y]\n\tcmovae %[z1], %[z]"
        : [w] "+r"(*w), [x] "+r"(*x), [y] "+r"(*y), [z] "+r"(*z)
        : [a] "r"(a), [b] "r"(b), [w1] "r"(w1), [x1] "r"(x1), [y1] "r"(y1), [z1] "r"(z1)
        : "cc");
#else
    PickIfAtLeast(a, b, w, w1, x, x1, y, y1);
    *z = a >= b ? z1 : *z;
#endif
  }

  aac::AacBitReader* reader_ = nullptr;
  uint64_t word_ = 0;   // the frame's bits from the reader's position
  int64_t end_ = 0;     // the layer's end, in bits from the word's start
  int limit_ = 0;       // the lesser of end_ and where the word is topped up
  int room_ = 0;        // limit_ less the bits taken from the word
  uint64_t ahead_ = 0;  // the value above the stream's next 32 bits
  uint64_t range_ = 0;  // x 4; 2^32 only as a fresh code starts
  int shift_ = 0;       // the bits the last decode took
};

// The probability rows of a coding band at one plane, by cband_si and the planes below its
// MSB plane, resolved once. The MSB plane has no rows for nonzero higher bits: the zero row
// stands in, as it is looked up but its entry not used (no line has higher bits there). Its
// rows take no significance either, and none is found: no bit lies above a band's MSB plane.
struct PlaneRows {
  const uint16_t* zero;
  const uint16_t* nonzero;
  uint32_t last;
};
inline constexpr int kMaxTopPlane = kMaxCbandSi - 7;
struct PlaneRowsTable {
  PlaneRows at[kMaxCbandSi + 1][kMaxTopPlane];
  PlaneRowsTable() : at{} {
    for (int cband_si = 1; cband_si <= kMaxCbandSi; ++cband_si)
      for (int below = 0; below < CbandSiTopPlane(cband_si); ++below) {
        const SpectralPlaneRows rows = SpectralRowsAt(cband_si, below);
        at[cband_si][below] = rows.msb ? PlaneRows{rows.zero, rows.zero, 0}
                                       : PlaneRows{rows.zero, rows.nonzero, static_cast<uint32_t>(rows.last)};
      }
  }
};
const PlaneRowsTable kPlaneRows;

// A channel's lines in a band being decoded at one plane, in two values so that the loop
// holds them in registers: the rows, read through the table, and the channel's line state,
// indexed by the line's place in the frame.
struct PlaneChannel {
  const PlaneRows* rows;
  LineState* line;
};

// The first line in [from, to) that either channel (the same one twice for one) still has to
// decode at this plane (to stands for none found in the whole 8-line words). A layer that
// resumes a band stopped part way would otherwise visit every line already done, one at a
// time; here 8 lines a compare (bytes equal to the plane found as zero bytes of the
// difference, the lowest one exactly).
[[gnu::always_inline]] inline int FirstPending(const uint8_t* a, const uint8_t* b, int plane, int from, int to) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t want = kOnes * static_cast<uint8_t>(plane);
  auto at = [&](const uint8_t* next_plane, int i) {
    uint64_t word;
    std::memcpy(&word, next_plane + i, 8);
    uint64_t x = word ^ want;
    return (x - kOnes) & ~x & (kOnes << 7);
  };
  int i = from;
  for (; i + 8 <= to; i += 8) {
    uint64_t found = at(a, i) | at(b, i);
    if (found) return i + (__builtin_ctzll(found) >> 3);  // little-endian: the lowest address first
  }
  return i;
}

// The end of the run of whole 8-line words from `start`, and then of one 4-line word, in which
// both channels (the same one twice for one) have every line pending at this plane.
[[gnu::always_inline]] inline int PendingRunEnd(const uint8_t* a, const uint8_t* b, int plane, int start, int to) {
  const uint64_t want = 0x0101010101010101ull * static_cast<uint8_t>(plane);
  int i = start;
  for (; i + 8 <= to; i += 8) {
    uint64_t wa, wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if ((wa ^ want) | (wb ^ want)) break;
  }
  // Bands and layers end on 4-line bounds: a last group (or the first of a word not all pending)
  // that is pending whole goes with the run, not line by line.
  if (i + 4 <= to) {
    uint32_t wa, wb;
    std::memcpy(&wa, a + i, 4);
    std::memcpy(&wb, b + i, 4);
    if (!((wa ^ static_cast<uint32_t>(want)) | (wb ^ static_cast<uint32_t>(want)))) i += 4;
  }
  return i;
}

// One band's lines [start, to) of a group at one plane, in one channel or two (the first
// channel's bit of a line before the second's).
struct BandPlane {
  PlaneChannel channel[kMaxChannels];
  int start, to, plane;
  int offset;  // the group's first line
};

// A probability as a segmented layer's coder takes it: near a segment's end no symbol may cost
// more than the bits left.
template <bool kSegmented>
[[gnu::always_inline]] inline uint32_t ClampNearEnd(const PlaneCoder& coder, uint32_t p0) {
  if (kSegmented && coder.Available() < kClampBelowBits) {
    const int edge = kProbabilityOne >> coder.Available();
    return static_cast<uint32_t>(std::clamp(static_cast<int>(p0), edge, kProbabilityOne - edge));
  }
  return p0;
}

// Whole 4-line groups [i, end) at a plane with every line pending in each channel (i and end
// multiples of 4; the first channel's bit of a line before the second's): a line's place in
// its group is known where its code is built, so that a group's first line needs one
// probability and each other takes its own from the channel's line before, which looks up
// both for either outcome of its bit (refinements included) and picks one on its decode's
// compare. Returns where it stopped: *whole is cleared there once the layer's bits are spent.
// A group's next planes are written as one word once all its lines are decoded (nothing here
// reads them): four byte stores cost the loop more instructions and a register for the plane.
template <int kChannels, bool kSegmented>
[[gnu::always_inline]] inline int WholeGroups(PlaneCoder& coder, const PlaneChannel* channels, int plane, int i,
                                              int end, bool* whole) {
  const uint8_t* const at = kGroupContext.at[0][0];
  const int below = plane - 1;
  auto clamped = [&](uint32_t p0) __attribute__((always_inline)) { return ClampNearEnd<kSegmented>(coder, p0); };
  // A channel's group context (see BandLinesBody), the previous line's bit at its place in
  // it, and the probability of a 0 for its next line if that has no higher bits.
  struct Context {
    uint32_t context, previous, p0;
  };
  Context ctx[kChannels];
  // The channels and the rows of lines with no higher bits in locals: the line stores could
  // change them in memory as far as the compiler knows.
  const uint16_t* zero[kChannels];
  PlaneChannel channel[kChannels];
  for (int ch = 0; ch < kChannels; ++ch) {
    channel[ch] = channels[ch];
    zero[ch] = channel[ch].rows->zero;
  }
  for (; i < end; i += 4) {
    for (int ch = 0; ch < kChannels; ++ch) {
      // No bit of the group at this plane yet.
      ctx[ch].context = static_cast<uint32_t>(GroupSignificance(channel[ch].line->magnitude + i, plane));
      ctx[ch].previous = 0;
      ctx[ch].p0 = zero[ch][at[ctx[ch].context]];
    }
    auto line = [&]<int kPlace, int kChannel>() __attribute__((always_inline)) {
      if (!coder.Ready()) return false;
      const PlaneChannel& c = channel[kChannel];
      Context& q = ctx[kChannel];
      const int k = i + kPlace;
      const uint32_t before = c.line->magnitude[k];
      uint32_t next_p0 = 0, next_if_one = 0;
      const uint32_t next_context = (q.context | q.previous) + 256;
      if constexpr (kPlace != 3) {
        next_p0 = zero[kChannel][at[next_context]];
        next_if_one = zero[kChannel][at[GroupContextTable::kPreviousOne * 256 + next_context]];
      }
      uint32_t bit;
      if (__builtin_expect(before == 0, 1)) {
        const uint32_t decoded = coder.Decode<true, kPlace != 3>(clamped(q.p0), &next_p0, next_if_one);
        bit = decoded & 1;
        c.line->magnitude[k] = bit << below;
        c.line->negative[k] = static_cast<uint8_t>(decoded >> 1);
      } else {
        const uint32_t index = (before >> plane) - 1;
        const uint32_t last = c.rows->last;
        bit = coder.Decode<false, kPlace != 3>(clamped(c.rows->nonzero[index < last ? index : last]), &next_p0,
                                               next_if_one);
        c.line->magnitude[k] = before | bit << below;
      }
      q.p0 = next_p0;
      q.context = next_context;
      q.previous = (bit << 7) >> kPlace;
      return true;
    };
    // The group's lines in decoding order; on a stop, how many were decoded.
    int decoded = 0;
    const bool all = [&]<int... kLines>(std::integer_sequence<int, kLines...>) __attribute__((always_inline)) {
      return ((line.template operator()<kLines / kChannels, kLines % kChannels>() && (++decoded, true)) && ...);
    }(std::make_integer_sequence<int, 4 * kChannels>());
    if (__builtin_expect(!all, 0)) {
      for (int n = 0; n < decoded; ++n)
        channel[n % kChannels].line->next_plane[i + n / kChannels] = static_cast<uint8_t>(below);
      *whole = false;
      return i;
    }
    const uint32_t planes = 0x01010101u * static_cast<uint8_t>(below);
    for (int ch = 0; ch < kChannels; ++ch) std::memcpy(channel[ch].line->next_plane + i, &planes, 4);
  }
  return i;
}

// Decodes a band's lines at a plane; false once the layer's bits are spent. A function of its
// own, so that the coder's state and the channels' rows stay in registers through the loop.
template <int kChannels, bool kSegmented>
[[gnu::always_inline]] inline bool BandLinesBody(PlaneCoder* coder_state, const BandPlane& band) {
  PlaneCoder coder = *coder_state;
  // Lines by their place in the frame's lines (groups start at multiples of 4).
  const int plane = band.plane, start = band.offset + band.start, to = band.offset + band.to;
  // A channel's context within the current 4-line group: the significance of its lines
  // (fixed through the plane), the bits at this plane of the lines before the previous
  // one, and the previous line's bit. The previous bit is kept apart so that both
  // probabilities it could choose are looked up before it is decoded: only a select
  // waits for it, not two table loads and the store and reload of its line.
  struct Quad {
    // The line's place x 256 + the earlier lines' bits x 16 + the significance: the index
    // into the group context table, moved on a place after each line.
    uint32_t context = 0;
    uint32_t previous = 0;  // the previous line's bit, already at its place in the context
  };
  // The context as line i's group starts, or as the loop starts part way through one: lines
  // before i in the group were decoded earlier, if at all, and their bits are in memory.
  auto group_start = [&](const PlaneChannel& c, Quad& q, int i) __attribute__((always_inline)) {
    const uint32_t* quad = c.line->magnitude + (i & ~3);
    q.context = static_cast<uint32_t>(i & 3) << 8 |
                (static_cast<uint32_t>(GroupBits(quad, plane - 1)) & ((0xF0u >> (i & 3)) & 0xF)) << 4 |
                static_cast<uint32_t>(GroupSignificance(quad, plane));
    q.previous = 0;
  };
  // With one channel a line's bit decides the next line's probability when both are in one
  // group: both of that line's significance probabilities are looked up beforehand and the
  // decode's own compare picks one, so that the next decode waits on no value made of the bit.
  struct Ahead {
    uint32_t p0 = 0;
    bool valid = false;
  };
  const uint8_t* const at = kGroupContext.at[0][0];
  // One line's bit at this plane in one channel; false once the layer's bits are spent.
  // `checked`: the line may already be done at this plane (outside the run found pending).
  auto line_bit = [&](const PlaneChannel& c, Quad& q, int i, Ahead& ahead, auto checked)
                      __attribute__((always_inline)) {
    uint32_t* mag = c.line->magnitude;
    uint8_t* negative = c.line->negative;
    uint8_t* next_plane = c.line->next_plane;
    const int place = i & 3;
    if (place == 0) group_start(c, q, i);
    if (decltype(checked)::value && next_plane[i] != plane) {
      q.context = (q.context | q.previous) + 256;
      q.previous = (((mag[i] >> (plane - 1)) & 1) << 7) >> place;
      ahead.valid = false;
      return true;
    }
    if (!coder.Ready()) return false;
    // Bits below this plane are still 0: a line with none above it has no bit yet at all.
    const uint32_t before = mag[i];
    auto clamped = [&](uint32_t p0) __attribute__((always_inline)) { return ClampNearEnd<kSegmented>(coder, p0); };
    uint32_t bit;
    // Most bits decoded are lines' first (at low rates nearly all): those take their own path,
    // a sign after a 1, the others their refinement probability and no sign.
    if (__builtin_expect(before == 0, 1)) {
      const uint16_t* zero = c.rows->zero;
      uint32_t p0;
      if (kChannels == 1 && ahead.valid) {
        p0 = ahead.p0;
      } else {
        // Both probabilities looked up, the line's own picked without a branch.
        const uint32_t if_zero = zero[at[q.context]];
        const uint32_t if_one = zero[at[GroupContextTable::kPreviousOne * 256 + q.context]];
        p0 = PlaneCoder::Pick(q.previous, if_one, if_zero);
      }
      uint32_t decoded;
      if constexpr (kChannels == 1) {
        // The next line's probabilities with this line's bit 0 and 1 (a group's first line
        // depends on no bit of the group before); a line with higher bits takes neither.
        uint32_t next_p0 = 0, next_if_one = 0;
        if (place != 3) {
          const uint32_t context = (q.context | q.previous) + 256;
          next_p0 = zero[at[context]];
          next_if_one = zero[at[GroupContextTable::kPreviousOne * 256 + context]];
        }
        decoded = coder.Decode<true, true>(clamped(p0), &next_p0, next_if_one);
        ahead = {next_p0, place != 3};
      } else {
        decoded = coder.Decode<true>(clamped(p0));
      }
      bit = decoded & 1;
      mag[i] = bit << (plane - 1);
      negative[i] = static_cast<uint8_t>(decoded >> 1);
    } else {
      const uint32_t index = (before >> plane) - 1;
      const uint32_t last = c.rows->last;
      bit = coder.Decode<false>(clamped(c.rows->nonzero[index < last ? index : last]));
      // The line's bits below this plane are still 0.
      mag[i] = before | bit << (plane - 1);
      ahead.valid = false;
    }
    next_plane[i] = static_cast<uint8_t>(plane - 1);
    q.context = (q.context | q.previous) + 256;
    // The line's place in the context, where its bit goes for the next line.
    q.previous = (bit << 7) >> place;
    return true;
  };
  bool whole = true;
  const PlaneChannel c0 = band.channel[0];
  Quad q0;
  Ahead a0;
  // Lines from the start that every channel has pending at this plane (nearly always all of
  // them) are decoded without looking at their next plane; the rest line by line.
  const PlaneChannel c1 = band.channel[kChannels - 1];
  const int run_end = PendingRunEnd(c0.line->next_plane, c1.line->next_plane, plane, start, to);
  constexpr std::false_type kUnchecked;
  constexpr std::true_type kChecked;
  if constexpr (kChannels == 1) {
    if (start & 3) group_start(c0, q0, start);
    int i = start;
    for (; i < run_end && (i & 3) && whole; ++i) whole = line_bit(c0, q0, i, a0, kUnchecked);
    if (whole && i + 4 <= run_end) {
      i = WholeGroups<1, kSegmented>(coder, &c0, plane, i, run_end & ~3, &whole);
      a0.valid = false;  // a group's first line takes no probability ahead
    }
    for (; i < run_end && whole; ++i) whole = line_bit(c0, q0, i, a0, kUnchecked);
    for (; i < to && whole; ++i) whole = line_bit(c0, q0, i, a0, kChecked);
  } else {
    Quad q1;
    Ahead a1;
    if (start & 3) group_start(c0, q0, start), group_start(c1, q1, start);
    int i = start;
    for (; i < run_end && (i & 3) && whole; ++i)
      whole = line_bit(c0, q0, i, a0, kUnchecked) && line_bit(c1, q1, i, a1, kUnchecked);
    // The channels from locals, not the caller's band: the loop's byte stores could change that.
    const PlaneChannel both[2] = {c0, c1};
    if (whole && i + 4 <= run_end) i = WholeGroups<2, kSegmented>(coder, both, plane, i, run_end & ~3, &whole);
    for (; i < run_end && whole; ++i)
      whole = line_bit(c0, q0, i, a0, kUnchecked) && line_bit(c1, q1, i, a1, kUnchecked);
    for (; i < to && whole; ++i) whole = line_bit(c0, q0, i, a0, kChecked) && line_bit(c1, q1, i, a1, kChecked);
  }
  *coder_state = coder;
  return whole;
}

using BandLinesFunction = bool (*)(PlaneCoder* coder, const BandPlane& band);

// Decodes planes of lines [first, end) of a group, from the highest pending plane down.
// false once the layer's bits are spent. Built twice, below, for two instruction sets.
// By segmented layers (whose probabilities are clamped near a segment's end) and channels.
using BandLinesTable = BandLinesFunction[2][2];

template <const BandLinesTable& kBandLines>
[[gnu::always_inline]] inline bool DecodePlanesBody(Decoding* d, PlaneCoder* coder, int group, int first, int end) {
  const BsacGroupLayout& g = d->plan->group[group];
  int channels = d->h->channels;
  uint8_t* band_top = d->band_top[group];
  int first_band = first / 32, end_band = (end + 31) / 32;
  const BandTops tops(band_top, first_band, end_band);
  // The highest plane pending among each band's lines within [first, end), for the bands whose
  // top says some may be: a band's top covers all its lines, and a call often finds those in
  // its range long finished (the others wait for a later layer). Bands with none are passed
  // over, and a call with none anywhere returns at once.
  const uint8_t* next_plane0 = d->line[0].next_plane + g.offset;
  const uint8_t* next_plane1 = d->line[channels - 1].next_plane + g.offset;
  uint32_t live = 0;
  int top = 0;
  for (uint32_t bands = tops.AtLeast(1); bands; bands &= bands - 1) {
    const int k = __builtin_ctz(bands);
    const int from = std::max(first, 32 * k), to = std::min(end, 32 * k + 32);
    const int highest = RangeHighest(next_plane0 + 32 * k, next_plane1 + 32 * k, from - 32 * k, to - 32 * k);
    top = std::max(top, highest);
    live |= static_cast<uint32_t>(highest != 0) << k;
    // Over the whole band that is the band's own top.
    const uint32_t whole_band = (from == 32 * k) & ((to == 32 * k + 32) | (to >= g.lines));
    band_top[k] = static_cast<uint8_t>(PlaneCoder::Pick(whole_band, static_cast<uint32_t>(highest), band_top[k]));
  }
  if (top == 0) return true;
  BandPlane band;
  bool whole = true;
  for (int plane = top; plane >= 1 && whole; --plane) {
    // A band's own top is the only one its visit may change.
    for (uint32_t bands = tops.AtLeast(plane) & live; bands && whole; bands &= bands - 1) {
      const int k = __builtin_ctz(bands);
      int from = std::max(first, 32 * k), to = std::min(end, 32 * k + 32);
      // Channels whose band reaches no higher than this plane have no line here; the others'
      // probability rows for this band and plane (a line at this plane has a cband_si whose
      // MSB plane is at or above it).
      int actives = 0;
      for (int ch = 0; ch < channels; ++ch) {
        int cband_si = d->out->channel[ch].cband_si[group][k];
        if (cband_si && CbandSiTopPlane(cband_si) >= plane) {
          LineState& s = d->line[ch];
          const PlaneRows& rows = kPlaneRows.at[cband_si][CbandSiTopPlane(cband_si) - plane];
          band.channel[actives++] = {&rows, &s};
        }
      }
      if (actives == 0) continue;
      band.plane = plane;
      band.offset = g.offset;
      band.to = to;
      band.start = FirstPending(band.channel[0].line->next_plane + g.offset,
                                band.channel[actives - 1].line->next_plane + g.offset, plane, from, to);
      // A band already done at this plane (about a quarter of the visits) costs no call.
      if (band.start < to) whole = kBandLines[d->segmented][actives - 1](coder, band);
      // A band gone through whole has nothing left at this plane. Without a branch: which
      // bands are gone through whole follows no pattern.
      const uint32_t done = whole & (from == 32 * k) & ((to == 32 * k + 32) | (to >= g.lines));
      band_top[k] = static_cast<uint8_t>(PlaneCoder::Pick(done, static_cast<uint32_t>(plane - 1), band_top[k]));
    }
  }
  return whole;
}

// The same with a coder of its own, started from the decoder's own form and finished back to it.
template <const BandLinesTable& kBandLines>
[[gnu::always_inline]] inline bool DecodePlanesAlone(Decoding* d, int group, int first, int end) {
  PlaneCoder coder = PlaneCoder::Start(&d->reader, d->arith, d->available);
  const bool whole = DecodePlanesBody<kBandLines>(d, &coder, group, first, end);
  coder.Finish(&d->arith, &d->available);
  return whole;
}

template <int kChannels, bool kSegmented>
[[gnu::noinline]] bool BandLinesPortable(PlaneCoder* coder, const BandPlane& band) {
  return BandLinesBody<kChannels, kSegmented>(coder, band);
}
constexpr BandLinesTable kBandLinesPortable = {{BandLinesPortable<1, false>, BandLinesPortable<2, false>},
                                               {BandLinesPortable<1, true>, BandLinesPortable<2, true>}};
bool DecodePlanesPortable(Decoding* d, int group, int first, int end) {
  return DecodePlanesAlone<kBandLinesPortable>(d, group, first, end);
}

// The coder's every bit takes a leading-zero count and variable shifts on its serial path:
// one instruction each with LZCNT and BMI2, several without.
template <int kChannels, bool kSegmented>
[[gnu::target("bmi2,lzcnt"), gnu::noinline]] bool BandLinesBitOps(PlaneCoder* coder, const BandPlane& band) {
  return BandLinesBody<kChannels, kSegmented>(coder, band);
}
constexpr BandLinesTable kBandLinesBitOps = {{BandLinesBitOps<1, false>, BandLinesBitOps<2, false>},
                                             {BandLinesBitOps<1, true>, BandLinesBitOps<2, true>}};
[[gnu::target("bmi2,lzcnt")]] bool DecodePlanesBitOps(Decoding* d, int group, int first, int end) {
  return DecodePlanesAlone<kBandLinesBitOps>(d, group, first, end);
}
// Only the AVX2 layer calls it: its band-top vectors take the three-operand forms, without
// the register copies the two-operand ones need.
[[gnu::target("avx2,bmi2,lzcnt"), gnu::noinline]] bool DecodePlanesBitOpsOn(Decoding* d, PlaneCoder* coder, int group,
                                                                      int first, int end) {
  return DecodePlanesBody<kBandLinesBitOps>(d, coder, group, first, end);
}

bool HasBitOps() {
  // LZCNT is bit 5 of ECX in the extended feature leaf.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5));
  return lzcnt && __builtin_cpu_supports("bmi2");
}

// Side information of the layer's new bands, their planes, then further planes of the
// group's earlier lines while the layer's bits last. Built twice: the side information in the
// decoder's own form, each plane pass converting it to the plane loop's and back; and, where
// the processor has AVX2 (with the bit operations), the whole layer through one coder in the
// plane loop's form, its symbols searched eight entries a step (the tests compare the builds).
void DecodeLayerApart(Decoding* d, const BsacLayerRecord& l) {
  SymbolCoder symbols(*d);
  DecodeSideInfoBody(d, l, symbols);
  symbols.Store(d);
  if (d->planes(d, l.group, l.line_start, l.line_end) && l.line_start > 0)
    d->planes(d, l.group, 0, l.line_start);
}
[[gnu::target("avx2,bmi2,lzcnt,popcnt"), gnu::flatten]] void DecodeLayerAvx2(Decoding* d, const BsacLayerRecord& l) {
  PlaneCoder symbols = PlaneCoder::Start(&d->reader, d->arith, d->available);
  DecodeSideInfoBody(d, l, symbols);
  // A copy for the plane passes, whose address they take: the side information's coder stays
  // in registers.
  PlaneCoder coder;
  symbols.CopyTo(&coder);
  if (DecodePlanesBitOpsOn(d, &coder, l.group, l.line_start, l.line_end) && l.line_start > 0)
    DecodePlanesBitOpsOn(d, &coder, l.group, 0, l.line_start);
  coder.Finish(&d->arith, &d->available);
}
void DecodeLayerFirstPass(Decoding* d, const BsacLayerRecord& l) { d->layer(d, l); }

// Copies a segment's bits [start, end) of the frame into the segment buffer: zero bits
// complete its last byte, zero bytes stand for bits past the frame, and three zero bytes follow.
int LoadSegment(Decoding* d, const uint8_t* frame, size_t frame_bytes, int64_t start, int64_t end) {
  // A corrupt frame can place a segment's end before its start: no bits to copy, and the
  // partial-byte mask below would write before the buffer.
  if (end < start) return -1;
  size_t bits = static_cast<size_t>(end - start);
  size_t bytes = (bits + 7) / 8 + kSegmentTail;
  if (bytes > d->segment.size()) {
    size_t capacity = std::max<size_t>(d->segment.size(), 2048);
    while (capacity < bytes && capacity <= kSegmentLimit) capacity *= 2;
    if (capacity < bytes || capacity > kSegmentLimit) return -1;
    d->segment.resize(capacity);
  }
  uint8_t* out = d->segment.data();
  size_t whole = (bits + 7) / 8;
  for (size_t i = 0; i < whole; ++i)
    out[i] = static_cast<uint8_t>(aac::BitReaderWordAt(frame, frame_bytes, static_cast<size_t>(start) + 8 * i) >> 56);
  if (bits % 8) out[whole - 1] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
  std::memset(out + whole, 0, kSegmentTail);
  return aac::BitReaderInit(&d->reader, out, whole + kSegmentTail);
}

// Segmented layers: the layers of a segment (those starting in one coding band) run through
// one arithmetic code, each with its own bits; each segment's code starts afresh. After every
// segment, those with bits left in their last layer go on, from where they stopped, with
// further planes of the lines up to that layer's bandwidth.
int DecodeSegmentedLayers(Decoding* d, const uint8_t* frame, size_t frame_bytes, int64_t bits_received) {
  const BsacLayerPlan& plan = *d->plan;
  int decoded = 0;  // segments' last layers are below this one
  for (int first = 0; first < plan.layers && plan.layer[first].start_bit <= bits_received;) {
    int last = first;
    while (!plan.layer[last].segment_end) ++last;
    if (LoadSegment(d, frame, frame_bytes, plan.layer[first].start_bit, plan.layer[last].end_bit) != 0) return -1;
    d->arith = BsacArithDecoder{};
    int m = first;
    for (; m <= last && plan.layer[m].start_bit <= bits_received; ++m) {
      const BsacLayerRecord& l = plan.layer[m];
      d->available = l.end_bit - l.start_bit;
      d->segmented = m == last;
      DecodeLayerFirstPass(d, l);
    }
    if (m <= last) break;
    d->saved[last] = {d->arith, d->reader.pos, d->available};
    decoded = last + 1;
    first = last + 1;
  }
  for (int first = 0, last = 0; first < decoded; first = last + 1) {
    last = first;
    while (!plan.layer[last].segment_end) ++last;
    if (d->saved[last].available <= 0) continue;
    const BsacLayerRecord& l = plan.layer[last];
    if (LoadSegment(d, frame, frame_bytes, plan.layer[first].start_bit, l.end_bit) != 0) return -1;
    d->arith = d->saved[last].arith;
    d->reader.pos = d->saved[last].position;
    d->available = d->saved[last].available;
    d->segmented = true;
    d->planes(d, l.group, 0, l.line_end);
  }
  return 0;
}

// Signs applied without a branch (they are as likely one way as the other), in a form the
// compiler vectorises. Magnitudes stay below 2^15: no plane lies above the 15th.
[[gnu::always_inline]] inline void ApplySignsBody(const uint32_t* __restrict magnitude,
                                                  const uint8_t* __restrict negative, int32_t* __restrict quant) {
  static_assert(kMaxTopPlane <= 30, "magnitudes fit a signed line");
  for (int i = 0; i < kLongWindowLines; ++i) {
    const uint32_t flip = 0u - negative[i];
    quant[i] = static_cast<int32_t>((magnitude[i] ^ flip) + negative[i]);
  }
}
void ApplySigns(const uint32_t* __restrict magnitude, const uint8_t* __restrict negative, int32_t* __restrict quant) {
  ApplySignsBody(magnitude, negative, quant);
}
// The same loop in 8-line vectors, taken with the bit-operation loop where the processor has
// AVX2 (the tests compare that build with the portable one).
[[gnu::target("avx2")]] void ApplySignsAvx2(const uint32_t* __restrict magnitude, const uint8_t* __restrict negative,
                                            int32_t* __restrict quant) {
  ApplySignsBody(magnitude, negative, quant);
}

// The header fields a frame's layer plan is made from: most frames repeat the last one's, and
// then so does the plan (its bit positions are placed again for every frame).
struct PlanKey {
  const uint16_t* long_offsets = nullptr;
  const uint16_t* short_offsets = nullptr;
  int sampling_rate = 0;
  uint8_t eight_short = 0, groups = 0, max_sfb = 0, base_band = 0, top_layer = 0;
  uint8_t group_length[kMaxWindowGroups] = {};
  bool operator==(const PlanKey&) const = default;
};
PlanKey PlanKeyOf(const BsacFrameHeader& h, const BsacBandTables& t) {
  PlanKey k;
  k.sampling_rate = t.sampling_rate;
  k.long_offsets = t.long_offsets;
  k.short_offsets = t.short_offsets;
  k.eight_short = h.window_sequence == kEightShortSequence;
  k.max_sfb = h.max_sfb;
  k.base_band = h.base_band;
  k.top_layer = h.top_layer;
  if (k.eight_short) {
    k.groups = h.num_window_groups;
    for (int g = 0; g < h.num_window_groups && g < kMaxWindowGroups; ++g) k.group_length[g] = h.window_group_length[g];
  }
  return k;
}
struct PlanCache {
  bool valid = false;
  PlanKey key;
  BsacLayerPlan plan;
};

// Where a channel's quantised lines go: the caller's lines, or the spectra's own.
int32_t* Quant(BsacFrameSpectra* out, int32_t* lines, int ch) {
  return lines ? lines + ch * kLongWindowLines : out->channel[ch].quant;
}

// Eight-short groups are coded with their windows interleaved 4 lines at a time.
void GroupShortSpectra(const BsacLayerPlan& plan, int32_t* quant) {
  int32_t reordered[kLongWindowLines];
  std::memcpy(reordered, quant, sizeof(reordered));
  for (int g = 0; g < plan.groups; ++g) {
    const BsacGroupLayout& layout = plan.group[g];
    int windows = layout.windows;
    for (int w = 0; w < windows; ++w)
      for (int k = 0; k < kShortWindowLines / 4; ++k)
        for (int j = 0; j < 4; ++j)
          quant[layout.offset + w * kShortWindowLines + 4 * k + j] =
              reordered[layout.offset + (k * windows + w) * 4 + j];
  }
}

}  // namespace

bool BsacSpectralBitOpsAvailable() {
  static const bool available = HasBitOps();
  return available;
}

namespace {
SpectralLoop ActiveLoop() {
  static const SpectralLoop loop =
      BsacSpectralBitOpsAvailable() && !std::getenv("CLIPSMITH_NO_SIMD") ? SpectralLoop::kBitOps
                                                                         : SpectralLoop::kPortable;
  return loop;
}

// Only the lines the previous frame could have written are cleared: a frame's bands mostly end
// well short of the top of the spectrum, and the lines above them stay 0.
void ClearWrittenLines(Decoding* d) {
  const size_t lines = static_cast<size_t>(d->written_lines);
  for (int ch = 0; ch < d->written_channels; ++ch) {
    LineState& s = d->line[ch];
    std::memset(s.magnitude, 0, lines * sizeof(s.magnitude[0]));
    std::memset(s.negative, 0, lines);
    std::memset(s.next_plane, 0, lines);
  }
  d->written_channels = d->written_lines = 0;
}
}  // namespace

int BsacDecodeFrameSpectra(const uint8_t* frame, size_t size, int channels,
                           const BsacBandTables& tables, BsacFrameSpectra* out) {
  return BsacDecodeFrameSpectraWith(ActiveLoop(), frame, size, channels, tables, out);
}

int BsacDecodeFrameSpectraInto(const uint8_t* frame, size_t size, int channels, const BsacBandTables& tables,
                               BsacFrameSpectra* out, int32_t* lines) {
  return BsacDecodeFrameSpectraWith(ActiveLoop(), frame, size, channels, tables, out, lines);
}

int BsacDecodeFrameSpectraWith(SpectralLoop loop, const uint8_t* frame, size_t size, int channels,
                               const BsacBandTables& tables, BsacFrameSpectra* out, int32_t* lines) {
  if (!out) return -1;
  if (loop == SpectralLoop::kBitOps && !BsacSpectralBitOpsAvailable()) return -1;
  // Cleared in place (the headers reset themselves); decoded channels' lines are all written
  // at the end.
  out->layers = out->base_layers = 0;
  std::memset(out->ms_used, 0, sizeof(out->ms_used));
  std::memset(out->stereo_info, 0, sizeof(out->stereo_info));
  std::memset(out->noise, 0, sizeof(out->noise));
  std::memset(out->noise_correlated, 0, sizeof(out->noise_correlated));
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    BsacChannelSpectrum& c = out->channel[ch];
    if (ch >= channels && !lines) std::memset(c.quant, 0, sizeof(c.quant));
    std::memset(c.scalefactor, 0, sizeof(c.scalefactor));
    std::memset(c.cband_si, 0, sizeof(c.cband_si));
  }
  if (BsacParseHeaders(frame, size, channels, tables, &out->header) != 0) return -1;
  const BsacFrameHeader& h = out->header;
  for (int ch = 0; ch < channels; ++ch)
    if (h.channel[ch].cband_si_type >= kCbandSiTypeCount) return -1;

  static thread_local PlanCache cache;
  const PlanKey key = PlanKeyOf(h, tables);
  if (!cache.valid || !(key == cache.key)) {
    cache.valid = false;
    if (BsacPlanLayers(h, tables, &cache.plan) != 0) return -1;
    cache.key = key;
    cache.valid = true;
  }
  BsacLayerPlan& plan = cache.plan;
  out->layers = plan.layers;
  out->base_layers = plan.base_layers;
  if (plan.layers == 0) {
    for (int ch = 0; ch < channels; ++ch) std::memset(Quant(out, lines, ch), 0, sizeof(out->channel[ch].quant));
    return 0;
  }
  int64_t bits_received = static_cast<int64_t>(size) * 8;
  BsacPlaceLayers(h, tables, bits_received, &plan);

  static thread_local Decoding d;
  ClearWrittenLines(&d);
  d.written_channels = channels;
  for (int group = 0; group < plan.groups; ++group)
    d.written_lines = std::max(d.written_lines, plan.group[group].offset + plan.group[group].lines);
  std::memset(d.band_top, 0, sizeof(d.band_top));
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool with_avx2 = loop == SpectralLoop::kBitOps && avx2;
  d.planes = loop == SpectralLoop::kBitOps ? DecodePlanesBitOps : DecodePlanesPortable;
  d.layer = with_avx2 ? DecodeLayerAvx2 : DecodeLayerApart;
  d.h = &h;
  d.plan = &plan;
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    d.noise_energy[ch] = 0;
    d.noise_started[ch] = false;
  }
  d.out = out;
  d.arith = BsacArithDecoder{};
  d.segmented = h.sba_mode != 0;
  // The layers' bits end with the frame: the decoder reads zeros past it, never beyond.
  size_t frame_bytes = std::min<size_t>(size, h.frame_length_bits / 8);
  if (d.segmented) {
    if (DecodeSegmentedLayers(&d, frame, frame_bytes, bits_received) != 0) return -1;
  } else {
    if (aac::BitReaderInit(&d.reader, frame, frame_bytes) != 0) return -1;
    aac::BitReaderSkip(&d.reader, h.header_bits);
    for (int m = 0; m < plan.layers; ++m) {
      const BsacLayerRecord& l = plan.layer[m];
      if (l.start_bit > bits_received) break;
      d.available = l.end_bit - l.start_bit;
      DecodeLayerFirstPass(&d, l);
    }
  }
  const bool apply_avx2 = with_avx2;
  for (int ch = 0; ch < channels; ++ch) {
    int32_t* quant = Quant(out, lines, ch);
    (apply_avx2 ? ApplySignsAvx2 : ApplySigns)(d.line[ch].magnitude, d.line[ch].negative, quant);
    if (h.window_sequence == kEightShortSequence) GroupShortSpectra(plan, quant);
  }
  return 0;
}

}  // namespace bsac
