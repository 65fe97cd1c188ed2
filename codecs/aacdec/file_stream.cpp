/*
 * Adapts a caller-owned stdio file to the decoder's stream interface, passing read counts through
 * and turning failures into false or -1.
 */
#include "codecs/aacdec/file_stream.h"

namespace aac {

long AacFileStream::Read(void* buffer, long bytes) {
  if (bytes <= 0) return 0;
  return static_cast<long>(std::fread(buffer, 1, static_cast<size_t>(bytes), file_));
}

bool AacFileStream::Seek(int64_t position) {
  return position >= 0 && fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t AacFileStream::Tell() { return static_cast<int64_t>(ftello(file_)); }

int64_t AacFileStream::Size() {
  off_t here = ftello(file_);
  if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(file_);
  // Put the position back, so that asking for the size does not disturb reading.
  fseeko(file_, here, SEEK_SET);
  return static_cast<int64_t>(size);
}

}  // namespace aac
