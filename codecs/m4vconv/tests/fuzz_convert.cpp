// Opens a pair on fuzzed configurations and converts fuzzed samples with it, whatever mode
// the pair answered; a second pair that follows all but the last sample converts that one
// alike. Input: target and clip configurations, then up to eight samples, each
// a 16-bit big-endian length and its bytes; a sample's length byte also sets how much
// room its output gets. H.263 and partitioned samples run the macroblock passes (the
// corpus holds advanced intra, modified quantisation, unrestricted vectors, AC prediction
// and four-vector macroblocks).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/m4vconv/m4vconv.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size, pos = 0;
  // The next length-prefixed piece, as a copy of exactly its length so that reads past it
  // are caught.
  std::vector<uint8_t> Piece() {
    if (pos + 2 > size) {
      pos = size;
      return {};
    }
    size_t length = size_t(data[pos]) << 8 | data[pos + 1];
    pos += 2;
    if (length > size - pos) length = size - pos;
    std::vector<uint8_t> piece(data + pos, data + pos + length);
    pos += length;
    return piece;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const std::vector<uint8_t> target = in.Piece(), clip = in.Piece();
  StreamConvRequest request =
      StreamConvMakeRequest(target.data(), uint32_t(target.size()), clip.data(), uint32_t(clip.size()));
  StreamConvPair* pair = nullptr;
  if (StreamConvOpen(&request, &pair) != kConvOk) return 0;
  if (request.mode > 3) std::abort();
  // A second pair follows every sample but the last, which it converts: as the first does.
  StreamConvRequest second = request;
  StreamConvPair* follower = nullptr;
  if (StreamConvOpen(&second, &follower) != kConvOk) follower = nullptr;
  std::vector<std::vector<uint8_t>> samples;
  for (int i = 0; i < 8 && in.pos < size; ++i) samples.push_back(in.Piece());
  const uint8_t empty = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::vector<uint8_t>& sample = samples[i];
    const uint8_t* bytes = sample.empty() ? &empty : sample.data();
    const uint32_t capacity = uint32_t(sample.size()) + uint32_t(sample.empty() ? 3 : sample.back() % 48);
    std::vector<uint8_t> out(capacity);
    StreamConvOutput output{out.data(), capacity, 0, 0};
    const ConvResult result = StreamConvConvert(pair, bytes, uint32_t(sample.size()), &output);
    if (result == kConvOk && output.size > capacity) std::abort();
    if (!follower) continue;
    if (i + 1 < samples.size()) {
      StreamConvFollow(follower, bytes, uint32_t(sample.size()));
      continue;
    }
    std::vector<uint8_t> again(capacity);
    StreamConvOutput followed{again.data(), capacity, 0, 0};
    if (StreamConvConvert(follower, bytes, uint32_t(sample.size()), &followed) != result) std::abort();
    if (result == kConvOk && (followed.size != output.size || !std::equal(out.begin(), out.begin() + output.size, again.begin())))
      std::abort();
  }
  StreamConvClose(follower);
  StreamConvClose(pair);
  uint8_t config[kConvConfigSize];
  uint32_t configSize = 0;
  StreamConvMakeConfig(clip.size() % 2, clip.data(), uint32_t(clip.size()), config, &configSize);
  uint32_t flags[3];
  StreamConvGetResilience(clip.data(), uint32_t(clip.size()), flags);
  return 0;
}
