// Macroblock passes of data-partitioned MPEG-4 VOPs: the partitions of a packet are read
// into the macroblock records, then each macroblock's texture is read and the macroblock
// written with its partitions joined, its AC prediction applied to the levels and its DC
// differential unchanged (the output predicts DC by the same rule from the same values).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/m4vconv/internal/passes.h"

namespace m4vconv {
namespace {

constexpr int kDquant[4] = {-1, -2, 1, 2};
constexpr uint32_t kDcMarker = 0x6B001;      // 19 bits, after the I-VOP's first partition
constexpr uint32_t kMotionMarker = 0x1F001;  // 17 bits, after the P-VOP's first partition

uint32_t ChangeQuantiser(BitReader& r, uint32_t q) {
  const int next = int(q) + kDquant[r.GetBits(2)];
  return uint32_t(next < 1 ? 1 : (next > 31 ? 31 : next));
}

bool ReadDcDifferentials(BitReader& r, MbRecord& mb) {
  for (int b = 0; b < 6; ++b) {
    int32_t value = 0;
    if (!ReadDcDifferential(r, b < 4, &value)) return false;
    mb.intra.dcDifferential[b] = int16_t(value);
  }
  return true;
}

// A neighbour's level scaled to the current quantiser, rounded half away from zero.
int16_t ScaleLevel(int level, uint32_t from, uint32_t to) {
  if (from == to || to == 0) return int16_t(level);
  const int product = level * int(from), half = int(to) / 2;
  return int16_t(product > 0 ? (product + half) / int(to) : (product - half) / int(to));
}

// Reads block b's events into its levels. With `copyable` (the events mean the same in the
// output) their place in the input is kept for the writer to copy.
bool ReadBlock(ConvEngine* e, int b, bool intra, const uint8_t* scan, int first, bool copyable) {
  BitReader& r = e->reader;
  const int64_t from = r.BitPosition();
  if (!ReadMpeg4Block(r, intra, scan, first, e->blocks + 64 * b, &e->blockPlaces[b])) return false;
  if (copyable) KeepBlockBits(e, b, from);
  return true;
}

// A copyable intra block whose levels nothing reads: only its place in the input is kept.
// Where that place cannot be kept the block is read as ReadBlock reads it.
bool PassBlock(ConvEngine* e, int b, int first) {
  BitReader& r = e->reader;
  const BitReader start = r;
  const int64_t from = r.BitPosition();
  if (PassIntraEvents(r, first)) {
    KeepBlockBits(e, b, from);
    if (e->blockBits[b]) return true;
  }
  r = start;
  std::memset(e->blocks + 64 * b, 0, 64 * sizeof(int16_t));
  return ReadBlock(e, b, true, m4v::kScanZigzag, first, true);
}

// Reads the texture of an intra macroblock and rebuilds its levels; differential receives
// the six DC differentials as the input coded them. With `levelsUnused` (no macroblock of
// the packet predicts AC levels, and prediction never reaches outside the packet) a block
// copied as it stands is passed over, its levels left at zero, and no prediction is made.
// The blocks are cleared here, and only where levels are read into them.
bool DecodeDpIntraMb(ConvEngine* e, uint32_t index, int32_t differential[6], bool levelsUnused) {
  const MbRecord& mb = e->mbs[index];
  const uint32_t q = mb.quantiser;
  const bool dcInPartition = q < e->intraDcThreshold;
  if (levelsUnused && dcInPartition) {
    ResetBlocks(e);
    // Nothing in the packet predicts from the rebuilt DCs or levels, and the differentials go
    // out as the input coded them: the neighbours are not looked at, and the blocks are
    // passed over on one window where it holds them, as PassBlock passes them.
    BitReader& r = e->reader;
    BitWindow w;
    bool windowed = w.Start(r);
    for (int b = 0; b < 6; ++b) {
      differential[b] = mb.intra.dcDifferential[b];
      if (!(mb.cbp & (32u >> b))) continue;
      if (windowed && w.TopUp()) {
        const uint64_t from = w.Position();
        int pos = 1;
        if (PassIntraEventsOnWindow(w, &pos) == kSpanDone) {
          e->blockBitsFrom[b] = from;
          e->blockBits[b] = uint32_t(w.Position() - from);
          continue;
        }
        r.SetPosition(from);
        windowed = false;
      } else if (windowed) {
        r.SetPosition(w.Position());
        windowed = false;
      }
      if (!PassBlock(e, b, 1)) return false;
    }
    if (windowed) r.SetPosition(w.Position());
    return true;
  }
  ClearBlocks(e);
  if (levelsUnused) {
    // As above, the blocks read one by one.
    for (int b = 0; b < 6; ++b) {
      int16_t* block = e->blocks + 64 * b;
      if ((mb.cbp & (32u >> b)) && !(dcInPartition ? PassBlock(e, b, 1) : ReadBlock(e, b, true, m4v::kScanZigzag, 0, false)))
        return false;
      differential[b] = dcInPartition ? mb.intra.dcDifferential[b] : block[0];
      block[0] = 0;
    }
    return true;
  }
  const MbNeighbours around = NeighbourMacroblocks(e, index);
  for (int b = 0; b < 6; ++b) {
    const int32_t scaler = int32_t(b < 4 ? LumaDcScaler(q) : ChromaDcScaler(q));
    const BlockNeighbours n = Neighbours(e, around, index, b);
    const int32_t left = n.left ? n.left->dc : 1024, aboveLeft = n.aboveLeft ? n.aboveLeft->dc : 1024;
    const int32_t above = n.above ? n.above->dc : 1024;
    const bool fromAbove = std::abs(left - aboveLeft) < std::abs(aboveLeft - above);
    const int32_t prediction = ((fromAbove ? above : left) + scaler / 2) / scaler;
    const uint8_t* scan = !mb.intra.acPredFlag ? m4v::kScanZigzag
                                         : (fromAbove ? m4v::kScanAlternateHorizontal : m4v::kScanAlternateVertical);
    int16_t* block = e->blocks + 64 * b;
    const bool copyable = !mb.intra.acPredFlag && dcInPartition;
    if ((mb.cbp & (32u >> b)) && !ReadBlock(e, b, true, scan, dcInPartition ? 1 : 0, copyable)) return false;
    differential[b] = dcInPartition ? mb.intra.dcDifferential[b] : block[0];
    block[0] = 0;
    int32_t dc = (prediction + differential[b]) * scaler;
    dc = dc < 0 ? 0 : (dc > 2047 ? 2047 : dc);
    if (mb.intra.acPredFlag) {
      if (fromAbove && n.above) {
        for (int i = 1; i < 8; ++i) block[i] = int16_t(block[i] + ScaleLevel(n.above->row[i - 1], n.aboveQuantiser, q));
        e->blockPlaces[b] |= Lookups().rowPlaces;
      } else if (!fromAbove && n.left) {
        for (int i = 1; i < 8; ++i)
          block[8 * i] = int16_t(block[8 * i] + ScaleLevel(n.left->column[i - 1], n.leftQuantiser, q));
        e->blockPlaces[b] |= Lookups().columnPlaces;
      }
    }
    StorePredictor(e, index, b, dc, block);
  }
  return true;
}

// Third partition: each macroblock's texture, then the macroblock is written. `levelsUnused`:
// no macroblock of the packet predicts AC levels.
void ConvertTextures(ConvEngine* e, uint32_t first, uint32_t count, bool levelsUnused) {
  if (e->vol.reversibleVlc) return;  // reversible texture codes are not converted
  // Inter textures are walked on a window kept from one macroblock to the next; the reader
  // takes over for intra macroblocks and wherever the walk on the window stops short.
  BitReader& r = e->reader;
  BitWindow w;
  bool windowed = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t index = first + i;
    const MbRecord& mb = e->mbs[index];
    if (mb.type == kMbNotCoded && e->codingType == 1) {
      // Its one bit, as WriteMacroblock writes it.
      e->writer.PutBit(1);
    } else if (IsIntra(mb.type)) {
      if (windowed) r.SetPosition(w.Position());
      windowed = false;
      int32_t differential[6];
      if (!DecodeDpIntraMb(e, index, differential, levelsUnused)) return;
      WriteMacroblock(e, mb, TakeQuantiserChange(e, mb), differential);
    } else if (const int blocks = mb.type == kMbNotCoded ? 0 : CodedBlocks(mb.cbp)) {
      if (!windowed) windowed = w.Start(r);
      const uint64_t from = windowed ? w.Position() : 0;
      if (windowed && PassInterTextureOnWindow(w, blocks, true)) {
        // The writer takes the texture whole and looks at no block of it.
        e->textureBitsFrom = from;
        e->textureBits = uint32_t(w.Position() - from);
      } else {
        if (windowed) r.SetPosition(from);
        windowed = false;
        ResetBlocks(e);
        if (!ReadInterTexture(e, mb.cbp, false)) return;
      }
      WriteMacroblock(e, mb, TakeQuantiserChange(e, mb), nullptr);
    } else {
      ResetBlocks(e);
      WriteMacroblock(e, mb, TakeQuantiserChange(e, mb), nullptr);
    }
    e->mbIndex = index + 1;
  }
  if (windowed) r.SetPosition(w.Position());
}

}  // namespace

void DpIntraPass(ConvEngine* e) {
  BitReader& r = e->reader;
  const uint32_t first = e->mbIndex;
  uint32_t count = 0, q = e->quantiser;
  // First partition: types, chroma patterns, quantisers and DC differentials.
  while (first + count < e->mbCount && r.PeekLong(19) != kDcMarker) {
    if (r.Exhausted()) return;
    // Built in place: a copy of a record just built from narrow stores waits for them.
    MbRecord& mb = e->mbs[first + count];
    mb = MbRecord{};
    uint32_t type = 0, cbpc = 0;
    if (!ReadIntraMcbpc(r, &type, &cbpc)) return;
    mb.type = uint8_t(type);
    mb.cbp = uint8_t(cbpc);
    if (mb.type == kMbIntraQ) q = ChangeQuantiser(r, q);
    mb.quantiser = uint16_t(q);
    if (q < e->intraDcThreshold && !ReadDcDifferentials(r, mb)) return;
    MarkMacroblock(e, first + count, mb);
    ++count;
  }
  if (r.PeekLong(19) != kDcMarker) return;
  r.SkipLong(19);
  // Second partition: AC prediction flags and luma patterns.
  uint32_t acPredicted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    MbRecord& mb = e->mbs[first + i];
    mb.intra.acPredFlag = uint8_t(r.GetBits(1));
    acPredicted |= mb.intra.acPredFlag;
    uint32_t cbpy = 0;
    if (!ReadCbpy(r, true, &cbpy)) return;
    mb.cbp = uint8_t(mb.cbp | cbpy << 2);
  }
  ConvertTextures(e, first, count, !acPredicted);
}

// A vector difference with its residual at the front of a window holding at least 19 bits:
// the bits it takes, as ReadMvd reads it, or 0 for no code.
inline int MvdOnWindow(uint64_t window, const VlcLookup& mvd, uint32_t fcode, int16_t* value) {
  const VlcEntry code = PeekVlcWindow(window, mvd);
  if (code.kind != kVlcSymbol) return 0;
  const int motion = int(code.value) - 32;
  if (motion == 0 || fcode <= 1) {
    *value = int16_t(motion);
    return code.length;
  }
  const int shift = int(fcode) - 1;
  const int residual = int(window << code.length >> (64 - shift));
  const int magnitude = (((motion < 0 ? -motion : motion) - 1) << shift) + residual + 1;
  *value = int16_t(motion < 0 ? -magnitude : magnitude);
  return code.length + shift;
}

// The first partition's records on a window while eight bytes of input lie ahead of each:
// from `count` on, those that hold no stuffing and one vector or none, each as the loop in
// DpInterPass reads it. Stops, leaving the reader at the first record it did not take, for
// that loop to go on from there.
uint32_t DpMotionOnWindow(ConvEngine* e, uint32_t first, uint32_t count) {
  BitReader& r = e->reader;
  BitWindow w;
  if (!w.Start(r)) return count;
  const VlcLookup& mcbpc = Lookups().mcbpcInter;
  const VlcLookup& mvd = Lookups().mvd;
  const uint32_t fcode = e->fcodeForward;
  // A record takes at most 1 + 9 + 2 x (13 + 6) bits: a top-up's 56 hold it.
  while (first + count < e->mbCount && w.TopUp()) {
    const uint64_t bits = w.buffer;
    if (bits >> 54 == 1 || bits >> 47 == kMotionMarker) break;  // stuffing, or the partition's end
    if (bits >> 63) {
      // A run of not-coded macroblocks, a 1 each. The motion marker opens with five ones and
      // goes on with eleven zeros and a one: where those follow the ones, the last five are
      // the marker's. The window holds 56 bits, so a longer run is taken in parts.
      const uint32_t ones = uint32_t(__builtin_clzll(~bits | 0xFF));
      uint32_t run = ones > 44 ? 39 : (ones >= 5 && (bits << ones >> 52) == 1 ? ones - 5 : ones);
      run = std::min(run, e->mbCount - first - count);
      for (uint32_t k = 0; k < run; ++k) {
        MbRecord& mb = e->mbs[first + count + k];
        mb = MbRecord{};
        mb.type = kMbNotCoded;
        MarkMacroblock(e, first + count + k, mb);
      }
      w.Skip(int(run));
      count += run;
      continue;
    }
    MbRecord& mb = e->mbs[first + count];
    mb = MbRecord{};
    const VlcEntry c = PeekVlcWindow(bits << 1, mcbpc);
    if (c.kind != kVlcSymbol || c.value == m4v::kMcbpcInterStuffing) break;
    mb.type = uint8_t(c.value / 4);
    mb.cbp = uint8_t(c.value & 3);
    int used = 1 + c.length;
    if (mb.type == kMbInter4v) break;
    if (!IsIntra(mb.type)) {
      const int x = MvdOnWindow(bits << used, mvd, fcode, &mb.motion[0][0]);
      if (!x) break;
      used += x;
      const int y = MvdOnWindow(bits << used, mvd, fcode, &mb.motion[0][1]);
      if (!y) break;
      used += y;
    }
    w.Skip(used);
    MarkMacroblock(e, first + count, mb);
    ++count;
  }
  r.SetPosition(w.Position());
  return count;
}

void DpInterPass(ConvEngine* e) {
  BitReader& r = e->reader;
  const uint32_t first = e->mbIndex;
  // First partition: not_coded, types, chroma patterns and vector differences.
  uint32_t count = DpMotionOnWindow(e, first, 0);
  while (first + count < e->mbCount) {
    while (r.PeekLong(10) == 1 && !r.Exhausted()) r.GetBits(10);
    if (r.PeekLong(17) == kMotionMarker || r.Exhausted()) break;
    // Built in place: a copy of a record just built from narrow stores waits for them.
    MbRecord& mb = e->mbs[first + count];
    mb = MbRecord{};
    if (r.GetBits(1)) {
      mb.type = kMbNotCoded;
    } else {
      uint32_t type = 0, cbpc = 0;
      if (!ReadInterMcbpc(r, &type, &cbpc)) return;
      mb.type = uint8_t(type);
      mb.cbp = uint8_t(cbpc);
      if (!IsIntra(mb.type)) {
        const int pairs = mb.type == kMbInter4v ? 4 : 1;
        for (int i = 0; i < pairs; ++i)
          if (!ReadMvd(r, e->fcodeForward, &mb.motion[i][0]) || !ReadMvd(r, e->fcodeForward, &mb.motion[i][1]))
            return;
      }
    }
    MarkMacroblock(e, first + count, mb);
    ++count;
  }
  if (r.PeekLong(17) != kMotionMarker) return;
  r.SkipLong(17);
  // Second partition: AC prediction flags, luma patterns, quantiser changes, intra DCs.
  uint32_t q = e->quantiser, acPredicted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    MbRecord& mb = e->mbs[first + i];
    mb.quantiser = uint16_t(q);
    if (mb.type == kMbNotCoded) continue;
    const bool intra = IsIntra(mb.type);
    if (intra) {
      mb.intra.acPredFlag = uint8_t(r.GetBits(1));
      acPredicted |= mb.intra.acPredFlag;
    }
    uint32_t cbpy = 0;
    if (!ReadCbpy(r, intra, &cbpy)) return;
    mb.cbp = uint8_t(mb.cbp | cbpy << 2);
    if (mb.type == kMbInterQ || mb.type == kMbIntraQ) q = ChangeQuantiser(r, q);
    mb.quantiser = uint16_t(q);
    if (intra && q < e->intraDcThreshold && !ReadDcDifferentials(r, mb)) return;
  }
  ConvertTextures(e, first, count, !acPredicted);
}

}  // namespace m4vconv
