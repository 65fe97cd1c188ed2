// uipack: packs screen layouts and pictures into an "IURA" layout archive.
//
//   uipack SOURCE.txt OUT.ui
//
// The source lists chunks and entries, one per line (a line starting with '#' is a comment):
//   chunk                                  starts a new chunk (one is open from the start)
//   entry ID W0 W1 W2 W3 [ITEM ...]        an entry with four data words and up to four items
// ID is four characters ("1313") or a number (0x...). Words are numbers. An item is
// file:PATH (relative to the source), text:WORDS (the rest of the line, as UTF-8), hex:BYTES,
// or - for an empty item. An entry's items lie one after another in the current chunk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  uint32_t id = 0;
  uint32_t words[4] = {};
  uint32_t offsets[4] = {};
  uint32_t sizes[4] = {};
};

struct Chunk {
  uint32_t offset = 0;
  std::vector<uint8_t> data;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "uipack: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

bool ParseNumber(const std::string& text, uint32_t* value) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end || v > 0xFFFFFFFFull) return false;
  *value = uint32_t(v);
  return true;
}

bool ParseId(const std::string& text, uint32_t* id) {
  if (text.size() == 4 && !(text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))) {
    // Four characters, in reading order from the lowest byte.
    *id = uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
          uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
    return true;
  }
  return ParseNumber(text, id);
}

std::vector<uint8_t> ReadItem(const std::string& item, std::istringstream& rest,
                              const std::filesystem::path& folder, const std::string& where) {
  if (item == "-") return {};
  if (item.rfind("file:", 0) == 0) {
    std::ifstream in(folder / item.substr(5), std::ios::binary);
    if (!in) Fail(where, "cannot read " + item.substr(5));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  if (item.rfind("text:", 0) == 0) {
    std::string text = item.substr(5), more;
    std::getline(rest, more);
    text += more;
    return {text.begin(), text.end()};
  }
  if (item.rfind("hex:", 0) == 0) {
    std::string hex = item.substr(4);
    if (hex.size() % 2) Fail(where, "odd number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
      uint32_t byte;
      if (!ParseNumber("0x" + hex.substr(i, 2), &byte)) Fail(where, "bad hex digits");
      bytes.push_back(uint8_t(byte));
    }
    return bytes;
  }
  Fail(where, "unknown item " + item);
}

void PutLE32(std::vector<uint8_t>* out, uint32_t v) {
  out->insert(out->end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: uipack SOURCE.txt OUT.ui\n");
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) Fail(argv[1], "cannot read");
  std::filesystem::path folder = std::filesystem::path(argv[1]).parent_path();

  // Item offsets never start at 0, where a loader would see "no item".
  std::vector<Chunk> chunks(1);
  chunks[0].offset = 16;
  std::vector<Entry> entries;
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    std::string where = std::string(argv[1]) + ":" + std::to_string(number);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword) || keyword[0] == '#') continue;
    if (keyword == "chunk") {
      if (!chunks.back().data.empty()) {
        Chunk next;
        next.offset = chunks.back().offset + uint32_t(chunks.back().data.size());
        chunks.push_back(next);
      }
      continue;
    }
    if (keyword != "entry") Fail(where, "expected 'chunk' or 'entry'");
    Entry entry;
    std::string id;
    if (!(words >> id) || !ParseId(id, &entry.id)) Fail(where, "bad identifier");
    for (uint32_t& w : entry.words) {
      std::string text;
      if (!(words >> text) || !ParseNumber(text, &w)) Fail(where, "an entry needs four words");
    }
    Chunk& chunk = chunks.back();
    for (int k = 0; k < 4; ++k) {
      std::string item;
      if (!(words >> item)) break;
      std::vector<uint8_t> bytes = ReadItem(item, words, folder, where);
      entry.offsets[k] = chunk.offset + uint32_t(chunk.data.size());
      entry.sizes[k] = uint32_t(bytes.size());
      chunk.data.insert(chunk.data.end(), bytes.begin(), bytes.end());
    }
    std::string extra;
    if (words >> extra) Fail(where, "more than four items");
    entries.push_back(entry);
  }

  std::vector<uint8_t> out = {'I', 'U', 'R', 'A'};
  PutLE32(&out, 1);  // version
  PutLE32(&out, uint32_t(chunks.size()));
  PutLE32(&out, uint32_t(entries.size()));
  PutLE32(&out, 0);
  PutLE32(&out, 0);
  uint32_t tables = 28 + 8 * uint32_t(chunks.size()) + 52 * uint32_t(entries.size());
  uint32_t base = tables;
  PutLE32(&out, base);
  for (const Chunk& c : chunks) {
    PutLE32(&out, c.offset);
    PutLE32(&out, uint32_t(c.data.size()));
  }
  for (const Entry& e : entries) {
    PutLE32(&out, e.id);
    for (uint32_t w : e.words) PutLE32(&out, w);
    for (uint32_t o : e.offsets) PutLE32(&out, o);
    for (uint32_t s : e.sizes) PutLE32(&out, s);
  }
  out.resize(size_t(base) + chunks[0].offset, 0);
  for (const Chunk& c : chunks) out.insert(out.end(), c.data.begin(), c.data.end());
  std::ofstream file(argv[2], std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  if (!file) Fail(argv[2], "cannot write");
  std::printf("%s: %zu chunks, %zu entries, %zu bytes\n", argv[2], chunks.size(), entries.size(),
              out.size());
  return 0;
}
