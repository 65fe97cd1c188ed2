// Exponents, noise flags and powers, and run-level coefficients of one block.
#include <algorithm>

#include "codecs/wma/internal/state.h"

namespace wma {

int32_t DecodeExponents(Decoder& d, ChannelState& c) {
  const int bands = d.p.bandCount[d.blockClass];
  int32_t r = 0;
  int prev = 36;
  int band = 0;
  if (d.p.version == 1) {
    uint32_t v = 0;
    if ((r = d.reader.Read(5, &v)) < 0) return r;
    prev = static_cast<int>(v) + 10;
    c.exponents[0] = prev;
    band = 1;
  }
  for (; band < bands; ++band) {
    int len = 0, sym = 0;
    if ((r = HuffmanDecode(d.reader, d.exponentTree, &len, &sym)) < 0) return r;
    if ((r = d.reader.Skip(len)) < 0) return r;
    prev += sym - 60;
    c.exponents[band] = prev;
  }
  c.maxExponent = *std::max_element(c.exponents, c.exponents + bands);
  c.exponentClass = d.blockClass;
  return 0;
}

int32_t DecodeNoise(Decoder& d) {
  const int k = d.blockClass;
  const int* edges = d.p.bandEdges[k];
  const int startBand = d.p.noiseStartBand[k];
  int32_t r = 0;
  for (int i = 0; i < d.p.channels; ++i) {
    ChannelState& c = d.ch[i];
    c.noiseBandCount = 0;
    std::fill(std::begin(c.noiseFlags), std::end(c.noiseFlags), 0);
    if (!c.coded) {
      c.codedCount = 0;
      continue;
    }
    c.codedCount = c.noiseStart - c.codedStart;
    for (int b = startBand; b < d.p.bandCount[k]; ++b) {
      if (std::max(edges[b], c.noiseStart) >= c.codedStop) break;
      uint32_t flag = 0;
      if ((r = d.reader.Read(1, &flag)) < 0) return r;
      if (flag) {
        c.noiseFlags[b] = 1;
        ++c.noiseBandCount;
        ++d.stats.noiseBands;
      } else {
        const int lo = std::max(edges[b], c.noiseStart);
        const int hi = std::min(edges[b + 1], c.codedStop);
        if (hi > lo) c.codedCount += hi - lo;
      }
    }
  }
  for (int i = 0; i < d.p.channels; ++i) {
    ChannelState& c = d.ch[i];
    if (!c.coded || c.noiseBandCount == 0) continue;
    int power = 0;
    bool first = true;
    for (int b = startBand; b < d.p.bandCount[k]; ++b) {
      if (!c.noiseFlags[b]) continue;
      if (first) {
        uint32_t v = 0;
        if ((r = d.reader.Read(7, &v)) < 0) return r;
        power = static_cast<int>(v) - 19;
        first = false;
      } else {
        int len = 0, sym = 0;
        if ((r = HuffmanDecode(d.reader, d.noiseTree, &len, &sym)) < 0) return r;
        if ((r = d.reader.Skip(len)) < 0) return r;
        power += sym - 18;
      }
      c.noisePower[b] = power;
    }
  }
  return 0;
}

namespace {

// An escaped pair: the level in the escape width, then the run and the sign bit.
int32_t ReadEscape(Decoder& d, int* run, int* level, uint32_t* sign) {
  uint32_t v = 0;
  int32_t r = d.reader.Read(d.escapeBits, &v);
  if (r < 0) return r;
  *level = static_cast<int>(v);
  if ((r = d.reader.Read(d.p.log2Frame + 1, &v)) < 0) return r;
  *run = static_cast<int>(v >> 1);
  *sign = v & 1;
  return 0;
}

}  // namespace

namespace {

// The lookup entry for the code at the start of the left-aligned `bits`, of which the first
// `known` are real: 0 where the code, or a pair's sign bit, reaches past them.
uint32_t RunLevelEntry(const RunLevelTables& t, uint32_t bits, int known) {
  int len = 0, sym = 0;
  if (HuffmanLookup(t.tree, bits, &len, &sym) < 0 || len > known) return 0;
  if (sym == 0) return kRunLevelEscape | static_cast<uint32_t>(len) << 6;
  if (sym < 2 || sym - 2 >= t.pairs || len + 1 > known) return 0;
  const int run = t.runs[sym - 2], level = t.levels[sym - 2];
  if (run > 0x7FF || level > 0x7FFF) return 0;
  const bool positive = (bits << len) >> 31;
  const int32_t value = positive ? level : -level;
  return (static_cast<uint32_t>(value) << 16) | (static_cast<uint32_t>(run) << 5) | static_cast<uint32_t>(len + 1);
}

// Whether the code at the start of `bits` (and a pair's sign bit) ends within the first `known`.
bool EndsWithin(const RunLevelTables& t, uint32_t bits, int known) {
  int len = 0, sym = 0;
  return HuffmanLookup(t.tree, bits, &len, &sym) == 0 && len + (sym >= 2 ? 1 : 0) <= known;
}

}  // namespace

void BuildRunLevelLookup(RunLevelTables* t) {
  constexpr uint32_t kFirst = 1u << kRunLevelFastBits;
  t->whole.assign(kFirst, 0);
  for (uint32_t i = 0; i < kFirst; ++i) {
    const uint32_t bits = i << (32 - kRunLevelFastBits);
    if (EndsWithin(*t, bits, kRunLevelFastBits)) {
      t->whole[i] = RunLevelEntry(*t, bits, kRunLevelFastBits);
      continue;
    }
    // The narrowest second level that ends every code under this prefix, or the widest.
    auto suffixed = [&](int width, uint32_t j) { return bits | j << (32 - kRunLevelFastBits - width); };
    int width = 1;
    for (; width < kRunLevelSecondBits; ++width) {
      bool all = true;
      for (uint32_t j = 0; all && j < (1u << width); ++j) all = EndsWithin(*t, suffixed(width, j), kRunLevelFastBits + width);
      if (all) break;
    }
    const size_t offset = t->whole.size();
    bool any = false;
    for (uint32_t j = 0; j < (1u << width); ++j) {
      const uint32_t e = RunLevelEntry(*t, suffixed(width, j), kRunLevelFastBits + width);
      t->whole.push_back(e);
      any |= e != 0;
    }
    if (any) t->whole[i] = static_cast<uint32_t>(offset << 10 | static_cast<size_t>(width) << 6);
    else t->whole.resize(offset);
  }
}

int32_t DecodeRunLevel(Decoder& d, int channel) {
  ChannelState& c = d.ch[channel];
  const RunLevelTables& t = d.runLevel[channel == 1 && d.midSide ? 1 : 0];
  const int count = c.codedCount;
  int32_t* levels = c.levels.data();
  int32_t* stored = c.stored.data();  // positions rise, so at most `count` of them
  BitReader& reader = d.reader;
  const uint32_t* whole = t.whole.size() >= (size_t{1} << kRunLevelFastBits) ? t.whole.data() : nullptr;
  const int escapeBits = d.escapeBits, runBits = d.p.log2Frame + 1;
  int pos = 0, storedCount = 0;
  int32_t r = 0;
  while (pos < count) {
    if (whole && reader.BitsLeft() >= 24) {
      // Looked-up codes, taken from 64 bits peeked ahead while a code and its sign bit (24
      // bits at most) remain in the packet; the reader moves only when the peeked bits run low.
      size_t left = reader.BitsLeft();
      uint64_t cache = reader.Peek64();  // 57 bits or more are real
      int taken = 0;
      auto refill = [&] {
        reader.Skip(taken);
        left -= static_cast<size_t>(taken);
        taken = 0;
        cache = reader.Peek64();
      };
      while (pos < count) {
        if (taken > 57 - 24) refill();
        if (left - static_cast<size_t>(taken) < 24) break;
        uint64_t ahead = cache << taken;
        uint32_t e = whole[ahead >> (64 - kRunLevelFastBits)];
        if ((e & 63) == 0 && e != 0) {
          const int width = static_cast<int>((e >> 6) & 15);
          e = whole[(e >> 10) + ((ahead << kRunLevelFastBits) >> (64 - width))];
        }
        int run = 0;
        int32_t value = 0;
        if (e & 31) {
          taken += static_cast<int>(e & 31);
          run = static_cast<int>((e >> 5) & 0x7FF);
          value = static_cast<int16_t>(e >> 16);
        } else if (e & kRunLevelEscape) {
          // The escape code, the level in the escape width, then the run and the sign bit.
          const int codeBits = static_cast<int>((e >> 6) & 31);
          const int used = codeBits + escapeBits + runBits;
          if (used > 57 || left - static_cast<size_t>(taken) < static_cast<size_t>(used)) break;
          if (taken + used > 57) {
            refill();
            ahead = cache;
          }
          const uint64_t fields = ahead << codeBits;
          const int32_t level = static_cast<int32_t>(fields >> (64 - escapeBits));
          const uint32_t runSign = static_cast<uint32_t>((fields << escapeBits) >> (64 - runBits));
          taken += used;
          run = static_cast<int>(runSign >> 1);
          value = runSign & 1 ? level : -level;
        } else {
          break;  // left to the tree walk
        }
        pos += run;
        if (pos >= count) {
          reader.Skip(taken);
          c.storedCount = storedCount;
          return WMA_E_CORRUPT;
        }
        stored[storedCount++] = pos;
        levels[pos++] = value;
      }
      reader.Skip(taken);
      if (pos >= count) break;
    }
    // One code through the tree walk.
    int len = 0, sym = 0;
    int run = 0, level = 0;
    uint32_t sign = 0;
    uint32_t peeked = 0;
    if ((r = HuffmanDecode(reader, t.tree, &len, &sym, &peeked)) < 0) break;
    if (sym >= 2 && len < 23 && reader.BitsLeft() > static_cast<size_t>(len)) {
      // The sign bit is among the bits peeked with the code.
      if (sym - 2 >= t.pairs) {
        r = WMA_E_CORRUPT;
        break;
      }
      run = t.runs[sym - 2];
      level = t.levels[sym - 2];
      sign = (peeked << len) >> 31;
      reader.Skip(len + 1);
    } else if ((r = reader.Skip(len)) < 0) {
      break;
    } else if (sym == 1) {
      break;  // the rest of the block is zero
    } else if (sym >= 2) {
      if (sym - 2 >= t.pairs) {
        r = WMA_E_CORRUPT;
        break;
      }
      run = t.runs[sym - 2];
      level = t.levels[sym - 2];
      if ((r = reader.Read(1, &sign)) < 0) break;
    } else if ((r = ReadEscape(d, &run, &level, &sign)) < 0) {
      break;
    }
    pos += run;
    if (pos >= count) {
      r = WMA_E_CORRUPT;
      break;
    }
    stored[storedCount++] = pos;
    levels[pos++] = sign ? level : -level;
  }
  c.storedCount = storedCount;
  return r;
}

}  // namespace wma
