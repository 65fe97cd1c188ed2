// The encoder record, its set-up and the frame driver that runs one frame through the stages.
#include "codecs/aacenc/aacenc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/aacenc/internal/stages.h"
#include "codecs/aactables/aac_tables.h"

namespace aacenc {
namespace {

constexpr uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr uint32_t kLongBandCounts[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};

struct RateTable {
  AacRateInfo rows[12];
  RateTable() {
    for (int i = 0; i < 12; ++i) {
      AacRateInfo& row = rows[i];
      row = AacRateInfo{};
      row.sampleRate = kRates[i];
      row.longBandCount = kLongBandCounts[i];
      int count = 0;
      const uint16_t* offsets = aac::SwbOffsetsShort(i, &count);
      count = std::min(count, 15);
      row.shortBandCount = static_cast<uint32_t>(count);
      for (int b = 0; b < count; ++b) row.shortWidths[b] = offsets[b + 1] - offsets[b];
    }
  }
};

int RateIndex(uint32_t rate) {
  for (int i = 0; i < 12; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

// Memory of the record; the codecs take no other heap than this pair.
void* Allocate(size_t bytes) { return std::calloc(1, bytes); }
void Release(void* block) { std::free(block); }

void AacSetChannelElements(AacEncoder* e) {
  for (AacChannelElement& el : e->elements) {
    el.tag = 0;
    el.isLfe = 0;
    el.commonWindow = 0;
    el.present = 0;
  }
  if (e->numChannels == 1) {
    e->elements[0].present = 1;
    e->elements[0].isPair = 0;
    return;
  }
  AacChannelElement& left = e->elements[0];
  AacChannelElement& right = e->elements[1];
  left.present = right.present = 1;
  left.isPair = right.isPair = 1;
  left.isLeft = 1;
  left.pairedChannel = 1;
  right.isLeft = 0;
  right.pairedChannel = 0;
}

void ResetChannel(AacChannelCoding* c) {
  c->windowShape = 0;
  c->previousWindowShape = 0;
  c->blockType = 2;
  c->windowGroupCount = 1;
  c->windowGroupLength[0] = 1;
  c->averageEnergy = 0;
  c->lastLine = 0;
}

}  // namespace

const AacRateInfo& AacRateRow(int index) {
  static const RateTable table;
  return table.rows[index];
}

}  // namespace aacenc

using namespace aacenc;

int AacIsSupportedSampleRate(uint32_t rate) { return RateIndex(rate) >= 0 ? 0 : -1; }

AacEncoder* AacEncoderOpen(uint32_t sampleRate, uint32_t numChannels, uint32_t* inputSamples,
                           uint32_t* maxOutputBytes) {
  const int index = RateIndex(sampleRate);
  if (index < 0 || numChannels < 1 || numChannels > 2) return nullptr;
  auto* e = static_cast<AacEncoder*>(Allocate(sizeof(AacEncoder)));
  if (e == nullptr) return nullptr;
  if (inputSamples) *inputSamples = numChannels * kAacFrameSamples;
  if (maxOutputBytes) *maxOutputBytes = numChannels * kAacMaxFrameBytesPerChannel;
  e->numChannels = numChannels;
  e->sampleRate = sampleRate;
  e->sampleRateIndex = static_cast<uint32_t>(index);
  e->rateInfo = &AacRateRow(index);

  AacEncoderConfig& cfg = e->config;
  cfg.mpegVersion = 1;
  cfg.objectType = 2;
  cfg.allowMidSide = 1;
  cfg.useTns = 0;
  cfg.bandwidth = std::min<uint32_t>(sampleRate / 2, 16000);
  cfg.quality = 100;
  cfg.outputFormat = 1;
  for (uint32_t c = 0; c < 64; ++c) cfg.channelMap[c] = c;
  e->quality = 100;
  const uint64_t lines = uint64_t{cfg.bandwidth} * 256 / sampleRate + 1;
  e->shortLineLimit = static_cast<int32_t>(std::min<uint64_t>(lines, 128));
  e->longLineLimit = static_cast<int32_t>(std::min<uint64_t>(8 * lines - 7, 1024));

  bool ok = true;
  for (uint32_t c = 0; c < numChannels; ++c) {
    ResetChannel(&e->coding[c]);
    e->spectrum[c] = static_cast<int32_t*>(Allocate(2048 * sizeof(int32_t)));
    e->previousSamples[c] = static_cast<int16_t*>(Allocate(kAacFrameSamples * sizeof(int16_t)));
    e->coding[c].codewords = static_cast<uint32_t*>(Allocate(5120 * sizeof(uint32_t)));
    e->coding[c].codewordLengths = static_cast<uint32_t*>(Allocate(5120 * sizeof(uint32_t)));
    ok = ok && e->spectrum[c] && e->previousSamples[c] && e->coding[c].codewords && e->coding[c].codewordLengths;
  }
  if (!ok) {
    AacEncoderClose(e);
    return nullptr;
  }
  return e;
}

AacEncoderConfig* AacEncoderGetConfiguration(AacEncoder* encoder) { return encoder ? &encoder->config : nullptr; }

int AacEncoderSetConfiguration(AacEncoder* e, const AacEncoderConfig* in) {
  if (e == nullptr || in == nullptr) return 0;
  AacEncoderConfig& cfg = e->config;
  cfg.mpegVersion = in->mpegVersion;
  cfg.objectType = in->objectType;
  cfg.allowMidSide = in->allowMidSide;
  cfg.useTns = in->useTns;
  cfg.outputFormat = in->outputFormat;
  if (cfg.objectType == 3 || (cfg.objectType == 4 && cfg.mpegVersion != 0)) return 0;
  const int64_t quality = in->quality;
  int64_t bandwidth = in->bandwidth;
  if (bandwidth == 0) bandwidth = (quality - 100) * 120 + 16000;
  cfg.bandwidth = static_cast<uint32_t>(std::clamp<int64_t>(bandwidth, 100, e->sampleRate / 2));
  cfg.quality = static_cast<uint32_t>(std::clamp<int64_t>(quality, 10, 500));
  e->quality = static_cast<int32_t>(cfg.quality);
  std::memmove(cfg.channelMap, in->channelMap, sizeof cfg.channelMap);  // in may be our own record
  return 1;
}

int32_t AacEncoderEncodeFrame(AacEncoder* e, const int16_t* input, uint32_t inputCount, uint8_t* output,
                              uint32_t outputSize, void* work) {
  if (e == nullptr) return -1;
  const uint32_t channels = e->numChannels;
  if (inputCount > channels * kAacFrameSamples || (inputCount > 0 && input == nullptr) || output == nullptr ||
      work == nullptr || reinterpret_cast<uintptr_t>(work) % 4 != 0)
    return -1;
  // A map entry past the sample group would read outside the input.
  if (channels == 2 && (e->config.channelMap[0] > 1 || e->config.channelMap[1] > 1)) return -1;

  e->frameCount += 1;
  if (inputCount == 0) e->flushCount += 1;
  if (e->flushCount > 4) return 0;

  AacSetChannelElements(e);
  auto* work_bytes = static_cast<uint8_t*>(work);
  for (uint32_t c = 0; c < channels; ++c) {
    if (e->inputSamples[c] == nullptr) e->inputSamples[c] = reinterpret_cast<int16_t*>(work_bytes + 2048 * c);
    int16_t* dst = e->inputSamples[c];
    uint32_t n = 0;
    if (inputCount > 0) {
      if (channels == 2) {
        const uint32_t first = e->config.channelMap[c];
        n = inputCount / 2;
        // An odd count leaves the last group short: take only whole groups.
        if (first + 2 * (n - 1) >= inputCount && n > 0) n -= 1;
        for (uint32_t i = 0; i < n; ++i) dst[i] = input[first + 2 * i];
      } else {
        n = inputCount;
        std::memcpy(dst, input, n * sizeof(int16_t));
      }
    }
    std::memset(dst + n, 0, (kAacFrameSamples - n) * sizeof(int16_t));
  }

  const int band_count = static_cast<int>(e->rateInfo->shortBandCount);
  auto* transform_area = reinterpret_cast<int32_t*>(work_bytes + 2048 * (channels + 1));
  for (uint32_t c = 0; c < channels; ++c) {
    AacChannelCoding& cc = e->coding[c];
    cc.blockType = cc.desiredBlockType = 2;
    int32_t* spectrum = e->spectrum[c];
    AacShortFilterbank(e->inputSamples[c], spectrum, e->previousSamples[c], transform_area);
    for (int j = 0; j < 8; ++j)
      std::memset(spectrum + 128 * j + e->shortLineLimit, 0, (128 - e->shortLineLimit) * sizeof(int32_t));

    e->elements[c].msMaskPresent = 0;
    cc.maxSfb = cc.bandCount = band_count;
    cc.windowGroupCount = 1;
    std::fill(cc.windowGroupLength, cc.windowGroupLength + 8, 0);
    cc.windowGroupLength[0] = 8;
    cc.bandOffset[0] = 0;
    for (int b = 0; b < band_count; ++b)
      cc.bandOffset[b + 1] = cc.bandOffset[b] + static_cast<int32_t>(e->rateInfo->shortWidths[b]);
  }
  // Grouping scratch: the quantiser's area of the work buffer, free until quantisation.
  auto* group_scratch = reinterpret_cast<int32_t*>(work_bytes + 8192);
  for (uint32_t c = 0; c < channels; ++c) {
    AacGroupShortWindows(&e->coding[c], e->spectrum[c], group_scratch);
    AacAverageEnergy(&e->coding[c], e->spectrum[c]);
  }
  if (channels == 2) AacMidSideStage(e->coding, e->elements, e->spectrum[0], e->spectrum[1]);
  for (uint32_t c = 0; c < channels; ++c) AacQuantiseChannel(&e->coding[c], e->spectrum[c], e->quality, work);
  if (channels == 2) {
    const int32_t bands = std::max(e->coding[0].maxSfb, e->coding[1].maxSfb);
    for (AacChannelCoding& cc : e->coding) cc.maxSfb = cc.bandCount = bands;
  }

  AacCountFrame(e);
  // A frame that does not fit, or whose length the header cannot state, is not written at all.
  if (e->frameBytes > outputSize || (e->config.outputFormat == 1 && e->frameBytes > 8191)) return -1;
  AacBitWriter writer;
  AacBitWriterOpen(&writer, static_cast<int32_t>(outputSize), output);
  AacWriteFrame(e, &writer);
  return AacBitWriterBytes(&writer);
}

int AacEncoderClose(AacEncoder* e) {
  if (e == nullptr) return 0;
  for (int c = 0; c < 2; ++c) {
    Release(e->spectrum[c]);
    Release(e->coding[c].codewords);
    Release(e->coding[c].codewordLengths);
    Release(e->previousSamples[c]);
  }
  Release(e);
  return 0;
}

void AacEncoderReset(AacEncoder* e) {
  if (e == nullptr) return;
  e->frameCount = 0;
  e->flushCount = 0;
  for (uint32_t c = 0; c < e->numChannels; ++c) {
    std::memset(e->previousSamples[c], 0, kAacFrameSamples * sizeof(int16_t));
    ResetChannel(&e->coding[c]);
  }
}

uint32_t AacEncoderDelaySamples(const AacEncoder*) { return kAacFrameSamples; }
