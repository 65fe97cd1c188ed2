// Encoder instance and the stages of one picture. Internal: the public entries are in
// mpeg4enc.h; tests reach the stages through this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/mpeg4enc/internal/bitwriter.h"
#include "codecs/mpeg4enc/mpeg4enc.h"

namespace m4venc {

enum MbType : uint8_t { kMbInter = 0, kMbIntra = 3, kMbSkipped = 5 };
enum FrameType : uint8_t { kFrameI = 0, kFrameP = 1 };

// One per macroblock, raster order, reused every picture (the search reads last picture's).
struct MbRecord {
  int16_t mvx, mvy;      // half pixels
  uint16_t sad8[4];      // 8x8 luma SADs at the chosen vector
  uint16_t sad;          // macroblock SAD at the chosen vector
  uint8_t type;          // MbType
  uint8_t cbp;           // bit 5 = luma block 0 ... bit 0 = Cr
  int16_t mvdx, mvdy;    // difference to the predictor
};

constexpr int kHistory = 6;

struct RateHistoryEntry {
  uint8_t quant;
  uint32_t complexity;
  int32_t headerBits;
  int32_t textureBits;
};

struct RateHistory {
  RateHistoryEntry e[kHistory];
  uint8_t next;
  uint8_t count;
};

struct RateControl {
  int32_t bitRate;
  int32_t pFramesPerGroup;
  int32_t frameRate;
  int64_t fullness;
  int64_t totalBits;
  int32_t bufferSize;
  int32_t groupPos;
  int32_t bitsPerFrame;
  int32_t lastFrameShare;
  RateHistory iHist, pHist;
  float xi, xp;
  int32_t lastIBits;
  int32_t targetP;
  float ratio;
  int32_t initialFullness;
};

// Search map entry for one vector of the current macroblock.
struct SearchCell {
  uint16_t sad;
  uint16_t stamp;
};

// Reconstructed picture with replicated margins (16 luma, 8 chroma).
struct Frame {
  uint8_t* block;  // aligned allocation
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

}  // namespace m4venc

// The instance behind the public handle.
struct VideoEncoder {
  using Frame = m4venc::Frame;
  using MbRecord = m4venc::MbRecord;
  using SearchCell = m4venc::SearchCell;
  using FrameType = m4venc::FrameType;
  using RateControl = m4venc::RateControl;
  using BitWriter = m4venc::BitWriter;
  // Sizes.
  int width, height;
  int mbCols, mbRows, mbCount;
  int codedWidth, codedHeight;
  int paddedWidth, paddedHeight;
  int lumaStride, chromaStride;
  bool mpeg4;

  // Picture input of the current call.
  const uint8_t* inY;
  const uint8_t* inU;
  const uint8_t* inV;
  int inStride, inChromaStride;
  uint8_t* inputCopy;  // when the size is not a multiple of 16

  Frame cur, ref;
  MbRecord* mbs;
  int16_t* coef;    // 6 x 64
  int16_t* levels;  // 6 x 64
  int16_t* dcStore;  // two rows of (mbCols + 2) x 6 reconstructed DC values
  int dcCurRow;      // which of the two rows is the current one
  SearchCell* searchMap;  // 64 x 64
  uint32_t searchStamp;

  // Time (MPEG-4).
  int timeResolution;
  int timeIncrement;
  int timeRemainder;
  int timeBits;
  int32_t timeRunning;
  int moduloBits;  // of the current picture

  // H.263 picture format.
  int sourceFormat;  // 1..5, or 7 for the extended type

  uint8_t framesSinceKey;
  uint8_t intraPeriod;
  uint32_t framesCoded;
  int quant;
  int fcode;
  int mbNumberBits;
  int packetSize;
  bool packetsOn;
  uint8_t flag;
  uint8_t frameRate;

  FrameType frameType;
  bool replaced;
  int lambda;
  uint32_t complexity;
  uint32_t totalSad;
  int32_t headerBits;
  uint32_t mvCostSum;
  int packetFirstMb;
  bool firstPAfterI;
  bool forceZeroMotion;  // tests: skip the motion search, keep every vector zero
  int fixedQuant;        // tests: 1..31 replaces the rate control's choice

  RateControl rc;
  BitWriter bw;
};

namespace m4venc {

// Headers.
void WriteMpeg4SequenceHeaders(VideoEncoder* e, BitWriter* bw);
void WriteVopHeader(VideoEncoder* e, BitWriter* bw, bool coded);
void WriteVideoPacketHeader(VideoEncoder* e, BitWriter* bw, int mbNumber);
void WriteH263PictureHeader(VideoEncoder* e, BitWriter* bw);
void AdvanceVopTime(VideoEncoder* e);
int BitLength(uint32_t value);

// Block coding of one macroblock (prediction, transform, quantisation, reconstruction).
struct MbCoding {
  uint64_t nonzero[6];    // raster-order mask of the levels to write (intra: AC only)
  int16_t dcLevel[6];     // unpredicted intra DC levels
  uint8_t cbp;
  uint8_t shortScan;      // bit per block, same order as cbp
};
void CodeIntraMb(VideoEncoder* e, int mbx, int mby, MbCoding* out);
void CodeInterMb(VideoEncoder* e, int mbx, int mby, MbCoding* out);
void CopySkippedMb(VideoEncoder* e, int mbx, int mby);

// Macroblock syntax.
void WriteMbH263(VideoEncoder* e, BitWriter* bw, const MbRecord& mb, const MbCoding& c);
void WriteMbMpeg4(VideoEncoder* e, BitWriter* bw, const MbRecord& mb, const MbCoding& c,
                  const int16_t dcDiff[6]);
// Intra DC prediction: differences of c.dcLevel against the store, then the store update.
void PredictIntraDc(VideoEncoder* e, int mbx, const MbCoding& c, int16_t diff[6]);
void StoreIntraDc(VideoEncoder* e, int mbx, const MbCoding& c);
void ResetDcStoreEntry(VideoEncoder* e, int mbx);
void ResetDcStoreAll(VideoEncoder* e);
void AdvanceDcStoreRow(VideoEncoder* e);
// Motion-vector predictor of macroblock (mbx, mby); candidates before firstMb are unavailable.
void PredictMv(const VideoEncoder* e, int mbx, int mby, int firstMb, int* px, int* py);

// Quantisation tables.
extern const uint32_t kQuantReciprocal[64];
int DcScaler(int quant, bool luma);

// Motion search over a P picture (fills the macroblock records, totalSad, lambda).
void MotionSearchPicture(VideoEncoder* e);

// Rate control.
void RateControlInit(VideoEncoder* e);
void RateControlRederive(VideoEncoder* e);
int RateControlIQuant(VideoEncoder* e);
int RateControlPQuant(VideoEncoder* e);
uint32_t IntraComplexity(VideoEncoder* e);
// Returns the bit count b after the buffer update; sets e->replaced when the picture must
// be rewritten as a not-coded one (the caller does that and calls RateControlFinish).
bool RateControlOverflows(VideoEncoder* e, int64_t bits);
void RateControlFinish(VideoEncoder* e, int64_t bits);

// Reference margins: replicate the edges of the picture into the frame's margins.
void ExtendFrameEdges(VideoEncoder* e, Frame* f);

}  // namespace m4venc
