// wmvdec: decodes an RCV file into raw I420 pictures, or lists its headers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/wmvcommon/rcv.h"
#include "codecs/wmvcommon/sequence_header.h"
#include "codecs/wmvdec/internal/inspect.h"
#include "codecs/wmvdec/wmvdec.h"

namespace {

const char kUsage[] = "usage: wmvdec [--info] [--all] IN.rcv [OUT.yuv]\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "wmvdec: %s\n", message.c_str());
  return 1;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data->insert(data->end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The described picture as I420 at the display size, chroma (W+1)/2 x (H+1)/2.
void AppendPicture(const WMVOutputFrame& d, std::vector<uint8_t>* out) {
  const int w = d.width, h = d.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int y = 0; y < h; ++y) out->insert(out->end(), d.y + y * d.lumaPitch, d.y + y * d.lumaPitch + w);
  for (const uint8_t* plane : {d.cb, d.cr})
    for (int y = 0; y < ch; ++y)
      out->insert(out->end(), plane + y * d.chromaPitch, plane + y * d.chromaPitch + cw);
}

const char* Describe(int32_t rc) {
  switch (rc) {
    case kWMVDecNotReady:
      return "refused (bad header or bitplane)";
    case kWMVDecNoMemory:
      return "out of memory";
    case kWMVDecBitstream:
      return "bitstream error";
    default:
      return "error";
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool info = false, all = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--info") == 0)
      info = true;
    else if (std::strcmp(argv[i], "--all") == 0)
      all = true;
    else if (argv[i][0] == '-' && argv[i][1] != '\0')
      return std::fputs(kUsage, stderr), Fail(std::string("unknown option ") + argv[i]);
    else
      files.push_back(argv[i]);
  }
  if (files.empty() || files.size() > 2 || (!info && files.size() != 2))
    return std::fputs(kUsage, stderr), Fail("needs an input file and, to decode, an output file");

  std::vector<uint8_t> data;
  if (!ReadWhole(files[0], &data)) return Fail("cannot read " + files[0]);
  wmv::RcvReader rcv;
  if (rcv.Open(data.data(), data.size()) != wmv::RcvResult::kOk)
    return Fail(files[0] + ": not an RCV file");
  const wmv::RcvFileHeader& header = rcv.Header();

  WMVDecContext* dec = WMVDecCreate();
  if (!dec) return Fail("out of memory");
  struct Closer {
    WMVDecContext* d;
    ~Closer() { WMVDecDestroy(d); }
  } closer{dec};
  const int32_t size[2] = {int32_t(header.width > 0x7FFFFFFF ? 0 : header.width),
                           int32_t(header.height > 0x7FFFFFFF ? 0 : header.height)};
  WMVDecSetParam(dec, kWMVDecParamSize, size);
  const int32_t seqResult = WMVDecSetParam(dec, kWMVDecParamSequenceHeader, header.sequenceHeader);
  if (seqResult != kWMVDecOk)
    return Fail(files[0] + ": sequence header or size " + std::to_string(header.width) + "x" +
                std::to_string(header.height) + " " + Describe(seqResult));
  WMVOutputFrame* described = nullptr;
  if (WMVDecGetParam(dec, kWMVDecParamOutputFrame, &described) != kWMVDecOk)
    return Fail("out of memory");

  std::vector<uint8_t> yuv;
  int failures = 0, index = 0;
  int outputs = 0;
  const wmv::SequenceHeader sequence = wmv::UnpackSequenceHeader(header.sequenceHeader);
  if (info) std::printf("%ux%u\n%s\n", header.width, header.height, wmvdec::SequenceFieldsLine(dec).c_str());
  for (;; ++index) {
    wmv::RcvPicture picture;
    const wmv::RcvResult next = rcv.Next(picture);
    if (next == wmv::RcvResult::kEnd) break;
    if (next != wmv::RcvResult::kOk) {
      std::fprintf(stderr, "wmvdec: %s: picture %d: record cut short\n", files[0].c_str(), index);
      ++failures;
      break;
    }
    if (info) {
      std::string line;
      const int32_t rc = wmvdec::ReadHeaderOnly(dec, picture.data, picture.size, &line);
      if (rc != kWMVDecOk) {
        std::fprintf(stderr, "wmvdec: picture %d: %s\n", index, Describe(rc));
        ++failures;
        break;
      }
      std::printf("%s\n", line.c_str());
      continue;
    }
    WMVDecodeIO io{nullptr, 0, picture.data, picture.size, 0};
    const int32_t rc = picture.size ? WMVDecDecode(dec, &io) : kWMVDecOk;
    if (rc != kWMVDecOk && rc != kWMVDecNoReference) {
      std::fprintf(stderr, "wmvdec: picture %d: %s\n", index, Describe(rc));
      ++failures;
    }
    if (!picture.size || described->status != kWMVOutputDescribed) continue;
    // The first anchor is handed out again by the next one when B pictures may follow (from
    // another record when it is range-expanded for output).
    ++outputs;
    if (!all && sequence.maxBFrames > 0 && outputs == 2) continue;
    AppendPicture(*described, &yuv);
  }
  if (!info) {
    WMVDecodeIO flush{nullptr, 0, nullptr, 0, 0};
    WMVDecDecode(dec, &flush);
    if (described->status == kWMVOutputDescribed) AppendPicture(*described, &yuv);
    FILE* out = std::fopen(files[1].c_str(), "wb");
    if (!out || std::fwrite(yuv.data(), 1, yuv.size(), out) != yuv.size()) {
      if (out) std::fclose(out);
      return Fail("cannot write " + files[1]);
    }
    if (std::fclose(out) != 0) return Fail("cannot write " + files[1]);
  }
  return failures ? 1 : 0;
}
