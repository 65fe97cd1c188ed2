// armgen: writes the ARM routines the pixel converter generates for one configuration (at
// levels 2 and 3 the routine of whole blocks and the one-pixel routine of the bands' ragged
// edges; at quality 256 those of all three contexts), prints them, and with --check runs
// them under qemu-arm against the portable engine, split into bands as the converter runs.
//
//   armgen --src CODE:WxH --dst CODE:WxH [--quality 1|2|3|256] [--orientation 0-7]
//          [--sampling 2] [--bandmode N] [--src-rect L,T,R,B] [--rect L,T,R,B]
//          [--brightness N] [--contrast N] [--saturation N] [--dump FILE] [--check [--seed N]]
//   armgen --census
//
// --census counts, over a table of layouts, orientations, scales and sampling modes at
// qualities 2 and 3, the contexts whose routine is the general two-by-two walk rather than a
// body of its own, by level and conversion mode.
//
// Exit: 0 (identical when checking), 1 a difference, 2 bad arguments or a configuration the
// converter refuses, 3 a level or layout not generated yet.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "display/codegen/armrun/check.h"
#include "display/codegen/blocks.h"

using namespace display;

namespace {

const char kUsage[] =
    "usage: armgen --src CODE:WxH --dst CODE:WxH [--quality 1|2|3|256] [--orientation 0-7]\n"
    "              [--sampling 2] [--bandmode N] [--src-rect L,T,R,B] [--rect L,T,R,B]\n"
    "              [--brightness N] [--contrast N] [--saturation N] [--dump FILE]\n"
    "              [--check [--seed N]]\n"
    "       armgen --census\n"
    "CODE: a format code in hex, or rgb565, rgb24, rgb32, pal1, pal4, pal8, grey, yuyv, i420,\n"
    "yv12, nv12.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "armgen: %s\n%s", why.c_str(), kUsage);
  return 2;
}

bool ParseFormat(const std::string& text, uint32_t& code, int& w, int& h) {
  static const std::map<std::string, uint32_t> kNames = {
      {"rgb565", kFormatRgb565}, {"rgb24", kFormatRgb24},    {"rgb32", kFormatRgb32},
      {"pal1", kFormatIndexed1}, {"pal4", kFormatIndexed4},  {"pal8", kFormatIndexed8},
      {"grey", kFormatGrey},     {"yuyv", kFormatYuyv},      {"i420", kFormatI420},
      {"yv12", kFormatYv12},     {"nv12", kFormatSemiPlanar}};
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string name = text.substr(0, colon);
  if (auto it = kNames.find(name); it != kNames.end()) {
    code = it->second;
  } else {
    char* end = nullptr;
    code = uint32_t(std::strtoul(name.c_str(), &end, 16));
    if (name.empty() || *end) return false;
  }
  return std::sscanf(text.c_str() + colon + 1, "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

bool ParseRect(const char* text, BlitRect& r) {
  return std::sscanf(text, "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom) == 4;
}

bool ParseInt(const char* text, int& v) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (!*text || *end) return false;
  v = int(n);
  return true;
}

const char* EntryName(Entry e) {
  switch (e) {
    case Entry::kNearest:
      return "BlitCodeGenNearest";
    case Entry::kPairs:
      return "BlitCodeGenPairs";
    case Entry::kCompile:
      return "BlitCodeGenCompile";
    case Entry::kQuad:
      return "BlitCodeGenQuad";
    case Entry::kQuadRgb:
      return "BlitCodeGenQuadRgb";
    case Entry::kQuadYuv:
      return "BlitCodeGenQuadYuv";
  }
  return "?";
}

// The disassembly of the routine's words with the generator's labels, through the cross
// toolchain's disassembler.
// Appends the disassembly of the routine's words to `out`, under `title`, with the generator's
// labels and the body's first word marked.
bool Dump(std::ofstream& out, const std::string& path, const std::string& title,
          const ArmRoutine& r, const std::vector<uint32_t>& labels, int bodyLabel) {
  const std::string objdump = CLIPSMITH_ARM_OBJDUMP;
  if (objdump.empty()) {
    std::fprintf(stderr, "armgen: arm-linux-gnueabi-objdump is not installed\n");
    return false;
  }
  const std::string bin = path + ".bin";
  std::ofstream(bin, std::ios::binary)
      .write(reinterpret_cast<const char*>(r.entry), std::streamsize(r.words * 4));
  const std::string cmd = objdump + " -D -b binary -marm " + bin;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return false;
  out << "==== " << title << "\n";
  // The body's label as the generator named it, else the one before the tables' (the loop
  // over pixels or blocks).
  const size_t body = bodyLabel >= 0        ? size_t(bodyLabel)
                      : labels.size() >= 2 ? labels.size() - 2
                                           : labels.size();
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    unsigned address = 0;
    char colon = 0;
    if (std::sscanf(line, " %x%c", &address, &colon) == 2 && colon == ':' && address % 4 == 0) {
      for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] * 4 != address) continue;
        out << "L" << i << (i == body ? " (body)" : i + 1 == labels.size() ? " (tables)" : "")
            << ":\n";
      }
    }
    out << line;
  }
  std::remove(bin.c_str());
  return pclose(pipe) == 0;
}

// Prints a routine's code words and table bytes.
void Print(const char* what, const ArmRoutine& r, const std::vector<uint32_t>& labels) {
  // The last label marks the table block behind the code.
  const uint32_t codeWords = labels.empty() ? r.words : labels.back();
  std::printf("%s: %u words of code, %u bytes of tables\n", what, codeWords,
              (r.words - codeWords) * 4);
  for (uint32_t i = 0; i < codeWords; ++i)
    std::printf("%08x%s", r.entry[i], i % 8 == 7 || i + 1 == codeWords ? "\n" : " ");
  for (uint32_t i = codeWords; i < r.words; ++i)
    for (int k = 0; k < 4; ++k)
      std::printf("%02x%s", (r.entry[i] >> (8 * k)) & 255,
                  (i - codeWords) % 8 == 7 && k == 3 ? "\n" : "");
  if (r.words > codeWords) std::printf("\n");
}

// Contexts on the general two-by-two walk, by level and mode, over 17 x 17 layouts, the eight
// orientations, three scales (one to one, twofold, another) and both sampling modes.
int Census() {
  const uint32_t formats[] = {kFormatI420,   kFormatYv12,   0x50000801,   0x50000810,
                              0x50000800,    kFormatSemiPlanar, kFormatGrey, kFormatYuyv,
                              0x50000310,    0x50000610,    kFormatRgb565, kFormatRgb24,
                              kFormatRgb32,  0x17000567,    0x15001454, 0x50000000, 0x50000833};
  const char* modes[] = {"YUV->YUV", "YUV->RGB", "RGB->RGB", "RGB->YUV"};
  int total[4][4] = {}, walk[4][4] = {};
  for (uint32_t s : formats) {
    for (uint32_t d : formats) {
      for (int quality = 2; quality <= 3; ++quality) {
        for (int orientation = 0; orientation < 8; ++orientation) {
          for (int scale = 0; scale < 3; ++scale) {
            for (int sampling = 0; sampling <= 2; sampling += 2) {
              const int sizes[3][2] = {{24, 16}, {48, 32}, {37, 13}};
              int w = sizes[scale][0], hgt = sizes[scale][1];
              if (orientation & 1) std::swap(w, hgt);
              const BlitFormat src{s, 24, 16, nullptr}, dst{d, w, hgt, nullptr};
              BlitParams p{};
              p.quality = quality;
              p.orientation = orientation;
              p.sampling = sampling;
              BlitContext* c = nullptr;
              if (BlitCodeGenCreate(&dst, &src, &p, &c)) continue;
              if (c->level >= 2) {
                const char* body = ArmLevelBody(*c);
                ++total[c->level][int(c->mode)];
                walk[c->level][int(c->mode)] += body && !std::strcmp(body, kBlockWalkName);
              }
              BlitContextDestroy(c);
            }
          }
        }
      }
    }
  }
  std::printf("%-6s %-9s %8s %14s\n", "level", "mode", "contexts", "two-by-two walk");
  for (int level = 2; level <= 3; ++level)
    for (int m = 0; m < 4; ++m)
      std::printf("%-6d %-9s %8d %14d\n", level, modes[m], total[level][m], walk[level][m]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--census") return Census();
  uint32_t srcCode = 0, dstCode = 0;
  int sw = 0, sh = 0, dw = 0, dh = 0;
  BlitParams p{};
  p.quality = 1;
  BlitRect runRect{};
  bool haveRect = false, check = false;
  int seed = 1;
  std::string dump;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto needs = [&]() { return v != nullptr; };
    if (a == "--check") {
      check = true;
    } else if (!needs()) {
      return Usage("missing value after " + a);
    } else if (a == "--src" || a == "--dst") {
      const bool ok =
          a == "--src" ? ParseFormat(v, srcCode, sw, sh) : ParseFormat(v, dstCode, dw, dh);
      if (!ok) return Usage("bad format " + std::string(v));
      ++i;
    } else if (a == "--src-rect" || a == "--rect") {
      if (!ParseRect(v, a == "--rect" ? runRect : p.srcRect)) return Usage("bad rectangle");
      haveRect |= a == "--rect";
      ++i;
    } else if (a == "--dump") {
      dump = v;
      ++i;
    } else {
      int n = 0;
      if (!ParseInt(v, n)) return Usage("bad number after " + a);
      if (a == "--quality")
        p.quality = n;
      else if (a == "--orientation" && n >= 0 && n <= 7)
        p.orientation = n;
      else if (a == "--sampling")
        p.sampling = n;
      else if (a == "--bandmode")
        p.bandMode = n;
      else if (a == "--brightness")
        p.brightness = n;
      else if (a == "--contrast")
        p.contrast = n;
      else if (a == "--saturation")
        p.saturation = n;
      else if (a == "--seed")
        seed = n;
      else
        return Usage("unknown option " + a);
      ++i;
    }
  }
  if (!srcCode || !dstCode) return Usage("--src and --dst are required");
  std::mt19937 rng{uint32_t(seed)};
  std::vector<uint32_t> palette(256);
  for (uint32_t& e : palette) e = rng() & 0xFFFFFF;
  const BlitFormat src{srcCode, sw, sh, palette.data()};
  const BlitFormat dst{dstCode, dw, dh, nullptr};
  BlitHandle* h = nullptr;
  if (int rc = BlitCreate(&dst, &src, &p, &h)) {
    std::fprintf(stderr, "armgen: the converter refuses this configuration (%d)\n", rc);
    return 2;
  }
  int exitCode = 0;
  std::ofstream dumpFile;
  if (!dump.empty()) dumpFile.open(dump);
  std::vector<ArmCheckRun> routines;
  for (const BlitContext* c : h->contexts) {
    if (!c) continue;
    const char* body = c->level >= 2 ? ArmLevelBody(*c) : "one pixel";
    std::printf("entry %s (level %d, body: %s)\n", EntryName(c->entry), c->level,
                body ? body : "none");
    ArmRoutines r;
    std::vector<std::vector<uint32_t>> labels;
    std::vector<int> bodies;
    const int rc = BlitCodeGenRoutines(*c, &r, {}, [&](const ArmGen& g) {
      if (g.pass != 1) return;
      labels.push_back(g.labels);
      bodies.push_back(g.body);
    });
    if (rc == 1) {
      std::fprintf(stderr, "armgen: this layout is not generated yet\n");
      BlitDestroy(h);
      return 3;
    }
    if (rc) {
      std::fprintf(stderr, "armgen: generation failed (%d)\n", rc);
      BlitDestroy(h);
      return 1;
    }
    const ArmRoutine* parts[2] = {&r.level, &r.edges};
    for (size_t k = 0; k < 2 && k < labels.size(); ++k) {
      const char* what = k ? "ragged edges (one-pixel routine)" : EntryName(c->entry);
      Print(what, *parts[k], labels[k]);
      const std::string title = std::string(what) + ", level " + std::to_string(c->level);
      if (!dump.empty() && !Dump(dumpFile, dump, title, *parts[k], labels[k], bodies[k])) exitCode = 1;
    }
    ArmCheckRun run{c, {}, {}, {}};
    run.code.assign(r.level.entry, r.level.entry + r.level.words);
    if (r.edges.entry) run.edges.assign(r.edges.entry, r.edges.entry + r.edges.words);
    routines.push_back(std::move(run));
    MVirtualFree(r.block);
  }
  if (check) {
    const BlitRect whole{0, 0, dw, dh};
    const ArmCheck k = ArmPrepareRuns(ArmRunsOf(*h, haveRect ? runRect : whole, routines),
                                      uint32_t(seed));
    std::vector<ArmOutcome> out;
    std::string error;
    if (k.calls.empty()) {
      std::printf("identical 0 bytes (nothing to convert)\n");
    } else if (!ArmRun(k.calls, out, error)) {
      std::fprintf(stderr, "armgen: %s\n", error.c_str());
      exitCode = 1;
    } else if (std::string diff = ArmCompareCheck(k, out.data()); !diff.empty()) {
      std::printf("%s\n", diff.c_str());
      exitCode = 1;
    } else {
      std::printf("identical %zu bytes in %zu band calls\n", k.expected.size(), k.calls.size());
    }
  }
  BlitDestroy(h);
  return exitCode;
}
