// Picture loops: the packet scan, the macroblock layer of both syntaxes and the B-VOP loop.
#include "codecs/mpeg4dec/internal/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4dec/internal/blocks.h"
#include "codecs/mpeg4dec/internal/headers.h"
#include "codecs/mpeg4dec/internal/recon.h"
#include "codecs/mpeg4dec/internal/vlc.h"

namespace m4vdec {
namespace {

constexpr int kDquant[4] = {-1, -2, 1, 2};

MbInfo& mbAt(M4VDecState& s, int col, int row) { return s.mbInfo[row * static_cast<int>(s.mbWidth) + col]; }

int readDquant(M4VDecState& s, int quant) {
  if (!s.mpeg4Mode && s.modifiedQuant) {
    if (getBit(s.bits)) return m4v::kH263ModifiedQuant[getBit(s.bits)][quant & 31];
    return static_cast<int>(getBits(s.bits, 5));
  }
  return quant + kDquant[getBits(s.bits, 2)];
}

inline int clampQuant(int q) { return q < 1 ? 1 : (q > 31 ? 31 : q); }

// The candidate is usable when it lies in the picture and in the current packet.
bool candidate(const M4VDecState& s, int col, int row, int block, int16_t out[2]) {
  if (col < 0 || col >= static_cast<int>(s.mbWidth) || row < 0) return false;
  if (static_cast<uint32_t>(row) * s.mbWidth + col < s.packetFirstMb) return false;
  const MbInfo& m = s.mbInfo[row * static_cast<int>(s.mbWidth) + col];
  out[0] = m.mv[2 * block];
  out[1] = m.mv[2 * block + 1];
  return true;
}

inline int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

void setVectors(MbInfo& m, const int16_t v[2]) {
  for (int b = 0; b < 4; ++b) {
    m.mv[2 * b] = v[0];
    m.mv[2 * b + 1] = v[1];
  }
}

// Stuffing "0 0000 0000 1" (coded bit 0 and the stuffing MCBPC) before an inter macroblock.
void skipInterStuffing(M4VDecState& s) {
  while (showBits(s.bits, 10) == 1 && !exhausted(s.bits)) skipBits(s.bits, 10);
}

// Vector of an H.263 macroblock component: prediction plus difference.
bool decodeH263Component(M4VDecState& s, int pred, int& out) {
  if (s.plusType && s.umv) {
    if (getBit(s.bits)) {
      out = pred;
      return true;
    }
    int code = 2 + static_cast<int>(getBit(s.bits));
    while (getBit(s.bits)) {
      code = code * 2 + static_cast<int>(getBit(s.bits));
      if (code >= 32768 || exhausted(s.bits)) return false;
    }
    int mag = code >> 1;
    out = (code & 1) ? pred - mag : pred + mag;
    return true;
  }
  bool ok = true;
  int d = readMvdComponent(s, &ok);
  if (!ok) return false;
  int v = pred + d;
  if (!s.umv) {
    if (v < -32) v += 64;
    else if (v > 31) v -= 64;
  } else {
    if (pred < -31 && v < -63) v += 64;
    if (pred > 32 && v > 63) v -= 64;
  }
  out = v;
  return true;
}

bool decodeVector(M4VDecState& s, int col, int row, int block, int16_t out[2]) {
  int16_t pred[2];
  predictMotionVector(s, col, row, block, pred);
  if (!s.mpeg4Mode) {
    int x, y;
    if (!decodeH263Component(s, pred[0], x) || !decodeH263Component(s, pred[1], y)) return false;
    if (s.plusType && s.umv && x - pred[0] == 1 && y - pred[1] == 1) skipBits(s.bits, 1);
    out[0] = static_cast<int16_t>(x);
    out[1] = static_cast<int16_t>(y);
    return true;
  }
  int16_t d[2];
  if (readMvdPair(s, d, static_cast<int>(s.fcodeForward)) < 0) return false;
  out[0] = static_cast<int16_t>(pred[0] + d[0]);
  out[1] = static_cast<int16_t>(pred[1] + d[1]);
  wrapVector(out, static_cast<int>(s.fcodeForward));
  return true;
}

void storeQp(M4VDecState& s, int mbIndex, int qp) {
  if (s.qpMapEnabled && s.qpMap) s.qpMap[mbIndex] = static_cast<uint32_t>(qp);
}

enum MbResult { kMbOk = 0, kMbError = -1, kMbStuffing = -2, kMbNoIntra = 5 };

int decodeMpeg4IntraMb(M4VDecState& s, int col, int row, int& quant) {
  MbInfo& m = mbAt(s, col, row);
  M4VBitReader& r = s.bits;
  int mcbpc = readIntraMcbpc(s);
  if (mcbpc < 0) return kMbError;
  int type = mcbpc & 7;
  m.acPred = static_cast<uint8_t>(getBit(r));
  int cbpy = readCbpy(s, true);
  if (cbpy < 0) return kMbError;
  if (type == kMbIntraQ) {
    int q = readDquant(s, quant);
    if (q < 1 || q > 31) return kMbError;
    quant = q;
  }
  m.fieldDct = s.interlaced ? static_cast<uint8_t>(getBit(r)) : 0;
  m.mbType = type;
  m.cbp = (cbpy << 2) | (mcbpc >> 4);
  m.quant = quant;
  std::memset(m.mv, 0, sizeof(m.mv));
  s.mbQuant = quant;
  if (decodeIntraMacroblock(s, m, col, row, false, false) < 0) return kMbError;
  return kMbOk;
}

int decodeMpeg4InterMb(M4VDecState& s, int col, int row, int& quant) {
  MbInfo& m = mbAt(s, col, row);
  M4VBitReader& r = s.bits;
  if (getBit(r)) {  // not coded
    if (!s.haveIntra) return kMbNoIntra;
    m.mbType = kMbSkipped;
    m.cbp = 0;
    m.quant = quant;
    std::memset(m.mv, 0, sizeof(m.mv));
    copySkippedMacroblock(s, col, row);
    clearIntraPredictors(s, col);
    return kMbOk;
  }
  int mcbpc = readInterMcbpc(s, false);
  if (mcbpc < 0) return kMbError;
  int type = mcbpc & 7;
  const bool intra = isIntraType(type);
  if (!intra && !s.haveIntra) return kMbNoIntra;
  m.acPred = intra ? static_cast<uint8_t>(getBit(r)) : 0;
  int cbpy = readCbpy(s, intra);
  if (cbpy < 0) return kMbError;
  if (type == kMbInterQ || type == kMbIntraQ) quant = clampQuant(readDquant(s, quant));
  const int cbp = (cbpy << 2) | (mcbpc >> 4);
  m.fieldDct = 0;
  m.fieldPred = 0;
  if (s.interlaced) {
    if (cbp || intra) m.fieldDct = static_cast<uint8_t>(getBit(r));
    if ((type == kMbInter || type == kMbInterQ) && getBit(r)) {
      m.fieldPred = 1;
      m.fieldSelect[0] = static_cast<uint8_t>(getBit(r));
      m.fieldSelect[1] = static_cast<uint8_t>(getBit(r));
    }
  }
  m.mbType = type;
  m.cbp = cbp;
  m.quant = quant;
  s.mbQuant = quant;
  s.dctType = m.fieldDct;
  if (intra) {
    std::memset(m.mv, 0, sizeof(m.mv));
    return decodeIntraMacroblock(s, m, col, row, false, false) < 0 ? kMbError : kMbOk;
  }
  clearIntraPredictors(s, col);
  if (type == kMbInter4v) {
    for (int b = 0; b < 4; ++b) {
      int16_t v[2];
      if (!decodeVector(s, col, row, b, v)) return kMbError;
      m.mv[2 * b] = v[0];
      m.mv[2 * b + 1] = v[1];
    }
    return reconstructInter4mv(s, m.mv, cbp, col, row, false) < 0 ? kMbError : kMbOk;
  }
  if (m.fieldPred) {
    // One vector per field, both predicted from the frame predictor (vertical halved).
    int16_t pred[2];
    predictMotionVector(s, col, row, 0, pred);
    for (int f = 0; f < 2; ++f) {
      int16_t d[2];
      if (readMvdPair(s, d, static_cast<int>(s.fcodeForward)) < 0) return kMbError;
      m.fieldMv[f][0] = static_cast<int16_t>(pred[0] + d[0]);
      m.fieldMv[f][1] = static_cast<int16_t>(pred[1] / 2 + d[1]);
      wrapVector(m.fieldMv[f], static_cast<int>(s.fcodeForward));
    }
    // Neighbours predict from the mean horizontal vector and the summed field lines.
    const int sx = m.fieldMv[0][0] + m.fieldMv[1][0];
    const int16_t frame[2] = {static_cast<int16_t>((sx >> 1) | (sx & 1)),
                              static_cast<int16_t>(m.fieldMv[0][1] + m.fieldMv[1][1])};
    setVectors(m, frame);
    return reconstructInterField(s, m, col, row) < 0 ? kMbError : kMbOk;
  }
  int16_t v[2];
  if (!decodeVector(s, col, row, 0, v)) return kMbError;
  setVectors(m, v);
  return reconstructInter1mv(s, v, cbp, col, row, false) < 0 ? kMbError : kMbOk;
}

int readIntraMode(M4VDecState& s) {
  if (!getBit(s.bits)) return 0;
  return getBit(s.bits) ? 2 : 1;
}

// Vectors of the macroblock to the right, read ahead for overlapped prediction (its
// vectors shape this macroblock's right half). False when it lies outside the packet,
// is intra or cannot be read: the own vectors stand in. The reader is left untouched.
bool peekRightVectors(M4VDecState& s, int col, int row, int quant, int16_t out[8]) {
  if (col + 1 >= static_cast<int>(s.mbWidth) || s.mbIndex + 1 >= s.packetEndMb) return false;
  const M4VBitReader saved = s.bits;
  MbInfo& right = mbAt(s, col + 1, row);
  int16_t keep[8];
  std::memcpy(keep, right.mv, sizeof(keep));
  bool ok = false;
  skipInterStuffing(s);
  if (getBit(s.bits)) {
    std::memset(out, 0, 8 * sizeof(int16_t));
    ok = !exhausted(s.bits);
  } else {
    const int mcbpc = readInterMcbpc(s, s.plusType != 0);
    const int type = mcbpc & 7;
    if (mcbpc >= 0 && mcbpc != 20 && !isIntraType(type) && readCbpy(s, false) >= 0) {
      if (type == kMbInterQ || type == kMbInter4vQ) readDquant(s, quant);
      const bool four = type == kMbInter4v || type == kMbInter4vQ;
      ok = true;
      for (int b = 0; b < (four ? 4 : 1) && ok; ++b) {
        int16_t v[2];
        ok = decodeVector(s, col + 1, row, b, v) && !exhausted(s.bits);
        if (four) {
          right.mv[2 * b] = v[0];
          right.mv[2 * b + 1] = v[1];
        } else {
          setVectors(right, v);
        }
      }
      if (ok) std::memcpy(out, right.mv, 8 * sizeof(int16_t));
    }
  }
  std::memcpy(right.mv, keep, sizeof(keep));
  s.bits = saved;
  return ok;
}

// Remote vectors of each luma block: its neighbours above, below, left and right. A
// skipped neighbour gives zero; an intra or missing one, and any block of the macroblock
// below, give the block's own vector.
void obmcVectors(M4VDecState& s, const MbInfo& m, int col, int row, int quant, bool readRight, ObmcVectors& o) {
  int16_t right[8];
  const bool haveRight = readRight && peekRightVectors(s, col, row, quant, right);
  auto fromMb = [&](int c, int r, int block, int own, int16_t v[2]) {
    if (c < 0 || r < 0 || c >= static_cast<int>(s.mbWidth)) {
      v[0] = m.mv[2 * own];
      v[1] = m.mv[2 * own + 1];
      return;
    }
    const MbInfo& n = mbAt(s, c, r);
    if (n.mbType == kMbSkipped) {
      v[0] = v[1] = 0;
    } else if (isIntraType(n.mbType) || n.mbType == kMbGuard) {
      v[0] = m.mv[2 * own];
      v[1] = m.mv[2 * own + 1];
    } else {
      v[0] = n.mv[2 * block];
      v[1] = n.mv[2 * block + 1];
    }
  };
  auto own = [&](int block, int16_t v[2]) {
    v[0] = m.mv[2 * block];
    v[1] = m.mv[2 * block + 1];
  };
  for (int b = 0; b < 4; ++b) {
    int16_t(&r)[4][2] = o.remote[b];
    const bool top = b < 2, leftHalf = (b & 1) == 0;
    if (top) fromMb(col, row - 1, b + 2, b, r[0]);
    else own(b - 2, r[0]);
    if (top) own(b + 2, r[1]);
    else own(b, r[1]);
    if (leftHalf) fromMb(col - 1, row, b + 1, b, r[2]);
    else own(b - 1, r[2]);
    if (!leftHalf) {
      if (haveRight) {
        r[3][0] = right[2 * (b - 1)];
        r[3][1] = right[2 * (b - 1) + 1];
      } else {
        own(b, r[3]);
      }
    } else {
      own(b + 1, r[3]);
    }
  }
}

int decodeH263Mb(M4VDecState& s, int col, int row, int& quant, bool interPicture) {
  MbInfo& m = mbAt(s, col, row);
  M4VBitReader& r = s.bits;
  int mcbpc;
  if (interPicture) {
    if (getBit(r)) {
      if (!s.haveIntra) return kMbNoIntra;
      m.mbType = kMbSkipped;
      m.cbp = 0;
      m.quant = quant;
      std::memset(m.mv, 0, sizeof(m.mv));
      if (s.advancedPrediction) {
        ObmcVectors o;
        obmcVectors(s, m, col, row, quant, true, o);
        reconstructH263Inter(s, m.mv, false, 0, col, row, &o);
      } else {
        copySkippedMacroblock(s, col, row);
      }
      clearIntraPredictors(s, col);
      if (s.deblocking) deblockH263Macroblock(s, col, row, quant);
      return kMbOk;
    }
    mcbpc = readInterMcbpc(s, s.plusType != 0);
    if (mcbpc == 20) return kMbStuffing;
  } else {
    mcbpc = readIntraMcbpc(s);
  }
  if (mcbpc < 0) return kMbError;
  int type = mcbpc & 7;
  const bool intra = isIntraType(type);
  if (!intra && !s.haveIntra) return kMbNoIntra;
  if (intra && s.advancedIntra) s.aicPredMode = static_cast<uint32_t>(readIntraMode(s));
  int cbpy = readCbpy(s, intra);
  if (cbpy < 0) return kMbError;
  if (type == kMbInterQ || type == kMbIntraQ || type == kMbInter4vQ) {
    int q = readDquant(s, quant);
    if (!s.modifiedQuant && (q < 1 || q > 31)) q = clampQuant(q);
    quant = clampQuant(q);
  }
  const int cbp = (cbpy << 2) | (mcbpc >> 4);
  m.mbType = type;
  m.cbp = cbp;
  m.quant = quant;
  s.mbQuant = quant;
  int result = kMbOk;
  if (intra) {
    std::memset(m.mv, 0, sizeof(m.mv));
    if (decodeH263IntraMacroblock(s, cbp, col, row) < 0) result = kMbError;
  } else {
    clearIntraPredictors(s, col);
    const bool four = type == kMbInter4v || type == kMbInter4vQ;
    for (int b = 0; b < (four ? 4 : 1); ++b) {
      int16_t v[2];
      if (!decodeVector(s, col, row, b, v)) return kMbError;
      if (four) {
        m.mv[2 * b] = v[0];
        m.mv[2 * b + 1] = v[1];
      } else {
        setVectors(m, v);
      }
    }
    if (s.advancedPrediction) {
      // The residual comes first in the stream; the right neighbour's vectors follow it.
      DecodedResidual res;
      if (decodeH263Residual(s, cbp, res) < 0) result = kMbError;
      ObmcVectors o;
      obmcVectors(s, m, col, row, quant, result == kMbOk, o);
      reconstructH263Inter(s, m.mv, four, 0, col, row, &o);
      addDecodedResidual(s, res, col, row);
    } else if (reconstructH263Inter(s, m.mv, four, cbp, col, row) < 0) {
      result = kMbError;
    }
  }
  if (s.deblocking) deblockH263Macroblock(s, col, row, quant);
  return result;
}

// Sets up packet k: reader, quantiser and header fields from the entry that opens it.
void enterPacket(M4VDecState& s, uint32_t k, int& quant) {
  if (k > 0) {
    const PacketEntry& e = s.packetTable[k - 1];
    s.bits = e.headerEnd;
    quant = static_cast<int>(e.packetQuant);
    if (s.mpeg4Mode) {
      s.intraDcVlcThreshold = e.packetDcThreshold;
      if (e.packetFcodeForward) s.fcodeForward = e.packetFcodeForward;
      if (e.packetFcodeBackward) s.fcodeBackward = e.packetFcodeBackward;
    }
    s.mbIndex = e.firstMb;
  } else {
    s.mbIndex = 0;
  }
  s.packetFirstMb = s.mbIndex;
  resetIntraPredictors(s);
}

using MbDecoder = int (*)(M4VDecState&, int, int, int&);

int decodeH263IntraMbAdapter(M4VDecState& s, int col, int row, int& quant) {
  return decodeH263Mb(s, col, row, quant, false);
}
int decodeH263InterMbAdapter(M4VDecState& s, int col, int row, int& quant) {
  return decodeH263Mb(s, col, row, quant, true);
}

int runPictureLoop(M4VDecState& s, MbDecoder decodeMb, bool inter) {
  int quant = static_cast<int>(s.quant);
  for (uint32_t k = 0; k < s.packetCount; ++k) {
    enterPacket(s, k, quant);
    const uint32_t endMb = std::min(s.packetTable[k].firstMb, s.mbCount);
    s.packetEndMb = endMb;
    while (s.mbIndex < endMb && !exhausted(s.bits)) {
      const int col = static_cast<int>(s.mbIndex % s.mbWidth), row = static_cast<int>(s.mbIndex / s.mbWidth);
      if (col == 0) {
        for (auto& d : s.cornerDc) d = 1024;
      }
      if (inter) skipInterStuffing(s);
      else if (s.mpeg4Mode)
        while (showBits(s.bits, 9) == 1 && !exhausted(s.bits)) skipBits(s.bits, 9);
      if (inter && s.stampsTracked) {
        // Stamped before any pixel is written, so a macroblock left half-done is new too.
        s.replacedStamp = s.currentStamps[s.mbIndex];
        s.currentStamps[s.mbIndex] = s.pictureStamp;
      }
      int result = decodeMb(s, col, row, quant);
      if (result == kMbNoIntra) return 5;
      if (result == kMbError) break;
      MbInfo& m = mbAt(s, col, row);
      m.mbDecoded = result == kMbOk;
      storeQp(s, static_cast<int>(s.mbIndex), quant);
      ++s.mbIndex;
      if (inter && s.mpeg4Mode) skipInterStuffing(s);
    }
  }
  return 0;
}

// Undecoded macroblocks of a predicted picture take the reference's pixels.
void concealLost(M4VDecState& s) {
  for (uint32_t i = 0; i < s.mbCount; ++i) {
    MbInfo& m = s.mbInfo[i];
    if (m.mbDecoded) continue;
    copyMacroblock(s, s.referencePlanes, s.currentPlanes, static_cast<int>(i % s.mbWidth),
                   static_cast<int>(i / s.mbWidth));
    s.currentStamps[i] = s.referenceStamps[i];
    m.mbType = kMbSkipped;
    std::memset(m.mv, 0, sizeof(m.mv));
  }
}

void clearMbInfo(M4VDecState& s) {
  for (uint32_t i = 0; i < s.mbCount; ++i) {
    s.mbInfo[i].mbDecoded = 0;
    s.mbInfo[i].fieldPred = 0;
    std::memset(s.mbInfo[i].mv, 0, sizeof(s.mbInfo[i].mv));
    s.mbInfo[i].mbType = kMbIntra;
  }
}

void finishPicture(M4VDecState& s) {
  if (s.mbIndex < s.mbCount || s.packetCount == 0) {
    // Place the reader at the end of the picture's data.
    const PacketEntry& last = s.packetTable[s.packetCount ? s.packetCount - 1 : 0];
    if (s.packetCount) s.bits = last.markerStart;
  }
}

}  // namespace

void predictMotionVector(const M4VDecState& s, int col, int row, int block, int16_t out[2]) {
  static constexpr int kLeft[4][3] = {{-1, 0, 1}, {0, 0, 0}, {-1, 0, 3}, {0, 0, 2}};
  static constexpr int kAbove[4][3] = {{0, -1, 2}, {0, -1, 3}, {0, 0, 0}, {0, 0, 0}};
  static constexpr int kAboveRight[4][3] = {{1, -1, 2}, {1, -1, 2}, {0, 0, 1}, {0, 0, 1}};
  int16_t c[3][2] = {};
  bool valid[3];
  valid[0] = candidate(s, col + kLeft[block][0], row + kLeft[block][1], kLeft[block][2], c[0]);
  valid[1] = candidate(s, col + kAbove[block][0], row + kAbove[block][1], kAbove[block][2], c[1]);
  valid[2] = candidate(s, col + kAboveRight[block][0], row + kAboveRight[block][1], kAboveRight[block][2], c[2]);
  if (!s.mpeg4Mode) {
    // H.263: a left candidate outside is zero; candidates above the picture or the slice
    // take the left one's value; an above-right candidate past the right edge is zero.
    if (!valid[0]) c[0][0] = c[0][1] = 0;
    for (int i = 1; i < 3; ++i) {
      if (valid[i]) continue;
      const int r = row + (i == 1 ? kAbove[block][1] : kAboveRight[block][1]);
      const int cc = col + (i == 1 ? kAbove[block][0] : kAboveRight[block][0]);
      const bool pastRight = cc >= static_cast<int>(s.mbWidth) && r >= 0 &&
                             static_cast<uint32_t>(r) * s.mbWidth + s.mbWidth - 1 >= s.packetFirstMb;
      if (pastRight) c[i][0] = c[i][1] = 0;
      else {
        c[i][0] = c[0][0];
        c[i][1] = c[0][1];
      }
    }
    out[0] = static_cast<int16_t>(median3(c[0][0], c[1][0], c[2][0]));
    out[1] = static_cast<int16_t>(median3(c[0][1], c[1][1], c[2][1]));
    return;
  }
  int count = valid[0] + valid[1] + valid[2];
  if (count == 0) {
    out[0] = out[1] = 0;
    return;
  }
  if (count == 1) {
    int i = valid[0] ? 0 : (valid[1] ? 1 : 2);
    out[0] = c[i][0];
    out[1] = c[i][1];
    return;
  }
  for (int i = 0; i < 3; ++i)
    if (!valid[i]) c[i][0] = c[i][1] = 0;
  out[0] = static_cast<int16_t>(median3(c[0][0], c[1][0], c[2][0]));
  out[1] = static_cast<int16_t>(median3(c[0][1], c[1][1], c[2][1]));
}

// The first i >= from with data[i] = data[i + 1] = 0, or `length`: zero bytes are rare in
// coded data, so a byte search (vectorised in the C library) finds the candidates.
int64_t nextZeroPair(const uint8_t* data, int64_t from, int64_t length) {
  while (from + 1 < length) {
    const void* z = std::memchr(data + from, 0, static_cast<size_t>(length - 1 - from));
    if (!z) break;
    const int64_t k = static_cast<const uint8_t*>(z) - data;
    if (data[k + 1] == 0) return k;
    from = k + 2;
  }
  return length;
}

int scanPackets(M4VDecState& s, PacketEntry* table) {
  M4VBitReader r = s.bits;
  byteAlign(r);
  uint32_t count = 0;
  const uint32_t capacity = s.mbCount;
  auto close = [&](const M4VBitReader& at) {
    PacketEntry& e = table[count < capacity ? count : capacity - 1];
    e = PacketEntry{};
    e.markerStart = at;
    e.headerEnd = at;
    e.firstMb = s.mbCount;
    if (count < capacity) ++count;
    s.packetCount = count;
  };
  auto lastFirstMb = [&]() -> uint32_t { return count ? table[count - 1].firstMb : 0; };

  const uint8_t* bytes = r.end - r.length;
  const int64_t length = r.length;
  if (!s.resyncEnabled && s.mpeg4Mode) {
    while (!exhausted(r)) {
      if (showBits(r, 24) == 1) {
        close(r);
        return 0;
      }
      if (showBits(r, 16) != 0) {
        bitsSeek(r, nextZeroPair(bytes, (bitsPos(r) >> 3) + 1, length) * 8);
        continue;
      }
      skipBits(r, 8);
    }
    close(r);
    return -1;
  }
  if (!s.resyncEnabled) {
    // H.263 GOB headers at any bit position.
    while (!exhausted(r)) {
      uint32_t window = showBits(r, 16);
      if (window != 0) {
        // A run of 16 zeros holds a whole zero byte: on to just before the next one.
        const int64_t at = bitsPos(r) >> 3;
        const void* z = std::memchr(bytes + at, 0, static_cast<size_t>(length - at));
        const int64_t k = z ? static_cast<const uint8_t*>(z) - bytes : length;
        if (8 * k - 8 > bitsPos(r)) {
          bitsSeek(r, 8 * k - 8);
          continue;
        }
        // A run of 16 zeros can only start after the last 1 of the window.
        skipBits(r, 16 - __builtin_ctz(window));
        continue;
      }
      if (showBits(r, 17) != 1) {
        skipBits(r, 1);
        continue;
      }
      M4VBitReader at = r;
      uint32_t group = showBits(r, 22) & 0x1F;
      if (group == 0 || group == 31) {
        close(at);  // picture start or end of sequence
        return 0;
      }
      PacketEntry e{};
      e.markerStart = at;
      M4VBitReader h = r;
      readGobHeader(s, h, e);
      if (e.firstMb == 0 || e.firstMb >= s.mbCount || e.packetQuant == 0) {
        close(at);
        return 0;
      }
      if (count && e.firstMb <= lastFirstMb()) {
        close(at);
        return 0;
      }
      if (count + 1 >= capacity) {
        close(at);
        return 0;
      }
      table[count++] = e;
      r = h;
    }
    close(r);
    return -1;
  }
  // Resync markers, slice start codes: byte aligned.
  while (!exhausted(r)) {
    if (showBits(r, 16) != 0) {
      bitsSeek(r, nextZeroPair(bytes, (bitsPos(r) >> 3) + 1, length) * 8);
      continue;
    }
    uint32_t next = showBits(r, 24) & 0xFF;
    if (next == 1 || (!s.mpeg4Mode && (next & 0xFC) == 0x80)) {
      close(r);
      return 0;
    }
    PacketEntry e{};
    e.markerStart = r;
    M4VBitReader h = r;
    s.readPacketHeader(s, h, e);
    if (e.firstMb == 0 || e.firstMb >= s.mbCount) {
      skipBits(r, 8);
      continue;
    }
    if (count && e.firstMb <= lastFirstMb()) {
      close(r);
      return 0;
    }
    if (count + 1 >= capacity) {
      close(r);
      return 0;
    }
    table[count++] = e;
    skipBits(r, 8);
    skipBits(r, 16);
  }
  close(r);
  return -1;
}

int decodeIntraPicture(M4VDecState& s) {
  clearMbInfo(s);
  scanPackets(s, s.packetTable);
  if (s.dataPartitioned && s.mpeg4Mode) return decodeIntraPackets(s);
  int result = runPictureLoop(s, s.mpeg4Mode ? decodeMpeg4IntraMb : decodeH263IntraMbAdapter, false);
  finishPicture(s);
  return result;
}

int decodeInterPicture(M4VDecState& s) {
  clearMbInfo(s);
  scanPackets(s, s.packetTable);
  int result;
  // Stamps follow the macroblocks where a skipped one is a plain copy and no filter reaches
  // across macroblocks afterwards; elsewhere the whole picture counts as new.
  s.stampsTracked = !(s.dataPartitioned && s.mpeg4Mode) && (s.mpeg4Mode || (!s.deblocking && !s.advancedPrediction));
  if (s.stampsTracked) s.pictureStamp = ++s.stampSerial;
  else freshenStamps(s, s.currentStamps);
  if (s.dataPartitioned && s.mpeg4Mode) {
    result = decodeInterPackets(s);
  } else {
    result = runPictureLoop(s, s.mpeg4Mode ? decodeMpeg4InterMb : decodeH263InterMbAdapter, true);
    finishPicture(s);
  }
  s.stampsTracked = 0;
  if (result == 0) concealLost(s);
  return result;
}

namespace {

int readBMbType(M4VBitReader& r) {
  for (int zeros = 0; zeros < 4; ++zeros)
    if (getBit(r)) return zeros;
  return -1;
}

bool decodeBVector(M4VDecState& s, int16_t out[2], int dir, int fcode) {
  int16_t d[2];
  if (readMvdPair(s, d, fcode) < 0) return false;
  const int16_t* pred = dir < 2 ? s.bPredictors[dir][0] : nullptr;
  out[0] = static_cast<int16_t>((pred ? pred[0] : 0) + d[0]);
  out[1] = static_cast<int16_t>((pred ? pred[1] : 0) + d[1]);
  wrapVector(out, fcode);
  if (dir < 2) {
    for (int f = 0; f < 2; ++f) {
      s.bPredictors[dir][f][0] = out[0];
      s.bPredictors[dir][f][1] = out[1];
    }
  }
  return true;
}

// Field vectors of one direction: each field has its own predictor, kept in frame lines.
bool decodeBFieldVectors(M4VDecState& s, int16_t out[2][2], int dir, int fcode) {
  for (int f = 0; f < 2; ++f) {
    int16_t d[2];
    if (readMvdPair(s, d, fcode) < 0) return false;
    out[f][0] = static_cast<int16_t>(s.bPredictors[dir][f][0] + d[0]);
    out[f][1] = static_cast<int16_t>(s.bPredictors[dir][f][1] / 2 + d[1]);
    wrapVector(out[f], fcode);
    s.bPredictors[dir][f][0] = out[f][0];
    s.bPredictors[dir][f][1] = static_cast<int16_t>(out[f][1] * 2);
  }
  return true;
}

}  // namespace

int decodeBPicture(M4VDecState& s) {
  if (s.trd <= 0) {
    // Equal anchor times would divide by zero in direct mode.
    s.trd = 1;
    s.trb = 0;
  }
  scanPackets(s, s.packetTable);
  int quant = static_cast<int>(s.quant);
  M4VBitReader& r = s.bits;
  int result = 0;
  for (uint32_t k = 0; k < s.packetCount; ++k) {
    enterPacket(s, k, quant);
    s.bPredRow = -1;
    const uint32_t endMb = std::min(s.packetTable[k].firstMb, s.mbCount);
    s.packetEndMb = endMb;
    while (s.mbIndex < endMb && !exhausted(r)) {
      const int col = static_cast<int>(s.mbIndex % s.mbWidth), row = static_cast<int>(s.mbIndex / s.mbWidth);
      if (row != s.bPredRow) {
        s.bPredRow = row;
        std::memset(s.bPredictors, 0, sizeof(s.bPredictors));
      }
      const MbInfo& co = s.colocatedInfo[s.mbIndex];
      BMacroblock mb{};
      if (co.mbType == kMbSkipped) {
        mb.type = 0;
        copyMacroblock(s, s.referencePlanes, s.bPlanes, col, row);
        storeQp(s, static_cast<int>(s.mbIndex), quant);
        ++s.mbIndex;
        continue;
      }
      if (getBit(r)) {
        mb.type = 4;
      } else {
        const bool noCbp = getBit(r);
        int t = readBMbType(r);
        if (t < 0) {
          result = kM4VDecBadVop;  // invalid mb_type: this picture only
          break;
        }
        mb.type = t == 0 ? 3 : (t == 1 ? 2 : (t == 2 ? 1 : 0));
        mb.cbp = noCbp ? 0 : static_cast<int>(getBits(r, 6));
        if (mb.type != 3 && mb.cbp) {
          if (getBit(r)) quant = clampQuant(quant + (getBit(r) ? 2 : -2));
        }
        if (s.interlaced) {
          if (mb.cbp) mb.fieldDct = getBit(r);
          if (mb.type != 3 && getBit(r)) {
            mb.fieldPred = true;
            for (int dir = 0; dir < 2; ++dir) {
              if ((dir == 0 && mb.type == 1) || (dir == 1 && mb.type == 0)) continue;
              mb.fieldSelect[dir][0] = static_cast<uint8_t>(getBit(r));
              mb.fieldSelect[dir][1] = static_cast<uint8_t>(getBit(r));
            }
          }
        }
      }
      bool ok = true;
      if (mb.fieldPred) {
        if (mb.type == 0 || mb.type == 2)
          ok = decodeBFieldVectors(s, mb.fieldMv[0], 0, static_cast<int>(s.fcodeForward));
        if (ok && (mb.type == 1 || mb.type == 2))
          ok = decodeBFieldVectors(s, mb.fieldMv[1], 1, static_cast<int>(s.fcodeBackward));
        if (!ok) break;
        s.mbQuant = quant;
        reconstructBMacroblock(s, mb, co, col, row);
        storeQp(s, static_cast<int>(s.mbIndex), quant);
        ++s.mbIndex;
        continue;
      }
      if (mb.type == 0 || mb.type == 2) ok = decodeBVector(s, mb.forward, 0, static_cast<int>(s.fcodeForward));
      if (ok && (mb.type == 1 || mb.type == 2)) ok = decodeBVector(s, mb.backward, 1, static_cast<int>(s.fcodeBackward));
      if (ok && mb.type == 3) ok = decodeBVector(s, mb.delta, 3, 1);
      if (!ok) break;
      s.mbQuant = quant;
      reconstructBMacroblock(s, mb, co, col, row);
      storeQp(s, static_cast<int>(s.mbIndex), quant);
      ++s.mbIndex;
    }
    if (result) break;
  }
  finishPicture(s);
  return result;
}

namespace {
// A fixed width lets the compiler store each side with one vector store instead of two calls
// per row; 0 takes the width given.
template <int kFixed>
void extendSides(uint8_t* plane, int width, int height, int stride, int border) {
  const int side = kFixed ? kFixed : border;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
    std::memset(row - side, row[0], side);
    std::memset(row + width, row[width - 1], side);
  }
}
}  // namespace

void extendBorders(uint8_t* plane, int width, int height, int stride, int border) {
  if (border == 16) extendSides<16>(plane, width, height, stride, border);
  else if (border == 8) extendSides<8>(plane, width, height, stride, border);
  else extendSides<0>(plane, width, height, stride, border);
  const int full = width + 2 * border;
  for (int y = 1; y <= border; ++y) {
    std::memcpy(plane - static_cast<ptrdiff_t>(y) * stride - border, plane - border, full);
    std::memcpy(plane + static_cast<ptrdiff_t>(height - 1 + y) * stride - border,
                plane + static_cast<ptrdiff_t>(height - 1) * stride - border, full);
  }
}

}  // namespace m4vdec
