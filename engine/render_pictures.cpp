// The render chain over the clip processor: a storyboard with photos, transitions, colour
// effects, captions or sound files takes every output picture from the processor, which draws
// them at the output size, and all its sound (render_sound.cpp).
#include <algorithm>
#include <new>
#include <string>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
#include "engine/media_link.h"
#include "engine/render_session.h"
#include "engine/result.h"

namespace {

const char* HowOpened(uint32_t sourceType) {
  switch (sourceType) {
    case 2: return "picture";
    case 6: return "generated";
    default: return "transcode";
  }
}

}  // namespace

MRESULT RenderSession::PrepareProcessor() {
  ClipProcessor* processor = nullptr;
  if (MRESULT rc = NewStoryboardProcessor(storyboard_, settings_.width, settings_.height,
                                          pictures_, int(upscale_), &processor, &SoundSettings()))
    return rc;
  processor_ = processor;
  processorFrame_ = false;
  reportedClip_ = -1;
  // The video clips where the processor placed them, for their sound.
  try {
    clips_.clear();
    size_t k = 0;
    for (POSITION p = processor->Timeline()->main.GetHeadPosition(); p; p = p->next) {
      const auto* item = static_cast<const ClipItem*>(p->value);
      if (item->kind != kVideoItem || !item->url) continue;
      RenderClip clip;
      const size_t length = std::char_traits<char16_t>::length(item->url);
      clip.url.assign(item->url, item->url + length + 1);
      clip.sourceStart = item->sourceStart;
      clip.sourceEnd = std::max(item->sourceEnd, item->sourceStart);
      clip.rate = IsRateCode(item->rate) ? item->rate : kRateNormal;
      clip.timelineStart = item->timelineStart;
      clip.timelineEnd = item->timelineEnd;
      clip.withSound = k < clipSound_.size() && clipSound_[k];
      ++k;
      if (clip.timelineEnd > clip.timelineStart) clips_.push_back(std::move(clip));
    }
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  return processor->DurationMs() ? 0 : 2;
}

void RenderSession::ReleaseProcessor() {
  if (processor_) processor_->Destroy();
  processor_ = nullptr;
}

MRESULT RenderSession::ProcessorStep() {
  const uint32_t t = uint32_t(frameIndex_ * 1000 / settings_.frameRate);
  if (t >= settings_.durationMs) return 1;
  while (!processorFrame_ || uint64_t(processorTime_) + processorDuration_ <= t) {
    FrameDescriptor frame{};
    uint32_t time = 0, duration = 0;
    const uint32_t rc = processor_->ReadVideoFrame(picture_.data(), uint32_t(picture_.size()),
                                                   &frame, &time, &duration);
    if (rc == kProcVideoEnd) {
      if (!processorFrame_) return 1;
      break;  // the last picture stands to the end
    }
    if (rc) return rc;
    processorFrame_ = true;
    processorTime_ = time;
    processorDuration_ = std::max<uint32_t>(duration, 1);
    uint32_t index = 0, type = 0;
    if (observer().clip && processor_->CurrentClip(&index, &type) && int64_t(index) != reportedClip_) {
      reportedClip_ = index;
      observer().clip(observer().context, index, HowOpened(type));
    }
  }
  return WritePicture(t);
}
