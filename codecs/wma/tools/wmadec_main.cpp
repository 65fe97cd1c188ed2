// wmadec [--out N] [--stats] [--skip-packet K] IN OUT.pcm: decodes the audio stream of an ASF,
// WMA or WMV file to raw 16-bit little-endian interleaved PCM; --skip-packet leaves out the
// K-th audio frame (from 1), as a lost packet would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/wma/internal/entries.h"
#include "codecs/wma/wma_decoder.h"
#include "containers/asf/asf_reader.h"
#include "platform/stream.h"

namespace {

// Returns 1 so that main can end with "return Usage();": a bad command line and a failure reported
// by Fail give the same exit status.
int Usage() {
  std::fprintf(stderr, "usage: wmadec [--out N] [--stats] [--skip-packet K] IN OUT.pcm\n");
  return 1;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "wmadec: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t outSize = 65536;
  bool stats = false;
  uint32_t skip = 0;
  std::vector<std::string> files;
  // An option that takes a value matches only when another argument follows it. Whatever matches
  // no option counts as a file name, and the count check after the loop demands exactly two.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 10);
      // The whole argument must be a decimal number: "12x" stops strtoul at the x and is refused.
      // The value must also lie between 1 and 2^30, so it fits the 32-bit variable.
      if (!end || *end || v == 0 || v > (1u << 30)) return Usage();
      outSize = static_cast<uint32_t>(v);
    } else if (a == "--skip-packet" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 10);
      if (!end || *end || v == 0 || v > (1u << 30)) return Usage();
      skip = static_cast<uint32_t>(v);
    } else if (a == "--stats") {
      stats = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return Usage();

  std::ifstream in(files[0], std::ios::binary);
  if (!in) return Fail("cannot read " + files[0]);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  MStream* stream = MStreamOpenMemory(bytes.data(), static_cast<int>(bytes.size()));
  AsfReader* reader = nullptr;
  // From here on each exit path closes what is open in reverse order, the decoder first, then the
  // reader, then the stream beneath it.
  if (!stream || AsfReaderOpenStream(stream, &reader) != ASF_OK) {
    if (stream) MStreamClose(stream);
    return Fail(files[0] + ": not a readable ASF file");
  }
  AsfAudioRecord audio{};
  AsfBytes config{};
  if (AsfReaderGetAudioRecord(reader, &audio) != ASF_OK || audio.codec == 0) {
    AsfReaderClose(reader);
    MStreamClose(stream);
    return Fail(files[0] + ": no WMA audio stream");
  }
  AsfReaderQuery(reader, ASF_QUERY_AUDIO_CONFIG, &config);
  const WmaStreamFormat format{audio.codec, 0, audio.channels, audio.bitsPerSample, audio.blockAlign, audio.sampleRate, audio.bitRate};
  const WmaCodecData codecData{config.data, config.length};
  WmaDecoder* decoder = WMADecCreate(&format, &codecData, nullptr);
  if (!decoder) {
    AsfReaderClose(reader);
    MStreamClose(stream);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(wma::LastCreateResult()));
    return Fail(files[0] + ": the audio stream cannot be decoded (" + code + ")");
  }
  WmaStreamStats s{};
  WMADecGetStats(decoder, &s);
  // A sample frame takes two bytes for each channel, so stereo needs at least 4. The check waits
  // until here because the channel count comes from the file.
  if (outSize < 2 * audio.channels) {
    WMADecDestroy(decoder);
    AsfReaderClose(reader);
    MStreamClose(stream);
    return Fail("--out must hold at least one sample frame (" + std::to_string(2 * audio.channels) + " bytes)");
  }
  std::printf("%u Hz, %u channel(s), version %d\n", audio.sampleRate, audio.channels, s.version);

  FILE* out = std::fopen(files[1].c_str(), "wb");
  if (!out) {
    WMADecDestroy(decoder);
    AsfReaderClose(reader);
    MStreamClose(stream);
    return Fail("cannot write " + files[1]);
  }
  std::vector<uint8_t> frame(1 << 16), pcm(outSize);
  int status = 0;
  uint32_t frameNumber = 0;
  // Decodes one compressed frame and writes what comes out, calling the decoder as often as
  // needed. It returns false only on a decoding error, which makes the caller stop.
  auto feed = [&](const uint8_t* data, uint32_t length) {
    // Declared outside the loop so that the consumed count carries over from call to call; the
    // output buffer is set up afresh each time.
    WmaInputBuffer input{data, length, 0};
    for (;;) {
      WmaOutputBuffer output{pcm.data(), outSize, 0};
      const int32_t r = WMADecDecode(decoder, &input, &output);
      // The samples are written before the status is examined, so output that arrives together
      // with a full buffer, a halt or an error is kept.
      if (output.filled) std::fwrite(pcm.data(), 1, output.filled, out);
      if (r == WMA_OUTPUT_FULL) continue;
      if (r < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(r));
        std::fprintf(stderr, "wmadec: decoding failed (%s)\n", code);
        return false;
      }
      if (r == WMA_HALTED && length > 0) continue;  // a gap: the decoder goes on with the next packet
      // With status 0 and input left over, the loop runs again for the rest of the packet.
      if (input.consumed >= input.length) return true;
      if (r != 0) return true;
    }
  };
  for (;;) {
    uint32_t size = 0, time = 0, duration = 0;
    const uint32_t rc = AsfReaderReadAudioFrame(reader, frame.data(), static_cast<uint32_t>(frame.size()), &size, &time, &duration);
    // The buffer starts at 64 KiB and doubles up to 16 MiB before the read is tried again. If that
    // is still too small, the status falls through to the damaged data message.
    if (rc == ASF_TOO_LARGE && frame.size() < (1u << 24)) {
      frame.resize(frame.size() * 2);
      continue;
    }
    if (rc == ASF_END) break;
    if (rc != ASF_OK) {
      std::fprintf(stderr, "wmadec: %s: damaged data (%u)\n", files[0].c_str(), rc);
      status = 1;
      break;
    }
    // Counting starts at 1, so the default skip of 0 matches no frame.
    if (++frameNumber == skip) continue;
    if (!feed(frame.data(), size)) {
      status = 1;
      break;
    }
  }
  // Only a clean run is drained. The limit of 1000 calls ends the loop even if the decoder goes on
  // asking for more.
  if (status == 0) {
    for (int i = 0; i < 1000; ++i) {  // drain: an empty input until the decoder halts
      WmaInputBuffer input{nullptr, 0, 0};
      WmaOutputBuffer output{pcm.data(), outSize, 0};
      const int32_t r = WMADecDecode(decoder, &input, &output);
      if (output.filled) std::fwrite(pcm.data(), 1, output.filled, out);
      if (r != WMA_OUTPUT_FULL && r != 0) break;
    }
  }
  // Closing flushes what stdio still holds, so a write that fails this late shows up here and
  // turns the exit status to 1.
  if (std::fclose(out) != 0) status = Fail("cannot write " + files[1]);
  if (stats) {
    // Read again because the first call came before any decoding, when only the version was
    // wanted.
    WMADecGetStats(decoder, &s);
    std::string sizes;
    // Bit k stands for blocks of frameLength >> k samples: a frame length of 2048 with bits 0 and
    // 2 set prints "2048 512".
    for (int k = 0; k < 8; ++k)
      if (s.blockSizesSeen & (1u << k)) sizes += (sizes.empty() ? "" : " ") + std::to_string(s.frameLength >> k);
    std::printf("frame length %d\nsuperframes %s\nenvelope %s\nnoise coding %s\ntable set %d\nblock sizes %s\n"
                "noise bands %llu\nframes %llu\ncorrupt frames %llu\ngaps %llu\n",
                s.frameLength, s.superframes ? "yes" : "no", s.huffmanEnvelope ? "huffman" : "lsp",
                s.noiseCoding ? "on" : "off", s.tableSet, sizes.c_str(), static_cast<unsigned long long>(s.noiseBands),
                static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.corruptFrames),
                static_cast<unsigned long long>(s.gaps));
  }
  WMADecDestroy(decoder);
  AsfReaderClose(reader);
  MStreamClose(stream);
  return status;
}
