#include "engine/clip_probe.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/m4vconv/m4vconv.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/clips/pictures.h"
#include "engine/media_codes.h"
#include "engine/result.h"
#include "platform/stream.h"

namespace {

using mlink::Splitter;

constexpr uint32_t kMp4 = MakeTypeCode("mp4 ");
constexpr uint32_t kSkm = MakeTypeCode("skm ");
constexpr uint32_t kK3g = MakeTypeCode("k3g ");
constexpr uint32_t kMov = MakeTypeCode("mov ");
constexpr uint32_t kM4vs = MakeTypeCode("m4vs");
constexpr uint32_t kDx50 = MakeTypeCode("dx50");
constexpr uint32_t kDefaultFrameInterval = 66;

// A splitter made for one question and released on every way out.
class ScopedSplitter {
 public:
  explicit ScopedSplitter(uint32_t type) : type_(type) {}
  ~ScopedSplitter() {
    if (splitter_) CompFactory::ReleaseComponent(mlink::kSplitterType, type_, splitter_);
  }
  ScopedSplitter(const ScopedSplitter&) = delete;
  ScopedSplitter& operator=(const ScopedSplitter&) = delete;
  MRESULT Open(const WCHAR* url) {
    MRESULT rc = CompFactory::Create(mlink::kSplitterType, type_, &splitter_);
    if (rc) return rc;
    if (!splitter_) return ER_NO_MEMORY;
    return splitter_->ops->Open(splitter_, url);
  }
  Splitter* get() const { return splitter_; }

 private:
  uint32_t type_;
  Splitter* splitter_ = nullptr;
};

uint32_t FileSizeOf(const WCHAR* url) {
  const WCHAR mos[] = u"mos:";
  if (!url || MWcsNICmp(url, mos, 4) == 0) return 0;
  return MFileGetSize(url);
}

// The information operations that the splitter and the media source share.
template <typename Component>
MRESULT ReadComponentInfo(Component* s, StreamInfo* info) {
  mlink::ClipInfo clip{};
  MRESULT rc = s->ops->GetClipInfo(s, &clip);
  if (rc) return rc;
  info->container = clip.container;
  info->durationMs = clip.durationMs;
  info->bitRate = clip.bitRate;
  info->hasAudio = clip.hasAudio != 0;
  info->hasVideo = clip.hasVideo != 0;
  info->width = clip.width;
  info->height = clip.height;
  info->hasIndex = s->ops->IsSeekable(s) != 0;
  if (info->hasVideo) {
    mlink::VideoInfo video{};
    if ((rc = s->ops->GetVideoInfo(s, &video))) return rc;
    info->videoCodec = video.codec;
    info->width = video.width;
    info->height = video.height;
    info->frameRate = video.frameRate;
  }
  if (info->hasAudio) {
    mlink::AudioInfo audio{};
    if ((rc = s->ops->GetAudioInfo(s, &audio))) return rc;
    info->audioCodec = audio.codec;
    info->audioDurationMs = audio.durationMs;
    info->sampleRate = audio.sampleRate;
    info->channels = audio.channels;
    info->bits = audio.bitsPerSample;
  }
  return 0;
}

MRESULT ReadSplitterInfo(Splitter* s, StreamInfo* info) {
  MRESULT rc = ReadComponentInfo(s, info);
  if (rc || !info->hasAudio) return rc;
  mlink::DecoderSetup setup{};
  if (s->ops->GetParam(s, mlink::kSplitterAudioSetup, &setup) == 0 && setup.config) {
    info->configLength = std::min(setup.configLength, kStreamConfigBytes);
    std::memcpy(info->config, setup.config, info->configLength);
  }
  return 0;
}

}  // namespace

MRESULT ReadStreamInfo(const WCHAR* url, StreamInfo* info, uint32_t* seekable) {
  if (!url || !info) return ER_BAD_ARG;
  *info = StreamInfo{};
  const uint32_t type = FileTypeFromName(url);
  ScopedSplitter splitter(type);
  MRESULT rc = splitter.Open(url);
  if (rc) return MapEngineResult(rc);
  Splitter* s = splitter.get();
  if (seekable) *seekable = s->ops->IsSeekable(s);
  if ((rc = ReadSplitterInfo(s, info))) return MapEngineResult(rc);
  if ((type == kSkm || type == kK3g) && info->container == kMp4) info->container = type;
  // The engine has no file type of its own for QuickTime movies: they are MP4 files to it.
  if (info->container == kMov) info->container = kMp4;
  info->fileSize = FileSizeOf(url);
  return 0;
}

void StreamToClipInfo(const StreamInfo& stream, EngineClipInfo* info) {
  *info = EngineClipInfo{};
  uint32_t container = stream.container;
  MapFileType(&info->fileType, &container, 0);
  if (stream.hasAudio) {
    uint32_t codec = stream.audioCodec;
    MapAudioCodec(&info->audioCodec, &codec, 0);
  }
  if (stream.hasVideo) {
    uint32_t codec = stream.videoCodec;
    MapVideoCodec(&info->videoCodec, &codec, 0);
  }
  info->seekable = stream.hasIndex ? 2 : 0;
  info->width = stream.width;
  info->height = stream.height;
  info->durationMs = stream.durationMs;
  if (stream.hasAudio && stream.audioDurationMs)
    info->durationMs = std::min(info->durationMs, stream.audioDurationMs);
  info->bitRate = stream.bitRate;
  info->fileSize = stream.fileSize;
  info->frameRate = stream.frameRate * 1000;
}

MRESULT ProbeClipInfo(const WCHAR* url, EngineClipInfo* info) {
  if (!url || !info) return ER_BAD_ARG;
  StreamInfo stream;
  MRESULT rc = ReadStreamInfo(url, &stream, nullptr);
  if (rc) return rc;
  StreamToClipInfo(stream, info);
  return 0;
}

MRESULT ProbeNeedsConversion(const WCHAR* name, uint32_t* flag) {
  if (!flag) return ER_BAD_ARG;
  *flag = 1;
  if (!name) return ER_BAD_ARG;
  // A picture stays "to be converted" unless an image service says otherwise.
  if (IsStillPicture(name)) return 0;
  const uint32_t type = FileTypeFromName(name);
  if (type == kUnknownFileType) {
    *flag = 0;
    return 0;
  }
  ScopedSplitter splitter(type);
  MRESULT rc = splitter.Open(name);
  if (rc) return rc;
  Splitter* s = splitter.get();
  StreamInfo info{};
  if ((rc = ReadSplitterInfo(s, &info))) return rc;
  if (!info.hasVideo || info.width > 320 || info.height > 240 || info.width % 4 ||
      info.height % 4 || (info.videoCodec != kM4vs && info.videoCodec != kDx50))
    return 0;
  uint8_t config[kStreamConfigBytes];
  mlink::ConfigBuffer buffer{config, sizeof config};
  if (s->ops->GetParam(s, mlink::kSplitterVideoConfig, &buffer) || buffer.length == 0) return 0;
  uint32_t resilience[3] = {};
  if (StreamConvGetResilience(config, buffer.length, resilience) == 0 && resilience[2] == 0)
    *flag = 0;
  return 0;
}

MRESULT ReadSourceInfo(mlink::Source* source, const WCHAR* url, EngineClipInfo* info,
                       uint32_t noUrl) {
  if (!source || !info) return ER_BAD_ARG;
  StreamInfo stream{};
  MRESULT rc = ReadComponentInfo(source, &stream);
  if (rc) return rc;
  if (!noUrl) stream.fileSize = FileSizeOf(url);
  if (!stream.fileSize)
    stream.fileSize = uint32_t(uint64_t(stream.durationMs / 1000) * stream.bitRate / 8);
  StreamToClipInfo(stream, info);
  return 0;
}

int IsDecoderAvailable(uint32_t codec) {
  void* decoder = nullptr;
  if (CompFactory::CreateComponent(mlink::kDecoderType, codec, &decoder) || !decoder) return 0;
  CompFactory::ReleaseComponent(mlink::kDecoderType, codec, decoder);
  return 1;
}

MRESULT QueryDecoderInfo(mlink::Splitter* source, uint32_t codec, mlink::VideoInfo* out) {
  if (!source || !out) return ER_BAD_ARG;
  mlink::DecoderSetup setup{};
  MRESULT rc = source->ops->GetParam(source, mlink::kSplitterVideoSetup, &setup);
  if (rc) return rc;
  mlink::Decoder* decoder = nullptr;
  if ((rc = CompFactory::Create(mlink::kDecoderType, codec, &decoder))) return rc;
  rc = decoder->ops->SetParam(decoder, mlink::kDecoderStreamHeader, &setup);
  if (!rc) rc = decoder->ops->GetParam(decoder, mlink::kDecoderVideoInfo, out);
  CompFactory::ReleaseComponent(mlink::kDecoderType, codec, decoder);
  return rc;
}

namespace {

// A file's size and time of last change; false when it cannot be found.
bool FileStamp(const WCHAR* url, uint64_t* size, uint64_t* written) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(url, &data);
  if (find == INVALID_HANDLE_VALUE || !find) return false;
  FindClose(find);
  *size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  *written = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
  return true;
}

}  // namespace

MRESULT OpenVideoItem(ClipItem* item) { return OpenVideoItem(item, nullptr); }

MRESULT OpenVideoItem(ClipItem* item, LastProbe* last) {
  if (!item || !item->url) return ER_NOT_FOUND;
  EngineClipInfo info;
  // Stamped before it is read: a file changed while it is read is read again next time.
  uint64_t size = 0, written = 0;
  const bool stamped = last && FileStamp(item->url, &size, &written);
  if (stamped && last->url == item->url && last->size == size && last->written == written) {
    info = last->info;
  } else {
    if (ProbeClipInfo(item->url, &info)) return ER_NOT_ALLOWED;
    if (stamped) {
      try {
        *last = LastProbe{item->url, size, written, info};
      } catch (const std::bad_alloc&) {
        last->url.clear();
      }
    }
  }
  item->SetSourceRange(0, info.durationMs);
  item->SetTimelineRange(0, info.durationMs);
  item->duration = info.durationMs;
  uint32_t interval = info.frameRate ? 1000000 / info.frameRate : 0;
  item->frameInterval = interval ? interval : kDefaultFrameInterval;
  static_assert(sizeof info == sizeof item->settings.info);
  std::memcpy(item->settings.info, &info, sizeof info);
  item->settings.width = info.width;
  item->settings.height = info.height;
  return 0;
}

namespace {

// The stream information of a file item (one with a URL that is not itself a media object).
bool ItemStream(const ClipItem* item, StreamInfo* info) {
  if (!item || !item->url || item->kind == kGroupItem) return false;
  return ReadStreamInfo(item->url, info, nullptr) == 0;
}

template <typename Accept>
uint32_t CommonCodec(const CList& list, uint32_t fallback, bool video, Accept accept) {
  uint32_t common = 0;
  CList& track = const_cast<CList&>(list);  // walked, not changed
  for (POSITION p = track.GetHeadPosition(); p;) {
    const ClipItem* item = static_cast<const ClipItem*>(track.GetNextValue(p));
    StreamInfo info;
    if (!ItemStream(item, &info)) continue;
    if (!(video ? info.hasVideo : info.hasAudio)) continue;
    uint32_t code = video ? info.videoCodec : info.audioCodec;
    if (common && code != common) return fallback;
    common = code;
  }
  if (!common) return fallback;
  uint32_t number = 0;
  if (!(video ? MapVideoCodec(&number, &common, 0) : MapAudioCodec(&number, &common, 0)))
    return fallback;
  return accept(number) ? number : fallback;
}

}  // namespace

uint32_t CommonVideoCodec(const MediaObject* media, uint32_t fallback) {
  if (!media) return fallback;
  return CommonCodec(media->main, fallback, true, [](uint32_t n) { return n == 2 || n == 3; });
}

uint32_t CommonSoundCodec(const MediaObject* media, uint32_t fallback) {
  if (!media) return fallback;
  return CommonCodec(media->sounds, fallback, false, [](uint32_t n) { return n == 4 || n == 2; });
}

int SoundConfigsMatch(const MediaObject* media, uint32_t codec) {
  if (!media || codec == 4 || codec == 2) return 1;
  bool first = true;
  StreamInfo reference{};
  CList& sounds = const_cast<CList&>(media->sounds);  // walked, not changed
  for (POSITION p = sounds.GetHeadPosition(); p;) {
    const ClipItem* item = static_cast<const ClipItem*>(sounds.GetNextValue(p));
    StreamInfo info;
    if (!ItemStream(item, &info)) continue;
    if (first) {
      reference = info;
      first = false;
      continue;
    }
    if (info.sampleRate != reference.sampleRate || info.channels != reference.channels ||
        info.bits != reference.bits || info.configLength != reference.configLength ||
        std::memcmp(info.config, reference.config, info.configLength) != 0)
      return 0;
  }
  return 1;
}

namespace {

// Enter the engine, run, leave: what the free entry points share.
template <typename Work>
MRESULT InEngine(Work work) {
  MRESULT rc = CompFactory::Init();
  if (rc) {
    CompFactory::Release();
    return MapEngineResult(rc);
  }
  rc = work();
  CompFactory::Release();
  return MapEngineResult(rc);
}

}  // namespace

MRESULT EngineGetClipInfo(const WCHAR* url, EngineClipInfo* info) {
  if (!url || !info) return ER_BAD_ARG;
  return InEngine([&] { return ProbeClipInfo(url, info); });
}

MRESULT EngineProbeFile(const WCHAR* name, uint32_t* flag) {
  if (!name || !flag) return ER_BAD_ARG;
  return InEngine([&] { return ProbeNeedsConversion(name, flag); });
}
