// The decoder's state: stream configuration, picture buffers, per-macroblock stores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/mpeg4dec/internal/bitreader.h"
#include "codecs/mpeg4dec/m4vdec.h"

namespace m4vdec {

enum CodingType : uint32_t { kCodingI = 0, kCodingP = 1, kCodingB = 2, kCodingS = 3, kCodingNotCoded = 4 };

enum MbType : int32_t {
  kMbInter = 0,
  kMbInterQ = 1,
  kMbInter4v = 2,
  kMbIntra = 3,
  kMbIntraQ = 4,
  kMbInter4vQ = 5,
  kMbSkipped = 15,
  kMbGuard = 31,
};

inline bool isIntraType(int32_t t) { return t == kMbIntra || t == kMbIntraQ; }

struct MbInfo {
  int16_t mv[8];  // four luma block vectors, x then y
  int32_t mbType;
  int32_t cbp;    // bit 5 - b set when block b is coded
  int32_t quant;
  int16_t dcDiff[6];
  uint8_t acPred;
  uint8_t fieldDct;
  uint8_t mbDecoded;
  uint8_t fieldPred;       // interlaced: one vector per field
  uint8_t fieldSelect[2];  // reference field of the top and bottom field
  int16_t fieldMv[2][2];   // vectors of the top and bottom field (vertical in field lines)
  uint32_t textureStart;   // reversible packets: bit position of the texture, found backwards
};

// DC/AC prediction record: predictor QPs and groups of (DC, seven levels) for the left luma
// column, right luma column, U and V.
struct PredRecord {
  int32_t qp[4];
  int16_t group[4][8];
};

struct PacketEntry {
  M4VBitReader markerStart;
  M4VBitReader headerEnd;
  uint32_t packetGob;
  uint32_t firstMb;  // 0 marks an invalid header; mbCount in the closing entry
  uint32_t packetQuant;
  uint32_t packetCodingType;
  uint32_t packetDcThreshold;
  uint32_t packetFcodeForward;
  uint32_t packetFcodeBackward;
};

struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

struct M4VDecState;

// Half-sample prediction kernel: (dst, src, stride, rounding).
using McKernel = void (*)(uint8_t* dst, const uint8_t* src, int stride, int rounding);
// Inverse transform writing or adding a block: (coefficients, dst, stride).
using IdctKernel = void (*)(int16_t* coefs, uint8_t* dst, int stride);
// Intra coefficient decoder: (state, scan, first position, quantiser).
using IntraCoefFn = int (*)(M4VDecState& s, int scan, int first, int qp);
// Inter coefficient decoder: (state, scan, quantiser, extent out).
using InterCoefFn = int (*)(M4VDecState& s, int scan, int qp, uint8_t* idctKind);
using PacketHeaderFn = void (*)(M4VDecState& s, M4VBitReader& r, PacketEntry& e);

struct DequantOps {
  IntraCoefFn intra;
  InterCoefFn inter;
  IntraCoefFn intraRvlc;
  InterCoefFn interRvlc;
};

struct M4VDecState {
  // Volume configuration.
  uint32_t shape = 0;
  uint32_t interlaced = 0;
  uint32_t width = 0, height = 0;
  uint32_t resyncEnabled = 0;
  uint32_t quarterSample = 0;
  uint32_t codingType = 0;
  uint32_t roundingType = 0;
  uint32_t quant = 0;
  uint32_t fcodeForward = 1;
  uint32_t outputIsB = 0;
  uint32_t timeResolution = 0;
  uint32_t timeIncrementBits = 1;
  uint32_t quantPrecision = 5;
  uint16_t intraQuantMatrix[64] = {};
  int64_t timeBase = -1, currentTime = -1, anchorTime = -1, previousTimeBase = -1;
  uint16_t interQuantMatrix[64] = {};
  uint32_t dataPartitioned = 0;
  uint32_t reversibleVlc = 0;
  uint32_t bitsPerPixel = 8;
  uint32_t quantType = 0;
  uint32_t fcodeBackward = 1;
  int32_t trb = 0, trd = 0;
  int64_t fieldTimeUnit = 0;  // frame period for field direct mode: the first B distance seen
  uint32_t intraDcVlcThreshold = 32;
  uint32_t topFieldFirst = 0;
  uint32_t alternateVerticalScan = 0;

  // Geometry.
  uint32_t alignedWidth = 0, alignedHeight = 0, lumaStride = 0, paddedHeight = 0;
  Planes currentPlanes{}, referencePlanes{};
  Planes* outputPlanes = nullptr;
  uint32_t mbWidth = 0, mbHeight = 0, mbCount = 0;

  // Per-macroblock stores.
  MbInfo* mbInfo = nullptr;          // past a guard row of mbWidth + 1 records
  PredRecord* rowPredictors = nullptr;  // past one guard record
  PredRecord leftPredictor{};
  int16_t cornerDc[4] = {1024, 1024, 1024, 1024};
  uint32_t cbp = 0;
  uint32_t dctType = 0;

  M4VBitReader bits;

  uint16_t initialised = 0;
  uint32_t frameCount = 0;
  uint32_t mbNumberBits = 1;
  int16_t* coefficientBlock = nullptr;
  uint16_t mpeg4Mode = 1;
  MbInfo* colocatedInfo = nullptr;
  Planes bPlanes{};

  uint32_t mbIndex = 0;
  uint32_t packetCount = 0;
  PacketEntry* packetTable = nullptr;
  uint32_t packetFirstMb = 0;  // first macroblock of the packet being decoded
  uint32_t packetEndMb = 0;    // one past its last macroblock

  // H.263 picture options.
  uint32_t sourceFormat = 0;
  uint32_t ufep = 0;
  uint32_t padEdges = 0;
  uint32_t advancedIntra = 0;
  uint32_t deblocking = 0;
  uint32_t sliceStructured = 0;
  uint32_t modifiedQuant = 0;
  uint32_t deblockingSeen = 0;
  uint32_t umv = 0;
  uint32_t advancedPrediction = 0;  // overlapped luma prediction of predicted macroblocks
  uint32_t unlimitedUmv = 0;
  uint32_t aicPredMode = 0;
  uint32_t plusType = 0;
  uint32_t gobFrameId = 0xFF;  // GFID of the picture's slices, 0xFF until the first
  uint32_t customPcf = 0;

  // Operations chosen per volume.
  McKernel kernels[12] = {};
  PacketHeaderFn readPacketHeader = nullptr;
  DequantOps dequantOps{};
  IdctKernel idctKernels[3] = {};

  // A stamp per macroblock of each anchor picture: equal stamps at one place in both anchors
  // mean equal pixels there, so a skipped macroblock that already holds the reference's pixels
  // (skipped in the picture before too) is not copied again. A write of new pixels takes a
  // stamp never used before.
  uint32_t* mbStamps = nullptr;  // two runs of mbCount
  uint32_t* currentStamps = nullptr;
  uint32_t* referenceStamps = nullptr;
  uint32_t stampSerial = 0;
  uint32_t pictureStamp = 0;   // new pixels of the predicted picture being decoded
  uint32_t replacedStamp = 0;  // the macroblock being decoded held this before
  uint32_t stampsTracked = 0;  // this predicted picture stamps each macroblock as it goes

  uint32_t qpMapEnabled = 0;
  uint32_t* qpMap = nullptr;   // map of the picture being decoded
  uint32_t* qpMaps = nullptr;  // one map per frame buffer
  uint8_t postFilterTables[2][511] = {};

  uint16_t headersKnown = 0;
  uint16_t shortHeaderDetected = 0;
  uint16_t haveIntra = 0;
  uint16_t haveReference = 0;

  // Block-layer working state.
  // Fifteen levels and a spare slot: 32 bytes, cleared by two stores that do not overlap, so
  // the wider reads that copy them out are served from the store buffer.
  alignas(16) int16_t acPredLevels[16] = {};
  uint32_t predictionDirection = 0;
  int32_t mbQuant = 0;
  int32_t dcScaler = 8;
  int32_t leftPredQuant = 0, abovePredQuant = 0;
  int32_t bPredRow = -1;
  int16_t bPredictors[2][2][2] = {};  // direction, field, component
  uint32_t volSeen = 0;
  uint32_t bufferHoldsPicture = 0;

  // Allocations behind the aligned pointers.
  void* frameMemory[3] = {};
  // The third buffer (B pictures, the post-filter's copy) is cleared when first wanted.
  uint32_t thirdBufferCleared = 0;
  void* coefMemory = nullptr;
  void* mbInfoMemory = nullptr;
  void* predMemory = nullptr;
};

struct M4VDecContextImpl;

// Frame layout helpers.
inline uint8_t* mbLuma(const M4VDecState& s, uint8_t* plane, int col, int row) {
  return plane + static_cast<ptrdiff_t>(row) * 16 * s.lumaStride + col * 16;
}
inline uint8_t* mbChroma(const M4VDecState& s, uint8_t* plane, int col, int row) {
  return plane + static_cast<ptrdiff_t>(row) * 8 * (s.lumaStride / 2) + col * 8;
}

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace m4vdec
