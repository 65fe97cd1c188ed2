#include "codecs/aacdec/audio_config.h"

#include <cstring>

#include "codecs/aactables/aac_tables.h"

namespace aac {
namespace {

bool AcceptedObjectType(uint32_t type) { return type == 2 || type == 5 || type == 17 || type == 22; }

uint32_t ReadFrequency(AudioBitReader* r, uint32_t* index) {
  *index = AudioGetBits(r, 4);
  if (*index == 15) return AudioGetBits(r, 24);
  // Index 12 is 7350 Hz; 13 and 14 are reserved.
  return *index <= 12 ? static_cast<uint32_t>(SamplingRate(static_cast<int>(*index))) : 0;
}

void ReadElementList(AudioBitReader* r, int count, uint8_t* is_cpe, uint8_t* tags,
                     uint8_t* channels) {
  for (int i = 0; i < count; ++i) {
    uint8_t pair = is_cpe ? static_cast<uint8_t>(AudioGetBit(r)) : 0;
    if (is_cpe) is_cpe[i] = pair;
    tags[i] = static_cast<uint8_t>(AudioGetBits(r, 4));
    if (channels) *channels = static_cast<uint8_t>(*channels + (pair ? 2 : 1));
  }
}

int ParsePce(ProgramConfig* pce, AudioBitReader* r) {
  std::memset(pce, 0, offsetof(ProgramConfig, comment_field_data));
  pce->element_instance_tag = static_cast<uint8_t>(AudioGetBits(r, 4));
  pce->object_type = static_cast<uint8_t>(AudioGetBits(r, 2) + 1);
  pce->sampling_frequency_index = static_cast<uint8_t>(AudioGetBits(r, 4));
  pce->num_front_channel_elements = static_cast<uint8_t>(AudioGetBits(r, 4));
  pce->num_side_channel_elements = static_cast<uint8_t>(AudioGetBits(r, 4));
  pce->num_back_channel_elements = static_cast<uint8_t>(AudioGetBits(r, 4));
  pce->num_lfe_channel_elements = static_cast<uint8_t>(AudioGetBits(r, 2));
  pce->num_assoc_data_elements = static_cast<uint8_t>(AudioGetBits(r, 3));
  pce->num_valid_cc_elements = static_cast<uint8_t>(AudioGetBits(r, 4));
  if ((pce->mono_mixdown_present = static_cast<uint8_t>(AudioGetBit(r))))
    pce->mono_mixdown_element_number = static_cast<uint8_t>(AudioGetBits(r, 4));
  if ((pce->stereo_mixdown_present = static_cast<uint8_t>(AudioGetBit(r))))
    pce->stereo_mixdown_element_number = static_cast<uint8_t>(AudioGetBits(r, 4));
  if ((pce->matrix_mixdown_idx_present = static_cast<uint8_t>(AudioGetBit(r)))) {
    pce->matrix_mixdown_idx = static_cast<uint8_t>(AudioGetBits(r, 2));
    pce->pseudo_surround_enable = static_cast<uint8_t>(AudioGetBit(r));
  }
  // Counts are 4-bit (at most 15), 2-bit and 3-bit fields, so they always fit the arrays.
  ReadElementList(r, pce->num_front_channel_elements, pce->front_element_is_cpe,
                  pce->front_element_tag_select, &pce->channel_count);
  ReadElementList(r, pce->num_side_channel_elements, pce->side_element_is_cpe,
                  pce->side_element_tag_select, &pce->channel_count);
  ReadElementList(r, pce->num_back_channel_elements, pce->back_element_is_cpe,
                  pce->back_element_tag_select, &pce->channel_count);
  ReadElementList(r, pce->num_lfe_channel_elements, nullptr, pce->lfe_element_tag_select,
                  &pce->channel_count);
  ReadElementList(r, pce->num_assoc_data_elements, nullptr,
                  pce->assoc_data_element_tag_select, nullptr);
  ReadElementList(r, pce->num_valid_cc_elements, pce->cc_element_is_ind_sw,
                  pce->valid_cc_element_tag_select, nullptr);
  BitReaderByteAlign(r);
  pce->comment_field_bytes = static_cast<uint8_t>(AudioGetBits(r, 8));
  for (int i = 0; i < pce->comment_field_bytes; ++i) {
    pce->comment_field_data[i] = static_cast<uint8_t>(AudioGetBits(r, 8));
  }
  pce->comment_field_data[pce->comment_field_bytes] = 0;
  return 0;
}

}  // namespace

int ParseProgramConfigElement(ProgramConfig* record, const void* source, long length) {
  if (!record || !source || length == 0 || length < -1) return -1;
  if (length == -1) {
    return ParsePce(record, static_cast<AudioBitReader*>(const_cast<void*>(source)));
  }
  AudioBitReader reader;
  BitReaderInit(&reader, static_cast<const uint8_t*>(source), static_cast<size_t>(length));
  return ParsePce(record, &reader);
}

int ParseGASpecificConfig(AudioBitReader* r, int /*sampling_index*/, int channel_configuration,
                          int object_type, GASpecificConfigRecord* rec) {
  rec->frameLengthFlag = AudioGetBit(r);
  if (rec->frameLengthFlag) return -3;  // 960-sample frames are not supported
  rec->dependsOnCoreCoder = AudioGetBit(r);
  if (rec->dependsOnCoreCoder) rec->coreCoderDelay = AudioGetBits(r, 14);
  rec->extensionFlag = AudioGetBit(r);
  if (channel_configuration == 0) {
    rec->programConfigPresent = 1;
    if (ParseProgramConfigElement(&rec->program, r, -1) != 0) return -3;
  }
  if (object_type == 6 || object_type == 20) rec->layerNr = AudioGetBits(r, 3);
  if (rec->extensionFlag) {
    if (object_type == 22) {
      rec->numOfSubFrame = AudioGetBits(r, 5);
      rec->layer_length = AudioGetBits(r, 11);
    }
    if (object_type == 17 || object_type == 19 || object_type == 20 || object_type == 23) {
      rec->aacSectionDataResilienceFlag = AudioGetBit(r);
      rec->aacScalefactorDataResilienceFlag = AudioGetBit(r);
      rec->aacSpectralDataResilienceFlag = AudioGetBit(r);
    }
    rec->extensionFlag3 = AudioGetBit(r);
  }
  return 0;
}

int AudioSpecificConfigParse(const void* data, long length, AudioSpecificConfigRecord* rec) {
  if (!data || !rec || length == 0 || length < -1) return -1;
  AudioBitReader own;
  AudioBitReader* r;
  if (length == -1) {
    r = static_cast<AudioBitReader*>(const_cast<void*>(data));
  } else {
    if (AudioBitReaderInit(&own, static_cast<const uint8_t*>(data), static_cast<size_t>(length)) != 0)
      return -7;
    r = &own;
  }
  std::memset(rec, 0, sizeof(*rec));
  uint32_t type = AudioGetBits(r, 5);
  uint32_t index = 0;
  uint32_t rate = ReadFrequency(r, &index);
  uint32_t channels = AudioGetBits(r, 4);
  if (!AcceptedObjectType(type)) return -1;
  if (rate == 0) return -2;
  if (channels > 7) return -3;
  rec->sbrPresentFlag = -1;
  uint32_t ext_index = 0, ext_rate = 0;
  bool explicit_sbr = false;
  if (type == 5) {
    explicit_sbr = true;
    rec->extensionAudioObjectType = 5;
    rec->sbrPresentFlag = 1;
    ext_rate = ReadFrequency(r, &ext_index);
    type = AudioGetBits(r, 5);
    // The core after explicit SBR signalling must itself be a type this parser accepts.
    if (!AcceptedObjectType(type) || type == 5) return -1;
  }
  rec->audioObjectType = type;
  rec->samplingFrequencyIndex = index;
  rec->samplingFrequency = rate;
  rec->channelConfiguration = channels;
  switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7:
    case 17: case 19: case 20: case 21: case 22: case 23: {
      int result = ParseGASpecificConfig(r, static_cast<int>(index), static_cast<int>(channels),
                                         static_cast<int>(type), &rec->ga);
      if (result != 0) return result;
      break;
    }
    default:
      break;
  }
  if (type == 17 || (type >= 19 && type <= 27)) {
    rec->epConfig = AudioGetBits(r, 2);
    if (rec->epConfig == 2 || rec->epConfig == 3) return -1;
  }
  if (!explicit_sbr && BitReaderBitsLeft(r) >= 16) {
    rec->syncExtensionType = AudioGetBits(r, 11);
    if (rec->syncExtensionType == 0x2B7) {
      rec->extensionAudioObjectType = AudioGetBits(r, 5);
      if (rec->extensionAudioObjectType == 5) {
        rec->sbrPresentFlag = static_cast<int32_t>(AudioGetBit(r));
        if (rec->sbrPresentFlag) ext_rate = ReadFrequency(r, &ext_index);
      }
    }
  }
  if (rec->extensionAudioObjectType == 5) {
    if (ext_rate > 2 * rate) {
      // A cut extension rate takes the index whose tables serve it.
      ext_rate = 2 * rate;
      ext_index = static_cast<uint32_t>(SamplingIndexForRate(static_cast<int>(ext_rate)));
    }
    rec->extensionSamplingFrequency = ext_rate;
    rec->extensionSamplingFrequencyIndex = ext_index;
  }
  return 0;
}

}  // namespace aac
