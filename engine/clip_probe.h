// What a clip file holds, read before it goes into a storyboard or is shown to the user: the
// clip information record, the probe that tells whether a clip can be used without conversion,
// the same record read from an opened media source, how items take their timing from their
// files, and the checks that decide whether a render may keep the sources' codecs.
//
// Each reader makes its component through the factory, so the engine must have been entered
// (CompFactory::Init) by the caller; the two entry points at the end do that themselves.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/media_link.h"
#include "platform/basics.h"

class ClipItem;
struct MediaObject;

// The caller's record, ten words.
struct EngineClipInfo {
  uint32_t fileType;     // small number of MapFileType
  uint32_t audioCodec;   // small number of MapAudioCodec; 0 without sound
  uint32_t videoCodec;   // small number of MapVideoCodec; 0 without video
  uint32_t seekable;     // 2 when the splitter reports an index, else 0
  uint32_t width;
  uint32_t height;
  uint32_t durationMs;   // the shorter of the container's and the sound's when there is sound
  uint32_t bitRate;      // of the whole file
  uint32_t fileSize;     // bytes
  uint32_t frameRate;    // frames per second x 1000
};

constexpr uint32_t kStreamConfigBytes = 256;

// What a splitter reports of a file.
struct StreamInfo {
  uint32_t container;
  uint32_t durationMs;
  uint32_t fileSize;
  uint32_t bitRate;
  uint32_t hasIndex;
  uint32_t hasAudio, hasVideo;
  uint32_t videoCodec, width, height, frameRate;  // frames per second
  uint32_t audioCodec, audioDurationMs, sampleRate, channels, bits;
  // The sound decoder's configuration, copied (cut to kStreamConfigBytes).
  uint8_t config[kStreamConfigBytes];
  uint32_t configLength;
};

// Opens the URL through a splitter of the type its name gives, reads its information and
// releases the splitter. `seekable` (optional) takes the splitter's index answer. A name
// whose type is "skm " or "k3g " keeps that type when the container says "mp4 "; a QuickTime
// movie ("mov ") reads as "mp4 ". 0, or the
// factory's, the open's or the read's code mapped for the interface.
MRESULT ReadStreamInfo(const WCHAR* url, StreamInfo* info, uint32_t* seekable);
// The clip information record of the stream information.
void StreamToClipInfo(const StreamInfo& stream, EngineClipInfo* info);
// ReadStreamInfo and StreamToClipInfo. 0x80003 for a null argument.
MRESULT ProbeClipInfo(const WCHAR* url, EngineClipInfo* info);

// Whether the clip must be converted before use: *flag 0 for a name that gives no file type
// and for MPEG-4 video ("m4vs", "dx50") of at most 320 x 240, sides multiples of 4, whose
// configuration uses no reversible VLC; else 1 (pictures too). A file that cannot be opened or
// read returns its code with the flag 1. 0x80003 for a null flag pointer.
MRESULT ProbeNeedsConversion(const WCHAR* name, uint32_t* flag);

// The record read from an opened media source. Unless `noUrl` is set or the URL begins with
// "mos:", the file size comes from the file system; when it is not known it is estimated
// from the duration and the bit rate.
MRESULT ReadSourceInfo(mlink::Source* source, const WCHAR* url, EngineClipInfo* info,
                       uint32_t noUrl);

// 1 when the factory can make a decoder of the codec type code, else 0.
int IsDecoderAvailable(uint32_t codec);
// Hands the splitter's video stream header to a decoder of the codec and reads the decoder's
// video information back; the decoder is released. The factory's or the components' codes.
MRESULT QueryDecoderInfo(mlink::Splitter* source, uint32_t codec, mlink::VideoInfo* out);

// A session's last probe of a file: a file added again (a clip cut in several) is not read
// again while it keeps its path, size and time of last change.
struct LastProbe {
  std::u16string url;
  uint64_t size = 0, written = 0;
  EngineClipInfo info{};
};

// Fills a video item's source range (0 to the duration), timeline range, duration, frame
// interval (66 ms without a frame rate) and size from its file. 0x80001 without URL, 0x80002
// when the file cannot be read. With `last`, from the last probe when it is of the same file
// unchanged, and the probe made is kept there.
MRESULT OpenVideoItem(ClipItem* item);
MRESULT OpenVideoItem(ClipItem* item, LastProbe* last);

// Render checks. The small number of the one video codec that all main-track items with
// video share when it is "m4vs" (2) or "263 " (3), else `fallback`.
uint32_t CommonVideoCodec(const MediaObject* media, uint32_t fallback);
// The same over the sound track's file items, for "aac " (4) and "amrn" (2).
uint32_t CommonSoundCodec(const MediaObject* media, uint32_t fallback);
// 1 when every sound item has the first's rate, channels, bits and configuration bytes, or
// there are none, or the output codec is 4 or 2; else 0.
int SoundConfigsMatch(const MediaObject* media, uint32_t codec);

// Entry points of the user interface: they enter the engine, do the work, leave and return
// the mapped result. 0x80003 for a null argument.
MRESULT EngineGetClipInfo(const WCHAR* url, EngineClipInfo* info);
MRESULT EngineProbeFile(const WCHAR* name, uint32_t* flag);
