// Centre sampling at level 2 in the plane loops: each written sample the blend of the four
// samples around its position, on rows and columns clamped as the one-pixel rules clamp them;
// from packed RGB each component blended, then the matrix's sum or the destination's fields;
// YUV into packed RGB a block a step, through the colour tables.
#include "display/codegen/plane_routine.h"

namespace display::plane_loops {

SourceSamples QuadYuvRoutine::ComponentSamples(int k) const {
  const Side& s = c_.src;
  PlaneWalk w{0, 1, 1, 1, 1};
  if (k) w.source = (k == 1) != s.crossed ? 1 : 2;
  return SourceSamplesOf(s, w, k > 0);
}

void QuadYuvRoutine::YuvRgbBlends() {
  enum : int { x = 1, dst = 3, pitch = 4, col = 5, colB = 6, wx = 7, sa = 8, yv = 10, uv = 11,
               s = 12 };
  const Side& src = c_.src;
  const Side& d = c_.dst;
  const int bytes = d.bitsPerPixel / 8;
  // Shared chroma per block position: the engine's block plan (YUV to RGB fetch flags).
  int rx[2][2], ry[2][2];
  {
    const ArmPlan plan = PlanRoutine(c_);
    for (int k = 0, at = 0; k < 4; ++k) {
      if (plan.fetch[k]) at = plan.order[k];
      const int dx = plan.order[k] & 1, dy = plan.order[k] >> 1;
      rx[dy][dx] = at & 1;
      ry[dy][dx] = at >> 1;
    }
  }
  ArmEmitLoadStore(kArmLdr, kDstRow, kSp, kDstPlanes, b_);
  ArmEmitLoadStore(kArmStr, kDstRow, kSp, kDstRowSlot, b_);
  ArmEmitLoadStore(kArmLdr, kY, kSp, kStartY, b_);
  ArmEmitLoadStore(kArmStr, kY, kSp, kPosYSlot, b_);
  BandExtent(col, colB, s, 1);
  ArmEmitLoadStore(kArmStr, colB, kSp, kXEndSlot, b_);
  ArmEmitDataProcImm(kArmMov, s, 0, 0, 0, b_);
  ArmEmitLoadStore(kArmStr, s, kSp, kCountSlot, b_);
  ArmEmitLoadStore(kArmLdr, pitch, kSp, kDstPitches, b_);

  const uint32_t rowLoop = g_.Label();
  for (int k = 0; k < 2; ++k) BlendRows(k);
  ArmEmitLoadStore(kArmLdr, x, kSp, kStartX, b_);
  ArmEmitLoadStore(kArmLdr, dst, kSp, kDstRowSlot, b_);
  const uint32_t loop = g_.BodyLabel();
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      // Luma at the pixel's own position, chroma at its block position's.
      BlendColumns(dx);
      from_ = ComponentSamples(0);
      BlendComponent(yv, RowSlot(dy, 0), RowSlot(dy, 1), RowSlot(dy, 2));
      if (src.grey) {
        ArmEmitDataProcImm(kArmMov, uv, 0, 128, 0, b_);
        ArmEmitDataProcImm(kArmMov, 0, 0, 128, 0, b_);
      } else {
        BlendColumns(rx[dy][dx], src.hsub);
        const int k = ry[dy][dx];
        from_ = ComponentSamples(1);
        BlendComponent(uv, RowSlot(k, 3), RowSlot(k, 4), RowSlot(k, 2));
        from_ = ComponentSamples(2);
        BlendComponent(0, RowSlot(k, 5), RowSlot(k, 6), RowSlot(k, 2));
      }
      // Red = Y + V words, green = Y + (U + V) << 16, blue = Y + U, each through the clamp
      // table into its field.
      TableWordAt(yv, yv, c_.yTable);
      TableWordAt(uv, uv, c_.uTable);
      TableWordAt(0, 0, c_.vTable);
      ArmEmitDataProcReg(kArmAdd, 2, yv, 0, b_);
      ArmEmitDataProcReg(kArmAdd, col, uv, 0, b_);
      ArmEmitDataProc(kArmAdd, col, yv, col, kLsl, 16, b_);
      ArmEmitDataProcReg(kArmAdd, colB, yv, uv, b_);
      const int sums[3] = {2, col, colB};
      for (int c = 0; c < 3; ++c) {
        ArmSetFlagsNext(kByte, b_);
        ArmEmitLoadStoreReg(kArmLdr, sums[c], kTable, sums[c], kLsr, c_.chanShift[c], b_);
        const int drop = (8 - d.bits[c]) - (c_.chanShift[c] - 20);
        ArmEmitAndConst(sums[c], sums[c],
                        (0xFFu << (8 - d.bits[c]) & 0xFF) >> (8 - d.bits[c] - drop), b_);
        nearest::ShiftInto(c ? kArmOrr : kArmMov, wx, c ? wx : 0, sums[c], d.low[c] - drop, b_);
      }
      // Pixel (dx, dy) of the block: along the routine row dx, across it dy.
      const int along = c_.swap ? 0 : (c_.mirrorX ? -bytes : bytes);
      const int across = c_.swap ? (c_.mirrorX ? -bytes : bytes) : 0;
      int at = dst;
      if ((c_.swap ? dx : dy) != 0) {
        ArmEmitDataProcReg(kArmAdd, s, dst, pitch, b_);
        at = s;
      }
      StoreAt(wx, at, dx * along + dy * across, sa);
    }
  }
  // The next block: two pixels along the routine row.
  if (c_.swap) {
    ArmEmitDataProc(kArmAdd, dst, dst, pitch, kLsl, 1, b_);
  } else {
    ArmEmitAddConst(dst, dst, c_.mirrorX ? -2 * bytes : 2 * bytes, b_);
  }
  NextBlock(loop);
  // The next block row: two routine rows further.
  ArmEmitLoadStore(kArmLdr, kDstRow, kSp, kDstRowSlot, b_);
  if (c_.swap) {
    ArmEmitAddConst(kDstRow, kDstRow, c_.mirrorX ? -2 * bytes : 2 * bytes, b_);
  } else {
    ArmEmitDataProc(kArmAdd, kDstRow, kDstRow, pitch, kLsl, 1, b_);
  }
  ArmEmitLoadStore(kArmStr, kDstRow, kSp, kDstRowSlot, b_);
  NextBlockRow(rowLoop, 2);
}

void QuadYuvRoutine::NextBlock(uint32_t loop) {
  ArmEmitAddConst(1, 1, int32_t(c_.stepX * 2u), b_);
  ArmEmitLoadStore(kArmLdr, 12, kSp, kXEndSlot, b_);
  ArmEmitDataProcReg(kArmCmp, 0, 1, 12, b_);
  ArmSetCondNext(kLt, b_);
  ArmEmitBranchTo(loop, b_);
}

void QuadYuvRoutine::NextBlockRow(uint32_t rowLoop, int rows) {
  ArmEmitLoadStore(kArmLdr, 12, kSp, kPosYSlot, b_);
  ArmEmitAddConst(12, 12, int32_t(c_.stepY * 2u), b_);
  ArmEmitLoadStore(kArmStr, 12, kSp, kPosYSlot, b_);
  ArmEmitLoadStore(kArmLdr, 10, kSp, kCountSlot, b_);
  ArmEmitDataProcImm(kArmAdd, 10, 10, uint32_t(rows), 0, b_);
  ArmEmitLoadStore(kArmStr, 10, kSp, kCountSlot, b_);
  ArmEmitLoadStore(kArmLdr, 12, kSp, kRows, b_);
  ArmEmitDataProcReg(kArmCmp, 0, 10, 12, b_);
  ArmSetCondNext(kCc, b_);
  ArmEmitBranchTo(rowLoop, b_);
}

void QuadYuvRoutine::BlendRow(int steps, int weightSlot) {
  enum : int { row = 5, below = 6, t = 10, s = 12 };
  ArmEmitLoadStore(kArmLdr, s, kSp, kPosYSlot, b_);
  ArmEmitAddConst(s, s, int32_t(c_.stepY * uint32_t(steps)), b_);
  nearest::ArmEmitClampRow(c_, s, t, b_);
  ArmEmitDataProc(kArmMov, row, 0, s, kAsr, 16, b_);
  ArmEmitDataProc(kArmSub, t, s, row, kLsl, 16, b_);
  ArmEmitLoadStore(kArmStr, t, kSp, weightSlot, b_);
  ArmEmitDataProcImm(kArmCmp, 0, t, 0, 0, b_);
  ArmSetCondNext(kNe, b_);
  ArmEmitDataProcImm(kArmAdd, below, row, 1, 0, b_);
  ArmSetCondNext(kEq, b_);
  ArmEmitDataProcReg(kArmMov, below, 0, row, b_);
  Inside(row, c_.src.height - 1);
  Inside(below, c_.src.height - 1);
}

void QuadYuvRoutine::ChromaRows(int vsub) {
  enum : int { row = 5, below = 6, t = 10, s = 12 };
  if (vsub > 1) ArmEmitDataProc(kArmMov, row, 0, row, kAsr, ArmLog2(vsub), b_);
  ArmEmitDataProcReg(kArmMov, below, 0, row, b_);
  ArmEmitLoadConst(s, uint32_t(c_.src.ChromaHeight() - 1), b_);
  ArmEmitDataProcImm(kArmCmp, 0, t, 0, 0, b_);
  ArmSetCondNext(kNe, b_);
  ArmEmitDataProcReg(kArmCmp, 0, below, s, b_);
  ArmSetCondNext(kLt, b_);
  ArmEmitDataProcImm(kArmAdd, below, below, 1, 0, b_);
}

void QuadYuvRoutine::BlendRows(int k) {
  enum : int { row = 5, below = 6, t = 10, s = 12, p = 0 };
  const Side& src = c_.src;
  BlendRow(k, RowSlot(k, 2));
  auto pointers = [&](const SourceSamples& at, int a, int b, int slotA, int slotB) {
    ArmEmitLoadStore(kArmLdr, p, kSp, kSrcPlanes + 4 * at.plane, b_);
    if (at.offset) ArmEmitAddConst(p, p, at.offset, b_);
    ArmEmitLoadStore(kArmLdr, 2, kSp, kSrcPitches + 4 * at.plane, b_);
    ArmEmitMultiply(kArmMla, 8, a, 2, p, b_);
    ArmEmitLoadStore(kArmStr, 8, kSp, slotA, b_);
    ArmEmitMultiply(kArmMla, 8, b, 2, p, b_);
    ArmEmitLoadStore(kArmStr, 8, kSp, slotB, b_);
  };
  pointers(ComponentSamples(0), row, below, RowSlot(k, 0), RowSlot(k, 1));
  if (src.grey) return;
  ChromaRows(src.vsub);
  pointers(ComponentSamples(1), row, below, RowSlot(k, 3), RowSlot(k, 4));
  pointers(ComponentSamples(2), row, below, RowSlot(k, 5), RowSlot(k, 6));
}

void QuadYuvRoutine::BlendColumns(int dx, int hsub) {
  enum : int { x = 1, col = 5, colB = 6, wx = 7, s = 12 };
  const Side& src = c_.src;
  ArmEmitAddConst(s, x, int32_t(c_.stepX * uint32_t(dx)), b_);
  ArmEmitDataProc(kArmMov, col, 0, s, kAsr, 16, b_);
  ArmEmitDataProc(kArmSub, wx, s, col, kLsl, 16, b_);
  nearest::ArmEmitSecondColumn(c_, col, colB, wx, s, b_);
  Inside(col, src.width - 1);
  Inside(colB, src.width - 1);
  if (hsub > 1) {
    ArmEmitDataProc(kArmMov, col, 0, col, kAsr, ArmLog2(hsub), b_);
    ArmEmitDataProc(kArmMov, colB, 0, colB, kAsr, ArmLog2(hsub), b_);
  }
}

void QuadYuvRoutine::BlendComponent(int rd, int above, int below, int weight) {
  ArmEmitLoadStore(kArmLdr, 0, kSp, above, b_);
  ArmEmitLoadStore(kArmLdr, 2, kSp, below, b_);
  BlendAt(rd, weight);
}

void QuadYuvRoutine::BlendAt(int rd, int weight) {
  enum : int { rA = 0, rB = 2, col = 5, colB = 6, wx = 7, sa = 8, sb = 9, s = 12 };
  LoadAt(sa, rA, col, s);
  LoadAt(sb, rA, colB, s);
  Lerp(rd, sa, sb, wx, s);
  LoadAt(sa, rB, col, s);
  LoadAt(sb, rB, colB, s);
  Lerp(sa, sa, sb, wx, s);
  ArmEmitLoadStore(kArmLdr, s, kSp, weight, b_);
  Lerp(rd, rd, sa, s, sb);
}

void QuadYuvRoutine::TableWordAt(int rd, int idx, int offset) {
  ArmEmitDataProc(kArmAdd, rd, kTable, idx, kLsl, 2, b_);
  if (offset & ~0xFFF) ArmEmitAddConst(rd, rd, offset & ~0xFFF, b_);
  ArmEmitLoadStore(kArmLdr, rd, rd, offset & 0xFFF, b_);
}

void QuadYuvRoutine::StoreAt(int px, int at, int offset, int temp) {
  const int bytes = c_.dst.bitsPerPixel / 8;
  if (bytes == 2) {
    ArmSetFlagsNext(kHalf, b_);
    ArmEmitLoadStore(kArmStr, px, at, offset, b_);
    return;
  }
  for (int k = 0; k < bytes; ++k) {
    if (k) ArmEmitDataProc(kArmMov, temp, 0, px, kLsr, 8 * k, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmStr, k ? temp : px, at, offset + k, b_);
  }
}

void QuadYuvRoutine::Inside(int reg, int most) {
  ArmEmitDataProcImm(kArmCmp, 0, reg, 0, 0, b_);
  ArmSetCondNext(kLt, b_);
  ArmEmitDataProcImm(kArmMov, reg, 0, 0, 0, b_);
  ArmEmitLoadConst(kScratch, uint32_t(most), b_);
  ArmEmitDataProcReg(kArmCmp, 0, reg, kScratch, b_);
  ArmSetCondNext(kGt, b_);
  ArmEmitDataProcReg(kArmMov, reg, 0, kScratch, b_);
}

void QuadYuvRoutine::Lerp(int rd, int a, int b, int w, int temp) {
  ArmEmitDataProcReg(kArmSub, b, b, a, b_);
  ArmEmitMultiply(kArmMul, temp, b, w, 0, b_);
  ArmEmitDataProc(kArmAdd, rd, a, temp, kAsr, 16, b_);
}

void QuadYuvRoutine::LoadAt(int rd, int row, int col, int temp) {
  if (from_.exchange) {
    ArmEmitDataProcImm(kArmEor, temp, col, 1, 0, b_);
    col = temp;
  } else if (from_.triple) {
    ArmEmitDataProc(kArmAdd, temp, col, col, kLsl, 1, b_);
    col = temp;
  }
  ArmSetFlagsNext(kByte, b_);
  ArmEmitLoadStoreReg(kArmLdr, rd, row, col, kLsl, from_.shift, b_);
}

void QuadYuvRoutine::RgbBlend(int p) {
  enum : int { rA = 0, rB = 2, col = 5, colB = 6, wx = 7, a = 8, b = 9, c = 10, d = 11, s = 12,
               third = 14 };
  const Side& src = c_.src;
  const int bytes = src.bitsPerPixel / 8;
  ArmEmitLoadStore(kArmLdr, rA, kSp, kRowASlot, b_);
  ArmEmitLoadStore(kArmLdr, rB, kSp, kRowBSlot, b_);
  nearest::ArmEmitRgbPixelAt(a, rA, col, s, third, bytes, b_);
  nearest::ArmEmitRgbPixelAt(b, rA, colB, s, third, bytes, b_);
  nearest::ArmEmitRgbPixelAt(c, rB, col, s, third, bytes, b_);
  nearest::ArmEmitRgbPixelAt(d, rB, colB, s, third, bytes, b_);
  const int results[3] = {rA, rB, third};
  auto field = [&](int rd, int word, int k) {
    ArmEmitAndConst(rd, word, src.mask[k], b_);
    nearest::ShiftInto(kArmMov, rd, 0, rd, (8 - src.bits[k]) - src.low[k], b_);
  };
  for (int k = 0; k < 3; ++k) {
    const int r = results[k];
    field(col, a, k);
    field(colB, b, k);
    Lerp(r, col, colB, wx, s);
    field(col, c, k);
    field(colB, d, k);
    Lerp(col, col, colB, wx, s);
    ArmEmitLoadStore(kArmLdr, s, kSp, kWySlot, b_);
    Lerp(r, r, col, s, colB);
  }
  const Side& dst = c_.dst;
  if (dst.rgb) {
    // Each component's top bits into its field.
    for (int k = 0; k < 3; ++k) {
      ArmEmitAndConst(results[k], results[k], (0xFFu << (8 - dst.bits[k])) & 0xFF, b_);
      nearest::ShiftInto(k ? kArmOrr : kArmMov, d, k ? d : 0, results[k],
                         dst.low[k] - (8 - dst.bits[k]), b_);
    }
    return;
  }
  // The destination's planes hold Y, then U and V in their order.
  const int component = p == 0 ? 0 : (p == 1) != dst.crossed ? 1 : 2;
  nearest::ArmEmitYuvSum(dst.matrix, component, d, rA, rB, third, s, b_);
}

void QuadYuvRoutine::StorePixel(int px, int at, int temp) {
  const int bytes = c_.dst.bitsPerPixel / 8;
  for (int k = 0; k + 1 < bytes && bytes != 2; ++k) {
    ArmEmitDataProc(kArmMov, temp, 0, px, kLsr, 8 * (k + 1), b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmStr, temp, at, k + 1, b_);
  }
  ArmSetFlagsNext((bytes == 2 ? kHalf : kByte) | kPostIndex, b_);
  if (c_.swap)
    ArmEmitLoadStoreReg(kArmStr, px, at, kDstPitch, kLsl, 0, b_);
  else
    ArmEmitLoadStore(kArmStr, px, at, c_.mirrorX ? -bytes : bytes, b_);
}

void QuadYuvRoutine::Blended(int p, const PlaneWalk& w, const BlockSources& from, bool levels, bool chroma) {
  ArmEmitLoadStore(kArmStr, kXEnd, kSp, kXEndSlot, b_);
  ArmEmitLoadStore(kArmStr, kY, kSp, kPosYSlot, b_);
  ArmEmitLoadStore(kArmStr, kRow, kSp, kCountSlot, b_);
  ArmEmitLoadStore(kArmStr, kDstRow, kSp, kDstRowSlot, b_);
  ArmEmitLoadStore(kArmStr, kPlane, kSp, kPlaneSlot, b_);
  if (!c_.dst.packed422 || chroma) {
    BlendedLoops(p, w, from, levels, chroma, -1);
    return;
  }
  FirstColumnParity();
  BlendedLoops(p, w, from, levels, chroma, 0);
  Ahead(kAl, 1);
  Mark(0);
  BlendedLoops(p, w, from, levels, chroma, 1);
  Mark(1);
}

void QuadYuvRoutine::BlendedLoops(int p, const PlaneWalk& w, const BlockSources& from, bool levels,
                  bool chroma, int odd) {
  enum : int { rA = 0, x = 1, rB = 2, dst = 3, col = 5, colB = 6, wx = 7, sa = 8, sb = 9,
               t = 10, out = 11, s = 12 };
  const Side& src = c_.src;
  const int sh = src.rgb ? 1 : w.srcAcross, sv = src.rgb ? 1 : w.srcDown;
  const int pitchSlot = kSrcPitches + 4 * from_.plane;
  int at[2] = {};
  if (odd >= 0) PairBytes(odd, at);
  const int dir = c_.mirrorX ? -1 : 1;
  // Stores routine pixel dx of the block at dst.
  auto store = [&](int dx) {
    if (c_.dst.rgb) {
      StorePixel(out, dst, t);
    } else if (odd >= 0 && !c_.swap) {
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStore(kArmStr, out, dst, at[dx], b_);
    } else {
      ArmEmitStoreAlong(c_, out, dst, kDstPitch, b_, to_.stride);
    }
  };
  const uint32_t rowLoop = g_.Label();
  for (int dy = 0; dy < 2; dy += w.down) {
    // The block row's source rows at the y position of the row its samples read.
    BlendRow(from.y[dy][0], kWySlot);
    if (chroma && !src.rgb) ChromaRows(sv);
    ArmEmitLoadStore(kArmLdr, s, kSp, kPlaneSlot, b_);
    ArmEmitLoadStore(kArmLdr, t, kSp, pitchSlot, b_);
    ArmEmitMultiply(kArmMla, rA, col, t, s, b_);
    ArmEmitMultiply(kArmMla, rB, colB, t, s, b_);
    if (src.rgb) {
      ArmEmitLoadStore(kArmStr, rA, kSp, kRowASlot, b_);
      ArmEmitLoadStore(kArmStr, rB, kSp, kRowBSlot, b_);
    }
    ArmEmitLoadStore(kArmLdr, x, kSp, kStartX, b_);
    ArmEmitLoadStore(kArmLdr, dst, kSp, kDstRowSlot, b_);
    if (odd >= 0 && c_.swap) ArmEmitAddConst(dst, dst, at[dy], b_);

    const uint32_t loop = g_.BodyLabel();
    for (int dx = 0; dx < 2; dx += w.across) {
      BlendColumns(from.x[dy][dx], sh);
      if (src.rgb) {
        RgbBlend(p);
        store(dx);
        continue;
      }
      BlendAt(out, kWySlot);
      if (levels) {
        ArmSetFlagsNext(kByte, b_);
        ArmEmitLoadStoreReg(kArmLdr, out, kTable, out, kLsl, 0, b_);
      }
      store(dx);
    }
    if (odd >= 0 && !c_.swap) ArmEmitAddConst(dst, dst, 4 * dir, b_);
    NextBlock(loop);
    // Swapped over a packed destination, the block row's two columns share a pair.
    ArmEmitLoadStore(kArmLdr, kDstRow, kSp, kDstRowSlot, b_);
    if (odd < 0 || !c_.swap) {
      NextDstRow();
    } else if (dy == 1) {
      ArmEmitAddConst(kDstRow, kDstRow, 4 * dir, b_);
    }
    ArmEmitLoadStore(kArmStr, kDstRow, kSp, kDstRowSlot, b_);
  }
  // Written rows of the plane: one a block row where it is halved down the routine rows.
  NextBlockRow(rowLoop, 2 / w.down);
}

}  // namespace display::plane_loops
