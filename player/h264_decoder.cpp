// The "264 " decoder component over the H.264 Baseline decoder.
//
// The first block must be a Baseline stream (profile byte 'B' after the first start code), or
// the component refuses every later block. Blocks are gathered in a carry buffer, since the
// decoder rewrites its input in place and may leave part of it for the next call; the whole
// block always counts as consumed. Pictures come out at once (immediate output), into the
// caller's buffer when it gives one; without one the picture stays where the decoder made it
// and PARAM_PICTURE describes it there (planes and pitches), which spares a copy of every
// picture that the caller would read once to show or copy it anyway.
#include <cstring>

#include "codecs/h264/h264dec.h"
#include "platform/debug_log.h"
#include "player/codec_component.h"

namespace {

constexpr uint8_t kBaseline = 'B';  // profile_idc 66

struct H264DecoderComponent {
  CodecComponent base;
  H264Decoder* codec = nullptr;
  VideoInfo info{};
  bool haveInfo = false;
  const H264PictureDescription* inPlace = nullptr;  // the decoder's description of its output
  uint8_t* carry = nullptr;  // bytes not yet decoded, then the block being decoded
  uint32_t carryLength = 0;
  uint32_t carryCapacity = 0;
  bool checkBaseline = true;
  bool fatal = false;
  CodecPicture described{};

  void Release() {
    if (codec) H264Decoder::Destroy(codec);
    codec = nullptr;
    inPlace = nullptr;
    MMemFree(nullptr, carry);
    carry = nullptr;
    carryLength = carryCapacity = 0;
  }
};

H264DecoderComponent* Self(CodecComponent* c) { return reinterpret_cast<H264DecoderComponent*>(c); }

bool IsBaseline(const uint8_t* bytes, uint32_t length) {
  return length >= 6 && (bytes[5] == kBaseline || bytes[4] == kBaseline);
}

uint32_t EnsureCodec(H264DecoderComponent* m) {
  if (m->codec) return CODEC_OK;
  m->codec = H264Decoder::Create();
  if (!m->codec) return CODEC_H264_CREATE_FAILED;
  const uint32_t on = 1;
  H264PictureDescription* description = nullptr;
  if (H264Decoder::SetParam(m->codec, kH264DecParamImmediateOutput, &on) != kH264DecOk ||
      H264Decoder::GetParam(m->codec, kH264DecParamDescribe, &description) != kH264DecOk || !description) {
    H264Decoder::Destroy(m->codec);
    m->codec = nullptr;
    return CODEC_H264_CREATE_FAILED;
  }
  m->inPlace = description;
  return CODEC_OK;
}

// The carry buffer with room for `extra` more bytes.
bool ReserveCarry(H264DecoderComponent* m, uint32_t extra) {
  const uint64_t needed = uint64_t{m->carryLength} + extra;
  if (needed <= m->carryCapacity) return true;
  if (needed > 0x7FFFFFFF) return false;
  uint8_t* grown = static_cast<uint8_t*>(MMemAlloc(nullptr, needed));
  if (!grown) return false;
  if (m->carryLength) std::memcpy(grown, m->carry, m->carryLength);
  MMemFree(nullptr, m->carry);
  m->carry = grown;
  m->carryCapacity = uint32_t(needed);
  return true;
}

// Without a caller's buffer a picture may be as large as the stream's information claims: the
// size a buffer of the caller's would have, and what the layers above are prepared for.
uint32_t ClaimedPictureBytes(const H264DecoderComponent* m) {
  const uint64_t bytes = uint64_t{m->info.width} * m->info.height * 3 / 2;
  return bytes <= 0x7FFFFFFF ? uint32_t(bytes) : 0;
}

// The picture just output, for PARAM_PICTURE.
void Describe(H264DecoderComponent* m, uint32_t width, uint32_t height, uint32_t lumaPitch, uint8_t* y, uint8_t* u,
              uint8_t* v) {
  m->described = CodecPicture{width * height * 3 / 2, 0, lumaPitch, lumaPitch / 2, width, height, 0, 2, y, u, v, {}};
}

// Packed in the caller's buffer.
void DescribePacked(H264DecoderComponent* m, uint8_t* planes) {
  uint32_t size[2] = {};
  H264Decoder::GetParam(m->codec, kH264DecParamSize, size);
  const uint32_t w = size[0], h = size[1];
  uint8_t* u = planes + size_t{w} * h;
  Describe(m, w, h, w, planes, u, u + size_t{w / 2} * (h / 2));
}

// Where the decoder keeps it.
void DescribeInPlace(H264DecoderComponent* m) {
  const H264PictureDescription& d = *m->inPlace;
  Describe(m, d.width, d.height, d.lumaPitch, d.y, d.cb, d.cr);
}

// A codec failure as the component reports it.
uint32_t MapFailure(int32_t result, uint32_t used) {
  if (result == kH264DecNotReady) return CODEC_OK;  // parameter sets only, so far
  if (result == kH264DecNoMemory) return CODEC_NO_MEMORY;
  DebugLogStub(0, "err=%ld, used=%ld\r\n", long(result), long(used));
  return CODEC_DECODE_FAILED;
}

uint32_t Process(CodecComponent* c, const uint8_t* in, int32_t inLen, int32_t* consumed, uint8_t* out,
                 int32_t outCap, int32_t* outLen) {
  H264DecoderComponent* m = Self(c);
  uint32_t rc = CheckProcessArgs(in, inLen, consumed, out, outLen, true);
  if (rc) return rc;
  if (m->fatal) return CODEC_BAD_ARG;
  if ((rc = EnsureCodec(m))) return rc;
  if (m->checkBaseline) {
    if (!IsBaseline(in, uint32_t(inLen))) {
      m->fatal = true;
      DebugLogStub(0, "[Err]H264Dec::It's not baseline %ld \r\n", long(inLen));
      return CODEC_NOT_BASELINE;
    }
    m->checkBaseline = false;
  }
  // Without the claimed size there is nothing to hold a picture against.
  const uint32_t capacity = out ? (outCap > 0 ? uint32_t(outCap) : 0) : ClaimedPictureBytes(m);
  if (!out && !capacity) return CODEC_NO_MEMORY;

  // The decoder rewrites what it reads, so the block joins the carried bytes in our own buffer.
  if (!ReserveCarry(m, uint32_t(inLen))) return CODEC_NO_MEMORY;
  std::memcpy(m->carry + m->carryLength, in, size_t(inLen));
  m->carryLength += uint32_t(inLen);
  *consumed = inLen;
  DebugLogStub(0, "lInputSize=%ld\r\n", long(inLen));

  uint32_t at = 0;
  rc = CODEC_OK;
  while (at < m->carryLength) {
    H264DecFrame frame{};
    frame.output = out;
    frame.outputSize = out ? capacity : 0;
    frame.input = m->carry + at;
    frame.inputLength = m->carryLength - at;
    const int32_t result = H264Decoder::DecodeFrame(m->codec, &frame);
    const uint32_t used = frame.inputLength <= m->carryLength - at ? frame.inputLength : m->carryLength - at;
    at += used;
    if (result == kH264DecPictureOut && !out && m->inPlace->frameBytes > capacity) {
      // Larger than the stream's information claims: refused as a buffer of that size would be.
      rc = MapFailure(kH264DecOutputTooSmall, used);
      break;
    }
    if (result == kH264DecPictureOut) {
      if (out)
        DescribePacked(m, out);
      else
        DescribeInPlace(m);
      *outLen = int32_t(m->described.size);
      break;
    }
    if (result != kH264DecOk) {
      rc = MapFailure(result, used);
      break;
    }
    if (used == 0) break;
  }
  // What the decoder left waits for the next block.
  const uint32_t left = m->carryLength - at;
  if (left && at) std::memmove(m->carry, m->carry + at, left);
  m->carryLength = left;
  DebugLogStub(0, "out decoder\r\n");
  return rc;
}

uint32_t SetParam(CodecComponent* c, uint32_t id, const void* value) {
  H264DecoderComponent* m = Self(c);
  switch (id) {
    case CODEC_PARAM_VIDEO_INFO:
      if (!value) return CODEC_BAD_ARG;
      m->info = *static_cast<const VideoInfo*>(value);
      m->haveInfo = true;
      return CODEC_OK;
    case CODEC_PARAM_PLAYER_OPTION:
      return CODEC_OK;
    case CODEC_PARAM_STREAM_HEADER: {
      const ConfigData* header = static_cast<const ConfigData*>(value);
      if (!header || !header->config || header->configLength < 6) return CODEC_HEADER_REJECTED;
      if (IsBaseline(header->config, header->configLength)) return CODEC_OK;
      DebugLogStub(0, "[Err]H264Dec::SpecData It's not baseline %ld \r\n", long(header->configLength));
      return CODEC_HEADER_REJECTED;
    }
    default:
      return CODEC_BAD_ARG;
  }
}

uint32_t GetParam(CodecComponent* c, uint32_t id, void* value) {
  H264DecoderComponent* m = Self(c);
  switch (id) {
    case CODEC_PARAM_VIDEO_INFO: {
      if (!value) return CODEC_BAD_ARG;
      uint32_t size[2] = {};
      if (EnsureCodec(m) || H264Decoder::GetParam(m->codec, kH264DecParamSize, size) != kH264DecOk)
        return CODEC_H264_QUERY_FAILED;
      VideoInfo* info = static_cast<VideoInfo*>(value);
      *info = m->haveInfo ? m->info : VideoInfo{};
      info->codec = MakeTypeCode("264 ");
      info->width = size[0];
      info->height = size[1];
      return CODEC_OK;
    }
    case CODEC_PARAM_PICTURE:
      // The last picture output: in the caller's buffer, or where the decoder keeps it until the
      // next Process. The record's address stays valid for the component's life.
      if (!value) return CODEC_BAD_ARG;
      *static_cast<const CodecPicture**>(value) = &m->described;
      return CODEC_OK;
    default:
      return CODEC_H264_QUERY_FAILED;
  }
}

uint32_t Reset(CodecComponent* c) {
  H264DecoderComponent* m = Self(c);
  // Bytes from before a seek would be glued to the blocks after it.
  m->carryLength = 0;
  if (m->codec && H264Decoder::SetParam(m->codec, kH264DecParamFlush, nullptr) != kH264DecOk) return CODEC_CREATE_FAILED;
  return CODEC_OK;
}

uint32_t GetType(CodecComponent*, uint32_t* code) {
  if (!code) return CODEC_BAD_ARG;
  *code = MakeTypeCode("264 ");
  return CODEC_OK;
}

const CodecOps kH264DecoderOps = {DestroyCodecComponent<H264DecoderComponent>, Process, SetParam, GetParam, Reset,
                                  GetType};

}  // namespace

extern "C" void* NewH264DecoderComponent(uint32_t) {
  return NewCodecComponent<H264DecoderComponent>(&kH264DecoderOps);
}
