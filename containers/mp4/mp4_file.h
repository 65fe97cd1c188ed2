// Writes one MP4-family file with at most one video, one sound and one timed-text track while
// the render chain delivers encoded samples: sample data goes into the media data box as it
// arrives, and the movie box is written at the end of the file on close.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/mp4/movie_boxes.h"
#include "containers/mp4/timed_text.h"
#include "containers/mp4/track_box.h"

// Records the caller describes its streams with (32-bit words, as the render chain fills them).
struct Mp4GeneralInfo {
  uint32_t container, duration, width, height, extra, reserved;
  uint32_t has_sound;  // word 6
  uint32_t has_video;  // word 7
  uint32_t has_text;   // word 8
};

struct Mp4VideoInfo {
  uint32_t codec;  // "263 " or "m4vs"
  uint32_t reserved;
  uint32_t width, height;
  uint32_t frame_rate;  // kept, not written
};

struct Mp4SoundInfo {
  uint32_t codec;  // "aac ", "amrn", "amrw", "evrc", "mp3 " or "qcp "
  uint32_t duration;
  uint32_t channels;
  uint32_t bits_per_sample;
  uint32_t reserved;
  uint32_t sampling_rate;  // also the sound media timescale
};

struct Mp4TextInfo {
  uint32_t language;  // packed ISO 639-2/T code
  uint32_t reserved;
  int32_t left, top, right, bottom;
};

// Option 51: the MPEG-4 visual decoder configuration.
struct Mp4DecoderConfig {
  const uint8_t* bytes;
  uint32_t length;
};

// Option 160: the sound track's coder start-up. The track shows `length` samples from sample
// `priming` on (counted in the sound's rate), each stored sample lasting `frame_samples`.
struct Mp4SoundEdit {
  uint32_t priming;
  uint32_t length;
  uint32_t frame_samples;
};

enum Mp4Option : int {
  kMp4OptionVideoConfig = 51,      // value: const Mp4DecoderConfig*
  kMp4OptionAmrSampleLength = 52,  // value: const uint32_t* (ms, a multiple of 20 up to 320)
  kMp4OptionTimes = 150,           // value: const uint32_t[2] (creation, modification)
  kMp4OptionSoundEdit = 160,       // value: const Mp4SoundEdit*
};

class CMp4File {
 public:
  static int Open(const char16_t* file_name, CMp4File** out_handle);
  // The same with another major brand in the file type box (0 keeps "3gp5").
  static int Open(const char16_t* file_name, uint32_t major_brand, CMp4File** out_handle);
  static int SetGeneralInfo(CMp4File* file, const Mp4GeneralInfo* info);
  static int SetVideoInfo(CMp4File* file, const Mp4VideoInfo* info);
  static int SetAudioInfo(CMp4File* file, const Mp4SoundInfo* info);
  static int SetTextInfo(CMp4File* file, const Mp4TextInfo* info);
  static int SetOption(CMp4File* file, int option, const void* value);
  static int WriteVideoSample(CMp4File* file, const uint8_t* data, int32_t size, int non_sync,
                              uint32_t time_ms);
  static int WriteAudioSample(CMp4File* file, const uint8_t* data, int32_t size,
                              uint32_t duration_ms);
  static int WriteTextSample(CMp4File* file, const char16_t* text, int32_t length,
                             uint32_t start_ms, uint32_t duration_ms,
                             const TextStyleRecord* style);
  static int GetEstimatedSize(CMp4File* file, uint32_t* out_size);
  static int Close(CMp4File* file);

 private:
  CMp4File() = default;
  ~CMp4File();

  int BuildMovie();
  int AddUserData();
  int BuildTrack(uint32_t handler, uint32_t coding, CTrackBox** out_track);
  int WriteSoundBytes(const uint8_t* data, uint32_t size);
  int WriteAmr(const uint8_t* data, uint32_t size, uint32_t duration);
  int AmrFrameBytes(const uint8_t* data, uint32_t size, uint32_t* out_bytes) const;
  int Finish();
  uint32_t SoundShownMs() const;
  int FlushTables();

  CMovieBox* movie_ = nullptr;
  CFileTypeBox* file_type_ = nullptr;
  CMediaDataBox* media_data_ = nullptr;
  CTrackBox* video_track_ = nullptr;
  CTrackBox* sound_track_ = nullptr;
  CTrackBox* text_track_ = nullptr;
  CBoxStream* box_stream_ = nullptr;
  CMovieHeaderBox* movie_header_ = nullptr;

  uint32_t sound_total_ms_ = 0;
  Mp4SoundEdit sound_edit_{};  // length 0: none
  uint32_t last_video_time_ = 0;
  uint32_t text_end_ = 0;
  uint32_t last_video_step_ = 0;

  MStream* output_ = nullptr;
  Mp4GeneralInfo general_{};
  Mp4VideoInfo video_{};
  Mp4SoundInfo sound_{};
  Mp4TextInfo text_{};
  bool movie_built_ = false;
  std::vector<uint8_t> video_config_;
  uint8_t* table_buffer_ = nullptr;

  std::vector<uint8_t> amr_buffer_;  // packing buffer, allocated on first use
  bool amr_buffer_ready_ = false;
  uint32_t amr_sample_ms_ = 20;
  bool amr_sample_ms_set_ = false;
  uint32_t amr_held_ms_ = 0;
  uint32_t creation_time_ = 0, modification_time_ = 0;
  int amr_wb_kind_ = 0;
  bool video_started_ = false;
  uint64_t bytes_written_ = 0;
};
