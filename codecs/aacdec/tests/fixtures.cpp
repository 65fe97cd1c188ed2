#include "codecs/aacdec/tests/fixtures.h"

#include "codecs/aacdec/file_stream.h"
#include "tools/testsupport/ffmpeg_jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace aactest {

std::vector<int16_t> ReadPcm(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return pcm;
}

namespace {

std::string AdtsPath(const std::string& name) { return FixtureDir() + "/" + name + ".aac"; }

bool Kept(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::string AdtsOptions(const AdtsRecipe& r) {
  return "-ar " + std::to_string(r.rate) + " -ac " + std::to_string(r.channels) + " -c:a aac -b:a " + r.bitrate + " " +
         r.options + " -f adts";
}

}  // namespace

std::string EncodeAdts(const std::string& name, int rate, int channels, const std::string& bitrate,
                       const std::string& options, const std::string& source) {
  std::string path = AdtsPath(name);
  if (Kept(path)) return path;
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + source + "\" " +
                    AdtsOptions({name, rate, channels, bitrate, options, source}) + " \"" + path + ".$$\" && mv \"" +
                    path + ".$$\" \"" + path + "\"";
  return testsupport::Run(cmd) == 0 ? path : std::string();
}

void EncodeAllAdts(const std::vector<AdtsRecipe>& recipes) {
  std::vector<testsupport::FfmpegJob> jobs;
  std::vector<std::string> paths;
  for (const AdtsRecipe& r : recipes) {
    const std::string path = AdtsPath(r.name);
    if (Kept(path)) continue;
    jobs.push_back({"-f lavfi", r.source, AdtsOptions(r), path + "." + std::to_string(::getpid())});
    paths.push_back(path);
  }
  const std::vector<testsupport::FfmpegOutcome> outcomes = testsupport::RunFfmpegJobs(jobs, "-hide_banner -loglevel error");
  for (size_t i = 0; i < jobs.size(); ++i)
    if (outcomes[i].status == 0) std::rename(jobs[i].output.c_str(), paths[i].c_str());
}

std::string TonesSource(double seconds) {
  return "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t)*sin(2*PI*0.5*t)+"
         "0.1*sin(2*PI*5000*t)|0.25*sin(2*PI*660*t)+0.2*sin(2*PI*2345*t)*cos(2*PI*0.7*t):d=" +
         std::to_string(seconds) + ":s=48000";
}

std::string TransientSource(double seconds) {
  return "aevalsrc=if(lt(mod(t\\,0.25)\\,0.01)\\,0.8*sin(2*PI*3000*t)\\,0.05*sin(2*PI*300*t)):d=" +
         std::to_string(seconds) + ":s=48000";
}

std::string NoiseSource(double seconds) {
  return "anoisesrc=d=" + std::to_string(seconds) + ":c=pink:r=48000:a=0.3:seed=7";
}

Decoded DecodeFile(const std::string& path, const aac::AacOutputRequest* request, size_t chunk, bool keepFirst) {
  Decoded out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    out.result = -100;
    return out;
  }
  aac::AacFileStream stream(f);
  aac::AacStreamInfo info{};
  int probe = aac::AacDecInit(1, &stream, &info, 0, 1);
  std::fclose(f);
  if (probe != 0) {
    out.result = -1000 - probe;
    return out;
  }
  std::vector<uint8_t> data = ReadFile(path);
  data.erase(data.begin(), data.begin() + info.first_frame_offset);
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, request);
  if (!h) {
    aac::AacStreamInfoFree(&info);
    out.result = -2000;
    return out;
  }
  aac::AacDecKeepFirstFrame(h, keepFirst);
  out.rate = aac::AacDecOutputRate(h);
  out.channels = aac::AacDecOutputChannels(h);
  std::vector<uint8_t> buf(chunk);
  size_t pos = 0;
  uint32_t frames = 0;
  for (;;) {
    aac::AacInputRecord in{data.data() + pos, data.size() - pos, 0};
    aac::AacOutputRecord o{buf.data(), buf.size(), 0};
    int result = aac::AacDecDecode(h, &in, &o, &frames);
    for (size_t i = 0; i + 1 < o.written; i += 2) {
      out.pcm.push_back(static_cast<int16_t>(buf[i] | (buf[i + 1] << 8)));
    }
    pos += in.consumed;
    if (result == 1) continue;
    if (result != 0 && result != 5) out.result = result;
    if (result != 0 || pos >= data.size()) break;
  }
  aac::AacDecClose(h);
  aac::AacStreamInfoFree(&info);
  return out;
}

double SnrDb(const std::vector<int16_t>& test, const std::vector<int16_t>& ref, int channels,
             int lag) {
  double signal = 0, noise = 0;
  const long frames = static_cast<long>(test.size()) / channels;
  const long ref_frames = static_cast<long>(ref.size()) / channels;
  long used = 0;
  for (long i = 0; i < frames; ++i) {
    long j = i + lag;
    if (j < 0 || j >= ref_frames) continue;
    for (int c = 0; c < channels; ++c) {
      double x = ref[j * channels + c], y = test[i * channels + c];
      signal += x * x;
      noise += (x - y) * (x - y);
    }
    ++used;
  }
  if (used < frames / 2 || signal == 0) return -1000;  // too little overlap to judge
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if ((bits_ & 7) == 0) data_.push_back(0);
    if ((value >> i) & 1) data_.back() |= static_cast<uint8_t>(0x80 >> (bits_ & 7));
    ++bits_;
  }
}

void BitWriter::AlignZero() {
  while (bits_ & 7) Put(0, 1);
}

std::vector<uint8_t> BitWriter::Bytes() const { return data_; }

std::vector<uint8_t> AdtsFrame(const std::vector<uint8_t>& raw, int sampling_index, int channels,
                               bool with_crc) {
  BitWriter w;
  const size_t length = raw.size() + (with_crc ? 9 : 7);
  w.Put(0xFFF, 12);
  w.Put(0, 1);  // MPEG-4
  w.Put(0, 2);
  w.Put(with_crc ? 0 : 1, 1);
  w.Put(1, 2);  // LC
  w.Put(static_cast<uint32_t>(sampling_index), 4);
  w.Put(0, 1);
  w.Put(static_cast<uint32_t>(channels), 3);
  w.Put(0, 4);
  w.Put(static_cast<uint32_t>(length), 13);
  w.Put(0x7FF, 11);
  w.Put(0, 2);
  if (with_crc) w.Put(0xBEEF, 16);
  std::vector<uint8_t> frame = w.Bytes();
  frame.insert(frame.end(), raw.begin(), raw.end());
  return frame;
}

}  // namespace aactest
