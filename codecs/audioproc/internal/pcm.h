// Sample access shared by the audio operations: blocks may sit at odd addresses, so every
// sample goes through a 2-byte copy; a view hides interleaved, planar and mono layouts.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/audioproc/audioproc.h"

namespace audioproc {

inline int16_t LoadSample(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void StoreSample(uint8_t* p, int32_t v) {
  const int16_t s = static_cast<int16_t>(v);  // truncation to 16 bits is intended where used
  std::memcpy(p, &s, 2);
}

inline int32_t Saturate16(int64_t v) {
  return v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int32_t>(v));
}

inline bool IsInterleavedStereo(const AudioBufferDesc& d) {
  return d.channels == 2 && d.layout == kAudioInterleaved;
}
inline bool IsPlanarStereo(const AudioBufferDesc& d) {
  return d.channels == 2 && d.layout != kAudioInterleaved;
}
inline uint32_t BytesPerFrame(const AudioBufferDesc& d) { return IsInterleavedStereo(d) ? 4 : 2; }
inline uint32_t FrameCount(const AudioBufferDesc& d) { return d.size / BytesPerFrame(d); }

inline bool ValidChannels(const AudioBufferDesc& d) { return d.channels == 1 || d.channels == 2; }
inline bool ValidLayout(const AudioBufferDesc& d) {
  return d.layout == kAudioInterleaved || d.layout == kAudioPlanar;
}
// The blocks the descriptor's layout needs are present.
inline bool HasData(const AudioBufferDesc& d) {
  return d.data0 != nullptr && (!IsPlanarStereo(d) || d.data1 != nullptr);
}

// Channel c of frame i lives at ch[c] + i * stride; mono views repeat channel 0.
struct View {
  uint8_t* ch[2];
  uint32_t stride;
  uint32_t channels;

  int32_t Get(int c, int64_t i) const { return LoadSample(ch[c] + i * stride); }
  void Put(int c, int64_t i, int32_t v) const { StoreSample(ch[c] + i * stride, v); }
  // Frame i as the given channel count: stereo to mono averages truncating toward zero,
  // mono to stereo repeats.
  void Read(int64_t i, uint32_t want, int32_t* s) const {
    if (channels == 2 && want == 1) {
      s[0] = s[1] = (Get(0, i) + Get(1, i)) / 2;
    } else {
      s[0] = Get(0, i);
      s[1] = Get(1, i);
    }
  }
  void Write(int64_t i, const int32_t* s) const {
    Put(0, i, s[0]);
    if (channels == 2) Put(1, i, s[1]);
  }
};

// View starting `offset` bytes into the descriptor's block(s).
inline View MakeView(const AudioBufferDesc& d, uint32_t offset = 0) {
  auto* p0 = static_cast<uint8_t*>(d.data0);
  View v{};
  v.channels = d.channels;
  if (IsInterleavedStereo(d)) {
    v.stride = 4;
    v.ch[0] = p0 + offset;
    v.ch[1] = v.ch[0] + 2;
  } else {
    v.stride = 2;
    v.ch[0] = p0 + offset;
    v.ch[1] = d.channels == 2 ? static_cast<uint8_t*>(d.data1) + offset : v.ch[0];
  }
  return v;
}

// Copies `frames` frames, converting the channel count (stereo to mono averages).
inline void CopyFrames(const View& from, const View& to, uint32_t frames) {
  int32_t s[2];
  for (uint32_t i = 0; i < frames; ++i) {
    from.Read(i, to.channels, s);
    to.Write(i, s);
  }
}

}  // namespace audioproc
