// Untrusted text through the conversions: UTF-8 from files and the network, bytes in the
// code pages. Buffers are exactly sized so any read or write past them is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/basics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int capacity = data[0] % 64;  // small capacities reach the cut-off paths
  std::unique_ptr<char[]> text(new char[size]);
  std::memcpy(text.get(), data + 1, size - 1);
  text[size - 1] = 0;

  std::unique_ptr<WCHAR[]> wide(new WCHAR[capacity + 1]);
  int decoded = MUtf8ToWcsEx(text.get(), wide.get(), capacity + 1);
  if (decoded > capacity) __builtin_trap();
  if (decoded > 0) {
    std::unique_ptr<char[]> back(new char[3 * decoded + 1]);
    if (MWcsToUtf8(wide.get(), back.get(), 3 * decoded + 1) <= 0) __builtin_trap();
  }
  MBytesToWcs(text.get(), wide.get(), capacity + 1);
  std::unique_ptr<char[]> narrow(new char[capacity + 1]);
  MWcsToMbs(wide.get(), narrow.get(), capacity + 1);
  std::unique_ptr<WCHAR[]> converted(new WCHAR[size]);
  MMbsToWcs(data[0] & 1, text.get(), -1, converted.get(), static_cast<int>(size));
  return 0;
}
