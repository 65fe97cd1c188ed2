// The media writer: opening by file name, the stream descriptions, parameters and the table.
#include "player/media_writer.h"

#include <new>

#include "platform/basics.h"
#include "player/internal/writer_state.h"

namespace mips {

void ReleaseOwned(void* component) {
  if (component) static_cast<Component*>(component)->ops->destroy(component, 1);
}

void WriterState::FreeAudioBuffers() {
  MMemFree(nullptr, audioOut);
  MMemFree(nullptr, pending);
  audioOut = pending = nullptr;
  pendingBytes = 0;
}

void WriterState::ReleaseAll() {
  ReleaseOwned(muxer);
  ReleaseOwned(videoEncoder);
  ReleaseOwned(audioEncoder);
  muxer = nullptr;
  videoEncoder = audioEncoder = nullptr;
  muxerType = videoCodec = audioCodec = 0;
  configGiven = false;
  FreeAudioBuffers();
  MMemFree(nullptr, videoOut);
  videoOut = nullptr;
  videoOutBytes = 0;
  audioOutBytes = audioInBytes = 0;
  msNotWritten = 0;
  blockMs = carry = 0;
  bytesIn = 0;
  blocksOut = 0;
  lastFileSize = 0;
  limitReached = false;
}

namespace {

struct ExtensionCode {
  const char16_t* extension;
  uint32_t code;
};
constexpr ExtensionCode kExtensions[] = {
    {u"3gp", MakeTypeCode("3gp ")}, {u"mp4", MakeTypeCode("mp4 ")}, {u"avi", MakeTypeCode("avi ")},
    {u"asf", MakeTypeCode("asf ")}, {u"3g2", MakeTypeCode("3g2 ")}, {u"amr", MakeTypeCode("amr ")},
};

// The path the muxer opens: without a "file://" scheme.
const WCHAR* FilePart(const WCHAR* path) {
  return MWcsLen(path) >= 12 && MWcsNICmp(path, u"file://", 7) == 0 ? path + 7 : path;
}

// The clip's frame duration (word 5) and the video's frame rate (word 4) follow each other.
void SyncFrameRates(WriterState* w) {
  if (w->video.frameRate)
    w->clip.frameDurationMs = 1000 / w->video.frameRate;
  else if (w->clip.frameDurationMs)  // both 0: nothing to go by
    w->video.frameRate = 1000 / w->clip.frameDurationMs;
}

// The encoder for a track, made when there is none.
uint32_t EnsureEncoder(EncoderComponent** encoder, uint32_t* current, uint32_t codec) {
  if (*encoder) return 0;
  void* made = nullptr;
  const uint32_t rc = CompFactory::CreateComponent(kEncd, codec, &made);
  if (rc) return rc;
  *encoder = static_cast<EncoderComponent*>(made);
  *current = codec;
  return 0;
}

void Destroy(void* component, uint32_t flags) {
  WriterState* w = static_cast<WriterState*>(component);
  if (w->muxer) w->muxer->ops->Close(w->muxer);
  w->ReleaseAll();
  w->~WriterState();
  if (flags & 1) MMemFree(nullptr, w);
}

uint32_t Open(MediaWriter* writer, const WCHAR* path) {
  WriterState* w = Self(writer);
  if (!path) return 2;
  w->ReleaseAll();
  uint32_t code = ContainerFromPath(path);
  if (code == 0xFFFFFFFF) return 2;
  if (!code) code = w->clipStored ? w->clip.container : 0;
  if (!code) return MIPS_NO_CONTAINER;
  void* made = nullptr;
  if (uint32_t rc = CompFactory::CreateComponent(kMuxr, code, &made)) return rc;
  MuxerComponent* muxer = static_cast<MuxerComponent*>(made);
  if (uint32_t rc = muxer->ops->Open(muxer, FilePart(path))) {
    ReleaseOwned(muxer);
    return rc;
  }
  w->muxer = muxer;
  w->muxerType = code;
  if (!w->clipStored) return 0;
  SyncFrameRates(w);
  return muxer->ops->SetFileInfo(muxer, &w->clip);
}

uint32_t Close(MediaWriter* writer) {
  WriterState* w = Self(writer);
  if (!w->muxer) return MIPS_NOT_READY;
  const uint32_t finished = FinishAudio(w);
  const uint32_t closed = w->muxer->ops->Close(w->muxer);
  return closed ? closed : finished;
}

uint32_t SetClipInfo(MediaWriter* writer, const ClipInfo* info) {
  WriterState* w = Self(writer);
  if (!info) return 2;
  w->clip = *info;
  w->clipStored = true;
  if (!w->muxer) return MIPS_NOT_READY;
  return w->muxer->ops->SetFileInfo(w->muxer, &w->clip);
}

uint32_t SetVideoInfo(MediaWriter* writer, const VideoInfo* info) {
  WriterState* w = Self(writer);
  if (!info) return 2;
  w->video = *info;
  SyncFrameRates(w);
  if (!w->muxer) return MIPS_NOT_READY;
  if (uint32_t rc = EnsureEncoder(&w->videoEncoder, &w->videoCodec, w->video.codec)) return rc;
  if (!w->video.frameRate) w->video.frameRate = 1;
  EncoderComponent* e = w->videoEncoder;
  if (uint32_t rc = e->ops->SetParam(e, CODEC_PARAM_VIDEO_INFO, &w->video)) return rc;
  if (uint32_t rc = e->ops->GetParam(e, CODEC_PARAM_VIDEO_INFO, &w->video)) return rc;
  const uint64_t outBytes = uint64_t{w->video.width} * w->video.height * 3;
  if (outBytes != w->videoOutBytes) {
    MMemFree(nullptr, w->videoOut);
    w->videoOut = nullptr;
    w->videoOutBytes = outBytes;
  }
  return w->muxer->ops->SetVideoInfo(w->muxer, &w->video);
}

// PCM and encoded bytes of one block, as multiples of the encoder's frame: some speech codecs
// write several frames a sample. Codecs not listed keep the sizes they had.
struct BlockRule {
  uint32_t codec;
  uint32_t frames;
};
constexpr BlockRule kBlockRules[] = {{kAac, 1}, {kQcp, 10}, {kAmrn, 10}, {kImaa, 2}};

uint32_t SetAudioInfo(MediaWriter* writer, const AudioInfo* info) {
  WriterState* w = Self(writer);
  if (!info) return 2;
  w->audio = *info;
  if (!w->muxer) return MIPS_NOT_READY;
  if (uint32_t rc = EnsureEncoder(&w->audioEncoder, &w->audioCodec, w->audio.codec)) return rc;
  if (!w->audio.channels) return 2;
  if (w->audio.codec == kImaa) w->audio.reserved = 256;
  EncoderComponent* e = w->audioEncoder;
  if (uint32_t rc = e->ops->SetParam(e, CODEC_PARAM_AUDIO_INFO, &w->audio)) return rc;
  if (uint32_t rc = e->ops->GetParam(e, CODEC_PARAM_AUDIO_INFO, &w->audio)) return rc;
  uint32_t outBytes = 0, inBytes = 0;
  e->ops->GetParam(e, ENC_PARAM_OUTPUT_BYTES, &outBytes);
  e->ops->GetParam(e, ENC_PARAM_INPUT_BYTES, &inBytes);
  for (const BlockRule& rule : kBlockRules) {
    if (rule.codec != w->audio.codec) continue;
    outBytes *= rule.frames;
    inBytes *= rule.frames;
    if (outBytes != w->audioOutBytes || inBytes != w->audioInBytes) w->FreeAudioBuffers();
    w->audioOutBytes = outBytes;
    w->audioInBytes = inBytes;
  }
  return w->muxer->ops->SetAudioInfo(w->muxer, &w->audio);
}

uint32_t GetFileSize(MediaWriter* writer, uint32_t* size) {
  WriterState* w = Self(writer);
  return w->muxer ? w->muxer->ops->GetFileSize(w->muxer, size) : MIPS_NOT_READY;
}

uint32_t CheckType(MediaWriter*, uint32_t* type) {
  if (!type) return 2;
  if (*type == MakeTypeCode("mips")) return 0;
  *type = MakeTypeCode("mips");
  return MIPS_WRONG_TYPE;
}

bool IsVideoEncoderParam(uint32_t id) {
  return (id >= ENC_PARAM_PACKET_SIZE && id <= ENC_PARAM_BIT_RATE) || id == ENC_PARAM_KEY_FRAME ||
         id == ENC_PARAM_TIME_RESOLUTION;
}
bool IsMuxerParam(uint32_t id) { return id >= 0x5000000 && id <= 0x6FFFFFF; }

uint32_t SetParam(MediaWriter* writer, uint32_t id, const void* value) {
  WriterState* w = Self(writer);
  if (id == MIPS_PARAM_SIZE_LIMIT) {
    if (!value) return 2;
    const uint32_t limit = *static_cast<const uint32_t*>(value);
    w->sizeLimit = limit == 0xFFFFFFFF ? -1 : int64_t{limit};
    w->limitReached = false;
    return 0;
  }
  if (id == ENC_PARAM_FRAME_RATE || id == ENC_PARAM_BIT_RATE) {
    if (!value) return 2;
    (id == ENC_PARAM_FRAME_RATE ? w->video.frameRate : w->video.bitRate) = *static_cast<const uint32_t*>(value);
    if (!w->muxer) return MIPS_NOT_READY;
    if (uint32_t rc = w->muxer->ops->SetVideoInfo(w->muxer, &w->video)) return rc;
  }
  if (IsVideoEncoderParam(id)) {
    if (!w->videoEncoder) return MIPS_NOT_READY;
    return w->videoEncoder->ops->SetParam(w->videoEncoder, id, value);
  }
  if (id == MIPS_PARAM_AUDIO_QUALITY) {
    if (!w->audioEncoder) return MIPS_NOT_READY;
    return w->audioEncoder->ops->SetParam(w->audioEncoder, ENC_PARAM_MODE, value);
  }
  if (id == MIPS_PARAM_VIDEO_SAMPLE) return WriteVideoSample(w, static_cast<const MipsVideoSample*>(value));
  if (IsMuxerParam(id)) {
    if (!w->muxer) return MIPS_NOT_READY;
    const uint32_t rc = w->muxer->ops->SetParam(w->muxer, id, value);
    if (!rc && id == MUXR_PARAM_VIDEO_CONFIG) w->configGiven = true;
    return rc;
  }
  return 0;
}

uint32_t GetParam(MediaWriter* writer, uint32_t id, void* value) {
  WriterState* w = Self(writer);
  if (IsVideoEncoderParam(id))
    return w->videoEncoder ? w->videoEncoder->ops->GetParam(w->videoEncoder, id, value) : MIPS_NOT_READY;
  if (IsMuxerParam(id)) return w->muxer ? w->muxer->ops->GetParam(w->muxer, id, value) : MIPS_NOT_READY;
  if (!value) return 2;
  switch (id) {
    case MIPS_PARAM_AUDIO_BLOCK: {
      uint32_t bytes = w->audioInBytes;
      if (w->audio.codec == kAmrn) bytes *= 4;
      if (w->audio.codec == kImaa) bytes *= 2;
      *static_cast<uint32_t*>(value) = bytes;
      return 0;
    }
    case MIPS_PARAM_CLIP_INFO:
      *static_cast<ClipInfo*>(value) = w->clip;
      return 0;
    case MIPS_PARAM_AUDIO_INFO:
      *static_cast<AudioInfo*>(value) = w->audio;
      return 0;
    default:
      return 4;
  }
}

uint32_t Reserved12(MediaWriter*) { return 4; }

uint32_t MuxerReserved(MediaWriter* writer) {
  WriterState* w = Self(writer);
  return w->muxer ? w->muxer->ops->Reserved12(w->muxer) : MIPS_NOT_READY;
}

const MediaWriterOps kMediaWriterOps = {Destroy,     Open,       Close,       SetClipInfo, SetVideoInfo,
                                        SetAudioInfo, WriteAudio, WriteVideo, GetFileSize, CheckType,
                                        SetParam,    GetParam,   Reserved12,  MuxerReserved};

}  // namespace
}  // namespace mips

uint32_t ContainerFromPath(const WCHAR* path) {
  if (!path || MWcsLen(path) < 4) return 0xFFFFFFFF;
  if (MWcsICmp(path, u"artp://") == 0) return MakeTypeCode("artp");
  const WCHAR* dot = MWcsRChr(mips::FilePart(path), u'.');
  if (!dot) return 0;
  for (const mips::ExtensionCode& e : mips::kExtensions)
    if (MWcsICmp(dot + 1, e.extension) == 0) return e.code;
  return 0;
}

extern "C" void* NewMediaWriterComponent(uint32_t) {
  void* memory = MMemAlloc(nullptr, sizeof(mips::WriterState));
  if (!memory) return nullptr;
  mips::WriterState* w = new (memory) mips::WriterState();
  w->base.ops = &mips::kMediaWriterOps;
  return w;
}
