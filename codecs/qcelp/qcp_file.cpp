#include "codecs/qcelp/qcp_file.h"

#include <cstdio>
#include <cstring>

namespace qcelp {
namespace {

// Codec GUIDs in their stored (little-endian first three fields) byte order.
constexpr uint8_t kQcelp13Guid[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                                      0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
constexpr uint8_t kEvrcGuid[16] = {0x8D, 0xD4, 0x89, 0xE6, 0x76, 0x90, 0xB5, 0x46,
                                   0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4};
constexpr int kFmtSize = 150;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void Put16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(x & 0xFF), v.push_back((x >> 8) & 0xFF); }
void Put32(std::vector<uint8_t>& v, uint32_t x) { Put16(v, x & 0xFFFF), Put16(v, x >> 16); }
void PutTag(std::vector<uint8_t>& v, const char* t) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(t[i]));
}

}  // namespace

int QcpPayloadBytes(QcpCodec codec, uint8_t rate) {
  static const int kQcelp[5] = {0, 3, 7, 16, 34};
  static const int kEvrc[5] = {0, 2, 0, 10, 22};
  if (rate == 14) return 0;
  if (rate > 4) return -1;
  if (codec == QcpCodec::kEvrc && rate == 2) return -1;
  return codec == QcpCodec::kQcelp13 ? kQcelp[rate] : kEvrc[rate];
}

bool ParseQcp(const std::vector<uint8_t>& f, QcpFile* out, std::string* error) {
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "QLCM", 4) != 0) {
    *error = "not a QCP file (no RIFF QLCM header)";
    return false;
  }
  bool haveFmt = false;
  size_t pos = 12;
  while (pos + 8 <= f.size()) {
    const uint8_t* c = f.data() + pos;
    const uint32_t size = Le32(c + 4);
    if (size > f.size() - pos - 8) {
      *error = "chunk runs past the end of the file";
      return false;
    }
    const uint8_t* body = c + 8;
    if (std::memcmp(c, "fmt ", 4) == 0) {
      if (size < 18) {
        *error = "fmt chunk too short";
        return false;
      }
      if (std::memcmp(body + 2, kQcelp13Guid, 15) == 0 && (body[17] == 0x7E || body[17] == 0x7F)) {
        out->codec = QcpCodec::kQcelp13;
      } else if (std::memcmp(body + 2, kEvrcGuid, 16) == 0) {
        out->codec = QcpCodec::kEvrc;
      } else {
        *error = "unknown codec GUID";
        return false;
      }
      if (size >= 130) std::memcpy(out->rateMap, body + 114, 16);
      haveFmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      if (!haveFmt) {
        *error = "data chunk before fmt chunk";
        return false;
      }
      // Validate the packet framing so callers get whole packets only.
      size_t p = 0;
      while (p < size) {
        const int n = QcpPayloadBytes(out->codec, body[p]);
        if (n < 0) {
          *error = "bad rate byte " + std::to_string(body[p]) + " at data offset " + std::to_string(p);
          return false;
        }
        if (size - p - 1 < static_cast<size_t>(n)) {
          *error = "last packet truncated";
          return false;
        }
        p += 1 + n;
      }
      out->packets.assign(body, body + size);
      return true;
    }
    pos += 8 + size + (size & 1);
  }
  *error = haveFmt ? "no data chunk" : "no fmt chunk";
  return false;
}

std::vector<uint8_t> BuildQcp(const QcpFile& file) {
  const bool qcelp = file.codec == QcpCodec::kQcelp13;
  uint32_t count = 0;
  for (size_t p = 0; p < file.packets.size(); ++count) p += 1 + QcpPayloadBytes(file.codec, file.packets[p]);
  std::vector<uint8_t> fmt;
  fmt.push_back(1), fmt.push_back(0);  // major, minor
  const uint8_t* guid = qcelp ? kQcelp13Guid : kEvrcGuid;
  fmt.insert(fmt.end(), guid, guid + 16);
  Put16(fmt, 1);  // codec version
  char name[80] = {};
  std::snprintf(name, sizeof(name), "%s", qcelp ? "Qcelp 13K" : "TIA IS-127 Enhanced Variable Rate Codec, Speech Service Option 3");
  fmt.insert(fmt.end(), name, name + 80);
  Put16(fmt, qcelp ? 13000 : 8500);  // average bit rate
  Put16(fmt, qcelp ? 35 : 23);       // largest packet
  Put16(fmt, 160);                   // samples per block
  Put16(fmt, 8000);
  Put16(fmt, 16);
  const int rates[4] = {4, 3, 2, 1};
  int n = 0;
  uint8_t map[16] = {};
  for (int r : rates) {
    const int bytes = QcpPayloadBytes(file.codec, static_cast<uint8_t>(r));
    if (bytes <= 0) continue;
    map[2 * n] = static_cast<uint8_t>(bytes);  // data size without the rate byte
    map[2 * n + 1] = static_cast<uint8_t>(r);
    n++;
  }
  Put32(fmt, n);
  fmt.insert(fmt.end(), map, map + 16);
  fmt.resize(kFmtSize, 0);  // reserved words
  std::vector<uint8_t> out;
  PutTag(out, "RIFF");
  Put32(out, 0);
  PutTag(out, "QLCM");
  PutTag(out, "fmt ");
  Put32(out, kFmtSize);
  out.insert(out.end(), fmt.begin(), fmt.end());
  PutTag(out, "vrat");
  Put32(out, 8);
  Put32(out, 1);  // variable rate
  Put32(out, count);
  PutTag(out, "data");
  Put32(out, static_cast<uint32_t>(file.packets.size()));
  out.insert(out.end(), file.packets.begin(), file.packets.end());
  if (file.packets.size() & 1) out.push_back(0);
  const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return out;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace qcelp
