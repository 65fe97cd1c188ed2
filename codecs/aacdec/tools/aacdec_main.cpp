// aacdec [--sbr-log LOG.txt] [--rate HZ] IN.aac OUT.pcm: decodes an ADTS or ADIF file to raw
// 16-bit little-endian PCM, at the stream's rate or the requested one; the log gets one line
// per frame and SBR channel of the SBR data read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/aacdec/aacdec.h"
#include "codecs/aacdec/file_stream.h"
#include "codecs/aacdec/inspect.h"

namespace {

const char* DecodeError(int code) {
  switch (code) {
    case 2: return "no ADTS frame header found";
    case 3: return "damaged frame data";
    case 4: return "out of memory";
    case 5: return "truncated frame";
    case 16: return "frame without channels or with too many";
    default: return "decoder error";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* sbr_log_path = nullptr;
  aac::AacOutputRequest request{0, 0};
  while (argc >= 5 && argv[1][0] == '-') {
    if (std::strcmp(argv[1], "--sbr-log") == 0) {
      sbr_log_path = argv[2];
    } else if (std::strcmp(argv[1], "--rate") == 0) {
      request.sample_rate = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    } else {
      break;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [--sbr-log LOG.txt] [--rate HZ] IN.aac OUT.pcm\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "aacdec: cannot open %s\n", argv[1]);
    return 1;
  }
  aac::AacFileStream stream(in);
  aac::AacStreamInfo info{};
  int probe = aac::AacDecInit(1, &stream, &info, 0, 1);
  if (probe != 0) {
    std::fprintf(stderr, "aacdec: %s is not an ADTS or ADIF AAC stream (probe result %d)\n",
                 argv[1], probe);
    std::fclose(in);
    return 1;
  }
  std::vector<uint8_t> data;
  {
    const int64_t size = stream.Size();
    if (size > static_cast<int64_t>(info.first_frame_offset)) {
      data.reserve(static_cast<size_t>(size - static_cast<int64_t>(info.first_frame_offset)));
    }
    stream.Seek(info.first_frame_offset);
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) data.insert(data.end(), buf, buf + n);
  }
  std::fclose(in);
  aac::AacDecoderHandle* dec = aac::AacDecOpen(&info, &request);
  if (!dec) {
    std::fprintf(stderr, "aacdec: unsupported stream (object type %u, %u channels)\n",
                 info.object_type, info.channels);
    aac::AacStreamInfoFree(&info);
    return 1;
  }
  std::vector<std::string> sbr_log;
  if (sbr_log_path) aac::AacDecSetSbrLog(dec, &sbr_log);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "aacdec: cannot create %s\n", argv[2]);
    aac::AacDecClose(dec);
    aac::AacStreamInfoFree(&info);
    return 1;
  }
  std::printf("%u Hz, %u channel%s\n", aac::AacDecOutputRate(dec), aac::AacDecOutputChannels(dec),
              aac::AacDecOutputChannels(dec) == 1 ? "" : "s");
  std::vector<uint8_t> pcm(16384);
  size_t pos = 0;
  int status = 0;
  uint32_t frames = 0;
  int damaged = 0;
  size_t unsynced = 0;
  uint32_t lowest_crossover = 0, highest_crossover = 0, lowest_stop = 0, highest_stop = 0;
  while (pos < data.size()) {
    aac::AacInputRecord ir{data.data() + pos, data.size() - pos, 0};
    aac::AacOutputRecord orec{pcm.data(), pcm.size(), 0};
    int result = aac::AacDecDecode(dec, &ir, &orec, &frames);
    std::fwrite(pcm.data(), 1, orec.written, out);
    if (const uint32_t x = aac::AacDecSbrCrossover(dec)) {
      lowest_crossover = lowest_crossover ? std::min(lowest_crossover, x) : x;
      highest_crossover = std::max(highest_crossover, x);
      const uint32_t stop = aac::AacDecSbrStop(dec);
      lowest_stop = lowest_stop ? std::min(lowest_stop, stop) : stop;
      highest_stop = std::max(highest_stop, stop);
    }
    pos += ir.consumed;
    if (result == 1) continue;
    if (result == 3) {
      ++damaged;
      continue;
    }
    if (result == 2 && ir.consumed > 0) {
      unsynced += ir.consumed;  // junk or a trailing tag between frames: search on
      continue;
    }
    if (result == 5 && ir.consumed == 0) break;  // trailing partial frame
    if (result != 0) {
      std::fprintf(stderr, "aacdec: %s at byte %zu (result %d)\n", DecodeError(result),
                   static_cast<size_t>(info.first_frame_offset) + pos, result);
      status = 1;
      break;
    }
    if (ir.consumed == 0 && orec.written == 0) break;
  }
  // Drain output still pending from the last frame.
  for (;;) {
    aac::AacInputRecord ir{nullptr, 0, 0};
    aac::AacOutputRecord orec{pcm.data(), pcm.size(), 0};
    int result = aac::AacDecDecode(dec, &ir, &orec, &frames);
    std::fwrite(pcm.data(), 1, orec.written, out);
    if (result != 1) break;
  }
  if (unsynced) std::fprintf(stderr, "aacdec: %zu bytes without frame headers skipped\n", unsynced);
  if (damaged) std::fprintf(stderr, "aacdec: %d damaged frame%s skipped\n", damaged, damaged == 1 ? "" : "s");
  std::fclose(out);
  if (lowest_crossover) {
    std::printf("SBR crossover %u to %u Hz\n", lowest_crossover, highest_crossover);
    std::printf("SBR stop %u to %u Hz\n", lowest_stop, highest_stop);
  }
  aac::AacDecClose(dec);
  aac::AacStreamInfoFree(&info);
  if (sbr_log_path) {
    std::FILE* log = std::fopen(sbr_log_path, "w");
    if (!log) {
      std::fprintf(stderr, "aacdec: cannot create %s\n", sbr_log_path);
      return 1;
    }
    for (const std::string& line : sbr_log) std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
  return status;
}
