#include "display/codegen/armrun/runner.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace display {

namespace {

void Put(std::string& s, uint32_t w) {
  for (int k = 0; k < 4; ++k) s.push_back(char(w >> (8 * k)));
}

uint32_t Get(const std::string& s, size_t at) {
  uint32_t w = 0;
  for (int k = 0; k < 4; ++k) w |= uint32_t(uint8_t(s[at + k])) << (8 * k);
  return w;
}

}  // namespace

std::string ArmRunUnavailable() {
  const std::string harness = CLIPSMITH_ARMRUN, qemu = CLIPSMITH_QEMU_ARM;
  if (harness.empty() || qemu.empty())
    return "the ARM cross compiler or qemu-arm is not installed (scripts/setup installs them)";
  if (access(harness.c_str(), R_OK) != 0) return "the ARM harness " + harness + " was not built";
  return "";
}

bool ArmRun(const std::vector<ArmCall>& calls, std::vector<ArmOutcome>& out, std::string& error) {
  out.clear();
  if (std::string why = ArmRunUnavailable(); !why.empty()) {
    error = why;
    return false;
  }
  std::string in;
  for (const ArmCall& c : calls) {
    Put(in, uint32_t(c.code.size()));
    for (uint32_t w : c.code) Put(in, w);
    if (c.keepImage) {
      Put(in, c.returnImage ? 0xFFFFFFFFu : 0xFFFFFFFEu);
    } else {
      Put(in, uint32_t(c.image.size()));
      in.append(reinterpret_cast<const char*>(c.image.data()), c.image.size());
    }
    for (uint32_t a : c.args) Put(in, a);
  }
  char dir[] = "/tmp/armrunXXXXXX";
  if (!mkdtemp(dir)) {
    error = "no temporary folder";
    return false;
  }
  const std::string inPath = std::string(dir) + "/in", outPath = std::string(dir) + "/out";
  std::ofstream(inPath, std::ios::binary).write(in.data(), std::streamsize(in.size()));
  const std::string cmd = std::string(CLIPSMITH_QEMU_ARM) + " -cpu arm926 " + CLIPSMITH_ARMRUN +
                          " < " + inPath + " > " + outPath;
  const int rc = std::system(cmd.c_str());
  // Read whole, not a character at a time: the output holds every call's image.
  std::ostringstream read;
  read << std::ifstream(outPath, std::ios::binary).rdbuf();
  const std::string result = std::move(read).str();
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
  rmdir(dir);
  size_t at = 0, size = 0;
  for (const ArmCall& c : calls) {
    if (!c.keepImage) size = c.image.size();
    const size_t back = c.keepImage && !c.returnImage ? 0 : size;
    if (result.size() < at + 8 + back) {
      error = "the harness stopped after " + std::to_string(out.size()) + " of " +
              std::to_string(calls.size()) + " calls (status " + std::to_string(rc) + ")";
      return false;
    }
    ArmOutcome o;
    o.preserved = Get(result, at) == 0;
    o.r0 = Get(result, at + 4);
    const auto* const image = reinterpret_cast<const uint8_t*>(result.data()) + at + 8;
    o.image.assign(image, image + back);
    at += 8 + back;
    out.push_back(std::move(o));
  }
  return true;
}

}  // namespace display
