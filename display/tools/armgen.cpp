// armgen: writes the ARM routine the pixel converter generates for one configuration, prints
// it, and with --check runs it under qemu-arm against the portable engine.
//
//   armgen --src CODE:WxH --dst CODE:WxH [--quality 1|2|3|256] [--orientation 0-7]
//          [--sampling 2] [--bandmode N] [--src-rect L,T,R,B] [--rect L,T,R,B]
//          [--brightness N] [--contrast N] [--saturation N] [--dump FILE] [--check [--seed N]]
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
#include "display/codegen/nearest.h"

using namespace display;

namespace {

const char kUsage[] =
    "usage: armgen --src CODE:WxH --dst CODE:WxH [--quality 1|2|3|256] [--orientation 0-7]\n"
    "              [--sampling 2] [--bandmode N] [--src-rect L,T,R,B] [--rect L,T,R,B]\n"
    "              [--brightness N] [--contrast N] [--saturation N] [--dump FILE]\n"
    "              [--check [--seed N]]\n"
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
bool Dump(const std::string& path, const ArmRoutine& r, const std::vector<uint32_t>& labels) {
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
  std::ofstream out(path);
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    unsigned address = 0;
    char colon = 0;
    if (std::sscanf(line, " %x%c", &address, &colon) == 2 && colon == ':' && address % 4 == 0) {
      for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] * 4 == address) out << "L" << i << ":\n";
    }
    out << line;
  }
  std::remove(bin.c_str());
  return pclose(pipe) == 0;
}

}  // namespace

int main(int argc, char** argv) {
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
  BlitContext* c = nullptr;
  if (int rc = BlitCodeGenCreate(&dst, &src, &p, &c)) {
    std::fprintf(stderr, "armgen: the converter refuses this configuration (%d)\n", rc);
    return 2;
  }
  std::printf("entry %s (level %d)\n", EntryName(c->entry), c->level);
  if (c->entry != Entry::kNearest) {
    std::fprintf(stderr, "armgen: %s is not generated yet\n", EntryName(c->entry));
    BlitContextDestroy(c);
    return 3;
  }
  ArmRoutine r;
  std::vector<uint32_t> labels;
  const int rc = BlitCodeGenNearest(*c, &r, {}, [&](const ArmGen& g) { labels = g.labels; });
  if (rc == 1) {
    std::fprintf(stderr, "armgen: this layout is not generated yet\n");
    BlitContextDestroy(c);
    return 3;
  }
  if (rc) {
    std::fprintf(stderr, "armgen: generation failed (%d)\n", rc);
    BlitContextDestroy(c);
    return 1;
  }
  // The last label marks the table block behind the code.
  const uint32_t codeWords = labels.empty() ? r.words : labels.back();
  std::printf("%u words of code, %u bytes of tables\n", codeWords, (r.words - codeWords) * 4);
  for (uint32_t i = 0; i < codeWords; ++i)
    std::printf("%08x%s", r.entry[i], i % 8 == 7 || i + 1 == codeWords ? "\n" : " ");
  for (uint32_t i = codeWords; i < r.words; ++i)
    for (int k = 0; k < 4; ++k)
      std::printf("%02x%s", (r.entry[i] >> (8 * k)) & 255,
                  (i - codeWords) % 8 == 7 && k == 3 ? "\n" : "");
  if (r.words > codeWords) std::printf("\n");
  int exitCode = 0;
  if (!dump.empty() && !Dump(dump, r, labels)) exitCode = 1;
  if (check) {
    const std::vector<uint32_t> code(r.entry, r.entry + r.words);
    const ArmCheck k = ArmPrepareCheck(*c, code, uint32_t(seed), haveRect ? &runRect : nullptr);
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
      std::printf("identical %zu bytes\n", k.expected.size());
    }
  }
  MVirtualFree(r.block);
  BlitContextDestroy(c);
  return exitCode;
}
