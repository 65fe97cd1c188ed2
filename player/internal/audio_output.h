// The audio output: the player's decoded sound through the wave output device, two blocks in
// flight fed from the device's completion callback, silence on underflow (made up later by
// dropping whole blocks), and the playback clock kept in step with what is queued.
// NullAudioOutput answers the same operations and plays nothing.
#pragma once

#include <mmsystem.h>

#include <atomic>
#include <cstdint>

#include "frameproc/playclock.h"
#include "frameproc/worker.h"
#include "player/internal/mosmgr.h"

enum : uint32_t {
  AOUT_NO_AUDIO = 1,
  AOUT_NOT_OPENED = 5,
  AOUT_NO_MEMORY = 7,
  AOUT_NO_EVENT = 9,
  AOUT_DEVICE_NOT_OPENED = 28723,
  AOUT_VOLUME_NOT_SET = 28724,
  AOUT_VOLUME_NOT_READ = 28725,
  AOUT_CLOSE_FAILED = 28726,
  AOUT_PAUSE_FAILED = 28727,
  AOUT_RESET_FAILED = 28728,
  AOUT_WRITE_FAILED = 28729,
  AOUT_RESTART_FAILED = 28730,
};

class AudioOutputBase {
 public:
  virtual ~AudioOutputBase() = default;
  virtual uint32_t Open(MOSMgr* mgr, TimeMgr* clock, const AudioInfo* format) = 0;
  virtual uint32_t Close() = 0;
  virtual uint32_t Play() = 0;
  virtual uint32_t Pause() = 0;
  virtual uint32_t Stop() = 0;
  virtual uint32_t SetVolume(uint32_t volume) = 0;
  virtual uint32_t GetVolume(uint32_t* volume) = 0;
  virtual uint32_t GetDevice(HWAVEOUT* device) { return 0; }
  // Options of the output; none is known yet, every id answers 0.
  virtual uint32_t SetOption(uint32_t /*id*/, uintptr_t /*value*/) { return 0; }
  virtual uint32_t GetOption(uint32_t /*id*/, void* /*out*/) { return 0; }
};

class NullAudioOutput : public AudioOutputBase {
 public:
  uint32_t Open(MOSMgr*, TimeMgr*, const AudioInfo*) override { return 0; }
  uint32_t Close() override { return 0; }
  uint32_t Play() override { return 0; }
  uint32_t Pause() override { return 0; }
  uint32_t Stop() override { return 0; }
  uint32_t SetVolume(uint32_t) override { return 0; }
  uint32_t GetVolume(uint32_t*) override { return 0; }
};

class AudioOutput : public AudioOutputBase {
 public:
  enum State : uint32_t { kClosed = 0, kOpened = 1, kPlaying = 2, kPaused = 3, kStopped = 6 };

  AudioOutput() = default;
  ~AudioOutput() override;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  uint32_t Open(MOSMgr* mgr, TimeMgr* clock, const AudioInfo* format) override;
  uint32_t Close() override;
  uint32_t Play() override;
  uint32_t Pause() override;
  uint32_t Stop() override;
  uint32_t SetVolume(uint32_t volume) override;
  uint32_t GetVolume(uint32_t* volume) override;
  uint32_t GetDevice(HWAVEOUT* device) override;

  State GetState() const { return m_state.load(); }
  // True once no block is in flight (the sound has played out).
  bool Drained();
  // Told of every block written to the device, on the thread that writes it: its bytes and the
  // media time of its first byte, -1 for silence.
  using BlockObserver = void (*)(void* user, uint32_t bytes, int64_t timeMs);
  void SetBlockObserver(BlockObserver observer, void* user) {
    m_observer = observer;
    m_observerUser = user;
  }
  uint32_t SilenceDebt() const { return m_silenceDebt; }
  uint32_t SilenceBytes() const { return m_silenceBytes; }

 private:
  struct Record {
    const uint8_t* data;
    uint32_t bytes;
    uint32_t timestamp;
    bool inUse;
  };

  static void CALLBACK WaveCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                    DWORD_PTR param2);
  uint32_t FeedBlock();
  uint32_t StartPlay();
  uint32_t AllocateWaveBuffers(uint32_t bytes);
  void FreeBuffers();

  MOSMgr* m_mgr = nullptr;
  TimeMgr* m_clock = nullptr;
  HWAVEOUT m_device = nullptr;
  std::atomic<State> m_state{kClosed};
  Record m_records[2] = {};
  int m_next = 0;
  bool m_fillingBoth = false;
  std::atomic<bool> m_stopped{true};
  bool m_devicePaused = false;  // waveOutPause without a waveOutRestart since
  CEventHolder* m_blockEvent = nullptr;  // set while no callback runs
  CMutexHolder m_feed;                   // one feeder at a time: the callback or Play
  uint8_t* m_waveBuffers[2] = {};
  WAVEHDR m_headers[2] = {};
  uint32_t m_bufferSize = 0;
  uint32_t m_written = 0;
  uint32_t m_volume = 50;
  uint32_t m_silenceMs = 200;
  uint8_t* m_silence = nullptr;
  uint32_t m_silenceBytes = 0;
  uint32_t m_silenceDebt = 0;
  BlockObserver m_observer = nullptr;
  void* m_observerUser = nullptr;
};

AudioOutput* CreateAudioOutputInstance();
