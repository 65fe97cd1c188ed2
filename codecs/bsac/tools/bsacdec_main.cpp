// bsacdec [--spectra LOG.txt] IN.bsac [OUT.pcm]: decodes to raw 16-bit little-endian PCM
// (stereo interleaved) through the decoder's entries, one access unit at a time, and prints
// the rate, channels and frames; --spectra also logs what each frame's layers carry.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/aacdec/audio_config.h"
#include "codecs/bsac/bsac.h"
#include "codecs/bsac/bsac_decoder.h"
#include "codecs/bsac/bsac_file.h"
#include "codecs/bsac/spectra_log.h"

namespace {

// Logs every frame's spectra; false when a frame does not decode.
bool LogSpectra(const bsac::BsacFile& file, int channels, const bsac::BsacBandTables& tables, std::string* log) {
  // Failed frames still take a number, so the frame numbers in the log keep matching positions in
  // the stream.
  int frame = 0, failed = 0;
  auto spectra = std::make_unique<bsac::BsacFrameSpectra>();
  for (const auto& unit : file.access_units) {
    std::vector<uint8_t> joined;
    for (const auto& payload : unit) joined.insert(joined.end(), payload.begin(), payload.end());
    size_t pos = 0;
    while (pos + 2 <= joined.size()) {
      // The length is 11 bits: all of the first byte and the top three bits of the second, so
      // bytes 0x12 0x60 give 144 + 3 = 147. It counts from the frame's own first byte, which is
      // why pos advances by exactly this much.
      size_t length = static_cast<size_t>(joined[pos] << 3 | joined[pos + 1] >> 5);
      // A zero length would never advance pos, and one beyond the remaining bytes would read past
      // joined; either abandons the rest of this unit, without counting a failure.
      if (length == 0 || length > joined.size() - pos) break;
      if (bsac::BsacDecodeFrameSpectra(joined.data() + pos, length, channels, tables, spectra.get()) == 0)
        *log += bsac::BsacFormatSpectra(frame, *spectra);
      else
        ++failed;
      ++frame;
      pos += length;
    }
  }
  if (failed) std::fprintf(stderr, "bsacdec: %d of %d frames failed\n", failed, frame);
  return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* log_path = nullptr;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--spectra") && i + 1 < argc)
      log_path = argv[++i];
    else
      files.push_back(argv[i]);
  }
  // A lone input is accepted only with a log path, since otherwise there would be nothing to
  // write.
  if (files.empty() || files.size() > 2 || (files.size() == 1 && !log_path)) {
    std::fprintf(stderr, "usage: bsacdec [--spectra LOG.txt] IN.bsac OUT.pcm\n");
    return 2;
  }
  std::ifstream in(files[0], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bsac::BsacFile file;
  if (bsac::BsacFileParse(bytes.data(), bytes.size(), &file) != 0 || file.configs.empty()) {
    std::fprintf(stderr, "bsacdec: %s is not a .bsac container\n", files[0]);
    return 1;
  }
  std::vector<bsac::BsacConfigEntry> entries;
  // Entries point into file.configs rather than copying the bytes, so file has to outlive their
  // use.
  for (const auto& c : file.configs) entries.push_back({c.data(), static_cast<uint32_t>(c.size()), 0});
  bsac::BsacDecoder* decoder = nullptr;
  int opened = bsac::AudioDec2Open(&decoder, entries.data(), static_cast<int>(entries.size()));
  if (opened != 0) {
    std::fprintf(stderr, "bsacdec: the configuration is refused (%d)\n", opened);
    return 1;
  }
  uint32_t info[4] = {};
  bsac::AudioDec2GetInfo(decoder, info, 0);
  bool ok = true;
  // Logging is a separate pass that takes its frames straight from the container and never hands
  // them to the decoder opened above. A failed frame here affects the exit status but does not
  // stop the PCM pass.
  if (log_path) {
    aac::AudioSpecificConfigRecord config{};
    bsac::AudioDec2GetInfo(decoder, &config, 1);
    bsac::BsacBandTables tables;
    bsac::BsacSetupTables(static_cast<int>(config.samplingFrequencyIndex), &tables);
    std::string log;
    ok = LogSpectra(file, static_cast<int>(info[2]), tables, &log);
    std::ofstream out(log_path);
    out << log;
  }
  if (files.size() == 2) {
    // The PCM goes to the file as it is decoded: ten minutes of stereo are 100 MB.
    std::ofstream out(files[1], std::ios::binary);
    // Room for two stereo frames of 1024 samples at 2 bytes each: 2 * 1024 * 2 * 2 = 8192.
    std::vector<uint8_t> room(8192);
    uint64_t written = 0;
    int failed = 0;
    for (const auto& unit : file.access_units) {
      std::vector<bsac::BsacStreamRecord> records(unit.size());
      for (size_t k = 0; k < unit.size(); ++k)
        records[k] = {static_cast<uint32_t>(k + 1), unit[k].data(), static_cast<uint32_t>(unit[k].size()), 0};
      int r;
      do {
        // Rebuilt on every pass so that each call gets the whole buffer again; the same input
        // records are offered until the result is no longer one of the two that ask for another
        // round.
        bsac::BsacOutputRecord record{room.data(), static_cast<uint32_t>(room.size()), 0};
        r = bsac::AudioDec2Decode(decoder, records.data(), &record);
        out.write(reinterpret_cast<const char*>(room.data()), static_cast<long>(record.written));
        written += record.written;
      } while (r == bsac::kBsacOutputFull || r == bsac::kBsacNoRoom);
      if (r != bsac::kBsacOk && r != bsac::kBsacBadArgument) {
        ++failed;
        std::fprintf(stderr, "bsacdec: access unit %d: result %d\n", static_cast<int>(&unit - file.access_units.data()), r);
      }
    }
    // Closing first flushes the buffered data, so a late write error shows in the stream test
    // below.
    out.close();
    // Bytes to frames: 40960 bytes of stereo are 40960 / 4 / 1024 = 10.
    const int frames = static_cast<int>(written / (2 * info[2]) / 1024);
    std::printf("%u Hz, %u channels, %d frames\n", info[0 + 1], info[2], frames);
    if (!out) {
      std::fprintf(stderr, "bsacdec: cannot write %s\n", files[1]);
      ok = false;
    }
    ok = ok && failed == 0;
  }
  bsac::AudioDec2Close(decoder);
  return ok ? 0 : 1;
}
