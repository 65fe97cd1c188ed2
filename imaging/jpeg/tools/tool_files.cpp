#include "imaging/jpeg/tools/tool_files.h"

#include <fstream>

bool ReadHostFile(const std::string& path, std::vector<uint8_t>* data) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return false;
  const std::streamoff size = f.tellg();
  if (size < 0 || size > (std::streamoff(1) << 31) - 1) return false;  // streams count in int
  data->resize(static_cast<size_t>(size));
  f.seekg(0);
  return static_cast<bool>(f.read(reinterpret_cast<char*>(data->data()), size));
}

bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}
