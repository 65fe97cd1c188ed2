// Times the BSAC decoder on 10 minutes of 44.1 kHz stereo: a 64 kbit/s AAC-LC stream made by
// ffmpeg, its spectra re-coded by the writer with every plane carried, decoded through the
// public entries; against ffmpeg -threads 1 decoding the AAC-LC stream (the same spectra,
// Huffman-coded), in the same run. Also the split between the spectral decoding and the rest.
// Usage: bsac_bench [work-dir] [--spectra-only | --decode-only]   (either times that part alone,
// best of 15 rounds, for comparing builds; no ffmpeg)
// The re-coded stream is kept in the work directory as bsac_bench_10min.bsac; delete it after
// changing the writer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/aacdec/inspect.h"
#include "codecs/bsac/bsac.h"
#include "codecs/bsac/bsac_file.h"
#include "codecs/bsac/bsac_decoder.h"
#include "codecs/bsacwrite/from_aac.h"
#include "codecs/bsacwrite/stream.h"

namespace {

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Re-codes every ADTS frame; a frame the writer cannot code repeats the last one coded.
struct Recoded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> config;
  int refused = 0, incomplete = 0;
};

Recoded Recode(const std::vector<uint8_t>& adts) {
  Recoded r;
  auto view = std::make_unique<aac::AacChannelsView>();
  auto source = std::make_unique<bsacwrite::SourceFrame>();
  auto written = std::make_unique<bsacwrite::WriteResult>();
  for (size_t pos = 0; pos + 7 <= adts.size();) {
    const uint8_t* f = adts.data() + pos;
    size_t length = static_cast<size_t>(((f[3] & 3) << 11) | (f[4] << 3) | (f[5] >> 5));
    if (length < 7 || pos + length > adts.size()) break;
    pos += length;
    std::string error;
    if (aac::AacInspectChannels(f, length, view.get()) != 0) break;
    if (r.config.empty()) r.config = bsacwrite::BsacAudioSpecificConfig(view->sampling_index, view->channels);
    if (bsacwrite::SourceFromAac(*view, source.get(), &error) != 0 ||
        bsacwrite::WriteFrame(*source, view->sampling_index, bsacwrite::WriteOptions{}, written.get(), &error) != 0) {
      ++r.refused;
      if (!r.frames.empty()) r.frames.push_back(r.frames.back());
      continue;
    }
    r.incomplete += written->complete ? 0 : 1;
    r.frames.push_back(written->frame);
  }
  return r;
}

// The re-coding takes far longer than the decoding timed here: done once a work directory.
Recoded RecodeCached(const std::string& aac, const std::string& cache) {
  bsac::BsacFile file;
  const std::vector<uint8_t> kept = Slurp(cache);
  if (!kept.empty() && bsac::BsacFileParse(kept.data(), kept.size(), &file) == 0 && file.configs.size() == 1) {
    Recoded r;
    r.config = file.configs[0];
    for (auto& unit : file.access_units) r.frames.push_back(std::move(unit[0]));
    return r;
  }
  Recoded r = Recode(Slurp(aac));
  if (r.refused == 0 && r.incomplete == 0 && !r.frames.empty()) {
    file.configs = {r.config};
    file.access_units.clear();
    for (const auto& f : r.frames) file.access_units.push_back({f});
    const std::vector<uint8_t> bytes = bsac::BsacFileSerialise(file);
    std::ofstream(cache, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  return r;
}

double Cpu(std::clock_t since) { return double(std::clock() - since) / CLOCKS_PER_SEC; }

// Whole decode through the entries, 8192 bytes of room a call as the component offers.
size_t DecodeAll(const Recoded& r) {
  bsac::BsacConfigEntry entry{r.config.data(), static_cast<uint32_t>(r.config.size()), 0};
  bsac::BsacDecoder* d = nullptr;
  if (bsac::AudioDec2Open(&d, &entry, 1) != 0) return 0;
  std::vector<uint8_t> out(8192);
  size_t bytes = 0;
  for (const auto& f : r.frames) {
    bsac::BsacStreamRecord record{1, f.data(), static_cast<uint32_t>(f.size()), 0};
    int result;
    do {
      bsac::BsacOutputRecord o{out.data(), static_cast<uint32_t>(out.size()), 0};
      result = bsac::AudioDec2Decode(d, &record, &o);
      bytes += o.written;
    } while (result == bsac::kBsacOutputFull);
  }
  bsac::AudioDec2Close(d);
  return bytes / 4;
}

// The layers' spectra alone.
void SpectraAll(const Recoded& r) {
  bsac::BsacBandTables tables;
  bsac::BsacSetupTables(4, &tables);
  auto spectra = std::make_unique<bsac::BsacFrameSpectra>();
  for (const auto& f : r.frames) bsac::BsacDecodeFrameSpectra(f.data(), f.size(), 2, tables, spectra.get());
}

// Processor seconds of ffmpeg's decoding loop (its -benchmark report), start-up excluded.
double FfmpegLoop(const std::string& input) {
  std::string command = "ffmpeg -nostdin -benchmark -threads 1 -i '" + input + "' -f s16le -y /dev/null 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  double seconds = -1;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    double user, system;
    if (std::sscanf(line, "bench: utime=%lfs stime=%lfs", &user, &system) == 2) seconds = user + system;
  }
  return pclose(p) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string aac = dir + "/bsac_bench_10min.aac";
  if (Slurp(aac).empty()) {
    std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc=0.15*(random(0)-0.5)+"
        "0.1*sin(2*PI*440*t)*sin(2*PI*0.3*t)|0.12*(random(1)-0.5)+0.1*sin(2*PI*660*t)+0.03*sin(2*PI*3150*t)"
        ":d=600:s=44100\" -c:a aac -b:a 64k -aac_pns 0 -cutoff 12000 -f adts '" + aac + "'";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "bsac_bench: ffmpeg could not make the input\n");
      return 1;
    }
  }
  const Recoded recoded = RecodeCached(aac, dir + "/bsac_bench_10min.bsac");
  if (recoded.frames.empty()) {
    std::fprintf(stderr, "bsac_bench: no frames re-coded\n");
    return 1;
  }
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "--spectra-only" || only == "--decode-only") {
    double best = 1e9;
    for (int round = 0; round < 15; ++round) {
      std::clock_t start = std::clock();
      if (only == "--spectra-only")
        SpectraAll(recoded);
      else
        DecodeAll(recoded);
      best = std::min(best, Cpu(start));
    }
    std::printf("%s %.3f s (best of 15)\n", only == "--spectra-only" ? "spectral decoding" : "whole decoding", best);
    return 0;
  }
  size_t bytes = 0;
  for (const auto& f : recoded.frames) bytes += f.size();
  // The machine is shared: alternating rounds, the best of each side.
  size_t samples = DecodeAll(recoded);
  double ours = 1e9, spectra = 1e9, ffmpeg = 1e9;
  for (int round = 0; round < 5; ++round) {
    std::clock_t start = std::clock();
    samples = DecodeAll(recoded);
    ours = std::min(ours, Cpu(start));
    start = std::clock();
    SpectraAll(recoded);
    spectra = std::min(spectra, Cpu(start));
    double f = FfmpegLoop(aac);
    if (f > 0) ffmpeg = std::min(ffmpeg, f);
  }
  const double audio = samples / 44100.0;
  std::printf("bsac: %zu frames (%.1f kbit/s; %d the writer could not code, repeated; %d not carried whole)\n",
              recoded.frames.size(), bytes * 8.0 / audio / 1000.0, recoded.refused, recoded.incomplete);
  std::printf("bsac: %.3f s processor for %.1f s of audio (%.0fx real time)\n", ours, audio, audio / ours);
  std::printf("  spectral decoding %.3f s (%.0f%%), dequantisation, tools and filterbank %.3f s (%.0f%%)\n", spectra,
              100 * spectra / ours, ours - spectra, 100 * (ours - spectra) / ours);
  if (ffmpeg < 1e8) {
    std::printf("ffmpeg -threads 1 decoding the AAC-LC source: %.3f s processor\n", ffmpeg);
    std::printf("ratio bsac / ffmpeg: %.2f\n", ours / ffmpeg);
  }
  return 0;
}
