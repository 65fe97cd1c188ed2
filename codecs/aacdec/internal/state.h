// Decoder state and the stage entry points shared by the decoder's source files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/aacdec/aacdec.h"
#include "codecs/aacdec/bitreader.h"
#include "codecs/aacdec/inspect.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"

namespace aac {

// Element result codes.
enum : int {
  kOk = 0,
  kErrNoMemory = 4,
  kErrOverrun = 5,
  kErrUnsupported = 6,  // bad window sequence, reserved stereo mask
  kErrPulseShort = 7,
  kErrScalefactor = 9,
  kErrChannels = 16,
  kErrElements = 17,
  kErrSection = 18,
  kErrBandCount = 19,
  kErrLayout = 24,
  kErrPrediction = 31,
  kErrSbr = 32,
  // Finer reasons that the stream reader's block walk reports apart; the decoder's callers
  // see them as damaged data.
  kErrGainControl = 33,
  kErrReservedBook = 34,
  kErrEscape = 35,  // an escape prefix beyond 8191
  kErrPulseStart = 36,
};

enum WindowSequence { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };

inline constexpr int kMaxBands = 52;
inline constexpr int kMaxGroups = 8;

struct AacTnsFilterInfo {
  uint8_t length;
  uint8_t order;
  uint8_t direction;
  int8_t coef[32];  // sign-extended codes
};

struct AacTnsData {
  uint8_t n_filt[8];
  uint8_t coef_res[8];
  AacTnsFilterInfo filt[8][4];
};

struct AacIcs {
  int max_sfb;
  int num_swb;
  int window_sequence;
  int window_shape;
  int num_windows;
  int num_window_groups;
  int group_len[kMaxGroups];
  int scale_factor_grouping;
  const uint16_t* swb_offset;  // num_swb + 1 entries
  bool intensity_used;
  bool noise_present;
  int global_gain;
  int ms_mask_present;
  uint8_t ms_used[kMaxGroups][kMaxBands];
  bool pulse_data_present;
  bool tns_data_present;
  int number_pulse;  // pulses - 1
  int pulse_start_sfb;
  uint8_t pulse_offset[4];
  uint8_t pulse_amp[4];
  uint8_t sfb_cb[kMaxGroups][kMaxBands];
  int16_t sf[kMaxGroups][kMaxBands];  // scale factor, noise energy or intensity position
  AacTnsData tns;
};

struct AacDrcInfo {
  bool present;
  int num_bands;
  int pce_instance_tag;
  uint8_t band_top[17];
  int prog_ref_level;
  uint8_t dyn_rng_sgn[17];
  uint8_t dyn_rng_ctl[17];
  uint8_t excluded[64];
  bool exclusion_signalled;
};

// An SBR fill element's payload, kept for the SBR stage after the frame's elements.
inline constexpr int kSbrMaxPayload = 127;
struct SbrExtensionRecord {
  int element_kind;  // 0 single, 1 pair
  int extension_type;  // 13, or 14 with CRC
  int payload_bytes;  // the fill element's count, extension type included
  // The payload from its extension type on, then 16 zero bytes: the SBR reader loads whole
  // words from it without a further copy.
  uint8_t bytes[kSbrMaxPayload + 16];
};

struct AdtsHeader {
  uint32_t word0;
  uint32_t word1;
  uint32_t crc;
  int protection_absent;
  int profile;
  int sampling_index;
  int channel_configuration;
  int frame_length;
  int raw_blocks;
};

struct AacDecoder {
  AacBitReader reader;
  AdtsHeader adts;
  // An ADTS frame of several raw data blocks is decoded one block per call: the frame's
  // header bytes identify it when the caller passes it again, and the next block's start.
  int adts_next_block;
  size_t adts_next_bit;
  uint8_t adts_header_bytes[7];
  uint32_t frame_counter;
  int format;  // AacContainer
  int sample_rate;  // core
  int sampling_index;
  int object_type;
  int channel_configuration;
  int buffers;  // 1 or 2 channel buffers
  bool probe;
  bool sbr_present;
  bool sbr_implicit;
  bool sbr_downsampled;
  bool sbr_skipped;  // the SBR stage is bypassed (half-rate request)
  bool sbr_planned;  // opened in an SBR mode (1, 2 or 4): without one, SBR data is ignored
  // The first frame after creation or a reset is handed out too (it is dropped otherwise).
  bool keep_first_frame = false;

  // Program configuration and output element selection.
  std::unique_ptr<ProgramConfig> program;
  bool stereo_chosen;  // a pair element feeds both outputs
  bool mono_mode;  // two single elements feed the outputs
  int chosen_tag[2];  // -1 none; LFE tags carry +32
  int first_element_seen;

  // Per frame.
  int frame_channels;
  int frame_elements;
  int slots_filled;
  int slot_layout[2];
  int sbr_elements;
  SbrExtensionRecord sbr_records[2];
  // Element id of the frame's last channel element while it feeds the output (in probe mode:
  // would feed it), else -1: only its SBR data is kept.
  int last_channel_element;

  AacDrcInfo drc;
  uint32_t noise_state;
  // Set only by the inspection view: every element of the block is recorded here.
  std::vector<AacElementView>* element_log = nullptr;
  size_t pair_second_stream = 0;  // where the last pair's second channel stream started
  // SBR stage, created on the first frame that carries SBR data.
  std::unique_ptr<SbrDecoder, SbrDecoderDeleter> sbr;
  std::vector<std::string>* sbr_log = nullptr;

  // Selected channels are reconstructed after the frame's last element, so that dynamic
  // range data in a later fill element applies to them.
  AacIcs ics[2];
  int16_t quant[2][1024];
  bool pending_single[2];
  bool pending_pair;
  // Elements that feed no output are parsed here.
  AacIcs scratch_ics[2];
  int16_t scratch_quant[2][1024];
  int32_t spectrum[2][1024];  // dequantised lines with five fraction bits
  int32_t overlap[2][1024];  // windowed second half of the last frame, seven fraction bits
  int prev_shape[2];
  int16_t pcm[2][2048];  // 1024 core samples, 2048 after double-rate SBR
  int frame_samples;
};

// Sets info->sbr_mode to `mode` and, for the double-rate modes, the output rate.
void AacSetSbrMode(AacStreamInfo* info, AacSbrMode mode, uint32_t double_rate);

// SBR payloads in fill elements (syntax.cpp). After a fill element's id: reads its count and
// extension type and registers an SBR payload of the element kind (0 single, 1 pair) while
// fewer than two are kept; returns 1 then, else skips the element's remaining bytes and
// returns 0.
int AacSbrDetect(AacBitReader* reader, AacDecoder* dec, int element_kind);
// Copies the registered payload's bytes after its extension type into `record`.
int AacSbrReadPayload(AacBitReader* reader, SbrExtensionRecord* record);

// Headers (headers.cpp).
int AdtsFindHeader(AdtsHeader* header, AacBitReader* reader, int sampling_index,
                   size_t* skipped);
int AdifParseHeader(AacBitReader* reader, ProgramConfig* first_program, uint32_t* bitrate,
                    int* bitstream_type);

// Frame syntax (syntax.cpp). Decodes one access unit from `data`; returns the element result
// and reports bytes consumed and samples produced.
int AacDecodeFrame(AacDecoder* dec, const uint8_t* data, size_t length, size_t* consumed,
                   int* samples);
void AacDecoderResetState(AacDecoder* dec);
AacDecoder* AacDecoderCreate();

// Decodes one raw_data_block from the reader (syntax.cpp).
int AacDecodeRawBlock(AacDecoder* dec);

// Element syntax read without reconstruction (syntax.cpp), shared with the stream reader's
// block walk. individual_channel_stream; ics_info is already in `ics` when the window is common.
int AacReadIcs(AacBitReader* r, int sampling_index, AacIcs* ics, int16_t* quant, bool common_window);
// A pair element's shared ics_info and stereo mask, after its common_window bit of 1.
int AacReadCommonWindow(AacBitReader* r, int sampling_index, AacIcs* left, AacIcs* right);
// coupling_channel_element after its id: read and dropped, `ics`/`quant` as scratch.
int AacSkipCoupling(AacBitReader* r, int sampling_index, AacIcs* ics, int16_t* quant);
// data_stream_element after its id.
void AacSkipDataStream(AacBitReader* r);
// dynamic_range_info of a fill element; returns its size in bytes.
int AacReadDynamicRange(AacBitReader* r, AacDrcInfo* drc);

// Spectral decoding and reconstruction (spectral.cpp).
int AacSetupBands(AacIcs* ics, int sampling_index);
int AacReadSpectralLong(AacBitReader* reader, const AacIcs* ics, int16_t* quant);
int AacReadSpectralShort(AacBitReader* reader, const AacIcs* ics, int16_t* quant);
int AacApplyPulses(const AacIcs* ics, int16_t* quant, int limit);
// |q|^(4/3) 2^((sf - 100) / 4) with five fraction bits for a magnitude v below 2^14,
// saturated to 0x7FFFFFFF.
int32_t AacDequantiseValue(int v, int sf);
int AacDequantise(AacIcs* ics, const int16_t* quant, int32_t* spectrum);
int AacReconstructSingle(AacDecoder* dec, AacIcs* ics, int channel);
int AacReconstructPair(AacDecoder* dec);
int AacDecodeScalefactorCode(AacBitReader* reader);

// Stereo tools, noise substitution, TNS (tools.cpp).
// These work on the dequantised 32-bit spectra (five fraction bits).
void AacMsStereo(const AacIcs* left, int32_t* l, int32_t* r);
void AacIntensityStereo(const AacIcs* left, const AacIcs* right, const int32_t* l, int32_t* r);
void AacPnsSingle(const AacIcs* ics, int32_t* spectrum, uint32_t* noise_state);
void AacPnsPair(const AacIcs* left, const AacIcs* right, int32_t* l, int32_t* r,
                uint32_t* noise_state);
void AacPnsScaleBand(int32_t* values, int count, int energy_index);
void AacTnsFilter(const AacIcs* ics, int32_t* spectrum, int sampling_index);
void AacApplyDrc(const AacDrcInfo* drc, int32_t* spectrum);

// Filterbank (filterbank.cpp): spectrum (five fraction bits) -> 1024 PCM samples with
// overlap-add.
void AacFilterbank(const AacIcs* ics, const int32_t* spectrum, int32_t* overlap, int* prev_shape,
                   int16_t* out);
// Forward complex FFT of 512 or 64 points on split arrays; returns h, the result being the
// DFT divided by 2^h (stages halve only where the data would otherwise overflow).
int AacFft(int points, int32_t* re, int32_t* im);
// Inverse MDCT of n = 1024 or 128 coefficients (five fraction bits) into 2n time samples
// (2/N of the definition) with eight fraction bits, saturated.
void AacImdct(int n, const int32_t* in, int32_t* out);

}  // namespace aac
