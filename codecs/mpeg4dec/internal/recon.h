// Macroblock reconstruction: MPEG-4 intra (DC/AC prediction), inter and B-VOP prediction.
#pragma once

#include "codecs/mpeg4dec/internal/state.h"

namespace m4vdec {

// Prediction records back to their start values (DC 1024, no levels).
void resetIntraPredictors(M4VDecState& s);
// Marks the column's predictors unavailable after a non-intra macroblock.
void clearIntraPredictors(M4VDecState& s, int col);

// MPEG-4 intra macroblock: DC differentials read here, or taken from `mb` when
// `dcFromRecord`. 0 when done (also on a bad DC size), -1 on a coefficient error.
int decodeIntraMacroblock(M4VDecState& s, const MbInfo& mb, int col, int row, bool dcFromRecord,
                          bool reversible);

int reconstructInter1mv(M4VDecState& s, const int16_t mv[2], int cbp, int col, int row, bool reversible);
int reconstructInter4mv(M4VDecState& s, const int16_t mv[8], int cbp, int col, int row, bool reversible);
// Interlaced P macroblock with one vector per field.
int reconstructInterField(M4VDecState& s, const MbInfo& mb, int col, int row);
void copyMacroblock(M4VDecState& s, const Planes& from, const Planes& to, int col, int row);
// Gives every macroblock of an anchor a stamp never used before: its pixels are new.
void freshenStamps(M4VDecState& s, uint32_t* stamps);
// A skipped macroblock of a predicted picture: the reference's pixels, copied unless they are
// there already.
void copySkippedMacroblock(M4VDecState& s, int col, int row);

struct BMacroblock {
  int type;  // 0 forward, 1 backward, 2 interpolated, 3 direct, 4 direct without delta
  int cbp;
  int16_t forward[2];
  int16_t backward[2];
  int16_t delta[2];
  bool fieldDct;
  bool fieldPred;
  uint8_t fieldSelect[2][2];  // direction, field
  int16_t fieldMv[2][2][2];   // direction, field, component
};
void reconstructBMacroblock(M4VDecState& s, const BMacroblock& mb, const MbInfo& colocated, int col, int row);

// H.263 intra macroblock (INTRADC or advanced intra coding); -1 on a coefficient error.
int decodeH263IntraMacroblock(M4VDecState& s, int cbp, int col, int row);
// Remote vectors of overlapped prediction, per luma block: above, below, left, right.
struct ObmcVectors {
  int16_t remote[4][4][2];
};
// Residual of an H.263 predicted macroblock decoded ahead of its prediction, for
// overlapped prediction, which needs the next macroblock's vectors read first.
struct DecodedResidual {
  alignas(64) int16_t coefs[6][64];
  uint8_t kind[6];
  int cbp;  // the blocks decoded
};
// -1 on a coefficient error; the blocks before it stay in `out`.
int decodeH263Residual(M4VDecState& s, int cbp, DecodedResidual& out);
void addDecodedResidual(M4VDecState& s, DecodedResidual& res, int col, int row);
// H.263 inter residual and prediction (overlapped luma when `obmc` is given); -1 on a
// coefficient error.
int reconstructH263Inter(M4VDecState& s, const int16_t mv[8], bool fourVectors, int cbp, int col, int row,
                         const ObmcVectors* obmc = nullptr);
// Annex J loop filter over one decoded macroblock.
void deblockH263Macroblock(M4VDecState& s, int col, int row, int qp);

}  // namespace m4vdec
