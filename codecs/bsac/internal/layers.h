// The layer structure of a frame: which lines, coding bands and scale-factor bands each layer
// adds, and where each layer's bits start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/bsac/bsac.h"

namespace bsac {

struct BsacLayerRecord {
  int group = 0;
  int line_start = 0;    // lines the layer adds, within the group's (interleaved) spectrum
  int line_end = 0;
  int cband_start = 0;   // 32-line coding bands added
  int cband_end = 0;
  int sfb_start = 0;     // scale-factor bands added
  int sfb_end = 0;
  bool enhancement = false;
  // Segmented frames: the layer is the last of its segment (the next starts in another coding
  // band or window group), where the arithmetic code ends and the next one starts afresh.
  bool segment_end = true;
  int64_t start_bit = 0;
  int64_t end_bit = 0;
  int side_info_bits = 0;
};

struct BsacGroupLayout {
  int offset = 0;      // first line of the group in the frame's spectrum
  int windows = 1;
  int bands = 0;       // max_sfb
  int lines = 0;       // last line of max_sfb within the group
  int band_offset[kMaxBands + 1] = {};  // scale-factor band starts within the group
};

struct BsacLayerPlan {
  int groups = 1;
  BsacGroupLayout group[kMaxWindowGroups];
  int base_layers = 0;
  int layers = 0;
  BsacLayerRecord layer[kMaxLayers];
};

// Lines an enhancement layer widens the bandwidth by at a sampling rate.
int BsacLayerStep(int sampling_rate);

// Plans the layers of a frame whose headers are read. -1 when they exceed the record count.
int BsacPlanLayers(const BsacFrameHeader& h, const BsacBandTables& t, BsacLayerPlan* plan);

// Sets each layer's start and end bit. `bits_received` is the frame's bit count.
void BsacPlaceLayers(const BsacFrameHeader& h, const BsacBandTables& t, int64_t bits_received,
                     BsacLayerPlan* plan);

}  // namespace bsac
