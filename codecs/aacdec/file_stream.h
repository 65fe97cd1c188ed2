// AacInputStream over a stdio file, for the tool, tests and callers without their own stream.
#pragma once

#include <cstdio>

#include "codecs/aacdec/aacdec.h"

namespace aac {

class AacFileStream : public AacInputStream {
 public:
  explicit AacFileStream(std::FILE* file) : file_(file) {}  // not owned
  long Read(void* buffer, long bytes) override;
  bool Seek(int64_t position) override;
  int64_t Tell() override;
  int64_t Size() override;

 private:
  std::FILE* file_;
};

}  // namespace aac
