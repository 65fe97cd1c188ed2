// Fuzz target: every operation over descriptors built from the input (layouts, channel
// counts, rates, sizes, odd addresses), each block in storage of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codecs/audioproc/audioproc.h"

namespace {

// Once the input runs out, reads return 0, so even an empty input yields a full set of
// descriptors.
struct Reader {
  const uint8_t* p;
  size_t left;
  uint32_t Byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  uint32_t Word() { return Byte() | Byte() << 8; }
};

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 7000, 47000, 0, 200000};

struct Block {
  std::vector<uint8_t> b0, b1;
  AudioBufferDesc d{};
  Block(Reader& r, const uint8_t* fill, size_t fillSize) {
    const uint32_t flags = r.Byte();
    d.layout = flags & 3;  // 2 and 3 are invalid layouts
    d.channels = (flags >> 2) & 3;
    d.sampleRate = kRates[r.Byte() % (sizeof kRates / sizeof kRates[0])];
    d.bitsPerSample = (flags & 0x80) ? 8 : 16;
    d.size = r.Word() % 5000;
    const size_t offset = (flags >> 4) & 1;
    b0.resize(offset + d.size + 1);
    b1.resize(offset + d.size + 1);
    for (size_t i = 0; i < b0.size(); ++i) {
      b0[i] = fillSize ? fill[i % fillSize] : 0;
      // Stepping by 7 reorders the fill for the second block: with 10 fill bytes, its first three
      // come from indexes 0, 7 and 4.
      b1[i] = fillSize ? fill[(i * 7) % fillSize] : 0;
    }
    // Exact sizes: shrink to the block so an overrun is caught.
    b0.resize(offset + d.size);
    b1.resize(offset + d.size);
    b0.shrink_to_fit();
    b1.shrink_to_fit();
    // Taken after the shrinking, which may move the storage. Null needs both offset and size to be
    // 0; with offset 1 and size 0 the pointer is one past the end of a one-byte block.
    d.data0 = b0.empty() ? nullptr : b0.data() + offset;
    d.data1 = (flags & 0x40) || b1.empty() ? nullptr : b1.data() + offset;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint32_t op = r.Byte();
  const uint32_t arg = r.Byte();
  // A run reads at most 18 bytes here: op and arg, four for each of three blocks, and four for the
  // default case. Sample data starts beyond them, so changing a sample leaves the descriptors
  // alone.
  const size_t header = 20;
  const uint8_t* fill = size > header ? data + header : nullptr;
  const size_t fillSize = size > header ? size - header : 0;
  Block a(r, fill, fillSize), b(r, fill, fillSize), out(r, fill, fillSize);
  std::unique_ptr<AudioProcContext, void (*)(AudioProcContext*)> ctx(AudioProcCreate(), AudioProcDestroy);
  if (!ctx) return 0;
  switch (op % 6) {
    case 0: {
      const uint32_t ramp[4] = {arg * 10, r.Byte() % 101, r.Byte() % 101, 0};
      AudioProcSetParam(ctx.get(), ramp, arg & 1);
      // Bit 3 of op makes the call work in place and is independent of the case: op 0 and op 12
      // both land here, but 12 passes a.d twice. The second call meets whatever state the first
      // left in the context.
      AudioProcFade(ctx.get(), &a.d, (op & 8) ? &a.d : &out.d, arg & 1, 1);
      AudioProcFade(ctx.get(), &a.d, (op & 8) ? &a.d : &out.d, arg & 1, 1);
      break;
    }
    case 1:
      AudioProcGain(ctx.get(), &a.d, (op & 8) ? &a.d : &out.d, static_cast<int32_t>(arg % 200) - 100);
      break;
    case 2:
      AudioProcConvert(ctx.get(), &a.d, &out.d, arg & 1);
      AudioProcConvert(ctx.get(), &a.d, &out.d, arg & 1);
      break;
    case 3: {
      const uint32_t mode = 1;
      AudioProcSetParam(ctx.get(), &mode, 3);
      for (int k = 0; k < 4; ++k) {
        AudioProcConvert(ctx.get(), &a.d, &out.d, k == 3 ? kAudioEndOfStream : 0u);
      }
      // Other rates on the same stream, then after a reset.
      std::swap(a.d.sampleRate, out.d.sampleRate);
      AudioProcConvert(ctx.get(), &a.d, &out.d, kAudioEndOfStream);
      AudioProcReset(ctx.get());
      AudioProcConvert(ctx.get(), &a.d, &out.d, kAudioEndOfStream);
      break;
    }
    case 4:
      // The remainder reaches 101, one past a full percentage.
      AudioProcMix(ctx.get(), &a.d, &b.d, &out.d, arg % 102, op & 8);
      break;
    default:
      // Up to 65535, so the used count can exceed a size that stays below 5000.
      a.d.used = r.Word();
      out.d.used = r.Word();
      AudioCopyConvert(&a.d, &out.d);
      break;
  }
  return 0;
}
