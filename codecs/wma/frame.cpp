// Frame and block syntax: block setup, channel flags, total gain, then the spectral data and
// the reconstruction of each block.
#include <algorithm>

#include "codecs/wma/internal/dsp_kernels.h"
#include "codecs/wma/internal/state.h"

namespace wma {

int EscapeBits(int gain) {
  if (gain < 15) return 13;
  if (gain < 32) return 12;
  if (gain < 40) return 11;
  if (gain < 45) return 10;
  return 9;
}

void SetUpBlock(const Params& params, ChannelState& c) {
  const int n = params.frameLength;
  const int s = c.size, p = c.prevSize, x = c.nextSize;
  c.codedStart = static_cast<int>(static_cast<int64_t>(params.firstCoded) * s / n);
  c.codedStop = static_cast<int>(static_cast<int64_t>(params.codedEnd) * s / n);
  c.codedCount = c.codedStop - c.codedStart;
  c.noiseStart = c.codedStop;
  if (params.noiseCoding) {
    const int start = static_cast<int>(static_cast<float>(s) * params.noiseFrequency * 2.0f / static_cast<float>(params.sampleRate) + 0.5f);
    c.noiseStart = std::clamp(start, c.codedStart, c.codedStop);
  }
  if (p < s) {
    c.leftStart = (s - p) / 2;
    c.leftEnd = (s + p) / 2;
  } else {
    c.leftStart = 0;
    c.leftEnd = s;
  }
  if (x < s) {
    c.rightStart = s + (s - x) / 2;
    c.rightEnd = s + (s + x) / 2;
  } else {
    c.rightStart = s;
    c.rightEnd = 2 * s;
  }
}

namespace {

struct BlockSizes {
  int prev = 0, cur = 0, next = 0;
  bool frameHeader = false;
};

int Log2(int v) {
  int k = 0;
  while ((1 << (k + 1)) <= v) ++k;
  return k;
}

// The block-size fields: the frame header's two sizes when due, then the next block's size.
int32_t ReadBlockSizes(Decoder& d, BlockSizes* b) {
  const int n = d.p.frameLength;
  b->prev = d.prevSize;
  b->cur = d.curSize;
  b->next = n;
  if (!d.p.variableBlocks) {
    b->cur = n;
    return 0;
  }
  const int bits = d.sizeBits;
  const int longest = Log2(d.p.maxRatio);
  int32_t r = 0;
  uint32_t v = 0;
  if (d.framePos == 0 && d.frameHeaderDue) {
    if ((r = d.reader.Ensure(2 * bits)) < 0) return r;
    uint32_t a = 0, c = 0;
    if ((r = d.reader.Read(bits, &a)) < 0 || (r = d.reader.Read(bits, &c)) < 0) return r;
    if (static_cast<int>(a) > longest || static_cast<int>(c) > longest) return WMA_E_CORRUPT;
    b->prev = n >> a;
    b->cur = n >> c;
    b->frameHeader = true;
  }
  if ((r = d.reader.Read(bits, &v)) < 0) return r;
  if (static_cast<int>(v) > longest) return WMA_E_CORRUPT;
  b->next = n >> v;
  if (b->cur < d.p.shortestBlock || b->cur > n || d.framePos + b->cur > n) return WMA_E_CORRUPT;
  // A next block inside the frame must end inside it.
  if (d.framePos + b->cur < n && d.framePos + b->cur + b->next > n) return WMA_E_CORRUPT;
  return 0;
}

// Reads a block after its setup; nothing outside the block's own fields changes, so a block
// cut short is read again from its start.
int32_t ReadBlock(Decoder& d) {
  const int channels = d.p.channels;
  int32_t r = 0;
  uint32_t v = 0;
  d.midSide = false;
  if ((r = d.reader.Ensure(channels + 1)) < 0) return r;
  if (channels == 2) {
    d.reader.Read(1, &v);
    d.midSide = v != 0;
  }
  bool any = false;
  for (int i = 0; i < channels; ++i) {
    if ((r = d.reader.Read(1, &v)) < 0) return r;
    d.ch[i].coded = v != 0;
    any |= d.ch[i].coded;
  }
  for (int i = 0; i < channels; ++i) {
    d.ch[i].storedCount = 0;
    d.ch[i].updateExponents = d.framePos == 0;
  }
  if (!any) {
    for (int i = 0; i < channels; ++i) d.ch[i].codedCount = 0;
    return 0;
  }
  // Total gain: 1 plus 7-bit pieces while a piece is 127. Saturates far above any real gain.
  if ((r = d.reader.Ensure(21)) < 0) return r;
  int gain = 1;
  do {
    if ((r = d.reader.Read(7, &v)) < 0) return r;
    gain = std::min(gain + static_cast<int>(v), 1 << 20);
  } while (v == 127);
  d.totalGain = gain;
  d.escapeBits = EscapeBits(gain);
  if (d.p.noiseCoding) {
    if ((r = DecodeNoise(d)) < 0) return r;
  }
  bool update = true;
  if (d.p.variableBlocks && d.curSize < d.p.frameLength) {
    if ((r = d.reader.Read(1, &v)) < 0) return r;
    update = v != 0;
    // The first block of a frame always brings its own envelope.
    if (!update && d.framePos == 0) return WMA_E_CORRUPT;
  }
  for (int i = 0; i < channels; ++i) {
    ChannelState& c = d.ch[i];
    c.updateExponents = update;
    if (!c.coded || !update) continue;
    if (d.p.huffmanExponents) r = DecodeExponents(d, c);
    else r = DecodeLsp(d, c);
    if (r < 0) return r;
  }
  for (int i = 0; i < channels; ++i) {
    ChannelState& c = d.ch[i];
    if (c.coded) {
      if (!update && (d.p.huffmanExponents ? c.exponentClass < 0 : c.envelopeSize == 0)) return WMA_E_CORRUPT;
      std::fill(c.levels.begin(), c.levels.begin() + std::max(0, c.codedCount), 0);
      if ((r = DecodeRunLevel(d, i)) < 0) return r;
    }
    // Version 1 stereo puts each channel's coefficients on a byte boundary.
    if (d.p.version == 1 && channels == 2) d.reader.AlignToByte();
  }
  return 0;
}

// The envelopes of a block that was read whole.
int32_t CommitEnvelopes(Decoder& d) {
  for (int i = 0; i < d.p.channels; ++i) {
    ChannelState& c = d.ch[i];
    if (d.p.huffmanExponents) {
      if (!c.coded && c.updateExponents) {
        std::fill(c.exponents, c.exponents + kMaxBands, 0);
        c.maxExponent = 0;
        c.exponentClass = d.blockClass;
      }
      continue;
    }
    int32_t r = 0;
    if (!c.updateExponents) ResizeEnvelope(c, d.curSize);
    else if (c.coded) r = LspEnvelope(d, c, d.curSize);
    else FlatEnvelope(c, d.curSize);
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace

int32_t DecodeFrame(Decoder& d, int* samplesReady) {
  *samplesReady = 0;
  const int n = d.p.frameLength;
  if (!d.inFrame) {
    if (d.framesLeft == 0) return WMA_PACKET_DONE;
    d.inFrame = true;
    d.framePos = 0;
    d.frameStraddles = d.p.superframes && d.reader.Position() < d.packetStartBit;
  }
  for (;;) {
    const size_t start = d.reader.Position();
    BlockSizes b;
    int32_t r = ReadBlockSizes(d, &b);
    if (r >= 0) {
      d.blockClass = Log2(n / b.cur);
      if (d.blockClass >= d.p.classes) r = WMA_E_CORRUPT;
    }
    if (r >= 0) {
      d.prevSize = b.prev;
      d.curSize = b.cur;
      for (int i = 0; i < d.p.channels; ++i) {
        ChannelState& c = d.ch[i];
        c.prevSize = b.prev;
        c.size = b.cur;
        c.nextSize = b.next;
        SetUpBlock(d.p, c);
      }
      r = ReadBlock(d);
    }
    if (r == WMA_E_NEED_INPUT) {
      d.reader.Restore(start);
      return r;
    }
    if (r < 0) return r;
    if (b.frameHeader) d.frameHeaderDue = false;
    if ((r = CommitEnvelopes(d)) < 0) return r;

    const int s = b.cur;
    bool anyNonZero = false;
    bool allCoded = true;
    for (int i = 0; i < d.p.channels; ++i) {
      ChannelState& c = d.ch[i];
      allCoded &= c.coded;
      for (int k = 0; k < c.storedCount && !anyNonZero; ++k) anyNonZero = c.levels[c.stored[k]] != 0;
    }
    for (int i = 0; i < d.p.channels; ++i) ReconstructChannel(d, d.ch[i]);
    if (d.p.channels == 2 && d.midSide && (d.ch[0].coded || d.ch[1].coded)) {
      d.ch[0].coded = d.ch[1].coded = true;
      d.dsp->mid_side(d.ch[0].coefficients.data(), d.ch[1].coefficients.data(), s);
    }
    for (int i = 0; i < d.p.channels; ++i) {
      ChannelState& c = d.ch[i];
      if (c.coded) InverseTransform(d, c);
      else std::fill(c.coefficients.begin(), c.coefficients.begin() + s, 0);
      WindowAndOverlap(d, c, n / 2 + d.framePos);
    }
    d.stats.blockSizesSeen |= 1u << d.blockClass;
    if (!d.startupSet) {
      d.startupSet = true;
      d.startupDrop = (d.ch[0].updateExponents && allCoded && !anyNonZero) ? 2 * n : n / 2 + std::min(b.prev, b.cur) / 2;
    }
    d.prevSize = s;
    d.curSize = b.next;
    d.framePos += s;
    if (d.framePos >= n) break;
  }
  d.inFrame = false;
  if (d.frameStraddles) {
    // The frame that began in an earlier packet is done: the packet's own frames follow.
    d.reader.Restore(std::min(d.firstFrameBit, d.reader.End()));
    d.frameHeaderDue = true;
  }
  --d.framesLeft;
  ++d.stats.frames;
  const int32_t r = ComputeSamplesReady(d, samplesReady);
  if (r < 0) return r;
  return d.framesLeft <= 0 ? WMA_PACKET_DONE : 0;
}

}  // namespace wma
