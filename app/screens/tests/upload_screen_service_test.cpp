// The upload screen with the real client against the service stand-in on loopback
// (net/tests/servers/video_service.py, which checks every request and the movie's bytes): a
// whole upload from the Upload key to "Uploading complete!".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/screens/tests/upload_screen_fixture.h"
#include "app/shell/tests/upload_service_fixture.h"

namespace {

using namespace uploadscreen;

class UploadScreenService : public UploadScreenTest {
 protected:
  static void SetUpTestSuite() {
    service_ = new uploadsession::VideoServiceStandIn("screens_upload_service");
  }
  static void TearDownTestSuite() { delete service_; }
  void SetUp() override {
    UploadScreenTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    service_->Attach();
    // The account the service knows, and beside it the movie it compares the upload with.
    settings_->SetAccount(uploadsession::kUser, uploadsession::kPassword);
    std::filesystem::copy_file(root_ + "/My Videos/clip.mp4", service_->folder() + "/clip.mp4",
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    TheUploadSession().Close();
    // Released clients go at their next tick.
    winapi::test::PumpUntil([] { return false; }, 50);
    UploadScreenTest::TearDown();
  }

  static inline uploadsession::VideoServiceStandIn* service_ = nullptr;
};

TEST_F(UploadScreenService, AWholeUploadFromTheUploadKey) {
  TheUploadSession().SetClientApi(&uploadsession::CountingClientApi());
  const int live_before = uploadsession::RealClients().Live();
  CUploadScreen* screen = Open();
  ASSERT_NE(screen, nullptr);
  Command(kCmdUpload);
  ASSERT_TRUE(WaitStatus(u"Uploading complete!", 20000))
      << std::string(UploadStatusText, UploadStatusText + MWcsLen(UploadStatusText))
      << " problems: " << service_->NewProblems();
  EXPECT_EQ(screen->percent(), 100);
  EXPECT_EQ(UploadButtonState(), TBSTATE_INDETERMINATE);
  EXPECT_EQ(screen->keep_awake_timer(), 0u);
  EXPECT_EQ(service_->NewProblems(), "");
  const std::string taken = "My movie " + std::to_string(clip_bytes_) + "\n";
  EXPECT_NE(service_->Get("/_uploads").find(taken), std::string::npos);
  EXPECT_EQ(uploadsession::RealClients().Live(), live_before);
}

}  // namespace
