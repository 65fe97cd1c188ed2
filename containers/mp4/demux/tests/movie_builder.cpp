/*
 * Builds small MP4-family files in memory and opens them with the demuxer under test. Integers
 * become big-endian byte vectors, Cat joins them and Box puts a size and type in front, so a
 * nested box is a nested call. Movie gathers the samples of the tracks into one mdat payload and
 * has MovieBox write the tables whose chunk offsets point into it. Specs are not checked for
 * consistency, so a test can describe tables that disagree with the data. Opened keeps the
 * finished bytes, the source reading them and the demuxer together.
 */
#include "containers/mp4/demux/tests/movie_builder.h"

#include <cstring>

namespace mp4build {

Bytes U8(uint8_t v) { return {v}; }
Bytes U16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes U64(uint64_t v) { return Cat({U32(uint32_t(v >> 32)), U32(uint32_t(v))}); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The size counts its own 8 header bytes, so an empty body gives a size of 8. Exactly four
// characters of type are copied, so it must hold at least four.
Bytes Box(const char* type, const Bytes& body) {
  Bytes out = U32(uint32_t(body.size() + 8));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Box(const char* type, std::initializer_list<Bytes> parts) { return Box(type, Cat(parts)); }

// Version takes the top byte and flags the lower 24 bits: version 0 with flags 7 gives 00 00 00
// 07. Larger flags would spill into the version.
Bytes Full(const char* type, uint8_t version, uint32_t flags, std::initializer_list<Bytes> parts) {
  return Box(type, Cat({U32(uint32_t(version) << 24 | flags), Cat(parts)}));
}

// The fixed fields take 78 bytes, so children begin 86 bytes into the box. 0x480000 is 72 dpi in
// 16.16 fixed point.
Bytes VideoEntry(const char* type, uint16_t width, uint16_t height, const Bytes& children) {
  return Box(type, {Bytes(6), U16(1), Bytes(16), U16(width), U16(height), U32(0x480000),
                    U32(0x480000), U32(0), U16(1), Bytes(32), U16(24), U16(0xFFFF), children});
}

Bytes SoundEntry(const char* type, uint16_t channels, uint16_t rate, const Bytes& children) {
  // The rate is 16.16 fixed point. It is widened before the shift because 48000 << 16 does not fit
  // a signed int.
  return Box(type, {Bytes(6), U16(1), U16(0), Bytes(6), U16(channels), U16(16), U32(0),
                    U32(uint32_t(rate) << 16), children});
}

// Descriptors are built from the inside out because each length covers the one nested in it. The
// 13 and 3 are the fixed bytes ahead of the nested descriptor. A 2-byte config gives lengths 2, 17
// and 22. Lengths are single bytes whose top bit means continuation in MPEG-4, so config must stay
// within 107 bytes.
Bytes Esds(uint8_t object, const Bytes& config) {
  Bytes dsi = Cat({U8(5), U8(uint8_t(config.size())), config});
  Bytes dcd = Cat({U8(4), U8(uint8_t(13 + dsi.size())), U8(object), U8(0x15), Bytes(3), U32(0),
                   U32(128000), dsi});
  Bytes es = Cat({U8(3), U8(uint8_t(3 + dcd.size())), U16(1), U8(0), dcd});
  return Full("esds", 0, 0, {es});
}

Bytes AvcC(uint8_t nalLengthSize, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
  // The NAL length size is stored less one in the low two bits, so 4 gives 0xFF. The SPS count
  // shares its byte with three set bits, leaving room for 31.
  Bytes body = Cat({U8(1), U8(66), U8(0), U8(30), U8(uint8_t(0xFC | (nalLengthSize - 1))),
                    U8(uint8_t(0xE0 | sps.size()))});
  for (const Bytes& s : sps) body = Cat({body, U16(uint16_t(s.size())), s});
  body = Cat({body, U8(uint8_t(pps.size()))});
  for (const Bytes& p : pps) body = Cat({body, U16(uint16_t(p.size())), p});
  return Box("avcC", body);
}

Bytes TextEntry(uint16_t fontId, const std::string& font, uint32_t flags, int ftabSize) {
  Bytes ftab = Box("ftab", {U16(1), U16(fontId), U8(uint8_t(font.size())), Text(font)});
  // A negative ftabSize keeps the true size. Otherwise the size field is overwritten and the box
  // is zero-padded up to that size but never cut. With the font "Serif" the box has 18 bytes: 9
  // leaves all 18 under a false size, 40 pads to 40.
  if (ftabSize >= 0) {
    ftab.resize(size_t(ftabSize) < ftab.size() ? ftab.size() : size_t(ftabSize));
    Bytes size = U32(uint32_t(ftabSize));
    std::memcpy(ftab.data(), size.data(), 4);
  }
  return Box("tx3g", {Bytes(6), U16(1), U32(flags), U8(1), U8(0xFF), U32(0x000000FF),
                      U16(0), U16(0), U16(60), U16(176),  // top, left, bottom, right
                      U16(0), U16(0), U16(fontId), U8(0), U8(18), U32(0xFFFFFFFF), ftab});
}

namespace {

Bytes MovieBox(const std::vector<TrackSpec>& tracks, const Bytes& moovExtra,
               const std::vector<uint32_t>& starts, uint32_t mdatBody) {
  Bytes traks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TrackSpec& t = tracks[i];
    uint32_t n = uint32_t(t.samples.size());
    // Widening n first keeps the product from wrapping at 32 bits; 30 samples of 1000 give 30000.
    uint64_t duration = t.duration ? t.duration : uint64_t(n) * t.delta;
    Bytes sizes;
    for (const Bytes& s : t.samples) sizes = Cat({sizes, U32(uint32_t(s.size()))});
    for (uint32_t b = 0; b < t.sampleCountBonus; ++b) sizes = Cat({sizes, U32(4)});
    auto stsc = t.stsc.empty() ? std::vector<std::array<uint32_t, 3>>{{1, n, 1}} : t.stsc;
    Bytes stscBody = U32(uint32_t(stsc.size()));
    for (const auto& e : stsc) stscBody = Cat({stscBody, U32(e[0]), U32(e[1]), U32(e[2])});
    // Chunk offsets follow the samples in order through the stsc entries.
    Bytes stcoBody = U32(t.chunks);
    uint32_t offset = mdatBody + starts[i], sample = 0;
    // The last entry whose first chunk is not past c decides. Entries {1,2,1} and {3,1,1} over
    // four chunks give 2, 2, 1 and 1 samples. Once the samples run out, further chunks repeat the
    // end offset.
    for (uint32_t c = 1; c <= t.chunks; ++c) {
      stcoBody = Cat({stcoBody, U32(offset)});
      uint32_t perChunk = 0;
      for (const auto& e : stsc)
        if (e[0] <= c) perChunk = e[1];
      for (uint32_t k = 0; k < perChunk && sample < n; ++k) offset += uint32_t(t.samples[sample++].size());
    }
    Bytes stss;
    // Without an stss box each sample counts as a sync sample, so an empty list must leave the box
    // out rather than write a zero count.
    if (!t.sync.empty()) {
      Bytes body = U32(uint32_t(t.sync.size()));
      for (uint32_t s : t.sync) body = Cat({body, U32(s)});
      stss = Full("stss", 0, 0, {body});
    }
    // Version 1 widens the times and duration to 64 bits; version 0 keeps the low 32 bits of the
    // duration. 0x55C4 packs the language "und" as 21, 14 and 4 in five bits each.
    Bytes mdhd = t.mdhdVersion == 1
                     ? Full("mdhd", 1, 0, {U64(0), U64(0), U32(t.timescale), U64(duration), U16(0x55C4), U16(0)})
                     : Full("mdhd", 0, 0, {U32(0), U32(0), U32(t.timescale), U32(uint32_t(duration)), U16(0x55C4), U16(0)});
    Bytes stbl = Box("stbl", {Full("stsd", 0, 0, {U32(t.entryCount), t.entries}),
                              Full("stts", 0, 0, {U32(1), U32(n), U32(t.delta)}),
                              Full("stsz", 0, 0, {U32(0), U32(n + t.sampleCountBonus), sizes}),
                              Full("stsc", 0, 0, {stscBody}), Full("stco", 0, 0, {stcoBody}), stss});
    Bytes tkhd = Full("tkhd", 0, 7, {U32(0), U32(0), U32(t.id), U32(0), U32(uint32_t(duration)), Bytes(8),
                                     U16(0), U16(0), U16(0), U16(0), Bytes(24), U32(10 << 16), U32(20 << 16),
                                     U32(0x40000000), U32(176 << 16), U32(144 << 16)});
    Bytes hdlr = Full("hdlr", 0, 0, {U32(0), Text(t.handler), Bytes(12), U8(0)});
    traks = Cat({traks, Box("trak", {tkhd, t.extra,
                                     Box("mdia", {mdhd, hdlr, Box("minf", {stbl})})})});
  }
  Bytes mvhd = Full("mvhd", 0, 0, {U32(1), U32(2), U32(1000), U32(2000), Bytes(80)});
  return Box("moov", {mvhd, traks, moovExtra});
}

}  // namespace

Bytes Movie(const std::vector<TrackSpec>& tracks, const Bytes& moovExtra, const char* brand,
            bool moovFirst) {
  Bytes ftyp = Box("ftyp", {Text(brand), U32(0), Text(brand)});
  Bytes payload;
  std::vector<uint32_t> starts;
  for (const TrackSpec& t : tracks) {
    starts.push_back(uint32_t(payload.size()));
    for (const Bytes& s : t.samples) payload.insert(payload.end(), s.begin(), s.end());
  }
  // With mdat first, the payload position depends on ftyp alone: a four-letter brand makes ftyp 20
  // bytes, so samples start at 28.
  if (!moovFirst)
    return Cat({ftyp, Box("mdat", payload), MovieBox(tracks, moovExtra, starts, uint32_t(ftyp.size() + 8))});
  // Chunk offsets do not change the movie box's size: measure it, then place the data after it.
  size_t moovSize = MovieBox(tracks, moovExtra, starts, 0).size();
  uint32_t mdatBody = uint32_t(ftyp.size() + moovSize + 8);
  return Cat({ftyp, MovieBox(tracks, moovExtra, starts, mdatBody), Box("mdat", payload)});
}

Opened::Opened(Bytes bytes, uint32_t ioMode, uint32_t mode) : file(std::move(bytes)) {
  source = Mp4MemorySource(file.data(), file.size());
  Mp4DemuxIo io = source.Io(ioMode);
  rc = Mp4DemuxOpen(&io, mode, &demux);
}

// The destructor body runs before the members are destroyed, so the demuxer is closed while source
// and file still exist.
Opened::~Opened() {
  if (demux) Mp4DemuxClose(demux);
}

}  // namespace mp4build
