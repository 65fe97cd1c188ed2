/*
 * Rebuilds a picture bit by bit with a longer picture type code, and rewrites the sequence header
 * to match, since the one-bit PTYPE is valid only while MAXBFRAMES is 0.
 */
#include "codecs/wmvdec/tests/retype.h"

#include "codecs/wmvcommon/sequence_header.h"
#include "codecs/wmvwrite/bitwriter.h"

namespace wmvdec::testing {

std::vector<uint8_t> Retype(const std::vector<uint8_t>& picture, Kind kind) {
  std::vector<int> bits;
  for (uint8_t b : picture)
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
  wmvwrite::BitWriter out;
  out.Put(uint32_t(bits[0] << 1 | bits[1]), 2);  // FRMCNT
  out.Put(kind == Kind::kI ? 0b01 : 0b00, 2);
  if (kind == Kind::kBI) out.Put(0b1111111, 7);
  // Bits 0 and 1 were FRMCNT and bit 2 the old PTYPE, so copying resumes at bit 3.
  for (size_t i = 3; i < bits.size(); ++i) out.PutBit(uint32_t(bits[i]));
  std::vector<uint8_t> bytes = out.Bytes();
  bytes.push_back(0);
  return bytes;
}

void SetMaxBFrames(uint8_t header[4], int maxB) {
  wmv::SequenceHeader s = wmv::UnpackSequenceHeader(header);
  s.maxBFrames = maxB;
  wmv::PackSequenceHeader(s, header);
}

}  // namespace wmvdec::testing
