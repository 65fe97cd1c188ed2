// mp4dump: lists an MP4-family file's tracks and samples as the demuxer reads them.
//   mp4dump [--seek MS] [--text] FILE
// One line per track ("track N kind codec ..."), then one line per sample in read order, track
// after track: "N time_ms size key" (size as stored; key 1 for a sync sample). --seek first
// seeks every track back to the key frame at or before MS; --text adds each text sample's
// characters and style runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers/mp4/demux/source_io.h"

namespace {

// Characters come from the high byte down and trailing spaces go, so 0x72617720 gives "raw". Zero
// needs its own test because its four NUL characters are not an empty string.
std::string Code(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += char(code >> shift);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s.empty() || code == 0 ? "none" : s;
}

const char* Reason(uint32_t code) {
  switch (code) {
    case MP4D_FORMAT: return "not a readable MP4-family file";
    case MP4D_END: return "the file ends too early";
    case MP4D_UNSUPPORTED: return "uses a feature this reader does not support";
    case MP4D_NO_MEMORY: return "out of memory";
    case MP4D_BUFFER_TOO_SMALL: return "a decoder configuration is too large";
    default: return "read failed";
  }
}

// Returns 1 so that callers can use the result as the exit status; bad arguments exit with 2
// instead.
int Fail(const std::string& file, const char* what, uint32_t code) {
  std::fprintf(stderr, "mp4dump: %s: %s (code 0x%X)\n", file.c_str(), what, code);
  return 1;
}

void PrintTrack(Mp4Demux* demux, const Mp4DemuxTrackEntry& entry) {
  Mp4DemuxTrackInfo info{};
  Mp4DemuxGetTrackInfo(demux, entry.number, &info, sizeof info);
  const uint32_t* w = info.words;
  // The null buffer and zero size ask for no configuration bytes; only config.length is printed.
  Mp4DemuxConfigQuery config{entry.number, nullptr, 0};
  uint32_t size = sizeof config;
  Mp4DemuxQuery(demux, MP4D_QUERY_CONFIG, &config, &size);
  // Handler codes are four characters packed big-endian: this one is "vide" and the next is
  // "soun". Other handlers are printed as text.
  if (entry.handler == 0x76696465) {
    std::printf("track %u video %s %ux%u duration %u rate %u bitrate %u config %u\n", entry.number,
                Code(w[0]).c_str(), w[2], w[3], w[1], w[4], w[5], config.length);
  } else if (entry.handler == 0x736F756E) {
    std::printf("track %u audio %s %u Hz %u ch %u bits duration %u bitrate %u config %u\n",
                entry.number, Code(w[0]).c_str(), w[5], w[2], w[3], w[1], w[6], config.length);
  } else {
    // The box edges are carried in unsigned words and cast back, so that negative positions print
    // with their sign.
    std::printf("track %u text tx3g duration %u box %d,%d,%d,%d\n", entry.number, w[1],
                int32_t(w[2]), int32_t(w[3]), int32_t(w[4]), int32_t(w[5]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool seek = false, text = false;
  uint32_t seekMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A --seek with no value after it falls through to the usage error, because the file branch
    // refuses a leading dash. A second file name ends there too.
    if (arg == "--seek" && i + 1 < argc) {
      seek = true;
      seekMs = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--text") {
      text = true;
    } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
      file = arg;
    } else {
      std::fprintf(stderr, "usage: mp4dump [--seek MS] [--text] FILE\n");
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: mp4dump [--seek MS] [--text] FILE\n");
    return 2;
  }
  Mp4FileSource source;
  if (!source.Open(file)) {
    std::fprintf(stderr, "mp4dump: %s: cannot open\n", file.c_str());
    return 1;
  }
  Mp4DemuxIo io = source.Io();
  Mp4Demux* demux = nullptr;
  uint32_t rc = Mp4DemuxOpen(&io, 1, &demux);
  if (rc) return Fail(file, Reason(rc), rc);
  Mp4DemuxTrackList list{};
  Mp4DemuxGetTracks(demux, &list);
  for (uint32_t i = 0; i < list.count; ++i) PrintTrack(demux, list.tracks[i]);

  // One buffer serves all tracks and keeps its largest size, starting at 64 KiB.
  std::vector<uint8_t> buffer(1 << 16);
  int status = 0;
  for (uint32_t i = 0; i < list.count && status == 0; ++i) {
    const Mp4DemuxTrackEntry& entry = list.tracks[i];
    if (seek) {
      // Passed in as the requested time and read back as the time reached, which the seek line
      // prints beside the request.
      uint32_t reached = seekMs;
      rc = Mp4DemuxSeek(demux, entry.number, &reached, 0);
      // A track with nothing to seek to is skipped and does not count as a failure.
      if (rc == MP4D_END) continue;
      if (rc) {
        status = Fail(file, Reason(rc), rc);
        break;
      }
      std::printf("seek %u %u %u\n", entry.number, seekMs, reached);
    }
    for (;;) {
      // Both records are made afresh on each turn, including a retry, so nothing carries over from
      // the previous read.
      Mp4TextSample style{};
      Mp4DemuxSample sample{};
      // Only "text" tracks get a style record. The pointer later also tells the printing code that
      // the sample has runs.
      sample.text = entry.handler == 0x74657874 ? &style : nullptr;
      rc = Mp4DemuxReadSample(demux, entry.number, buffer.data(), uint32_t(buffer.size()), &sample);
      // Doubles the buffer and asks again: a 200 KiB sample needs two rounds, to 256 KiB. Once the
      // buffer has reached 1 GiB the same code is reported as an error.
      if (rc == MP4D_BUFFER_TOO_SMALL && buffer.size() < (1u << 30)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (rc == MP4D_END) break;
      if (rc) {
        status = Fail(file, Reason(rc), rc);
        break;
      }
      // Sound and text samples are all sync samples; only video says otherwise.
      uint32_t key = entry.handler == 0x76696465 ? sample.key : 1;
      std::printf("%u %u %u %u", entry.number, sample.timeMs,
                  Mp4DemuxLastStoredSize(demux, entry.number), key);
      if (text && sample.text) {
        // The length is passed to printf because the sample's characters need not end in a NUL.
        std::printf(" \"%.*s\" runs", int(sample.length), reinterpret_cast<const char*>(buffer.data()));
        // The cast prints an open-ended run's 0xFFFFFFFF as -1, so a run from 10 to the end shows
        // as 10--1.
        for (uint32_t r = 0; r < style.runCount; ++r)
          std::printf(" %u-%d", style.runs[r].start, int32_t(style.runs[r].end));
      }
      std::printf("\n");
    }
  }
  // Read and seek failures set status and leave the loops instead of returning, so the demuxer is
  // closed on those paths too.
  Mp4DemuxClose(demux);
  return status;
}
