// Probability tables of the bit-sliced spectral data. A line's bit at a plane is coded with a
// probability chosen by the coding band's cband_si (which fixes the table and the band's MSB
// plane), the distance of the plane below the MSB plane, whether the line's higher bits are
// all zero, and either the context of its 4-line group (higher bits zero) or the value of its
// higher bits (higher bits nonzero).
#pragma once

#include <cstdint>

namespace bsac {

inline constexpr int kSpectralProbabilityCount = 1016;
inline constexpr int kSpectralTableCount = 10;
extern const uint16_t kSpectralProbabilities[kSpectralProbabilityCount];

struct SpectralTableRows {
  int16_t msb;          // 15 entries, by group context
  int16_t zero[3];      // MSB-1, MSB-2, MSB-3 and below; 65 entries, by group context
  int16_t nonzero[4];   // MSB-1 (1 entry), MSB-2 (3), MSB-3 (7), MSB-4 and below (16)
};
extern const SpectralTableRows kSpectralTableRows[kSpectralTableCount];

// Group context position (table 4.A.34): [line's place in its 4-line group][the current-plane
// bits of the group's earlier lines, first line most significant][whether the higher bits
// of the group's other three lines are nonzero, first line most significant]. Positions
// 0..14 are those with no other line significant, the MSB row's.
extern const uint8_t kGroupContextPosition[4][8][8];

inline constexpr int kMaxCbandSi = 22;

// MSB plane of a coding band with this cband_si (1..22); 0 for cband_si 0.
inline int CbandSiTopPlane(int cband_si) {
  return cband_si < 15 ? (cband_si + 1) / 2 : cband_si - 7;
}

// Probability of a 0 for a bit `below` planes under the band's MSB plane (0 at the MSB).
// `higher` is the value of the line's bits above this plane; `context` its group context
// position (used while `higher` is 0). cband_si must be 1..22.
int SpectralProbability(int cband_si, int below, int higher, int context);

// The rows SpectralProbability picks from for one cband_si and plane, resolved once for the
// lines of a coding band at that plane.
struct SpectralPlaneRows {
  const uint16_t* zero = nullptr;     // by group context (the MSB row, for the MSB plane)
  const uint16_t* nonzero = nullptr;  // by the higher bits' value less 1, up to `last`
  int last = 0;
  bool msb = false;
};
SpectralPlaneRows SpectralRowsAt(int cband_si, int below);

inline int SpectralProbabilityAt(const SpectralPlaneRows& rows, uint32_t higher, int context) {
  if (rows.msb) return rows.zero[context % 15];
  if (higher == 0) return rows.zero[context];
  uint32_t index = higher - 1;
  return rows.nonzero[index < static_cast<uint32_t>(rows.last) ? index : static_cast<uint32_t>(rows.last)];
}

}  // namespace bsac
