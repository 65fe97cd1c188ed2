// Header-only reading for the tool's listing: the sequence fields and each picture's header
// elements, as NAME=VALUE pairs in the order they are sent.
#pragma once

#include <cstdint>
#include <string>

struct WMVDecContext;

namespace wmvdec {

// "PROFILE=1 LOOPFILTER=0 ..." of a decoder whose sequence header was accepted.
std::string SequenceFieldsLine(const WMVDecContext* ctx);
// The type of the picture read last: 0 I, 1 P, 2 B, 3 BI.
int PictureType(const WMVDecContext* ctx);
// Reads the picture layer of one picture and nothing after it. Returns the header's result.
int32_t ReadHeaderOnly(WMVDecContext* ctx, const uint8_t* data, uint32_t length,
                       std::string* line);

}  // namespace wmvdec
