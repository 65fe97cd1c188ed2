#include "codecs/h264/tests/reference.h"

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace h264test {

std::string CacheFolder() { return testsupport::CacheDir("h264_streams"); }
std::string BinDir() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin"; }

namespace {

bool Exists(const std::string& path) { return !testsupport::ReadFile(path).empty(); }

}  // namespace

std::string X264Stream(const std::string& name, const std::string& size, const std::string& params, int frames,
                       const std::string& extra) {
  return X264Source(name, "testsrc2=size=" + size + ":rate=30", params, frames, extra);
}

namespace {

std::string StreamPath(const std::string& name) { return CacheFolder() + "/" + name + ".264"; }

// ffmpeg's output options that make `frames` pictures of the mapped source into x264 Baseline.
std::string X264Output(const std::string& params, int frames, const std::string& extra) {
  return "-frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -threads 1 -c:v libx264 -profile:v baseline " +
         (params.empty() ? "" : "-x264-params " + params + " ") + extra + " -f h264";
}

}  // namespace

std::string X264Source(const std::string& name, const std::string& source, const std::string& params, int frames,
                       const std::string& extra) {
  return X264Sources({{name, source, params, frames, extra}})[0];
}

std::vector<std::string> X264Sources(const std::vector<X264Recipe>& recipes) {
  std::vector<testsupport::LavfiFile> files;
  for (const X264Recipe& r : recipes) files.push_back({StreamPath(r.name), r.source, "", X264Output(r.params, r.frames, r.extra)});
  const std::vector<bool> made = testsupport::MakeLavfiFiles(files);
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); ++i) paths.push_back(made[i] ? files[i].path : "");
  return paths;
}

std::string CachedOutput(const std::string& key, const std::string& command) {
  const std::string path = CacheFolder() + "/" + key + ".txt";
  // An empty output (a clean decode) is kept too.
  if (std::filesystem::exists(path)) {
    const std::vector<uint8_t> kept = testsupport::ReadFile(path);
    return std::string(kept.begin(), kept.end());
  }
  std::string out;
  testsupport::Run(command + " 2>&1", &out);
  const std::string aside = path + ".part" + std::to_string(::getpid());
  if (testsupport::WriteFile(aside, std::vector<uint8_t>(out.begin(), out.end()))) std::rename(aside.c_str(), path.c_str());
  return out;
}

namespace {

// Cached readings are keyed by the file's content, so that a file made anew with the same bytes
// is not read by ffmpeg again and one with other bytes never takes a stale reading.
std::string KeyOf(const std::string& path, const char* what) {
  uint64_t hash = 1469598103934665603ull;
  for (uint8_t b : testsupport::ReadFile(path)) hash = (hash ^ b) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return path.substr(path.find_last_of('/') + 1) + "." + hex + "." + what;
}

}  // namespace

std::string FfmpegMessages(const std::string& path) {
  return CachedOutput(KeyOf(path, "explode"), "ffmpeg -nostdin -v error -err_detect explode -threads 1 -i '" + path +
                                                  "' -f null - || echo 'ffmpeg failed'");
}

std::vector<uint8_t> FfmpegPictures(const std::string& path) {
  const std::string yuv = CacheFolder() + "/" + KeyOf(path, "yuv");
  std::vector<uint8_t> kept = testsupport::ReadFile(yuv);
  if (!kept.empty()) return kept;
  const std::string aside = yuv + ".part" + std::to_string(::getpid());
  if (testsupport::Run("ffmpeg -nostdin -v error -y -threads 1 -flags unaligned -i '" + path +
                       "' -f rawvideo -pix_fmt yuv420p '" + aside + "'") != 0 ||
      std::rename(aside.c_str(), yuv.c_str()) != 0)
    return {};
  return testsupport::ReadFile(yuv);
}

void CacheFfmpegReadings(const std::vector<std::string>& checked, const std::vector<std::string>& decoded) {
  std::string inputs, outputs;
  std::vector<std::string> clean;                          // kept messages that the run proves empty
  std::vector<std::pair<std::string, std::string>> made;  // aside, kept pictures
  size_t input = 0;
  for (const std::string& path : checked) {
    const std::string kept = CacheFolder() + "/" + KeyOf(path, "explode") + ".txt";
    if (std::filesystem::exists(kept)) continue;
    clean.push_back(kept);
    inputs += " -err_detect explode -threads 1 -i " + testsupport::ShellQuoted(path);
    outputs += " -map " + std::to_string(input++) + ":v -f null -";
  }
  for (const std::string& path : decoded) {
    const std::string kept = CacheFolder() + "/" + KeyOf(path, "yuv");
    if (Exists(kept)) continue;
    made.emplace_back(kept + ".part" + std::to_string(::getpid()), kept);
    inputs += " -threads 1 -flags unaligned -i " + testsupport::ShellQuoted(path);
    outputs += " -map " + std::to_string(input++) + ":v -f rawvideo -pix_fmt yuv420p " +
               testsupport::ShellQuoted(made.back().first);
  }
  if (input < 2) return;  // nothing to share a run with: each is read alone
  std::string said;
  const bool quiet = testsupport::Run("ffmpeg -nostdin -v error -y" + inputs + outputs + " 2>&1", &said) == 0 && said.empty();
  for (const auto& [aside, kept] : made)
    if (!quiet || std::rename(aside.c_str(), kept.c_str()) != 0) std::remove(aside.c_str());
  if (!quiet) return;
  for (const std::string& kept : clean) {
    const std::string aside = kept + ".part" + std::to_string(::getpid());
    if (testsupport::WriteFile(aside, {})) std::rename(aside.c_str(), kept.c_str());
  }
}

std::string FrameMd5s(const std::string& path) {
  return CachedOutput(KeyOf(path, "framemd5"),
                      "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f framemd5 - | grep -v '^#'");
}

namespace {

// One ffmpeg run for both readings of a file: the header trace of a stream copy and the
// decoder's debug line of each slice (its debug option lets every level through; each reading
// picks its own lines).
std::string HeadersAndSlicesLog(const std::string& path) {
  return CachedOutput(KeyOf(path, "trace_debug"), "ffmpeg -nostdin -hide_banner -threads 1 -debug pict -i '" + path +
                                                      "' -map 0:v -c copy -bsf:v trace_headers -f null - -map 0:v -f null -");
}

}  // namespace

std::vector<Section> TraceHeaders(const std::string& path) {
  const std::string text = HeadersAndSlicesLog(path);
  std::vector<Section> sections;
  std::istringstream in(text);
  std::string line;
  bool started = false;
  Section* current = nullptr;
  static const std::regex field(R"(\] \d+\s+(\S+)\s+[01]+ = (-?\d+)\s*$)");
  while (std::getline(in, line)) {
    if (line.find("[trace_headers") == std::string::npos) continue;
    if (line.find("] Packet:") != std::string::npos) {
      started = true;
      continue;
    }
    if (!started) continue;
    std::smatch m;
    if (std::regex_search(line, m, field)) {
      if (current) current->fields.emplace_back(m[1].str(), std::stoll(m[2].str()));
      continue;
    }
    const char* kind = nullptr;
    if (line.find("] Sequence Parameter Set") != std::string::npos) kind = "sps";
    else if (line.find("] Picture Parameter Set") != std::string::npos) kind = "pps";
    else if (line.find("] Slice Header") != std::string::npos) kind = "slice";
    if (kind) {
      sections.push_back({kind, {}});
      current = &sections.back();
    } else if (line.find("] ") != std::string::npos && line.find(" = ") == std::string::npos) {
      current = nullptr;  // another unit (SEI, delimiter, filler): its fields are not ours
    }
  }
  return sections;
}

std::vector<SliceLine> DebugSlices(const std::string& path) {
  const std::string text = HeadersAndSlicesLog(path);
  // The decoder that probes the stream prints its own lines first; keep the main one's.
  static const std::regex slice(
      R"(\[h264 @ (0x[0-9a-f]+)\] slice:\d+ F mb:(\d+) ([IP]) fix (IDR )?frame:(\d+) poc:(-?\d+)/(-?\d+) ref:(\d+)/\d+ qp:(\d+))");
  std::vector<std::pair<std::string, SliceLine>> all;
  for (std::sregex_iterator it(text.begin(), text.end(), slice), end; it != end; ++it) {
    const std::smatch& m = *it;
    const char type = m[3].str()[0];
    all.push_back({m[1].str(),
                   {std::stoi(m[2].str()), type, m[4].matched ? 1 : 0, std::stoi(m[5].str()), std::stoll(m[6].str()),
                    std::stoll(m[7].str()), type == 'P' ? std::stoi(m[8].str()) : 0, std::stoi(m[9].str())}});
  }
  std::vector<SliceLine> lines;
  if (all.empty()) return lines;
  for (const auto& [decoder, line] : all)
    if (decoder == all.back().first) lines.push_back(line);
  return lines;
}

std::vector<SliceLine> ToolSlices(const std::string& path, int* status, std::string* text) {
  std::string out;
  const int rc = testsupport::Run(BinDir() + "/h264dec '" + path + "' --info", &out);
  if (status) *status = rc;
  if (text) *text = out;
  static const std::regex slice(
      R"(slice mb=(\d+) type=([IP]) idr=(\d) frame=(\d+) poc=(-?\d+)/(-?\d+) refs=(\d+) qp=(\d+))");
  std::vector<SliceLine> lines;
  for (std::sregex_iterator it(out.begin(), out.end(), slice), end; it != end; ++it) {
    const std::smatch& m = *it;
    lines.push_back({std::stoi(m[1].str()), m[2].str()[0], std::stoi(m[3].str()), std::stoi(m[4].str()),
                     std::stoll(m[5].str()), std::stoll(m[6].str()), std::stoi(m[7].str()), std::stoi(m[8].str())});
  }
  return lines;
}

}  // namespace h264test
