// Decoder internals shared by the packet layer, the core and our packet writer.
#pragma once

#include <cstdint>

namespace evrc {

constexpr int kFrame = 160;
constexpr int kOrder = 10;
constexpr int kSubframes = 3;
constexpr int kSubLen[kSubframes] = {53, 53, 54};
constexpr int kSubStart[kSubframes] = {0, 53, 106};
constexpr int kMinDelay = 20;
constexpr int kMaxDelay = 120;
constexpr int kExcHistory = 144;  // longest delay plus half the filter, rounded up
constexpr int kPfHistory = 192;
constexpr int kMinLspGap = 261;

enum Rate : int { kEighth = 1, kHalf = 3, kFull = 4, kErasure = 14 };

// One packet's fields as the bit layout places them.
struct Fields {
  int bwFlag;        // full rate only
  int lsp[4];        // split indices
  int delay;         // 7-bit field
  int deltaDelay;    // full rate only
  int pitchGain[kSubframes];
  int fcb[kSubframes][4];  // full: 8, 8, 8, 11 bits; half: fcb[i][0] 10 bits
  int fcbGain[kSubframes];
  int eighthGain;
};

// Data octets after the rate octet, by rate code (0 for others).
int DataOctets(int rate);
// Reads the fields of a packet of rate 1, 3 or 4 from its data octets.
void Unpack(const uint8_t* data, int rate, Fields* f);
// Inverse of Unpack for our writer: data octets of the rate's size.
void Pack(const Fields& f, int rate, uint8_t* data);
// Concatenated split vectors of the rate's codebooks (Q15).
void LspFromIndices(int rate, const int* idx, int16_t* lsp);
// Strictly increasing with more than kMinLspGap between splits.
bool LspValid(int rate, const int16_t* lsp);
int LspSplits(int rate);
int LspSplitSize(int rate, int split);
int LspSplitVectors(int rate, int split);
const int16_t* LspSplitVector(int rate, int split, int index);

// The adaptive post filter's memories (one per decoder).
struct PostFilter {
  int16_t history[kPfHistory + 54];  // residual history, then the current subframe
  int16_t zeroMem[kOrder];           // the zero filter's last inputs
  int16_t poleMem[kOrder];           // the pole filter's last outputs
  int16_t tiltMem;
};

struct Random {
  uint16_t x;
  bool haveSpare;
  int16_t spare;
};

struct State {
  int16_t exc[kExcHistory + kFrame];  // history, then the frame being built
  int16_t excSaved[kExcHistory];      // history in front of the last erased frame
  int16_t synMem[kOrder];
  int16_t prevLsp[kOrder];
  int prevDelay;
  int prevErasedDelay;
  bool erasure;
  bool badRate;
  bool prevErasure;
  int erasureCount;
  int prevRate;
  int16_t avgPitchGain;  // Q14
  int16_t avgFixedGain;  // in the fixed-codebook gain tables' scale
  int16_t concealGain;   // Q15
  int lastEighthGain;
  uint32_t packets;
  uint32_t erasures;
  Random* random;
  PostFilter* postFilter;
};

int StateInit(State* s);  // 0 or -1
void StateFree(State* s);
void DecodePacket(const uint8_t* data, int rate, bool postFilterOn, int16_t* pcm, State* s);

// Delay contour at samples 0, 53, 106 and 160 of a frame from delay a to b, Q16.
void Contour(int a, int b, int32_t* c);
// Adaptive excitation along a delay running linearly from d0 to d1 (Q16) over
// the subframe, written into exc[start..start+len) from the samples in front of it.
void AdaptiveExcitation(int16_t* exc, int start, int len, int32_t d0, int32_t d1);
// Fixed-codebook vectors with unit pulses of 4096 (Q12).
void FixedVectorHalf(int index, int len, int16_t* v);
void FixedVectorFull(const int* field, int len, int16_t* v);
// Adds the pitch-gain-weighted copy of the vector from the rounded mean delay on.
void PitchEnhance(int16_t pitchGainQ14, int meanDelay, int len, int16_t* v);
// pitch gain (Q14) x adaptive + fixed gain (table scale) x fixed vector (Q12), saturated.
void CombineExcitation(const int16_t* adaptive, int16_t pitchGain, const int16_t* fixed, int16_t fixedGain,
                       int len, int16_t* exc);
// x times a Q14 gain, rounded and saturated.
void ScaleQ14(int16_t* x, int len, int16_t gain);

// Subframe LSPs between the previous and the current set, repaired at the band edges.
void InterpolateLsp(const int16_t* prev, const int16_t* cur, int sub, int16_t* out);
// LP coefficients a[0..10] (Q12, a[0] = 4096) of the subframe's interpolated LSPs,
// bandwidth-expanded by 0.75 when expand is set.
void SubframeLpc(const int16_t* prev, const int16_t* cur, int sub, bool expand, int16_t* a);
// a[0..10] (Q12) from LSPs in Q15 of the sampling rate (16384 = half of it).
void LspToLpc(const int16_t* lsp, int16_t* a);

// Draws one Gaussian value from the generator, unit variance in Q13 (8192).
int16_t Gaussian(Random* r);
// One subframe of decoded speech through the post filter with the subframe's
// LP filter a[0..10] (Q12) and the mean of its delay contour's ends (Q16).
void PostFilterSubframe(PostFilter* pf, const int16_t* speech, int len, const int16_t* a, int32_t delay, int rate,
                        int16_t* out);

}  // namespace evrc
