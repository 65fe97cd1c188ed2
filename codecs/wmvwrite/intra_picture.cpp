#include "codecs/wmvwrite/intra_picture.h"

#include <cstdlib>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvwrite/block_coder.h"

namespace wmvwrite {
namespace {

// Where block k (0..5) of macroblock (mbx, mby) lies: plane, and block column and row in it.
struct BlockPlace {
  int plane, x, y;
};
BlockPlace PlaceOf(int k, int mbx, int mby) {
  if (k < 4) return {0, 2 * mbx + (k & 1), 2 * mby + (k >> 1)};
  return {k - 3, mbx, mby};
}

int PredictedAcCost(const IntraBlock& b) {
  int cost = 0;
  for (int i = 1; i < 64; ++i) cost += std::abs(b.sent[i]);
  return cost;
}

void DropAcPrediction(IntraBlock& b) {
  b.acCoded = false;
  for (int i = 1; i < 64; ++i) {
    b.sent[i] = b.levels[i];
    b.acCoded |= b.levels[i] != 0;
  }
}

const uint8_t* ScanOf(const IntraBlock& b, bool acpred) {
  if (!acpred) return wmv::kScanIntraNormal;
  return b.direction == kFromAbove ? wmv::kScanIntraFromAbove : wmv::kScanIntraFromLeft;
}

}  // namespace

std::vector<IntraMacroblock> CodeIntraPicture(const Frame& src, const Quantiser& q, Frame* recon,
                                              std::mt19937* draw) {
  const bool overlap = recon->Overlapped();
  const int defaultDc = DefaultDcPredictor(q, overlap);
  IntraPredictors predictors[3] = {
      IntraPredictors(2 * src.mbWide, 2 * src.mbHigh, defaultDc),
      IntraPredictors(src.mbWide, src.mbHigh, defaultDc),
      IntraPredictors(src.mbWide, src.mbHigh, defaultDc),
  };
  std::vector<IntraMacroblock> mbs(size_t(src.mbWide) * src.mbHigh);
  for (int mby = 0; mby < src.mbHigh; ++mby)
    for (int mbx = 0; mbx < src.mbWide; ++mbx) {
      IntraMacroblock& mb = mbs[size_t(mby) * src.mbWide + mbx];
      int withPrediction = 0, without = 0;
      for (int k = 0; k < 6; ++k) {
        const BlockPlace at = PlaceOf(k, mbx, mby);
        mb.blocks[k] = CodeIntraBlock(src.At(at.plane, 8 * at.x, 8 * at.y), src.Stride(at.plane), q,
                                      true, predictors[at.plane], at.x, at.y, overlap);
        if (overlap) recon->KeepOverlap(at.plane, 8 * at.x, 8 * at.y, mb.blocks[k].values);
        withPrediction += PredictedAcCost(mb.blocks[k]);
        for (int i = 1; i < 64; ++i) without += std::abs(mb.blocks[k].levels[i]);
        const uint8_t* pixels = mb.blocks[k].pixels;
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c)
            *recon->At(at.plane, 8 * at.x + c, 8 * at.y + r) = pixels[r * 8 + c];
      }
      mb.acpred = draw ? ((*draw)() & 1) != 0 : withPrediction < without;
      if (!mb.acpred)
        for (IntraBlock& b : mb.blocks) DropAcPrediction(b);
    }
  return mbs;
}

bool WriteIntraMacroblocks(BitWriter& out, const std::vector<IntraMacroblock>& mbs, int mbWide,
                           int mbHigh, const PictureHeader& h, int pquant, ElementLog* log) {
  const int lumaSet = wmv::IntraLumaAcSet(h.transacfrm2, h.pqindex);
  const int chromaSet = wmv::IntraChromaAcSet(h.transacfrm, h.pqindex);
  // Coded flags of the luma blocks, with a border of uncoded blocks above and on the left.
  const int wide = 2 * mbWide + 1;
  std::vector<uint8_t> coded(size_t(wide) * (2 * mbHigh + 1), 0);
  auto flag = [&](int x, int y) -> uint8_t& { return coded[size_t(y + 1) * wide + x + 1]; };
  AcCoder ac(pquant, false);
  for (int mby = 0; mby < mbHigh; ++mby)
    for (int mbx = 0; mbx < mbWide; ++mbx) {
      const IntraMacroblock& mb = mbs[size_t(mby) * mbWide + mbx];
      if (mbx == 0) WriteRowMarker(out, h, mby, log);
      int cbpcy = 0;
      for (int k = 0; k < 6; ++k) {
        int bit = mb.blocks[k].acCoded;
        if (k < 4) {
          const BlockPlace at = PlaceOf(k, mbx, mby);
          const int left = flag(at.x - 1, at.y), corner = flag(at.x - 1, at.y - 1),
                    above = flag(at.x, at.y - 1);
          flag(at.x, at.y) = static_cast<uint8_t>(bit);
          bit ^= corner == above ? left : above;
        }
        cbpcy |= bit << (5 - k);
      }
      out.Put(wmv::kIntraCbpcyCodes[cbpcy]);
      out.PutBit(mb.acpred);
      if (log) log->Tally("ACPRED", mb.acpred);
      for (int k = 0; k < 6; ++k) {
        const IntraBlock& b = mb.blocks[k];
        if (!WriteDcDifferential(out, b.dcDifferential, pquant, h.transdctab, k < 4, log))
          return false;
        if (b.acCoded && !ac.WriteBlock(out, b.sent, ScanOf(b, mb.acpred), 1, 64,
                                        k < 4 ? lumaSet : chromaSet, log))
          return false;
      }
    }
  return true;
}

}  // namespace wmvwrite
