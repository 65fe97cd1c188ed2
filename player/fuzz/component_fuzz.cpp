// The "plyr" component's URL reading and parameter routing: random texts as source names
// (kinds and "mos:" handles that name nothing) and random parameter ids and values sent to a
// component over a source that answers everything; nothing may read past a value or crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "player/media_source.h"
#include "player/player_component.h"
#include "tools/testsupport/testsupport.h"

namespace {

const MediaSourceOps kQuietOps = [] {
  MediaSourceOps ops{};
  ops.destroy = [](void*, uint32_t) {};
  ops.Open = [](MediaSource*, const WCHAR*) -> uint32_t { return 0; };
  ops.Close = [](MediaSource*) -> uint32_t { return 0; };
  ops.GetClipInfo = [](MediaSource*, ClipInfo* i) -> uint32_t { return *i = ClipInfo{}, 0; };
  ops.GetAudioInfo = [](MediaSource*, AudioInfo* i) -> uint32_t { return *i = AudioInfo{}, 0; };
  ops.GetVideoInfo = [](MediaSource*, VideoInfo* i) -> uint32_t { return *i = VideoInfo{}, 0; };
  ops.SeekVideo = [](MediaSource*, uint32_t*, uint32_t) -> uint32_t { return 4; };
  ops.SetParam = [](MediaSource*, uint32_t, uintptr_t) -> uint32_t { return 0; };
  ops.GetParam = [](MediaSource*, uint32_t, void*) -> uint32_t { return 4; };
  ops.QueryAudioItem = NoAudioItem;
  return ops;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::FuzzInput in(data, size);
  // A text of up to 24 characters from a small alphabet that spells the interesting forms.
  static const char16_t kAlphabet[] = u"mos:/dtv.idMIDx0123456789";
  std::u16string url;
  for (int n = in.Next(25); n > 0; --n) url += kAlphabet[in.Next(25)];
  PlayerSourceKind(url.c_str());
  PlayerSourceKind(nullptr);

  auto* p = static_cast<PlayerComponent*>(NewPlayerComponent(0));
  if (!p) return 0;
  MediaSource quiet{&kQuietOps};
  ClipInfo clip{};
  if (in.Next(2)) p->ops->GetClipInfoOfObject(p, &quiet, MakeTypeCode("artp"), &clip);
  // Parameter values: big enough for every record the component reads, filled from the input.
  static const uint32_t kIds[] = {0x1000004, 0x1000012, 13, 22, 0x5000017, 0x9000003, 4, 0x9000001,
                                  0x900000a, 0x900000b, 0x500001c, 0x500001b, 0x3000001, 0x500000D,
                                  18, 19, 20, 6, 7, 14, 0x7000000, 0x1000008};
  for (int k = in.Next(12); k > 0; --k) {
    std::vector<uint32_t> value(32);
    for (uint32_t& w : value) w = uint32_t(in.Next(256)) * 0x01010101u;
    value[31] = 0;
    const uint32_t id = in.Next(4) ? kIds[in.Next(sizeof(kIds) / sizeof(kIds[0]))] : uint32_t(in.Next(256)) << 20;
    if (id == 0x5000017) {
      // The record's string: null or a short text.
      PlayerOpenOptions o{};
      std::memcpy(o.words, value.data(), sizeof(o.words));
      o.text = in.Next(2) ? u"opts" : nullptr;
      p->ops->SetParameter(p, id, &o);
    } else if (id == 0x500001b) {
      p->ops->SetParameter(p, id, u"range");
    } else if (in.Next(2)) {
      p->ops->SetParameter(p, id, value.data());
    } else {
      p->ops->GetParameter(p, id, value.data());
    }
  }
  p->ops->Close(p);
  p->ops->destroy(p, 1);
  return 0;
}
