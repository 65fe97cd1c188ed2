// Transform-coefficient decoding with dequantisation in the same pass.
#include <cstring>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4dec/internal/blocks.h"
#include "codecs/mpeg4dec/internal/vlc.h"

namespace m4vdec {
namespace {

// Raster position -> index into acPredLevels (DC 0, first row 1..7, first column 8..14);
// every other position goes to a spare slot 15, so the store needs no test.
constexpr auto kAcPredIndex = [] {
  struct T {
    uint8_t v[64];
  } t{};
  for (int i = 1; i < 64; ++i) t.v[i] = 15;
  for (int i = 1; i < 8; ++i) t.v[i] = static_cast<uint8_t>(i);
  for (int i = 1; i < 8; ++i) t.v[i * 8] = static_cast<uint8_t>(7 + i);
  return t;
}();
constexpr int kAcPredSlots = 15;

enum class Quant { kH263, kMpeg, kAdvancedIntra };
enum class Escape { kMpeg4, kH263, kRvlc };

// -v when `sign` is 1, v when 0, without a branch.
inline int negateIf(int v, int sign) { return (v ^ -sign) + sign; }

inline int16_t saturate12(int v) { return static_cast<int16_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v)); }

struct Event {
  int last;
  int run;
  int level;  // magnitude
  int sign;
  int lastRun;  // run + 128 x last, as the one-lookup table gives it
};

// H.263 escape: last, run, 8-bit level (Annex T: 11-bit extended level behind 128).
bool readH263Escape(M4VDecState& s, Event& ev) {
  M4VBitReader& r = s.bits;
  const uint32_t fields = getBits(r, 15);  // last, run, level in one read
  ev.last = static_cast<int>(fields >> 14);
  ev.run = static_cast<int>((fields >> 8) & 63);
  int level = static_cast<int>(fields & 0xFF);
  if (level == 0) return false;
  if (level == 128) {
    if (!s.modifiedQuant) return false;
    const uint32_t extended = getBits(r, 11);  // 5 low bits, then 6 high bits
    int ext = static_cast<int>(((extended & 63) << 5) | (extended >> 6));
    if (ext >= 1024) {
      ev.sign = 1;
      ev.level = 2048 - ext;
    } else {
      ev.sign = 0;
      ev.level = ext;
    }
    return ev.level != 0;
  }
  if (level > 128) {
    ev.sign = 1;
    ev.level = 256 - level;
  } else {
    ev.sign = 0;
    ev.level = level;
  }
  return true;
}

// After the first four bits of the opening escape.
bool readRvlcEscape(M4VDecState& s, Event& ev) {
  M4VBitReader& r = s.bits;
  skipBits(r, 1);  // last bit of the opening escape
  ev.last = static_cast<int>(getBit(r));
  ev.run = static_cast<int>(getBits(r, 6));
  if (!getBit(r)) return false;
  ev.level = static_cast<int>(getBits(r, 11));
  if (!getBit(r)) return false;
  if (getBits(r, 4) != 0) return false;
  ev.sign = static_cast<int>(getBit(r));
  return ev.level != 0;
}

template <Quant kQuant, bool kIntra>
inline int dequant(const M4VDecState& s, int level, int qp, int raster) {
  if constexpr (kQuant == Quant::kH263) {
    return 2 * qp * level + ((qp - 1) | 1);
  } else if constexpr (kQuant == Quant::kAdvancedIntra) {
    return 2 * qp * level;
  } else if constexpr (kIntra) {
    return (level * s.intraQuantMatrix[raster] * 2 * qp) >> 4;
  } else {
    return ((2 * level + 1) * qp * s.interQuantMatrix[raster]) >> 4;
  }
}

// Reads the next event with the one-lookup table; false for a code without entry. An
// escape leaves `ev.level` 0 with the escape code consumed.
inline bool readEvent(M4VBitReader& r, const FastCoefTable& t, Event& ev) {
  const uint32_t peek = showBits(r, 16);
  const uint32_t e = lookupFastCoef(t, peek);
  ev.level = fastLevel(e);
  if (__builtin_expect(ev.level == 0, 0)) {
    if (e != kFastEscape) return false;
    skipBits(r, 7);
    return true;
  }
  // The length includes the sign bit that follows the code.
  const int length = fastLength(e);
  ev.sign = static_cast<int>((peek >> (16 - length)) & 1);
  skipBits(r, length);
  ev.lastRun = fastLastRun(e);
  return true;
}

// Reversible codes, from the staged table; escape as above.
inline bool readEvent(M4VBitReader& r, const CoefTable& t, Event& ev) {
  int length = 0;
  const uint32_t peek = showBits(r, 16);
  const uint16_t e = lookupCoef(t, peek, length);
  if (e < 0x8000) {
    // The sign bit follows the code; both go in one step (codes are at most 15 bits).
    ev.sign = static_cast<int>((peek >> (15 - length)) & 1);
    skipBits(r, length + 1);
    ev.level = e & 31;
    ev.lastRun = ((e >> 5) & 63) + 128 * ((e >> 11) & 1);
    return true;
  }
  if (e != kVlcEscape) return false;
  skipBits(r, 4);
  ev.level = 0;
  return true;
}

// Escapes, out of line: they read through the state's reader.
template <Escape kEscape, bool kIntra>
[[gnu::noinline]] bool readEscape(M4VDecState& s, Event& ev) {
  if constexpr (kEscape == Escape::kRvlc) {
    return readRvlcEscape(s, ev);
  } else if constexpr (kEscape == Escape::kH263) {
    return readH263Escape(s, ev);
  } else {
    int lastRun = 0;
    ev.level = decodeCoefEscape(s, kIntra, &lastRun, &ev.sign);
    ev.last = lastRun >> 6;
    ev.run = lastRun & 63;
    return ev.level != 0;
  }
}

template <Quant kQuant, Escape kEscape, bool kIntra, typename Table>
int decodeBlock(M4VDecState& s, const Table& table, int scan, int first, int qp, uint8_t* idctKind) {
  const uint8_t* scanTable = m4v::kScans[scan];
  int16_t* block = s.coefficientBlock;
  // A local reader: the block stores could otherwise alias it and keep it in memory.
  M4VBitReader r = s.bits;
  int pos = first;
  int rasters = 0;  // the positions written, OR-ed: the extent the transform must cover
  alignas(16) int16_t acPred[kAcPredSlots + 1];  // the levels kept for prediction, and the spare slot
  if constexpr (kIntra) {
    static_assert(sizeof(s.acPredLevels) == (kAcPredSlots + 1) * sizeof(int16_t));
    std::memcpy(acPred, s.acPredLevels, sizeof(s.acPredLevels));
  }
  int result = 0;
  for (;;) {
    Event ev;
    if (!readEvent(r, table, ev)) {
      result = -1;
      break;
    }
    if (__builtin_expect(ev.level == 0, 0)) {
      Event escaped;
      s.bits = r;
      const bool ok = readEscape<kEscape, kIntra>(s, escaped);
      r = s.bits;
      if (!ok) {
        result = -1;
        break;
      }
      ev = escaped;
      ev.lastRun = escaped.run + 128 * escaped.last;
    }
    // Past 63 after the step: the last event (128 and more) or an overrun.
    pos += ev.lastRun;
    const bool end = pos > 63;
    if (__builtin_expect(end, 0)) {
      pos -= 128;
      if (pos < 0 || pos > 63) {
        result = -1;
        break;
      }
    }
    const int raster = scanTable[pos];
    const int value = dequant<kQuant, kIntra>(s, ev.level, qp, raster);
    block[raster] = saturate12(negateIf(value, ev.sign));
    if constexpr (kIntra) {
      acPred[kAcPredIndex.v[raster]] = static_cast<int16_t>(negateIf(ev.level, ev.sign));
    } else {
      rasters |= raster;
    }
    ++pos;
    if (end || pos > 63) break;
  }
  s.bits = r;
  if constexpr (kIntra) std::memcpy(s.acPredLevels, acPred, sizeof(s.acPredLevels));
  if constexpr (!kIntra) {
    // 0: the DC alone; 1: inside the top-left 4x4 (no row or column past 3); 2: anywhere.
    if (idctKind && rasters) {
      const uint8_t kind = (rasters & 0x24) ? 2 : 1;
      if (kind > *idctKind) *idctKind = kind;
    }
  }
  return result;
}

}  // namespace

int decodeCoefEscape(M4VDecState& s, bool intra, int* lastRun, int* sign) {
  M4VBitReader& r = s.bits;
  const VlcTables& t = vlcTables();
  if (showBits(r, 2) == 3) {  // mode 3: fixed length
    // Mode bits, last, run, marker, 12-bit level, marker in one read.
    const uint32_t fields = getBits(r, 23);
    const int last = static_cast<int>((fields >> 20) & 1), run = static_cast<int>((fields >> 14) & 63);
    const int level = static_cast<int>((fields >> 1) & 0xFFF);
    *lastRun = last * 64 + run;
    if (level & 0x800) {
      *sign = 1;
      return 4096 - level;
    }
    *sign = 0;
    return level;
  }
  const int mode = getBit(r) ? 2 : 1;
  if (mode == 2) skipBits(r, 1);
  const uint32_t peek = showBits(r, 16);
  const uint32_t e = lookupFastCoef(intra ? t.fastIntra : t.fastInter, peek);
  if (fastLevel(e) == 0) {  // no code, or a second escape
    *lastRun = 128;
    *sign = 0;
    return 0;
  }
  const int length = fastLength(e);  // with the sign bit
  *sign = static_cast<int>((peek >> (16 - length)) & 1);
  skipBits(r, length);
  int level = fastLevel(e), run = fastLastRun(e) & 127, last = fastLastRun(e) >> 7;
  if (mode == 1) {
    level += intra ? m4v::kTcoefIntraMaxLevel[last][run] : m4v::kTcoefInterMaxLevel[last][run];
  } else {
    run += (intra ? m4v::kTcoefIntraMaxRun[last][level] : m4v::kTcoefInterMaxRun[last][level]) + 1;
  }
  if (run > 63) {
    *lastRun = 128;
    return 0;
  }
  *lastRun = last * 64 + run;
  return level;
}

int decodeIntraCoefsH263Quant(M4VDecState& s, int scan, int first, int qp) {
  return decodeBlock<Quant::kH263, Escape::kMpeg4, true>(s, vlcTables().fastIntra, scan, first, qp, nullptr);
}
int decodeInterCoefsH263Quant(M4VDecState& s, int scan, int qp, uint8_t* idctKind) {
  return decodeBlock<Quant::kH263, Escape::kMpeg4, false>(s, vlcTables().fastInter, scan, 0, qp, idctKind);
}
int decodeIntraCoefsMpegQuant(M4VDecState& s, int scan, int first, int qp) {
  return decodeBlock<Quant::kMpeg, Escape::kMpeg4, true>(s, vlcTables().fastIntra, scan, first, qp, nullptr);
}
int decodeInterCoefsMpegQuant(M4VDecState& s, int scan, int qp, uint8_t* idctKind) {
  return decodeBlock<Quant::kMpeg, Escape::kMpeg4, false>(s, vlcTables().fastInter, scan, 0, qp, idctKind);
}
int decodeIntraCoefsRvlcH263Quant(M4VDecState& s, int scan, int first, int qp) {
  return decodeBlock<Quant::kH263, Escape::kRvlc, true>(s, vlcTables().rvlcIntra, scan, first, qp, nullptr);
}
int decodeInterCoefsRvlcH263Quant(M4VDecState& s, int scan, int qp, uint8_t* idctKind) {
  return decodeBlock<Quant::kH263, Escape::kRvlc, false>(s, vlcTables().rvlcInter, scan, 0, qp, idctKind);
}
int decodeIntraCoefsRvlcMpegQuant(M4VDecState& s, int scan, int first, int qp) {
  return decodeBlock<Quant::kMpeg, Escape::kRvlc, true>(s, vlcTables().rvlcIntra, scan, first, qp, nullptr);
}
int decodeInterCoefsRvlcMpegQuant(M4VDecState& s, int scan, int qp, uint8_t* idctKind) {
  return decodeBlock<Quant::kMpeg, Escape::kRvlc, false>(s, vlcTables().rvlcInter, scan, 0, qp, idctKind);
}

int decodeShortHeaderCoefs(M4VDecState& s, int scan, int block, int first, uint8_t* idctKind) {
  int qp = s.mbQuant;
  if (s.modifiedQuant && block >= 4) qp = m4v::kH263ChromaQuant[qp & 31];
  if (first == 1 || !idctKind)
    return decodeBlock<Quant::kH263, Escape::kH263, true>(s, vlcTables().fastInter, scan, first, qp, nullptr);
  return decodeBlock<Quant::kH263, Escape::kH263, false>(s, vlcTables().fastInter, scan, first, qp, idctKind);
}

int decodeAdvancedIntraCoefs(M4VDecState& s, int scan, int block) {
  int qp = s.mbQuant;
  if (s.modifiedQuant && block >= 4) qp = m4v::kH263ChromaQuant[qp & 31];
  return decodeBlock<Quant::kAdvancedIntra, Escape::kH263, true>(s, vlcTables().fastAdvIntra, scan, 0, qp, nullptr);
}

void installDequantOps(M4VDecState& s) {
  if (s.quantType == 0)
    s.dequantOps = {decodeIntraCoefsH263Quant, decodeInterCoefsH263Quant, decodeIntraCoefsRvlcH263Quant,
                    decodeInterCoefsRvlcH263Quant};
  else
    s.dequantOps = {decodeIntraCoefsMpegQuant, decodeInterCoefsMpegQuant, decodeIntraCoefsRvlcMpegQuant,
                    decodeInterCoefsRvlcMpegQuant};
}

}  // namespace m4vdec
