// Controls of the stand-in's wave input device for tests.
#pragma once

#include <windows.h>

#include <string>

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

}  // namespace winapi::test
