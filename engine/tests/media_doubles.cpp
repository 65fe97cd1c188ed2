#include "engine/tests/media_doubles.h"

#include <new>

namespace media_doubles {

namespace {

int g_live = 0;
int g_serial = 0;

void DestroyFake(void* component, uint32_t flags) {
  auto* source = static_cast<FakeSource*>(component);
  Media().calls.push_back("destroy " + source->what);
  --g_live;
  if (flags & 1) delete source;
}
const ComponentOps kFakeOps = {DestroyFake};

std::string Num(uint32_t value) { return std::to_string(value); }

MRESULT OpenItem(ClipItem* item, const char* what) {
  MediaRecorder& m = Media();
  m.calls.push_back(std::string(what) + " " + Narrow(item->url));
  if (m.openResult) return m.openResult;
  item->SetSourceRange(0, m.duration);
  item->SetTimelineRange(0, m.duration);
  item->duration = m.duration;
  item->settings.width = m.width;
  item->settings.height = m.height;
  return 0;
}

MRESULT OpenVideo(ClipItem* item) { return OpenItem(item, "openVideo"); }
MRESULT OpenPicture(ClipItem* item, EngineWorker*) { return OpenItem(item, "openPicture"); }

MRESULT ReadSound(const ClipItem* item, SoundFormat* format) {
  auto it = Media().sounds.find(item->url ? std::u16string(item->url) : u"");
  if (it == Media().sounds.end()) return 1;
  *format = it->second;
  return 0;
}

MRESULT NewProcessor(EngineWorker*, uint32_t form, const void* source, Component** out) {
  MediaRecorder& m = Media();
  m.calls.push_back("processor form " + Num(form));
  if (m.processorResult) return m.processorResult;
  if (form == 3) m.processorCopyEnd = MediaEndTime(static_cast<const MediaObject*>(source));
  *out = &NewFakeSource("processor")->base;
  return 0;
}

MRESULT Show(EngineWorker*, Component*, MediaObject* media, uint32_t a, uint32_t b) {
  MediaRecorder& m = Media();
  m.calls.push_back("show " + Num(a) + "," + Num(b));
  m.shownEnd = MediaEndTime(media);
  m.shownHeaderWord = media->header[kHeaderRatePreview];
  return m.showResult;
}

MRESULT Step(Component*, int32_t direction, uint32_t* position) {
  MediaRecorder& m = Media();
  m.calls.push_back("step " + std::to_string(direction) + " from " + std::to_string(*position));
  *position = m.stepPosition;
  return m.stepResult;
}

MRESULT Positions(Component*, uint32_t* video, uint32_t* audio) {
  *video = Media().videoPosition;
  *audio = Media().audioPosition;
  return 0;
}

}  // namespace

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out += char(*text);
  return text ? out : "<null>";
}

FakeSource* NewFakeSource(const std::string& what) {
  auto* source = new FakeSource{{&kFakeOps}, what, ++g_serial};
  ++g_live;
  return source;
}

int LiveSources() { return g_live; }

MediaRecorder& Media() {
  static MediaRecorder recorder;
  return recorder;
}

ScopedServices::ScopedServices() {
  Media() = MediaRecorder();
  saved_ = engine::test::SetMediaServices(
      {OpenVideo, OpenPicture, ReadSound, NewProcessor, Show, Step, Positions});
}

ScopedServices::~ScopedServices() { engine::test::SetMediaServices(saved_); }

uint32_t FakePictures::GetPictureKind(const WCHAR* name) {
  auto it = pictures.find(name);
  return it == pictures.end() ? 0 : it->second.kind;
}

int FakePictures::GetPictureInfo(const WCHAR* name, uint32_t* width, uint32_t* height) {
  auto it = pictures.find(name);
  if (it == pictures.end() || !it->second.width) return 0;
  *width = it->second.width;
  *height = it->second.height;
  return 1;
}

int FakePictures::GetAnimationInfo(const WCHAR* name, uint32_t* width, uint32_t* height,
                                   uint32_t* frames, uint32_t* totalMs) {
  auto it = pictures.find(name);
  if (it == pictures.end() || !it->second.width) return 0;
  *width = it->second.width;
  *height = it->second.height;
  *frames = it->second.frames;
  *totalMs = it->second.totalMs;
  return 1;
}

MRESULT FakePictures::DecodePicture(const WCHAR* name, uint8_t* target, uint32_t width,
                                    uint32_t height, uint32_t format) {
  calls.push_back("decode " + Narrow(name) + " " + Num(width) + "x" + Num(height) + " " +
                  Num(format));
  if (!decodeResult) target[0] = 0xAB;  // shows the buffer went to the decoder
  return decodeResult;
}

Component* FakePictures::NewStillSource(const WCHAR* name, uint32_t width, uint32_t height,
                                        uint32_t durationMs, uint32_t a, uint32_t b) {
  const std::string what = "still " + Narrow(name) + " " + Num(width) + "x" + Num(height) + " " +
                           Num(durationMs) + " " + Num(a) + "," + Num(b);
  calls.push_back(what);
  return failSources ? nullptr : &NewFakeSource(what)->base;
}

Component* FakePictures::NewAnimatedSource(const WCHAR* name, uint32_t width, uint32_t height,
                                           uint32_t frames, uint32_t frameMs) {
  const std::string what = "animation " + Narrow(name) + " " + Num(width) + "x" + Num(height) +
                           " " + Num(frames) + "x" + Num(frameMs);
  calls.push_back(what);
  return failSources ? nullptr : &NewFakeSource(what)->base;
}

}  // namespace media_doubles
