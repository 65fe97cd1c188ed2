// Sample tables of a track. The four per-sample tables keep their last 4096 entries in a
// slice of the writer's shared table buffer and spill full blocks into the media data area,
// so a recording of any length needs fixed memory; at close the blocks are read back.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/mp4/box.h"

constexpr int kTableBlockEntries = 4096;
constexpr uint32_t kSharedTableBufferSize = 0x50000;
constexpr uint32_t kVideoSliceSize = 0x14000;
constexpr uint32_t kOtherSliceSize = 0x10000;

class CSpillingTable : public CBox {
 public:
  CSpillingTable(uint32_t type, CBoxStream* stream, int entry_bytes, int header_bytes);
  ~CSpillingTable() override;

  // Points the in-memory part at a slice of the shared table buffer.
  void SetBuffers(uint8_t* slice, uint8_t* shared_start);
  uint32_t EntryCount() const { return total_; }
  bool HasSpilled() const { return !blocks_.empty(); }
  // Writes the in-memory entries as one more block (before the tables are reassembled).
  int FlushRest();

  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;

 protected:
  int AddEntry(const uint32_t* words);
  virtual bool WritesTable() const { return true; }
  // Header through the box stream: size, type, version and flags, entry count.
  virtual int WriteFields(uint32_t size);
  // The writer's quick estimate while samples still arrive.
  virtual uint32_t EstimatedSize() const { return 8 * (total_ + 2); }
  uint32_t FinalSize() const;
  const uint8_t* MemoryEntries() const { return entries_; }
  int InMemory() const { return in_memory_; }

  uint32_t version_flags_ = 0;
  uint32_t total_ = 0;

 private:
  int WriteEntries(MStream* output);

  const int entry_bytes_;
  const int header_bytes_;  // size of the box before the entries
  std::vector<uint32_t> blocks_;  // file positions of spilled blocks
  int in_memory_ = 0;
  uint8_t* entries_ = nullptr;
  uint8_t* shared_start_ = nullptr;
};

// "stts": runs of (sample count, delta).
class CTimeToSampleBox : public CSpillingTable {
 public:
  explicit CTimeToSampleBox(CBoxStream* stream);
  int Add(uint32_t count, uint32_t delta);
  int Read(uint32_t size, CBoxStream* source) override;
  uint32_t LargestDelta() const { return largest_delta_; }
  // Runs as read from a file.
  const std::vector<uint32_t>& ReadRuns() const { return read_runs_; }

 private:
  uint32_t EstimatedSize() const override { return 16 * (total_ + 1); }
  uint32_t largest_delta_ = 0;
  std::vector<uint32_t> read_runs_;  // count, delta, count, delta ...
};

// "stco": one chunk offset per sample (every sample is its own chunk).
class CChunkOffsetBox : public CSpillingTable {
 public:
  explicit CChunkOffsetBox(CBoxStream* stream);
  int Add(uint32_t offset);
  int Read(uint32_t size, CBoxStream* source) override;
};

// "stsz": sample sizes, or one common size when all are equal.
class CSampleSizeBox : public CSpillingTable {
 public:
  explicit CSampleSizeBox(CBoxStream* stream);
  int Add(uint32_t size);
  int Read(uint32_t size, CBoxStream* source) override;
  bool AllEqual() const { return all_equal_; }
  uint32_t CommonSize() const { return common_size_; }
  uint32_t LargestSize() const { return largest_size_; }

 private:
  bool WritesTable() const override { return !all_equal_; }
  int WriteFields(uint32_t size) override;
  uint32_t EstimatedSize() const override { return 20 + 8 * total_; }
  uint32_t common_size_ = 0;
  bool all_equal_ = true;
  uint32_t largest_size_ = 0;
};

// "stss": numbers (from 1) of the sync samples of a video track.
class CSyncSampleBox : public CSpillingTable {
 public:
  explicit CSyncSampleBox(CBoxStream* stream);
  int Add(uint32_t sample_number);
  int Read(uint32_t size, CBoxStream* source) override;
  const std::vector<uint32_t>& ReadNumbers() const { return read_numbers_; }

 private:
  std::vector<uint32_t> read_numbers_;
};

// "stsc": kept whole in memory.
class CSampleToChunkBox : public CBox {
 public:
  explicit CSampleToChunkBox(CBoxStream* stream);
  ~CSampleToChunkBox() override;
  int Add(uint32_t first_chunk, uint32_t samples_per_chunk, uint32_t description_index);
  uint32_t EntryCount() const { return count_; }
  int Read(uint32_t size, CBoxStream* source) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;

 private:
  uint32_t* entries_ = nullptr;  // three words an entry
  uint32_t count_ = 0;
  uint32_t capacity_bytes_ = 0;
};

// "stbl".
class CSampleTableBox : public CContainerBox {
 public:
  explicit CSampleTableBox(CBoxStream* stream);
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
};

// Decode times of the sync samples of a video track, built after the track is read.
// Times are found from the runs when asked, so the memory follows the tables read from the
// file and never the sample count, which a common-size "stsz" states without data behind it.
class CDecodeIndexMgr {
 public:
  // runs: count/delta pairs; sync: sample numbers from 1, or empty for every sample.
  int Build(const std::vector<uint32_t>& runs, const std::vector<uint32_t>& sync,
            uint32_t sample_count, bool short_index);
  uint32_t Count() const { return count_; }
  uint64_t TimeAt(uint32_t index) const;

 private:
  uint64_t TimeOfSample(uint64_t sample) const;

  std::vector<uint32_t> sync_;
  std::vector<uint64_t> run_ends_;     // samples up to the end of each run
  std::vector<uint64_t> run_starts_;   // time at the start of each run
  std::vector<uint32_t> run_deltas_;
  uint64_t total_time_ = 0;
  uint32_t count_ = 0;
};
