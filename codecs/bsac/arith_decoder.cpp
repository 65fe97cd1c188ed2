#include "codecs/bsac/internal/arith_decoder.h"

namespace bsac {

namespace {

void ApplyPendingShift(aac::AacBitReader* reader, BsacArithDecoder* d) {
  int s = d->pending_shift;
  if (s <= 0) return;
  // s never exceeds 30, and value < range keeps value << s inside 32 bits.
  d->value = (d->value << s) | aac::AudioGetBits(reader, s);
  d->range <<= s;
  d->pending_shift = 0;
}

// Doublings that bring the range back to at least 2^29; they are the bits this decode cost.
int Renormalise(BsacArithDecoder* d) {
  uint32_t range = d->range;
  int shift = 0;  // the same count as doubling from 8 (below 2^22) or from 0
  if (range == 0) {
    // Only a model with an empty symbol leaves no range; restart the window.
    d->value = 0;
    d->range = 1;
    shift = 30;
  } else if (range < (1u << 29)) {
    shift = __builtin_clz(range) - 2;
  }
  d->pending_shift = shift;
  return shift;
}

}  // namespace

int BsacArithDecodeBit(int p0, aac::AacBitReader* reader, BsacArithDecoder* d) {
  ApplyPendingShift(reader, d);
  uint32_t r = d->range >> 14;
  uint32_t split = r * static_cast<uint32_t>(p0);
  int symbol;
  if (split <= d->value) {
    symbol = 1;
    d->value -= split;
    d->range = r * static_cast<uint32_t>(kProbabilityOne - p0);
  } else {
    symbol = 0;
    d->range = split;
  }
  return symbol | (Renormalise(d) << 1);
}

int BsacArithDecodeSymbol(const uint16_t* c, int* symbol, aac::AacBitReader* reader,
                          BsacArithDecoder* d) {
  ApplyPendingShift(reader, d);
  uint32_t r = d->range >> 14;
  uint32_t value = d->value;
  if (c[0] * r <= value) {
    *symbol = 0;
    d->value = value - c[0] * r;
    d->range = (d->range & ~0x3FFFu) - c[0] * r;
  } else {
    int k = 1;
    while (c[k] * r > value) ++k;  // the table's final 0 ends the search
    *symbol = k;
    d->value = value - c[k] * r;
    d->range = c[k - 1] * r - c[k] * r;
  }
  return Renormalise(d);
}

}  // namespace bsac
