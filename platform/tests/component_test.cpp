/*
 * Checks the component factory: how its use count opens and closes it, which type and sub type
 * pairs yield a component, and how components are destroyed. Init has to come before creation or
 * release by type, and until then those calls return MR_BAD_ARG. The maker defined here builds a
 * fake splitter whose operations table leads back to DestroyFake, which logs its flags in a shared
 * vector. The tests read that vector to see whether a component was destroyed and how.
 */
#include "platform/component.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/component_makers.h"
#include "platform/testing.h"

// This test program builds one component of its own: an MP4-family splitter that records
// what it was made for and how it was destroyed. The other makers stay absent.
namespace {

// base comes first, so a pointer to the splitter is also a pointer to its Component and the
// operations table is found at the start.
struct FakeSplitter {
  Component base;
  uint32_t subType;
};

// One entry for each destroy call, in order; the fixture clears it before each test.
std::vector<uint32_t> g_destroyed_flags;

// Bit 0 of flags asks for the memory to be freed as well; without it the call is only recorded.
void DestroyFake(void* component, uint32_t flags) {
  g_destroyed_flags.push_back(flags);
  if (flags & 1) delete static_cast<FakeSplitter*>(component);
}

const ComponentOps kFakeOps = {DestroyFake};

}  // namespace

// Needs C linkage and external visibility so that the factory can link to it, hence the break in
// the unnamed namespace.
extern "C" void* NewMp4SplitterComponent(uint32_t subType) {
  return new FakeSplitter{{&kFakeOps}, subType};
}

namespace {

constexpr uint32_t kSplt = MakeTypeCode("splt");

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { g_destroyed_flags.clear(); }
  void TearDown() override {
    while (CompFactory::CreateComponent(kSplt, 0, nullptr) != MR_BAD_ARG) CompFactory::Release();
    platform::test::FailNthAllocation(0);
  }
};

TEST_F(FactoryTest, TypeCodesAreBigEndianCharacters) {
  EXPECT_EQ(MakeTypeCode("plyr"), 0x706C7972u);
  // Shorter names are padded with spaces to four characters, and the space counts: it is the final
  // 0x20.
  EXPECT_EQ(MakeTypeCode("mp4 "), 0x6D703420u);
}

TEST_F(FactoryTest, UseCountDecidesTheFactoryLife) {
  void* component = nullptr;
  EXPECT_EQ(CompFactory::CreateComponent(kSplt, MakeTypeCode("mp4 "), &component), MR_BAD_ARG);
  EXPECT_EQ(CompFactory::ReleaseComponent(kSplt, MakeTypeCode("mp4 "), nullptr), MR_BAD_ARG);
  // Two enters need two leaves. Releasing a null component serves as the probe: MR_OK while the
  // factory exists, MR_BAD_ARG once the count has reached zero.
  EXPECT_EQ(CompFactory::Init(), MR_OK);
  EXPECT_EQ(CompFactory::Init(), MR_OK);
  EXPECT_EQ(CompFactory::Release(), MR_OK);
  EXPECT_EQ(CompFactory::ReleaseComponent(kSplt, 0, nullptr), MR_OK);  // still entered
  EXPECT_EQ(CompFactory::Release(), MR_OK);
  EXPECT_EQ(CompFactory::ReleaseComponent(kSplt, 0, nullptr), MR_BAD_ARG);  // gone
  EXPECT_EQ(CompFactory::Release(), MR_OK);  // a third leave changes nothing
  EXPECT_EQ(CompFactory::ReleaseComponent(kSplt, 0, nullptr), MR_BAD_ARG);
}

TEST_F(FactoryTest, FailedEnterReportsOutOfMemory) {
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(CompFactory::Init(), MR_NO_MEMORY_ARCHIVE);
  EXPECT_EQ(CompFactory::CreateComponent(kSplt, MakeTypeCode("mp4 "), nullptr), MR_BAD_ARG);
  // The failed enter must not have been counted or have left a half-built factory; a plain retry
  // works.
  EXPECT_EQ(CompFactory::Init(), MR_OK);
  CompFactory::Release();
}

TEST_F(FactoryTest, SplitterSubTypesAndUnknownTypes) {
  ASSERT_EQ(CompFactory::Init(), MR_OK);
  struct Case {
    const char* type;
    const char* subType;
    MRESULT result;
  } cases[] = {
      {"splt", "k3g ", MR_OK},        {"splt", "mp4 ", MR_OK},
      {"splt", "skm ", MR_OK},        {"splt", "3g2 ", MR_OK},
      {"splt", "avi ", MR_NO_MEMORY}, {"splt", "amr ", MR_NO_MEMORY},
      {"splt", "mp3 ", MR_NO_MEMORY},  // its component is not in this program
      {"decd", "aac ", MR_NO_MEMORY}, {"plyr", "    ", MR_NO_MEMORY},
      {"abcd", "mp4 ", MR_NO_MEMORY}, {"encd", "amrn", MR_NO_MEMORY},
  };
  for (const Case& c : cases) {
    char type[5], sub[5];
    // Copies four characters and the terminator into arrays of the same size as the literals
    // passed to MakeTypeCode elsewhere.
    std::copy(c.type, c.type + 5, type);
    std::copy(c.subType, c.subType + 5, sub);
    // The marker makes it visible that a failed creation writes null.
    void* component = reinterpret_cast<void*>(1);
    EXPECT_EQ(CompFactory::CreateComponent(MakeTypeCode(type), MakeTypeCode(sub), &component),
              c.result)
        << c.type << "/" << c.subType;
    if (c.result == MR_OK) {
      ASSERT_NE(component, nullptr);
      EXPECT_EQ(static_cast<FakeSplitter*>(component)->subType, MakeTypeCode(sub));
      EXPECT_EQ(CompFactory::ReleaseComponent(MakeTypeCode(type), MakeTypeCode(sub), component),
                MR_OK);
    } else {
      EXPECT_EQ(component, nullptr) << c.type << "/" << c.subType;
    }
  }
  // Four cases succeed, so four destroy calls are expected, each with flags 1.
  EXPECT_EQ(g_destroyed_flags, (std::vector<uint32_t>(4, 1)));
  EXPECT_EQ(CompFactory::CreateComponent(kSplt, MakeTypeCode("mp4 "), nullptr), MR_BAD_ARG);
  CompFactory::Release();
}

TEST_F(FactoryTest, ReleaseByTypeCallsSlotZeroWithFlagOne) {
  ASSERT_EQ(CompFactory::Init(), MR_OK);
  FakeSplitter* splitter = nullptr;
  ASSERT_EQ(CompFactory::Create(kSplt, MakeTypeCode("3gp "), &splitter), MR_OK);
  EXPECT_EQ(CompFactory::ReleaseComponent(MakeTypeCode("abcd"), 0, splitter), MR_NO_MEMORY);
  EXPECT_TRUE(g_destroyed_flags.empty());  // an unknown type touches nothing
  EXPECT_EQ(CompFactory::ReleaseComponent(MakeTypeCode("decd"), 0, nullptr), MR_OK);
  // The type only has to be a known one. It need not match the type the component was created
  // with, as this splitter is destroyed under another code.
  EXPECT_EQ(CompFactory::ReleaseComponent(MakeTypeCode("mips"), 0, splitter), MR_OK);
  EXPECT_EQ(g_destroyed_flags, std::vector<uint32_t>{1});
  CompFactory::Release();
}

TEST_F(FactoryTest, CreatorsAreCallableDirectly) {
  void* out = reinterpret_cast<void*>(1);
  // The creator functions accept a null first argument and work without a preceding Init.
  EXPECT_EQ(CreateSplitterComponent(nullptr, kSplt, MakeTypeCode("m4a "), &out), MR_OK);
  ReleaseComponent(nullptr, kSplt, 0, out);
  EXPECT_EQ(CreateMuxerComponent(nullptr, MakeTypeCode("muxr"), MakeTypeCode("mp4 "), &out),
            MR_NO_MEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreateComponent(nullptr, kSplt, MakeTypeCode("mp4 "), nullptr), MR_BAD_ARG);
  EXPECT_EQ(CreateDecoderComponent(nullptr, 0, 0, nullptr), MR_BAD_ARG);
}

}  // namespace
