#include "codecs/bsac/spectra_log.h"

#include <cstdio>

namespace bsac {

namespace {

void Append(std::string* out, const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  *out += text;
}

}  // namespace

std::string BsacFormatSpectra(int frame, const BsacFrameSpectra& s) {
  const BsacFrameHeader& h = s.header;
  bool eight_short = h.window_sequence == kEightShortSequence;
  int groups = eight_short ? h.num_window_groups : 1;
  std::string out;
  for (int ch = 0; ch < h.channels; ++ch) {
    const BsacChannelHeader& c = h.channel[ch];
    const BsacChannelSpectrum& cs = s.channel[ch];
    Append(&out, "frame %d", frame);
    Append(&out, " channel %d", ch);
    Append(&out, " window_sequence %d", h.window_sequence);
    Append(&out, " window_shape %d", h.window_shape);
    Append(&out, " max_sfb %d", h.max_sfb);
    Append(&out, " grouping %d", h.scale_factor_grouping);
    Append(&out, " ms_mask_present %d", h.ms_mask_present);
    Append(&out, " top_layer %d", h.top_layer);
    Append(&out, " sba_mode %d", h.sba_mode);
    Append(&out, " max_scalefactor %d", c.max_scalefactor);
    Append(&out, " cband_si_type %d\n", c.cband_si_type);
    for (int g = 0; g < groups; ++g) {
      Append(&out, " group %d sf", g);
      for (int b = 0; b < h.max_sfb; ++b) Append(&out, " %d", cs.scalefactor[g][b]);
      if (ch == 0 && h.channels == 2 && (h.ms_mask_present == 1 || h.ms_mask_present == 3)) {
        out += h.ms_mask_present == 1 ? " ms_used" : " stereo_info";
        for (int b = 0; b < h.max_sfb; ++b)
          Append(&out, " %d", h.ms_mask_present == 1 ? s.ms_used[g][b] : s.stereo_info[g][b]);
      }
      if (h.pns_data_present) {
        out += " noise";
        for (int b = 0; b < h.max_sfb; ++b)
          Append(&out, " %d", s.noise[ch][g][b] + (ch == 1 && s.noise_correlated[g][b] ? 1 : 0));
      }
      out += " cband_si";
      for (int k = 0; k < 32; ++k) Append(&out, " %d", cs.cband_si[g][k]);
      out += "\n";
    }
    if (c.tns_data_present) {
      out += " tns";
      for (int w = 0; w < (eight_short ? 8 : 1); ++w) {
        const TnsWindow& win = c.tns.window[w];
        Append(&out, " [%d", win.n_filt);
        Append(&out, " %d", win.coef_res);
        for (int f = 0; f < win.n_filt; ++f) {
          const TnsFilter& t = win.filter[f];
          Append(&out, " (%d", t.length);
          Append(&out, " %d", t.order);
          Append(&out, " %d", t.direction);
          Append(&out, " %d:", t.coef_compress);
          for (int i = 0; i < t.order; ++i) Append(&out, " %d", t.coef[i]);
          out += ")";
        }
        out += "]";
      }
      out += "\n";
    }
    out += " lines";
    for (int i = 0; i < kLongWindowLines; ++i) Append(&out, " %d", cs.quant[i]);
    out += "\n";
  }
  return out;
}

}  // namespace bsac
