// Noiseless coding (codebook choice, spectral codewords) and the frame syntax behind an
// optional 7-byte ADTS header.
#include <algorithm>
#include <cstring>

#include "codecs/aacenc/internal/stages.h"
#include "codecs/aactables/aac_tables.h"
#include "codecs/mpeg4enc/clz.h"

namespace aacenc {
namespace {

inline bool HasSignBits(int book) { return book == 3 || book == 4 || book >= 7; }
inline int Dimension(int book) { return book <= 4 ? 4 : 2; }
inline int Magnitude(int32_t v) { return v < 0 ? -v : v; }

int TupleIndex(int book, const int32_t* y) {
  switch (book) {
    case 1:
    case 2:
      return 27 * y[0] + 9 * y[1] + 3 * y[2] + y[3] + 40;
    case 3:
    case 4:
      return 27 * Magnitude(y[0]) + 9 * Magnitude(y[1]) + 3 * Magnitude(y[2]) + Magnitude(y[3]);
    case 5:
    case 6:
      return 9 * y[0] + y[1] + 40;
    case 7:
    case 8:
      return 8 * Magnitude(y[0]) + Magnitude(y[1]);
    case 9:
    case 10:
      return 13 * Magnitude(y[0]) + Magnitude(y[1]);
    default:
      return 17 * std::min(Magnitude(y[0]), 16) + std::min(Magnitude(y[1]), 16);
  }
}

inline int EscapeBits(int32_t magnitude) {
  return 2 * (31 - CLZ(static_cast<uint32_t>(magnitude) >> 4)) + 5;
}

struct Candidates {
  int count;
  int books[3];
};

Candidates CandidatesFor(int largest) {
  if (largest == 0) return {1, {0}};
  if (largest == 1) return {3, {1, 2, 3}};
  if (largest == 2) return {3, {3, 4, 5}};
  if (largest <= 4) return {3, {5, 6, 7}};
  if (largest <= 7) return {3, {7, 8, 9}};
  if (largest <= 12) return {2, {9, 10}};
  return {1, {11}};
}

}  // namespace

int AacBitWriterOpen(AacBitWriter* writer, int32_t size, uint8_t* buffer) {
  if (writer == nullptr) return -1;
  writer->data = buffer;
  writer->size = size;
  writer->bitCount = 0;
  writer->position = 0;
  if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
  return 0;
}

int AacPutBits(AacBitWriter* writer, uint32_t value, int n) {
  writer->bitCount += n;
  while (n > 0) {
    const int byte = writer->position >> 3, used = writer->position & 7;
    const int take = std::min(n, 8 - used);
    const uint32_t bits = (static_cast<uint64_t>(value) >> (n - take)) & ((1u << take) - 1);
    if (byte < writer->size) {
      const uint8_t shifted = static_cast<uint8_t>(bits << (8 - used - take));
      writer->data[byte] = used == 0 ? shifted : static_cast<uint8_t>(writer->data[byte] | shifted);
    }
    writer->position += take;
    n -= take;
  }
  return 0;
}

int32_t AacBitWriterBytes(const AacBitWriter* writer) { return (writer->bitCount + 7) / 8; }

int32_t AacCountSpectralBits(int book, const int32_t* values, int count) {
  if (book <= 0 || book > 11) return 0;
  const aac::HuffCode* codes = aac::SpectralBook(book).codes;
  const int dim = Dimension(book);
  const bool signs = HasSignBits(book);
  int32_t bits = 0;
  for (int i = 0; i + dim <= count; i += dim) {
    bits += codes[TupleIndex(book, values + i)].length;
    for (int k = 0; k < dim; ++k) {
      const int a = Magnitude(values[i + k]);
      if (signs && a != 0) bits += 1;
      if (book == 11 && a >= 16) bits += EscapeBits(a);
    }
  }
  return bits;
}

int32_t AacChooseBandCodebooks(const AacChannelCoding* coding, const int32_t* q, int32_t* choiceBits,
                               int32_t* choiceBooks) {
  int32_t total = 0;
  for (int b = 0; b < coding->bandCount; ++b) {
    const int start = coding->bandOffset[b], width = coding->bandOffset[b + 1] - start;
    int largest = 0;
    for (int i = 0; i < width; ++i) largest = std::max(largest, Magnitude(q[start + i]));
    const Candidates c = CandidatesFor(largest);
    int best_book = c.books[0];
    int32_t best_bits = AacCountSpectralBits(best_book, q + start, width);
    for (int k = 1; k < c.count; ++k) {
      const int32_t bits = AacCountSpectralBits(c.books[k], q + start, width);
      if (bits < best_bits) {
        best_bits = bits;
        best_book = c.books[k];
      }
    }
    choiceBits[b] = best_bits;
    choiceBooks[b] = best_book;
    total += best_bits;
  }
  return total;
}

int32_t AacSelectCodebooks(AacChannelCoding* coding, const int32_t* q, int32_t* choiceBits, int32_t* choiceBooks) {
  const int32_t total = AacChooseBandCodebooks(coding, q, choiceBits, choiceBooks);
  for (int b = 0; b < coding->bandCount; ++b) coding->bookVector[b] = choiceBooks[b];
  return total;
}

uint32_t AacEscapeCode(int32_t magnitude, int* length) {
  const int n = 31 - CLZ(static_cast<uint32_t>(magnitude) >> 4);
  *length = 2 * n + 5;
  return ((1u << n) - 1) * (1u << (n + 5)) + static_cast<uint32_t>(magnitude) - (1u << (n + 4));
}

int32_t AacPutSpectralCodewords(AacChannelCoding* coding, int book, const int32_t* values, int count) {
  uint32_t* words = coding->codewords;
  uint32_t* lengths = coding->codewordLengths;
  int n = coding->spectralCount;
  if (book <= 0 || book > 11) {
    words[n] = 0;
    lengths[n] = 0;
    coding->spectralCount = n + 1;
    return 0;
  }
  const aac::HuffCode* codes = aac::SpectralBook(book).codes;
  const int dim = Dimension(book);
  const bool signs = HasSignBits(book);
  int32_t bits = 0;
  for (int i = 0; i + dim <= count; i += dim) {
    const aac::HuffCode& code = codes[TupleIndex(book, values + i)];
    words[n] = code.codeword;
    lengths[n++] = code.length;
    bits += code.length;
    if (signs)
      for (int k = 0; k < dim; ++k)
        if (values[i + k] != 0) {
          words[n] = values[i + k] < 0 ? 1 : 0;
          lengths[n++] = 1;
          bits += 1;
        }
    if (book == 11)
      for (int k = 0; k < dim; ++k) {
        const int a = Magnitude(values[i + k]);
        if (a < 16) continue;
        int length;
        words[n] = AacEscapeCode(a, &length);
        lengths[n++] = static_cast<uint32_t>(length);
        bits += length;
      }
  }
  coding->spectralCount = n;
  return bits;
}

int AacScaleFactorGrouping(const AacChannelCoding* coding) {
  int grouping = 0, window = 0;
  for (int g = 0; g < coding->windowGroupCount; ++g)
    for (int k = 0; k < coding->windowGroupLength[g]; ++k, ++window)
      if (k > 0 && window >= 1 && window <= 7) grouping |= 1 << (7 - window);
  return grouping;
}

int32_t AacWriteSectionData(const AacChannelCoding* coding, AacBitWriter* writer, bool write) {
  int32_t bits = 0;
  auto put = [&](uint32_t v, int n) {
    bits += n;
    if (write) AacPutBits(writer, v, n);
  };
  auto end_run = [&](int run) {
    put(static_cast<uint32_t>(run), 3);
    if (run == 7) put(0, 3);
  };
  put(static_cast<uint32_t>(coding->bookVector[0]), 4);
  int run = 1;
  for (int b = 1; b < coding->bandCount; ++b) {
    if (coding->bookVector[b] != coding->bookVector[b - 1]) {
      end_run(run);
      put(static_cast<uint32_t>(coding->bookVector[b]), 4);
      run = 1;
    } else if (run == 7) {
      put(7, 3);
      run = 1;
    } else {
      ++run;
    }
  }
  end_run(run);
  return bits;
}

int32_t AacWriteScaleFactorData(const AacChannelCoding* coding, AacBitWriter* writer, bool write) {
  int32_t bits = 0;
  int previous = coding->globalGain;
  for (int b = 0; b < coding->bandCount; ++b) {
    if (coding->bookVector[b] == 0) continue;
    const int d = std::clamp(coding->scaleFactor[b] - previous, -60, 60);
    previous = coding->scaleFactor[b];
    const aac::HuffCode& code = aac::kScalefactorCodes[d + aac::kScalefactorDiffOffset];
    bits += code.length;
    if (write) AacPutBits(writer, code.codeword, code.length);
  }
  return bits;
}

int32_t AacWriteIcsInfo(const AacChannelCoding* coding, AacBitWriter* writer, bool write) {
  if (write) {
    AacPutBits(writer, 0, 1);
    AacPutBits(writer, static_cast<uint32_t>(coding->blockType), 2);
    AacPutBits(writer, static_cast<uint32_t>(coding->windowShape), 1);
    AacPutBits(writer, static_cast<uint32_t>(coding->maxSfb), 4);
    AacPutBits(writer, static_cast<uint32_t>(AacScaleFactorGrouping(coding)), 7);
  }
  return 15;
}

int32_t AacWriteChannelStream(const AacChannelCoding* coding, bool commonWindow, AacBitWriter* writer,
                              bool write) {
  int32_t bits = 8;
  if (write) AacPutBits(writer, static_cast<uint32_t>(coding->globalGain), 8);
  if (!commonWindow) bits += AacWriteIcsInfo(coding, writer, write);
  bits += AacWriteSectionData(coding, writer, write);
  bits += AacWriteScaleFactorData(coding, writer, write);
  bits += 3;  // no pulse data, no TNS, no gain control
  if (write) AacPutBits(writer, static_cast<uint32_t>(coding->tnsDataPresent) & 1, 3);
  for (int i = 0; i < coding->spectralCount; ++i) {
    const int n = static_cast<int>(coding->codewordLengths[i]);
    bits += n;
    if (write && n > 0) AacPutBits(writer, coding->codewords[i], n);
  }
  return bits;
}

namespace {

int32_t AacWriteChannelPair(const AacEncoder* e, int c, AacBitWriter* writer, bool write) {
  const AacChannelElement& el = e->elements[c];
  const AacChannelCoding& left = e->coding[c];
  const AacChannelCoding& right = e->coding[el.pairedChannel];
  int32_t bits = 3 + 4 + 1;
  if (write) {
    AacPutBits(writer, 1, 3);
    AacPutBits(writer, static_cast<uint32_t>(el.tag), 4);
    AacPutBits(writer, static_cast<uint32_t>(el.commonWindow), 1);
  }
  if (el.commonWindow) {
    bits += AacWriteIcsInfo(&left, writer, write) + 2;
    if (write) AacPutBits(writer, static_cast<uint32_t>(el.msMaskPresent), 2);
    if (el.msMaskPresent == 1) {
      const int count = left.windowGroupCount * left.maxSfb;
      bits += count;
      if (write)
        for (int g = 0; g < left.windowGroupCount; ++g)
          for (int b = 0; b < left.maxSfb; ++b) AacPutBits(writer, static_cast<uint32_t>(el.msUsed[b]) & 1, 1);
    }
  }
  bits += AacWriteChannelStream(&left, el.commonWindow != 0, writer, write);
  bits += AacWriteChannelStream(&right, el.commonWindow != 0, writer, write);
  return bits;
}

int32_t WriteElements(const AacEncoder* e, AacBitWriter* writer, bool write) {
  int32_t bits = 0;
  for (uint32_t c = 0; c < e->numChannels; ++c) {
    const AacChannelElement& el = e->elements[c];
    if (!el.present) continue;
    if (el.isPair) {
      if (el.isLeft) bits += AacWriteChannelPair(e, static_cast<int>(c), writer, write);
      continue;
    }
    bits += 7;
    if (write) {
      AacPutBits(writer, el.isLfe ? 3 : 0, 3);
      AacPutBits(writer, static_cast<uint32_t>(el.tag), 4);
    }
    bits += AacWriteChannelStream(&e->coding[c], false, writer, write);
  }
  return bits;
}

}  // namespace

int32_t AacWriteAdtsHeader(const AacEncoder* e, AacBitWriter* writer, bool write) {
  if (e->config.outputFormat != 1) return 0;
  if (write) {
    AacPutBits(writer, 0xFFF, 12);
    AacPutBits(writer, e->config.mpegVersion & 1, 1);
    AacPutBits(writer, 0, 2);
    AacPutBits(writer, 1, 1);  // no CRC
    AacPutBits(writer, (e->config.objectType - 1) & 3, 2);
    AacPutBits(writer, e->sampleRateIndex, 4);
    AacPutBits(writer, 0, 1);
    AacPutBits(writer, e->numChannels, 3);
    AacPutBits(writer, 0, 4);
    AacPutBits(writer, e->frameBytes, 13);
    AacPutBits(writer, 0x7FF, 11);
    AacPutBits(writer, 0, 2);
  }
  return 56;
}

void AacCountFrame(AacEncoder* e) {
  const int32_t bits = AacWriteAdtsHeader(e, nullptr, false) + WriteElements(e, nullptr, false);
  e->frameBytes = static_cast<uint32_t>((bits + 3 + 7) / 8);  // with ID_END and alignment
}

int32_t AacWriteFrame(AacEncoder* e, AacBitWriter* writer) {
  AacWriteAdtsHeader(e, writer, true);
  WriteElements(e, writer, true);
  AacPutBits(writer, 7, 3);  // ID_END
  const int pad = (8 - (writer->bitCount & 7)) & 7;
  if (pad) AacPutBits(writer, 0, pad);
  return writer->bitCount;
}

}  // namespace aacenc
