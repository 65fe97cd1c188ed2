// The decoder's entries: opening from the configurations, joining an access unit's payloads,
// the frame loop, and PCM handed out across calls (pending output, leftover frames).
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/aacdec/audio_config.h"
#include "codecs/bsac/bsac_decoder.h"
#include "codecs/bsac/internal/frame_decoder.h"

namespace bsac {

namespace {

constexpr uint32_t kFirstInputCapacity = 2048;
constexpr int kFrameLength = 1024;

}  // namespace

struct BsacDecoder {
  std::vector<std::unique_ptr<aac::AudioSpecificConfigRecord>> configs;
  int channels = 1;
  int sampling_rate = 0;
  int sampling_index = 0;
  bool started = false;
  std::vector<uint8_t> input;  // its size is the buffer's capacity
  size_t input_end = 0;
  bool leftover = false;
  size_t leftover_pos = 0, leftover_bytes = 0;
  bool pending = false;
  int pending_offset = 0;  // sample frames of the last decoded frame already delivered
  std::unique_ptr<BsacFrameDecoder> frames;
};

namespace {

int StartDecoding(BsacDecoder* d) {
  try {
    d->input.assign(kFirstInputCapacity, 0);
  } catch (const std::bad_alloc&) {
    return kBsacStartFailed;
  }
  d->input_end = 0;
  if (BsacInitState(d->sampling_index, d->channels, d->frames.get()) != 0) return kBsacStartFailed;
  d->started = true;
  return kBsacOk;
}

int GatherInput(BsacDecoder* d, BsacStreamRecord* streams) {
  int count = static_cast<int>(d->configs.size());
  bool fresh = false;
  for (int k = 0; k < count; ++k) fresh = fresh || (streams[k].length > 0 && streams[k].length > streams[k].consumed);
  if (!fresh) return kBsacBadArgument;
  size_t gathered = 0;
  for (int k = 0; k < count; ++k) {
    BsacStreamRecord& r = streams[k];
    if (r.length == 0) continue;
    if (!r.payload) return kBsacGatherFailed;
    size_t sum = gathered + r.length;
    if (sum > kMaxAccessUnitBytes) return kBsacGatherFailed;
    if (sum > d->input.size()) {
      try {
        std::vector<uint8_t> grown(sum);
        std::memcpy(grown.data(), d->input.data(), gathered);
        d->input.swap(grown);
      } catch (const std::bad_alloc&) {
        return kBsacGatherFailed;
      }
    }
    std::memcpy(d->input.data() + gathered, r.payload, r.length);
    gathered = sum;
    r.consumed = r.length;
  }
  d->input_end = gathered;
  return kBsacOk;
}

// Writes sample frames of the last decoded frame from *offset on. 0 all delivered (offset
// back to 0), 6 more remain (offset advanced), 5 not one sample frame fits.
// Stereo samples as little-endian pairs, eight a step, which the compiler interleaves in vectors.
void InterleavePairs(const int16_t* __restrict left, const int16_t* __restrict right, uint8_t* __restrict out,
                     int count) {
  auto pair = [&](int n) __attribute__((always_inline)) {
    const uint32_t word =
        static_cast<uint16_t>(left[n]) | static_cast<uint32_t>(static_cast<uint16_t>(right[n])) << 16;
    std::memcpy(out + 4 * n, &word, 4);
  };
  int n = 0;
  for (; n + 8 <= count; n += 8)
    for (int j = 0; j < 8; ++j) pair(n + j);
  for (; n < count; ++n) pair(n);
}

int WritePcm(BsacDecoder* d, int* offset, BsacOutputRecord* out) {
  const BsacFrameDecoder& f = *d->frames;
  int frame_bytes = 2 * d->channels;
  uint32_t free_bytes = out->capacity - out->written;
  if (free_bytes < static_cast<uint32_t>(frame_bytes)) return kBsacNoRoom;
  int available = kFrameLength - *offset;
  int count = std::min<int>(available, static_cast<int>(free_bytes / frame_bytes));
  uint8_t* p = out->data + out->written;
  if constexpr (std::endian::native == std::endian::little) {
    // The samples' own bytes are already in output order: whole pairs or runs at once.
    if (d->channels == 2) {
      InterleavePairs(&f.pcm[0][*offset], &f.pcm[1][*offset], p, count);
    } else {
      std::memcpy(p, &f.pcm[0][*offset], static_cast<size_t>(count) * 2);
    }
  } else {
    for (int i = *offset; i < *offset + count; ++i)
      for (int ch = 0; ch < d->channels; ++ch) {
        uint16_t v = static_cast<uint16_t>(f.pcm[ch][i]);
        *p++ = static_cast<uint8_t>(v);
        *p++ = static_cast<uint8_t>(v >> 8);
      }
  }
  out->written += static_cast<uint32_t>(count * frame_bytes);
  if (count < available) {
    *offset += count;
    return kBsacOutputFull;
  }
  *offset = 0;
  return kBsacOk;
}

void HoldLeftover(BsacDecoder* d, size_t pos, size_t bytes) {
  d->leftover = bytes > 0;
  d->leftover_pos = pos;
  d->leftover_bytes = bytes;
}

}  // namespace

int AudioDec2Open(BsacDecoder** handle, const BsacConfigEntry* list, int count) {
  if (!handle || !list || count < 1) return kBsacBadArgument;
  *handle = nullptr;
  if (count > kMaxConfigurations) return kBsacBadConfiguration;
  std::unique_ptr<BsacDecoder> d(new (std::nothrow) BsacDecoder);
  if (!d) return kBsacGatherFailed;
  try {
    d->frames.reset(new BsacFrameDecoder);
    for (int k = 0; k < count; ++k) {
      auto record = std::make_unique<aac::AudioSpecificConfigRecord>();
      if (!list[k].data || list[k].length == 0 ||
          aac::AudioSpecificConfigParse(list[k].data, static_cast<long>(list[k].length), record.get()) != 0)
        return kBsacBadConfiguration;
      d->configs.push_back(std::move(record));
    }
  } catch (const std::bad_alloc&) {
    return kBsacGatherFailed;
  }
  const aac::AudioSpecificConfigRecord& first = *d->configs[0];
  if (first.audioObjectType != 22) return kBsacNotBsac;
  int channels = static_cast<int>(first.channelConfiguration);
  if (channels == 0 && first.ga.programConfigPresent) channels = first.ga.program.channel_count;
  // One or two channels only; rates of 64 kHz and above have no band tables.
  BsacBandTables tables;
  if (channels < 1 || channels > kMaxChannels || first.ga.frameLengthFlag ||
      BsacSetupTables(static_cast<int>(first.samplingFrequencyIndex), &tables) != 0)
    return kBsacBadConfiguration;
  d->channels = channels;
  d->sampling_index = static_cast<int>(first.samplingFrequencyIndex);
  d->sampling_rate = static_cast<int>(first.samplingFrequency);
  *handle = d.release();
  return kBsacOk;
}

int AudioDec2GetInfo(const BsacDecoder* d, void* out, int kind) {
  if (!d || !out) return kBsacBadArgument;
  if (kind == 0) {
    const uint32_t info[4] = {22, static_cast<uint32_t>(d->sampling_rate), static_cast<uint32_t>(d->channels), 16};
    std::memcpy(out, info, sizeof(info));
    return kBsacOk;
  }
  if (kind == 1) {
    std::memcpy(out, d->configs[0].get(), sizeof(aac::AudioSpecificConfigRecord));
    return kBsacOk;
  }
  return kBsacBadArgument;
}

int BsacStreamCount(const BsacDecoder* d) { return d ? static_cast<int>(d->configs.size()) : 0; }

int AudioDec2Decode(BsacDecoder* d, BsacStreamRecord* streams, BsacOutputRecord* out) {
  if (!d || !streams || !out) return kBsacBadArgument;
  if (!d->started) {
    int r = StartDecoding(d);
    if (r != kBsacOk) return r;
  }
  if (!out->data || out->capacity < 1) return kBsacBadArgument;
  out->written = 0;

  if (d->pending) {
    int r = WritePcm(d, &d->pending_offset, out);
    if (r == kBsacNoRoom) return kBsacNoRoom;
    if (r == kBsacOutputFull) return kBsacOutputFull;
    d->pending = false;
    if (out->written == out->capacity) return d->leftover ? kBsacOutputFull : kBsacOk;
  }

  size_t pos, remaining;
  if (d->leftover) {
    pos = d->leftover_pos;
    remaining = d->leftover_bytes;
  } else {
    int r = GatherInput(d, streams);
    if (r != kBsacOk) return r;
    pos = 0;
    remaining = d->input_end;
  }
  d->leftover = false;

  while (remaining > 0) {
    const uint8_t* frame = d->input.data() + pos;
    size_t length = static_cast<size_t>(frame[0]) << 3 | (remaining > 1 ? frame[1] >> 5 : 0);
    if (length > remaining) return kBsacFrameOverrun;
    if (length == 0) return kBsacStartFailed;
    size_t after = remaining - length;
    if (BsacDecodeFrame(d->frames.get(), frame, length) != 0) {
      // No concealment: a damaged frame gives no samples.
      pos += length;
      remaining = after;
      if (remaining == 0) return kBsacLastFrameFailed;
      continue;
    }
    int offset = 0;
    int r = WritePcm(d, &offset, out);
    if (r == kBsacNoRoom || r == kBsacOutputFull) {
      // The frame waits as pending output, the frames after it as leftover input.
      d->pending = true;
      d->pending_offset = offset;
      HoldLeftover(d, pos + length, after);
      return r == kBsacNoRoom && out->written == 0 ? kBsacNoRoom : kBsacOutputFull;
    }
    pos += length;
    remaining = after;
    if (out->written == out->capacity && remaining > 0) {
      HoldLeftover(d, pos, remaining);
      return kBsacOutputFull;
    }
  }
  return kBsacOk;
}

int AudioDec2Reset(BsacDecoder* d) {
  if (!d) return kBsacBadArgument;
  if (!d->started) return kBsacOk;
  if (BsacInitState(d->sampling_index, d->channels, d->frames.get()) != 0) return kBsacStartFailed;
  d->input_end = 0;
  d->leftover = false;
  d->pending = false;
  d->pending_offset = 0;
  d->started = true;
  return kBsacOk;
}

int AudioDec2Close(BsacDecoder* d) {
  if (!d) return kBsacBadArgument;
  delete d;
  return kBsacOk;
}

}  // namespace bsac
