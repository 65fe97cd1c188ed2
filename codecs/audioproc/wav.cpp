#include "codecs/audioproc/wav.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "codecs/audioproc/audioproc.h"
#include "tools/wav/wavfile.h"

namespace audioproc {
namespace {

constexpr uint32_t kBytesPerSample = 2;

int32_t Refuse(const std::string& path, int32_t code, std::string* error) {
  *error = path + (code == kAudioBadChannels ? ": only mono or stereo WAV files are supported"
                   : code == kAudioBadBits   ? ": only 16-bit PCM WAV files are supported"
                                             : ": not a WAV file");
  return code;
}

}  // namespace

int32_t ParseWav(const uint8_t* data, size_t size, WavLayout* layout) {
  wavfile::Layout wav;
  if (wavfile::Parse(data, size, &wav) != wavfile::Status::kOk) return kAudioBadArgument;
  const uint32_t frame = kBytesPerSample * wav.channels;
  if (wav.channels != 1 && wav.channels != 2) return kAudioBadChannels;
  if (wav.sampleFormat != wavfile::kFormatPcm || wav.bitsPerSample != 16 || wav.blockAlign != frame) {
    return kAudioBadBits;
  }
  if (wav.sampleRate == 0) return kAudioBadArgument;
  // Streams written without knowing their length carry a size past the end: take what the
  // file holds.
  *layout = WavLayout{wav.channels, wav.sampleRate, static_cast<size_t>(wav.dataOffset),
                      static_cast<size_t>(wav.dataPresent - wav.dataPresent % frame),
                      static_cast<size_t>(wav.dataDeclared)};
  return kAudioDone;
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
  if (r != kAudioDone) return Refuse(path, r, error);
  pcm->channels = layout.channels;
  pcm->sampleRate = layout.sampleRate;
  // Keep the one copy: drop the header in place rather than copying the samples out.
  image.resize(layout.dataOffset + layout.dataBytes);
  image.erase(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset));
  pcm->bytes = std::move(image);
  return kAudioDone;
}

std::vector<uint8_t> WavImage(const Pcm& pcm) {
  std::vector<uint8_t> v(wavfile::kHeaderSize);
  v.reserve(wavfile::kHeaderSize + pcm.bytes.size());
  wavfile::WriteHeader(v.data(), static_cast<uint16_t>(pcm.channels), pcm.sampleRate, 16, pcm.bytes.size());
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
  if (r != kAudioDone) return Refuse(path, r, error);
  if (std::fseek(file_, static_cast<long>(layout_.dataOffset), SEEK_SET) != 0) {
    *error = path + ": cannot seek";
    return kAudioBadArgument;
  }
  // The declared size bounds the data; a stream without a known length runs to the end,
  // past 4 GiB if need be.
  left_ = layout_.declaredBytes == wavfile::kSizeOpen
              ? SIZE_MAX
              : layout_.declaredBytes - layout_.declaredBytes % (kBytesPerSample * layout_.channels);
  return kAudioDone;
}

size_t WavFileSource::Read(uint8_t* dst, size_t bytes) {
  const size_t frame = kBytesPerSample * layout_.channels;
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
  channels_ = static_cast<uint16_t>(channels);
  sampleRate_ = sampleRate;
  uint8_t header[wavfile::kHeaderSize];
  wavfile::WriteHeader(header, channels_, sampleRate_, 16, 0);
  ok_ = std::fwrite(header, 1, sizeof header, file_) == sizeof header;
  return ok_;
}

bool WavFileSink::Write(const uint8_t* src, size_t bytes) {
  ok_ = ok_ && file_ && std::fwrite(src, 1, bytes, file_) == bytes;
  written_ += bytes;
  return ok_;
}

bool WavFileSink::Close() {
  if (!file_) return false;
  uint8_t header[wavfile::kHeaderSize];
  wavfile::WriteHeader(header, channels_, sampleRate_, 16, written_);
  ok_ = ok_ && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, file_) == sizeof header;
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

}  // namespace audioproc
