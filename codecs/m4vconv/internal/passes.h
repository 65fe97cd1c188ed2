// Stages shared by the macroblock passes: reading macroblock syntax elements and blocks,
// intra prediction between neighbouring macroblocks, and writing a rebuilt macroblock in
// MPEG-4 simple-profile syntax.
#pragma once

#include <cstdint>

#include "codecs/m4vconv/internal/bit_window.h"
#include "codecs/m4vconv/internal/engine.h"

namespace m4vconv {

enum : uint32_t { kMbInter = 0, kMbInterQ = 1, kMbInter4v = 2, kMbIntra = 3, kMbIntraQ = 4, kMbNotCoded = 5 };
inline bool IsIntra(uint32_t type) { return type == kMbIntra || type == kMbIntraQ; }

// ---- Syntax readers (mb_syntax.cpp). Each returns false on a code that is not valid. ----
// MCBPC, passing over stuffing: the macroblock type and the chroma pattern.
bool ReadIntraMcbpc(BitReader& r, uint32_t* type, uint32_t* cbpc);
bool ReadInterMcbpc(BitReader& r, uint32_t* type, uint32_t* cbpc);
// CBPY: the luma pattern, complemented for non-intra macroblocks.
bool ReadCbpy(BitReader& r, bool intra, uint32_t* cbpy);
// A vector difference in half samples with the given fcode (1 for H.263).
bool ReadMvd(BitReader& r, uint32_t fcode, int16_t* value);
// H.263 Annex D reversible vector difference.
bool ReadUmvMvd(BitReader& r, int16_t* value);
// MPEG-4 intra DC differential: dct_dc_size and the value; sizes above 9 are refused.
bool ReadDcDifferential(BitReader& r, bool luma, int32_t* value);
// H.263 coefficients of one block from scan position `first`, into raster order.
// `table` is the inter or the advanced intra lookup. *places becomes the zigzag positions of
// the levels placed, a bit each (all positions after a failure), so that writers need look
// nowhere else.
bool ReadH263Block(BitReader& r, const VlcLookup& table, const uint8_t* scan, int first, bool modifiedQuant,
                   int16_t* block, uint64_t* places, bool* escaped = nullptr);
// MPEG-4 coefficients (escape modes 1 to 3) of one block from scan position `first`.
bool ReadMpeg4Block(BitReader& r, bool intra, const uint8_t* scan, int first, int16_t* block, uint64_t* places);
// The same, one event at a time on the reader: what ReadMpeg4Block does near the input's end,
// and must agree with everywhere.
bool ReadMpeg4BlockByEvents(BitReader& r, bool intra, const uint8_t* scan, int first, int16_t* block,
                            uint64_t* places);
// Passes over the events of an MPEG-4 intra block from scan position `first` without placing
// their levels: true, with the reader where it leaves it, exactly where ReadMpeg4Block reads
// the block.
bool PassIntraEvents(BitReader& r, int first);
// Passes over the events of an inter block from scan position 0 without placing their
// levels, for a block whose bits the output takes as they stand. kSpanBad on a code that is
// not valid or a run past the block; kSpanEscape at an H.263 escape (mpeg4Escapes false),
// which the output codes differently, so the block's levels must be read.
enum SpanResult { kSpanDone, kSpanBad, kSpanEscape };
SpanResult PassInterEvents(BitReader& r, bool mpeg4Escapes);
// The same over the `blocks` coded blocks of a macroblock, one after the other, in one walk:
// the outcome and the place PassInterEvents block by block comes to (where it stops at an
// escape or a bad code, which leaves the rest of the macroblock unread).
SpanResult PassInterTexture(BitReader& r, int blocks, bool mpeg4Escapes);
// The same walk on a window that the caller keeps from one macroblock to the next: true with
// the window past the blocks where PassInterTexture ends with kSpanDone inside the window's
// reach; false says nothing (a bad code, an escape, or the input's end near), and the
// macroblock must be walked from its start by PassInterTexture.
bool PassInterTextureOnWindow(BitWindow& w, int blocks, bool mpeg4Escapes);
// PassIntraEvents on a window holding at least 30 bits: kSpanDone or kSpanBad with the window
// where PassIntraEvents leaves the reader, or kIntraNearEnd, with *position where the block
// has got to, when the input's end comes within the window's reach first.
enum { kIntraNearEnd = kSpanEscape + 1 };
int PassIntraEventsOnWindow(BitWindow& w, int* position);
// The coded blocks of a pattern (bit 5 block 0 .. bit 0 block 5): a byte's bits summed in
// parallel, without a library call where the processor's count is not assumed.
inline int CodedBlocks(uint32_t cbp) {
  uint32_t v = cbp & 63;
  v = v - (v >> 1 & 0x55);
  v = (v & 0x33) + (v >> 2 & 0x33);
  return int((v + (v >> 4)) & 0x0F);
}
// Zeroes the six blocks and forgets their places and kept bits.
void ClearBlocks(ConvEngine* e);
// Forgets the places and kept bits only, for a macroblock whose blocks are cleared one by
// one when their levels are read (ReadInterBlock).
void ResetBlocks(ConvEngine* e);
// Block b's events, read from bit `from` up to the reader's place, mean the same in the
// output: their place is kept for the writer to copy them, when it lies inside the input.
void KeepBlockBits(ConvEngine* e, int b, int64_t from);
// Block b of an inter macroblock (MPEG-4, or H.263 when `h263`): its bits are kept for the
// writer to copy, and its levels are read only where they cannot be (an H.263 escape, or
// events that run past the input's end). False when the block cannot be read.
bool ReadInterBlock(ConvEngine* e, int b, bool h263);
// The coded blocks of an inter macroblock (pattern `cbp`): kept whole for the writer to copy
// when every one can be, else block by block as ReadInterBlock does.
bool ReadInterTexture(ConvEngine* e, uint32_t cbp, bool h263);

// ---- Writer (mb_writer.cpp) ----
// The output's quantiser for the macroblock: it follows the input's by DQUANT steps, so it
// lags where the input changed by more than 2. Returns the change to write.
int TakeQuantiserChange(ConvEngine* e, const MbRecord& mb);
// Writes one macroblock from `mb`, its quantiser change, the engine's coefficient blocks
// (raster order, at their places; for intra blocks coefficient 0 is ignored) and, for
// intra macroblocks, the six DC differentials.
void WriteMacroblock(ConvEngine* e, const MbRecord& mb, int change, const int32_t* dcDifferential);

// ---- Prediction (passes.cpp) ----
// MPEG-4 DC scalers for a quantiser.
uint32_t LumaDcScaler(uint32_t q);
uint32_t ChromaDcScaler(uint32_t q);
// The neighbours of block b of the macroblock at mbIndex: left, above-left and above, null
// where the neighbour lies outside the picture or the packet, or is not intra. `self` is
// the current macroblock's predictor, whose earlier blocks are neighbours too.
struct BlockNeighbours {
  const BlockPredictor* left;
  const BlockPredictor* aboveLeft;
  const BlockPredictor* above;
  const int16_t* leftOutputDc;
  const int16_t* aboveLeftOutputDc;
  const int16_t* aboveOutputDc;
  uint32_t leftQuantiser, aboveQuantiser;
};
BlockNeighbours Neighbours(const ConvEngine* e, uint32_t mbIndex, int b);
// The same from the macroblock's intra neighbours, found once for its six blocks: the
// indices of the left, above-left and above macroblocks, -1 where Neighbours sees none.
struct MbNeighbours {
  int64_t left, aboveLeft, above;
};
MbNeighbours NeighbourMacroblocks(const ConvEngine* e, uint32_t mbIndex);
BlockNeighbours Neighbours(const ConvEngine* e, const MbNeighbours& around, uint32_t mbIndex, int b);
// Turns a rebuilt DC into the output's DC differential, predicted as an MPEG-4 decoder
// predicts it, and stores the output's DC for the neighbours.
int32_t PredictOutputDc(ConvEngine* e, uint32_t mbIndex, int b, uint32_t quantiser, int32_t dc);
// Keeps block b's rebuilt DC and its first row and column of levels for its neighbours.
void StorePredictor(ConvEngine* e, uint32_t mbIndex, int b, int32_t dc, const int16_t* block);
// The macroblock at mbIndex is rebuilt in the current packet; `mb` may be its own record.
inline void MarkMacroblock(ConvEngine* e, uint32_t mbIndex, const MbRecord& mb) {
  if (&mb != &e->mbs[mbIndex]) e->mbs[mbIndex] = mb;
  e->mbs[mbIndex].done = e->packetSerial;
  // Only H.263 input predicts vectors; MPEG-4 input leaves the predictors' lines alone, out
  // of the cache the texture walk's tables share. Macroblocks whose vector is not rebuilt
  // (intra, not coded, four vectors) are predicted from as 0, never from what an earlier
  // picture left in the record: a sample's conversion would then depend on which samples
  // the pair converted before it (a pair that only followed them has no such vectors).
  if (!e->inputMpeg4 && (IsIntra(mb.type) || mb.type == kMbNotCoded || mb.type == kMbInter4v)) {
    e->predictors[mbIndex].vector[0] = e->predictors[mbIndex].vector[1] = 0;
  }
}

// ---- Passes ----
void IntraMbPass(ConvEngine* e);
void InterMbPass(ConvEngine* e);
void DpIntraPass(ConvEngine* e);
void DpInterPass(ConvEngine* e);

}  // namespace m4vconv
