#include "codecs/bsac/internal/layers.h"

#include <algorithm>

#include "codecs/bsac/model_tables.h"

namespace bsac {

void BsacLayerSizes(int channels, int sampling_rate, uint32_t sizes[kMaxLayers]) {
  for (int i = 0; i < kMaxLayers; ++i) {
    uint64_t quotient = sampling_rate > 0
                            ? (16000ull + 1000ull * static_cast<uint64_t>(i)) * kLongWindowLines /
                                  static_cast<uint64_t>(sampling_rate)
                            : 0;
    sizes[i] = static_cast<uint32_t>(channels == 2 ? quotient / 8 * 16 : quotient / 8 * 8);
  }
}

int BsacLayerStep(int rate) {
  if (rate >= 44100) return 8;
  if (rate >= 22050) return 16;
  if (rate >= 11025) return 32;
  return 64;
}

namespace {

// Widens a bandwidth by one enhancement step, never past `last`.
int Widen(int end, int step, int last) {
  int next = end + step;
  if (step == 8 && next % 32 != 0) next += 4;
  return std::min(next, last);
}

int AddLayer(BsacLayerPlan* plan, int group, int start, int end, bool enhancement) {
  if (plan->layers >= kMaxLayers) return -1;
  const BsacGroupLayout& g = plan->group[group];
  const BsacLayerRecord* previous = plan->layers > 0 ? &plan->layer[plan->layers - 1] : nullptr;
  BsacLayerRecord& l = plan->layer[plan->layers++];
  l = BsacLayerRecord{};
  l.group = group;
  l.line_start = start;
  l.line_end = end;
  l.enhancement = enhancement;
  // A coding band or scale-factor band joins the layer whose range first reaches into it.
  l.cband_start = (start + 31) / 32;
  l.cband_end = (end + 31) / 32;
  // A scale-factor band belongs to the layer that holds its first line (the offsets ascend).
  const auto* first = g.band_offset;
  const auto* last = g.band_offset + g.bands;
  // Most layers go on where the one before ended, in the same group: its end is this start.
  const auto* at_start = previous && previous->group == group && previous->line_end == start
                             ? first + previous->sfb_end
                             : std::lower_bound(first, last, start);
  l.sfb_start = static_cast<int>(at_start - first);
  // A layer spans few bands: stepping on from its first is quicker than halving the rest.
  const auto* at_end = at_start;
  while (at_end < last && *at_end < end) ++at_end;
  l.sfb_end = static_cast<int>(at_end - first);
  return 0;
}

}  // namespace

int BsacPlanLayers(const BsacFrameHeader& h, const BsacBandTables& t, BsacLayerPlan* plan) {
  plan->layers = 0;
  plan->base_layers = 0;
  bool eight_short = h.window_sequence == kEightShortSequence;
  plan->groups = eight_short ? h.num_window_groups : 1;
  int offset = 0;
  for (int g = 0; g < plan->groups; ++g) {
    BsacGroupLayout& layout = plan->group[g];
    layout = BsacGroupLayout{};
    layout.offset = offset;
    layout.windows = eight_short ? h.window_group_length[g] : 1;
    const uint16_t* offsets = eight_short ? t.short_offsets : t.long_offsets;
    for (int b = 0; b <= h.max_sfb; ++b) layout.band_offset[b] = offsets[b] * layout.windows;
    layout.bands = h.max_sfb;
    layout.lines = layout.band_offset[h.max_sfb];
    offset += (eight_short ? kShortWindowLines : kLongWindowLines) * layout.windows;
  }
  if (h.max_sfb == 0) return 0;

  int end[kMaxWindowGroups] = {};
  for (int g = 0; g < plan->groups; ++g) {
    int base_end = std::min(h.base_band * 32, plan->group[g].lines);
    for (int start = 0; start < base_end; start += 32)
      if (AddLayer(plan, g, start, std::min(start + 32, base_end), false) != 0) return -1;
    end[g] = base_end;
  }
  plan->base_layers = plan->layers;
  int step = BsacLayerStep(t.sampling_rate);
  for (int e = 0; e < h.top_layer;) {
    bool widened = false;
    for (int g = 0; g < plan->groups && e < h.top_layer; ++g) {
      int next = Widen(end[g], step, plan->group[g].lines);
      if (next == end[g]) continue;
      if (AddLayer(plan, g, end[g], next, true) != 0) return -1;
      end[g] = next;
      widened = true;
      ++e;
    }
    if (!widened) {
      // Full bandwidth: the remaining layers add no lines and only refine.
      int g = e % plan->groups;
      if (AddLayer(plan, g, end[g], end[g], true) != 0) return -1;
      ++e;
    }
  }
  // Layers that start in the same 32-line coding band of a group share one segment.
  for (int m = 0; m + 1 < plan->layers; ++m) {
    const BsacLayerRecord& l = plan->layer[m];
    const BsacLayerRecord& next = plan->layer[m + 1];
    plan->layer[m].segment_end = next.group != l.group || next.line_start / 32 != l.line_start / 32;
  }
  return 0;
}

void BsacPlaceLayers(const BsacFrameHeader& h, const BsacBandTables& t, int64_t bits_received,
                     BsacLayerPlan* plan) {
  // The table depends on the stream only: computed again only when the stream changes.
  struct SizeTable {
    int channels = 0, sampling_rate = -1;
    uint32_t sizes[kMaxLayers];
  };
  static thread_local SizeTable table;
  if (table.channels != h.channels || table.sampling_rate != t.sampling_rate) {
    BsacLayerSizes(h.channels, t.sampling_rate, table.sizes);
    table.channels = h.channels;
    table.sampling_rate = t.sampling_rate;
  }
  const uint32_t* sizes = table.sizes;
  // Side information costs the same for every coding band, and for every scale-factor band.
  int cband_bits = 0, sfb_bits = 0;
  for (int ch = 0; ch < h.channels; ++ch) {
    int type = h.channel[ch].cband_si_type < kCbandSiTypeCount ? h.channel[ch].cband_si_type : 0;
    cband_bits += kCbandSiTypes[type].max_length;
    sfb_bits += h.channel[ch].max_sfb_si_len + 5;
  }
  for (int m = 0; m < plan->layers; ++m) {
    BsacLayerRecord& l = plan->layer[m];
    l.side_info_bits = (l.cband_end - l.cband_start) * cband_bits + (l.sfb_end - l.sfb_start) * sfb_bits;
  }
  int64_t frame_bits = static_cast<int64_t>(h.frame_length_bits);
  int64_t top_end = std::min<int64_t>(frame_bits, sizes[std::min<int>(h.top_layer, kMaxLayers - 1)]);
  int base = plan->base_layers;
  int64_t next_start = top_end;
  for (int m = plan->layers - 1; m >= base; --m) {
    int e = m - base;
    int64_t start = std::min<int64_t>(next_start - plan->layer[m].side_info_bits, sizes[e]);
    plan->layer[m].start_bit = start;
    next_start = start;
  }
  // The base layers share what lies between the headers and the first enhancement layer.
  int64_t header_end = static_cast<int64_t>(h.header_bits);
  if (base > 0) {
    int64_t si = 0;
    for (int m = 0; m < base; ++m) si += plan->layer[m].side_info_bits;
    int64_t underflow = next_start - header_end - si;
    int64_t quotient = underflow > 0 ? underflow / base : 0;
    int64_t remainder = underflow > 0 ? underflow % base : 0;
    plan->layer[0].start_bit = header_end;
    for (int m = 1; m < base; ++m)
      plan->layer[m].start_bit = plan->layer[m - 1].start_bit + plan->layer[m - 1].side_info_bits +
                                 quotient + (m <= remainder ? 1 : 0);
  }
  if (plan->layers == 0) return;
  // Headers reaching past the planned starts push the layers above up in turn (from the first
  // layer's planned start, before the headers' end is applied to it); a layer ends where the
  // next one starts, before that start is cut at the bits received.
  const int64_t received = std::min(frame_bits, bits_received);
  int64_t chain = plan->layer[0].start_bit;
  int64_t start = std::max(chain, header_end);
  const int last = plan->layers - 1;
  for (int m = 0; m < last; ++m) {
    BsacLayerRecord& l = plan->layer[m];
    chain = std::max(plan->layer[m + 1].start_bit, chain);
    l.start_bit = std::min(start, received);
    l.end_bit = std::min(std::max(chain, l.start_bit), std::max(frame_bits, l.start_bit));
    start = chain;
  }
  BsacLayerRecord& l = plan->layer[last];
  l.start_bit = std::min(start, received);
  l.end_bit = std::min(std::max(top_end, l.start_bit), std::max(frame_bits, l.start_bit));
}

}  // namespace bsac
