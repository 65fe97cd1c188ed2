// The sample description box of a track with its single sample entry and the codec boxes
// inside it; timed-text tracks carry one "tx3g" entry per set of display settings.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/mp4/box.h"
#include "containers/mp4/timed_text.h"

class CESDBox : public CBox {
 public:
  CESDBox(CBoxStream* stream, uint32_t coding) : CBox(FourCC("esds"), stream), coding_(coding) {}
  int Read(uint32_t size, CBoxStream* source) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;

  // complete: 1 for a whole decoder configuration, 0 for a bare 28-byte visual header.
  int SetDecoderConfig(const uint8_t* bytes, uint32_t length, int complete);
  bool HasConfig() const { return !config_.empty(); }
  const std::vector<uint8_t>& Config() const { return config_; }
  uint32_t Coding() const { return coding_; }
  // Sampling rate and channels that go into the AudioSpecificConfig.
  void SetAudioFormat(uint32_t rate, uint32_t channels) {
    rate_ = rate;
    channels_ = channels;
  }
  uint8_t ObjectType() const { return object_type_; }

 private:
  int Body(std::vector<uint8_t>* out) const;
  uint32_t coding_;
  std::vector<uint8_t> config_;
  int complete_ = 0;
  uint32_t rate_ = 0, channels_ = 0;
  uint8_t object_type_ = 0;
};

class CH263SpecificBox : public CBox {
 public:
  explicit CH263SpecificBox(CBoxStream* stream) : CBox(FourCC("d263"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  uint32_t vendor = 0x484E5452;
  uint8_t decoder_version = 0;
  uint16_t level_profile = 0x0A00;
};

class CAMRSpecificBox : public CBox {
 public:
  explicit CAMRSpecificBox(CBoxStream* stream) : CBox(FourCC("damr"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  uint32_t vendor = 0x484E5452;
  uint8_t decoder_version = 0;
  uint16_t mode_set = 0x0080;
  uint16_t period_and_frames = 10;  // mode change period 0, 10 frames per sample
};

// Read only: keeps the parameter sets; writes nothing.
class CAVCSpecificBox : public CBox {
 public:
  explicit CAVCSpecificBox(CBoxStream* stream) : CBox(FourCC("avcC"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  std::vector<std::vector<uint8_t>> sequence_sets, picture_sets;
};

class CSampleDescriptionBox : public CContainerBox {
 public:
  explicit CSampleDescriptionBox(CBoxStream* stream)
      : CContainerBox(FourCC("stsd"), stream) {}
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
  int Read(uint32_t size, CBoxStream* source) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;

  uint32_t Coding() const { return coding_; }
  void SetAudioFields(uint32_t rate, uint16_t bits, uint16_t channels);
  void SetVisualFields(uint16_t width, uint16_t height);
  CESDBox* Esds() const;
  CAMRSpecificBox* Damr() const;

  // Timed text: the font ID of a family in an entry (0 for other keys or a full table).
  uint32_t AddFont(uint32_t font_key, uint32_t entry_index);
  std::vector<TextEntry>& TextEntries() { return text_entries_; }

  // Fields as read.
  uint16_t channels = 0, sample_size = 0;
  uint32_t sample_rate_fixed = 0;  // 16.16
  uint16_t width = 0, height = 0;

 private:
  int WriteAudioEntry(uint32_t entry_type, uint32_t entry_size);
  int WriteVisualEntry(uint32_t entry_size);
  int WriteTextEntry(const TextEntry& entry);
  int EntryChildSize(uint32_t* size, MStream* output);
  int ReadAudioEntry(uint32_t entry_size, uint32_t entry_type, CBoxStream* source);
  int ReadVisualEntry(uint32_t entry_size, CBoxStream* source);
  int ReadTextEntry(uint32_t entry_size, CBoxStream* source);

  uint32_t version_flags_ = 0;
  uint32_t coding_ = 0;
  uint32_t entry_type_read_ = 0;
  uint16_t frame_count_ = 1;
  std::vector<TextEntry> text_entries_;
};
