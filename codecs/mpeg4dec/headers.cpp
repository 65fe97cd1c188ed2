// MPEG-4 VOS/VO/VOL/VOP headers, H.263 picture headers, and the packet header readers.
#include "codecs/mpeg4dec/internal/headers.h"

#include <algorithm>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4dec/internal/blocks.h"

namespace m4vdec {
namespace {

constexpr uint32_t kDcThreshold[8] = {32, 13, 15, 17, 19, 21, 23, 1};

constexpr int kVolOk = 0, kVolRefused = 3, kVolError = 2;

void readMatrix(M4VBitReader& r, uint16_t* matrix) {
  int last = 0, i = 0;
  for (; i < 64; ++i) {
    int v = static_cast<int>(getBits(r, 8));
    if (v == 0) break;
    last = v;
    matrix[m4v::kScanZigzag[i]] = static_cast<uint16_t>(v);
  }
  for (; i < 64; ++i) matrix[m4v::kScanZigzag[i]] = static_cast<uint16_t>(last);
}

int parseVol(M4VDecState& s) {
  M4VBitReader& r = s.bits;
  skipBits(r, 1 + 8);  // random_accessible_vol, video_object_type_indication
  int verid = 1;
  if (getBit(r)) {
    verid = static_cast<int>(getBits(r, 4));
    skipBits(r, 3);
  }
  if (getBits(r, 4) == 15) skipBits(r, 16);  // extended pixel aspect ratio
  if (getBit(r)) {                            // vol_control_parameters
    skipBits(r, 3);
    if (getBit(r)) {  // vbv parameters: 79 bits
      skipLong(r, 32);
      skipLong(r, 32);
      skipBits(r, 15);
    }
  }
  uint32_t shape = getBits(r, 2);
  if (shape == 1 || shape == 3) return kVolRefused;
  skipBits(r, 1);
  uint32_t resolution = getBits(r, 16);
  if (resolution == 0) return kVolError;
  uint32_t bits = 1;
  while (bits < 16 && ((resolution - 1) >> bits)) ++bits;
  skipBits(r, 1);
  if (getBit(r)) skipBits(r, static_cast<int>(bits));  // fixed_vop_time_increment
  if (shape == 2) {
    if (verid != 1 && getBit(r)) return kVolRefused;
    skipBits(r, 1);
    s.shape = shape;
    s.timeResolution = resolution;
    s.timeIncrementBits = bits;
    return kVolOk;
  }
  skipBits(r, 1);
  uint32_t width = getBits(r, 13);
  skipBits(r, 1);
  uint32_t height = getBits(r, 13);
  skipBits(r, 1);
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return kVolError;
  if (s.frameCount == 0 && !s.initialised) {
    s.width = width;
    s.height = height;
  } else if (width != s.width || height != s.height) {
    return kVolError;  // frame buffers are sized by the first volume
  }
  uint32_t interlaced = getBit(r);
  if (!getBit(r)) return kVolRefused;                      // obmc_disable must be 1
  if (getBits(r, verid == 1 ? 1 : 2) != 0) return kVolRefused;  // sprites
  uint32_t quantPrecision = 5, bitsPerPixel = 8;
  if (getBit(r)) {  // not_8_bit
    quantPrecision = getBits(r, 4);
    bitsPerPixel = getBits(r, 4);
    // The DC scaler and reciprocal tables only cover quantisers 1..31.
    if (quantPrecision < 3 || quantPrecision > 5) return kVolError;
  }
  uint32_t quantType = getBit(r);
  if (quantType) {
    if (getBit(r)) readMatrix(r, s.intraQuantMatrix);
    else
      for (int i = 0; i < 64; ++i) s.intraQuantMatrix[i] = m4v::kDefaultIntraMatrix[i];
    if (getBit(r)) readMatrix(r, s.interQuantMatrix);
    else
      for (int i = 0; i < 64; ++i) s.interQuantMatrix[i] = m4v::kDefaultInterMatrix[i];
  }
  uint32_t quarterSample = verid != 1 ? getBit(r) : 0;
  if (!getBit(r)) return kVolRefused;  // complexity_estimation_disable
  uint32_t resyncDisable = getBit(r);
  uint32_t dataPartitioned = getBit(r), reversible = 0;
  if (dataPartitioned) reversible = getBit(r);
  if (verid != 1) {
    if (getBit(r)) skipBits(r, 3);          // newpred
    if (getBit(r)) return kVolRefused;      // reduced resolution
  }
  if (getBit(r)) return kVolRefused;  // scalability
  s.shape = shape;
  s.timeResolution = resolution;
  s.timeIncrementBits = bits;
  s.interlaced = interlaced;
  s.quantPrecision = quantPrecision;
  s.bitsPerPixel = bitsPerPixel;
  s.quantType = quantType;
  s.quarterSample = quarterSample;
  s.resyncEnabled = !resyncDisable;
  if (dataPartitioned) s.dataPartitioned = 1;
  if (reversible) s.reversibleVlc = 1;
  installDequantOps(s);
  s.volSeen = 1;
  return kVolOk;
}

int parseVop(M4VDecState& s) {
  M4VBitReader& r = s.bits;
  s.codingType = getBits(r, 2);
  uint32_t count = 0;
  while (getBit(r)) {
    if (++count > 64 || exhausted(r)) return 1;
  }
  skipBits(r, 1);
  int64_t increment = s.timeIncrementBits ? getBits(r, static_cast<int>(s.timeIncrementBits)) : 0;
  const int64_t res = s.timeResolution;
  if (s.codingType != kCodingB) {
    if (s.timeBase < 0) s.timeBase = 0;
    s.previousTimeBase = s.timeBase;
    s.timeBase += count;
    s.currentTime = increment + s.timeBase * res;
    s.trd = static_cast<int32_t>(s.currentTime - s.anchorTime);
    s.anchorTime = s.currentTime;
  } else {
    s.currentTime = increment + (s.previousTimeBase + count) * res;
    s.trb = static_cast<int32_t>(s.currentTime - s.anchorTime + s.trd);
    if (s.fieldTimeUnit == 0 && s.trb > 0) s.fieldTimeUnit = s.trb;
  }
  skipBits(r, 1);
  if (!getBit(r)) {
    s.codingType = kCodingNotCoded;
    return 0;
  }
  if (s.codingType == kCodingP) s.roundingType = getBit(r);
  else s.roundingType = 0;
  if (s.shape != 0) {
    // The shape's size and place: 58 bits, more than one skip takes.
    skipBits(r, 13 + 1 + 13 + 1 + 1);
    skipBits(r, 13 + 1 + 13 + 1 + 1);
    if (getBit(r)) skipBits(r, 8);
    if (s.shape == 2) return 1;  // binary-only shape carries no texture
  }
  s.intraDcVlcThreshold = kDcThreshold[getBits(r, 3)];
  if (s.interlaced) {
    s.topFieldFirst = getBit(r);
    s.alternateVerticalScan = getBit(r);
  } else {
    s.topFieldFirst = s.alternateVerticalScan = 0;
  }
  s.quant = getBits(r, static_cast<int>(s.quantPrecision));
  if (s.quant == 0) return 1;
  if (s.codingType != kCodingI) {
    s.fcodeForward = getBits(r, 3);
    if (s.fcodeForward == 0) return 1;
  }
  if (s.codingType == kCodingB) {
    s.fcodeBackward = getBits(r, 3);
    if (s.fcodeBackward == 0) return 1;
  }
  if (s.codingType > kCodingB) return 1;
  return 0;
}

}  // namespace

int parseMpeg4Headers(M4VDecState& s) {
  M4VBitReader& r = s.bits;
  if (exhausted(r)) return (s.frameCount || s.headersKnown || s.volSeen) ? 2 : 4106;
  bool volInBuffer = false, volFailed = false;
  while (!exhausted(r)) {
    byteAlign(r);
    uint32_t word = showBits(r, 32);
    if ((word >> 8) != 1) {
      skipBits(r, 8);
      continue;
    }
    uint32_t code = word & 0xFF;
    skipLong(r, 32);
    if (code == 0xB0) {
      skipBits(r, 8);
    } else if (code == 0xB5) {
      if (getBit(r)) skipBits(r, 7);
      if (getBits(r, 4) != 1) return 3;
      if (getBit(r)) {
        skipBits(r, 4);
        if (getBit(r)) skipLong(r, 24);
      }
    } else if (code >= 0x20 && code <= 0x2F) {
      if (volInBuffer) continue;
      volInBuffer = true;
      int v = parseVol(s);
      if (v == kVolRefused) return 3;
      if (v != kVolOk) {
        volFailed = true;
        break;
      }
    } else if (code == 0xB3) {
      skipBits(r, 18 + 2);
    } else if (code == 0xB6) {
      if (volFailed) return 2;
      if (!s.volSeen && !s.headersKnown) return 4106;
      if (!s.volSeen) return 4106;
      return parseVop(s) ? 1 : 0;
    }
  }
  if (volFailed) return 2;
  if (!volInBuffer && !s.volSeen && !s.frameCount && !s.headersKnown) return 4106;
  return 2;
}

void readVideoPacketHeader(M4VDecState& s, M4VBitReader& r, PacketEntry& e) {
  e.firstMb = 0;
  int zeros = 0;
  while (zeros < 23 && showBits(r, 1) == 0) {
    skipBits(r, 1);
    ++zeros;
  }
  if (zeros < 16 || zeros > 22 || !getBit(r)) {
    e.headerEnd = r;
    return;
  }
  const int markerBits = zeros + 1;
  uint32_t firstMb = getBits(r, static_cast<int>(s.mbNumberBits));
  uint32_t quant = getBits(r, static_cast<int>(s.quantPrecision));
  e.packetCodingType = s.codingType;
  e.packetDcThreshold = s.intraDcVlcThreshold;
  e.packetFcodeForward = s.fcodeForward;
  e.packetFcodeBackward = s.fcodeBackward;
  bool valid = quant != 0;
  if (getBit(r)) {  // header extension
    int guard = 0;
    while (getBit(r) && ++guard < 64) {
    }
    skipBits(r, 1);
    if (s.timeIncrementBits) skipBits(r, static_cast<int>(s.timeIncrementBits));
    skipBits(r, 1);
    e.packetCodingType = getBits(r, 2);
    if (e.packetCodingType != s.codingType) valid = false;
    e.packetDcThreshold = kDcThreshold[getBits(r, 3)];
    if (e.packetCodingType != kCodingI) {
      e.packetFcodeForward = getBits(r, 3);
      if (!e.packetFcodeForward) valid = false;
    }
    if (e.packetCodingType == kCodingB) {
      e.packetFcodeBackward = getBits(r, 3);
      if (!e.packetFcodeBackward) valid = false;
    }
  }
  if (s.codingType == kCodingP && markerBits != 16 + static_cast<int>(e.packetFcodeForward)) valid = false;
  if (s.codingType == kCodingB) {
    // B-VOP markers are never shorter than 18 bits, whatever the f_codes.
    uint32_t f = std::max({e.packetFcodeForward, e.packetFcodeBackward, 2u});
    if (markerBits != 16 + static_cast<int>(f)) valid = false;
  }
  e.packetQuant = quant;
  e.firstMb = valid ? firstMb : 0;
  e.headerEnd = r;
}

uint32_t h263MbNumberBits(uint32_t mbCount) {
  if (mbCount < 49) return 6;
  if (mbCount <= 99) return 7;
  if (mbCount < 397) return 9;
  if (mbCount < 1585) return 11;
  if (mbCount < 6337) return 13;
  return 14;
}

namespace {
// Searches for the 17-bit prefix 0000 0000 0000 0000 1 bit by bit; false at the end.
bool findH263StartCode(M4VBitReader& r) {
  while (!exhausted(r)) {
    if (showBits(r, 17) == 1) return true;
    skipBits(r, 1);
  }
  return false;
}

constexpr uint32_t kSourceWidth[8] = {0, 128, 176, 352, 704, 1408, 0, 0};
constexpr uint32_t kSourceHeight[8] = {0, 96, 144, 288, 576, 1152, 0, 0};
}  // namespace

int parseH263PictureHeader(M4VDecState& s) {
  M4VBitReader& r = s.bits;
  if (exhausted(r)) return 4107;
  byteAlign(r);
  if (!findH263StartCode(r)) return 4107;
  skipBits(r, 17);
  uint32_t group = getBits(r, 5);
  if (group == 31) return 4107;  // end of sequence: no picture follows
  if (group != 0) return 4107;
  skipBits(r, 8);  // TR
  skipBits(r, 5);  // PTYPE bits 1-5
  uint32_t format = getBits(r, 3);
  s.advancedIntra = s.deblocking = s.sliceStructured = s.modifiedQuant = s.resyncEnabled = 0;
  uint32_t width = 0, height = 0;
  if (format != 7) {
    if (format == 0 || format == 6) return 4107;
    s.plusType = 0;
    s.sourceFormat = format;
    width = kSourceWidth[format];
    height = kSourceHeight[format];
    s.codingType = getBit(r);
    s.umv = s.padEdges = getBit(r);
    uint32_t sac = getBit(r), ap = getBit(r), pb = getBit(r);
    // Arithmetic coding and PB-frames change the macroblock syntax; refuse them.
    if (sac || pb) return 4107;
    s.advancedPrediction = ap;
    s.quant = getBits(r, 5);
    if (getBit(r)) skipBits(r, 2);  // CPM: PSBI
    s.roundingType = 0;
  } else {
    s.plusType = 1;
    s.ufep = getBits(r, 3);
    uint32_t customPcf = 0;
    if (s.ufep == 1) {
      s.sourceFormat = getBits(r, 3);
      customPcf = getBit(r);
      uint32_t umv = getBit(r);
      uint32_t sac = getBit(r);
      s.advancedPrediction = getBit(r);
      s.advancedIntra = getBit(r);
      s.deblocking = getBit(r);
      s.sliceStructured = s.resyncEnabled = getBit(r);
      uint32_t rps = getBit(r), isd = getBit(r), aiv = getBit(r);
      s.modifiedQuant = getBit(r);
      skipBits(r, 4);
      if (sac || rps || aiv) return 4107;
      (void)isd;
      if (s.deblocking) s.deblockingSeen = 1;
      s.umv = umv;
      s.padEdges = umv || s.deblocking;
    } else if (s.ufep != 0) {
      return 4107;
    }
    s.codingType = getBits(r, 3);
    uint32_t rpr = getBit(r), rru = getBit(r);
    if (rpr || rru) return 4107;
    s.roundingType = getBit(r);
    skipBits(r, 3);
    uint32_t cpm = getBit(r);
    if (s.codingType > 1) return 4107;  // B, EI, EP pictures are not supported
    if (cpm) skipBits(r, 2);            // PSBI
    if (s.ufep == 1 && s.sourceFormat == 6) {
      uint32_t par = getBits(r, 4);
      width = (getBits(r, 9) + 1) * 4;
      skipBits(r, 1);
      height = getBits(r, 9) * 4;
      if (par == 15) skipBits(r, 16);  // extended PAR
    } else if (s.sourceFormat >= 1 && s.sourceFormat <= 5) {
      width = kSourceWidth[s.sourceFormat];
      height = kSourceHeight[s.sourceFormat];
    } else if (s.sourceFormat == 6) {
      width = s.width;
      height = s.height;
    } else {
      return 4107;
    }
    if (s.ufep == 1) s.customPcf = customPcf;
    if (s.ufep == 1 && customPcf) skipBits(r, 8);  // CPCFC
    if (s.customPcf) skipBits(r, 2);               // ETR
    if (s.ufep == 1 && s.umv) {
      if (getBit(r)) s.unlimitedUmv = 0;
      else {
        skipBits(r, 1);
        s.unlimitedUmv = 1;
      }
    }
    if (s.ufep == 1 && s.sliceStructured) skipBits(r, 2);
    s.quant = getBits(r, 5);
  }
  if (width == 0 || height == 0) return 4107;
  if (s.quant == 0) return 4107;
  if (s.initialised && (width != s.width || height != s.height)) return 4107;
  s.width = width;
  s.height = height;
  while (getBit(r)) {  // PEI / PSUPP
    skipBits(r, 8);
    if (exhausted(r)) return 4107;
  }
  s.mbWidth = (width + 15) / 16;
  s.mbHeight = (height + 15) / 16;
  s.mbCount = s.mbWidth * s.mbHeight;
  s.mbNumberBits = h263MbNumberBits(s.mbCount);
  s.gobFrameId = 0xFF;
  if (s.sliceStructured) {
    skipBits(r, 1);
    skipBits(r, static_cast<int>(s.mbNumberBits));
    skipBits(r, 1);
  }
  return 0;
}

void readSliceHeader(M4VDecState& s, M4VBitReader& r, PacketEntry& e) {
  e.firstMb = 0;
  int zeros = 0;
  while (zeros < 23 && showBits(r, 1) == 0) {
    skipBits(r, 1);
    ++zeros;
  }
  e.packetDcThreshold = e.packetFcodeForward = e.packetFcodeBackward = 0;
  if (zeros < 16 || zeros > 22 || !getBit(r)) {
    e.headerEnd = r;
    return;
  }
  skipBits(r, 1);
  uint32_t mba = getBits(r, static_cast<int>(s.mbNumberBits));
  uint32_t quant = getBits(r, 5);
  skipBits(r, 1);
  uint32_t gfid = getBits(r, 2);
  e.packetQuant = quant;
  e.packetCodingType = s.codingType;
  // GFID is the same in every slice of a picture; the first slice fixes it.
  if (s.gobFrameId > 3) s.gobFrameId = gfid;
  e.firstMb = (quant != 0 && gfid == s.gobFrameId) ? mba : 0;
  e.headerEnd = r;
}

void readGobHeader(M4VDecState& s, M4VBitReader& r, PacketEntry& e) {
  e.firstMb = 0;
  if (!findH263StartCode(r)) {
    e.headerEnd = r;
    return;
  }
  skipBits(r, 17);
  e.packetGob = getBits(r, 5);
  skipBits(r, 2);
  e.packetQuant = getBits(r, 5);
  e.firstMb = e.packetGob * s.mbWidth;
  e.packetCodingType = s.codingType;
  e.packetDcThreshold = e.packetFcodeForward = e.packetFcodeBackward = 0;
  e.headerEnd = r;
}

}  // namespace m4vdec
