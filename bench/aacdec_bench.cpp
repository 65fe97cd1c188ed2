// Times the AAC decoder on 10 minutes of 44.1 kHz stereo at 128 kbit/s (made by ffmpeg's
// encoder) and ffmpeg's own decoder on one thread on the same file, and prints the ratios.
// With the SBR writer built, also HE-AAC made from it, and the SBR reading's cost apart as a
// share of the core's LC decode.
// Usage: aacdec_bench [work-dir [--sbr-reading]]   (CLIPSMITH_NO_SIMD=1 times the scalar
// kernels; --sbr-reading times only the SBR reading, on the streams of an earlier run)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codecs/aacdec/aacdec.h"
#include "codecs/aacdec/file_stream.h"
#ifdef CLIPSMITH_HAVE_SBRWRITE
#include <memory>

#include "codecs/aacdec/inspect.h"
#include "codecs/aacdec/internal/state.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"
#include "codecs/sbrwrite/stream.h"
#endif

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool MakeInput(const std::string& path, int seconds) {
  if (Exists(path)) return true;
  const std::string d = std::to_string(seconds);
  std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "\"aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.3*t)+0.1*sin(2*PI*3150*t)|"
      "0.25*sin(2*PI*660*t)+0.05*sin(2*PI*7000*t):d=" + d + ":s=44100\" -f lavfi -i "
      "\"anoisesrc=d=" + d + ":c=pink:r=44100:a=0.05\" -filter_complex amix=inputs=2 -ac 2 "
      "-c:a aac -b:a 128k -f adts \"" + path + "\"";
  return std::system(cmd.c_str()) == 0;
}

// Decodes the whole stream to 16-bit PCM through the public entries, as the player does;
// returns the sample frames written.
size_t DecodeAll(const aac::AacStreamInfo& info, const std::vector<uint8_t>& data,
                 const aac::AacOutputRequest* request = nullptr) {
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, request);
  std::vector<uint8_t> pcm(1 << 16);
  size_t pos = 0, samples = 0;
  uint32_t frames = 0;
  while (pos < data.size()) {
    aac::AacInputRecord in{data.data() + pos, data.size() - pos, 0};
    aac::AacOutputRecord out{pcm.data(), pcm.size(), 0};
    int result = aac::AacDecDecode(h, &in, &out, &frames);
    pos += in.consumed;
    samples += out.written / 4;
    if (result != 0 && result != 1 && result != 3) break;
    if (in.consumed == 0 && out.written == 0) break;
  }
  aac::AacDecClose(h);
  return samples;
}

// An LC stream's description and its frames from the first on, read whole.
bool OpenLc(const std::string& path, aac::AacStreamInfo* info, std::vector<uint8_t>* frames) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  aac::AacFileStream stream(f);
  if (aac::AacDecInit(1, &stream, info, 0, 0) != 0) {
    std::fclose(f);
    return false;
  }
  std::fseek(f, static_cast<long>(info->first_frame_offset), SEEK_SET);
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) frames->insert(frames->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

double CpuSeconds(std::clock_t since) { return double(std::clock() - since) / CLOCKS_PER_SEC; }

// ffmpeg on one thread over `path` with `options` on the output side: processor time
// (user + system) of its loop from the -benchmark report, and the wall time of the whole
// process, start-up and probing included.
struct FfmpegTimes {
  double loop = 1e9;
  double process = 1e9;
};

FfmpegTimes Ffmpeg(const std::string& path, const std::string& options) {
  FfmpegTimes t;
  std::string cmd = "ffmpeg -nostdin -benchmark -threads 1 -i \"" + path + "\" " + options +
                    " -y /dev/null 2>&1";
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return t;
  char line[512];
  while (std::fgets(line, sizeof(line), p)) {
    double u, sys;
    if (std::sscanf(line, "bench: utime=%lfs stime=%lfs", &u, &sys) == 2) t.loop = u + sys;
  }
  if (pclose(p) != 0) return FfmpegTimes{};
  t.process = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return t;
}

#ifdef CLIPSMITH_HAVE_SBRWRITE
// The SBR reading apart: every frame's SBR payloads, taken out of the stream beforehand, read
// and their envelopes decoded by the SBR stage alone, timed against the LC decode of the same
// core stream (which already holds the fill elements' parsing).
bool SbrReadingShare(const std::string& core_path, const std::vector<uint8_t>& he) {
  struct FrameRecords {
    aac::SbrExtensionRecord records[2];
    int count;
  };
  std::vector<FrameRecords> frames;
  std::unique_ptr<aac::AacDecoder> dec(aac::AacDecoderCreate());
  for (size_t pos = 0; pos < he.size();) {
    aac::AacFrameView view;
    if (aac::AacInspectAdtsFrame(he.data() + pos, he.size() - pos, &view) != 0) break;
    dec->sbr_elements = 0;
    int last = -1;
    for (const aac::AacElementView& e : view.elements) {
      if (e.kind == 6 && (last == 0 || last == 1)) {
        aac::AacBitReader r;
        aac::BitReaderInit(&r, he.data() + pos, view.frame_bytes);
        aac::BitReaderSkip(&r, e.first_bit + 3);
        if (aac::AacSbrDetect(&r, dec.get(), last)) aac::AacSbrReadPayload(&r, &dec->sbr_records[dec->sbr_elements - 1]);
      }
      if (e.kind != 6) last = e.kind;
    }
    FrameRecords f{};
    f.count = dec->sbr_elements;
    for (int i = 0; i < f.count; ++i) f.records[i] = dec->sbr_records[i];
    frames.push_back(f);
    pos += view.frame_bytes;
  }
  double reading = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<aac::SbrDecoder, aac::SbrDecoderDeleter> sbr(aac::SbrDecoderCreate(22050, 1024, false));
    if (!sbr) return false;
    std::clock_t cpu = std::clock();
    for (const FrameRecords& f : frames) aac::SbrDecodeFrame(sbr.get(), f.records, f.count, 2);
    reading = std::min(reading, CpuSeconds(cpu));
  }
  aac::AacStreamInfo info{};
  std::vector<uint8_t> core;
  if (!OpenLc(core_path, &info, &core)) return false;
  // At the core's own rate: a 22.05 kHz ADTS stream is otherwise decoded as implicit HE-AAC.
  const aac::AacOutputRequest core_rate{0, 22050};
  double lc = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::clock_t cpu = std::clock();
    DecodeAll(info, core, &core_rate);
    lc = std::min(lc, CpuSeconds(cpu));
  }
  aac::AacStreamInfoFree(&info);
  std::printf("SBR reading of %zu frames (payloads and envelope decoding, apart): %.4f s processor; "
              "LC decode of the core %.4f s; share %.1f %%\n",
              frames.size(), reading, lc, 100.0 * reading / lc);
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string path = dir + "/aacdec_bench_10min.aac";
  const std::string short_path = dir + "/aacdec_bench_1s.aac";
#ifdef CLIPSMITH_HAVE_SBRWRITE
  if (argc > 2 && std::string(argv[2]) == "--sbr-reading") {
    // Only the SBR reading's share, on the streams an earlier full run left in `dir`.
    std::vector<uint8_t> he;
    aac::AacStreamInfo he_info{};
    if (!OpenLc(dir + "/aacdec_bench_10min_he.aac", &he_info, &he)) return 1;
    aac::AacStreamInfoFree(&he_info);
    return SbrReadingShare(dir + "/aacdec_bench_10min_core22.aac", he) ? 0 : 1;
  }
#endif
  if (!MakeInput(path, 600) || !MakeInput(short_path, 1)) {
    std::fprintf(stderr, "aacdec_bench: ffmpeg could not make the input\n");
    return 1;
  }
  aac::AacStreamInfo info{};
  std::vector<uint8_t> data;
  if (!OpenLc(path, &info, &data)) return 1;
  uint8_t buf[65536];
  size_t n;

  // The machine is shared: both sides are timed in processor time, in alternating rounds,
  // keeping the best of each, so that a burst of load hits both alike. Ours covers the
  // decoding to PCM from memory. ffmpeg's loop figure covers demuxing, decoding and writing
  // PCM to /dev/null, not its start-up; the same loop with the stream copied instead of
  // decoded times all but the decoding, so the ratio against the difference is a bound.
  size_t samples = DecodeAll(info, data);  // warm-up
  const int rounds = 5;
  double ours = 1e9, ours_wall = 1e9;
  FfmpegTimes decode, copy, one_second;
  for (int round = 0; round < rounds; ++round) {
    auto wall = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
    samples = DecodeAll(info, data);
    ours = std::min(ours, CpuSeconds(cpu));
    ours_wall = std::min(
        ours_wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
    FfmpegTimes d = Ffmpeg(path, "-f s16le");
    FfmpegTimes c = Ffmpeg(path, "-c:a copy -f adts");
    FfmpegTimes s = Ffmpeg(short_path, "-f s16le");
    decode.loop = std::min(decode.loop, d.loop);
    decode.process = std::min(decode.process, d.process);
    copy.loop = std::min(copy.loop, c.loop);
    one_second.process = std::min(one_second.process, s.process);
  }
  aac::AacStreamInfoFree(&info);
  if (decode.loop > 1e8) {
    std::fprintf(stderr, "aacdec_bench: no timing from ffmpeg\n");
    return 1;
  }
  const double audio = samples / 44100.0;
  const double ff_decode_only = decode.loop - copy.loop;
  std::printf("aacdec: %.3f s processor (%.3f s wall) for %.1f s of audio (%.0fx real time)%s\n",
              ours, ours_wall, audio, audio / ours, std::getenv("CLIPSMITH_NO_SIMD") ? ", scalar" : "");
  std::printf("ffmpeg -threads 1, whole process: %.3f s wall; of which start-up (1 s file) %.3f s\n",
              decode.process, one_second.process);
  std::printf("ffmpeg -threads 1, decoding loop: %.3f s processor; stream copy loop %.3f s\n",
              decode.loop, copy.loop);
  std::printf("ratio aacdec / ffmpeg whole process:  %.2f (wall)\n", ours_wall / decode.process);
  std::printf("ratio aacdec / ffmpeg decoding loop:  %.2f\n", ours / decode.loop);
  if (ff_decode_only > 0) {
    std::printf("ratio aacdec / ffmpeg decoding alone: %.2f (loop minus copy loop; a bound)\n",
                ours / ff_decode_only);
  }
#ifdef CLIPSMITH_HAVE_SBRWRITE
  // HE-AAC: 44.1 kHz stereo output from a 22.05 kHz core with SBR data in every frame (the
  // writer's random mode at moderate levels), decoded by both at twice the core rate.
  const std::string core_path = dir + "/aacdec_bench_10min_core22.aac";
  const std::string he_path = dir + "/aacdec_bench_10min_he.aac";
  if (!Exists(core_path)) {
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -i \"" + path + "\" -ar 22050 -c:a aac -b:a 48k -f adts \"" +
        core_path + "\"";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  std::vector<uint8_t> he;
  {
    std::FILE* cf = std::fopen(core_path.c_str(), "rb");
    if (!cf) return 1;
    std::vector<uint8_t> core;
    while ((n = std::fread(buf, 1, sizeof(buf), cf)) > 0) core.insert(core.end(), buf, buf + n);
    std::fclose(cf);
    std::vector<std::string> log;
    sbrwrite::WriterOptions options;
    options.envelope_max = 14;
    const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(core, options, &he, &log);
    if (!r.error.empty()) {
      std::fprintf(stderr, "aacdec_bench: %s\n", r.error.c_str());
      return 1;
    }
    std::FILE* out = std::fopen(he_path.c_str(), "wb");
    if (!out) return 1;
    std::fwrite(he.data(), 1, he.size(), out);
    std::fclose(out);
  }
  std::FILE* hf = std::fopen(he_path.c_str(), "rb");
  if (!hf) return 1;
  aac::AacFileStream he_stream(hf);
  aac::AacStreamInfo he_info{};
  if (aac::AacDecInit(1, &he_stream, &he_info, 0, 1) != 0) return 1;
  std::fclose(hf);
  double he_ours = 1e9;
  size_t he_samples = 0;
  FfmpegTimes he_decode;
  for (int round = 0; round < 3; ++round) {
    std::clock_t cpu = std::clock();
    he_samples = DecodeAll(he_info, he);
    he_ours = std::min(he_ours, CpuSeconds(cpu));
    FfmpegTimes d = Ffmpeg(he_path, "-f s16le");
    he_decode.loop = std::min(he_decode.loop, d.loop);
  }
  std::printf("HE-AAC 22.05 kHz core, %u Hz output: aacdec %.3f s processor for %.1f s of audio\n",
              he_info.sample_rate, he_ours, he_samples / static_cast<double>(he_info.sample_rate));
  aac::AacStreamInfoFree(&he_info);
  std::printf("ffmpeg -threads 1, HE-AAC decoding loop: %.3f s processor\n", he_decode.loop);
  std::printf("ratio aacdec / ffmpeg HE-AAC decoding loop: %.2f\n", he_ours / he_decode.loop);
  if (!SbrReadingShare(core_path, he)) return 1;
#endif
  return 0;
}
