// The "aac " encoder component over the AAC encoder's front: one frame of PCM per Process
// (1024 samples a channel), one raw AAC frame out.
#include <algorithm>

#include "codecs/aacenc/aacenc.h"
#include "player/aac_encoder_front.h"
#include "player/encoder_component.h"

namespace {

constexpr uint32_t kFrameBytesPerChannel = 2048;    // 1024 16-bit samples
constexpr uint32_t kLargestFramePerChannel = 768;

struct AacEncoderComponent {
  EncoderComponent base;
  media::AacEncoder* encoder = nullptr;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t outputFormat = 0;  // raw frames, as the muxer stores them
  uint32_t mode = 1;          // quality step: core quality 50
  uint32_t monoFlag = 0;
  AudioInfo info{};
  uint32_t frameBytes = 0;

  void Release() {
    media::AacEncClose(encoder);
    encoder = nullptr;
  }
};

AacEncoderComponent* Self(EncoderComponent* c) { return reinterpret_cast<AacEncoderComponent*>(c); }

uint32_t PerChannel(uint32_t channels, uint32_t bytes) {
  return uint32_t(std::min<uint64_t>(uint64_t{channels} * bytes, 0xFFFFFFFFu));
}

// The front's results as component results.
uint32_t MapResult(int32_t result) {
  switch (result) {
    case media::kAacEncOk:
    case media::kAacEncNeedMore:
    case media::kAacEncOutputSmall:
      return CODEC_OK;
    case media::kAacEncNoMemory:
      return CODEC_BUFFER_TOO_SMALL;  // 3 passes through as 3
    case media::kAacEncBadArgument:
      return CODEC_BAD_ARG;
    default:
      return CODEC_AAC_ERROR;
  }
}

// Makes the front with the component's settings. A refused setting leaves no encoder behind, so
// the next Process tries again rather than coding with the defaults.
uint32_t CreateEncoder(AacEncoderComponent* a) {
  int32_t result = media::AacEncGetDefaults(&a->encoder);
  if (result != media::kAacEncOk) return MapResult(result);
  media::AacEncParams params{};
  media::AacEncGetParams(a->encoder, &params, 0);
  params.sampleRate = a->sampleRate;
  params.channels = a->channels;
  params.outputFormat = a->outputFormat;
  params.qualityStep = a->mode;
  params.flag = a->monoFlag;
  result = media::AacEncSetParams(a->encoder, &params, 0);
  if (result != media::kAacEncOk) {
    a->Release();
    return MapResult(result);
  }
  return CODEC_OK;
}

uint32_t Process(EncoderComponent* c, const uint8_t* in, int32_t inLen, uint8_t* out, int32_t outCap,
                 int32_t* outLen, uint32_t*) {
  AacEncoderComponent* a = Self(c);
  if (!in || !out || !outLen || inLen < 1) return CODEC_BAD_ARG;
  *outLen = 0;
  if (uint32_t(inLen) != a->frameBytes) return CODEC_BAD_ARG;
  // A frame that does not fit would wait in the front, and the next call's PCM would be dropped
  // while it is collected: the caller offers room for the largest frame.
  if (outCap < 0 || uint32_t(outCap) < PerChannel(a->channels, kLargestFramePerChannel))
    return CODEC_BUFFER_TOO_SMALL;
  if (!a->encoder) {
    if (uint32_t rc = CreateEncoder(a)) return rc;
  }
  media::AacEncInput input{reinterpret_cast<const int16_t*>(in), uint32_t(inLen), 0};
  media::AacEncOutput output{out, uint32_t(outCap), 0};
  const uint32_t rc = MapResult(media::AacEncEncode(a->encoder, &input, &output));
  if (rc == CODEC_OK) *outLen = int32_t(output.written);
  return rc;
}

uint32_t SetParam(EncoderComponent* c, uint32_t id, const void* value) {
  AacEncoderComponent* a = Self(c);
  if (id == ENC_PARAM_PLAYER_OPTION) return CODEC_OK;
  if (!value) return CODEC_BAD_ARG;
  const uint32_t word = *static_cast<const uint32_t*>(value);
  switch (id) {
    case CODEC_PARAM_AUDIO_INFO: {
      const AudioInfo& info = *static_cast<const AudioInfo*>(value);
      a->sampleRate = info.sampleRate;
      a->channels = info.channels;
      a->frameBytes = PerChannel(info.channels, kFrameBytesPerChannel);
      a->monoFlag = info.channels != 2;
      a->info = info;
      return CODEC_OK;
    }
    case ENC_PARAM_MODE:
      a->mode = word;
      return CODEC_OK;
    case ENC_PARAM_OUTPUT_FORMAT:
      a->outputFormat = word;
      return CODEC_OK;
    case ENC_PARAM_MONO_FLAG:
      a->monoFlag = word;
      return CODEC_OK;
    default:
      return CODEC_BAD_ARG;
  }
}

uint32_t GetParam(EncoderComponent* c, uint32_t id, void* value) {
  AacEncoderComponent* a = Self(c);
  if (!value) return CODEC_BAD_ARG;
  switch (id) {
    case CODEC_PARAM_AUDIO_INFO:
      *static_cast<AudioInfo*>(value) = a->info;
      return CODEC_OK;
    case ENC_PARAM_INPUT_BYTES:
      *static_cast<uint32_t*>(value) = a->frameBytes;
      return CODEC_OK;
    case ENC_PARAM_OUTPUT_BYTES:
      *static_cast<uint32_t*>(value) = PerChannel(a->channels, kLargestFramePerChannel);
      return CODEC_OK;
    case ENC_PARAM_DELAY_SAMPLES:
      *static_cast<uint32_t*>(value) = AacEncoderDelaySamples(nullptr);
      return CODEC_OK;
    default:  // CODEC_PARAM_QUERY among them
      return CODEC_NOT_SUPPORTED;
  }
}

uint32_t Reset(EncoderComponent* c) {
  AacEncoderComponent* a = Self(c);
  if (a->encoder && media::AacEncReset(a->encoder) != media::kAacEncOk) return CODEC_SETUP_FAILED;
  return CODEC_OK;
}

uint32_t GetType(EncoderComponent*, uint32_t* code) {
  if (!code) return CODEC_BAD_ARG;
  *code = MakeTypeCode("aac ");
  return CODEC_OK;
}

const EncoderOps kAacEncoderOps = {DestroyCodecComponent<AacEncoderComponent>, Process, SetParam, GetParam,
                                   Reset, GetType};

}  // namespace

extern "C" void* NewAacEncoderComponent(uint32_t) {
  return NewCodecComponent<AacEncoderComponent>(&kAacEncoderOps);
}
