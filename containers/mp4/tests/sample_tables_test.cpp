// The box model and the sample tables, written into memory and read back byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "containers/mp4/movie_boxes.h"
#include "containers/mp4/sample_tables.h"
#include "containers/mp4/track_box.h"

namespace {

// Boxes are written through stream_ into a memory file, and the tests read the result back
// directly through file_. The two share one file, so the helpers must flush and restore the
// position.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = MStreamOpenMemory(nullptr, 0);
    ASSERT_EQ(stream_.AttachOutput(file_), kMp4Ok);
    // The sample tables of a track work inside this buffer, so it has to outlive the track. Tests
    // that build several tracks use it for one after the other.
    buffer_.assign(kSharedTableBufferSize, 0);
  }
  void TearDown() override {
    // The stream goes first, because it may still hold bytes for the file.
    stream_.Close();
    MStreamClose(file_);
  }
  // Everything written so far, after a flush.
  std::vector<uint8_t> Bytes() {
    // Without the flush, bytes still held in stream_ would be missing from the copy.
    stream_.Flush();
    int size = MStreamGetSize(file_);
    std::vector<uint8_t> bytes(size_t(size > 0 ? size : 0));
    // Reading moves the file position, so it is saved here and put back afterwards; otherwise the
    // next box would be written in the wrong place.
    int at = MStreamTell(file_);
    MStreamSeek(file_, 0, 0);
    MStreamRead(file_, bytes.data(), size);
    MStreamSeek(file_, 0, at);
    return bytes;
  }
  // Reads four bytes in big-endian order with no bounds check; the caller keeps at + 4 within the
  // vector.
  static uint32_t Word(const std::vector<uint8_t>& b, size_t at) { return LoadBE32(&b[at]); }
  // Returns only the words this box added, whatever the file already held, and checks that the
  // size the box reports equals the bytes written. Word 0 is the box size and word 1 its type. Up
  // to three bytes left at the end are dropped, so it suits boxes whose length is a multiple of
  // four.
  std::vector<uint32_t> WrittenWords(CBox* box) {
    size_t before = Bytes().size();
    uint32_t size = 0;
    EXPECT_EQ(box->Write(&size, file_), kMp4Ok);
    std::vector<uint8_t> all = Bytes();
    EXPECT_EQ(all.size() - before, size);
    std::vector<uint32_t> words;
    for (size_t at = before; at + 4 <= all.size(); at += 4) words.push_back(Word(all, at));
    return words;
  }

  // Opened and closed by the fixture; stream_ is only attached to it.
  MStream* file_ = nullptr;
  CBoxStream stream_;
  std::vector<uint8_t> buffer_;
};

// A track built the way the writer builds a video track, with its tables in the buffer.
struct VideoTrack {
  CTrackBox track;
  explicit VideoTrack(CBoxStream* s, MStream* file, uint8_t* buffer) : track(s) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(track.Setup(FourCC("vide"), FourCC("s263"), file), kMp4Ok);
    track.SetSampleInfo(VideoSampleInfo{FourCC("263 "), 176, 144, 1000, 15.0});
    track.SetTableBuffers(buffer, 0);
  }
};

// Each delta is the distance to the next time, and equal neighbours merge into one run. The first
// sample counts from zero whatever its own time: with 40, 80, 120 and end 160 it lasts 80, then
// two samples last 40. Times 0, 33, 67, 100, 133 and end 166 give 33, 34, 33, 33, 33, so three
// runs.
TEST_F(Memory, VideoTimesBecomeRunsWhereTheFirstSampleStartsAtZero) {
  struct Case {
    std::vector<uint32_t> times;
    uint32_t end;
    std::vector<uint32_t> runs;  // count, delta ...
  } cases[] = {
      {{0, 40, 80}, 120, {3, 40}},
      {{40, 80, 120}, 160, {1, 80, 2, 40}},
      {{0, 33, 67, 100, 133}, 166, {1, 33, 1, 34, 3, 33}},
      {{500}, 540, {1, 540}},
  };
  for (const Case& c : cases) {
    VideoTrack v(&stream_, file_, buffer_.data());
    for (uint32_t t : c.times) ASSERT_EQ(v.track.AddVideoTime(t, 0), kMp4Ok);
    // The closing call adds no sample; it only gives the last one its length.
    ASSERT_EQ(v.track.AddVideoTime(c.end, 1), kMp4Ok);
    std::vector<uint32_t> words = WrittenWords(v.track.Media()->stts);
    // Must be fatal: the lines below index the words and step four past the beginning.
    ASSERT_GE(words.size(), 4u);
    EXPECT_EQ(words[1], FourCC("stts"));
    std::vector<uint32_t> runs(words.begin() + 4, words.end());
    // Word 3 is the number of runs, each taking two words.
    EXPECT_EQ(words[3] * 2, runs.size());
    EXPECT_EQ(runs, c.runs);
  }
}

// Every size differs, so no common size can replace the table, and a block lost or out of order
// would show in the final comparison.
TEST_F(Memory, SampleSizesSpillEvery4096AndReassembleAtClose) {
  VideoTrack v(&stream_, file_, buffer_.data());
  CSampleSizeBox* stsz = v.track.Media()->stsz;
  for (uint32_t i = 1; i <= 4096; ++i) ASSERT_EQ(stsz->Add(i), kMp4Ok);
  EXPECT_FALSE(stsz->HasSpilled());
  // A full block stays in memory until one more size needs the room, so it is number 4097 that
  // triggers the spill.
  ASSERT_EQ(stsz->Add(4097), kMp4Ok);
  EXPECT_TRUE(stsz->HasSpilled());
  EXPECT_EQ(Bytes().size(), 4096u * 4);  // the first block went to the file
  for (uint32_t i = 4098; i <= 9000; ++i) ASSERT_EQ(stsz->Add(i), kMp4Ok);
  // The sizes after 8192, 808 of them, do not fill a block and have to be flushed before the box
  // is written.
  ASSERT_EQ(stsz->FlushRest(), kMp4Ok);
  std::vector<uint32_t> words = WrittenWords(stsz);
  ASSERT_EQ(words.size(), 5u + 9000u);
  // The five fixed words (size, type, version and flags, common size, count) take 20 bytes and
  // each sample 4 more: 36020 in total.
  EXPECT_EQ(words[0], 20u + 4 * 9000u);
  EXPECT_EQ(words[3], 0u);     // no common size
  EXPECT_EQ(words[4], 9000u);  // count
  for (uint32_t i = 0; i < 9000; ++i) ASSERT_EQ(words[5 + i], i + 1) << i;
}

TEST_F(Memory, EqualSampleSizesWriteOneCommonSize) {
  VideoTrack v(&stream_, file_, buffer_.data());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(v.track.Media()->stsz->Add(512), kMp4Ok);
  std::vector<uint32_t> words = WrittenWords(v.track.Media()->stsz);
  // With one size for all samples the box ends after the count; 20 bytes describe ten samples.
  EXPECT_EQ(words, (std::vector<uint32_t>{20, FourCC("stsz"), 0, 512, 10}));
  // In this box a common size of 0 announces a table, so an empty sample is refused.
  EXPECT_EQ(v.track.Media()->stsz->Add(0), kMp4BadArgument);
}

// The end time is in milliseconds and becomes track units: 2000 ms at 8000 units a second is
// 16000, and over 100 samples that makes 160 each, one single run.
TEST_F(Memory, SoundDurationGivesOneTimeToSampleEntry) {
  CTrackBox track(&stream_);
  ASSERT_EQ(track.Setup(FourCC("soun"), FourCC("samr"), file_), kMp4Ok);
  track.SetSampleInfo(SoundSampleInfo{FourCC("amrn"), 8000, 1, 16, 1});
  track.SetTableBuffers(buffer_.data(), 0);
  // Samples of 32 bytes lie back to back from offset 100: 100, 132, 164 and so on.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(track.AddSizeAndOffset(32, 100 + i * 32), kMp4Ok);
  track.SetEndTime(2000);
  ASSERT_EQ(track.SetDurations(), kMp4Ok);
  EXPECT_EQ(track.Header()->duration, 16000u);
  std::vector<uint32_t> words = WrittenWords(track.Media()->stts);
  EXPECT_EQ(words, (std::vector<uint32_t>{24, FourCC("stts"), 0, 1, 100, 160}));
}

// Each call gives the start and end of a gap, and the text edit before it is derived from where
// the previous gap ended. The closing call, with 1 last, gives the end of the text and adds the
// final text edit.
TEST_F(Memory, TextGapsBecomeEmptyEdits) {
  CTrackBox track(&stream_);
  ASSERT_EQ(track.Setup(FourCC("text"), FourCC("tx3g"), file_), kMp4Ok);
  ASSERT_EQ(track.AddTextEdit(0, 1000, 0), kMp4Ok);
  ASSERT_EQ(track.AddTextEdit(2000, 3000, 0), kMp4Ok);
  ASSERT_EQ(track.AddTextEdit(4000, 0, 1), kMp4Ok);
  auto* elst = static_cast<CEditListBox*>(track.Edits()->FindChild(nullptr, FourCC("elst")));
  ASSERT_NE(elst, nullptr);
  std::vector<uint32_t> words = WrittenWords(elst);
  // An entry is duration, media time and a rate of 1.0 in 16.16 fixed point. Media time
  // 0xFFFFFFFF, or -1, marks an empty edit. Gaps take no media time, so the second text starts at
  // 1000 in the media although it is shown at 3000.
  std::vector<uint32_t> expected = {16 + 12 * 4, FourCC("elst"), 0, 4,
                                    1000, 0xFFFFFFFF, 0x00010000,   // empty 0-1000
                                    1000, 0, 0x00010000,            // text 1000-2000
                                    1000, 0xFFFFFFFF, 0x00010000,   // empty 2000-3000
                                    1000, 1000, 0x00010000};        // text 3000-4000
  EXPECT_EQ(words, expected);
  // The edit box is written first in the track.
  EXPECT_EQ(track.FirstChild(), track.Edits());
}

TEST_F(Memory, TextWithoutGapsHasNoEditList) {
  CTrackBox track(&stream_);
  ASSERT_EQ(track.Setup(FourCC("text"), FourCC("tx3g"), file_), kMp4Ok);
  ASSERT_EQ(track.AddTextEdit(3000, 0, 1), kMp4Ok);
  // With no gap reported, the closing call alone must not create an edit box.
  EXPECT_EQ(track.Edits(), nullptr);
}

// Text that starts at zero needs an edit of its own before the first gap: 0-500 is text from media
// time 0, 500-800 is empty, and 800-1000 lasts 200 and goes on from media time 500.
TEST_F(Memory, EditStartingAfterTextBeganKeepsMediaTimes) {
  CEditListBox elst(&stream_);
  ASSERT_EQ(elst.AddEdit(500, 800, 0), kMp4Ok);
  ASSERT_EQ(elst.AddEdit(1000, 0, 1), kMp4Ok);
  std::vector<uint32_t> words = WrittenWords(&elst);
  std::vector<uint32_t> expected = {16 + 36, FourCC("elst"), 0, 3,
                                    500, 0, 0x00010000,
                                    300, 0xFFFFFFFF, 0x00010000,
                                    200, 500, 0x00010000};
  EXPECT_EQ(words, expected);
}

TEST_F(Memory, ContainersWriteChildrenInReverseOrderOfAdding) {
  CMovieBox movie(&stream_);
  movie.AddChild(new CTextMediaHeaderBox(&stream_));   // added first: written last
  movie.AddChild(new CSoundMediaHeaderBox(&stream_));
  movie.AddChild(new CVideoMediaHeaderBox(&stream_));  // added last: written first
  std::vector<uint32_t> words = WrittenWords(&movie);
  // The container's own header takes 8 bytes; the children take 20, 16 and 12, so 56 bytes or 14
  // words.
  ASSERT_EQ(words.size(), (8u + 20 + 16 + 12) / 4);
  EXPECT_EQ(words[1], FourCC("moov"));
  // Two words of container header and the child's size come before its type. The next types follow
  // at the length of the preceding child, 5 and then 4 words further on.
  EXPECT_EQ(words[3], FourCC("vmhd"));
  EXPECT_EQ(words[3 + 5], FourCC("smhd"));
  EXPECT_EQ(words[3 + 5 + 4], FourCC("nmhd"));
  CBox* second = movie.FirstChild()->Next();
  // The search starts after the given box, not at it, so a first child is not found from the
  // second, nor a box from itself. A null start searches all children.
  EXPECT_EQ(movie.FindChild(second, FourCC("vmhd")), nullptr);
  EXPECT_EQ(movie.FindChild(nullptr, FourCC("nmhd"))->Type(), FourCC("nmhd"));
  EXPECT_EQ(movie.FindChild(movie.FindChild(nullptr, FourCC("nmhd")), FourCC("nmhd")), nullptr);
}

TEST_F(Memory, EmptyTrackIsLeftOut) {
  VideoTrack v(&stream_, file_, buffer_.data());
  // Starts at 1 so that the 0 checked below must come from GetSize.
  uint32_t size = 1;
  EXPECT_EQ(v.track.GetSize(&size, file_, 1), kMp4Ok);
  EXPECT_EQ(size, 0u);
  // The helper also checks that the size reported by Write is 0, in agreement with the bytes
  // written.
  EXPECT_EQ(WrittenWords(&v.track).size(), 0u);
}

// The length is 32 bytes of fields plus 13 for the name with its closing zero. As 45 is not a
// multiple of four, the bytes are read directly rather than through WrittenWords, which would lose
// the last one.
TEST_F(Memory, HandlerBoxNamesTheVideoHandler) {
  VideoTrack v(&stream_, file_, buffer_.data());
  size_t before = Bytes().size();
  uint32_t size = 0;
  ASSERT_EQ(v.track.Media()->hdlr->Write(&size, file_), kMp4Ok);
  std::vector<uint8_t> all = Bytes();
  ASSERT_EQ(size, 45u);
  // The explicit length keeps the closing zero in the comparison; a plain literal would stop
  // before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&all[before + 32]), 13),
            std::string("VideoHandler\0", 13));
}

// Reading: a tree with an unknown child, and children whose sizes cannot be read.
TEST(BoxReading, UnknownChildrenAreSkippedAndBadSizesRefused) {
  // Turns each word into four bytes, highest first, as the format stores numbers.
  auto make = [](std::vector<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(w >> s));
    return bytes;
  };
  // In the format a size of 0 means up to the end and 1 means that a 64-bit size follows; as child
  // sizes both are refused here. A refused child must not stay in the list, hence 0 children.
  struct Case {
    std::vector<uint32_t> words;  // a "moov" of this size and children
    int result;
    // Unknown children count too: the good tree of 8 + 12 + 20 bytes has two.
    int children;
  } cases[] = {
      {{40, FourCC("moov"), 12, FourCC("free"), 0, 20, FourCC("nmhd"), 0, 0, 0}, kMp4Ok, 2},
      {{24, FourCC("moov"), 0, FourCC("free"), 0, 0}, kMp4Malformed, 0},
      {{24, FourCC("moov"), 1, FourCC("free"), 0, 0}, kMp4Malformed, 0},
      {{24, FourCC("moov"), 64, FourCC("free"), 0, 0}, kMp4Malformed, 0},  // past its parent
      {{20, FourCC("moov"), 12, FourCC("vmhd"), 0}, kMp4Malformed, 0},     // wrong vmhd size
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = make(c.words);
    MStream* file = MStreamOpenMemory(bytes.data(), int(bytes.size()));
    CBoxStream stream;
    ASSERT_EQ(stream.AttachSource(file), kMp4Ok);
    // Read expects the 8 bytes of the box header to be consumed already, yet it is given the size
    // of the whole box, header included.
    stream.Seek(1, 8);
    CMovieBox movie(&stream);
    EXPECT_EQ(movie.Read(c.words[0], &stream), c.result);
    int children = 0;
    for (CBox* child = movie.FirstChild(); child; child = child->Next()) ++children;
    EXPECT_EQ(children, c.children);
    MStreamClose(file);
  }
}

TEST(DecodeIndex, SyncSampleTimesFollowTheRuns) {
  CDecodeIndexMgr index;
  // Sync samples are numbered from 1, while the index entries count from 0. The five samples start
  // at 0, 40, 80, 120 and 220, so samples 1, 3 and 5 give 0, 80 and 220.
  ASSERT_EQ(index.Build({3, 40, 2, 100}, {1, 3, 5}, 5, false), kMp4Ok);
  ASSERT_EQ(index.Count(), 3u);
  EXPECT_EQ(index.TimeAt(0), 0u);
  EXPECT_EQ(index.TimeAt(1), 80u);
  EXPECT_EQ(index.TimeAt(2), 220u);
  std::vector<uint32_t> many(20);
  for (uint32_t i = 0; i < 20; ++i) many[i] = i + 1;
  // With the last argument true the index is thinned: 20 sync samples leave 11 entries.
  ASSERT_EQ(index.Build({20, 10}, many, 20, true), kMp4Ok);
  EXPECT_EQ(index.Count(), 11u);
}

TEST(DecodeIndex, EverySampleIsSyncWithoutMemoryForEach) {
  // A common-size "stsz" may claim four billion samples in a few bytes; with an empty
  // "stss" each is a sync sample, and the index must neither hold nor walk them all.
  CDecodeIndexMgr index;
  // The run of zero samples adds nothing to the times. The other two cover five samples and end at
  // 3 * 40 + 2 * 100 = 320, far short of the claimed count.
  ASSERT_EQ(index.Build({3, 40, 0, 7, 2, 100}, {}, 0xFFFFFFFFu, false), kMp4Ok);
  ASSERT_EQ(index.Count(), 0xFFFFFFFFu);
  struct { uint32_t index; uint64_t time; } cases[] = {
      {0, 0}, {2, 80}, {3, 120}, {4, 220},
      {5, 320}, {0xFFFFFFFEu, 320},  // past the runs the time stays at their end
      {0xFFFFFFFFu, 0},              // past the count
  };
  for (const auto& c : cases) EXPECT_EQ(index.TimeAt(c.index), c.time) << c.index;
  // The listed sync samples are used although the sample count is 0.
  ASSERT_EQ(index.Build({0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0}, 0, false), kMp4Ok);
  // The last sample starts after 0xFFFFFFFE deltas. The product needs nearly all 64 bits, so a
  // 32-bit multiplication would fail here.
  EXPECT_EQ(index.TimeAt(0), 0xFFFFFFFEull * 0xFFFFFFFFull);
  EXPECT_EQ(index.TimeAt(1), 0u);  // a sync number of 0 reads as the first sample
}

}  // namespace

namespace {

// Builds box bytes from words, most significant byte first.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(w >> s));
  return bytes;
}

TEST(FragmentReading, RunsGiveOffsetsSizesAndDurations) {
  // moof: mfhd (sequence 7), traf: tfhd (base offset 1000, default duration 40, flags
  // non-sync), trun (data offset 8, first sample flags sync, sizes per sample).
  std::vector<uint8_t> bytes = Words({
      8 + 16 + 8 + 32 + 36, FourCC("moof"),
      16, FourCC("mfhd"), 0, 7,
      8 + 32 + 36, FourCC("traf"),
      32, FourCC("tfhd"), 0x000029, 1, 0, 1000, 40, 0x10000,  // base offset, duration, flags
      36, FourCC("trun"), 0x000205, 3, 8, 0, 100, 200, 300,   // offset, first flags, sizes
  });
  MStream* file = MStreamOpenMemory(bytes.data(), int(bytes.size()));
  CBoxStream stream;
  ASSERT_EQ(stream.AttachSource(file), kMp4Ok);
  stream.Seek(1, 8);
  CMovieFragmentBox moof(&stream);
  ASSERT_EQ(moof.Read(uint32_t(bytes.size()), &stream), kMp4Ok);
  EXPECT_EQ(moof.sequence_number, 7u);
  ASSERT_EQ(moof.fragments.size(), 1u);
  CTrackFragmentBox* traf = moof.fragments[0];
  EXPECT_EQ(traf->track_id, 1u);
  // The data starts at base 1000 plus the run's offset 8, and each sample follows the one before:
  // 1008, then 1108 after 100 bytes, then 1308 after 200.
  EXPECT_EQ(traf->offsets, (std::vector<uint64_t>{1008, 1108, 1308}));
  EXPECT_EQ(traf->sizes, (std::vector<uint32_t>{100, 200, 300}));
  // The run has no durations of its own, so each sample takes the default of 40 from the fragment
  // header.
  EXPECT_EQ(traf->durations, (std::vector<uint32_t>{40, 40, 40}));
  uint32_t size = 0;
  // Fragments can be read but not written, so asking for the size to write is refused.
  EXPECT_EQ(moof.GetSize(&size, file, 1), kMp4Unsupported);
  MStreamClose(file);
}

TEST(FragmentReading, RunsWithoutSampleFieldsClaimNoMoreThanTheSourceHolds) {
  // An 84-byte source: moof, mfhd, traf, tfhd (default size), trun with no per-sample fields.
  struct Case {
    // The limit is on the bytes the run claims, size times count, against the length of the
    // source: 2 * 42 = 84 fits and 2 * 43 = 86 does not. Counting an empty sample as one byte
    // keeps a size of 0 from lifting the limit, as each sample still costs memory in the tables.
    uint32_t defaultSize, count;
    int result;
  } cases[] = {
      {2, 42, kMp4Ok},                 // 84 bytes of samples: as much as the source holds
      {2, 43, kMp4Malformed},          // one sample too many
      {0, 84, kMp4Ok},                 // empty samples count a byte each
      {0, 85, kMp4Malformed},
      {0, 0xFFFFFFFFu, kMp4Malformed},  // four billion samples from a four-byte count
  };
  for (const Case& c : cases) {
    // Only field values change between the cases, so the source stays at 84 bytes.
    std::vector<uint8_t> bytes = Words({
        8 + 16 + 8 + 36 + 16, FourCC("moof"),
        16, FourCC("mfhd"), 0, 1,
        8 + 36 + 16, FourCC("traf"),
        36, FourCC("tfhd"), 0x000039, 1, 0, 0, 40, c.defaultSize, 0,  // base, duration, size, flags
        16, FourCC("trun"), 0, c.count,
    });
    MStream* file = MStreamOpenMemory(bytes.data(), int(bytes.size()));
    CBoxStream stream;
    ASSERT_EQ(stream.AttachSource(file), kMp4Ok);
    stream.Seek(1, 8);
    CMovieFragmentBox moof(&stream);
    EXPECT_EQ(moof.Read(uint32_t(bytes.size()), &stream), c.result) << c.defaultSize << " " << c.count;
    if (c.result == kMp4Ok) {
      ASSERT_EQ(moof.fragments.size(), 1u);
      // The default size is spread out to one entry per sample.
      EXPECT_EQ(moof.fragments[0]->sizes, std::vector<uint32_t>(c.count, c.defaultSize));
    }
    MStreamClose(file);
  }
}

TEST(FragmentReading, TrackExtendsAreLimitedToThree) {
  std::vector<uint8_t> trex;
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> one = Words({32, FourCC("trex"), 0, uint32_t(i + 1), 1, 40, 0, 0});
    trex.insert(trex.end(), one.begin(), one.end());
  }
  // The container size counts its 8-byte header and all four children, 136 bytes, so the sizes are
  // consistent and only the number of children can cause the error.
  std::vector<uint8_t> bytes = Words({8 + 4 * 32, FourCC("mvex")});
  bytes.insert(bytes.end(), trex.begin(), trex.end());
  MStream* file = MStreamOpenMemory(bytes.data(), int(bytes.size()));
  CBoxStream stream;
  ASSERT_EQ(stream.AttachSource(file), kMp4Ok);
  stream.Seek(1, 8);
  CMovieExtendsBox mvex(&stream);
  EXPECT_EQ(mvex.Read(uint32_t(bytes.size()), &stream), kMp4TooManyTrackExtends);
  // The three read before the error remain in the list; the fourth is not added.
  EXPECT_EQ(mvex.extends.size(), 3u);
  MStreamClose(file);
}

}  // namespace
