// The picture layer of Simple and Main profile pictures: every header element in the order the
// syntax has them, for the four picture types.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/wmvcommon/sequence_header.h"
#include "codecs/wmvwrite/bitplane.h"
#include "codecs/wmvwrite/bitwriter.h"
#include "codecs/wmvwrite/element_log.h"

namespace wmvwrite {

enum PictureType { kPictureI = 0, kPictureP = 1, kPictureB = 2, kPictureBI = 3 };

// VOPDQUANT. With DQUANT 2 only pqdiff/abspq are sent.
enum DqProfile { kDqAllEdges = 0, kDqDoubleEdges = 1, kDqSingleEdge = 2, kDqAllMacroblocks = 3 };
struct PictureDquant {
  int dquantfrm = 0;
  int dqprofile = kDqAllEdges;
  int edge = 0;  // DQDBEDGE or DQSBEDGE
  int dqbilevel = 0;
  int pqdiff = 0;  // 0..7; 7 sends abspq
  int abspq = 1;
};

struct PictureHeader {
  PictureType type = kPictureI;
  int interpfrm = 0;
  int frmcnt = 0;
  int rangeredfrm = 0;
  int bfraction = 0;  // index into the fraction list (B pictures)
  int bf = 0;         // buffer fullness (I and BI), 7 bits
  int pqindex = 1;
  int halfqp = 0;
  int pquantizer = 1;  // QUANTIZER 1: 1 uniform, 0 non-uniform
  int mvrange = 0;
  int respic = 0;
  int mvmode = wmv::kMvMode1Mv;  // kMvModeIntensity sends mvmode2 and the intensity fields
  int mvmode2 = wmv::kMvMode1Mv;
  int lumscale = 32;
  int lumshift = 0;
  Bitplane mvtypemb, directmb, skipmb;
  int mvtab = 0;
  int cbptab = 0;
  PictureDquant dquant;
  int ttmbf = 1;
  int ttfrm = 0;
  int transacfrm = 0;
  int transacfrm2 = 0;
  int transdctab = 0;
  // SYNCMARKER streams: what precedes each macroblock row after the first (index 0 for row 1):
  // kRowMarkerNone, kRowMarkerShort or kRowMarkerLong.
  std::vector<uint8_t> rowMarkers;
};

enum RowMarker { kRowMarkerNone = 0, kRowMarkerShort = 1, kRowMarkerLong = 2 };
// Before macroblock row `row` (above 0) of a SYNCMARKER picture: a 1 bit for none; else a 0
// bit, zero bits to the byte boundary and 00 00 AA with 40 bits or 00 00 AB with 88 bits that
// readers pass over. Nothing when `h` has no markers.
void WriteRowMarker(BitWriter& out, const PictureHeader& h, int row, ElementLog* log);

// The motion-vector mode the macroblocks follow (MVMODE2 when intensity compensation is on).
inline int EffectiveMvMode(const PictureHeader& h) {
  return h.mvmode == wmv::kMvModeIntensity ? h.mvmode2 : h.mvmode;
}
// PQUANT of the header under the sequence's QUANTIZER.
int PictureQuantizer(const wmv::SequenceHeader& seq, const PictureHeader& h);

// Writes the picture layer up to the first macroblock, and logs each element sent when `log`
// is given. False when a value does not fit its element or the sequence does not allow it (a B
// picture without MAXBFRAMES, a bitplane mode that cannot be sent).
bool WritePictureHeader(BitWriter& out, const wmv::SequenceHeader& seq, const PictureHeader& h,
                        int mbWidth, int mbHeight, ElementLog* log = nullptr);

// Motion types of B macroblocks.
enum BMotionType { kBDirect = 1, kBInterpolated = 2, kBBackward = 3, kBForward = 4 };
// BMVTYPE of a macroblock that is not direct: 0 and 10 give backward and forward, in that order
// when the fraction is above one half (scale x numerator above 127) and the other way round
// otherwise; 11 gives interpolated.
const wmv::CodeEntry* BMvTypeCode(int bfraction, BMotionType type);

// The macroblock layer of a P picture whose macroblocks are all skipped, or of a B picture whose
// macroblocks are all skipped: the flags of raw bitplanes, and for each B macroblock that is not
// direct its motion type (taken in turn from `bTypes`). False when the planes or the types say
// otherwise.
bool WriteSkippedMacroblocks(BitWriter& out, const PictureHeader& h, int mbWidth, int mbHeight,
                             const std::vector<BMotionType>& bTypes = {},
                             ElementLog* log = nullptr);

}  // namespace wmvwrite
