// The "bsac" decoder component over the BSAC decoder: one access unit a block, each layer's
// payload behind a 4-byte little-endian length, 16-bit PCM out; the configuration comes the
// same way, one AudioSpecificConfig a layer.
#include <cstring>
#include <new>
#include <vector>

#include "codecs/bsac/bsac_decoder.h"
#include "player/codec_component.h"

namespace {

constexpr uint32_t kMaxOutput = 8192;

// Splits `bytes` into `count` pieces, each a 4-byte little-endian length and its bytes.
bool SplitLayers(const uint8_t* bytes, uint32_t length, uint32_t count, const uint8_t** data, uint32_t* sizes) {
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < 4) return false;
    uint32_t size = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                    uint32_t(bytes[at + 3]) << 24;
    at += 4;
    if (size > length - at) return false;
    data[i] = bytes + at;
    sizes[i] = size;
    at += size;
  }
  return true;
}

struct BsacDecoderComponent {
  CodecComponent base;
  bsac::BsacDecoder* codec = nullptr;
  // The configuration bytes are kept: the layer table points into them.
  std::vector<uint8_t> config;
  std::vector<bsac::BsacConfigEntry> layers;
  std::vector<bsac::BsacStreamRecord> frames;
  uint32_t layerCount = 0;

  void CloseCodec() {
    if (codec) bsac::AudioDec2Close(codec);
    codec = nullptr;
  }
  void Release() {
    CloseCodec();
    config = {};
    layers = {};
    frames = {};
    layerCount = 0;
  }
};

BsacDecoderComponent* Self(CodecComponent* c) { return reinterpret_cast<BsacDecoderComponent*>(c); }

// Opens the codec from the layer table when it is not open; false when that cannot be done.
bool EnsureCodec(BsacDecoderComponent* b) {
  if (b->codec) return true;
  if (b->layerCount == 0) return false;
  return bsac::AudioDec2Open(&b->codec, b->layers.data(), int(b->layerCount)) == 0;
}

uint32_t Process(CodecComponent* c, const uint8_t* in, int32_t inLen, int32_t* consumed, uint8_t* out,
                 int32_t outCap, int32_t* outLen) {
  BsacDecoderComponent* b = Self(c);
  uint32_t rc = CheckProcessArgs(in, inLen, consumed, out, outLen, false);
  if (rc) return rc;
  if (!EnsureCodec(b)) return CODEC_SETUP_FAILED;
  std::vector<const uint8_t*> data(b->layerCount);
  std::vector<uint32_t> sizes(b->layerCount);
  if (!SplitLayers(in, uint32_t(inLen), b->layerCount, data.data(), sizes.data())) return CODEC_BAD_ARG;
  for (uint32_t i = 0; i < b->layerCount; ++i) b->frames[i] = {i + 1, data[i], sizes[i], 0};
  bsac::BsacOutputRecord output{out, outCap > 0 ? uint32_t(outCap) : 0, 0};
  const int result = bsac::AudioDec2Decode(b->codec, b->frames.data(), &output);
  // The block counts as used only when the codec took it: while it hands out held output or
  // frames, the same block must come again. A block that fails is dropped.
  bool taken = false;
  for (const bsac::BsacStreamRecord& r : b->frames) taken = taken || r.consumed != 0;
  *outLen = int32_t(output.written);
  if (result == bsac::kBsacOk || result == bsac::kBsacNoRoom || result == bsac::kBsacOutputFull) {
    *consumed = taken ? inLen : 0;
    return result == bsac::kBsacOk ? CODEC_OK : CODEC_NO_OUTPUT_MORE;
  }
  *consumed = inLen;
  return CODEC_DECODE_FAILED;
}

uint32_t SetParam(CodecComponent* c, uint32_t id, const void* value) {
  BsacDecoderComponent* b = Self(c);
  if (id == CODEC_PARAM_AUDIO_INFO) return CODEC_OK;
  if (id != CODEC_PARAM_CONFIG_DATA) return CODEC_NOT_SUPPORTED;
  const ConfigData* setup = static_cast<const ConfigData*>(value);
  if (!setup || !setup->config || setup->count == 0) return CODEC_BAD_ARG;
  b->Release();
  try {
    b->config.assign(setup->config, setup->config + setup->configLength);
    b->layers.assign(setup->count, bsac::BsacConfigEntry{});
    b->frames.assign(setup->count, bsac::BsacStreamRecord{});
  } catch (const std::bad_alloc&) {
    b->Release();
    return CODEC_NO_MEMORY;
  }
  std::vector<const uint8_t*> data(setup->count);
  std::vector<uint32_t> sizes(setup->count);
  if (!SplitLayers(b->config.data(), uint32_t(b->config.size()), setup->count, data.data(), sizes.data())) {
    b->Release();
    return CODEC_BAD_ARG;
  }
  for (uint32_t i = 0; i < setup->count; ++i) b->layers[i] = {data[i], sizes[i], 0};
  b->layerCount = setup->count;
  return CODEC_OK;
}

uint32_t GetParam(CodecComponent* c, uint32_t id, void* value) {
  BsacDecoderComponent* b = Self(c);
  if (id == CODEC_PARAM_MAX_OUTPUT) {
    if (!value) return CODEC_BAD_ARG;
    *static_cast<uint32_t*>(value) = kMaxOutput;
    return CODEC_OK;
  }
  if (id != CODEC_PARAM_AUDIO_INFO) return CODEC_NOT_SUPPORTED;
  if (!value) return CODEC_BAD_ARG;
  uint32_t info[4];
  if (!EnsureCodec(b) || bsac::AudioDec2GetInfo(b->codec, info, 0) != 0) return CODEC_SETUP_FAILED;
  AudioInfo* audio = static_cast<AudioInfo*>(value);
  audio->bitsPerSample = info[3];
  audio->sampleRate = info[1];
  audio->channels = info[2];
  return CODEC_OK;
}

uint32_t Reset(CodecComponent* c) {
  BsacDecoderComponent* b = Self(c);
  if (b->codec && bsac::AudioDec2Reset(b->codec) != 0) return CODEC_SETUP_FAILED;
  return CODEC_OK;
}

// What the member reports as its code is left open: it writes none.
uint32_t GetType(CodecComponent*, uint32_t*) { return CODEC_OK; }

const CodecOps kBsacDecoderOps = {DestroyCodecComponent<BsacDecoderComponent>, Process, SetParam, GetParam, Reset,
                                  GetType};

}  // namespace

extern "C" void* NewBsacDecoderComponent(uint32_t) {
  return NewCodecComponent<BsacDecoderComponent>(&kBsacDecoderOps);
}
