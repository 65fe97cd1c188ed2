#include "codecs/bsacwrite/from_aac.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/aactables/aac_tables.h"
#include "codecs/bsac/model_tables.h"

namespace bsacwrite {

int SourceFromAac(const aac::AacChannelsView& view, SourceFrame* s, std::string* error) {
  *s = SourceFrame{};
  const aac::AacChannelStreamView& first = view.channel[0];
  s->channels = view.channels;
  s->window_sequence = first.window_sequence;
  s->window_shape = first.window_shape;
  s->max_sfb = first.max_sfb;
  s->scale_factor_grouping = first.window_sequence == 2 ? first.scale_factor_grouping : 0;
  if (view.channels == 2 && (view.channel[1].window_sequence != first.window_sequence ||
                             view.channel[1].max_sfb != first.max_sfb ||
                             view.channel[1].scale_factor_grouping != first.scale_factor_grouping)) {
    *error = "pair without a common window";
    return -1;
  }
  int groups = first.num_window_groups;
  bool intensity = false;
  for (int ch = 0; ch < view.channels; ++ch)
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < first.max_sfb; ++b) {
        int book = view.channel[ch].sfb_cb[g][b];
        s->noise[ch][g][b] = book == aac::kNoiseBook;
        intensity = intensity || (ch == 1 && (book == aac::kIntensityInPhaseBook ||
                                             book == aac::kIntensityOutOfPhaseBook));
      }
  if (view.channels == 2) {
    // A band that is noise in either channel takes no mid/side; the mask makes a band that is
    // noise in both the same noise, which only stereo_info's form of the header carries.
    bool noise = false, correlated = false;
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < first.max_sfb; ++b) {
        bool ms = view.ms_mask_present == 2 || (view.ms_mask_present == 1 && view.ms_used[g][b]);
        noise = noise || s->noise[0][g][b] || s->noise[1][g][b];
        s->noise_correlated[g][b] = ms && s->noise[0][g][b] && s->noise[1][g][b];
        correlated = correlated || s->noise_correlated[g][b];
      }
    s->ms_mask_present = intensity || correlated ? 3 : noise && view.ms_mask_present == 2 ? 1 : view.ms_mask_present;
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < first.max_sfb; ++b) {
        bool ms = view.ms_mask_present == 2 || (view.ms_mask_present == 1 && view.ms_used[g][b]);
        if (s->noise[0][g][b] || s->noise[1][g][b]) ms = false;
        s->ms_used[g][b] = ms;
        int book = view.channel[1].sfb_cb[g][b];
        if (book == aac::kIntensityInPhaseBook || book == aac::kIntensityOutOfPhaseBook) {
          // The mask turns an intensity band's phase, also when it is sent as all ones: that
          // is how the encoders that write such pairs mean it, and how ffmpeg decodes them.
          bool turned = view.ms_mask_present == 2 || (view.ms_mask_present == 1 && view.ms_used[g][b]);
          bool in_phase = (book == aac::kIntensityInPhaseBook) != turned;
          s->stereo_info[g][b] = in_phase ? 2 : 3;
        } else {
          s->stereo_info[g][b] = ms ? 1 : 0;
        }
      }
  }
  int sampling_bands = 0;
  if (first.window_sequence == 2)
    aac::SwbOffsetsShort(view.sampling_index, &sampling_bands);
  else
    aac::SwbOffsetsLong(view.sampling_index, &sampling_bands);
  for (int ch = 0; ch < view.channels; ++ch) {
    const aac::AacChannelStreamView& in = view.channel[ch];
    SourceFrame::Channel& out = s->channel[ch];
    for (int i = 0; i < 1024; ++i) out.quant[i] = in.quant[i];
    // A band's scale factor matters only where it has nonzero lines; the others take the
    // channel's largest so that they cost nothing.
    bool lines[8][52] = {};
    const uint16_t* offsets = first.window_sequence == 2 ? aac::SwbOffsetsShort(view.sampling_index, &sampling_bands)
                                                         : aac::SwbOffsetsLong(view.sampling_index, &sampling_bands);
    int window = 0;
    for (int g = 0; g < groups; ++g) {
      int width = first.window_sequence == 2 ? 128 : 0;
      for (int w = 0; w < first.group_len[g]; ++w)
        for (int b = 0; b < in.max_sfb; ++b)
          for (int k = offsets[b]; k < offsets[b + 1]; ++k) lines[g][b] = lines[g][b] || in.quant[(window + w) * width + k] != 0;
      window += first.group_len[g];
    }
    int largest = 0;
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < in.max_sfb; ++b)
        if (lines[g][b] && !s->noise[ch][g][b]) largest = std::max(largest, static_cast<int>(in.sf[g][b]));
    // Groups of the bit-sliced frame are indexed like the syntax's groups.
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < in.max_sfb; ++b) {
        bool is_band = ch == 1 && s->stereo_info[g][b] >= 2;
        bool noise_band = s->noise[ch][g][b] != 0;
        out.scalefactor[g][b] = static_cast<int16_t>(lines[g][b] || is_band || noise_band ? in.sf[g][b] : largest);
      }
    // Scale factors are coded at most 63 below the channel's largest: a band further below is
    // quantised again with the coarser step (each step of 4 in the scale factor scales the
    // lines by 2^(-3/4)); a band that this empties costs nothing at the largest.
    const int lowest = largest - bsac::kScalefactorModelLargest[7];
    window = 0;
    for (int g = 0; g < groups; ++g) {
      int width = first.window_sequence == 2 ? 128 : 0;
      for (int b = 0; b < in.max_sfb; ++b) {
        if (!lines[g][b] || s->noise[ch][g][b] || (ch == 1 && s->stereo_info[g][b] >= 2)) continue;
        if (out.scalefactor[g][b] >= lowest) continue;
        double factor = std::pow(2.0, -3.0 * (lowest - out.scalefactor[g][b]) / 16.0);
        bool left = false;
        for (int w = 0; w < first.group_len[g]; ++w)
          for (int k = offsets[b]; k < offsets[b + 1]; ++k) {
            int32_t& q = out.quant[(window + w) * width + k];
            q = static_cast<int32_t>(q < 0 ? -std::lround(-q * factor) : std::lround(q * factor));
            left = left || q != 0;
          }
        out.scalefactor[g][b] = static_cast<int16_t>(left ? lowest : largest);
      }
      window += first.group_len[g];
    }
    out.tns_data_present = in.tns_data_present;
    if (in.tns_data_present) {
      int windows = first.window_sequence == 2 ? 8 : 1;
      for (int w = 0; w < windows; ++w) {
        bsac::TnsWindow& tw = out.tns.window[w];
        tw.n_filt = in.tns_n_filt[w];
        tw.coef_res = in.tns_coef_res[w];
        int top = sampling_bands;
        for (int f = 0; f < tw.n_filt && f < 3; ++f) {
          const auto& src = in.tns_filter[w][f];
          bsac::TnsFilter& dst = tw.filter[f];
          // A filter reaching below band 0 covers the same bands cut at band 0.
          dst.length = static_cast<uint8_t>(std::min<int>(src.length, top));
          top -= dst.length;
          dst.order = src.order;
          dst.direction = src.direction;
          dst.coef_compress = 0;
          std::memcpy(dst.coef, src.coef, sizeof(dst.coef));
        }
      }
    }
  }
  return 0;
}

}  // namespace bsacwrite
