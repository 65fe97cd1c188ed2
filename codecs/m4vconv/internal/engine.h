// State of one clip's conversion and the stages that work on it: the packet scan, the
// header parsers of both syntaxes and the MPEG-4 header writers.
#pragma once

#include <cstdint>

#include "codecs/m4vconv/bitreader.h"
#include "codecs/m4vconv/bitwriter.h"
#include "codecs/m4vconv/internal/vlc_lookup.h"
#include "codecs/m4vconv/m4vconv.h"

namespace m4vconv {

// Results of the VOL and VOP parsers.
enum : int {
  kHeaderOk = 100,
  kHeaderUnsupported = 101,  // a tool the converter cannot carry (shape, sprites, scalability ...)
  kHeaderBad = 102,          // a field out of range, or a size other than the stream's
};

// One video object layer: the summary the compatibility check compares, and what the
// header parsers need to read the layer's VOPs.
struct VolInfo {
  uint32_t shape;
  uint32_t interlaced;
  uint32_t width, height;
  uint32_t resyncMarkers;  // 1 when resync_marker_disable is 0
  uint32_t reversibleVlc;
  uint32_t quarterSample;  // 0 for verid 1
  uint32_t dataPartitioned;
  uint32_t quantType;
  uint32_t timeIncrementBits;
  uint32_t timeResolution;
  uint32_t quantPrecision;  // 5 unless not_8_bit
  uint32_t bitsPerPixel;    // 8 unless not_8_bit
  uint32_t verid;
  uint32_t sizeRead;  // width and height were reached
  uint16_t intraMatrix[64], interMatrix[64];  // natural order
};

// What an H.263 picture header declares. The optional-mode flags last from one header whose
// UFEP is 1 to the next one, as do the custom picture format and clock.
struct H263Picture {
  uint32_t plusType, ufep, sourceFormat;
  uint32_t codingType;  // 0 I, 1 P, 2 any other picture type
  uint32_t roundingType, quantiser, cpm;
  uint32_t width, height;
  uint32_t customPcf;
  uint32_t umv, limitedUui;                 // Annex D
  uint32_t advancedIntra;                   // Annex I
  uint32_t deblocking;                      // Annex J
  uint32_t sliceStructured, sliceSubmodes;  // Annex K
  uint32_t modifiedQuant;                   // Annex T
  uint32_t advancedPrediction;              // Annex F (overlapped motion compensation)
  uint32_t independentSegments;             // Annex R
};

// Packet kinds of the packet table.
enum : uint32_t {
  kPacketH263Picture = 0,
  kPacketH263Gob = 1,
  kPacketH263Slice = 2,
  kPacketMpeg4Vop = 3,
  kPacketMpeg4VideoPacket = 4,
};

struct ConvPacketEntry {
  uint32_t offset;  // bytes into the sample
  uint32_t kind;
};
constexpr uint32_t kPacketTableSize = 396;
constexpr uint32_t kPacketLimit = kPacketTableSize - 1;  // the closing entry takes the last slot
constexpr uint32_t kMaxGobStarts = 78;
constexpr uint32_t kMaxPictureSide = 4096;

// One macroblock as the macroblock passes rebuild it. Kept narrow (24 bytes): a VOP's records
// share the first-level cache with the texture walk's table. An intra macroblock has no
// vectors, and only intra macroblocks carry DC differentials and the AC prediction flag.
struct MbIntraFields {
  int16_t dcDifferential[6];  // a DC size is at most 9 bits
  uint8_t acPredFlag;
};

struct MbRecord {
  union {
    int16_t motion[4][2];  // vector differences as read, half-pel units
    MbIntraFields intra;
  };
  uint32_t done;
  uint16_t quantiser;  // a VOP's own takes up to 9 bits
  uint8_t type;        // 0 inter, 1 inter+q, 2 inter4v, 3 intra, 4 intra+q, 5 not coded
  uint8_t cbp;         // bit 5 block 0 .. bit 0 block 5
};
static_assert(sizeof(MbRecord) == 24);

// What the neighbours of a block need for intra prediction: its rebuilt DC, and the
// levels of its first row and first column (raster positions 1-7 and 8, 16 .. 56).
struct BlockPredictor {
  int16_t dc;
  int16_t row[7];
  int16_t column[7];
};

struct MbPredictor {
  BlockPredictor block[6];
  int16_t outputDc[6];  // the output's rebuilt DC of each block: quantised DC x scaler
  int16_t vector[2];    // H.263 input: the macroblock's motion vector, half samples
};

struct ConvEngine {
  // Picture.
  uint32_t width, height;
  uint32_t mbPerRow, mbRows, mbCount;
  uint32_t mbNumberBits;  // macroblock_number in MPEG-4 video packet headers
  uint32_t sliceMbaBits;  // MBA in H.263 slice headers

  VolInfo vol;  // the clip's layer (MPEG-4 input)

  // VOP or picture being converted.
  uint32_t codingType;  // 0 I, 1 P, 2 B, 3 S, 4 not coded
  uint32_t roundingType;
  uint32_t quantiser;
  uint32_t fcodeForward, fcodeBackward;
  uint32_t intraDcVlcCode;     // intra_dc_vlc_thr as read
  uint32_t intraDcThreshold;   // DC coded with the VLC while the quantiser is below this
  int32_t lastDquant;
  uint32_t intraMode;          // H.263 advanced intra: 0 DC only, 2 vertical, 3 horizontal
  uint32_t vopFound;           // the last ParseMpeg4Headers reached a VOP header

  H263Picture h263;

  // Output.
  BitWriter writer;
  uint32_t outTimeResolution, outTimeBits;
  uint32_t retimeOnly, headersWritten, geometrySet, inputMpeg4;
  uint32_t samplesConverted;
  uint32_t outputFull;  // the last sample did not fit
  uint32_t mbIndex;

  BitReader reader;

  // Buffers.
  int16_t* blocks;  // 6 x 64 coefficients, raster order
  // The zigzag positions of each block that may hold a non-zero level, a bit each: the
  // writers look nowhere else.
  uint64_t blockPlaces[6];
  // Blocks whose coded events the output can take bit for bit (same code table, zigzag order,
  // nothing added by prediction): where they start in the input and how long they are; 0 bits
  // where the block is written from its levels.
  uint64_t blockBitsFrom[6];
  uint32_t blockBits[6];
  // An inter macroblock whose coded blocks all go out as they stand: where their events start
  // and the bits they take together; 0 bits where the blocks are handled one by one.
  uint64_t textureBitsFrom;
  uint32_t textureBits;
  ConvPacketEntry* packets;
  uint32_t packetCount;
  MbRecord* mbs;  // MbRecord::done holds the serial of the packet that rebuilt it
  MbPredictor* predictors;  // one per macroblock

  // Macroblock passes: the serial of the current packet (intra prediction reaches only
  // macroblocks that carry it) and the quantiser the output has reached.
  uint32_t packetSerial;
  uint32_t outputQuantiser;
};

}  // namespace m4vconv

// The handle of the interface: one (target, clip) pair and the engine of its conversion.
struct StreamConvPair {
  m4vconv::VolInfo targetVol, clipVol;
  uint32_t targetKind, clipKind;
  m4vconv::BitReader targetReader, clipReader;
  m4vconv::ConvEngine* engine;
};

namespace m4vconv {

// ---- Engine (engine.cpp) ----
ConvEngine* ConvEngineCreate();
int ConvEngineDestroy(ConvEngine* engine);
ConvResult ConvEngineSetGeometry(ConvEngine* engine, uint32_t width, uint32_t height);
// The picture group for a size: macroblock counts and the field widths that follow.
void SetPictureGroup(ConvEngine* engine, uint32_t width, uint32_t height);
uint32_t MbNumberBits(uint32_t mbCount);
uint32_t SliceMbaBits(uint32_t mbCount);
ConvResult StreamConvSample(StreamConvPair* pair, const uint8_t* sample, uint32_t size,
                            StreamConvOutput* output);
ConvResult StreamConvFollowSample(StreamConvPair* pair, const uint8_t* sample, uint32_t size);
// A followed sample is walked with the writer in this sink: its headers are read, its
// macroblocks are not rebuilt and nothing is written.
uint8_t* FollowSink();
inline bool Following(const ConvEngine* e) { return e->writer.start == FollowSink(); }

// Kind of a configuration or sample from its first bits.
uint32_t ClassifyStream(const uint8_t* data, uint32_t size);

// ---- Packet scan (packet_scan.cpp) ----
// Fills engine->packets with the packets of one sample and a closing entry; *count is the
// number of packets. 4100 for a null sample or more than `limit` packets, 4107 for too
// many GOB starts or an H.263 sample without any start.
ConvResult ScanPackets(ConvEngine* engine, const uint8_t* sample, uint32_t* count, uint32_t size,
                       uint32_t limit, uint32_t kind);
// Where the first packet of an MPEG-4 sample (its VOP) ends, as ScanPackets would find it,
// whatever the packets after it.
uint32_t VopPacketEnd(const uint8_t* sample, uint32_t size);
// Bits of MPEG-4 stuffing (a 0, then ones) that end `size` bytes; 0 when the last byte
// holds none.
uint32_t TrailingStuffingBits(const uint8_t* data, uint32_t size);

// ---- MPEG-4 headers (headers_mpeg4.cpp) ----
// Reads a VOL from just after its start code. A size other than knownWidth x knownHeight
// (when they are not 0) gives kHeaderBad. `vol` is filled as far as the parse got.
int ParseVolHeader(BitReader& reader, VolInfo* vol, uint32_t knownWidth, uint32_t knownHeight);
// Consumes a resync marker (16 to 22 zeros and a one); false, consuming nothing, without one.
bool SkipResyncMarker(BitReader& reader);
// Moves the reader just past the first VOL start code (0x120-0x12F); false without one.
bool FindVol(BitReader& reader);
// VOS, VO, VOL and GOV headers up to and through the VOP header: 0, or 1 when a header
// cannot be read. engine->vopFound tells whether a VOP header was reached. Given `volAhead`,
// a VOL start code ends the parse before the VOL is read, and sets *volAhead.
ConvResult ParseMpeg4Headers(ConvEngine* engine, bool* volAhead = nullptr);
int ParseVopHeader(ConvEngine* engine);
// Reads the header of a video packet and writes stuffing, a resync marker and the packet
// header to the output; false (nothing written) for a header that cannot be read.
bool ParseVideoPacketHeader(ConvEngine* engine);

// ---- H.263 headers (headers_h263.cpp) ----
enum : ConvResult { kH263EndOfSequence = 0x7FFFFFFF };
// From a byte boundary: finds the picture start code and reads the picture header into
// `picture`. 0, 4107, or kH263EndOfSequence when the start code ends the sequence.
ConvResult ParseH263PictureAt(BitReader& reader, H263Picture* picture);
ConvResult ParseH263Start(ConvEngine* engine);
bool ParseGobHeader(ConvEngine* engine);
bool ParseSliceHeader(ConvEngine* engine);

// ---- Header writers (header_writers.cpp) ----
void WriteVopHeader(ConvEngine* engine, bool coded);
void WriteResyncMarker(ConvEngine* engine);
void WriteVideoPacketHeader(ConvEngine* engine, uint32_t mbNumber);
// A packet boundary in the output: stuffing, resync marker and video packet header; the
// packet's quantiser and first macroblock become current.
void StartVideoPacket(ConvEngine* engine, uint32_t mbNumber, uint32_t quantiser);
ConvResult WriteVolHeader(uint32_t width, uint32_t height, uint32_t timeResolution, uint8_t* buffer,
                          uint32_t* outSize);

// ---- Macroblock passes (passes.cpp) ----
// Converts the macroblocks of the current packet. Damaged macroblock data ends the pass;
// what was written stays and the result is still 0.
ConvResult MacroblockPass(ConvEngine* engine);

}  // namespace m4vconv
