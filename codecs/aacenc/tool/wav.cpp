/*
 * Turns the layout found by the shared RIFF parser into the few numbers the encoder tool needs,
 * and refuses anything but 16-bit integer PCM. ParseWav fills info only after all checks have
 * passed, so on failure the caller's struct keeps its old contents. Refusals come back as text,
 * with an empty string meaning success.
 */
#include "codecs/aacenc/tool/wav.h"

#include "tools/wav/wavfile.h"

namespace aacenc {
namespace {

const char* Describe(wavfile::Status status) {
  switch (status) {
    case wavfile::Status::kOk: return "";
    case wavfile::Status::kNotWave: return "not a RIFF/WAVE file";
    case wavfile::Status::kFormatTooShort: return "format chunk too short";
    case wavfile::Status::kFormatCut: return "format chunk cut short";
    case wavfile::Status::kChunkCut: return "chunk runs past the end of the file";
    case wavfile::Status::kDataBeforeFormat: return "data before format";
    case wavfile::Status::kNoFormat: return "no format chunk";
    case wavfile::Status::kNoData: return "no data chunk";
  }
  return "not a WAV file";
}

}  // namespace

std::string ParseWav(const uint8_t* data, size_t size, WavInfo* info) {
  wavfile::Layout wav;
  const wavfile::Status status = wavfile::Parse(data, size, &wav);
  if (status != wavfile::Status::kOk) return Describe(status);
  if (wav.sampleFormat != wavfile::kFormatPcm) return "not integer PCM";
  if (wav.bitsPerSample != 16) return "not 16-bit samples";
  if (wav.channels < 1) return "no channels";
  // Two bytes per sample and channel, so stereo must state 4. With at least one channel, this also
  // keeps the modulo below from dividing by zero.
  if (wav.blockAlign != 2 * wav.channels) return "inconsistent block alignment";
  info->channels = wav.channels;
  info->sampleRate = wav.sampleRate;
  info->dataOffset = static_cast<size_t>(wav.dataOffset);
  // A streamed file may state more than it holds: take the whole sample groups there are.
  info->dataBytes = static_cast<size_t>(wav.dataPresent - wav.dataPresent % wav.blockAlign);
  return "";
}

}  // namespace aacenc
