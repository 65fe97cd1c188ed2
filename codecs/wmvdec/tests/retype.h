// I pictures of a stream without B pictures, re-sent for a stream with them.
#pragma once

#include <cstdint>
#include <vector>

namespace wmvdec::testing {

// As an I picture (PTYPE 01) or as a BI picture (PTYPE 00, BFRACTION 1111111). The picture's
// other bits are unchanged, so it decodes to the same samples. The stream must have neither
// INTERPFRM nor RANGEREDFRM in its picture headers.
enum class Kind { kI, kBI };
std::vector<uint8_t> Retype(const std::vector<uint8_t>& picture, Kind kind);

// Sets MAXBFRAMES of a 4-byte sequence header.
void SetMaxBFrames(uint8_t header[4], int maxB);

}  // namespace wmvdec::testing
