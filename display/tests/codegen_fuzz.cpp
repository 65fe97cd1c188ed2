// Random configurations at every level through the converter's front end and the generator
// entries, without running the routines: both passes of each routine agree, every branch
// and every PC-relative address of the written words lands inside the routine's block, no
// multiply writes its own first operand and no MOV or MVN names a first operand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/codegen/blocks.h"
#include "tools/testsupport/testsupport.h"

namespace {

constexpr uint32_t kCodes[] = {0x15000454, 0x15001454, 0x15000344, 0x16000777, 0x16001777,
                               0x16000576, 0x17000777, 0x17001777, 0x17000567, 0x41000000,
                               0x43000000, 0x44000000, 0x50000010, 0x50000310, 0x50000610,
                               0x50000200, 0x50000811, 0x50000801, 0x50000810, 0x50000a11,
                               0x50001811, 0x50003a11, 0x50000832, 0x64000000, 0x70000002};

// Word index the instruction at `i` reaches, or -1 when it is not a branch or a PC-relative
// ADD; PC-relative ADDs take a following ADD of the same register into the address.
long Target(const uint32_t* w, uint32_t words, uint32_t i) {
  const uint32_t x = w[i];
  if ((x >> 28) != 15 && ((x >> 25) & 7) == 5) return long(i) + 2 + (int32_t(x << 8) >> 8);
  const bool addImm = ((x >> 25) & 7) == 1 && ((x >> 21) & 15) == 4;
  if (!addImm || ((x >> 16) & 15) != 15) return -1;
  auto imm = [](uint32_t v) {
    const uint32_t rot = 2 * ((v >> 8) & 15), b = v & 255;
    return rot ? (b >> rot) | (b << (32 - rot)) : b;
  };
  const uint32_t rd = (x >> 12) & 15;
  uint32_t bytes = imm(x) + 4 * (i + 2);
  if (i + 1 < words) {
    const uint32_t y = w[i + 1];
    if (((y >> 25) & 7) == 1 && ((y >> 21) & 15) == 4 && ((y >> 16) & 15) == rd &&
        ((y >> 12) & 15) == rd)
      bytes += imm(y);
  }
  return long(bytes / 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::FuzzInput in(data, size);
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010203u;
  const display::BlitFormat src{kCodes[in.Next(int(std::size(kCodes)))], 1 + in.Next(64),
                                1 + in.Next(64), palette};
  const display::BlitFormat dst{kCodes[in.Next(int(std::size(kCodes)))], 1 + in.Next(64),
                                1 + in.Next(64), nullptr};
  display::BlitParams p{};
  static constexpr int kQualities[] = {1, 2, 3, 256};
  p.quality = kQualities[in.Next(4)];
  p.sampling = in.Next(3);
  p.orientation = in.Next(8);
  p.bandMode = in.Next(5);
  p.brightness = in.Next(257) - 128;
  p.contrast = in.Next(257) - 128;
  p.saturation = in.Next(257) - 128;
  p.srcX = in.Next(5) - 2;
  p.srcY = in.Next(5) - 2;
  p.dstX = in.Next(5) - 2;
  p.dstY = in.Next(5) - 2;
  if (in.Next(2)) p.srcRect = {in.Next(8), in.Next(8), in.Next(70), in.Next(70)};
  display::BlitHandle* h = nullptr;
  if (display::BlitCreate(&dst, &src, &p, &h)) return 0;
  for (const display::BlitContext* c : h->contexts) {
    if (!c) continue;
    std::vector<uint32_t> counts;
    std::vector<std::vector<uint32_t>> labels;
    display::ArmRoutines r;
    const int rc = display::BlitCodeGenRoutines(*c, &r, {}, [&](const display::ArmGen& g) {
      counts.push_back(g.buf.count);
      labels.push_back(g.labels);
    });
    if (rc != 0 && rc != 1) std::abort();
    if (rc) continue;
    // Each routine's measuring pass, then its writing pass.
    for (size_t i = 0; i < counts.size(); i += 2)
      if (i + 1 >= counts.size() || counts[i] != counts[i + 1] || labels[i] != labels[i + 1])
        std::abort();
    const display::ArmRoutine* routines[2] = {&r.level, &r.edges};
    for (size_t k = 0; k < 2; ++k) {
      const display::ArmRoutine& one = *routines[k];
      if (!one.entry) continue;
      // Everything before the routine's last label is code; the tables follow it.
      const std::vector<uint32_t>& marks = labels[2 * k + 1];
      const uint32_t code = marks.empty() ? one.words : marks.back();
      for (uint32_t i = 0; i < code; ++i) {
        const long t = Target(one.entry, code, i);
        if (t != -1 && (t < 0 || t >= long(one.words))) std::abort();
        // The processor leaves a multiply into its own first operand undefined.
        const uint32_t x = one.entry[i];
        if ((x & 0x0FC000F0u) == 0x00000090u && ((x >> 16) & 15) == (x & 15)) std::abort();
        // MOV and MVN name no first operand; the emulator refuses one.
        const bool dataProc = (x >> 26 & 3) == 0 && ((x >> 25 & 1) || (x & 0x90) != 0x90);
        const uint32_t op = x >> 21 & 15;
        if ((x >> 28) != 15 && dataProc && (op == 13 || op == 15) && (x >> 16 & 15)) std::abort();
      }
    }
    MVirtualFree(r.block);
  }
  display::BlitDestroy(h);
  return 0;
}
