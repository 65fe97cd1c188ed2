// Code tables shared by the AAC decoder and encoder: spectral and scale-factor Huffman
// codebooks, codebook properties, sampling rates and scale-factor band layouts.
#pragma once

#include <cstdint>

namespace aac {

// A codeword is the low `length` bits of `codeword`, most significant bit sent first.
struct HuffCode {
  uint32_t codeword;
  uint8_t length;
};

// Spectral codebook 1..11. Index of a tuple (v0..vn-1) is the base-m number of its digits,
// first value most significant, where m = 2*largest_value+1 and each digit is v+largest_value
// for signed books, m = largest_value+1 and the digit is |v| for unsigned books (signs follow
// as separate bits). Book 11 codes 16 as the escape: the magnitude follows as an escape word.
struct SpectralCodebook {
  const HuffCode* codes;
  int count;
  int dimension;
  bool is_signed;
  int largest_value;
};

inline constexpr int kFirstSpectralBook = 1;
inline constexpr int kLastSpectralBook = 11;
inline constexpr int kEscapeBook = 11;
inline constexpr int kEscapeValue = 16;

// Special section codebooks that carry no spectral Huffman data.
inline constexpr int kZeroBook = 0;
inline constexpr int kReservedBook = 12;
inline constexpr int kNoiseBook = 13;
inline constexpr int kIntensityOutOfPhaseBook = 14;
inline constexpr int kIntensityInPhaseBook = 15;

// book must be in 1..11; anything else is a caller bug (checked by assert, returns book 1).
const SpectralCodebook& SpectralBook(int book);

// Scale-factor differences -60..+60 are coded at index difference+60.
inline constexpr int kScalefactorDiffOffset = 60;
extern const HuffCode kScalefactorCodes[121];

// Longest codeword of any spectral book and of the scale-factor book, for look-ahead sizing.
inline constexpr int kMaxSpectralCodeLength = 16;
inline constexpr int kMaxScalefactorCodeLength = 19;

// Sampling frequency of index 0..12; 0 for the reserved and escape indices 13..15.
int SamplingRate(int sampling_index);

// Index whose tables serve a non-standard `rate` (the standard rate nearest to it); 0..11.
int SamplingIndexForRate(int rate);

// Scale-factor band start offsets for 1024-line (long) and 128-line (short) windows: an array
// of band_count+1 entries ending at 1024 / 128. nullptr with band_count 0 for indices >= 13.
const uint16_t* SwbOffsetsLong(int sampling_index, int* band_count);
const uint16_t* SwbOffsetsShort(int sampling_index, int* band_count);

}  // namespace aac
