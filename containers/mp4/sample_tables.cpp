/*
 * Builds, writes and reads back the tables that describe a track's samples, and turns sample
 * numbers into decode times. The tables for durations, sizes, chunk offsets and sync samples share
 * one base that holds a block of big-endian entries in memory, spills full blocks into the output
 * and gathers them again when the box is written. The order of calls is SetBuffers, the Add calls,
 * FlushRest, then Write. The sample-to-chunk table instead keeps everything in one growing heap
 * buffer. CDecodeIndexMgr works apart from the boxes, on duration runs and sync numbers passed to
 * it, and CSampleTableBox::Setup creates the set of tables for one track.
 */
#include "containers/mp4/sample_tables.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// ---- spilling tables ----

CSpillingTable::CSpillingTable(uint32_t type, CBoxStream* stream, int entry_bytes, int header_bytes)
    : CBox(type, stream), entry_bytes_(entry_bytes), header_bytes_(header_bytes) {}

CSpillingTable::~CSpillingTable() = default;

// Must come before the first AddEntry, which refuses to work without a slice. The slice has to
// hold kTableBlockEntries entries of entry_bytes_ each; shared_start is the larger buffer that
// WriteEntries uses to gather blocks. Only the pointers are kept, so both buffers must outlive the
// writing.
void CSpillingTable::SetBuffers(uint8_t* slice, uint8_t* shared_start) {
  entries_ = slice;
  shared_start_ = shared_start;
}

// Takes entry_bytes_ / 4 words in native order. A full slice is spilled only when a further entry
// arrives: with 4096 entries everything is still in memory, and the 4097th writes those out and
// becomes the only one in the slice.
int CSpillingTable::AddEntry(const uint32_t* words) {
  if (!entries_) return kMp4BadArgument;
  if (total_ == 0) {
    blocks_.reserve(1024);  // room for 4,194,304 entries before the index has to grow
  } else if (in_memory_ == kTableBlockEntries) {
    // The in-memory part is full: it becomes a block inside the media data area.
    uint32_t position = uint32_t(Stream()->Tell(Stream()->Output()));
    // On failure the counters are still untouched, so the entry is not counted.
    if (int result = WriteBytes(Stream(), entries_, kTableBlockEntries * entry_bytes_))
      return result;
    blocks_.push_back(position);
    in_memory_ = 0;
  }
  uint8_t* slot = entries_ + in_memory_ * entry_bytes_;
  // Stored big-endian at once, so that blocks can later be copied to the box byte for byte.
  for (int i = 0; i < entry_bytes_ / 4; ++i) StoreBE32(slot + 4 * i, words[i]);
  ++in_memory_;
  ++total_;
  return kMp4Ok;
}

// Call once, after the last AddEntry and before any table's Write. It leaves in_memory_ as it is,
// because WriteEntries takes the length of the last block from it; a second call would list the
// same entries as another block.
int CSpillingTable::FlushRest() {
  if (in_memory_ == 0 || !WritesTable()) return kMp4Ok;
  uint32_t position = uint32_t(Stream()->Tell(Stream()->Output()));
  if (int result = WriteBytes(Stream(), entries_, in_memory_ * entry_bytes_)) return result;
  blocks_.push_back(position);
  // The rest now lives on disk as the last block; its length is the in-memory count.
  return kMp4Ok;
}

// Example: a "stts" table with 3 runs takes 16 + 3 * 8 = 40 bytes. A table that WritesTable()
// turns off consists of its header alone.
uint32_t CSpillingTable::FinalSize() const {
  if (!WritesTable()) return uint32_t(header_bytes_);
  return uint32_t(header_bytes_) + total_ * uint32_t(entry_bytes_);
}

int CSpillingTable::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = final ? FinalSize() : EstimatedSize();
  return kMp4Ok;
}

int CSpillingTable::WriteFields(uint32_t size) {
  if (int r = WriteBE32(Stream(), size)) return r;
  if (int r = WriteBE32(Stream(), Type())) return r;
  if (int r = WriteBE32(Stream(), version_flags_)) return r;
  return WriteBE32(Stream(), total_);
}

// WriteFields is the step a table with a different header replaces, as "stsz" does. The reported
// size stays 0 unless the whole box was written.
int CSpillingTable::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  uint32_t size = FinalSize();
  if (int result = WriteFields(size)) return result;
  if (WritesTable()) {
    if (int result = WriteEntries(output)) return result;
  }
  *out_size = size;
  return kMp4Ok;
}

int CSpillingTable::WriteEntries(MStream* output) {
  // Nothing was spilled or flushed, so the slice still holds the complete table.
  if (blocks_.empty()) return WriteBytes(Stream(), entries_, in_memory_ * entry_bytes_);

  // Reassemble the spilled blocks in batches through the shared table buffer; every table's
  // in-memory rest was made the last block before this, so the buffer is free to reuse.
  if (int result = Stream()->Flush()) return result;
  // Every block but the last is full. Example: 10000 entries of 4 bytes lie in blocks of 4096,
  // 4096 and 1808 entries, which gives 16384 + 16384 + 7232 = 40000 bytes.
  const uint32_t block_bytes = uint32_t(kTableBlockEntries * entry_bytes_);
  size_t next = 0;
  while (next < blocks_.size()) {
    uint32_t batch = 0;
    while (next < blocks_.size()) {
      bool last = next + 1 == blocks_.size();
      uint32_t bytes = last ? uint32_t(in_memory_ ? in_memory_ : kTableBlockEntries) * entry_bytes_
                            : block_bytes;
      // A block that no longer fits waits for the next batch. The shared buffer must hold at least
      // one full block; otherwise next would never advance and the outer loop would not end.
      if (batch + bytes > kSharedTableBufferSize) break;
      // Blocks need not be adjacent, since media data may lie between them, so each one is sought
      // by its recorded position.
      if (MStreamSeek(output, 0, int(blocks_[next])) != 0) return kMp4SeekFailed;
      if (MStreamRead(output, shared_start_ + batch, int(bytes)) != int(bytes))
        return kMp4ShortRead;
      batch += bytes;
      ++next;
    }
    if (MStreamSeek(output, 1, 0) != 0) return kMp4SeekFailed;
    if (MStreamWrite(output, shared_start_, int(batch)) != int(batch)) return kMp4ShortWrite;
  }
  return kMp4Ok;
}

// Shared read of the version word and an entry count, checking the count against the box.
static int ReadCountedHeader(CBoxStream* source, uint32_t size, uint32_t fixed, uint32_t entry,
                             uint32_t* version_flags, uint32_t* count) {
  // The size covers the whole box, including the 8 bytes of size and type that were consumed
  // before Read; fixed is the part ahead of the entries.
  if (size < fixed) return kMp4Malformed;
  if (int result = ReadBE32(source, version_flags)) return result;
  if (int result = ReadBE32(source, count)) return result;
  // The product is taken in 64 bits so that a huge count cannot wrap past the check. An entry size
  // of 0 leaves the check to the caller.
  if (entry && uint64_t(*count) * entry > size - fixed) return kMp4Malformed;
  return kMp4Ok;
}

// ---- stts ----

CTimeToSampleBox::CTimeToSampleBox(CBoxStream* stream)
    : CSpillingTable(FourCC("stts"), stream, 8, 16) {}

// Adds one run: count samples that each last delta units. Zero in either is refused, and the
// largest delta is updated only once the entry is stored.
int CTimeToSampleBox::Add(uint32_t count, uint32_t delta) {
  if (count == 0 || delta == 0) return kMp4BadArgument;
  uint32_t words[2] = {count, delta};
  if (int result = AddEntry(words)) return result;
  if (delta > largest_delta_) largest_delta_ = delta;
  return kMp4Ok;
}

int CTimeToSampleBox::Read(uint32_t size, CBoxStream* source) {
  uint32_t count = 0;
  if (int r = ReadCountedHeader(source, size, 16, 0, &version_flags_, &count)) return r;
  // The entries must fill the box exactly, whereas the other tables accept and skip trailing
  // bytes. This also keeps count below 2^29, so count * 2 cannot wrap below.
  if (uint64_t(16) + uint64_t(count) * 8 != size) return kMp4Malformed;
  read_runs_.clear();
  if (count == 0) {
    read_runs_ = {1, 1};  // an empty table reads as one sample of one unit
    total_ = 1;
    return kMp4Ok;
  }
  read_runs_.resize(size_t(count) * 2);
  for (uint32_t i = 0; i < count * 2; ++i)
    if (int r = ReadBE32(source, &read_runs_[i])) return r;
  // Runs are kept flat as count, delta, count, delta, so the deltas are at the odd positions.
  for (uint32_t i = 1; i < count * 2; i += 2)
    if (read_runs_[i] > largest_delta_) largest_delta_ = read_runs_[i];
  total_ = count;
  return kMp4Ok;
}

// ---- stco ----

CChunkOffsetBox::CChunkOffsetBox(CBoxStream* stream)
    : CSpillingTable(FourCC("stco"), stream, 4, 16) {}

int CChunkOffsetBox::Add(uint32_t offset) {
  if (offset == 0) return kMp4BadArgument;
  return AddEntry(&offset);
}

// Keeps only the number of chunks; the offsets themselves are skipped.
int CChunkOffsetBox::Read(uint32_t size, CBoxStream* source) {
  uint32_t count = 0;
  if (int r = ReadCountedHeader(source, size, 16, 4, &version_flags_, &count)) return r;
  total_ = count;
  return SkipBytes(source, int64_t(size) - 16);
}

// ---- stsz ----

CSampleSizeBox::CSampleSizeBox(CBoxStream* stream)
    : CSpillingTable(FourCC("stsz"), stream, 4, 20) {}

// Sizes are stored even while they are all equal, because a later sample may differ and then the
// full table is needed.
int CSampleSizeBox::Add(uint32_t size) {
  if (size == 0) return kMp4BadArgument;
  if (int result = AddEntry(&size)) return result;
  // AddEntry has already counted this sample, so a total of 1 means it is the first. Example:
  // sizes 5, 5, 7 set the common size to 5, and the 7 clears all_equal_.
  if (total_ == 1)
    common_size_ = size;
  else if (size != common_size_)
    all_equal_ = false;
  if (size > largest_size_) largest_size_ = size;
  return kMp4Ok;
}

int CSampleSizeBox::WriteFields(uint32_t size) {
  if (int r = WriteBE32(Stream(), size)) return r;
  if (int r = WriteBE32(Stream(), Type())) return r;
  if (int r = WriteBE32(Stream(), version_flags_)) return r;
  // A common size other than 0 stands for every sample; 0 tells the reader that a size per sample
  // follows.
  if (int r = WriteBE32(Stream(), all_equal_ ? common_size_ : 0)) return r;
  return WriteBE32(Stream(), total_);
}

int CSampleSizeBox::Read(uint32_t size, CBoxStream* source) {
  if (size < 20) return kMp4Malformed;
  uint32_t count = 0;
  if (int r = ReadBE32(source, &version_flags_)) return r;
  if (int r = ReadBE32(source, &common_size_)) return r;
  if (int r = ReadBE32(source, &count)) return r;
  total_ = count;
  // With a common size there are no entries to check against the box, so the count is taken as
  // stored.
  if (common_size_ != 0) {
    all_equal_ = true;
    largest_size_ = common_size_;
    return SkipBytes(source, int64_t(size) - 20);
  }
  all_equal_ = false;
  if (uint64_t(count) * 4 > size - 20) return kMp4Malformed;
  // The single sizes are read just to find the largest; they are not kept.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t sample_size = 0;
    if (int r = ReadBE32(source, &sample_size)) return r;
    if (sample_size > largest_size_) largest_size_ = sample_size;
  }
  return SkipBytes(source, int64_t(size) - 20 - int64_t(count) * 4);
}

// ---- stss ----

CSyncSampleBox::CSyncSampleBox(CBoxStream* stream)
    : CSpillingTable(FourCC("stss"), stream, 4, 16) {}

// Sample numbers count from 1, so 0 is refused.
int CSyncSampleBox::Add(uint32_t sample_number) {
  if (sample_number == 0) return kMp4BadArgument;
  return AddEntry(&sample_number);
}

int CSyncSampleBox::Read(uint32_t size, CBoxStream* source) {
  uint32_t count = 0;
  if (int r = ReadCountedHeader(source, size, 16, 4, &version_flags_, &count)) return r;
  // The count was checked against the box size first, which bounds this allocation.
  read_numbers_.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (int r = ReadBE32(source, &read_numbers_[i])) return r;
  total_ = count;
  return SkipBytes(source, int64_t(size) - 16 - int64_t(count) * 4);
}

// ---- stsc ----

CSampleToChunkBox::CSampleToChunkBox(CBoxStream* stream) : CBox(FourCC("stsc"), stream) {}

CSampleToChunkBox::~CSampleToChunkBox() { std::free(entries_); }

// Entries stay in native byte order here, unlike in the spilling tables, and Write converts them.
int CSampleToChunkBox::Add(uint32_t first_chunk, uint32_t samples_per_chunk,
                           uint32_t description_index) {
  if (first_chunk == 0 || samples_per_chunk == 0 || description_index == 0) return kMp4BadArgument;
  uint32_t needed = (count_ + 1) * 12;
  if (needed > capacity_bytes_) {
    // One step of 256 bytes is always enough for one more entry of 12. Example: 256 bytes hold 21
    // entries (252 bytes), and the 22nd needs 264 and raises the capacity to 512.
    void* grown = GrowBuffer(entries_, capacity_bytes_, capacity_bytes_ + 256);
    if (!grown) return kMp4NoMemory;
    entries_ = static_cast<uint32_t*>(grown);
    capacity_bytes_ += 256;
  }
  uint32_t* entry = entries_ + count_ * 3;
  entry[0] = first_chunk;
  entry[1] = samples_per_chunk;
  entry[2] = description_index;
  ++count_;
  return kMp4Ok;
}

// The size is exact at any time for the entries added so far, so final makes no difference.
int CSampleToChunkBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 16 + 12 * count_;
  return kMp4Ok;
}

int CSampleToChunkBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  uint32_t size = 16 + 12 * count_;
  if (int r = WriteBE32(Stream(), size)) return r;
  if (int r = WriteBE32(Stream(), Type())) return r;
  if (int r = WriteBE32(Stream(), 0)) return r;
  if (int r = WriteBE32(Stream(), count_)) return r;
  for (uint32_t i = 0; i < count_ * 3; ++i)
    if (int r = WriteBE32(Stream(), entries_[i])) return r;
  *out_size = size;
  return kMp4Ok;
}

int CSampleToChunkBox::Read(uint32_t size, CBoxStream* source) {
  uint32_t version_flags = 0, count = 0;
  if (int r = ReadCountedHeader(source, size, 16, 12, &version_flags, &count)) return r;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t words[3];
    for (uint32_t& word : words)
      if (int r = ReadBE32(source, &word)) return r;
    // Entries as stored, zeros included: the reader of a damaged file decides.
    uint32_t needed = (count_ + 1) * 12;
    if (needed > capacity_bytes_) {
      void* grown = GrowBuffer(entries_, capacity_bytes_, capacity_bytes_ + 256);
      if (!grown) return kMp4NoMemory;
      entries_ = static_cast<uint32_t*>(grown);
      capacity_bytes_ += 256;
    }
    std::memcpy(entries_ + count_ * 3, words, 12);
    ++count_;
  }
  return SkipBytes(source, int64_t(size) - 16 - int64_t(count) * 12);
}

// ---- stbl ----

CSampleTableBox::CSampleTableBox(CBoxStream* stream) : CContainerBox(FourCC("stbl"), stream) {}

// ---- decode index ----

int CDecodeIndexMgr::Build(const std::vector<uint32_t>& runs, const std::vector<uint32_t>& sync,
                           uint32_t sample_count, bool short_index) {
  count_ = 0;
  sync_.clear();
  run_ends_.clear();
  run_starts_.clear();
  run_deltas_.clear();
  total_time_ = 0;
  uint32_t wanted = sync.empty() ? sample_count : uint32_t(sync.size());
  // The short index limits the indexed entries only; all runs are still summed below, so the total
  // time covers the whole track.
  if (short_index && wanted > 11) wanted = 11;
  if (wanted == 0) return kMp4Ok;
  size_t run_count = runs.size() / 2;
  run_ends_.reserve(run_count);
  run_starts_.reserve(run_count);
  run_deltas_.reserve(run_count);
  uint64_t end = 0;
  for (size_t r = 0; r < run_count; ++r) {
    // Widened to 64 bits so that count * delta cannot overflow. Example: runs of 3 samples at 10
    // and 2 at 20 give starts 0 and 30, ends 3 and 5, and a total time of 70.
    uint64_t count = runs[2 * r], delta = runs[2 * r + 1];
    run_starts_.push_back(total_time_);
    run_deltas_.push_back(uint32_t(delta));
    end += count;
    run_ends_.push_back(end);
    total_time_ += count * delta;
  }
  if (!sync.empty()) sync_.assign(sync.begin(), sync.begin() + wanted);
  count_ = wanted;
  return kMp4Ok;
}

// An index outside the built range gives 0, the same value as the start of the track, so callers
// should check the index themselves. A stored sync number of 0 is treated as the first sample.
uint64_t CDecodeIndexMgr::TimeAt(uint32_t index) const {
  if (index >= count_) return 0;
  // Sample index from 0: sync numbers count from 1.
  uint64_t sample = sync_.empty() ? index : (sync_[index] ? sync_[index] - 1 : 0);
  return TimeOfSample(sample);
}

// Example with runs of 3 samples at 10 and 2 at 20: sample 3 equals the first end, so it belongs
// to the second run and starts at 30; sample 4 starts at 30 + 1 * 20 = 50; sample 5 and later give
// 70. Runs with a count of 0 share their end with the run before and are never chosen.
uint64_t CDecodeIndexMgr::TimeOfSample(uint64_t sample) const {
  // The first run that ends after the sample holds it; past every run the time stays at
  // the end of the last.
  auto run = std::upper_bound(run_ends_.begin(), run_ends_.end(), sample);
  if (run == run_ends_.end()) return total_time_;
  size_t r = size_t(run - run_ends_.begin());
  uint64_t first = r ? run_ends_[r - 1] : 0;
  return run_starts_[r] + (sample - first) * run_deltas_[r];
}

// The tables of a track, added in reverse so that they are written as "stsd", "stts",
// "stsc", "stsz", "stco" and, for video, "stss".
#include "containers/mp4/sample_description.h"

int CSampleTableBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  CBoxStream* s = Stream();
  CBox* tables[6] = {};
  int count = 0;
  if (handler == FourCC("vide")) tables[count++] = new (std::nothrow) CSyncSampleBox(s);
  tables[count++] = new (std::nothrow) CChunkOffsetBox(s);
  tables[count++] = new (std::nothrow) CSampleSizeBox(s);
  tables[count++] = new (std::nothrow) CSampleToChunkBox(s);
  tables[count++] = new (std::nothrow) CTimeToSampleBox(s);
  tables[count++] = new (std::nothrow) CSampleDescriptionBox(s);
  // All tables are checked before the first one is added as a child, so on failure the whole set
  // can be deleted here; deleting the null ones has no effect.
  for (int i = 0; i < count; ++i) {
    if (!tables[i]) {
      for (int j = 0; j < count; ++j) delete tables[j];
      return kMp4NoMemory;
    }
  }
  for (int i = 0; i < count; ++i) AddChild(tables[i]);
  // The sample description's Setup reports unknown codings, so call it directly.
  auto* description = static_cast<CSampleDescriptionBox*>(tables[count - 1]);
  return description->Setup(handler, coding, output);
}
