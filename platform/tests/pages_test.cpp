#include "platform/pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

namespace {

// Fresh private pages, none of them resident until written or mapped; no huge pages, which
// would map their neighbours with them.
class FreshPages : public ::testing::Test {
 protected:
  static constexpr size_t kPages = 24;
  void SetUp() override {
    page_ = platform::PageSize();
    void* at = mmap(nullptr, kPages * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    block_ = static_cast<uint8_t*>(at);
    madvise(block_, kPages * page_, MADV_NOHUGEPAGE);
  }
  void TearDown() override {
    if (block_) munmap(block_, kPages * page_);
  }
  // One character a page: '#' resident, '.' not.
  std::string Resident() const {
    std::vector<unsigned char> in(kPages);
    if (mincore(block_, kPages * page_, in.data()) != 0) return "mincore failed";
    std::string map;
    for (unsigned char page : in) map += (page & 1) ? '#' : '.';
    return map;
  }
  size_t page_ = 0;
  uint8_t* block_ = nullptr;
};

TEST_F(FreshPages, RoomHeadsMapExactlyTheWholePagesOfEachHead) {
  platform::MapPagesNow(block_, page_);
  if (Resident()[0] != '#') GTEST_SKIP() << "the kernel cannot map pages ahead";
  struct Case {
    const char* name;
    size_t offset, stride, mapped, count;  // bytes, but count
    const char* resident;
  };
  const size_t p = page_;
  const Case cases[] = {
      {"heads of one page", 0, 4 * p, p, 5, "#...#...#...#...#......."},
      {"rooms mapped whole touch", 0, 2 * p, 2 * p, 3, "######.................."},
      {"only whole pages inside a head", 0, 3 * p, p + p / 2, 4, "#..#..#..#.............."},
      {"heads off the page grid", 100, 5 * p, 2 * p, 3, ".#....#....#............"},
      {"rooms shorter than their heads", 0, p, 3 * p, 2, "####...................."},
      {"no rooms", 0, 2 * p, p, 0, "........................"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(madvise(block_, kPages * page_, MADV_DONTNEED), 0);
    platform::MapRoomHeadsNow(block_ + c.offset, c.stride, c.mapped, c.count);
    EXPECT_EQ(Resident(), c.resident);
  }
}

}  // namespace
