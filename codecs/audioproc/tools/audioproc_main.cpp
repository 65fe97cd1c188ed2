// audioproc: runs the render chain's audio operations over WAV files, block by block.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/audioproc/stream.h"
#include "codecs/audioproc/wav.h"

using namespace audioproc;

namespace {

const char kUsage[] =
    "usage:\n"
    "  audioproc convert -r RATE -c CHANNELS [--planar] [--bandlimited] [--block BYTES] IN.wav OUT.wav\n"
    "  audioproc mix -p PERCENT [-r RATE -c CHANNELS] [--block BYTES] A.wav B.wav OUT.wav\n"
    "  audioproc fade --up|--down -d MS [--from PCT --to PCT] IN.wav OUT.wav\n"
    "  audioproc gain -g DB IN.wav OUT.wav\n";

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "audioproc: %s\n", message.c_str());
  std::exit(1);
}

[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr, "audioproc: %s\n%s", message.c_str(), kUsage);
  std::exit(1);
}

long Number(const char* text, const char* what, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
    Usage(std::string("bad ") + what + " '" + text + "'");
  }
  return v;
}

struct Args {
  std::vector<std::string> files;
  long rate = -1, channels = -1, percent = -1, duration = -1, from = -1, to = -1, gain = 0;
  bool planar = false, bandlimited = false, up = false, down = false, haveGain = false;
  long block = 4096;
};

Args Parse(int argc, char** argv) {
  Args a;
  for (int k = 2; k < argc; ++k) {
    const std::string opt = argv[k];
    auto value = [&](const char* what) -> const char* {
      if (k + 1 >= argc) Usage("missing value for " + opt);
      (void)what;
      return argv[++k];
    };
    if (opt == "-r") a.rate = Number(value("rate"), "rate", 1, 384000);
    else if (opt == "-c") a.channels = Number(value("channels"), "channel count", 1, 2);
    else if (opt == "-p") a.percent = Number(value("percent"), "percentage", 0, 100);
    else if (opt == "-d") a.duration = Number(value("ms"), "duration", 0, 3600000);
    else if (opt == "--from") a.from = Number(value("pct"), "level", 0, 100);
    else if (opt == "--to") a.to = Number(value("pct"), "level", 0, 100);
    else if (opt == "-g") a.gain = Number(value("db"), "gain", -96, 96), a.haveGain = true;
    else if (opt == "--block") a.block = Number(value("bytes"), "block size", 16, 1 << 24);
    else if (opt == "--planar") a.planar = true;
    else if (opt == "--bandlimited") a.bandlimited = true;
    else if (opt == "--up") a.up = true;
    else if (opt == "--down") a.down = true;
    else if (opt.size() > 1 && opt[0] == '-') Usage("unknown option " + opt);
    else a.files.push_back(opt);
  }
  return a;
}

void Open(WavFileSource& src, const std::string& path) {
  std::string error;
  if (src.Open(path, &error) != 0) Fail(error);
}

void Create(WavFileSink& sink, const std::string& path, uint32_t channels, uint32_t rate) {
  if (!sink.Open(path, channels, rate)) Fail(path + ": cannot write");
}

const char* Meaning(int32_t result) {
  switch (result) {
    case 6: return "unsupported channel count";
    case 7: return "samples are not 16-bit";
    case 8: return "sample rates differ";
    case 9: return "bad argument (the bandlimited resampler takes rates from 8000 Hz, at most "
                   "about 30 times apart)";
    case 10: return "the input stalled: the block holds less than two frames";
    case 13: return "out of memory";
    default: return "failed";
  }
}

// Closes the output; a failed run leaves no half-written file behind.
void Finish(int32_t result, const char* what, WavFileSink& sink, const std::string& path) {
  const bool closed = sink.Close();
  if (result != 0 || !closed) std::remove(path.c_str());
  if (result != 0) {
    Fail(std::string(what) + ": " + Meaning(result) + " (code " + std::to_string(result) + ")");
  }
  if (!closed) Fail(path + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage("no command");
  const std::string command = argv[1];
  const Args a = Parse(argc, argv);
  if (command == "convert") {
    if (a.files.size() != 2) Usage("convert takes IN.wav OUT.wav");
    if (a.rate < 0 || a.channels < 0) Usage("convert needs -r RATE and -c CHANNELS");
    WavFileSource in;
    Open(in, a.files[0]);
    WavFileSink out;
    Create(out, a.files[1], static_cast<uint32_t>(a.channels), static_cast<uint32_t>(a.rate));
    const ConvertOptions options{static_cast<uint32_t>(a.rate), static_cast<uint32_t>(a.channels),
                                 a.planar, a.bandlimited, static_cast<size_t>(a.block)};
    Finish(StreamConvert(in, options, out), "conversion", out, a.files[1]);
  } else if (command == "mix") {
    if (a.files.size() != 3) Usage("mix takes A.wav B.wav OUT.wav");
    if (a.percent < 0) Usage("mix needs -p PERCENT");
    if ((a.rate < 0) != (a.channels < 0)) Usage("mix takes -r and -c together");
    WavFileSource first, second;
    Open(first, a.files[0]);
    Open(second, a.files[1]);
    const uint32_t rate = a.rate < 0 ? first.SampleRate() : static_cast<uint32_t>(a.rate);
    const uint32_t channels = a.channels < 0 ? first.Channels() : static_cast<uint32_t>(a.channels);
    WavFileSink out;
    Create(out, a.files[2], channels, rate);
    Finish(StreamMix(first, second, static_cast<uint32_t>(a.percent), rate, channels,
                     static_cast<size_t>(a.block), out),
           "mix", out, a.files[2]);
  } else if (command == "fade") {
    if (a.files.size() != 2) Usage("fade takes IN.wav OUT.wav");
    if (a.up == a.down) Usage("fade needs one of --up or --down");
    if (a.duration < 0) Usage("fade needs -d MS");
    if ((a.from < 0) != (a.to < 0)) Usage("fade takes --from and --to together");
    const uint32_t from = a.from >= 0 ? static_cast<uint32_t>(a.from) : (a.up ? 0 : 100);
    const uint32_t to = a.to >= 0 ? static_cast<uint32_t>(a.to) : (a.up ? 100 : 0);
    if (a.up && to < from) Usage("a fade up needs --from at most --to");
    WavFileSource in;
    Open(in, a.files[0]);
    WavFileSink out;
    Create(out, a.files[1], in.Channels(), in.SampleRate());
    Finish(StreamFade(in, a.up, static_cast<uint32_t>(a.duration), from, to,
                      static_cast<size_t>(a.block), out),
           "fade", out, a.files[1]);
  } else if (command == "gain") {
    if (a.files.size() != 2) Usage("gain takes IN.wav OUT.wav");
    if (!a.haveGain) Usage("gain needs -g DB");
    WavFileSource in;
    Open(in, a.files[0]);
    WavFileSink out;
    Create(out, a.files[1], in.Channels(), in.SampleRate());
    Finish(StreamGain(in, static_cast<int32_t>(a.gain), static_cast<size_t>(a.block), out), "gain",
           out, a.files[1]);
  } else {
    Usage("unknown command '" + command + "'");
  }
  return 0;
}
