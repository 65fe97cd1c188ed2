// The packet bit reader: fields most significant bit first, peeks padded with zeros.
#include "codecs/wma/internal/state.h"

namespace wma {

void BitReader::StartPacket(const uint8_t* data, size_t bytes) {
  data_ = data;
  bits_ = bytes * 8;
  pos_ = 0;
}

void BitReader::Clear() {
  data_ = nullptr;
  bits_ = 0;
  pos_ = 0;
  end_ = false;
}

int32_t BitReader::Ensure(int n) const {
  if (BitsLeft() >= static_cast<size_t>(n) || end_) return 0;
  return WMA_E_NEED_INPUT;
}

uint64_t BitReader::TailBits() const {
  const size_t byte = pos_ >> 3;
  const size_t bytes = (bits_ + 7) >> 3;
  uint64_t acc = 0;
  for (int i = 0; i < 8; ++i) acc = (acc << 8) | (byte + i < bytes ? data_[byte + i] : 0u);
  return acc << (pos_ & 7);
}

}  // namespace wma
