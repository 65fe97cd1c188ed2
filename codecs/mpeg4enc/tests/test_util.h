// Helpers of the encoder tests: fixtures made by ffmpeg at test time, encoding a sequence
// with the encoder's own reconstruction, decoding with ffmpeg, and PSNR.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/mpeg4enc/internal/encoder.h"
#include "codecs/mpeg4enc/mpeg4enc.h"
#include "tools/testsupport/testsupport.h"

namespace m4venc::test {

using testsupport::Psnr;
using testsupport::ReadFile;
using testsupport::Run;
using testsupport::WriteFile;

// Fixtures are shared by the test processes and kept between runs.
inline std::string BuildPath(const std::string& name) {
  return testsupport::CacheDir("mpeg4enc_fixtures") + "/" + name;
}

// Raw I420 pictures from one of ffmpeg's sources, made once per build folder.
inline std::vector<uint8_t> MakeSource(const std::string& source, int w, int h, int fps, int frames) {
  const std::string path = BuildPath(source.substr(0, source.find('=')) + "_" + std::to_string(w) +
                                     "x" + std::to_string(h) + "_" + std::to_string(fps) + "_" +
                                     std::to_string(frames) + ".yuv");
  std::vector<uint8_t> data = ReadFile(path);
  const size_t want = static_cast<size_t>(w) * h * 3 / 2 * frames;
  if (data.size() == want) return data;
  const std::string tag = std::to_string(reinterpret_cast<uintptr_t>(&data)) + "_" +
                          std::to_string(static_cast<long>(::getpid()));
  const std::string sep = source.find('=') == std::string::npos ? "=" : ":";
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + sep + "size=" +
                          std::to_string(w) + "x" + std::to_string(h) + ":rate=" +
                          std::to_string(fps) + "' -frames:v " + std::to_string(frames) +
                          " -pix_fmt yuv420p -f rawvideo '" + path + ".part" + tag + "'";
  // Tests run in parallel: write aside, then rename, so no reader sees half a file.
  if (Run(cmd) != 0 || Run("mv -f '" + path + ".part" + tag + "' '" + path + "'") != 0) return {};
  return ReadFile(path);
}

struct Encoded {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // what a decoder shows, one I420 picture each
  std::vector<int> keyFrames;
  std::vector<int> replaced;  // pictures the rate control sent as not coded
  int failures = 0;
};

inline std::vector<uint8_t> ReconPicture(const VideoEncoder* e) {
  std::vector<uint8_t> out;
  const int w = e->width, h = e->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  out.reserve(static_cast<size_t>(w) * h + 2 * cw * ch);
  for (int y = 0; y < h; ++y) out.insert(out.end(), e->ref.y + y * e->lumaStride, e->ref.y + y * e->lumaStride + w);
  for (const uint8_t* p : {e->ref.u, e->ref.v})
    for (int y = 0; y < ch; ++y) out.insert(out.end(), p + y * e->chromaStride, p + y * e->chromaStride + cw);
  return out;
}

struct EncodeOptions {
  int width = 176, height = 144, fps = 15, bitRate = 256000, intraPeriod = 15;
  bool mpeg4 = true;
  int packetSize = 0;
  bool zeroMotion = false;
  int fixedQuant = 0;
};

inline Encoded EncodeSequence(const std::vector<uint8_t>& yuv, const EncodeOptions& o) {
  Encoded r;
  VideoEncoderParams p{};
  p.width = static_cast<uint32_t>(o.width);
  p.height = static_cast<uint32_t>(o.height);
  p.intraPeriod = static_cast<uint32_t>(o.intraPeriod);
  p.frameRate = static_cast<uint32_t>(o.fps);
  p.bitRate = static_cast<uint32_t>(o.bitRate);
  p.syntax = o.mpeg4 ? kVencSyntaxMpeg4 : kVencSyntaxH263;
  VideoEncoder* e = VideoEncoderCreate(&p);
  if (!e) return r;
  e->forceZeroMotion = o.zeroMotion;
  e->fixedQuant = o.fixedQuant;
  if (o.packetSize) {
    int32_t v = o.packetSize;
    VideoEncoderSetParam(e, VENC_PARAM_PACKET_SIZE, &v);
  }
  const size_t pictureBytes = static_cast<size_t>(o.width) * o.height +
                              2 * static_cast<size_t>((o.width + 1) / 2) * ((o.height + 1) / 2);
  std::vector<uint8_t> out(VideoEncoderMaxFrameBytes(p.width, p.height));
  for (size_t off = 0; off + pictureBytes <= yuv.size(); off += pictureBytes) {
    VideoEncoderFrame f{};
    f.input = yuv.data() + off;
    f.output = out.data();
    f.outputBytes = out.size();
    if (VideoEncoderEncodeFrame(e, &f) != kVencOk) {
      ++r.failures;
      continue;
    }
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + static_cast<long>(f.outputBytes));
    r.recon.push_back(ReconPicture(e));
    r.keyFrames.push_back(static_cast<int>(f.keyFrame));
    r.replaced.push_back(e->replaced ? 1 : 0);
  }
  VideoEncoderDestroy(e);
  return r;
}

struct Decoded {
  std::vector<uint8_t> yuv;
  std::string messages;  // ffmpeg's warnings and errors
};

inline Decoded DecodeWithFfmpeg(const std::vector<uint8_t>& stream, bool mpeg4, const std::string& name) {
  Decoded d;
  const std::string in = BuildPath(name + (mpeg4 ? ".m4v" : ".h263"));
  const std::string out = BuildPath(name + ".dec.yuv");
  const std::string log = BuildPath(name + ".log");
  WriteFile(in, stream);
  Run("ffmpeg -nostdin -v warning -y -f " + std::string(mpeg4 ? "m4v" : "h263") + " -i '" + in +
      "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + out + "' 2>'" + log + "'");
  d.yuv = ReadFile(out);
  const std::vector<uint8_t> text = ReadFile(log);
  d.messages.assign(text.begin(), text.end());
  return d;
}

// Reads a stream most significant bit first; reads past the end give zeros.
class BitReader {
 public:
  BitReader(const std::vector<uint8_t>& data, size_t bitPos = 0) : d_(data), pos_(bitPos) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      const size_t byte = pos_ >> 3;
      const int bit = byte < d_.size() ? (d_[byte] >> (7 - (pos_ & 7))) & 1 : 0;
      v = (v << 1) | static_cast<uint32_t>(bit);
    }
    return v;
  }
  size_t Pos() const { return pos_; }

 private:
  const std::vector<uint8_t>& d_;
  size_t pos_;
};

// Byte offsets of every occurrence of a start code 00 00 01 xx.
inline std::vector<size_t> FindStartCodes(const std::vector<uint8_t>& s, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code) at.push_back(i);
  return at;
}

// One picture through the public entry; returns its bytes (empty on failure).
inline std::vector<uint8_t> EncodeOne(VideoEncoder* e, const std::vector<uint8_t>& picture,
                                      int* key = nullptr) {
  std::vector<uint8_t> out(VideoEncoderMaxFrameBytes(static_cast<uint32_t>(e->width),
                                                     static_cast<uint32_t>(e->height)));
  VideoEncoderFrame f{};
  f.input = picture.data();
  f.output = out.data();
  f.outputBytes = out.size();
  if (VideoEncoderEncodeFrame(e, &f) != kVencOk) return {};
  out.resize(f.outputBytes);
  if (key) *key = static_cast<int>(f.keyFrame);
  return out;
}

inline std::vector<uint8_t> FlatPicture(int w, int h, uint8_t luma, uint8_t chroma = 128) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h, luma);
  p.resize(p.size() + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), chroma);
  return p;
}

inline VideoEncoder* Create(int w, int h, bool mpeg4, uint32_t intraPeriod = 10,
                            uint32_t bitRate = 256000, uint32_t fps = 15) {
  VideoEncoderParams p{};
  p.width = static_cast<uint32_t>(w);
  p.height = static_cast<uint32_t>(h);
  p.intraPeriod = intraPeriod;
  p.frameRate = fps;
  p.bitRate = bitRate;
  p.syntax = mpeg4 ? kVencSyntaxMpeg4 : kVencSyntaxH263;
  return VideoEncoderCreate(&p);
}

}  // namespace m4venc::test
