#include "codecs/wmvdec/internal/tables.h"

#include <algorithm>
#include <vector>

namespace wmvdec {
namespace {

void BuildAcSet(AcSetLookup& s, int set) {
  const std::span<const wmv::RunLevelCode> codes = wmv::AcCodes(set);
  std::vector<wmv::CodeEntry> entries;
  for (size_t i = 0; i < codes.size(); ++i)
    entries.push_back({codes[i].code, codes[i].length, int16_t(i)});
  s.codes.Build(entries, 9, 6);
  s.escape = int(codes.size()) - 1;
  s.list = codes.data();
  const wmv::RunLevelCode& escape = codes[size_t(s.escape)];
  if (escape.length <= kFastRunLevelBits) {
    const uint32_t first = escape.code << (kFastRunLevelBits - escape.length);
    for (uint32_t k = 0; k < (1u << (kFastRunLevelBits - escape.length)); ++k)
      s.fast[first + k].escapeLength = escape.length;
  }
  for (int i = 0; i < s.escape; ++i) {
    const wmv::RunLevelCode& c = codes[size_t(i)];
    const int length = c.length + 1;
    if (length > kFastRunLevelBits) continue;
    for (uint32_t sign = 0; sign < 2; ++sign) {
      const uint32_t first = ((c.code << 1) | sign) << (kFastRunLevelBits - length);
      for (uint32_t k = 0; k < (1u << (kFastRunLevelBits - length)); ++k)
        s.fast[first + k] = {int16_t(sign ? -int(c.level) : int(c.level)), c.run, uint8_t(length), c.last, 0};
    }
  }
  for (int last = 0; last < 2; ++last)
    for (int i = 0; i < 64; ++i) {
      s.deltaLevel[last][i] = int8_t(std::max(0, wmv::DeltaLevel(set, i, last)));
      s.deltaRun[last][i] = int8_t(wmv::DeltaRun(set, i, last));
    }
}

DecoderTables* Make() {
  auto* t = new DecoderTables;
  t->imode.Build(wmv::kImodeCodes, 4, 4);
  t->norm2.Build(wmv::kNorm2Codes, 3, 3);
  t->norm6.Build(wmv::kNorm6Codes, 9, 6);
  t->mvrange.Build(wmv::kMvRangeCodes, 3, 3);
  t->transacfrm.Build(wmv::kTransAcFrmCodes, 2, 2);
  t->bfraction.Build(wmv::kBFractionCodes, 7, 7);
  for (int high = 0; high < 2; ++high)
    for (int second = 0; second < 2; ++second)
      t->mvmode[high][second].Build(wmv::MvModeTable(high ? 13 : 12, second), 4, 4);
  t->intraCbpcy.Build(wmv::kIntraCbpcyCodes, 7, 6);
  for (int tab = 0; tab < 4; ++tab) {
    t->interCbpcy[tab].Build(wmv::kInterCbpcyCodes[tab], 7, 6);
    t->mvdata[tab].Build(wmv::kMvDataCodes[tab], 7, 6);
  }
  for (int c = 0; c < 3; ++c) {
    t->subblockPattern[c].Build(wmv::kSubblockPatternCodes[c], 6, 6);
    t->ttmb[c].Build(wmv::kTtmbCodes[c], 6, 6);
    t->ttblk[c].Build(wmv::kTtblkCodes[c], 5, 5);
  }
  for (int tab = 0; tab < 2; ++tab)
    for (int plane = 0; plane < 2; ++plane) t->dc[tab][plane].Build(wmv::kDcDifferentialCodes[tab][plane], 9, 6);
  for (int set = 0; set < wmv::kAcCodingSetCount; ++set) BuildAcSet(t->ac[set], set);
  return t;
}

}  // namespace

const DecoderTables& Tables() {
  static const DecoderTables* tables = Make();
  return *tables;
}

}  // namespace wmvdec
