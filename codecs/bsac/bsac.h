// ER BSAC (bit-sliced arithmetic coding) frame reading: the frame headers, the band tables
// of the stream's sampling rate, and the decoding of the layered spectral data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bsac {

inline constexpr int kMaxChannels = 2;
inline constexpr int kMaxWindowGroups = 8;
inline constexpr int kLongWindowLines = 1024;
inline constexpr int kShortWindowLines = 128;

enum WindowSequence : uint8_t {
  kOnlyLongSequence = 0,
  kLongStartSequence = 1,
  kEightShortSequence = 2,
  kLongStopSequence = 3,
};

struct TnsFilter {
  uint8_t length = 0;
  uint8_t order = 0;
  uint8_t direction = 0;
  uint8_t coef_compress = 0;
  int8_t coef[32] = {};
};

struct TnsWindow {
  uint8_t n_filt = 0;
  uint8_t coef_res = 0;
  TnsFilter filter[3];
};

struct TnsData {
  TnsWindow window[8];
};

struct BsacChannelHeader {
  uint8_t max_scalefactor = 0;
  uint8_t cband_si_type = 0;
  uint8_t base_scf_model = 0;
  uint8_t enh_scf_model = 0;
  uint8_t max_sfb_si_len = 0;
  uint8_t tns_data_present = 0;
  uint8_t ltp_data_present = 0;
  TnsData tns;
};

// The fields of bsac_header and general_header of one frame.
struct BsacFrameHeader {
  int channels = 1;
  uint32_t frame_length_bits = 0;  // 8 x the 11-bit byte count
  uint8_t header_length = 0;
  uint8_t sba_mode = 0;
  uint8_t top_layer = 0;
  uint8_t base_snf_thr = 0;  // the field plus 1
  uint8_t base_band = 0;
  uint8_t window_sequence = 0;
  uint8_t window_shape = 0;
  uint8_t max_sfb = 0;
  uint8_t scale_factor_grouping = 0;
  uint8_t num_window_groups = 1;
  uint8_t window_group_length[kMaxWindowGroups] = {1};
  uint8_t pns_data_present = 0;
  uint8_t pns_start_sfb = 0;
  uint8_t ms_mask_present = 0;
  BsacChannelHeader channel[kMaxChannels];
  size_t header_bits = 0;  // bits from the frame start to the end of general_header
};

// Scale-factor band layout of one sampling rate.
struct BsacBandTables {
  int sampling_index = 0;
  int sampling_rate = 0;
  int long_window_length = kLongWindowLines;
  int short_window_length = kShortWindowLines;
  int long_bands = 0;
  int short_bands = 0;
  const uint16_t* long_offsets = nullptr;   // long_bands + 1 entries
  const uint16_t* short_offsets = nullptr;  // short_bands + 1 entries
};

// Fills the band tables for a sampling-frequency index; -1 for rates of 64 kHz and above,
// which have no tables here, and for reserved indices.
int BsacSetupTables(int sampling_index, BsacBandTables* tables);

// Reads bsac_header and general_header from a frame of `size` bytes. 0, or -1 when the
// frame length is 0 or past `size`, max_sfb exceeds the band count, or tns_data does not fit.
int BsacParseHeaders(const uint8_t* frame, size_t size, int channels,
                     const BsacBandTables& tables, BsacFrameHeader* header);

}  // namespace bsac

namespace bsac {

inline constexpr int kMaxBands = 52;
inline constexpr int kMaxLayers = 100;

// What the layers of one frame carry, as decoded: side information and quantised lines.
struct BsacChannelSpectrum {
  int32_t quant[kLongWindowLines] = {};        // window order for eight-short frames
  int16_t scalefactor[kMaxWindowGroups][kMaxBands] = {};  // intensity position in intensity bands
  uint8_t cband_si[kMaxWindowGroups][32] = {};
};

struct BsacFrameSpectra {
  BsacFrameHeader header;
  int layers = 0;          // layers planned (base + top_layer)
  int base_layers = 0;
  uint8_t ms_used[kMaxWindowGroups][kMaxBands] = {};
  uint8_t stereo_info[kMaxWindowGroups][kMaxBands] = {};  // 0 L/R, 1 M/S, 2 and 3 intensity
  // Noise substitution: bands flagged as noise carry the noise energy in their scale factor;
  // a correlated band takes the same noise in both channels.
  uint8_t noise[kMaxChannels][kMaxWindowGroups][kMaxBands] = {};
  uint8_t noise_correlated[kMaxWindowGroups][kMaxBands] = {};
  BsacChannelSpectrum channel[kMaxChannels];
};

// Layer-size table: entry i is the bit count of a frame at 16 + i kbit/s per channel.
void BsacLayerSizes(int channels, int sampling_rate, uint32_t sizes[kMaxLayers]);

// Reads the headers and the layered spectral data of one frame. 0, or -1 for a damaged frame.
int BsacDecodeFrameSpectra(const uint8_t* frame, size_t size, int channels,
                           const BsacBandTables& tables, BsacFrameSpectra* out);

}  // namespace bsac
