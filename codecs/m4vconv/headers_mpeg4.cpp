// MPEG-4 part 2 headers: VOL, the headers around it, VOP and video packet headers.
#include <cstring>

#include "codecs/m4vconv/internal/engine.h"
#include "codecs/mpeg4common/vlc_tables.h"

namespace m4vconv {
namespace {

// modulo_time_base: ones up to a zero. Bounded by the input, so a run of ones past a
// damaged header cannot keep the reader going.
void SkipModuloTimeBase(BitReader& r) {
  while (r.GetBit())
    if (r.Exhausted()) return;
}

// A quantisation matrix: up to 64 values in zigzag order; a 0 ends it and the last value
// fills the rest.
void ReadMatrix(BitReader& r, uint16_t* matrix) {
  uint32_t last = 0;
  int i = 0;
  for (; i < 64; ++i) {
    const uint32_t v = r.GetBits(8);
    if (v == 0) break;
    matrix[m4v::kScanZigzag[i]] = uint16_t(last = v);
  }
  for (; i < 64; ++i) matrix[m4v::kScanZigzag[i]] = uint16_t(last);
}

void DefaultMatrices(VolInfo* vol) {
  for (int i = 0; i < 64; ++i) {
    vol->intraMatrix[i] = m4v::kDefaultIntraMatrix[i];
    vol->interMatrix[i] = m4v::kDefaultInterMatrix[i];
  }
}

uint32_t BitsFor(uint32_t resolution) {
  uint32_t bits = 1;
  while (bits < 16 && (1u << bits) < resolution) ++bits;
  return bits;
}

}  // namespace

bool SkipResyncMarker(BitReader& r) {
  int n = 17;
  while (n <= 23 && r.PeekLong(n) != 1) ++n;
  if (n > 23) return false;
  r.Skip(n);
  return true;
}

bool FindVol(BitReader& r) {
  r.ByteAlign();
  while (!r.Exhausted()) {
    const uint32_t word = r.Peek32();
    if ((word >> 4) == 0x12) {  // 0x00000120 .. 0x0000012F
      r.Skip32();
      return true;
    }
    r.GetBits(8);
  }
  return false;
}

int ParseVolHeader(BitReader& r, VolInfo* vol, uint32_t knownWidth, uint32_t knownHeight) {
  *vol = VolInfo{};
  vol->quantPrecision = 5;
  vol->bitsPerPixel = 8;
  vol->verid = 1;
  DefaultMatrices(vol);
  r.Skip(9);  // random_accessible_vol, video_object_type_indication
  if (r.GetBit()) {
    vol->verid = r.GetBits(4);
    r.GetBits(3);
  }
  if (r.GetBits(4) == 15) r.GetBits(16);  // extended pixel aspect ratio
  if (r.GetBit()) {                       // vol_control_parameters
    r.GetBits(3);                         // chroma_format, low_delay
    if (r.GetBit()) r.Skip(79);          // vbv_parameters
  }
  vol->shape = r.GetBits(2);
  if (vol->shape == 1 || vol->shape == 3) return kHeaderUnsupported;
  r.GetBit();
  vol->timeResolution = r.GetBits(16);
  if (vol->timeResolution == 0) return kHeaderBad;
  vol->timeIncrementBits = BitsFor(vol->timeResolution);
  r.GetBit();
  if (r.GetBit()) r.GetBits(int(vol->timeIncrementBits));  // fixed_vop_time_increment
  if (vol->shape == 2) {  // binary only
    if (vol->verid != 1 && r.GetBit()) return kHeaderUnsupported;
    vol->resyncMarkers = !r.GetBit();
    return r.Exhausted() ? kHeaderBad : kHeaderOk;
  }
  r.GetBit();
  vol->width = r.GetBits(13);
  r.GetBit();
  vol->height = r.GetBits(13);
  r.GetBit();
  if (vol->width == 0 || vol->height == 0) return kHeaderBad;
  vol->sizeRead = 1;
  if (knownWidth && (vol->width != knownWidth || vol->height != knownHeight)) return kHeaderBad;
  vol->interlaced = r.GetBit();
  if (!r.GetBit()) return kHeaderUnsupported;                   // obmc_disable
  if (r.GetBits(vol->verid == 1 ? 1 : 2)) return kHeaderUnsupported;  // sprite_enable
  if (r.GetBit()) {                                             // not_8_bit
    vol->quantPrecision = r.GetBits(4);
    vol->bitsPerPixel = r.GetBits(4);
    if (vol->quantPrecision < 3 || vol->quantPrecision > 9) return kHeaderBad;
  }
  vol->quantType = r.GetBit();
  if (vol->quantType) {
    if (r.GetBit()) ReadMatrix(r, vol->intraMatrix);
    if (r.GetBit()) ReadMatrix(r, vol->interMatrix);
  }
  if (vol->verid != 1) vol->quarterSample = r.GetBit();
  if (!r.GetBit()) return kHeaderUnsupported;  // complexity_estimation_disable
  vol->resyncMarkers = !r.GetBit();
  vol->dataPartitioned = r.GetBit();
  if (vol->dataPartitioned) vol->reversibleVlc = r.GetBit();
  if (vol->verid != 1) {
    // NEWPRED adds fields to every VOP and packet header; reduced-resolution VOPs change
    // the macroblock layer. Neither can be carried over.
    if (r.GetBit()) return kHeaderUnsupported;
    if (r.GetBit()) return kHeaderUnsupported;
  }
  if (r.GetBit()) return kHeaderUnsupported;  // scalability
  return r.Exhausted() ? kHeaderBad : kHeaderOk;
}

int ParseVopHeader(ConvEngine* e) {
  BitReader& r = e->reader;
  const VolInfo& vol = e->vol;
  if (vol.shape != 0) return kHeaderBad;
  const uint32_t type = r.GetBits(2);
  SkipModuloTimeBase(r);
  r.GetBit();
  r.Read(int(vol.timeIncrementBits));
  r.GetBit();
  if (r.Exhausted()) return kHeaderBad;
  if (!r.GetBit()) {  // vop_coded
    e->codingType = 4;
    return kHeaderOk;
  }
  e->codingType = type;
  if (type == 1) e->roundingType = r.GetBit();
  e->intraDcVlcCode = r.GetBits(3);
  static constexpr uint8_t kThreshold[8] = {32, 13, 15, 17, 19, 21, 23, 1};
  e->intraDcThreshold = kThreshold[e->intraDcVlcCode];
  if (vol.interlaced) r.GetBits(2);  // top_field_first, alternate_vertical_scan_flag
  e->quantiser = r.GetBits(int(vol.quantPrecision));
  if (e->quantiser == 0) return kHeaderBad;
  if (type != 0) {
    e->fcodeForward = r.GetBits(3);
    if (e->fcodeForward == 0) return kHeaderBad;
  }
  if (type == 2) {
    e->fcodeBackward = r.GetBits(3);
    if (e->fcodeBackward == 0) return kHeaderBad;
  }
  return r.Exhausted() ? kHeaderBad : kHeaderOk;
}

ConvResult ParseMpeg4Headers(ConvEngine* e, bool* volAhead) {
  BitReader& r = e->reader;
  bool volSeen = false;
  e->vopFound = 0;
  while (!r.Exhausted()) {
    r.ByteAlign();
    const uint32_t word = r.Peek32();
    if ((word >> 8) != 1) {
      r.GetBits(8);
      continue;
    }
    r.Skip32();
    const uint32_t code = word & 0xFF;
    if (code == 0xB0) {
      r.GetBits(8);  // profile_and_level_indication
    } else if (code == 0xB5) {
      if (r.GetBit()) r.GetBits(7);  // visual_object_verid, priority
      if (r.GetBits(4) != 1) return kConvCannotConvert;  // not a video object
      if (r.GetBit()) {                                  // video_signal_type
        r.GetBits(4);
        if (r.GetBit()) r.GetLong(24);  // colour_description
      }
    } else if (code >= 0x20 && code <= 0x2F) {
      if (volSeen) continue;
      if (volAhead) {
        *volAhead = true;
        return kConvOk;
      }
      volSeen = true;
      VolInfo vol;
      if (ParseVolHeader(r, &vol, e->width, e->height) != kHeaderOk) return kConvCannotConvert;
      e->vol = vol;
      SetPictureGroup(e, vol.width, vol.height);
    } else if (code == 0xB3) {
      r.GetLong(20);  // time_code, closed_gov, broken_link
    } else if (code == 0xB6) {
      e->vopFound = 1;
      return ParseVopHeader(e) == kHeaderOk ? kConvOk : kConvCannotConvert;
    }
  }
  return kConvOk;
}

bool ParseVideoPacketHeader(ConvEngine* e) {
  BitReader& r = e->reader;
  r.ByteAlign();
  if (!SkipResyncMarker(r)) return false;
  const uint32_t mbNumber = r.GetBits(int(e->mbNumberBits));
  const uint32_t quant = r.GetBits(int(e->vol.quantPrecision));
  if (quant == 0 || mbNumber >= e->mbCount) return false;
  if (r.GetBit()) {  // header_extension_code
    SkipModuloTimeBase(r);
    r.GetBit();
    r.Read(int(e->vol.timeIncrementBits));
    r.GetBit();
    const uint32_t type = r.GetBits(2);
    if (type != (e->codingType == 4 ? 1 : e->codingType)) return false;
    r.GetBits(3);  // intra_dc_vlc_thr
    if (type != 0 && r.GetBits(3) == 0) return false;
  }
  if (r.Exhausted()) return false;
  StartVideoPacket(e, mbNumber, quant);
  return true;
}

}  // namespace m4vconv
