// Encoder entries and the frame coding loop of both syntaxes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/mpeg4enc/internal/encoder.h"
#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc {
namespace {

// The buffer of 25 pictures' bits stays within 32 bits up to this rate, far above any use.
constexpr int32_t kMaxBitRate = 50000000;

// Aligned blocks keep their distance to the real start in the byte in front of them.
void* AlignedAlloc(size_t size, size_t align) {
  uint8_t* raw = static_cast<uint8_t*>(std::malloc(size + align));
  if (!raw) return nullptr;
  // The shift is 1 to align, never 0, so the byte in front of the block lies inside the
  // allocation. With align 32, a start that is 16 past a boundary gives 16, and an aligned start
  // gives 32.
  const size_t shift = align - (reinterpret_cast<uintptr_t>(raw) & (align - 1));
  uint8_t* p = raw + shift;
  p[-1] = static_cast<uint8_t>(shift);
  return p;
}

void AlignedFree(void* p) {
  if (!p) return;
  uint8_t* q = static_cast<uint8_t*>(p);
  std::free(q - q[-1]);
}

// Also runs on a half-built instance: the members start as null, and both AlignedFree and free
// accept null. The destructor is called by hand because the instance was placed into malloc
// memory.
void FreeAll(VideoEncoder* e) {
  AlignedFree(e->cur.block);
  AlignedFree(e->ref.block);
  AlignedFree(e->inputCopy);
  AlignedFree(e->coef);
  AlignedFree(e->levels);
  std::free(e->mbs);
  std::free(e->dcStore);
  std::free(e->searchMap);
  e->~VideoEncoder();
  std::free(e);
}

// One allocation holds the three planes with their margins, and y, u and v point at the first
// picture sample, past the margin. For 176x144 the padded luma is 208x176, so y starts 16 * 208 +
// 16 = 3344 bytes into the block.
bool AllocFrame(VideoEncoder* e, Frame* f) {
  const size_t lumaSize = static_cast<size_t>(e->paddedWidth) * e->paddedHeight;
  f->block = static_cast<uint8_t*>(AlignedAlloc(lumaSize * 3 / 2, 32));
  if (!f->block) return false;
  std::memset(f->block, 0, lumaSize * 3 / 2);
  f->y = f->block + 16 * e->lumaStride + 16;
  uint8_t* u = f->block + lumaSize;
  uint8_t* v = u + lumaSize / 4;
  f->u = u + 8 * e->chromaStride + 8;
  f->v = v + 8 * e->chromaStride + 8;
  return true;
}

int H263SourceFormat(int w, int h) {
  static constexpr int kSizes[5][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  for (int i = 0; i < 5; ++i)
    if (w == kSizes[i][0] && h == kSizes[i][1]) return i + 1;
  return 7;
}

// Splits one second into equal steps and a remainder that AdvanceVopTime adds when the second
// wraps, so no drift builds up. At 30000 and 7 pictures per second the step is 4285 and the
// remainder 5. frameRate must be set and nonzero.
void SetTimeResolution(VideoEncoder* e, int resolution) {
  e->timeResolution = resolution;
  e->timeIncrement = resolution / e->frameRate;
  e->timeRemainder = resolution - e->timeIncrement * e->frameRate;
  int bits = 1;
  while ((1 << bits) < resolution) ++bits;
  // The smallest width, at least 1, that holds every value below the resolution: 30000 needs 15
  // bits, as 16384 is too small and 32768 is enough.
  e->timeBits = bits;
  // A negative time means no picture has been coded yet. One step below zero makes the first
  // AdvanceVopTime land on 0, and a new rate or resolution set before that picture moves the start
  // along.
  if (e->timeRunning < 0) e->timeRunning = -e->timeIncrement;
}

// Replicates the edges of one plane's coded area into its margin, rows by whole copies.
void ExtendPlane(uint8_t* origin, int stride, int width, int height, int margin,
                 void (*copyRow)(void*, const void*, size_t)) {
  // The side margins come first: the top and bottom copies below take whole padded rows, which
  // fills the corners too.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = origin + y * stride;
    std::memset(row - margin, row[0], static_cast<size_t>(margin));
    std::memset(row + width, row[width - 1], static_cast<size_t>(margin));
  }
  const size_t rowBytes = static_cast<size_t>(width + 2 * margin);
  const uint8_t* top = origin - margin;
  const uint8_t* bottom = origin + (height - 1) * stride - margin;
  for (int y = 1; y <= margin; ++y) {
    copyRow(origin - margin - y * stride, top, rowBytes);
    copyRow(origin + (height - 1 + y) * stride - margin, bottom, rowBytes);
  }
}

void SetupInput(VideoEncoder* e, const uint8_t* in) {
  const int w = e->width, h = e->height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* inU = in + static_cast<size_t>(w) * h;
  const uint8_t* inV = inU + static_cast<size_t>(w) * h / 4;
  // Without a copy buffer both dimensions are multiples of 16, and the planes are read straight
  // from the caller's memory, so these pointers hold only for the current call.
  if (!e->inputCopy) {
    e->inY = in;
    e->inU = inU;
    e->inV = inV;
    e->inStride = w;
    e->inChromaStride = w / 2;
    return;
  }
  const int W = e->codedWidth, H = e->codedHeight;
  uint8_t* y = e->inputCopy;
  uint8_t* u = y + static_cast<size_t>(W) * H;
  uint8_t* v = u + static_cast<size_t>(W) * H / 4;
  auto copyPlane = [](uint8_t* dst, int dstW, int dstH, const uint8_t* src, int srcW, int srcH) {
    for (int r = 0; r < dstH; ++r) {
      uint8_t* d = dst + static_cast<size_t>(r) * dstW;
      if (r < srcH) {
        std::memcpy(d, src + static_cast<size_t>(r) * srcW, static_cast<size_t>(srcW));
        // Repeats the last sample of the row up to the coded width; a 180 wide picture gets 12
        // more samples to reach 192.
        std::memset(d + srcW, d[srcW - 1], static_cast<size_t>(dstW - srcW));
      } else {
        // Below the source, each row repeats the one above, which is already padded to full width.
        std::memcpy(d, d - dstW, static_cast<size_t>(dstW));
      }
    }
  };
  copyPlane(y, W, H, in, w, h);
  copyPlane(u, W / 2, H / 2, inU, cw, ch);
  copyPlane(v, W / 2, H / 2, inV, cw, ch);
  e->inY = y;
  e->inU = u;
  e->inV = v;
  e->inStride = W;
  e->inChromaStride = W / 2;
}

// Codes and writes one macroblock; false when the picture must fail (packet too small).
bool CodeAndWriteMb(VideoEncoder* e, BitWriter* bw, int mbx, int mby, size_t* packetStart) {
  const int idx = mby * e->mbCols + mbx;
  MbRecord& mb = e->mbs[idx];
  MbCoding c{};
  if (e->frameType == kFrameI) mb.type = kMbIntra;
  if (mb.type == kMbIntra) {
    mb.mvx = mb.mvy = 0;
    CodeIntraMb(e, mbx, mby, &c);
  } else if (mb.type == kMbInter) {
    CodeInterMb(e, mbx, mby, &c);
    // With no coefficients and a zero vector nothing is left to send, so the macroblock is demoted
    // to skipped before it is written.
    if (c.cbp == 0 && mb.mvx == 0 && mb.mvy == 0) mb.type = kMbSkipped;
  } else {
    CopySkippedMb(e, mbx, mby);
  }
  mb.cbp = c.cbp;

  // Kept apart from the coding above because it may run twice. The vector and DC differences
  // depend on where the packet starts, so they are worked out anew on each run, while levels and
  // reconstruction stay as they are.
  auto write = [&]() {
    if (mb.type == kMbInter) {
      int px, py;
      PredictMv(e, mbx, mby, e->packetsOn ? e->packetFirstMb : 0, &px, &py);
      mb.mvdx = static_cast<int16_t>(mb.mvx - px);
      mb.mvdy = static_cast<int16_t>(mb.mvy - py);
    }
    if (!e->mpeg4) {
      WriteMbH263(e, bw, mb, c);
      return;
    }
    int16_t diff[6] = {0, 0, 0, 0, 0, 0};
    if (mb.type == kMbIntra) PredictIntraDc(e, mbx, c, diff);
    WriteMbMpeg4(e, bw, mb, c, diff);
  };

  const BitWriter::Mark mark = bw->Save();
  write();
  if (e->packetsOn) {
    auto fits = [&]() {
      // Counts the 1 to 8 stuffing bits that close a packet. From an aligned start, 100 bits need
      // 4 more and give 108 / 8 = 13 bytes; 96 bits need a whole extra byte and also give 13.
      return (bw->BitCount() - *packetStart + 8) / 8 <= static_cast<size_t>(e->packetSize);
    };
    if (!fits()) {
      // The first macroblock shares its packet with the picture header and has no earlier packet
      // to be split from.
      if (idx == 0) return false;
      // Takes the macroblock back out, closes the packet before it and writes it again at the head
      // of a new one. The closed packet keeps within the size because the previous check already
      // counted its stuffing.
      bw->Restore(mark);
      bw->StuffAlways();
      *packetStart = bw->BitCount();
      WriteVideoPacketHeader(e, bw, idx);
      e->packetFirstMb = idx;
      // Together with packetFirstMb this stops prediction from reaching into the previous packet,
      // and it must precede the second write.
      ResetDcStoreAll(e);
      write();
      if (!fits()) return false;
    }
  }
  // The store is updated only after the final write, since opening a new packet resets it and
  // would wipe this macroblock's entry.
  if (e->mpeg4) {
    if (mb.type == kMbIntra) StoreIntraDc(e, mbx, c);
    else ResetDcStoreEntry(e, mbx);
  }
  return true;
}

// Writes the picture over the whole output; false when a packet cannot hold a macroblock.
bool CodePicture(VideoEncoder* e, BitWriter* bw) {
  const size_t pictureStart = bw->BitCount();
  size_t packetStart = pictureStart;
  if (e->mpeg4) {
    WriteVopHeader(e, bw, true);
    ResetDcStoreAll(e);
    e->dcCurRow = 0;
  } else {
    WriteH263PictureHeader(e, bw);
  }
  // Includes the sequence headers when they precede the first picture. P pictures add their motion
  // cost divided by the quantiser, which must therefore be nonzero.
  e->headerBits = static_cast<int32_t>(bw->BitCount());
  if (e->frameType == kFrameP) e->headerBits += static_cast<int32_t>(e->mvCostSum / e->quant);
  e->packetFirstMb = 0;
  for (int mby = 0; mby < e->mbRows; ++mby) {
    for (int mbx = 0; mbx < e->mbCols; ++mbx)
      if (!CodeAndWriteMb(e, bw, mbx, mby, &packetStart)) return false;
    if (e->mpeg4) AdvanceDcStoreRow(e);
  }
  if (e->mpeg4) bw->StuffAlways();
  else bw->AlignWithZeros();
  return true;
}

// MPEG-4 has a header bit for a picture without data. H.263 has none here, so each macroblock is
// sent as skipped with a single 1 bit. For 99 macroblocks that is three words of 32 ones and then
// 3 more.
void WriteNotCodedPicture(VideoEncoder* e, BitWriter* bw) {
  if (e->mpeg4) {
    WriteVopHeader(e, bw, false);
    bw->StuffAlways();
    return;
  }
  WriteH263PictureHeader(e, bw);
  int n = e->mbCount;
  while (n >= 32) {
    bw->Put(0xFFFFFFFFu, 32);
    n -= 32;
  }
  // The test also avoids a shift by 32, which is undefined, when the count is a multiple of 32.
  if (n) bw->Put(0xFFFFFFFFu >> (32 - n), n);
  bw->AlignWithZeros();
}

}  // namespace

void ExtendFrameEdges(VideoEncoder* e, Frame* f) {
  const int w = e->codedWidth, h = e->codedHeight;
  ExtendPlane(f->y, e->lumaStride, w, h, 16, CopyBytes16);
  ExtendPlane(f->u, e->chromaStride, w / 2, h / 2, 8, CopyBytes8);
  ExtendPlane(f->v, e->chromaStride, w / 2, h / 2, 8, CopyBytes8);
}

}  // namespace m4venc

using namespace m4venc;

// Partial macroblocks count as whole ones. A 176x144 picture has 99, giving 99 * 11584 / 8 + 256 =
// 143608 bytes.
size_t VideoEncoderMaxFrameBytes(uint32_t width, uint32_t height) {
  const size_t mbs = static_cast<size_t>((width + 15) / 16) * ((height + 15) / 16);
  // Every coefficient as a 30-bit escape, plus macroblock and picture headers.
  return mbs * (6 * 64 * 30 + 64) / 8 + 256;
}

// Corrected values for the intra period and a zero bit rate are written back to params, so the
// caller sees what is used; the clamped frame rate is not.
VideoEncoder* VideoEncoderCreate(VideoEncoderParams* params) {
  if (!params || params->width == 0 || params->height == 0 || params->syntax > 1) return nullptr;
  const bool mpeg4 = params->syntax == kVencSyntaxMpeg4;
  const int w = static_cast<int>(std::min<uint32_t>(params->width, 1u << 20));
  const int h = static_cast<int>(std::min<uint32_t>(params->height, 1u << 20));
  // Sizes the layer header can carry (13 bits); H.263 takes its five formats or multiples of 4
  // that its custom format fields can carry.
  if (params->width > 8191 || params->height > 8191) return nullptr;
  int sourceFormat = 0;
  if (!mpeg4) {
    sourceFormat = H263SourceFormat(w, h);
    // The picture header stores width / 4 - 1 in 9 bits, so 2048 gives 511, the largest value that
    // fits.
    if (sourceFormat == 7 && (w % 4 || h % 4 || w > 2048 || h > 1152)) return nullptr;
  }
  if (params->intraPeriod == 0) params->intraPeriod = 1;
  if (params->intraPeriod > 100) params->intraPeriod = 100;
  if (params->bitRate == 0) params->bitRate = 96000;

  void* mem = std::malloc(sizeof(VideoEncoder));
  if (!mem) return nullptr;
  // The empty braces zero the members, which FreeAll relies on if an allocation below fails.
  VideoEncoder* e = new (mem) VideoEncoder{};
  e->width = w;
  e->height = h;
  e->mpeg4 = mpeg4;
  e->mbCols = (w + 15) / 16;
  e->mbRows = (h + 15) / 16;
  e->mbCount = e->mbCols * e->mbRows;
  e->codedWidth = 16 * e->mbCols;
  e->codedHeight = 16 * e->mbRows;
  e->paddedWidth = 16 * (e->mbCols + 2);
  e->paddedHeight = 16 * (e->mbRows + 2);
  e->lumaStride = e->paddedWidth;
  e->chromaStride = e->paddedWidth / 2;
  e->sourceFormat = sourceFormat;
  e->intraPeriod = static_cast<uint8_t>(params->intraPeriod);
  // Starting at the full period makes the first picture a key picture.
  e->framesSinceKey = e->intraPeriod;
  e->frameRate = static_cast<uint8_t>(std::clamp<uint32_t>(params->frameRate, 1, 255));
  e->quant = 10;
  e->fcode = 1;
  e->lambda = 64;
  // Wide enough for the highest macroblock index: 99 macroblocks end at 98, which takes 7 bits. A
  // single macroblock still gets 1 bit.
  e->mbNumberBits = std::max(1, BitLength(static_cast<uint32_t>(e->mbCount - 1)));
  e->timeRunning = 0;
  if (mpeg4) {
    // Any negative value marks the clock as not started; SetTimeResolution turns it into minus one
    // step, -1000 at 30 pictures per second.
    e->timeRunning = -1;
    SetTimeResolution(e, 30000);
  }

  bool ok = AllocFrame(e, &e->cur) && AllocFrame(e, &e->ref);
  // Whether this buffer exists is what SetupInput tests to choose between padding and direct
  // reading.
  if (ok && (w % 16 || h % 16)) {
    const size_t n = static_cast<size_t>(e->codedWidth) * e->codedHeight * 3 / 2;
    e->inputCopy = static_cast<uint8_t*>(AlignedAlloc(n, 32));
    ok = e->inputCopy != nullptr;
  }
  if (ok) {
    e->coef = static_cast<int16_t*>(AlignedAlloc(6 * 64 * sizeof(int16_t), 16));
    e->levels = static_cast<int16_t*>(AlignedAlloc(6 * 64 * sizeof(int16_t), 16));
    e->mbs = static_cast<MbRecord*>(std::calloc(static_cast<size_t>(e->mbCount), sizeof(MbRecord)));
    e->dcStore = static_cast<int16_t*>(std::calloc(2 * (static_cast<size_t>(e->mbCols) + 2) * 6, sizeof(int16_t)));
    e->searchMap = static_cast<SearchCell*>(std::calloc(64 * 64, sizeof(SearchCell)));
    ok = e->coef && e->levels && e->mbs && e->dcStore && e->searchMap;
  }
  if (!ok) {
    FreeAll(e);
    return nullptr;
  }
  e->rc.bitRate = static_cast<int32_t>(std::min<uint32_t>(params->bitRate, kMaxBitRate));
  RateControlInit(e);
  return e;
}

int VideoEncoderDestroy(VideoEncoder* encoder) {
  if (!encoder) return kVencErrArgument;
  FreeAll(encoder);
  return kVencOk;
}

int VideoEncoderSetParam(VideoEncoder* e, uint32_t id, int32_t* value) {
  if (!e || !value) return kVencErrArgument;
  RateControl* rc = &e->rc;
  switch (id) {
    case VENC_PARAM_FRAME_RATE: {
      if (*value < 1) *value = 1;
      const int previous = e->frameRate;
      e->frameRate = static_cast<uint8_t>(std::min(*value, 255));
      if (e->mpeg4) SetTimeResolution(e, e->timeResolution);
      rc->lastIBits = static_cast<int32_t>(int64_t{rc->lastIBits} * (previous + 1) / e->frameRate);
      rc->targetP = static_cast<int32_t>(int64_t{rc->targetP} * (previous + 1) / e->frameRate);
      RateControlRederive(e);
      return kVencOk;
    }
    case VENC_PARAM_BIT_RATE: {
      if (*value < 1) *value = 1000;
      // The stored bit counts are scaled by the ratio of new to old rate, so 20000 bits at 96000
      // become 40000 at 192000. The lower bound of 1 prevents a division by zero, and 64-bit
      // products prevent overflow.
      const int64_t previous = std::max(rc->bitRate, 1);
      const int64_t next = std::min(*value, kMaxBitRate);
      rc->lastIBits = static_cast<int32_t>(int64_t{rc->lastIBits} * next / previous);
      rc->targetP = static_cast<int32_t>(int64_t{rc->targetP} * next / previous);
      rc->bitRate = std::min(*value, kMaxBitRate);
      RateControlRederive(e);
      return kVencOk;
    }
    case VENC_PARAM_IGNORED:
      return kVencOk;
    case VENC_PARAM_PACKET_SIZE:
      e->packetSize = *value > 0 ? *value : 0;
      return kVencOk;
    case VENC_PARAM_FLAG:
      e->flag = static_cast<uint8_t>(*value);
      return kVencOk;
    case VENC_PARAM_FORCE_KEY_FRAME:
      if (*value) {
        RateControlInit(e);
        e->framesSinceKey = e->intraPeriod;
      }
      return kVencOk;
    case VENC_PARAM_TIME_RESOLUTION:
      // The layer header carries the resolution in 16 bits, hence the upper limit.
      if (e->mpeg4) SetTimeResolution(e, std::clamp(*value, 1, 65535));
      return kVencOk;
    default:
      return kVencErrParamId;
  }
}

int VideoEncoderEncodeFrame(VideoEncoder* e, VideoEncoderFrame* frame) {
  if (!e || !frame || !frame->output || !frame->input) return kVencErrArgument;
  // The field is the capacity on entry and the size on return; clearing it now leaves 0 on the
  // failure path.
  const size_t capacity = frame->outputBytes;
  frame->outputBytes = 0;
  frame->keyFrame = 0;
  SetupInput(e, frame->input);

  e->frameType = kFrameP;
  if (e->intraPeriod > 0 && e->framesSinceKey >= e->intraPeriod) e->frameType = kFrameI;
  const uint8_t savedSinceKey = e->framesSinceKey;
  if (e->frameType == kFrameI) e->framesSinceKey = 0;
  ++e->framesSinceKey;
  e->packetsOn = e->mpeg4 && e->packetSize > 0;
  e->replaced = false;
  // Must run once per picture before any header is written; the failure path below reverses it.
  if (e->mpeg4) AdvanceVopTime(e);

  BitWriter* bw = &e->bw;
  bw->Open(frame->output, capacity);
  if (e->frameType == kFrameI) {
    e->complexity = IntraComplexity(e);
    e->quant = RateControlIQuant(e);
    if (e->fixedQuant) e->quant = e->fixedQuant;
    e->mvCostSum = 0;
    // framesCoded stays 0 if the first picture fails, so the next attempt writes these headers
    // again.
    if (e->mpeg4 && e->framesCoded == 0) WriteMpeg4SequenceHeaders(e, bw);
  } else {
    if (e->mpeg4) ExtendFrameEdges(e, &e->ref);
    MotionSearchPicture(e);
    e->quant = RateControlPQuant(e);
    if (e->fixedQuant) e->quant = e->fixedQuant;
  }
  const bool coded = CodePicture(e, bw);
  int64_t bits = static_cast<int64_t>(bw->BitCount());
  // The first picture is exempt, as there is no earlier one for a decoder to repeat.
  if (coded && e->framesCoded > 0 && RateControlOverflows(e, bits)) {
    // A dropped key picture goes out as a not-coded P picture, and the full counter makes the next
    // picture try the key again.
    if (e->frameType == kFrameI) {
      e->frameType = kFrameP;
      e->framesSinceKey = e->intraPeriod;
    }
    e->replaced = true;
    bw->Open(frame->output, capacity);
    WriteNotCodedPicture(e, bw);
    bits = static_cast<int64_t>(bw->BitCount());
  }
  const size_t bytes = bw->Finish();
  // The writer counts bytes beyond the capacity without storing them, so an overrun shows up only
  // here.
  if (!coded || bytes > capacity) {
    // Nothing usable was written: keep the reference, and make the next picture a key
    // picture when this one was to be one, so a decoder never misses one.
    if (e->frameType == kFrameI || e->framesCoded == 0) e->framesSinceKey = e->intraPeriod;
    else e->framesSinceKey = savedSinceKey;
    if (e->mpeg4) {
      // Exact inverse of AdvanceVopTime. At 30000 and 30 pictures per second, 29000 had wrapped to
      // 0, and 0 - 1000 + 30000 restores it.
      e->timeRunning -= e->timeIncrement;
      if (e->moduloBits) e->timeRunning += e->timeResolution - e->timeRemainder;
    }
    return kVencErrNoSpace;
  }
  RateControlFinish(e, bits);
  // A not-coded picture makes the decoder repeat the last one, so the reference must stay.
  // Otherwise the new reconstruction becomes the reference and the old buffer is reused for the
  // next picture.
  if (!e->replaced) {
    std::swap(e->cur, e->ref);
    e->firstPAfterI = e->frameType == kFrameI;
  }
  ++e->framesCoded;
  frame->outputBytes = bytes;
  // A replaced key picture reports 0 here because its type was changed to P above.
  frame->keyFrame = e->frameType == kFrameI ? 1 : 0;
  return kVencOk;
}
