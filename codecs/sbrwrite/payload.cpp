#include "codecs/sbrwrite/payload.h"

#include <cstdio>

#include "codecs/aacdec/sbr/crc.h"
#include "codecs/aacdec/sbr/huffman_books.h"

namespace sbrwrite {
namespace {

constexpr int kTimeSlots = 16;

int MiddleBorder(const Grid& g) {
  switch (g.frame_class) {
    case kFixFix:
      return g.num_env / 2;
    case kVarFix:
      return g.pointer == 0 ? 1 : g.pointer == 1 ? g.num_env - 1 : g.pointer - 1;
    default:
      return g.pointer > 1 ? g.num_env + 1 - g.pointer : g.num_env - 1;
  }
}

void WriteGrid(BitWriter* w, const Grid& g) {
  w->Put(static_cast<uint32_t>(g.frame_class), 2);
  switch (g.frame_class) {
    case kFixFix:
      w->Put(g.num_env == 1 ? 0 : g.num_env == 2 ? 1 : g.num_env == 4 ? 2 : 3, 2);
      w->Put(static_cast<uint32_t>(g.freq_res[0]), 1);
      break;
    case kFixVar:
      w->Put(static_cast<uint32_t>(g.var_bord1), 2);
      w->Put(static_cast<uint32_t>(g.num_rel1), 2);
      for (int i = 0; i < g.num_rel1; ++i) w->Put(static_cast<uint32_t>(g.rel_bord1[i]), 2);
      w->Put(static_cast<uint32_t>(g.pointer), PointerBits(g.num_env));
      for (int e = 0; e < g.num_env; ++e) w->Put(static_cast<uint32_t>(g.freq_res[g.num_env - 1 - e]), 1);
      break;
    case kVarFix:
      w->Put(static_cast<uint32_t>(g.var_bord0), 2);
      w->Put(static_cast<uint32_t>(g.num_rel0), 2);
      for (int i = 0; i < g.num_rel0; ++i) w->Put(static_cast<uint32_t>(g.rel_bord0[i]), 2);
      w->Put(static_cast<uint32_t>(g.pointer), PointerBits(g.num_env));
      for (int e = 0; e < g.num_env; ++e) w->Put(static_cast<uint32_t>(g.freq_res[e]), 1);
      break;
    default:
      w->Put(static_cast<uint32_t>(g.var_bord0), 2);
      w->Put(static_cast<uint32_t>(g.var_bord1), 2);
      w->Put(static_cast<uint32_t>(g.num_rel0), 2);
      w->Put(static_cast<uint32_t>(g.num_rel1), 2);
      for (int i = 0; i < g.num_rel0; ++i) w->Put(static_cast<uint32_t>(g.rel_bord0[i]), 2);
      for (int i = 0; i < g.num_rel1; ++i) w->Put(static_cast<uint32_t>(g.rel_bord1[i]), 2);
      w->Put(static_cast<uint32_t>(g.pointer), PointerBits(g.num_env));
      for (int e = 0; e < g.num_env; ++e) w->Put(static_cast<uint32_t>(g.freq_res[e]), 1);
      break;
  }
}

// Values of one channel as coded: per envelope a raw first value and frequency deltas, or
// time deltas; false when a value has no code.
bool WriteValues(BitWriter* w, const std::vector<std::vector<int>>& coded, const int* time_direction,
                 int raw_bits, aac::SbrBookId time_book, aac::SbrBookId freq_book) {
  for (size_t e = 0; e < coded.size(); ++e) {
    const aac::SbrCodebook& book = aac::SbrBook(time_direction[e] ? time_book : freq_book);
    for (size_t k = 0; k < coded[e].size(); ++k) {
      const int v = coded[e][k];
      if (!time_direction[e] && k == 0) {
        if (v < 0 || v >= (1 << raw_bits)) return false;
        w->Put(static_cast<uint32_t>(v), raw_bits);
      } else {
        if (v < -book.lav || v > book.lav) return false;
        const aac::SbrCodeword& cw = book.words[v + book.lav];
        w->Put(cw.code, cw.length);
      }
    }
  }
  return true;
}

bool WriteEnvelope(BitWriter* w, const HeaderFields& h, const ChannelData& c, bool balance) {
  const int amp = EffectiveAmpRes(h, c.grid);
  return WriteValues(w, c.env_coded, c.df_env, balance ? (amp ? 5 : 6) : (amp ? 6 : 7),
                     aac::SbrEnvelopeBook(balance, amp, true), aac::SbrEnvelopeBook(balance, amp, false));
}

bool WriteNoise(BitWriter* w, const ChannelData& c, bool balance) {
  return WriteValues(w, c.noise_coded, c.df_noise, 5, aac::SbrNoiseBook(balance, true),
                     aac::SbrNoiseBook(balance, false));
}

void WriteDtdf(BitWriter* w, const ChannelData& c) {
  for (int e = 0; e < c.grid.num_env; ++e) w->Put(static_cast<uint32_t>(c.df_env[e]), 1);
  for (int q = 0; q < c.grid.num_noise; ++q) w->Put(static_cast<uint32_t>(c.df_noise[q]), 1);
}

void WriteInvf(BitWriter* w, const ChannelData& c, int n_q) {
  for (int q = 0; q < n_q; ++q) w->Put(static_cast<uint32_t>(c.invf[q]), 2);
}

void WriteHarmonics(BitWriter* w, const ChannelData& c) {
  w->Put(c.add_harmonic_flag ? 1 : 0, 1);
  if (c.add_harmonic_flag) {
    for (int f : c.add_harmonic) w->Put(static_cast<uint32_t>(f), 1);
  }
}

}  // namespace

int PointerBits(int num_env) {
  int bits = 0;
  while ((1 << bits) < num_env + 1) ++bits;
  return bits;
}

int EffectiveAmpRes(const HeaderFields& header, const Grid& grid) {
  return grid.frame_class == kFixFix && grid.num_env == 1 ? 0 : header.amp_res;
}

bool DeriveBorders(Grid* g) {
  int lead = 0, trail = kTimeSlots, n_lead = 0, n_trail = 0;
  int rel_lead[5] = {0}, rel_trail[5] = {0};
  switch (g->frame_class) {
    case kFixFix:
      n_lead = g->num_env - 1;
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = kTimeSlots / g->num_env;
      break;
    case kFixVar:
      trail = g->var_bord1 + kTimeSlots;
      n_trail = g->num_rel1;
      for (int i = 0; i < n_trail; ++i) rel_trail[i] = 2 * g->rel_bord1[i] + 2;
      break;
    case kVarFix:
      lead = g->var_bord0;
      n_lead = g->num_rel0;
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = 2 * g->rel_bord0[i] + 2;
      break;
    default:
      lead = g->var_bord0;
      trail = g->var_bord1 + kTimeSlots;
      n_lead = g->num_rel0;
      n_trail = g->num_rel1;
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = 2 * g->rel_bord0[i] + 2;
      for (int i = 0; i < n_trail; ++i) rel_trail[i] = 2 * g->rel_bord1[i] + 2;
      break;
  }
  if (g->frame_class != kFixFix) g->num_env = n_lead + n_trail + 1;
  const int n = g->num_env;
  if (n < 1 || n > 5) return false;
  g->borders[0] = lead;
  g->borders[n] = trail;
  for (int l = 1; l <= n_lead; ++l) g->borders[l] = g->borders[l - 1] + rel_lead[l - 1];
  for (int l = n_lead + 1; l < n; ++l) {
    int sum = 0;
    for (int i = 0; i < n - l; ++i) sum += rel_trail[i];
    g->borders[l] = trail - sum;
  }
  g->num_noise = n > 1 ? 2 : 1;
  g->noise_borders[0] = g->borders[0];
  g->noise_borders[g->num_noise] = g->borders[n];
  const int middle = MiddleBorder(*g);
  if (n > 1) {
    if (middle < 0 || middle > n) return false;
    g->noise_borders[1] = g->borders[middle];
  }
  if (g->frame_class != kFixFix && g->pointer > n) return false;
  if (lead > 3 || trail < 16 || trail > 19) return false;
  for (int l = 0; l < n; ++l) {
    if (g->borders[l + 1] <= g->borders[l]) return false;
  }
  for (int q = 0; q < g->num_noise; ++q) {
    if (g->noise_borders[q + 1] <= g->noise_borders[q]) return false;
  }
  return true;
}

bool WriteExtensionData(BitWriter* w, const HeaderFields* header, const HeaderFields& h,
                        const BandTables& tables, const ElementData& el, bool crc) {
  const size_t crc_at = w->BitCount();
  if (crc) w->Put(0, 10);
  const size_t data_start = w->BitCount();
  w->Put(header ? 1 : 0, 1);
  if (header) {
    w->Put(static_cast<uint32_t>(header->amp_res), 1);
    w->Put(static_cast<uint32_t>(header->start_freq), 4);
    w->Put(static_cast<uint32_t>(header->stop_freq), 4);
    w->Put(static_cast<uint32_t>(header->xover_band), 3);
    w->Put(0, 2);
    const bool extra1 = header->freq_scale != 2 || header->alter_scale != 1 || header->noise_bands != 2;
    const bool extra2 = header->limiter_bands != 2 || header->limiter_gains != 2 ||
                        header->interpol_freq != 1 || header->smoothing_mode != 1;
    w->Put(extra1, 1);
    w->Put(extra2, 1);
    if (extra1) {
      w->Put(static_cast<uint32_t>(header->freq_scale), 2);
      w->Put(static_cast<uint32_t>(header->alter_scale), 1);
      w->Put(static_cast<uint32_t>(header->noise_bands), 2);
    }
    if (extra2) {
      w->Put(static_cast<uint32_t>(header->limiter_bands), 2);
      w->Put(static_cast<uint32_t>(header->limiter_gains), 2);
      w->Put(static_cast<uint32_t>(header->interpol_freq), 1);
      w->Put(static_cast<uint32_t>(header->smoothing_mode), 1);
    }
  }
  const int n_q = tables.NoiseCount();
  bool ok = true;
  w->Put(0, 1);  // bs_data_extra
  if (!el.pair) {
    const ChannelData& c = el.ch[0];
    WriteGrid(w, c.grid);
    WriteDtdf(w, c);
    WriteInvf(w, c, n_q);
    ok = WriteEnvelope(w, h, c, false) && WriteNoise(w, c, false);
    WriteHarmonics(w, c);
  } else {
    w->Put(el.coupling ? 1 : 0, 1);
    if (el.coupling) {
      WriteGrid(w, el.ch[0].grid);
      WriteDtdf(w, el.ch[0]);
      WriteDtdf(w, el.ch[1]);
      WriteInvf(w, el.ch[0], n_q);
      ok = WriteEnvelope(w, h, el.ch[0], false) && WriteNoise(w, el.ch[0], false) &&
           WriteEnvelope(w, h, el.ch[1], true) && WriteNoise(w, el.ch[1], true);
    } else {
      WriteGrid(w, el.ch[0].grid);
      WriteGrid(w, el.ch[1].grid);
      WriteDtdf(w, el.ch[0]);
      WriteDtdf(w, el.ch[1]);
      WriteInvf(w, el.ch[0], n_q);
      WriteInvf(w, el.ch[1], n_q);
      ok = WriteEnvelope(w, h, el.ch[0], false) && WriteEnvelope(w, h, el.ch[1], false) &&
           WriteNoise(w, el.ch[0], false) && WriteNoise(w, el.ch[1], false);
    }
    WriteHarmonics(w, el.ch[0]);
    WriteHarmonics(w, el.ch[1]);
  }
  w->Put(el.extended_bytes >= 0 ? 1 : 0, 1);
  if (el.extended_bytes >= 0) {
    if (el.extended_bytes >= 15) {
      w->Put(15, 4);
      w->Put(static_cast<uint32_t>(el.extended_bytes - 15), 8);
    } else {
      w->Put(static_cast<uint32_t>(el.extended_bytes), 4);
    }
    // bs_extension_id 3 (reserved), then zero bits.
    for (int i = 0; i < el.extended_bytes * 8; ++i) w->PutBit(i < 2 ? 1 : 0);
  }
  if (crc) {
    // Covers everything after the CRC word up to the byte end of the fill element.
    const size_t end = (w->BitCount() + 7) & ~size_t{7};
    BitWriter padded = *w;
    padded.AlignZero();
    const uint32_t value = aac::SbrCrc(padded.Bytes().data(), padded.Bytes().size(), data_start, end - data_start);
    std::vector<uint8_t>& bytes = w->MutableBytes();
    for (int i = 0; i < 10; ++i) {
      const size_t bit = crc_at + static_cast<size_t>(i);
      if ((value >> (9 - i)) & 1) bytes[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
    }
  }
  return ok;
}

void CountCodewords(const HeaderFields& h, const ElementData& el, std::vector<std::vector<int>>* uses) {
  uses->resize(aac::kSbrBookCount);
  for (int b = 0; b < aac::kSbrBookCount; ++b) {
    (*uses)[b].resize(static_cast<size_t>(aac::SbrBook(static_cast<aac::SbrBookId>(b)).size));
  }
  auto count = [&](const std::vector<std::vector<int>>& coded, const int* time_direction, aac::SbrBookId time_book,
                   aac::SbrBookId freq_book) {
    for (size_t e = 0; e < coded.size(); ++e) {
      const aac::SbrBookId id = time_direction[e] ? time_book : freq_book;
      const int lav = aac::SbrBook(id).lav;
      for (size_t k = time_direction[e] ? 0 : 1; k < coded[e].size(); ++k) ++(*uses)[id][coded[e][k] + lav];
    }
  };
  for (int c = 0; c < (el.pair ? 2 : 1); ++c) {
    const ChannelData& d = el.ch[c];
    const bool balance = el.pair && el.coupling && c == 1;
    const int amp = EffectiveAmpRes(h, d.grid);
    count(d.env_coded, d.df_env, aac::SbrEnvelopeBook(balance, amp, true), aac::SbrEnvelopeBook(balance, amp, false));
    count(d.noise_coded, d.df_noise, aac::SbrNoiseBook(balance, true), aac::SbrNoiseBook(balance, false));
  }
}

std::string LogLine(int frame, int element, int channel, const ElementData& d, const char* mark) {
  const ChannelData& c = d.ch[channel];
  const Grid& g = c.grid;
  std::string s;
  // Appended piecewise: gcc 12 warns falsely about operator+ on a temporary string here.
  const auto put = [&s](const char* sep, long value) {
    s += sep;
    s += std::to_string(value);
  };
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%d %d %d class %d env %d borders", frame, element, channel,
                g.frame_class, g.num_env);
  s += buf;
  for (int l = 0; l <= g.num_env; ++l) put(" ", g.borders[l]);
  s += " res";
  for (int l = 0; l < g.num_env; ++l) put(" ", g.freq_res[l]);
  s += " noise_borders";
  for (int q = 0; q <= g.num_noise; ++q) put(" ", g.noise_borders[q]);
  s += " dt";
  for (int l = 0; l < g.num_env; ++l) put("", c.df_env[l]);
  s += " ";
  for (int q = 0; q < g.num_noise; ++q) put("", c.df_noise[q]);
  s += " invf";
  for (size_t q = 0; q < c.noise.front().size(); ++q) put(" ", c.invf[q]);
  // Balance values as decoders keep them: doubled.
  const int scale = d.pair && d.coupling && channel == 1 ? 2 : 1;
  s += " env";
  for (const auto& v : c.env) {
    s += " ";
    for (size_t k = 0; k < v.size(); ++k) put(k ? "," : "", scale * v[k]);
  }
  s += " noise";
  for (const auto& v : c.noise) {
    s += " ";
    for (size_t k = 0; k < v.size(); ++k) put(k ? "," : "", scale * v[k]);
  }
  s += " harmonic";
  if (c.add_harmonic_flag) {
    for (size_t k = 0; k < c.add_harmonic.size(); ++k) {
      if (c.add_harmonic[k]) put(" ", k);
    }
  }
  put(" coupling ", d.pair && d.coupling ? channel + 1 : 0);
  if (mark && *mark) s += std::string(" damaged ") + mark;
  return s;
}

}  // namespace sbrwrite
