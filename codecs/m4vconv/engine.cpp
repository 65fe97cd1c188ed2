// The conversion engine: its buffers, and the walk of one sample packet by packet that
// writes the sample again as one MPEG-4 VOP.
#include <algorithm>

#include "platform/basics.h"
#include "platform/pages.h"

#include "codecs/m4vconv/internal/engine.h"

namespace m4vconv {
namespace {

// The whole pages of a fresh block are mapped in one call before the memset touches them: a
// fault for each page costs far more on a virtual machine.
void* Zeroed(size_t bytes) {
  void* block = MMemAlloc(nullptr, bytes);
  if (!block) return nullptr;
  platform::MapPagesNow(block, bytes);
  MMemSet(block, 0, bytes);
  return block;
}

void FreeGeometryBuffers(ConvEngine* e) {
  MMemFree(nullptr, e->mbs);
  MMemFree(nullptr, e->predictors);
  e->mbs = nullptr;
  e->predictors = nullptr;
}

// Copies the rest of the current packet to the output: the bits from the reader's
// position to the packet's end, without the packet's closing stuffing, which the writer
// adds again at its own bit position before the next marker.
void CopyPacketData(ConvEngine* e, const uint8_t* packet, uint32_t size) {
  if (Following(e)) return;
  const int64_t from = e->reader.BitPosition();
  const int64_t to = int64_t(size) * 8 - TrailingStuffingBits(packet, size);
  if (from < to) e->writer.CopyBits(packet, uint64_t(from), uint64_t(to - from), size);
}

// A clip that differs from the output only in the width of vop_time_increment: each VOP
// header is written again in the output's width, each packet's macroblock data copied as
// bits, and each packet boundary re-made (stuffing, marker, packet header), since the
// data before it has moved by the difference of the header lengths.
ConvResult RetimeSample(ConvEngine* e, const uint8_t* sample, uint32_t size) {
  uint32_t count = 0;
  if (ConvResult r = ScanPackets(e, sample, &count, size, kPacketLimit, kConvKindMpeg4)) return r;
  for (uint32_t i = 0; i < count; ++i) {
    const ConvPacketEntry& entry = e->packets[i];
    const uint8_t* packet = sample + entry.offset;
    const uint32_t length = e->packets[i + 1].offset - entry.offset;
    e->reader.Init(packet, length);
    if (entry.kind == kPacketMpeg4Vop) {
      if (ParseMpeg4Headers(e) != kConvOk || !e->vopFound) return kConvCannotConvert;
      // B-VOPs predict from the times of their anchors, which every output VOP sets to 0.
      if (e->codingType != 0 && e->codingType != 1 && e->codingType != 4) return kConvCannotConvert;
      WriteVopHeader(e, e->codingType != 4);
      if (e->codingType == 4) break;
    } else if (!ParseVideoPacketHeader(e)) {
      continue;  // a packet whose header is damaged is dropped, not glued to the one before
    }
    CopyPacketData(e, packet, length);
  }
  e->writer.Stuff();
  return kConvOk;
}

// The general walk: every packet's header is parsed and written again, and its
// macroblocks go through the macroblock passes.
ConvResult ConvertSample(ConvEngine* e, const uint8_t* sample, uint32_t size) {
  uint32_t count = 0;
  if (!e->headersWritten) {
    e->reader.ByteAlign();
    if (e->inputMpeg4) {
      if (ParseMpeg4Headers(e) != kConvOk) return kConvCannotConvert;
    } else if (ConvResult r = ParseH263Start(e)) {
      return r;
    }
    e->headersWritten = 1;
  }
  const uint32_t kind = e->inputMpeg4 ? kConvKindMpeg4 : kConvKindH263;
  if (ConvResult r = ScanPackets(e, sample, &count, size, kPacketLimit, kind)) return r;
  if (!e->inputMpeg4 && !e->h263.sliceStructured && e->mbRows && count > e->mbRows) return kConvBadHeader;
  for (uint32_t i = 0; i < count; ++i) {
    const ConvPacketEntry& entry = e->packets[i];
    e->reader.Init(sample + entry.offset, e->packets[i + 1].offset - entry.offset);
    e->reader.ByteAlign();
    bool headerRead = true;
    switch (entry.kind) {
      case kPacketH263Picture:
        if (ConvResult r = ParseH263Start(e)) return r;
        break;
      case kPacketH263Gob:
        headerRead = ParseGobHeader(e);
        break;
      case kPacketH263Slice:
        headerRead = ParseSliceHeader(e);
        break;
      case kPacketMpeg4Vop:
        if (ParseMpeg4Headers(e) != kConvOk || !e->vopFound) return kConvCannotConvert;
        WriteVopHeader(e, e->codingType != 4);
        break;
      default:
        headerRead = ParseVideoPacketHeader(e);
        break;
    }
    if (!e->geometrySet) {
      if (e->width == 0) return kConvCannotConvert;
      if (ConvResult r = ConvEngineSetGeometry(e, e->width, e->height)) return r;
      e->geometrySet = 1;
    }
    if (e->codingType == 4) continue;
    if (e->codingType > 1) return kConvCannotConvert;
    // A packet whose header is damaged is left out: its macroblocks have no known place.
    if (!headerRead) continue;
    if (ConvResult r = MacroblockPass(e)) return r;
  }
  // A VOP ends with stuffing up to its byte boundary.
  if (e->writer.BitCount()) e->writer.Stuff();
  ++e->samplesConverted;
  return kConvOk;
}

}  // namespace

uint8_t* FollowSink() {
  // Never written: the writer's room in it is 0 bytes.
  static uint8_t sink[1];
  return sink;
}

uint32_t MbNumberBits(uint32_t mbCount) {
  uint32_t bits = 1;
  while (bits < 32 && (uint64_t(1) << bits) < mbCount) ++bits;
  return bits;
}

uint32_t SliceMbaBits(uint32_t mbCount) {
  static constexpr uint32_t kMax[6] = {48, 99, 396, 1584, 6336, 9216};
  static constexpr uint32_t kBits[6] = {6, 7, 9, 11, 13, 14};
  for (int i = 0; i < 6; ++i)
    if (mbCount <= kMax[i]) return kBits[i];
  return 14;
}

void SetPictureGroup(ConvEngine* e, uint32_t width, uint32_t height) {
  e->width = width;
  e->height = height;
  e->mbPerRow = (width + 15) >> 4;
  e->mbRows = (height + 15) >> 4;
  e->mbCount = e->mbPerRow * e->mbRows;
  e->mbNumberBits = MbNumberBits(e->mbCount);
  e->sliceMbaBits = SliceMbaBits(e->mbCount);
}

uint32_t ClassifyStream(const uint8_t* data, uint32_t size) {
  if (!data || size < 3) return kConvKindH263;
  if (data[0] == 0 && data[1] == 0 && data[2] == 1) return kConvKindMpeg4;
  return kConvKindH263;  // the H.263 picture start, or anything unknown
}

ConvEngine* ConvEngineCreate() {
  ConvEngine* e = static_cast<ConvEngine*>(Zeroed(sizeof(ConvEngine)));
  if (!e) return nullptr;
  e->blocks = static_cast<int16_t*>(Zeroed(6 * 64 * sizeof(int16_t)));
  e->packets = static_cast<ConvPacketEntry*>(Zeroed(kPacketTableSize * sizeof(ConvPacketEntry)));
  if (!e->blocks || !e->packets) {
    ConvEngineDestroy(e);
    return nullptr;
  }
  e->outTimeResolution = 30;
  e->outTimeBits = 5;
  e->vol.quantPrecision = 5;
  e->vol.bitsPerPixel = 8;
  e->fcodeForward = e->fcodeBackward = 1;
  return e;
}

int ConvEngineDestroy(ConvEngine* e) {
  if (!e) return 0;
  FreeGeometryBuffers(e);
  MMemFree(nullptr, e->blocks);
  MMemFree(nullptr, e->packets);
  MMemFree(nullptr, e);
  return 0;
}

ConvResult ConvEngineSetGeometry(ConvEngine* e, uint32_t width, uint32_t height) {
  FreeGeometryBuffers(e);
  // The passes keep a record per macroblock; pictures past this are no camera clip's.
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) return kConvBadHeader;
  SetPictureGroup(e, width, height);
  e->mbs = static_cast<MbRecord*>(Zeroed(size_t(e->mbCount) * sizeof(MbRecord)));
  e->predictors = static_cast<MbPredictor*>(Zeroed(size_t(e->mbCount) * sizeof(MbPredictor)));
  if (!e->mbs || !e->predictors) {
    FreeGeometryBuffers(e);
    return kConvNoMemory;
  }
  // The forward fcode stays as the picture header set it (2 for H.263 with Annex D).
  return kConvOk;
}

namespace {

// The walk of one sample, into `buffer` or, when following, into nothing.
ConvResult WalkSample(ConvEngine* e, const uint8_t* sample, uint32_t size, uint8_t* buffer, uint32_t capacity) {
  e->writer.Init(buffer, capacity);
  e->mbIndex = 0;
  e->reader.Init(sample, size);
  if (!e->geometrySet) e->inputMpeg4 = ClassifyStream(sample, size) == kConvKindMpeg4;
  return e->retimeOnly ? RetimeSample(e, sample, size) : ConvertSample(e, sample, size);
}

// The bytes of a followed sample that are scanned first: the VOP packet may run on for
// kilobytes, its headers take a few dozen bytes.
constexpr uint32_t kHeaderWindow = 64;

// Following an MPEG-4 sample whose pair has its geometry: only the VOP packet's headers are
// read, since the packets after it set nothing a later sample reads before setting it again.
// A VOL, or a new forward fcode (which a not-coded VOP with packets keeps), is left to the
// whole walk, which keeps both when the sample has too many packets. False when the walk is
// needed.
bool FollowVopPacket(ConvEngine* e, const uint8_t* sample, uint32_t size, ConvResult* result) {
  const uint32_t fcode = e->fcodeForward;
  bool volAhead = false;
  // The scan of the window finds the packet's end as the whole scan does, unless it lies
  // within the window's last 3 bytes or past them. Then the headers are read in the window
  // short of those bytes; they read the same in the whole packet when they end a word (what
  // the reader peeks at) short of that.
  const uint32_t window = std::min(size, kHeaderWindow);
  uint32_t end = VopPacketEnd(sample, window);
  const bool goesOn = window < size && end + 4 > window;
  if (goesOn) end = window - 3;
  e->reader.Init(sample, end);
  ConvResult parsed = ParseMpeg4Headers(e, &volAhead);
  if (goesOn && !volAhead && (e->reader.BitPosition() + 7) / 8 + 4 > end) {
    e->fcodeForward = fcode;
    e->reader.Init(sample, VopPacketEnd(sample, size));
    parsed = ParseMpeg4Headers(e, &volAhead);
  }
  if (volAhead || e->fcodeForward != fcode) {
    e->fcodeForward = fcode;
    return false;
  }
  const bool convertible = e->codingType <= 1 || e->codingType == 4;
  *result = parsed == kConvOk && e->vopFound && convertible ? kConvOk : kConvCannotConvert;
  return true;
}

}  // namespace

ConvResult StreamConvFollowSample(StreamConvPair* pair, const uint8_t* sample, uint32_t size) {
  if (!pair) return kConvOk;
  if (!sample) return kConvBadArgument;
  ConvEngine* e = pair->engine;
  ConvResult result;
  if ((e->retimeOnly || (e->geometrySet && e->inputMpeg4)) && FollowVopPacket(e, sample, size, &result)) return result;
  return WalkSample(e, sample, size, FollowSink(), 0);
}

ConvResult StreamConvSample(StreamConvPair* pair, const uint8_t* sample, uint32_t size,
                            StreamConvOutput* output) {
  if (!pair) return kConvOk;
  if (!output || !output->buffer || !sample) return kConvBadArgument;
  ConvEngine* e = pair->engine;
  const ConvResult result = WalkSample(e, sample, size, output->buffer, output->capacity);
  e->outputFull = 0;
  if (result != kConvOk) return result;
  const uint32_t bytes = e->writer.Flush();
  if (e->writer.overflow) {
    e->outputFull = 1;
    return kConvCannotConvert;
  }
  output->size = bytes;
  output->codingType = e->codingType;
  return kConvOk;
}

}  // namespace m4vconv
