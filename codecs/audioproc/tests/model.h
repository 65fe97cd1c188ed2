// Test helpers: signals as frames, descriptors over them in any layout and at odd
// addresses, and a plain model of each operation written from the arithmetic it must do.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/audioproc/audioproc.h"

namespace audioproc::test {

using Frame = std::array<int32_t, 2>;

struct Signal {
  uint32_t channels = 1;
  std::vector<Frame> frames;
};

// Deterministic noise-like signal over the whole 16-bit range, extremes included.
Signal MakeSignal(uint32_t channels, size_t frames, uint32_t seed);

enum class Layout { kMono, kInterleaved, kPlanar };
const char* LayoutName(Layout l);
inline uint32_t ChannelsOf(Layout l) { return l == Layout::kMono ? 1 : 2; }
// Bytes a frame of 16-bit samples takes in one buffer of the layout (a planar buffer holds
// one channel).
inline uint32_t Bpf(Layout l) { return l == Layout::kInterleaved ? 4 : 2; }

using CtxPtr = std::unique_ptr<AudioProcContext, void (*)(AudioProcContext*)>;
inline CtxPtr NewContext() { return CtxPtr(AudioProcCreate(), AudioProcDestroy); }

// A descriptor over its own storage; `offset` shifts the blocks (1 gives odd addresses).
// The storage is sized exactly, so ASan catches any access past the blocks.
class Buffer {
 public:
  Buffer(Layout layout, uint32_t rate, size_t frames, size_t offset = 0);
  Buffer(const Signal& s, Layout layout, uint32_t rate, size_t offset = 0);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  AudioBufferDesc desc{};
  // Frames in [0, used) of the block(s).
  Signal Written() const;
  Signal All() const;

 private:
  Signal Read(uint32_t bytes) const;
  Layout layout_;
  std::vector<uint8_t> block0_, block1_;
};

// Models. Each returns the output frames and the input frames consumed.
struct ModelResult {
  Signal out;
  uint32_t consumed = 0;   // frames of the (first) input
  uint32_t consumedB = 0;  // frames of the second input (mix)
};

int32_t Mix(int32_t x, int32_t y, int32_t v);
Frame Downmix(const Frame& f, uint32_t from, uint32_t to);

ModelResult ModelConvert(const Signal& in, uint32_t inRate, Layout lo,
                         uint32_t outRate, uint32_t room);
Signal ModelMixEqual(const Signal& a, Layout la, const Signal& b, Layout lb, Layout lo,
                     uint32_t percent);
ModelResult ModelMixResample(const Signal& a, Layout la, uint32_t rateA, const Signal& b,
                             Layout lb, uint32_t rateB, Layout lo, uint32_t rateOut,
                             uint32_t room, uint32_t percent);
// Whole-signal bandlimited resampling: the signal between zero pads, filtered in one go.
Signal ModelBandlimited(const Signal& in, uint32_t inRate, uint32_t outRate, uint32_t outChannels,
                        bool interpolate = false);

// Generated test inputs land here.
std::string WorkDir();
std::string ToolPath();
int RunCommand(const std::string& command);

}  // namespace audioproc::test
