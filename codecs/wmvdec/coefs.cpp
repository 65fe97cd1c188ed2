#include "codecs/wmvdec/internal/coefs.h"

#include <array>
#include <cstdlib>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvdec/internal/tables.h"

namespace wmvdec {

namespace {

constexpr std::array<uint32_t, 64> MakeDqScale() {
  std::array<uint32_t, 64> table{};
  for (uint32_t n = 1; n < 64; ++n) table[n] = (262144 + n / 2) / n;
  return table;
}

}  // namespace

const std::array<uint32_t, 64> kDqScale = MakeDqScale();

int32_t DecodeDcDiff(WMVDecContext* ctx, bool chroma, int dcStep, int* out) {
  BitReader& r = ctx->reader;
  const int value = Tables().dc[ctx->pic.transdctab][chroma].Read(r);
  if (value < 0) return kWMVDecBitstream;
  const int q = dcStep / 2;  // 1 and 2 carry extra low bits
  int m;
  if (value == wmv::kDcEscape) {
    m = int(r.GetBits(q == 1 ? 10 : q == 2 ? 9 : 8));
  } else if (value == 0) {
    *out = 0;
    return kWMVDecOk;
  } else if (q == 1) {
    m = 4 * value + int(r.GetBits(2)) - 3;
  } else if (q == 2) {
    m = 2 * value + int(r.GetBit()) - 1;
  } else {
    m = value;
  }
  if (m && r.GetBit()) m = -m;
  *out = m;
  return kWMVDecOk;
}

// One lookup of the next few bits gives the common short codes with their sign; the cache
// always holds more bits than that lookup needs.
static inline bool ReadShortRunLevel(BitReader& r, const AcSetLookup& s, RunLevel* out) {
  const FastRunLevel& f = s.fast[r.Peek16(kFastRunLevelBits)];
  if (!f.length) return false;
  r.GetBits(f.length);
  *out = {f.run, f.level, f.last != 0};
  return true;
}

int32_t DecodeRunLevel(WMVDecContext* ctx, int set, int doubleQuant, RunLevel* out) {
  const AcSetLookup& s = Tables().ac[set];
  if (ReadShortRunLevel(ctx->reader, s, out)) return kWMVDecOk;
  return DecodeRunLevelSlow(ctx, s, doubleQuant, out);
}

// A code other than the escape and its sign: through the one-lookup table, or the code table
// for longer codes. Returns 0, or 3 on an invalid code or the escape.
static int32_t ReadCodeAndSign(BitReader& r, const AcSetLookup& s, RunLevel* out) {
  if (ReadShortRunLevel(r, s, out)) return kWMVDecOk;
  const int index = s.codes.Read(r);
  if (index < 0 || index == s.escape) return kWMVDecBitstream;
  const wmv::RunLevelCode& c = s.list[index];
  *out = {c.run, r.GetBit() ? -int(c.level) : int(c.level), c.last != 0};
  return kWMVDecOk;
}

int32_t DecodeRunLevelSlow(WMVDecContext* ctx, const AcSetLookup& s, int doubleQuant, RunLevel* out) {
  BitReader& r = ctx->reader;
  // Past the one-lookup table: the escape, or a longer code.
  if (const int escapeLength = s.fast[r.Peek16(kFastRunLevelBits)].escapeLength) {
    r.GetBits(escapeLength);
  } else {
    const int index = s.codes.Read(r);
    if (index < 0) return kWMVDecBitstream;
    if (index != s.escape) {
      const wmv::RunLevelCode& c = s.list[index];
      *out = {c.run, r.GetBit() ? -int(c.level) : int(c.level), c.last != 0};
      return kWMVDecOk;
    }
  }
  if (r.GetBit()) {  // mode 1: the level beyond the largest coded for its run
    RunLevel c;
    if (ReadCodeAndSign(r, s, &c)) return kWMVDecBitstream;
    const int level = std::abs(c.level) + s.deltaLevel[c.last][c.run];
    *out = {c.run, c.level < 0 ? -level : level, c.last};
    return kWMVDecOk;
  }
  if (r.GetBit()) {  // mode 2: the run beyond the largest coded for its level
    RunLevel c;
    if (ReadCodeAndSign(r, s, &c)) return kWMVDecBitstream;
    *out = {c.run + s.deltaRun[c.last][std::abs(c.level)] + 1, c.level, c.last};
    return kWMVDecOk;
  }
  // Mode 3: last, the field sizes once a picture, run, sign and level as fixed fields.
  const bool last = r.GetBit();
  PictureFields& p = ctx->pic;
  if (p.escLevelBits == 0) {
    // Pictures with DQUANT 2 send no DQUANTFRM and size their escapes as pictures without
    // quantiser changes do.
    if (doubleQuant >= 16 && !p.dquantfrmSent) {
      int size = 2;
      while (size < 8 && !r.GetBit()) ++size;
      p.escLevelBits = size;
    } else {
      const int code = int(r.GetBits(3));
      p.escLevelBits = code ? code : 8 + int(r.GetBits(2));
    }
    p.escRunBits = 3 + int(r.GetBits(2));
  }
  const int run = int(r.GetBits(p.escRunBits));
  const bool negative = r.GetBit();
  const int level = int(r.GetBits(p.escLevelBits));
  *out = {run, negative ? -level : level, last};
  return kWMVDecOk;
}

}  // namespace wmvdec

namespace wmvdec {

// The block loops below keep a copy of the reader in registers while they read the short
// codes, and hand it back to the context around the slower path and on every return.
[[gnu::always_inline]] inline int32_t ReadRunLevel(WMVDecContext* ctx, BitReader& r,
                                                   const AcSetLookup& s, int doubleQuant,
                                                   RunLevel* out) {
  const FastRunLevel& f = s.fast[r.Peek16(kFastRunLevelBits)];
  if (f.length) [[likely]] {
    r.GetBits(f.length);
    *out = {f.run, f.level, f.last != 0};
    return kWMVDecOk;
  }
  ctx->reader = r;
  const int32_t rc = DecodeRunLevelSlow(ctx, s, doubleQuant, out);
  r = ctx->reader;
  return rc;
}

int32_t DecodeIntraAc(WMVDecContext* ctx, int set, int doubleQuant, const uint8_t* scan,
                      int16_t* levels, uint8_t* positions, int* count) {
  const AcSetLookup& s = Tables().ac[set];
  BitReader r = ctx->reader;
  int position = 1, n = *count;
  for (;;) {
    RunLevel rl;
    if (int32_t rc = ReadRunLevel(ctx, r, s, doubleQuant, &rl)) return rc;
    position += rl.run;
    if (position > 63) {
      ctx->reader = r;
      *count = n;
      return kWMVDecBitstream;
    }
    const int at = scan[position];
    levels[at] = int16_t(rl.level);
    positions[n++] = uint8_t(at);
    if (rl.last) {
      ctx->reader = r;
      *count = n;
      return kWMVDecOk;
    }
    ++position;
  }
}

int32_t DecodeInterAc(WMVDecContext* ctx, int set, int doubleQuant, int nonUniform,
                      const uint8_t* scan, int length, int16_t* coefficients, int* codes) {
  const AcSetLookup& s = Tables().ac[set];
  BitReader r = ctx->reader;
  int position = 0;
  for (int read = 1;; ++read) {
    RunLevel rl;
    if (int32_t rc = ReadRunLevel(ctx, r, s, doubleQuant, &rl)) return rc;
    position += rl.run;
    if (position >= length) {
      ctx->reader = r;
      return kWMVDecBitstream;
    }
    coefficients[scan[position]] = int16_t(DequantAc(rl.level, doubleQuant, nonUniform));
    if (rl.last) {
      ctx->reader = r;
      if (codes) *codes = read;
      return kWMVDecOk;
    }
    ++position;
  }
}

}  // namespace wmvdec
