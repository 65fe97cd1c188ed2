// Layout archives made by the packer in tools/, then read back through the archive reader.
#include "platform/layout_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "winapi/kernel/testing.h"

namespace {

class LayoutArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "uipack-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    winapi::test::SetDeviceRoot(root_);
    ASSERT_EQ(UIPack::Create(&pack_), 0);
  }
  void TearDown() override {
    UIPack::Close(pack_);
    std::filesystem::remove_all(root_);
  }
  // Packs a source description into "\test.ui".
  void Pack(const std::string& source) {
    std::ofstream(root_ + "/source.txt") << source;
    std::ofstream(root_ + "/picture.bin", std::ios::binary) << std::string(5000, 'p');
    std::string packer = std::string(CLIPSMITH_BINARY_DIR) + "/bin/uipack";
    ASSERT_TRUE(std::filesystem::exists(packer)) << "the packer is built in tools/";
    ASSERT_EQ(std::system((packer + " " + root_ + "/source.txt " + root_ + "/test.ui >/dev/null").c_str()), 0);
  }
  void WriteRaw(const std::vector<uint32_t>& words, size_t extra_bytes = 0) {
    std::ofstream out(root_ + "/test.ui", std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
    out << std::string(extra_bytes, 'x');
  }
  std::string root_;
  UIPack* pack_ = nullptr;
};

constexpr char16_t kPath[] = u"\\test.ui";

TEST_F(LayoutArchiveTest, EntriesAndItemsReadBack) {
  Pack(
      "# two chunks\n"
      "entry 1313 10 20 30 40 hex:68656c6c6f - hex:00ff10\n"
      "entry 0x99 1 2 3 4 file:picture.bin\n"
      "chunk\n"
      "entry ABCD 5 6 7 8 text:other chunk\n");
  ASSERT_EQ(UIPack::Open(pack_, kPath), 0);
  uint32_t words[4];
  ASSERT_EQ(UIPack::GetEntry(pack_, UIPackId("1313"), words), 0);  // nothing loaded yet
  EXPECT_EQ(words[0], 10u);
  EXPECT_EQ(words[3], 40u);
  EXPECT_EQ(UIPackId("1313"), 0x33313331u);
  EXPECT_EQ(UIPack::GetEntry(pack_, UIPackId("none"), words), 5);

  UIPackLoad first, second;
  ASSERT_EQ(UIPack::Load(pack_, UIPackId("1313"), &first), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.items[0]), first.sizes[0]), "hello");
  EXPECT_EQ(first.items[1], nullptr);  // an empty item
  ASSERT_EQ(first.sizes[2], 3u);
  EXPECT_EQ(first.items[2][1], 0xFF);
  // Same chunk: no unlock needed in between.
  ASSERT_EQ(UIPack::Load(pack_, 0x99, &second), 0);
  EXPECT_EQ(second.sizes[0], 5000u);
  EXPECT_EQ(second.items[0][4999], 'p');
  // Another chunk while the first is held.
  UIPackLoad other;
  EXPECT_EQ(UIPack::Load(pack_, UIPackId("ABCD"), &other), 6);
  EXPECT_EQ(UIPack::Close(pack_), 6);  // still usable afterwards
  UIPack::Unlock(pack_, 0);
  UIPack::Unlock(pack_, 0);
  ASSERT_EQ(UIPack::Load(pack_, UIPackId("ABCD"), &other), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.items[0]), other.sizes[0]),
            "other chunk");
  UIPack::Unlock(pack_, 0);
}

TEST_F(LayoutArchiveTest, BadArchivesAreRefusedWithoutReadingOutside) {
  EXPECT_EQ(UIPack::Open(pack_, kPath), 257);  // missing
  EXPECT_EQ(UIPack::Open(nullptr, kPath), 2);
  WriteRaw({0x41525549, 0, 0, 0});  // "IURA" but cut inside the header
  EXPECT_EQ(UIPack::Open(pack_, kPath), 258);
  WriteRaw({0x58585858, 0, 0, 0, 0, 0, 28});  // wrong magic
  EXPECT_EQ(UIPack::Open(pack_, kPath), 4);
  WriteRaw({0x41525549, 1, 0x10000000, 1, 0, 0, 28});  // a chunk table larger than the file
  EXPECT_EQ(UIPack::Open(pack_, kPath), 4);
  WriteRaw({0x41525549, 1, 1, 0, 0, 0, 36, 0, 1000}, 8);  // a chunk past the end of the file
  EXPECT_EQ(UIPack::Open(pack_, kPath), 4);
  // One 8-byte chunk; the entry's first item fits in it but its second does not.
  std::vector<uint32_t> archive = {0x41525549, 1, 1, 1, 0, 0, 28 + 8 + 52, 0, 8,
                                   0x31, 1, 2, 3, 4, 2, 4, 0, 0, 2, 100, 0, 0};
  WriteRaw(archive, 8);
  ASSERT_EQ(UIPack::Open(pack_, kPath), 0);
  UIPackLoad load;
  EXPECT_EQ(UIPack::Load(pack_, 0x31, &load), 5);
  EXPECT_EQ(UIPack::Load(pack_, 0x32, &load), 5);
  EXPECT_EQ(UIPack::Load(pack_, 0x31, nullptr), 2);
}

}  // namespace
