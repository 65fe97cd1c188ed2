// BlitCodeGenNearest: one destination pixel a step, the source position advanced by its 16.16
// step before each use, truncated and kept inside the picture. Packed RGB destinations walk one
// pointer; YUV destinations store each sample at the address of its destination coordinates,
// so that subsampled chroma lands where the portable engine puts it in every orientation.
#include <algorithm>

#include "display/codegen/nearest_routine.h"

namespace display {

namespace nearest {

void NearestRoutine::Emit() {
  ArmEmitFrameEntry(f_, b_);
  StartPosition(6, c_.dstX, c_.stepX, c_.srcX, f_.posX);
  StartPosition(7, c_.dstY, c_.stepY, c_.srcY, f_.posY);
  ArmEmitLoadSides(f_, c_.dst.planes > 1 ? 3 : 1, c_.src.planes > 1 ? 3 : 1, b_);
  if (c_.dst.IsYuv()) PlaneOrigins();
  ArmEmitLoadConst(kStepReg, c_.stepX, b_);
  ArmEmitLoadConst(kLastCol, uint32_t(c_.src.width - 1), b_);

  int64_t first = 0, past = 0;
  const bool split = split_ = CoveredSpan(first, past);
  const uint32_t rowLoop = g_.Label();
  RowStart();
  if (c_.centre) ArmEmitLoadStore(kArmStr, kCount, kSp, kCountSlot, b_);
  if (!split) {
    PixelLoop(centre_ ? Cols::kClamp : Cols::kInside);
  } else {
    // Three parts: left of the covered span, the span, right of it. Counts: a = first -
    // left and b = past - left, each kept within 0..width, a <= b.
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.rect, b_);
    ArmEmitLoadConst(kT1, uint32_t(int32_t(first)), b_);
    ArmEmitDataProcReg(kArmSub, kT1, kT1, kT0, b_);
    ArmEmitLoadConst(kScratch, uint32_t(int32_t(past)), b_);
    ArmEmitDataProcReg(kArmSub, kT0, kScratch, kT0, b_);
    Inside(kT1, kCount);
    Inside(kT0, kCount);
    ArmEmitDataProcReg(kArmSub, kScratch, kCount, kT0, b_);
    ArmEmitLoadStore(kArmStr, kScratch, kSp, f_.rectWork, b_);
    ArmEmitDataProcReg(kArmSub, kScratch, kT0, kT1, b_);
    ArmEmitLoadStore(kArmStr, kScratch, kSp, kCountSlot, b_);
    ArmEmitDataProcReg(kArmMov, kCount, 0, kT1, b_);
    PixelLoop(Cols::kFirst);
    ArmEmitLoadStore(kArmLdr, kCount, kSp, kCountSlot, b_);
    PixelLoop(Cols::kInside);
    ArmEmitLoadStore(kArmLdr, kCount, kSp, f_.rectWork, b_);
    PixelLoop(Cols::kLast);
  }
  RowEnd();
  ArmSetCondNext(kLt, b_);
  ArmEmitBranchTo(rowLoop, b_);
  ArmEmitFrameExit(f_, b_);
  g_.labels.push_back(b_->count);
  if (c_.src.indexed) ArmEmitData(c_.src.palette, TableBytes(c_), b_);
  if (UsesTables(c_)) ArmEmitData(c_.code->base, TableBytes(c_), b_);
}

bool NearestRoutine::CoveredSpan(int64_t& first, int64_t& past) const {
  if (centre_) return false;
  // Column u's position is (u - dstX) x step + srcX x 65536.
  const int64_t step = c_.stepX, origin = int64_t(c_.srcX) * 65536;
  auto firstReaching = [&](int64_t position) {
    const int64_t n = position - origin;
    const int64_t q = n >= 0 ? (n + step - 1) / step : -((-n) / step);
    return c_.dstX + q;
  };
  first = std::clamp<int64_t>(firstReaching(0), INT32_MIN / 2, INT32_MAX / 2);
  past = std::clamp<int64_t>(firstReaching(int64_t(c_.src.width) * 65536), INT32_MIN / 2,
                             INT32_MAX / 2);
  const BlitRect f = ToRoutineAxes(c_, c_.frame);
  return first > f.left || past < f.right;
}

void NearestRoutine::PixelLoop(Cols cols) {
  cols_ = cols;
  auto loop = [&] {
    const uint32_t pixelLoop = g_.Label();
    Pixel();
    if (centre_) {
      // The interpolating body needs every register: the count lives in the frame.
      ArmEmitLoadStore(kArmLdr, kCount, kSp, kCountSlot, b_);
      ArmSetFlagsNext(1, b_);
      ArmEmitDataProcImm(kArmSub, kCount, kCount, 1, 0, b_);
      ArmEmitLoadStore(kArmStr, kCount, kSp, kCountSlot, b_);
    } else {
      ArmSetFlagsNext(1, b_);
      ArmEmitDataProcImm(kArmSub, kCount, kCount, 1, 0, b_);
    }
    ArmSetCondNext(kNe, b_);
    ArmEmitBranchTo(pixelLoop, b_);
  };
  if (cols == Cols::kFirst || cols == Cols::kLast || (cols == Cols::kInside && split_)) {
    // A part may hold no pixels, and the loop tests its count after the body: measure the
    // loop to branch over it.
    const uint32_t end = EndOf(loop, 2);
    ArmEmitDataProcImm(kArmCmp, 0, kCount, 0, 0, b_);
    ArmSetCondNext(kEq, b_);
    ArmEmitBranchTo(end, b_);
  }
  loop();
  cols_ = Cols::kClamp;
}

uint32_t NearestRoutine::EndOf(const std::function<void()>& emit, uint32_t ahead) {
  const ArmCodeBuffer real = g_.buf;
  const size_t labels = g_.labels.size();
  const bool failed = g_.failed;
  g_.buf = {real.count + ahead, nullptr, kAl, 0};
  emit();
  const uint32_t end = g_.buf.count;
  g_.buf = real;
  g_.labels.resize(labels);
  g_.failed = failed;
  return end;
}

void NearestRoutine::StartPosition(int startReg, int32_t origin, uint32_t step, int32_t srcOrigin,
                                   int slot) {
  ArmEmitAddConst(kScratch, startReg, -origin, b_);
  ArmEmitMulConst(kScratch, kScratch, kLr, int32_t(step), b_);
  const uint32_t back = c_.centre ? (step >> 1) + 32768u : step;
  ArmEmitAddConst(kScratch, kScratch, int32_t(uint32_t(srcOrigin) * 65536u - back), b_);
  ArmEmitLoadStore(kArmStr, kScratch, kSp, slot, b_);
}

void NearestRoutine::Inside(int reg, int limitReg) {
  ArmEmitDataProcImm(kArmCmp, 0, reg, 0, 0, b_);
  ArmSetCondNext(kLt, b_);
  ArmEmitDataProcImm(kArmMov, reg, 0, 0, 0, b_);
  ArmEmitDataProcReg(kArmCmp, 0, reg, limitReg, b_);
  ArmSetCondNext(kGt, b_);
  ArmEmitDataProcReg(kArmMov, reg, 0, limitReg, b_);
}

void NearestRoutine::RowStart() {
  SourceRow(1);
  RowTail();
}

void NearestRoutine::SourceRow(int steps) {
  // y += step; source row = y >> 16 kept inside the picture.
  ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.posY, b_);
  ArmEmitAddConst(kT0, kT0, int32_t(c_.stepY * uint32_t(steps)), b_);
  ArmEmitLoadStore(kArmStr, kT0, kSp, f_.posY, b_);
  ArmEmitClampRow(c_, kT0, kScratch, b_);
  if (centre_) {
    // The vertical weight, and the next row (the same row when the weight is 0).
    ArmEmitDataProc(kArmMov, kWord, 0, kT0, kAsr, 16, b_);
    ArmEmitDataProc(kArmSub, kT0, kT0, kWord, kLsl, 16, b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, WeightSlot(), b_);
    ArmSetFlagsNext(1, b_);
    ArmEmitDataProcReg(kArmMov, kT0, 0, kT0, b_);
    ArmEmitDataProcReg(kArmMov, kT0, 0, kWord, b_);
    ArmSetCondNext(kNe, b_);
    ArmEmitDataProcImm(kArmAdd, kT0, kWord, 1, 0, b_);
    ArmEmitLoadConst(kScratch, uint32_t(c_.src.height - 1), b_);
    Inside(kT0, kScratch);
    ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.srcPitches, b_);
    ArmEmitLoadStore(kArmLdr, kT2, kSp, f_.srcPlanes, b_);
    ArmEmitMultiply(kArmMla, kT1, kT0, kT1, kT2, b_);
    ArmEmitLoadStore(kArmStr, kT1, kSp, SecondRowSlot(), b_);
    ArmEmitDataProcReg(kArmMov, kT0, 0, kWord, b_);
  } else {
    ArmEmitDataProc(kArmMov, kT0, 0, kT0, kAsr, 16, b_);
  }
  ArmEmitLoadConst(kScratch, uint32_t(c_.src.height - 1), b_);
  Inside(kT0, kScratch);
  ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.srcPitches, b_);
  ArmEmitLoadStore(kArmLdr, kT2, kSp, f_.srcPlanes, b_);
  ArmEmitMultiply(kArmMla, kSrcRow, kT0, kT1, kT2, b_);
  if (state_ >= 0) ArmEmitLoadStore(kArmStr, kSrcRow, kSp, StateSlot(state_), b_);
  if (c_.src.IsYuv()) YuvRowStart();
}

void NearestRoutine::RowTail() {
  // The row's first position, its pixel count and its destination pointer.
  ArmEmitLoadStore(kArmLdr, kX, kSp, f_.posX, b_);
  ArmEmitLoadStore(kArmLdr, kCount, kSp, f_.rect + 8, b_);
  ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.rect, b_);
  ArmEmitDataProcReg(kArmSub, kCount, kCount, kT0, b_);
  if (c_.dst.IsYuv()) {
    // kDst walks the destination coordinate along the routine row; the other one of the
    // row goes to a working slot.
    ArmEmitDataProcReg(kArmMov, kDst, 0, kT0, b_);
    MapCoordinate(kDst, c_.swap ? c_.mirrorY : c_.mirrorX,
                  c_.swap ? VerticalSpan() : HorizontalSpan());
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.row, b_);
    MapCoordinate(kT0, c_.swap ? c_.mirrorX : c_.mirrorY,
                  c_.swap ? HorizontalSpan() : VerticalSpan());
    ArmEmitLoadStore(kArmStr, kT0, kSp, OtherSlot(), b_);
    return;
  }
  ArmEmitLoadStore(kArmLdr, kDst, kSp, f_.dstPlanes, b_);
}

void NearestRoutine::MapCoordinate(int reg, bool mirrored, int32_t span) {
  if (!mirrored) return;
  ArmEmitDataProcImm(kArmRsb, reg, reg, 0, 0, b_);
  ArmEmitAddConst(reg, reg, span, b_);
}

void NearestRoutine::YuvRowStart() {
  const Side& s = c_.src;
  const bool packed = s.packed422 || s.packed444;
  if (s.planar || s.semiPlanar || (packed && centre_)) {
    ArmEmitDivide(kT0, kT0, kScratch, s.vsub, b_);
    if (centre_) {
      // The chroma row below (kWord), kept inside the plane; the same row at weight 0.
      ArmEmitLoadStore(kArmLdr, kScratch, kSp, WeightSlot(), b_);
      ArmEmitDataProcImm(kArmCmp, 0, kScratch, 0, 0, b_);
      ArmEmitDataProcReg(kArmMov, kWord, 0, kT0, b_);
      ArmSetCondNext(kNe, b_);
      ArmEmitDataProcImm(kArmAdd, kWord, kT0, 1, 0, b_);
      ArmEmitLoadConst(kScratch, uint32_t((packed ? s.height : s.ChromaHeight()) - 1), b_);
      ArmEmitDataProcReg(kArmCmp, 0, kWord, kScratch, b_);
      ArmSetCondNext(kGt, b_);
      ArmEmitDataProcReg(kArmMov, kWord, 0, kScratch, b_);
    }
    const int planes[2] = {packed ? 0 : s.crossed ? 2 : 1, s.crossed ? 1 : 2};
    for (int k = 0; k < (s.planar ? 2 : 1); ++k) {
      for (int second = 0; second < (centre_ ? 2 : 1); ++second) {
        ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.srcPitches + 4 * planes[k], b_);
        ArmEmitLoadStore(kArmLdr, kT2, kSp, f_.srcPlanes + 4 * planes[k], b_);
        ArmEmitMultiply(kArmMla, kT1, second ? kWord : kT0, kT1, kT2, b_);
        ArmEmitLoadStore(kArmStr, kT1, kSp, ChromaRowSlot(k, second), b_);
      }
    }
  }
  if (UsesTables(c_)) g_.AddressOf(kLr, tableAt_, 16);
}

int NearestRoutine::ChromaRowSlot(int k, int second) const {
  if (state_ >= 0) return StateSlot(state_) + (second ? 24 : 4) + 4 * k;
  return second ? f_.dstSkips + 4 * k : f_.work + 4 * k;
}

void NearestRoutine::Pixel(const Visit* v) {
  const bool fetch = !v || v->fetch;
  if (centre_) {
    Interpolated(fetch);
  } else {
    ArmEmitDataProcReg(kArmAdd, kX, kX, kStepReg, b_);
    ArmEmitDataProc(kArmMov, kCol, 0, kX, kAsr, 16, b_);
    switch (cols_) {
      case Cols::kClamp: Inside(kCol, kLastCol); break;
      case Cols::kInside: break;
      case Cols::kFirst: ArmEmitDataProcImm(kArmMov, kCol, 0, 0, 0, b_); break;
      case Cols::kLast: ArmEmitDataProcReg(kArmMov, kCol, 0, kLastCol, b_); break;
    }
    if (c_.src.IsYuv()) {
      FetchYuv(fetch);
    } else {
      Fetch();
    }
  }
  if (v && c_.src.HasChroma() && c_.mode != Mode::kRgbToRgb && c_.mode != Mode::kRgbToYuv) {
    // A visit that fetches no chroma converts with the chroma fetched last.
    for (int k = 0; k < 2; ++k) {
      if (!v->fetch)
        ArmEmitLoadStore(kArmLdr, kT0 + k, kSp, LastChromaSlot(k), b_);
      else if (v->keepChroma)
        ArmEmitLoadStore(kArmStr, kT0 + k, kSp, LastChromaSlot(k), b_);
    }
  }
  switch (c_.mode) {
    case Mode::kYuvToRgb:
      ToRgb();
      break;
    case Mode::kRgbToRgb:
      Pack();
      break;
    case Mode::kYuvToYuv:
      Levels();
      break;
    case Mode::kRgbToYuv:
      ToYuv();
      break;
  }
  if (c_.dst.IsYuv()) {
    StoreYuv(!v || v->store);
    if (v) return;
    const bool back = c_.swap ? c_.mirrorY : c_.mirrorX;
    ArmEmitDataProcImm(back ? kArmSub : kArmAdd, kDst, kDst, 1, 0, b_);
    return;
  }
  if (walk_ && walk_->stride == 2) {
    StoreDoubled();
  } else {
    Store();
  }
  if (v) return;
  // Along a routine row: the pixel size, or the pitch when the axes are swapped.
  if (c_.swap) {
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.dstPitches, b_);
    ArmEmitDataProcReg(kArmAdd, kDst, kDst, kScratch, b_);
  } else {
    ArmEmitAddConst(kDst, kDst, c_.mirrorX ? -DstBytes() : DstBytes(), b_);
  }
}

void NearestRoutine::RowEnd() {
  if (c_.dst.IsYuv()) {
    RowCount();
    return;
  }
  ArmEmitLoadStore(kArmLdr, kDst, kSp, f_.dstPlanes, b_);
  if (c_.swap) {
    ArmEmitAddConst(kDst, kDst, c_.mirrorX ? -DstBytes() : DstBytes(), b_);
  } else {
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.dstPitches, b_);
    ArmEmitDataProcReg(kArmAdd, kDst, kDst, kT0, b_);
  }
  ArmEmitLoadStore(kArmStr, kDst, kSp, f_.dstPlanes, b_);
  RowCount();
}

void NearestRoutine::RowCount() {
  ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.row, b_);
  ArmEmitDataProcImm(kArmAdd, kT0, kT0, 1, 0, b_);
  ArmEmitLoadStore(kArmStr, kT0, kSp, f_.row, b_);
  ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.rect + 12, b_);
  ArmEmitDataProcReg(kArmCmp, 0, kT0, kT1, b_);
}

}  // namespace nearest

using nearest::NearestRoutine;
using nearest::Supported;
using nearest::TableBytes;

bool NearestEmission(const BlitContext& c, ArmEmission* e) {
  if (!Supported(c)) return false;
  // The palette follows the code; its position is known once the measuring pass has run.
  const uint32_t tableWords = (TableBytes(c) + 3) / 4;
  *e = {[&c, tableWords](ArmGen& g) { NearestRoutine(c, g, g.measured - tableWords).Emit(); },
        "one pixel"};
  return true;
}

int BlitCodeGenNearest(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory,
                       const ArmPassHook& hook) {
  *out = {};
  ArmEmission e;
  if (!NearestEmission(c, &e)) return 1;
  return ArmGenerate(e.emit, out, memory, hook);
}

namespace {

ArmBandCall CallFor(const BlitContext& c, int routine, const BlitRect& r,
                    const int32_t* dstPitches) {
  const Side& d = c.dst;
  ArmBandCall call{routine, r, {}, {}};
  // The destination pixel of the rectangle's first routine pixel.
  const int mu = MapU(c, r.left), mv = MapV(c, r.top);
  const int X = c.swap ? mv : mu, Y = c.swap ? mu : mv;
  for (int p = 0; p < d.planes; ++p) {
    // Each plane at the sample that holds the pixel.
    int column;
    if (d.rgb)
      column = X * (d.bitsPerPixel / 8);
    else if (p == 0)
      column = d.packed422 ? (X >> 1) * 4 : d.packed444 ? X * 3 : X;
    else
      column = X / d.hsub * (d.semiPlanar ? 2 : 1);
    call.dstOffset[p] = (p ? Y / d.vsub : Y) * dstPitches[p] + column;
    call.dstPitch[p] = c.mirrorY ? -dstPitches[p] : dstPitches[p];
  }
  return call;
}

}  // namespace

std::vector<ArmBandCall> ArmBandCalls(const BlitContext& c, const BlitRect& rect,
                                      const int32_t* dstPitches) {
  std::vector<ArmBandCall> calls;
  const RoutineShape shape = DescribeRoutine(c, dstPitches);
  ForEachBand(c, rect, [&](const BlitRect& b) {
    const BlitRect r = ToRoutineAxes(c, b);
    if (c.level < 2) {
      calls.push_back(CallFor(c, 0, r, dstPitches));
      return;
    }
    const BlitRect g = WholeGroups(c, shape, r);
    const bool groups = g.left < g.right && g.top < g.bottom;
    if (groups) calls.push_back(CallFor(c, 0, g, dstPitches));
    const int top = groups ? g.top : r.bottom, bottom = groups ? g.bottom : r.bottom;
    const BlitRect edges[4] = {{r.left, r.top, r.right, top},
                               {r.left, top, groups ? g.left : r.left, bottom},
                               {groups ? g.right : r.right, top, r.right, bottom},
                               {r.left, bottom, r.right, r.bottom}};
    for (const BlitRect& e : edges)
      if (e.left < e.right && e.top < e.bottom) calls.push_back(CallFor(c, 1, e, dstPitches));
  });
  return calls;
}

}  // namespace display
