// The clip processor's sound: a 60 s storyboard of two 30 s video clips with their own sound
// (44.1 kHz stereo AAC), music at 22050 Hz mono mixed at 50 over the first 40 s and a
// narration at 16 kHz mono, 6 dB down, faded in and out over 1 s, for the last 20 s; read
// through ReadAudioFrame in 200 ms blocks at 44.1 kHz stereo. Against ffmpeg doing the same
// with -threads 1 (aresample, volume, afade, amix to PCM) on the same files in the same run.
//   sound_bench
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/media_object.h"
#include "platform/component.h"
#include "player/tools/scratch_root.h"
#include "tools/testsupport/testsupport.h"

namespace {

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

ClipItem* Item(uint32_t kind, const char16_t* url, uint32_t a, uint32_t start, uint32_t end) {
  ClipItem* item = CreateElement(kind);
  SetElementSource(item, url, a, a + (end - start), start, end);
  return item;
}

// Reads the whole sound; the bytes read, 0 on failure.
uint64_t ReadSound() {
  MediaObject* timeline = MediaObjectCreate();
  MediaObject* own = MediaObjectCreate();
  for (int i = 0; i < 2; ++i) {
    const char16_t* url = i ? u"\\b.mp4" : u"\\a.mp4";
    ClipItem* video = Item(kVideoItem, url, 0, 30000u * i, 30000u * (i + 1));
    video->sourceType = 1;
    timeline->main.AddTail(video);
    own->sounds.AddTail(Item(kSoundItem, url, 0, 30000u * i, 30000u * (i + 1)));
  }
  ClipItem* music = Item(kSoundItem, u"\\music.m4a", 0, 0, 40000);
  music->mark = 1;
  music->markValue = 50;
  timeline->sounds.AddTail(music);
  ClipItem* narration = Item(kSoundItem, u"\\narration.m4a", 0, 40000, 60000);
  AsSoundItem(narration)->gain = -6;
  timeline->sounds.AddTail(narration);
  ClipProcessor* processor = ClipProcessor::Create();
  uint64_t total = 0;
  if (!processor->Init(timeline, 320, 240, nullptr)) {
    processor->SetClipSounds(own);
    processor->SetOutputAudioFormat(44100, 2);
    // Fades only on the narration: the music's item is mixed as it is.
    const uint32_t mix[8] = {1, 1000, 0, 100, 0, 0, 0, 0};
    processor->SetAudioMixRecord(mix);
    if (!processor->Open()) {
      uint32_t block = 0;
      processor->GetParam(kProcParamAudioBlock, &block);
      std::vector<uint8_t> buffer(block);
      uint32_t bytes = 0, time = 0, duration = 0;
      uint64_t silent = 0, blocks = 0;
      while (processor->ReadAudioFrame(buffer.data(), block, &bytes, &time, &duration) == 0) {
        total += bytes;
        ++blocks;
        silent += std::all_of(buffer.begin(), buffer.begin() + bytes, [](uint8_t b) { return b == 0; });
      }
      // A run whose sources gave nothing measures nothing.
      if (silent * 10 > blocks) total = 0;
    }
  }
  processor->Destroy();
  MediaObjectRelease(own);
  MediaObjectRelease(timeline);
  return total;
}

}  // namespace

int main() {
  ScratchRoot root;
  if (!root.Make("sound-bench")) return 1;
  const std::string f = "cd '" + root.folder.string() + "' && ffmpeg -nostdin -v error -y ";
  std::printf("making the inputs with ffmpeg...\n");
  if (!Shell(f + "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                 "-t 30 -ac 2 -c:v mpeg4 -c:a aac -b:a 96k a.mp4") ||
      !Shell(f + "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=660:sample_rate=44100 "
                 "-t 30 -ac 2 -c:v mpeg4 -c:a aac -b:a 96k b.mp4") ||
      !Shell(f + "-f lavfi -i sine=frequency=1000:sample_rate=22050 -t 40 -ac 1 -c:a aac -b:a 48k music.m4a") ||
      !Shell(f + "-f lavfi -i sine=frequency=300:sample_rate=16000 -t 20 -ac 1 -c:a aac -b:a 32k narration.m4a"))
    return 1;
  CompFactory::Init();
  uint64_t bytes = 0;
  bool ok = true;
  const double ours = testsupport::SecondsPerCall([&] { ok = (bytes = ReadSound()) != 0 && ok; });
  CompFactory::Release();
  const std::string graph =
      "[0:a][1:a]concat=n=2:v=0:a=1[own];"
      "[2:a]aresample=44100,aformat=channel_layouts=stereo[music];"
      "[own][music]amix=inputs=2:duration=first:normalize=0:weights=0.5 0.5[mixed];"
      "[3:a]aresample=44100,aformat=channel_layouts=stereo,volume=-6dB,afade=t=in:d=1,"
      "afade=t=out:st=19:d=1[narration];"
      "[mixed]atrim=end=40[first];[first][narration]concat=n=2:v=0:a=1";
  const double ffmpeg = testsupport::SecondsPerCall([&] {
    ok = Shell(f + "-threads 1 -i a.mp4 -i b.mp4 -i music.m4a -i narration.m4a -filter_complex '" + graph +
               "' -threads 1 -f s16le /dev/null") && ok;
  });
  if (!ok) {
    std::fprintf(stderr, "sound_bench: a run failed\n");
    return 1;
  }
  std::printf("60 s storyboard sound, %llu bytes: ReadAudioFrame %.3f s, ffmpeg -threads 1 %.3f s (best of five rounds)\n",
              static_cast<unsigned long long>(bytes), ours, ffmpeg);
  std::printf("ratio ours / ffmpeg: %.3f\n", ours / ffmpeg);
  return 0;
}
