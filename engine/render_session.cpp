#include "engine/render_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <cstdio>
#include <cstdlib>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
#include "engine/media_link.h"
#include "engine/result.h"
#include "engine/text_track_source.h"
#include "frameproc/picture_ops.h"
#include "platform/pages.h"
#include "player/muxer_component.h"

namespace {

RenderObserver g_observer{};

constexpr uint32_t kMops = MakeTypeCode("mops");
constexpr uint32_t kMips = MakeTypeCode("mips");
constexpr uint32_t kMpeg4 = MakeTypeCode("m4vs");
constexpr uint32_t kH263 = MakeTypeCode("263 ");
constexpr uint32_t kAudioPieceSamples = 4096;
constexpr uint32_t kMaxAudioBlock = 1 << 20;

MediaSource* OpenSource(const WCHAR* url, MRESULT* result) {
  MediaSource* source = nullptr;
  MRESULT rc = CompFactory::Create(kMops, kMops, &source);
  if (!rc && !source) rc = ER_NO_MEMORY;
  if (!rc && (rc = source->ops->Open(source, url))) {
    CompFactory::ReleaseComponent(kMops, kMops, source);
    source = nullptr;
  }
  *result = rc;
  return rc ? nullptr : source;
}

void ReleaseSource(MediaSource* source) {
  if (source) CompFactory::ReleaseComponent(kMops, kMops, source);
}

size_t Yuv420Bytes(uint32_t w, uint32_t h) {
  return size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
}

// The largest size of the frame's aspect inside the output, in even sizes.
void FitFrameSize(uint32_t frameW, uint32_t frameH, uint32_t outW, uint32_t outH, uint32_t* w,
                  uint32_t* h) {
  if (uint64_t(frameW) * outH >= uint64_t(frameH) * outW) {
    *w = outW;
    *h = uint32_t(std::max<uint64_t>(2, uint64_t(frameH) * outW / frameW) & ~uint64_t(1));
  } else {
    *h = outH;
    *w = uint32_t(std::max<uint64_t>(2, uint64_t(frameW) * outH / frameH) & ~uint64_t(1));
  }
  *w = std::min(*w, outW);
  *h = std::min(*h, outH);
}

}  // namespace

const RenderObserver& RenderSession::observer() { return g_observer; }

void SetRenderObserver(const RenderObserver* observer) {
  g_observer = observer ? *observer : RenderObserver{};
}

RenderSession::~RenderSession() {
  Close(0);
  if (storyboard_) MediaObjectRelease(storyboard_);
  if (textBoard_) MediaObjectRelease(textBoard_);
}

MRESULT RenderSession::SetSource(MediaObject* clipList) {
  if (!clipList) return ER_BAD_ARG;
  std::vector<RenderClip> clips;
  std::vector<bool> sounds;
  // Something only the clip processor makes: sound files over the movie, or (below) pictures.
  bool drawn = ElementCount(clipList, kSoundItem) != 0;
  const uint32_t count = ElementCount(clipList, kGroupItem);
  uint32_t time = 0;
  try {
    for (uint32_t i = 0; i < count; ++i) {
      ClipItem* group = ElementAt(clipList, kGroupItem, int32_t(i));
      ClipItem* record = group ? GroupClipRecord(group) : nullptr;
      if (!record || !record->url || (record->kind != kVideoItem && record->kind != kPictureItem))
        return ER_UNSUPPORTED;
      // Sounds of the clip's own over parts of it are mixed in by the processor too.
      if (record->kind == kPictureItem || record->attached || record->colourEffect ||
          record->GetEffectCount() || record->GetTextCount())
        drawn = true;
      if (record->kind != kVideoItem) continue;
      RenderClip clip;
      const size_t length = std::char_traits<char16_t>::length(record->url);
      clip.url.assign(record->url, record->url + length + 1);
      clip.sourceStart = record->sourceStart;
      clip.sourceEnd = std::max(record->sourceEnd, record->sourceStart);
      clip.rate = IsRateCode(record->rate) ? record->rate : kRateNormal;
      clip.timelineStart = time;
      time += ScaleByRateShiftEx(clip.sourceEnd - clip.sourceStart, clip.rate);
      clip.timelineEnd = time;
      MediaObject* own = AsGroupItem(group)->media;
      clip.withSound = clip.rate == kRateNormal && !(own && IsTrackOff(own, kSoundItem));
      sounds.push_back(clip.withSound);
      if (clip.timelineEnd > clip.timelineStart) clips.push_back(std::move(clip));
    }
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  if (!drawn && clips.empty() && !HasTextItems(clipList)) return 2;
  // Its text items, wherever they lie, are read from a laid-out copy at Prepare.
  MediaObjectAddUse(clipList);
  if (textBoard_) MediaObjectRelease(textBoard_);
  textBoard_ = clipList;
  // Kept also when nothing is drawn: clips whose sounds differ need the processor's mixing.
  MediaObjectAddUse(clipList);
  if (storyboard_) MediaObjectRelease(storyboard_);
  storyboard_ = clipList;
  drawn_ = drawn;
  clipSound_ = std::move(sounds);
  // The clips' places on the output come from the processor's timeline at Prepare.
  if (drawn) clips_.clear();
  else clips_ = std::move(clips);
  return 0;
}

MRESULT RenderSession::SetOutputPath(const WCHAR* path) {
  if (!path || !*path) return 2;
  const size_t length = std::char_traits<char16_t>::length(path);
  try {
    outputPath_.assign(path, path + length + 1);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  return 0;
}

MRESULT RenderSession::Notify(uint32_t event, uint32_t value) {
  // A render ended by the size limit says so to the callback.
  if (event == kRenderFinished && !value && sizeLimitHit_) value = kRenderSizeLimit;
  if (event == kRenderFinished) Close(0);
  if (!callback_) return 0;
  record_[0] = event;
  record_[1] = GetPosition();
  record_[2] = settings_.durationMs;
  record_[3] = value;
  return callback_(record_, user_);
}

uint32_t RenderSession::IsSizeLimitReached() {
  if (sizeLimitHit_) return 1;
  if (copyMode_) {
    uint32_t size = 0;
    if (!SizeOfCopy(&size)) return 1;
    return settings_.sizeLimit && size >= settings_.sizeLimit;
  }
  if (!writer_) return 1;
  if (!settings_.sizeLimit) return 0;
  uint32_t size = 0;
  if (writer_->ops->GetFileSize(writer_, &size)) return 1;
  return size >= settings_.sizeLimit;
}

uint32_t RenderSession::IsFinished() {
  return (videoDone_ && audioDone_ && textDone_) || sizeLimitHit_ || failure_;
}

uint32_t RenderSession::GetPosition() const {
  if (!videoDone_) return videoTime_;
  if (!audioDone_ && sampleRate_) return uint32_t(samplesWritten_ * 1000 / sampleRate_);
  if (!textDone_) return textPos_;
  return settings_.durationMs;
}

MRESULT RenderSession::MakeTextSource(TextTrackSource** source, bool* owned) {
  *source = nullptr;
  *owned = false;
  if (processor_) {
    TextTrackSource* made = nullptr;
    const uint32_t rc = processor_->GetParam(kProcParamTextSource, &made);
    if (rc == kProcOutOfMemory) return ER_NO_MEMORY;
    if (!rc) *source = made;
    return 0;
  }
  if (!textBoard_) return 0;
  const MRESULT rc = NewStoryboardTextSource(textBoard_, settings_.width, settings_.height, source);
  if (rc == ER_NO_MEMORY) return rc;
  *owned = !rc;
  if (rc) *source = nullptr;
  return 0;
}

int32_t RenderSession::ClipAt(uint32_t timeMs) const {
  for (size_t i = 0; i < clips_.size(); ++i)
    if (clips_[i].timelineStart <= timeMs && timeMs < clips_[i].timelineEnd) return int32_t(i);
  return -1;
}

MRESULT RenderSession::Prepare() {
  if (!settings_.container) return 2;
  if (storyboard_ && drawn_ && !processor_ && settings_.videoCodec)
    if (MRESULT rc = PrepareProcessor()) return rc;
  // A storyboard of text items alone makes a movie of its subtitle track.
  const bool textOnly = clips_.empty() && !processor_ && HasTextItems(textBoard_);
  if ((clips_.empty() && !processor_ && !textOnly) || !settings_.container) return 2;
  if (settings_.videoCodec != kMpeg4 && settings_.videoCodec != kH263) settings_.videoCodec = 0;
  if (settings_.audioCodec && settings_.audioCodec != MakeTypeCode("aac "))
    return ER_UNSUPPORTED;
  if (!settings_.videoCodec && !settings_.audioCodec) return 2;
  if (settings_.videoCodec && (!settings_.width || !settings_.height || !settings_.frameRate))
    return 2;
  ReleaseText();
  if (MRESULT rc = MakeTextSource(&textSource_, &ownTextSource_)) return rc;
  if (textOnly) {
    settings_.videoCodec = settings_.audioCodec = 0;
    TextTrackInfo info{};
    if (!textSource_ || textSource_->ops->GetTextInfo(textSource_, &info) || !info.durationMs) {
      ReleaseText();
      return 2;
    }
    settings_.durationMs = info.durationMs;
  } else {
    settings_.durationMs = processor_ ? processor_->DurationMs() : clips_.back().timelineEnd;
  }

  // Every clip must open; the first with sound sets the output's sound format. Clips whose
  // sounds differ are left to the clip processor, which converts them; with the processor
  // all the sound is its own.
  // A file cut into several clips is opened once: what it tells is the same for each.
  struct FileFacts {
    const RenderClip* first;
    MRESULT rc;
    ClipInfo info;
    MRESULT audioRc;
    AudioInfo audio;
  };
  std::vector<FileFacts> files;
  bool anySound = false, soundsDiffer = false;
  for (RenderClip& clip : clips_) {
    auto known = std::find_if(files.begin(), files.end(),
                              [&](const FileFacts& f) { return f.first->url == clip.url; });
    if (known == files.end()) {
      MRESULT rc = 0;
      MediaSource* source = OpenSource(clip.url.data(), &rc);
      if (!source) return rc;
      FileFacts facts{&clip, 0, {}, 1, {}};
      facts.rc = source->ops->GetClipInfo(source, &facts.info);
      if (!facts.rc && facts.info.hasAudio) facts.audioRc = source->ops->GetAudioInfo(source, &facts.audio);
      ReleaseSource(source);
      try {
        known = files.insert(files.end(), facts);
      } catch (const std::bad_alloc&) {
        return ER_NO_MEMORY;
      }
    }
    MRESULT rc = known->rc;
    const ClipInfo& info = known->info;
    const AudioInfo& audio = known->audio;
    if (!rc && settings_.videoCodec && !info.hasVideo) rc = ER_UNSUPPORTED;
    if (!rc && !processor_ && clip.withSound && settings_.audioCodec && info.hasAudio && !known->audioRc &&
        audio.sampleRate && audio.channels) {
      if (!anySound) {
        sampleRate_ = audio.sampleRate;
        channels_ = std::min<uint32_t>(audio.channels, 2);
        anySound = true;
      } else if (audio.sampleRate != sampleRate_ || std::min<uint32_t>(audio.channels, 2) != channels_) {
        soundsDiffer = true;
      }
    } else {
      clip.withSound = false;
    }
    if (rc) return rc;
  }
  if (soundsDiffer && !processor_) {
    if (!storyboard_ || !settings_.videoCodec) return ER_UNSUPPORTED;
    if (MRESULT rc = PrepareProcessor()) return rc;
    settings_.durationMs = processor_->DurationMs();
  }
  if (processor_) {
    AudioInfo audio{};
    processor_->GetAudioInfo(&audio);
    anySound = settings_.audioCodec && processor_->HasAudio() && audio.sampleRate;
    sampleRate_ = audio.sampleRate;
    channels_ = audio.channels;
  }
  if (!anySound) settings_.audioCodec = 0;
  if (!settings_.videoCodec && !settings_.audioCodec && !textOnly) return 2;

  try {
    if (settings_.videoCodec) {
      // Fresh memory has its pages mapped in one call before it is cleared: page by page, the
      // faults cost more than the rest of the preparation, ahead of the first sample.
      const size_t bytes = Yuv420Bytes(settings_.width, settings_.height);
      if (picture_.capacity() < bytes) {
        picture_.reserve(bytes);
        platform::MapPagesNow(picture_.data(), bytes);
      }
      picture_.assign(bytes, 0);
    }
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }

  // A lone clip in the output's codec and size is copied sample for sample.
  if (!processor_ && !textOnly && CanCopy()) {
    copyMode_ = true;
    if (MRESULT rc = PrepareCopy()) return rc;
    MuxerSideChannel* side = nullptr;
    if (muxer_->ops->GetParam(muxer_, MUXR_PARAM_SIDE_CHANNEL, &side)) side = nullptr;
    return PrepareText(side);
  }

  // Without smart rendering a lone clip is still copied from its first key frame on.
  if (!processor_ && (smart_ || clips_.size() == 1) && settings_.videoCodec == kMpeg4)
    if (MRESULT failed = AnalyseClips()) return failed;

  MRESULT rc = CompFactory::Create(kMips, kMips, &writer_);
  if (!rc && !writer_) rc = ER_NO_MEMORY;
  if (rc) return rc;
  if ((rc = writer_->ops->Open(writer_, outputPath_.empty() ? nullptr : outputPath_.data())))
    return rc;
  fileOpen_ = true;
  ClipInfo file{settings_.container, settings_.durationMs, settings_.width, settings_.height,
                settings_.extra, 0, settings_.audioCodec != 0, settings_.videoCodec != 0, 0};
  if ((rc = writer_->ops->SetClipInfo(writer_, &file))) return rc;
  if (settings_.sizeLimit &&
      (rc = writer_->ops->SetParam(writer_, MIPS_PARAM_SIZE_LIMIT, &settings_.sizeLimit)))
    return rc;
  if (settings_.videoCodec) {
    VideoInfo video{settings_.videoCodec, settings_.durationMs, settings_.width,
                    settings_.height, settings_.frameRate, videoBitRate_, 0};
    if ((rc = writer_->ops->SetVideoInfo(writer_, &video))) return rc;
    if (smartActive_ && (rc = StartSmartOutput())) return rc;
  }
  if (settings_.audioCodec) {
    AudioInfo audio{settings_.audioCodec, settings_.durationMs, channels_, 16, 0, sampleRate_,
                    audioBitRate_, 0};
    if ((rc = writer_->ops->SetAudioInfo(writer_, &audio))) return rc;
  }
  {
    MuxerSideChannel* side = nullptr;
    if (writer_->ops->GetParam(writer_, MUXR_PARAM_SIDE_CHANNEL, &side)) side = nullptr;
    if ((rc = PrepareText(side))) return rc;
  }
  videoDone_ = settings_.videoCodec == 0;
  audioDone_ = settings_.audioCodec == 0;
  frameIndex_ = 0;
  videoTime_ = 0;
  samplesWritten_ = 0;
  // A converted first clip is opened now: its workers convert while the driver waits for the
  // first slice. Should the opening fail, the first slice opens it again and meets the failure.
  if (smartActive_ && settings_.videoCodec) {
    const int32_t first = ClipAt(0);
    if (first >= 0 && smartClips_[size_t(first)].mode == kSmartConvert && OpenSmartClip(first))
      ReleaseSmartClip();
  }
  return 0;
}

MRESULT RenderSession::FinishFile() {
  if (copyMode_ && muxer_ && fileOpen_) {
    fileOpen_ = false;
    const MRESULT marked = MarkCopiedSoundStart();
    const MRESULT closed = muxer_->ops->Close(muxer_);
    return closed ? closed : marked;
  }
  if (!writer_ || !fileOpen_) return 0;
  // A track the render was prepared with that got no sample leaves a movie without it.
  const bool empty = (settings_.videoCodec && !frameIndex_) || (settings_.audioCodec && !samplesWritten_);
  fileOpen_ = false;
  const uint32_t rc = writer_->ops->Close(writer_);
  if (rc) return rc;
  return empty && !sizeLimitHit_ ? MRESULT(ER_NOT_FOUND) : 0;
}

void RenderSession::CloseTrack(Track* track) {
  ReleaseSource(track->source);
  track->source = nullptr;
  track->clip = -1;
}

MRESULT RenderSession::Close(uint32_t deleteFile) {
  ReleaseProcessor();
  CloseTrack(&video_);
  CloseTrack(&audio_);
  ReleaseSmartClip();
  if (muxer_) {
    if (fileOpen_) muxer_->ops->Close(muxer_);
    if (fileOpen_ && !frameIndex_) deleteFile = 1;
    fileOpen_ = false;
  }
  ReleaseCopy();
  ReleaseText();
  if (writer_) {
    if (fileOpen_) writer_->ops->Close(writer_);
    // A movie stopped before its first sample holds nothing a player could read.
    if (fileOpen_ && !frameIndex_ && !samplesWritten_ && !textSamples_) deleteFile = 1;
    CompFactory::ReleaseComponent(kMips, kMips, writer_);
    writer_ = nullptr;
    fileOpen_ = false;
  }
  videoDone_ = audioDone_ = textDone_ = true;
  if (deleteFile && !outputPath_.empty()) DeleteFileW(outputPath_.data());
  return 0;
}

MRESULT RenderSession::WriterResult(uint32_t rc) {
  if (rc == MIPS_SIZE_LIMIT) {
    sizeLimitHit_ = true;
    return 0;
  }
  if (rc) failure_ = rc;
  return rc;
}

MRESULT RenderSession::Step() {
  if (failure_) return failure_;
  if (!audioDone_ && !copyMode_) {
    const uint32_t until = videoDone_ ? settings_.durationMs : videoTime_;
    if (AudioUpTo(until)) audioDone_ = true;
    // Compared in samples: the time of the samples written rounds down below the duration.
    if (videoDone_ && samplesWritten_ >= uint64_t(settings_.durationMs) * sampleRate_ / 1000)
      audioDone_ = true;
  }
  if (copyMode_) {
    if (MRESULT rc = CopyStep()) failure_ = failure_ ? failure_ : rc;
    uint32_t size = 0;
    if (settings_.sizeLimit && SizeOfCopy(&size) && size >= settings_.sizeLimit) sizeLimitHit_ = true;
  } else if (!videoDone_ && (smartActive_ ? SmartVideoStep() : VideoStep())) {
    videoDone_ = true;
  }
  if (!textDone_ && !failure_) {
    const auto start = std::chrono::steady_clock::now();
    TextStep();
    textMicros_ += uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
  }
  if (g_observer.progress) g_observer.progress(g_observer.context, GetPosition(), settings_.durationMs);
  // The last step finishes the file, so that a failing finish ends the render with its code.
  if (!failure_ && IsFinished()) failure_ = FinishFile();
  // A failed write ends the render with its code: the file cannot be finished.
  return failure_ ? MapEngineResult(failure_) : 0;
}

// ---- Pictures ----

MRESULT RenderSession::OpenVideoClip(int32_t index) {
  CloseTrack(&video_);
  haveFrame_ = sourceEnded_ = false;
  MRESULT rc = 0;
  MediaSource* source = OpenSource(clips_[size_t(index)].url.data(), &rc);
  if (!source) return rc;
  video_.source = source;
  video_.clip = index;
  uint32_t frame[5] = {};
  if ((rc = source->ops->GetParam(source, MOPS_PARAM_FRAME_FORMAT, frame))) return rc;
  if (!frame[0] || !frame[1] || frame[0] > 4096 || frame[1] > 4096) return ER_UNSUPPORTED;
  decodedW_ = frame[0];
  decodedH_ = frame[1];
  try {
    decoded_.assign(std::max<size_t>(frame[2], Yuv420Bytes(decodedW_, decodedH_)), 0);
    next_.assign(decoded_.size(), 0);
    // Only a clip of another size is scaled; copied and converted clips never need the room.
    if ((decodedW_ != settings_.width || decodedH_ != settings_.height) && scaled_.size() != picture_.size())
      scaled_.assign(picture_.size(), 0);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  const uint32_t start = clips_[size_t(index)].sourceStart;
  if (start && source->ops->IsSeekable(source)) {
    uint32_t at = start;
    // A failed seek reads from the start and skips up to the time instead.
    if (source->ops->SeekVideo(source, &at, 0)) source->ops->Reset(source);
  }
  if (g_observer.clip && !smartActive_) g_observer.clip(g_observer.context, uint32_t(index), "transcode");
  return 0;
}

MRESULT RenderSession::PictureAt(const RenderClip& clip, uint32_t t) {
  const uint32_t s =
      clip.sourceStart + ScaleByRateShift(t - clip.timelineStart, clip.rate);
  MediaSource* source = video_.source;
  while (!sourceEnded_ &&
         (!haveFrame_ || uint64_t(frameTime_) + std::max<uint32_t>(frameDuration_, 1) <= s)) {
    SourcePicture record{};
    uint32_t time = 0, duration = 0;
    const uint32_t rc = source->ops->ReadVideoFrame(source, next_.data(), uint32_t(next_.size()),
                                                    &record, &time, &duration);
    if (rc == MOPS_TRY_AGAIN) continue;
    if (rc) {
      sourceEnded_ = true;
      break;
    }
    if (record.format != 1 || record.width != decodedW_ || record.height != decodedH_) continue;
    decoded_.swap(next_);
    haveFrame_ = true;
    frameTime_ = time;
    frameDuration_ = duration;
  }
  if (!haveFrame_) {
    // Nothing decodable yet: black.
    const size_t luma = size_t(settings_.width) * settings_.height;
    std::memset(picture_.data(), 16, luma);
    std::memset(picture_.data() + luma, 128, picture_.size() - luma);
    return 0;
  }
  FitDecoded();
  return 0;
}

void RenderSession::FitDecoded() {
  const uint32_t outW = settings_.width, outH = settings_.height;
  if (decodedW_ == outW && decodedH_ == outH) {
    std::memcpy(picture_.data(), decoded_.data(), picture_.size());
    return;
  }
  const bool larger = decodedW_ > outW || decodedH_ > outH;
  if (!larger && !upscale_) {
    frameproc::CenterImageYUV420(picture_.data(), outW, outH, decoded_.data(), decodedW_, decodedH_);
    return;
  }
  uint32_t w = 0, h = 0;
  FitFrameSize(decodedW_, decodedH_, outW, outH, &w, &h);
  frameproc::ResizeYuv420(scaled_.data(), w, h, decoded_.data(), decodedW_, decodedH_);
  frameproc::CenterImageYUV420(picture_.data(), outW, outH, scaled_.data(), w, h);
}

MRESULT RenderSession::VideoStep() {
  if (processor_) return ProcessorStep();
  const uint32_t t = uint32_t(frameIndex_ * 1000 / settings_.frameRate);
  if (t >= settings_.durationMs) return 1;
  const int32_t index = ClipAt(t);
  if (index < 0) return 1;
  if (index != video_.clip)
    if (MRESULT rc = OpenVideoClip(index)) return rc;
  if (MRESULT rc = PictureAt(clips_[size_t(index)], t)) return rc;
  return WritePicture(t);
}

MRESULT RenderSession::WritePicture(uint32_t t) {
  if (MRESULT rc = WriterResult(writer_->ops->WriteVideo(writer_, picture_.data(),
                                                         uint32_t(picture_.size()), t)))
    return rc;
  ++frameIndex_;
  videoTime_ = uint32_t(std::min<uint64_t>(frameIndex_ * 1000 / settings_.frameRate,
                                           settings_.durationMs));
  if (videoTime_ >= settings_.durationMs) videoDone_ = true;
  return 0;
}

// ---- Sound ----

MRESULT RenderSession::OpenAudioClip(int32_t index) {
  CloseTrack(&audio_);
  pending_.clear();
  audioSourceEnded_ = false;
  dropSamples_ = 0;
  audio_.clip = index;
  const RenderClip& clip = clips_[size_t(index)];
  if (!clip.withSound) return 0;
  MRESULT rc = 0;
  MediaSource* source = OpenSource(clip.url.data(), &rc);
  if (!source) {
    audioSourceEnded_ = true;  // silence stands in
    return 0;
  }
  audio_.source = source;
  uint32_t block = 0;
  source->ops->GetParam(source, MOPS_PARAM_AUDIO_BLOCK, &block);
  try {
    // The decoder's largest output; "unknown" (all ones) or nonsense gets a room that holds
    // any sound block the decoders make.
    audioBlock_.assign(block && block <= kMaxAudioBlock ? std::max<uint32_t>(block, 65536) : 65536, 0);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  firstBlock_ = true;
  if (clip.sourceStart && source->ops->IsSeekable(source)) {
    uint32_t at = clip.sourceStart;
    if (source->ops->SeekAudio(source, &at, 0)) source->ops->Reset(source);
  }
  return 0;
}

// Reads one block of the clip's PCM into pending_, dropping what lies before its start.
bool RenderSession::ReadAudioBlock() {
  MediaSource* source = audio_.source;
  if (!source || audioSourceEnded_) return false;
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint32_t bytes = 0, time = 0, duration = 0;
    const uint32_t rc = source->ops->ReadAudioFrame(source, audioBlock_.data(),
                                                    uint32_t(audioBlock_.size()), &bytes, &time,
                                                    &duration);
    if (rc == MOPS_TRY_AGAIN) continue;
    if (rc) break;
    bytes = std::min<uint32_t>(bytes, uint32_t(audioBlock_.size()));
    const size_t frameBytes = size_t(channels_) * 2;
    size_t skip = 0;
    const uint32_t start = clips_[size_t(audio_.clip)].sourceStart;
    if (firstBlock_ || time < start) {
      if (time < start) skip = size_t(uint64_t(start - time) * sampleRate_ / 1000) * frameBytes;
      firstBlock_ = false;
    }
    if (skip >= bytes) continue;
    const int16_t* pcm = reinterpret_cast<const int16_t*>(audioBlock_.data() + skip);
    pending_.insert(pending_.end(), pcm, pcm + (bytes - skip) / 2);
    return true;
  }
  audioSourceEnded_ = true;
  return false;
}

MRESULT RenderSession::AudioUpTo(uint32_t timeMs) {
  if (processor_) return ProcessorAudioUpTo(timeMs);
  const uint64_t target = uint64_t(std::min(timeMs, settings_.durationMs)) * sampleRate_ / 1000;
  std::vector<int16_t> piece;
  while (samplesWritten_ < target) {
    const int32_t index = ClipAt(uint32_t(samplesWritten_ * 1000 / sampleRate_));
    if (index < 0) return 1;
    if (index != audio_.clip)
      if (MRESULT rc = OpenAudioClip(index)) return rc;
    const uint64_t clipEnd =
        (uint64_t(clips_[size_t(index)].timelineEnd) * sampleRate_ + 999) / 1000;
    const uint64_t n = std::min<uint64_t>({target, clipEnd, samplesWritten_ + kAudioPieceSamples}) -
                       samplesWritten_;
    const size_t values = size_t(n) * channels_;
    while (pending_.size() < values && ReadAudioBlock()) {
    }
    piece.assign(values, 0);
    const size_t have = std::min(values, pending_.size());
    std::copy(pending_.begin(), pending_.begin() + ptrdiff_t(have), piece.begin());
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(have));
    const uint32_t before = uint32_t(samplesWritten_ * 1000 / sampleRate_);
    samplesWritten_ += n;
    const uint32_t after = uint32_t(samplesWritten_ * 1000 / sampleRate_);
    if (MRESULT rc = WriterResult(writer_->ops->WriteAudio(
            writer_, reinterpret_cast<const uint8_t*>(piece.data()), uint32_t(values * 2), 0,
            after - before)))
      return rc;
    if (sizeLimitHit_) return 0;
  }
  return 0;
}
