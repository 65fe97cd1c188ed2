// The "wmv1", "wmv2", "wm9p" and "wm9l" decoder component over the WMA decoder: ASF audio
// packets in, interleaved 16-bit PCM out. The codec is made on the first block from the kept
// stream record and configuration bytes, and made again on Reset.
#include <cstdio>
#include <cstring>

#include "codecs/wma/wma_decoder.h"
#include "player/codec_component.h"

namespace {

struct WmaDecoderComponent {
  CodecComponent base;
  WmaDecoder* codec = nullptr;
  AudioInfo info{};
  bool haveInfo = false;
  uint8_t* config = nullptr;
  uint32_t configLength = 0;

  void Release() {
    WMADecDestroy(codec);
    codec = nullptr;
    MMemFree(nullptr, config);
    config = nullptr;
    configLength = 0;
  }
};

WmaDecoderComponent* Self(CodecComponent* c) { return reinterpret_cast<WmaDecoderComponent*>(c); }

// Debug text for the codec's failures; kept quiet here.
void Trace(const char*) {}

uint32_t Create(WmaDecoderComponent* m) {
  if (!m->haveInfo || !m->config) return CODEC_SETUP_FAILED;
  const AudioInfo& a = m->info;
  const WmaStreamFormat format{a.codec, a.durationMs, a.channels, 16, a.reserved, a.sampleRate, a.bitRate};
  const WmaCodecData data{m->config, m->configLength};
  m->codec = WMADecCreate(&format, &data, nullptr);
  return m->codec ? CODEC_OK : CODEC_CREATE_FAILED;
}

uint32_t Process(CodecComponent* c, const uint8_t* in, int32_t inLen, int32_t* consumed, uint8_t* out,
                 int32_t outCap, int32_t* outLen) {
  WmaDecoderComponent* m = Self(c);
  // An empty block signals the end of the stream: the codec gives up the frames it holds.
  const bool end = inLen == 0 && consumed && outLen && out;
  if (!end) {
    if (const uint32_t rc = CheckProcessArgs(in, inLen, consumed, out, outLen, false)) return rc;
  } else {
    *consumed = 0;
    *outLen = 0;
  }
  if (!m->codec) {
    if (const uint32_t rc = Create(m)) return rc;
  }
  WmaInputBuffer input{end ? nullptr : in, end ? 0u : uint32_t(inLen), 0};
  WmaOutputBuffer output{out, uint32_t(outCap > 0 ? outCap : 0), 0};
  const int32_t result = WMADecDecode(m->codec, &input, &output);
  *consumed = int32_t(input.consumed);
  *outLen = int32_t(output.filled);
  if (result == WMA_OK) return CODEC_OK;
  if (result == WMA_OUTPUT_FULL) return CODEC_NO_OUTPUT_MORE;
  // A gap in the packet sequence: the packet was taken and the next one decodes on.
  if (result == WMA_HALTED && !end) return CODEC_NO_OUTPUT_MORE;
  char text[96];
  std::snprintf(text, sizeof text, "WMA Dec %ld, %ld, %ld  \r\n ", long(result), long(input.consumed), long(output.filled));
  Trace(text);
  return CODEC_DECODE_FAILED;
}

uint32_t SetParam(CodecComponent* c, uint32_t id, const void* value) {
  WmaDecoderComponent* m = Self(c);
  switch (id) {
    case CODEC_PARAM_CONFIG_DATA: {
      const ConfigData* setup = static_cast<const ConfigData*>(value);
      if (!setup || !setup->config || setup->configLength == 0) return CODEC_BAD_ARG;
      uint8_t* copy = static_cast<uint8_t*>(MMemAlloc(nullptr, setup->configLength));
      if (!copy) return CODEC_NO_MEMORY;
      std::memcpy(copy, setup->config, setup->configLength);
      MMemFree(nullptr, m->config);
      m->config = copy;
      m->configLength = setup->configLength;
      return CODEC_OK;
    }
    case CODEC_PARAM_AUDIO_INFO: {
      const AudioInfo* info = static_cast<const AudioInfo*>(value);
      if (!info) return CODEC_BAD_ARG;
      m->info = *info;
      m->info.bitsPerSample = 16;
      m->haveInfo = true;
      return CODEC_OK;
    }
    default:
      return CODEC_NOT_SUPPORTED;
  }
}

uint32_t GetParam(CodecComponent*, uint32_t id, void* value) {
  switch (id) {
    case CODEC_PARAM_AUDIO_INFO:
      // Only the sample width is filled in, and the call still reports "not supported".
      if (value) static_cast<AudioInfo*>(value)->bitsPerSample = 16;
      return CODEC_NOT_SUPPORTED;
    case CODEC_PARAM_MAX_OUTPUT:
      if (!value) return CODEC_BAD_ARG;
      *static_cast<uint32_t*>(value) = 65536;
      return CODEC_OK;
    default:
      return CODEC_NOT_SUPPORTED;
  }
}

uint32_t Reset(CodecComponent* c) {
  WmaDecoderComponent* m = Self(c);
  WMADecDestroy(m->codec);
  m->codec = nullptr;
  if (!m->haveInfo || !m->config) return CODEC_OK;
  return Create(m);
}

uint32_t GetType(CodecComponent* c, uint32_t* code) {
  if (!code) return CODEC_BAD_ARG;
  *code = Self(c)->info.codec;
  return CODEC_OK;
}

const CodecOps kWmaDecoderOps = {DestroyCodecComponent<WmaDecoderComponent>, Process, SetParam, GetParam, Reset,
                                 GetType};

}  // namespace

extern "C" void* NewWmaDecoderComponent(uint32_t) {
  return NewCodecComponent<WmaDecoderComponent>(&kWmaDecoderOps);
}
