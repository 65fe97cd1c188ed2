// Clip items: the elements of a media object's tracks. One item says where its material comes
// from (its URL), which stretch of it is used (source start and end, ms of the material), where
// that stretch lies in the movie (timeline start and end, ms of output), at what speed it plays
// (its rate code) and what is drawn over it (effect entries) or played with it (text entries).
//
// Eight kinds share the common record; each kind adds its own fields:
//   0 plain item (no track takes it)   4 text clip (track 4)
//   1 video clip from a file           5 item bound to one file
//   2 picture held in memory           6 attached item (a transition)
//   3 sound clip (track 3)             7 group: a media object of its own
// Items are made with CreateElement and freed with Destroy(1), on the process heap, so an
// allocator that fails shows in every copy. The item owns its texts, lists, attached item and
// the kind's owned fields; a kind-2 picture record stays its caller's.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/basics.h"
#include "platform/list.h"

struct MediaObject;

enum : uint32_t {
  kPlainItem = 0,
  kVideoItem = 1,
  kPictureItem = 2,
  kSoundItem = 3,
  kTextItem = 4,
  kFileItem = 5,
  kAttachedItem = 6,
  kGroupItem = 7,
};
constexpr uint32_t kItemKindCount = 8;

constexpr uint32_t kEffectBufferBytes = 512;   // an effect entry's parameter buffer
constexpr uint32_t kTextEntryChars = 256;      // a text entry's buffer: 512 bytes
constexpr uint32_t kMaxTextChars = kTextEntryChars - 1;
constexpr uint32_t kConfigurationBytes = 256;  // a video clip's decoder configuration

// An effect as the caller describes it: an overlay (caption) drawn over the clip for a stretch
// of its source time. `data` is copied into the entry's own buffer.
struct EffectDescription {
  uint32_t kind;          // 1: the picture is `picture` (a bitmap record); else it is in `data`
  const void* picture;
  const void* data;
  uint32_t dataLength;
  RECT rect;              // output pixels; all zero = the whole output
  uint32_t alpha;
  uint32_t useColourEffect;
  uint32_t mask;          // the picture is a mask through which `colour` is drawn
  uint32_t colour;        // 0xRRGGBB
  uint32_t maskWord;
  uint32_t start;         // source time, ms
  uint32_t duration;      // ms
};

// One effect of the clip's effect list: the description's words and a private copy of its data.
struct EffectEntry {
  uint8_t* params;    // kEffectBufferBytes, owned
  uint32_t capacity;  // of params
  uint32_t kind;
  const void* picture;
  uint32_t dataLength;
  RECT rect;
  uint32_t alpha;
  uint32_t useColourEffect;
  uint32_t mask;
  uint32_t colour;
  uint32_t maskWord;
  uint32_t start;
  uint32_t duration;
};

// Copies a description into an entry: its buffer is cleared and the data copied in. 0x80003 for
// a null entry or description, an entry without buffer or a description without data; 0x80004
// for data longer than the buffer.
MRESULT FillEffectEntry(EffectEntry* entry, const EffectDescription* description);

// A text the clip carries: a subtitle, or a sound of its own (its file name in `text`).
struct TextDescription {
  const WCHAR* text;
  uint32_t start;
  uint32_t end;
  uint32_t kind;
  uint32_t value;
};
struct TextEntry {
  WCHAR* text;  // kTextEntryChars, owned, terminated
  uint32_t start;
  uint32_t end;
  uint32_t kind;
  uint32_t value;
};

// A picture in memory (kind 2). The five head words describe `pixels`; `pitch` is in bytes.
struct ClipPictureRecord {
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  uint32_t format;
  uint32_t byteSize;
  uint8_t* pixels;
};

// Where GetPicture copies a picture: `capacity` bytes at `data`, and the picture's width,
// height, pitch and format.
struct PictureBuffer {
  uint8_t* data;
  uint32_t capacity;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  uint32_t format;
};

// How a text clip (kind 4) is drawn.
struct TextStyle {
  uint32_t font;
  uint32_t size;
  uint32_t textColour;
  uint32_t backgroundColour;
  uint32_t style;  // 1 bold, 2 italic
  uint32_t highlight;
  RECT box;
};

// What the item knows of its material once opened on it.
struct ClipSettings {
  uint32_t info[10];  // the clip information record: type, codecs, size, duration, rates
  uint32_t width;
  uint32_t height;
  uint32_t values[2];  // kind 6 starts them at 100 and 10
};

class ClipItem {
 public:
  ClipItem(const ClipItem&) = delete;
  ClipItem& operator=(const ClipItem&) = delete;

  // Slot 0: frees what the item owns; bit 0 of the flags also frees the record.
  virtual void Destroy(uint32_t flags);
  // Slot 1: the item's URL becomes a copy of the name (null clears it and gives 0; an empty
  // name gives 0x80003, out of memory 0x80065 with the URL cleared).
  virtual MRESULT SetUrl(const WCHAR* name);
  // Slot 2: a full copy, or null when memory runs out (nothing is left behind then).
  virtual ClipItem* Clone() const = 0;

  // ---- Times ----
  // The output time of a source time: the timeline start plus the time since the source
  // start (0 before it) at the item's speed.
  uint32_t SourceToOutput(uint32_t sourceTime) const;
  // The source time of an output time: the source start plus the time since the timeline
  // start (0 before it) at the item's speed.
  uint32_t OutputToSource(uint32_t outputTime) const;
  // The stored duration in output time; `remainder` takes the dropped fraction.
  uint32_t GetScaledDuration(double* remainder = nullptr) const;
  void SetSourceRange(uint32_t start, uint32_t end);
  void SetTimelineRange(uint32_t start, uint32_t end);
  void SetRate(uint32_t code);
  uint32_t GetRate() const { return rate; }
  void SetColourEffect(uint32_t effect);
  uint32_t GetColourEffect() const { return colourEffect; }
  void SetCopyMark(uint32_t mark) { copyMark = mark; }
  uint32_t GetCopyMark() const { return copyMark; }
  // Selector non-zero sets the first of the two selectable words, zero the second.
  void SetSelectedWord(uint32_t selector, uint32_t value);
  // The trimmed copy is rebuilt at its next use.
  void MarkChanged() { trimmedDirty = 1; }

  // ---- Effect entries (source times) ----
  // Appends an entry filled from the description; its index in *index (may be null).
  MRESULT AddEffect(const EffectDescription* description, int32_t* index);
  // The entry at the index; 0x80003 for a bad index or no list.
  MRESULT GetEffect(int32_t index, EffectEntry** entry) const;
  MRESULT RemoveEffect(int32_t index);
  MRESULT SetEffect(int32_t index, const EffectDescription* description);
  uint32_t GetEffectCount() const;
  // The last effect whose source range holds the source position of an output time, and that
  // range in output time. 0x80001 when the time lies outside the clip or no effect holds it
  // (*index stays -1).
  MRESULT FindEffectAt(uint32_t outputTime, int32_t* index, uint32_t* start,
                       uint32_t* end) const;

  // ---- Text entries ----
  // 0x80003 for a null description or text, 0x80004 for a text above kMaxTextChars.
  MRESULT AddText(const TextDescription* description, int32_t* index);
  TextEntry* GetText(int32_t index) const;  // null when there is none
  MRESULT SetText(int32_t index, const TextDescription* description);  // 0x80001 no entry
  MRESULT RemoveText(int32_t index);                                     // 0x80001 no entry
  uint32_t GetTextCount() const;
  // The text list becomes copies of the entries of the list (TextEntry*); all or nothing.
  MRESULT SetTexts(const CList* entries);

  // ---- Kind-specific operations: 0x80005 on an item of another kind ----
  // Kind 1: copies 1 to 256 bytes (0x80003 for null data or no length, 0x80004 above 256).
  MRESULT SetConfiguration(const uint8_t* data, uint32_t length);
  // Kind 1: copies the configuration out; *length is the room in, the bytes out. 0x80003 for
  // a null buffer or length, 0x80001 when none is stored, 0x80004 (and the length needed) when
  // it does not fit.
  MRESULT GetConfiguration(uint8_t* buffer, uint32_t* length) const;
  // Kind 2: kind 0 clears, kind 1 keeps the record (its caller's), any other 0x80003.
  MRESULT SetPicture(uint32_t kind, const ClipPictureRecord* record);
  // Kind 2: copies the picture into the buffer. Without a buffer (`data` null) the size needed
  // comes back in `capacity` (0); with one too small, 0x80004 and the size needed. 0x80001 when
  // no picture is stored.
  MRESULT GetPicture(uint32_t* kind, PictureBuffer* buffer) const;
  // Kind 2: the record's five head words (width, height, pitch, format, bytes); 0x80001 none.
  MRESULT GetPictureInfo(uint32_t words[5]) const;
  // Kind 2: the picture scaled (nearest sample, in its own pixel format) to width x height
  // into the target, rows padded to 4 bytes. 0x80001 without picture, 0x80003 for a record
  // whose sizes disagree, 0x80004 for a target too small.
  MRESULT ScalePicture(uint8_t* target, uint32_t targetBytes, uint32_t width,
                       uint32_t height) const;
  MRESULT SetTextStyle(const TextStyle* style);  // kind 4
  // Kind 7: takes over the caller's use of the media object and releases the previous one;
  // 0x80001 for null.
  MRESULT SetNestedSession(MediaObject* media);

  // The item cloned with its effects trimmed to its source range and made disjoint, kept
  // until the item changes. Null when memory runs out.
  ClipItem* GetTrimmedCopy();

  // ---- The common record ----
  uint32_t kind;
  uint32_t sourceType = 0;  // how the material is opened: 1, 3 file, 2 picture, 6 generated
  WCHAR* url = nullptr;
  uint32_t sourceStart = 0;
  uint32_t sourceEnd = 0;
  uint32_t timelineStart = 0;
  uint32_t timelineEnd = 0;
  WCHAR* secondText = nullptr;
  ClipItem* attached = nullptr;  // an item of kind 6 (the transition at the end), owned
  uint32_t pairWords[2] = {};
  uint32_t copyMark = 0;     // set while the smart-rendering analysis runs
  uint32_t frameInterval = 0;  // ms
  ClipSettings settings{};
  uint32_t selectedWords[2] = {};
  uint32_t userWords[2] = {};
  uint32_t colourEffect = 0;
  uint32_t effectWord = 0;
  CList* effects = nullptr;  // EffectEntry*
  CList* texts = nullptr;    // TextEntry*
  uint32_t rate = 0;
  uint32_t mark = 0;       // a sound the clip processor mixes
  uint32_t markValue = 0;  // its mix value
  ClipItem* trimmedCopy = nullptr;
  uint32_t trimmedDirty = 1;
  uint32_t tailWords[2] = {};
  uint32_t duration = 0;       // of the material, source time
  uint32_t animated = 0;       // a picture file with more than one frame
  uint32_t movedTransition = 0;  // its transition was moved into a group of its own

 protected:
  explicit ClipItem(uint32_t itemKind) : kind(itemKind) {}
  virtual ~ClipItem();
  // Copies the common record from another item: new copies of the texts, the attached item,
  // the effect and text lists; the trimmed copy is not copied. 0 or 0x80065.
  MRESULT CopyCommon(const ClipItem& other);

  template <typename T>
  static T* CloneOf(const T& self);
};

// ---- The kinds ----

class PlainItem : public ClipItem {
 public:
  PlainItem() : ClipItem(kPlainItem) {}
  ClipItem* Clone() const override;
  MRESULT CopyExtra(const PlainItem&) { return 0; }
};

class VideoItem : public ClipItem {
 public:
  VideoItem() : ClipItem(kVideoItem) {}
  ~VideoItem() override;
  ClipItem* Clone() const override;
  // The configuration is not copied: a copy reads its own.
  MRESULT CopyExtra(const VideoItem& other);

  uint32_t attachmentKind = 0;
  uint8_t* configuration = nullptr;  // kConfigurationBytes when made
  uint32_t configurationLength = 0;
};

class PictureItem : public ClipItem {
 public:
  PictureItem() : ClipItem(kPictureItem) {}
  ClipItem* Clone() const override;
  MRESULT CopyExtra(const PictureItem& other);

  uint32_t attachmentKind = 0;  // 0 none, 1 picture
  const ClipPictureRecord* picture = nullptr;
  uint32_t word = 0;
};

class SoundItem : public ClipItem {
 public:
  SoundItem() : ClipItem(kSoundItem) {}
  ClipItem* Clone() const override;
  MRESULT CopyExtra(const SoundItem& other);

  uint32_t attachmentKind = 0;
  const void* attachedData = nullptr;  // not owned
  uint32_t mixWeight = 100;            // 0 to 100
  int32_t gain = 0;                    // whole decibels; 0 = unchanged
};

class TextClipItem : public ClipItem {
 public:
  TextClipItem() : ClipItem(kTextItem) {}
  ~TextClipItem() override;
  ClipItem* Clone() const override;
  MRESULT CopyExtra(const TextClipItem& other);
  // The text drawn; as SetUrl for its codes.
  MRESULT SetItemText(const WCHAR* text);

  uint32_t word = 0;
  WCHAR* text = nullptr;
  TextStyle style{};
};

class FileItem : public ClipItem {
 public:
  FileItem() : ClipItem(kFileItem) {}
  ~FileItem() override;
  ClipItem* Clone() const override;
  MRESULT CopyExtra(const FileItem& other);
  // Takes only its own file name (compared without case): 0, or 0x80005 and nothing changes.
  MRESULT SetUrl(const WCHAR* name) override;
  // Binds the item to its file: the name and the URL become copies of it.
  MRESULT SetOwnFileName(const WCHAR* name);

  WCHAR* fileName = nullptr;
  uint32_t record[3] = {};
};

class AttachedItem : public ClipItem {
 public:
  AttachedItem();
  ClipItem* Clone() const override;
  MRESULT CopyExtra(const AttachedItem& other);

  uint32_t word = 1;
};

class GroupItem : public ClipItem {
 public:
  GroupItem() : ClipItem(kGroupItem) {}
  ~GroupItem() override;
  ClipItem* Clone() const override;
  MRESULT CopyExtra(const GroupItem& other);

  MediaObject* media = nullptr;  // one use held
};

// A new item of the kind (0 to 7) with its defaults, or null for another kind or out of
// memory.
ClipItem* CreateElement(uint32_t kind);

// The item as its kind's class, or null when it is of another kind (or null).
VideoItem* AsVideoItem(ClipItem* item);
PictureItem* AsPictureItem(ClipItem* item);
SoundItem* AsSoundItem(ClipItem* item);
TextClipItem* AsTextItem(ClipItem* item);
FileItem* AsFileItem(ClipItem* item);
GroupItem* AsGroupItem(ClipItem* item);
const GroupItem* AsGroupItem(const ClipItem* item);

// Destroys an item (Destroy(1)); null is fine.
inline void DestroyItem(ClipItem* item) {
  if (item) item->Destroy(1);
}
