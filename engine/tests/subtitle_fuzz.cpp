// Random text items (times, lengths, styles, overlaps) saved as a movie of subtitles alone
// through the render chain's text step and read back from the file's text track: the times
// must rise and every duration be positive.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/clips/media_object.h"
#include "engine/render_session.h"
#include "engine/text_items.h"
#include "platform/component.h"
#include "player/splitter.h"
#include "winapi/kernel/testing.h"

namespace {

struct Root {
  Root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "subfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data())) folder = pattern;
    winapi::test::SetDeviceRoot(folder);
    CompFactory::Init();
  }
  ~Root() {
    CompFactory::Release();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
};

// Reads the movie's text track; aborts on times that go back or empty durations.
void CheckTrack(const WCHAR* path) {
  const uint32_t kSplt = MakeTypeCode("splt"), kMp4 = MakeTypeCode("mp4 ");
  Splitter* s = nullptr;
  if (CompFactory::Create(kSplt, kMp4, &s) || !s) return;
  TextReader* reader = nullptr;
  if (!s->ops->Open(s, path) && !s->ops->GetParam(s, SPLT_PARAM_TEXT_READER, &reader) && reader) {
    WCHAR text[512];
    uint32_t length = 0, time = 0, duration = 0, end = 0;
    while (!reader->ops->ReadText(reader, text, 512, &length, &time, &duration, nullptr)) {
      if (time < end || !duration) std::abort();
      end = time + duration;
    }
  }
  CompFactory::ReleaseComponent(kSplt, kMp4, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  MediaObject* board = MediaObjectCreate();
  if (!board) return 0;
  // Eight bytes an item: start, length, characters, style.
  std::u16string text;
  for (size_t at = 0; at + 8 <= size && at < 8 * 64; at += 8) {
    const uint8_t* b = data + at;
    const uint32_t start = uint32_t(b[0] | b[1] << 8) * 4;
    const uint32_t length = uint32_t(b[2] | b[3] << 8) % 5000;
    text.assign(size_t(b[4]) * 5 + (b[5] & 3), char16_t(u'a' + b[5] % 26));
    const TextStyle style{b[6], 20, uint32_t(b[7]) * 0x10101u, b[6] & 0x80 ? 0xFF0000FFu : 0u,
                          uint32_t(b[7] & 3), uint32_t(b[6] & 0x40 ? 0xFF : 0), {}};
    AddTextItem(board, text.empty() ? nullptr : text.c_str(), &style, nullptr, 0, start,
                start + length);
  }
  RenderSession* render = new RenderSession();
  const WCHAR* path = u"\\fuzz.mp4";
  if (!render->SetSource(board) && !render->SetOutputPath(path)) {
    render->SetOutputSettings(RenderOutputSettings{MakeTypeCode("mp4 "), MakeTypeCode("m4vs"), 0, 0, 15,
                                                   0, 176, 144, 0});
    if (!render->Prepare())
      for (int steps = 0; steps < 100000 && !render->IsFinished(); ++steps) render->Step();
    render->Close(0);
  }
  delete render;
  MediaObjectRelease(board);
  CheckTrack(path);
  return 0;
}
