// wmawrite: random but legal WMA version 1 and 2 streams for tests and benchmarks. Frames
// carry random block-size sequences, envelopes (exponents or line spectral pairs), run-level
// pairs with escapes, gains, mid/side and uncoded channels, and noise bands where the
// stream's parameters turn noise coding on; their level is set by decoding them once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wmawrite {

struct Options {
  int version = 2;
  int rate = 44100;
  int channels = 2;
  int bitRate = 128000;
  bool superframes = false;
  int blockSizes = 1;   // largest ratio of the longest to the shortest block (1: fixed blocks)
  bool lsp = false;     // line-spectral-pair envelopes instead of exponents
  bool blockEnvelope = false;  // envelope evaluated at the block's own resolution
  bool noise = false;   // noise bands where the stream codes noise
  int frames = 50;
  uint32_t seed = 1;
  double levelDb = -20;  // decoded RMS level in dBFS
};

struct Stream {
  uint16_t formatTag = 0;
  int channels = 0, rate = 0, bitRate = 0;
  int blockAlign = 0;
  int frameLength = 0;
  uint16_t encodeOptions = 0;
  std::vector<uint8_t> codecData;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> packetTimesMs;  // start of the first frame each packet finishes
  double levelDb = 0;    // measured after the level was set
  int blocks = 0, escapes = 0, noiseBands = 0, midSideBlocks = 0, uncodedChannels = 0, bigGains = 0;
  uint32_t blockSizesUsed = 0;  // bit k: a block of N >> k
};

// False with a message for options the format cannot express.
bool Write(const Options& options, Stream* out, std::string* error);
// The stream wrapped in an ASF file.
std::vector<uint8_t> ToAsf(const Stream& s);

}  // namespace wmawrite
