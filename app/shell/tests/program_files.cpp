#include "app/shell/tests/program_files.h"

#include <filesystem>
#include <system_error>

#include "tools/testsupport/testsupport.h"

namespace apptest {

namespace fs = std::filesystem;

namespace {

std::string Bin() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin"; }

int RunScript(const std::string& root) {
  return testsupport::Run(std::string(CLIPSMITH_SOURCE_DIR) + "/scripts/place-program-files '" + root +
                          "' '" + Bin() + "'");
}

// The folder the script filled for this process; empty when it failed.
const std::string& Placed() {
  static const std::string placed = [] {
    const std::string dir = testsupport::FixtureDir("program-files") + "/root";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir, ignored);
    return RunScript(dir) == 0 ? dir : std::string();
  }();
  return placed;
}

}  // namespace

bool PlaceProgramFiles(const std::string& root) {
  const std::string& placed = Placed();
  if (placed.empty()) return RunScript(root) == 0;
  std::error_code error;
  // The walk meets files in the folder's own order, which may put registry.txt before any
  // folder whose creation would have made the root.
  fs::create_directories(root, error);
  if (error) return false;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(placed, error)) {
    const fs::path relative = fs::relative(entry.path(), placed);
    const fs::path target = fs::path(root) / relative;
    if (entry.is_directory()) {
      fs::create_directories(target, error);
    } else if (relative == "registry.txt" && fs::exists(target)) {
      // The device has a registry of its own already: the decoders' entries join it.
      if (testsupport::Run("'" + Bin() + "/placecodecs' '" + root + "' '" + Bin() + "/imgcodecs.dll'") != 0)
        return false;
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
    }
    if (error) return false;
  }
  return !error;
}

}  // namespace apptest
