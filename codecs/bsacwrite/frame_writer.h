// Codes one frame's quantised spectrum and side information as an ER BSAC frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bsac/bsac.h"

namespace bsacwrite {

// What a frame carries, in the terms of the bit-sliced syntax.
struct SourceFrame {
  int channels = 1;
  int window_sequence = 0;
  int window_shape = 0;
  int max_sfb = 0;
  int scale_factor_grouping = 0;
  int ms_mask_present = 0;  // 0..3 as the bit-sliced general header codes it
  uint8_t ms_used[bsac::kMaxWindowGroups][bsac::kMaxBands] = {};
  uint8_t stereo_info[bsac::kMaxWindowGroups][bsac::kMaxBands] = {};
  // Noise bands (no lines; their scale factor is the noise energy), and pair bands that are
  // noise in both channels with the same noise.
  uint8_t noise[bsac::kMaxChannels][bsac::kMaxWindowGroups][bsac::kMaxBands] = {};
  uint8_t noise_correlated[bsac::kMaxWindowGroups][bsac::kMaxBands] = {};
  struct Channel {
    int32_t quant[bsac::kLongWindowLines] = {};  // window order
    // Scale factor per group and band; the intensity position in the second channel's
    // intensity bands. Bands without lines may hold any value.
    int16_t scalefactor[bsac::kMaxWindowGroups][bsac::kMaxBands] = {};
    bool tns_data_present = false;
    bsac::TnsData tns;
  } channel[bsac::kMaxChannels];
};

struct WriteOptions {
  int top_layer = -1;  // -1: the smallest that carries every plane
  int base_band = 6;
  // Layers in segments, each with its own coder: the layers that start in one coding band of
  // a window group share a segment. Bits left in a segment's last layer after every layer's
  // first pass carry further planes in a second pass.
  bool segmented = false;
};

struct WriteResult {
  std::vector<uint8_t> frame;
  int top_layer = 0;
  // Every plane of every line is carried. A segment's reader sees zeros past its end, so the
  // last bits of a segment may carry other values than the source's (`altered_bits`; always
  // 0 with one coder through the frame).
  bool complete = false;
  int altered_bits = 0;
  // Noise bands whose energy lies beyond the start value's range or further from the band
  // before than a step codes: carried as near as the syntax reaches.
  int noise_approximated = 0;
  std::vector<int64_t> layer_starts;  // bit position of each layer in the frame
  // Segmented: a layer too short for its own side information, whose end carries other
  // values than the source's (`predicted` holds what it carries).
  bool side_info_cut = false;
  // What a decoder reads from the frame: the lines as the carried planes leave them.
  bsac::BsacFrameSpectra predicted;
};

// 0, or -1 with `error` set when the frame cannot be coded (values out of the syntax's range,
// a frame longer than the length field allows). Without a top layer given, the smallest that
// carries every plane is chosen; when none does, top layer 63 and `complete` false.
int WriteFrame(const SourceFrame& source, int sampling_index, const WriteOptions& options,
               WriteResult* result, std::string* error);

}  // namespace bsacwrite
