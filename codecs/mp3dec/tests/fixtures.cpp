#include "codecs/mp3dec/tests/fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "codecs/mp3dec/internal/tables.h"
#include "platform/stream.h"
#include "tools/testsupport/ffmpeg_jobs.h"

namespace mp3test {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Runs `command` writing to `path` + ".tmp", then moves it into place (other test processes
// may be waiting for the same file).
bool Make(const std::string& path, const std::string& command) {
  if (Exists(path)) return true;
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  if (testsupport::Run(command + " && mv \"" + tmp + "\" \"" + path + "\"") != 0) return false;
  return Exists(path);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::vector<float> ReadF32(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

uint32_t CrcBits(const uint8_t* data, size_t first_bit, size_t bits, uint32_t crc) {
  for (size_t i = first_bit; i < first_bit + bits; ++i) {
    const uint32_t bit = (data[i / 8] >> (7 - i % 8)) & 1;
    const uint32_t top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (bit != top) crc ^= 0x8005;
  }
  return crc;
}

const int kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

int SampleRate(int version, int rate_index) {
  const int rates[3] = {44100, 48000, 32000};
  return rates[rate_index] >> version;
}

}  // namespace

std::string FixtureDir() { return testsupport::CacheDir("mp3dec_fixtures"); }

LavfiSource TonesAndNoiseSource(double seconds, int channels, double gain) {
  const std::string d = std::to_string(seconds);
  const std::string tones =
      channels == 1
          ? "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t)*sin(2*PI*0.5*t)+0.1*sin(2*PI*5000*t)"
          : "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t)*sin(2*PI*0.5*t)+0.1*sin(2*PI*5000*t)|"
            "0.25*sin(2*PI*660*t)+0.2*sin(2*PI*2345*t)*cos(2*PI*0.7*t)";
  return {{tones + ":d=" + d + ":s=48000", "anoisesrc=d=" + d + ":c=pink:r=48000:a=0.2:seed=7"},
          "amix=inputs=2:normalize=0" + (gain != 1.0 ? ",volume=" + std::to_string(gain) : std::string())};
}

LavfiSource TransientsSource(double seconds) {
  return {{"aevalsrc=if(lt(mod(t\\,0.25)\\,0.01)\\,0.8*sin(2*PI*3000*t)\\,"
           "0.05*sin(2*PI*300*t)):d=" +
           std::to_string(seconds) + ":s=48000"},
          ""};
}

std::string LavfiSource::Arguments() const {
  std::string arguments;
  for (const std::string& graph : graphs) arguments += (arguments.empty() ? "" : " ") + std::string("-f lavfi -i ") + Quoted(graph);
  return filter.empty() ? arguments : arguments + " -filter_complex " + filter;
}

std::string TonesAndNoise(double seconds, int channels, double gain) {
  return TonesAndNoiseSource(seconds, channels, gain).Arguments();
}

std::string Transients(double seconds) { return TransientsSource(seconds).Arguments(); }

void MakeFfmpegStreams(const std::vector<FfmpegStream>& streams) {
  std::string inputs, filters, outputs;
  std::vector<std::string> parts, paths;
  int input = 0;
  for (const FfmpegStream& s : streams) {
    const std::string path = FixtureDir() + "/" + s.name + (s.mp2 ? ".mp2" : ".mp3");
    if (Exists(path) || s.source.graphs.empty()) continue;
    std::string from;
    for (const std::string& graph : s.source.graphs) {
      inputs += " -f lavfi -i " + Quoted(graph);
      from += "[" + std::to_string(input++) + ":a]";
    }
    std::string map = std::to_string(input - static_cast<int>(s.source.graphs.size())) + ":a";
    if (!s.source.filter.empty()) {
      map = "[m" + std::to_string(paths.size()) + "]";
      filters += (filters.empty() ? "" : ";") + from + s.source.filter + map;
    }
    parts.push_back(path + ".tmp" + std::to_string(::getpid()));
    paths.push_back(path);
    outputs += " -map " + Quoted(map) + " " + s.options + (s.mp2 ? " -f mp2 " : " -c:a libmp3lame -f mp3 ") + Quoted(parts.back());
  }
  if (paths.empty()) return;
  const bool made = testsupport::Run("ffmpeg -nostdin -hide_banner -loglevel error -y" + inputs +
                                     (filters.empty() ? "" : " -filter_complex " + Quoted(filters)) + outputs) == 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (made && Exists(parts[i])) std::rename(parts[i].c_str(), paths[i].c_str());
    std::remove(parts[i].c_str());
  }
}

std::string FfmpegMp3(const std::string& name, const std::string& source, const std::string& options) {
  const std::string path = FixtureDir() + "/" + name + ".mp3";
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  const bool ok = Make(path, "ffmpeg -nostdin -hide_banner -loglevel error -y " + source + " " +
                                 options + " -c:a libmp3lame -f mp3 " + Quoted(tmp));
  return ok ? path : std::string();
}

std::string FfmpegMp2(const std::string& name, const std::string& source, const std::string& options) {
  const std::string path = FixtureDir() + "/" + name + ".mp2";
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  const bool ok = Make(path, "ffmpeg -nostdin -hide_banner -loglevel error -y " + source + " " + options +
                                 " -f mp2 " + Quoted(tmp));
  return ok ? path : std::string();
}

std::string Mpawrite(const std::string& name, const std::string& arguments) {
  // Named after the writer's build too, so that a changed writer makes new streams (and new
  // reference decodes of them).
  const std::string writer = std::string(CLIPSMITH_BINARY_DIR) + "/bin/mpawrite";
  struct stat st{};
  stat(writer.c_str(), &st);
  const size_t key = std::hash<std::string>{}(arguments + "|" + std::to_string(st.st_mtime) + "|" +
                                              std::to_string(st.st_size));
  const std::string path = FixtureDir() + "/" + name + "_" + std::to_string(key % 1000000007) + ".mpa";
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  return Make(path, Quoted(writer) + " " + arguments + " " + Quoted(tmp)) ? path : std::string();
}

std::string LameMp3(const std::string& name, int rate, const std::string& options) {
  const std::string wav = FixtureDir() + "/tones_" + std::to_string(rate) + ".wav";
  const std::string wav_tmp = wav + ".tmp" + std::to_string(::getpid());
  if (!Make(wav, "ffmpeg -nostdin -hide_banner -loglevel error -y " + TonesAndNoise(3, 2) +
                     " -ar " + std::to_string(rate) + " -f wav " + Quoted(wav_tmp))) {
    return {};
  }
  const std::string path = FixtureDir() + "/" + name + ".mp3";
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  return Make(path, "lame --quiet " + options + " " + Quoted(wav) + " " + Quoted(tmp)) ? path
                                                                                      : std::string();
}

namespace {

std::string ReferencePath(const std::string& stream, const std::string& decoder, bool s16) {
  return stream + "." + decoder + (s16 ? ".s16" : ".f32");
}

// The command FfmpegFloat or FfmpegS16 runs: ffmpeg's input and output options.
testsupport::FfmpegJob ReferenceJob(const ReferenceDecode& d, const std::string& out) {
  return {"-c:a " + d.decoder, d.stream, d.s16 ? "-f s16le" : "-f f32le", out};
}

}  // namespace

void PrepareFfmpegDecodes(const std::vector<ReferenceDecode>& decodes) {
  std::vector<testsupport::FfmpegJob> jobs;
  std::vector<std::string> paths;
  for (const ReferenceDecode& d : decodes) {
    const std::string out = ReferencePath(d.stream, d.decoder, d.s16);
    if (d.stream.empty() || Exists(out) || std::find(paths.begin(), paths.end(), out) != paths.end()) continue;
    jobs.push_back(ReferenceJob(d, out + ".tmp" + std::to_string(::getpid())));
    paths.push_back(out);
  }
  const std::vector<testsupport::FfmpegOutcome> outcomes = testsupport::RunFfmpegJobs(jobs, "-hide_banner -loglevel error");
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (outcomes[i].status == 0) std::rename(jobs[i].output.c_str(), paths[i].c_str());
    std::remove(jobs[i].output.c_str());
  }
}

std::vector<float> FfmpegFloat(const std::string& mp3, const std::string& decoder) {
  const std::string out = ReferencePath(mp3, decoder, false);
  const std::string tmp = out + ".tmp" + std::to_string(::getpid());
  if (!Make(out, "ffmpeg -nostdin -hide_banner -loglevel error -y -c:a " + decoder + " -i " +
                     Quoted(mp3) + " -f f32le " + Quoted(tmp))) {
    return {};
  }
  return ReadF32(out);
}

std::vector<int16_t> FfmpegS16(const std::string& mp3, const std::string& decoder) {
  const std::string out = ReferencePath(mp3, decoder, true);
  const std::string tmp = out + ".tmp" + std::to_string(::getpid());
  if (!Make(out, "ffmpeg -nostdin -hide_banner -loglevel error -y -c:a " + decoder + " -i " +
                     Quoted(mp3) + " -f s16le " + Quoted(tmp))) {
    return {};
  }
  std::vector<uint8_t> bytes = ReadFile(out);
  std::vector<int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

std::vector<float> Mpg123Float(const std::string& mp3) {
  const std::string out = mp3 + ".mpg123.f32";
  const std::string tmp = out + ".tmp" + std::to_string(::getpid());
  if (!Make(out, "mpg123 -q -e f32 -s " + Quoted(mp3) + " > " + Quoted(tmp))) return {};
  return ReadF32(out);
}

Decoded Decode(const std::vector<uint8_t>& stream, size_t piece, size_t out,
               const mp3dec::Mp3OpenRequest* request, const mp3dec::Mp3StreamInfo* info) {
  Decoded d;
  mp3dec::Mp3StreamInfo probed{};
  if (!info) {
    MStream* memory = MStreamOpenMemory(const_cast<uint8_t*>(stream.data()), static_cast<int>(stream.size()));
    d.probe = mp3dec::Mp3DecProbe(memory, &probed, 0);
    MStreamClose(memory);
    if (d.probe != 0) return d;
    info = &probed;
  }
  mp3dec::Mp3DecoderHandle* h = mp3dec::Mp3DecOpen(info, request);
  if (!h) {
    d.probe = -2;
    return d;
  }
  d.rate = mp3dec::Mp3DecOutputRate(h);
  d.channels = mp3dec::Mp3DecOutputChannels(h);
  std::vector<uint8_t> buffer(out);
  auto call = [&](const uint8_t* data, size_t length) {
    mp3dec::Mp3InputRecord in{data, static_cast<uint32_t>(length), 0};
    mp3dec::Mp3OutputRecord o{buffer.data(), static_cast<uint32_t>(out), 0};
    const int result = mp3dec::Mp3DecDecode(h, &in, &o);
    if (result == mp3dec::kMp3DecFrameTooLarge) ++d.frame_too_large;
    const size_t first = d.pcm.size();
    d.pcm.resize(first + o.written / 2);
    if (o.written >= 2) std::memcpy(d.pcm.data() + first, buffer.data(), o.written / 2 * 2);
    return std::make_pair(in.consumed, std::make_pair(result, o.written));
  };
  size_t position = 0;
  for (int calls = 0; position < stream.size() && calls < 10000000; ++calls) {
    const size_t length = stream.size() - position < piece ? stream.size() - position : piece;
    position += call(stream.data() + position, length).first;
  }
  for (int calls = 0; calls < 1000000; ++calls) {
    const auto r = call(nullptr, 0).second;
    if (r.second == 0 && r.first != mp3dec::kMp3DecOutputFull) break;
  }
  mp3dec::Mp3DecClose(h);
  return d;
}

Decoded DecodeFile(const std::string& path, size_t piece, size_t out,
                   const mp3dec::Mp3OpenRequest* request) {
  return Decode(ReadFile(path), piece, out, request);
}

double SnrDb(const std::vector<int16_t>& ours, const std::vector<float>& ref, size_t lag) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < ours.size() && i + lag < ref.size(); ++i) {
    const double x = ref[i + lag] * 32768.0;
    signal += x * x;
    noise += (ours[i] - x) * (ours[i] - x);
  }
  if (signal == 0) return -1000;
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

double CeilingDb(const std::vector<float>& ref) {
  double signal = 0, noise = 0;
  for (float r : ref) {
    const double x = r * 32768.0;
    const double q = std::fmax(-32768.0, std::fmin(32767.0, std::nearbyint(x)));
    signal += x * x;
    noise += (q - x) * (q - x);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

PolyphaseReference::PolyphaseReference(bool q14) {
  for (int i = 0; i < 512; ++i) {
    const int32_t q16 = mp3dec::kSynthesisWindowQ16[i];
    if (!q14) {
      d_[i] = q16 / 65536.0;
      continue;
    }
    // Where the vector V holds the transform's outputs negated, the decoder keeps them
    // positive and rounds -D down instead.
    const bool negated = i % 64 >= 17;
    const int32_t folded = negated ? -q16 : q16;
    d_[i] = (folded >> 2) / 16384.0 * (negated ? -1 : 1);
  }
}

void PolyphaseReference::Slot(const double s[32], double out[32]) {
  for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
  for (int i = 0; i < 64; ++i) {
    double sum = 0;
    for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
    v_[i] = sum;
  }
  for (int j = 0; j < 32; ++j) {
    double sum = 0;
    for (int i = 0; i < 8; ++i) sum += v_[128 * i + j] * d_[64 * i + j] + v_[128 * i + 96 + j] * d_[64 * i + 32 + j];
    out[j] = sum * 32768;
  }
}

std::vector<FrameSpan> Frames(const std::vector<uint8_t>& s) {
  std::vector<FrameSpan> frames;
  size_t i = 0;
  while (i + 4 <= s.size()) {
    if (s[i] != 0xFF || (s[i + 1] & 0xE0) != 0xE0) {
      ++i;
      continue;
    }
    const int version = (s[i + 1] & 0x10) ? ((s[i + 1] & 0x08) ? 0 : 1) : 2;
    const int layer = 4 - ((s[i + 1] >> 1) & 3);
    const int bitrate = kBitRates[version ? 1 : 0][layer - 1][s[i + 2] >> 4];
    const int rate = SampleRate(version, (s[i + 2] >> 2) & 3);
    const int padding = (s[i + 2] >> 1) & 1;
    size_t length = layer == 1 ? (bitrate * 12000 / rate + padding) * 4
                    : (layer == 3 && version) ? bitrate * 72000 / rate + padding
                                              : bitrate * 144000 / rate + padding;
    if (length < 4) {
      ++i;
      continue;
    }
    if (i + length > s.size()) length = s.size() - i;
    frames.push_back({i, length});
    i += length;
  }
  return frames;
}

void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if ((bits_ & 7) == 0) data_.push_back(0);
    if ((value >> i) & 1) data_.back() |= static_cast<uint8_t>(0x80 >> (bits_ & 7));
    ++bits_;
  }
}

void BitWriter::PadTo(size_t bytes) {
  data_.resize(bytes > data_.size() ? bytes : data_.size(), 0);
  bits_ = data_.size() * 8;
}

std::vector<uint8_t> Header(const HeaderFields& h) {
  BitWriter w;
  w.Put(0x7FF, 11);
  w.Put(h.version == 2 ? 0 : h.version == 1 ? 2 : 3, 2);
  w.Put(4 - h.layer, 2);
  w.Put(h.crc ? 0 : 1, 1);
  w.Put(h.bitrate_index, 4);
  w.Put(h.rate_index, 2);
  w.Put(h.padding ? 1 : 0, 1);
  w.Put(0, 1);
  w.Put(h.mode, 2);
  w.Put(h.mode_extension, 2);
  w.Put(0, 4);
  return w.Bytes();
}

size_t FrameBytes(const HeaderFields& h) {
  const int bitrate = kBitRates[h.version ? 1 : 0][h.layer - 1][h.bitrate_index];
  const int rate = SampleRate(h.version, h.rate_index);
  const int pad = h.padding ? 1 : 0;
  if (h.layer == 1) return static_cast<size_t>((bitrate * 12000 / rate + pad) * 4);
  if (h.layer == 3 && h.version) return static_cast<size_t>(bitrate * 72000 / rate + pad);
  return static_cast<size_t>(bitrate * 144000 / rate + pad);
}

std::vector<uint8_t> SilentFrame(const HeaderFields& h, int main_data_begin) {
  std::vector<uint8_t> frame = Header(h);
  if (h.crc) frame.insert(frame.end(), {0, 0});
  BitWriter side;
  side.Put(static_cast<uint32_t>(main_data_begin), h.version ? 8 : 9);
  frame.insert(frame.end(), side.Bytes().begin(), side.Bytes().end());
  frame.resize(FrameBytes(h), 0);
  if (h.crc) FillCrc(frame, 0);
  return frame;
}

void FillCrc(std::vector<uint8_t>& s, size_t offset) {
  const uint8_t* f = s.data() + offset;
  const bool lsf = !(f[1] & 0x08);
  const bool mono = (f[3] >> 6) == 3;
  const int side = lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
  uint32_t crc = CrcBits(f, 16, 16, 0xFFFF);
  crc = CrcBits(f + 6, 0, static_cast<size_t>(side) * 8, crc);
  s[offset + 4] = static_cast<uint8_t>(crc >> 8);
  s[offset + 5] = static_cast<uint8_t>(crc);
}

std::vector<int16_t> Channel(const std::vector<int16_t>& pcm, int channels, int c) {
  std::vector<int16_t> out;
  for (size_t i = static_cast<size_t>(c); i < pcm.size(); i += static_cast<size_t>(channels)) out.push_back(pcm[i]);
  return out;
}

}  // namespace mp3test
