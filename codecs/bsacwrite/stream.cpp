#include "codecs/bsacwrite/stream.h"

#include <memory>

#include "codecs/aacdec/inspect.h"
#include "codecs/bsac/bsac_file.h"
#include "codecs/bsac/spectra_log.h"
#include "codecs/bsacwrite/frame_bits.h"
#include "codecs/bsacwrite/from_aac.h"

namespace bsacwrite {

std::vector<uint8_t> BsacAudioSpecificConfig(int sampling_index, int channels) {
  FrameBits bits;
  bits.Put(22, 5);              // audio object type: ER BSAC
  bits.Put(static_cast<uint32_t>(sampling_index), 4);
  bits.Put(static_cast<uint32_t>(channels), 4);
  bits.Put(0, 1);               // frameLengthFlag: 1024-sample frames
  bits.Put(0, 1);               // dependsOnCoreCoder
  bits.Put(1, 1);               // extensionFlag
  bits.Put(0, 5);               // numOfSubFrame
  bits.Put(0, 11);              // layer_length
  bits.Put(0, 1);               // extensionFlag3
  bits.Put(0, 2);               // epConfig
  return bits.Pack();
}

int WriteStream(const std::vector<uint8_t>& adts, const StreamOptions& options, StreamResult* result,
                std::string* error) {
  *result = StreamResult{};
  if (options.streams < 1 || options.streams > 8) {
    *error = "stream count must be 1 to 8";
    return -1;
  }
  bsac::BsacFile file;
  auto view = std::make_unique<aac::AacChannelsView>();
  auto source = std::make_unique<SourceFrame>();
  auto written = std::make_unique<WriteResult>();
  int sampling_index = -1, channels = 0;
  size_t pos = 0;
  while (pos + 7 <= adts.size()) {
    const uint8_t* frame = adts.data() + pos;
    size_t length = static_cast<size_t>(((frame[3] & 3) << 11) | (frame[4] << 3) | (frame[5] >> 5));
    std::string where = "frame " + std::to_string(result->frames) + ": ";
    if (length < 7 || pos + length > adts.size() || aac::AacInspectChannels(frame, length, view.get()) != 0) {
      *error = where + "not an AAC-LC ADTS frame with a channel element";
      return -1;
    }
    if (sampling_index < 0) {
      sampling_index = view->sampling_index;
      channels = view->channels;
      for (int k = 0; k < options.streams; ++k) file.configs.push_back(BsacAudioSpecificConfig(sampling_index, channels));
    } else if (view->sampling_index != sampling_index || view->channels != channels) {
      *error = where + "sampling rate or channel count changes";
      return -1;
    }
    if (SourceFromAac(*view, source.get(), error) != 0 ||
        WriteFrame(*source, sampling_index, options.frame, written.get(), error) != 0) {
      *error = where + *error;
      return -1;
    }
    if (options.frame.top_layer < 0 && !written->complete) result->incomplete.push_back(result->frames);
    if (written->noise_approximated) result->noise_approximated.push_back(result->frames);
    if (options.frame.top_layer < 0 && written->complete && written->altered_bits) result->altered.push_back(result->frames);
    // Split at the byte where a layer starts, the layers shared evenly among the streams.
    std::vector<std::vector<uint8_t>> unit;
    size_t from = 0;
    size_t layers = written->layer_starts.size();
    for (int k = 0; k < options.streams; ++k) {
      size_t to = written->frame.size();
      if (k + 1 < options.streams && layers > 0) {
        size_t layer = layers * static_cast<size_t>(k + 1) / static_cast<size_t>(options.streams);
        to = layer < layers ? static_cast<size_t>(written->layer_starts[layer] / 8) : to;
        to = std::max(from, std::min(to, written->frame.size()));
      }
      unit.emplace_back(written->frame.begin() + static_cast<long>(from), written->frame.begin() + static_cast<long>(to));
      from = to;
    }
    file.access_units.push_back(std::move(unit));
    result->log += bsac::BsacFormatSpectra(result->frames, written->predicted);
    ++result->frames;
    pos += length;
  }
  if (result->frames == 0) {
    *error = "no ADTS frames";
    return -1;
  }
  result->file = bsac::BsacFileSerialise(file);
  return 0;
}

}  // namespace bsacwrite
