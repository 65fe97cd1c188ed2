// m4venc: raw I420 pictures in, MPEG-4 Simple Profile (or H.263 baseline) elementary stream out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/mpeg4enc/mpeg4enc.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: m4venc -s WxH -r FPS -b BITRATE [--h263] [--intra-period N]\n"
               "              [--packet-size BYTES] [-n FRAMES] IN.yuv OUT\n"
               "  -s WxH             picture size\n"
               "  -r FPS             frames per second (1..255)\n"
               "  -b BITRATE         target bits per second\n"
               "  --h263             H.263 baseline instead of MPEG-4 Simple Profile\n"
               "  --intra-period N   a key picture at least every N pictures (default FPS)\n"
               "  --packet-size B    MPEG-4 video packets of at most B bytes\n"
               "  -n FRAMES          number of pictures the input must hold\n");
}

bool ParseInt(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "m4venc: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long width = 0, height = 0, fps = 0, bitrate = 0, intraPeriod = -1, packetSize = 0, frames = -1;
  bool h263 = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        Fail(std::string("missing value after ") + name);
        std::exit(1);
      }
      return argv[++i];
    };
    if (a == "-s") {
      const char* v = value("-s");
      const char* x = std::strchr(v, 'x');
      if (!x || !ParseInt(std::string(v, x).c_str(), 1, 8191, &width) ||
          !ParseInt(x + 1, 1, 8191, &height))
        return Fail(std::string("bad size '") + v + "', expected WxH such as 176x144");
    } else if (a == "-r") {
      if (!ParseInt(value("-r"), 1, 255, &fps)) return Fail("frame rate must be 1..255");
    } else if (a == "-b") {
      if (!ParseInt(value("-b"), 1000, 100000000, &bitrate))
        return Fail("bit rate must be 1000..100000000 bits per second");
    } else if (a == "--h263") {
      h263 = true;
    } else if (a == "--intra-period") {
      if (!ParseInt(value("--intra-period"), 1, 100, &intraPeriod))
        return Fail("intra period must be 1..100");
    } else if (a == "--packet-size") {
      if (!ParseInt(value("--packet-size"), 0, 1 << 20, &packetSize))
        return Fail("packet size must be 0..1048576 bytes");
    } else if (a == "-n") {
      if (!ParseInt(value("-n"), 1, 1 << 30, &frames)) return Fail("bad picture count");
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      Usage();
      return Fail("unknown option " + a);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2 || !width || !fps || !bitrate) {
    Usage();
    return Fail("need -s, -r, -b, an input and an output");
  }
  if (h263 && packetSize) return Fail("video packets exist only in MPEG-4 streams");

  VideoEncoderParams params{};
  params.width = static_cast<uint32_t>(width);
  params.height = static_cast<uint32_t>(height);
  params.intraPeriod = static_cast<uint32_t>(intraPeriod > 0 ? intraPeriod : fps);
  params.frameRate = static_cast<uint32_t>(fps);
  params.bitRate = static_cast<uint32_t>(bitrate);
  params.syntax = h263 ? kVencSyntaxH263 : kVencSyntaxMpeg4;
  std::unique_ptr<VideoEncoder, int (*)(VideoEncoder*)> enc(VideoEncoderCreate(&params),
                                                          VideoEncoderDestroy);
  if (!enc) {
    if (h263)
      return Fail("the encoder refuses " + std::to_string(width) + "x" + std::to_string(height) +
                  " for H.263: use 128x96, 176x144, 352x288, 704x576, 1408x1152 or multiples of 4 "
                  "up to 2048x1152");
    return Fail("the encoder refuses " + std::to_string(width) + "x" + std::to_string(height));
  }
  if (packetSize) {
    int32_t v = static_cast<int32_t>(packetSize);
    VideoEncoderSetParam(enc.get(), VENC_PARAM_PACKET_SIZE, &v);
  }

  FILE* in = std::strcmp(files[0], "-") ? std::fopen(files[0], "rb") : stdin;
  if (!in) return Fail(std::string("cannot open ") + files[0]);
  FILE* out = std::strcmp(files[1], "-") ? std::fopen(files[1], "wb") : stdout;
  if (!out) return Fail(std::string("cannot create ") + files[1]);

  const size_t pictureBytes = static_cast<size_t>(width) * height +
                              2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  std::vector<uint8_t> picture(pictureBytes);
  std::vector<uint8_t> coded(VideoEncoderMaxFrameBytes(params.width, params.height));
  long count = 0;
  uint64_t totalBytes = 0;
  double seconds = 0;
  for (;;) {
    if (frames >= 0 && count == frames) break;
    const size_t got = std::fread(picture.data(), 1, pictureBytes, in);
    if (got == 0) break;
    if (got != pictureBytes)
      return Fail("input ends inside picture " + std::to_string(count + 1) + " (" +
                  std::to_string(got) + " of " + std::to_string(pictureBytes) + " bytes)");
    VideoEncoderFrame frame{};
    frame.input = picture.data();
    frame.output = coded.data();
    frame.outputBytes = coded.size();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = VideoEncoderEncodeFrame(enc.get(), &frame);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != kVencOk)
      return Fail("picture " + std::to_string(count + 1) + " failed with code " + std::to_string(rc));
    if (std::fwrite(coded.data(), 1, frame.outputBytes, out) != frame.outputBytes)
      return Fail(std::string("cannot write ") + files[1]);
    totalBytes += frame.outputBytes;
    ++count;
  }
  if (frames >= 0 && count < frames)
    return Fail("input holds " + std::to_string(count) + " pictures, " + std::to_string(frames) +
                " announced");
  if (count == 0) return Fail("input holds no picture");
  if (out != stdout && std::fclose(out) != 0) return Fail(std::string("cannot write ") + files[1]);
  if (in != stdin) std::fclose(in);
  std::fprintf(stderr, "m4venc: %ld pictures, %llu bytes, %.0f bit/s, %.1f pictures/s\n", count,
               static_cast<unsigned long long>(totalBytes),
               static_cast<double>(totalBytes) * 8 * fps / static_cast<double>(count),
               seconds > 0 ? count / seconds : 0.0);
  return 0;
}
