// WAV reading and format conversion for the file-backed input source.
#include "winapi/mm/internal/wav.h"

#include "tools/wav/wavfile.h"

namespace winapi::mm {
namespace {

uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

int16_t WavData::Sample(size_t frame, unsigned channel) const {
  size_t bytes = bits / 8u;
  const uint8_t* p = pcm.data() + (frame * channels + channel) * bytes;
  if (bits == 8) return int16_t((int(p[0]) - 128) * 256);
  return int16_t(Le16(p));
}

bool ParseWav(const uint8_t* image, size_t size, WavData* out) {
  wavfile::Layout layout;
  if (!out || wavfile::Parse(image, size, &layout) != wavfile::Status::kOk) return false;
  const uint16_t channels = layout.channels, bits = layout.bitsPerSample;
  if (layout.formatTag != wavfile::kFormatPcm || (channels != 1 && channels != 2) ||
      (bits != 8 && bits != 16) || layout.sampleRate == 0 || layout.sampleRate > 384000 ||
      layout.blockAlign != channels * bits / 8)
    return false;
  const size_t take = size_t(layout.dataPresent - layout.dataPresent % layout.blockAlign);
  const uint8_t* samples = image + layout.dataOffset;
  out->channels = channels;
  out->bits = bits;
  out->rate = layout.sampleRate;
  out->pcm.assign(samples, samples + take);
  return true;
}

void RenderFrames(const WavData* source, uint64_t first, size_t count, uint16_t channels,
                  uint16_t bits, uint32_t rate, uint8_t* out) {
  size_t frames = source ? source->Frames() : 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t index = first + i;
    if (source && source->rate != rate) index = index * source->rate / rate;
    int16_t left = 0;
    int16_t right = 0;
    if (index < frames) {
      left = source->Sample(size_t(index), 0);
      right = source->channels == 2 ? source->Sample(size_t(index), 1) : left;
    }
    int16_t values[2] = {left, right};
    if (channels == 1) values[0] = int16_t((int(left) + int(right)) >> 1);
    for (unsigned c = 0; c < channels; ++c) {
      if (bits == 8) {
        *out++ = uint8_t((values[c] >> 8) + 128);
      } else {
        *out++ = uint8_t(values[c] & 0xFF);
        *out++ = uint8_t((values[c] >> 8) & 0xFF);
      }
    }
  }
}

}  // namespace winapi::mm
