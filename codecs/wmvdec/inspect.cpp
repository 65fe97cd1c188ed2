#include "codecs/wmvdec/internal/inspect.h"

#include <cstring>

#include "codecs/wmvdec/internal/stages.h"

namespace wmvdec {

std::string SequenceFieldsLine(const WMVDecContext* ctx) {
  const SequenceFields& s = ctx->seq;
  const std::pair<const char*, int> fields[] = {
      {"PROFILE", s.profile},     {"LOOPFILTER", s.loopFilter},   {"MULTIRES", s.multires},
      {"FASTUVMC", s.fastUvMc},   {"EXTENDED_MV", s.extendedMv},  {"DQUANT", s.dquant},
      {"VSTRANSFORM", s.vsTransform}, {"OVERLAP", s.overlap},     {"SYNCMARKER", s.syncMarker},
      {"RANGERED", s.rangeRed},   {"MAXBFRAMES", s.maxBFrames},   {"QUANTIZER", s.quantizer},
      {"FINTERPFLAG", s.finterpFlag},
  };
  std::string line;
  for (const auto& [name, value] : fields) {
    if (!line.empty()) line += ' ';
    line += std::string(name) + "=" + std::to_string(value);
  }
  return line;
}

int PictureType(const WMVDecContext* ctx) {
  return ctx->pic.type;
}

int32_t ReadHeaderOnly(WMVDecContext* ctx, const uint8_t* data, uint32_t length,
                       std::string* line) {
  if (!ctx->ready) return kWMVDecNotReady;
  std::vector<std::pair<std::string, std::string>> elements;
  ctx->trace = &elements;
  ctx->reader.Init(data, length);
  ctx->inputLength = length;
  const int32_t rc = ReadPictureHeader(ctx);
  ctx->trace = nullptr;
  line->clear();
  for (const auto& [name, value] : elements) {
    if (!line->empty()) *line += ' ';
    *line += name + "=" + value;
  }
  return rc == kWMVDecOk && InputExhausted(ctx) ? kWMVDecBitstream : rc;
}

}  // namespace wmvdec
