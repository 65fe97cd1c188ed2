// The level-2 and level-3 entries, and the general two-by-two body: a band of whole groups
// walked in two-by-two blocks, each block row's source rows computed once, each visit
// converted by the one-pixel stages with the block plan's chroma rules, carried errors and
// enlarged stores. The entries give the level-3 layouts that have bodies of their own to them
// (quad_*.cpp, per_plane.cpp). The band's ragged edges go to the one-pixel routine of the
// same configuration (ArmBandCalls).
#include "display/codegen/blocks.h"

#include "display/codegen/nearest_routine.h"
#include "display/codegen/planes.h"
#include "display/codegen/quad_routine.h"

namespace display {

namespace nearest {

void NearestRoutine::AddDstStep(int rd, bool along, int times) {
  // Along a routine row the destination moves by the pitch when the axes are swapped.
  if (along == c_.swap) {
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.dstPitches, b_);
    const int shift = times == 4 ? 2 : times == 2 ? 1 : 0;
    ArmEmitDataProc(kArmAdd, rd, rd, kScratch, kLsl, shift, b_);
  } else {
    ArmEmitAddConst(rd, rd, (c_.mirrorX ? -DstBytes() : DstBytes()) * times, b_);
  }
}

void NearestRoutine::Diffuse(const int* sums) {
  const Side& d = c_.dst;
  for (int k = 0; k < 3; ++k) {
    const uint32_t low = d.bitsPerPixel == 16 ? (1u << (8 - d.bits[k])) - 1 : 0;
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, ErrorSlot(visitDy_, k), b_);
    ArmEmitDataProcReg(kArmAdd, sums[k], sums[k], kScratch, b_);
    ArmEmitAndConst(kScratch, sums[k], low << 20, b_);
    ArmEmitLoadStore(kArmStr, kScratch, kSp, ErrorSlot(visitDy_, k), b_);
  }
}

void NearestRoutine::PreloadRow(int rowReg, int pitchSlot, int bytesPerSample, int hsub,
                                bool next) {
  for (int row = 0; row < (next ? 2 : 1); ++row) {
    if (row) {
      ArmEmitLoadStore(kArmLdr, kScratch, kSp, pitchSlot, b_);
      ArmEmitDataProcReg(kArmAdd, rowReg, rowReg, kScratch, b_);
    }
    // The walking pointer starts 32 bytes before the row's first byte read; the end is that
    // start plus the band's bytes of the plane.
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.posX, b_);
    ArmEmitAddConst(kT0, kT0, int32_t(c_.stepX), b_);
    ArmEmitDataProc(kArmMov, kT0, 0, kT0, kAsr, 16, b_);
    Inside(kT0, kLastCol);
    ArmEmitDivide(kT0, kT0, kScratch, hsub, b_);
    ArmEmitMulConst(kT0, kT0, kScratch, bytesPerSample, b_);
    ArmEmitDataProcReg(kArmAdd, kT0, rowReg, kT0, b_);
    ArmEmitDataProcImm(kArmSub, kT0, kT0, 32, 0, b_);
    ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.rect + 8, b_);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.rect, b_);
    ArmEmitDataProcReg(kArmSub, kT1, kT1, kScratch, b_);
    ArmEmitMulConst(kT1, kT1, kScratch, bytesPerSample, b_);
    ArmEmitDivide(kT1, kT1, kScratch, hsub, b_);
    ArmEmitDataProcReg(kArmAdd, kT1, kT0, kT1, b_);
    ArmEmitPreloadWalk(g_, kT0, kT1);
  }
}

void NearestRoutine::Preload() {
  const Side& s = c_.src;
  state_ = 0;
  int bytes = 1;
  if (s.rgb) bytes = s.bitsPerPixel / 8;
  if (s.packed422) bytes = 2;
  if (s.packed444) bytes = 3;
  ArmEmitLoadStore(kArmLdr, kT2, kSp, StateSlot(0), b_);
  PreloadRow(kT2, f_.srcPitches, bytes, 1, true);
  if (s.planar || s.semiPlanar) {
    for (int k = 0; k < (s.planar ? 2 : 1); ++k) {
      const int plane = s.semiPlanar ? 1 : s.crossed ? 2 - k : 1 + k;
      ArmEmitLoadStore(kArmLdr, kT2, kSp, ChromaRowSlot(k, 0), b_);
      PreloadRow(kT2, f_.srcPitches + 4 * plane, s.semiPlanar ? 2 : 1, s.hsub, s.vsub != 2);
    }
  }
  state_ = -1;
}

void NearestRoutine::VisitBlock(const Visit& v) {
  const int stride = walk_->stride;
  state_ = visitDy_ = v.dy;
  ArmEmitLoadStore(kArmLdr, kSrcRow, kSp, StateSlot(v.dy), b_);
  ArmEmitLoadStore(kArmLdr, kX, kSp, BlockXSlot(), b_);
  if (v.dx) ArmEmitAddConst(kX, kX, int32_t(c_.stepX * uint32_t(stride)), b_);
  if (c_.dst.IsYuv()) {
    ArmEmitLoadStore(kArmLdr, kDst, kSp, BlockUSlot(), b_);
    if (v.dx) ArmEmitDataProcImm(kArmAdd, kDst, kDst, uint32_t(stride), 0, b_);
    MapCoordinate(kDst, c_.swap ? c_.mirrorY : c_.mirrorX,
                  c_.swap ? VerticalSpan() : HorizontalSpan());
  } else {
    ArmEmitLoadStore(kArmLdr, kDst, kSp, BlockDstSlot(), b_);
    if (v.dy) AddDstStep(kDst, false, stride);
    if (v.dx) AddDstStep(kDst, true, stride);
  }
  Pixel(&v);
  state_ = -1;
}

void NearestRoutine::BlockSpan(int64_t first, int64_t past) {
  // kT0 = the band's width, kT1 and kT2 the span's ends from its left.
  ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.rect, b_);
  ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.rect + 8, b_);
  ArmEmitDataProcReg(kArmSub, kT0, kT0, kScratch, b_);
  ArmEmitLoadConst(kT1, uint32_t(int32_t(first)), b_);
  ArmEmitDataProcReg(kArmSub, kT1, kT1, kScratch, b_);
  Inside(kT1, kT0);
  ArmEmitDataProcImm(kArmAdd, kT1, kT1, 1, 0, b_);
  ArmEmitDataProcImm(kArmBic, kT1, kT1, 1, 0, b_);
  ArmEmitLoadConst(kT2, uint32_t(int32_t(past)), b_);
  ArmEmitDataProcReg(kArmSub, kT2, kT2, kScratch, b_);
  Inside(kT2, kT0);
  ArmEmitDataProcImm(kArmBic, kT2, kT2, 1, 0, b_);
  // Whole blocks fill the band, so the rounded start stays inside it.
  ArmEmitDataProcReg(kArmCmp, 0, kT2, kT1, b_);
  ArmSetCondNext(kLt, b_);
  ArmEmitDataProcReg(kArmMov, kT2, 0, kT1, b_);
  ArmEmitDataProcReg(kArmAdd, kT1, kT1, kScratch, b_);
  ArmEmitLoadStore(kArmStr, kT1, kSp, SpanSlot(0), b_);
  ArmEmitDataProcReg(kArmAdd, kT2, kT2, kScratch, b_);
  ArmEmitLoadStore(kArmStr, kT2, kSp, SpanSlot(1), b_);
}

void NearestRoutine::BlockLoop(int boundSlot) {
  const ArmPlan& w = *walk_;
  const int stride = w.stride;
  auto loop = [&] {
    const uint32_t blockLoop = g_.Label();
    // The visits that a later visit takes its chroma from keep it in the frame.
    for (int k = 0; k < 4; ++k) {
      bool laterReuses = false;
      for (int j = k + 1; j < 4; ++j) laterReuses |= !w.fetch[j];
      const Visit v{w.order[k] & 1, w.order[k] >> 1, w.fetch[k], w.store[k],
                    w.fetch[k] && laterReuses};
      VisitBlock(v);
    }
    ArmEmitLoadStore(kArmLdr, kT0, kSp, BlockXSlot(), b_);
    ArmEmitAddConst(kT0, kT0, int32_t(c_.stepX * uint32_t(2 * stride)), b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, BlockXSlot(), b_);
    if (!c_.dst.IsYuv()) {
      ArmEmitLoadStore(kArmLdr, kT0, kSp, BlockDstSlot(), b_);
      AddDstStep(kT0, true, 2 * stride);
      ArmEmitLoadStore(kArmStr, kT0, kSp, BlockDstSlot(), b_);
    }
    // Whole blocks only: the column passes the band's right edge exactly, and the comparison
    // is "below" so that no band can run on past it.
    ArmEmitLoadStore(kArmLdr, kT0, kSp, BlockUSlot(), b_);
    ArmEmitDataProcImm(kArmAdd, kT0, kT0, uint32_t(2 * stride), 0, b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, BlockUSlot(), b_);
    // The limit's load goes ahead of the step, so that neither load waits on the other.
    ArmEmitLoadStore(kArmLdr, kT1, kSp, boundSlot < 0 ? f_.rect + 8 : boundSlot, b_);
    ArmMoveLastBack(2, b_);
    ArmEmitDataProcReg(kArmCmp, 0, kT0, kT1, b_);
    ArmSetCondNext(kCc, b_);
    ArmEmitBranchTo(blockLoop, b_);
  };
  // The loop tests its end after a block: measure it to branch over it when it has none.
  if (!split_) {
    loop();
    return;
  }
  const uint32_t end = EndOf(loop, 4);
  ArmEmitLoadStore(kArmLdr, kT0, kSp, BlockUSlot(), b_);
  ArmEmitLoadStore(kArmLdr, kT1, kSp, boundSlot < 0 ? f_.rect + 8 : boundSlot, b_);
  ArmEmitDataProcReg(kArmCmp, 0, kT0, kT1, b_);
  ArmSetCondNext(kGe, b_);
  ArmEmitBranchTo(end, b_);
  loop();
}

void NearestRoutine::EmitBlocks() {
  const ArmPlan& w = *walk_;
  const int stride = w.stride;
  ArmEmitFrameEntry(f_, b_);
  StartPosition(6, c_.dstX, c_.stepX, c_.srcX, f_.posX);
  StartPosition(7, c_.dstY, c_.stepY, c_.srcY, f_.posY);
  ArmEmitLoadSides(f_, c_.dst.planes > 1 ? 3 : 1, c_.src.planes > 1 ? 3 : 1, b_);
  if (stride > 1) {
    // Each block row steps `stride` rows from one step before the band's first.
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.posY, b_);
    ArmEmitAddConst(kT0, kT0, -int32_t(c_.stepY * uint32_t(stride - 1)), b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, f_.posY, b_);
  }
  if (c_.dst.IsYuv()) PlaneOrigins();
  ArmEmitLoadConst(kStepReg, c_.stepX, b_);
  ArmEmitLoadConst(kLastCol, uint32_t(c_.src.width - 1), b_);

  // Where the source covers every routine row of the frame no column needs clamping; where it
  // leaves columns outside, only the blocks outside its span clamp.
  int64_t first = 0, past = 0;
  if (!centre_) split_ = CoveredSpan(first, past);
  if (split_) BlockSpan(first, past);

  const uint32_t rowLoop = g_.Label();
  for (int dy = 0; dy < 2; ++dy) {
    state_ = dy;
    SourceRow(stride);
    if (c_.dst.IsYuv()) {
      // The destination coordinate of the block row's routine row.
      ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.row, b_);
      if (dy) ArmEmitDataProcImm(kArmAdd, kT0, kT0, uint32_t(stride), 0, b_);
      MapCoordinate(kT0, c_.swap ? c_.mirrorX : c_.mirrorY,
                    c_.swap ? HorizontalSpan() : VerticalSpan());
      ArmEmitLoadStore(kArmStr, kT0, kSp, OtherSlot(), b_);
    }
  }
  state_ = -1;
  if (w.preload) Preload();
  if (w.diffusion) {
    // Each routine row's errors start at half a quantisation step.
    const Side& d = c_.dst;
    for (int k = 0; k < 3; ++k) {
      const uint32_t low = (1u << (8 - d.bits[k])) - 1;
      ArmEmitLoadConst(kT0, (low >> 1) << 20, b_);
      for (int dy = 0; dy < 2; ++dy) ArmEmitLoadStore(kArmStr, kT0, kSp, ErrorSlot(dy, k), b_);
    }
  }
  ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.posX, b_);
  ArmEmitLoadStore(kArmStr, kT0, kSp, BlockXSlot(), b_);
  ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.rect, b_);
  ArmEmitLoadStore(kArmStr, kT0, kSp, BlockUSlot(), b_);
  if (!c_.dst.IsYuv()) {
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.dstPlanes, b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, BlockDstSlot(), b_);
  }

  if (split_) {
    cols_ = Cols::kClamp;
    BlockLoop(SpanSlot(0));
    cols_ = Cols::kInside;
    BlockLoop(SpanSlot(1));
    cols_ = Cols::kClamp;
    BlockLoop(-1);
  } else {
    cols_ = centre_ ? Cols::kClamp : Cols::kInside;
    BlockLoop(-1);
  }
  cols_ = Cols::kClamp;

  if (!c_.dst.IsYuv()) {
    ArmEmitLoadStore(kArmLdr, kDst, kSp, f_.dstPlanes, b_);
    AddDstStep(kDst, false, 2 * stride);
    ArmEmitLoadStore(kArmStr, kDst, kSp, f_.dstPlanes, b_);
  }
  ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.row, b_);
  ArmEmitDataProcImm(kArmAdd, kT0, kT0, uint32_t(2 * stride), 0, b_);
  ArmEmitLoadStore(kArmStr, kT0, kSp, f_.row, b_);
  ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.rect + 12, b_);
  ArmMoveLastBack(2, b_);
  ArmEmitDataProcReg(kArmCmp, 0, kT0, kT1, b_);
  ArmSetCondNext(kCc, b_);
  ArmEmitBranchTo(rowLoop, b_);
  ArmEmitFrameExit(f_, b_);
  g_.labels.push_back(b_->count);
  if (UsesTables(c_)) ArmEmitData(c_.code->base, TableBytes(c_), b_);
}

}  // namespace nearest

namespace {

// The general two-by-two body, for what no body of its own converts.
bool BlocksEmission(const BlitContext& c, ArmEmission* e) {
  if (c.level < 2 || !nearest::Supported(c) || c.src.indexed) return false;
  const ArmPlan walk = PlanRoutine(c);
  const uint32_t tableWords = (nearest::TableBytes(c) + 3) / 4;
  *e = {[&c, walk, tableWords](ArmGen& g) {
          nearest::NearestRoutine(c, g, g.measured - tableWords, &walk).EmitBlocks();
        },
        kBlockWalkName};
  return true;
}

// The routine of entry `entry`: 0 with its emission; -1 for a context of another entry's
// scale; 1 for one it has no body for.
int EntryEmission(Entry entry, const BlitContext& c, ArmEmission* e) {
  bool own = false;
  switch (entry) {
    case Entry::kNearest: return NearestEmission(c, e) ? 0 : 1;
    case Entry::kPairs:
      if (c.level != 2 || c.oneToOne) return -1;
      // Blends of packed RGB into packed RGB go plane by plane, as into YUV.
      own = c.dst.IsYuv() ? QuadYuvEmission(c, e)
                          : YuvRgbEmission(c, PlanRoutine(c), e) || QuadYuvEmission(c, e);
      break;
    case Entry::kCompile: {
      if (c.level < 2 || !c.oneToOne) return -1;
      const ArmPlan plan = PlanRoutine(c);
      const bool planes = plan.body == Body::kPerPlane || plan.body == Body::kPacked422ToPlanar;
      // Layouts the four-by-four bodies do not move go plane by plane at sampled positions.
      own = planes            ? PerPlaneEmission(c, e) || QuadYuvEmission(c, e)
            : c.dst.IsYuv() ? QuadYuvEmission(c, e)
                            : YuvRgbEmission(c, plan, e) || QuadYuvEmission(c, e);
      break;
    }
    case Entry::kQuad:
      if (c.level != 3 || c.mode == Mode::kYuvToYuv) return 1;
      own = c.dst.IsYuv() ? QuadYuvEmission(c, e) : YuvRgbEmission(c, PlanRoutine(c), e);
      break;
    case Entry::kQuadRgb:
      if (c.level != 3 || c.dst.IsYuv()) return 1;
      own = YuvRgbEmission(c, PlanRoutine(c), e);
      break;
    case Entry::kQuadYuv:
      if (c.level != 3 || !c.dst.IsYuv()) return 1;
      own = QuadYuvEmission(c, e);
      break;
  }
  if (own) return 0;
  return BlocksEmission(c, e) ? 0 : 1;
}

int GenerateEntry(Entry entry, const BlitContext& c, ArmRoutine* out,
                  const ArmCodeMemory& memory, const ArmPassHook& hook) {
  *out = {};
  ArmEmission e;
  if (const int rc = EntryEmission(entry, c, &e)) return rc;
  return ArmGenerate(e.emit, out, memory, hook);
}

}  // namespace

const char* const kBlockWalkName = "two-by-two walk";

const char* ArmLevelBody(const BlitContext& c) {
  ArmEmission e;
  return EntryEmission(c.entry, c, &e) ? nullptr : e.name;
}

int BlitCodeGenPairs(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory,
                     const ArmPassHook& hook) {
  return GenerateEntry(Entry::kPairs, c, out, memory, hook);
}

int BlitCodeGenCompile(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory,
                       const ArmPassHook& hook) {
  return GenerateEntry(Entry::kCompile, c, out, memory, hook);
}

int BlitCodeGenQuad(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory,
                    const ArmPassHook& hook) {
  return GenerateEntry(Entry::kQuad, c, out, memory, hook);
}

int BlitCodeGenQuadRgb(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory,
                       const ArmPassHook& hook) {
  return GenerateEntry(Entry::kQuadRgb, c, out, memory, hook);
}

int BlitCodeGenQuadYuv(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory,
                       const ArmPassHook& hook) {
  return GenerateEntry(Entry::kQuadYuv, c, out, memory, hook);
}

int BlitCodeGenRoutines(const BlitContext& c, ArmRoutines* out, const ArmCodeMemory& memory,
                        const ArmPassHook& hook) {
  *out = {};
  // The context's one code block holds its entry's routine and, beyond level 1, the
  // one-pixel routine of its bands' edges: one allocation, one write-enable, one seal.
  ArmEmission e[2];
  if (const int rc = EntryEmission(c.entry, c, &e[0])) return rc;
  const int n = c.entry == Entry::kNearest ? 1 : 2;
  if (n == 2 && !NearestEmission(c, &e[1])) return 1;
  ArmRoutine parts[2];
  const int rc = ArmGenerateTogether(e, n, parts, &out->block, memory, hook);
  out->level = parts[0];
  if (n == 2) out->edges = parts[1];
  return rc;
}

}  // namespace display
