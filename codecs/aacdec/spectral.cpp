// Band set-up, spectral Huffman data, pulses, dequantisation and channel reconstruction.
#include <cmath>
#include <cstring>

#include "codecs/aacdec/internal/huffman.h"
#include "codecs/aacdec/internal/state.h"
#include "codecs/aactables/aac_tables.h"

namespace aac {
namespace {

// |q|^(4/3) for every magnitude an escape (8191) plus four pulses (4 x 15) can reach.
constexpr int kMaxQuant = 8191 + 60;

struct DequantTables {
  float pow43[kMaxQuant + 1];
  float gain[512];  // 2^((i - 256) / 4)
  DequantTables() {
    for (int i = 0; i <= kMaxQuant; ++i) pow43[i] = static_cast<float>(std::pow(i, 4.0 / 3.0));
    for (int i = 0; i < 512; ++i) gain[i] = static_cast<float>(std::exp2((i - 256) / 4.0));
  }
};

const DequantTables& Tables() {
  static const DequantTables tables;
  return tables;
}

// Reads the escape magnitude that follows a value of 16 in book 11; -1 when damaged.
int ReadEscape(AacBitReader* r) {
  int n = 4;
  while (AudioGetBit(r)) {
    if (++n > 12 || r->overrun) return -1;  // above 8191 no encoder may go
  }
  return (1 << n) + static_cast<int>(AudioGetBits(r, n));
}

int ReadBand(AacBitReader* r, int book, int16_t* out, int width) {
  const SpectralDecodeBook& b = SpectralDecodeTable(book);
  const int dim = b.dimension;
  for (int k = 0; k < width; k += dim) {
    int index = HuffDecode(r, b.table);
    const int8_t* v = &b.values[static_cast<size_t>(index) * dim];
    int vals[4];
    for (int d = 0; d < dim; ++d) vals[d] = v[d];
    if (!b.is_signed) {
      for (int d = 0; d < dim; ++d) {
        if (vals[d] && AudioGetBit(r)) vals[d] = -vals[d];
      }
      if (book == kEscapeBook) {
        for (int d = 0; d < dim; ++d) {
          if (vals[d] == kEscapeValue || vals[d] == -kEscapeValue) {
            int mag = ReadEscape(r);
            if (mag < 0) return kErrUnsupported;
            vals[d] = vals[d] < 0 ? -mag : mag;
          }
        }
      }
    }
    for (int d = 0; d < dim; ++d) out[k + d] = static_cast<int16_t>(vals[d]);
    if (r->overrun) return kErrOverrun;
  }
  return kOk;
}

}  // namespace

int AacSetupBands(AacIcs* ics, int sampling_index) {
  if (ics->window_sequence < 0 || ics->window_sequence > 3) return kErrUnsupported;
  if (sampling_index < 0 || sampling_index > 12) return kErrUnsupported;
  if (ics->window_sequence == kEightShort) {
    ics->swb_offset = SwbOffsetsShort(sampling_index, &ics->num_swb);
    ics->num_windows = 8;
    ics->num_window_groups = 1;
    ics->group_len[0] = 1;
    for (int bit = 6; bit >= 0; --bit) {
      if (ics->scale_factor_grouping & (1 << bit)) {
        ++ics->group_len[ics->num_window_groups - 1];
      } else {
        ics->group_len[ics->num_window_groups++] = 1;
      }
    }
  } else {
    ics->swb_offset = SwbOffsetsLong(sampling_index, &ics->num_swb);
    ics->num_windows = 1;
    ics->num_window_groups = 1;
    ics->group_len[0] = 1;
  }
  std::memset(ics->sfb_cb, 0, sizeof(ics->sfb_cb));
  std::memset(ics->sf, 0, sizeof(ics->sf));
  return kOk;
}

int AacReadSpectralLong(AacBitReader* r, const AacIcs* ics, int16_t* quant) {
  std::memset(quant, 0, 1024 * sizeof(int16_t));
  const uint16_t* off = ics->swb_offset;
  for (int b = 0; b < ics->max_sfb; ++b) {
    int book = ics->sfb_cb[0][b];
    if (book == kZeroBook || book >= kReservedBook) continue;
    int result = ReadBand(r, book, quant + off[b], off[b + 1] - off[b]);
    if (result != kOk) return result;
  }
  return kOk;
}

int AacReadSpectralShort(AacBitReader* r, const AacIcs* ics, int16_t* quant) {
  std::memset(quant, 0, 1024 * sizeof(int16_t));
  const uint16_t* off = ics->swb_offset;
  int window = 0;
  // Within a group, each band is sent for every window of the group in turn.
  for (int g = 0; g < ics->num_window_groups; ++g) {
    for (int b = 0; b < ics->max_sfb; ++b) {
      int book = ics->sfb_cb[g][b];
      if (book == kZeroBook || book >= kReservedBook) continue;
      int width = off[b + 1] - off[b];
      for (int w = 0; w < ics->group_len[g]; ++w) {
        int result = ReadBand(r, book, quant + (window + w) * 128 + off[b], width);
        if (result != kOk) return result;
      }
    }
    window += ics->group_len[g];
  }
  return kOk;
}

int AacApplyPulses(const AacIcs* ics, int16_t* quant, int limit) {
  int k = ics->swb_offset[ics->pulse_start_sfb];
  for (int i = 0; i <= ics->number_pulse; ++i) {
    k += ics->pulse_offset[i];
    if (k >= limit) return kErrSection;
    if (quant[k] > 0) {
      quant[k] = static_cast<int16_t>(quant[k] + ics->pulse_amp[i]);
    } else {
      quant[k] = static_cast<int16_t>(quant[k] - ics->pulse_amp[i]);
    }
  }
  return kOk;
}

int AacDequantise(AacIcs* ics, const int16_t* quant, float* spectrum) {
  if (!ics || !quant || !spectrum) return -1;
  const DequantTables& t = Tables();
  const uint16_t* off = ics->swb_offset;
  const int window_len = ics->num_windows == 8 ? 128 : 1024;
  ics->noise_present = false;
  std::memset(spectrum, 0, 1024 * sizeof(float));
  int window = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    for (int b = 0; b < ics->max_sfb; ++b) {
      int book = ics->sfb_cb[g][b];
      if (book == kNoiseBook) ics->noise_present = true;
      if (book == kZeroBook || book >= kReservedBook) continue;
      // Scale factors are checked to 0..255 while they are read.
      float gain = t.gain[ics->sf[g][b] - 100 + 256];
      for (int w = 0; w < ics->group_len[g]; ++w) {
        int base = (window + w) * window_len;
        for (int k = off[b]; k < off[b + 1]; ++k) {
          int q = quant[base + k];
          int mag = q < 0 ? -q : q;
          if (mag > kMaxQuant) mag = kMaxQuant;
          float v = t.pow43[mag] * gain;
          spectrum[base + k] = q < 0 ? -v : v;
        }
      }
    }
    window += ics->group_len[g];
  }
  return 0;
}

namespace {

bool DrcAppliesTo(const AacDrcInfo& drc, int channel) {
  return drc.present && !(drc.exclusion_signalled && drc.excluded[channel]);
}

}  // namespace

int AacReconstructSingle(AacDecoder* dec, AacIcs* ics, int channel) {
  float* spec = dec->spectrum[channel];
  int result = AacDequantise(ics, dec->quant[channel], spec);
  if (result > 0) return result;
  if (ics->noise_present) AacPnsSingle(ics, spec, &dec->noise_state);
  if (ics->tns_data_present) AacTnsFilter(ics, spec, dec->sampling_index);
  if (DrcAppliesTo(dec->drc, channel)) AacApplyDrc(&dec->drc, spec);
  AacFilterbank(ics, spec, dec->overlap[channel], &dec->prev_shape[channel], dec->pcm[channel]);
  return kOk;
}

int AacReconstructPair(AacDecoder* dec) {
  AacIcs* left = &dec->ics[0];
  AacIcs* right = &dec->ics[1];
  float* l = dec->spectrum[0];
  float* r = dec->spectrum[1];
  int result = AacDequantise(left, dec->quant[0], l);
  if (result > 0) return result;
  result = AacDequantise(right, dec->quant[1], r);
  if (result > 0) return result;
  if (left->ms_mask_present) AacMsStereo(left, l, r);
  if (left->noise_present || right->noise_present) AacPnsPair(left, right, l, r, &dec->noise_state);
  if (right->intensity_used) AacIntensityStereo(left, right, l, r);
  if (left->tns_data_present) AacTnsFilter(left, l, dec->sampling_index);
  if (right->tns_data_present) AacTnsFilter(right, r, dec->sampling_index);
  for (int c = 0; c < 2; ++c) {
    if (DrcAppliesTo(dec->drc, c)) AacApplyDrc(&dec->drc, dec->spectrum[c]);
  }
  AacFilterbank(left, l, dec->overlap[0], &dec->prev_shape[0], dec->pcm[0]);
  AacFilterbank(right, r, dec->overlap[1], &dec->prev_shape[1], dec->pcm[1]);
  return kOk;
}

int AacDecodeScalefactorCode(AacBitReader* reader) {
  return HuffDecode(reader, ScalefactorDecodeTable());
}

}  // namespace aac
