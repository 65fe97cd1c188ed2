#include "containers/mp4/box_stream.h"

#include "platform/basics.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr int64_t kReadThroughLimit = 0x100000;  // forward jumps shorter than this read on
constexpr int kMaxBlocksForGrowth = 20;
constexpr int64_t kMaxChainBytes = 0x80000;
// The HTTP client's read results that a network source hands through.
constexpr uint32_t kNetworkNotYet = 12293;
constexpr uint32_t kNetworkStopped = 12294;
}  // namespace

CBoxStream::CBoxStream() = default;

CBoxStream::~CBoxStream() {
  if (output_) Close();
  std::free(write_buffer_);
  FreeChain();
}

int CBoxStream::AttachOutput(MStream* output) {
  if (!write_buffer_) {
    write_buffer_ = static_cast<uint8_t*>(std::malloc(kWriteBufferSize));
    if (!write_buffer_) return kMp4NoMemory;
  }
  output_ = output;
  write_cursor_ = 0;
  return kMp4Ok;
}

// Writes the buffer out. Bytes that did not reach the file stay buffered, so a failed write
// loses nothing that was accepted before it.
int CBoxStream::FlushFull() {
  int pending = write_cursor_;
  int written = MStreamWrite(output_, write_buffer_, pending);
  if (written == pending) {
    write_cursor_ = 0;
    return kMp4Ok;
  }
  if (written > 0) {
    std::memmove(write_buffer_, write_buffer_ + written, size_t(pending - written));
    write_cursor_ = pending - written;
  }
  return kMp4ShortWrite;
}

int CBoxStream::Write(const void* bytes, int count) {
  if (!output_ || !write_buffer_ || count < 0) return 0;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  int left = count;
  while (left > 0) {
    if (write_cursor_ == kWriteBufferSize && FlushFull() != kMp4Ok) return 0;
    if (write_cursor_ == 0 && left >= kWriteBufferSize) {
      // A whole buffer's worth goes to the file straight from the caller's bytes, in the same
      // 4096-byte writes; what a short write leaves is buffered as a flush would leave it.
      int written = MStreamWrite(output_, from, kWriteBufferSize);
      if (written != kWriteBufferSize) {
        written = written > 0 ? written : 0;
        std::memcpy(write_buffer_, from + written, size_t(kWriteBufferSize - written));
        write_cursor_ = kWriteBufferSize - written;
        return 0;
      }
      from += kWriteBufferSize;
      left -= kWriteBufferSize;
      continue;
    }
    int room = kWriteBufferSize - write_cursor_;
    int piece = left < room ? left : room;
    std::memcpy(write_buffer_ + write_cursor_, from, size_t(piece));
    write_cursor_ += piece;
    from += piece;
    left -= piece;
  }
  // A full buffer goes to the file at once, so the file sees writes of 4096 bytes.
  if (write_cursor_ == kWriteBufferSize && FlushFull() != kMp4Ok) return 0;
  return count;
}

int CBoxStream::Flush() {
  if (!output_ || write_cursor_ == 0) return kMp4Ok;
  return FlushFull();
}

int CBoxStream::Close() {
  int result = Flush();
  std::free(write_buffer_);
  write_buffer_ = nullptr;
  output_ = nullptr;
  return result;
}

int64_t CBoxStream::Tell(const MStream* handle) const {
  if (!handle) return 0;
  if (handle == output_) return int64_t(MStreamTell(output_)) + write_cursor_;
  if (handle == source_) return current_ ? current_->position + read_offset_ : 0;
  return 0;
}

int64_t CBoxStream::GetSourceSize(const MStream* handle) const {
  if (!handle || source_kind_ != 1) return 0;
  return MStreamGetSize(const_cast<MStream*>(handle));
}

int64_t CBoxStream::ReadPosition() const {
  return current_ ? current_->position + read_offset_ : 0;
}

int64_t CBoxStream::SourceSize() const {
  if (source_kind_ == 1) return source_ ? MStreamGetSize(source_) : 0;
  if (network_end_) return total_size_;
  int64_t length = network_.length ? network_.length(network_.context) : 0;
  return length > 0 ? length : 0;
}

// ---- read side ----

CBoxStream::Block* CBoxStream::NewBlock() {
  Block* block = new (std::nothrow) Block;
  if (!block) return nullptr;
  if (last_)
    last_->next = block;
  else
    first_ = block;
  last_ = block;
  ++block_count_;
  return block;
}

void CBoxStream::FreeChain() {
  for (Block* block = first_; block;) {
    Block* next = block->next;
    delete block;
    block = next;
  }
  first_ = last_ = current_ = nullptr;
  block_count_ = 0;
  read_offset_ = 0;
}

int CBoxStream::AttachSource(MStream* source) {
  FreeChain();
  source_ = source;
  source_kind_ = 1;
  ended_ = false;
  growth_allowed_ = true;
  if (!NewBlock()) return kMp4NoMemory;
  int64_t start = MStreamTell(source);
  return RestartAt(start < 0 ? 0 : start);
}

int CBoxStream::AttachNetworkSource(const CBoxNetworkSource& source) {
  if (!source.read || !source.seek || !source.length) return kMp4BadArgument;
  FreeChain();
  source_ = nullptr;
  source_kind_ = 2;
  network_ = source;
  network_position_ = 0;
  readable_limit_ = 0;
  network_end_ = false;
  total_size_ = 0;
  network_error_ = 0;
  ended_ = false;
  if (!NewBlock()) return kMp4NoMemory;
  current_ = first_;
  current_->position = 0;
  current_->valid = 0;
  read_offset_ = 0;
  ReadMore(current_);
  return kMp4Ok;
}

// One read of the network source. Nothing there yet reads 0 and leaves the source alive; the
// end of the transfer either makes the total known (everything was taken) or ends the source.
int CBoxStream::NetworkRead(void* buffer, int count) {
  if (ended_ || network_end_) return 0;
  int32_t got = count;
  uint32_t result = network_.read(network_.context, buffer, &got);
  if (got > 0 && got <= count) {
    network_position_ += got;
    if (network_position_ > readable_limit_) readable_limit_ = network_position_;
    return got;
  }
  if (result == 0 || result == kNetworkNotYet) return 0;
  int64_t length = network_.length(network_.context);
  if (result == kNetworkStopped && (network_position_ == length || length == -1)) {
    network_end_ = true;
    total_size_ = network_position_;
  } else {
    ended_ = true;
    network_error_ = kMp4NetworkFailed;
  }
  return 0;
}

int CBoxStream::ReadMore(Block* block) {
  int64_t at = block->position + block->valid;
  int room = kReadBlockSize - block->valid;
  if (room <= 0) return 0;
  if (source_kind_ == 2) {
    if (network_position_ != at) {
      if (network_.seek(network_.context, 0, at) != 0) return -1;
      network_position_ = at;
    }
    int got = NetworkRead(block->data + block->valid, room);
    block->valid += got;
    return got;
  }
  if (MStreamTell(source_) != at && MStreamSeek(source_, 0, int(at)) != 0) return -1;
  int got = MStreamRead(source_, block->data + block->valid, room);
  if (got <= 0) {
    ended_ = true;
    return 0;
  }
  block->valid += got;
  return got;
}

int CBoxStream::FillBlock(Block* block, int64_t position) {
  block->position = position;
  block->valid = 0;
  return ReadMore(block) < 0 ? kMp4SeekFailed : kMp4Ok;
}

int CBoxStream::RestartAt(int64_t position) {
  for (Block* block = first_; block; block = block->next) block->valid = 0;
  current_ = first_;
  read_offset_ = 0;
  ended_ = false;
  return FillBlock(current_, position);
}

int CBoxStream::Read(void* destination, int count) {
  if ((!source_ && source_kind_ == 1) || !current_ || count <= 0) return 0;
  uint8_t* to = static_cast<uint8_t*>(destination);
  int done = 0;
  while (done < count) {
    int available = current_->valid - read_offset_;
    if (available <= 0) {
      if (current_->valid < kReadBlockSize) {
        // The block ended early at the last read: a file may have grown since, and more of a
        // network source may have arrived.
        if (ReadMore(current_) <= 0) break;
        continue;
      }
      int64_t next_position = current_->position + kReadBlockSize;
      Block* next = current_->next;
      if (!next) {
        // Reuse the oldest block: move it to the end of the chain.
        next = first_;
        if (next != current_) {
          first_ = next->next;
          next->next = nullptr;
          last_->next = next;
          last_ = next;
        }
      }
      if (next->valid == 0 || next->position != next_position) {
        if (FillBlock(next, next_position) != kMp4Ok) break;
      }
      current_ = next;
      read_offset_ = 0;
      if (current_->valid == 0) break;
      continue;
    }
    int piece = count - done < available ? count - done : available;
    if (to) std::memcpy(to + done, current_->data + read_offset_, piece);
    read_offset_ += piece;
    done += piece;
  }
  return done;
}

int CBoxStream::Seek(int mode, int64_t value) {
  if (mode != 1 && mode != 2) return kMp4BadArgument;
  if ((!source_ && source_kind_ == 1) || !current_) return kMp4SeekFailed;
  int64_t here = current_->position + read_offset_;
  int64_t target = mode == 1 ? value : here + value;
  if (target < 0) return kMp4BadArgument;
  if (source_kind_ == 2) return SeekNetwork(here, target);

  // Inside what the chain holds: move within it.
  for (Block* block = first_; block; block = block->next) {
    if (block->valid > 0 && target >= block->position && target < block->position + block->valid) {
      current_ = block;
      read_offset_ = int(target - block->position);
      return kMp4Ok;
    }
  }
  int64_t jump = target - here;
  if (jump > 0 && jump < kReadThroughLimit) {
    // A short forward jump: grow the chain a little and read through, which keeps the
    // skipped data buffered for the box reader's look-backs.
    int64_t chain_bytes = int64_t(block_count_) * kReadBlockSize;
    if (growth_allowed_ && block_count_ < kMaxBlocksForGrowth && chain_bytes < kMaxChainBytes &&
        jump > kReadBlockSize) {
      for (int i = 0; i < 4 && int64_t(block_count_) * kReadBlockSize < kMaxChainBytes; ++i) {
        if (!NewBlock()) {
          growth_allowed_ = false;
          break;
        }
      }
    }
    if (jump <= int64_t(block_count_) * kReadBlockSize) {
      int64_t skipped = 0;
      while (skipped < jump) {
        int piece = int(jump - skipped > (1 << 30) ? (1 << 30) : jump - skipped);
        int got = Read(nullptr, piece);
        if (got <= 0) break;
        skipped += got;
      }
      if (skipped == jump) return kMp4Ok;
    }
  }
  return RestartAt(target) == kMp4Ok ? kMp4Ok : kMp4SeekFailed;
}

// A network source is read through up to the target when the target lies within the chain's
// reach or beyond what the source has delivered so far (a seek there would fail: the data is
// still on its way), and repositioned otherwise. Reading through that comes up short leaves
// the stream where the data ends, so the same seek made again later goes on from there.
int CBoxStream::SeekNetwork(int64_t here, int64_t target) {
  for (Block* block = first_; block; block = block->next) {
    if (block->valid > 0 && target >= block->position && target < block->position + block->valid) {
      current_ = block;
      read_offset_ = int(target - block->position);
      return kMp4Ok;
    }
  }
  int64_t jump = target - here;
  if (jump > 0 && (jump <= int64_t(block_count_) * kReadBlockSize || target >= readable_limit_)) {
    int64_t skipped = 0;
    while (skipped < jump) {
      int piece = int(jump - skipped > (1 << 30) ? (1 << 30) : jump - skipped);
      int got = Read(nullptr, piece);
      if (got <= 0) break;
      skipped += got;
    }
    if (skipped == jump) return kMp4Ok;
    return ended_ || network_end_ ? kMp4SeekFailed : kMp4NotYet;
  }
  return RestartAt(target) == kMp4Ok ? kMp4Ok : kMp4SeekFailed;
}

// ---- big-endian routines ----

static int ShortReadCode(CBoxStream* stream) {
  if (stream->IsFileSource()) return kMp4ShortRead;
  return stream->Ended() || stream->NetworkEnded() ? kMp4ShortRead : kMp4NotYet;
}

int ReadBytes(CBoxStream* stream, void* destination, int count) {
  return stream->Read(destination, count) == count ? kMp4Ok : ShortReadCode(stream);
}

int SkipBytes(CBoxStream* stream, int64_t count) {
  if (count < 0) return kMp4Malformed;
  if (count == 0) return kMp4Ok;
  return stream->Seek(2, count);
}

int ReadBE32(CBoxStream* stream, uint32_t* value) {
  uint8_t bytes[4];
  int result = ReadBytes(stream, bytes, 4);
  if (result == kMp4Ok) *value = LoadBE32(bytes);
  return result;
}

int ReadBE16(CBoxStream* stream, uint16_t* value) {
  uint8_t bytes[2];
  int result = ReadBytes(stream, bytes, 2);
  if (result == kMp4Ok) *value = uint16_t(bytes[0] << 8 | bytes[1]);
  return result;
}

int ReadBE16x16(CBoxStream* stream, uint32_t* integer_part) {
  uint32_t fixed = 0;
  int result = ReadBE32(stream, &fixed);
  if (result == kMp4Ok) *integer_part = fixed >> 16;
  return result;
}

int WriteBytes(CBoxStream* stream, const void* bytes, int count) {
  if (count == 0) return kMp4Ok;
  return stream->Write(bytes, count) == count ? kMp4Ok : kMp4ShortWrite;
}

int WriteBE32(CBoxStream* stream, uint32_t value) {
  uint8_t bytes[4];
  StoreBE32(bytes, value);
  return WriteBytes(stream, bytes, 4);
}

int WriteBE16(CBoxStream* stream, uint16_t value) {
  uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
  return WriteBytes(stream, bytes, 2);
}

int WriteU8(CBoxStream* stream, uint8_t value) { return WriteBytes(stream, &value, 1); }

int WriteZeros(CBoxStream* stream, int count) {
  static const uint8_t kZeros[64] = {};
  while (count > 0) {
    int piece = count < 64 ? count : 64;
    if (int result = WriteBytes(stream, kZeros, piece)) return result;
    count -= piece;
  }
  return kMp4Ok;
}

// ---- small helpers ----

void* GrowBuffer(void* buffer, size_t old_size, size_t new_size) {
  if (new_size <= old_size) return buffer;
  void* grown = std::malloc(new_size);
  if (!grown) return nullptr;
  if (buffer && old_size) std::memcpy(grown, buffer, old_size);
  std::free(buffer);
  return grown;
}

int WideToUtf8(const char16_t* text, uint8_t* destination, int capacity) {
  if (!text || !destination) return 0;
  return MWcsToUtf8(text, reinterpret_cast<char*>(destination), capacity);
}

int Utf16BomToWide(const uint16_t* units, int unit_count, char16_t* destination, int capacity) {
  if (!units || !destination || unit_count < 2) return 0;
  int length = unit_count - 1;  // units after the mark
  if (capacity < length) return 0;
  const uint8_t* mark = reinterpret_cast<const uint8_t*>(units);
  bool swap;
  if (mark[0] == 0xFF && mark[1] == 0xFE)
    swap = false;
  else if (mark[0] == 0xFE && mark[1] == 0xFF)
    swap = true;
  else
    return 0;
  int n = 0;
  for (int i = 1; i < unit_count; ++i) {
    uint16_t unit = units[i];
    if (swap) unit = uint16_t(unit << 8 | unit >> 8);
    if (unit == 0) break;
    destination[n++] = char16_t(unit);
  }
  if (n >= capacity) return 0;
  destination[n] = 0;
  return n;
}
