// m4vdec IN [OUT.yuv] [--info]: decodes an MPEG-4 part 2 elementary stream or an H.263
// stream (".263") and writes every output picture as raw I420 in output order.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mpeg4dec/internal/context.h"
#include "codecs/mpeg4dec/internal/streamfile.h"
#include "codecs/mpeg4dec/m4vdec.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

const char* typeName(uint32_t t) {
  static const char* kNames[] = {"I", "P", "B", "S", "N"};
  return t < 5 ? kNames[t] : "?";
}

}  // namespace

int main(int argc, char** argv) {
  bool info = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--info") == 0) info = true;
    else args.push_back(argv[i]);
  }
  // An output path is mandatory unless --info is given, so an input plus --info prints the summary
  // without writing pictures. Usage errors exit with 2, other failures with 1.
  if (args.empty() || (!info && args.size() < 2)) {
    std::fprintf(stderr, "usage: m4vdec [--info] IN [OUT.yuv]\n");
    return 2;
  }
  FILE* in = std::fopen(args[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "m4vdec: cannot open %s\n", args[0].c_str());
    return 1;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(in);
  const bool h263 = endsWith(args[0], ".263") || endsWith(args[0], ".h263");
  FILE* out = nullptr;
  if (args.size() >= 2) {
    out = std::fopen(args[1].c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "m4vdec: cannot create %s\n", args[1].c_str());
      return 1;
    }
  }
  M4VDecContext* ctx = M4VDecCreate();
  if (!ctx) return 1;
  M4VDecPicture* pic = nullptr;
  // The pointer is fetched once, before any frame is decoded, and write() reads through it after
  // each call, so it relies on the decoder updating that same picture structure in place.
  M4VDecGetParam(ctx, kM4VDecParamDirectOutput, &pic);
  auto write = [&] {
    if (!out || ctx->outputRepeated) return;
    // Odd sizes are rounded down so each chroma plane is exactly half the luma in both directions:
    // 177x145 is written as 176x144 luma and 88x72 chroma. Rows go out one at a time because the
    // stride may exceed the width.
    const uint32_t w = pic->width & ~1u, h = pic->height & ~1u;
    for (uint32_t y = 0; y < h; ++y) std::fwrite(pic->y + size_t{y} * pic->lumaStride, 1, w, out);
    for (uint32_t y = 0; y < h / 2; ++y) std::fwrite(pic->u + size_t{y} * pic->chromaStride, 1, w / 2, out);
    for (uint32_t y = 0; y < h / 2; ++y) std::fwrite(pic->v + size_t{y} * pic->chromaStride, 1, w / 2, out);
  };
  int errors = 0, decoded = 0;
  std::string types;
  for (auto [offset, length] : m4vdec::splitFrames(data.data(), data.size(), h263)) {
    M4VDecFrameIO io{};
    io.data = data.data() + offset;
    io.length = static_cast<uint32_t>(length);
    io.mode = h263 ? 0 : 1;
    int r = M4VDecDecodeFrame(ctx, &io);
    // kM4VDecNoIntraYet still counts as a decoded picture and is written. kM4VDecNoVop is neither
    // counted nor reported as an error.
    if (r == 0 || r == kM4VDecNoIntraYet) {
      ++decoded;
      types += typeName(ctx->state.codingType);
      write();
    } else if (r != kM4VDecNoVop) {
      ++errors;
      std::fprintf(stderr, "m4vdec: frame at byte %zu: error %d\n", offset, r);
      // These two codes end the loop. After other errors decoding goes on with the next frame, but
      // the exit status is still 1.
      if (r == kM4VDecBroken || r == kM4VDecAllocFailed) break;
    }
  }
  // A request with null data and length 0 drains the picture still held back for output order. It
  // does not raise the count that --info prints.
  M4VDecFrameIO flush{};
  flush.mode = h263 ? 0 : 1;
  if (decoded && M4VDecDecodeFrame(ctx, &flush) == 0) write();
  if (info) {
    uint32_t wh[2] = {};
    M4VDecGetParam(ctx, kM4VDecParamSize, wh);
    std::printf("size %ux%u\npictures %d\ntypes %s\n", wh[0], wh[1], decoded, types.c_str());
  }
  M4VDecDestroy(ctx);
  if (out) std::fclose(out);
  if (!decoded) {
    std::fprintf(stderr, "m4vdec: no picture decoded from %s\n", args[0].c_str());
    return 1;
  }
  return errors ? 1 : 0;
}
