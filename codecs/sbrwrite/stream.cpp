#include "codecs/sbrwrite/stream.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "codecs/aacdec/inspect.h"
#include "codecs/aacdec/sbr/freq_tables.h"
#include "codecs/aacdec/sbr/hf.h"
#include "codecs/aacdec/sbr/huffman_books.h"
#include "codecs/aactables/aac_tables.h"
#include "codecs/sbrwrite/band_tables.h"
#include "codecs/sbrwrite/adts_crc.h"
#include "codecs/sbrwrite/payload.h"
#include "codecs/sbrwrite/source.h"

namespace sbrwrite {
namespace {

constexpr int kExtSbrData = 13;
constexpr int kExtSbrDataCrc = 14;
constexpr int kMaxHighBands = 48;  // the decoder's bound on high-resolution bands
constexpr int kFrameTimeSlots = 16;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int one_in) { return Uniform(0, one_in - 1) == 0; }

 private:
  std::mt19937 rng_;
};

// Tables the writer codes against; a header qualifies when both table builds agree.
bool UsableHeader(Generator* g, int rate, HeaderFields* h, BandTables* tables) {
  BandHeader bh{rate, h->start_freq, h->stop_freq, 0, h->freq_scale, h->alter_scale, h->noise_bands};
  BandTables t = ComputeBandTables(bh);
  if (!t.valid) return false;
  const int n_master = static_cast<int>(t.master.size()) - 1;
  if (n_master < 1) return false;
  if (h->xover_band >= n_master) h->xover_band = g->Uniform(0, std::min(7, n_master - 1));
  bh.xover_band = h->xover_band;
  t = ComputeBandTables(bh);
  if (!t.valid || t.Count(1) > kMaxHighBands) return false;
  aac::SbrFreqTables fixed;
  aac::SbrTableParams p{rate, h->start_freq, h->stop_freq, h->xover_band, h->freq_scale, h->alter_scale, h->noise_bands};
  if (aac::SbrBuildFreqTables(p, &fixed) != 0 || fixed.n_master != n_master || fixed.n[0] != t.Count(0) ||
      fixed.n[1] != t.Count(1) || fixed.n_q != t.NoiseCount()) {
    return false;
  }
  *tables = t;
  return true;
}

// Moves the crossover of a usable header `h` as near `target` as a start frequency and
// crossover band reach with its other fields, rather above it than below.
void MoveCrossover(Generator* g, int rate, int target, HeaderFields* h, BandTables* tables) {
  int best_cost = 1 << 20;
  for (int start = 0; start < 16; ++start) {
    for (int xover = 0; xover < 8; ++xover) {
      HeaderFields c = *h;
      c.start_freq = start;
      c.xover_band = xover;
      const BandTables m = ComputeBandTables({rate, start, c.stop_freq, 0, c.freq_scale, c.alter_scale, c.noise_bands});
      BandTables t;
      if (!m.valid || xover >= static_cast<int>(m.master.size()) - 1 || !UsableHeader(g, rate, &c, &t)) continue;
      // Above the core's band an empty gap, below it the core overlaps the patches: a gap of
      // a subband or two is the smaller harm.
      const int cost = t.kx() >= target ? 2 * (t.kx() - target) : 6 * (target - t.kx()) + 1;
      if (cost < best_cost) {
        best_cost = cost;
        *h = c;
        *tables = t;
      }
    }
  }
}

bool RandomHeader(Generator* g, int rate, HeaderFields* h, BandTables* tables) {
  for (int attempt = 0; attempt < 5000; ++attempt) {
    HeaderFields c;
    c.amp_res = g->Uniform(0, 1);
    c.start_freq = g->Uniform(0, 15);
    c.stop_freq = g->Uniform(0, 15);
    c.freq_scale = g->Uniform(0, 3);
    c.alter_scale = g->Uniform(0, 1);
    c.noise_bands = g->Uniform(0, 3);
    c.limiter_bands = g->Uniform(0, 3);
    c.limiter_gains = g->Uniform(0, 3);
    c.interpol_freq = g->Uniform(0, 1);
    c.smoothing_mode = g->Uniform(0, 1);
    c.xover_band = g->Uniform(0, 7);
    if (UsableHeader(g, rate, &c, tables)) {
      *h = c;
      return true;
    }
  }
  return false;
}

// Changes one header field (the limiter fields alone among them) and keeps the change when the
// tables still qualify (and, with `keep_kx`, the crossover stays there).
void ChangeOneField(Generator* g, int rate, int keep_kx, HeaderFields* h, BandTables* tables) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    HeaderFields c = *h;
    switch (g->Uniform(0, 10)) {
      case 10: c.xover_band = g->Uniform(0, 7); break;
      case 0: c.amp_res ^= 1; break;
      case 1: c.start_freq = g->Uniform(0, 15); break;
      case 2: c.stop_freq = g->Uniform(0, 15); break;
      case 3: c.freq_scale = g->Uniform(0, 3); break;
      case 4: c.alter_scale ^= 1; break;
      case 5: c.noise_bands = g->Uniform(0, 3); break;
      case 6: c.limiter_bands = (c.limiter_bands + g->Uniform(1, 3)) & 3; break;
      case 7: c.limiter_gains = (c.limiter_gains + g->Uniform(1, 3)) & 3; break;
      case 8: c.interpol_freq ^= 1; break;
      default: c.smoothing_mode ^= 1; break;
    }
    BandTables t;
    if (c != *h && UsableHeader(g, rate, &c, &t) && (keep_kx == 0 || t.kx() == keep_kx)) {
      *h = c;
      *tables = t;
      return;
    }
  }
}

// A grid whose first border continues the previous frame's last one (`start` = its excess
// over the frame length): only the VAR classes start elsewhere than at slot 0.
Grid RandomGrid(Generator* g, int start, int max_env) {
  for (;;) {
    Grid grid;
    grid.frame_class = start > 0 ? (g->Chance(2) ? kVarFix : kVarVar) : g->Uniform(0, 3);
    if (grid.frame_class == kFixFix) {
      const int n[3] = {1, 2, 4};
      grid.num_env = n[g->Uniform(0, max_env >= 4 ? 2 : max_env >= 2 ? 1 : 0)];
    } else {
      grid.var_bord0 = g->Uniform(0, 3);
      grid.var_bord1 = g->Uniform(0, 3);
      grid.num_rel0 = grid.frame_class == kFixVar ? 0 : g->Uniform(0, 3);
      grid.num_rel1 = grid.frame_class == kVarFix ? 0 : g->Uniform(0, 3);
      grid.var_bord0 = start;
      if (grid.frame_class == kVarFix) grid.var_bord1 = 0;
      for (int& r : grid.rel_bord0) r = g->Uniform(0, 3);
      for (int& r : grid.rel_bord1) r = g->Uniform(0, 3);
      grid.num_env = grid.num_rel0 + grid.num_rel1 + 1;
      if (grid.num_env > max_env) continue;
      grid.pointer = g->Uniform(0, grid.num_env);
    }
    for (int& r : grid.freq_res) r = g->Uniform(0, 1);
    if (grid.frame_class == kFixFix) {
      for (int& r : grid.freq_res) r = grid.freq_res[0];
    }
    if (DeriveBorders(&grid)) return grid;
  }
}

// A grid the decoder's check refuses: borders that run backwards.
Grid FailingGrid() {
  Grid grid;
  grid.frame_class = kVarVar;
  grid.var_bord0 = 3;
  grid.num_rel0 = 1;
  grid.rel_bord0[0] = 3;  // border 11
  grid.var_bord1 = 0;
  grid.num_rel1 = 1;
  grid.rel_bord1[0] = 3;  // border 8
  grid.num_env = 3;
  grid.pointer = 0;
  DeriveBorders(&grid);
  grid.borders[0] = 3;
  grid.borders[1] = 11;
  grid.borders[2] = 8;
  grid.borders[3] = 16;
  return grid;
}

// What the decoder keeps of a channel's last frame, as far as time-direction deltas read it.
struct ChannelHistory {
  bool defined = false;  // false after a start or a table change: no time direction
  int amp_res = 0;
  int coupling = 0;
  int env[kMaxHighBands] = {0};  // at high frequency resolution
  int noise[aac::kSbrMaxNoise] = {0};
};

// A delta from `base` that keeps the value within [0, top] and has a codeword in `id`: mostly
// small steps; sometimes a codeword not sent so far (`uses`), or anywhere in range.
int DrawDelta(Generator* g, int base, int top, aac::SbrBookId id, int wide_one_in,
              const std::vector<std::vector<int>>& uses) {
  const int lav = aac::SbrBook(id).lav;
  const int lo = std::max(-lav, -base), hi = std::min(lav, top - base);
  if (g->Chance(wide_one_in)) {
    std::vector<int> unsent;
    for (int d = lo; d <= hi; ++d) {
      if (uses.empty() || uses[id][d + lav] == 0) unsent.push_back(d);
    }
    if (!unsent.empty()) return unsent[g->Uniform(0, static_cast<int>(unsent.size()) - 1)];
    return g->Uniform(lo, hi);
  }
  return g->Uniform(std::max(lo, -2), std::min(hi, 2));
}

// Where a channel's envelopes come from the source: its channel and the frame's first slot.
struct SourceSpan {
  const SourceAnalysis* source = nullptr;
  int channel = 0;
  int frame = 0;
};

// The envelope value (0..top) whose dequantised energy, 64 * 2^(v / a), is nearest the
// source's over the envelope's rows and the band's subbands. Matrix row r of frame f is the
// decoder's analysis slot r - 6 of that frame; with the core encoder's 1024 samples of priming
// that is output slot 32 (f - 1) + r - 6.
int SourceSlot(const SourceSpan& span, int row) { return 32 * (span.frame - 1) - 6 + row; }

int SourceLevel(const SourceSpan& span, int row0, int row1, int k0, int k1, int amp, int top) {
  const double e = span.source->Energy(span.channel, SourceSlot(span, row0), SourceSlot(span, row1), k0, k1);
  if (e <= 64) return 0;
  const int v = static_cast<int>(std::lround((amp ? 1 : 2) * std::log2(e / 64)));
  return std::clamp(v, 0, top);
}

// The low subband the decoder's patches copy into each subband (-1 where none).
std::vector<int> PatchSources(const BandTables& t, int rate) {
  std::vector<int> source(64, -1);
  const std::vector<int16_t> master(t.master.begin(), t.master.end());
  aac::SbrPatchTable patches;
  if (aac::SbrBuildPatches(&patches, t.kx(), master.data(), static_cast<int>(master.size()) - 1, t.low.back(),
                           aac::SbrRateIndex(rate)) != 0) {
    return source;
  }
  for (int i = 0; i < patches.count; ++i) {
    const aac::SbrPatch& p = patches.patch[i];
    for (int w = 0; w < p.width && p.target_start + w < 64; ++w) source[p.target_start + w] = p.source_start + w;
  }
  return source;
}

// Predictability of the original over rows [row0, row1) in subbands [k0, k1), and of what the
// patches put there (the original's low subbands they copy).
struct BandTonality {
  SourceAnalysis::Predictability original, patched;
};

BandTonality Tonality(const SourceSpan& span, const std::vector<int>& sources, int row0, int row1, int k0, int k1) {
  BandTonality b;
  const int s0 = SourceSlot(span, row0), s1 = SourceSlot(span, row1);
  b.original = span.source->Predict(span.channel, s0, s1, k0, k1);
  for (int k = k0; k < k1; ++k) {
    if (sources[k] >= 0) b.patched.Add(span.source->Predict(span.channel, s0, s1, sources[k], sources[k] + 1));
  }
  return b;
}

// Noise floor value (0..30, the noise-to-signal ratio 2^(6 - v)): the noise the original has
// beyond what the patches already carry.
int SourceNoiseFloor(const BandTonality& b) {
  const double q = b.original.NoiseShare() - b.patched.NoiseShare();
  if (q <= std::ldexp(1.0, -24)) return 30;
  return std::clamp(static_cast<int>(std::lround(6 - std::log2(q))), 0, 30);
}

// Inverse filtering mode from how much more tonal the patches are than the original (dB).
int SourceInverseFiltering(const BandTonality& b) {
  const double more_tonal =
      10 * std::log10((b.original.NoiseShare() + 1e-9) / (b.patched.NoiseShare() + 1e-9));
  return more_tonal < 3 ? 0 : more_tonal < 8 ? 1 : more_tonal < 14 ? 2 : 3;
}

// A band gets a sinusoid where its strongest subband holds a steady tone (most of the band's
// energy, a peak among its neighbours, at least 15 dB of prediction gain) that the patch there
// lacks (10 dB less).
bool SourceSinusoid(const SourceSpan& span, const std::vector<int>& sources, int row0, int row1, int k0, int k1) {
  const int s0 = SourceSlot(span, row0), s1 = SourceSlot(span, row1);
  int strongest = k0;
  double total = 0, best = -1;
  for (int k = k0; k < k1; ++k) {
    const double e = span.source->Energy(span.channel, s0, s1, k, k + 1);
    total += e;
    if (e > best) {
      best = e;
      strongest = k;
    }
  }
  if (best <= 64 || best < 0.5 * total) return false;
  // A tone leaks into the neighbouring subbands, steady there too: only its peak counts.
  for (int k : {strongest - 1, strongest + 1}) {
    if (k >= 0 && k < 64 && span.source->Energy(span.channel, s0, s1, k, k + 1) > best) return false;
  }
  const SourceAnalysis::Predictability tone = span.source->Predict(span.channel, s0, s1, strongest, strongest + 1);
  if (tone.NoiseShare() > 0.03) return false;
  if (sources[strongest] < 0) return true;
  const SourceAnalysis::Predictability patch =
      span.source->Predict(span.channel, s0, s1, sources[strongest], sources[strongest] + 1);
  return patch.NoiseShare() > 10 * tone.NoiseShare();
}

// The grid the original's high band asks for. Where its energy jumps by 10 dB or more from the
// two time slots before, an envelope starts there (a FIXVAR grid, the pointer marking it as
// the transient one), four time slots long where room is left; otherwise a fixed grid with two
// envelopes where the halves differ by 4 dB, else one. At most `max_env` envelopes.
Grid SourceGrid(const SourceSpan& span, const BandTables& t, int max_env) {
  double e[18];  // time slots -2..15 (two QMF slots each)
  for (int i = 0; i < 18; ++i) {
    e[i] = span.source->Energy(span.channel, SourceSlot(span, 2 * (i - 2)), SourceSlot(span, 2 * (i - 1)), t.kx(),
                               t.low.back()) + 64;
  }
  int onset = -1;
  double jump = 10;
  for (int i = 2; i < 18; ++i) {
    const double ratio = e[i] / std::max(e[i - 1], e[i - 2]);
    if (ratio >= jump) {
      jump = ratio;
      onset = (i - 2) & ~1;  // relative borders fall on even time slots
    }
  }
  Grid grid;
  // The first envelope cannot be marked transient in a FIXVAR grid: a jump in the first two
  // time slots takes the fixed grid of four.
  if (onset > 0) {
    std::vector<int> borders = {0, onset};
    if (onset + 4 < kFrameTimeSlots) borders.push_back(onset + 4);
    while (kFrameTimeSlots - borders.back() > 8) borders.push_back(borders.back() + 8);
    borders.push_back(kFrameTimeSlots);
    const int n = static_cast<int>(borders.size()) - 1;
    if (n <= std::min(max_env, 4)) {
      grid.frame_class = kFixVar;
      grid.var_bord1 = 0;
      grid.num_rel1 = n - 1;
      for (int i = 0; i < n - 1; ++i) grid.rel_bord1[i] = (borders[n - i] - borders[n - i - 1]) / 2 - 1;
      grid.pointer = n;  // transient envelope n + 1 - pointer = 1
      for (int& r : grid.freq_res) r = 1;
      if (DeriveBorders(&grid)) return grid;
      grid = Grid();
    }
  }
  double quarter[4] = {};
  for (int i = 0; i < 16; ++i) quarter[i / 4] += e[i + 2];
  const double halves = (quarter[0] + quarter[1]) / (quarter[2] + quarter[3]);
  grid.frame_class = kFixFix;
  grid.num_env = onset >= 0 ? 4 : halves > 2.5 || halves < 0.4 ? 2 : 1;
  while (grid.num_env > max_env) grid.num_env /= 2;
  for (int& r : grid.freq_res) r = 1;
  DeriveBorders(&grid);
  return grid;
}

// Draws a channel's data and codes its values against `hist` (updated as the decoder will).
// `role` is the coupling role: 0 none, 1 level, 2 balance.
void RandomChannel(Generator* g, const HeaderFields& h, const BandTables& t, int role, const Grid* shared,
                   int start, int max_env, int wide_one_in, const std::vector<std::vector<int>>& uses,
                   int envelope_max, const SourceSpan& span, ChannelHistory* hist, ChannelData* c) {
  const bool balance = role == 2;
  c->grid = shared ? *shared : span.source && start == 0 ? SourceGrid(span, t, max_env) : RandomGrid(g, start, max_env);
  const int amp = EffectiveAmpRes(h, c->grid);
  // Balance values count double in decoders: 0..12 (0..24 at 1.5 dB) reach the full pan range.
  int top = balance ? (amp ? 12 : 24) : (amp ? 35 : 70);
  if (!balance && envelope_max >= 0 && !span.source) top = std::min(top, amp ? envelope_max : 2 * envelope_max);
  // Noise floors reach 30; a balance value counts double against that bound in decoders.
  const int noise_top = balance ? 15 : 30;
  const bool continues = hist->defined && hist->coupling == role;
  bool env_defined = continues && hist->amp_res == amp;
  const aac::SbrBookId env_time = aac::SbrEnvelopeBook(balance, amp, true);
  const aac::SbrBookId env_freq = aac::SbrEnvelopeBook(balance, amp, false);
  c->env.assign(c->grid.num_env, {});
  c->env_coded.assign(c->grid.num_env, {});
  for (int e = 0; e < c->grid.num_env; ++e) {
    const int res = c->grid.freq_res[e];
    const int n = t.Count(res);
    c->df_env[e] = env_defined && g->Chance(2);
    std::vector<int>& v = c->env[e];
    std::vector<int>& coded = c->env_coded[e];
    v.resize(n);
    coded.resize(n);
    if (span.source) {
      // The source's levels, coded in the frequency direction with steps the book holds.
      c->df_env[e] = 0;
      const std::vector<int>& edges = res ? t.high : t.low;
      const int lav = aac::SbrBook(env_freq).lav;
      for (int k = 0; k < n; ++k) {
        const int level = SourceLevel(span, 2 * c->grid.borders[e], 2 * c->grid.borders[e + 1], edges[k], edges[k + 1],
                                      amp, top);
        coded[k] = k == 0 ? level : std::clamp(level - v[k - 1], -lav, lav);
        v[k] = k == 0 ? level : v[k - 1] + coded[k];
      }
    }
    for (int k = 0; k < n && !span.source; ++k) {
      int first, count;
      if (res) {
        first = k;
      } else {
        aac::SbrLowBandSpan(t.Count(0), t.Count(1), k, &first, &count);
      }
      if (c->df_env[e]) {
        coded[k] = DrawDelta(g, hist->env[first], top, env_time, wide_one_in, uses);
        v[k] = hist->env[first] + coded[k];
      } else if (k == 0) {
        v[k] = coded[k] = g->Uniform(0, top);
      } else {
        coded[k] = DrawDelta(g, v[k - 1], top, env_freq, wide_one_in, uses);
        v[k] = v[k - 1] + coded[k];
      }
    }
    for (int k = 0; k < n; ++k) {
      int first = k, count = 1;
      if (!res) aac::SbrLowBandSpan(t.Count(0), t.Count(1), k, &first, &count);
      for (int i = 0; i < count; ++i) hist->env[first + i] = v[k];
    }
    env_defined = true;
  }
  const int n_q = t.NoiseCount();
  const aac::SbrBookId noise_time = aac::SbrNoiseBook(balance, true);
  const aac::SbrBookId noise_freq = aac::SbrNoiseBook(balance, false);
  c->noise.assign(c->grid.num_noise, std::vector<int>(n_q));
  c->noise_coded.assign(c->grid.num_noise, std::vector<int>(n_q));
  const std::vector<int> sources = span.source ? PatchSources(t, span.source->rate()) : std::vector<int>();
  for (int q = 0; q < c->grid.num_noise && span.source; ++q) {
    // The original's noise floors, coded in the frequency direction.
    c->df_noise[q] = 0;
    const int lav = aac::SbrBook(noise_freq).lav;
    for (int k = 0; k < n_q; ++k) {
      const int level = SourceNoiseFloor(Tonality(span, sources, 2 * c->grid.noise_borders[q],
                                                  2 * c->grid.noise_borders[q + 1], t.noise[k], t.noise[k + 1]));
      std::vector<int>& v = c->noise[q];
      c->noise_coded[q][k] = k == 0 ? level : std::clamp(level - v[k - 1], -lav, lav);
      v[k] = k == 0 ? level : v[k - 1] + c->noise_coded[q][k];
    }
  }
  for (int q = 0; q < c->grid.num_noise && !span.source; ++q) {
    c->df_noise[q] = (q > 0 || continues) && g->Chance(2);
    std::vector<int>& v = c->noise[q];
    std::vector<int>& coded = c->noise_coded[q];
    for (int k = 0; k < n_q; ++k) {
      const int base = q > 0 ? c->noise[0][k] : hist->noise[k];
      if (c->df_noise[q]) {
        coded[k] = DrawDelta(g, base, noise_top, noise_time, wide_one_in, uses);
        v[k] = base + coded[k];
      } else if (k == 0) {
        v[k] = coded[k] = g->Uniform(0, noise_top);
      } else {
        coded[k] = DrawDelta(g, v[k - 1], noise_top, noise_freq, wide_one_in, uses);
        v[k] = v[k - 1] + coded[k];
      }
    }
  }
  for (int k = 0; k < n_q; ++k) hist->noise[k] = c->noise.back()[k];
  hist->defined = true;
  hist->amp_res = amp;
  hist->coupling = role;
  c->add_harmonic.assign(t.Count(1), 0);
  if (span.source) {
    const int row0 = 2 * c->grid.borders[0], row1 = 2 * c->grid.borders[c->grid.num_env];
    for (int k = 0; k < n_q; ++k) {
      c->invf[k] = SourceInverseFiltering(Tonality(span, sources, row0, row1, t.noise[k], t.noise[k + 1]));
    }
    c->add_harmonic_flag = 0;
    for (int b = 0; b < t.Count(1); ++b) {
      c->add_harmonic[b] = SourceSinusoid(span, sources, row0, row1, t.high[b], t.high[b + 1]);
      c->add_harmonic_flag = c->add_harmonic_flag || c->add_harmonic[b];
    }
    return;
  }
  for (int& m : c->invf) m = g->Uniform(0, 3);
  c->add_harmonic_flag = g->Chance(3);
  if (c->add_harmonic_flag) {
    for (int& f : c->add_harmonic) f = g->Uniform(0, 1);
  }
}

void PutFillCount(BitWriter* w, int bytes) {
  if (bytes >= 15) {
    w->Put(15, 4);
    w->Put(static_cast<uint32_t>(bytes - 14), 8);
  } else {
    w->Put(static_cast<uint32_t>(bytes), 4);
  }
}

// The first output subband (of 64, at twice the core rate) above every quantised line of the
// core's first channel element: its audio bandwidth.
int CoreBandwidthSubband(const std::vector<uint8_t>& core) {
  int top = 0;  // of 1024 lines
  aac::AacChannelsView view;
  for (size_t pos = 0; pos + 7 <= core.size();) {
    aac::AacFrameView frame;
    if (aac::AacInspectAdtsFrame(core.data() + pos, core.size() - pos, &frame) != 0 || frame.frame_bytes == 0) break;
    if (aac::AacInspectChannels(core.data() + pos, core.size() - pos, &view) == 0) {
      for (int c = 0; c < view.channels; ++c) {
        const bool eight_short = view.channel[c].window_sequence == 2;
        for (int i = 0; i < 1024; ++i) {
          if (view.channel[c].quant[i] == 0) continue;
          top = std::max(top, eight_short ? (i % 128 + 1) * 8 : i + 1);
        }
      }
    }
    pos += frame.frame_bytes;
  }
  // 1024 lines span the core's band, 32 of the output's 64 subbands.
  return (top + 31) / 32;
}

}  // namespace

WriterResult WriteSbrStream(const std::vector<uint8_t>& core, const WriterOptions& options,
                            std::vector<uint8_t>* out, std::vector<std::string>* log) {
  WriterResult result;
  out->clear();
  log->clear();
  Generator gen(options.random_seed);
  Generator damage(options.damage_seed);
  HeaderFields header;
  BandTables tables;
  // Last envelope border of each SBR channel's previous frame, per element.
  int end_border[2][2] = {{16, 16}, {16, 16}};
  ChannelHistory history[2][2];
  std::vector<int> previous_kinds;  // single (0) or pair (1) per SBR element of the last frame
  int rate = 0;
  size_t pos = 0;
  int frame = 0;
  while (pos + 7 <= core.size()) {
    aac::AacFrameView view;
    if (aac::AacInspectAdtsFrame(core.data() + pos, core.size() - pos, &view) != 0) {
      result.error = "frame " + std::to_string(frame) + " at byte " + std::to_string(pos) +
                     " is not a single-block ADTS frame the decoder parses";
      return result;
    }
    const uint8_t* src = core.data() + pos;
    if (frame == 0) {
      rate = 2 * aac::SamplingRate(view.sampling_index);
      result.output_rate = rate;
      if (options.source && options.source->rate() != rate) {
        result.error = "the source runs at " + std::to_string(options.source->rate()) + " Hz, the output at " +
                       std::to_string(rate) + " Hz";
        return result;
      }
      if (!RandomHeader(&gen, rate, &header, &tables)) {
        result.error = "no usable SBR header at " + std::to_string(rate) + " Hz";
        return result;
      }
      // From the original: the SBR range starts a subband above the core's audio bandwidth.
      if (options.source) MoveCrossover(&gen, rate, CoreBandwidthSubband(core) + 1, &header, &tables);
    }
    // A stream whose channel elements change (spliced from cores of other layouts): decoders
    // start their SBR channels afresh there, so the frame carries a header and no element
    // continues in time.
    std::vector<int> kinds;
    for (const aac::AacElementView& e : view.elements) {
      if (e.kind == 0 || e.kind == 1) kinds.push_back(e.kind);
    }
    const bool layout_change = frame > 0 && kinds != previous_kinds;
    previous_kinds = kinds;
    if (layout_change) {
      for (auto& e : end_border) e[0] = e[1] = 16;
      for (auto& element : history) element[0].defined = element[1].defined = false;
    }
    const bool header_frame =
        frame == 0 || layout_change || (options.header_every > 0 && frame % options.header_every == 0);
    if (header_frame && frame > 0 && gen.Chance(3)) {
      const HeaderFields before = header;
      ChangeOneField(&gen, rate, options.source ? tables.kx() : 0, &header, &tables);
      // A change of the fields the band tables depend on restarts the channels' time grid.
      const bool restart = before.start_freq != header.start_freq || before.stop_freq != header.stop_freq ||
                           before.xover_band != header.xover_band || before.freq_scale != header.freq_scale ||
                           before.alter_scale != header.alter_scale || before.noise_bands != header.noise_bands;
      if (restart) {
        for (auto& e : end_border) e[0] = e[1] = 16;
        for (auto& element : history) element[0].defined = element[1].defined = false;
      }
    }
    if (header_frame) {
      result.crossover_band = frame == 0 ? tables.kx() : std::min(result.crossover_band, tables.kx());
    }
    // Damage: one kind in some frames, never the first (it carries the first header).
    std::string mark;
    if (options.damage && frame > 0 && damage.Chance(6)) {
      static const char* kKinds[] = {"crc", "long", "grid", "range"};
      mark = kKinds[damage.Uniform(options.crc ? 0 : 1, 3)];
    }
    const bool protect = options.adts_crc || !view.protection_absent;
    BitWriter w;
    w.Copy(src, 0, 56);
    if (protect) w.Put(0, 16);  // the check word, stored once the frame is complete
    int sbr_element = 0;
    for (const aac::AacElementView& e : view.elements) {
      if (e.kind == 7) break;
      w.Copy(src, e.first_bit, e.end_bit);
      if ((e.kind != 0 && e.kind != 1) || sbr_element >= 2) continue;
      int* ends = end_border[sbr_element];
      ElementData el;
      BitWriter payload;
      ChannelHistory hist[2];
      // The decoder takes payloads below 128 bytes: redraw with fewer envelopes and smaller
      // steps until one fits.
      for (int attempt = 0;; ++attempt) {
        hist[0] = history[sbr_element][0];
        hist[1] = history[sbr_element][1];
        const int max_env = attempt < 4 ? 5 : attempt < 8 ? 2 : 1;
        const int wide_one_in = attempt < 4 ? 2 : 64;
        el = ElementData();
        el.pair = e.kind == 1;
        // One grid serves a coupled pair, so both channels must have ended alike.
        el.coupling = el.pair && ends[0] == ends[1] && gen.Chance(2) && !options.source;
        // Channel elements take the source's channels in order.
        const int first = sbr_element == 0 ? 0 : 1;
        const int last = options.source ? options.source->channels() - 1 : 0;
        const SourceSpan left{options.source, std::min(first, last), frame};
        const SourceSpan right{options.source, std::min(first + 1, last), frame};
        // A grid that fails the check still carries values coded for it (its envelope count
        // and amplitude resolution): only the check is to fail, not the codes.
        const Grid failing = FailingGrid();
        RandomChannel(&gen, header, tables, el.coupling ? 1 : 0, mark == "grid" ? &failing : nullptr, ends[0] - 16,
                      max_env, wide_one_in, result.codeword_uses, options.envelope_max, left, &hist[0], &el.ch[0]);
        if (el.pair) {
          RandomChannel(&gen, header, tables, el.coupling ? 2 : 0, el.coupling ? &el.ch[0].grid : nullptr,
                        ends[1] - 16, max_env, wide_one_in, result.codeword_uses, options.envelope_max, right,
                        &hist[1], &el.ch[1]);
          if (el.coupling) {
            for (int q = 0; q < 5; ++q) el.ch[1].invf[q] = el.ch[0].invf[q];
          }
        }
        if (gen.Chance(8)) el.extended_bytes = gen.Chance(4) ? 16 : gen.Uniform(1, 3);
        if (mark == "range") {
          const int amp = EffectiveAmpRes(header, el.ch[0].grid);
          el.ch[0].df_env[0] = 0;
          el.ch[0].env[0][0] = el.ch[0].env_coded[0][0] = amp ? damage.Uniform(36, 63) : damage.Uniform(71, 127);
        }
        payload = BitWriter();
        payload.Put(options.crc ? kExtSbrDataCrc : kExtSbrData, 4);
        if (!WriteExtensionData(&payload, header_frame ? &header : nullptr, header, tables, el, options.crc)) {
          result.error = "frame " + std::to_string(frame) + ": a value has no code";
          return result;
        }
        if ((payload.BitCount() + 7) / 8 + (mark == "long" ? 1 : 0) < 128) break;
        if (attempt > 40) {
          result.error = "frame " + std::to_string(frame) + ": no SBR payload below 128 bytes";
          return result;
        }
      }
      CountCodewords(header, el, &result.codeword_uses);
      for (int c = 0; c < (el.pair ? 2 : 1); ++c) {
        ends[c] = el.ch[c].grid.borders[el.ch[c].grid.num_env];
        history[sbr_element][c] = hist[c];
        // A damaged frame leaves the decoder concealing: its values are not ours to follow.
        if (!mark.empty()) history[sbr_element][c].defined = false;
      }
      payload.AlignZero();
      std::vector<uint8_t> bytes = payload.Bytes();
      if (mark == "crc") bytes[1] ^= 0x20;  // a bit of the stored CRC
      if (mark == "long") bytes.push_back(0);
      if (bytes.size() > 269) {
        result.error = "SBR payload too long";
        return result;
      }
      w.Put(6, 3);  // fill element
      PutFillCount(&w, static_cast<int>(bytes.size()));
      for (uint8_t b : bytes) w.Put(b, 8);
      for (int c = 0; c < (el.pair ? 2 : 1); ++c) log->push_back(LogLine(frame, sbr_element, c, el, mark.c_str()));
      ++sbr_element;
    }
    w.Put(7, 3);
    w.AlignZero();
    std::vector<uint8_t> bytes = w.Bytes();
    const size_t length = bytes.size();
    if (length >= (1u << 13)) {
      result.error = "frame too long";
      return result;
    }
    bytes[1] = static_cast<uint8_t>((bytes[1] & 0xFE) | (protect ? 0 : 1));
    bytes[3] = static_cast<uint8_t>((bytes[3] & 0xFC) | (length >> 11));
    bytes[4] = static_cast<uint8_t>(length >> 3);
    bytes[5] = static_cast<uint8_t>((bytes[5] & 0x1F) | ((length & 7) << 5));
    if (protect && !StoreAdtsCrc(bytes.data(), bytes.size())) {
      result.error = "frame " + std::to_string(frame) + ": the spliced frame does not parse";
      return result;
    }
    out->insert(out->end(), bytes.begin(), bytes.end());
    result.damaged += !mark.empty();
    pos += view.frame_bytes;
    ++frame;
  }
  result.frames = frame;
  return result;
}

}  // namespace sbrwrite
