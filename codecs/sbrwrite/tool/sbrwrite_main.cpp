// sbrwrite: splices SBR data into an AAC-LC ADTS stream, for testing HE-AAC decoders.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/sbrwrite/source.h"
#include "codecs/sbrwrite/stream.h"
#include "tools/testsupport/testsupport.h"

namespace {

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--random SEED] [--header-every N] [--crc] [--adts-crc] [--damage SEED] [--envelope-max N] "
               "[--source SOURCE.wav] [--log LOG.txt] CORE.aac OUT.aac\n"
               "Writes CORE's frames with an SBR fill element after each channel element.\n"
               "--crc gives the SBR payloads their CRC. ADTS check words are rewritten when the core\n"
               "  has them; --adts-crc adds them to every frame.\n"
               "--envelope-max N keeps level envelope values at N (3 dB steps) or below.\n"
               "--source SOURCE.wav takes the level envelopes, noise floors, inverse filtering and\n"
               "  sinusoids from the signal the core was encoded from (16-bit PCM at twice the core\n"
               "  rate); pairs are then never coupled.\n"
               "Log: one line per frame and SBR channel:\n"
               "  FRAME ELEMENT CHANNEL class C env L borders t0..tL res r1..rL noise_borders q0..qN\n"
               "  dt ENVDIRS NOISEDIRS invf m.. env v,v.. (per envelope) noise v,v.. (per floor)\n"
               "  harmonic BANDS.. coupling 0|1|2 [damaged crc|long|grid|range]\n"
               "Values are those delta decoding yields, before dequantisation.\n",
               program);
}

}  // namespace

int main(int argc, char** argv) {
  sbrwrite::WriterOptions options;
  std::string log_path;
  std::string source_path;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "sbrwrite: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--random") {
      options.random_seed = static_cast<uint32_t>(std::strtoul(value("--random"), nullptr, 10));
    } else if (a == "--header-every") {
      options.header_every = std::atoi(value("--header-every"));
    } else if (a == "--crc") {
      options.crc = true;
    } else if (a == "--adts-crc") {
      options.adts_crc = true;
    } else if (a == "--damage") {
      options.damage = true;
      options.damage_seed = static_cast<uint32_t>(std::strtoul(value("--damage"), nullptr, 10));
    } else if (a == "--envelope-max") {
      options.envelope_max = std::atoi(value("--envelope-max"));
    } else if (a == "--source") {
      source_path = value("--source");
    } else if (a == "--log") {
      log_path = value("--log");
    } else if (!a.empty() && a[0] == '-') {
      Usage(argv[0]);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) {
    Usage(argv[0]);
    return 2;
  }
  const std::vector<uint8_t> core = testsupport::ReadFile(files[0]);
  if (core.empty()) {
    std::fprintf(stderr, "sbrwrite: cannot read %s\n", files[0].c_str());
    return 1;
  }
  sbrwrite::SourceAnalysis source;
  if (!source_path.empty()) {
    std::string error;
    if (!source.Load(testsupport::ReadFile(source_path), &error)) {
      std::fprintf(stderr, "sbrwrite: %s: %s\n", source_path.c_str(), error.c_str());
      return 1;
    }
    options.source = &source;
  }
  std::vector<uint8_t> out;
  std::vector<std::string> log;
  const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(core, options, &out, &log);
  if (!r.error.empty()) {
    std::fprintf(stderr, "sbrwrite: %s\n", r.error.c_str());
    return 1;
  }
  if (!testsupport::WriteFile(files[1], out)) {
    std::fprintf(stderr, "sbrwrite: cannot write %s\n", files[1].c_str());
    return 1;
  }
  if (!log_path.empty()) {
    std::string text;
    for (const std::string& line : log) text += line + "\n";
    if (!testsupport::WriteFile(log_path, std::vector<uint8_t>(text.begin(), text.end()))) {
      std::fprintf(stderr, "sbrwrite: cannot write %s\n", log_path.c_str());
      return 1;
    }
  }
  std::printf("%d frames, %d damaged, SBR crossover from %d Hz\n", r.frames, r.damaged,
              r.crossover_band * r.output_rate / 128);
  return 0;
}
