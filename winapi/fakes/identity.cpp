// The device's identity: its OEM text, the kernel mode of each thread, and the processor that
// the host build of the identification probes meets.
#include <windows.h>
#include <pkfuncs.h>

#include <csignal>
#include <cstring>
#include <mutex>

#include "winapi/fakes/processor.h"
#include "winapi/fakes/testing.h"

namespace winapi::fakes {
namespace {

constexpr const char16_t* kDefaultOemInfo = u"Clipsmith stand-in phone";

struct Identity {
  std::mutex lock;
  std::u16string oem = kDefaultOemInfo;
  test::ProcessorIdentity processor;
};

Identity& TheIdentity() {
  static Identity* identity = new Identity;
  return *identity;
}

thread_local BOOL t_kernel_mode = FALSE;

test::ProcessorIdentity CurrentProcessor() {
  Identity& id = TheIdentity();
  std::lock_guard<std::mutex> guard(id.lock);
  return id.processor;
}

}  // namespace

uint32_t ReadProcessorMainId() {
  return t_kernel_mode ? CurrentProcessor().main_id : 0;
}

uint32_t RunProcessorProbe(int probe) {
  const test::ProcessorIdentity p = CurrentProcessor();
  const int answer = probe == 0 ? p.dsp_probe : p.coprocessor_probe;
  if (answer < 0) {
    std::raise(SIGILL);
    return 0;  // only reached when nothing catches the fault
  }
  return uint32_t(answer);
}

}  // namespace winapi::fakes

extern "C" {

BOOL SetKMode(BOOL mode) {
  const BOOL previous = winapi::fakes::t_kernel_mode;
  winapi::fakes::t_kernel_mode = mode ? TRUE : FALSE;
  return previous;
}

BOOL SystemParametersInfoW(UINT action, UINT param, void* info, UINT) {
  if (action != SPI_GETOEMINFO || !info || param == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string text;
  {
    winapi::fakes::Identity& id = winapi::fakes::TheIdentity();
    std::lock_guard<std::mutex> guard(id.lock);
    text = id.oem;
  }
  // The text and its terminator must fit: param counts characters.
  if (text.size() + 1 > param) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(info, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return TRUE;
}

}  // extern "C"

namespace winapi::test {

void SetProcessorIdentity(const ProcessorIdentity& identity) {
  fakes::Identity& id = fakes::TheIdentity();
  std::lock_guard<std::mutex> guard(id.lock);
  id.processor = identity;
}

void SetOemInfo(const std::u16string& text) {
  fakes::Identity& id = fakes::TheIdentity();
  std::lock_guard<std::mutex> guard(id.lock);
  id.oem = text;
}

}  // namespace winapi::test

namespace winapi::fakes {

void ResetIdentity() {
  test::SetProcessorIdentity({});
  test::SetOemInfo(kDefaultOemInfo);
  SetKMode(FALSE);
}

}  // namespace winapi::fakes
