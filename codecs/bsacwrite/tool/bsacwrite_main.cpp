// bsacwrite [--top-layer N] [--segmented] [--streams K] [--spectra LOG.txt] IN.aac OUT.bsac
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/bsacwrite/stream.h"

int main(int argc, char** argv) {
  bsacwrite::StreamOptions options;
  const char* log_path = nullptr;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--top-layer") && i + 1 < argc) {
      options.frame.top_layer = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--streams") && i + 1 < argc) {
      options.streams = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--spectra") && i + 1 < argc) {
      log_path = argv[++i];
    } else if (!std::strcmp(argv[i], "--segmented")) {
      options.frame.segmented = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: bsacwrite [--top-layer N] [--segmented] [--streams K] [--spectra LOG.txt] IN.aac OUT.bsac\n");
    return 2;
  }
  std::ifstream in(files[0], std::ios::binary);
  std::vector<uint8_t> adts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::fprintf(stderr, "bsacwrite: cannot read %s\n", files[0]);
    return 1;
  }
  bsacwrite::StreamResult result;
  std::string error;
  if (bsacwrite::WriteStream(adts, options, &result, &error) != 0) {
    std::fprintf(stderr, "bsacwrite: %s\n", error.c_str());
    return 1;
  }
  for (int frame : result.incomplete)
    std::fprintf(stderr, "bsacwrite: frame %d: no top layer carries every plane; written at 63\n", frame);
  for (int frame : result.altered)
    std::fprintf(stderr, "bsacwrite: frame %d: bits at segment ends differ from the source\n", frame);
  for (int frame : result.noise_approximated)
    std::fprintf(stderr, "bsacwrite: frame %d: noise energies beyond the syntax's reach carried as near as it codes\n", frame);
  std::ofstream out(files[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(result.file.data()), static_cast<long>(result.file.size()));
  if (log_path) {
    std::ofstream log(log_path);
    log << result.log;
  }
  if (!out) {
    std::fprintf(stderr, "bsacwrite: cannot write %s\n", files[1]);
    return 1;
  }
  return 0;
}
