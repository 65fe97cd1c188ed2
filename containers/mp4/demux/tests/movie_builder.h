// Small MP4-family files made box by box, for the cases no encoder writes on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/mp4/demux/source_io.h"

namespace mp4build {

using Bytes = std::vector<uint8_t>;

Bytes U8(uint8_t v);
Bytes U16(uint16_t v);
Bytes U32(uint32_t v);
Bytes U64(uint64_t v);
Bytes Text(const std::string& s);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Box(const char* type, std::initializer_list<Bytes> parts);
Bytes Box(const char* type, const Bytes& body);
Bytes Full(const char* type, uint8_t version, uint32_t flags, std::initializer_list<Bytes> parts);

// Sample entries.
Bytes VideoEntry(const char* type, uint16_t width, uint16_t height, const Bytes& children = {});
Bytes SoundEntry(const char* type, uint16_t channels, uint16_t rate, const Bytes& children = {});
Bytes Esds(uint8_t object, const Bytes& config);
Bytes AvcC(uint8_t nalLengthSize, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps);
// A text entry with one font; display flags and justification as given.
Bytes TextEntry(uint16_t fontId, const std::string& font, uint32_t flags = 0, int ftabSize = -1);

struct TrackSpec {
  std::string handler = "vide";
  uint32_t id = 1;
  uint32_t timescale = 30000;
  uint8_t mdhdVersion = 0;
  uint64_t duration = 0;  // 0: the sum of the deltas
  std::vector<Bytes> samples;
  uint32_t delta = 1000;
  std::vector<uint32_t> sync;  // 1-based; empty: no sync table
  Bytes entries;               // concatenated sample entries
  uint32_t entryCount = 1;
  // Sample-to-chunk entries {first chunk, samples per chunk, description}; empty: one chunk.
  std::vector<std::array<uint32_t, 3>> stsc;
  uint32_t chunks = 1;         // chunks of the stsc entries (samples laid out in order)
  uint32_t sampleCountBonus = 0;  // more sizes than samples, for broken tables
  Bytes extra;                 // more boxes in the trak
};

// ftyp, mdat with every sample and moov (extra children after the tracks), or moov first.
Bytes Movie(const std::vector<TrackSpec>& tracks, const Bytes& moovExtra = {},
            const char* brand = "isom", bool moovFirst = false);

// An open demuxer over bytes that the test keeps alive.
struct Opened {
  Bytes file;
  Mp4MemorySource source{nullptr, 0};
  Mp4Demux* demux = nullptr;
  uint32_t rc = 0;
  explicit Opened(Bytes bytes, uint32_t ioMode = MP4D_IO_LOCAL, uint32_t mode = 1);
  ~Opened();
};

}  // namespace mp4build
