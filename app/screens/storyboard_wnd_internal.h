// Ids and values the storyboard window's files share; not for the screens.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/layout_archive.h"

class CEngineFacade;

namespace storyboard_wnd {

// The strip's cells in the storyboard layout, left to right (the fourth only in landscape).
constexpr DWORD kSbwStripCells[4] = {UIPackId("7100"), UIPackId("8100"), UIPackId("9100"),
                                     UIPackId("6114")};

// The item indicator images and the strip's sound mark.
constexpr DWORD kSbwImageVideo = 523;
constexpr DWORD kSbwImagePhoto = 524;
constexpr DWORD kSbwImageSound = 525;
constexpr DWORD kSbwImageEffect = 526;       // beside the sound image
constexpr DWORD kSbwImageEffectAlone = 527;  // in the sound image's place
constexpr DWORD kSbwImageSoundMark = 533;
constexpr DWORD kSbwImagePreviewBand = 561;

constexpr DWORD kSbwButtonInsertPhoto = 70;
constexpr DWORD kSbwButtonInsertMedia = 71;
constexpr DWORD kSbwButtonInsertSound = 73;
constexpr DWORD kSbwButtonRemoveClip = 80;
constexpr DWORD kSbwButtonRemoveAll = 81;
constexpr DWORD kSbwButtonRemoveSound = 82;

constexpr DWORD kSbwRootId = 0;
constexpr DWORD kSbwPanelIdBase = 1000;

constexpr int kSbwMinTransitionMs = 1000;
constexpr int kSbwMaxTransitionMs = 10000;
// The strip scroll bar while a list is inserted.
constexpr DWORD kSbwScrollBarBatchBits = 0xA0;

// Wide characters of an item's file name.
constexpr int kSbwNameChars = 260;

// Resource strings.
constexpr UINT kSbwStringStoryboardClass = 106;
constexpr UINT kSbwStringStoryboardTitle = 107;
constexpr UINT kSbwStringPhotoMovieClass = 176;
constexpr UINT kSbwStringPhotoMovieTitle = 177;
constexpr UINT kSbwStringExit = 186;
constexpr UINT kSbwStringSaveBeforeExit = 187;
constexpr UINT kSbwStringItemLimit = 188;
constexpr UINT kSbwStringWarning = 189;
constexpr UINT kSbwStringUnsupportedFiles = 212;
constexpr UINT kSbwStringFontFace = 215;
constexpr UINT kSbwStringPhotoLimit = 237;
constexpr UINT kSbwStringFontSize = 272;
constexpr UINT kSbwStringKeepPlayingUnfocused = 346;

// Timers.
constexpr UINT_PTR kSbwKeepAwakeTimer = 5;
constexpr UINT kSbwKeepAwakeMs = 30000;

// Commands the window answers itself.
constexpr WORD kSbwCommandCancel = 40011;

// The output format: the engine's numbers of AAC, MPEG-4 video and the MP4 container, and
// the bit rate and frame rate (frames a second x 1000) of a saved movie.
constexpr uint32_t kSbwAudioAac = 4;
constexpr uint32_t kSbwVideoMpeg4 = 2;
constexpr uint32_t kSbwFileMp4 = 1;
constexpr uint32_t kSbwMovieBitRate = 384000;
constexpr uint32_t kSbwMovieFrameRate = 15000;

// The preview picture at most: a 320 x 240 picture of 24 bits.
constexpr uint32_t kSbwPreviewBytesAtLeast = 230400;

// The engine's player is playing.
bool SbwPlayerPlaying(CEngineFacade* facade);

// The file lies on the volume whose path is given (a volume that left the device).
bool SbwIsFileOnVolume(const WCHAR* volume, const WCHAR* file);

inline uint32_t SbwRowBytes24(int width) {
  return uint32_t(((width * 24 + 31) / 32) * 4);
}

}  // namespace storyboard_wnd
