// Stream headers: MPEG-4 sequence, object, layer, picture and video-packet headers, and the
// H.263 picture header (standard source formats, or the extended type for other sizes).
#include "codecs/mpeg4enc/internal/encoder.h"

namespace m4venc {

int BitLength(uint32_t value) {
  int n = 0;
  while (value) {
    ++n;
    value >>= 1;
  }
  return n;
}

void WriteMpeg4SequenceHeaders(VideoEncoder* e, BitWriter* bw) {
  bw->StuffToStartCode();
  bw->Put(0x000001B0, 32);
  bw->Put(3, 8);  // simple profile, level 3
  bw->StuffToStartCode();
  bw->Put(0x000001B5, 32);
  bw->Put(0x02, 6);  // no identifier, video object, no signal type
  bw->StuffToStartCode();
  bw->Put(0x00000100, 32);
  bw->Put(0x00000120, 32);
  bw->PutBit(0);     // random_accessible_vol
  bw->Put(1, 8);     // simple object
  bw->PutBit(0);     // is_object_layer_identifier
  bw->Put(1, 4);     // square pixels
  bw->PutBit(0);     // vol_control_parameters
  bw->Put(0, 2);     // rectangular
  bw->PutBit(1);
  bw->Put(static_cast<uint32_t>(e->timeResolution), 16);
  bw->PutBit(1);
  bw->PutBit(0);     // fixed_vop_rate
  bw->PutBit(1);
  bw->Put(static_cast<uint32_t>(e->width), 13);
  bw->PutBit(1);
  bw->Put(static_cast<uint32_t>(e->height), 13);
  bw->PutBit(1);
  bw->PutBit(0);     // interlaced
  bw->PutBit(1);     // obmc_disable
  bw->PutBit(0);     // sprite_enable
  bw->PutBit(0);     // not_8_bit
  bw->PutBit(0);     // H.263 quantisation
  bw->PutBit(1);     // complexity_estimation_disable
  bw->PutBit(0);     // resync_marker_disable
  bw->PutBit(0);     // data_partitioned
  bw->PutBit(0);     // scalability
}

void AdvanceVopTime(VideoEncoder* e) {
  int64_t t = int64_t{e->timeRunning} + e->timeIncrement;
  e->moduloBits = 0;
  if (t + e->timeRemainder >= e->timeResolution) {
    e->moduloBits = 1;
    t = t + e->timeRemainder - e->timeResolution;
  }
  e->timeRunning = static_cast<int32_t>(t);
}

static void WriteTime(VideoEncoder* e, BitWriter* bw) {
  if (e->moduloBits) bw->PutBit(1);
  bw->Put(1, 2);  // modulo_time_base terminator, marker
  bw->Put(static_cast<uint32_t>(e->timeRunning), e->timeBits);
  bw->PutBit(1);
}

void WriteVopHeader(VideoEncoder* e, BitWriter* bw, bool coded) {
  bw->StuffToStartCode();
  bw->Put(0x000001B6, 32);
  bw->Put(e->frameType == kFrameI ? 0 : 1, 2);
  WriteTime(e, bw);
  bw->PutBit(coded ? 1 : 0);
  if (!coded) return;
  if (e->frameType == kFrameP) bw->PutBit(0);  // rounding type
  bw->Put(0, 3);                               // intra_dc_vlc_thr
  bw->Put(static_cast<uint32_t>(e->quant), 5);
  if (e->frameType == kFrameP) bw->Put(static_cast<uint32_t>(e->fcode), 3);
}

void WriteVideoPacketHeader(VideoEncoder* e, BitWriter* bw, int mbNumber) {
  const int markerBits = e->frameType == kFrameI ? 17 : 16 + e->fcode;
  bw->Put(1, markerBits);
  bw->Put(static_cast<uint32_t>(mbNumber), e->mbNumberBits);
  bw->Put(static_cast<uint32_t>(e->quant), 5);
  bw->PutBit(1);  // header extension
  if (e->moduloBits) bw->PutBit(1);
  bw->Put(1, 2);
  bw->Put(static_cast<uint32_t>(e->timeRunning), e->timeBits);
  bw->PutBit(1);
  bw->Put(e->frameType == kFrameI ? 0 : 1, 2);
  bw->Put(0, 3);
  if (e->frameType == kFrameP) bw->Put(static_cast<uint32_t>(e->fcode), 3);
}

void WriteH263PictureHeader(VideoEncoder* e, BitWriter* bw) {
  const int pType = e->frameType == kFrameI ? 0 : 1;
  bw->Put(0x00008002, 32);  // start code, TR 0, PTYPE bits 1 and 2
  bw->Put(0, 3);
  if (e->sourceFormat != 7) {
    bw->Put(static_cast<uint32_t>(e->sourceFormat), 3);
    bw->PutBit(pType);
    bw->Put(0, 4);
    bw->Put(static_cast<uint32_t>(e->quant), 5);
    bw->PutBit(0);  // CPM
  } else {
    bw->Put(7, 3);
    bw->Put(1, 3);      // UFEP: the optional part follows
    bw->Put(6, 3);      // custom source format
    bw->Put(0, 6);      // clock, UMV, SAC, AP, AIC, deblocking
    bw->PutBit(0);      // slice structure
    bw->Put(0x08, 8);   // RPS, ISD, AIV, MQ off; fixed 1000
    bw->Put(static_cast<uint32_t>(pType), 3);
    bw->Put(0x02, 7);   // RPR, RRU, rounding 0; fixed 001; CPM 0
    bw->Put(2, 4);      // 12:11 pixels
    bw->Put(static_cast<uint32_t>(e->width / 4 - 1), 9);
    bw->PutBit(1);
    bw->Put(static_cast<uint32_t>(e->height / 4), 9);
    bw->Put(static_cast<uint32_t>(e->quant), 5);
  }
  bw->PutBit(0);  // PEI
}

}  // namespace m4venc
