// Bitplanes of the picture layer: one flag a macroblock, in seven coding modes.
#include <cstring>

#include "codecs/wmvcommon/code_tables.h"
#include "codecs/wmvdec/internal/stages.h"
#include "codecs/wmvdec/internal/tables.h"

namespace wmvdec {
namespace {

const char* const kPlaneNames[3] = {"SKIPMB", "MVTYPEMB", "DIRECTMB"};

// Lines of `length` flags: a 0 bit leaves the line clear, a 1 bit is followed by its flags.
void ReadSkipLines(BitReader& r, uint8_t* plane, int w, int lines, int length, bool columns,
                   int x0, int y0) {
  for (int line = 0; line < lines; ++line) {
    const bool any = r.GetBit();
    for (int i = 0; i < length; ++i) {
      const int x = columns ? x0 + line : x0 + i, y = columns ? y0 + i : y0 + line;
      plane[y * w + x] = any ? uint8_t(r.GetBit()) : 0;
    }
  }
}

}  // namespace

int32_t ReadBitplane(WMVDecContext* ctx, int which) {
  const DecoderTables& t = Tables();
  BitReader& r = ctx->reader;
  const int w = ctx->mbWide, h = ctx->mbHigh;
  const size_t n = size_t(w) * size_t(h);
  uint8_t* plane = ctx->planes[which];
  const int invert = int(r.GetBit());
  const int mode = t.imode.Read(r);
  if (mode < 0) return kWMVDecNotReady;
  std::memset(plane, 0, n);
  switch (mode) {
    case wmv::kImodeRaw:
      break;
    case wmv::kImodeRowskip:
      ReadSkipLines(r, plane, w, h, w, false, 0, 0);
      break;
    case wmv::kImodeColskip:
      ReadSkipLines(r, plane, w, w, h, true, 0, 0);
      break;
    case wmv::kImodeNorm2:
    case wmv::kImodeDiff2: {
      size_t i = 0;
      if (n & 1) plane[i++] = uint8_t(r.GetBit());
      for (; i < n; i += 2) {
        const int pair = t.norm2.Read(r);
        plane[i] = uint8_t(pair >> 1);
        plane[i + 1] = uint8_t(pair & 1);
      }
      break;
    }
    default: {  // Norm-6 and Diff-6
      const bool tall = h % 3 == 0 && w % 3 != 0;
      const int tileW = tall ? 2 : 3, tileH = tall ? 3 : 2;
      const int x0 = tall ? w % 2 : w % 3, y0 = tall ? 0 : h % 2;
      for (int ty = y0; ty + tileH <= h; ty += tileH)
        for (int tx = x0; tx + tileW <= w; tx += tileW) {
          const int value = t.norm6.Read(r);
          if (value < 0) return kWMVDecNotReady;
          int bit = 0;
          for (int y = 0; y < tileH; ++y)
            for (int x = 0; x < tileW; ++x) plane[(ty + y) * w + tx + x] = (value >> bit++) & 1;
        }
      ReadSkipLines(r, plane, w, x0, h, true, 0, 0);
      if (y0) ReadSkipLines(r, plane, w, 1, w - x0, false, x0, 0);
      break;
    }
  }
  if (mode == wmv::kImodeDiff2 || mode == wmv::kImodeDiff6) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* b = plane + y * w + x;
        int predictor;
        if (x == 0 && y == 0)
          predictor = invert;
        else if (y == 0)
          predictor = b[-1];
        else if (x == 0)
          predictor = b[-w];
        else
          predictor = b[-1] == b[-w] ? b[-1] : invert;
        *b ^= uint8_t(predictor);
      }
  } else if (invert) {
    for (size_t i = 0; i < n; ++i) plane[i] ^= 1;
  }
  ctx->planeInfo[which] = Bitplane{mode, invert};
  if (ctx->trace) {
    ctx->trace->emplace_back(std::string("INVERT.") + kPlaneNames[which], std::to_string(invert));
    ctx->trace->emplace_back(std::string("IMODE.") + kPlaneNames[which], std::to_string(mode));
  }
  return kWMVDecOk;
}

}  // namespace wmvdec
