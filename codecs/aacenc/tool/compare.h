// Helpers that judge encoded sound against its input with decoders no one here wrote:
// reading 16-bit WAV/raw files, walking ADTS frames, delay search, level and SNR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aacenc {

struct Pcm {
  uint32_t rate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes);
// A 16-bit PCM WAV file; false with a reason in *error when it is not one.
bool ReadWavFile(const std::string& path, Pcm* pcm, std::string* error);
// Raw 16-bit little-endian samples.
bool ReadRawFile(const std::string& path, uint32_t rate, uint32_t channels, Pcm* pcm);

// Runs a shell command; its exit status, with what it wrote to stderr in *errors.
int RunCommand(const std::string& command, std::string* errors);

struct AdtsWalk {
  int frames = 0;
  bool consistent = false;  // every frame starts with a sync word and its length field lands on the next
};
AdtsWalk WalkAdts(const std::vector<uint8_t>& bytes);

// Every other sample frame: brings a decoder's doubled-rate output back to the input's rate.
Pcm HalveRate(const Pcm& pcm);

// Channel 0 of decoded, shifted by lag, against channel 0 of input: the lag in [0, maxLag]
// with the largest normalised correlation over input frames [from, from + count).
int BestLag(const Pcm& input, const Pcm& decoded, size_t from, size_t count, int maxLag);
// RMS level in dB (full scale 32768) of channel c over frames [from, from + count).
double LevelDb(const Pcm& pcm, uint32_t c, size_t from, size_t count);
// SNR in dB of decoded (shifted by lag) against input over all of the input's channels and frames.
double SnrDb(const Pcm& input, const Pcm& decoded, int lag);

// The inputs the encoder is judged on, made once into dir by ffmpeg (and espeak-ng):
// "tone" (1 kHz at -6 dBFS), "chord" (two tones a channel), "speech" (a sentence), "pink"
// (pink noise), 1.3 s each (the sentence as long as it is); "hightone" (a loud tone near the
// top of the band over silence), 1 s. The path, or "" when it cannot be made.
std::string MakeTestSignal(const std::string& kind, uint32_t rate, int channels, const std::string& dir);
// Its parts, for callers that make several signals in one ffmpeg run: the file it is kept in,
// ffmpeg's input (options before -i, and what -i reads; false for an unknown kind or when the
// sentence cannot be spoken) and the output options that make it from that input.
std::string TestSignalPath(const std::string& kind, uint32_t rate, int channels, const std::string& dir);
bool TestSignalSource(const std::string& kind, uint32_t rate, const std::string& dir, std::string* options,
                      std::string* input);
std::string TestSignalOutputOptions(uint32_t rate, int channels);

}  // namespace aacenc
