#include "codecs/bsacwrite/frame_writer.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "codecs/bsac/model_tables.h"
#include "codecs/bsac/spectral_tables.h"
#include "codecs/bsacwrite/arith_encoder.h"
#include "codecs/bsacwrite/header_writer.h"

namespace bsacwrite {

namespace {

constexpr int kMaxFrameBits = 2047 * 8;  // the 11-bit byte count

// A window group's lines in coding order: windows interleaved four lines at a time.
struct Group {
  int first_window = 0;
  int windows = 1;
  int base = 0;       // where the group's coding-order lines start in the frame arrays
  int lines = 0;      // coded lines (up to the end of max_sfb)
  int band_start[bsac::kMaxBands + 1] = {};
};

struct Layer {
  int group, from, to;
  bool enhancement;
  int64_t start = 0, end = 0;
};

struct Plan {
  bsac::BsacFrameHeader header;
  int groups = 1;
  Group group[bsac::kMaxWindowGroups];
  // Coding-order magnitudes and signs per channel, and the cband_si of each coding band.
  uint32_t magnitude[bsac::kMaxChannels][bsac::kLongWindowLines] = {};
  bool negative[bsac::kMaxChannels][bsac::kLongWindowLines] = {};
  int cband_si[bsac::kMaxChannels][bsac::kMaxWindowGroups][32] = {};
  int scf_value[bsac::kMaxChannels][bsac::kMaxWindowGroups][bsac::kMaxBands] = {};
  int scf_model[bsac::kMaxChannels] = {};
};

// 0, -1, 1, -2, 2, ... as 0, 1, 2, 3, 4, ...
int Fold(int v) { return v > 0 ? 2 * v : v < 0 ? -2 * v - 1 : 0; }
int Unfold(int v) { return v & 1 ? -(v + 1) / 2 : v / 2; }

int Planes(uint32_t m) { return m ? 32 - __builtin_clz(m) : 0; }

// The smallest cband_si whose MSB plane holds `planes`; sparse bands take the odd tables.
int ChooseCbandSi(int planes, bool sparse) {
  if (planes == 0) return 0;
  if (planes >= 8) return planes + 7;
  return sparse ? 2 * planes - 1 : 2 * planes;
}

int BuildPlan(const SourceFrame& s, const bsac::BsacBandTables& t, int base_band, Plan* p,
              std::string* error) {
  bsac::BsacFrameHeader& h = p->header;
  h = bsac::BsacFrameHeader{};
  h.channels = s.channels;
  h.window_sequence = static_cast<uint8_t>(s.window_sequence);
  h.window_shape = static_cast<uint8_t>(s.window_shape);
  h.max_sfb = static_cast<uint8_t>(s.max_sfb);
  h.scale_factor_grouping = static_cast<uint8_t>(s.scale_factor_grouping);
  h.ms_mask_present = static_cast<uint8_t>(s.channels == 2 ? s.ms_mask_present : 0);
  h.base_band = static_cast<uint8_t>(base_band);
  h.base_snf_thr = 1;
  bool eight_short = s.window_sequence == bsac::kEightShortSequence;
  h.pns_start_sfb = 63;
  for (int ch = 0; ch < s.channels; ++ch)
    for (int g = 0; g < bsac::kMaxWindowGroups; ++g)
      for (int b = 0; b < s.max_sfb; ++b)
        if (s.noise[ch][g][b]) {
          h.pns_data_present = 1;
          h.pns_start_sfb = static_cast<uint8_t>(std::min<int>(h.pns_start_sfb, b));
        }
  if (!h.pns_data_present) h.pns_start_sfb = 0;
  if (s.max_sfb > (eight_short ? t.short_bands : t.long_bands)) {
    *error = "max_sfb above the band count";
    return -1;
  }
  // Window groups: a 1 in the grouping (most significant first) joins the next window.
  p->groups = 1;
  p->group[0] = Group{};
  if (eight_short) {
    for (int w = 1; w < 8; ++w) {
      if ((s.scale_factor_grouping >> (7 - w)) & 1) {
        ++p->group[p->groups - 1].windows;
      } else {
        p->group[p->groups] = Group{};
        p->group[p->groups].first_window = w;
        ++p->groups;
      }
    }
  }
  const uint16_t* offsets = eight_short ? t.short_offsets : t.long_offsets;
  int window_lines = eight_short ? bsac::kShortWindowLines : bsac::kLongWindowLines;
  for (int g = 0; g < p->groups; ++g) {
    Group& gr = p->group[g];
    gr.base = gr.first_window * window_lines;
    for (int b = 0; b <= s.max_sfb; ++b) gr.band_start[b] = offsets[b] * gr.windows;
    gr.lines = gr.band_start[s.max_sfb];
  }
  for (int ch = 0; ch < s.channels; ++ch) {
    // Lines past max_sfb are not coded; they must be zero.
    for (int g = 0; g < p->groups; ++g) {
      const Group& gr = p->group[g];
      for (int w = 0; w < gr.windows; ++w) {
        const int32_t* window = s.channel[ch].quant + (gr.first_window + w) * window_lines;
        for (int k = 0; k < window_lines; ++k) {
          int coded = eight_short ? ((k / 4) * gr.windows + w) * 4 + k % 4 : k;
          if (k >= offsets[s.max_sfb]) {
            if (window[k] != 0) {
              *error = "lines above max_sfb";
              return -1;
            }
            continue;
          }
          uint32_t m = static_cast<uint32_t>(std::abs(window[k]));
          if (m >= (1u << 15)) {
            *error = "quantised value beyond 15 planes";
            return -1;
          }
          p->magnitude[ch][gr.base + coded] = m;
          p->negative[ch][gr.base + coded] = window[k] < 0;
        }
      }
    }
    // cband_si per coding band, then the cheapest type that holds them.
    int need_first = 0, need_other = 0;
    for (int g = 0; g < p->groups; ++g) {
      const Group& gr = p->group[g];
      for (int k = 0; k * 32 < gr.lines; ++k) {
        uint32_t top = 0;
        int nonzero = 0;
        for (int i = k * 32; i < std::min(k * 32 + 32, gr.lines); ++i) {
          top = std::max(top, p->magnitude[ch][gr.base + i]);
          nonzero += p->magnitude[ch][gr.base + i] != 0;
        }
        int cs = ChooseCbandSi(Planes(top), nonzero * 4 < 32);
        p->cband_si[ch][g][k] = cs;
        (k == 0 ? need_first : need_other) = std::max(k == 0 ? need_first : need_other, cs);
      }
    }
    int best = -1;
    for (int type = 0; type < bsac::kCbandSiTypeCount; ++type) {
      const bsac::CbandSiType& c = bsac::kCbandSiTypes[type];
      if (c.largest_first < need_first || c.largest_other < need_other) continue;
      if (best < 0 || c.max_length < bsac::kCbandSiTypes[best].max_length) best = type;
    }
    if (best < 0) {
      *error = "no cband_si type holds the bands";
      return -1;
    }
    bsac::BsacChannelHeader& c = h.channel[ch];
    c.cband_si_type = static_cast<uint8_t>(best);
    // Scale factors as offsets below the channel's largest; intensity positions folded to
    // non-negative codes (odd codes negative).
    int largest = 0;
    for (int g = 0; g < p->groups; ++g)
      for (int b = 0; b < s.max_sfb; ++b)
        if (!(ch == 1 && s.ms_mask_present == 3 && s.stereo_info[g][b] >= 2) && !s.noise[ch][g][b])
          largest = std::max(largest, static_cast<int>(s.channel[ch].scalefactor[g][b]));
    if (largest > 255) {
      *error = "scale factor above 255";
      return -1;
    }
    c.max_scalefactor = static_cast<uint8_t>(largest);
    int widest = 0;
    for (int g = 0; g < p->groups; ++g) {
      for (int b = 0; b < s.max_sfb; ++b) {
        int sf = s.channel[ch].scalefactor[g][b];
        int v;
        if (ch == 1 && s.ms_mask_present == 3 && s.stereo_info[g][b] >= 2)
          v = Fold(sf);
        else if (s.noise[ch][g][b])
          v = 0;  // the energy is sent as a step of its own
        else
          v = largest - std::max(sf, 0);
        p->scf_value[ch][g][b] = v;
        widest = std::max(widest, v);
      }
    }
    int model = 0;
    while (model < 8 && bsac::kScalefactorModelLargest[model] < widest) ++model;
    if (model == 8) {
      *error = "scale factors of channel " + std::to_string(ch) + " spread " + std::to_string(widest) + " below the largest, wider than the models code";
      return -1;
    }
    c.base_scf_model = c.enh_scf_model = static_cast<uint8_t>(model);
    c.max_sfb_si_len = 4;
    p->scf_model[ch] = model;
    c.tns_data_present = s.channel[ch].tns_data_present;
    c.tns = s.channel[ch].tns;
  }
  return 0;
}

// Layers: the base bandwidth in 32-line pieces per group, then groups widened in turn.
std::vector<Layer> LayerList(const Plan& p, int sampling_rate) {
  std::vector<Layer> layers;
  const bsac::BsacFrameHeader& h = p.header;
  if (h.max_sfb == 0) return layers;
  int reached[bsac::kMaxWindowGroups];
  for (int g = 0; g < p.groups; ++g) {
    int base_end = std::min(32 * h.base_band, p.group[g].lines);
    for (int from = 0; from < base_end; from += 32) layers.push_back({g, from, std::min(from + 32, base_end), false});
    reached[g] = base_end;
  }
  int step = sampling_rate >= 44100 ? 8 : sampling_rate >= 22050 ? 16 : sampling_rate >= 11025 ? 32 : 64;
  int added = 0;
  while (added < h.top_layer) {
    bool any = false;
    for (int g = 0; g < p.groups && added < h.top_layer; ++g) {
      int to = reached[g] + step;
      if (step == 8 && to % 32) to += 4;
      to = std::min(to, p.group[g].lines);
      if (to == reached[g]) continue;
      layers.push_back({g, reached[g], to, true});
      reached[g] = to;
      any = true;
      ++added;
    }
    if (!any) {
      int g = added % p.groups;
      layers.push_back({g, reached[g], reached[g], true});
      ++added;
    }
  }
  return layers;
}

int CodingBands(int from, int to) { return (to + 31) / 32 - (from + 31) / 32; }

int SfbsStartingIn(const Group& g, int bands, int from, int to) {
  int n = 0;
  for (int b = 0; b < bands; ++b) n += g.band_start[b] >= from && g.band_start[b] < to;
  return n;
}

void Place(const Plan& p, int sampling_rate, int64_t frame_bits, int64_t header_bits,
           std::vector<Layer>* layers) {
  const bsac::BsacFrameHeader& h = p.header;
  auto size_at = [&](int i) -> int64_t {
    int64_t q = (16000 + 1000 * static_cast<int64_t>(i)) * 1024 / sampling_rate;
    return h.channels == 2 ? q / 8 * 16 : q / 8 * 8;
  };
  std::vector<int64_t> si(layers->size());
  for (size_t m = 0; m < layers->size(); ++m) {
    const Layer& l = (*layers)[m];
    for (int ch = 0; ch < h.channels; ++ch)
      si[m] += CodingBands(l.from, l.to) * bsac::kCbandSiTypes[h.channel[ch].cband_si_type].max_length +
               SfbsStartingIn(p.group[l.group], h.max_sfb, l.from, l.to) * (h.channel[ch].max_sfb_si_len + 5);
  }
  int base = 0;
  while (base < static_cast<int>(layers->size()) && !(*layers)[base].enhancement) ++base;
  int64_t end = std::min(frame_bits, size_at(h.top_layer));
  int64_t next = end;
  for (int m = static_cast<int>(layers->size()) - 1; m >= base; --m) {
    next = std::min(next - si[m], size_at(m - base));
    (*layers)[m].start = next;
  }
  if (base > 0) {
    int64_t spare = next - header_bits;
    for (int m = 0; m < base; ++m) spare -= si[m];
    int64_t share = spare > 0 ? spare / base : 0, extra = spare > 0 ? spare % base : 0;
    (*layers)[0].start = header_bits;
    for (int m = 1; m < base; ++m)
      (*layers)[m].start = (*layers)[m - 1].start + si[m - 1] + share + (m <= extra);
  }
  (*layers)[0].start = std::max((*layers)[0].start, header_bits);
  for (size_t m = 1; m < layers->size(); ++m) (*layers)[m].start = std::max((*layers)[m].start, (*layers)[m - 1].start);
  for (size_t m = 0; m < layers->size(); ++m) {
    Layer& l = (*layers)[m];
    l.start = std::min(l.start, frame_bits);
    l.end = m + 1 < layers->size() ? (*layers)[m + 1].start : std::max(end, l.start);
    l.end = std::min(std::max(l.end, l.start), std::max(frame_bits, l.start));
  }
}

// The coder's view of what the decoder knows so far.
struct Sent {
  uint32_t magnitude[bsac::kMaxChannels][bsac::kLongWindowLines];
  uint8_t negative[bsac::kMaxChannels][bsac::kLongWindowLines];
  uint8_t planes_left[bsac::kMaxChannels][bsac::kLongWindowLines];
  // planes_left summed over each coding band's lines and channels: a pass skips bands done.
  uint16_t band_planes_left[bsac::kMaxWindowGroups][32];
};

// Bits left in a segment below which spectral probabilities are held away from 0 and 1, so
// that no symbol costs more than the bits that remain.
constexpr int kClampBelowBits = 14;

int Clamp(int p0, int64_t bits_left) {
  if (bits_left >= kClampBelowBits) return p0;
  int edge = 16384 >> bits_left;
  return std::clamp(p0, edge, 16384 - edge);
}

// Where segment ends altered bits, and the segments that coded symbols of each coding band:
// a choice in such a band moves that segment's code.
struct SegmentEnds {
  int altered_segment = INT32_MAX;  // the first segment whose end altered a bit
  int weighty_segment = INT32_MAX;  // the first that altered one above the lowest plane or a sign
  int cut_segment = INT32_MAX;      // the first that ended inside side information
  bool noise_cut = false;           // a noise energy among what was cut
  std::bitset<bsac::kMaxLayers> coded_in[bsac::kMaxChannels][bsac::kMaxWindowGroups][32];
};

struct Coder {
  const Plan* p;
  const SourceFrame* s;
  ArithEncoder* enc = nullptr;
  Sent sent;
  int64_t budget = 0;
  bool segmented = false;  // the layer ends a segment: probabilities clamp near its end
  // A segment ended inside side information: what the decoder reads there is not the frame's.
  bool side_info_cut = false;
  int altered = 0;  // spectral bits that segment ends carry otherwise than the source
  int segment = 0;  // the layer whose segment is being coded
  SegmentEnds ends;
  int noise_approximated = 0;
  // The side information the frame carries, as a reader keeps it.
  bsac::BsacFrameSpectra side;
  int noise_energy[bsac::kMaxChannels] = {};
  bool noise_started[bsac::kMaxChannels] = {};

  // Codes a side-information symbol; returns the one the frame carries (another only at the
  // end of a segment too short for the layer's side information).
  int Symbol(int symbol, const bsac::CumulativeModel& m) {
    size_t before = enc->Cost();
    int carried = enc->EncodeSymbol(symbol, m.freq);
    budget -= static_cast<int64_t>(enc->Cost() - before);
    Cut(carried != symbol);
    return carried;
  }
  // Returns the bit the segment carries.
  int Bit(int bit, int p0) {
    size_t before = enc->Cost();
    int sent_bit = enc->EncodeBit(bit, p0);
    budget -= static_cast<int64_t>(enc->Cost() - before);
    return sent_bit;
  }
  int SideInfoBit(int bit, int p0) {
    int carried = Bit(bit, p0);
    Cut(carried != bit);
    return carried;
  }

  // Codes the side information of the bands a layer adds and keeps, in `side`, what the
  // frame carries of it.
  void SideInfo(const Layer& l) {
    const bsac::BsacFrameHeader& h = p->header;
    const Group& g = p->group[l.group];
    const int group = l.group;
    for (int ch = 0; ch < h.channels; ++ch) {
      const bsac::CbandSiType& type = bsac::kCbandSiTypes[h.channel[ch].cband_si_type];
      for (int k = (l.from + 31) / 32; k < (l.to + 31) / 32; ++k) {
        int cs = Symbol(p->cband_si[ch][group][k], bsac::CbandSiModel(k == 0 ? bsac::kCbandSiFirstBandModel : type.other_model));
        cs = std::min(cs, static_cast<int>(k == 0 ? type.largest_first : type.largest_other));
        side.channel[ch].cband_si[group][k] = static_cast<uint8_t>(cs);
        Coded(ch, group, k);
        const uint8_t top = static_cast<uint8_t>(cs ? bsac::CbandSiTopPlane(cs) : 0);
        for (int i = 32 * k; i < std::min(32 * k + 32, g.lines); ++i) {
          uint8_t& left = sent.planes_left[ch][g.base + i];
          sent.band_planes_left[group][k] = static_cast<uint16_t>(sent.band_planes_left[group][k] + top - left);
          left = top;
        }
      }
    }
    for (int b = 0; b < h.max_sfb; ++b) {
      if (g.band_start[b] < l.from || g.band_start[b] >= l.to) continue;
      if (h.channels == 2 && h.ms_mask_present == 1)
        side.ms_used[group][b] = static_cast<uint8_t>(Symbol(s->ms_used[group][b], bsac::MsUsedModel()));
      if (h.channels == 2 && h.ms_mask_present == 3)
        side.stereo_info[group][b] = static_cast<uint8_t>(Symbol(s->stereo_info[group][b], bsac::StereoInfoModel()));
      bool intensity = h.channels == 2 && side.stereo_info[group][b] >= 2;
      bool noise[bsac::kMaxChannels] = {};
      if (h.pns_data_present && b >= h.pns_start_sfb) {
        for (int ch = 0; ch < h.channels; ++ch) {
          if (ch == 1 && intensity) continue;
          noise[ch] = Symbol(s->noise[ch][group][b] ? 1 : 0, bsac::NoiseFlagModel()) != 0;
        }
        for (int ch = 0; ch < h.channels; ++ch) side.noise[ch][group][b] = noise[ch];
        if (h.channels == 2 && h.ms_mask_present == 3 && noise[0] && noise[1])
          side.noise_correlated[group][b] = Symbol(s->noise_correlated[group][b] ? 1 : 0, bsac::NoiseModeModel()) != 0;
      }
      for (int ch = 0; ch < h.channels; ++ch) {
        int16_t& sf = side.channel[ch].scalefactor[group][b];
        if (noise[ch]) {
          // Energies beyond what the start value and the steps code are carried as near as
          // they reach; the frame goes on from the energy carried.
          int e = s->channel[ch].scalefactor[group][b];
          const bool cut_before = side_info_cut;
          side_info_cut = false;
          if (!noise_started[ch]) {
            int start = std::clamp(e + bsac::kNoiseStartOffset, 0, (1 << bsac::kNoiseStartBits) - 1);
            int carried = 0;
            for (int i = bsac::kNoiseStartBits - 1; i >= 0; --i) carried = 2 * carried + SideInfoBit((start >> i) & 1, 8192);
            noise_energy[ch] = carried - bsac::kNoiseStartOffset;
            noise_started[ch] = true;
          }
          int largest_step = bsac::kScalefactorModelLargest[bsac::kNoiseEnergyModel];
          int delta = std::clamp(e - noise_energy[ch], -(largest_step + 1) / 2, largest_step / 2);
          noise_approximated += noise_energy[ch] + delta != e;
          int step = Fold(delta);
          noise_energy[ch] += Unfold(Symbol(step, bsac::ScalefactorModel(bsac::kNoiseEnergyModel)));
          sf = static_cast<int16_t>(noise_energy[ch]);
          ends.noise_cut |= side_info_cut;
          side_info_cut |= cut_before;
          continue;
        }
        int v = p->scf_model[ch] ? Symbol(p->scf_value[ch][group][b], bsac::ScalefactorModel(p->scf_model[ch])) : 0;
        sf = static_cast<int16_t>(ch == 1 && intensity ? Unfold(v) : h.channel[ch].max_scalefactor - v);
      }
    }
  }

  void Cut(bool differs) {
    if (!differs) return;
    side_info_cut = true;
    if (segment < ends.cut_segment) ends.cut_segment = segment;
  }
  void Coded(int ch, int group, int band) { ends.coded_in[ch][group][band].set(static_cast<size_t>(segment)); }
  void Altered(bool differs, bool weighty = true) {
    if (!differs) return;
    ++altered;
    if (segment < ends.altered_segment) ends.altered_segment = segment;
    if (weighty && segment < ends.weighty_segment) ends.weighty_segment = segment;
  }

  // The line's place in its four, this plane's bits of the lines before it, and which of the
  // other three have higher bits, the first line highest. Flags of all four are gathered at
  // once and the line's own cut out: this runs for most bits coded.
  int Context(int ch, int base, int i, int plane) const {
    const int first = i & ~3, k = i - first;
    uint32_t m[4];
    std::memcpy(m, &sent.magnitude[ch][base + first], sizeof(m));
    unsigned bits = 0, higher = 0;
    for (int j = 0; j < 4; ++j) {
      bits = bits << 1 | ((m[j] >> (plane - 1)) & 1);
      higher = higher << 1 | (m[j] >> plane != 0);
    }
    unsigned earlier = bits >> (4 - k);
    unsigned others = (higher >> (4 - k)) << (3 - k) | (higher & ((1u << (3 - k)) - 1));
    return bsac::kGroupContextPosition[k][earlier][others];
  }

  // Sends planes of lines [from, to) of a group; false when the layer's bits ran out.
  bool Planes(int group, int from, int to) {
    const Group& g = p->group[group];
    int channels = p->header.channels;
    // The lines with planes left, in the order a plane visits them (line, then channel). Each
    // takes one plane a pass from its highest down, so a pass visits those with at least as
    // many planes left as its plane: most lines of a group have none.
    struct Waiting {
      uint16_t i;
      uint8_t ch, planes;
    } waiting[bsac::kMaxChannels * bsac::kLongWindowLines];
    int count = 0, highest = 0;
    for (int i = from; i < to; ++i) {
      if (!sent.band_planes_left[group][i / 32]) {
        i |= 31;
        continue;
      }
      for (int ch = 0; ch < channels; ++ch)
        if (const uint8_t left = sent.planes_left[ch][g.base + i]) {
          waiting[count++] = {static_cast<uint16_t>(i), static_cast<uint8_t>(ch), left};
          highest = std::max(highest, static_cast<int>(left));
        }
    }
    int marked[bsac::kMaxChannels];  // the band each channel last marked `Coded`
    std::fill(std::begin(marked), std::end(marked), -1);
    for (int plane = highest; plane > 0; --plane) {
      for (const Waiting* w = waiting; w != waiting + count; ++w) {
        if (w->planes < plane) continue;
        const int i = w->i, ch = w->ch, at = g.base + i;
        if (budget <= 0) return false;
        int cs = side.channel[ch].cband_si[group][i / 32];
        uint32_t known = sent.magnitude[ch][at];
        uint32_t higher = known >> plane;
        int p0 = bsac::SpectralProbability(cs, bsac::CbandSiTopPlane(cs) - plane, static_cast<int>(higher),
                                           higher ? 0 : Context(ch, g.base, i, plane));
        if (segmented) p0 = Clamp(p0, budget);
        // At a segment's end the bits sent may differ from the source's.
        int wanted = static_cast<int>((p->magnitude[ch][at] >> (plane - 1)) & 1);
        if (marked[ch] != i / 32) {
          Coded(ch, group, i / 32);
          marked[ch] = i / 32;
        }
        int bit = Bit(wanted, p0);
        Altered(bit != wanted, plane > 1);
        if (bit) {
          if (known == 0) {
            sent.negative[ch][at] = static_cast<uint8_t>(Bit(p->negative[ch][at] ? 1 : 0, 8192));
            Altered(sent.negative[ch][at] != p->negative[ch][at]);
          }
          sent.magnitude[ch][at] = known | (1u << (plane - 1));
        }
        sent.planes_left[ch][at] = static_cast<uint8_t>(plane - 1);
        --sent.band_planes_left[group][i / 32];
      }
    }
    return true;
  }
};

}  // namespace

// Codings of one segment tried, at most, while looking for one whose end alters no bit.
constexpr int kSegmentTries = 96;
// Segments back from an altering one whose bands' choices are tried.
constexpr size_t kSettleReach = 12;
// Values tried, past the least, for fixing a segment's code where it runs out.
constexpr int kEndChoices = 3;

// Other cband_si for a coding band: every value whose top plane holds the band's lines with
// at most `extra_planes` zero planes above them. Each moves the code of every segment of the
// group from the one that carries the band's side information.
struct OtherChoice {
  int cband_si, added_planes;
};

static std::vector<OtherChoice> OtherCbandSi(const Plan& p, int ch, int group, int band, int extra_planes) {
  const Group& g = p.group[group];
  const bsac::CbandSiType& type = bsac::kCbandSiTypes[p.header.channel[ch].cband_si_type];
  uint32_t top = 0;
  for (int i = 32 * band; i < std::min(32 * band + 32, g.lines); ++i) top = std::max(top, p.magnitude[ch][g.base + i]);
  int planes = Planes(top);
  std::vector<OtherChoice> other;
  for (int cs = 1; cs <= (band == 0 ? type.largest_first : type.largest_other); ++cs) {
    int plane = bsac::CbandSiTopPlane(cs);
    if (cs != p.cband_si[ch][group][band] && plane >= planes && plane <= planes + extra_planes)
      other.push_back({cs, plane - planes});
  }
  return other;
}

// Codes each segment's first pass in turn. Whether a segment's last symbols survive the zeros
// its reader sees past its end depends on where its code happens to lie, and a layer that
// ends inside a segment may overspend its bits, leaving the segment's end fewer. A segment
// whose end alters a bit is coded again, with its group's segments back to the one that
// carries the band's side information, under other cband_si for a band of the group (those
// adding no plane first, nearer segments first, then two at a time), until a coding leaves
// the bits of all of them as the source's without leaving more planes waiting than the first
// did; else the coding that altered fewest bits (then left fewest planes waiting) is kept.
// `keep_pace`: only codings that leave no more planes waiting count. A segment whose end
// alters nothing is final: later ones never come back to it (one with bits left has carried
// every plane below its bandwidth).
template <typename SegmentList, typename FirstPass>
static int SettleSegments(Plan* p, std::vector<Layer>* layers, SegmentList& segments, FirstPass& first_pass, Coder* coder,
                          int extra_planes, bool keep_pace) {
  size_t count = segments.size();
  // The segment that carries each coding band's side information.
  int sent_in[bsac::kMaxWindowGroups][32];
  for (auto& row : sent_in) std::fill(std::begin(row), std::end(row), -1);
  for (size_t i = 0; i < count; ++i) {
    const Layer &first = (*layers)[segments[i].first], &last = (*layers)[segments[i].last];
    for (int k = (first.from + 31) / 32; k < (last.to + 31) / 32; ++k) sent_in[first.group][k] = static_cast<int>(i);
  }
  std::vector<std::unique_ptr<Coder>> before(count);
  // Codes segments [from, to) from the state before `from`; the bits their ends altered.
  // `keep` refreshes the states before the later ones (a trial leaves them as they were).
  auto run = [&](size_t from, size_t to, bool keep) {
    *coder = *before[from];
    for (size_t i = from; i < to; ++i) {
      if (keep && i > from) *before[i] = *coder;
      first_pass(segments[i]);
    }
    return coder->altered - before[from]->altered;
  };
  // Bits altered by the coding kept up to each segment's end.
  std::vector<int> altered_after(count);
  for (size_t k = 0; k < count; ++k) {
    before[k] = std::make_unique<Coder>(*coder);
    first_pass(segments[k]);
    altered_after[k] = coder->altered;
    if (coder->altered == before[k]->altered) continue;
    struct Choice {
      int ch, group, band, cband_si, added_planes;
      size_t from;
    };
    std::vector<Choice> choices;
    // What a segment codes follows from the bits its group's earlier segments spent: a band
    // of the group sent there moves it too.
    const int g = (*layers)[segments[k].first].group;
    for (int ch = 0; ch < p->header.channels; ++ch)
      for (int band = 0; band < 32; ++band) {
        int from = sent_in[g][band];
        if (from < 0 || static_cast<size_t>(from) > k || k - static_cast<size_t>(from) > kSettleReach) continue;
        for (OtherChoice o : OtherCbandSi(*p, ch, g, band, extra_planes))
          choices.push_back({ch, g, band, o.cband_si, o.added_planes, static_cast<size_t>(from)});
      }
    // Choices that add no plane first (the others cost bits that the frame may lack), the
    // nearer segments' first.
    std::stable_sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) {
      return a.added_planes != b.added_planes ? a.added_planes < b.added_planes : a.from > b.from;
    });
    size_t n = choices.size();
    // Planes the group's lines still wait for: a coding that alters nothing but leaves more
    // of them than the first one did may leave planes out at the frame's end.
    const Group& group = p->group[g];
    auto waiting = [&] {
      long planes = 0;
      for (int ch = 0; ch < p->header.channels; ++ch)
        for (int i = 0; i < group.lines; ++i) planes += coder->sent.planes_left[ch][group.base + i];
      return planes;
    };
    const long first_waiting = waiting();
    int fewest = coder->altered - before[k]->altered;
    long least_waiting = first_waiting;
    auto settled = [&] { return fewest <= 0 && least_waiting <= first_waiting; };
    size_t earliest = k;  // the first segment a trial coded again
    std::vector<size_t> best;
    auto attempt = [&](std::initializer_list<size_t> set) {
      int keep[2] = {};
      size_t from = k, j = 0;
      for (size_t i : set) {
        const Choice& c = choices[i];
        keep[j++] = p->cband_si[c.ch][c.group][c.band];
        p->cband_si[c.ch][c.group][c.band] = c.cband_si;
        from = std::min(from, c.from);
      }
      earliest = std::min(earliest, from);
      // Against the bits the segments before k altered as kept (some may alter anyway).
      int altered = run(from, k + 1, false) - (from < k ? altered_after[k - 1] - before[from]->altered : 0);
      j = 0;
      for (size_t i : set) {
        const Choice& c = choices[i];
        p->cband_si[c.ch][c.group][c.band] = keep[j++];  // the set's bands differ
      }
      long left = waiting();
      if (keep_pace && left > first_waiting) return;
      if (altered < fewest || (altered == fewest && left < least_waiting)) {
        fewest = altered;
        least_waiting = left;
        best.assign(set);
      }
    };
    // First the value that fixes the code where the segment runs out: each decodes the
    // symbols past that point otherwise, and nothing before it moves.
    int best_end = segments[k].end_choice;
    for (int e = 1; e <= kEndChoices && !settled(); ++e) {
      segments[k].end_choice = e;
      int altered = run(k, k + 1, false);
      long left = waiting();
      if (keep_pace && left > first_waiting) continue;
      if (altered < fewest || (altered == fewest && left < least_waiting)) {
        fewest = altered;
        least_waiting = left;
        best_end = e;
      }
    }
    segments[k].end_choice = best_end;
    int tries = 0;
    for (size_t a = 0; a < n && !settled() && tries < kSegmentTries; ++a, ++tries) attempt({a});
    // Pairs, those of the nearest segments first.
    for (size_t a = 1; a < n && !settled() && tries < kSegmentTries; ++a)
      for (size_t b = 0; b < a && !settled() && tries < kSegmentTries; ++b) {
        const Choice &x = choices[a], &y = choices[b];
        if (x.ch == y.ch && x.group == y.group && x.band == y.band) continue;
        attempt({a, b});
        ++tries;
      }
    for (size_t i : best) {
      const Choice& c = choices[i];
      p->cband_si[c.ch][c.group][c.band] = c.cband_si;
    }
    // Trials rewrote the codes of the segments they went back to: code them again.
    run(earliest, k + 1, true);
    for (size_t i = earliest; i <= k; ++i) altered_after[i] = i == k ? coder->altered : before[i + 1]->altered;
  }
  return 0;
}

// `trim`: bytes a segmented frame stops short of the layer-size table's length, which moves
// the top segment's end. `settle` (segmented frames): segments whose ends alter bits are
// coded again (`SettleSegments`); the cband_si kept go back into `*settle`.
static int Encode(const Plan& plan, const SourceFrame& s, int sampling_rate, int top_layer,
                  WriteResult* result, std::string* error, SegmentEnds* ends = nullptr, int trim = 0,
                  Plan* settle = nullptr, int extra_planes = 0, bool keep_pace = false) {
  Plan p = plan;
  p.header.top_layer = static_cast<uint8_t>(top_layer);
  FrameBits headers;
  WriteHeaders(p.header, &headers);
  int64_t header_bits = static_cast<int64_t>(headers.Size());
  std::vector<Layer> layers = LayerList(p, sampling_rate);
  int64_t q = (16000 + 1000 * static_cast<int64_t>(top_layer)) * 1024 / sampling_rate;
  int64_t frame_bits = std::min<int64_t>(kMaxFrameBits, p.header.channels == 2 ? q / 8 * 16 : q / 8 * 8);
  auto coder = std::make_unique<Coder>();
  FrameBits frame;
  int64_t length = frame_bits;
  if (p.header.sba_mode) {
    // Segments sit within the layer-size table's length; the frame never grows.
    length = std::max<int64_t>(frame_bits - 8 * trim, (header_bits + 7) / 8 * 8);
    if (length > kMaxFrameBits) {
      *error = "frame longer than 2047 bytes";
      return -1;
    }
    coder->p = &p;
    coder->s = &s;
    coder->segmented = true;
    if (!layers.empty()) Place(p, sampling_rate, length, header_bits, &layers);
    // A segment: the layers that start in one 32-line coding band of a window group, one
    // code through them, each layer with its own bits; [first, last] layer indices.
    struct Segment {
      size_t first, last;
      ArithEncoder enc;
      int64_t left = 0;  // the last layer's bits after its first pass
      int end_choice = 0;  // ArithEncoder::ChooseEnd
    };
    std::vector<Segment> segments;
    for (size_t m = 0; m < layers.size(); ++m) {
      bool joins = m > 0 && layers[m].group == layers[m - 1].group && layers[m].from / 32 == layers[m - 1].from / 32;
      if (joins)
        segments.back().last = m;
      else
        segments.push_back({m, m, ArithEncoder{}, 0, 0});
    }
    auto first_pass = [&](Segment& sg) {
      sg.enc = ArithEncoder{};
      sg.enc.ChooseEnd(sg.end_choice);
      sg.enc.LimitTo(static_cast<size_t>(layers[sg.last].end - layers[sg.first].start));
      coder->enc = &sg.enc;
      for (size_t m = sg.first; m <= sg.last; ++m) {
        const Layer& l = layers[m];
        coder->segment = static_cast<int>(m);
        coder->budget = l.end - l.start;
        coder->segmented = m == sg.last;  // probabilities clamp near the segment's end only
        coder->SideInfo(l);
        if (coder->Planes(l.group, l.from, l.to) && l.from > 0) coder->Planes(l.group, 0, l.from);
      }
      sg.left = coder->budget;
    };
    if (settle) {
      if (SettleSegments(&p, &layers, segments, first_pass, coder.get(), extra_planes, keep_pace) != 0) return -1;
      std::memcpy(settle->cband_si, p.cband_si, sizeof(p.cband_si));
    } else {
      for (Segment& sg : segments) first_pass(sg);
    }
    // Second pass: segments with bits left go on with further planes of the lines up to the
    // bandwidth of their last layer (a segment carries nothing of the bands above it).
    for (Segment& sg : segments) {
      if (sg.left <= 0) continue;
      coder->enc = &sg.enc;
      coder->segment = static_cast<int>(sg.last);
      coder->budget = sg.left;
      coder->segmented = true;
      coder->Planes(layers[sg.last].group, 0, layers[sg.last].to);
    }
    p.header.frame_length_bits = static_cast<uint32_t>(length);
    WriteHeaders(p.header, &frame);
    frame.PadTo(static_cast<size_t>(length));
    for (Segment& sg : segments) {
      sg.enc.Flush();
      const std::vector<uint8_t>& bits = sg.enc.Bits();
      size_t room = static_cast<size_t>(layers[sg.last].end - layers[sg.first].start);
      size_t count = std::min(room, bits.size());
      for (size_t i = count; i < bits.size(); ++i)
        if (bits[i]) {
          *error = "a segment's code runs past its end";
          return -1;
        }
      frame.PutAt(static_cast<size_t>(layers[sg.first].start), bits, count);
    }
  } else {
    // Layers are placed within the frame's length, which the coded bits may have to grow:
    // place, code, and place again until the length holds what was coded.
    ArithEncoder enc;
    for (int attempt = 0;; ++attempt) {
      *coder = Coder{};
      coder->p = &p;
      coder->s = &s;
      enc = ArithEncoder{};
      coder->enc = &enc;
      std::memset(&coder->sent, 0, sizeof(coder->sent));
      if (!layers.empty()) {
        Place(p, sampling_rate, frame_bits, header_bits, &layers);
        for (const Layer& l : layers) {
          coder->budget = l.end - l.start;
          coder->SideInfo(l);
          if (coder->Planes(l.group, l.from, l.to) && l.from > 0) coder->Planes(l.group, 0, l.from);
        }
        enc.Flush();
      }
      int64_t total = header_bits + (layers.empty() ? 0 : static_cast<int64_t>(enc.Bits().size()));
      length = std::max<int64_t>(frame_bits, (total + 7) / 8 * 8);
      if (length > kMaxFrameBits) {
        *error = "frame longer than 2047 bytes";
        return -1;
      }
      if (length == frame_bits) break;
      if (attempt == 16) {
        *error = "frame length does not settle";
        return -1;
      }
      frame_bits = length;
    }
    p.header.frame_length_bits = static_cast<uint32_t>(length);
    WriteHeaders(p.header, &frame);
    if (!layers.empty()) frame.Append(enc.Bits());
    frame.PadTo(static_cast<size_t>(length));
  }
  result->frame = frame.Pack();
  result->side_info_cut = coder->side_info_cut;
  result->top_layer = top_layer;
  result->layer_starts.clear();
  for (const Layer& l : layers) result->layer_starts.push_back(l.start);

  // What the decoder will hold: the side information as carried, the lines as sent.
  bsac::BsacFrameSpectra& out = result->predicted;
  out = coder->side;
  out.header = p.header;
  out.header.header_bits = static_cast<size_t>(header_bits);
  out.header.num_window_groups = static_cast<uint8_t>(p.groups);
  for (int g = 0; g < p.groups; ++g) out.header.window_group_length[g] = static_cast<uint8_t>(p.group[g].windows);
  bool complete = true;
  bool eight_short = s.window_sequence == bsac::kEightShortSequence;
  int reached[bsac::kMaxWindowGroups] = {};
  for (const Layer& l : layers) reached[l.group] = std::max(reached[l.group], l.to);
  for (int g = 0; g < p.groups; ++g) complete = complete && reached[g] == p.group[g].lines;
  for (int ch = 0; ch < s.channels; ++ch) {
    for (int g = 0; g < p.groups; ++g) {
      const Group& gr = p.group[g];
      for (int i = 0; i < gr.lines; ++i) {
        int at = gr.base + i;
        // A line is carried when it is the source's, or when all its planes went out and a
        // segment's end altered one.
        bool same = coder->sent.magnitude[ch][at] == p.magnitude[ch][at] &&
                    (!p.magnitude[ch][at] || coder->sent.negative[ch][at] == p.negative[ch][at]);
        complete = complete && (same || coder->sent.planes_left[ch][at] == 0);
        int window = eight_short ? gr.first_window + (i / 4) % gr.windows : 0;
        int line = eight_short ? (i / 4 / gr.windows) * 4 + i % 4 : i;
        int32_t v = static_cast<int32_t>(coder->sent.magnitude[ch][at]);
        out.channel[ch].quant[window * (eight_short ? 128 : 0) + line] = coder->sent.negative[ch][at] && v ? -v : v;
      }
    }
  }
  result->complete = complete && !coder->side_info_cut;
  result->altered_bits = coder->altered;
  result->noise_approximated = coder->noise_approximated;
  if (ends) *ends = coder->ends;
  return 0;
}

// Top layers above the first complete one tried for a frame whose segment ends alter bits.
constexpr int kSettleTopLayers = 3;
// Base layers widened for a frame whose segment ends still alter bits.
constexpr int kSettleBaseBands = 2;
// Byte lengths short of the full one tried for a segmented frame at a top layer asked for.
constexpr int kTopSegmentTrims = 4;
// Zero planes a band may take while its segments settle.
constexpr int kSettleZeroPlanes = 2;
// Codings tried at one top layer.
constexpr int kSettleTries = 64;
// Larger side-information estimates tried for a frame whose segment ends cut side information.
constexpr int kCutMoves = 8;

// Planes a coding band's lines need.
int BandPlanes(const Plan& p, int ch, int group, int band) {
  const Group& g = p.group[group];
  uint32_t top = 0;
  for (int i = 32 * band; i < std::min(32 * band + 32, g.lines); ++i) top = std::max(top, p.magnitude[ch][g.base + i]);
  return Planes(top);
}

// Lines a decoder reads with a bit above the lowest plane that the source's lack, or with the
// other sign on a value above 1: what a segment's end altered and weighs, not what the layers
// left out.
int WrongLines(const SourceFrame& s, const bsac::BsacFrameSpectra& carried) {
  int wrong = 0;
  for (int ch = 0; ch < s.channels; ++ch)
    for (int i = 0; i < bsac::kLongWindowLines; ++i) {
      int32_t a = s.channel[ch].quant[i], c = carried.channel[ch].quant[i];
      wrong += (std::abs(c) & ~std::abs(a)) > 1 || (std::abs(c) > 1 && (a < 0) != (c < 0));
    }
  return wrong;
}

// The source's nonzero bits that a decoder holds, signs apart.
long HeldPlanes(const SourceFrame& s, const bsac::BsacFrameSpectra& carried) {
  long planes = 0;
  for (int ch = 0; ch < s.channels; ++ch)
    for (int i = 0; i < bsac::kLongWindowLines; ++i)
      planes += __builtin_popcount(static_cast<uint32_t>(std::abs(s.channel[ch].quant[i]) & std::abs(carried.channel[ch].quant[i])));
  return planes;
}

// The source's nonzero bits that a decoder gets right.
long CarriedPlanes(const SourceFrame& s, const bsac::BsacFrameSpectra& carried) {
  long planes = 0;
  for (int ch = 0; ch < s.channels; ++ch)
    for (int i = 0; i < bsac::kLongWindowLines; ++i) {
      int32_t a = s.channel[ch].quant[i], b = carried.channel[ch].quant[i];
      if ((a < 0) == (b < 0)) planes += __builtin_popcount(static_cast<uint32_t>(std::abs(a) & std::abs(b)));
    }
  return planes;
}

// The error energy of the lines a decoder reads against the source's: each line as
// |q|^(4/3) scaled by its band's 2^(sf/4), the decoder's lines by the scale factor it read. A
// bit that a segment's end sets where the source has none weighs with its plane, and a scale
// factor that a segment's end cut weighs with the band's lines; the count of carried planes
// sees neither.
double Distortion(const SourceFrame& s, const bsac::BsacBandTables& t, const bsac::BsacFrameSpectra& carried) {
  bool eight_short = s.window_sequence == bsac::kEightShortSequence;
  const uint16_t* offsets = eight_short ? t.short_offsets : t.long_offsets;
  double energy = 0;
  for (int ch = 0; ch < s.channels; ++ch) {
    int group = 0;
    for (int w = 0; w < (eight_short ? 8 : 1); ++w) {
      if (w > 0 && !((s.scale_factor_grouping >> (7 - w)) & 1)) ++group;
      for (int b = 0; b < s.max_sfb; ++b) {
        // Intensity positions and noise energies are no gains of the lines.
        bool own = !(ch == 1 && s.ms_mask_present == 3 && s.stereo_info[group][b] >= 2) && !s.noise[ch][group][b];
        int sf = s.channel[ch].scalefactor[group][b];
        int carried_sf = own ? carried.channel[ch].scalefactor[group][b] : sf;
        double gain = std::exp2((sf - 100) / 4.0), carried_gain = std::exp2((carried_sf - 100) / 4.0);
        for (int k = offsets[b]; k < offsets[b + 1]; ++k) {
          int i = w * bsac::kShortWindowLines + k;
          int32_t a = s.channel[ch].quant[i], c = carried.channel[ch].quant[i];
          if (a == c && (sf == carried_sf || a == 0)) continue;
          auto value = [](int32_t q) { return std::copysign(std::pow(std::fabs(static_cast<double>(q)), 4.0 / 3.0), q); };
          double d = gain * value(a) - carried_gain * value(c);
          energy += d * d;
        }
      }
    }
  }
  return energy;
}

namespace {

// What Settle varies in a plan: within one call, plans with equal choices code equal frames.
struct SettleChoices {
  int cband_si[bsac::kMaxChannels][bsac::kMaxWindowGroups][32];
  uint8_t max_sfb_si_len[bsac::kMaxChannels];

  explicit SettleChoices(const Plan& p) {
    std::memcpy(cband_si, p.cband_si, sizeof(cband_si));
    for (int ch = 0; ch < bsac::kMaxChannels; ++ch) max_sfb_si_len[ch] = p.header.channel[ch].max_sfb_si_len;
  }
  bool operator==(const SettleChoices& o) const {
    return !std::memcmp(cband_si, o.cband_si, sizeof(cband_si)) &&
           !std::memcmp(max_sfb_si_len, o.max_sfb_si_len, sizeof(max_sfb_si_len));
  }
};

}  // namespace

// Codes the frame at `top_layer` and, with segments, looks for a coding whose segment ends
// alter no bit. Whether the last symbols of a segment survive the zeros its reader sees past
// its end depends on where the code happens to lie, so choices that leave the lines as they
// are but move the code are varied: the cband_si of the bands coded in the first segment that
// alters a bit (odd and even values give the same top plane with other probability tables;
// one plane more adds a zero plane), one band at a time and then several at once, and now and
// then the length estimate of a band's side information, which moves the layers. A
// change is kept when the first altering segment comes later, or the same with fewer bits
// altered and every plane is still carried. `plan` keeps the choices of the
// coding returned. `short_of` (the band tables) marks a frame stopped at a top layer below
// the one that carries every plane, `trim` bytes short: there the segments run out and alter
// bits anyway, and a change is kept when the lines come closer to the source's (`Distortion`)
// while the count of source planes held stays within [least_held, most_held] (halfway to what
// the top layers next below and above hold before they settle, so that the count never falls
// as the top layer rises).
int Settle(Plan* plan, const SourceFrame& s, int sampling_rate, int top_layer, WriteResult* result,
           std::string* error, const bsac::BsacBandTables* short_of = nullptr, int trim = 0,
           long least_held = 0, long most_held = LONG_MAX) {
  auto ends = std::make_unique<SegmentEnds>();
  if (Encode(*plan, s, sampling_rate, top_layer, result, error, ends.get(), trim) != 0) return -1;
  double distortion = short_of ? Distortion(s, *short_of, result->predicted) : 0;
  if (!plan->header.sba_mode) return 0;
  auto trial = std::make_unique<WriteResult>();
  auto trial_ends = std::make_unique<SegmentEnds>();
  auto changed = std::make_unique<Plan>();
  struct Choice {
    int ch, group, band, cband_si;
  };
  std::vector<Choice> choices;
  // The kept coding's choices and those coded since: each was judged against that coding, so
  // coding one again cannot be better (random picks and estimate steps repeat them often).
  std::vector<SettleChoices> tried{SettleChoices(*plan)};
  uint32_t random = 12345;
  int tries = 0, single = 0, estimate_moves = 0, cut_moves = 0;
  bool listed = false;
  // A stopped frame has more to undo (every segment runs out): twice as many tries.
  // A cut alone is worked on only with larger estimates: other choices rarely lift it.
  while ((short_of ? WrongLines(s, result->predicted) > 0 || (result->side_info_cut && cut_moves < kCutMoves)
                   : result->altered_bits > 0) &&
         tries < (short_of ? 2 : 1) * kSettleTries) {
    if (!listed) {
      // Every other cband_si whose top plane holds the band's lines, with at most one plane more,
      // in the bands of the first segment that alters a bit (for a stopped frame, one that weighs).
      int segment = short_of && ends->weighty_segment != INT32_MAX ? ends->weighty_segment : ends->altered_segment;
      if (short_of) segment = std::min(segment, ends->cut_segment);
      choices.clear();
      for (int ch = 0; ch < plan->header.channels; ++ch) {
        const bsac::CbandSiType& type = bsac::kCbandSiTypes[plan->header.channel[ch].cband_si_type];
        for (int g = 0; g < plan->groups; ++g)
          for (int k = 0; k < 32; ++k) {
            if (!ends->coded_in[ch][g][k].test(static_cast<size_t>(segment))) continue;
            int planes = BandPlanes(*plan, ch, g, k);
            int largest = k == 0 ? type.largest_first : type.largest_other;
            for (int cs = 1; cs <= largest && planes > 0; ++cs) {
              int top = bsac::CbandSiTopPlane(cs);
              if (cs != plan->cband_si[ch][g][k] && top >= planes && top <= planes + 1) choices.push_back({ch, g, k, cs});
            }
          }
      }
      listed = true;
      single = 0;
    }
    *changed = *plan;
    if (result->side_info_cut && cut_moves < kCutMoves) {
      // Side information cut at a segment's end (a noise band's start value costs far more
      // than the estimate's few bits a band): every channel's estimate a step larger, which
      // gives the layers that add bands more room (two steps a try: the estimate only moves a
      // layer once it exceeds the room the layer-size table gives it).
      ++cut_moves;
      for (int ch = 0; ch < plan->header.channels; ++ch) {
        bsac::BsacChannelHeader& c = changed->header.channel[ch];
        c.max_sfb_si_len = static_cast<uint8_t>(std::min(15, c.max_sfb_si_len + 2 * cut_moves));
      }
    } else if (single < static_cast<int>(choices.size())) {
      const Choice& c = choices[static_cast<size_t>(single++)];
      changed->cband_si[c.ch][c.group][c.band] = c.cband_si;
    } else if (!choices.empty() && tries % 3) {
      // Several bands at once: each choice taken with even odds, later ones of a band winning.
      for (const Choice& c : choices) {
        random = random * 1664525u + 1013904223u;
        if (random >> 31) changed->cband_si[c.ch][c.group][c.band] = c.cband_si;
      }
    } else {
      // Each channel's estimate in turn, one step further each time.
      ++estimate_moves;
      bsac::BsacChannelHeader& c = changed->header.channel[estimate_moves % plan->header.channels];
      c.max_sfb_si_len = static_cast<uint8_t>((c.max_sfb_si_len + (estimate_moves + 1) / 2) % 16);
    }
    ++tries;
    SettleChoices choice(*changed);
    if (std::find(tried.begin(), tried.end(), choice) != tried.end()) continue;
    tried.push_back(choice);
    if (Encode(*changed, s, sampling_rate, top_layer, trial.get(), error, trial_ends.get(), trim) != 0) return -1;
    bool better;
    if (short_of) {
      double trial_distortion = Distortion(s, *short_of, trial->predicted);
      long held = HeldPlanes(s, trial->predicted);
      // Side information as the source's first: a cut M/S flag or intensity position
      // weighs more than the lines show.
      // A cut noise energy fills its band with noise of any loudness: lifting it comes
      // before the count of planes held.
      bool lifts_noise_cut = ends->noise_cut && !trial->side_info_cut;
      better = lifts_noise_cut ||
               (held >= least_held && (trial->side_info_cut != result->side_info_cut
                                           ? !trial->side_info_cut
                                           : trial_distortion < distortion && held <= most_held));
      if (better) distortion = trial_distortion;
    } else {
      better = trial->complete && (trial_ends->altered_segment != ends->altered_segment
                                       ? trial_ends->altered_segment > ends->altered_segment
                                       : trial->altered_bits < result->altered_bits);
    }
    if (!better) continue;
    *plan = *changed;
    *result = *trial;
    *ends = *trial_ends;
    tried.assign(1, choice);
    listed = false;
    estimate_moves = 0;
  }
  return 0;
}

int WriteFrame(const SourceFrame& source, int sampling_index, const WriteOptions& options,
               WriteResult* result, std::string* error) {
  bsac::BsacBandTables tables;
  if (bsac::BsacSetupTables(sampling_index, &tables) != 0) {
    *error = "sampling rate without band tables";
    return -1;
  }
  if (source.channels < 1 || source.channels > 2 || options.base_band < 0 || options.base_band > 31) {
    *error = "bad channel count or base band";
    return -1;
  }
  auto plan = std::make_unique<Plan>();
  if (BuildPlan(source, tables, options.base_band, plan.get(), error) != 0) return -1;
  plan->header.sba_mode = options.segmented ? 1 : 0;
  if (options.segmented)
    for (int ch = 0; ch < plan->header.channels; ++ch) plan->header.channel[ch].max_sfb_si_len = 0;
  // Widen the base layer until the last enhancement layer can reach the full bandwidth. With
  // segments, the base layers share the lowest layer size between them while each enhancement
  // layer has room for its side information: start from the narrowest base.
  for (int base_band = options.segmented ? 1 : options.base_band;; ++base_band) {
    plan->header.base_band = static_cast<uint8_t>(base_band);
    plan->header.top_layer = 63;
    std::vector<Layer> all = LayerList(*plan, tables.sampling_rate);
    bool reaches = true;
    for (int g = 0; g < plan->groups; ++g) {
      int reached = 0;
      for (const Layer& l : all)
        if (l.group == g) reached = std::max(reached, l.to);
      reaches = reaches && (reached == plan->group[g].lines || plan->header.max_sfb == 0);
    }
    if (reaches || base_band == 31) break;
  }
  if (options.top_layer > 63) {
    *error = "top layer above 63";
    return -1;
  }
  if (options.top_layer >= 0 && !options.segmented)
    return Encode(*plan, source, tables.sampling_rate, options.top_layer, result, error);
  auto best = std::make_unique<WriteResult>();
  // Segments settled at `top` (`SettleSegments`), and once more keeping pace when that leaves
  // bits altered or planes out; `*kept` becomes the coding that carries every plane with
  // fewest bits altered.
  auto settle = [&](int top, WriteResult* kept) {
    auto trial = std::make_unique<WriteResult>();
    auto settled = std::make_unique<Plan>(*plan);
    for (int keep_pace = 0; keep_pace < 2 && kept->altered_bits > 0; ++keep_pace) {
      if (Encode(*plan, source, tables.sampling_rate, top, trial.get(), error, nullptr, 0, settled.get(), kSettleZeroPlanes,
                 keep_pace) != 0)
        return -1;
      if (trial->complete && (!kept->complete || trial->altered_bits < kept->altered_bits)) *kept = *trial;
    }
    return 0;
  };
  if (options.top_layer >= 0) {
    // Below the top layer that carries every plane the top segment runs out, and where it
    // ends decides whether its last symbols survive: the frame may stop a byte or a few short
    // of its length to move that end, when that carries more of the source's planes.
    // The trim that carries most at `top`, into `out`; -1 on failure, else the trim.
    auto trimmed = [&](int top, WriteResult* out) {
      long most = -1;
      int chosen = 0;
      for (int trim = 0; trim <= kTopSegmentTrims; ++trim) {
        if (Encode(*plan, source, tables.sampling_rate, top, best.get(), error, nullptr, trim) != 0) return -1;
        long planes = CarriedPlanes(source, best->predicted);
        // A trim whose segment ends cut no side information, if there is one.
        if (trim == 0 || (best->side_info_cut == out->side_info_cut ? planes > most : !best->side_info_cut)) {
          most = planes;
          chosen = trim;
          *out = *best;
        }
        if (best->altered_bits == 0) break;
      }
      return chosen;
    };
    int chosen_trim = trimmed(options.top_layer, result);
    if (chosen_trim < 0) return -1;
    // A cut that even the largest side-information estimates leave is not worked on.
    bool wrong = WrongLines(source, result->predicted) > 0, liftable = false;
    if (!result->complete && !wrong && result->side_info_cut) {
      auto widest = std::make_unique<Plan>(*plan);
      for (int ch = 0; ch < widest->header.channels; ++ch) widest->header.channel[ch].max_sfb_si_len = 15;
      if (Encode(*widest, source, tables.sampling_rate, options.top_layer, best.get(), error, nullptr, chosen_trim) != 0)
        return -1;
      liftable = !best->side_info_cut;
    }
    if (!result->complete && (wrong || liftable)) {
      long held = HeldPlanes(source, result->predicted), least_held = held, most_held = held;
      auto neighbour = std::make_unique<WriteResult>();
      if (options.top_layer > 0) {
        if (trimmed(options.top_layer - 1, neighbour.get()) < 0) return -1;
        least_held = std::min(held, (HeldPlanes(source, neighbour->predicted) + held + 1) / 2);
      }
      if (options.top_layer < 63) {
        if (trimmed(options.top_layer + 1, neighbour.get()) < 0) return -1;
        most_held = std::max(held, (HeldPlanes(source, neighbour->predicted) + held) / 2);
      }
      auto settled = std::make_unique<Plan>(*plan);
      if (Settle(settled.get(), source, tables.sampling_rate, options.top_layer, best.get(), error, &tables,
                 chosen_trim, least_held, most_held) != 0)
        return -1;
      *result = *best;
    }
    // A top layer that carries every plane settles as the writer's own choice does, the base
    // layer widened when that is not enough.
    int base_band = plan->header.base_band;
    for (int widen = 0; widen <= kSettleBaseBands && result->complete && result->altered_bits > 0; ++widen) {
      plan->header.base_band = static_cast<uint8_t>(std::min(base_band + widen, 31));
      if (settle(options.top_layer, result) != 0) return -1;
    }
    return 0;
  }
  // The smallest top layer that carries every plane; with segments, a coding there (or at one
  // of the next few) whose segment ends alter no bit, else with the base layer widened, which
  // places every layer anew.
  auto trial = std::make_unique<WriteResult>();
  bool found = false;
  int base_band = plan->header.base_band;
  for (int widen = 0; widen <= (options.segmented ? kSettleBaseBands : 0); ++widen) {
    plan->header.base_band = static_cast<uint8_t>(std::min(base_band + widen, 31));
    for (int top = 0; top <= 63; ++top) {
      if (Encode(*plan, source, tables.sampling_rate, top, trial.get(), error) != 0) return -1;
      if (!trial->complete && top < 63) continue;
      if (!found || (trial->complete && (!best->complete || trial->altered_bits < best->altered_bits))) *best = *trial;
      found = true;
      if (!trial->complete || !options.segmented) break;
      for (int next = top; next <= std::min(top + kSettleTopLayers, 63) && best->altered_bits > 0; ++next) {
        if (settle(next, best.get()) != 0) return -1;
      }
      break;
    }
    if (best->complete && best->altered_bits == 0) break;
  }
  // Without a top layer that carries every plane, frame at 63 with the planes that fit; the
  // caller reports it.
  *result = *best;
  return 0;
}

}  // namespace bsacwrite
