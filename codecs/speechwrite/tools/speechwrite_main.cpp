// speechwrite qcelp (--random SEED | --speech IN.wav) [--frames N] [--rates LIST] [--damage SEED] -o OUT.qcp
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/qcelp/qcp_file.h"
#include "codecs/speechwrite/speechwrite.h"
#include "tools/wav/wavfile.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: speechwrite qcelp|evrc (--random SEED | --speech IN.wav) [--frames N] [--rates full,half,quarter,eighth] "
               "[--damage SEED] -o OUT.qcp\n");
  return 1;
}

bool ParseRates(const std::string& list, std::vector<int>* rates) {
  rates->clear();
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = list.find(',', start);
    const std::string r = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (r == "full") rates->push_back(4);
    else if (r == "half") rates->push_back(3);
    else if (r == "quarter") rates->push_back(2);
    else if (r == "eighth") rates->push_back(1);
    else return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return !rates->empty();
}

// 16-bit mono 8 kHz samples of a WAV file, or a message.
std::string ReadSpeech(const std::string& path, std::vector<int16_t>* pcm) {
  std::vector<uint8_t> image;
  if (!qcelp::ReadFileBytes(path, &image)) return "cannot read " + path;
  wavfile::Layout l;
  if (wavfile::Parse(image.data(), image.size(), &l) != wavfile::Status::kOk) return path + ": not a WAV file";
  if (l.sampleFormat != wavfile::kFormatPcm || l.bitsPerSample != 16 || l.channels != 1 || l.sampleRate != 8000)
    return path + ": needs 16-bit mono PCM at 8000 Hz";
  const uint8_t* d = image.data() + l.dataOffset;
  pcm->resize(l.dataPresent / 2);
  for (size_t i = 0; i < pcm->size(); ++i) (*pcm)[i] = static_cast<int16_t>(d[2 * i] | (d[2 * i + 1] << 8));
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "qcelp") != 0 && std::strcmp(argv[1], "evrc") != 0)) return Usage();
  const bool evrcMode = std::strcmp(argv[1], "evrc") == 0;
  speechwrite::RandomOptions opt;
  bool random = false, damage = false, framesGiven = false, ratesGiven = false;
  std::string speech;
  uint32_t damageSeed = 0;
  std::string output;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--random") random = true, opt.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else if (a == "--speech") speech = v;
    else if (a == "--frames") opt.frames = std::atoi(v), framesGiven = true;
    else if (a == "--rates") {
      if (!ParseRates(v, &opt.rates)) return Usage();
      ratesGiven = true;
    } else if (a == "--damage") damage = true, damageSeed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else if (a == "-o") output = v;
    else return Usage();
  }
  if (random == !speech.empty() || output.empty() || opt.frames <= 0) return Usage();
  qcelp::QcpFile file;
  if (evrcMode) file.codec = qcelp::QcpCodec::kEvrc;
  if (random) {
    file.packets = evrcMode ? speechwrite::RandomEvrcPackets(opt) : speechwrite::RandomQcelpPackets(opt);
  } else {
    std::vector<int16_t> pcm;
    const std::string error = ReadSpeech(speech, &pcm);
    if (!error.empty()) {
      std::fprintf(stderr, "speechwrite: %s\n", error.c_str());
      return 1;
    }
    const std::vector<int> rates = ratesGiven ? opt.rates : std::vector<int>{};
    file.packets = evrcMode ? speechwrite::EncodeSpeechEvrc(pcm, framesGiven ? opt.frames : 0, rates)
                            : speechwrite::EncodeSpeechQcelp(pcm, framesGiven ? opt.frames : 0, rates);
  }
  if (damage) file.packets = evrcMode ? speechwrite::DamageEvrcPackets(file.packets, damageSeed)
                                      : speechwrite::DamageQcelpPackets(file.packets, damageSeed);
  if (!qcelp::WriteFileBytes(output, qcelp::BuildQcp(file))) {
    std::fprintf(stderr, "speechwrite: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
