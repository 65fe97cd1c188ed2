// The RIFF/WAVE container, shared by every reader and writer of WAV files: one chunk walk up
// to the samples, every size checked against the image, and the plain 44-byte PCM header.
// Which formats are usable is left to each caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wavfile {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr size_t kHeaderSize = 44;
// The size a streaming writer leaves in a header when it does not know the length: the
// chunk runs to the end of the file.
constexpr uint32_t kSizeOpen = 0xFFFFFFFFu;

enum class Status {
  kOk,
  kNotWave,           // no "RIFF" .... "WAVE" at the start
  kFormatTooShort,    // a "fmt " chunk that declares fewer than 16 bytes
  kFormatCut,         // a "fmt " chunk that runs past the end of the image
  kChunkCut,          // another chunk before the samples runs past the end of the image
  kDataBeforeFormat,  // "data" comes before any "fmt "
  kNoFormat,          // the image ends with neither chunk
  kNoData,            // the image ends after a "fmt " but before "data"
};

struct Layout {
  uint16_t formatTag = 0;     // as stored: kFormatExtensible for an extensible header
  uint16_t sampleFormat = 0;  // the tag, or an extensible header's sub-format code (0 when
                              // its extension is missing or names no standard sub-format)
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint64_t dataOffset = 0;    // first sample byte
  uint64_t dataPresent = 0;   // bytes of the data chunk the image holds
  uint64_t dataDeclared = 0;  // bytes its header claims: more for a cut or streamed file
};

// Walks the chunks of a WAV image up to its first "data" chunk; the last "fmt " before it
// gives the format. `layout` is written only on kOk. A data chunk that claims more than the
// image holds is not an error: dataPresent says what is there.
Status Parse(const uint8_t* image, size_t size, Layout* layout);

// Writes the canonical header of integer PCM: RIFF, a 16-byte "fmt " and the "data" chunk
// header. A size past 32 bits is written as kSizeOpen rather than wrapped to a small number.
void WriteHeader(uint8_t* out, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                 uint64_t dataBytes);

}  // namespace wavfile
