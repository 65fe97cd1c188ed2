// Splices SBR fill elements into an AAC-LC ADTS stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sbrwrite {

class SourceAnalysis;

struct WriterOptions {
  uint32_t random_seed = 1;
  int header_every = 8;  // a header in every N-th frame (and the first)
  bool crc = false;  // SBR payloads with their CRC
  // Every output frame with an ADTS check word; frames of a core that has one always keep it,
  // rewritten for the spliced frame.
  bool adts_crc = false;
  bool damage = false;
  uint32_t damage_seed = 0;
  // Largest level envelope value in 3 dB steps (-1: the whole range); 0 writes every level at
  // the lowest value, keeping the high band far below the core.
  int envelope_max = -1;
  // With a source (the signal the core was encoded from, at the output rate), every level
  // envelope carries the source's energy over its band and time span instead of a random
  // value, and pairs are never coupled.
  const SourceAnalysis* source = nullptr;
};

struct WriterResult {
  int frames = 0;
  int damaged = 0;
  std::string error;  // empty on success
  int crossover_band = 0;  // lowest first SBR subband of the stream's headers
  int output_rate = 0;  // twice the core rate
  // How often each codeword of each SBR book was sent (per book, per codeword index).
  std::vector<std::vector<int>> codeword_uses;
};

// Reads the core stream `core` and returns the spliced stream in `out`, one log line per
// frame and SBR channel in `log`.
WriterResult WriteSbrStream(const std::vector<uint8_t>& core, const WriterOptions& options,
                            std::vector<uint8_t>* out, std::vector<std::string>* log);

}  // namespace sbrwrite
