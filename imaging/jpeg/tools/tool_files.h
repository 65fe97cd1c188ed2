// Whole-file reads and writes on the host for the command-line tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool ReadHostFile(const std::string& path, std::vector<uint8_t>* data);
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& data);
