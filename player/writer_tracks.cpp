// The media writer's tracks: PCM cut into encoder blocks with exact sound time, pictures
// encoded one by one, and the size limit after every sample.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/basics.h"
#include "player/internal/writer_state.h"

namespace mips {

uint32_t CheckSizeLimit(WriterState* w) {
  if (w->sizeLimit < 0) return 0;
  uint32_t size = 0;
  if (w->muxer->ops->GetFileSize(w->muxer, &size) != 0) return 0;
  w->lastFileSize = size;
  if (int64_t{size} <= w->sizeLimit - 1024) return 0;
  w->limitReached = true;
  return MIPS_SIZE_LIMIT;
}

namespace {

// First audio write: the block buffers and the exact duration of one block.
uint32_t StartAudio(WriterState* w) {
  const AudioInfo& a = w->audio;
  const uint64_t bitsPerSecond = uint64_t{a.channels} * a.bitsPerSample * a.sampleRate;
  if (!w->audioInBytes || !w->audioOutBytes || !bitsPerSecond) return 2;
  w->audioOut = static_cast<uint8_t*>(MMemAlloc(nullptr, w->audioOutBytes));
  w->pending = static_cast<uint8_t*>(MMemAlloc(nullptr, w->audioInBytes));
  if (!w->audioOut || !w->pending) {
    w->FreeAudioBuffers();
    return 7;
  }
  std::memset(w->audioOut, 0, w->audioOutBytes);
  std::memset(w->pending, 0, w->audioInBytes);
  w->pendingBytes = 0;
  w->bytesIn = 0;
  w->blocksOut = 0;
  w->blockMs = double(w->audioInBytes) * 8000.0 / double(bitsPerSecond);
  w->carry = 0;
  return 0;
}

// Whole milliseconds for the next block: the fractions add up in the carry, and every time it
// reaches a millisecond that millisecond is written, so the sum never falls behind the sound.
uint32_t NextBlockMs(WriterState* w) {
  const double whole = std::floor(w->blockMs);
  w->carry += w->blockMs - whole;
  uint32_t ms = uint32_t(whole);
  if (w->carry >= 1.0) {
    ms += 1;
    w->carry -= 1.0;
  }
  return ms;
}

// One encoded block to the muxer: QCELP blocks of ten frames of whole milliseconds go as ten
// samples.
uint32_t WriteBlock(WriterState* w, const uint8_t* data, uint32_t bytes, uint32_t ms) {
  MuxerComponent* m = w->muxer;
  if (w->audioCodec == kQcp && w->blockMs == std::floor(w->blockMs) && bytes >= 10) {
    const uint32_t piece = bytes / 10;
    for (uint32_t i = 0; i < 10; ++i) {
      if (uint32_t rc = m->ops->WriteAudioSample(m, data + i * piece, int32_t(piece), ms / 10)) return rc;
    }
    return 0;
  }
  return m->ops->WriteAudioSample(m, data, int32_t(bytes), ms);
}

uint32_t EncodeBlock(WriterState* w, const uint8_t* block) {
  EncoderComponent* e = w->audioEncoder;
  int32_t produced = 0;
  uint32_t frameType = 0;
  if (uint32_t rc = e->ops->Process(e, block, int32_t(w->audioInBytes), w->audioOut, int32_t(w->audioOutBytes),
                                    &produced, &frameType))
    return rc;
  if (produced < 0 || uint32_t(produced) > w->audioOutBytes) return MIPS_AUDIO_TOO_LARGE;
  const uint32_t ms = NextBlockMs(w);
  w->msNotWritten = w->msNotWritten > ms ? w->msNotWritten - ms : 0;
  if (produced == 0) return 0;  // nothing came out of this block
  if (uint32_t rc = WriteBlock(w, w->audioOut, uint32_t(produced), ms)) return rc;
  ++w->blocksOut;
  return CheckSizeLimit(w);
}

uint32_t FrameBytes(const WriterState* w) { return w->audio.channels * (w->audio.bitsPerSample / 8); }

}  // namespace

uint32_t FinishAudio(WriterState* w) {
  if (w->audioCodec != kAac || !w->pending || !w->audioEncoder || !w->bytesIn) return 0;
  uint32_t delay = 0;
  EncoderComponent* e = w->audioEncoder;
  if (e->ops->GetParam(e, ENC_PARAM_DELAY_SAMPLES, &delay)) return 0;  // not told: times as written
  const uint32_t frameBytes = FrameBytes(w);
  const uint32_t blockSamples = frameBytes ? w->audioInBytes / frameBytes : 0;
  if (!blockSamples) return 0;
  // The last input sample leaves the coder `delay` samples after it went in: blocks of silence
  // push it out (a few at most: the partial block and the start-up).
  const uint64_t given = w->bytesIn / frameBytes;
  w->bytesIn = 0;  // a second close finds nothing to finish
  const uint64_t needed = given + delay;
  const uint32_t most = delay / blockSamples + 2;
  for (uint32_t i = 0; i < most && !w->limitReached && uint64_t{w->blocksOut} * blockSamples < needed; ++i) {
    std::memset(w->pending + w->pendingBytes, 0, w->audioInBytes - w->pendingBytes);
    w->pendingBytes = 0;
    const uint32_t rc = EncodeBlock(w, w->pending);
    if (rc == MIPS_SIZE_LIMIT) break;
    if (rc) return rc;
  }
  const uint64_t stored = uint64_t{w->blocksOut} * blockSamples;
  if (stored <= delay) return 0;
  const uint64_t length = std::min<uint64_t>(given, stored - delay);
  if (length > 0xFFFFFFFFu) return 0;
  const MuxerSoundEdit edit{delay, uint32_t(length), blockSamples};
  const uint32_t rc = w->muxer->ops->SetParam(w->muxer, MUXR_PARAM_SOUND_EDIT, &edit);
  return rc == MUXR_UNKNOWN_PARAM ? 0 : rc;  // a container without edits keeps its times
}

uint32_t WriteAudio(MediaWriter* writer, const uint8_t* pcm, uint32_t bytes, uint32_t, uint32_t durationMs) {
  WriterState* w = Self(writer);
  if (!pcm) return 2;
  if (!w->muxer || !w->audioEncoder) return MIPS_NOT_READY;
  if (w->limitReached) return MIPS_SIZE_LIMIT;
  if (!w->pending) {
    if (uint32_t rc = StartAudio(w)) return rc;
  }
  w->msNotWritten += durationMs;
  w->bytesIn += bytes;
  const uint32_t block = w->audioInBytes;
  while (w->pendingBytes + uint64_t{bytes} >= block) {
    const uint8_t* source = pcm;
    if (w->pendingBytes) {
      const uint32_t missing = block - w->pendingBytes;
      std::memcpy(w->pending + w->pendingBytes, pcm, missing);
      pcm += missing;
      bytes -= missing;
      w->pendingBytes = 0;
      source = w->pending;
    } else {
      pcm += block;
      bytes -= block;
    }
    if (uint32_t rc = EncodeBlock(w, source)) return rc;
  }
  if (bytes) std::memcpy(w->pending + w->pendingBytes, pcm, bytes);
  w->pendingBytes += bytes;
  return 0;
}

uint32_t WriteVideo(MediaWriter* writer, const uint8_t* picture, uint32_t pictureBytes, uint32_t timeMs) {
  WriterState* w = Self(writer);
  if (!picture) return 2;
  if (!w->muxer || !w->videoEncoder) return MIPS_NOT_READY;
  if (w->limitReached) return MIPS_SIZE_LIMIT;
  if (!w->videoOutBytes || w->videoOutBytes > 0x7FFFFFFF || pictureBytes > 0x7FFFFFFF) return 2;
  if (!w->videoOut) {
    w->videoOut = static_cast<uint8_t*>(MMemAlloc(nullptr, size_t(w->videoOutBytes)));
    if (!w->videoOut) return 7;
  }
  EncoderComponent* e = w->videoEncoder;
  int32_t produced = 0;
  uint32_t frameType = 0;
  if (uint32_t rc = e->ops->Process(e, picture, int32_t(pictureBytes), w->videoOut, int32_t(w->videoOutBytes),
                                    &produced, &frameType))
    return rc;
  if (produced < 0 || uint64_t(produced) > w->videoOutBytes) return MIPS_VIDEO_TOO_LARGE;
  const uint8_t* data = w->videoOut;
  if (w->configGiven && w->videoCodec == MakeTypeCode("m4vs")) {
    // Headers in front of the first VOP would stand in for the given configuration.
    for (int32_t i = 0; i + 4 <= produced; ++i)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
        data += i;
        produced -= i;
        break;
      }
  }
  MuxerComponent* m = w->muxer;
  if (uint32_t rc = m->ops->WriteVideoSample(m, data, produced, frameType ? 0 : 1, timeMs)) return rc;
  return CheckSizeLimit(w);
}

uint32_t WriteVideoSample(WriterState* w, const MipsVideoSample* sample) {
  if (!sample || !sample->data || !sample->size || sample->size > 0x7FFFFFFF) return 2;
  if (!w->muxer) return MIPS_NOT_READY;
  if (w->limitReached) return MIPS_SIZE_LIMIT;
  MuxerComponent* m = w->muxer;
  if (uint32_t rc = m->ops->WriteVideoSample(m, sample->data, int32_t(sample->size), sample->key ? 0 : 1,
                                             sample->timeMs))
    return rc;
  return CheckSizeLimit(w);
}

}  // namespace mips
