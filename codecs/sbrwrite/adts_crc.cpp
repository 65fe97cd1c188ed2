#include "codecs/sbrwrite/adts_crc.h"

#include "codecs/mpegaudio/mpeg_audio_bits.h"
#include "codecs/sbrwrite/bit_writer.h"

namespace sbrwrite {

namespace {

// Bits [first, first + count) of `frame`, zeros past `end`.
void CopyPadded(const uint8_t* frame, size_t first, size_t count, size_t end, BitWriter* w) {
  const size_t stop = first + count < end ? first + count : end;
  if (first < stop) w->Copy(frame, first, stop);
  for (size_t i = first < stop ? stop : first; i < first + count; ++i) w->PutBit(0);
}

}  // namespace

uint16_t AdtsFrameCrc(const uint8_t* frame, const aac::AacFrameView& view) {
  BitWriter protected_bits;
  protected_bits.Copy(frame, 0, 56);
  for (const aac::AacElementView& e : view.elements) {
    const size_t body = e.first_bit + 3;
    switch (e.kind) {
      case 0:
      case 2:
      case 3:
        CopyPadded(frame, body, 192, e.end_bit, &protected_bits);
        break;
      case 1:
        CopyPadded(frame, body, 192, e.end_bit, &protected_bits);
        CopyPadded(frame, e.second_stream_bit, 128, e.end_bit, &protected_bits);
        break;
      case 4:
      case 5:
        protected_bits.Copy(frame, body, e.end_bit);
        break;
      default:
        break;
    }
  }
  const size_t bits = protected_bits.BitCount();
  protected_bits.AlignZero();
  protected_bits.Put(0, 32);  // the reader may load a byte beyond the last bit
  mp4::BitReader reader;
  mp4::BitReaderInit(&reader, protected_bits.Bytes().data());
  return static_cast<uint16_t>(mp4::MpegAudioCrc16(&reader, static_cast<int>(bits), 0xFFFF));
}

bool StoreAdtsCrc(uint8_t* frame, size_t length) {
  aac::AacFrameView view;
  if (aac::AacInspectAdtsFrame(frame, length, &view) != 0 || view.protection_absent) return false;
  const uint16_t crc = AdtsFrameCrc(frame, view);
  frame[7] = static_cast<uint8_t>(crc >> 8);
  frame[8] = static_cast<uint8_t>(crc);
  return true;
}

}  // namespace sbrwrite
