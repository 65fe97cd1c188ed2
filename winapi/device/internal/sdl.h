// SDL2, loaded on first use: a headless or silent run never maps it (nor the fifty-odd
// libraries beneath it, whose loading was half the start of a short run). SDL's header gives
// the functions' types; no program links the library itself.
#pragma once

#include <SDL.h>

#include <string>

namespace winapi::device {

// The SDL functions the presenter and the sound sink call, each SDL_<name>.
#define CLIPSMITH_SDL_FUNCTIONS(X)                                                               \
  X(ClearQueuedAudio) X(CloseAudioDevice) X(CreateWindow) X(DestroyWindow) X(GetError)         \
  X(GetWindowSize) X(GetWindowSurface) X(InitSubSystem) X(LockSurface) X(MapRGB)               \
  X(OpenAudioDevice) X(PauseAudioDevice) X(PollEvent) X(PushEvent) X(QueueAudio) X(Quit)       \
  X(QuitSubSystem) X(RegisterEvents) X(SetHint) X(SetWindowSize) X(SetWindowTitle)             \
  X(UnlockSurface) X(UpdateWindowSurface) X(WaitEvent) X(WaitEventTimeout)

struct SdlLibrary {
#define CLIPSMITH_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
  CLIPSMITH_SDL_FUNCTIONS(CLIPSMITH_SDL_MEMBER)
#undef CLIPSMITH_SDL_MEMBER
};

// The library, loaded once for the process's life (never unloaded: SDL's threads and what it
// keeps outlive any one user), or null with the reason when it or one of the functions is
// missing. CLIPSMITH_SDL_LIBRARY, when set, names the file to load in place of SDL2's.
const SdlLibrary* LoadSdl(std::string* error);

}  // namespace winapi::device
