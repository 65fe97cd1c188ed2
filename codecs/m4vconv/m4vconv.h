// Stream converter for smart rendering: tells how a clip's compressed MPEG-4 part 2 or
// H.263 stream relates to the output stream's configuration, rewrites the clip's samples
// into MPEG-4 simple-profile VOPs without decoding pixels, builds the normalised MPEG-4
// configuration of an output file, and reports a clip's error-resilience tools.
#pragma once

#include <cstdint>

typedef uint32_t ConvResult;
enum : ConvResult {
  kConvOk = 0,
  kConvCannotConvert = 1,  // a sample that cannot be converted (type, header, output capacity)
  kConvNoMemory = 4097,
  kConvBadArgument = 4100,  // a required pointer is null, or too many packets in a sample
  kConvNoVol = 4106,        // no VOL header in an MPEG-4 configuration
  kConvBadHeader = 4107,    // a header cannot be parsed, or a picture's layout does not fit
};

// What StreamConvOpen answers for a clip.
enum : uint32_t {
  kConvModeUnknown = 0,  // re-encode: the streams use tools that cannot be mixed
  kConvModeCopy = 1,     // the clip's samples are copied unchanged
  kConvModeConvert = 2,  // each sample goes through StreamConvConvert
  kConvModeDiffers = 3,  // re-encode: another size, or a configuration that cannot be carried over
};

// Stream kinds, as the first bits of a configuration or sample tell them.
enum : uint32_t { kConvKindH263 = 0, kConvKindMpeg4 = 1 };

// The normalised configuration is always this long.
constexpr uint32_t kConvConfigSize = 28;

struct StreamConvRequest {
  const uint8_t* target;  // the output stream's configuration (VOS/VO/VOL, or an H.263 picture)
  const uint8_t* clip;    // the clip's configuration, or its first sample
  uint32_t targetSize;
  uint32_t clipSize;
  uint32_t reserved[3];
  uint32_t mode;  // written by StreamConvOpen
};

// A request for the pair (target, clip), mode not yet answered.
inline StreamConvRequest StreamConvMakeRequest(const uint8_t* target, uint32_t targetSize, const uint8_t* clip,
                                               uint32_t clipSize) {
  StreamConvRequest request{};
  request.target = target;
  request.targetSize = targetSize;
  request.clip = clip;
  request.clipSize = clipSize;
  return request;
}

struct StreamConvOutput {
  uint8_t* buffer;     // the converted sample is written from its start
  uint32_t capacity;   // bytes the buffer holds; nothing is written past them
  uint32_t size;       // written: bytes of the converted sample
  uint32_t codingType; // written: 0 intra, 1 predicted, 4 not coded
};

struct StreamConvPair;

// Compares the two configurations, fills request->mode and hands out the pair. 0 whatever
// the mode; 4097 when memory runs out; 4100 for a null request or out pointer.
ConvResult StreamConvOpen(StreamConvRequest* request, StreamConvPair** handle);

// Converts one sample (one picture) of the clip into one VOP. A null handle gives 0 and
// writes nothing; a null output, buffer or sample gives 4100. A sample that would not fit
// in output->capacity gives 1, with nothing written past the capacity.
ConvResult StreamConvConvert(StreamConvPair* handle, const uint8_t* sample, uint32_t size,
                             StreamConvOutput* output);

// Takes one sample's effect on the pair without converting it: the headers that later
// samples depend on are read as StreamConvConvert reads them, and its pictures are neither
// rebuilt nor written. Pairs opened from one request that each convert some of a clip's
// samples and follow all the others, in the clip's order, give each sample byte for byte as
// one pair converting them all: the conversion of a clip can be shared out. The result is
// StreamConvConvert's, room aside, except for a sample with too many packets: converting
// refuses it (4100), following may answer 0 or 1 from its VOP header; the pair is left the
// same either way.
ConvResult StreamConvFollow(StreamConvPair* handle, const uint8_t* sample, uint32_t size);

ConvResult StreamConvClose(StreamConvPair* handle);

// Writes the normalised VOS/VO/VOL configuration (kConvConfigSize bytes) for a stream
// described by an H.263 picture (kind 0) or an MPEG-4 configuration (kind 1). The output
// must hold kConvConfigSize bytes. 4100 for a null output; otherwise 0, also when nothing
// could be read (then the picture is 0 x 0 at time resolution 1000).
ConvResult StreamConvMakeConfig(uint32_t kind, const uint8_t* input, uint32_t size, uint8_t* output,
                                uint32_t* outSize);

// Resync markers in use, data_partitioned and reversible_vlc of an MPEG-4 configuration's
// VOL (each 0 or 1; all 0 without a VOL). 4100 for a null flags pointer, else 0.
ConvResult StreamConvGetResilience(const uint8_t* config, uint32_t size, uint32_t flags[3]);

// vop_time_increment_resolution of an MPEG-4 configuration's VOL: 1 when it was read, 0
// when the configuration has no readable VOL (4100 for a null out pointer).
uint32_t StreamConvGetTimeResolution(const uint8_t* config, uint32_t size, uint32_t* resolution);

// What an open pair found, for callers that report it.
struct StreamConvPairInfo {
  uint32_t targetKind, clipKind;  // kConvKind...
  uint32_t width, height;         // of the clip's pictures
  uint32_t retimeOnly;            // mode 2 that only rewrites VOP headers and packet markers
  uint32_t outputFull;            // the last StreamConvConvert failed for want of room
};
ConvResult StreamConvGetInfo(const StreamConvPair* handle, StreamConvPairInfo* info);
