// The code tables and the file-type rule of the engine.
#include "engine/media_codes.h"

#include "engine/result.h"
#include "platform/component.h"

namespace {

constexpr uint32_t Code(const char (&text)[5]) { return MakeTypeCode(text); }

const CodePair kFileTypes[] = {
    {0, 0},           {1, Code("mp4 ")},  {2, Code("3gp ")},  {3, Code("3g2 ")},  {4, Code("m4a ")},
    {8, Code("skm ")}, {11, Code("k3g ")}, {5, Code("amr ")},  {6, Code("aac ")},  {7, Code("qcp ")},
    {9, Code("wma ")}, {10, Code("ogg ")}, {12, Code("avi ")}, {13, Code("wmv ")}, {14, Code("asf ")},
};
const CodePair kVideoCodecs[] = {
    {0, 0}, {1, 0}, {2, Code("m4vs")}, {3, Code("263 ")}, {4, Code("264 ")}, {5, Code("wmv ")},
    {6, Code("dx50")}, {7, Code("xvid")},
};
const CodePair kAudioCodecs[] = {
    {0, 0},           {1, 0},           {2, Code("amrn")},  {3, Code("qcp ")},  {4, Code("aac ")},
    {5, Code("evrc")}, {6, Code("mp3 ")}, {7, Code("wmv1")},  {8, Code("wmv2")},  {9, Code("wm9p")},
    {10, Code("wm9l")}, {11, Code("ogg ")}, {12, Code("bsac")},
};
const CodePair kPixelFormats[] = {{0, 0}, {1, 256}, {5, 512}, {6, 1024}, {15, 1}};
const CodePair kRotations[] = {{0, 0}, {1, 90}, {2, 180}, {3, 270}};
const CodePair kIdentity4[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
const CodePair kNineCodes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 6},
                               {0, 4}, {0, 5}, {0, 7}, {0, 8}};
const CodePair kFiveCodes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
const CodePair kComponentIds[] = {
    {1, 0x81001001}, {2, 0x81001102}, {3, 0x81001003}, {4, 0x81001004}};

// The tables of the interface are searched backwards: the last matching pair wins.
template <size_t N>
int MapBackward(const CodePair (&pairs)[N], uint32_t* number, uint32_t* value, int direction) {
  if (!number || !value) return 0;
  for (size_t i = N; i-- > 0;) {
    if (direction == 0 && pairs[i].second == *value) {
      *number = pairs[i].first;
      return 1;
    }
    if (direction != 0 && pairs[i].first == *number) {
      *value = pairs[i].second;
      return 1;
    }
  }
  return 0;
}

struct ExtensionType {
  const char16_t* extension;
  uint32_t type;
};
const ExtensionType kExtensions[] = {
    {u"3gp", Code("3gp ")}, {u"3g2", Code("3g2 ")}, {u"mp4", Code("mp4 ")}, {u"skm", Code("skm ")},
    {u"k3g", Code("k3g ")}, {u"m4a", Code("m4a ")}, {u"aac", Code("aac ")}, {u"qcp", Code("qcp ")},
    {u"avi", Code("avi ")}, {u"asf", Code("asf ")}, {u"amr", Code("amr ")}, {u"wav", Code("wav ")},
    {u"mp3", Code("mp3 ")}, {u"wma", Code("wma ")}, {u"ogg", Code("ogg ")}, {u"wmv", Code("wmv ")},
    // QuickTime movies share the MP4 box structure, so the MP4 splitter reads them.
    {u"mov", Code("mp4 ")},
};

constexpr size_t kLongNameLength = 11;  // only longer names are looked at for a scheme
constexpr size_t kSchemeLength = 7;     // "rtsp://", "file://"
constexpr size_t kMaxExtension = 10;

struct AudioFormat {
  uint32_t channels, bits, sampleRate, bitRate;
};
const AudioFormat kAudioFormats[] = {
    {0, 0, 0, 0},       {0, 0, 0, 0},       {1, 16, 8000, 12800},
    {1, 16, 8000, 12800}, {2, 16, 16000, 128000}, {1, 16, 8000, 12800},
};

struct Size {
  uint32_t width, height;
};
const Size kOutputSizes[] = {{128, 96}, {352, 288}, {320, 240}, {176, 144}, {160, 120}};

}  // namespace

uint32_t FileTypeFromName(const WCHAR* name) {
  if (!name) return kUnknownFileType;
  size_t length = MWcsLen(name);
  if (length < 4) return kUnknownFileType;
  if (length > kLongNameLength) {
    if (MWcsNICmp(name, u"rtsp://", kSchemeLength) == 0) return Code("asme");
    if (MWcsNICmp(name, u"file://", kSchemeLength) == 0) {
      name += kSchemeLength;
      length -= kSchemeLength;
    }
  }
  // The extension follows the last dot found from the last character down to the second;
  // without one it is everything from the second character on.
  size_t start = 1;
  for (size_t i = length; i-- > 1;) {
    if (name[i] == u'.') {
      start = i + 1;
      break;
    }
  }
  WCHAR extension[kMaxExtension + 1] = {};
  for (size_t i = 0; i < kMaxExtension && start + i < length; ++i) extension[i] = name[start + i];
  for (const ExtensionType& entry : kExtensions)
    if (MWcsICmp(extension, entry.extension) == 0) return entry.type;
  return kUnknownFileType;
}

int MapFileType(uint32_t* number, uint32_t* value, int direction) {
  return MapBackward(kFileTypes, number, value, direction);
}
int MapVideoCodec(uint32_t* number, uint32_t* value, int direction) {
  return MapBackward(kVideoCodecs, number, value, direction);
}
int MapAudioCodec(uint32_t* number, uint32_t* value, int direction) {
  return MapBackward(kAudioCodecs, number, value, direction);
}
int MapPixelFormat(uint32_t* number, uint32_t* value, int direction) {
  return MapBackward(kPixelFormats, number, value, direction);
}
int MapRotation(uint32_t* number, uint32_t* value, int direction) {
  return MapBackward(kRotations, number, value, direction);
}
int MapIdentity4(uint32_t* number, uint32_t* value, int direction) {
  return MapBackward(kIdentity4, number, value, direction);
}
int MapNineCodes(uint32_t* number, uint32_t* value, int direction) {
  return MapBackward(kNineCodes, number, value, direction);
}
int MapFiveCodes(uint32_t* number, uint32_t* value, int direction) {
  return PairLookup(kFiveCodes, 5, number, value, direction);
}

int PairLookup(const CodePair* pairs, uint32_t count, uint32_t* first, uint32_t* second,
               int direction) {
  if (!pairs || !first || !second) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (direction == 0 && pairs[i].second == *second) {
      *first = pairs[i].first;
      return 1;
    }
    if (direction != 0 && pairs[i].first == *first) {
      *second = pairs[i].second;
      return 1;
    }
  }
  return 0;
}

MRESULT AudioFormatOf(uint32_t audio, uint32_t* channels, uint32_t* bits, uint32_t* sampleRate) {
  if (audio >= sizeof(kAudioFormats) / sizeof(kAudioFormats[0])) return ER_NOT_FOUND;
  const AudioFormat& format = kAudioFormats[audio];
  if (channels) *channels = format.channels;
  if (bits) *bits = format.bits;
  if (sampleRate) *sampleRate = format.sampleRate;
  return 0;
}

uint32_t AudioBitRateOf(uint32_t audio) {
  if (audio >= sizeof(kAudioFormats) / sizeof(kAudioFormats[0])) return 0;
  return kAudioFormats[audio].bitRate;
}

MRESULT CheckOutputSize(uint32_t maxWidth, uint32_t maxHeight, uint32_t width, uint32_t height) {
  if (width > maxWidth || height > maxHeight) return ER_NOT_ALLOWED;
  for (const Size& size : kOutputSizes)
    if (size.width == width && size.height == height) return 0;
  return ER_NOT_ALLOWED;
}

int MapComponentId(uint32_t code, uint32_t* id) {
  uint32_t found = 0;
  if (!id || !PairLookup(kComponentIds, 4, &code, &found, 1)) return 0;
  *id = found;
  return 1;
}

uint32_t BytesPerPixelClass(uint32_t format) {
  if (format == 5 || format == 6) return 2;
  if (format == 42) return 4;
  return 3;
}

uint32_t BufferSizeEstimate(uint32_t a, uint32_t b, uint32_t, uint32_t d) {
  return ((a * b / 1000) * 4 + a / 1000 + a / 20) * 4 + d * 530 + 130;
}

int IsKind2Or3(uint32_t value) { return value == 2 || value == 3; }

int SizeFitsFormat(const uint32_t* record) {
  if (!record) return 0;
  if (record[1] == 3 && (record[4] % 16 != 0 || record[5] % 16 != 0)) return 0;
  return 1;
}

int MapColorBytes(uint32_t* first, uint32_t* second, int direction) {
  if (!first || !second) return 0;
  // Three low bytes one way (b0 + b1 x 256 + b2 x 65536), all four the other.
  if (direction == 0)
    *first = *second & 0xFFFFFFu;
  else
    *second = *first;
  return 1;
}

int MapFlagBits(uint32_t* first, uint32_t* second, int direction) {
  if (!first || !second) return 0;
  if (direction == 0)
    *first = *second & 7;
  else
    *second = *first & 7;
  return 1;
}

int MapCodeSet5(uint32_t* first, uint32_t* second, int direction) {
  if (!first || !second) return 0;
  const CodePair kToFirst[] = {{3, 1}, {4, 2}, {5, 3}};
  const CodePair kToSecond[] = {{0, 3}, {3, 1}, {4, 2}, {5, 3}};
  if (direction == 0)
    PairLookup(kToFirst, 3, first, second, 0);
  else
    PairLookup(kToSecond, 4, first, second, 1);
  return 1;
}

int MapCodeSet3(uint32_t* first, uint32_t* second, int direction) {
  if (!first || !second) return 0;
  const CodePair kToFirst[] = {{1, 1}, {2, 2}, {5, 3}};
  const CodePair kToSecond[] = {{0, 1}, {1, 1}, {2, 2}, {5, 3}};
  if (direction == 0) return PairLookup(kToFirst, 3, first, second, 0);
  return PairLookup(kToSecond, 4, first, second, 1);
}
