// The archives end to end: built from the descriptions, read back by check, the same bytes
// from every build, and check failing on the faults a reviewer would see.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/layout_archive.h"
#include "tools/uiart/commands.h"
#include "tools/uiart/layouts.h"
#include "winapi/kernel/testing.h"

namespace uiart {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UiartArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "uiart-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  static void TearDownTestSuite() {
    if (!shipped_.empty()) fs::remove_all(shipped_.parent_path());
    shipped_.clear();
  }

  // The shipped descriptions built once for the suite (a build renders every picture of every
  // layout): its folder, or empty when that build failed.
  static const fs::path& Shipped() {
    if (shipped_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "uiart-shipped-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) return shipped_;
      const fs::path out = fs::path(pattern) / "a";
      if (Build(std::string(CLIPSMITH_SOURCE_DIR) + "/app/layouts", out.string()) == 0) {
        shipped_ = out;
      } else {
        fs::remove_all(pattern);
      }
    }
    return shipped_;
  }

  // The start screen's description alone, with one text changed: every fault planted below
  // lies on the start screen, whose few pictures build and check in a small part of the whole
  // set's time. Its read of the video edit window's record goes: only the whole set has that
  // record, and nothing the check reviews on the start screen uses it.
  std::string StartScreen(const std::string& from = "", const std::string& to = "") {
    fs::path folder = root_ / "edited";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string text = Slurp(fs::path(kDescriptions) / "CMainWnd.layout");
    const std::string read = "reads 1313\n";
    size_t at = text.find(read);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.erase(at, read.size());
    at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    std::ofstream(folder / "CMainWnd.layout") << text;
    return folder.string();
  }

  const std::string kDescriptions = std::string(CLIPSMITH_SOURCE_DIR) + "/app/layouts";
  fs::path root_;
  static inline fs::path shipped_;
};

TEST_F(UiartArchives, TwoBuildsGiveTheSameBytesAndCheckReadsThemBack) {
  const fs::path& a_folder = Shipped();
  ASSERT_FALSE(a_folder.empty());
  ASSERT_EQ(Build(kDescriptions, (root_ / "b").string()), 0);
  for (const Layout& layout : Layouts()) {
    std::string a = Slurp(a_folder / ArchiveName(layout));
    ASSERT_GT(a.size(), 28u) << layout.name;
    EXPECT_EQ(a.substr(0, 4), "IURA");
    EXPECT_TRUE(a == Slurp(root_ / "b" / ArchiveName(layout))) << layout.name;
  }
  EXPECT_EQ(Check(a_folder.string()), 0);

  // The program's reader finds the start screen's buttons and the video area's size.
  winapi::test::SetDeviceRoot(a_folder.string());
  UIPack* pack = nullptr;
  ASSERT_EQ(UIPack::Create(&pack), 0);
  ASSERT_EQ(UIPack::Open(pack, u"\\clipsmith_qvga.ui"), 0);
  uint32_t button[4], place[4], video[4];
  ASSERT_EQ(UIPack::GetEntry(pack, UIPackId("1000"), button), 0);
  ASSERT_EQ(UIPack::GetEntry(pack, UIPackId("1700"), place), 0);
  ASSERT_EQ(UIPack::GetEntry(pack, UIPackId("1313"), video), 0);
  EXPECT_EQ(std::vector<uint32_t>(button, button + 4), std::vector<uint32_t>(place, place + 4));
  EXPECT_EQ(video[2] - video[0], 240u);
  UIPackLoad load;
  ASSERT_EQ(UIPack::Load(pack, UIPackId("2000"), &load), 0);
  for (int s = 0; s < 4; ++s) EXPECT_GT(load.sizes[s], 40u) << s;
  UIPack::Unlock(pack, UIPackId("2000"));
  EXPECT_EQ(UIPack::Close(pack), 0);
}

TEST_F(UiartArchives, CheckFailsOnWhatAReviewerWouldRefuse) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"a caption that does not fit", "\"Edit Video\"", "\"Edit the Video You Choose From Your Folders\""},
      {"white text on a light face", "\"Edit Video\" height=13 weight=700 format=36 colors=0x000000",
       "\"Edit Video\" height=13 weight=700 format=36 colors=0xEEEEEE"},
      {"overlapping buttons", "rect qvga 0 mid+76 all-24 60", "rect qvga 0 mid+40 all-24 60"},
      {"focus against the screen's order", "focus 1000 2000 3000", "focus 2000 1000 3000"},
      {"a tap target too small", "rect square240 0 mid+60 208 48", "rect square240 0 mid+60 208 20"},
  };
  // Unchanged, the start screen passes: each failure below is the planted fault's.
  ASSERT_EQ(Build(StartScreen(), (root_ / "out").string()), 0);
  ASSERT_EQ(Check((root_ / "out").string()), 0);
  for (const Case& k : cases) {
    fs::remove_all(root_ / "out");
    std::string descriptions = StartScreen(k.from, k.to);
    ASSERT_EQ(Build(descriptions, (root_ / "out").string()), 0) << k.what;
    EXPECT_EQ(Check((root_ / "out").string()), 1) << k.what;
  }
}

TEST_F(UiartArchives, CheckFailsOnAnArchiveThatDoesNotMatchItsLayout) {
  ASSERT_EQ(Build(StartScreen(), root_.string()), 0);
  // The portrait archive in the landscape one's place: rectangles and pictures differ.
  fs::copy_file(root_ / "clipsmith_qvga.ui", root_ / "clipsmith_qvga_90.ui",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(Check(root_.string()), 1);
  fs::remove(root_ / "clipsmith_wqvga.ui");
  EXPECT_EQ(Check(root_.string()), 1);
}

TEST_F(UiartArchives, ADescriptionErrorStopsTheBuild) {
  std::string descriptions = StartScreen("id 2000 both", "id 1000 both");
  EXPECT_EQ(Build(descriptions, (root_ / "out").string()), 1);
  EXPECT_FALSE(fs::exists(root_ / "out" / "clipsmith_qvga.ui"));
}

TEST_F(UiartArchives, PreviewDrawsEachDesignedScreenAndTheKit) {
  ASSERT_EQ(Preview(kDescriptions, root_.string()), 0);
  for (const Layout& layout : Layouts())
    EXPECT_TRUE(fs::exists(root_ / ("CMainWnd-" + std::string(layout.name) + ".png"))) << layout.name;
  EXPECT_TRUE(fs::exists(root_ / "style-kit.png"));
}

}  // namespace
}  // namespace uiart
