// Smart rendering of MPEG-4 output: before the render, the clips are analysed for the
// decoder configuration under which the longest total of them can be copied (the reference,
// which the output carries); during it each clip's samples are copied as they are, rewritten
// by the stream converter, or decoded and encoded again. A copied or converted clip that is
// trimmed inside a group of pictures is encoded up to its next key frame.
#include <algorithm>
#include <new>

#include "codecs/m4vconv/m4vconv.h"
#include "engine/clips/rate.h"
#include "engine/media_codes.h"
#include "engine/media_link.h"
#include "engine/render_session.h"
#include "engine/result.h"
#include "player/encoder_component.h"
#include "player/media_writer.h"
#include "player/muxer_component.h"

namespace {

constexpr uint32_t kMpeg4 = MakeTypeCode("m4vs");
constexpr uint32_t kConfigBytes = 256;
constexpr uint32_t kMaxSampleBytes = 8 << 20;

// The mode the converter answers for a clip under a target configuration.
uint32_t ConvMode(const std::vector<uint8_t>& target, const std::vector<uint8_t>& clip) {
  StreamConvRequest request =
      StreamConvMakeRequest(target.data(), uint32_t(target.size()), clip.data(), uint32_t(clip.size()));
  StreamConvPair* pair = nullptr;
  if (StreamConvOpen(&request, &pair) != kConvOk) return kConvModeUnknown;
  StreamConvClose(pair);
  return request.mode;
}

std::vector<uint8_t> Normalised(const std::vector<uint8_t>& config) {
  std::vector<uint8_t> out(kConvConfigSize);
  uint32_t size = 0;
  StreamConvMakeConfig(1, config.data(), uint32_t(config.size()), out.data(), &size);
  out.resize(size);
  return out;
}

struct SplitterHandle {
  Splitter* splitter = nullptr;
  uint32_t type = 0;
  ~SplitterHandle() {
    if (splitter) CompFactory::ReleaseComponent(mlink::kSplitterType, type, splitter);
  }
};

// What a clip's file offers for copying: its configuration and its candidate (none when it
// cannot take part: not MPEG-4 at the output size, its configuration unread, reversible codes
// that the converter cannot rewrite, or no candidate the encoder can write pictures under).
struct FileStream {
  const RenderClip* first = nullptr;
  uint32_t frameRate = 0;
  std::vector<uint8_t> config, candidate;
};

FileStream ReadFileStream(const RenderClip& clip, uint32_t width, uint32_t height) {
  FileStream file;
  file.first = &clip;
  SplitterHandle h;
  h.type = FileTypeFromName(clip.url.data());
  if (CompFactory::Create(mlink::kSplitterType, h.type, &h.splitter) || !h.splitter) {
    h.splitter = nullptr;
    return file;
  }
  Splitter* s = h.splitter;
  VideoInfo video{};
  if (s->ops->Open(s, clip.url.data()) || s->ops->GetVideoInfo(s, &video) || video.codec != kMpeg4 ||
      video.width != width || video.height != height)
    return file;
  std::vector<uint8_t> config(kConfigBytes);
  ConfigBuffer buffer{config.data(), kConfigBytes};
  if (s->ops->GetParam(s, mlink::kSplitterVideoConfig, &buffer) || !buffer.length || buffer.length > kConfigBytes)
    return file;
  config.resize(buffer.length);
  uint32_t flags[3] = {};
  StreamConvGetResilience(config.data(), uint32_t(config.size()), flags);
  if (flags[2]) return file;
  std::vector<uint8_t> candidate = flags[1] || !flags[0] ? Normalised(config) : config;
  if (ConvMode(Normalised(candidate), candidate) != kConvModeCopy) return file;
  file.frameRate = video.frameRate;
  file.config = std::move(config);
  file.candidate = std::move(candidate);
  return file;
}

}  // namespace

void RenderSession::ReportClip(int32_t index, const char* how) {
  SmartClip& plan = smartClips_[size_t(index)];
  if (plan.reported) return;
  plan.reported = true;
  if (observer().clip) observer().clip(observer().context, uint32_t(index), how);
}

// Which clips can be copied, under which configuration. A clip takes part when it is MPEG-4
// at the output size and its configuration reads (a clip played at another speed is copied
// with its samples re-timed, when sped up only as far as the output's frame rate); its candidate is that
// configuration, or the normalised one when its stream is partitioned or has no resync
// markers, and only a candidate the encoder can write pictures under counts (copied and
// encoded pictures then share one configuration). The candidate under which the longest
// total of clips is copied becomes the reference.
MRESULT RenderSession::AnalyseClips() {
  struct Candidate {
    std::vector<uint8_t> config;
    uint32_t duration;
  };
  std::vector<Candidate> candidates;
  try {
    smartClips_.assign(clips_.size(), SmartClip{});
    // A file cut into several clips is read once: its stream is the same for each.
    std::vector<FileStream> files;
    for (size_t i = 0; i < clips_.size(); ++i) {
      const RenderClip& clip = clips_[i];
      auto file =
          std::find_if(files.begin(), files.end(), [&](const FileStream& f) { return f.first->url == clip.url; });
      if (file == files.end()) file = files.insert(files.end(), ReadFileStream(clip, settings_.width, settings_.height));
      if (file->candidate.empty()) continue;
      // Sped up, copied pictures come closer together: never closer than the output's frame
      // rate or the clip's own allow (players take the stream's rate from them).
      if (clip.rate == kRateDouble || clip.rate == kRateQuadruple) {
        const uint32_t faster = ScaleByRateShift(file->frameRate, clip.rate);
        if (!file->frameRate || faster > std::max(settings_.frameRate, file->frameRate)) continue;
      }
      smartClips_[i].config = file->config;
      // A candidate met again would total the same: the first of equals is taken.
      if (std::none_of(candidates.begin(), candidates.end(),
                       [&](const Candidate& c) { return c.config == file->candidate; }))
        candidates.push_back({file->candidate, 0});
    }
    if (candidates.empty()) return 0;
    size_t best = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
      for (size_t i = 0; i < clips_.size(); ++i)
        if (!smartClips_[i].config.empty() && ConvMode(candidates[c].config, smartClips_[i].config) == kConvModeCopy)
          candidates[c].duration += clips_[i].sourceEnd - clips_[i].sourceStart;
      if (candidates[c].duration > candidates[best].duration) best = c;
    }
    reference_ = std::move(candidates[best].config);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  for (size_t i = 0; i < clips_.size(); ++i) {
    SmartClip& plan = smartClips_[i];
    if (plan.config.empty()) continue;
    const uint32_t mode = ConvMode(reference_, plan.config);
    plan.mode = mode == kConvModeCopy ? kSmartCopy : (mode == kConvModeConvert ? kSmartConvert : kSmartTranscode);
    if (!smart_ && plan.mode == kSmartConvert) plan.mode = kSmartTranscode;  // a lone clip is copied or encoded
  }
  smartActive_ = true;
  return 0;
}

// The output carries the reference, and the encoder writes its VOPs with the reference's
// time-increment width.
MRESULT RenderSession::StartSmartOutput() {
  uint32_t resolution = 0;
  if (StreamConvGetTimeResolution(reference_.data(), uint32_t(reference_.size()), &resolution) != 1) return 1;
  const MuxerByteBlock block{reference_.data(), uint32_t(reference_.size())};
  if (MRESULT rc = writer_->ops->SetParam(writer_, MUXR_PARAM_VIDEO_CONFIG, &block)) return rc;
  return writer_->ops->SetParam(writer_, ENC_PARAM_TIME_RESOLUTION, &resolution);
}

void RenderSession::CloseSmartSource(SmartSource* source) {
  if (source->splitter) CompFactory::ReleaseComponent(mlink::kSplitterType, source->type, source->splitter);
  StreamConvClose(source->converter);
  *source = SmartSource{};
}

void RenderSession::ReleaseSmartClip() {
  convertAhead_.Stop();  // the workers let go of the splitters first
  CloseSmartSource(&smartNow_);
  CloseSmartSource(&smartNext_);
  smartNextQueued_ = smartNextSought_ = false;
}

// Opens the clip's splitter at the first key frame from its trim on; the stretch before it
// is encoded (copyFrom marks where copying takes over).
MRESULT RenderSession::OpenSmartSource(int32_t index, SmartSource* source) {
  const RenderClip& clip = clips_[size_t(index)];
  SmartClip& plan = smartClips_[size_t(index)];
  source->type = FileTypeFromName(clip.url.data());
  if (CompFactory::Create(mlink::kSplitterType, source->type, &source->splitter) || !source->splitter) {
    source->splitter = nullptr;
    return ER_NO_MEMORY;
  }
  source->clip = index;
  Splitter* s = source->splitter;
  if (MRESULT rc = s->ops->Open(s, clip.url.data())) return rc;
  uint32_t largest = 0;
  s->ops->ReadVideoFrame(s, nullptr, 0, &largest, nullptr, nullptr, nullptr);
  if (!largest || largest > kMaxSampleBytes) largest = uint32_t(picture_.size()) + 65536;
  // Rebuilt macroblocks may take more room than the clip's: smartOut_ is the chain's sample buffer.
  if (!smartIn_.Reserve(largest) || !smartOut_.Reserve(std::max<size_t>(2 * size_t(largest), picture_.size()) + 1024))
    return ER_NO_MEMORY;
  uint32_t key = clip.sourceStart;
  if (s->ops->SeekVideo(s, 1, &key)) key = 0;
  if (key < clip.sourceStart) {
    // The next key frame from the trim on.
    key = clip.sourceEnd;
    for (;;) {
      uint32_t bytes = 0, time = 0, duration = 0, sync = 0;
      if (s->ops->ReadVideoFrame(s, smartIn_.data(), uint32_t(smartIn_.size()), &bytes, &time, &duration, &sync) ||
          time >= clip.sourceEnd)
        break;
      if (sync && time >= clip.sourceStart) {
        key = time;
        break;
      }
    }
    uint32_t at = key;
    if (key < clip.sourceEnd && (s->ops->SeekVideo(s, 1, &at) || at != key)) key = clip.sourceEnd;
  }
  plan.copyFrom = clip.timelineStart + ScaleByRateShiftEx(key - clip.sourceStart, clip.rate);
  source->request = StreamConvMakeRequest(reference_.data(), uint32_t(reference_.size()), plan.config.data(),
                                          uint32_t(plan.config.size()));
  if (plan.mode == kSmartConvert) {
    StreamConvRequest request = source->request;
    if (StreamConvOpen(&request, &source->converter) != kConvOk) return ER_NO_MEMORY;
    if (request.mode != kConvModeConvert) return 1;
  }
  source->stretch = SmartStretch{s, source->converter, clip.sourceStart, clip.sourceEnd, uint32_t(smartIn_.size()),
                                 uint32_t(smartOut_.size())};
  // A clip without a key frame after its trim is encoded whole.
  source->copies = key < clip.sourceEnd;
  plan.how = !source->copies ? "transcode" : (plan.mode == kSmartCopy ? "copy" : "convert");
  return 0;
}

MRESULT RenderSession::OpenSmartClip(int32_t index) {
  if (convertAhead_.Running() && (smartNextQueued_ ? smartNext_.clip : FollowingClip()) == index) {
    // The running clip's samples left are passed over (none written, as when it is stopped)
    // up to its end, and the workers go on into this one.
    SmartSample::Kind left = SmartSample::kWrite;
    while (left != SmartSample::kEnd && left != SmartSample::kFull) left = convertAhead_.Next().kind;
    if (left == SmartSample::kEnd) FollowSmartClip();
    if (left == SmartSample::kEnd && smartNextQueued_) {
      TakeQueuedClip();
      return 0;
    }
  }
  // The clip opened ahead is taken as it is, unless the workers have read from it.
  SmartSource opened;
  if (smartNext_.clip == index && !smartNextQueued_) std::swap(opened, smartNext_);
  ReleaseSmartClip();
  if (opened.clip == index) {
    smartNow_ = opened;
  } else if (MRESULT rc = OpenSmartSource(index, &smartNow_)) {
    return rc;
  }
  // A converted stretch is converted ahead on a worker; with more cores, on more of them and on
  // this thread while it waits (one core each); without a worker, sample by sample here.
  if (smartNow_.converter && smartNow_.copies) {
    const uint32_t cores = ConvertAhead::Cores();
    convertAhead_.Start(smartNow_.stretch, &smartNow_.request, cores > 1 ? cores - 1 : 1, cores > 1,
                        FollowingClip() >= 0);
  }
  return 0;
}

// The workers read on into the queued clip: the running one's splitter and converter are free.
void RenderSession::TakeQueuedClip() {
  CloseSmartSource(&smartNow_);
  std::swap(smartNow_, smartNext_);
  smartNextQueued_ = smartNextSought_ = false;
}

int32_t RenderSession::FollowingClip() const {
  const int32_t next = ClipAt(clips_[size_t(smartNow_.clip)].timelineEnd);
  return next >= 0 && next != smartNow_.clip && smartClips_[size_t(next)].mode == kSmartConvert ? next : -1;
}

// Once the workers have read the running clip to its end, the next one is opened in its
// splitter's place (in the memory that frees: fresh pages would fault in one by one) and they
// read on into it, rather than wait for the render to catch up and be made anew.
bool RenderSession::FollowSmartClip() {
  if (smartNextQueued_ || !convertAhead_.Running()) return false;
  if (smartNext_.clip < 0) {
    if (smartNextSought_ || !convertAhead_.ReadToItsEnd()) return false;
    smartNextSought_ = true;
    const int32_t next = FollowingClip();
    if (next < 0) return false;
    CompFactory::ReleaseComponent(mlink::kSplitterType, smartNow_.type, smartNow_.splitter);
    smartNow_.splitter = smartNow_.stretch.splitter = nullptr;
    // Should it fail, opening it again at its turn meets the failure.
    if (OpenSmartSource(next, &smartNext_)) {
      CloseSmartSource(&smartNext_);
      return true;
    }
  }
  // Again at the next step when a converter was still short of the running clip.
  if (!smartNext_.copies || !convertAhead_.Then(smartNext_.stretch, smartNext_.request)) return false;
  // The workers close both converters.
  smartNow_.converter = smartNext_.converter = nullptr;
  smartNextQueued_ = true;
  return true;
}

bool RenderSession::WorkWhileIdle() { return FollowSmartClip() || convertAhead_.WorkWhileIdle(); }

// One copied or converted sample, written with its own time and duration: no sample of
// such a stretch is ever dropped, whatever the output's frame rate.
MRESULT RenderSession::SmartSampleStep(int32_t index) {
  const RenderClip& clip = clips_[size_t(index)];
  FollowSmartClip();
  const SmartSample sample =
      convertAhead_.Running() ? convertAhead_.Next() : ReadSmartSample(smartNow_.stretch, smartIn_, smartOut_);
  switch (sample.kind) {
    case SmartSample::kEnd:
      videoTime_ = std::max(videoTime_, clip.timelineEnd);
      FollowSmartClip();
      if (smartNextQueued_) {
        TakeQueuedClip();
      } else {
        ReleaseSmartClip();
      }
      return 0;
    case SmartSample::kPass:
      return 0;
    case SmartSample::kFull:
      failure_ = sample.failure;
      return sample.failure;
    case SmartSample::kWrite:
      break;
  }
  // Played at another speed, the samples keep their pictures and take the output's times;
  // times that the scaling would merge are kept apart.
  int64_t mapped = int64_t(clip.timelineStart) + ScaleByRateShiftEx(sample.time - clip.sourceStart, clip.rate);
  if (mapped <= smartLastTime_) mapped = smartLastTime_ + 1;
  const uint32_t outTime = uint32_t(mapped);
  const uint32_t duration = ScaleByRateShiftEx(sample.duration, clip.rate);
  const MipsVideoSample written{sample.data, sample.size, sample.sync, outTime};
  if (MRESULT rc = WriterResult(writer_->ops->SetParam(writer_, MIPS_PARAM_VIDEO_SAMPLE, &written))) return rc;
  ++frameIndex_;
  smartLastTime_ = outTime;
  keyFrameWanted_ = true;
  encodedClip_ = -1;
  videoTime_ = std::max(videoTime_, outTime + std::max<uint32_t>(duration, 1));
  return 0;
}

// One encoded picture at time t. Pictures of a run of encoding follow the output frame rate
// from the run's start; a run never reaches into the next clip or the clip's copied part.
MRESULT RenderSession::EncodePictureAt(int32_t index, uint32_t t) {
  const RenderClip& clip = clips_[size_t(index)];
  if (index != video_.clip)
    if (MRESULT rc = OpenVideoClip(index)) return rc;
  if (index != encodedClip_) {
    encodedClip_ = index;
    encodeBase_ = t;
    encodedInRun_ = 0;
  }
  if (MRESULT rc = PictureAt(clip, t)) return rc;
  if (keyFrameWanted_) {
    // The encoder's last picture is not what a decoder holds after copied samples.
    const uint32_t one = 1;
    writer_->ops->SetParam(writer_, ENC_PARAM_KEY_FRAME, &one);
    keyFrameWanted_ = false;
  }
  if (MRESULT rc = WriterResult(writer_->ops->WriteVideo(writer_, picture_.data(), uint32_t(picture_.size()), t)))
    return rc;
  ++frameIndex_;
  ++encodedInRun_;
  uint32_t next = encodeBase_ + uint32_t(encodedInRun_ * 1000 / settings_.frameRate);
  const SmartClip& plan = smartClips_[size_t(index)];
  uint32_t limit = clip.timelineEnd;
  if (plan.mode != kSmartTranscode && plan.copyFrom > t) limit = std::min(limit, plan.copyFrom);
  videoTime_ = std::max(t + 1, std::min(next, limit));
  return 0;
}

MRESULT RenderSession::SmartVideoStep() {
  const uint32_t t = videoTime_;
  if (t >= settings_.durationMs) return 1;
  const int32_t index = ClipAt(t);
  if (index < 0) return 1;
  SmartClip& plan = smartClips_[size_t(index)];
  if (plan.mode == kSmartTranscode) {
    ReportClip(index, "transcode");
  } else {
    if (smartNow_.clip != index)
      if (MRESULT rc = OpenSmartClip(index)) return rc;
    if (plan.how) ReportClip(index, plan.how);
    if (t >= plan.copyFrom) {
      if (MRESULT rc = SmartSampleStep(index)) return rc;
      if (videoTime_ >= settings_.durationMs) videoDone_ = true;
      return 0;
    }
  }
  if (MRESULT rc = EncodePictureAt(index, t)) return rc;
  if (videoTime_ >= settings_.durationMs) videoDone_ = true;
  return 0;
}
