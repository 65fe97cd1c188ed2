// The converter's interface: opening a (target, clip) pair and deciding how the clip's
// samples reach the output, converting samples, the normalised configuration and the
// resilience report.
#include <cstring>

#include "platform/basics.h"

#include "codecs/m4vconv/internal/engine.h"

using namespace m4vconv;

namespace {

// A configuration as the compatibility check sees it.
struct Config {
  uint32_t kind;
  bool parsed;    // read in full, and of a kind the converter can carry
  VolInfo vol;    // MPEG-4
  H263Picture h263;  // H.263
  uint32_t width, height;
};

void ReadConfig(BitReader& r, uint32_t kind, Config* c) {
  c->kind = kind;
  r.ByteAlign();
  if (kind == kConvKindMpeg4) {
    c->parsed = FindVol(r) && ParseVolHeader(r, &c->vol, 0, 0) == kHeaderOk && c->vol.shape == 0;
    c->width = c->vol.width;
    c->height = c->vol.height;
  } else {
    c->parsed = ParseH263PictureAt(r, &c->h263) == kConvOk;
    c->width = c->h263.width;
    c->height = c->h263.height;
  }
}

bool SameMatrices(const VolInfo& a, const VolInfo& b) {
  return std::memcmp(a.intraMatrix, b.intraMatrix, sizeof(a.intraMatrix)) == 0 &&
         std::memcmp(a.interMatrix, b.interMatrix, sizeof(a.interMatrix)) == 0;
}

// The output VOPs of a converted H.263 clip are plain simple-profile VOPs with video
// packets: the target must declare nothing else.
bool TakesPlainVops(const VolInfo& v) {
  return !v.interlaced && !v.quarterSample && !v.dataPartitioned && !v.reversibleVlc && !v.quantType &&
         v.quantPrecision == 5 && v.bitsPerPixel == 8 && v.resyncMarkers;
}

// Modes 1 copy, 2 convert, 0 and 3 re-encode; the first rule that matches decides.
// Besides the size and tool rules, a pair is re-encoded whenever a copied or converted
// picture would decode to something else under the target's configuration: unreadable
// configurations, other quantisation, resync markers the target disables, H.263 modes with
// no MPEG-4 counterpart, and interlaced clips that would need their VOP headers rewritten.
uint32_t DecideMode(const Config& target, const Config& clip, ConvEngine* e) {
  if (!target.parsed || !clip.parsed) return kConvModeDiffers;
  if (target.kind == kConvKindH263) {
    if (clip.kind == kConvKindMpeg4) return kConvModeUnknown;
    return target.width == clip.width && target.height == clip.height ? kConvModeCopy : kConvModeDiffers;
  }
  const VolInfo& t = target.vol;
  if (clip.kind == kConvKindH263) {
    const H263Picture& h = clip.h263;
    if (t.width != clip.width || t.height != clip.height) return kConvModeDiffers;
    if (h.advancedIntra || h.deblocking || h.modifiedQuant || h.advancedPrediction || h.independentSegments)
      return kConvModeDiffers;
    if (h.sliceStructured && h.sliceSubmodes) return kConvModeDiffers;  // slices out of order
    if (!TakesPlainVops(t)) return kConvModeDiffers;
    e->outTimeResolution = t.timeResolution;
    e->outTimeBits = t.timeIncrementBits;
    return kConvModeConvert;
  }
  const VolInfo& c = clip.vol;
  if (t.interlaced != c.interlaced) return kConvModeUnknown;
  if (t.quarterSample != c.quarterSample) return kConvModeUnknown;
  if (t.dataPartitioned && !c.dataPartitioned) return kConvModeUnknown;
  if (t.reversibleVlc != c.reversibleVlc) return kConvModeUnknown;
  if (t.width != c.width || t.height != c.height) return kConvModeDiffers;
  if (t.quantType != c.quantType || t.quantPrecision != c.quantPrecision || t.bitsPerPixel != c.bitsPerPixel)
    return kConvModeDiffers;
  if (c.quantType && !SameMatrices(t, c)) return kConvModeDiffers;
  if (c.resyncMarkers && !t.resyncMarkers) return kConvModeDiffers;
  const bool repartition = c.dataPartitioned && !t.dataPartitioned;
  const bool retime = t.timeIncrementBits != c.timeIncrementBits;
  if (!repartition && !retime) return kConvModeCopy;
  if (c.interlaced) return kConvModeDiffers;
  e->outTimeResolution = t.timeResolution;
  e->outTimeBits = t.timeIncrementBits;
  e->retimeOnly = !repartition;
  return kConvModeConvert;
}

}  // namespace

ConvResult StreamConvOpen(StreamConvRequest* request, StreamConvPair** handle) {
  if (!request || !handle) return kConvBadArgument;
  *handle = nullptr;
  request->mode = kConvModeDiffers;
  StreamConvPair* pair = static_cast<StreamConvPair*>(MMemAlloc(nullptr, sizeof(StreamConvPair)));
  if (!pair) return kConvNoMemory;
  MMemSet(pair, 0, sizeof(StreamConvPair));
  pair->engine = ConvEngineCreate();
  if (!pair->engine) {
    MMemFree(nullptr, pair);
    return kConvNoMemory;
  }
  ConvEngine* e = pair->engine;
  const uint32_t targetSize = request->target ? request->targetSize : 0;
  const uint32_t clipSize = request->clip ? request->clipSize : 0;
  pair->targetReader.Init(request->target, targetSize);
  pair->clipReader.Init(request->clip, clipSize);
  pair->targetKind = ClassifyStream(request->target, targetSize);
  pair->clipKind = ClassifyStream(request->clip, clipSize);

  Config target{}, clip{};
  ReadConfig(pair->targetReader, pair->targetKind, &target);
  ReadConfig(pair->clipReader, pair->clipKind, &clip);
  pair->targetVol = target.vol;
  pair->clipVol = clip.vol;
  if (clip.kind == kConvKindMpeg4) {
    if (clip.parsed) {
      e->vol = clip.vol;
      SetPictureGroup(e, clip.width, clip.height);
    }
    e->inputMpeg4 = 1;
  } else {
    if (clip.parsed) {
      e->h263 = clip.h263;
      SetPictureGroup(e, clip.width, clip.height);
    }
    e->inputMpeg4 = 0;
  }
  request->mode = DecideMode(target, clip, e);
  *handle = pair;
  return kConvOk;
}

ConvResult StreamConvConvert(StreamConvPair* handle, const uint8_t* sample, uint32_t size,
                             StreamConvOutput* output) {
  return StreamConvSample(handle, sample, size, output);
}

ConvResult StreamConvFollow(StreamConvPair* handle, const uint8_t* sample, uint32_t size) {
  return StreamConvFollowSample(handle, sample, size);
}

ConvResult StreamConvClose(StreamConvPair* handle) {
  if (!handle) return kConvOk;
  ConvEngineDestroy(handle->engine);
  MMemFree(nullptr, handle);
  return kConvOk;
}

ConvResult StreamConvMakeConfig(uint32_t kind, const uint8_t* input, uint32_t size, uint8_t* output,
                                uint32_t* outSize) {
  if (!output) return kConvBadArgument;
  uint32_t width = 0, height = 0, resolution = 1000;
  BitReader r;
  r.Init(input, input ? size : 0);
  if (kind == 0) {
    H263Picture picture{};
    if (ParseH263PictureAt(r, &picture) == kConvOk) {
      width = picture.width;
      height = picture.height;
    }
  } else if (kind == 1 && FindVol(r)) {
    VolInfo vol;
    ParseVolHeader(r, &vol, 0, 0);
    // Whatever follows the size does not matter here.
    if (vol.sizeRead) {
      width = vol.width;
      height = vol.height;
      resolution = vol.timeResolution;
    }
  }
  return WriteVolHeader(width, height, resolution, output, outSize);
}

ConvResult StreamConvGetResilience(const uint8_t* config, uint32_t size, uint32_t flags[3]) {
  if (!flags) return kConvBadArgument;
  flags[0] = flags[1] = flags[2] = 0;
  BitReader r;
  r.Init(config, config ? size : 0);
  if (!FindVol(r)) return kConvOk;
  VolInfo vol;
  ParseVolHeader(r, &vol, 0, 0);
  flags[0] = vol.resyncMarkers;
  flags[1] = vol.dataPartitioned;
  flags[2] = vol.reversibleVlc;
  return kConvOk;
}

uint32_t StreamConvGetTimeResolution(const uint8_t* config, uint32_t size, uint32_t* resolution) {
  if (!resolution) return kConvBadArgument;
  BitReader r;
  r.Init(config, config ? size : 0);
  if (!FindVol(r)) return 0;
  VolInfo vol;
  ParseVolHeader(r, &vol, 0, 0);
  if (!vol.sizeRead || !vol.timeResolution) return 0;
  *resolution = vol.timeResolution;
  return 1;
}

ConvResult StreamConvGetInfo(const StreamConvPair* handle, StreamConvPairInfo* info) {
  if (!handle || !info) return kConvBadArgument;
  info->targetKind = handle->targetKind;
  info->clipKind = handle->clipKind;
  info->width = handle->engine->width;
  info->height = handle->engine->height;
  info->retimeOnly = handle->engine->retimeOnly;
  info->outputFull = handle->engine->outputFull;
  return kConvOk;
}
