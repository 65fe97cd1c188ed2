// SBR decoder lifecycle and the per-frame driver: payload checks, header handling, element
// reading and envelope decoding.
#include "codecs/aacdec/sbr/sbr_decoder.h"

#include <cstdio>
#include <cstddef>
#include <cstring>
#include <new>

#include "codecs/aacdec/internal/state.h"
#include "codecs/aacdec/sbr/crc.h"
#include "codecs/aacdec/sbr/huffman_books.h"

namespace aac {
namespace {

void SetDefaults(SbrHeader* h, int core_rate) {
  h->amp_res = 1;
  h->output_rate = 2 * core_rate;
  h->start_freq = 15;
  h->stop_freq = 6;
  h->xover_band = 0;
  h->freq_scale = 2;
  h->alter_scale = 1;
  h->noise_bands = 2;
  h->limiter_bands = 2;
  h->limiter_gains = 2;
  h->interpol_freq = 1;
  h->smoothing_mode = 1;
}

int BuildTables(SbrDecoder* dec) {
  const SbrHeader& h = dec->header;
  const SbrTableParams p{h.output_rate, h.start_freq, h.stop_freq, h.xover_band,
                         h.freq_scale, h.alter_scale, h.noise_bands};
  return SbrBuildFreqTables(p, &dec->tables);
}

void ResetChannels(SbrDecoder* dec) {
  SbrResetPrevious(&dec->previous[0]);
  SbrResetPrevious(&dec->previous[1]);
  SbrHeaderChanged(dec);
  dec->conceal = false;
  dec->border_adjusted = false;
}

// A new header: tables rebuilt and channels reset when a table field changed or none was
// valid; a header whose tables fail brings back the defaults.
void ApplyHeader(SbrDecoder* dec, const SbrHeader& incoming) {
  SbrHeader& h = dec->header;
  const bool changed = h.state != kSbrHeaderValid || incoming.start_freq != h.start_freq ||
                       incoming.stop_freq != h.stop_freq || incoming.xover_band != h.xover_band ||
                       incoming.freq_scale != h.freq_scale || incoming.alter_scale != h.alter_scale ||
                       incoming.noise_bands != h.noise_bands;
  h.amp_res = incoming.amp_res;
  h.limiter_bands = incoming.limiter_bands;
  h.limiter_gains = incoming.limiter_gains;
  h.interpol_freq = incoming.interpol_freq;
  h.smoothing_mode = incoming.smoothing_mode;
  if (!changed) return;
  h.start_freq = incoming.start_freq;
  h.stop_freq = incoming.stop_freq;
  h.xover_band = incoming.xover_band;
  h.freq_scale = incoming.freq_scale;
  h.alter_scale = incoming.alter_scale;
  h.noise_bands = incoming.noise_bands;
  ResetChannels(dec);
  if (BuildTables(dec) == 0) {
    h.state = kSbrHeaderValid;
    return;
  }
  SetDefaults(&h, dec->core_rate);
  BuildTables(dec);
  h.state = kSbrDefaults;
}

void ClearFrame(SbrFrameData* f) {
  // The grid and flags; the value arrays are written before they are read (a frame that
  // fails to read is replaced by the substitute frame), and the harmonic marks count only
  // under their flag.
  SbrClearSmall<offsetof(SbrFrameData, env)>(f);
  f->add_harmonic_flag = false;
  f->concealment_frame = false;
  f->kx = 0;
  f->num_env = 1;
  f->num_noise = 1;
  f->borders[1] = kSbrTimeSlots;
  f->noise_borders[1] = kSbrTimeSlots;
  f->pointer = -1;
}

// Reads one payload; false marks the frame bad.
bool ReadPayload(SbrDecoder* dec, const SbrExtensionRecord& rec, int index, bool* header_seen) {
  // Eight zero bytes past the payload let the reader load whole words; reading into them is
  // caught by the length check below.
  const int count = rec.payload_bytes;
  if (count < 1 || count > kSbrMaxPayload) return false;
  AacBitReader r;
  BitReaderInit(&r, rec.bytes, static_cast<size_t>(count) + 8);
  BitReaderSkip(&r, 4);
  bool good = true;
  if (rec.extension_type == 14 && !SbrCrcCheck(&r, static_cast<size_t>(count) * 8 - 14)) good = false;
  if (AudioGetBit(&r)) {
    SbrHeader incoming = dec->header;
    SbrReadHeader(&r, &incoming);
    ApplyHeader(dec, incoming);
    *header_seen = true;
  }
  if (dec->header.state != kSbrHeaderValid) return false;
  const bool pair = rec.element_kind == 1;
  if (pair && dec->header.channels == 1 && !*header_seen) {
    dec->header.state = kSbrDefaults;  // a pair where the header was set up for one channel
    return false;
  }
  dec->header.channels = pair ? 2 : 1;
  if (!good) return false;
  if (!SbrReadElement(&r, dec, pair, index)) return false;
  // The bits read, rounded up to a whole byte, fill the payload exactly.
  return (BitReaderConsumed(&r) + 7) / 8 == static_cast<size_t>(count);
}

}  // namespace

SbrDecoder* SbrDecoderCreate(int core_rate, int frame_length, bool downsampled) {
  SbrDecoder* dec = new (std::nothrow) SbrDecoder();
  if (!dec) return nullptr;
  if (!SbrChannelsCreate(dec)) {
    SbrDecoderFree(dec);
    return nullptr;
  }
  SbrDecoderReset(dec, core_rate, frame_length, downsampled);
  return dec;
}

void SbrDecoderReset(SbrDecoder* dec, int core_rate, int frame_length, bool downsampled) {
  std::vector<std::string>* log = dec->log;
  SbrChannel* channels[2] = {dec->channel[0], dec->channel[1]};
  SbrPatchTable* patches = dec->patches;
  SbrLimiterTable* limiter = dec->limiter;
  std::memset(static_cast<void*>(dec), 0, sizeof(*dec));
  dec->log = log;
  dec->channel[0] = channels[0];
  dec->channel[1] = channels[1];
  dec->patches = patches;
  dec->limiter = limiter;
  dec->trees = SbrTrees();
  dec->bit_scan = SbrUseBitScan();
  dec->downsampled = downsampled;
  SbrChannelsReset(dec);
  dec->core_rate = core_rate;
  dec->downsampled = downsampled;
  dec->border_offset = kSbrTimeSlots;
  SbrHeader& h = dec->header;
  h.state = kSbrNoHeader;
  h.channels = 1;
  h.time_slots = kSbrTimeSlots;
  h.frame_length = frame_length;
  SetDefaults(&h, core_rate);
  BuildTables(dec);
  ResetChannels(dec);
  ClearFrame(&dec->frame[0]);
  ClearFrame(&dec->frame[1]);
}

void SbrDecoderFree(SbrDecoder* dec) {
  if (!dec) return;
  SbrChannelsFree(dec);
  delete dec;
}

int SbrDecodeFrame(SbrDecoder* dec, const SbrExtensionRecord* records, int count, int output_channels) {
  if (count > 2) count = 2;
  for (int c = 0; c < 2; ++c) std::memcpy(dec->previous_invf[c], dec->previous[c].invf, sizeof(dec->previous_invf[c]));
  dec->frame_read = count > 0;
  for (int i = 0; i < count; ++i) {
    // A pair fills both channel records; single elements use one each.
    if (records[i].element_kind == 1 || i == 0) ClearFrame(&dec->frame[0]);
    if (records[i].element_kind == 1 || i == 1) ClearFrame(&dec->frame[1]);
    bool header_seen = false;
    dec->read.begun = false;
    const bool good = ReadPayload(dec, records[i], i, &header_seen);
    // Envelopes decoded while a bad payload was read go back: the frame is concealed.
    if (!good) SbrUndoElementReading(dec);
    SbrHeader& h = dec->header;
    h.frame_error = !good;
    if (!good) h.channels = output_channels >= 2 ? 2 : 1;
    if (h.state == kSbrHeaderValid) {
      const bool pair = h.channels == 2;
      const int first = pair ? 0 : i;
      for (int c = first; c < (pair ? 2 : first + 1); ++c) {
        dec->frame[c].concealment_frame = !good;
        dec->frame[c].kx = dec->tables.kx;
        // Nothing usable was read: the substitute frame follows the previous one.
        if (!good) dec->frame[c].coupling = dec->previous[c].coupling;
      }
      if (good) {
        SbrFinishReadEnvelopes(dec, pair, first);
      } else {
        SbrDecodeEnvelopes(dec, &dec->frame[first], &dec->previous[first], pair ? &dec->frame[1] : nullptr,
                           &dec->previous[1]);
      }
      if (dec->log) {
        const char* mark = !good || dec->conceal ? "concealed" : "";
        for (int c = 0; c < (pair ? 2 : 1); ++c) {
          dec->log->push_back(SbrLogLine(dec, dec->frame[first + c], i, c, pair, mark));
        }
      }
    }
  }
  return 0;
}

std::string SbrLogLine(const SbrDecoder* dec, const SbrFrameData& f, int element, int channel, bool pair,
                       const char* mark) {
  const int n_q = dec->tables.n_q;
  std::string s;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%d %d %d class %d env %d borders", dec->frame_number, element, channel,
                f.frame_class, f.num_env);
  s += buf;
  // A separator and a number, appended apart (gcc 12 warns about operator+ on the two).
  auto put = [&s](const char* separator, int value) {
    s += separator;
    s += std::to_string(value);
  };
  for (int l = 0; l <= f.num_env; ++l) put(" ", f.borders[l]);
  s += " res";
  for (int l = 0; l < f.num_env; ++l) put(" ", f.freq_res[l]);
  s += " noise_borders";
  for (int q = 0; q <= f.num_noise; ++q) put(" ", f.noise_borders[q]);
  s += " dt";
  for (int l = 0; l < f.num_env; ++l) put("", f.df_env[l]);
  s += " ";
  for (int q = 0; q < f.num_noise; ++q) put("", f.df_noise[q]);
  s += " invf";
  for (int q = 0; q < n_q; ++q) put(" ", f.invf[q]);
  s += " env";
  int pos = 0;
  for (int e = 0; e < f.num_env; ++e) {
    s += " ";
    const int n = dec->tables.n[f.freq_res[e]];
    for (int k = 0; k < n; ++k) put(k ? "," : "", f.env[pos + k]);
    pos += n;
  }
  s += " noise";
  for (int q = 0; q < f.num_noise; ++q) {
    s += " ";
    for (int k = 0; k < n_q; ++k) {
      const int v = f.noise[q * n_q + k];
      put(k ? "," : "", v);
    }
  }
  s += " harmonic";
  if (f.add_harmonic_flag) {
    for (int k = 0; k < dec->tables.n[1]; ++k) {
      if (SbrHarmonicMark(f, k)) put(" ", k);
    }
  }
  s += " coupling " + std::to_string(pair ? f.coupling : 0);
  if (mark && *mark) s += std::string(" damaged ") + mark;
  return s;
}

}  // namespace aac
