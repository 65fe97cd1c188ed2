#include "codecs/wmvwrite/picture_header.h"

#include <algorithm>

namespace wmvwrite {
namespace {

bool Fits(int v, int bits) {
  return v >= 0 && v < (1 << bits);
}

// Sends fixed-length elements and codes, and logs them by name.
struct Sender {
  BitWriter& out;
  ElementLog* log;
  void Field(const char* name, int value, int bits) {
    out.Put(static_cast<uint32_t>(value), bits);
    if (log) log->Add(name, value);
  }
  void Code(const char* name, const wmv::CodeEntry& e, const std::string& shown) {
    out.Put(e);
    if (log) log->Add(name, shown);
  }
  void Code(const char* name, const wmv::CodeEntry& e) { Code(name, e, std::to_string(e.value)); }
  bool Plane(const char* name, const Bitplane& plane, int w, int h) {
    if (!WriteBitplane(out, plane, w, h)) return false;
    if (log) {
      log->Add(std::string("INVERT.") + name, plane.invert & 1);
      log->Add(std::string("IMODE.") + name, plane.mode);
    }
    return true;
  }
};

bool WriteDquant(Sender& out, const wmv::SequenceHeader& seq, const PictureDquant& d) {
  auto quant = [&] {
    if (!Fits(d.pqdiff, 3)) return false;
    out.Field("PQDIFF", d.pqdiff, 3);
    if (d.pqdiff == 7) {
      if (d.abspq < 1 || d.abspq > 31) return false;
      out.Field("ABSPQ", d.abspq, 5);
    }
    return true;
  };
  if (seq.dquant == 2) return quant();
  out.Field("DQUANTFRM", d.dquantfrm & 1, 1);
  if (!d.dquantfrm) return true;
  if (!Fits(d.dqprofile, 2)) return false;
  out.Field("DQPROFILE", d.dqprofile, 2);
  if (d.dqprofile == kDqDoubleEdges || d.dqprofile == kDqSingleEdge) {
    if (!Fits(d.edge, 2)) return false;
    out.Field(d.dqprofile == kDqDoubleEdges ? "DQDBEDGE" : "DQSBEDGE", d.edge, 2);
  }
  if (d.dqprofile == kDqAllMacroblocks) {
    out.Field("DQBILEVEL", d.dqbilevel & 1, 1);
    if (!d.dqbilevel) return true;  // each macroblock sends its own quantiser
  }
  return quant();
}

}  // namespace

int PictureQuantizer(const wmv::SequenceHeader& seq, const PictureHeader& h) {
  return seq.quantizer == 0 ? wmv::ImplicitPquant(h.pqindex) : h.pqindex;
}

bool WritePictureHeader(BitWriter& bits, const wmv::SequenceHeader& seq, const PictureHeader& h,
                        int mbWidth, int mbHeight, ElementLog* log) {
  Sender out{bits, log};
  const bool intra = h.type == kPictureI || h.type == kPictureBI;
  const bool bLike = h.type == kPictureB || h.type == kPictureBI;
  if (bLike && seq.maxBFrames == 0) return false;
  if (h.pqindex < 1 || h.pqindex > 31 || !Fits(h.frmcnt, 2)) return false;

  if (seq.finterpFlag) out.Field("INTERPFRM", h.interpfrm & 1, 1);
  out.Field("FRMCNT", h.frmcnt, 2);
  if (seq.rangeRed) out.Field("RANGEREDFRM", h.rangeredfrm & 1, 1);
  // PTYPE: 1 is P; after a 0, with B pictures in the sequence, 1 is I and 0 is B or BI.
  static const char* const kTypeNames[] = {"I", "P", "B", "BI"};
  if (h.type == kPictureP) {
    bits.PutBit(1);
  } else {
    bits.PutBit(0);
    if (seq.maxBFrames) bits.PutBit(h.type == kPictureI);
  }
  if (log) log->Add("PTYPE", kTypeNames[h.type]);
  if (bLike) {
    const int index = h.type == kPictureBI ? wmv::kBFractionBi : h.bfraction;
    if (index < 0 || index > wmv::kBFractionBi || index == wmv::kBFractionReserved) return false;
    const std::string shown = index == wmv::kBFractionBi
                                  ? "BI"
                                  : std::to_string(wmv::kBFractions[index].numerator) + "/" +
                                        std::to_string(wmv::kBFractions[index].denominator);
    out.Code("BFRACTION", *wmv::FindCode(wmv::kBFractionCodes, index), shown);
  }
  if (intra) {
    if (!Fits(h.bf, 7)) return false;
    out.Field("BF", h.bf, 7);
  }
  out.Field("PQINDEX", h.pqindex, 5);
  if (h.pqindex <= 8) out.Field("HALFQP", h.halfqp & 1, 1);
  if (seq.quantizer == 1) out.Field("PQUANTIZER", h.pquantizer & 1, 1);
  if (seq.extendedMv) {
    const wmv::CodeEntry* e = wmv::FindCode(wmv::kMvRangeCodes, h.mvrange);
    if (!e) return false;
    out.Code("MVRANGE", *e);
  }
  if (seq.multires && (h.type == kPictureI || h.type == kPictureP)) {
    if (!Fits(h.respic, 2)) return false;
    out.Field("RESPIC", h.respic, 2);
  }

  if (!intra) {
    const int pquant = PictureQuantizer(seq, h);
    if (h.type == kPictureP) {
      const wmv::CodeEntry* mode = wmv::FindCode(wmv::MvModeTable(pquant, false), h.mvmode);
      if (!mode) return false;
      out.Code("MVMODE", *mode, wmv::MvModeName(h.mvmode));
      if (h.mvmode == wmv::kMvModeIntensity) {
        const wmv::CodeEntry* second = wmv::FindCode(wmv::MvModeTable(pquant, true), h.mvmode2);
        if (!second || !Fits(h.lumscale, 6) || !Fits(h.lumshift, 6)) return false;
        out.Code("MVMODE2", *second, wmv::MvModeName(h.mvmode2));
        out.Field("LUMSCALE", h.lumscale, 6);
        out.Field("LUMSHIFT", h.lumshift, 6);
      }
      if (EffectiveMvMode(h) == wmv::kMvModeMixed &&
          !out.Plane("MVTYPEMB", h.mvtypemb, mbWidth, mbHeight))
        return false;
    } else {
      // B pictures have two modes only: one vector, quarter-pel bicubic or half-pel bilinear.
      if (h.mvmode != wmv::kMvMode1Mv && h.mvmode != wmv::kMvMode1MvHalfPelBilinear) return false;
      bits.PutBit(h.mvmode == wmv::kMvMode1Mv);
      if (log) log->Add("MVMODE", wmv::MvModeName(h.mvmode));
      if (!out.Plane("DIRECTMB", h.directmb, mbWidth, mbHeight)) return false;
    }
    if (!out.Plane("SKIPMB", h.skipmb, mbWidth, mbHeight)) return false;
    if (!Fits(h.mvtab, 2) || !Fits(h.cbptab, 2)) return false;
    out.Field("MVTAB", h.mvtab, 2);
    out.Field("CBPTAB", h.cbptab, 2);
    if (seq.dquant && !WriteDquant(out, seq, h.dquant)) return false;
    if (seq.vsTransform) {
      out.Field("TTMBF", h.ttmbf & 1, 1);
      if (h.ttmbf) {
        if (!Fits(h.ttfrm, 2)) return false;
        out.Field("TTFRM", h.ttfrm, 2);
      }
    }
  }
  const wmv::CodeEntry* ac = wmv::FindCode(wmv::kTransAcFrmCodes, h.transacfrm);
  if (!ac) return false;
  out.Code("TRANSACFRM", *ac);
  if (intra) {
    const wmv::CodeEntry* ac2 = wmv::FindCode(wmv::kTransAcFrmCodes, h.transacfrm2);
    if (!ac2) return false;
    out.Code("TRANSACFRM2", *ac2);
  }
  out.Field("TRANSDCTAB", h.transdctab & 1, 1);
  return true;
}

const wmv::CodeEntry* BMvTypeCode(int bfraction, BMotionType type) {
  static const wmv::CodeEntry kCodes[2][3] = {
      // fraction up to one half: forward, backward, interpolated
      {{0b0, 1, kBForward}, {0b10, 2, kBBackward}, {0b11, 2, kBInterpolated}},
      // above one half: backward, forward, interpolated
      {{0b0, 1, kBBackward}, {0b10, 2, kBForward}, {0b11, 2, kBInterpolated}},
  };
  if (bfraction < 0 || bfraction >= 21) return nullptr;
  const wmv::Fraction f = wmv::kBFractions[bfraction];
  const bool above = wmv::BFractionScale(f.denominator) * f.numerator > 127;
  return wmv::FindCode(kCodes[above], type);
}

void WriteRowMarker(BitWriter& out, const PictureHeader& h, int row, ElementLog* log) {
  if (row <= 0 || size_t(row) > h.rowMarkers.size()) return;
  static const char* const kNames[] = {"NONE", "SHORT", "LONG"};
  const int kind = h.rowMarkers[size_t(row) - 1];
  if (log) log->Tally("SYNCMARKER", kNames[kind]);
  if (kind == kRowMarkerNone) {
    out.PutBit(1);
    return;
  }
  out.PutBit(0);
  out.Align();
  out.Put(kind == kRowMarkerShort ? 0x0000AA : 0x0000AB, 24);
  // The bits that follow the marker: the row number, then zeros.
  out.Put(uint32_t(row), 16);
  for (int left = kind == kRowMarkerShort ? 24 : 72; left > 0; left -= 8) out.Put(0, 8);
}

bool WriteSkippedMacroblocks(BitWriter& out, const PictureHeader& h, int mbWidth, int mbHeight,
                             const std::vector<BMotionType>& bTypes, ElementLog* log) {
  const size_t count = size_t(mbWidth) * size_t(mbHeight);
  auto all = [&](const Bitplane& p) {
    return p.bits.size() == count &&
           std::all_of(p.bits.begin(), p.bits.end(), [](uint8_t b) { return b == 1; });
  };
  if (h.type == kPictureP) {
    if (!all(h.skipmb)) return false;
    const bool rawType =
        EffectiveMvMode(h) == wmv::kMvModeMixed && h.mvtypemb.mode == wmv::kImodeRaw;
    if (rawType && h.mvtypemb.bits.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
      if (i % size_t(mbWidth) == 0) WriteRowMarker(out, h, int(i / size_t(mbWidth)), log);
      if (rawType) out.PutBit(h.mvtypemb.bits[i]);
      if (h.skipmb.mode == wmv::kImodeRaw) out.PutBit(1);
    }
    return true;
  }
  if (h.type == kPictureB) {
    if (!all(h.skipmb) || h.directmb.bits.size() != count) return false;
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
      if (i % size_t(mbWidth) == 0) WriteRowMarker(out, h, int(i / size_t(mbWidth)), log);
      const bool direct = h.directmb.bits[i];
      if (h.directmb.mode == wmv::kImodeRaw) out.PutBit(direct);
      if (h.skipmb.mode == wmv::kImodeRaw) out.PutBit(1);
      if (direct) continue;
      if (next >= bTypes.size()) return false;
      const wmv::CodeEntry* code = BMvTypeCode(h.bfraction, bTypes[next++]);
      if (!code) return false;
      out.Put(*code);
      if (log) log->Add("BMVTYPE", code->value);
    }
    return true;
  }
  return false;
}

}  // namespace wmvwrite
