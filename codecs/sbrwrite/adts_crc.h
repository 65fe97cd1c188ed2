// The check word of an ADTS frame with one raw data block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/aacdec/inspect.h"

namespace sbrwrite {

// CRC-16 (0x8005, initial 0xFFFF) over the protected bits of the frame `view` describes: the
// 56 header bits; of each channel element, the 192 bits after its id (and of a pair also the
// first 128 bits of its second channel stream), zeros standing in past the element's end; all
// of a data stream or program element. Fill elements are not protected.
uint16_t AdtsFrameCrc(const uint8_t* frame, const aac::AacFrameView& view);

// Stores the check word of a frame that carries one (bytes 7-8). False when the frame does
// not parse or has no check word.
bool StoreAdtsCrc(uint8_t* frame, size_t length);

}  // namespace sbrwrite
