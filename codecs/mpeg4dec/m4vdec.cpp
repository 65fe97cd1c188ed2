// Decoder interface: context, frame buffers, the choice of syntax, output delay and the
// copy-out of pictures.
#include "codecs/mpeg4dec/m4vdec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "codecs/mpeg4dec/internal/blocks.h"
#include "codecs/mpeg4dec/internal/context.h"
#include "codecs/mpeg4dec/internal/headers.h"
#include "codecs/mpeg4dec/internal/picture.h"
#include "codecs/mpeg4dec/internal/recon.h"
#include "platform/basics.h"

using namespace m4vdec;

namespace {

constexpr uint32_t kStateBroken = 200;

// Zeroed blocks from the platform allocator; null when memory runs out or the size overflows.
void* allocZeroed(size_t count, size_t size) {
  // Dividing first detects a product that would wrap round and yield a block that is too small;
  // the test of size avoids a division by zero.
  if (size && count > SIZE_MAX / size) return nullptr;
  void* p = MMemAlloc(nullptr, count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}
void release(void* p) { MMemFree(nullptr, p); }

// Blocks aligned to 64 bytes; the distance to the allocation is kept in the byte before.
uint8_t* allocAligned(size_t size) {
  uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(nullptr, size + 64));
  if (!raw) return nullptr;
  // The offset is 1 to 64, never 0, so there is room for the byte in front and the value fits in
  // it. An address 16 past a boundary gets 48, an aligned one gets 64.
  size_t offset = 64 - (reinterpret_cast<uintptr_t>(raw) & 63);
  uint8_t* p = raw + offset;
  p[-1] = static_cast<uint8_t>(offset);
  return p;
}
void freeAligned(uint8_t* p) {
  if (p) release(p - p[-1]);
}

// One luma plane and two quarter-size chroma planes with their borders. For 176 x 144 the stride
// is 208 and the padded height 176, so 36608 + 2 x (9152 + 32) = 54976 bytes.
size_t frameBytes(const M4VDecState& s) {
  return size_t{s.lumaStride} * s.paddedHeight + 2 * (size_t{s.lumaStride} * s.paddedHeight / 4 + 32);
}

// The plane pointers address the first visible sample, past a border of 16 luma or 8 chroma
// samples, so negative offsets within the border are valid. For a stride of 208, y lies 16 x 208 +
// 16 = 3344 bytes into the buffer.
Planes planesOf(const M4VDecState& s, uint8_t* base) {
  const size_t lumaSize = size_t{s.lumaStride} * s.paddedHeight;
  const size_t chromaSize = lumaSize / 4;
  const size_t cs = s.lumaStride / 2;
  Planes p;
  p.y = base + 16 * size_t{s.lumaStride} + 16;
  p.u = base + lumaSize + 8 * cs + 8;
  p.v = base + lumaSize + chromaSize + 8 * cs + 8;
  return p;
}

void freeBuffers(M4VDecState& s) {
  for (int i = 0; i < 3; ++i) {
    freeAligned(static_cast<uint8_t*>(s.frameMemory[i]));
    s.frameMemory[i] = nullptr;
  }
  release(s.predMemory);
  release(s.mbInfoMemory);
  release(s.colocatedInfo);
  release(s.packetTable);
  release(s.qpMaps);
  release(s.mbStamps);
  // The pointers are cleared because this also runs after a failed allocation and again when the
  // context is destroyed; a second pass must not free the same blocks. The current and reference
  // stamps are halves of this one block and are not released themselves.
  s.mbStamps = s.currentStamps = s.referenceStamps = nullptr;
  s.predMemory = s.mbInfoMemory = nullptr;
  s.colocatedInfo = nullptr;
  s.packetTable = nullptr;
  s.qpMap = s.qpMaps = nullptr;
  s.mbInfo = nullptr;
  s.rowPredictors = nullptr;
}

int allocateBuffers(M4VDecContext* ctx) {
  M4VDecState& s = ctx->state;
  s.mbWidth = (s.width + 15) / 16;
  s.mbHeight = (s.height + 15) / 16;
  s.mbCount = s.mbWidth * s.mbHeight;
  s.alignedWidth = s.mbWidth * 16;
  s.alignedHeight = s.mbHeight * 16;
  s.lumaStride = s.alignedWidth + 32;
  s.paddedHeight = s.alignedHeight + 32;
  if (s.mpeg4Mode) {
    // The smallest width, at least 1, that can number every macroblock: 99 macroblocks need 7
    // bits, since 64 < 99 <= 128.
    s.mbNumberBits = 1;
    while ((1u << s.mbNumberBits) < s.mbCount) ++s.mbNumberBits;
  } else {
    s.mbNumberBits = h263MbNumberBits(s.mbCount);
  }
  // Drops whatever was allocated so far and blocks further decoding, so no later call meets a
  // partial set of buffers.
  auto fail = [&] {
    freeBuffers(s);
    s.shape = kStateBroken;
    return kM4VDecAllocFailed;
  };
  s.predMemory = allocZeroed(s.mbWidth + 1, sizeof(PredRecord));
  if (!s.predMemory) return fail();
  // Shifted by one record so that index -1 is valid as the left neighbour of column 0.
  s.rowPredictors = static_cast<PredRecord*>(s.predMemory) + 1;
  for (int i = 0; i < 3; ++i) {
    s.frameMemory[i] = allocAligned(frameBytes(s));
    if (!s.frameMemory[i]) return fail();
    // The anchors are written by every picture; the third buffer only by B pictures and the
    // post-filter, so a stream with neither never touches its pages.
    if (i < 2) std::memset(s.frameMemory[i], 0, frameBytes(s));
  }
  s.thirdBufferCleared = 0;
  s.currentPlanes = planesOf(s, static_cast<uint8_t*>(s.frameMemory[0]));
  s.referencePlanes = planesOf(s, static_cast<uint8_t*>(s.frameMemory[1]));
  s.bPlanes = planesOf(s, static_cast<uint8_t*>(s.frameMemory[2]));
  // One row and one entry of guards lie before the first macroblock, so indices down to -(mbWidth
  // + 1) can be read without a test for the picture edge.
  const size_t guard = s.mbWidth + 1;
  s.mbInfoMemory = allocZeroed(guard + s.mbCount, sizeof(MbInfo));
  s.colocatedInfo = static_cast<MbInfo*>(allocZeroed(s.mbCount, sizeof(MbInfo)));
  s.packetTable = static_cast<PacketEntry*>(allocZeroed(s.mbCount + 1, sizeof(PacketEntry)));
  s.mbStamps = static_cast<uint32_t*>(allocZeroed(size_t{2} * s.mbCount, sizeof(uint32_t)));
  if (!s.mbInfoMemory || !s.colocatedInfo || !s.packetTable || !s.mbStamps) return fail();
  s.currentStamps = s.mbStamps;
  s.referenceStamps = s.mbStamps + s.mbCount;
  freshenStamps(s, s.currentStamps);
  freshenStamps(s, s.referenceStamps);
  MbInfo* info = static_cast<MbInfo*>(s.mbInfoMemory);
  for (size_t i = 0; i < guard; ++i) info[i].mbType = kMbGuard;
  s.mbInfo = info + guard;
  installKernels(s);
  // Both tables are indexed by a sample difference plus 255: the first flags differences of -1 to
  // 1, the second gives the magnitude. They are built only here, so the filter has to be enabled
  // before the first allocation.
  if (s.qpMapEnabled) {
    for (int d = -255; d <= 255; ++d) {
      s.postFilterTables[0][d + 255] = std::abs(d) < 2 ? 1 : 0;
      s.postFilterTables[1][d + 255] = static_cast<uint8_t>(std::abs(d));
    }
  }
  return 0;
}

void fillBlack(M4VDecState& s, const Planes& p) {
  if (p.y == s.currentPlanes.y) freshenStamps(s, s.currentStamps);
  for (uint32_t y = 0; y < s.alignedHeight; ++y) std::memset(p.y + size_t{y} * s.lumaStride, 0, s.alignedWidth);
  for (uint32_t y = 0; y < s.alignedHeight / 2; ++y) {
    // 128 is the neutral chroma value; with luma 0 it gives black.
    std::memset(p.u + size_t{y} * (s.lumaStride / 2), 128, s.alignedWidth / 2);
    std::memset(p.v + size_t{y} * (s.lumaStride / 2), 128, s.alignedWidth / 2);
  }
}

// Clears the third buffer the first time it is wanted: it then reads as the anchors do before
// anything is written to them.
void clearThirdBuffer(M4VDecState& s) {
  if (s.thirdBufferCleared) return;
  std::memset(s.frameMemory[2], 0, frameBytes(s));
  s.thirdBufferCleared = 1;
}

// Recovers which physical buffer a set of planes belongs to, as the anchor roles swap while the
// serial numbers and quantiser maps stay with the buffer.
int bufferIndex(const M4VDecState& s, const Planes& p) {
  for (int i = 0; i < 3; ++i)
    if (planesOf(s, static_cast<uint8_t*>(s.frameMemory[i])).y == p.y) return i;
  return 0;
}

// Hands out `p`: post-filter, then describe or copy.
int handOut(M4VDecContext* ctx, M4VDecFrameIO* io, const Planes& p) {
  M4VDecState& s = ctx->state;
  const uint32_t pictureSize = s.width * s.height * 3 / 2;
  const uint32_t serial = ctx->serial[bufferIndex(s, p)];
  // The same buffer with the same serial means that nothing was decoded into it since the last
  // output. The address alone would not tell, because buffers are reused.
  ctx->outputRepeated = ctx->lastOutputY == p.y && ctx->lastOutputSerial == serial;
  ctx->lastOutputY = p.y;
  ctx->lastOutputSerial = serial;
  Planes out = p;
  if (s.qpMapEnabled && s.qpMaps) {
    // Filter a copy: the plane handed out may still serve as a reference.
    Planes scratch = planesOf(s, static_cast<uint8_t*>(s.frameMemory[2]));
    // A B picture already lies in the third buffer and is not a reference, so it is filtered in
    // place.
    if (scratch.y != p.y) {
      clearThirdBuffer(s);
      for (uint32_t y = 0; y < s.alignedHeight; ++y)
        std::memcpy(scratch.y + size_t{y} * s.lumaStride, p.y + size_t{y} * s.lumaStride, s.alignedWidth);
      for (uint32_t y = 0; y < s.alignedHeight / 2; ++y) {
        std::memcpy(scratch.u + size_t{y} * (s.lumaStride / 2), p.u + size_t{y} * (s.lumaStride / 2), s.alignedWidth / 2);
        std::memcpy(scratch.v + size_t{y} * (s.lumaStride / 2), p.v + size_t{y} * (s.lumaStride / 2), s.alignedWidth / 2);
      }
      out = scratch;
    }
    // The strengths are those of the picture handed out, not of the one just decoded.
    const uint32_t* map = s.qpMaps + size_t{s.mbCount} * bufferIndex(s, p);
    deblockPlane(s.postFilterTables, out.y, map, static_cast<int>(s.width), static_cast<int>(s.height),
                 static_cast<int>(s.lumaStride));
  }
  s.outputPlanes = nullptr;
  if (!ctx->directOutput && !io->output) {
    io->outputSize = 0;
    return 0;
  }
  if (ctx->directOutput) {
    M4VDecPicture& pic = ctx->outputPicture;
    // Direct output hands over pointers into the decoder's own buffers, with their stride. The
    // caller must use them before a later call decodes or filters into the same buffer.
    pic = M4VDecPicture{};
    pic.size = pictureSize;
    pic.lumaStride = s.lumaStride;
    pic.chromaStride = s.lumaStride / 2;
    pic.width = s.width;
    pic.height = s.height;
    pic.kind = 2;
    pic.y = out.y;
    pic.u = out.u;
    pic.v = out.v;
    io->outputSize = pictureSize;
    return 0;
  }
  // Odd sizes are cut to even ones because chroma is halved: 175 x 143 is copied as 174 x 142 luma
  // followed by two 87 x 71 chroma planes, without gaps between lines.
  const uint32_t w = s.width & ~1u, h = s.height & ~1u;
  uint8_t* dst = io->output;
  for (uint32_t y = 0; y < h; ++y, dst += w) std::memcpy(dst, out.y + size_t{y} * s.lumaStride, w);
  for (uint32_t y = 0; y < h / 2; ++y, dst += w / 2) std::memcpy(dst, out.u + size_t{y} * (s.lumaStride / 2), w / 2);
  for (uint32_t y = 0; y < h / 2; ++y, dst += w / 2) std::memcpy(dst, out.v + size_t{y} * (s.lumaStride / 2), w / 2);
  io->outputSize = pictureSize;
  return 0;
}

// Repeats the edges into the 16 and 8 sample borders that planesOf leaves, so that motion vectors
// may reach outside the picture. It must run before the picture is used as a reference.
void padAnchor(M4VDecState& s, const Planes& p) {
  extendBorders(p.y, static_cast<int>(s.alignedWidth), static_cast<int>(s.alignedHeight),
                static_cast<int>(s.lumaStride), 16);
  extendBorders(p.u, static_cast<int>(s.alignedWidth / 2), static_cast<int>(s.alignedHeight / 2),
                static_cast<int>(s.lumaStride / 2), 8);
  extendBorders(p.v, static_cast<int>(s.alignedWidth / 2), static_cast<int>(s.alignedHeight / 2),
                static_cast<int>(s.lumaStride / 2), 8);
}

}  // namespace

M4VDecContext* M4VDecCreate() {
  M4VDecContext* ctx = new (std::nothrow) M4VDecContext();
  if (!ctx) return nullptr;
  // The 8 extra bytes leave room to round the start up to a multiple of 8. The original pointer is
  // kept because that is the one to release.
  ctx->state.coefMemory = allocZeroed(64 * sizeof(int16_t) + 8, 1);
  if (!ctx->state.coefMemory) {
    delete ctx;
    return nullptr;
  }
  uintptr_t a = (reinterpret_cast<uintptr_t>(ctx->state.coefMemory) + 7) & ~uintptr_t{7};
  ctx->state.coefficientBlock = reinterpret_cast<int16_t*>(a);
  return ctx;
}

int32_t M4VDecDestroy(M4VDecContext* ctx) {
  if (!ctx) return 0;
  freeBuffers(ctx->state);
  release(ctx->state.coefMemory);
  delete ctx;
  return 0;
}

int32_t M4VDecSetParam(M4VDecContext* ctx, uint32_t id, const uint32_t* value) {
  if (!ctx) return 0;
  // Reset is the one parameter that takes no value, so a null pointer is accepted for it.
  if (id != kM4VDecParamReset && !value) return kM4VDecBadArgument;
  switch (id) {
    case kM4VDecParamIgnored:
      return 0;
    case kM4VDecParamQpMap:
      // Ignored once the buffers exist, because the filter tables are filled during allocation.
      if (!ctx->state.initialised) ctx->state.qpMapEnabled = *value ? 1 : 0;
      return 0;
    case kM4VDecParamReset:
      ctx->state.headersKnown = 1;
      // Restarts the output delay and makes B pictures wait for a new intra picture, while the
      // buffers and their contents stay.
      ctx->state.frameCount = 0;
      ctx->state.haveIntra = 0;
      return 0;
    default:
      return kM4VDecUnknownParam;
  }
}

int32_t M4VDecGetParam(M4VDecContext* ctx, uint32_t id, void* out) {
  if (!ctx) return 0;
  if (!out) return kM4VDecBadArgument;
  if (id == kM4VDecParamSize) {
    uint32_t* wh = static_cast<uint32_t*>(out);
    wh[0] = ctx->state.width;
    wh[1] = ctx->state.height;
    return 0;
  }
  if (id == kM4VDecParamDirectOutput) {
    // Asking for the picture descriptor also switches the decoder to direct output; from then on
    // no frame is copied to the caller's buffer.
    ctx->directOutput = 1;
    *static_cast<M4VDecPicture**>(out) = &ctx->outputPicture;
    return 0;
  }
  return kM4VDecUnknownParam;
}

// The io fields work both ways: length goes in as the bytes available and comes back as the bytes
// consumed, outputSize goes in as the room in the output buffer and comes back as the picture
// size. A null data pointer asks for the last anchor.
int32_t M4VDecDecodeFrame(M4VDecContext* ctx, M4VDecFrameIO* io) {
  if (!ctx) return 0;
  if (!io) return kM4VDecBadArgument;
  M4VDecState& s = ctx->state;
  if (s.shape == kStateBroken) return kM4VDecBroken;

  if (!io->data) {  // flush: the last anchor
    if (s.frameCount == 0 || !s.initialised) return kM4VDecBadArgument;
    handOut(ctx, io, s.currentPlanes);
    ++s.frameCount;
    return 0;
  }

  bitsInit(s.bits, io->data, io->length);
  byteAlign(s.bits);
  // The syntax is settled only before any header has been seen. A stream announced as MPEG-4 that
  // begins with the 22-bit H.263 picture start code is switched to the short header syntax.
  if (!s.initialised && s.frameCount == 0 && !s.volSeen && !s.shortHeaderDetected) {
    s.mpeg4Mode = static_cast<uint16_t>(io->mode & 0xFFFF) == 1 ? 1 : 0;
    if (s.mpeg4Mode && showBits(s.bits, 22) == 0x20) {
      s.mpeg4Mode = 0;
      s.shortHeaderDetected = 1;
    }
  }
  int result;
  if (s.mpeg4Mode) {
    s.readPacketHeader = readVideoPacketHeader;
    result = parseMpeg4Headers(s);
  } else {
    s.readPacketHeader = readSliceHeader;
    result = parseH263PictureHeader(s);
  }
  if (result != 0) {
    // The bytes consumed are reported on a header failure too, so the caller knows how far parsing
    // got.
    io->length = bytesConsumed(s.bits);
    return result;
  }
  const uint32_t pictureSize = s.width * s.height * 3 / 2;
  // Kept before the field is overwritten with the needed size. A caller whose buffer is too small
  // thus learns the size, for instance 38016 bytes for 176 x 144.
  const uint32_t callerSize = io->outputSize;
  io->outputSize = pictureSize;
  if (!s.initialised) {
    int a = allocateBuffers(ctx);
    if (a) return a;
    s.initialised = 1;
  }
  if (io->output && !ctx->directOutput && callerSize < pictureSize) return kM4VDecOutputTooSmall;
  if (s.qpMapEnabled && !s.qpMaps) {
    // One map per frame buffer, so a delayed anchor is filtered with its own quantisers. If memory
    // runs out, only the filter is turned off and decoding goes on.
    s.qpMaps = static_cast<uint32_t*>(allocZeroed(size_t{3} * s.mbCount, sizeof(uint32_t)));
    if (!s.qpMaps) s.qpMapEnabled = 0;
  }
  // Above the largest quantiser, 31, so intra blocks always read the DC with its separate code.
  if (!s.mpeg4Mode) s.intraDcVlcThreshold = 32;

  io->keyFrame = 0;
  s.outputIsB = 0;
  // The new picture takes the buffer of the older anchor, and the latest anchor becomes the
  // reference without a copy. The stamps must move with their planes.
  auto swapAnchors = [&] {
    std::swap(s.currentPlanes, s.referencePlanes);
    std::swap(s.currentStamps, s.referenceStamps);
  };
  auto selectQpMap = [&](const Planes& target) {
    if (s.qpMaps) s.qpMap = s.qpMaps + size_t{s.mbCount} * bufferIndex(s, target);
  };
  switch (s.codingType) {
    case kCodingI:
      s.haveIntra = 1;
      swapAnchors();
      freshenStamps(s, s.currentStamps);
      selectQpMap(s.currentPlanes);
      result = decodeIntraPicture(s);
      io->keyFrame = 1;
      break;
    case kCodingP:
      swapAnchors();
      selectQpMap(s.currentPlanes);
      result = decodeInterPicture(s);
      break;
    case kCodingB:
      if (!s.mpeg4Mode) return kM4VDecBadVop;
      // B pictures need both anchors, and they leave the anchor roles as they are.
      if (!s.haveReference || !s.haveIntra) {
        result = kM4VDecNoIntraYet;
        break;
      }
      selectQpMap(s.bPlanes);
      clearThirdBuffer(s);
      result = decodeBPicture(s);
      break;
    case kCodingNotCoded:
      result = 0;
      break;
    default:
      return kM4VDecBadVop;
  }
  if (result == kM4VDecNoIntraYet) {
    if (s.codingType != kCodingB) {
      // Undoes the swap so that the previous anchor is shown again; without any earlier picture a
      // black one is shown. This path still outputs and counts a frame, although it returns an
      // error code.
      if (s.haveReference) swapAnchors();
      else fillBlack(s, s.currentPlanes);
    } else if (!s.haveReference) {
      fillBlack(s, s.currentPlanes);
    }
    io->length = bytesConsumed(s.bits);
    handOut(ctx, io, s.currentPlanes);
    ++s.frameCount;
    return kM4VDecNoIntraYet;
  }
  if (result != 0) {
    // The last good anchor becomes current again. Nothing is handed out and the frame count stays,
    // so the output order is not shifted.
    if (s.codingType == kCodingI || s.codingType == kCodingP) swapAnchors();
    return result;
  }
  ++ctx->decodeSerial;
  if (s.codingType == kCodingI || s.codingType == kCodingP) {
    // Always: a damaged H.263 stream may point outside the picture even without UMV.
    padAnchor(s, s.currentPlanes);
    std::memcpy(s.colocatedInfo, s.mbInfo, sizeof(MbInfo) * s.mbCount);
    ctx->serial[bufferIndex(s, s.currentPlanes)] = ctx->decodeSerial;
  } else if (s.codingType == kCodingB) {
    ctx->serial[2] = ctx->decodeSerial;
  }
  s.haveIntra = 1;
  s.haveReference = 1;
  io->length = bytesConsumed(s.bits);
  // For the decoding order I0 P1 B2 P3 the calls hand out I0, I0, B2 and P1, and the flush gives
  // P3. The second I0 is the repeat caused by the one-picture delay. A frame that is not coded
  // shows the current anchor.
  const Planes* out = &s.currentPlanes;
  if (s.codingType == kCodingB) {
    if (s.frameCount < 2) {
      // Offsets the increment below, so an early B picture does not advance the count from 1 to 2;
      // the current anchor is handed out in its place.
      if (s.frameCount) --s.frameCount;
    } else {
      out = &s.bPlanes;
      s.outputIsB = 1;
    }
  } else if (s.frameCount != 0 && s.codingType != kCodingNotCoded) {
    out = &s.referencePlanes;
  }
  handOut(ctx, io, *out);
  ++s.frameCount;
  return 0;
}
