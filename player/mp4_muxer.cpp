// The "muxr" component for "mp4 ", "3gp " and "3g2 " over the MP4-family writer.
#include <cstddef>
#include <new>

#include "containers/mp4/mp4_file.h"
#include "containers/mp4/mp4_result.h"
#include "platform/basics.h"
#include "player/muxer_component.h"

namespace {

constexpr uint32_t kContainers[] = {MakeTypeCode("mp4 "), MakeTypeCode("3gp "), MakeTypeCode("3g2 ")};
constexpr uint32_t kVideoCodecs[] = {MakeTypeCode("263 "), MakeTypeCode("m4vs")};
// The writer stores "mp3 " too, but the muxer offers only these.
constexpr uint32_t kAudioCodecs[] = {MakeTypeCode("aac "), MakeTypeCode("amrn"), MakeTypeCode("amrw"),
                                     MakeTypeCode("evrc"), MakeTypeCode("qcp ")};

template <size_t N>
bool Contains(const uint32_t (&codes)[N], uint32_t code) {
  for (uint32_t c : codes)
    if (c == code) return true;
  return false;
}

struct WriterCode {
  int writer;
  uint32_t component;
};
constexpr WriterCode kWriterCodes[] = {
    {kMp4Ok, 0},         {kMp4BadArgument, 2}, {kMp4NoMemory, 7},          {kMp4NoTrack, 257},
    {kMp4SeekFailed, 260}, {kMp4ShortRead, 258}, {kMp4ShortWrite, 259},    {kMp4NotYet, 5},
    {267, 13},           {268, 17},            {kMp4NetworkFailed, 18},    {kMp4Unsupported, 16392},
    {774, 16397},        {775, 16393},
};

// Component parameter ids and the writer's option codes behind them.
struct ParamCode {
  uint32_t id;
  int option;
};
constexpr ParamCode kParamCodes[] = {
    {MUXR_PARAM_VIDEO_CONFIG, kMp4OptionVideoConfig},
    {MUXR_PARAM_AMR_SAMPLE_MS, kMp4OptionAmrSampleLength},
    {MUXR_PARAM_53, 53},
    {MUXR_PARAM_TIMES, kMp4OptionTimes},
    {MUXR_PARAM_151, 151},
    {MUXR_PARAM_152, 152},
    {MUXR_PARAM_LAST_VIDEO_DURATION, 54},
    {MUXR_PARAM_SOUND_EDIT, kMp4OptionSoundEdit},
};
static_assert(sizeof(MuxerSoundEdit) == sizeof(Mp4SoundEdit) &&
              offsetof(MuxerSoundEdit, frameSamples) == offsetof(Mp4SoundEdit, frame_samples));
static_assert(sizeof(MuxerByteBlock) == sizeof(Mp4DecoderConfig) &&
              offsetof(MuxerByteBlock, length) == offsetof(Mp4DecoderConfig, length));

struct SideChannelState;

struct MuxerState {
  MuxerComponent base;
  CMp4File* writer = nullptr;
  SideChannelState* side = nullptr;
};

struct SideChannelState {
  MuxerSideChannel base;
  MuxerState* muxer;
};

MuxerState* Self(MuxerComponent* m) { return reinterpret_cast<MuxerState*>(m); }

uint32_t CloseWriter(MuxerState* m) {
  if (!m->writer) return 0;
  const int result = CMp4File::Close(m->writer);
  m->writer = nullptr;
  return MapWriterResult(result);
}

// ---- side channel ----

SideChannelState* Side(MuxerSideChannel* s) { return reinterpret_cast<SideChannelState*>(s); }

void DestroySide(void* side, uint32_t flags) {
  SideChannelState* s = static_cast<SideChannelState*>(side);
  if (s->muxer) s->muxer->side = nullptr;  // called by a user: the muxer forgets it
  if (flags & 1) MMemFree(nullptr, s);
}

uint32_t SetTextInfo(MuxerSideChannel* s, const MuxerTextInfo* info) {
  if (!info) return 2;
  CMp4File* writer = Side(s)->muxer ? Side(s)->muxer->writer : nullptr;
  if (!writer) return MUXR_NO_WRITER;
  const Mp4TextInfo text{info->language, info->reserved, info->left, info->top, info->right, info->bottom};
  return MapWriterResult(CMp4File::SetTextInfo(writer, &text));
}

uint32_t WriteTextSample(MuxerSideChannel* s, const MuxerTextSample* sample) {
  if (!sample || !sample->text || !sample->style) return 2;
  CMp4File* writer = Side(s)->muxer ? Side(s)->muxer->writer : nullptr;
  if (!writer) return MUXR_NO_WRITER;
  return MapWriterResult(CMp4File::WriteTextSample(writer, sample->text, sample->length, sample->startMs,
                                                   sample->durationMs, sample->style));
}

const MuxerSideChannelOps kSideChannelOps = {DestroySide, SetTextInfo, WriteTextSample};

// ---- muxer ----

void Destroy(void* component, uint32_t flags) {
  MuxerState* m = static_cast<MuxerState*>(component);
  CloseWriter(m);
  if (m->side) {
    m->side->muxer = nullptr;
    DestroySide(m->side, 1);
  }
  m->~MuxerState();
  if (flags & 1) MMemFree(nullptr, m);
}

uint32_t Open(MuxerComponent* c, const WCHAR* path) {
  MuxerState* m = Self(c);
  if (!path) return 2;
  CloseWriter(m);
  return MapWriterResult(CMp4File::Open(path, &m->writer));
}

uint32_t Close(MuxerComponent* c) { return CloseWriter(Self(c)); }

uint32_t SetFileInfo(MuxerComponent* c, const ClipInfo* info) {
  MuxerState* m = Self(c);
  if (!info) return 2;
  if (!Contains(kContainers, info->container)) return MUXR_WRONG_TYPE;
  if (!m->writer) return MUXR_NOT_OPEN;
  const Mp4GeneralInfo general{info->container, info->durationMs, info->width,    info->height, info->bitRate,
                               info->frameDurationMs, info->hasAudio, info->hasVideo, 0};
  return MapWriterResult(CMp4File::SetGeneralInfo(m->writer, &general));
}

uint32_t SetVideoInfo(MuxerComponent* c, const VideoInfo* info) {
  MuxerState* m = Self(c);
  if (!info) return 2;
  if (!Contains(kVideoCodecs, info->codec)) return MUXR_UNSUPPORTED_CODEC;
  if (!m->writer) return MUXR_NOT_OPEN;
  const Mp4VideoInfo video{info->codec, info->durationMs, info->width, info->height, info->frameRate};
  return MapWriterResult(CMp4File::SetVideoInfo(m->writer, &video));
}

uint32_t SetAudioInfo(MuxerComponent* c, const AudioInfo* info) {
  MuxerState* m = Self(c);
  if (!info) return 2;
  if (!Contains(kAudioCodecs, info->codec)) return MUXR_UNSUPPORTED_CODEC;
  // The rate becomes the sound track's time scale: 0 would make every duration a division by 0.
  if (info->sampleRate == 0) return 2;
  if (!m->writer) return MUXR_NOT_OPEN;
  const Mp4SoundInfo sound{info->codec, info->durationMs, info->channels, info->bitsPerSample, 0, info->sampleRate};
  return MapWriterResult(CMp4File::SetAudioInfo(m->writer, &sound));
}

uint32_t WriteAudioSample(MuxerComponent* c, const uint8_t* data, int32_t size, uint32_t durationMs) {
  MuxerState* m = Self(c);
  if (!data || size < 1 || durationMs == 0) return 2;
  if (!m->writer) return MUXR_NOT_OPEN;
  return MapWriterResult(CMp4File::WriteAudioSample(m->writer, data, size, durationMs));
}

uint32_t WriteVideoSample(MuxerComponent* c, const uint8_t* data, int32_t size, uint32_t nonSync,
                          uint32_t timeMs) {
  MuxerState* m = Self(c);
  if (!data || size < 1) return 2;
  if (!m->writer) return MUXR_NOT_OPEN;
  return MapWriterResult(CMp4File::WriteVideoSample(m->writer, data, size, int(nonSync), timeMs));
}

uint32_t GetFileSize(MuxerComponent* c, uint32_t* size) {
  MuxerState* m = Self(c);
  if (!size) return 2;
  if (!m->writer) return MUXR_NOT_OPEN;
  return MapWriterResult(CMp4File::GetEstimatedSize(m->writer, size));
}

uint32_t CheckFileType(MuxerComponent*, uint32_t* type) {
  if (!type) return 2;
  if (Contains(kContainers, *type)) return 0;
  *type = MakeTypeCode("mp4 ");
  return MUXR_WRONG_TYPE;
}

uint32_t SetParam(MuxerComponent* c, uint32_t id, const void* value) {
  MuxerState* m = Self(c);
  for (const ParamCode& p : kParamCodes) {
    if (p.id != id) continue;
    if (!m->writer) return MUXR_NOT_OPEN;
    return MapWriterResult(CMp4File::SetOption(m->writer, p.option, value));
  }
  return MUXR_UNKNOWN_PARAM;
}

uint32_t GetParam(MuxerComponent* c, uint32_t id, void* value) {
  MuxerState* m = Self(c);
  if (id != MUXR_PARAM_SIDE_CHANNEL) return MUXR_UNKNOWN_PARAM;
  if (!value) return 2;
  if (!m->side) {
    void* memory = MMemAlloc(nullptr, sizeof(SideChannelState));
    if (!memory) return 7;
    m->side = new (memory) SideChannelState{{&kSideChannelOps}, m};
  }
  *static_cast<MuxerSideChannel**>(value) = &m->side->base;
  return 0;
}

uint32_t Reserved12(MuxerComponent*) { return 4; }

const MuxerOps kMuxerOps = {Destroy,          Open,        Close,         SetFileInfo, SetVideoInfo,
                            SetAudioInfo,     WriteAudioSample, WriteVideoSample, GetFileSize, CheckFileType,
                            SetParam,         GetParam,    Reserved12};

}  // namespace

uint32_t MapWriterResult(int writerResult) {
  for (const WriterCode& entry : kWriterCodes)
    if (entry.writer == writerResult) return entry.component;
  return MUXR_WRITER_FAILED;
}

extern "C" void* NewMp4MuxerComponent(uint32_t) {
  void* memory = MMemAlloc(nullptr, sizeof(MuxerState));
  if (!memory) return nullptr;
  MuxerState* m = new (memory) MuxerState();
  m->base.ops = &kMuxerOps;
  return m;
}
