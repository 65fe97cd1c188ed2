// A track of the file being written: its box subtree, the sample records copied from the
// stream description, and the per-track timing state that fills the sample tables.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/mp4/movie_boxes.h"
#include "containers/mp4/sample_description.h"
#include "containers/mp4/sample_tables.h"

class CMediaBox : public CContainerBox {
 public:
  explicit CMediaBox(CBoxStream* stream) : CContainerBox(FourCC("mdia"), stream) {}
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
  int Read(uint32_t size, CBoxStream* source) override;
  // Finds the shortcuts after Setup or Read; 772 when a required table is missing.
  int FindTables();

  CMediaHeaderBox* mdhd = nullptr;
  CHandlerBox* hdlr = nullptr;
  CMediaInfoBox* minf = nullptr;
  CSampleTableBox* stbl = nullptr;
  CSampleDescriptionBox* stsd = nullptr;
  CSampleToChunkBox* stsc = nullptr;
  CSampleSizeBox* stsz = nullptr;
  CChunkOffsetBox* stco = nullptr;
  CTimeToSampleBox* stts = nullptr;
  CSyncSampleBox* stss = nullptr;
};

struct VideoSampleInfo {
  uint32_t codec;
  uint32_t width, height;
  uint32_t timescale;
  double frame_rate;
};

struct SoundSampleInfo {
  uint32_t codec;
  uint32_t sampling_rate;
  uint32_t channels;
  uint32_t bits_per_sample;
  uint32_t frames_per_sample;
};

struct TextSampleInfo {
  uint16_t language;
  int32_t left, top;
  uint32_t width, height;
  uint32_t timescale;
};

class CTrackBox : public CContainerBox {
 public:
  explicit CTrackBox(CBoxStream* stream);

  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  int Read(uint32_t size, CBoxStream* source) override;

  void SetMediaData(CMediaDataBox* media_data) { media_data_ = media_data; }
  void SetSampleInfo(const VideoSampleInfo& info);
  void SetSampleInfo(const SoundSampleInfo& info);
  void SetSampleInfo(const TextSampleInfo& info);
  void SetVideoConfig(const std::vector<uint8_t>& config) { video_config_ = config; }
  void SetTableBuffers(uint8_t* buffer, uint32_t offset);
  int SetTimes(uint32_t creation, uint32_t modification);

  // Sample writing.
  int WriteSample(int non_sync, uint32_t* size, const uint8_t* data, uint32_t* out_offset);
  int WriteTextSample(uint32_t* out_size, const char16_t* text, uint32_t* out_offset,
                      const TextStyleRecord& style);
  int AddSizeAndOffset(uint32_t size, uint32_t offset);
  int AddVideoTime(uint32_t time_ms, int final);
  int AddTextDuration(uint32_t duration, int final);
  int AddTextEdit(uint32_t gap_start, uint32_t gap_end, int final);
  // The text edits' movie times, recorded in ms, into the movie's timescale once it is chosen.
  void ScaleTextEdits(uint32_t movie_timescale);
  // Sound: the coder's start-up samples, the length shown after them and the samples each
  // stored sample holds (all in the sound's rate). SetDurations takes them; the edit that
  // skips the start-up is added once the movie's timescale is known.
  void SetStartUp(uint32_t priming, uint32_t length, uint32_t frame_samples);
  int AddStartUpEdit(uint32_t movie_timescale);

  // Closing.
  void SetEndTime(uint32_t ms);
  int SetDurations();
  bool HasSpilled() const;
  int FlushTables(MStream* output);

  uint32_t Handler() const { return handler_; }
  uint32_t SampleCount() const { return sample_count_; }
  CTrackHeaderBox* Header() const { return tkhd_; }
  CMediaBox* Media() const { return mdia_; }
  CEditBox* Edits() const { return edts_; }
  const CDecodeIndexMgr& DecodeIndex() const { return decode_index_; }

 private:
  int WriteTextSampleData(const char16_t* text, const TextStyleRecord& style,
                          const std::vector<TextStyle>& styles, uint32_t kept_styles,
                          uint32_t* out_size, uint32_t* out_offset);
  int TakeVisualConfig(uint32_t* size, const uint8_t** data);
  CEditListBox* EditList();

  uint32_t handler_ = 0;
  MStream* output_ = nullptr;
  CMediaDataBox* media_data_ = nullptr;
  CTrackHeaderBox* tkhd_ = nullptr;
  CMediaBox* mdia_ = nullptr;
  CEditBox* edts_ = nullptr;
  uint32_t sample_count_ = 0;

  bool has_video_info_ = false, has_sound_info_ = false, has_text_info_ = false;
  VideoSampleInfo video_{};
  SoundSampleInfo sound_{};
  TextSampleInfo text_{};
  std::vector<uint8_t> video_config_;

  // Run-length state of the time-to-sample table.
  uint32_t previous_video_time_ = 0xFFFFFFFF;
  bool run_open_ = false;
  uint32_t run_count_ = 0, run_delta_ = 0;
  uint32_t video_end_ = 0, sound_end_ = 0, text_end_ = 0;
  uint32_t priming_ = 0, shown_length_ = 0, frame_samples_ = 0;  // shown_length_ 0: no edit

  CDecodeIndexMgr decode_index_;
};
