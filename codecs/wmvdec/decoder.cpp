// The six entries, the frame pool with its reference and output rules, and the decode road.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/wmvdec/internal/kernels.h"
#include "codecs/wmvdec/internal/loop_filter.h"
#include "codecs/wmvdec/internal/stages.h"
#include "codecs/wmvdec/wmvdec.h"
#include "platform/basics.h"

using namespace wmvdec;

namespace {

void FreeBuffers(WMVDecContext* ctx) {
  MMemFree(nullptr, ctx->frameMemory);
  ctx->frameMemory = nullptr;
  for (uint8_t*& plane : ctx->planes) {
    MMemFree(nullptr, plane);
    plane = nullptr;
  }
  MMemFree(nullptr, ctx->coefficientArea);
  ctx->coefficientArea = nullptr;
  for (MotionVector** store : {&ctx->blockMv, &ctx->backwardMv, &ctx->colocated}) {
    MMemFree(nullptr, *store);
    *store = nullptr;
  }
  for (WMVFrame& f : ctx->frames) f = WMVFrame{};
  ctx->frameArea = nullptr;
  ctx->frameAreaBytes = 0;
  ctx->framesCleared = 0;
  ctx->frameCount = 0;
  ctx->current = ctx->forward = ctx->backward = ctx->output = ctx->postFrame = nullptr;
  ctx->ready = 0;
}

void ResetFrames(WMVDecContext* ctx) {
  for (int i = 0; i < ctx->frameCount; ++i) {
    WMVFrame& f = ctx->frames[i];
    RelayoutFrame(ctx, &f, 0);
    f.hold = -1;
    f.reference = 0;
    f.resolution = 0;
    f.rangeFlag = 0;
  }
  ctx->forward = ctx->backward = nullptr;
  ctx->current = ctx->frameCount ? &ctx->frames[0] : nullptr;
  ctx->hasAnchor = 0;
}

// Frames, bitplanes and work areas for the coded size; every allocation is made here, once.
int32_t AllocateBuffers(WMVDecContext* ctx) {
  const int W = (ctx->codedWidth + 15) & ~15, H = (ctx->codedHeight + 15) & ~15;
  ctx->codedWidth = int16_t(W);
  ctx->codedHeight = int16_t(H);
  ctx->mbWide = int16_t(W / 16);
  ctx->mbHigh = int16_t(H / 16);
  const bool extra = ctx->seq.multires || ctx->seq.rangeRed;
  ctx->frameCount = (ctx->seq.profile == 0 ? 2 : 4) + (extra ? 1 : 0);
  const size_t pitch = size_t(W) + 2 * kLumaBorder;
  const size_t lumaArea = pitch * (size_t(H) + 2 * kLumaBorder);
  const size_t frameBytes = lumaArea * 3 / 2;
  const size_t overlapBytes = pitch * size_t(H) * 3;
  ctx->frameMemory =
      static_cast<uint8_t*>(MMemAlloc(nullptr, overlapBytes + frameBytes * ctx->frameCount + 8));
  const size_t mbCount = size_t(ctx->mbWide) * size_t(ctx->mbHigh);
  for (uint8_t*& plane : ctx->planes) plane = static_cast<uint8_t*>(MMemAlloc(nullptr, mbCount));
  ctx->coefficientArea = static_cast<int16_t*>(MMemAlloc(nullptr, 6 * 64 * sizeof(int16_t)));
  ctx->blockMv = static_cast<MotionVector*>(MMemAlloc(nullptr, 4 * mbCount * sizeof(MotionVector)));
  ctx->backwardMv =
      static_cast<MotionVector*>(MMemAlloc(nullptr, 4 * mbCount * sizeof(MotionVector)));
  ctx->colocated = static_cast<MotionVector*>(MMemAlloc(nullptr, mbCount * sizeof(MotionVector)));
  if (!ctx->frameMemory || !ctx->planes[0] || !ctx->planes[1] || !ctx->planes[2] ||
      !ctx->coefficientArea || !ctx->blockMv || !ctx->backwardMv || !ctx->colocated) {
    FreeBuffers(ctx);
    return kWMVDecNoMemory;
  }
  uint8_t* base = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(ctx->frameMemory) + overlapBytes + 7) & ~uintptr_t{7});
  // Cleared before the first picture (ClearFrames), not here: a decoder that only reads
  // headers, or gets another sequence header first, never touches the frames' pages.
  ctx->frameArea = base;
  ctx->frameAreaBytes = frameBytes * size_t(ctx->frameCount);
  ctx->framesCleared = 0;
  for (int i = 0; i < ctx->frameCount; ++i) {
    uint8_t* area = base + frameBytes * i;
    WMVFrame& f = ctx->frames[i];
    f.y = area + kLumaBorder * pitch + kLumaBorder;
    f.cb = area + lumaArea + kChromaBorder * (pitch / 2) + kChromaBorder;
    f.cr = area + lumaArea + lumaArea / 4 + kChromaBorder * (pitch / 2) + kChromaBorder;
    f.width = int16_t(W);
    f.height = int16_t(H);
  }
  if (extra) ctx->postFrame = &ctx->frames[ctx->frameCount - 1];
  std::fill(ctx->colocated, ctx->colocated + mbCount, MotionVector{});
  SetMvRange(ctx, 0);
  if (ctx->seq.multires) InitResolutions(ctx);
  ResetFrames(ctx);
  ctx->ready = 1;
  return kWMVDecOk;
}

// Samples of pictures that were never (or only partly) decoded read as zeros, the same on every
// run, rather than whatever the heap held.
void ClearFrames(WMVDecContext* ctx) {
  if (ctx->framesCleared) return;
  std::memset(ctx->frameArea, 0, ctx->frameAreaBytes);
  ctx->framesCleared = 1;
}

// Records that hold pictures: all but the post-processing one.
int PoolCount(const WMVDecContext* ctx) {
  return ctx->frameCount - (ctx->postFrame ? 1 : 0);
}

void SelectOutput(WMVDecContext* ctx) {
  ctx->output = nullptr;
  for (int i = 0; i < PoolCount(ctx); ++i)
    if (ctx->frames[i].hold == 0) {
      ctx->output = &ctx->frames[i];
      break;
    }
  if (ctx->seq.maxBFrames && !ctx->hasAnchor) return;
  for (int i = 0; i < PoolCount(ctx); ++i) --ctx->frames[i].hold;
}

void PadFrame(WMVFrame* f) {
  const int pitch = f->width + 2 * kLumaBorder;
  PadPlane(f->y, pitch, f->width, f->height, kLumaBorder);
  PadPlane(f->cb, pitch / 2, f->width / 2, f->height / 2, kChromaBorder);
  PadPlane(f->cr, pitch / 2, f->width / 2, f->height / 2, kChromaBorder);
}

// One picture; the frame roles change as the picture type asks.
int32_t DecodeFrame(WMVDecContext* ctx) {
  std::memset(ctx->planes[0], 0, size_t(ctx->mbWide) * ctx->mbHigh);
  for (int i = 0; i < 3; ++i) ctx->planeInfo[i] = Bitplane{};
  if (int32_t rc = ReadPictureHeader(ctx)) return rc;
  const int type = ctx->pic.type;
  if (!ctx->hasAnchor && type != kPictureI) {
    SelectOutput(ctx);
    return kWMVDecOk;
  }
  int32_t rc = kWMVDecOk;
  if (type == kPictureI || type == kPictureP) {
    if (ctx->forward) ctx->forward->reference = 0;
    if (ctx->current->reference) {
      WMVFrame* next = FirstFreeFrame(ctx);
      if (!next) {
        // The picture is not decoded: the references stay as they were.
        if (ctx->forward) ctx->forward->reference = 1;
        return kWMVDecBitstream;
      }
      ctx->forward = ctx->current;
      ctx->current = next;
    } else {
      ctx->forward = ctx->backward;
      ctx->backward = nullptr;
    }
    if (ctx->forward) ctx->forward->reference = 1;
    WMVFrame* f = ctx->current;
    if (ctx->seq.rangeRed) f->rangeFlag = ctx->pic.rangeredfrm;
    RelayoutFrame(ctx, f, ctx->pic.respic);
    if (type == kPictureI)
      f->hold = ctx->seq.maxBFrames ? ctx->hasAnchor : 0;
    else
      f->hold = ctx->seq.maxBFrames > 0 ? 1 : 0;
    if (type == kPictureP && ctx->seq.rangeRed) rc = AdjustReferenceRange(ctx);
    if (!rc && type == kPictureP && ctx->pic.intensity && ctx->forward) {
      // A reference still waiting for output is remapped into a copy, so that the picture
      // shown stays as decoded; with no record free the picture ends.
      WMVFrame* target = ctx->forward;
      if (target->hold >= 0) target = FirstFreeFrame(ctx);
      if (!target) rc = kWMVDecBitstream;
      if (target) {
        RelayoutFrame(ctx, target, ctx->forward->resolution);
        IntensityCompensate(ctx, target);
      }
      if (target && target != ctx->forward) {
        ctx->forward->reference = 0;
        target->reference = 1;
        target->hold = -1;
        ctx->forward = target;
      }
    }
    // Direct macroblocks after an I picture scale zero vectors.
    if (type == kPictureI && ctx->seq.maxBFrames)
      std::fill(ctx->colocated, ctx->colocated + size_t(ctx->mbWide) * ctx->mbHigh, MotionVector{});
    StartRowWork(ctx);
    if (!rc) rc = type == kPictureI ? DecodeIPicture(ctx) : DecodePPicture(ctx);
    FinishRowWork(ctx, !rc);
    f->reference = 1;
    SelectOutput(ctx);
    if (type == kPictureI) ctx->hasAnchor = 1;
  } else {
    if (ctx->current->reference) {
      if (ctx->backward) ctx->backward->reference = 0;
      WMVFrame* next = FirstFreeFrame(ctx);
      if (!next) {
        if (ctx->backward) ctx->backward->reference = 1;
        return kWMVDecBitstream;
      }
      ctx->backward = ctx->current;
      ctx->backward->reference = 1;
      ctx->current = next;
    }
    if (!ctx->forward) {
      ctx->output = nullptr;
      return kWMVDecNoReference;
    }
    WMVFrame* f = ctx->current;
    if (ctx->seq.rangeRed) f->rangeFlag = ctx->pic.rangeredfrm;
    RelayoutFrame(ctx, f, ctx->pic.respic);
    f->hold = 0;
    // B pictures are filtered as BI pictures are.
    StartRowWork(ctx);
    rc = type == kPictureBI ? DecodeIPicture(ctx) : DecodeBPicture(ctx);
    FinishRowWork(ctx, !rc);
    ctx->output = f;
    f->hold = -1;
  }
  // Borders are extended also after a failed picture, so that later pictures never read
  // stale samples around it; B and BI pictures are never read by later ones.
  if (type == kPictureI || type == kPictureP) PadFrame(ctx->current);
  return rc;
}

void CopyOutput(const WMVDecContext* ctx, uint8_t* out) {
  const WMVFrame* f = ctx->output;
  const int pitch = f->width + 2 * kLumaBorder;
  const int w = ctx->displayWidth, h = ctx->displayHeight;
  for (int y = 0; y < h; ++y, out += w) std::memcpy(out, f->y + y * pitch, size_t(w));
  for (const uint8_t* plane : {f->cb, f->cr})
    for (int y = 0; y < h / 2; ++y, out += w / 2)
      std::memcpy(out, plane + y * (pitch / 2), size_t(w / 2));
}

void Describe(WMVDecContext* ctx) {
  WMVOutputFrame* d = ctx->descriptor;
  *d = WMVOutputFrame{};
  d->format = 2;
  if (!ctx->output) {
    d->status = kWMVOutputNone;
    return;
  }
  const int pitch = ctx->output->width + 2 * kLumaBorder;
  d->lumaPitch = pitch;
  d->chromaPitch = pitch / 2;
  d->width = int16_t(ctx->displayWidth);
  d->height = int16_t(ctx->displayHeight);
  d->status = kWMVOutputDescribed;
  d->y = ctx->output->y;
  d->cb = ctx->output->cb;
  d->cr = ctx->output->cr;
}

}  // namespace

namespace wmvdec {

// The first record, in array order, that neither waits for output nor serves as a reference.
WMVFrame* FirstFreeFrame(WMVDecContext* ctx) {
  for (int i = 0; i < PoolCount(ctx); ++i)
    if (ctx->frames[i].hold < 0 && !ctx->frames[i].reference) return &ctx->frames[i];
  return nullptr;
}

}  // namespace wmvdec

WMVDecContext* WMVDecCreate() {
  return new (std::nothrow) WMVDecContext;
}

int32_t WMVDecSetParam(WMVDecContext* ctx, int32_t id, const void* value) {
  if (!ctx) return kWMVDecNull;
  if (!value) return id == kWMVDecParamSize || id == kWMVDecParamSequenceHeader ? kWMVDecNotReady
                                                                               : kWMVDecOk;
  if (id == kWMVDecParamSize) {
    const int32_t* size = static_cast<const int32_t*>(value);
    // Sizes outside 1..4096 are kept as 0 so that the sequence header is refused.
    const bool fits = size[0] >= 1 && size[0] <= kMaxDimension && size[1] >= 1 &&
                      size[1] <= kMaxDimension;
    ctx->displayWidth = ctx->displayHeight = 0;
    ctx->codedWidth = ctx->codedHeight = 0;
    if (fits) {
      ctx->displayWidth = uint16_t(size[0]);
      ctx->displayHeight = uint16_t(size[1]);
      ctx->codedWidth = int16_t(size[0]);
      ctx->codedHeight = int16_t(size[1]);
    }
    return kWMVDecOk;
  }
  if (id == kWMVDecParamSequenceHeader) {
    if (ctx->displayWidth == 0 || ctx->displayHeight == 0) return kWMVDecNotReady;
    BitReader r{};
    r.Init(static_cast<const uint8_t*>(value), 4);
    if (ReadSequenceHeader(ctx, r)) return kWMVDecNotReady;
    // A second header starts the decoder afresh for the size set last.
    if (ctx->ready) {
      FreeBuffers(ctx);
      ctx->codedWidth = int16_t(ctx->displayWidth);
      ctx->codedHeight = int16_t(ctx->displayHeight);
    }
    return AllocateBuffers(ctx);
  }
  return kWMVDecOk;
}

int32_t WMVDecGetParam(WMVDecContext* ctx, int32_t id, void* out) {
  if (!ctx) return kWMVDecNull;
  if (!out) return kWMVDecOk;
  if (id == kWMVDecParamSize) {
    int32_t* size = static_cast<int32_t*>(out);
    size[0] = int16_t(ctx->displayWidth);
    size[1] = int16_t(ctx->displayHeight);
  } else if (id == kWMVDecParamOutputFrame) {
    if (!ctx->descriptor) {
      ctx->descriptor = static_cast<WMVOutputFrame*>(MMemAlloc(nullptr, sizeof(WMVOutputFrame)));
      if (!ctx->descriptor) return kWMVDecNoMemory;
      *ctx->descriptor = WMVOutputFrame{};
    }
    *static_cast<WMVOutputFrame**>(out) = ctx->descriptor;
  }
  return kWMVDecOk;
}

int32_t WMVDecDecode(WMVDecContext* ctx, WMVDecodeIO* io) {
  if (!ctx || !io) return kWMVDecNull;
  if (!ctx->ready) return kWMVDecNotReady;
  ClearFrames(ctx);
  int32_t rc = kWMVDecOk;
  if (io->inputLength) {
    ctx->reader.Init(io->input, io->inputLength);
    ctx->inputLength = io->inputLength;
    rc = DecodeFrame(ctx);
    const uint32_t used = ctx->reader.BytesConsumed();
    io->inputLength = used < io->inputLength ? used : io->inputLength;
    io->keyFrame = ctx->pic.type == kPictureI ? 1 : 0;
  } else {
    SelectOutput(ctx);
  }
  if (ctx->seq.rangeRed) ExpandOutputRange(ctx);
  if (ctx->seq.multires) UpsampleOutput(ctx);
  if (io->output && ctx->output) CopyOutput(ctx, io->output);
  if (ctx->descriptor) Describe(ctx);
  return rc;
}

int32_t WMVDecReset(WMVDecContext* ctx) {
  if (!ctx) return kWMVDecNull;
  ResetFrames(ctx);
  return kWMVDecOk;
}

int32_t WMVDecDestroy(WMVDecContext* ctx) {
  if (!ctx) return kWMVDecNull;
  FreeBuffers(ctx);
  MMemFree(nullptr, ctx->descriptor);
  delete ctx;
  return kWMVDecOk;
}
