// The program's own files in a test's device root, as scripts/place-program-files puts them
// there (the language library, the layout archives, the picture decoders with their registry
// entries, the transition masks). The script runs once a process into a folder of its own and
// each test gets a copy of what it placed: most of the script's time goes to starting its tools.
#pragma once

#include <string>

namespace apptest {

// False when the script failed.
bool PlaceProgramFiles(const std::string& root);

}  // namespace apptest
