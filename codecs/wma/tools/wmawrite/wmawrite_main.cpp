// wmawrite --version 1|2 --rate HZ --channels 1|2 --bitrate BPS [--superframes]
//          [--block-sizes R] [--lsp] [--block-envelope] [--noise] [--frames N] [--seed S]
//          [--level DBFS] OUT.wma
// Writes a WMA stream of random but legal frames in an ASF file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codecs/wma/tools/wmawrite/writer.h"
#include "tools/testsupport/testsupport.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: wmawrite --version 1|2 --rate HZ --channels 1|2 --bitrate BPS [--superframes] [--block-sizes R]\n"
               "                [--lsp] [--block-envelope] [--noise] [--frames N] [--seed S] [--level DBFS] OUT.wma\n");
  return 1;
}

// Accepts text that is a decimal number from beginning to end and lies within lo and hi, both
// included. The target is written only on success, so a refused value leaves it as it was.
bool Number(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  wmawrite::Options o;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    long v = 0;
    // Takes the next argument as the current option's value and moves i past it, so the loop does
    // not see it again. A missing argument and one out of range both give false.
    auto value = [&](long lo, long hi) { return i + 1 < argc && Number(argv[++i], lo, hi, &v); };
    if (a == "--version") {
      if (!value(1, 2)) return Usage();
      o.version = static_cast<int>(v);
    } else if (a == "--rate") {
      if (!value(1, 1000000)) return Usage();
      o.rate = static_cast<int>(v);
    } else if (a == "--channels") {
      // These bounds are only a first sieve: 3 to 8 pass here and are then turned down by Write
      // with a message of its own. Rate, bit rate, block sizes and frames work the same way.
      if (!value(1, 8)) return Usage();
      o.channels = static_cast<int>(v);
    } else if (a == "--bitrate") {
      if (!value(1, 100000000)) return Usage();
      o.bitRate = static_cast<int>(v);
    } else if (a == "--block-sizes") {
      if (!value(1, 1024)) return Usage();
      o.blockSizes = static_cast<int>(v);
    } else if (a == "--frames") {
      if (!value(1, 10000000)) return Usage();
      o.frames = static_cast<int>(v);
    } else if (a == "--seed") {
      if (!value(0, 0xFFFFFFFFL)) return Usage();
      o.seed = static_cast<uint32_t>(v);
    } else if (a == "--level") {
      if (!value(-60, 0)) return Usage();
      o.levelDb = static_cast<double>(v);
    } else if (a == "--superframes") {
      o.superframes = true;
    } else if (a == "--lsp") {
      o.lsp = true;
    } else if (a == "--block-envelope") {
      o.blockEnvelope = true;
    } else if (a == "--noise") {
      o.noise = true;
    } else if (!a.empty() && a[0] == '-') {
      // The -20 of "--level -20" never gets here, since value() has already consumed it. Other
      // arguments with a leading dash are unknown options, so an output path cannot begin with
      // one.
      return Usage();
    } else if (path.empty()) {
      path = a;
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();
  wmawrite::Stream s;
  std::string error;
  // The options are checked against each other inside Write, which explains a refusal in error.
  // Nothing is written to disk before it succeeds.
  if (!wmawrite::Write(o, &s, &error)) {
    std::fprintf(stderr, "wmawrite: %s\n", error.c_str());
    return 1;
  }
  if (!testsupport::WriteFile(path, wmawrite::ToAsf(s))) {
    std::fprintf(stderr, "wmawrite: cannot write %s\n", path.c_str());
    return 1;
  }
  std::string sizes;
  // Lists the sizes from long to short: bit k means that blocks of frameLength >> k samples occur
  // in the stream.
  for (int k = 0; k < 8; ++k)
    if (s.blockSizesUsed & (1u << k)) sizes += (sizes.empty() ? "" : " ") + std::to_string(s.frameLength >> k);
  std::printf("version %d, %d Hz, %d channel(s), %d bit/s, packet %d bytes, encode options 0x%04X\n"
              "frames %d, blocks %d, block sizes %s\nescapes %d, gains above 127 %d, mid/side blocks %d, uncoded channels %d, noise bands %d\n"
              "level %.1f dBFS\n",
              s.formatTag == 0x160 ? 1 : 2, s.rate, s.channels, s.bitRate, s.blockAlign, s.encodeOptions, o.frames, s.blocks,
              sizes.c_str(), s.escapes, s.bigGains, s.midSideBlocks, s.uncodedChannels, s.noiseBands, s.levelDb);
  return 0;
}
