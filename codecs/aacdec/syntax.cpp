// Access unit syntax: elements, individual channel streams, side information, fill data.
#include <cstring>
#include <new>

#include "codecs/aacdec/internal/state.h"
#include "codecs/aactables/aac_tables.h"

namespace aac {
namespace {

enum ElementId { kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7 };

constexpr int kMaxChannels = 64;
constexpr int kMaxElements = 48;
constexpr int kMaxSections = 120;

int ReadIcsInfo(AacBitReader* r, AacIcs* ics, int sampling_index) {
  AudioGetBit(r);  // reserved
  ics->window_sequence = static_cast<int>(AudioGetBits(r, 2));
  ics->window_shape = static_cast<int>(AudioGetBit(r));
  if (ics->window_sequence == kEightShort) {
    ics->max_sfb = static_cast<int>(AudioGetBits(r, 4));
    ics->scale_factor_grouping = static_cast<int>(AudioGetBits(r, 7));
  } else {
    ics->max_sfb = static_cast<int>(AudioGetBits(r, 6));
    ics->scale_factor_grouping = 0;
  }
  int result = AacSetupBands(ics, sampling_index);
  if (result != kOk) return result;
  if (ics->max_sfb > ics->num_swb) return kErrBandCount;
  if (ics->window_sequence != kEightShort && AudioGetBit(r)) return kErrPrediction;
  return kOk;
}

int ReadSectionData(AacBitReader* r, AacIcs* ics) {
  const int len_bits = ics->window_sequence == kEightShort ? 3 : 5;
  const uint32_t esc = (1u << len_bits) - 1;
  ics->intensity_used = false;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    int k = 0;
    int sections = 0;
    while (k < ics->max_sfb) {
      int book = static_cast<int>(AudioGetBits(r, 4));
      // Book 12 is reserved: no encoder may send it.
      if (book == kReservedBook) return kErrReservedBook;
      int len = 0;
      uint32_t incr;
      while ((incr = AudioGetBits(r, len_bits)) == esc && !r->overrun) len += static_cast<int>(esc);
      len += static_cast<int>(incr);
      if (r->overrun) return kErrOverrun;
      int end = k + len;
      if (end > ics->max_sfb || ++sections > kMaxSections) return kErrSection;
      if (len == 0) continue;
      if (book == kIntensityOutOfPhaseBook || book == kIntensityInPhaseBook) ics->intensity_used = true;
      for (; k < end; ++k) ics->sfb_cb[g][k] = static_cast<uint8_t>(book);
    }
  }
  return kOk;
}

int ReadScalefactors(AacBitReader* r, AacIcs* ics) {
  int sf = ics->global_gain;
  int noise = ics->global_gain - 90;
  int position = 0;
  bool first_noise = true;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    for (int b = 0; b < ics->max_sfb; ++b) {
      switch (ics->sfb_cb[g][b]) {
        case kZeroBook:
          ics->sf[g][b] = 0;
          break;
        case kNoiseBook:
          if (first_noise) {
            noise += static_cast<int>(AudioGetBits(r, 9)) - 256;
            first_noise = false;
          } else {
            noise += AacDecodeScalefactorCode(r) - kScalefactorDiffOffset;
          }
          ics->sf[g][b] = static_cast<int16_t>(noise);
          break;
        case kIntensityOutOfPhaseBook:
        case kIntensityInPhaseBook:
          position += AacDecodeScalefactorCode(r) - kScalefactorDiffOffset;
          ics->sf[g][b] = static_cast<int16_t>(position);
          break;
        default:
          sf += AacDecodeScalefactorCode(r) - kScalefactorDiffOffset;
          if (sf < 0 || sf > 255) return kErrScalefactor;
          ics->sf[g][b] = static_cast<int16_t>(sf);
          break;
      }
      // Gains of 2^(x/4) beyond x = +-400 overflow single precision; no encoder goes there.
      if (noise < -400 || noise > 400 || position < -400 || position > 400) {
        return kErrScalefactor;
      }
    }
  }
  return r->overrun ? kErrOverrun : kOk;
}

int ReadPulseData(AacBitReader* r, AacIcs* ics) {
  ics->number_pulse = static_cast<int>(AudioGetBits(r, 2));
  ics->pulse_start_sfb = static_cast<int>(AudioGetBits(r, 6));
  if (ics->pulse_start_sfb > ics->num_swb) return kErrPulseStart;
  for (int i = 0; i <= ics->number_pulse; ++i) {
    uint32_t v = AudioGetBits(r, 9);
    ics->pulse_offset[i] = static_cast<uint8_t>(v >> 4);
    ics->pulse_amp[i] = static_cast<uint8_t>(v & 15);
  }
  return r->overrun ? kErrOverrun : kOk;
}

void ReadTnsData(AacBitReader* r, AacIcs* ics) {
  const bool is_short = ics->num_windows == 8;
  AacTnsData& tns = ics->tns;
  for (int w = 0; w < ics->num_windows; ++w) {
    tns.n_filt[w] = static_cast<uint8_t>(AudioGetBits(r, is_short ? 1 : 2));
    tns.coef_res[w] = 0;
    if (tns.n_filt[w]) tns.coef_res[w] = static_cast<uint8_t>(AudioGetBit(r));
    for (int f = 0; f < tns.n_filt[w]; ++f) {
      AacTnsFilterInfo& filt = tns.filt[w][f];
      filt.length = static_cast<uint8_t>(AudioGetBits(r, is_short ? 4 : 6));
      filt.order = static_cast<uint8_t>(AudioGetBits(r, is_short ? 3 : 5));
      filt.direction = 0;
      if (filt.order) {
        filt.direction = static_cast<uint8_t>(AudioGetBit(r));
        int compress = static_cast<int>(AudioGetBit(r));
        int bits = tns.coef_res[w] + 3 - compress;
        for (int i = 0; i < filt.order; ++i) {
          int v = static_cast<int>(AudioGetBits(r, bits));
          if (v & (1 << (bits - 1))) v -= 1 << bits;  // sign-extend
          filt.coef[i] = static_cast<int8_t>(v);
        }
      }
    }
  }
}

// Whether an element feeds an output slot; updates the stream's chosen tags.
bool SelectElement(AacDecoder* dec, int id, int tag) {
  const ProgramConfig* pce = dec->program.get();
  const int key = id == kLfe ? tag + 32 : tag;
  if (pce && pce->channel_count != 1) {
    if (dec->stereo_chosen) return id == kCpe && tag == dec->chosen_tag[0];
    if (id == kCpe) return false;
    return key == dec->chosen_tag[0] || key == dec->chosen_tag[1];
  }
  if (pce) return true;
  if (dec->stereo_chosen) {
    return id == kCpe && tag == dec->chosen_tag[0];
  } else if (dec->mono_mode) {
    return id == kSce && (tag == dec->chosen_tag[0] || tag == dec->chosen_tag[1]) &&
           dec->slots_filled <= 1;
  }
  if (id == kCpe && dec->channel_configuration == 1) return false;
  if (dec->chosen_tag[0] < 0) {
    dec->chosen_tag[0] = key;
    dec->stereo_chosen = id == kCpe;
    return true;
  }
  if (!dec->stereo_chosen && dec->chosen_tag[0] == key && id != kCpe) return true;
  // Tags number elements of each kind separately: a pair is never the chosen single element.
  if (dec->chosen_tag[1] < 0 && (id == kCpe || dec->chosen_tag[0] != key)) {
    if (id == kSce && !dec->stereo_chosen) {
      dec->chosen_tag[1] = key;
      dec->mono_mode = true;
      return true;
    }
    if (id == kCpe) {
      // A pair takes over from a single element as the stereo output.
      dec->chosen_tag[0] = tag;
      dec->stereo_chosen = true;
      dec->slots_filled = 0;
      dec->slot_layout[0] = dec->slot_layout[1] = 0;
      dec->pending_single[0] = dec->pending_single[1] = false;
      std::memset(dec->spectrum[0], 0, sizeof(dec->spectrum[0]));
      return true;
    }
  }
  return false;
}

int DecodeSingle(AacDecoder* dec, int id) {
  AacBitReader* r = &dec->reader;
  if (dec->frame_channels + 1 > kMaxChannels) return kErrChannels;
  if (++dec->frame_elements > kMaxElements) return kErrElements;
  int tag = static_cast<int>(AudioGetBits(r, 4));
  const bool chosen = SelectElement(dec, id, tag) && dec->slots_filled < 2;
  const bool selected = chosen && !dec->probe;
  dec->last_channel_element = chosen ? id : -1;
  const int key = id == kLfe ? tag + 32 : tag;
  const int channel = dec->buffers > 1 && dec->mono_mode && key != dec->chosen_tag[0] ? 1 : 0;
  AacIcs* ics = selected ? &dec->ics[channel] : &dec->scratch_ics[0];
  int16_t* quant = selected ? dec->quant[channel] : dec->scratch_quant[0];
  int result = AacReadIcs(r, dec->sampling_index, ics, quant, false);
  if (result != kOk) return result;
  dec->frame_channels += 1;
  if (!selected) return kOk;
  dec->pending_single[channel] = true;
  dec->slot_layout[dec->slots_filled] = 1;
  ++dec->slots_filled;
  return kOk;
}

int DecodePair(AacDecoder* dec) {
  AacBitReader* r = &dec->reader;
  if (dec->frame_channels + 2 > kMaxChannels) return kErrChannels;
  if (++dec->frame_elements > kMaxElements) return kErrElements;
  int tag = static_cast<int>(AudioGetBits(r, 4));
  // A mono decoder cannot take a pair.
  const bool chosen = SelectElement(dec, kCpe, tag) && dec->buffers == 2;
  const bool selected = chosen && !dec->probe;
  dec->last_channel_element = chosen ? kCpe : -1;
  if (selected && dec->slot_layout[0] != 0 && dec->slot_layout[0] != 2) return kErrLayout;
  AacIcs* left = selected ? &dec->ics[0] : &dec->scratch_ics[0];
  AacIcs* right = selected ? &dec->ics[1] : &dec->scratch_ics[1];
  int16_t* quant_left = selected ? dec->quant[0] : dec->scratch_quant[0];
  int16_t* quant_right = selected ? dec->quant[1] : dec->scratch_quant[1];
  bool common = AudioGetBit(r) != 0;
  left->ms_mask_present = 0;
  right->ms_mask_present = 0;
  int result;
  if (common && (result = AacReadCommonWindow(r, dec->sampling_index, left, right)) != kOk) return result;
  if ((result = AacReadIcs(r, dec->sampling_index, left, quant_left, common)) != kOk) return result;
  dec->pair_second_stream = r->pos;
  if ((result = AacReadIcs(r, dec->sampling_index, right, quant_right, common)) != kOk) return result;
  dec->frame_channels += 2;
  if (!selected) return kOk;
  dec->pending_pair = true;
  dec->pending_single[0] = dec->pending_single[1] = false;
  dec->slot_layout[0] = 2;
  dec->slots_filled = 2;
  return kOk;
}

void ReadFill(AacDecoder* dec) {
  AacBitReader* r = &dec->reader;
  const int kind = dec->last_channel_element == kSce ? 0 : dec->last_channel_element == kCpe ? 1 : -1;
  const size_t start = r->pos;
  if (AacSbrDetect(r, dec, kind)) {
    dec->sbr_present = true;
    AacSbrReadPayload(r, &dec->sbr_records[dec->sbr_elements - 1]);
    return;
  }
  // Not SBR data: read again as another kind of fill payload, then skip to its end.
  r->pos = start;
  int count = static_cast<int>(AudioGetBits(r, 4));
  if (count == 15) count += static_cast<int>(AudioGetBits(r, 8)) - 1;
  if (count == 0) return;
  const size_t end = r->pos + static_cast<size_t>(count) * 8;
  int type = static_cast<int>(AudioGetBits(r, 4));
  if (type == 11) AacReadDynamicRange(r, &dec->drc);
  // The element's count decides where the next element starts.
  if (end > r->pos) BitReaderSkip(r, end - r->pos);
}

}  // namespace

int AacSbrDetect(AacBitReader* r, AacDecoder* dec, int element_kind) {
  int count = static_cast<int>(AudioGetBits(r, 4));
  if (count == 15) count += static_cast<int>(AudioGetBits(r, 8)) - 1;
  if (count <= 0) return 0;
  const int type = static_cast<int>(AudioGetBits(r, 4));
  if (count < 128 && (type == 13 || type == 14) && (element_kind == 0 || element_kind == 1) &&
      dec->sbr_elements < 2) {
    SbrExtensionRecord& rec = dec->sbr_records[dec->sbr_elements++];
    rec.element_kind = element_kind;
    rec.extension_type = type;
    rec.payload_bytes = count;
    return 1;
  }
  BitReaderSkip(r, static_cast<size_t>(count) * 8 - 4);
  return 0;
}

int AacSbrReadPayload(AacBitReader* r, SbrExtensionRecord* rec) {
  const int count = rec->payload_bytes;
  if (count < 1 || count > kSbrMaxPayload || r->pos < 4) return 0;
  // Seven bytes a word from where the extension type starts; what lies past the payload is
  // cleared after.
  const size_t start = r->pos - 4;
  for (int i = 0; i < count; i += 7) {
    const uint64_t word = __builtin_bswap64(BitReaderWordAt(r->data, r->size, start + static_cast<size_t>(i) * 8));
    std::memcpy(rec->bytes + i, &word, 8);  // its eighth byte is rewritten by the next step
  }
  std::memset(rec->bytes + count, 0, 16);
  BitReaderSkip(r, static_cast<size_t>(count) * 8 - 4);
  return 0;
}

int AacReadIcs(AacBitReader* r, int sampling_index, AacIcs* ics, int16_t* quant, bool common_window) {
  ics->global_gain = static_cast<int>(AudioGetBits(r, 8));
  int result;
  if (!common_window) {
    ics->ms_mask_present = 0;
    if ((result = ReadIcsInfo(r, ics, sampling_index)) != kOk) return result;
  }
  if ((result = ReadSectionData(r, ics)) != kOk) return result;
  if ((result = ReadScalefactors(r, ics)) != kOk) return result;
  ics->pulse_data_present = AudioGetBit(r) != 0;
  if (ics->pulse_data_present) {
    if ((result = ReadPulseData(r, ics)) != kOk) return result;
  }
  ics->tns_data_present = AudioGetBit(r) != 0;
  if (ics->tns_data_present) ReadTnsData(r, ics);
  if (AudioGetBit(r)) return kErrGainControl;  // SSR profile only
  result = ics->window_sequence == kEightShort ? AacReadSpectralShort(r, ics, quant)
                                                : AacReadSpectralLong(r, ics, quant);
  if (result != kOk) return result;
  if (r->overrun) return kErrOverrun;
  if (ics->pulse_data_present) {
    if (ics->window_sequence == kEightShort) return kErrPulseShort;
    if ((result = AacApplyPulses(ics, quant, 1024)) != kOk) return result;
  }
  return kOk;
}

int AacReadCommonWindow(AacBitReader* r, int sampling_index, AacIcs* left, AacIcs* right) {
  int result;
  if ((result = ReadIcsInfo(r, left, sampling_index)) != kOk) return result;
  left->ms_mask_present = static_cast<int>(AudioGetBits(r, 2));
  if (left->ms_mask_present == 3) return kErrUnsupported;  // reserved value
  std::memset(left->ms_used, 0, sizeof(left->ms_used));
  if (left->ms_mask_present == 1) {
    for (int g = 0; g < left->num_window_groups; ++g) {
      for (int b = 0; b < left->max_sfb; ++b) left->ms_used[g][b] = static_cast<uint8_t>(AudioGetBit(r));
    }
  }
  // The second channel shares the window and band layout.
  right->window_sequence = left->window_sequence;
  right->window_shape = left->window_shape;
  right->max_sfb = left->max_sfb;
  right->scale_factor_grouping = left->scale_factor_grouping;
  return AacSetupBands(right, sampling_index);
}

// Coupling channels steer other elements' output; read and dropped.
int AacSkipCoupling(AacBitReader* r, int sampling_index, AacIcs* ics, int16_t* quant) {
  AudioGetBits(r, 4);
  bool ind_sw = AudioGetBit(r) != 0;
  int coupled = static_cast<int>(AudioGetBits(r, 3));
  int gain_lists = 0;
  for (int c = 0; c <= coupled; ++c) {
    ++gain_lists;
    bool is_cpe = AudioGetBit(r) != 0;
    AudioGetBits(r, 4);
    if (is_cpe) {
      bool cc_l = AudioGetBit(r) != 0;
      bool cc_r = AudioGetBit(r) != 0;
      if (cc_l && cc_r) ++gain_lists;
    }
  }
  AudioGetBit(r);  // cc_domain
  AudioGetBit(r);  // gain_element_sign
  AudioGetBits(r, 2);  // gain_element_scale
  AacIcs& scratch_ics = *ics;
  int result = AacReadIcs(r, sampling_index, ics, quant, false);
  if (result != kOk) return result;
  for (int c = 1; c < gain_lists; ++c) {
    bool common_gain = ind_sw ? true : AudioGetBit(r) != 0;
    if (common_gain) {
      AacDecodeScalefactorCode(r);
    } else {
      for (int g = 0; g < scratch_ics.num_window_groups; ++g) {
        for (int b = 0; b < scratch_ics.max_sfb; ++b) {
          if (scratch_ics.sfb_cb[g][b] != kZeroBook) AacDecodeScalefactorCode(r);
        }
      }
    }
  }
  return r->overrun ? kErrOverrun : kOk;
}

void AacSkipDataStream(AacBitReader* r) {
  AudioGetBits(r, 4);
  bool align = AudioGetBit(r) != 0;
  int count = static_cast<int>(AudioGetBits(r, 8));
  if (count == 255) count += static_cast<int>(AudioGetBits(r, 8));
  if (align) BitReaderByteAlign(r);
  BitReaderSkip(r, static_cast<size_t>(count) * 8);
}

int AacReadDynamicRange(AacBitReader* r, AacDrcInfo* drc) {
  int bits = 0;
  drc->num_bands = 1;
  if (AudioGetBit(r)) {
    drc->pce_instance_tag = static_cast<int>(AudioGetBits(r, 4));
    AudioGetBits(r, 4);
    bits += 8;
  }
  ++bits;
  drc->exclusion_signalled = AudioGetBit(r) != 0;
  ++bits;
  if (drc->exclusion_signalled) {
    int ch = 0;
    bool more;
    do {
      for (int i = 0; i < 7; ++i, ++ch) {
        uint8_t bit = static_cast<uint8_t>(AudioGetBit(r));
        if (ch < 64) drc->excluded[ch] = bit;
      }
      more = AudioGetBit(r) != 0;
      bits += 8;
    } while (more && ch < 63 && !r->overrun);
  }
  if (AudioGetBit(r)) {
    int incr = static_cast<int>(AudioGetBits(r, 4));
    AudioGetBits(r, 4);  // interpolation scheme
    drc->num_bands = 1 + incr;
    for (int b = 0; b < drc->num_bands; ++b) drc->band_top[b] = static_cast<uint8_t>(AudioGetBits(r, 8));
    bits += 8 + 8 * drc->num_bands;
  }
  ++bits;
  if (AudioGetBit(r)) {
    drc->prog_ref_level = static_cast<int>(AudioGetBits(r, 7));
    AudioGetBit(r);
    bits += 8;
  }
  ++bits;
  for (int b = 0; b < drc->num_bands; ++b) {
    drc->dyn_rng_sgn[b] = static_cast<uint8_t>(AudioGetBit(r));
    drc->dyn_rng_ctl[b] = static_cast<uint8_t>(AudioGetBits(r, 7));
    bits += 8;
  }
  drc->present = true;
  return bits / 8;
}

AacDecoder* AacDecoderCreate() {
  AacDecoder* dec = new (std::nothrow) AacDecoder();
  if (!dec) return nullptr;
  // No output element chosen yet: a probe decoder must be able to take a pair with tag 0.
  dec->chosen_tag[0] = dec->chosen_tag[1] = -1;
  AacDecoderResetState(dec);
  return dec;
}

void AacDecoderResetState(AacDecoder* dec) {
  dec->frame_counter = 0;
  dec->adts_next_block = 0;
  dec->sbr_elements = 0;
  if (dec->sbr) SbrDecoderReset(dec->sbr.get(), dec->sample_rate, 1024, dec->sbr_downsampled);
  std::memset(dec->overlap, 0, sizeof(dec->overlap));
  std::memset(dec->spectrum, 0, sizeof(dec->spectrum));
  std::memset(dec->pcm, 0, sizeof(dec->pcm));
  dec->prev_shape[0] = dec->prev_shape[1] = 0;
  std::memset(&dec->drc, 0, sizeof(dec->drc));
  dec->drc.prog_ref_level = 80;  // no level normalisation until a stream signals one
  dec->noise_state = 12345;  // fixed so that the same stream decodes identically
}

int AacDecodeRawBlock(AacDecoder* dec) {
  AacBitReader* r = &dec->reader;
  dec->frame_channels = 0;
  dec->frame_elements = 0;
  dec->slots_filled = 0;
  dec->slot_layout[0] = dec->slot_layout[1] = 0;
  dec->sbr_elements = 0;
  dec->last_channel_element = -1;
  dec->drc.present = false;
  dec->pending_single[0] = dec->pending_single[1] = false;
  dec->pending_pair = false;
  for (;;) {
    const size_t element_start = r->pos;
    int id = static_cast<int>(AudioGetBits(r, 3));
    if (r->overrun) return kErrOverrun;
    if (dec->element_log && id == kEnd) dec->element_log->push_back({id, -1, element_start, r->pos});
    if (id == kEnd) break;
    int result = kOk;
    switch (id) {
      case kSce:
      case kLfe:
        result = DecodeSingle(dec, id);
        break;
      case kCpe:
        result = DecodePair(dec);
        break;
      case kCce:
        dec->last_channel_element = -1;
        result = AacSkipCoupling(r, dec->sampling_index, &dec->scratch_ics[0], dec->scratch_quant[0]);
        break;
      case kDse:
        AacSkipDataStream(r);
        break;
      case kPce: {
        if (!dec->program) {
          dec->program.reset(new (std::nothrow) ProgramConfig());
          if (!dec->program) return kErrNoMemory;
        }
        ParseProgramConfigElement(dec->program.get(), r, -1);
        break;
      }
      case kFil:
        ReadFill(dec);
        break;
    }
    if (result != kOk) return result;
    if (r->overrun) return kErrOverrun;
    if (dec->element_log) {
      const int tag = id == kFil ? -1 : static_cast<int>(BitReaderWordAt(r->data, r->size, element_start + 3) >> 60);
      dec->element_log->push_back({id, tag, element_start, r->pos, id == kCpe ? dec->pair_second_stream : 0});
    }
  }
  BitReaderByteAlign(r);
  if (dec->probe) return kOk;
  // The SBR stage runs for every frame of a double-rate stream, and for a stream at the core
  // rate once SBR data has appeared in it.
  const bool double_rate = dec->sbr_planned && !dec->sbr_downsampled && !dec->sbr_skipped;
  if ((dec->sbr_elements > 0 || double_rate) && dec->sbr_planned && !dec->sbr_skipped && !dec->sbr) {
    dec->sbr.reset(SbrDecoderCreate(dec->sample_rate, 1024, dec->sbr_downsampled));
    if (!dec->sbr) return kErrNoMemory;
  }
  if (dec->sbr_elements > 0 && dec->sbr) {
    dec->sbr->log = dec->sbr_log;
    dec->sbr->frame_number = static_cast<int>(dec->frame_counter);
    if (SbrDecodeFrame(dec->sbr.get(), dec->sbr_records, dec->sbr_elements, dec->buffers) != 0) return kErrSbr;
  }
  dec->frame_samples = 1024;
  bool two_slots = false;
  if (dec->pending_pair) {
    int result = AacReconstructPair(dec);
    if (result != kOk) return result;
    two_slots = true;
  } else {
    for (int c = 0; c < 2; ++c) {
      if (!dec->pending_single[c]) continue;
      int result = AacReconstructSingle(dec, &dec->ics[c], c);
      if (result != kOk) return result;
    }
    two_slots = dec->pending_single[0] && dec->pending_single[1];
    if (dec->buffers > 1 && dec->pending_single[0] && !dec->pending_single[1] && !dec->mono_mode) {
      // One channel fed a two-channel output: both carry it.
      std::memcpy(dec->pcm[1], dec->pcm[0], sizeof(dec->pcm[0]));
    } else {
      // An output that no element fed this frame is silent, not the previous frame again.
      for (int c = 0; c < dec->buffers; ++c) {
        if (!dec->pending_single[c]) std::memset(dec->pcm[c], 0, sizeof(dec->pcm[c]));
      }
    }
  }
  if (dec->sbr && !dec->sbr_skipped) {
    dec->frame_samples = SbrProcessFrame(dec->sbr.get(), dec->pcm, dec->buffers, two_slots);
  }
  return kOk;
}

int AacDecodeFrame(AacDecoder* dec, const uint8_t* data, size_t length, size_t* consumed,
                   int* samples) {
  *consumed = 0;
  *samples = 0;
  if (BitReaderInit(&dec->reader, data, length) != 0) return kErrSbr;
  AacBitReader* r = &dec->reader;
  size_t frame_bytes = 0;
  size_t skipped = 0;
  int block = 0;
  if (dec->format == kAacAdts) {
    if (dec->adts_next_block > 0 && length >= static_cast<size_t>(dec->adts.frame_length) &&
        std::memcmp(data, dec->adts_header_bytes, 7) == 0) {
      block = dec->adts_next_block;
      frame_bytes = static_cast<size_t>(dec->adts.frame_length);
      BitReaderInit(r, data, frame_bytes);
      r->pos = dec->adts_next_bit;
    } else {
      dec->adts_next_block = 0;
      if (AdtsFindHeader(&dec->adts, r, dec->sampling_index, &skipped) != 0) {
        *consumed = skipped;
        return 2;
      }
      size_t available = length - skipped;
      if (available < 8 || available < static_cast<size_t>(dec->adts.frame_length)) {
        *consumed = skipped;
        return kErrOverrun;
      }
      frame_bytes = skipped + static_cast<size_t>(dec->adts.frame_length);
      if (dec->adts.channel_configuration == 1 && dec->stereo_chosen && dec->buffers == 2 && !dec->program) {
        // A mono frame in a stream that has been stereo (layouts spliced together): its
        // single element becomes the output, on both channels, until a pair returns.
        dec->chosen_tag[0] = dec->chosen_tag[1] = -1;
        dec->stereo_chosen = false;
        dec->mono_mode = false;
      }
      // Decode within the frame only, so damage cannot read into the next one.
      size_t header_bits = r->pos;
      BitReaderInit(r, data, frame_bytes);
      r->pos = header_bits;
      // With a CRC, the block positions precede the header's check word.
      if (!dec->adts.protection_absent) BitReaderSkip(r, 16 * static_cast<size_t>(dec->adts.raw_blocks));
    }
  }
  int result = AacDecodeRawBlock(dec);
  if (dec->probe) return result;
  size_t used = (BitReaderConsumed(r) + 7) / 8;
  if (frame_bytes) {
    used = frame_bytes;
    dec->adts_next_block = 0;
    // Relative to the frame's header; with a CRC every block is followed by its check word.
    size_t next_bit = r->pos - skipped * 8 + (dec->adts.protection_absent ? 0 : 16);
    if (result == kOk && block < dec->adts.raw_blocks &&
        next_bit < static_cast<size_t>(dec->adts.frame_length) * 8 && !r->overrun) {
      // More blocks follow: keep the frame, positioned at its header, for the next call.
      std::memcpy(dec->adts_header_bytes, data + skipped, 7);
      dec->adts_next_block = block + 1;
      dec->adts_next_bit = next_bit;
      used = skipped;
    }
  }
  *consumed = used;
  if (result != kOk) {
    // Damaged element data is one code for the caller; memory and SBR failures stay apart.
    if (result != kErrNoMemory && result != kErrOverrun && result != kErrSbr &&
        result != kErrPrediction) {
      result = 3;
    }
    if (r->overrun && result != 3) result = kErrOverrun;
    return result;
  }
  if (dec->frame_channels < 1 || dec->frame_channels > kMaxChannels) return kErrChannels;
  if (dec->channel_configuration == 0 && dec->format == kAacRaw && !dec->program) {
    dec->channel_configuration = dec->frame_channels == 8   ? 7
                                 : dec->frame_channels == 7 ? 0
                                                            : dec->frame_channels;
  }
  *samples = dec->frame_counter == 0 && !dec->keep_first_frame ? 0 : dec->frame_samples;
  ++dec->frame_counter;
  return kOk;
}

}  // namespace aac
