#include "codecs/audioproc/wav.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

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
      *layout = WavLayout{channels, rate, body, taken - taken % (2u * channels), bytes};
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
  // One read into the final buffer where the size is known; pipes grow it piece by piece.
  std::vector<uint8_t> image;
  size_t have = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) image.resize(static_cast<size_t>(size));
    std::rewind(f);
  }
  for (;;) {
    if (have == image.size()) image.resize(have + 65536);
    const size_t n = std::fread(image.data() + have, 1, image.size() - have, f);
    if (n == 0) break;
    have += n;
  }
  image.resize(have);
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
  // Keep the one copy: drop the header in place rather than copying the samples out.
  image.resize(layout.dataOffset + layout.dataBytes);
  image.erase(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset));
  pcm->bytes = std::move(image);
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

size_t MemorySource::Read(uint8_t* dst, size_t bytes) {
  const size_t n = std::min(bytes, pcm_.bytes.size() - at_);
  if (n) std::memcpy(dst, pcm_.bytes.data() + at_, n);
  at_ += n;
  return n;
}

bool MemorySink::Write(const uint8_t* src, size_t bytes) {
  pcm_->bytes.insert(pcm_->bytes.end(), src, src + bytes);
  return true;
}

WavFileSource::~WavFileSource() {
  if (file_) std::fclose(file_);
}

int32_t WavFileSource::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    *error = path + ": cannot open";
    return kAudioBadArgument;
  }
  // Parse a prefix; headers with long metadata chunks get a longer one.
  std::vector<uint8_t> prefix;
  int32_t r = kAudioBadArgument;
  for (size_t want = 4096; want <= (64u << 20); want *= 4) {
    const size_t have = prefix.size();
    prefix.resize(want);
    const size_t got = std::fread(prefix.data() + have, 1, want - have, file_);
    prefix.resize(have + got);
    r = ParseWav(prefix.data(), prefix.size(), &layout_);
    if (r == kAudioDone || got < want - have) break;
  }
  if (r != kAudioDone) {
    *error = path + (r == kAudioBadChannels ? ": only mono or stereo WAV files are supported"
                     : r == kAudioBadBits   ? ": only 16-bit PCM WAV files are supported"
                                            : ": not a WAV file");
    return r;
  }
  if (std::fseek(file_, static_cast<long>(layout_.dataOffset), SEEK_SET) != 0) {
    *error = path + ": cannot seek";
    return kAudioBadArgument;
  }
  // The declared size bounds the data; a stream without a known length runs to the end.
  left_ = layout_.declaredBytes - layout_.declaredBytes % (2u * layout_.channels);
  return kAudioDone;
}

size_t WavFileSource::Read(uint8_t* dst, size_t bytes) {
  const size_t frame = 2u * layout_.channels;
  size_t n = std::fread(dst, 1, std::min(bytes, left_), file_);
  left_ -= n;
  if (n < bytes) {
    n -= n % frame;  // a torn final frame is dropped
    left_ = 0;
  }
  return n;
}

WavFileSink::~WavFileSink() {
  if (file_) std::fclose(file_);
}

bool WavFileSink::Open(const std::string& path, uint32_t channels, uint32_t sampleRate) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  Pcm header;
  header.channels = channels;
  header.sampleRate = sampleRate;
  const std::vector<uint8_t> image = WavImage(header);
  ok_ = std::fwrite(image.data(), 1, image.size(), file_) == image.size();
  return ok_;
}

bool WavFileSink::Write(const uint8_t* src, size_t bytes) {
  ok_ = ok_ && file_ && std::fwrite(src, 1, bytes, file_) == bytes;
  written_ += bytes;
  return ok_;
}

bool WavFileSink::Close() {
  if (!file_) return false;
  std::vector<uint8_t> riff, data;
  Put32(riff, static_cast<uint32_t>(written_ + 36));
  Put32(data, static_cast<uint32_t>(written_));
  ok_ = ok_ && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(riff.data(), 1, 4, file_) == 4 &&
        std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(data.data(), 1, 4, file_) == 4;
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

}  // namespace audioproc
