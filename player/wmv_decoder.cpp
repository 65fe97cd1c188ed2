// The "wmv " decoder component over the WMV decoder.
//
// The decoder is created on first use; the stream's size (PARAM_VIDEO_INFO) must come before its
// 4-byte sequence header (PARAM_STREAM_HEADER). Each Process call decodes one picture; outLen
// is width x height x 3 / 2 when the call handed a picture out. A B picture before its anchors
// is no error (result 0, no picture).
#include <cstring>

#include "codecs/wmvdec/wmvdec.h"
#include "platform/debug_log.h"
#include "player/codec_component.h"

namespace {

struct WmvDecoderComponent {
  CodecComponent base;
  WMVDecContext* codec = nullptr;
  uint32_t errorFlag = 0;
  WMVOutputFrame* described = nullptr;
  CodecPicture picture{};

  void Release() {
    if (codec) WMVDecDestroy(codec);
    codec = nullptr;
    described = nullptr;
  }
};

WmvDecoderComponent* Self(CodecComponent* c) { return reinterpret_cast<WmvDecoderComponent*>(c); }

bool EnsureCodec(WmvDecoderComponent* m) {
  if (m->codec) return true;
  m->codec = WMVDecCreate();
  if (!m->codec) return false;
  if (WMVDecGetParam(m->codec, kWMVDecParamOutputFrame, &m->described) != kWMVDecOk) {
    m->Release();
    return false;
  }
  return true;
}

// The decoder's description of its output picture, in the components' picture record.
bool DescribePicture(WmvDecoderComponent* m) {
  const WMVOutputFrame* d = m->described;
  m->picture = CodecPicture{};
  if (!d || d->status != kWMVOutputDescribed) return false;
  CodecPicture& p = m->picture;
  p.width = uint32_t(d->width);
  p.height = uint32_t(d->height);
  p.size = p.width * p.height * 3 / 2;
  p.lumaStride = uint32_t(d->lumaPitch);
  p.chromaStride = uint32_t(d->chromaPitch);
  p.kind = uint32_t(d->format);
  p.y = const_cast<uint8_t*>(d->y);
  p.u = const_cast<uint8_t*>(d->cb);
  p.v = const_cast<uint8_t*>(d->cr);
  return true;
}

}  // namespace

// Codec result to component result: 5 (nothing to refer to yet) is no error, out of memory
// is 7, refusals and damaged pictures are decoding failures.
uint32_t WmvDecoderResult(int32_t codecResult) {
  switch (codecResult) {
    case kWMVDecOk:
    case kWMVDecNoReference:
      return CODEC_OK;
    case kWMVDecNoMemory:
      return CODEC_NO_MEMORY;
    default:
      return CODEC_DECODE_FAILED;
  }
}

namespace {

uint32_t Process(CodecComponent* c, const uint8_t* in, int32_t inLen, int32_t* consumed,
                 uint8_t* out, int32_t outCap, int32_t* outLen) {
  WmvDecoderComponent* m = Self(c);
  uint32_t rc = CheckProcessArgs(in, inLen, consumed, out, outLen, true);
  if (rc) return rc;
  if (!EnsureCodec(m)) return CODEC_DECODE_FAILED;
  uint32_t size[2] = {};
  WMVDecGetParam(m->codec, kWMVDecParamSize, size);
  const uint64_t bytes = uint64_t{size[0]} * size[1] * 3 / 2;
  WMVDecodeIO io{out && uint64_t(outCap) >= bytes ? out : nullptr, 0, in, uint32_t(inLen), 0};
  const int32_t result = WMVDecDecode(m->codec, &io);
  rc = WmvDecoderResult(result);
  if (rc != CODEC_OK) {
    if (result == kWMVDecNotReady || result == kWMVDecBitstream) m->errorFlag = 1;
    DebugLogStub(0, "WMVDec_Err: %ld \r\n", long(result));
    return rc;
  }
  if (io.inputLength > uint32_t(inLen)) return CODEC_DECODE_FAILED;
  *consumed = int32_t(io.inputLength);
  if (DescribePicture(m)) {
    if (out && !io.output) return CODEC_DECODE_FAILED;  // the caller's buffer is too small
    *outLen = int32_t(m->picture.size);
  }
  return CODEC_OK;
}

uint32_t SetParam(CodecComponent* c, uint32_t id, const void* value) {
  WmvDecoderComponent* m = Self(c);
  switch (id) {
    case CODEC_PARAM_PLAYER_OPTION:
    case CODEC_PARAM_VIDEO_OPTION:
      return CODEC_OK;
    case CODEC_PARAM_VIDEO_INFO: {
      if (!value) return CODEC_BAD_ARG;
      if (!EnsureCodec(m)) return CODEC_DECODE_FAILED;
      const VideoInfo* info = static_cast<const VideoInfo*>(value);
      const int32_t size[2] = {int32_t(info->width > 0x7FFFFFFF ? 0 : info->width),
                               int32_t(info->height > 0x7FFFFFFF ? 0 : info->height)};
      return WMVDecSetParam(m->codec, kWMVDecParamSize, size) == kWMVDecOk ? CODEC_OK
                                                                           : CODEC_DECODE_FAILED;
    }
    case CODEC_PARAM_STREAM_HEADER: {
      const ConfigData* header = static_cast<const ConfigData*>(value);
      if (!header || !header->config || header->configLength < 4) return CODEC_HEADER_REJECTED;
      if (!EnsureCodec(m)) return CODEC_DECODE_FAILED;
      const int32_t result = WMVDecSetParam(m->codec, kWMVDecParamSequenceHeader, header->config);
      if (result == kWMVDecNoMemory) return CODEC_NO_MEMORY;
      return result == kWMVDecOk ? CODEC_OK : CODEC_HEADER_REJECTED;
    }
    default:
      return CODEC_BAD_ARG;
  }
}

uint32_t GetParam(CodecComponent* c, uint32_t id, void* value) {
  WmvDecoderComponent* m = Self(c);
  switch (id) {
    case CODEC_PARAM_PICTURE:
      if (!value) return CODEC_BAD_ARG;
      DescribePicture(m);
      *static_cast<const CodecPicture**>(value) = &m->picture;
      return CODEC_OK;
    case CODEC_PARAM_QUERY:
      return CODEC_NOT_SUPPORTED;
    case CODEC_PARAM_VIDEO_INFO: {
      if (!value || !m->codec) return CODEC_DECODE_FAILED;
      int32_t size[2] = {};
      if (WMVDecGetParam(m->codec, kWMVDecParamSize, size) != kWMVDecOk) return CODEC_DECODE_FAILED;
      VideoInfo* info = static_cast<VideoInfo*>(value);
      info->width = uint32_t(size[0]);
      info->height = uint32_t(size[1]);
      return CODEC_OK;
    }
    default:
      return CODEC_DECODE_FAILED;
  }
}

uint32_t Reset(CodecComponent* c) {
  WmvDecoderComponent* m = Self(c);
  m->errorFlag = 0;
  if (m->codec) WMVDecReset(m->codec);
  return CODEC_OK;
}

uint32_t GetType(CodecComponent*, uint32_t* code) {
  if (!code) return CODEC_BAD_ARG;
  *code = MakeTypeCode("wmv ");
  return CODEC_OK;
}

const CodecOps kWmvDecoderOps = {DestroyCodecComponent<WmvDecoderComponent>, Process, SetParam,
                                 GetParam, Reset, GetType};

}  // namespace

extern "C" void* NewWmvDecoderComponent(uint32_t) {
  return NewCodecComponent<WmvDecoderComponent>(&kWmvDecoderOps);
}
