// Writes ten minutes of a 320x240 movie's samples (video at 15 frames/s, AAC at 44.1 kHz)
// through the movie writer and compares its throughput with copying the same bytes, in the
// same pieces, into a plain file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "containers/mp4/mp4_file.h"

namespace {

struct Sample {
  bool video;
  uint32_t size;
  uint32_t time_ms;
};

std::vector<Sample> MovieSamples() {
  std::mt19937 random(1);
  std::vector<Sample> samples;
  const int kVideo = 10 * 60 * 15, kAudio = 10 * 60 * 44100 / 1024;
  int v = 0, a = 0;
  while (v < kVideo || a < kAudio) {
    uint32_t video_time = uint32_t(v * 1000.0 / 15), audio_time = uint32_t(a * 1024000.0 / 44100);
    if (v < kVideo && (a >= kAudio || video_time <= audio_time)) {
      // About 300 kbit/s with a key picture every 15.
      uint32_t size = v % 15 == 0 ? 9000 + random() % 2000 : 1500 + random() % 1500;
      samples.push_back({true, size, video_time});
      ++v;
    } else {
      samples.push_back({false, 330 + uint32_t(random() % 80), audio_time});
      ++a;
    }
  }
  return samples;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mp4bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  setenv("CLIPSMITH_ROOT", pattern.c_str(), 1);
  std::vector<Sample> samples = MovieSamples();
  std::vector<uint8_t> payload(16384);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 31);
  payload[0] = 0;
  payload[1] = 0;
  payload[2] = 0x80;  // an H.263 picture start
  uint64_t bytes = 0;
  for (const Sample& s : samples) bytes += s.size;

  double best_writer = 1e9, best_copy = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    CMp4File* file = nullptr;
    if (CMp4File::Open(u"\\bench.mp4", &file)) return 1;
    Mp4GeneralInfo general{};
    general.has_video = general.has_sound = 1;
    Mp4VideoInfo video{FourCC("263 "), 0, 320, 240, 15};
    Mp4SoundInfo sound{FourCC("aac "), 0, 2, 16, 0, 44100};
    CMp4File::SetGeneralInfo(file, &general);
    CMp4File::SetVideoInfo(file, &video);
    CMp4File::SetAudioInfo(file, &sound);
    for (const Sample& s : samples) {
      int r = s.video ? CMp4File::WriteVideoSample(file, payload.data(), int32_t(s.size),
                                                   s.time_ms % 1000 == 0 ? 0 : 1, s.time_ms)
                      : CMp4File::WriteAudioSample(file, payload.data(), int32_t(s.size), 23);
      if (r) {
        std::fprintf(stderr, "write failed: %d\n", r);
        return 1;
      }
    }
    if (CMp4File::Close(file)) return 1;
    best_writer = std::min(best_writer, Seconds(start));

    start = std::chrono::steady_clock::now();
    std::string copy_path = pattern + "/copy.bin";
    int fd = open(copy_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (const Sample& s : samples)
      if (write(fd, payload.data(), s.size) != ssize_t(s.size)) return 1;
    close(fd);
    best_copy = std::min(best_copy, Seconds(start));
  }
  std::printf("samples: %zu, bytes: %.1f MB\n", samples.size(), bytes / 1e6);
  std::printf("movie writer: %.3f s (%.0f MB/s)\n", best_writer, bytes / 1e6 / best_writer);
  std::printf("plain copy:   %.3f s (%.0f MB/s)\n", best_copy, bytes / 1e6 / best_copy);
  std::printf("throughput ratio (writer / copy): %.2f\n", best_copy / best_writer);
  std::filesystem::remove_all(pattern);
  return 0;
}
