// ADTS and ADIF headers, and the stream probe that fills AacStreamInfo from a file.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/aacdec/internal/state.h"
#include "codecs/aactables/aac_tables.h"

namespace aac {

// Tries up to 768 byte positions, starting from the byte that holds the reader's position, which
// must not lie past the end of the data. Returns 0 with the reader just behind the fixed header
// and any CRC. Otherwise it returns 2, leaves the reader where it was and sets skipped to the
// whole range tried, so a caller can move on by that amount. A sampling_index of 0 or more accepts
// only headers with that index, which rejects many chance sync patterns.
int AdtsFindHeader(AdtsHeader* h, AacBitReader* r, int sampling_index, size_t* skipped) {
  size_t start = r->pos >> 3;
  size_t limit = r->size - start;
  if (limit > 768) limit = 768;
  for (size_t i = 0; i < limit; ++i) {
    size_t at = start + i;
    if (at + 7 > r->size) break;
    const uint8_t* p = r->data + at;
    // The sync word is twelve set bits and the two layer bits must be zero. The mask 0xF6 leaves
    // out the MPEG version bit and the protection bit, which may take either value.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) continue;
    int index = (p[2] >> 2) & 15;
    if (index > 12 || (sampling_index >= 0 && index != sampling_index)) continue;
    int protection_absent = p[1] & 1;
    // The 13-bit length spans three bytes and includes the header: low bits 0 in p[3], 0x2E in
    // p[4] and 0xE0 in p[5] give 46 * 8 + 7 = 375 bytes.
    int frame_length = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    // A length shorter than the header itself cannot start a frame.
    if (frame_length < (protection_absent ? 7 : 9)) continue;
    // Start behind the 12 sync bits, which word0 gets as a constant. The 16 and 28 bits read next
    // complete the 56-bit header, and the CRC follows only when protection is on.
    r->pos = at * 8 + 12;
    h->word0 = 0x0FFF0000u | AudioGetBits(r, 16);
    h->word1 = AudioGetBits(r, 28);
    h->crc = protection_absent ? 0 : AudioGetBits(r, 16);
    h->protection_absent = protection_absent;
    h->profile = p[2] >> 6;
    h->sampling_index = index;
    h->channel_configuration = ((p[2] & 1) << 2) | (p[3] >> 6);
    h->frame_length = frame_length;
    h->raw_blocks = p[6] & 3;
    if (skipped) *skipped = i;
    return 0;
  }
  if (skipped) *skipped = limit;
  return 2;
}

// Leaves the reader right behind the last program config, not byte aligned. Running out of data is
// noticed only at the end through the overrun flag, so the outputs may be partly filled when this
// returns -1.
int AdifParseHeader(AacBitReader* r, ProgramConfig* first_program, uint32_t* bitrate,
                    int* bitstream_type) {
  if (AudioGetBits(r, 32) != 0x41444946u) return -1;  // "ADIF"
  if (AudioGetBit(r)) BitReaderSkip(r, 72);  // copyright id
  AudioGetBit(r);  // original_copy
  AudioGetBit(r);  // home
  *bitstream_type = static_cast<int>(AudioGetBit(r));
  *bitrate = AudioGetBits(r, 23);
  int programs = static_cast<int>(AudioGetBits(r, 4)) + 1;
  // Only the first program is kept, but the others must still be parsed, because their length is
  // not stored and the audio data begins behind the last one.
  for (int i = 0; i < programs; ++i) {
    if (*bitstream_type == 0) AudioGetBits(r, 20);  // buffer fullness
    ProgramConfig scratch;
    ProgramConfig* target = i == 0 ? first_program : &scratch;
    ParseProgramConfigElement(target, r, -1);
  }
  return r->overrun ? -1 : 0;
}

namespace {

constexpr size_t kProbeWindow = 4608;

// Returns the stream to its starting position on every way out of the probe. The stream is
// borrowed and must outlive the guard.
struct PositionGuard {
  AacInputStream* stream;
  int64_t position;
  ~PositionGuard() { stream->Seek(position); }
};

bool StartsWith(const uint8_t* p, size_t n, const char* text) {
  size_t len = std::strlen(text);
  return n >= len && std::memcmp(p, text, len) == 0;
}

// Trailing ID3v1, Lyrics3 and APE tags end the frame walk.
bool IsTrailingTag(const uint8_t* p, size_t n) {
  return StartsWith(p, n, "TAG") || StartsWith(p, n, "LYRICSBEGIN") || StartsWith(p, n, "APETAGEX");
}

// SBR operation of a probed file stream.
void ChooseSbrMode(AacStreamInfo* info, bool probed, bool sbr_found) {
  const uint32_t rate = info->sample_rate;
  if (probed) {
    if (!sbr_found) {
      AacSetSbrMode(info, kSbrNone, rate);
    } else {
      // A core at 22050 Hz with SBR is reported as 44100 Hz, while one at 44100 Hz keeps its rate:
      // kSbrCoreRate ignores the doubled value passed here.
      AacSetSbrMode(info, rate < 24001 ? kSbrImplicitDouble : kSbrCoreRate, 2 * rate);
    }
  } else if (info->object_type == 5 && rate < 24001) {
    AacSetSbrMode(info, kSbrSignalledDouble, 2 * rate);
  } else if (rate < 24001) {
    // Without a trial decode a low rate alone is taken as a sign of SBR, so 24000 Hz becomes 48000
    // Hz.
    AacSetSbrMode(info, kSbrImplicitDouble, 2 * rate);
  } else {
    AacSetSbrMode(info, rate < 48001 ? kSbrCoreRate : kSbrNone, rate);
  }
}

// Decodes the first frame in probe mode to see whether it carries SBR data.
int ProbeForSbr(const uint8_t* data, size_t length, int format, int sampling_index,
                bool* found) {
  // A throwaway decoder keeps the trial decode away from any playback state. The data must begin
  // at a frame, as the format and sampling index are set here by hand.
  std::unique_ptr<AacDecoder> dec(AacDecoderCreate());
  if (!dec) return 13;
  dec->probe = true;
  dec->format = format;
  dec->sampling_index = sampling_index;
  dec->buffers = 2;
  dec->channel_configuration = 2;
  size_t consumed = 0;
  int samples = 0;
  int result = AacDecodeFrame(dec.get(), data, length, &consumed, &samples);
  if (result != 0) return 14;
  *found = dec->sbr_present;
  return 0;
}

}  // namespace

// The doubling modes overwrite the sample rate, so anything computed from the core rate has to be
// finished before this call.
void AacSetSbrMode(AacStreamInfo* info, AacSbrMode mode, uint32_t double_rate) {
  const bool doubles = mode == kSbrImplicitDouble || mode == kSbrSignalledDouble;
  info->sbr_mode = mode;
  if (doubles) info->sample_rate = double_rate;
}

// Returns 0 on success and a nonzero code otherwise. A flag of 1 adds a trial decode that looks
// for SBR, and a larger flag is handed back as the error code. A frame_limit of 0 walks all
// frames. ADIF returns early with figures taken from its header, while ADTS has to be searched and
// walked.
int AacDecProbeStream(AacInputStream* stream, AacStreamInfo* info, uint32_t frame_limit,
                      uint32_t flag) {
  if (!stream || !info) return 1;
  if (flag > 1) return static_cast<int>(flag);
  int64_t origin = stream->Tell();
  if (origin < 0) return 4;
  PositionGuard guard{stream, origin};
  std::memset(info, 0, sizeof(*info));
  int64_t size = stream->Size();
  if (size < 0) return 4;
  stream->Seek(origin);
  uint8_t head[10];
  if (stream->Read(head, 10) < 10) return 7;
  int64_t offset = origin;
  if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
    // ID3v2 sizes hold seven bits per byte and leave out the 10-byte tag header: size bytes 0, 0,
    // 2, 1 mean 2 * 128 + 1 = 257, so the audio is sought 267 bytes on.
    int64_t tag = ((head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) | ((head[8] & 0x7F) << 7) |
                  (head[9] & 0x7F);
    offset += tag + 10;
    if (offset > size) return 8;
  }
  if (!stream->Seek(offset)) return 8;
  std::vector<uint8_t> window(kProbeWindow);
  long got = stream->Read(window.data(), static_cast<long>(window.size()));
  if (got <= 0) return 11;
  window.resize(static_cast<size_t>(got));

  if (StartsWith(window.data(), window.size(), "ADIF")) {
    AacBitReader r;
    BitReaderInit(&r, window.data(), window.size());
    std::unique_ptr<ProgramConfig> pce(new (std::nothrow) ProgramConfig());
    if (!pce) return 5;
    uint32_t bitrate = 0;
    int type = 0;
    if (AdifParseHeader(&r, pce.get(), &bitrate, &type) != 0) return 10;
    if (pce->object_type != 2) return 10;  // LC only
    int rate = SamplingRate(pce->sampling_frequency_index);
    if (rate == 0 || pce->sampling_frequency_index > 11) return 10;
    BitReaderByteAlign(&r);
    info->container = kAacAdif;
    info->object_type = pce->object_type;
    info->sample_rate = static_cast<uint32_t>(rate);
    info->channels = pce->channel_count;
    info->first_frame_offset = static_cast<uint32_t>(offset - origin + static_cast<int64_t>(r.pos / 8));
    uint64_t payload_bits = static_cast<uint64_t>(size - offset) * 8;
    // With no bit rate in the header, duration and frame count stay zero. Otherwise 1000000 bytes
    // at 128000 bit/s give 62500 ms, which at 44100 Hz is 2691 frames of 1024 samples.
    if (bitrate > 0) {
      info->duration_ms = static_cast<uint32_t>(payload_bits * 1000 / bitrate);
      info->frame_count = static_cast<uint32_t>(static_cast<uint64_t>(rate) * info->duration_ms / 1000 / 1024);
    }
    info->bit_rate_kbps = bitrate / 1000;
    bool found = false;
    if (flag == 1) {
      int result = ProbeForSbr(window.data() + r.pos / 8, window.size() - r.pos / 8, kAacAdif,
                               pce->sampling_frequency_index, &found);
      if (result != 0) return result;
    }
    ChooseSbrMode(info, flag == 1, found);
    // The program config now belongs to info. ADTS streams leave this pointer null.
    info->program = pce.release();
    return 0;
  }

  // ADTS: find the first header, sliding the window along the stream.
  AdtsHeader first{};
  int64_t window_start = offset;
  size_t skipped = 0;
  for (;;) {
    AacBitReader r;
    BitReaderInit(&r, window.data(), window.size());
    bool found = false;
    size_t pos = 0;
    while (pos + 7 <= window.size()) {
      r.pos = pos * 8;
      size_t skip = 0;
      if (AdtsFindHeader(&first, &r, -1, &skip) == 0) {
        skipped = pos + skip;
        found = true;
        break;
      }
      // Each try moves on by at least one byte, so the search of a window ends.
      pos += skip ? skip : 1;
    }
    if (found) break;
    // Keep the last six bytes for the next window, since a 7-byte header may straddle the border:
    // a window of 4608 bytes advances by 4602, the first position not yet tested.
    size_t advance = window.size() > 6 ? window.size() - 6 : window.size();
    window_start += static_cast<int64_t>(advance);
    if (!stream->Seek(window_start)) return 11;
    window.assign(kProbeWindow, 0);
    got = stream->Read(window.data(), static_cast<long>(window.size()));
    if (got < 7) return 11;
    window.resize(static_cast<size_t>(got));
  }
  const int64_t first_frame = window_start + static_cast<int64_t>(skipped);
  info->container = kAacAdts;
  info->object_type = static_cast<uint32_t>(first.profile + 1);
  // Index 12 (7350 Hz) has no exact table row; it takes the nearest one's rate tables.
  info->sample_rate = static_cast<uint32_t>(SamplingRate(first.sampling_index));
  info->channels = first.channel_configuration == 0 || first.channel_configuration >= 7
                       ? 2
                       : static_cast<uint32_t>(first.channel_configuration);
  info->first_frame_offset = static_cast<uint32_t>(first_frame - origin);

  // Walk every frame header to count frames and bytes.
  uint64_t frames = 0, bytes = 0;
  int64_t at = first_frame;
  std::vector<uint8_t> hdr(11);
  while (at + 7 <= size && (frame_limit == 0 || frames < frame_limit)) {
    if (!stream->Seek(at)) break;
    long n = stream->Read(hdr.data(), 11);
    if (n < 7) break;
    if (IsTrailingTag(hdr.data(), static_cast<size_t>(n))) break;
    // After a bad header, step one byte at a time until a sync pattern turns up again.
    if (hdr[0] != 0xFF || (hdr[1] & 0xF6) != 0xF0) {
      ++at;
      continue;
    }
    int len = ((hdr[3] & 3) << 11) | (hdr[4] << 3) | (hdr[5] >> 5);
    if (len < ((hdr[1] & 1) ? 7 : 9)) {
      ++at;
      continue;
    }
    // A last frame cut off by the end of the file is not counted.
    if (at + len > size) break;
    ++frames;
    bytes += static_cast<uint64_t>(len);
    at += len;
  }
  const uint32_t rate = info->sample_rate;
  if (frames == 0 || rate == 0) return 11;
  // Each frame lasts 1024 samples at the core rate. 100 frames with 37200 bytes at 44100 Hz come
  // to 128165 bit/s, rounded to 128.
  info->bit_rate_kbps = static_cast<uint32_t>((bytes * 8 * rate / (frames * 1024) + 500) / 1000);
  if (frame_limit != 0 && frames == frame_limit && info->bit_rate_kbps > 0) {
    // Walk cut short: the rest of the file is estimated at the bit rate seen so far.
    uint64_t duration = static_cast<uint64_t>(size - first_frame) * 8 / info->bit_rate_kbps;
    info->duration_ms = static_cast<uint32_t>(duration);
    info->frame_count = static_cast<uint32_t>((duration * rate / 1024 + 500) / 1000);
  } else {
    info->frame_count = static_cast<uint32_t>(frames);
    info->duration_ms = static_cast<uint32_t>(frames * 1024 * 1000 / rate);
  }
  if (info->object_type > 6) info->object_type = 6;

  bool sbr_found = false;
  if (flag == 1 && info->object_type == 2) {
    // Larger than the longest frame a 13-bit length can express, 8191 bytes.
    std::vector<uint8_t> frame(8192);
    stream->Seek(first_frame);
    long n = stream->Read(frame.data(), static_cast<long>(frame.size()));
    if (n <= 0) return 14;
    int result = ProbeForSbr(frame.data(), static_cast<size_t>(n), kAacAdts, first.sampling_index,
                             &sbr_found);
    if (result != 0) return result;
  }
  // Comes last because it may double the sample rate, and the figures above count core samples.
  ChooseSbrMode(info, flag == 1 && info->object_type == 2, sbr_found);
  return 0;
}

}  // namespace aac
