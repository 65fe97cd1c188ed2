// The encoder's stages, visible to the driver and the tests only.
#pragma once

#include <cstdint>

#include "codecs/aacenc/aacenc.h"

namespace aacenc {

// ---- filterbank and grouping ----

// Eight short windows of previous[448..1023] + current[0..575] into spectrum words 0..1023
// (words up to 1151 are used while working); then current is copied into previous.
// work holds 128 words.
void AacShortFilterbank(const int16_t* current, int32_t* spectrum, int16_t* previous, int32_t* work);
// One 256-sample window, windowed, in place: x[0..127] receive its coefficients.
void AacMdct256(int32_t* x, int32_t* work);
// In-place complex FFT of 2^log2n interleaved points, scaled by 2^-(log2n-1). Only 64 points.
void FixFft(int32_t* data, int log2n);
// Reorders the eight windows band by band (bandOffset holds the short offsets on entry, the
// grouped ones on exit); scratch holds 1024 words.
void AacGroupShortWindows(AacChannelCoding* coding, int32_t* spectrum, int32_t* scratch);

// ---- analysis, M/S and quantisation ----

void AacAverageEnergy(AacChannelCoding* coding, const int32_t* spectrum);
void AacMidSideStage(AacChannelCoding* coding, AacChannelElement* elements, int32_t* left, int32_t* right);
void AacMidSideDecide(int bandCount, const int32_t* bandOffset, int32_t* left, int32_t* right,
                      int32_t* leftUsed, int32_t* rightUsed);

struct Allowance {
  int32_t mantissa;  // 0: the band is to be zero
  int32_t exponent;
};

// Scratch of one channel's quantisation, carved from the caller's work buffer.
struct QuantScratch {
  uint32_t* powers;        // |x|^(3/4), 1024
  Allowance* allowances;   // 128
  int32_t* choiceBits;     // 128
  int32_t* choiceBooks;    // 128
  int32_t* wantedScale;    // 128: coded scale factor each band asks for, -1 for a zero band
  int32_t* quantised;      // 1024
  int32_t* scaled;         // 1024
};
QuantScratch CarveQuantScratch(void* work);

// |x|^(3/4) for 16-bit-range magnitudes and beyond, by table and shifts.
uint32_t MagnitudePower(uint32_t magnitude);
void AacBandAllowances(const AacChannelCoding* coding, const int32_t* spectrum, Allowance* allowances,
                       int quality);
// Per band: the internal band scale s_b into scaleFactor[b], the search's last magnitudes into q
// and the coded scale factor that keeps the search's resolution into wantedScale.
void AacQuantiseBands(AacChannelCoding* coding, const uint32_t* powers, int32_t* q,
                      const Allowance* allowances, int32_t* scaled, int32_t* wantedScale);
void AacQuantiseChannel(AacChannelCoding* coding, const int32_t* spectrum, int quality, void* work);

// Signed values of a band at coded scale factor sf, round(P 2^(-3 (sf - 100) / 16)) clamped to
// 8191, so a decoder gives back |x|; returns whether any is non-zero.
inline constexpr int kMaxQuantisedMagnitude = 8191;
int QuantiseBandAtScale(const uint32_t* powers, const int32_t* spectrum, int count, int sf, int32_t* q);

// ---- noiseless coding and bitstream ----

struct AacBitWriter {
  uint8_t* data;
  int32_t bitCount;
  int32_t size;
  int32_t position;
};
int AacBitWriterOpen(AacBitWriter* writer, int32_t size, uint8_t* buffer);
int AacPutBits(AacBitWriter* writer, uint32_t value, int n);
int32_t AacBitWriterBytes(const AacBitWriter* writer);

int32_t AacCountSpectralBits(int book, const int32_t* values, int count);
int32_t AacChooseBandCodebooks(const AacChannelCoding* coding, const int32_t* q, int32_t* choiceBits,
                               int32_t* choiceBooks);
// The same, storing the books in bookVector.
int32_t AacSelectCodebooks(AacChannelCoding* coding, const int32_t* q, int32_t* choiceBits, int32_t* choiceBooks);
int32_t AacPutSpectralCodewords(AacChannelCoding* coding, int book, const int32_t* values, int count);
uint32_t AacEscapeCode(int32_t magnitude, int* length);
int AacScaleFactorGrouping(const AacChannelCoding* coding);

int32_t AacWriteSectionData(const AacChannelCoding* coding, AacBitWriter* writer, bool write);
int32_t AacWriteScaleFactorData(const AacChannelCoding* coding, AacBitWriter* writer, bool write);
int32_t AacWriteIcsInfo(const AacChannelCoding* coding, AacBitWriter* writer, bool write);
int32_t AacWriteChannelStream(const AacChannelCoding* coding, bool commonWindow, AacBitWriter* writer,
                              bool write);
int32_t AacWriteAdtsHeader(const AacEncoder* encoder, AacBitWriter* writer, bool write);
void AacCountFrame(AacEncoder* encoder);
int32_t AacWriteFrame(AacEncoder* encoder, AacBitWriter* writer);

// The twelve rates, indexed by the ADTS sampling_frequency_index.
const AacRateInfo& AacRateRow(int index);

}  // namespace aacenc
