// Reads every sample of a 10-minute movie (QCIF MPEG-4 video at 15 frames/s and AAC sound)
// through the MP4 demuxer, and times `ffprobe -show_packets` on the same file in the same run.
//   mp4demux_bench [FILE]   (without FILE, ffmpeg makes the movie in a scratch folder)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/mp4/demux/source_io.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Opens the file and reads every track to its end; the number of samples read.
size_t ReadAll(const std::string& path, uint64_t* bytes) {
  Mp4FileSource source;
  if (!source.Open(path)) return 0;
  Mp4DemuxIo io = source.Io();
  Mp4Demux* demux = nullptr;
  if (Mp4DemuxOpen(&io, 1, &demux)) return 0;
  Mp4DemuxTrackList list{};
  Mp4DemuxGetTracks(demux, &list);
  std::vector<uint8_t> buffer(1 << 20);
  size_t samples = 0;
  *bytes = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    Mp4DemuxSample sample{};
    while (Mp4DemuxReadSample(demux, list.tracks[i].number, buffer.data(), uint32_t(buffer.size()), &sample) == 0) {
      ++samples;
      *bytes += sample.length;
    }
  }
  Mp4DemuxClose(demux);
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, scratch;
  if (argc > 1) {
    file = argv[1];
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "mp4demux-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    scratch = pattern;
    file = scratch + "/movie.mp4";
    std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 "
                       "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 600 "
                       "-c:v mpeg4 -q:v 20 -g 15 -c:a aac -b:a 32k '" + file + "'";
    std::printf("making a 10-minute movie with ffmpeg...\n");
    if (std::system(make.c_str()) != 0) return 1;
  }
  uint64_t bytes = 0;
  size_t samples = 0;
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    samples = ReadAll(file, &bytes);
    best = std::min(best, Seconds(start));
  }
  if (!samples) {
    std::fprintf(stderr, "mp4demux_bench: cannot read %s\n", file.c_str());
    return 1;
  }
  double probe = 1e9;
  const std::string command = "ffprobe -v error -show_packets '" + file + "' > /dev/null";
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    probe = std::min(probe, Seconds(start));
  }
  std::printf("demuxer: %zu samples, %.1f MB in %.2f ms (best of 5)\n", samples, bytes / 1e6, best * 1e3);
  std::printf("ffprobe -show_packets: %.2f ms (best of 3)\n", probe * 1e3);
  std::printf("ratio demuxer / ffprobe: %.3f\n", best / probe);
  if (!scratch.empty()) std::filesystem::remove_all(scratch);
  return 0;
}
