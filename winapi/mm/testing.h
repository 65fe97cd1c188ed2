// Controls of the stand-in's wave input device for tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winapi::test {

// How many input devices the phone has: 1 by default, 0 for a phone without a microphone.
void SetWaveInDevices(UINT count);

// Devices opened from now on record the PCM samples of this WAV file (a host path),
// converted to the format they were opened with, and silence after its end. An empty path
// returns to silence. False, with the source unchanged, for a file that is not 8- or 16-bit
// PCM with one or two channels.
bool SetWaveInSource(const std::string& wav_path);

// One device recording silence.
void ResetWaveIn();

// Writes interleaved 16-bit samples as a PCM WAV file, for fixtures; false when it cannot.
bool WriteWav(const std::string& path, uint16_t channels, uint32_t rate,
              const std::vector<int16_t>& samples);

}  // namespace winapi::test
