// The decoder's lookups, built once from wmvcommon's code lists.
#pragma once

#include <cstdint>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvdec/internal/vlc.h"

namespace wmvdec {

// A run/level code and its sign bit read at once: the entry of the next kFastRunLevelBits
// bits; length 0 where the code is longer, or the escape (whose own length is kept apart).
constexpr int kFastRunLevelBits = 11;
struct FastRunLevel {
  int16_t level;  // signed
  uint8_t run;
  uint8_t length;  // code and sign
  uint8_t last;
  uint8_t escapeLength;  // the escape code's, where these bits start with it
};

struct AcSetLookup {
  FastRunLevel fast[1 << kFastRunLevelBits] = {};
  VlcTable codes;                  // value: index of the code in the set; the escape included
  int escape = 0;                  // index of the escape code
  const wmv::RunLevelCode* list = nullptr;
  int8_t deltaLevel[2][64] = {};   // [last][run]: largest level coded, 0 for none
  int8_t deltaRun[2][64] = {};     // [last][level]: largest run coded, -1 for none
};

struct DecoderTables {
  VlcTable imode, norm2, norm6, mvrange, transacfrm, bfraction;
  VlcTable mvmode[2][2];  // [PQUANT above 12][MVMODE2]
  VlcTable intraCbpcy;
  VlcTable interCbpcy[4];  // by CBPTAB
  VlcTable mvdata[4];      // by MVTAB
  VlcTable subblockPattern[3];  // by quantiser class
  VlcTable ttmb[3], ttblk[3];   // by quantiser class
  VlcTable dc[2][2];      // [TRANSDCTAB][chroma]
  AcSetLookup ac[wmv::kAcCodingSetCount];
};

// Built on first use; shared and never changed afterwards.
const DecoderTables& Tables();

}  // namespace wmvdec
