#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "frameproc/image_buffer.h"
#include "imaging/tests/plugin_support.h"
#include "imaging/thumbnails/internal/thumb_cache_impl.h"
#include "imaging/thumbnails/tests/thumb_fixtures.h"
#include "imaging/thumbnails/thumb_cache.h"
#include "platform/compmgr.h"
#include "platform/md5.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace imaging {
namespace {

using frameproc::ImageBuffer;
namespace fs = std::filesystem;

TEST(ThumbCacheOrder, PrefetchAroundTheVisibleRange) {
  ThumbCacheConfig c;
  c.capacity = 20;
  c.first = 0;
  ASSERT_TRUE(BuildPrefetchOrder(&c, 10, 17, 100));  // forward: 70 % of 12 spare ahead
  std::vector<int32_t> want = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 9, 8, 7, 6, -1};
  EXPECT_EQ(c.order, want);
  EXPECT_EQ(c.lowest, 6);
  EXPECT_EQ(c.highest, 25);
  ASSERT_TRUE(BuildPrefetchOrder(&c, 5, 12, 100));  // backward: 30 % ahead, behind first
  want = {5, 6, 7, 8, 9, 10, 11, 12, 4, 3, 2, 1, 0, 13, 14, 15, 16, -1};
  EXPECT_EQ(c.order, want);
  ASSERT_TRUE(BuildPrefetchOrder(&c, 95, 120, 99));  // cut to the capacity and the list
  EXPECT_EQ(c.last, 99);
  want = {95, 96, 97, 98, 99, 94, 93, 92, 91, -1};  // nothing lies ahead; 30 % behind
  EXPECT_EQ(c.order, want);
  EXPECT_EQ(c.order.back(), -1);
  // Visible-only walks skip the prefetch.
  c.visibleOnly = 1;
  ASSERT_TRUE(BuildPrefetchOrder(&c, 95, 96, 99));
  std::vector<int32_t> walked;
  for (int32_t n; (n = NextOrderIndex(&c)) >= 0;) walked.push_back(n);
  EXPECT_EQ(walked, (std::vector<int32_t>{95, 96}));
}

TEST(ThumbCacheOrder, BytesPerThumbnailAndKeys) {
  EXPECT_EQ(ThumbBytes(0x16000777, 81, 60), 244 * 60);
  EXPECT_EQ(ThumbBytes(0x15001454, 80, 60), 160 * 60);
  EXPECT_EQ(ThumbBytes(0x37000777, 80, 60), 320 * 60);
  EXPECT_EQ(ThumbBytes(0x50000811, 81, 60), 96 * 64 * 3 / 2);
  EXPECT_EQ(ThumbBytes(0x50000810, 80, 60), 80 * 64 * 2);
  EXPECT_EQ(ThumbBytes(0x12345678, 80, 60), 0);
  uint8_t key[16], want[16];
  ThumbKeyOf(u"\\a\u00e9", key);
  const uint8_t bytes[] = {'\\', 0, 'a', 0, 0xE9, 0};
  MMd5 md5;
  MMd5Init(&md5);
  MMd5Update(&md5, bytes, sizeof bytes);
  MMd5Final(&md5, want);
  EXPECT_EQ(std::memcmp(key, want, 16), 0);
}

// A video decoder stand-in: takes ".mp4" files, gives a grey 80 x 60 picture in two steps.
struct FakeVideo {
  ThumbDecoderComponent c;
  int steps = 0;
  bool opened = false;
};
int FakeDestroy(ThumbDecoderComponent* c) {
  delete reinterpret_cast<FakeVideo*>(c);
  return 0;
}
int FakeIsSupported(ThumbDecoderComponent*, const char16_t* path, int32_t* flag) {
  const std::u16string p(path);
  *flag = p.size() > 4 && p.substr(p.size() - 4) == u".mp4";
  return 0;
}
int FakeOpen(ThumbDecoderComponent* c, const ThumbOpenRecord* r, const ThumbOpenOptions*) {
  reinterpret_cast<FakeVideo*>(c)->opened = r->stream != nullptr;
  return r->stream ? 0 : 4104;
}
int FakeStep(ThumbDecoderComponent* c) { return ++reinterpret_cast<FakeVideo*>(c)->steps < 2 ? 0 : -1; }
int FakeResult(ThumbDecoderComponent*, ThumbResult* out) {
  *out = {ThumbPictureCreate(0x16000777, 80, 60), 320, 240, 0, 0};
  return 0;
}
int Zero(ThumbDecoderComponent*) { return 0; }
MRESULT FakeVideoInstantiate(CompManager* manager, void** out) {
  auto* f = new FakeVideo{};
  f->c.table.shared = Zero;
  f->c.table.destroy = FakeDestroy;
  f->c.table.open = FakeOpen;
  f->c.table.step = FakeStep;
  f->c.table.getResult = FakeResult;
  f->c.table.isSupportedFile = FakeIsSupported;
  f->c.ops = &f->c.table;
  f->c.manager = manager;
  *out = f;
  return 0;
}

struct Items {
  std::vector<std::u16string> paths;
  std::vector<std::pair<uint32_t, int32_t>> events;
  static int Count(int32_t* count, void* user) {
    *count = int32_t(static_cast<Items*>(user)->paths.size());
    return 0;
  }
  static int Path(int32_t index, char16_t* out, void* user) {
    const auto& paths = static_cast<Items*>(user)->paths;
    if (index < 0 || size_t(index) >= paths.size()) return 1;
    std::char_traits<char16_t>::copy(out, paths[index].c_str(), paths[index].size() + 1);
    return 0;
  }
  static void Notify(uint32_t event, int32_t index, void* user) {
    static_cast<Items*>(user)->events.push_back({event, index});
  }
  std::map<int32_t, uint32_t> Last() const {
    std::map<int32_t, uint32_t> m;
    for (const auto& e : events) m[e.second] = e.first;
    return m;
  }
};

std::string CacheHost(const std::u16string& device) { return winapi::test::HostPath(device.c_str()); }

void Place(const std::u16string& device, const std::vector<uint8_t>& bytes, long stamp) {
  const std::string host = CacheHost(device);
  fs::create_directories(fs::path(host).parent_path());
  ASSERT_TRUE(testsupport::WriteFile(host, bytes));
  struct utimbuf times = {stamp, stamp};
  utime(host.c_str(), &times);
}

class ThumbCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.installed());
    ASSERT_EQ(RegisterThumbnailComponents(manager_), 0);
    ASSERT_EQ(CompMgr::RegisterComponent(manager_, kImageThumbDecoderType + 1, kThumbDecoderClass, 255, 3,
                                         FakeVideoInstantiate),
              MR_OK);
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(1000);
    items_.paths = {u"\\Pics\\big.jpg", u"\\Pics\\small.jpg", u"\\Pics\\broken.jpg", u"\\Pics\\clip.mp4",
                    u"\\Pics\\note.txt"};
    Place(items_.paths[0], test::Jpeg(800, 600), 1000000);
    Place(items_.paths[1], test::Jpeg(640, 480), 1000000);
    Place(items_.paths[2], std::vector<uint8_t>(300, 0x33), 1000000);
    Place(items_.paths[3], {0, 0, 0, 0}, 1000000);
    Place(items_.paths[4], {'x'}, 1000000);
  }
  void TearDown() override {
    if (c_) c_->ops->destroy(c_);
    winapi::test::PumpUntilIdle();
    winapi::test::UseManualClock(false);
    winapi::test::ClearFaults();
  }
  ThumbCacheComponent* Make(int32_t w = 80, int32_t h = 60, uint32_t format = 0x16000777) {
    void* made = nullptr;
    EXPECT_EQ(CompMgr::CreateInstance(manager_, kThumbCacheType, &made), MR_OK);
    auto* c = static_cast<ThumbCacheComponent*>(made);
    const ThumbCacheOpenRecord record{format, w, h, Items::Count, nullptr, Items::Path, &items_};
    EXPECT_EQ(c->ops->open(c, &record), 0);
    EXPECT_EQ(c->ops->setNotify(c, Items::Notify, &items_), 0);
    return c;
  }
  ThumbCache* Cache(ThumbCacheComponent* c) const { return static_cast<ThumbCache*>(c->cache); }
  // Runs the timer until the step machine stops; the ticks it took.
  int RunToIdle(ThumbCacheComponent* c, int limit = 400) {
    int ticks = 0;
    while (Cache(c)->StepState() != 0 && ticks < limit) {
      winapi::test::Advance(5);
      ++ticks;
    }
    return ticks;
  }
  const ThumbEntry* EntryOf(ThumbCacheComponent* c, int32_t index) const {
    for (const ThumbEntry* e : Cache(c)->Active())
      if (e->index == index) return e;
    return nullptr;
  }

  test::DeviceRoot root_;
  test::JpegOnlyManager manager_;
  Items items_;
  ThumbCacheComponent* c_ = nullptr;
};

TEST_F(ThumbCacheTest, RangeChecksAndBudget) {
  c_ = Make();
  EXPECT_EQ(c_->ops->setRange(c_, 5, 3), 2);
  items_.paths.clear();
  EXPECT_EQ(c_->ops->setRange(c_, 0, 3), 5);
  int32_t kb = 0;
  EXPECT_EQ(c_->ops->getProperty(c_, kThumbPropBudgetKb, &kb, 4), 0);
  EXPECT_EQ(kb, 800);
  EXPECT_EQ(Cache(c_)->Config().capacity, 800 * 1024 / (240 * 60));
  EXPECT_EQ(c_->ops->setProperty(c_, 0xA6FFFF, &kb, 4), 3);
  EXPECT_EQ(c_->ops->setProperty(c_, kThumbPropSave, &kb, 2), 2);

  // A budget of 1 kB holds no 80 x 60 thumbnail: the first range fails, nothing is decoded.
  ThumbCacheComponent* tiny = Make();
  const int32_t one = 1;
  ASSERT_EQ(tiny->ops->setProperty(tiny, kThumbPropBudgetKb, &one, 4), 0);
  EXPECT_EQ(tiny->ops->setRange(tiny, 0, 1), 2);
  winapi::test::Advance(50);
  EXPECT_TRUE(items_.events.empty());
  tiny->ops->destroy(tiny);

  void* made = nullptr;
  ASSERT_EQ(CompMgr::CreateInstance(manager_, kThumbCacheType, &made), MR_OK);
  auto* unopened = static_cast<ThumbCacheComponent*>(made);
  EXPECT_EQ(unopened->ops->setRange(unopened, 0, 1), 5);
  EXPECT_EQ(unopened->ops->setRange(nullptr, 0, 1), 2);
  uint32_t type = 0;
  EXPECT_EQ(unopened->ops->getType(unopened, &type), 0);
  EXPECT_EQ(type, kThumbCacheType);
  char16_t text[32];
  EXPECT_EQ(unopened->ops->getVersion(unopened, nullptr, nullptr, nullptr, text, 32), 0);
  EXPECT_EQ(std::u16string(text), u"3.0.0.Apr 23 2008");
  unopened->ops->destroy(unopened);
}

TEST_F(ThumbCacheTest, LoadsReportsSavesAndReadsBackFromDisk) {
  c_ = Make(160, 120);
  ASSERT_EQ(c_->ops->setRange(c_, 0, 4), 0);
  // Nothing happens before the first 5 ms tick.
  winapi::test::Advance(4);
  EXPECT_TRUE(items_.events.empty());
  EXPECT_LT(RunToIdle(c_), 400);
  auto last = items_.Last();
  EXPECT_EQ(items_.events.size(), 5u);  // each item reported once
  EXPECT_EQ(last[0], kThumbReady);
  EXPECT_EQ(last[1], kThumbReady);
  EXPECT_EQ(last[2], kThumbFailed);
  EXPECT_EQ(last[3], kThumbReady);  // the video decoder's
  EXPECT_EQ(last[4], kThumbFailed);  // no decoder takes it

  void* result = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_EQ(c_->ops->getThumbnail(c_, 0, &result, &w, &h), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(static_cast<ImageBuffer*>(result)->width, 160);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(EntryOf(c_, 0)->flags & kEntryOriginMask, kEntryDecoded);
  EXPECT_TRUE(EntryOf(c_, 0)->flags & kEntryHandedOut);
  EXPECT_EQ(EntryOf(c_, 2)->flags & kEntryStateMask, kEntryFailed);
  EXPECT_EQ(Cache(c_)->Config().smallMode, 0);
  // Saved in the saving state: 800 x 600 is above 307200 pixels, 640 x 480 is not.
  const std::u16string tnBig = u"\\Pics\\cache0\\1568011760\\big.jpg.tn";
  EXPECT_TRUE(fs::exists(CacheHost(tnBig)));
  EXPECT_FALSE(fs::exists(CacheHost(u"\\Pics\\cache0\\1568011760\\small.jpg.tn")));
  EXPECT_EQ(EntryOf(c_, 0)->flags & kEntryDiskMask, kEntryWritten);
  // The ".tn" body with its marker back is a JPEG of the thumbnail; the trailer holds the
  // stamp and the full size.
  std::vector<uint8_t> tn = testsupport::ReadFile(CacheHost(tnBig));
  ASSERT_GT(tn.size(), 16u);
  uint32_t trailer[4];
  std::memcpy(trailer, tn.data() + tn.size() - 16, sizeof trailer);
  EXPECT_EQ(trailer[0], 1000000u);
  EXPECT_EQ(trailer[1], 800u);
  EXPECT_EQ(trailer[2], 600u);
  EXPECT_EQ(trailer[3], 0u);

  // The failed item is not decoded again while its entry stays.
  const ThumbEntry* failed = EntryOf(c_, 2);
  items_.events.clear();
  ASSERT_EQ(c_->ops->setRange(c_, 1, 4), 0);
  RunToIdle(c_);
  EXPECT_EQ(EntryOf(c_, 2), failed);
  EXPECT_EQ(items_.Last()[2], kThumbFailed);
  c_->ops->destroy(c_);
  c_ = nullptr;

  // A new cache reads the big picture from its ".tn" file; a touched source is decoded again.
  items_.events.clear();
  c_ = Make(160, 120);
  ASSERT_EQ(c_->ops->setRange(c_, 0, 1), 0);
  RunToIdle(c_);
  EXPECT_EQ(EntryOf(c_, 0)->flags & kEntryOriginMask, kEntryFromDisk);
  EXPECT_EQ(EntryOf(c_, 0)->fullWidth, 800);
  EXPECT_EQ(EntryOf(c_, 1)->flags & kEntryOriginMask, kEntryDecoded);
  c_->ops->destroy(c_);
  Place(items_.paths[0], test::Jpeg(800, 600), 2000000);
  c_ = Make(160, 120);
  ASSERT_EQ(c_->ops->setRange(c_, 0, 1), 0);
  RunToIdle(c_);
  EXPECT_EQ(EntryOf(c_, 0)->flags & kEntryOriginMask, kEntryDecoded);
  tn = testsupport::ReadFile(CacheHost(tnBig));
  ASSERT_GT(tn.size(), 16u);
  std::memcpy(trailer, tn.data() + tn.size() - 16, 4);
  EXPECT_EQ(trailer[0], 2000000u);
}

TEST_F(ThumbCacheTest, NotifiesOnlyInsideTheVisibleRange) {
  c_ = Make();
  ASSERT_EQ(c_->ops->setRange(c_, 0, 0), 0);
  RunToIdle(c_);
  ASSERT_FALSE(items_.events.empty());
  for (const auto& e : items_.events) EXPECT_EQ(e.second, 0);
  // The prefetched items are decoded all the same.
  EXPECT_NE(EntryOf(c_, 1), nullptr);
  void* untouched = reinterpret_cast<void*>(0x1234);
  // An item with no entry leaves the caller's pointer as it was.
  Items other;
  EXPECT_EQ(c_->ops->getThumbnail(c_, 9, &untouched, nullptr, nullptr), 1);
  EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
}

TEST_F(ThumbCacheTest, AFailedWriteMarksTheEntry) {
  c_ = Make();
  ASSERT_EQ(c_->ops->setRange(c_, 0, 0), 0);
  winapi::test::FailNth(winapi::test::Fault::kWriteFile, 1, u"*.tn");
  RunToIdle(c_);
  winapi::test::ClearFaults();
  EXPECT_EQ(EntryOf(c_, 0)->flags & kEntryDiskMask, kEntryWriteFailed);
  EXPECT_FALSE(fs::exists(CacheHost(u"\\Pics\\cache0\\78405880\\big.jpg.tn")));
  // Working from memory all the same.
  void* result = nullptr;
  EXPECT_EQ(c_->ops->getThumbnail(c_, 0, &result, nullptr, nullptr), 0);
  EXPECT_NE(result, nullptr);
}

TEST_F(ThumbCacheTest, PublishedSizeAndSmallMode) {
  c_ = Make(160, 120);
  ASSERT_EQ(c_->ops->setRange(c_, 0, 0), 0);
  int32_t size[2] = {0, 0};
  ASSERT_EQ(CompMgr::GetValue(manager_, kThumbPublishedSizeKey, size, sizeof size), MR_OK);
  EXPECT_EQ(size[0], 160);
  EXPECT_EQ(size[1], 120);
  ThumbCacheComponent* small = Make(72, 54);
  ASSERT_EQ(small->ops->setRange(small, 0, 0), 0);
  EXPECT_EQ(Cache(small)->Config().smallMode, 1);
  EXPECT_EQ(Cache(small)->Config().lookupWidth, 160);
  small->ops->destroy(small);
}

}  // namespace
}  // namespace imaging
