// Processor identification on the host, where the stand-in's processor answers the probes, and
// the ARM programs built from the same sources under qemu-arm; the device's OEM text.
#include <gtest/gtest.h>

#include <pkfuncs.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "display/backends/processor_id.h"
#include "display/tests/backend_fixture.h"
#include "tools/testsupport/testsupport.h"

namespace {

using winapi::test::ProcessorIdentity;
using IdentifyTest = BackendTest;

constexpr int kFaults = -1;

TEST_F(IdentifyTest, CodeFromTheIdentificationRegisterOrTheProbes) {
  const struct {
    ProcessorIdentity identity;
    uint32_t code;
  } cases[] = {
      {{0x41069265, kFaults, kFaults}, 0x10600926},  // an ARM926-class core
      {{0x54029252, kFaults, kFaults}, 0x10200925},  // the other core maker
      {{0x69052100, kFaults, kFaults}, 0x20500260},  // XScale, product bits 0x210
      {{0x69052D00, kFaults, kFaults}, 0x20500260},  // ... the mask drops bits 6-8
      {{0x69052120, kFaults, kFaults}, 0x20500210},  // product bits 0x212
      {{0x69054117, kFaults, kFaults}, 0x20500270},  // any other product
      {{0x41807100, 1, 2}, 0},                        // old layout, bits 12-15 = 7
      {{0x41440A10, 1, 2}, 0},                        // old layout, bits 12-15 = 0
      {{0x4E069265, 1, 2}, 0},                        // an unknown maker: the probes do not run
      // Main id 0: the probes decide.
      {{0, kFaults, 2}, 0},
      {{0, 0, 2}, 0},
      {{0, 1, kFaults}, 0x10600000},
      {{0, 1, 0}, 0x10600000},
      {{0, 1, 1}, 0x20500250},
      {{0, 1, 2}, 0x20500270},
  };
  for (BOOL before : {FALSE, TRUE}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.identity.main_id << " " << std::dec
                                      << c.identity.dsp_probe << " "
                                      << c.identity.coprocessor_probe << " from mode " << before);
      winapi::test::SetProcessorIdentity(c.identity);
      SetKMode(before);
      EXPECT_EQ(GetProcessorCode(), c.code);
      // The mode is back to what it was, on every path.
      EXPECT_EQ(SetKMode(FALSE), before);
    }
  }
}

TEST_F(IdentifyTest, DefaultDeviceIsNotIdentifiedAndTheRegisterNeedsKernelMode) {
  EXPECT_EQ(GetProcessorCode(), 0u);
  winapi::test::SetProcessorIdentity({0x41069265, 1, 1});
  SetKMode(FALSE);
  EXPECT_EQ(ReadMainId(), 0u);
  SetKMode(TRUE);
  EXPECT_EQ(ReadMainId(), 0x41069265u);
  SetKMode(FALSE);
}

void Marker(int) {}

TEST_F(IdentifyTest, AFaultingProbeLeavesTheProgramsOwnHandlerInPlace) {
  struct sigaction mine {}, previous{}, after{};
  mine.sa_handler = Marker;
  ASSERT_EQ(sigaction(SIGILL, &mine, &previous), 0);
  winapi::test::SetProcessorIdentity({0, 1, kFaults});
  EXPECT_EQ(GetProcessorCode(), 0x10600000u);
  ASSERT_EQ(sigaction(SIGILL, &previous, &after), 0);
  EXPECT_EQ(after.sa_handler, Marker);
}

TEST_F(IdentifyTest, OemInfoIsTheDeviceSettingAndPrefixesIgnoreCase) {
  winapi::test::SetOemInfo(u"Zuzudiz SMDK6400 rev 2");
  char16_t text[64] = {};
  ASSERT_NE(GetOemInfo(text, 64), 0u);
  EXPECT_EQ(std::u16string(text), u"Zuzudiz SMDK6400 rev 2");
  // Too small a buffer: the query fails and nothing is compared.
  EXPECT_EQ(GetOemInfo(text, 8), 0u);
  const struct {
    const char16_t* prefix;
    bool begins;
  } cases[] = {{u"Zuzudiz SMDK6400", true}, {u"zuzudiz smdk6400", true},
               {u"ZUZUDIZ SMDK6400 REV 2", true}, {u"Zuzudiz SMDK6410", false},
               {u"Zuzudiz SMDK6400 rev 2 plus", false}};
  for (const auto& c : cases)
    EXPECT_EQ(DispOemInfoBegins(c.prefix), c.begins) << std::string(c.prefix, c.prefix + 16).c_str();
}

// ---- The ARM programs ----

std::string Arm(const char* name) { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/arm/" + name; }

bool HaveArm() {
  if (testsupport::Run("command -v qemu-arm > /dev/null 2>&1") != 0) return false;
  std::FILE* f = std::fopen(Arm("procid").c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

TEST(IdentifyUnderQemu, EachCoreGivesItsCode) {
  if (!HaveArm()) GTEST_SKIP() << "qemu-arm or the ARM cross compiler is missing";
  const struct {
    const char* program;
    const char* cpu;
    const char* code;
  } cases[] = {{"procid", "arm926", "0x10600000"},
               {"procid", "pxa250", "0x20500250"},
               {"procid", "pxa270", "0x20500270"},
               {"procid-armv4", "sa1100", "0x00000000"},
               {"procid-armv4", "pxa270", "0x20500270"}};
  for (const auto& c : cases) {
    std::string out;
    const std::string cmd = "qemu-arm -cpu " + std::string(c.cpu) + " " + Arm(c.program) + " 2>&1";
    EXPECT_EQ(testsupport::Run(cmd, &out), 0) << cmd << "\n" << out;
    EXPECT_EQ(out, std::string(c.code) + "\n") << cmd;
  }
}

}  // namespace
