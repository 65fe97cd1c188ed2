#include "containers/mp4/demux/source_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Codes of the source's own failures, as a stream layer would give them.
constexpr uint32_t kReadFailed = 4099;
constexpr uint32_t kSeekFailed = 4101;

struct Cursor {
  uint64_t position;
};

Mp4ByteSource* Source(void* context) { return static_cast<Mp4ByteSource*>(context); }

uint32_t OpenStream(void*, void** stream, uint32_t) {
  Cursor* cursor = new (std::nothrow) Cursor{0};
  if (!cursor) return MP4D_NO_MEMORY;
  *stream = cursor;
  return MP4D_OK;
}

uint32_t CloseStream(void*, void* stream) {
  delete static_cast<Cursor*>(stream);
  return MP4D_OK;
}

uint32_t Read(void* context, void* stream, void* buffer, uint32_t* count) {
  Cursor* cursor = static_cast<Cursor*>(stream);
  int64_t got = Source(context)->ReadAt(cursor->position, buffer, *count);
  if (got < 0) return kReadFailed;
  cursor->position += uint64_t(got);
  *count = uint32_t(got);
  return MP4D_OK;
}

uint32_t Seek(void* context, void* stream, uint32_t origin, int64_t offset) {
  Cursor* cursor = static_cast<Cursor*>(stream);
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(Source(context)->Size()) : int64_t(cursor->position);
  if (origin > 2 || base + offset < 0) return kSeekFailed;
  cursor->position = uint64_t(base + offset);
  return MP4D_OK;
}

uint32_t Tell(void*, void* stream, uint64_t* position) {
  *position = static_cast<Cursor*>(stream)->position;
  return MP4D_OK;
}

uint32_t FileSize(void* context, uint64_t* size, uint32_t) {
  *size = Source(context)->Size();
  return MP4D_OK;
}

}  // namespace

Mp4DemuxIo Mp4ByteSource::Io(uint32_t mode) {
  Mp4DemuxIo io{};
  io.context = this;
  io.mode = mode;
  io.open = OpenStream;
  io.close = CloseStream;
  io.read = Read;
  io.seek = Seek;
  io.tell = Tell;
  io.size = FileSize;
  return io;
}

int64_t Mp4MemorySource::ReadAt(uint64_t position, void* buffer, uint32_t count) {
  if (position >= size_ || count == 0) return 0;  // an empty read may come with no buffer
  uint64_t n = size_ - position < count ? size_ - position : count;
  std::memcpy(buffer, data_ + position, n);
  return int64_t(n);
}

Mp4FileSource::~Mp4FileSource() {
  if (fd_ >= 0) close(fd_);
}

bool Mp4FileSource::Open(const std::string& host_path) {
  fd_ = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_ = uint64_t(st.st_size);
  return true;
}

int64_t Mp4FileSource::ReadAt(uint64_t position, void* buffer, uint32_t count) {
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, static_cast<uint8_t*>(buffer) + done, count - done, off_t(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += uint64_t(n);
  }
  return int64_t(done);
}
