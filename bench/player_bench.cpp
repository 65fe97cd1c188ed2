// Playback groundwork, timed:
//  1. every sample of a 10-minute 640x480 MPEG-4 + AAC movie read through the MP4 splitter (so
//     through the block cache), pictures and sound in turn by time, against
//     `ffmpeg -i IN -map 0 -c copy -f null -` on the same file in the same run, as a ratio;
//  2. the cache's stream reads a megabyte for the same reading;
//  3. the processor time of SECONDS (60) of 44.1 kHz stereo played in real time to the null
//     sink (the device thread sleeps until each header ends).
//  4. `play` in real time to the null sink on a 30 s 640x480 25 fps MPEG-4 + AAC movie: its
//     processor time against `ffmpeg -re -threads 1 -i IN -f null -` on the same file; and the
//     peak resident size of `play --clock manual` on 30 s and 120 s movies (all allocated once
//     per clip, so they should differ by less than 2 MB).
//     `play` runs headless on a 16-bit 480x640 panel. Both run at the same time, three copies
//     of each, so a load that comes and goes on a shared machine weighs on both alike; two
//     rounds, each giving the ratio of the mean processor times.
//  5. first pictures of 40 clips (MPEG-4, H.264 and H.263, 176x144 to 640x480) as 176x144
//     24-bit thumbnails through the player component (`play CLIP --thumb 176x144 OUT.ppm`)
//     against `ffmpeg -i CLIP -frames:v 1 -s 176x144 -f rawvideo -pix_fmt bgr24 -`, a process
//     per clip on both sides; processor time summed over the clips.
//   player_bench [MOVIE.mp4] [--sound-seconds N] [--no-play | --only-play | --only-thumbs]
#include <mmsystem.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/stream.h"
#include "player/cached_source.h"
#include "player/splitter.h"

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User and system time of this process (its threads, not its children).
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads both tracks to their ends, the one due first each time; the samples read.
size_t ReadThroughSplitter(const char16_t* path, uint64_t* bytes) {
  const uint32_t splt = MakeTypeCode("splt"), mp4 = MakeTypeCode("mp4 ");
  Splitter* s = nullptr;
  if (CompFactory::Create(splt, mp4, &s)) return 0;
  size_t samples = 0;
  *bytes = 0;
  if (s->ops->Open(s, path) == 0) {
    std::vector<uint8_t> buffer(4 << 20);
    uint32_t n, time, duration, sync;
    uint32_t nextVideo = 0, nextAudio = 0;
    bool videoDone = false, audioDone = false;
    while (!videoDone || !audioDone) {
      const bool video = !videoDone && (audioDone || nextVideo <= nextAudio);
      const uint32_t rc = video ? s->ops->ReadVideoFrame(s, buffer.data(), uint32_t(buffer.size()), &n, &time, &duration, &sync)
                                : s->ops->ReadAudioFrame(s, buffer.data(), uint32_t(buffer.size()), &n, &time, &duration);
      if (rc) {
        (video ? videoDone : audioDone) = true;
        continue;
      }
      (video ? nextVideo : nextAudio) = time + duration;
      ++samples;
      *bytes += n;
    }
  }
  CompFactory::ReleaseComponent(splt, mp4, s);
  return samples;
}

struct Counted {
  MStream* stream;
  size_t reads = 0;
  size_t privateReads = 0;  // not at a block's start: a cursor's private block
};
int CountedRead(void* c, void* buffer, int count) {
  auto* self = static_cast<Counted*>(c);
  ++self->reads;
  if (MStreamTell(self->stream) % kFileCacheBlockSize) ++self->privateReads;
  return MStreamRead(self->stream, buffer, count);
}
int CountedSeek(void* c, int origin, int offset) { return MStreamSeek(static_cast<Counted*>(c)->stream, origin, offset); }
int CountedSize(void* c) { return MStreamGetSize(static_cast<Counted*>(c)->stream); }
int CountedClose(void*) { return 0; }

// The demuxer over the cache over a counting stream, both tracks in turn; the stream reads.
size_t CountReads(const char16_t* path, uint64_t* fileBytes, size_t* privateReads) {
  static const FileCacheStreamOps ops = {CountedRead, CountedSeek, CountedSize, CountedClose};
  Counted counted{MStreamOpen(path, 1)};
  if (!counted.stream) return 0;
  *fileBytes = uint64_t(std::max(0, MStreamGetSize(counted.stream)));
  FileCache* cache = nullptr;
  if (FileCacheCreateOver(&ops, &counted, 0, &cache)) return 0;
  {
    CachedSource source(cache);
    Mp4DemuxIo io = source.Io();
    Mp4Demux* demux = nullptr;
    if (Mp4DemuxOpen(&io, 1, &demux) == 0) {
      Mp4DemuxTrackList list{};
      Mp4DemuxGetTracks(demux, &list);
      // The window the splitter sets: five seconds at the clip's bit rate, at most 512 KB.
      uint64_t durationMs = 1;
      for (uint32_t t = 0; t < list.count; ++t) {
        Mp4DemuxTrackInfo info{};
        if (Mp4DemuxGetTrackInfo(demux, list.tracks[t].number, &info, sizeof info) == 0)
          durationMs = std::max<uint64_t>(durationMs, info.words[1]);
      }
      const uint64_t bitRate = *fileBytes * 8000 / durationMs;
      uint32_t size = uint32_t(std::min<uint64_t>(bitRate * 5 / 8, 0x80000));
      FileCacheSetParam(cache, 1, &size, sizeof size);
      std::vector<uint8_t> buffer(4 << 20);
      std::vector<uint32_t> next(list.count, 0);
      std::vector<bool> done(list.count, false);
      for (;;) {
        uint32_t pick = list.count;
        for (uint32_t t = 0; t < list.count; ++t)
          if (!done[t] && (pick == list.count || next[t] < next[pick])) pick = t;
        if (pick == list.count) break;
        Mp4DemuxSample sample{};
        if (Mp4DemuxReadSample(demux, list.tracks[pick].number, buffer.data(), uint32_t(buffer.size()), &sample))
          done[pick] = true;
        else
          next[pick] = sample.timeMs + sample.durationMs;
      }
      Mp4DemuxClose(demux);
    }
  }
  MStreamClose(counted.stream);
  *privateReads = counted.privateReads;
  return counted.reads;
}

std::mutex g_lock;
std::condition_variable g_ended;
int g_out = 0;
void CALLBACK Refill(HWAVEOUT device, UINT message, DWORD_PTR remaining, DWORD_PTR param1, DWORD_PTR) {
  if (message != WOM_DONE) return;
  auto* left = reinterpret_cast<std::atomic<int>*>(remaining);
  if (left->fetch_sub(1) > 0) {
    waveOutWrite(device, reinterpret_cast<WAVEHDR*>(param1), sizeof(WAVEHDR));
    return;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  if (--g_out == 0) g_ended.notify_all();
}

// Plays `seconds` of silence, three 100 ms headers refilled from WOM_DONE; the CPU seconds used.
double PlaySound(int seconds) {
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  std::atomic<int> remaining{seconds * 10 - 3};
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(Refill),
                  reinterpret_cast<DWORD_PTR>(&remaining), CALLBACK_FUNCTION))
    return -1;
  std::vector<uint8_t> data(3 * 17640);
  WAVEHDR headers[3] = {};
  const double cpu = CpuSeconds();
  for (int i = 0; i < 3; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(data.data() + i * 17640);
    headers[i].dwBufferLength = 17640;
    waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
    {
      std::lock_guard<std::mutex> guard(g_lock);
      ++g_out;
    }
    waveOutWrite(device, &headers[i], sizeof(WAVEHDR));
  }
  {
    std::unique_lock<std::mutex> guard(g_lock);
    g_ended.wait(guard, [] { return g_out == 0; });
  }
  const double used = CpuSeconds() - cpu;
  waveOutClose(device);
  return used;
}

// Runs a command under /usr/bin/time; user + system seconds, the peak resident kilobytes and,
// when asked, the times it gave up the processor (each sleep is one).
// `tag` names the time file, so that measures may run at once.
bool Measure(const std::string& command, double* cpu, long* peakKb, const std::string& tag = "",
             long* waits = nullptr) {
  const std::string out =
      (std::filesystem::temp_directory_path() / ("player-bench-time" + tag + "-" + std::to_string(getpid()) + ".txt"))
          .string();
  if (std::system(("/usr/bin/time -o '" + out + "' -f '%U %S %M %w' " + command + " > /dev/null 2>&1").c_str()) != 0)
    return false;
  double user = 0, system = 0;
  long voluntary = 0;
  FILE* f = std::fopen(out.c_str(), "r");
  if (!f) return false;
  const bool ok = std::fscanf(f, "%lf %lf %ld %ld", &user, &system, peakKb, &voluntary) == 4;
  std::fclose(f);
  *cpu = user + system;
  if (waits) *waits = voluntary;
  return ok;
}

void PlayBench(const std::string& scratch, const std::string& bin) {
  auto make = [&](const std::string& name, int seconds) {
    const std::string path = scratch + "/" + name;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i "
                                "sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
                                " -c:v mpeg4 -b:v 1500k -c:a aac -ac 2 -b:a 128k '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
  };
  const std::string m30 = make("m30.mp4", 30), m120 = make("m120.mp4", 120);
  if (m30.empty() || m120.empty()) return;
  const std::string play = bin + "/play '" + m30 + "' --audio null --headless --panel 480x640";
  const std::string ffmpeg = "ffmpeg -nostdin -v error -re -threads 1 -i '" + m30 + "' -f null -";
  std::printf("%s\n%s\n", play.c_str(), ffmpeg.c_str());
  constexpr int kCopies = 3;
  for (int round = 0; round < 2; ++round) {
    double cpu[2][kCopies] = {};
    long waits[2][kCopies] = {};
    bool ok[2][kCopies] = {};
    std::vector<std::thread> runs;
    for (int c = 0; c < kCopies; ++c)
      for (int which = 0; which < 2; ++which)
        runs.emplace_back([&, c, which] {
          long kb = 0;
          ok[which][c] = Measure(which ? ffmpeg : play, &cpu[which][c], &kb,
                                 std::to_string(which) + "-" + std::to_string(c), &waits[which][c]);
        });
    for (auto& run : runs) run.join();
    double sum[2] = {};
    long waited[2] = {};
    bool all = true;
    for (int which = 0; which < 2; ++which)
      for (int c = 0; c < kCopies; ++c) {
        all = all && ok[which][c];
        sum[which] += cpu[which][c];
        waited[which] += waits[which][c];
      }
    if (!all) continue;
    std::printf("play, 30 s in real time (%d at once): %.2f s of processor time each; ffmpeg -re: %.2f s; ratio %.2f "
                "(aim: at most 1.0)\n",
                kCopies, sum[0] / kCopies, sum[1] / kCopies, sum[0] / sum[1]);
    // Every wake-up from a sleep costs processor time of its own: the counts tell how much
    // of the figures above is waking rather than work.
    std::printf("  sleeps and waits each: play %ld, ffmpeg %ld\n", waited[0] / kCopies, waited[1] / kCopies);
  }
  long peak30 = 0, peak120 = 0;
  double cpu = 0;
  if (Measure(bin + "/play '" + m30 + "' --clock manual --step 5 --audio null", &cpu, &peak30) &&
      Measure(bin + "/play '" + m120 + "' --clock manual --step 5 --audio null", &cpu, &peak120))
    std::printf("play peak resident size: 30 s %ld KB, 120 s %ld KB, difference %ld KB (aim: under 2048)\n", peak30,
                peak120, peak120 - peak30);
}

// Thumbnails of 40 clips through the player component, each in a process of its own as
// ffmpeg's are; the processor times summed on each side.
void ThumbBench(const std::string& scratch, const std::string& bin) {
  struct Kind {
    const char* size;
    const char* codec;
    const char* container;
  } kinds[] = {{"320x240", "-c:v mpeg4 -b:v 400k", "mp4"},
               {"640x480", "-c:v libx264 -profile:v baseline -b:v 900k", "mp4"},
               {"176x144", "-c:v h263 -b:v 128k", "3gp"},
               {"640x480", "-c:v mpeg4 -b:v 1200k", "mp4"}};
  std::vector<std::string> clips;
  for (int i = 0; i < 40; ++i) {
    const Kind& k = kinds[i % 4];
    const std::string path = scratch + "/thumb" + std::to_string(i) + "." + k.container;
    // A different source picture for each clip: testsrc2 moved on by i seconds.
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::string(k.size) +
                             ":rate=15 -ss " + std::to_string(i) + " -t 2 " + k.codec + " -an '" + path + "'";
    if (std::system(make.c_str()) != 0) {
      std::printf("thumbnails: ffmpeg could not make %s; skipped\n", path.c_str());
      return;
    }
    clips.push_back(path);
  }
  double ours = 0, theirs = 0;
  for (const std::string& clip : clips) {
    double cpu = 0;
    long kb = 0;
    if (!Measure(bin + "/play '" + clip + "' --thumb 176x144 '" + scratch + "/thumb.ppm'", &cpu, &kb, "t")) {
      std::printf("thumbnails: play --thumb failed on %s\n", clip.c_str());
      return;
    }
    ours += cpu;
    if (!Measure("ffmpeg -nostdin -v error -i '" + clip + "' -frames:v 1 -s 176x144 -f rawvideo -pix_fmt bgr24 -",
                 &cpu, &kb, "t"))
      return;
    theirs += cpu;
  }
  std::printf("thumbnails of %zu clips at 176x144: play --thumb %.3f s of processor time, ffmpeg %.3f s; ratio %.2f "
              "(aim: at most 0.3)\n",
              clips.size(), ours, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string given;
  int soundSeconds = 60;
  bool play = true, onlyPlay = false, onlyThumbs = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sound-seconds") == 0 && i + 1 < argc) soundSeconds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--no-play") == 0) play = false;
    else if (std::strcmp(argv[i], "--only-play") == 0) onlyPlay = true;
    else if (std::strcmp(argv[i], "--only-thumbs") == 0) onlyThumbs = true;
    else given = argv[i];
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "player-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const std::string scratch = pattern, movie = scratch + "/movie.mp4";
  setenv("CLIPSMITH_ROOT", scratch.c_str(), 1);
  const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  if (onlyPlay || onlyThumbs) {
    if (onlyPlay) PlayBench(scratch, bin);
    if (onlyThumbs) ThumbBench(scratch, bin);
    std::filesystem::remove_all(scratch);
    return 0;
  }
  if (!given.empty()) {
    std::filesystem::create_symlink(std::filesystem::absolute(given), movie);
  } else {
    std::printf("making a 10-minute 640x480 movie with ffmpeg...\n");
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=44100 -t 600 -c:v mpeg4 -b:v 1500k -c:a aac -ac 2 "
                             "-b:a 128k '" + movie + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }
  if (CompFactory::Init()) return 1;
  uint64_t bytes = 0;
  size_t samples = 0;
  double ours = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    samples = ReadThroughSplitter(u"\\movie.mp4", &bytes);
    ours = std::min(ours, Since(start));
  }
  if (!samples) {
    std::fprintf(stderr, "player_bench: cannot read %s\n", movie.c_str());
    return 1;
  }
  double theirs = 1e9;
  const std::string copy = "ffmpeg -nostdin -v error -i '" + movie + "' -map 0 -c copy -f null -";
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(copy.c_str()) != 0) return 1;
    theirs = std::min(theirs, Since(start));
  }
  uint64_t fileBytes = 0;
  size_t privateReads = 0;
  const size_t reads = CountReads(u"\\movie.mp4", &fileBytes, &privateReads);
  CompFactory::Release();
  std::printf("splitter: %zu samples, %.1f MB in %.1f ms (best of 3)\n", samples, bytes / 1e6, ours * 1e3);
  std::printf("ffmpeg -map 0 -c copy: %.1f ms (best of 3)\n", theirs * 1e3);
  std::printf("ratio (ours / ffmpeg): %.3f (aim: at most 0.5)\n", ours / theirs);
  std::printf("cache: %zu stream reads for %.1f MB: %.1f a megabyte (aim: at most 33)\n", reads,
              fileBytes / 1048576.0, reads / (fileBytes / 1048576.0));
  std::printf("cache: %zu of them into private blocks\n", privateReads);
  if (soundSeconds > 0) {
    const double cpu = PlaySound(soundSeconds);
    std::printf("sound: %d s of 44.1 kHz stereo to the null sink used %.3f s of processor time (aim: under 0.1)\n",
                soundSeconds, cpu);
  }
  if (play) PlayBench(scratch, bin);
  ThumbBench(scratch, bin);
  std::filesystem::remove_all(scratch);
  return 0;
}
