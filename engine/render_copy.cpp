// The render chain's copy path: a lone clip whose codec and size are the output's is written
// sample for sample through a "muxr" muxer, its AAC sound (when kept) as raw access units.
#include <algorithm>
#include <new>

#include "engine/media_codes.h"
#include "engine/media_link.h"
#include "engine/render_session.h"
#include "engine/result.h"
#include "player/muxer_component.h"

namespace {

constexpr uint32_t kMuxer = MakeTypeCode("muxr");
constexpr uint32_t kMp4 = MakeTypeCode("mp4 ");
constexpr uint32_t kAac = MakeTypeCode("aac ");
constexpr uint32_t kMpeg4 = MakeTypeCode("m4vs");
constexpr uint32_t kConfigBytes = 256;
constexpr uint32_t kMaxSampleBytes = 8 << 20;

}  // namespace

void RenderSession::ReleaseCopy() {
  if (copySplitter_) CompFactory::ReleaseComponent(mlink::kSplitterType, copyType_, copySplitter_);
  copySplitter_ = nullptr;
  if (muxer_) CompFactory::ReleaseComponent(kMuxer, kMp4, muxer_);
  muxer_ = nullptr;
}

bool RenderSession::CanCopy() {
  if (clips_.size() != 1 || clips_[0].rate || !settings_.videoCodec) return false;
  const RenderClip& clip = clips_[0];
  copyType_ = FileTypeFromName(clip.url.data());
  if (CompFactory::Create(mlink::kSplitterType, copyType_, &copySplitter_) || !copySplitter_) {
    copySplitter_ = nullptr;
    return false;
  }
  Splitter* s = copySplitter_;
  VideoInfo video{};
  if (s->ops->Open(s, clip.url.data()) || s->ops->GetVideoInfo(s, &video) ||
      video.codec != settings_.videoCodec || video.width != settings_.width ||
      video.height != settings_.height) {
    ReleaseCopy();
    return false;
  }
  // A trim that does not start on a key frame needs the stretch to the next key frame encoded
  // again; such clips are transcoded for now.
  if (clip.sourceStart) {
    uint32_t at = clip.sourceStart;
    if (s->ops->SeekVideo(s, 1, &at) || at != clip.sourceStart) {
      ReleaseCopy();
      return false;
    }
  }
  copyAudio_ = false;
  if (settings_.audioCodec && clip.withSound) {
    AudioInfo audio{};
    // Only sound in the output's format is copied; any other clip sound is transcoded.
    if (s->ops->GetAudioInfo(s, &audio) || audio.codec != kAac || audio.sampleRate != sampleRate_) {
      ReleaseCopy();
      return false;
    }
    copyAudioInfo_ = audio;
    copyAudio_ = true;
    if (clip.sourceStart) {
      uint32_t at = clip.sourceStart;
      s->ops->SeekAudio(s, &at);
    }
  }
  if (settings_.videoCodec == kMpeg4) {
    try {
      copyConfig_.assign(kConfigBytes, 0);
    } catch (const std::bad_alloc&) {
      ReleaseCopy();
      return false;
    }
    ConfigBuffer config{copyConfig_.data(), kConfigBytes};
    if (s->ops->GetParam(s, mlink::kSplitterVideoConfig, &config) || !config.length) {
      ReleaseCopy();
      return false;
    }
    copyConfig_.resize(config.length);
  }
  uint32_t largest = 0;
  s->ops->ReadVideoFrame(s, nullptr, 0, &largest, nullptr, nullptr, nullptr);
  uint32_t largestAudio = 0;
  if (copyAudio_) s->ops->ReadAudioFrame(s, nullptr, 0, &largestAudio, nullptr, nullptr);
  if (!largest || largest > kMaxSampleBytes) largest = uint32_t(picture_.size()) + 65536;
  if (!largestAudio || largestAudio > kMaxSampleBytes) largestAudio = 65536;
  try {
    copySample_.assign(largest, 0);
    copyAudioSample_.assign(copyAudio_ ? largestAudio : 0, 0);
  } catch (const std::bad_alloc&) {
    ReleaseCopy();
    return false;
  }
  return true;
}

MRESULT RenderSession::PrepareCopy() {
  MRESULT rc = CompFactory::Create(kMuxer, kMp4, &muxer_);
  if (!rc && !muxer_) rc = ER_NO_MEMORY;
  if (rc) return rc;
  if ((rc = muxer_->ops->Open(muxer_, outputPath_.data()))) return rc;
  fileOpen_ = true;
  ClipInfo file{settings_.container, settings_.durationMs, settings_.width, settings_.height,
                settings_.extra, 0, copyAudio_, 1, 0};
  if ((rc = muxer_->ops->SetFileInfo(muxer_, &file))) return rc;
  VideoInfo video{settings_.videoCodec, settings_.durationMs, settings_.width, settings_.height,
                  settings_.frameRate, videoBitRate_, 0};
  if ((rc = muxer_->ops->SetVideoInfo(muxer_, &video))) return rc;
  if (copyAudio_ && (rc = muxer_->ops->SetAudioInfo(muxer_, &copyAudioInfo_))) return rc;
  if (!copyConfig_.empty()) {
    const MuxerByteBlock block{copyConfig_.data(), uint32_t(copyConfig_.size())};
    if ((rc = muxer_->ops->SetParam(muxer_, MUXR_PARAM_VIDEO_CONFIG, &block))) return rc;
  }
  videoDone_ = false;
  audioDone_ = !copyAudio_;
  copyAudioSamples_ = 0;
  if (observer().clip) observer().clip(observer().context, 0, "copy");
  return 0;
}

// Sound samples up to the time (all that remain within the clip when the pictures are done).
MRESULT RenderSession::CopyAudioUpTo(uint32_t sourceTime) {
  Splitter* s = copySplitter_;
  const RenderClip& clip = clips_[0];
  while (!audioDone_ && copyAudioTime_ < sourceTime) {
    uint32_t bytes = 0, time = 0, duration = 0;
    if (s->ops->ReadAudioFrame(s, copyAudioSample_.data(), uint32_t(copyAudioSample_.size()), &bytes, &time,
                               &duration) ||
        time >= clip.sourceEnd || !bytes) {
      audioDone_ = true;
      break;
    }
    copyAudioTime_ = time + std::max<uint32_t>(duration, 1);
    if (time + duration <= clip.sourceStart) continue;
    if (MRESULT rc = WriterResult(muxer_->ops->WriteAudioSample(
            muxer_, copyAudioSample_.data(), int32_t(bytes), std::max<uint32_t>(duration, 1))))
      return rc;
    samplesWritten_ += uint64_t(duration) * sampleRate_ / 1000;
    ++copyAudioSamples_;
  }
  return 0;
}

MRESULT RenderSession::MarkCopiedSoundStart() {
  const RenderClip& clip = clips_[0];
  // A trimmed clip starts at a frame boundary its times do not say to the sample: it keeps
  // the times as written.
  if (!copyAudio_ || !copySplitter_ || !copyAudioSamples_ || clip.sourceStart || !sampleRate_) return 0;
  uint32_t start[3] = {};
  if (copySplitter_->ops->GetParam(copySplitter_, SPLT_PARAM_SOUND_START, start) || !start[2]) return 0;
  const uint64_t stored = uint64_t(copyAudioSamples_) * start[2];
  if (stored <= start[0]) return 0;
  uint64_t length = std::min<uint64_t>(start[1], stored - start[0]);
  length = std::min<uint64_t>(length, uint64_t(clip.sourceEnd) * sampleRate_ / 1000);
  if (!length) return 0;
  const MuxerSoundEdit edit{start[0], uint32_t(length), start[2]};
  return WriterResult(muxer_->ops->SetParam(muxer_, MUXR_PARAM_SOUND_EDIT, &edit));
}

MRESULT RenderSession::CopyStep() {
  Splitter* s = copySplitter_;
  const RenderClip& clip = clips_[0];
  if (!videoDone_) {
    uint32_t bytes = 0, time = 0, duration = 0, sync = 0;
    const uint32_t rc = s->ops->ReadVideoFrame(s, copySample_.data(), uint32_t(copySample_.size()),
                                               &bytes, &time, &duration, &sync);
    if (rc || time >= clip.sourceEnd || !bytes) {
      videoDone_ = true;
    } else {
      if (MRESULT failed = CopyAudioUpTo(time)) return failed;
      const uint32_t outTime = time > clip.sourceStart ? time - clip.sourceStart : 0;
      // The splitter hands the configuration in front of the first sample; the file holds it
      // in the track's description.
      uint32_t skip = 0;
      if (!frameIndex_ && !copyConfig_.empty() && bytes > copyConfig_.size() &&
          std::equal(copyConfig_.begin(), copyConfig_.end(), copySample_.begin()))
        skip = uint32_t(copyConfig_.size());
      if (MRESULT failed = WriterResult(muxer_->ops->WriteVideoSample(
              muxer_, copySample_.data() + skip, int32_t(bytes - skip), sync ? 0 : 1, outTime)))
        return failed;
      ++frameIndex_;
      videoTime_ = outTime;
    }
  }
  if (videoDone_) {
    if (MRESULT rc = CopyAudioUpTo(clip.sourceEnd)) return rc;
    audioDone_ = true;
  }
  return 0;
}

bool RenderSession::SizeOfCopy(uint32_t* size) {
  return muxer_ && muxer_->ops->GetFileSize(muxer_, size) == 0;
}
