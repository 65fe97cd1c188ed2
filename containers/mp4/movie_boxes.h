// The boxes above and around the sample tables, as the writer builds them.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/mp4/box.h"

// Fixed-size leaf boxes share this shape: a known size and a body writer.
class CFixedBox : public CBox {
 public:
  using CBox::CBox;
  // Runs the same steps for each leaf: header from BoxSize(), then WriteBody(). A leaf supplies
  // just those two and its own Read.
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;

 protected:
  // The full length with the 8-byte header, so it must be 8 more than WriteBody() puts out.
  virtual uint32_t BoxSize() const = 0;
  virtual int WriteBody() = 0;
};

// The file type box, always written at 24 bytes whatever a Read has stored, because the compatible
// list is not written back.
class CFileTypeBox : public CFixedBox {
 public:
  explicit CFileTypeBox(CBoxStream* stream) : CFixedBox(FourCC("ftyp"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  void SetBrand(uint32_t major, uint32_t minor) {
    major_brand_ = major;
    minor_version_ = minor;
  }
  // Zero stands for "not set" and yields 3gp5, so a caller never sees an empty brand.
  uint32_t MajorBrand() const { return major_brand_ ? major_brand_ : FourCC("3gp5"); }
  const std::vector<uint32_t>& CompatibleBrands() const { return compatible_; }

 private:
  uint32_t BoxSize() const override { return 24; }
  int WriteBody() override;
  uint32_t major_brand_ = 0;
  uint32_t minor_version_ = 0;
  std::vector<uint32_t> compatible_;
};

// Adds nothing but its type; the handling of children comes from CContainerBox.
class CMovieBox : public CContainerBox {
 public:
  explicit CMovieBox(CBoxStream* stream) : CContainerBox(FourCC("moov"), stream) {}
};

// Movie-wide times, in units of Timescale() per second.
class CMovieHeaderBox : public CFixedBox {
 public:
  explicit CMovieHeaderBox(CBoxStream* stream) : CFixedBox(FourCC("mvhd"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  void SetTimes(uint32_t creation, uint32_t modification) {
    creation_ = creation;
    modification_ = modification;
  }
  void SetTimescale(uint32_t timescale) { timescale_ = timescale; }
  void SetDuration(uint32_t duration) { duration_ = duration; }
  // An unset timescale reads as 1000, which makes the movie's units milliseconds. Write uses this
  // accessor too, so the fallback also reaches the file.
  uint32_t Timescale() const { return timescale_ ? timescale_ : 1000; }
  uint64_t Duration() const { return duration_; }
  uint32_t NextTrackId() const { return next_track_id_; }

 private:
  uint32_t BoxSize() const override { return 108; }
  int WriteBody() override;
  uint32_t creation_ = 0, modification_ = 0, timescale_ = 0;
  // 64 bits wide for version 1 files; writing keeps only the low 32.
  uint64_t duration_ = 0;
  // There is no setter: a new box writes 4, and only Read changes it.
  uint32_t next_track_id_ = 4;
};

// The fields are public and copied to the file as they stand, so the caller must set them before
// Write.
class CTrackHeaderBox : public CFixedBox {
 public:
  explicit CTrackHeaderBox(CBoxStream* stream) : CFixedBox(FourCC("tkhd"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;

  uint32_t flags = 7;  // enabled, in movie, in preview
  uint32_t creation = 0, modification = 0;
  uint32_t track_id = 0;
  // Counted in the movie's timescale, not the media's; only the low 32 bits are written.
  uint64_t duration = 0;
  uint16_t layer = 0;
  // Covers the 16-bit volume and the reserved 16 bits after it, so full volume is 0x01000000.
  uint32_t volume_word = 0;
  // Position and size are whole pixels here and 16.16 in the file, so x and y must fit in 16
  // signed bits and width and height in 16 unsigned ones.
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;

 private:
  uint32_t BoxSize() const override { return 92; }
  int WriteBody() override;
};

// Maps movie time to media time. It is filled by gaps through AddEdit, by whole stretches through
// AddShown, or from a file by Read; Write puts out only the counted entries.
class CEditListBox : public CBox {
 public:
  struct Entry {
    // Where the entry begins in movie time. It is not stored in the file; Read rebuilds it by
    // adding up the durations before it.
    uint32_t movie_start;
    uint32_t duration;
    int32_t media_time;  // -1 for an empty edit
    uint16_t rate_integer;
    uint16_t rate_fraction;
  };
  explicit CEditListBox(CBoxStream* stream) : CBox(FourCC("elst"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  // Records a gap in the timed text as an empty edit (times in ms).
  int AddEdit(uint32_t gap_start, uint32_t gap_end, int final);
  // One entry showing `duration` (movie units) of the media from `media_time` on.
  int AddShown(uint32_t duration, int32_t media_time);
  // Movie starts and durations times num / den, rounded (held at the largest 32-bit value).
  void ScaleMovieTimes(uint32_t num, uint32_t den);
  const std::vector<Entry>& Entries() const { return entries_; }
  // Entries counted so far (the open one is counted when it is closed).
  uint32_t CountedEntries() const { return counted_; }

 private:
  std::vector<Entry> entries_;
  // Never more than entries_.size(). It is one less while the last entry is open, and equal once
  // all are closed.
  uint32_t counted_ = 0;
};

// Holds the edit list, which Setup creates if it is not there yet.
class CEditBox : public CContainerBox {
 public:
  explicit CEditBox(CBoxStream* stream) : CContainerBox(FourCC("edts"), stream) {}
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
};

// Times of one track's media, in units of its own timescale, which may differ from the movie's.
class CMediaHeaderBox : public CFixedBox {
 public:
  explicit CMediaHeaderBox(CBoxStream* stream) : CFixedBox(FourCC("mdhd"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;

  uint32_t creation = 0, modification = 0;
  uint32_t timescale = 1000;
  uint64_t duration = 0;
  // Three letters of 5 bits, each counted from 1 for "a": u 21, n 14, d 4 give 21 * 1024 + 14 * 32
  // + 4 = 0x55C4.
  uint16_t language = 0x55C4;  // "und"

 private:
  uint32_t BoxSize() const override { return 32; }
  int WriteBody() override;
};

// Names the kind of media in a track. The type must come from Setup or Read before GetSize and
// Write, since without a known one the box has size 0 and is left out.
class CHandlerBox : public CBox {
 public:
  explicit CHandlerBox(CBoxStream* stream) : CBox(FourCC("hdlr"), stream) {}
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
  int Read(uint32_t size, CBoxStream* source) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  uint32_t HandlerType() const { return handler_; }

 private:
  uint32_t handler_ = 0;
};

// Setup picks the media header by handler type, so the handler has to be known before the tree is
// built.
class CMediaInfoBox : public CContainerBox {
 public:
  explicit CMediaInfoBox(CBoxStream* stream) : CContainerBox(FourCC("minf"), stream) {}
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
};

// This and the sound and text headers below carry no settings: fixed bytes are written, and on
// reading only the length is checked.
class CVideoMediaHeaderBox : public CFixedBox {
 public:
  explicit CVideoMediaHeaderBox(CBoxStream* stream) : CFixedBox(FourCC("vmhd"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;

 private:
  uint32_t BoxSize() const override { return 20; }
  int WriteBody() override;
};

class CSoundMediaHeaderBox : public CFixedBox {
 public:
  explicit CSoundMediaHeaderBox(CBoxStream* stream) : CFixedBox(FourCC("smhd"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;

 private:
  uint32_t BoxSize() const override { return 16; }
  int WriteBody() override;
};

class CTextMediaHeaderBox : public CFixedBox {
 public:
  explicit CTextMediaHeaderBox(CBoxStream* stream) : CFixedBox(FourCC("nmhd"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;

 private:
  uint32_t BoxSize() const override { return 12; }
  int WriteBody() override;
};

class CDataInfoBox : public CContainerBox {
 public:
  explicit CDataInfoBox(CBoxStream* stream) : CContainerBox(FourCC("dinf"), stream) {}
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
};

// Written with one entry saying that the media is in this same file; a file that lists more than
// one is refused.
class CDataReferenceBox : public CFixedBox {
 public:
  explicit CDataReferenceBox(CBoxStream* stream) : CFixedBox(FourCC("dref"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;

 private:
  uint32_t BoxSize() const override { return 28; }
  int WriteBody() override;
};

// Sample data, written straight to the output as it arrives. The order is Setup for the header,
// AppendSample for each sample, then SetSizeFromPosition once the last is out.
class CMediaDataBox : public CBox {
 public:
  explicit CMediaDataBox(CBoxStream* stream) : CBox(FourCC("mdat"), stream) {}
  // Writes the media data header (size 8 for now) at the current position.
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  // Appends one sample; its file position is the chunk offset.
  int AppendSample(const void* data, uint32_t size, uint32_t* out_offset);
  int SetSizeFromPosition(MStream* output);
  uint32_t Size() const { return size_; }

 private:
  // Starts as the bare header. AppendSample does not raise it, so it is out of date until
  // SetSizeFromPosition runs.
  uint32_t size_ = 8;
};

// Descriptive records, each with a type, a packed language code and its raw bytes. With no records
// the box is not written.
class CUserDataBox : public CBox {
 public:
  struct Record {
    uint32_t type;
    uint16_t language;
    // Everything after the language code, kept as it came; no terminator is added or removed.
    std::vector<uint8_t> data;
  };
  explicit CUserDataBox(CBoxStream* stream) : CBox(FourCC("udta"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  void AddRecord(uint32_t type, uint16_t language, const void* data, uint32_t length);
  const std::vector<Record>& Records() const { return records_; }

 private:
  std::vector<Record> records_;
};

// Fragment boxes: read only.
class CFragmentBox : public CBox {
 public:
  using CBox::CBox;
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
};

// Says that a movie continues in fragments, and lists defaults for its tracks.
class CMovieExtendsBox : public CFragmentBox {
 public:
  struct TrackExtends {
    uint32_t track_id, description_index, duration, size, flags;
  };
  explicit CMovieExtendsBox(CBoxStream* stream) : CFragmentBox(FourCC("mvex"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  // Stays 0 when the file does not give it.
  uint64_t fragment_duration = 0;
  std::vector<TrackExtends> extends;
};

// One track's part of a fragment, with its runs flattened into per-sample lists that can serve
// like ordinary sample tables.
class CTrackFragmentBox : public CFragmentBox {
 public:
  explicit CTrackFragmentBox(CBoxStream* stream) : CFragmentBox(FourCC("traf"), stream) {}
  int Read(uint32_t size, CBoxStream* source) override;
  void SetVideo(bool video) { video_ = video; }

  uint32_t track_id = 0;
  uint64_t base_offset = 0;
  uint32_t description_index = 0, default_duration = 0, default_size = 0, default_flags = 0;
  // Entry i of offsets, sizes and durations describes the same sample, so the three must grow
  // together. Offsets are absolute once the base offset is added.
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> sizes, durations, sync_samples;

 private:
  // At 30 pictures a second, over half an hour of samples in one run.
  static constexpr uint32_t kMaxUnsizedRunSamples = 1u << 16;
  int ReadRun(uint32_t size, CBoxStream* source);
  bool RunFitsSource(uint32_t count, CBoxStream* source) const;
  bool video_ = false;
};

// One movie fragment, with a CTrackFragmentBox for each "traf" child in file order.
class CMovieFragmentBox : public CFragmentBox {
 public:
  explicit CMovieFragmentBox(CBoxStream* stream) : CFragmentBox(FourCC("moof"), stream) {}
  ~CMovieFragmentBox() override;
  int Read(uint32_t size, CBoxStream* source) override;
  uint32_t sequence_number = 0;
  // Owned by this box and deleted with it, so a caller must not free them or keep them longer.
  std::vector<CTrackFragmentBox*> fragments;
};
