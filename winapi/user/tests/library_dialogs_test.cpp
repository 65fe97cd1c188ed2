// Every dialog template of the language resource library can be made: each runs modally under
// a script that ends it, and every control of the template is there with its id, class and
// visibility.
#include <sstream>

#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/internal/text.h"
#include "winapi/user/internal/dialog_template.h"
#include "winapi/user/tests/dialog_fixture.h"

namespace dialogs_test {
namespace {

const char* ClassOfAtom(uint16_t atom) {
  switch (atom) {
    case 0x80:
      return "BUTTON";
    case 0x81:
      return "EDIT";
    case 0x82:
      return "STATIC";
    case 0x85:
      return "COMBOBOX";
    default:
      return "?";
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(DialogTest, EveryTemplateOfTheResourceLibraryRunsWithAllItsControls) {
  const std::vector<uint8_t> text =
      testsupport::ReadFile(std::string(CLIPSMITH_SOURCE_DIR) + "/resources/clipsmithrc.res.txt");
  ASSERT_FALSE(text.empty());
  const std::vector<rescomp::Resource> resources = Compile(std::string(text.begin(), text.end()));
  InstallResources(resources);
  int dialogs = 0;
  for (const rescomp::Resource& resource : resources) {
    if (resource.type != 5) continue;
    SCOPED_TRACE(resource.id);
    ++dialogs;
    winapi::user::DialogTemplate tmpl;
    ASSERT_TRUE(winapi::user::ParseDialogTemplate(resource.data.data(), resource.data.size(), &tmpl));
    std::string tree;
    LookInside([&] { tree = winapi::test::WindowTree(); });
    ASSERT_TRUE(winapi::test::RunScript({"quit"}));
    EXPECT_EQ(DoModal(resource.id), IDCANCEL);
    MSG quit;
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(quit.message, UINT(WM_QUIT));
    // The dialog's line, then one indented line for each control, in template order.
    const std::vector<std::string> lines = Lines(tree);
    size_t at = 0;
    while (at < lines.size() && lines[at].find(" Dialog \"") == std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << tree;
    EXPECT_NE(lines[at].find(" visible"), std::string::npos);
    EXPECT_NE(lines[at].find(" active"), std::string::npos);
    ASSERT_LE(at + 1 + tmpl.items.size(), lines.size()) << tree;
    for (size_t i = 0; i < tmpl.items.size(); ++i) {
      const winapi::user::DialogItemTemplate& item = tmpl.items[i];
      const std::string& line = lines[at + 1 + i];
      const std::string kind = item.window_class.is_ordinal
                                   ? ClassOfAtom(item.window_class.ordinal)
                                   : winapi::Utf16ToUtf8(item.window_class.text);
      const std::string id = item.id == 0xFFFF ? "-1" : std::to_string(item.id);
      const std::string shown = (item.style & WS_VISIBLE) ? " visible" : " hidden";
      EXPECT_EQ(line.rfind("  " + kind + " \"", 0), 0u) << line;
      EXPECT_NE(line.find(" id=" + id + shown), std::string::npos) << line;
    }
    if (at + 1 + tmpl.items.size() < lines.size()) {  // nothing more inside the dialog
      EXPECT_NE(lines[at + 1 + tmpl.items.size()].rfind("  ", 0), 0u) << tree;
    }
  }
  EXPECT_EQ(dialogs, 10);
}

}  // namespace
}  // namespace dialogs_test
