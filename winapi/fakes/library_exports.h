// What the fakes of vendor libraries share: their export tables, and the failures a test plans
// for their entries.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace winapi::fakes {

struct Export {
  const char* name;
  void* address;
};

template <size_t N>
std::vector<std::string> ExportNames(const Export (&table)[N]) {
  std::vector<std::string> out;
  for (const Export& e : table) out.emplace_back(e.name);
  return out;
}

// The address of an exported name, null when the test left it out.
template <size_t N>
void* FindExport(const Export (&table)[N], const std::vector<std::string>& missing, const char* symbol) {
  if (std::find(missing.begin(), missing.end(), symbol) != missing.end()) return nullptr;
  for (const Export& e : table)
    if (std::strcmp(e.name, symbol) == 0) return e.address;
  return nullptr;
}

// Entries that always fail, and single failures after a number of successful calls. Not locked:
// each fake calls it under its own lock.
class PlannedFailures {
 public:
  void Reset(std::vector<std::string> always = {}) {
    always_ = std::move(always);
    once_.clear();
  }
  void Once(const std::string& call, int skip) { once_.emplace_back(call, skip); }
  bool Fails(const std::string& call) {
    if (std::find(always_.begin(), always_.end(), call) != always_.end()) return true;
    for (auto it = once_.begin(); it != once_.end(); ++it)
      if (it->first == call) {
        if (it->second-- > 0) return false;
        once_.erase(it);
        return true;
      }
    return false;
  }

 private:
  std::vector<std::string> always_;
  std::vector<std::pair<std::string, int>> once_;
};

}  // namespace winapi::fakes
