// The "qcp " decoder component over the 13 kbit/s speech decoder: packets led by their rate
// byte in, 8 kHz 16-bit mono PCM out, 320 bytes per 20 ms packet.
#include <cstring>

#include "codecs/qcelp/qcelpdec.h"
#include "player/codec_component.h"

uint32_t QcelpDecoderResult(int32_t used, int32_t available) {
  return used < 0 || used > available ? CODEC_DECODE_FAILED : CODEC_OK;
}

namespace {

constexpr int32_t kFrameBytes = kQcelpFrameBytes;

struct QcelpDecoderComponent {
  CodecComponent base;
  QcelpDecoder* codec = nullptr;

  void Release() {
    QcelpDecDestroy(codec);
    codec = nullptr;
  }
};

QcelpDecoderComponent* Self(CodecComponent* c) { return reinterpret_cast<QcelpDecoderComponent*>(c); }

// Decodes into an output at an odd address through a frame buffer of its own.
int32_t DecodeUnaligned(QcelpDecoder* codec, const uint8_t* in, int32_t* inLen, uint8_t* out, int32_t* outLen) {
  int32_t used = 0, written = 0, result = kQcelpOk;
  while (*outLen - written >= kFrameBytes && used < *inLen) {
    int16_t pcm[kFrameBytes / 2];
    int32_t frameIn = *inLen - used, frameOut = kFrameBytes;
    result = QcelpDecDecode(in + used, &frameIn, pcm, &frameOut, codec);
    std::memcpy(out + written, pcm, size_t(frameOut));
    used += frameIn;
    written += frameOut;
    if (result != kQcelpOk || !frameOut) break;
  }
  *inLen = used;
  *outLen = written;
  return result;
}

uint32_t Process(CodecComponent* c, const uint8_t* in, int32_t inLen, int32_t* consumed, uint8_t* out,
                 int32_t outCap, int32_t* outLen) {
  QcelpDecoderComponent* q = Self(c);
  if (const uint32_t rc = CheckProcessArgs(in, inLen, consumed, out, outLen, false)) return rc;
  if (outCap < kFrameBytes) return CODEC_BAD_ARG;
  if (!q->codec) {
    if (const int32_t r = QcelpDecCreate(&q->codec)) return uint32_t(r);
  }
  int32_t used = inLen, produced = outCap;
  if (reinterpret_cast<uintptr_t>(out) % alignof(int16_t))
    DecodeUnaligned(q->codec, in, &used, out, &produced);
  else
    QcelpDecDecode(in, &used, reinterpret_cast<int16_t*>(out), &produced, q->codec);
  // A bad rate byte still reports the packets before it and the byte as used.
  if (const uint32_t mapped = QcelpDecoderResult(used, inLen)) return mapped;
  *consumed = used;
  *outLen = produced;
  return CODEC_OK;
}

uint32_t SetParam(CodecComponent*, uint32_t id, const void*) {
  return id == CODEC_PARAM_PLAYER_OPTION || id == CODEC_PARAM_AUDIO_INFO ? CODEC_OK : CODEC_NOT_SUPPORTED;
}

uint32_t GetParam(CodecComponent*, uint32_t id, void* value) {
  if (id == CODEC_PARAM_QUERY) return CODEC_OK;
  if (id != CODEC_PARAM_MAX_OUTPUT) return CODEC_NOT_SUPPORTED;
  if (!value) return CODEC_BAD_ARG;
  *static_cast<uint32_t*>(value) = kFrameBytes;
  return CODEC_OK;
}

uint32_t Reset(CodecComponent* c) {
  QcelpDecoderComponent* q = Self(c);
  q->Release();
  return uint32_t(QcelpDecCreate(&q->codec));
}

uint32_t GetType(CodecComponent*, uint32_t* code) {
  if (!code) return CODEC_BAD_ARG;
  *code = MakeTypeCode("qcp ");
  return CODEC_OK;
}

const CodecOps kQcelpDecoderOps = {DestroyCodecComponent<QcelpDecoderComponent>, Process, SetParam, GetParam,
                                   Reset, GetType};

}  // namespace

extern "C" void* NewQcelpDecoderComponent(uint32_t) {
  return NewCodecComponent<QcelpDecoderComponent>(&kQcelpDecoderOps);
}
