// The render chain's sound through the clip processor: the processor mixes the sound files
// over the movie with the clips' own sounds, converts them to one format, gives them their
// gain and fades, and fills what nothing covers with silence; the chain writes its blocks.
#include <algorithm>
#include <new>

#include "engine/clips/clip_processor.h"
#include "engine/render_session.h"
#include "engine/result.h"
#include "player/media_writer.h"

namespace {

ProcessorSoundSettings g_soundDefaults{};

}  // namespace

void SetRenderSoundDefaults(const ProcessorSoundSettings* settings) {
  g_soundDefaults = settings ? *settings : ProcessorSoundSettings{};
}

void RenderSession::SetAudioMixing(const uint32_t* record) {
  for (uint32_t i = 0; i < kMixRecordWords; ++i) sound_.mixRecord[i] = record ? record[i] : 0;
  soundSet_ = record != nullptr;
}

const ProcessorSoundSettings& RenderSession::SoundSettings() const {
  return soundSet_ ? sound_ : g_soundDefaults;
}

MRESULT RenderSession::ProcessorAudioUpTo(uint32_t timeMs) {
  const uint32_t frameBytes = channels_ * 2;
  if (!sampleRate_ || !frameBytes) return 1;
  const uint64_t target = uint64_t(std::min(timeMs, settings_.durationMs)) * sampleRate_ / 1000;
  if (processorAudio_.empty()) {
    uint32_t block = 0;
    if (processor_->GetParam(kProcParamAudioBlock, &block) || block < frameBytes) return 1;
    try {
      processorAudio_.assign(block, 0);
    } catch (const std::bad_alloc&) {
      return ER_NO_MEMORY;
    }
  }
  const uint32_t blockFrames = uint32_t(processorAudio_.size()) / frameBytes;
  while (samplesWritten_ < target) {
    // Exactly what is missing up to the target, so nothing waits between steps.
    const uint32_t n = uint32_t(std::min<uint64_t>(target - samplesWritten_, blockFrames));
    uint32_t bytes = 0, time = 0, duration = 0;
    const uint32_t rc =
        processor_->ReadAudioFrame(processorAudio_.data(), n * frameBytes, &bytes, &time, &duration);
    if (rc == kProcAudioEnd) return 1;
    if (rc) return rc;
    const uint32_t frames = std::min(bytes / frameBytes, n);
    if (!frames) return 1;
    const uint32_t before = uint32_t(samplesWritten_ * 1000 / sampleRate_);
    samplesWritten_ += frames;
    const uint32_t after = uint32_t(samplesWritten_ * 1000 / sampleRate_);
    if (MRESULT failed = WriterResult(writer_->ops->WriteAudio(
            writer_, processorAudio_.data(), frames * frameBytes, 0, after - before)))
      return failed;
    if (sizeLimitHit_) return 0;
  }
  return 0;
}
