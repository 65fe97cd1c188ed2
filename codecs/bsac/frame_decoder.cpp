// A frame from bits to PCM: the layers' spectra, inverse quantisation, mid/side, intensity
// stereo and TNS, then the filterbank.
#include <cstring>

#include "codecs/bsac/internal/frame_decoder.h"
#include "codecs/bsac/internal/spectral_loop.h"
#include "codecs/bsac/synthesis.h"

namespace bsac {

int BsacInitState(int sampling_index, int channels, BsacFrameDecoder* d) {
  if (channels < 1 || channels > kMaxChannels || BsacSetupTables(sampling_index, &d->tables) != 0) return -1;
  d->channels = channels;
  d->previous_window_shape = 0;
  d->previous_window_sequence = -1;
  std::memset(d->overlap, 0, sizeof(d->overlap));
  std::memset(d->pcm, 0, sizeof(d->pcm));
  return 0;
}

int BsacDecodeFrame(BsacFrameDecoder* d, const uint8_t* frame, size_t size) {
  BsacFrameSpectra& s = d->spectra;
  // The lines go straight to where they are dequantised.
  if (BsacDecodeFrameSpectraInto(frame, size, d->channels, d->tables, &s, d->spectrum) != 0) return -1;
  const BsacFrameHeader& h = s.header;
  bool eight_short = h.window_sequence == kEightShortSequence;
  int groups = eight_short ? h.num_window_groups : 1;
  bool intensity = d->channels == 2 && h.ms_mask_present == 3;

  DequantiseChannelInfo info;
  info.window_sequence = h.window_sequence;
  info.max_sfb = h.max_sfb;
  info.intensity_present = intensity;
  info.num_window_groups = groups;
  std::memcpy(info.window_group_length, h.window_group_length, sizeof(info.window_group_length));
  BandOffsetPair offsets{d->tables.long_offsets, d->tables.short_offsets};
  for (int g = 0; g < groups; ++g)
    for (int b = 0; b < h.max_sfb; ++b) {
      uint8_t info_value = s.stereo_info[g][b];
      d->band_flags[g * h.max_sfb + b] = intensity && info_value >= 2 ? static_cast<uint8_t>(info_value - 1) : 0;
    }
  for (int ch = 0; ch < d->channels; ++ch) {
    int32_t* lines = d->spectrum + ch * kLongWindowLines;
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < h.max_sfb; ++b) d->scale_factors[g * h.max_sfb + b] = s.channel[ch].scalefactor[g][b];
    DequantiseChannel(info, d->scale_factors, lines, d->band_flags, offsets, ch);
  }
  int32_t* left = d->spectrum;
  int32_t* right = d->spectrum + kLongWindowLines;
  if (d->channels == 2) BsacMidSide(s, d->tables, left, right);
  if (h.pns_data_present) BsacPns(s, d->tables, d->band_seed, d->spectrum);
  if (d->channels == 2) BsacIntensityStereo(s, d->tables, d->band_flags, left, right);
  for (int ch = 0; ch < d->channels; ++ch)
    if (h.channel[ch].tns_data_present) BsacTns(h, h.channel[ch].tns, d->tables, d->spectrum + ch * kLongWindowLines);

  int16_t* const pcm[2] = {d->pcm[0], d->pcm[1]};
  int32_t* const overlap[2] = {d->overlap[0], d->overlap[1]};
  FilterbankFrame(d->spectrum, pcm, overlap, h.window_sequence, h.window_shape, d->previous_window_shape, d->channels);
  d->previous_window_shape = h.window_shape;
  d->previous_window_sequence = h.window_sequence;
  return 0;
}

}  // namespace bsac
