#include "codecs/h264/tests/reference.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// Reads a line of fixed form from left to right, and stays failed from the first thing that is
// not there (std::regex takes seconds over these logs in a test build).
class LineReader {
 public:
  explicit LineReader(const char* at) : p_(at) {}
  bool ok() const { return p_ != nullptr; }
  const char* at() const { return p_; }
  LineReader& Word(const char* word) {
    const size_t n = std::strlen(word);
    p_ = p_ && std::strncmp(p_, word, n) == 0 ? p_ + n : nullptr;
    return *this;
  }
  // "IDR " and the like: read when there, and whether it was.
  bool Maybe(const char* word) {
    const size_t n = std::strlen(word);
    if (!p_ || std::strncmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }
  // One or more digits, after a '-' where `sign` allows one.
  LineReader& Number(int64_t* value, bool sign = false) {
    if (!p_) return *this;
    const bool minus = sign && *p_ == '-';
    const char* q = p_ + (minus ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*q))) return Fail();
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) v = v * 10 + (*q++ - '0');
    *value = minus ? -v : v;
    p_ = q;
    return *this;
  }
  LineReader& Digit(int64_t* value) {
    if (!p_ || !std::isdigit(static_cast<unsigned char>(*p_))) return Fail();
    *value = *p_++ - '0';
    return *this;
  }
  LineReader& OneOf(const char* chars, char* c) {
    if (!p_ || !*p_ || !std::strchr(chars, *p_)) return Fail();
    *c = *p_++;
    return *this;
  }
  // One or more characters of a class, as [text, end).
  template <typename Class>
  LineReader& Run(Class in, const char** text = nullptr) {
    if (!p_ || !*p_ || !in(static_cast<unsigned char>(*p_))) return Fail();
    if (text) *text = p_;
    while (*p_ && in(static_cast<unsigned char>(*p_))) ++p_;
    return *this;
  }

 private:
  LineReader& Fail() {
    p_ = nullptr;
    return *this;
  }
  const char* p_;
};

bool Space(unsigned char c) { return std::isspace(c) != 0; }
bool NotSpace(unsigned char c) { return c && !std::isspace(c); }
bool Bit(unsigned char c) { return c == '0' || c == '1'; }
bool LowerHex(unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }

// A field line of the header trace, "] POSITION NAME BITS = VALUE" to the line's end: its name
// and value, from the first "] " where such a field starts.
bool TraceField(const std::string& line, std::string* name, int64_t* value) {
  for (size_t at = line.find("] "); at != std::string::npos; at = line.find("] ", at + 1)) {
    int64_t position;
    const char* first = nullptr;
    LineReader r(line.c_str() + at + 2);
    r.Number(&position).Run(Space).Run(NotSpace, &first);
    const char* last = r.at();
    r.Run(Space).Run(Bit).Word(" = ").Number(value, true);
    if (!r.ok()) continue;
    const char* rest = r.at();
    while (Space(static_cast<unsigned char>(*rest))) ++rest;
    if (*rest) continue;
    name->assign(first, last);
    return true;
  }
  return false;
}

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
  while (std::getline(in, line)) {
    if (line.find("[trace_headers") == std::string::npos) continue;
    if (line.find("] Packet:") != std::string::npos) {
      started = true;
      continue;
    }
    if (!started) continue;
    std::string name;
    int64_t value;
    if (TraceField(line, &name, &value)) {
      if (current) current->fields.emplace_back(name, value);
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
  std::vector<std::pair<std::string, SliceLine>> all;
  for (size_t at = text.find("[h264 @ 0x"); at != std::string::npos; at = text.find("[h264 @ 0x", at + 1)) {
    const char* decoder = text.c_str() + at + 8;  // its address, "0x..."
    int64_t slice, mb, frame, top, bottom, refs, listed, qp;
    char type = 0;
    LineReader r(decoder);
    r.Word("0x").Run(LowerHex);
    const char* decoderEnd = r.at();
    r.Word("] slice:").Number(&slice).Word(" F mb:").Number(&mb).Word(" ").OneOf("IP", &type).Word(" fix ");
    const bool idr = r.Maybe("IDR ");
    r.Word("frame:").Number(&frame).Word(" poc:").Number(&top, true).Word("/").Number(&bottom, true);
    r.Word(" ref:").Number(&refs).Word("/").Number(&listed).Word(" qp:").Number(&qp);
    if (!r.ok()) continue;
    all.push_back({std::string(decoder, decoderEnd),
                   {int(mb), type, idr ? 1 : 0, int(frame), top, bottom, type == 'P' ? int(refs) : 0, int(qp)}});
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
  std::vector<SliceLine> lines;
  for (size_t at = out.find("slice mb="); at != std::string::npos; at = out.find("slice mb=", at + 1)) {
    int64_t mb, idr, frame, top, bottom, refs, qp;
    char type = 0;
    LineReader r(out.c_str() + at);
    r.Word("slice mb=").Number(&mb).Word(" type=").OneOf("IP", &type).Word(" idr=").Digit(&idr);
    r.Word(" frame=").Number(&frame).Word(" poc=").Number(&top, true).Word("/").Number(&bottom, true);
    r.Word(" refs=").Number(&refs).Word(" qp=").Number(&qp);
    if (r.ok()) lines.push_back({int(mb), type, int(idr), int(frame), top, bottom, int(refs), int(qp)});
  }
  return lines;
}

}  // namespace h264test
