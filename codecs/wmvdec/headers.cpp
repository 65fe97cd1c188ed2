// The 4-byte sequence header and the picture layer of Simple and Main profile pictures.
#include <string>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvcommon/code_tables.h"
#include "codecs/wmvdec/internal/stages.h"
#include "codecs/wmvdec/internal/tables.h"

namespace wmvdec {
namespace {

void Trace(WMVDecContext* ctx, const char* name, const std::string& value) {
  if (ctx->trace) ctx->trace->emplace_back(name, value);
}
void Trace(WMVDecContext* ctx, const char* name, int value) {
  Trace(ctx, name, std::to_string(value));
}

// A fixed-length element, recorded under its name.
int Field(WMVDecContext* ctx, const char* name, int bits) {
  const int v = int(ctx->reader.GetBits(bits));
  Trace(ctx, name, v);
  return v;
}

// The alternative quantiser of PQDIFF/ABSPQ (or of MQDIFF/ABSMQ in the macroblock layer).
void ReadAltQuant(WMVDecContext* ctx) {
  PictureFields& p = ctx->pic;
  p.pqdiff = Field(ctx, "PQDIFF", 3);
  int quant;
  if (p.pqdiff == 7) {
    p.abspq = Field(ctx, "ABSPQ", 5);
    quant = p.abspq;
  } else {
    quant = p.pquant + p.pqdiff + 1;
  }
  p.altQuant = quant;
  p.altDoubleQuant = 2 * quant;
  p.altDcStep = DcStepOf(quant);
  p.altNonUniform = p.uniform ? 0 : quant;
}

void ReadPictureDquant(WMVDecContext* ctx) {
  PictureFields& p = ctx->pic;
  if (ctx->seq.dquant == 2) {
    p.edgeMask = 15;
    p.dquantfrm = 1;
    ReadAltQuant(ctx);
    return;
  }
  p.dqbilevel = 0;
  p.edgeMask = 0;
  p.dquantfrm = p.dquantfrmSent = Field(ctx, "DQUANTFRM", 1);
  if (!p.dquantfrm) return;
  p.dqprofile = Field(ctx, "DQPROFILE", 2);
  switch (p.dqprofile) {
    case 0:
      p.edgeMask = 15;
      break;
    case 1: {
      static const int kDouble[4] = {3, 6, 12, 9};
      p.dqedge = Field(ctx, "DQDBEDGE", 2);
      p.edgeMask = kDouble[p.dqedge];
      break;
    }
    case 2:
      p.dqedge = Field(ctx, "DQSBEDGE", 2);
      p.edgeMask = 1 << p.dqedge;
      break;
    default:
      p.dqbilevel = Field(ctx, "DQBILEVEL", 1);
      break;
  }
  if (p.edgeMask == 0 && p.dqbilevel == 0) return;
  ReadAltQuant(ctx);
}

}  // namespace

int DcStepOf(int quant) {
  return wmv::DcStepSize(quant);
}

int32_t ReadSequenceHeader(WMVDecContext* ctx, BitReader& r) {
  SequenceFields s;
  s.profile = int(r.GetBits(2));
  const int resY411 = int(r.GetBit());
  const int resSprite = int(r.GetBit());
  r.GetBits(3);  // FRMRTQ_POSTPROC
  r.GetBits(5);  // BITRTQ_POSTPROC
  s.loopFilter = int(r.GetBit());
  const int resX8 = int(r.GetBit());
  s.multires = int(r.GetBit());
  const int resFastTx = int(r.GetBit());
  s.fastUvMc = int(r.GetBit());
  s.extendedMv = int(r.GetBit());
  s.dquant = int(r.GetBits(2));
  s.vsTransform = int(r.GetBit());
  r.GetBit();  // RES_TRANSTAB: legal either way
  s.overlap = int(r.GetBit());
  s.syncMarker = int(r.GetBit());
  s.rangeRed = int(r.GetBit());
  s.maxBFrames = int(r.GetBits(3));
  s.quantizer = int(r.GetBits(2));
  s.finterpFlag = int(r.GetBit());
  if (s.profile >= 2 || resY411 || resSprite || resX8 || !resFastTx) return kWMVDecNotReady;
  if (s.profile == 0 && (s.loopFilter || s.multires || s.extendedMv || s.syncMarker ||
                         s.rangeRed || !s.fastUvMc || s.dquant || s.maxBFrames))
    return kWMVDecNotReady;
  ctx->seq = s;
  return kWMVDecOk;
}

void SetMvRange(WMVDecContext* ctx, int mvrange) {
  static const int kBitsX[4] = {9, 10, 12, 13}, kBitsY[4] = {8, 9, 10, 11};
  PictureFields& p = ctx->pic;
  p.mvrange = mvrange;
  p.mvBitsX = kBitsX[mvrange];
  p.mvBitsY = kBitsY[mvrange];
  p.mvHalfX = 1 << (p.mvBitsX - 1);
  p.mvHalfY = 1 << (p.mvBitsY - 1);
}

void InitResolutions(WMVDecContext* ctx) {
  const int w = ctx->codedWidth, h = ctx->codedHeight;
  const int halfW = (w / 2 + 15) & ~15, halfH = (h / 2 + 15) & ~15;
  const int sizes[4][2] = {{w, h}, {halfW, h}, {w, halfH}, {halfW, halfH}};
  for (int i = 0; i < 4; ++i) {
    ctx->resolutionSize[i][0] = uint16_t(sizes[i][0]);
    ctx->resolutionSize[i][1] = uint16_t(sizes[i][1]);
  }
}

void SetResolution(WMVDecContext* ctx, int respic) {
  ctx->pic.respic = respic;
  if (!ctx->seq.multires) return;
  ctx->codedWidth = int16_t(ctx->resolutionSize[respic][0]);
  ctx->codedHeight = int16_t(ctx->resolutionSize[respic][1]);
  ctx->mbWide = int16_t(ctx->codedWidth / 16);
  ctx->mbHigh = int16_t(ctx->codedHeight / 16);
}

int32_t ReadPictureHeader(WMVDecContext* ctx) {
  const DecoderTables& t = Tables();
  const SequenceFields& s = ctx->seq;
  PictureFields& p = ctx->pic;
  BitReader& r = ctx->reader;
  p.dquantfrm = p.dquantfrmSent = 0;
  p.intensity = 0;
  p.escLevelBits = p.escRunBits = 0;

  if (s.finterpFlag) p.interpfrm = Field(ctx, "INTERPFRM", 1);
  p.frmcnt = Field(ctx, "FRMCNT", 2);
  if (s.rangeRed) p.rangeredfrm = Field(ctx, "RANGEREDFRM", 1);
  int type;
  if (r.GetBit())
    type = kPictureP;
  else if (s.maxBFrames == 0 || r.GetBit())
    type = kPictureI;
  else
    type = kPictureB;
  if (type == kPictureB) {
    const int index = t.bfraction.Read(r);
    if (index == wmv::kBFractionReserved || index < 0) return kWMVDecBitstream;
    if (index == wmv::kBFractionBi) {
      type = kPictureBI;
    } else {
      p.bfractionNum = wmv::kBFractions[index].numerator;
      p.bfractionDen = wmv::kBFractions[index].denominator;
      p.bfractionScale = wmv::BFractionScale(p.bfractionDen);
      const bool above = p.bfractionScale * p.bfractionNum > 127;
      p.bmvtype[0] = above ? 3 : 4;
      p.bmvtype[1] = above ? 4 : 3;
    }
  }
  static const char* const kTypeNames[] = {"I", "P", "B", "BI"};
  Trace(ctx, "PTYPE", kTypeNames[type]);
  if (type == kPictureB)
    Trace(ctx, "BFRACTION", std::to_string(p.bfractionNum) + "/" + std::to_string(p.bfractionDen));
  if (type == kPictureBI && s.maxBFrames) Trace(ctx, "BFRACTION", "BI");
  p.type = type;
  const bool intra = type == kPictureI || type == kPictureBI;
  if (intra) p.bf = Field(ctx, "BF", 7);

  p.pqindex = Field(ctx, "PQINDEX", 5);
  if (p.pqindex == 0) return kWMVDecBitstream;
  p.halfqp = p.pqindex <= 8 ? Field(ctx, "HALFQP", 1) : 0;
  switch (s.quantizer) {
    case 0:
      p.pquant = wmv::ImplicitPquant(p.pqindex);
      p.uniform = p.pqindex <= 8;
      break;
    case 1:
      p.pquantizer = Field(ctx, "PQUANTIZER", 1);
      p.pquant = p.pqindex;
      p.uniform = p.pquantizer;
      break;
    case 2:
      p.pquant = p.pqindex;
      p.uniform = 0;
      break;
    default:
      p.pquant = p.pqindex;
      p.uniform = 1;
      break;
  }
  p.nonUniform = p.uniform ? 0 : p.pquant;
  p.doubleQuant = 2 * p.pquant + p.halfqp;
  p.dcStep = DcStepOf(p.pquant);
  p.overlapOn = s.overlap && p.pquant >= 9 && type != kPictureB;

  if (s.extendedMv) {
    const int mvrange = t.mvrange.Read(r);
    Trace(ctx, "MVRANGE", mvrange);
    SetMvRange(ctx, mvrange);
  }
  if (s.multires) {
    if (type == kPictureI || type == kPictureP) {
      const int respic = Field(ctx, "RESPIC", 2);
      if (type == kPictureP && respic != p.respic) return kWMVDecBitstream;
      SetResolution(ctx, respic);
    }
  }

  if (!intra) {
    if (type == kPictureP) {
      const int high = p.pquant > 12;
      p.mvmode = t.mvmode[high][0].Read(r);
      Trace(ctx, "MVMODE", wmv::MvModeName(p.mvmode));
      if (p.mvmode == wmv::kMvModeIntensity) {
        p.intensity = 1;
        p.mvmode = t.mvmode[high][1].Read(r);
        Trace(ctx, "MVMODE2", wmv::MvModeName(p.mvmode));
        p.lumscale = Field(ctx, "LUMSCALE", 6);
        p.lumshift = Field(ctx, "LUMSHIFT", 6);
      }
    } else {
      p.mvmode = r.GetBit() ? wmv::kMvMode1Mv : wmv::kMvMode1MvHalfPelBilinear;
      Trace(ctx, "MVMODE", wmv::MvModeName(p.mvmode));
    }
    p.bicubic = p.mvmode != wmv::kMvMode1MvHalfPelBilinear;
    p.halfPel = p.mvmode == wmv::kMvMode1MvHalfPel || p.mvmode == wmv::kMvMode1MvHalfPelBilinear;
    if (type == kPictureP && p.mvmode == wmv::kMvModeMixed && ReadBitplane(ctx, 1))
      return kWMVDecNotReady;
    if (type == kPictureB && ReadBitplane(ctx, 2)) return kWMVDecNotReady;
    if (ReadBitplane(ctx, 0)) return kWMVDecNotReady;
    p.mvtab = Field(ctx, "MVTAB", 2);
    p.cbptab = Field(ctx, "CBPTAB", 2);
    if (s.dquant) ReadPictureDquant(ctx);
    if (s.vsTransform) {
      p.ttmbf = Field(ctx, "TTMBF", 1);
      if (p.ttmbf) {
        p.ttfrm = Field(ctx, "TTFRM", 2);
        p.perMbTransform = 0;
      } else {
        p.perMbTransform = 1;
      }
    } else {
      p.perMbTransform = 0;
    }
  }
  p.transacfrm = t.transacfrm.Read(r);
  Trace(ctx, "TRANSACFRM", p.transacfrm);
  if (intra) {
    p.transacfrm2 = t.transacfrm.Read(r);
    Trace(ctx, "TRANSACFRM2", p.transacfrm2);
  } else {
    p.transacfrm2 = p.transacfrm;
  }
  p.transdctab = Field(ctx, "TRANSDCTAB", 1);
  if (intra) {
    ctx->rounding = 1;
    p.lumaAcSet = wmv::IntraLumaAcSet(p.transacfrm2, p.pqindex);
    p.chromaAcSet = wmv::IntraChromaAcSet(p.transacfrm, p.pqindex);
  } else {
    if (type == kPictureP) ctx->rounding ^= 1;
    // Blocks of P and B pictures use the inter sets for both planes.
    p.lumaAcSet = p.chromaAcSet = wmv::IntraChromaAcSet(p.transacfrm, p.pqindex);
  }
  return kWMVDecOk;
}

}  // namespace wmvdec
