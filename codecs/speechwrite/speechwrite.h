// Writer of speech packet streams for tests and tools: packets of chosen rates
// with fields drawn among the values a good packet may hold, and damage.
#pragma once

#include <cstdint>
#include <vector>

namespace speechwrite {

struct RandomOptions {
  uint32_t seed = 1;
  int frames = 50;
  std::vector<int> rates = {4};  // rate bytes drawn among, 1..4
};

// Packets (rate byte + payload, back to back) of good random content.
std::vector<uint8_t> RandomQcelpPackets(const RandomOptions& opt);

// Replaces packets at drawn places by erasures, blank packets, all-ones
// eighth-rate packets and full-rate packets whose LSPs fail the checks.
std::vector<uint8_t> DamageQcelpPackets(const std::vector<uint8_t>& packets, uint32_t seed);

// One full-rate packet whose rebuilt LSP[9] is the given Q15 value when reachable
// (the nearest the codebooks allow otherwise); the other fields are drawn.
std::vector<uint8_t> FullRatePacketWithLsp9(int target, uint32_t seed, int* actual);

// EVRC packets (rate octets 4, 3, 1): good random content; no eighth rate
// straight after full rate, the bandwidth flag clear.
std::vector<uint8_t> RandomEvrcPackets(const RandomOptions& opt);
// All-ones eighth-rate packets, erasures, full-to-eighth steps, disordered LSPs
// and delays above 120 at drawn places; the flag drawn after damage.
std::vector<uint8_t> DamageEvrcPackets(const std::vector<uint8_t>& packets, uint32_t seed);

// Speech (8 kHz mono) to packets: full rate where it is loud enough, eighth rate in
// silence. maxFrames 0 encodes all of it. A non-empty rates list (rate bytes) limits
// the choice: without full rate every frame is eighth rate, without eighth rate every
// frame is full rate (the other rates have no encoder here).
std::vector<uint8_t> EncodeSpeechQcelp(const std::vector<int16_t>& pcm, int maxFrames,
                                       const std::vector<int>& rates = {});

// The same for EVRC: full rate where loud, half rate in quieter speech, eighth rate in
// silence; a rate missing from a non-empty list gives way to the nearest one listed
// (the higher on a tie), and eighth rate never follows full rate.
std::vector<uint8_t> EncodeSpeechEvrc(const std::vector<int16_t>& pcm, int maxFrames,
                                      const std::vector<int>& rates = {});

// Vowel-like sound at 8 kHz: a pulse train with a wandering pitch through two
// resonators whose frequencies change every 0.8 s, silent 0.2 s of every 0.8 s.
std::vector<int16_t> SyntheticVowels(size_t samples);

}  // namespace speechwrite
