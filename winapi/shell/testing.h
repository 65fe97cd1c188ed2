// Test controls of the shell: the soft keys, the input panel, and a clean shell between tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winapi::test {

// Taps soft key 0 (left) or 1 (right) of the bar on top, as the pen would; pump to deliver.
// False when no bar shows.
bool SoftKey(int index);
// The labels of the bar on top, left first ("&" dropped); empty when no bar shows.
std::vector<std::u16string> SoftKeyLabels();
// Key 0 (left) or 1 of the bar on top is greyed (a tap on it does nothing); false when no bar
// shows or it has no such key.
bool SoftKeyGreyed(int index);
// Images added to a bar with CommandBar_AddBitmap; -1 for a window that is no bar.
int SoftKeyImages(HWND bar);

// Raises or lowers the input panel as SHSipInfo(SPI_SETSIPINFO) does.
void SetSip(bool on);
bool SipOn();

// Forgets registry notifications and lowers the input panel, without posting (between tests).
void ResetShell();

}  // namespace winapi::test
