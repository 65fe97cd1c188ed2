// Helpers that tests, fuzz targets and benchmarks across the tree share: whole-file reads and
// writes, PSNR, folders for fixtures made at test time, shell commands, a reader of fuzz input,
// buffers between inaccessible pages, and a timer.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);
// Replaces the file; false when it cannot be written in full.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);

// 16-bit little-endian samples of a raw PCM file; empty when it cannot be read.
std::vector<int16_t> ReadPcm16(const std::string& path);
// A 16-bit mono PCM WAV file of the samples; false when it cannot be written in full.
bool WriteWav16(const std::string& path, const std::vector<int16_t>& samples, int rate);
// The middle value (the upper one of an even count); NaN for none.
double Median(std::vector<double> v);
// The lag in samples, within +-range, at which `got` matches `ref[from, to)` best (normalised
// cross-correlation; samples of `got` outside it count as 0).
int BestLag(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t from, size_t to, int range);

// PSNR in dB of two runs of n bytes (peak 255); 99 when they are equal.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

// <buildDir>/<name>/<process id>, created: CTest runs the cases of one test program as parallel
// processes, so fixed file names in this folder do not collide. Removed when the process ends.
std::string FixtureDir(const std::string& buildDir, const std::string& name);
// <buildDir>/<name>, created and shared by every process: for fixtures that are slow to make and
// kept between runs. Write a file aside and rename it into place, so no reader sees half of it.
std::string CacheDir(const std::string& buildDir, const std::string& name);
// Discrete Fourier transform in place, radix 2 (the size a power of two); `inverse` turns the
// exponent's sign and leaves out the 1/n scale.
void Fft(std::vector<std::complex<double>>& x, bool inverse = false);

// Makes a file of a shared folder whole: `make` writes it under a name of this process (same
// extension, which tools such as ffmpeg go by), which is then renamed to `path`, so a test
// program running beside this one never reads it half written. False, and nothing left,
// when `make` fails or writes nothing.
bool MakeWhole(const std::string& path, const std::function<bool(const std::string& aside)>& make);
// The name of this process under which MakeWhole has `path` written.
std::string AsidePath(const std::string& path);
#ifdef CLIPSMITH_BINARY_DIR
// The build folder is known only to test programs.
inline std::string FixtureDir(const std::string& name) { return FixtureDir(CLIPSMITH_BINARY_DIR, name); }
inline std::string CacheDir(const std::string& name) { return CacheDir(CLIPSMITH_BINARY_DIR, name); }
// The build's programs: $CLIPSMITH_BIN when set (CTest sets it), else <build>/bin.
inline std::string BinDir() {
  const char* bin = std::getenv("CLIPSMITH_BIN");
  return bin ? bin : std::string(CLIPSMITH_BINARY_DIR) + "/bin";
}
#endif

// Runs a shell command; its exit status, 128 + the signal that ended it, or -1 when no shell ran.
// With `output`, what the command writes to its standard output is kept there.
int Run(const std::string& command, std::string* output = nullptr);

// Fuzz input read as a string of small choices; past its end every choice is 0.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // A value in [0, range), or 0 when range is 0.
  int Next(int range) { return range > 0 ? (pos_ < size_ ? data_[pos_++] : 0) % range : 0; }

 private:
  const uint8_t* data_;
  size_t size_, pos_ = 0;
};

// n bytes between two pages that cannot be read or written, flush against the one after
// them (or, with `atStart`, the one before): one byte past that end faults at once, without
// a sanitizer. The bytes start as `fill`.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t n, bool atStart = false, uint8_t fill = 0);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* map_ = nullptr;
  size_t mapBytes_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Seconds per call of f: the best of five rounds of at least 0.1 s each.
double SecondsPerCall(const std::function<void()>& f);

}  // namespace testsupport
