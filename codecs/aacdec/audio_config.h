// MPEG-4 audio configuration: AudioSpecificConfig, GASpecificConfig and the program
// configuration element, read into fixed records that the decoders and the MP4 reader keep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/aacdec/bitreader.h"

namespace aac {

struct ProgramConfig {
  uint8_t element_instance_tag;
  uint8_t object_type;  // profile + 1
  uint8_t sampling_frequency_index;
  uint8_t num_front_channel_elements;
  uint8_t num_side_channel_elements;
  uint8_t num_back_channel_elements;
  uint8_t num_lfe_channel_elements;
  uint8_t num_assoc_data_elements;
  uint8_t num_valid_cc_elements;
  uint8_t mono_mixdown_present;
  uint8_t mono_mixdown_element_number;
  uint8_t stereo_mixdown_present;
  uint8_t stereo_mixdown_element_number;
  uint8_t matrix_mixdown_idx_present;
  uint8_t matrix_mixdown_idx;
  uint8_t pseudo_surround_enable;
  uint8_t front_element_is_cpe[15];
  uint8_t front_element_tag_select[15];
  uint8_t side_element_is_cpe[15];
  uint8_t side_element_tag_select[15];
  uint8_t back_element_is_cpe[15];
  uint8_t back_element_tag_select[15];
  uint8_t lfe_element_tag_select[3];
  uint8_t assoc_data_element_tag_select[7];
  uint8_t cc_element_is_ind_sw[15];
  uint8_t valid_cc_element_tag_select[15];
  uint8_t channel_count;
  uint8_t comment_field_bytes;
  uint8_t comment_field_data[256];  // comment bytes and a terminating zero
};

struct GASpecificConfigRecord {
  uint32_t frameLengthFlag;
  uint32_t dependsOnCoreCoder;
  uint32_t coreCoderDelay;
  uint32_t extensionFlag;
  uint32_t layerNr;
  uint32_t numOfSubFrame;
  uint32_t layer_length;
  uint32_t aacSectionDataResilienceFlag;
  uint32_t aacScalefactorDataResilienceFlag;
  uint32_t aacSpectralDataResilienceFlag;
  uint32_t extensionFlag3;
  uint32_t programConfigPresent;
  ProgramConfig program;
};

struct AudioSpecificConfigRecord {
  uint32_t audioObjectType;
  uint32_t samplingFrequencyIndex;
  uint32_t samplingFrequency;
  uint32_t channelConfiguration;
  uint32_t syncExtensionType;
  uint32_t extensionAudioObjectType;
  uint32_t extensionSamplingFrequencyIndex;
  uint32_t extensionSamplingFrequency;
  int32_t sbrPresentFlag;  // -1 unknown
  uint32_t reserved10;
  uint32_t reserved11;
  uint32_t epConfig;
  uint32_t reserved13;
  GASpecificConfigRecord ga;
};

// length: bytes of configuration, or -1 when `data` is an AudioBitReader positioned at it.
// 0 or the general-audio parser's result; -1 bad argument / refused object type / epConfig
// 2 or 3; -2 sampling frequency 0; -3 channel configuration above 7; -7 reader set-up failed.
int AudioSpecificConfigParse(const void* data, long length, AudioSpecificConfigRecord* record);

// 0, or -3 for 960-sample frames or a failed program configuration element.
int ParseGASpecificConfig(AudioBitReader* reader, int sampling_index, int channel_configuration,
                          int object_type, GASpecificConfigRecord* record);

// length -1: `source` is an AudioBitReader positioned at the element; else a byte string.
// 0, or -1 for null arguments or a zero length.
int ParseProgramConfigElement(ProgramConfig* record, const void* source, long length);

}  // namespace aac
