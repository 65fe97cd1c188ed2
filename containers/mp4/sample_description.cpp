/*
 * Writes and reads the sample description box, which tells a player how a track's samples are
 * coded, together with the configuration boxes nested in its entries. The coding value steers both
 * directions. For writing, Setup picks the child box, the setters fill in the format, and GetSize
 * and Write must then agree byte for byte, since sizes go out ahead of contents. For reading, Read
 * bounds each entry by the box size and hands known types to the audio, visual or text reader; for
 * "mp4a" entries the coding is then taken from the nested descriptor.
 */
#include "containers/mp4/sample_description.h"

#include <cstring>

namespace {

// Fixed part of each entry in bytes, its 8-byte size and type header included. The write methods
// must put out just as many: for audio 8 + 6 + 2 + 8 + 2 + 2 + 4 + 4 = 36. Child boxes or the font
// table come on top.
constexpr uint32_t kVisualEntrySize = 86;
constexpr uint32_t kAudioEntrySize = 36;
constexpr uint32_t kTextEntrySize = 46;

bool IsAudioCoding(uint32_t coding) {
  return coding == FourCC("mp4a") || coding == FourCC("mp3a") || coding == FourCC("sqcp") ||
         coding == FourCC("samr") || coding == FourCC("sawb") || coding == FourCC("sevc");
}

bool IsVisualCoding(uint32_t coding) {
  return coding == FourCC("mp4v") || coding == FourCC("s263");
}

// Entry type written for a coding name: MP3 and QCELP travel in "mp4a" entries.
uint32_t EntryTypeFor(uint32_t coding) {
  if (coding == FourCC("mp3a") || coding == FourCC("sqcp")) return FourCC("mp4a");
  return coding;
}

// Works on the entry type, so MP3 and QCELP, which travel as "mp4a", also get 44100. A result of 0
// means no default, and WriteAudioEntry then fails.
uint32_t DefaultRateFor(uint32_t entry_type) {
  if (entry_type == FourCC("mp4a")) return 44100;
  if (entry_type == FourCC("samr") || entry_type == FourCC("sawb") ||
      entry_type == FourCC("sevc"))
    return 8000;
  return 0;
}

void PushBE32(std::vector<uint8_t>* out, uint32_t v) {
  out->insert(out->end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void PushBE24(std::vector<uint8_t>* out, uint32_t v) {
  out->insert(out->end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void PushBE16(std::vector<uint8_t>* out, uint32_t v) {
  out->insert(out->end(), {uint8_t(v >> 8), uint8_t(v)});
}

// A descriptor header: the one-byte length form while it fits, else the four-byte form.
void PushDescriptor(std::vector<uint8_t>* out, uint8_t tag, uint32_t length, bool long_form) {
  // The long form spreads the length over four 7-bit groups and sets the top bit on all but the
  // last: 200 becomes 80 80 81 48 in hex. In the short form 25 is the single byte 19.
  out->push_back(tag);
  if (!long_form && length < 0x80) {
    out->push_back(uint8_t(length));
    return;
  }
  out->insert(out->end(), {uint8_t(0x80 | ((length >> 21) & 0x7F)),
                           uint8_t(0x80 | ((length >> 14) & 0x7F)),
                           uint8_t(0x80 | ((length >> 7) & 0x7F)), uint8_t(length & 0x7F)});
}

// Must follow the same rule as PushDescriptor, because outer lengths are computed from it before
// the inner descriptors are pushed: one tag byte plus one or four length bytes.
uint32_t DescriptorHeaderSize(uint32_t length, bool long_form) {
  return (!long_form && length < 0x80) ? 2 : 5;
}

// The standard's sampling frequency table for the AudioSpecificConfig.
constexpr uint32_t kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                    24000, 22050, 16000, 12000, 11025, 8000};

// The table falls, so the first rate not above the given one is the nearest from below: 44100
// gives 4, and so does 46000. Rates over 96000 give 0 and rates under 8000 end at 11.
uint32_t AacRateIndex(uint32_t rate) {
  for (uint32_t i = 0; i < 12; ++i)
    if (kAacRates[i] <= rate) return i;
  return 11;
}

// Decoder specific information of a fixed-rate 13K QCELP stream: "QLCM" and the "fmt " chunk
// of the QCP file layout.
std::vector<uint8_t> QcelpFormatHeader() {
  // The size 150 counts what follows it: 2 version bytes, 16 + 2 for the codec, 80 for the name,
  // 10 for the five numbers and 40 zeros. With the 12 bytes here the whole block is 162 bytes, and
  // a change to any part must keep that sum.
  std::vector<uint8_t> h = {'Q', 'L', 'C', 'M', 'f', 'm', 't', ' ', 150, 0, 0, 0};
  h.push_back(1);  // major version
  h.push_back(0);  // minor version
  // Codec identifier of 13K QCELP, stored as a little-endian GUID.
  const uint8_t kGuid[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                             0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
  h.insert(h.end(), kGuid, kGuid + 16);
  h.insert(h.end(), {2, 0});  // codec version
  char name[80] = "Qcelp 13K";
  h.insert(h.end(), name, name + 80);
  auto le16 = [&h](uint32_t v) { h.insert(h.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  le16(13000);  // average bits per second
  le16(35);     // packet size
  le16(160);    // block size
  le16(8000);   // sampling rate
  le16(16);     // sample size
  h.insert(h.end(), 4, 0);   // rate-map entries: none, the stream is fixed-rate
  h.insert(h.end(), 16, 0);  // rate map
  h.insert(h.end(), 20, 0);  // reserved
  return h;
}

}  // namespace

// ---- esds ----

int CESDBox::SetDecoderConfig(const uint8_t* bytes, uint32_t length, int complete) {
  // The bytes are copied. The complete flag tells Body whether an MPEG-4 visual configuration goes
  // out as it is or may need leading headers; the other codings ignore it.
  config_.assign(bytes, bytes + length);
  complete_ = complete;
  return kMp4Ok;
}

// Builds everything after the 8-byte box header. GetSize and Write both go through here, so the
// announced size and the written bytes cannot drift apart. Inner lengths must be known first, as
// each descriptor states its length before its content.
int CESDBox::Body(std::vector<uint8_t>* out) const {
  out->clear();
  PushBE32(out, 0);  // version and flags
  if (coding_ == FourCC("mp4a")) {
    std::vector<uint8_t> asc = config_;
    if (asc.empty()) {
      // Packs 5 bits of object type, 4 of rate index and 4 of channel count, leaving the low 3
      // bits 0. AAC at 44100 Hz in stereo gives 0x1000 + 0x200 + 0x10 = 0x1210.
      uint32_t value = (2u << 11) | (AacRateIndex(rate_) << 7) | (channels_ << 3);
      asc = {uint8_t(value >> 8), uint8_t(value)};
    }
    // The lengths below are fixed for a two-byte configuration: 17 = 13 + 2 + 2 for the decoder
    // part, and 25 = 3 + 19 + 3 around it. Another size would make them wrong.
    if (asc.size() != 2) return kMp4Malformed;
    PushDescriptor(out, 3, 25, false);
    PushBE16(out, 2);  // ES ID
    out->push_back(0);
    PushDescriptor(out, 4, 17, false);
    out->insert(out->end(), {0x40, 0x15});
    PushBE24(out, 0x140000 & 0xFFFFFF);
    PushBE32(out, 62392);
    PushBE32(out, 59439);
    PushDescriptor(out, 5, 2, false);
    out->insert(out->end(), asc.begin(), asc.end());
    PushDescriptor(out, 6, 1, false);
    out->push_back(2);
    return kMp4Ok;
  }
  if (coding_ == FourCC("mp3a")) {
    // Long headers take 5 bytes each, so 0x1B is 3 + (5 + 13) + (5 + 1) = 27. This coding carries
    // no decoder specific information.
    PushDescriptor(out, 3, 0x1B, true);
    PushBE16(out, 0);
    out->push_back(0);
    PushDescriptor(out, 4, 0x0D, true);
    out->insert(out->end(), {0x69, 0x15});
    PushBE24(out, 419);
    PushBE32(out, 68056);
    PushBE32(out, 63462);
    PushDescriptor(out, 6, 1, true);
    out->push_back(2);
    return kMp4Ok;
  }
  if (coding_ == FourCC("sqcp")) {
    std::vector<uint8_t> dsi = QcelpFormatHeader();
    uint32_t dsi_length = uint32_t(dsi.size());
    // The format header has 162 bytes and so needs a 5-byte descriptor header, which makes 13 + 5
    // + 162 = 180 here and 3 + 5 + 180 + 3 = 191 for the ES descriptor.
    uint32_t config_length = 13 + DescriptorHeaderSize(dsi_length, false) + dsi_length;
    PushDescriptor(out, 3, 3 + DescriptorHeaderSize(config_length, false) + config_length + 3,
                   true);
    PushBE16(out, 0);
    out->push_back(0);
    PushDescriptor(out, 4, config_length, false);
    out->insert(out->end(), {0xE1, 0x15});
    PushBE24(out, 0);
    PushBE32(out, 14000);
    PushBE32(out, 14000);
    PushDescriptor(out, 5, dsi_length, false);
    out->insert(out->end(), dsi.begin(), dsi.end());
    PushDescriptor(out, 6, 1, false);
    out->push_back(2);
    return kMp4Ok;
  }
  if (coding_ == FourCC("mp4v")) {
    if (config_.empty()) return kMp4BadArgument;
    std::vector<uint8_t> dsi;
    if (complete_) {
      dsi = config_;
    } else {
      // A bare video object and layer header: give it the sequence and object headers.
      std::vector<uint8_t> stored = config_;
      // Cuts or zero-pads to 28 bytes. If the data opens with 00 00 01 00, 10 header bytes and the
      // first 18 stored bytes make up 28 again, so both branches give the same size.
      stored.resize(28, 0);
      if (stored[0] == 0 && stored[1] == 0 && stored[2] == 1 && stored[3] == 0) {
        dsi = {0, 0, 1, 0xB0, 3, 0, 0, 1, 0xB5, 9};
        dsi.insert(dsi.end(), stored.begin(), stored.begin() + 18);
      } else {
        dsi = stored;
      }
    }
    uint32_t length = uint32_t(dsi.size());
    uint32_t config_length = 13 + DescriptorHeaderSize(length, false) + length;
    uint32_t es_length = 3 + DescriptorHeaderSize(config_length, false) + config_length + 3;
    PushDescriptor(out, 3, es_length, false);
    PushBE16(out, 0);
    out->push_back(0);
    PushDescriptor(out, 4, config_length, false);
    out->insert(out->end(), {0x20, 0x11});
    PushBE24(out, 0x0005D3);
    PushBE32(out, 23040);
    PushBE32(out, 23040);
    PushDescriptor(out, 5, length, false);
    out->insert(out->end(), dsi.begin(), dsi.end());
    PushDescriptor(out, 6, 1, false);
    out->push_back(2);
    return kMp4Ok;
  }
  return kMp4MissingBox;
}

int CESDBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  std::vector<uint8_t> body;
  // The estimate follows from that length: 13 + 2 + 28 = 43, then 3 + 2 + 43 + 3 = 51, then 2 + 51
  // plus 12 for box header and version gives 65. Without final, any error from Body is answered
  // this way.
  if (int r = Body(&body)) {
    // Before the first sample the configuration may be missing: estimate with 28 bytes.
    if (!final) {
      *out_size = 65;
      return kMp4Ok;
    }
    return r;
  }
  *out_size = 8 + uint32_t(body.size());
  return kMp4Ok;
}

int CESDBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  std::vector<uint8_t> body;
  // Built before the first byte goes out, so a missing configuration leaves no partial box behind.
  if (int r = Body(&body)) return r;
  uint32_t size = 8 + uint32_t(body.size());
  if (int r = WriteBE32(Stream(), size)) return r;
  if (int r = WriteBE32(Stream(), Type())) return r;
  if (int r = WriteBytes(Stream(), body.data(), int(body.size()))) return r;
  *out_size = size;
  return kMp4Ok;
}

int CESDBox::Read(uint32_t size, CBoxStream* source) {
  // The size counts the 8-byte box header, which the caller has already consumed. The upper limit
  // bounds the allocation below, whose size comes from the file.
  if (size < 12 || size > (1u << 20)) return kMp4Malformed;
  std::vector<uint8_t> body(size - 8);
  if (int r = ReadBytes(source, body.data(), int(body.size()))) return r;
  // Walk the descriptors: ES (3) holds the decoder configuration (4), which holds the
  // decoder specific information (5).
  size_t pos = 4;
  // Reads a tag and a length of one to four 7-bit groups and moves pos to the content. It fails on
  // a fourth group that still announces another, and on a length that runs past the body, so the
  // code below may index up to length bytes from pos.
  auto read_header = [&](uint8_t* tag, uint32_t* length) -> bool {
    if (pos >= body.size()) return false;
    *tag = body[pos++];
    *length = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= body.size()) return false;
      uint8_t b = body[pos++];
      *length = (*length << 7) | (b & 0x7F);
      if (!(b & 0x80)) return *length <= body.size() - pos;
    }
    return false;
  };
  while (pos < body.size()) {
    uint8_t tag;
    uint32_t length;
    if (!read_header(&tag, &length)) return kMp4Malformed;
    if (tag == 3) {
      if (length < 3) return kMp4Malformed;
      uint8_t flags = body[pos + 2];
      // Steps into the descriptor rather than over it: pos passes only the fixed and optional
      // fields, and the loop meets the nested descriptors next.
      pos += 3;
      if (flags & 0x80) pos += 2;                                      // depends-on ES ID
      if (flags & 0x40 && pos < body.size()) pos += 1 + body[pos];     // URL
      if (flags & 0x20) pos += 2;                                      // OCR ES ID
      // The flagged fields can move pos beyond the end, so it is checked here before the next
      // read.
      if (pos > body.size()) return kMp4Malformed;
      continue;  // its sub-descriptors follow
    }
    if (tag == 4) {
      if (length < 13) return kMp4Malformed;
      // Reverses the object types that Body writes. An unknown value leaves coding_ as it was.
      object_type_ = body[pos];
      if (object_type_ == 0x40) coding_ = FourCC("mp4a");
      if (object_type_ == 0x69) coding_ = FourCC("mp3a");
      if (object_type_ == 0xE1) coding_ = FourCC("sqcp");
      if (object_type_ == 0x20) coding_ = FourCC("mp4v");
      pos += 13;
      continue;
    }
    if (tag == 5) {
      config_.assign(body.begin() + pos, body.begin() + pos + length);
      // Makes Body write a configuration read from a file back unchanged, with no headers put
      // before it.
      complete_ = 1;
    }
    pos += length;
  }
  return kMp4Ok;
}

// ---- d263, damr, avcC ----

int CH263SpecificBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 15;
  return kMp4Ok;
}

int CH263SpecificBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  if (int r = WriteBE32(Stream(), 15)) return r;
  if (int r = WriteBE32(Stream(), Type())) return r;
  if (int r = WriteBE32(Stream(), vendor)) return r;
  if (int r = WriteU8(Stream(), decoder_version)) return r;
  if (int r = WriteBE16(Stream(), level_profile)) return r;
  *out_size = 15;
  return kMp4Ok;
}

int CH263SpecificBox::Read(uint32_t size, CBoxStream* source) {
  if (size < 15) return kMp4Malformed;
  if (int r = ReadBE32(source, &vendor)) return r;
  if (int r = ReadBytes(source, &decoder_version, 1)) return r;
  if (int r = ReadBE16(source, &level_profile)) return r;
  // A longer box is accepted and its extra bytes are passed over, so the source ends up at the end
  // of the box.
  return SkipBytes(source, int64_t(size) - 15);
}

int CAMRSpecificBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 17;
  return kMp4Ok;
}

int CAMRSpecificBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  if (int r = WriteBE32(Stream(), 17)) return r;
  if (int r = WriteBE32(Stream(), Type())) return r;
  if (int r = WriteBE32(Stream(), vendor)) return r;
  if (int r = WriteU8(Stream(), decoder_version)) return r;
  if (int r = WriteBE16(Stream(), mode_set)) return r;
  if (int r = WriteBE16(Stream(), period_and_frames)) return r;
  *out_size = 17;
  return kMp4Ok;
}

int CAMRSpecificBox::Read(uint32_t size, CBoxStream* source) {
  if (size < 17) return kMp4Malformed;
  if (int r = ReadBE32(source, &vendor)) return r;
  if (int r = ReadBytes(source, &decoder_version, 1)) return r;
  if (int r = ReadBE16(source, &mode_set)) return r;
  if (int r = ReadBE16(source, &period_and_frames)) return r;
  return SkipBytes(source, int64_t(size) - 17);
}

int CAVCSpecificBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  return kMp4Ok;
}

int CAVCSpecificBox::Read(uint32_t size, CBoxStream* source) {
  if (size < 15 || size > (1u << 20)) return kMp4Malformed;
  std::vector<uint8_t> body(size - 8);
  if (int r = ReadBytes(source, body.data(), int(body.size()))) return r;
  size_t pos = 5;
  auto read_sets = [&](size_t count, std::vector<std::vector<uint8_t>>* sets) -> bool {
    for (size_t i = 0; i < count; ++i) {
      if (pos + 2 > body.size()) return false;
      size_t length = size_t(body[pos] << 8 | body[pos + 1]);
      pos += 2;
      if (length > body.size() - pos) return false;
      sets->emplace_back(body.begin() + pos, body.begin() + pos + length);
      pos += length;
    }
    return true;
  };
  // The low 5 bits hold the number of sequence sets, while the next count is a full byte. pos has
  // already moved past the count byte when read_sets starts, because arguments are evaluated
  // before the call.
  if (pos >= body.size() || !read_sets(body[pos++] & 0x1F, &sequence_sets)) return kMp4Malformed;
  if (pos >= body.size() || !read_sets(body[pos++], &picture_sets)) return kMp4Malformed;
  return kMp4Ok;
}

// ---- stsd ----

uint32_t TextEntry::FontTableSize() const {
  // Ten bytes are the table's 8-byte header and 2-byte count; each font adds a 2-byte id, a length
  // byte and its name. One font named "Serif" makes 10 + 3 + 5 = 18.
  uint32_t size = 10;
  for (const TextFont& font : fonts) size += 3 + uint32_t(font.name.size());
  return size;
}

// Creates the child box that carries the codec's configuration. "sevc" and "tx3g" get none, and an
// unknown coding is refused.
int CSampleDescriptionBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  coding_ = coding;
  CBox* child = nullptr;
  if (coding == FourCC("mp4a") || coding == FourCC("mp3a") || coding == FourCC("sqcp") ||
      coding == FourCC("mp4v")) {
    child = new (std::nothrow) CESDBox(Stream(), coding);
  } else if (coding == FourCC("samr") || coding == FourCC("sawb")) {
    child = new (std::nothrow) CAMRSpecificBox(Stream());
  } else if (coding == FourCC("s263")) {
    child = new (std::nothrow) CH263SpecificBox(Stream());
  } else if (coding == FourCC("sevc") || coding == FourCC("tx3g")) {
    return kMp4Ok;
  } else {
    return kMp4BadArgument;
  }
  if (!child) return kMp4NoMemory;
  AddChild(child);
  return kMp4Ok;
}

void CSampleDescriptionBox::SetAudioFields(uint32_t rate, uint16_t bits, uint16_t channel_count) {
  // Kept as 16.16 fixed point, the form in which it is written: 8000 is stored as 0x1F400000.
  sample_rate_fixed = rate << 16;
  sample_size = bits;
  channels = channel_count;
  // The descriptor box needs the format as well, to derive an AAC configuration when none was set.
  if (CESDBox* esds = Esds()) esds->SetAudioFormat(rate, channel_count);
}

void CSampleDescriptionBox::SetVisualFields(uint16_t w, uint16_t h) {
  width = w;
  height = h;
  frame_count_ = 1;
}

CESDBox* CSampleDescriptionBox::Esds() const {
  return static_cast<CESDBox*>(FindChild(nullptr, FourCC("esds")));
}

CAMRSpecificBox* CSampleDescriptionBox::Damr() const {
  return static_cast<CAMRSpecificBox*>(FindChild(nullptr, FourCC("damr")));
}

// Returns the font's id; a new font gets its position in the entry's table, so the third one gets
// 2. An unknown key, a bad entry index or a full table give 0, the same value as the first font's
// id.
uint32_t CSampleDescriptionBox::AddFont(uint32_t font_key, uint32_t entry_index) {
  if (entry_index >= text_entries_.size()) return 0;
  TextEntry& entry = text_entries_[entry_index];
  const char* family = nullptr;
  if (font_key == kFontKeySerif) family = "Serif";
  if (font_key == kFontKeySans) family = "Sans-Serif";
  if (font_key == kFontKeyMonospace) family = "Monospace";
  if (!family) return 0;
  for (const TextFont& font : entry.fonts)
    if (font.name.size() == std::strlen(family) &&
        std::memcmp(font.name.data(), family, font.name.size()) == 0)
      return font.id;
  if (entry.fonts.size() >= 20) return 0;
  TextFont font;
  font.id = uint16_t(entry.fonts.size());
  font.name.assign(family, family + std::strlen(family));
  entry.fonts.push_back(font);
  return font.id;
}

int CSampleDescriptionBox::EntryChildSize(uint32_t* size, MStream* output) {
  *size = 0;
  for (CBox* child = FirstChild(); child; child = child->Next()) {
    uint32_t child_size = 0;
    if (int r = child->GetSize(&child_size, output, 1)) return r;
    *size += child_size;
  }
  return kMp4Ok;
}

int CSampleDescriptionBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  uint32_t size = 16;
  if (coding_ == FourCC("tx3g")) {
    for (const TextEntry& entry : text_entries_) size += kTextEntrySize + entry.FontTableSize();
  } else {
    uint32_t children = 0;
    for (CBox* child = FirstChild(); child; child = child->Next()) {
      uint32_t child_size = 0;
      if (int r = child->GetSize(&child_size, output, final)) return r;
      children += child_size;
    }
    // For any other coding a final request fails, while an estimate succeeds without setting
    // *out_size.
    if (IsAudioCoding(coding_))
      size += kAudioEntrySize + children;
    else if (IsVisualCoding(coding_))
      size += kVisualEntrySize + children;
    else
      return final ? kMp4MissingBox : kMp4Ok;
  }
  *out_size = size;
  return kMp4Ok;
}

int CSampleDescriptionBox::WriteAudioEntry(uint32_t entry_type, uint32_t entry_size) {
  uint32_t rate_fixed = sample_rate_fixed;
  if (rate_fixed == 0) {
    uint32_t rate = DefaultRateFor(entry_type);
    if (!rate) return kMp4EndOfContainer;
    rate_fixed = rate << 16;
  }
  CBoxStream* s = Stream();
  if (int r = WriteBE32(s, entry_size)) return r;
  if (int r = WriteBE32(s, entry_type)) return r;
  if (int r = WriteZeros(s, 6)) return r;
  if (int r = WriteBE16(s, 1)) return r;  // data reference index
  if (int r = WriteZeros(s, 8)) return r;
  if (int r = WriteBE16(s, channels ? channels : 2)) return r;
  if (int r = WriteBE16(s, sample_size ? sample_size : 16)) return r;
  if (int r = WriteZeros(s, 4)) return r;
  return WriteBE32(s, rate_fixed);
}

int CSampleDescriptionBox::WriteVisualEntry(uint32_t entry_size) {
  CBoxStream* s = Stream();
  if (int r = WriteBE32(s, entry_size)) return r;
  if (int r = WriteBE32(s, coding_)) return r;
  if (int r = WriteZeros(s, 6)) return r;
  if (int r = WriteBE16(s, 1)) return r;
  if (int r = WriteZeros(s, 16)) return r;
  if (int r = WriteBE16(s, width)) return r;
  if (int r = WriteBE16(s, height)) return r;
  // This is 72 in 16.16 fixed point, once for each direction.
  if (int r = WriteBE32(s, 0x00480000)) return r;
  if (int r = WriteBE32(s, 0x00480000)) return r;
  if (int r = WriteZeros(s, 4)) return r;
  if (int r = WriteBE16(s, frame_count_)) return r;
  if (int r = WriteZeros(s, 32)) return r;  // compressor name
  if (int r = WriteBE16(s, 24)) return r;
  return WriteBE16(s, 0xFFFF);
}

int CSampleDescriptionBox::WriteTextEntry(const TextEntry& e) {
  CBoxStream* s = Stream();
  uint32_t flags = 0;
  if (e.scroll_in) flags |= 0x20;
  if (e.scroll_out) flags |= 0x40;
  // The direction takes the two bits 0x180, so 3 sets both; values other than 1, 3 and 4 leave
  // them clear.
  if (e.scroll_direction == 1) flags |= 0x100;
  if (e.scroll_direction == 3) flags |= 0x180;
  if (e.scroll_direction == 4) flags |= 0x80;
  if (e.continuous_karaoke) flags |= 0x800;
  if (e.fill_text_region) flags |= 0x40000;
  if (e.vertical_text) flags |= 0x20000;
  // 3 becomes 1, 2 becomes 0xFF and anything else 0. ReadTextEntry maps back, turning 0 into 1.
  auto justification = [](uint32_t j) -> uint8_t { return j == 3 ? 1 : j == 2 ? 0xFF : 0; };
  uint32_t table_size = e.FontTableSize();
  if (int r = WriteBE32(s, kTextEntrySize + table_size)) return r;
  if (int r = WriteBE32(s, FourCC("tx3g"))) return r;
  if (int r = WriteZeros(s, 6)) return r;
  if (int r = WriteBE16(s, 1)) return r;
  if (int r = WriteBE32(s, flags)) return r;
  if (int r = WriteU8(s, justification(e.horizontal_justification))) return r;
  if (int r = WriteU8(s, justification(e.vertical_justification))) return r;
  if (int r = WriteBytes(s, e.background, 4)) return r;
  for (int16_t v : {e.box_top, e.box_left, e.box_bottom, e.box_right})
    if (int r = WriteBE16(s, uint16_t(v))) return r;
  if (int r = WriteBE16(s, 0)) return r;
  if (int r = WriteBE16(s, 0)) return r;
  if (int r = WriteBE16(s, uint16_t(e.default_font))) return r;
  if (int r = WriteU8(s, uint8_t(e.default_face))) return r;
  if (int r = WriteU8(s, uint8_t(e.default_size))) return r;
  if (int r = WriteBytes(s, e.default_color, 4)) return r;
  if (int r = WriteBE32(s, table_size)) return r;
  if (int r = WriteBE32(s, FourCC("ftab"))) return r;
  if (int r = WriteBE16(s, uint16_t(e.fonts.size()))) return r;
  for (const TextFont& font : e.fonts) {
    if (int r = WriteBE16(s, font.id)) return r;
    if (int r = WriteU8(s, uint8_t(font.name.size()))) return r;
    if (int r = WriteBytes(s, font.name.data(), int(font.name.size()))) return r;
  }
  return kMp4Ok;
}

int CSampleDescriptionBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  bool text = coding_ == FourCC("tx3g");
  // The checks and the final size come before the first byte, so an unsupported or incomplete
  // description fails without a partial box.
  if (!text && !IsAudioCoding(coding_) && !IsVisualCoding(coding_)) return kMp4MissingBox;
  if ((coding_ == FourCC("mp4a") || coding_ == FourCC("mp3a") || coding_ == FourCC("sqcp") ||
       coding_ == FourCC("mp4v")) &&
      !Esds())
    return kMp4MissingBox;
  uint32_t size = 0;
  if (int r = GetSize(&size, output, 1)) return r;
  uint32_t entries = text ? uint32_t(text_entries_.size()) : 1;
  CBoxStream* s = Stream();
  if (int r = WriteBE32(s, size)) return r;
  if (int r = WriteBE32(s, Type())) return r;
  if (int r = WriteBE32(s, version_flags_)) return r;
  if (int r = WriteBE32(s, entries)) return r;
  if (text) {
    for (const TextEntry& entry : text_entries_)
      if (int r = WriteTextEntry(entry)) return r;
  } else {
    uint32_t children = 0;
    if (int r = EntryChildSize(&children, output)) return r;
    if (IsAudioCoding(coding_)) {
      if (int r = WriteAudioEntry(EntryTypeFor(coding_), kAudioEntrySize + children)) return r;
    } else {
      if (int r = WriteVisualEntry(kVisualEntrySize + children)) return r;
    }
    uint32_t written = 0;
    // The children belong inside the entry just written, whose size already counts them, so
    // nothing may come between.
    if (int r = WriteChildren(&written, output)) return r;
  }
  *out_size = size;
  return kMp4Ok;
}

// ---- reading ----

namespace {
// Types accepted when reading. Those that are not also in IsAudioCoding, such as "alaw", can be
// read, but Write refuses them with kMp4MissingBox.
bool IsReadableAudioType(uint32_t t) {
  for (uint32_t known : {FourCC("mp4a"), FourCC("samr"), FourCC("sawb"), FourCC("sevc"),
                         FourCC("sqcp"), FourCC("twos"), FourCC("sowt"), FourCC("ima4"),
                         FourCC("alaw"), FourCC("QDM2"), FourCC(".mp3"), 0x6D730002u,
                         0x6D730011u})
    if (t == known) return true;
  return false;
}
bool IsReadableVisualType(uint32_t t) {
  for (uint32_t known : {FourCC("mp4v"), FourCC("s263"), FourCC("avc1"), FourCC("h263"),
                         FourCC("H263"), FourCC("jpeg"), FourCC("SVQ1"), FourCC("SVQ3"),
                         FourCC("VP31"), FourCC("DIVX"), FourCC("XVID"), FourCC("3IV1"),
                         FourCC("3IV2")})
    if (t == known) return true;
  return false;
}
}  // namespace

// Starts behind the entry's 8-byte header, which Read has consumed. The fixed fields take 16 + 2 +
// 2 + 4 + 4 = 28 bytes, which with that header make the 36 of kAudioEntrySize.
int CSampleDescriptionBox::ReadAudioEntry(uint32_t entry_size, uint32_t entry_type,
                                          CBoxStream* source) {
  if (entry_size < kAudioEntrySize) return kMp4Malformed;
  if (int r = SkipBytes(source, 16)) return r;
  if (int r = ReadBE16(source, &channels)) return r;
  if (int r = ReadBE16(source, &sample_size)) return r;
  if (int r = SkipBytes(source, 4)) return r;
  if (int r = ReadBE32(source, &sample_rate_fixed)) return r;
  coding_ = entry_type;
  // What remains belongs to child boxes. The 8 is added because the sizes passed to the read
  // methods here count a box header: an entry of 87 bytes passes 59.
  if (int r = ReadChildren(entry_size - kAudioEntrySize + 8, source)) return r;
  if (entry_type == FourCC("mp4a")) {
    CESDBox* esds = Esds();
    if (!esds) return kMp4MissingBox;
    // An "mp4a" entry may hold AAC, MP3 or QCELP; the object type in the descriptor tells which.
    coding_ = esds->Coding();
  }
  return kMp4Ok;
}

int CSampleDescriptionBox::ReadVisualEntry(uint32_t entry_size, CBoxStream* source) {
  if (entry_size < kVisualEntrySize) return kMp4Malformed;
  if (int r = SkipBytes(source, 24)) return r;
  if (int r = ReadBE16(source, &width)) return r;
  if (int r = ReadBE16(source, &height)) return r;
  if (int r = SkipBytes(source, 12)) return r;
  if (int r = ReadBE16(source, &frame_count_)) return r;
  if (int r = SkipBytes(source, 36)) return r;
  coding_ = entry_type_read_;
  if (int r = ReadChildren(entry_size - kVisualEntrySize + 8, source)) return r;
  if (entry_type_read_ == FourCC("mp4v") && !Esds()) return kMp4MissingBox;
  return kMp4Ok;
}

int CSampleDescriptionBox::ReadTextEntry(uint32_t entry_size, CBoxStream* source) {
  if (entry_size < kTextEntrySize) return kMp4Malformed;
  // Holds the entry without its 8-byte header, so the offsets below are 8 less than in the entry.
  // The flags lie at 8, behind 6 reserved bytes and the 2-byte index.
  uint8_t fixed[kTextEntrySize - 8];
  if (int r = ReadBytes(source, fixed, sizeof fixed)) return r;
  TextEntry e;
  uint32_t flags = LoadBE32(fixed + 8);
  e.scroll_in = (flags & 0x20) != 0;
  e.scroll_out = (flags & 0x40) != 0;
  e.continuous_karaoke = (flags & 0x800) != 0;
  e.fill_text_region = (flags & 0x40000) != 0;
  e.vertical_text = (flags & 0x20000) != 0;
  auto justification = [](uint8_t b) -> uint32_t { return b == 1 ? 3 : b == 0xFF ? 2 : 1; };
  e.horizontal_justification = justification(fixed[12]);
  e.vertical_justification = justification(fixed[13]);
  std::memcpy(e.background, fixed + 14, 4);
  auto s16 = [&fixed](int at) { return int16_t(fixed[at] << 8 | fixed[at + 1]); };
  e.box_top = s16(18);
  e.box_left = s16(20);
  e.box_bottom = s16(22);
  e.box_right = s16(24);
  e.default_font = uint32_t(fixed[30] << 8 | fixed[31]);
  e.default_face = fixed[32];
  e.default_size = fixed[33];
  std::memcpy(e.default_color, fixed + 34, 4);
  uint32_t rest = entry_size - kTextEntrySize;
  // Fewer than 10 bytes cannot hold a font table's header and count; such a rest is skipped at the
  // end.
  if (rest >= 10) {
    uint32_t table_size = 0, type = 0;
    uint16_t count = 0;
    if (int r = ReadBE32(source, &table_size)) return r;
    if (int r = ReadBE32(source, &type)) return r;
    // Bounds the table by the entry. The font loop then stays within table_size, so taking used
    // off rest cannot wrap.
    if (table_size < 10 || table_size > rest) return kMp4Malformed;
    if (int r = ReadBE16(source, &count)) return r;
    uint32_t used = 10;
    for (uint16_t i = 0; i < count; ++i) {
      if (used + 3 > table_size) return kMp4Malformed;
      TextFont font;
      uint8_t length = 0;
      if (int r = ReadBE16(source, &font.id)) return r;
      if (int r = ReadBytes(source, &length, 1)) return r;
      used += 3;
      if (used + length > table_size) return kMp4Malformed;
      font.name.resize(length);
      if (int r = ReadBytes(source, font.name.data(), length)) return r;
      used += length;
      e.fonts.push_back(std::move(font));
    }
    // Takes off the bytes really read, so padding behind the last font is skipped along with
    // anything after the table.
    rest -= used;
  }
  text_entries_.push_back(std::move(e));
  return SkipBytes(source, rest);
}

int CSampleDescriptionBox::Read(uint32_t size, CBoxStream* source) {
  if (size < 16) return kMp4Malformed;
  uint32_t count = 0;
  if (int r = ReadBE32(source, &version_flags_)) return r;
  if (int r = ReadBE32(source, &count)) return r;
  uint32_t used = 16;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entry_size = 0, entry_type = 0;
    // The used count runs from the start of the box, its header included, and never exceeds size,
    // so the subtraction below cannot wrap.
    if (used + 8 > size) return kMp4Malformed;
    if (int r = ReadBE32(source, &entry_size)) return r;
    if (int r = ReadBE32(source, &entry_type)) return r;
    if (entry_size < 8 || entry_size > size - used) return kMp4Malformed;
    // Several entries are supported for text alone; coding_ and the audio and video fields have
    // room for one description.
    if (i > 0 && entry_type != FourCC("tx3g")) return kMp4Unsupported;
    entry_type_read_ = entry_type;
    int r;
    if (IsReadableAudioType(entry_type)) {
      r = ReadAudioEntry(entry_size, entry_type, source);
    } else if (IsReadableVisualType(entry_type)) {
      r = ReadVisualEntry(entry_size, source);
    } else if (entry_type == FourCC("tx3g")) {
      coding_ = entry_type;
      r = ReadTextEntry(entry_size, source);
    } else {
      // An unknown type is remembered and its content skipped, so reading can still succeed.
      coding_ = entry_type;
      r = SkipBytes(source, int64_t(entry_size) - 8);
    }
    if (r) return r;
    used += entry_size;
  }
  // Leaves the source at the end of the box, even if bytes follow the last entry.
  return SkipBytes(source, int64_t(size) - used);
}
