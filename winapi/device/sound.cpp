// The SDL2 sound sink, SDL loaded only when this sink is chosen. The device thread still sets
// the pace: each header is queued on SDL2's audio device when it starts to play, with the
// device's volume applied; pause, restart and reset act on SDL2's queue at once.
#include "winapi/device/sound.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "winapi/device/internal/sdl.h"
#include "winapi/mm/sink.h"

namespace winapi::device {
namespace {

class SdlSink : public mm::WaveOutSink {
 public:
  SdlSink(const SdlLibrary* sdl, SDL_AudioDeviceID device, const WAVEFORMATEX& format)
      : sdl_(sdl), device_(device), format_(format) {
    sdl_->PauseAudioDevice(device_, 0);
  }
  ~SdlSink() override { sdl_->CloseAudioDevice(device_); }

  void HeaderStarted(const uint8_t* data, size_t bytes, DWORD) override {
    scaled_.assign(data, data + bytes);
    ApplyVolume();
    sdl_->QueueAudio(device_, scaled_.data(), Uint32(scaled_.size()));
  }
  void Event(mm::WaveOutEvent event, DWORD, DWORD value) override {
    switch (event) {
      case mm::WaveOutEvent::kPause: sdl_->PauseAudioDevice(device_, 1); break;
      case mm::WaveOutEvent::kRestart: sdl_->PauseAudioDevice(device_, 0); break;
      case mm::WaveOutEvent::kReset: sdl_->ClearQueuedAudio(device_); break;
      case mm::WaveOutEvent::kVolume: volume_ = value; break;
    }
  }
  void Closed(DWORD) override { sdl_->ClearQueuedAudio(device_); }

 private:
  // Low word left, high word right; a mono device takes the left.
  void ApplyVolume() {
    if (volume_ == 0xFFFFFFFF) return;
    const uint32_t gains[2] = {volume_ & 0xFFFF, volume_ >> 16};
    const size_t channels = format_.nChannels;
    if (format_.wBitsPerSample == 8) {
      for (size_t i = 0; i < scaled_.size(); ++i) {
        const int centred = int(scaled_[i]) - 128;
        scaled_[i] = uint8_t(128 + centred * int(gains[i % channels]) / 0xFFFF);
      }
    } else {
      for (size_t i = 0; i + 1 < scaled_.size(); i += 2) {
        int16_t sample;
        std::memcpy(&sample, &scaled_[i], 2);
        sample = int16_t(int(sample) * int(gains[(i / 2) % channels]) / 0xFFFF);
        std::memcpy(&scaled_[i], &sample, 2);
      }
    }
  }

  const SdlLibrary* const sdl_;
  SDL_AudioDeviceID device_;
  WAVEFORMATEX format_;
  DWORD volume_ = 0xFFFFFFFF;
  std::vector<uint8_t> scaled_;
};

// SDL2's audio device for one wave device, or null (the wave device then plays silently).
std::unique_ptr<mm::WaveOutSink> OpenSdlSink(const SdlLibrary* sdl, const WAVEFORMATEX& format) {
  SDL_AudioSpec want{};
  want.freq = int(format.nSamplesPerSec);
  want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = Uint8(format.nChannels);
  want.samples = 1024;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = sdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) return nullptr;
  return std::make_unique<SdlSink>(sdl, device, format);
}

}  // namespace

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

bool SelectSoundSink(const std::string& audio, bool display, std::string* error) {
  std::string choice = audio;
  if (choice.empty()) {
    const char* env = std::getenv("CLIPSMITH_AUDIO");
    choice = env && *env ? env : (display ? "sdl" : "null");
  }
  mm::SelectWaveOutSink(mm::WaveOutSinkKind::kNull);
  if (choice == "null") return true;
  if (choice != "sdl") {
    *error = "unknown audio sink \"" + choice + "\" (sdl or null)";
    return false;
  }
  std::string why;
  const SdlLibrary* sdl = LoadSdl(&why);
  if (!sdl) {
    *error = "no sound: " + why;
    return false;
  }
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = std::string("no sound: ") + sdl->GetError();
    return false;
  }
  mm::InstallWaveOutSink(
      [sdl](UINT, const WAVEFORMATEX& format, DWORD) { return OpenSdlSink(sdl, format); });
  mm::SelectWaveOutSink(mm::WaveOutSinkKind::kInstalled);
  return true;
}

}  // namespace winapi::device
