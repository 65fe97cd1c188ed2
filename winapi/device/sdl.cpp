#include "winapi/device/internal/sdl.h"

#include <dlfcn.h>

#include <cstdlib>

namespace winapi::device {
namespace {

struct Loaded {
  SdlLibrary library;
  std::string error;  // empty when every function was found
};

Loaded Load() {
  Loaded loaded;
  const char* file = std::getenv("CLIPSMITH_SDL_LIBRARY");
  if (!file || !*file) file = "libSDL2-2.0.so.0";
  void* handle = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    loaded.error = std::string("cannot load SDL2: ") + (why ? why : file);
    return loaded;
  }
  SdlLibrary& sdl = loaded.library;
  bool complete = true;
#define CLIPSMITH_SDL_RESOLVE(name)                                                   \
  sdl.name = reinterpret_cast<decltype(sdl.name)>(dlsym(handle, "SDL_" #name));     \
  if (!sdl.name && complete) {                                                       \
    loaded.error = "cannot load SDL2: " + std::string(file) + " has no SDL_" #name; \
    complete = false;                                                                \
  }
  CLIPSMITH_SDL_FUNCTIONS(CLIPSMITH_SDL_RESOLVE)
#undef CLIPSMITH_SDL_RESOLVE
  return loaded;
}

}  // namespace

const SdlLibrary* LoadSdl(std::string* error) {
  static const Loaded loaded = Load();  // once, whichever thread asks first
  if (!loaded.error.empty()) {
    *error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace winapi::device
