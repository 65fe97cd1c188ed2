#include "display/codegen/generate.h"

#include <mutex>

namespace display {

int ArmGenerateTogether(const ArmEmission* emissions, int n, ArmRoutine* out, MCodeBlock** block,
                        const ArmCodeMemory& memory, const ArmPassHook& hook) {
  *block = nullptr;
  for (int k = 0; k < n; ++k) out[k] = {};
  std::vector<ArmGen> measures(static_cast<size_t>(n));
  size_t words = 0;
  for (int k = 0; k < n; ++k) {
    emissions[k].emit(measures[k]);
    words += measures[k].buf.count;
  }
  const size_t bytes = words * 4;
  MCodeBlock* held = memory.alloc(bytes);
  if (!held) return -1;
  void* base = memory.protect(held, bytes);
  if (!base) {
    memory.release(held);
    return -2;
  }
  uint32_t* at = static_cast<uint32_t*>(base);
  for (int k = 0; k < n; ++k) {
    // Branches and table addresses are relative, so each routine is written from its own
    // first word as though it began the block.
    ArmGen write;
    write.pass = 1;
    write.measured = measures[k].buf.count;
    write.buf.write = at;
    emissions[k].emit(write);
    if (hook) {
      hook(measures[k]);
      hook(write);
    }
    // A table out of reach would leave every later word one place early: refuse the routine.
    if (write.failed || write.buf.count != measures[k].buf.count) {
      memory.release(held);
      for (int j = 0; j < n; ++j) out[j] = {};
      return -1;
    }
    out[k] = {nullptr, at, write.buf.count};
    at += write.buf.count;
  }
  memory.sync(held, bytes);
  *block = held;
  return 0;
}

int ArmGenerate(const std::function<void(ArmGen&)>& emit, ArmRoutine* out,
                const ArmCodeMemory& memory, const ArmPassHook& hook) {
  const ArmEmission one{emit};
  MCodeBlock* block = nullptr;
  const int rc = ArmGenerateTogether(&one, 1, out, &block, memory, hook);
  out->block = block;
  return rc;
}

namespace {

struct Pool {
  static constexpr size_t kPage = 4096, kLargest = 65536;
  std::mutex lock;
  MCodeBlock* kept[8] = {};

  MCodeBlock* Take(size_t bytes) {
    {
      std::lock_guard<std::mutex> hold(lock);
      MCodeBlock** best = nullptr;
      for (MCodeBlock*& b : kept)
        if (b && b->size >= bytes && (!best || b->size < (*best)->size)) best = &b;
      if (best) {
        MCodeBlock* b = *best;
        *best = nullptr;
        return b;
      }
    }
    // Whole pages, so that a block serves the next routines of other sizes too.
    return MVirtualAlloc((bytes + kPage - 1) / kPage * kPage);
  }
  void Give(MCodeBlock* block) {
    if (!block) return;
    if (block->size <= kLargest) {
      std::lock_guard<std::mutex> hold(lock);
      for (MCodeBlock*& b : kept) {
        if (!b) {
          b = block;
          return;
        }
      }
    }
    MVirtualFree(block);
  }
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // lives as long as the code it hands out
  return *pool;
}

}  // namespace

ArmCodeMemory ArmPooledMemory() {
  ArmCodeMemory m;
  m.alloc = [](size_t bytes) { return ThePool().Take(bytes); };
  m.release = [](MCodeBlock* block) { ThePool().Give(block); };
  return m;
}

void ArmReleasePooled(ArmRoutine* routine) {
  ThePool().Give(routine->block);
  *routine = {};
}

ArmFrame ArmLayoutFrame(uint32_t src, uint32_t dst) {
  ArmFrame f;
  f.srcOptions = src;
  f.dstOptions = dst;
  int at = 0;
  auto take = [&](int words) {
    const int slot = at;
    at += 4 * words;
    return slot;
  };
  if (src & kStepping) {
    f.row = take(1);
    f.posX = take(1);
    f.posY = take(1);
    f.work = take(4);
  } else {
    f.rowBytes = take(1);
    f.rowEnd = take(1);
    f.planeEnd = take(1);
  }
  if (src & kKeepPlanes) f.srcPlanes = take(3);
  if (src & kKeepPitches) f.srcPitches = take(3);
  if (dst & kKeepPlanes) f.dstPlanes = take(3);
  if (dst & kKeepPitches) {
    f.dstPitches = take(3);
    f.dstSkips = take(3);
  }
  if (dst & kKeepRect) {
    f.rect = take(4);
    f.rectWork = take(1);
  }
  f.size = at;
  return f;
}

namespace {
constexpr uint32_t kSaved = 0x0FF8;  // r3-r11
uint32_t Range(int first, int last) {
  return ((2u << last) - 1) & ~((1u << first) - 1);
}
}  // namespace

void ArmEmitFrameEntry(const ArmFrame& f, ArmCodeBuffer* b) {
  ArmSetFlagsNext(kBlockStack | kWriteBack16, b);
  ArmEmitBlockTransfer(kArmStm, kSp, kSaved | 1u << kLr, b);
  ArmEmitMinusConst(kSp, kSp, f.size, b);
  ArmSetFlagsNext(kBlockIa, b);
  ArmEmitBlockTransfer(kArmLdm, 0, Range(6, 9), b);
  if (f.row >= 0) ArmEmitLoadStore(kArmStr, 7, kSp, f.row, b);
  if (f.rect >= 0) {
    ArmEmitAddConst(12, kSp, f.rect, b);
    ArmSetFlagsNext(kBlockIa, b);
    ArmEmitBlockTransfer(kArmStm, 12, Range(6, 9), b);
  }
  ArmEmitDataProcReg(kArmSub, kLr, 8, 6, b);
}

namespace {
// One side's pitches (from the array at `pitchArg` into pitchReg..) and plane pointers (from
// `pointerArg` into pointerReg..), stored into their slots when the frame has them.
void LoadSide(int planes, int pitchArg, int pitchReg, int pointerArg, int pointerReg, int pitchSlot,
              int planeSlot, ArmCodeBuffer* b) {
  if (planes == 1) {
    ArmEmitLoadStore(kArmLdr, pitchReg, pitchArg, 0, b);
    ArmEmitLoadStore(kArmLdr, pointerReg, pointerArg, 0, b);
  } else {
    ArmSetFlagsNext(kBlockIa, b);
    ArmEmitBlockTransfer(kArmLdm, pitchArg, Range(pitchReg, pitchReg + 2), b);
    ArmSetFlagsNext(kBlockIa, b);
    ArmEmitBlockTransfer(kArmLdm, pointerArg, Range(pointerReg, pointerReg + 2), b);
  }
  for (int p = 0; pitchSlot >= 0 && p < planes; ++p)
    ArmEmitLoadStore(kArmStr, pitchReg + p, kSp, pitchSlot + 4 * p, b);
  for (int p = 0; planeSlot >= 0 && p < planes; ++p)
    ArmEmitLoadStore(kArmStr, pointerReg + p, kSp, planeSlot + 4 * p, b);
}
}  // namespace

void ArmEmitLoadSides(const ArmFrame& f, int dstPlanes, int srcPlanes, ArmCodeBuffer* b) {
  LoadSide(dstPlanes, 1, 9, 3, 3, f.dstPitches, f.dstPlanes, b);
  // The fifth argument lies above the ten saved registers and the frame.
  ArmEmitLoadStore(kArmLdr, 12, kSp, f.size + 40, b);
  LoadSide(srcPlanes, 2, 6, 12, 0, f.srcPitches, f.srcPlanes, b);
}

void ArmEmitPreloadWalk(ArmGen& g, int at, int end) {
  const uint32_t loop = g.Label();
  ArmEmitLoadStore(kArmPld, 0, at, 32, &g.buf);
  ArmEmitLoadStore(kArmPld, 0, at, 64, &g.buf);
  ArmEmitDataProcImm(kArmAdd, at, at, 64, 0, &g.buf);
  ArmEmitDataProcReg(kArmCmp, 0, at, end, &g.buf);
  ArmSetCondNext(kCc, &g.buf);
  ArmEmitBranchTo(loop, &g.buf);
}

void ArmEmitFrameExit(const ArmFrame& f, ArmCodeBuffer* b) {
  ArmEmitAddConst(kSp, kSp, f.size, b);
  ArmSetFlagsNext(kBlockStack | kWriteBack16, b);
  ArmEmitBlockTransfer(kArmLdm, kSp, kSaved | 1u << kPc, b);
}

}  // namespace display
