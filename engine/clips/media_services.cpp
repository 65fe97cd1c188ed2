#include "engine/clips/media_services.h"

#include "engine/clip_probe.h"
#include "engine/clips/pictures.h"
#include "engine/preview_source.h"

namespace {

// The entries join as their parts are built: clip probing and the picture service open items,
// clip probing reads sound formats, the clip processor serves previews, steps them clip by
// clip and tells where they read.
MediaServices g_services = {
    OpenVideoItem,
    OpenPictureItem,
    nullptr,  // readSoundFormat
    NewPreviewSource,
    ShowItemOnPreview,
    StepPreviewSource,
    PreviewSourcePositions,
};

}  // namespace

const MediaServices& GetMediaServices() { return g_services; }

namespace engine::test {
MediaServices SetMediaServices(const MediaServices& services) {
  MediaServices previous = g_services;
  g_services = services;
  return previous;
}
}  // namespace engine::test
