#include "codecs/audioproc/wav.h"

#include <cstdio>
#include <cstring>

#include "codecs/audioproc/audioproc.h"

namespace audioproc {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(x >> (8 * k)));
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

int32_t ParseWav(const uint8_t* data, size_t size, WavLayout* layout) {
  if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 ||
      std::memcmp(data + 8, "WAVE", 4) != 0) {
    return kAudioBadArgument;
  }
  bool haveFormat = false;
  uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
  uint32_t rate = 0;
  size_t at = 12;
  while (size - at >= 8) {
    const uint8_t* chunk = data + at;
    const size_t bytes = Le32(chunk + 4);
    const size_t body = at + 8;
    const size_t left = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (bytes < 16 || bytes > left) return kAudioBadArgument;
      format = Le16(data + body);
      channels = Le16(data + body + 2);
      rate = Le32(data + body + 4);
      blockAlign = Le16(data + body + 12);
      bits = Le16(data + body + 14);
      // Extensible headers name the real format in the first two bytes of the sub-format.
      if (format == kFormatExtensible && bytes >= 26) format = Le16(data + body + 24);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return kAudioBadArgument;
      if (channels != 1 && channels != 2) return kAudioBadChannels;
      if (format != kFormatPcm || bits != 16 || blockAlign != 2 * channels) return kAudioBadBits;
      if (rate == 0) return kAudioBadArgument;
      // Streams written without knowing their length carry a size past the end: take what
      // the file holds.
      const size_t taken = bytes < left ? bytes : left;
      *layout = WavLayout{channels, rate, body, taken - taken % (2u * channels)};
      return kAudioDone;
    }
    if (bytes > left) return kAudioBadArgument;
    at = body + bytes + (bytes & 1);
    if (at > size) return kAudioBadArgument;
  }
  return kAudioBadArgument;
}

int32_t ReadWav(const std::string& path, Pcm* pcm, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": cannot open";
    return kAudioBadArgument;
  }
  std::vector<uint8_t> image;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) image.insert(image.end(), chunk, chunk + n);
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) {
    *error = path + ": read error";
    return kAudioBadArgument;
  }
  WavLayout layout{};
  const int32_t r = ParseWav(image.data(), image.size(), &layout);
  if (r != kAudioDone) {
    *error = path + (r == kAudioBadChannels ? ": only mono or stereo WAV files are supported"
                     : r == kAudioBadBits   ? ": only 16-bit PCM WAV files are supported"
                                            : ": not a WAV file");
    return r;
  }
  pcm->channels = layout.channels;
  pcm->sampleRate = layout.sampleRate;
  pcm->bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset),
                    image.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset + layout.dataBytes));
  return kAudioDone;
}

std::vector<uint8_t> WavImage(const Pcm& pcm) {
  std::vector<uint8_t> v;
  const uint32_t dataBytes = static_cast<uint32_t>(pcm.bytes.size());
  v.reserve(44 + pcm.bytes.size());
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  Put32(v, 36 + dataBytes);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(v, 16);
  Put16(v, kFormatPcm);
  Put16(v, static_cast<uint16_t>(pcm.channels));
  Put32(v, pcm.sampleRate);
  Put32(v, pcm.sampleRate * 2 * pcm.channels);
  Put16(v, static_cast<uint16_t>(2 * pcm.channels));
  Put16(v, 16);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  Put32(v, dataBytes);
  v.insert(v.end(), pcm.bytes.begin(), pcm.bytes.end());
  return v;
}

bool WriteWav(const std::string& path, const Pcm& pcm) {
  const std::vector<uint8_t> image = WavImage(pcm);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace audioproc
