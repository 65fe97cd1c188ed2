// encode [--video IN.yuv --size WxH [--fps N] [--vbitrate BPS] [--vcodec m4vs|263]]
//        [--audio IN.wav [--quality 0|1|2]] [--limit BYTES] OUT.mp4|OUT.3gp|OUT.3g2
// Records a movie through the media writer the way the engine's callers do: open, clip
// information, video and sound information, pictures and sound interleaved by time, close.
// Pictures are raw I420 shown at i x 1000 / fps ms; the sound is 16-bit PCM handed over in
// pieces of the size the writer asks for. Prints "video N audio M bytes B" (pictures in the file,
// whole sound blocks handed over, the file's size); with --limit it stops at the size limit and says so.
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/component.h"
#include "player/media_writer.h"
#include "player/tools/scratch_root.h"
#include "tools/wav/wavfile.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMips = MakeTypeCode("mips");

int Fail(const std::string& message) {
  std::fprintf(stderr, "encode: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "encode: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: encode [--video IN.yuv --size WxH [--fps N] [--vbitrate BPS] [--vcodec m4vs|263]]\n"
               "              [--audio IN.wav [--quality 0|1|2]] [--limit BYTES] OUT.mp4|OUT.3gp|OUT.3g2\n");
  return 1;
}

bool ParseNumber(const std::string& text, uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v > 0xFFFFFFFEul || text[0] == '-') return false;
  *value = uint32_t(v);
  return true;
}

bool ParseSize(const std::string& text, uint32_t* w, uint32_t* h) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseNumber(text.substr(0, x), w) && ParseNumber(text.substr(x + 1), h) &&
         *w > 0 && *h > 0 && *w <= 8191 && *h <= 8191;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(uint8_t(c)));
  return text;
}


struct Options {
  std::string video, audio, out;
  uint32_t width = 0, height = 0, fps = 15, bitRate = 384000, quality = 1;
  uint32_t codec = MakeTypeCode("m4vs");
  bool limited = false;
  uint32_t limit = 0;
};

// Empty when the arguments make sense, otherwise what is wrong with them.
std::string ParseArguments(int argc, char** argv, Options* o) {
  bool sized = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : "";
    if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      if (!hasValue) return arg + " needs a value";
      ++i;
      if (arg == "--video") {
        o->video = value;
      } else if (arg == "--audio") {
        o->audio = value;
      } else if (arg == "--size") {
        if (!ParseSize(value, &o->width, &o->height)) return "--size is WxH, each side 1 to 8191";
        sized = true;
      } else if (arg == "--fps") {
        if (!ParseNumber(value, &o->fps) || o->fps < 1 || o->fps > 255) return "--fps is 1 to 255";
      } else if (arg == "--vbitrate") {
        if (!ParseNumber(value, &o->bitRate) || o->bitRate < 1) return "--vbitrate is a positive number";
      } else if (arg == "--vcodec") {
        if (value == "m4vs") o->codec = MakeTypeCode("m4vs");
        else if (value == "263") o->codec = MakeTypeCode("263 ");
        else return "--vcodec is m4vs or 263";
      } else if (arg == "--quality") {
        if (!ParseNumber(value, &o->quality) || o->quality > 2) return "--quality is 0, 1 or 2";
      } else if (arg == "--limit") {
        if (!ParseNumber(value, &o->limit)) return "--limit is a number of bytes";
        o->limited = true;
      } else {
        return "unknown option " + arg;
      }
    } else if (o->out.empty()) {
      o->out = arg;
    } else {
      return "more than one output: " + o->out + ", " + arg;
    }
  }
  if (o->out.empty()) return "no output file";
  const std::string extension = Lower(fs::path(o->out).extension().string());
  if (extension != ".mp4" && extension != ".3gp" && extension != ".3g2")
    return "the output ends in .mp4, .3gp or .3g2";
  if (o->video.empty() && o->audio.empty()) return "nothing to record: give --video or --audio";
  if (!o->video.empty() && !sized) return "--video needs --size WxH";
  return "";
}

struct Sound {
  std::vector<uint8_t> file;
  size_t offset = 0, bytes = 0;
  uint32_t rate = 0, channels = 0;
};

std::string ReadSound(const std::string& path, Sound* s) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot read " + path;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) s->file.insert(s->file.end(), chunk, chunk + n);
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) return "cannot read " + path;
  wavfile::Layout layout;
  if (wavfile::Parse(s->file.data(), s->file.size(), &layout) != wavfile::Status::kOk)
    return path + " is not a WAV file";
  if (layout.sampleFormat != wavfile::kFormatPcm || layout.bitsPerSample != 16)
    return path + ": only 16-bit PCM is recorded";
  if (layout.channels < 1 || layout.channels > 2) return path + ": only 1 or 2 channels are recorded";
  static constexpr uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                           24000, 22050, 16000, 12000, 11025, 8000};
  if (std::find(std::begin(kAacRates), std::end(kAacRates), layout.sampleRate) == std::end(kAacRates))
    return path + ": AAC has no sample rate of " + std::to_string(layout.sampleRate) + " Hz";
  s->rate = layout.sampleRate;
  s->channels = layout.channels;
  s->offset = size_t(layout.dataOffset);
  s->bytes = size_t(layout.dataPresent) / (2 * s->channels) * (2 * s->channels);
  return "";
}

class Recorder {
 public:
  ~Recorder() {
    if (writer_) CompFactory::ReleaseComponent(kMips, kMips, writer_);
    if (picture_file_) std::fclose(picture_file_);
    CompFactory::Release();
  }

  int Run(const Options& o) {
    if (!o.video.empty()) {
      picture_file_ = std::fopen(o.video.c_str(), "rb");
      if (!picture_file_) return Fail("cannot read " + o.video);
      picture_bytes_ = size_t(o.width) * o.height + 2 * size_t((o.width + 1) / 2) * ((o.height + 1) / 2);
      std::error_code error;
      const uintmax_t size = fs::file_size(o.video, error);
      if (error) return Fail("cannot read " + o.video);
      pictures_ = size / picture_bytes_;
      if (!pictures_) return Fail(o.video + " holds no whole " + std::to_string(o.width) + "x" +
                                  std::to_string(o.height) + " picture");
      if (size % picture_bytes_) std::fprintf(stderr, "encode: the last %ju bytes of %s are not a whole picture\n",
                                              uintmax_t(size % picture_bytes_), o.video.c_str());
    }
    if (!o.audio.empty()) {
      const std::string error = ReadSound(o.audio, &sound_);
      if (!error.empty()) return Fail(error);
    }
    if (!root_.Make("encode")) return Fail("cannot make a scratch folder");
    if (CompFactory::Init() != 0 || CompFactory::Create(kMips, kMips, &writer_) != 0)
      return Fail("cannot make a media writer");

    const std::string extension = Lower(fs::path(o.out).extension().string());
    const std::u16string device = u"\\movie" + std::u16string(extension.begin(), extension.end());
    uint32_t rc = Open(o, device);
    if (rc) return Fail("cannot open the movie (code " + std::to_string(rc) + ")");
    const int status = Record(o);
    rc = writer_->ops->Close(writer_);
    if (status) return status;
    if (rc) return Fail("cannot finish the movie (code " + std::to_string(rc) + ")");
    const fs::path made = root_.folder / ("movie" + extension);
    std::error_code error;
    const uintmax_t bytes = fs::file_size(made, error);
    if (error || !MoveOut(made, o.out)) return Fail("cannot write " + o.out);
    std::printf("video %zu audio %zu bytes %ju\n", pictures_written_, blocks_written_, bytes);
    if (limit_reached_) std::printf("limit reached\n");
    return 0;
  }

 private:
  uint32_t Open(const Options& o, const std::u16string& device) {
    MediaWriter* w = writer_;
    if (uint32_t rc = w->ops->Open(w, device.c_str())) return rc;
    const std::string extension = Lower(fs::path(o.out).extension().string());
    const uint32_t container = extension == ".mp4" ? MakeTypeCode("mp4 ") : extension == ".3gp" ? MakeTypeCode("3gp ")
                                                                                  : MakeTypeCode("3g2 ");
    ClipInfo clip{container, 0, o.width, o.height, 0, 0, !o.audio.empty(), !o.video.empty(), 0};
    if (uint32_t rc = w->ops->SetClipInfo(w, &clip)) return rc;
    if (o.limited) {
      if (uint32_t rc = w->ops->SetParam(w, MIPS_PARAM_SIZE_LIMIT, &o.limit)) return rc;
    }
    if (!o.video.empty()) {
      VideoInfo video{o.codec, 0, o.width, o.height, o.fps, o.bitRate, 0};
      if (uint32_t rc = w->ops->SetVideoInfo(w, &video)) return rc;
    }
    if (!o.audio.empty()) {
      AudioInfo audio{MakeTypeCode("aac "), 0, sound_.channels, 16, 0, sound_.rate, 0, 0};
      if (uint32_t rc = w->ops->SetAudioInfo(w, &audio)) return rc;
      // The quality step reaches the sound encoder before its first frame.
      if (uint32_t rc = w->ops->SetParam(w, MIPS_PARAM_AUDIO_QUALITY, &o.quality)) return rc;
      w->ops->GetParam(w, MIPS_PARAM_AUDIO_BLOCK, &block_bytes_);
      if (!block_bytes_) return 4;
      block_ms_ = double(block_bytes_) * 1000.0 / (2.0 * sound_.channels * sound_.rate);
    }
    return 0;
  }

  // Pictures and sound blocks in time order; a picture goes first when both are due together.
  int Record(const Options& o) {
    size_t pieces = 0;
    const size_t totalPieces = block_bytes_ ? (sound_.bytes + block_bytes_ - 1) / block_bytes_ : 0;
    std::vector<uint8_t> picture(picture_bytes_);
    int lastTenth = -1;
    while (pictures_written_ < pictures_ || pieces < totalPieces) {
      const double videoTime = pictures_written_ < pictures_ ? double(pictures_written_) * 1000.0 / o.fps : INFINITY;
      const double audioTime = pieces < totalPieces ? double(pieces) * block_ms_ : INFINITY;
      uint32_t rc;
      if (videoTime <= audioTime) {
        if (std::fread(picture.data(), 1, picture.size(), picture_file_) != picture.size())
          return Fail("cannot read picture " + std::to_string(pictures_written_) + " of " + o.video);
        const uint32_t time = uint32_t(uint64_t(pictures_written_) * 1000 / o.fps);
        rc = writer_->ops->WriteVideo(writer_, picture.data(), uint32_t(picture.size()), time);
        if (rc == 0 || rc == MIPS_SIZE_LIMIT) ++pictures_written_;
        if (rc && rc != MIPS_SIZE_LIMIT) return Fail("cannot record picture " + std::to_string(pictures_written_) +
                                                     " (code " + std::to_string(rc) + ")");
      } else {
        const size_t start = pieces * block_bytes_;
        const size_t length = std::min<size_t>(block_bytes_, sound_.bytes - start);
        rc = writer_->ops->WriteAudio(writer_, sound_.file.data() + sound_.offset + start, uint32_t(length), 0,
                                      uint32_t(std::lround(block_ms_ * double(length) / block_bytes_)));
        ++pieces;
        if ((rc == 0 || rc == MIPS_SIZE_LIMIT) && length == block_bytes_) ++blocks_written_;
        if (rc && rc != MIPS_SIZE_LIMIT) return Fail("cannot record the sound at " +
                                                     std::to_string(uint64_t(audioTime)) + " ms (code " +
                                                     std::to_string(rc) + ")");
      }
      if (rc == MIPS_SIZE_LIMIT) {
        limit_reached_ = true;
        return 0;
      }
      const size_t done = pictures_written_ + pieces, total = pictures_ + totalPieces;
      const int tenth = int(done * 10 / total);
      if (tenth != lastTenth && total >= 1000) std::fprintf(stderr, "encode: %d%%\n", tenth * 10);
      lastTenth = tenth;
    }
    return 0;
  }

  ScratchRoot root_;
  MediaWriter* writer_ = nullptr;
  std::FILE* picture_file_ = nullptr;
  size_t picture_bytes_ = 0, pictures_ = 0, pictures_written_ = 0, blocks_written_ = 0;
  Sound sound_;
  uint32_t block_bytes_ = 0;
  double block_ms_ = 0;
  bool limit_reached_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string problem = ParseArguments(argc, argv, &options);
  if (!problem.empty()) return Usage(problem);
  Recorder recorder;
  return recorder.Run(options);
}
