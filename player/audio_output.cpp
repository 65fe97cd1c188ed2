// The audio output. A dropped block (to make up for silence played) is followed at once by the
// next one, so the two blocks in flight never dwindle and playback never stalls.
#include "player/internal/audio_output.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/basics.h"
#include "platform/debug_log.h"

AudioOutput* CreateAudioOutputInstance() { return new (std::nothrow) AudioOutput(); }

AudioOutput::~AudioOutput() {
  if (m_state != kClosed) Close();
  // A device that would not close must not call back into this object once it is gone.
  if (m_device) {
    m_stopped = true;
    waveOutReset(m_device);
    waveOutClose(m_device);
  }
  FreeBuffers();
  delete m_blockEvent;
}

namespace {
// The rate for a format that gives none: from the device's format bits, slowest first.
uint32_t RateFromFormats(DWORD formats) {
  if (formats & 0xF) return 11025;
  if (formats & 0xF0) return 22050;
  if (formats & 0xF00) return 44100;
  return 8000;
}
}  // namespace

uint32_t AudioOutput::Open(MOSMgr* mgr, TimeMgr* clock, const AudioInfo* format) {
  if (!mgr || !clock || !format) return 2;
  m_mgr = mgr;
  m_clock = clock;
  const UINT devices = waveOutGetNumDevs();
  WAVEOUTCAPSW caps{};
  UINT device = 0;
  while (device < devices && waveOutGetDevCapsW(device, &caps, sizeof caps) != MMSYSERR_NOERROR) ++device;
  if (device >= devices) return AOUT_DEVICE_NOT_OPENED;

  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = WORD(format->channels);
  f.nSamplesPerSec = format->sampleRate ? format->sampleRate : RateFromFormats(caps.dwFormats);
  f.wBitsPerSample = WORD(format->bitsPerSample ? format->bitsPerSample : 8);
  f.nBlockAlign = WORD(f.wBitsPerSample * f.nChannels / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;

  // The event exists before the device, whose open callback already uses it.
  delete m_blockEvent;
  m_blockEvent = new (std::nothrow) CEventHolder(0);
  if (!m_blockEvent || !m_blockEvent->Valid()) return AOUT_NO_EVENT;
  if (waveOutOpen(&m_device, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(WaveCallback),
                  reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR ||
      !m_device) {
    m_device = nullptr;
    return AOUT_DEVICE_NOT_OPENED;
  }
  m_silenceBytes = uint32_t(uint64_t(f.wBitsPerSample) * f.nChannels * m_silenceMs * f.nSamplesPerSec / 8000);
  MLocalFree(0, m_silence);
  m_silence = static_cast<uint8_t*>(MLocalAlloc(0, size_t(m_silenceBytes) * 2 + 1));
  if (!m_silence) return AOUT_NO_MEMORY;
  // Silence in 8-bit PCM is the middle value, not 0.
  std::memset(m_silence, f.wBitsPerSample == 8 ? 0x80 : 0, size_t(m_silenceBytes) * 2);
  m_blockEvent->Set();
  m_stopped = true;
  m_records[0] = m_records[1] = Record{};
  m_written = 0;
  m_silenceDebt = 0;
  return 0;
}

void CALLBACK AudioOutput::WaveCallback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  auto* self = reinterpret_cast<AudioOutput*>(instance);
  if (self->m_blockEvent) self->m_blockEvent->Reset();
  if (message == WOM_OPEN) {
    self->m_state = kOpened;
  } else if (message == WOM_DONE && !self->m_stopped) {
    self->m_feed.Lock();
    if (!self->m_stopped) self->FeedBlock();
    self->m_feed.Unlock();
  }
  if (self->m_blockEvent) self->m_blockEvent->Set();
}

uint32_t AudioOutput::AllocateWaveBuffers(uint32_t bytes) {
  m_bufferSize = bytes + 128;
  for (int i = 0; i < 2; ++i) {
    m_waveBuffers[i] = static_cast<uint8_t*>(MLocalAlloc(0, m_bufferSize));
    if (!m_waveBuffers[i]) return AOUT_NO_MEMORY;
    m_headers[i] = WAVEHDR{};
    m_headers[i].lpData = reinterpret_cast<LPSTR>(m_waveBuffers[i]);
    m_headers[i].dwBufferLength = m_bufferSize;
    if (waveOutPrepareHeader(m_device, &m_headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
      return AOUT_WRITE_FAILED;
  }
  return 0;
}

uint32_t AudioOutput::FeedBlock() {
  const uint8_t* data = nullptr;
  uint32_t bytes = 0, timestamp = 0, flags = 0;
  bool silence;
  for (;;) {
    const uint32_t rc = m_mgr->GetAudioFrame(&data, &bytes, &timestamp, &flags);
    if (rc == MOSMGR_AUDIO_ENDED) {
      m_records[m_next].inUse = false;
      m_next ^= 1;
      return rc;
    }
    silence = rc != 0;
    if (silence) {
      data = m_silence;
      bytes = m_silenceBytes;
      timestamp = TimeMgrGetTime(m_clock) + 200;
      m_silenceDebt += m_silenceBytes;
    } else if ((flags & 1) && m_records[0].inUse && m_records[1].inUse) {
      TimeMgrSetTime(m_clock, timestamp > 200 ? timestamp - 200 : 0);
    }
    if (!m_waveBuffers[0]) {
      if (uint32_t fail = AllocateWaveBuffers(bytes)) return fail;
    }
    m_stopped = false;
    if (silence) break;
    const uint32_t owed = std::min(m_silenceBytes, m_silenceDebt);
    if (owed <= bytes) {
      m_silenceDebt -= owed;
      break;
    }
    // Dropped to make up for silence played; the next block takes its place.
    m_silenceDebt -= bytes;
  }
  WAVEHDR* header = &m_headers[m_written & 1];
  const uint32_t n = std::min(m_bufferSize, bytes);
  std::memcpy(header->lpData, data, n);
  header->dwBufferLength = n;
  Record& r = m_records[m_next];
  r = Record{data, n, timestamp, true};
  if (m_fillingBoth || (m_records[0].inUse && m_records[1].inUse)) m_next ^= 1;
  if (waveOutWrite(m_device, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    DebugLogStub(0, "[=ERR =]AudioOutput: block %ld fail(code %ld)", long(m_written), long(AOUT_WRITE_FAILED));
    return AOUT_WRITE_FAILED;
  }
  DebugLogStub(0, "AudioOutput: block %ld started", long(m_written));
  if (m_observer) m_observer(m_observerUser, n, silence ? -1 : int64_t(timestamp));
  ++m_written;
  return 0;
}

uint32_t AudioOutput::StartPlay() {
  if (!m_mgr->AudioOn()) return AOUT_NO_AUDIO;
  m_feed.Lock();
  const int free = !m_records[0].inUse + !m_records[1].inUse;
  if (free == 1) m_next = m_records[0].inUse ? 1 : 0;
  if (free == 2) m_fillingBoth = true;
  uint32_t rc = 0;
  for (int i = 0; i < free && rc == 0; ++i) {
    m_records[m_next].inUse = true;
    rc = FeedBlock();
  }
  m_fillingBoth = false;
  m_feed.Unlock();
  if (rc == 0 || rc == MOSMGR_AUDIO_ENDED) {
    m_state = kPlaying;
    return 0;
  }
  DebugLogStub(0, "StartPlay: error(code %d), buf0-%d, buf1-%d", int(rc), int(m_records[0].inUse),
               int(m_records[1].inUse));
  return rc;
}

bool AudioOutput::Drained() {
  m_feed.Lock();
  const bool drained = !m_records[0].inUse && !m_records[1].inUse;
  m_feed.Unlock();
  return drained;
}

uint32_t AudioOutput::Play() {
  switch (m_state.load()) {
    case kClosed:
      return AOUT_DEVICE_NOT_OPENED;
    case kOpened:
    case kPlaying:
    case kStopped: {
      if (uint32_t rc = StartPlay()) return rc;
      // A reset leaves a paused device paused: a stop while paused (a seek) must restart it.
      if (m_devicePaused) {
        if (waveOutRestart(m_device) != MMSYSERR_NOERROR) return AOUT_RESTART_FAILED;
        m_devicePaused = false;
      }
      return 0;
    }
    case kPaused: {
      if (uint32_t rc = StartPlay()) return rc;
      if (waveOutRestart(m_device) != MMSYSERR_NOERROR) return AOUT_RESTART_FAILED;
      m_devicePaused = false;
      m_state = kPlaying;
      return 0;
    }
  }
  return 0;
}

uint32_t AudioOutput::Pause() {
  if (m_state != kPlaying) return 0;
  if (waveOutPause(m_device) != MMSYSERR_NOERROR) return AOUT_PAUSE_FAILED;
  m_devicePaused = true;
  m_state = kPaused;
  DebugLogStub(0, "AudioOutput: Audio Pause!");
  return 0;
}

uint32_t AudioOutput::Stop() {
  if (m_state == kStopped) return 0;
  m_stopped = true;
  // The wave device's thread marks the records while it feeds, under the feeder lock.
  m_feed.Lock();
  const bool feeding = m_records[0].inUse || m_records[1].inUse;
  m_feed.Unlock();
  if (feeding && m_state != kPaused && m_blockEvent) {
    m_blockEvent->Wait(INFINITE);
    m_blockEvent->Set();
  }
  // A feed that began before the flag was set has finished once the feeder lock is free.
  m_feed.Lock();
  m_records[0].inUse = m_records[1].inUse = false;
  m_feed.Unlock();
  uint32_t rc = 0;
  if (m_device && waveOutReset(m_device) != MMSYSERR_NOERROR) {
    DebugLogStub(0, "AudioOutput: waveOutReset return %lx", long(AOUT_RESET_FAILED));
    rc = AOUT_RESET_FAILED;
  }
  m_state = kStopped;
  m_silenceDebt = 0;
  DebugLogStub(0, "AudioOutput: Audio stop!");
  return rc;
}

uint32_t AudioOutput::SetVolume(uint32_t volume) {
  if (volume > 100) return 2;
  m_volume = volume;
  if (m_device) {
    const DWORD level = volume * 65535 / 100;
    if (waveOutSetVolume(m_device, level * 0x10001) != MMSYSERR_NOERROR) return AOUT_VOLUME_NOT_SET;
  }
  return 0;
}

uint32_t AudioOutput::GetVolume(uint32_t* volume) {
  if (!volume) return 2;
  if (m_device) {
    DWORD level = 0;
    if (waveOutGetVolume(m_device, &level) != MMSYSERR_NOERROR) return AOUT_VOLUME_NOT_READ;
    m_volume = (level & 0xFFFF) * 100 / 65535;
  }
  *volume = m_volume;
  return 0;
}

uint32_t AudioOutput::GetDevice(HWAVEOUT* device) {
  if (!device) return 2;
  *device = m_device;
  return 0;
}

void AudioOutput::FreeBuffers() {
  for (uint8_t*& b : m_waveBuffers) {
    MLocalFree(0, b);
    b = nullptr;
  }
  MLocalFree(0, m_silence);
  m_silence = nullptr;
  m_bufferSize = 0;
}

uint32_t AudioOutput::Close() {
  if (m_state == kClosed) return AOUT_NOT_OPENED;
  if (m_device) {
    for (WAVEHDR& h : m_headers)
      if (h.lpData) waveOutUnprepareHeader(m_device, &h, sizeof(WAVEHDR));
    MMRESULT rc = waveOutClose(m_device);
    if (rc == WAVERR_STILLPLAYING) {
      // Blocks are still queued (a reset failed before): stop for real, whatever the state says.
      if (m_state == kStopped) m_state = kOpened;
      Stop();
      for (WAVEHDR& h : m_headers)
        if (h.lpData) waveOutUnprepareHeader(m_device, &h, sizeof(WAVEHDR));
      rc = waveOutClose(m_device);
    }
    if (rc != MMSYSERR_NOERROR) return AOUT_CLOSE_FAILED;
  }
  m_device = nullptr;
  FreeBuffers();
  for (WAVEHDR& h : m_headers) h = WAVEHDR{};
  m_state = kClosed;
  return 0;
}
