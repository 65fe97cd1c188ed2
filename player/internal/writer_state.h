// The media writer's record and what its stage files share (opening and stream descriptions,
// writing the tracks). Tests reach the record to put an encoder double in place.
#pragma once

#include <cstdint>

#include "player/encoder_component.h"
#include "player/media_writer.h"
#include "player/muxer_component.h"

namespace mips {

constexpr uint32_t kMuxr = MakeTypeCode("muxr"), kEncd = MakeTypeCode("encd");
constexpr uint32_t kAac = MakeTypeCode("aac "), kQcp = MakeTypeCode("qcp "), kAmrn = MakeTypeCode("amrn"),
                   kImaa = MakeTypeCode("imaa");

struct WriterState {
  MediaWriter base;
  MuxerComponent* muxer = nullptr;
  uint32_t muxerType = 0;
  EncoderComponent* videoEncoder = nullptr;
  uint32_t videoCodec = 0;
  EncoderComponent* audioEncoder = nullptr;
  uint32_t audioCodec = 0;

  ClipInfo clip{};
  bool clipStored = false;
  AudioInfo audio{};
  VideoInfo video{};

  uint8_t* videoOut = nullptr;  // width x height x 3 bytes
  uint64_t videoOutBytes = 0;

  uint8_t* audioOut = nullptr;  // one encoded block
  uint32_t audioOutBytes = 0;
  uint8_t* pending = nullptr;   // PCM of a block not yet complete
  uint32_t audioInBytes = 0;    // PCM bytes of one block
  uint32_t pendingBytes = 0;
  uint32_t msNotWritten = 0;  // sound handed over but not yet written
  double blockMs = 0;         // exact duration of one block
  double carry = 0;           // fraction of a millisecond not yet written
  uint64_t bytesIn = 0;       // PCM bytes handed over
  uint32_t blocksOut = 0;     // encoded blocks the muxer took

  bool configGiven = false;  // the muxer holds the MPEG-4 decoder configuration

  int64_t sizeLimit = -1;  // bytes; -1 none
  uint32_t lastFileSize = 0;
  bool limitReached = false;

  void FreeAudioBuffers();
  // Muxer, encoders and buffers; the records and the size limit stay.
  void ReleaseAll();
};

inline WriterState* Self(MediaWriter* w) { return reinterpret_cast<WriterState*>(w); }

// Releases a component this writer made (through its slot 0, as the factory would).
void ReleaseOwned(void* component);

// After a sample went to the muxer: 12342 (and no further writes) once the file, as the muxer
// estimates it, is within 1024 bytes of the limit.
uint32_t CheckSizeLimit(WriterState* w);

uint32_t WriteAudio(MediaWriter* writer, const uint8_t* pcm, uint32_t bytes, uint32_t unused, uint32_t durationMs);
uint32_t WriteVideo(MediaWriter* writer, const uint8_t* picture, uint32_t pictureBytes, uint32_t timeMs);
uint32_t WriteVideoSample(WriterState* w, const MipsVideoSample* sample);
// Before the muxer closes: codes out what AAC still holds and tells the muxer where the sound
// lies in the track.
uint32_t FinishAudio(WriterState* w);

}  // namespace mips
