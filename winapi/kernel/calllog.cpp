// Calls that the stand-in's fakes and no-ops record for tests, one list of lines per module.
#include "winapi/kernel/internal/calllog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "winapi/kernel/testing.h"

namespace winapi {
namespace {

// A module's lines packed one after another (each after its length) in blocks of 64 KiB: a
// program that records every call of a busy library keeps tens of thousands of lines, and a
// string and a vector slot each cost an allocation and, as the vector doubles, fresh pages.
class Lines {
 public:
  void Add(std::string_view line) {
    const size_t need = sizeof(uint32_t) + line.size();
    if (blocks_.empty() || blocks_.back().used + need > blocks_.back().size)
      blocks_.push_back({std::make_unique<char[]>(std::max(kBlockBytes, need)), 0, std::max(kBlockBytes, need)});
    Block& b = blocks_.back();
    const uint32_t length = static_cast<uint32_t>(line.size());
    std::memcpy(b.bytes.get() + b.used, &length, sizeof length);
    std::memcpy(b.bytes.get() + b.used + sizeof length, line.data(), line.size());
    b.used += need;
  }
  std::vector<std::string> All() const {
    std::vector<std::string> out;
    for (const Block& b : blocks_)
      for (size_t at = 0; at < b.used;) {
        uint32_t length;
        std::memcpy(&length, b.bytes.get() + at, sizeof length);
        out.emplace_back(b.bytes.get() + at + sizeof length, length);
        at += sizeof length + length;
      }
    return out;
  }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t used, size;
  };
  std::vector<Block> blocks_;
};

struct CallLogs {
  std::mutex lock;
  std::map<std::string, Lines, std::less<>> lines;
};

CallLogs& Logs() {
  static CallLogs* logs = new CallLogs;  // lives to the end: threads may record late
  return *logs;
}

}  // namespace

void RecordCall(std::string_view module, std::string line) {
  CallLogs& logs = Logs();
  std::lock_guard<std::mutex> guard(logs.lock);
  auto found = logs.lines.find(module);
  if (found == logs.lines.end()) found = logs.lines.emplace(std::string(module), Lines()).first;
  found->second.Add(line);
}

namespace test {

std::vector<std::string> CallLog(std::string_view module) {
  CallLogs& logs = Logs();
  std::lock_guard<std::mutex> guard(logs.lock);
  auto found = logs.lines.find(module);
  return found == logs.lines.end() ? std::vector<std::string>() : found->second.All();
}

void ClearCallLog(std::string_view module) {
  CallLogs& logs = Logs();
  std::lock_guard<std::mutex> guard(logs.lock);
  if (module.empty()) {
    logs.lines.clear();
  } else if (auto found = logs.lines.find(module); found != logs.lines.end()) {
    found->second = Lines();
  }
}

uint32_t IdleTimerResets() {
  const std::vector<std::string> power = CallLog("power");
  return uint32_t(std::count(power.begin(), power.end(), "SystemIdleTimerReset"));
}

}  // namespace test
}  // namespace winapi
