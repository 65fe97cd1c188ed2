// The media buffer manager's audio side and the clip's range. The source is read with the lock
// released: the block being filled belongs to the worker until it is put on the filled list.
#include "player/internal/mosmgr.h"

#include <algorithm>
#include <new>

#include "platform/basics.h"
#include "platform/debug_log.h"

namespace {

constexpr uint32_t kBlocks = 5;
constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr uint32_t kParamSourceStatus = 0x300000c;
constexpr uint32_t kParamSourceType = 0x300000a;
constexpr uint32_t kParamVideoPosition = 0x500002b;
constexpr uint32_t kParamAudioInfo = 0x3000006;
constexpr uint32_t kParamPassThrough = 0x11000001;
constexpr uint32_t kParamNextKeyFrame = 0x500000c;
constexpr uint32_t kParamRemoteSkip = 0x500002a;
constexpr uint32_t kParamLateness = 0x11000011;
constexpr uint32_t kSourceEnd = 0x4009;
constexpr uint32_t kSourcePictureAgain = 0x500d;
constexpr uint32_t kNextKeyFrame = 0xFFFFFFFF;

// Holds the manager's lock for one scope.
class Locked {
 public:
  explicit Locked(CMutexHolder& m) : m_(m) { m_.Lock(); }
  ~Locked() { m_.Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CMutexHolder& m_;
};

}  // namespace

MOSMgr::MOSMgr(MediaSource* source) : m_source(source) {}

MOSMgr::~MOSMgr() {
  m_queue.Free();
  if (m_blocks) MLocalFree(0, m_blocks);
  if (m_pictureRaw) MLocalFree(0, m_pictureRaw);
}

MOSMgr* MOSMgrCreate(MediaSource* source) {
  if (!source) return nullptr;
  return new (std::nothrow) MOSMgr(source);
}

void MOSMgrDestroy(MOSMgr* mgr) { delete mgr; }

void MOSMgrSetEnd(MOSMgr* mgr, uint32_t endMs) {
  if (mgr) mgr->SetEnd(endMs);
}

void MOSMgr::SetEnd(uint32_t endMs) {
  Locked guard(m_lock);
  m_end = m_clipDuration ? std::min(endMs, m_clipDuration) : endMs;
}

uint32_t MOSMgr::InitAudio() {
  AudioInfo info{};
  m_source->ops->GetAudioInfo(m_source, &info);
  m_audioDuration = info.durationMs ? info.durationMs : kUnknown;
  if (m_sourceStatus & 2) {
    m_audioOn = false;
    m_mask |= 1;
    return 0;
  }
  if (m_queueReady) {
    Locked guard(m_lock);
    m_current = nullptr;
    m_queue.Reset();
    m_delivered = 0;
    return 0;
  }
  uint64_t size = m_blockSizeParam;
  if (!size) {
    uint32_t largest = 0;
    m_source->ops->GetParam(m_source, MOPS_PARAM_AUDIO_BLOCK, &largest);
    if (largest == kUnknown) largest = 0;  // a decoder that cannot say
    if (info.codec != MakeTypeCode("gsm6"))
      size = uint64_t(info.bitsPerSample / 8) * info.channels * info.sampleRate * 200 / 1000;
    size = std::max<uint64_t>(size, largest);
    size = (size + 15) / 16 * 16;
  }
  // A block must hold something, and a count a 32-bit word can carry.
  if (size == 0 || size > 0x7FFFFFF0) return 3;
  if (m_queue.Init(kBlocks, uint32_t(size), 1)) return 3;
  m_blocks = static_cast<MOSMgrBlock*>(MLocalAlloc(0, sizeof(MOSMgrBlock) * kBlocks));
  if (!m_blocks) {
    m_queue.Free();
    return 3;
  }
  m_blockSize = uint32_t(size);
  m_usedBlocks = 0;
  m_queueReady = true;
  m_delivered = 0;
  return 0;
}

uint32_t MOSMgr::Start(uint32_t startMs, uint32_t endMs) {
  ClipInfo clip{};
  m_source->ops->GetClipInfo(m_source, &clip);
  const uint32_t duration = clip.durationMs ? clip.durationMs : kUnknown;
  if (endMs <= startMs || startMs >= duration) return 2;
  if (startMs != 0 && !m_source->ops->IsSeekable(m_source)) return 2;
  m_start = startMs;
  m_end = std::min(endMs, duration);
  m_clipDuration = duration;
  m_videoOn = clip.hasVideo && !(m_mask & 2);
  m_audioOn = clip.hasAudio && !(m_mask & 1);
  m_sourceStatus = 0;
  m_source->ops->GetParam(m_source, kParamSourceStatus, &m_sourceStatus);
  if (m_videoOn) {
    VideoInfo video{};
    m_source->ops->GetVideoInfo(m_source, &video);
    m_videoDuration = video.durationMs ? video.durationMs : kUnknown;
    if (m_sourceStatus & 1) {
      m_videoOn = false;
      m_mask |= 2;
    }
  }
  if (m_audioOn) {
    if (uint32_t rc = InitAudio()) {
      // A sound description no queue can be made for (a damaged file): the pictures still play.
      m_audioOn = false;
      if (!m_videoOn) return rc;
      DebugLogStub(0, "MOSMgr::Start: audio set-up error(code %d), turn audio off", int(rc));
    }
  }
  if (uint32_t rc = m_source->ops->Reset(m_source)) return rc;
  m_lastAudio = m_lastVideo = 0;
  m_audioReadPos = startMs;
  m_videoPos = startMs ? kUnknown : 0;
  if (startMs != 0) {
    if (m_audioOn && m_audioDuration <= startMs) m_audioOn = false;
    if (m_videoOn && m_videoDuration <= startMs) m_videoOn = false;
    if (m_audioOn) {
      uint32_t at = startMs;
      if (uint32_t rc = m_source->ops->SeekAudio(m_source, &at, 0)) {
        DebugLogStub(0, "MOSMgr::Start: seek audio error(code %d), turn audio off", int(rc));
        m_audioOn = false;
      }
    }
    if (m_videoOn) {
      uint32_t at = startMs;
      if (uint32_t rc = m_source->ops->SeekVideo(m_source, &at, 0)) {
        DebugLogStub(0, "[=ERR =]MOSMgr::Start: seek video error(code %d), turn video off\r\n", int(rc));
        m_videoOn = false;
      } else {
        m_videoPos = at;
      }
    }
  }
  uint32_t type = 0;
  m_source->ops->GetParam(m_source, kParamSourceType, &type);
  m_remote = type == MakeTypeCode("asme");
  if (!m_videoOn && !m_audioOn) return 1;
  Locked guard(m_lock);
  m_started = true;
  return 0;
}

uint32_t MOSMgr::ReadA(int fillAll) {
  Locked guard(m_lock);
  return ReadALocked(fillAll);
}

uint32_t MOSMgr::ReadALocked(int fillAll) {
  if (!m_started) return MOSMGR_NOT_READY;
  if (!m_audioOn) return MOSMGR_AUDIO_OFF;
  if (!m_queueReady) return 1;
  for (;;) {
    if (m_queue.IsAllFilled() || m_lastAudio == MOSMGR_AUDIO_ENDED || m_audioReadPos > m_end) return 0;
    PoolBuffer* block = m_queue.GetFree();
    if (!block) return 1;
    if (!block->info) PoolBufferSetInfo(block, &m_blocks[m_usedBlocks++]);
    auto* d = static_cast<MOSMgrBlock*>(block->info);
    uint32_t bytes = 0, time = 0, duration = 0;
    m_lock.Unlock();
    uint32_t rc = m_source->ops->ReadAudioFrame(m_source, block->data, block->capacity, &bytes, &time, &duration);
    m_lock.Lock();
    // A source that claims more than the block holds has failed.
    if (!rc && bytes > block->capacity) rc = 1;
    if (rc) {
      m_queue.Put(block, 0);
      m_lastAudio = rc;
      if (rc == MOSMGR_AUDIO_ENDED) {
        if (m_queue.IsFilledEmpty()) m_audioOn = false;
        return 0;
      }
      if (rc == MOSMGR_NOT_READY) return rc;
      if (m_queue.IsFilledEmpty() || rc == MOSMGR_BOTH_GONE) m_audioOn = false;
      DebugLogStub(0, "MOSMgr::ReadA Err %d", int(rc));
      return rc;
    }
    if (bytes == 0 && time == 0) {
      m_queue.Put(block, 0);
      return 0;
    }
    *d = MOSMgrBlock{bytes, time, duration, {}, 1};
    m_queue.Put(block, 1);
    m_audioReadPos = time + duration;
    if (time > m_end || time + duration > m_end) {
      m_lastAudio = MOSMGR_AUDIO_ENDED;
      return 0;
    }
    if (!fillAll) return 0;
  }
}

uint32_t MOSMgr::UpdateBuffer(int fillAudio) {
  Locked guard(m_lock);
  if (!m_started) return MOSMGR_NOT_READY;
  if (!fillAudio || !m_audioOn) return 0;
  const uint32_t rc = ReadALocked(1);
  if (!m_audioOn && !m_videoOn && rc != 0 && rc != MOSMGR_AUDIO_ENDED) {
    DebugLogStub(0, "Result UpdateBuffer %ld", long(rc));
    return MOSMGR_BOTH_GONE;
  }
  return rc;
}

uint32_t MOSMgr::GetAudioFrame(const uint8_t** data, uint32_t* bytes, uint32_t* timeMs, uint32_t* flags) {
  if (flags) *flags = 0;
  Locked guard(m_lock);
  if (!m_started) return MOSMGR_NOT_READY;
  if (!m_audioOn) return MOSMGR_AUDIO_ENDED;
  if (!m_queueReady) return 1;
  if (m_current) {
    m_queue.Release(m_current, 1);
    m_current = nullptr;
  }
  if (!m_queue.IsFilledEmpty()) {
    PoolBuffer* block = m_queue.PeekFilled();
    m_current = block;
    const auto* d = static_cast<const MOSMgrBlock*>(block->info);
    uint32_t count = d->bytes;
    m_delivered += count;
    // Only a faster rate shortens a block; no rate word at or below 0 divides.
    if (m_rateWord > 0) count = count / uint32_t(m_rateWord / 256 + 1) & ~3u;
    if (data) *data = block->data;
    if (bytes) *bytes = count;
    if (timeMs) *timeMs = d->timeMs;
    if (flags) *flags = d->flags & 1;
    m_lastAudioTime = d->timeMs;
    return 0;
  }
  if (m_lastAudio == 0) {
    DebugLogStub(0, "MOSMgr::GetAudioFrame: Audio underflows");
    return MOSMGR_AUDIO_OFF;
  }
  if (m_lastAudio != MOSMGR_NOT_READY) {
    DebugLogStub(0, "[=WARN=]MOSMgr::GetAudioFrame: turn off audio\r\n");
    m_audioOn = false;
  }
  return m_lastAudio;
}

uint32_t MOSMgr::QueryAB(uint32_t* status) {
  Locked guard(m_lock);
  uint32_t s = 0;
  if (m_audioOn && m_queueReady)
    s = m_queue.IsFilledEmpty() ? 2 : m_queue.IsAllFilled() ? 3 : 1;
  if (status) *status = s;
  return s == 3 ? 0 : m_lastAudio;
}

int MOSMgr::IsBufferEmpty() {
  Locked guard(m_lock);
  if (m_rateWord != 0 || !m_queueReady || !m_queue.IsFilledEmpty()) return 0;
  if (m_lastAudio != MOSMGR_NOT_READY && m_lastVideo != MOSMGR_NOT_READY) return 0;
  DebugLogStub(0, "MOSMgr::IsBufferEmpty: Need rebuffer Audio");
  return 1;
}

uint32_t MOSMgr::GetPosition(uint32_t* ms) {
  Locked guard(m_lock);
  if (!m_started) return MOSMGR_NOT_READY;
  if (m_audioOn && m_rateWord == 0) {
    uint32_t at = m_audioReadPos;
    // The next block the output will get: the filled head, unless that one is playing already.
    PoolBuffer* next = m_queue.FilledAt(0);
    if (next && next == m_current) next = m_queue.FilledAt(1);
    if (next) at = static_cast<const MOSMgrBlock*>(next->info)->timeMs;
    if (ms) *ms = at;
    return 0;
  }
  if (!m_videoOn) return 6;
  if (m_videoPos == kUnknown) m_source->ops->GetParam(m_source, kParamVideoPosition, &m_videoPos);
  if (m_videoPos == kUnknown) return 6;
  if (ms) *ms = m_videoPos;
  return 0;
}

void MOSMgr::FlushLocked() {
  m_current = nullptr;
  if (m_queueReady) m_queue.Reset();
}

void MOSMgr::Reset() {
  Locked guard(m_lock);
  m_started = false;
  m_lastAudio = m_lastVideo = 0;
  m_audioReadPos = 0;
  m_videoPos = kUnknown;
  FlushLocked();
}

void MOSMgr::SetRate(int32_t rate) {
  Locked guard(m_lock);
  m_rateWord = rate * 256 - 256;
}

void MOSMgr::DisableTracks(uint32_t mask) {
  Locked guard(m_lock);
  if (mask == 0) {
    m_mask = 0;
    return;
  }
  m_mask |= mask;
  if (mask & 2) m_videoOn = false;
  if (mask & 1) m_audioOn = false;
}

uint32_t MOSMgr::SetParameter(uint32_t id, uintptr_t value) {
  switch (id) {
    case 21:
      m_param21 = uint32_t(value);
      return m_source->ops->SetParam(m_source, id, value);
    case MOSMGR_PARAM_BLOCK_SIZE:
      m_blockSizeParam = uint32_t(value);
      return 0;
    case 0x1000004:
      return 0;
    case 0x1000011:
      if (m_pictureRaw) MLocalFree(0, m_pictureRaw);
      m_pictureRaw = nullptr;
      m_picture = nullptr;
      m_pictureSize = 0;
      return 0;
    default:
      return 4;
  }
}

uint32_t MOSMgr::GetParameter(uint32_t id, void* out) {
  if (id == kParamAudioInfo) return m_source->ops->GetAudioInfo(m_source, static_cast<AudioInfo*>(out));
  if (id == kParamPassThrough) {
    m_source->ops->GetParam(m_source, id, out);
    return 0;
  }
  return 4;
}

uint32_t MOSMgr::AskNextKeyFrame() {
  uint32_t next = 0;
  const uint32_t rc = m_source->ops->GetParam(m_source, kParamNextKeyFrame, &next);
  if (rc == 4) m_keyHintUnsupported = true;
  return rc ? 0 : next;
}

void MOSMgr::UpdateKeyFrameHint() {
  if (m_keyHintUnsupported || m_videoPos == kUnknown || m_videoPos < m_nextKeyTime) return;
  m_nextKeyTime = AskNextKeyFrame();
}

uint32_t MOSMgr::ReadVideo(uint32_t now, uint8_t** picture, SourcePicture* info, int keyFramesOnly) {
  if (!m_started || !m_source) return MOSMGR_NOT_READY;
  if (!m_videoOn) return MOSMGR_VIDEO_OFF;
  if (m_videoPos == kUnknown) m_source->ops->GetParam(m_source, kParamVideoPosition, &m_videoPos);
  if (m_videoPos == kUnknown) return 0;
  if (m_lastVideo == MOSMGR_VIDEO_ENDED) return 0;
  if (keyFramesOnly && m_source->ops->IsSeekable(m_source)) {
    if (now < m_nextKeyTime) return MOSMGR_NOTHING_NOW;
    return SeekToKeyFrame(m_videoPos + 1);
  }
  if (picture && !m_picture) {
    uint32_t size = 0;
    if (m_source->ops->GetParam(m_source, MOPS_PARAM_FRAME_BYTES, &size) || size == 0 || size > 0x7FFFFFF0)
      return 1;
    m_pictureRaw = MLocalAlloc(0, size_t(size) + 15);
    if (!m_pictureRaw) return 7;
    m_picture = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_pictureRaw) + 15) & ~uintptr_t(15));
    m_pictureSize = size;
  }
  UpdateKeyFrameHint();
  if (uint64_t(now) > m_audioDuration && uint64_t(now) > m_videoDuration) return MOSMGR_BOTH_OVER;

  const uint64_t now64 = now, pos = m_videoPos;
  const bool atOnce =
      (!m_remote && now64 < pos && now64 > m_lastReadTime + uint64_t(m_lastPicDuration) * 3 / 2) ||
      (now64 > uint64_t(m_lastReadTime) + m_lateAllowance && now64 > pos);
  if (!atOnce) {
    if (now64 + 40 < pos) return MOSMGR_NOTHING_NOW;
    if (now64 > pos) {
      bool skip;
      if (m_remote) {
        skip = uint64_t(m_nextKeyTime) < now64 + 100 && m_source->ops->IsSeekable(m_source) &&
               pos < m_nextKeyTime && now64 - pos >= 500;
      } else {
        skip = int64_t(now64 - pos) > int64_t(m_nextKeyTime) - int64_t(now64) &&
               m_source->ops->IsSeekable(m_source) && pos < m_nextKeyTime;
      }
      if (skip) {
        uint32_t target = m_nextKeyTime;
        const uint32_t rc = m_remote ? m_source->ops->SetParam(m_source, kParamRemoteSkip, target)
                                     : m_source->ops->SeekVideo(m_source, &target, 1);
        if (rc) return rc == kSourceEnd ? MOSMGR_VIDEO_ENDED : MOSMGR_SKIP_FAILED;
        if (target > m_videoPos) {
          m_videoPos = target;
          m_lateness = now > target ? now - target : 0;
          return MOSMGR_NOTHING_NOW;
        }
      }
    }
  }

  uint32_t time = 0, duration = 0;
  SourcePicture dummy{};
  uint32_t rc = m_source->ops->ReadVideoFrame(m_source, picture ? m_picture : nullptr,
                                              picture ? m_pictureSize : 0, info ? info : &dummy, &time, &duration);
  bool dropped = false;
  if ((rc == 0 || rc == kSourcePictureAgain) && !atOnce) {
    if (m_lateness >= 800) {
      m_lateness -= 800;
      dropped = true;
    } else {
      const uint64_t end = uint64_t(time) + duration;
      m_lateness = now64 > end ? uint32_t(uint64_t(m_lateness) * 7 / 8 + (now64 - end)) : 0;
      m_source->ops->SetParam(m_source, kParamLateness, m_lateness);
    }
  }
  m_lastVideo = rc;
  if (rc == kSourcePictureAgain) rc = 0;
  if (rc) {
    if (rc == MOSMGR_VIDEO_ENDED || rc == 258 || rc == MOSMGR_SKIP_FAILED) {
      DebugLogStub(0, "MOSMgr::ReadVideo: video is turned off due to error");
      m_videoOn = false;
    }
    DebugLogStub(0, "MOSMgr::ReadV: err %d", int(rc));
    return rc;
  }
  if (time >= m_end) {
    // Play ends at its end position for the pictures as for the sound.
    m_videoOn = false;
    return MOSMGR_VIDEO_ENDED;
  }
  if (picture) *picture = m_picture;
  m_lastPicDuration = duration;
  m_lastReadTime = now;
  m_videoPos = time + duration;
  m_lateAllowance = now > m_videoPos && now - m_videoPos > 1500 ? (now - m_videoPos) / 10 : 150;
  return dropped ? uint32_t(MOSMGR_NOTHING_NOW) : 0;
}

uint32_t MOSMgr::SeekToKeyFrame(uint32_t t) {
  DebugLogStub(0, "MOSMgr::SeekToKeyFrame, From = %ld, To = %ld", long(m_videoPos), long(t));
  if (m_videoPos != kUnknown && m_videoPos >= t) return 0;
  for (;;) {
    uint32_t at = kNextKeyFrame;
    const uint32_t rc = m_source->ops->SeekVideo(m_source, &at, 1);
    if (rc == MOSMGR_LAST_KEY_FRAME) {
      m_lastVideo = MOSMGR_NOT_READY;
      if (at != kNextKeyFrame) m_videoPos = at;
      return MOSMGR_LAST_KEY_FRAME;
    }
    if (rc) {
      m_videoOn = false;
      return 1;
    }
    // A source that does not move forward would keep this loop going for ever.
    if (m_videoPos != kUnknown && at <= m_videoPos) {
      m_videoOn = false;
      return 1;
    }
    m_videoPos = at;
    if (at >= t) {
      m_nextKeyTime = at;
      return 0;
    }
  }
}

uint32_t MOSMgr::Seek(uint32_t* position, int seekFlag, int seekAudio, int seekVideo) {
  if (!m_started) return MOSMGR_NOT_READY;
  if (!position) return 2;
  uint32_t target = *position;
  if (target != 0 && !m_source->ops->IsSeekable(m_source)) return 4;
  ClipInfo clip{};
  m_source->ops->GetClipInfo(m_source, &clip);
  {
    Locked guard(m_lock);
    m_videoOn = clip.hasVideo && !(m_mask & 2);
    m_audioOn = clip.hasAudio && !(m_mask & 1) && m_queueReady;
    m_lastAudio = m_lastVideo = 0;
    if (target > m_audioDuration || (target == m_audioDuration && !seekAudio)) m_audioOn = false;
  }
  if (target == m_videoDuration && !seekVideo) m_videoOn = false;
  bool lastKey = false;
  uint32_t reached = target;
  uint32_t failure = 0;
  if (m_audioOn && seekAudio) {
    uint32_t at = target;
    const uint32_t rc = m_source->ops->SeekAudio(m_source, &at, 0);
    if (rc == MOSMGR_LAST_KEY_FRAME) {
      lastKey = true;
    } else if (rc && rc != kSourceEnd && rc != 4) {
      Locked guard(m_lock);
      m_audioOn = false;
    }
    m_audioReadPos = target;
  }
  if (m_videoOn && seekVideo) {
    uint32_t at = target;
    const uint32_t rc = m_source->ops->SeekVideo(m_source, &at, seekFlag ? 1 : 0);
    if (rc == MOSMGR_LAST_KEY_FRAME) {
      m_videoPos = kUnknown;
      lastKey = true;
    } else if (rc == kSourceEnd && !(m_audioOn && seekAudio)) {
      m_videoPos = target;
    } else if (rc) {
      DebugLogStub(0, "MOSMgr::Seek, error(code %d), turn video off", int(rc));
      m_videoOn = false;
      if (rc != 4 && rc != kSourceEnd) failure = rc;
    } else {
      m_videoPos = at;
      reached = at;
    }
    m_nextKeyTime = m_videoPos != kUnknown ? m_videoPos : target;
    m_nextKeyTime = AskNextKeyFrame();
    m_lastReadTime = 0;
    m_lastPicDuration = 0;
    m_lateness = 0;
  }
  Locked guard(m_lock);
  if (lastKey) m_lastAudio = m_lastVideo = MOSMGR_NOT_READY;
  FlushLocked();
  *position = reached;
  if (failure) return failure;
  return lastKey ? uint32_t(MOSMGR_LAST_KEY_FRAME) : 0;
}

uint32_t MOSMgr::SeekBoth(uint32_t* position) {
  if (!position) return 2;
  uint32_t at = *position;
  uint32_t rc = Seek(&at, 1, 0, 1);
  if (rc && rc != MOSMGR_LAST_KEY_FRAME) return rc;
  uint32_t audioAt = at;
  const uint32_t audio = Seek(&audioAt, 0, 1, 0);
  *position = at;
  return audio ? audio : rc;
}
