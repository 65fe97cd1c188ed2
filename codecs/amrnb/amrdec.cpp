// Storage-format frame parsing, decoder homing and the buffer loop.
#include "codecs/amrnb/amrdec.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

#include "codecs/amrnb/internal/core.h"
#include "codecs/amrnb/internal/tables.h"

using namespace amrnb;

const int16_t kAMRFrameBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, 0, 0, 0, 0, 0, 0, 0};
// Reverses the three bits, since the first one received is the lowest bit of the mode: 1 (001)
// becomes 4 (100) and 3 (011) becomes 6 (110).
const int8_t kAMRSidModeMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct AMRSpeechDecoder {
  DecoderState* dec;
  PostFilterState* post;
  PostProcessState* hp;
};

// resetFlagOld is 1 when the last frame was a homing frame, and also in a new decoder.
// prevFrameType and prevMode hold the values AMRDecDecodeFrame settled on, not the raw ones of the
// frame, and later lost frames fall back on them.
struct AMRDecoder {
  int32_t resetFlagOld;
  int32_t prevFrameType;
  int32_t prevMode;
  AMRSpeechDecoder* core;
};

namespace {

constexpr int kSidParamBits = 35;
constexpr int kPcmBytes = kFrame * 2;
constexpr int16_t kHomingOutput = 0x0008;
// Parameters up to the end of the first subframe, per mode: 4.75 kbit/s has 3 for the spectrum, 1
// lag, 2 for the pulses and 1 gain, so 7.
constexpr int kHomingFirstSubframe[8] = {7, 7, 7, 7, 7, 8, 12, 18};

// For each stored bit of a frame type: the parameter it belongs to and its
// weight inside that parameter.
struct BitTarget {
  uint8_t param;
  uint16_t weight;
};

// Works out once, for every frame type with a payload, where each stored bit goes, so that
// unpacking only has to add weights. A 3-bit parameter contributes the weights 4, 2 and 1 in that
// order.
struct BitOrder {
  std::array<std::array<BitTarget, 244>, 9> bits{};
  BitOrder() {
    for (int ft = 0; ft <= 8; ft++) {
      // Parameter-order position -> (parameter, weight), most significant first.
      std::array<BitTarget, 244> serial{};
      int pos = 0;
      for (int p = 0; p < kParamCount[ft]; p++) {
        for (int b = kParamBits[ft][p] - 1; b >= 0; b--)
          serial[pos++] = {static_cast<uint8_t>(p), static_cast<uint16_t>(1u << b)};
      }
      const int n = ft == 8 ? kSidParamBits : kFrameBitCount[ft];
      for (int i = 0; i < n; i++) bits[ft][i] = serial[kBitSort[ft][i]];
    }
  }
};

// Built on first use, so that a program that decodes no speech does not build it as it starts.
const BitOrder& AmrBitOrder() {
  static const BitOrder order;
  return order;
}

int BitAt(const uint8_t* payload, int i) { return (payload[i >> 3] >> (7 - (i & 7))) & 1; }

bool MatchesHoming(const int16_t* params, int mode, int count) {
  const int16_t* h = kHomingFrame[mode];
  for (int i = 0; i < count; i++)
    if (params[i] != h[i]) return false;
  return true;
}

}  // namespace

int AMRDecFrameSize(uint8_t header) {
  const int ft = (header >> 3) & 0x0f;
  // Rounds the bits up to octets and adds the header: 95 bits take 12 octets, so type 0 occupies
  // 13. Types 9 to 15 are the header alone.
  return 1 + (kAMRFrameBits[ft] + 7) / 8;
}

int AMRDecUnpackFrame(const uint8_t* frame, int16_t* params, int* rxType, int* sidMode,
                      int* quality) {
  // Bits are added into the parameters below, so all must start at zero; types without a payload
  // leave them so.
  std::fill(params, params + kMaxParams, 0);
  const int ft = (frame[0] >> 3) & 0x0f;
  *quality = (frame[0] >> 2) & 1;
  *sidMode = 0;
  if (ft >= 9) {
    *rxType = ft == 15 ? kRxNoData : kRxSpeechBad;
    return ft;
  }
  const uint8_t* payload = frame + 1;
  const BitTarget* order = AmrBitOrder().bits[ft].data();
  const int n = ft == 8 ? kSidParamBits : kFrameBitCount[ft];
  for (int i = 0; i < n; i++)
    if (BitAt(payload, i)) params[order[i].param] = static_cast<int16_t>(params[order[i].param] + order[i].weight);
  if (ft < 8) {
    *rxType = *quality ? kRxSpeechGood : kRxSpeechBad;
  } else {
    // The 35 parameter bits are followed by one bit that tells an update from a first SID, then by
    // three mode bits, which makes the 39 of the size table.
    const int sti = BitAt(payload, kSidParamBits);
    const int mi = (BitAt(payload, 36) << 2) | (BitAt(payload, 37) << 1) | BitAt(payload, 38);
    *sidMode = kAMRSidModeMap[mi];
    *rxType = !*quality ? kRxSidBad : (sti ? kRxSidUpdate : kRxSidFirst);
  }
  return ft;
}

AMRSpeechDecoder* AMRSpeechDecoderCreate() {
  auto* st = static_cast<AMRSpeechDecoder*>(std::calloc(1, sizeof(AMRSpeechDecoder)));
  if (!st) return nullptr;
  st->dec = static_cast<DecoderState*>(std::calloc(1, sizeof(DecoderState)));
  st->post = static_cast<PostFilterState*>(std::calloc(1, sizeof(PostFilterState)));
  st->hp = static_cast<PostProcessState*>(std::calloc(1, sizeof(PostProcessState)));
  // calloc left the pointers null, so a partly built decoder can go through the ordinary free
  // function.
  if (!st->dec || !st->post || !st->hp) {
    AMRSpeechDecoderFree(st);
    return nullptr;
  }
  AMRSpeechDecoderReset(st);
  return st;
}

int AMRSpeechDecoderReset(AMRSpeechDecoder* st) {
  if (!st) return -1;
  DecoderReset(st->dec, kMr475);
  AMRPostFilterReset(st->post);
  AMRPostProcessReset(st->hp);
  return 0;
}

void AMRSpeechDecoderFree(AMRSpeechDecoder* st) {
  if (!st) return;
  std::free(st->dec);
  std::free(st->post);
  std::free(st->hp);
  std::free(st);
}

void AMRSpeechDecodeFrame(AMRSpeechDecoder* st, int mode, const int16_t* params, int frameType,
                          int16_t* pcm) {
  i16 a_t[4 * kOrder1];
  const Mode m = static_cast<Mode>(mode);
  AMRCoreDecode(st->dec, m, params, static_cast<RxType>(frameType), pcm, a_t);
  AMRPostFilter(st->post, m, pcm, a_t);
  AMRPostProcess(st->hp, pcm, kFrame);
  // Keeps the upper 13 bits of each sample; -1 becomes -8, as the masking rounds downwards.
  for (int i = 0; i < kFrame; i++) pcm[i] = static_cast<int16_t>(pcm[i] & 0xfff8);
}

AMRDecoder* AMRDecCreate() {
  auto* dec = static_cast<AMRDecoder*>(std::malloc(sizeof(AMRDecoder)));
  if (!dec) return nullptr;
  dec->core = AMRSpeechDecoderCreate();
  if (!dec->core) {
    std::free(dec);
    return nullptr;
  }
  // Counts as just homed, so a homing frame that arrives first is recognised by its first subframe
  // alone.
  dec->resetFlagOld = 1;
  dec->prevFrameType = kRxSpeechGood;
  dec->prevMode = 0;
  return dec;
}

void AMRDecDestroy(AMRDecoder* dec) {
  if (!dec) return;
  AMRSpeechDecoderFree(dec->core);
  std::free(dec);
}

int AMRDecDecodeFrame(AMRDecoder* dec, const uint8_t* frame, int16_t* pcm, int bfi) {
  int16_t params[kMaxParams];
  int rx, sid_mode, q;
  const int ft = AMRDecUnpackFrame(frame, params, &rx, &sid_mode, &q);
  if (!bfi) bfi = !q;

  int mode;
  if (bfi) {
    if (ft <= 7) {
      rx = kRxSpeechBad;
      mode = ft;
    } else if (rx == kRxNoData) {
      // A lost no-data frame keeps its type; the previous mode drives any
      // mode-dependent concealment (its own frame type is no mode at all).
      mode = dec->prevMode;
    } else {
      rx = kRxSidBad;
      mode = dec->prevMode;
    }
  } else if (rx == kRxSidFirst || rx == kRxSidUpdate) {
    mode = sid_mode;
  } else if (rx == kRxNoData) {
    mode = dec->prevMode;
  } else if (ft >= 9) {
    mode = dec->prevMode;
    // Types 9 to 14 come out of unpacking as bad speech; after a frame ranked from kRxSidFirst up
    // they count as a bad SID instead.
    if (dec->prevFrameType >= kRxSidFirst) rx = kRxSidBad;
  } else {
    mode = ft;
  }

  bool homed = false;
  // Straight after a homing frame only the first subframe is compared, and a match skips the core
  // and fills in the constant homing output.
  if (dec->resetFlagOld == 1 && mode < 8)
    homed = MatchesHoming(params, mode, kHomingFirstSubframe[mode]);
  if (homed) {
    std::fill(pcm, pcm + kFrame, kHomingOutput);
  } else {
    AMRSpeechDecodeFrame(dec->core, mode, params, rx, pcm);
  }
  if (mode >= 8) {
    dec->resetFlagOld = 0;
  } else if (dec->resetFlagOld == 0) {
    // Checked after decoding and over all parameters: the first homing frame is still decoded
    // normally, and the reset serves the frame after it.
    const bool reset = MatchesHoming(params, mode, kParamCount[mode]);
    if (reset) AMRSpeechDecoderReset(dec->core);
    dec->resetFlagOld = reset ? 1 : 0;
  } else {
    if (homed) AMRSpeechDecoderReset(dec->core);
    dec->resetFlagOld = homed ? 1 : 0;
  }
  dec->prevFrameType = rx;
  dec->prevMode = mode;
  return kPcmBytes;
}

int AMRDecDecode(AMRDecoder* dec, const uint8_t* in, int32_t* inLen, int16_t* out,
                 int32_t* outLen) {
  if (!dec || !in || !inLen || !out || !outLen) return 2;
  const int32_t avail = *inLen, room = *outLen;
  int32_t used = 0, written = 0;
  while (used < avail) {
    const int size = AMRDecFrameSize(in[used]);
    // Stops before a frame that is cut short or lacks room, so both counts stay on a frame
    // boundary.
    if (size > avail - used || written + kPcmBytes > room) break;
    written += AMRDecDecodeFrame(dec, in + used, out + written / 2, 0);
    used += size;
  }
  *inLen = used;
  *outLen = written;
  return 0;
}
