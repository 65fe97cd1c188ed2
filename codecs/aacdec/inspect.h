// A view of one ADTS frame's syntax for test-stream writers and tests: where each element of
// its raw data block starts and ends. The decoder itself never calls this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace aac {

struct AacElementView {
  int kind;  // element id: 0 SCE, 1 CPE, 2 CCE, 3 LFE, 4 DSE, 5 PCE, 6 FIL, 7 END
  int tag;  // element_instance_tag, -1 for FIL and END
  size_t first_bit;  // of the 3-bit id, from the start of the frame's header
  size_t end_bit;  // first bit after the element
  size_t second_stream_bit = 0;  // a pair's second channel stream; 0 for other elements
};

struct AacFrameView {
  int sampling_index = 0;
  int channel_configuration = 0;
  bool protection_absent = true;
  size_t header_bytes = 0;  // 7, or 9 with the CRC word
  size_t frame_bytes = 0;
  std::vector<AacElementView> elements;
};

// Parses the ADTS frame at the start of `data` (one raw data block). 0 on success; otherwise
// the frame could not be parsed (no header, truncated frame, several blocks, bad elements).
int AacInspectAdtsFrame(const uint8_t* data, size_t length, AacFrameView* view);

struct AacDecoderHandle;

// From the next frame on, one line per frame and SBR channel describing the SBR data the
// decoder read and decoded (the sbrwrite log's format) is appended to `log`; null stops it.
void AacDecSetSbrLog(AacDecoderHandle* handle, std::vector<std::string>* log);

// One channel of the first channel element of an ADTS frame as the syntax carries it: window,
// bands, codebooks, scale factors (noise energies and intensity positions in their bands),
// TNS and the quantised lines (pulses folded in, window order for eight-short windows).
struct AacChannelStreamView {
  int window_sequence = 0;
  int window_shape = 0;
  int max_sfb = 0;
  int scale_factor_grouping = 0;
  int num_window_groups = 1;
  int group_len[8] = {1};
  uint8_t sfb_cb[8][52] = {};
  int16_t sf[8][52] = {};
  bool tns_data_present = false;
  uint8_t tns_n_filt[8] = {};
  uint8_t tns_coef_res[8] = {};
  struct TnsFilter {
    uint8_t length, order, direction;
    int8_t coef[32];
  } tns_filter[8][4] = {};
  int16_t quant[1024] = {};
};

struct AacChannelsView {
  int sampling_index = 0;
  int channels = 0;           // 1 for a single channel element, 2 for a pair
  int ms_mask_present = 0;    // pair with a common window
  uint8_t ms_used[8][52] = {};
  AacChannelStreamView channel[2];
};

// Reads the first single or pair element of the ADTS frame at `data`. 0, or -1 when the frame
// does not parse or holds no such element.
int AacInspectChannels(const uint8_t* data, size_t length, AacChannelsView* view);

}  // namespace aac
