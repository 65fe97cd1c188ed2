#include "codecs/aacenc/tool/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "codecs/aacenc/tool/wav.h"

namespace aacenc {

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes->data()), size)) || size == 0;
}

static void TakeSamples(const uint8_t* p, size_t bytes, Pcm* pcm) {
  pcm->samples.resize(bytes / 2);
  for (size_t i = 0; i < pcm->samples.size(); ++i) pcm->samples[i] = static_cast<int16_t>(p[2 * i] | p[2 * i + 1] << 8);
}

bool ReadWavFile(const std::string& path, Pcm* pcm, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes)) {
    *error = "cannot read " + path;
    return false;
  }
  WavInfo info;
  *error = ParseWav(bytes.data(), bytes.size(), &info);
  if (!error->empty()) return false;
  pcm->rate = info.sampleRate;
  pcm->channels = info.channels;
  TakeSamples(bytes.data() + info.dataOffset, info.dataBytes, pcm);
  return true;
}

bool ReadRawFile(const std::string& path, uint32_t rate, uint32_t channels, Pcm* pcm) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes)) return false;
  pcm->rate = rate;
  pcm->channels = channels;
  TakeSamples(bytes.data(), bytes.size() - bytes.size() % (2 * channels), pcm);
  return true;
}

int RunCommand(const std::string& command, std::string* errors) {
  char name[] = "/tmp/aacenc_errXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return -1;
  close(fd);
  const int status = std::system((command + " 2>" + name).c_str());
  std::vector<uint8_t> text;
  ReadFileBytes(name, &text);
  unlink(name);
  if (errors) errors->assign(text.begin(), text.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

AdtsWalk WalkAdts(const std::vector<uint8_t>& bytes) {
  AdtsWalk walk;
  size_t pos = 0;
  while (pos + 7 <= bytes.size()) {
    const uint8_t* p = bytes.data() + pos;
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return walk;
    const size_t length = static_cast<size_t>((p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5);
    if (length < 7 || pos + length > bytes.size()) return walk;
    pos += length;
    ++walk.frames;
  }
  walk.consistent = pos == bytes.size() && walk.frames > 0;
  return walk;
}

Pcm HalveRate(const Pcm& pcm) {
  Pcm half;
  half.rate = pcm.rate / 2;
  half.channels = pcm.channels;
  half.samples.reserve((pcm.Frames() + 1) / 2 * pcm.channels);
  for (size_t i = 0; i < pcm.Frames(); i += 2)
    for (size_t c = 0; c < pcm.channels; ++c) half.samples.push_back(pcm.samples[i * pcm.channels + c]);
  return half;
}

static std::vector<int32_t> FirstChannel(const Pcm& pcm) {
  std::vector<int32_t> out(pcm.Frames());
  for (size_t i = 0; i < out.size(); ++i) out[i] = pcm.samples[i * pcm.channels];
  return out;
}

int BestLag(const Pcm& input, const Pcm& decoded, size_t from, size_t count, int maxLag) {
  int best = -1;
  double best_score = -2;
  // Sums of products of 16-bit samples are exact in 64 bits, so the decoded energy of each
  // lag's window comes from running sums and only the correlation is summed a lag at a time:
  // the tests search thousands of lags.
  const std::vector<int32_t> x = FirstChannel(input), y = FirstChannel(decoded);
  std::vector<int64_t> energy_before(y.size() + 1, 0);
  for (size_t i = 0; i < y.size(); ++i) energy_before[i + 1] = energy_before[i] + int64_t{y[i]} * y[i];
  const size_t input_end = std::min(from + count, x.size());
  for (int lag = 0; lag <= maxLag; ++lag) {
    const size_t shift = static_cast<size_t>(lag);
    const size_t end = y.size() > shift ? std::min(input_end, y.size() - shift) : 0;
    int64_t xy = 0, yy = 0;
    if (from < end) {
      const int32_t* xi = x.data() + from;
      const int32_t* yi = y.data() + from + shift;
      for (const int32_t* stop = x.data() + end; xi != stop; ++xi, ++yi) xy += int64_t{*xi} * *yi;
      yy = energy_before[end + shift] - energy_before[from + shift];
    }
    const double score = yy > 0 ? static_cast<double>(xy) / std::sqrt(static_cast<double>(yy)) : -1;
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

double LevelDb(const Pcm& pcm, uint32_t c, size_t from, size_t count) {
  double sum = 0;
  size_t n = 0;
  const size_t end = std::min(from + count, pcm.Frames());
  for (size_t i = from; i < end; ++i, ++n) {
    const double v = pcm.samples[i * pcm.channels + c];
    sum += v * v;
  }
  return n ? 10 * std::log10(sum / n / (32768.0 * 32768.0) + 1e-30) : -300;
}

double SnrDb(const Pcm& input, const Pcm& decoded, int lag) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < input.Frames(); ++i)
    for (uint32_t c = 0; c < input.channels; ++c) {
      const double x = input.samples[i * input.channels + c];
      const size_t j = i + static_cast<size_t>(lag);
      const double y = j < decoded.Frames() ? decoded.samples[j * decoded.channels + std::min(c, decoded.channels - 1)] : 0;
      signal += x * x;
      noise += (x - y) * (x - y);
    }
  return 10 * std::log10((signal + 1e-9) / (noise + 1e-9));
}

std::string TestSignalPath(const std::string& kind, uint32_t rate, int channels, const std::string& dir) {
  return dir + "/" + kind + "_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
}

bool TestSignalSource(const std::string& kind, uint32_t rate, const std::string& dir, std::string* options,
                      std::string* input) {
  std::filesystem::create_directories(dir);
  const std::string r = std::to_string(rate);
  *options = "-f lavfi";
  if (kind == "tone") {
    *input = "aevalsrc=0.5*sin(2*PI*1000*t):s=" + r + ":d=1.3";
  } else if (kind == "chord") {
    *input = "aevalsrc=0.3*sin(2*PI*440*t)+0.3*sin(2*PI*659.25*t)|0.3*sin(2*PI*554.37*t)+0.2*sin(2*PI*880*t):s=" + r +
             ":d=1.3";
  } else if (kind == "hightone") {
    // Near full scale at the top of the coded band, nothing below it.
    const std::string f = std::to_string(std::min<uint32_t>(rate * 45 / 100, 15000));
    *input = "aevalsrc=0.99*sin(2*PI*" + f + "*t):s=" + r + ":d=1";
  } else if (kind == "pink") {
    *input = "anoisesrc=d=1.3:c=pink:r=" + r + ":a=0.3:s=7";
  } else if (kind == "speech") {
    const std::string speech = dir + "/speech_source.wav";
    if (!std::filesystem::exists(speech)) {
      const std::string part = speech + ".part" + std::to_string(::getpid()) + ".wav";
      if (RunCommand("espeak-ng -w '" + part + "' 'The quick brown fox jumps over the lazy dog.'", nullptr) != 0) return false;
      std::filesystem::rename(part, speech);
    }
    options->clear();
    *input = speech;
  } else {
    return false;
  }
  return true;
}

std::string TestSignalOutputOptions(uint32_t rate, int channels) {
  return "-ar " + std::to_string(rate) + " -ac " + std::to_string(channels) + " -c:a pcm_s16le";
}

// Tests running side by side make their inputs under their own names, then rename.
std::string MakeTestSignal(const std::string& kind, uint32_t rate, int channels, const std::string& dir) {
  const std::string name = TestSignalPath(kind, rate, channels, dir);
  if (std::filesystem::exists(name)) return name;
  std::string options, input;
  if (!TestSignalSource(kind, rate, dir, &options, &input)) return "";
  const std::string tmp = name + ".part" + std::to_string(::getpid()) + ".wav";
  const std::string cmd = "ffmpeg -v error -y " + options + " -i '" + input + "' " + TestSignalOutputOptions(rate, channels) +
                          " '" + tmp + "'";
  if (RunCommand(cmd, nullptr) != 0) return "";
  std::filesystem::rename(tmp, name);
  return name;
}

}  // namespace aacenc
