// amrdec IN.amr OUT.pcm: decodes an AMR-NB storage file to raw 16-bit
// little-endian PCM at 8 kHz.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/amrnb/amrdec.h"

namespace {

// Appends the whole file to data. False means that the open or a read failed; after a read error,
// data still holds what arrived before it.
bool ReadFile(const char* path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data->insert(data->end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

// Exits with 2 for wrong usage, 1 for a failure and 0 when the whole input was decoded and
// written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: amrdec IN.amr OUT.pcm\n");
    return 2;
  }
  std::vector<uint8_t> in;
  if (!ReadFile(argv[1], &in)) {
    std::fprintf(stderr, "amrdec: cannot read %s\n", argv[1]);
    return 1;
  }
  static const char kMagic[] = "#!AMR\n";
  // The size test comes first so that memcmp stays inside the buffer. Six bytes leave out the
  // terminating zero of kMagic.
  if (in.size() < 6 || std::memcmp(in.data(), kMagic, 6) != 0) {
    std::fprintf(stderr, "amrdec: %s is not an AMR-NB file (no \"#!AMR\" header)\n", argv[1]);
    return 1;
  }
  AMRDecoder* dec = AMRDecCreate();
  if (!dec) {
    std::fprintf(stderr, "amrdec: out of memory\n");
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "amrdec: cannot create %s\n", argv[2]);
    AMRDecDestroy(dec);
    return 1;
  }
  size_t pos = 6;
  int16_t pcm[160 * 64];
  uint8_t le[sizeof(pcm)];
  int status = 0;
  while (pos < in.size()) {
    // Both counts are in bytes and go in as limits; afterwards they are read as bytes consumed and
    // produced. The cap of 1 MiB keeps the value within int32_t.
    int32_t used = static_cast<int32_t>(std::min<size_t>(in.size() - pos, 1 << 20));
    int32_t produced = sizeof(pcm);
    AMRDecDecode(dec, in.data() + pos, &used, pcm, &produced);
    // Without progress the loop would spin forever. The octets left over are reported below.
    if (used == 0) break;
    pos += used;
    for (int i = 0; i < produced / 2; i++) {
      // Low byte first whatever the host order: -2 is written as FE FF.
      le[2 * i] = static_cast<uint8_t>(pcm[i] & 0xff);
      le[2 * i + 1] = static_cast<uint8_t>((pcm[i] >> 8) & 0xff);
    }
    if (std::fwrite(le, 1, produced, out) != static_cast<size_t>(produced)) {
      std::fprintf(stderr, "amrdec: write error on %s\n", argv[2]);
      status = 1;
      break;
    }
  }
  if (status == 0 && pos < in.size()) {
    std::fprintf(stderr, "amrdec: %s ends inside a frame (%zu octets left undecoded)\n", argv[1],
                 in.size() - pos);
    status = 1;
  }
  // Closing flushes buffered output, so a full disk may show up only here.
  if (std::fclose(out) != 0) status = 1;
  AMRDecDestroy(dec);
  return status;
}
