// What ffmpeg reports of a stream, for comparison: encoded test streams made once into the
// cache folder, the header fields its trace prints, and its per-slice debug lines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace h264test {

// A header as a list of (syntax element, value) in stream order.
struct Section {
  std::string kind;  // "sps", "pps" or "slice"
  std::vector<std::pair<std::string, int64_t>> fields;
};

// Per-slice facts as ffmpeg -debug pict and h264dec --info print them.
struct SliceLine {
  int firstMb;
  char type;
  int idr;
  int frameNum;
  int64_t pocTop, pocBottom;
  int refs;
  int qp;
  bool operator==(const SliceLine&) const = default;
};

std::string CacheFolder();
std::string BinDir();

// `name`.264 in the cache folder: `frames` pictures of testsrc2 at `size` by x264 Baseline with
// `params` (x264-params) and `extra` ffmpeg options; empty when ffmpeg fails.
std::string X264Stream(const std::string& name, const std::string& size, const std::string& params, int frames,
                       const std::string& extra = "");
// `name`.264 in the cache folder: `frames` pictures of the lavfi source `source` (with its size
// and rate) by x264 Baseline, as X264Stream.
std::string X264Source(const std::string& name, const std::string& source, const std::string& params, int frames,
                       const std::string& extra = "");
// What X264Source takes.
struct X264Recipe {
  std::string name, source, params;
  int frames;
  std::string extra;
};
// X264Source of each recipe, in order; streams missing from the cache are made several in one
// ffmpeg run (testsupport::MakeLavfiFiles).
std::vector<std::string> X264Sources(const std::vector<X264Recipe>& recipes);
// Fills the cache with FfmpegMessages of each of `checked` and FfmpegPictures of each of
// `decoded` from one ffmpeg run when that run succeeds without a word; else leaves each to be
// read alone, so that every message still belongs to its own file.
void CacheFfmpegReadings(const std::vector<std::string>& checked, const std::vector<std::string>& decoded);
// A command's standard error (and output), kept in the cache under `key`.
std::string CachedOutput(const std::string& key, const std::string& command);

// What ffmpeg says while decoding the file with -err_detect explode (empty when all is well).
std::string FfmpegMessages(const std::string& path);
// ffmpeg's decode of every picture as raw I420 (a left crop applied exactly); empty when ffmpeg
// fails.
std::vector<uint8_t> FfmpegPictures(const std::string& path);
// ffmpeg's checksum of every decoded picture.
std::string FrameMd5s(const std::string& path);
// ffmpeg's trace of every parameter set and slice header after the first packet.
std::vector<Section> TraceHeaders(const std::string& path);
// ffmpeg's debug line of each slice its decoder decoded.
std::vector<SliceLine> DebugSlices(const std::string& path);
// h264dec --info: its slice lines (redundant and refused slices left out) and its exit status.
std::vector<SliceLine> ToolSlices(const std::string& path, int* status = nullptr, std::string* text = nullptr);

}  // namespace h264test
