#include "platform/app.h"

#include <gtest/gtest.h>

namespace {

class ShellApp : public CApp {
 public:
  int socketResult = 10091;
};

TEST(Application, TheConstructorRegistersTheOneObject) {
  EXPECT_EQ(GetApp(), nullptr);
  {
    ShellApp app;
    EXPECT_EQ(GetApp(), &app);
    EXPECT_EQ(static_cast<ShellApp*>(GetApp())->socketResult, 10091);
  }
  EXPECT_EQ(GetApp(), nullptr);
}

}  // namespace
