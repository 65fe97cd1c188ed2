#include "tools/testsupport/testsupport.h"

#include "tools/wav/wavfile.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace testsupport {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && written;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - b[i];
    se += d * d;
  }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

namespace {

// The per-process folders, removed at exit by the process that made them (a forked child that
// exits normally, as a death test may, must not take its parent's fixtures with it).
class OwnFolders {
 public:
  void Add(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
  }
  ~OwnFolders() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    for (const std::string& dir : dirs_) std::filesystem::remove_all(dir, ignored);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> dirs_;
  const pid_t owner_ = ::getpid();
};

}  // namespace

std::string FixtureDir(const std::string& buildDir, const std::string& name) {
  static OwnFolders own;
  const std::string dir = CacheDir(buildDir, name) + "/" + std::to_string(::getpid());
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  own.Add(dir);
  return dir;
}

std::string CacheDir(const std::string& buildDir, const std::string& name) {
  const std::string dir = buildDir + "/" + name;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

void Fft(std::vector<std::complex<double>>& x, bool inverse) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  // Products written out: the operator's recovery of infinite and NaN parts is a library
  // call a product, most of an FFT's time without optimisation of that call; these values are
  // finite, and the written-out product is the same number.
  const auto times = [](std::complex<double> p, std::complex<double> q) {
    return std::complex<double>(p.real() * q.real() - p.imag() * q.imag(), p.real() * q.imag() + p.imag() * q.real());
  };
  // A stage's twiddles are the same running product in each of its blocks: made once a stage,
  // in a table kept between calls (fresh pages a call cost the sanitizers about as much as the
  // arithmetic). The butterflies step by pointer, as the fuzzing build traces every comparison
  // of integers (a loop bound a butterfly) and not those of pointers.
  static thread_local std::vector<std::complex<double>> twiddles;
  if (twiddles.size() < n / 2) twiddles.resize(n / 2);
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len / 2;
    const std::complex<double> step = std::polar(1.0, (inverse ? 2 : -2) * M_PI / static_cast<double>(len));
    std::complex<double> w = 1;
    for (size_t k = 0; k < half; ++k, w = times(w, step)) twiddles[k] = w;
    const std::complex<double>* const twiddlesEnd = twiddles.data() + half;
    for (size_t start = 0; start < n; start += len) {
      std::complex<double>* high = x.data() + start + half;
      for (const std::complex<double>* t = twiddles.data(); t != twiddlesEnd; ++t, ++high) {
        std::complex<double>* const l = high - half;
        const std::complex<double> a = *l, b = times(*high, *t);
        *l = a + b;
        *high = a - b;
      }
    }
  }
}

std::string AsidePath(const std::string& path) {
  const std::filesystem::path target(path);
  return (target.parent_path() / ("tmp-" + std::to_string(::getpid()) + "-" + target.filename().string())).string();
}

bool MakeWhole(const std::string& path, const std::function<bool(const std::string& aside)>& make) {
  const std::string aside = AsidePath(path);
  std::error_code failed;
  if (!make(aside) || std::filesystem::file_size(aside, failed) == 0 || failed) {
    std::filesystem::remove(aside, failed);
    return false;
  }
  std::filesystem::rename(aside, path, failed);
  return !failed;
}

int Run(const std::string& command, std::string* output) {
  int status;
  if (output) {
    output->clear();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
    status = ::pclose(pipe);
  } else {
    status = std::system(command.c_str());
  }
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

double SecondsPerCall(const std::function<void()>& f) {
  using Clock = std::chrono::steady_clock;
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    int calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      f();
      ++calls;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.1);
    best = std::min(best, elapsed / calls);
  }
  return best;
}

std::vector<int16_t> ReadPcm16(const std::string& path) {
  const auto bytes = ReadFile(path);
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

bool WriteWav16(const std::string& path, const std::vector<int16_t>& samples, int rate) {
  std::vector<uint8_t> file(wavfile::kHeaderSize + 2 * samples.size());
  wavfile::WriteHeader(file.data(), 1, rate, 16, 2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    file[wavfile::kHeaderSize + 2 * i] = uint8_t(samples[i]);
    file[wavfile::kHeaderSize + 2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
  }
  return WriteFile(path, file);
}

double Median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int BestLag(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t from, size_t to, int range) {
  int best = 0;
  double bestScore = -1e300;
  for (int lag = -range; lag <= range; ++lag) {
    double dot = 0, energy = 0;
    for (size_t i = from; i < to && i < ref.size(); ++i) {
      const long at = long(i) + lag;
      const double g = at >= 0 && size_t(at) < got.size() ? got[size_t(at)] : 0;
      dot += ref[i] * g;
      energy += g * g;
    }
    const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

namespace {

// Mappings of released GuardedBytes, kept for the next of the same size with their inner pages
// still readable: tests make tens of thousands of small ones, and mapping, protecting and
// unmapping each (each a slow call under a hypervisor) took most of their run. The guard
// pages are never opened, so the bounds hold for every use.
struct SpareMappings {
  std::mutex lock;
  std::map<size_t, std::vector<uint8_t*>> bySize;
  size_t bytes = 0;
};
constexpr size_t kSpareBytes = size_t(64) << 20;

SpareMappings& Spares() {
  static SpareMappings* spares = new SpareMappings;  // never destroyed: in use until exit
  return *spares;
}

}  // namespace

GuardedBytes::GuardedBytes(size_t n, bool atStart, uint8_t fill) : size_(n) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t inner = (n + page - 1) / page * page;
  mapBytes_ = inner + 2 * page;
  {
    SpareMappings& s = Spares();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.bySize.find(mapBytes_);
    if (it != s.bySize.end() && !it->second.empty()) {
      map_ = it->second.back();
      it->second.pop_back();
      s.bytes -= mapBytes_;
    }
  }
  if (!map_) {
    void* m = mmap(nullptr, mapBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    map_ = static_cast<uint8_t*>(m);
    if (inner && mprotect(map_ + page, inner, PROT_READ | PROT_WRITE) != 0) std::abort();
  } else {
    std::memset(map_ + page, 0, inner);  // as a fresh mapping: zeros beside the bytes
  }
  data_ = atStart ? map_ + page : map_ + page + inner - n;
  std::memset(data_, fill, n);
}

GuardedBytes::~GuardedBytes() {
  SpareMappings& s = Spares();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.bytes + mapBytes_ <= kSpareBytes) {
      s.bySize[mapBytes_].push_back(map_);
      s.bytes += mapBytes_;
      return;
    }
  }
  munmap(map_, mapBytes_);
}

}  // namespace testsupport
