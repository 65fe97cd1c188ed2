// Result codes of the MP4-family box classes and the file writer.
#pragma once

enum Mp4Result : int {
  kMp4Ok = 0,
  kMp4BadArgument = 257,     // null pointer, size below 1, time not increasing, value out of range
  kMp4NoMemory = 258,
  kMp4NoTrack = 259,         // no track of the sample's kind, or the output file could not be opened
  kMp4SeekFailed = 260,
  kMp4ShortRead = 261,
  kMp4ShortWrite = 262,
  kMp4UnsupportedOption = 263,
  kMp4TooManyTrackExtends = 264,
  kMp4NotYet = 265,          // network source: the data is not there yet
  kMp4NetworkFailed = 269,   // last network error after an empty read
  kMp4Malformed = 769,
  kMp4EndOfContainer = 770,  // also: an audio entry type without a default rate
  kMp4Unsupported = 771,
  kMp4MissingBox = 772,
  kMp4ChildNotCreated = 773,
};
