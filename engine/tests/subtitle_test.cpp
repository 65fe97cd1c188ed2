// Subtitles: the text-track source over a timeline's text items (its own texts and files'
// timed text), the clip processor's text request, and saved movies read back with ffprobe and
// ffmpeg's subtitle reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/clips/clip_processor.h"
#include "engine/clips/media_object.h"
#include "engine/parameters.h"
#include "engine/render_session.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/preview_session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/player_double.h"
#include "player/muxer_component.h"
#include "engine/text_items.h"
#include "engine/text_track_source.h"
#include "platform/testing.h"
#include "tools/testsupport/testsupport.h"

namespace enginetest {
namespace {

// A clip whose timed-text track ffmpeg wrote from SRT cues at 500-1200, 1500-2800 and
// 3000-3600 ms; empty without ffmpeg.
std::string SubtitledClip() {
  // The empty string stands for a failed ffmpeg run, and callers test for it before using the
  // path.
  const std::string dir = testsupport::FixtureDir("subtitles");
  const std::string clip = dir + "/subs.mp4";
  // A clip made earlier is taken as it is, so ffmpeg runs only while subs.mp4 does not exist; a
  // change to the cues below takes effect only once the old file is gone.
  if (std::filesystem::exists(clip)) return clip;
  const std::string srt =
      "1\n00:00:00,500 --> 00:00:01,200\nFirst cue\n\n2\n00:00:01,500 --> 00:00:02,800\n"
      "Second cue\n\n3\n00:00:03,000 --> 00:00:03,600\nThird cue\n";
  testsupport::WriteFile(dir + "/cues.srt", std::vector<uint8_t>(srt.begin(), srt.end()));
  // ffmpeg writes under a temporary name and the rename comes last. A run that fails or is
  // interrupted then leaves no half-written subs.mp4 for the exists check above to accept.
  const std::string part = dir + "/subs.part.mp4";
  // The picture lasts 4 seconds, longer than the last cue's end at 3600 ms, so -t cuts none of the
  // cues.
  if (testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -i '" +
                       dir + "/cues.srt' -t 4 -c:v mpeg4 -c:s mov_text '" + part + "' 2>&1"))
    return "";
  std::filesystem::rename(part, clip);
  return clip;
}

// One piece of text in milliseconds, used both for what the source hands out and for what the text
// writer is given, so the two can be compared in the same form.
struct Sample {
  std::u16string text;
  uint32_t time, duration;
};

// Every sample left in the source.
std::vector<Sample> ReadAll(TextTrackSource* s) {
  // Any non-zero code ends the loop, so a failure looks like the end of the text; callers
  // therefore check how many samples came. Afterwards the source stands at its end and needs a
  // seek or a new InitTextTrack before it gives anything more.
  std::vector<Sample> samples;
  WCHAR buffer[64];
  uint32_t length = 0, time = 0, duration = 0;
  // The buffer holds 63 characters and a terminator, so a longer text would come back cut. The
  // string is built from the reported length, which puts that length to the test as well.
  while (s->ops->ReadTextSample(s, buffer, 64, &length, &time, &duration, nullptr) == 0)
    samples.push_back({std::u16string(buffer, length), time, duration});
  return samples;
}

// Each test gets an empty timeline and a source not yet tied to it. A test adds its items first
// and then calls InitTextTrack, which makes them readable.
class TextSource : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    // The assertions also do the assigning. If one fails the test body is skipped but TearDown
    // still runs, which is why source_ is checked for null there.
    ASSERT_NE(timeline_ = MediaObjectCreate(), nullptr);
    ASSERT_NE(source_ = NewTextTrackSource(), nullptr);
  }
  void TearDown() override {
    // The source goes before the timeline it was set up over, so it never outlives the items it
    // reads.
    if (source_) source_->ops->destroy(source_, 1);
    MediaObjectRelease(timeline_);
    DeviceRootTest::TearDown();
  }
  // The times are a start and an end on the timeline, not a start and a length: 100, 900 is a text
  // of 800 ms. No file is given, so the text is the item's own.
  void AddText(const WCHAR* text, uint32_t start, uint32_t end, const TextStyle& style = {}) {
    ASSERT_EQ(AddTextItem(timeline_, text, &style, nullptr, 0, start, end), 0u);
  }
  void AddVideo(const std::u16string& url, uint32_t end) {
    ClipItem* item = CreateElement(kVideoItem);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(SetElementSource(item, url.c_str(), 0, end, 0, end), 0u);
    ASSERT_EQ(InsertAt(timeline_, item, -1), 0u);
  }
  MediaObject* timeline_ = nullptr;
  TextTrackSource* source_ = nullptr;
};

// An empty timeline and one whose text track is switched off give different codes, and both leave
// the source usable: the same object is set up successfully further down.
TEST_F(TextSource, InitAndTrackRecordCodes) {
  EXPECT_EQ(InitTextTrack(source_, nullptr, 0, nullptr, 0, 0), ER_BAD_ARG);
  EXPECT_EQ(InitTextTrack(source_, nullptr, 0, timeline_, 0, 0), ER_NOT_ALLOWED);  // no item
  EXPECT_EQ(source_->ops->GetTextInfo(source_, nullptr), ER_BAD_ARG);
  AddText(u"a", 100, 900);
  AddText(u"b", 2000, 2600);
  // Switching the track off keeps its items, so switching it on again is enough for the later
  // calls to succeed without adding the texts anew.
  ASSERT_EQ(SetTrackOff(timeline_, kTextItem, 1), 0u);
  EXPECT_EQ(InitTextTrack(source_, nullptr, 0, timeline_, 0, 0), ER_BAD_ARG);  // off
  ASSERT_EQ(SetTrackOff(timeline_, kTextItem, 0), 0u);

  // The rows share one source and their order matters: the third passes no size and must still see
  // the 176x144 of the second. The bottom edge is the height plus 20, so 144 gives 164, and 2600
  // is the end of the last item.
  struct Case {
    uint32_t width, height;
    TextTrackInfo want;
  };
  // Without a size the source keeps 320x240; the box sits under the picture, 20 high.
  const Case cases[] = {{0, 0, {0, 2600, 0, 240, 320, 260, 256}},
                        {176, 144, {0, 2600, 0, 144, 176, 164, 256}},
                        {0, 0, {0, 2600, 0, 144, 176, 164, 256}}};  // the last size stays
  for (const Case& c : cases) {
    ASSERT_EQ(InitTextTrack(source_, nullptr, 0, timeline_, c.width, c.height), 0u);
    TextTrackInfo info{};
    ASSERT_EQ(source_->ops->GetTextInfo(source_, &info), 0u);
    EXPECT_EQ(info.language, c.want.language);
    EXPECT_EQ(info.durationMs, c.want.durationMs);
    EXPECT_EQ(info.left, c.want.left);
    EXPECT_EQ(info.top, c.want.top) << c.width;
    EXPECT_EQ(info.right, c.want.right) << c.width;
    EXPECT_EQ(info.bottom, c.want.bottom) << c.width;
    EXPECT_EQ(info.largestSample, c.want.largestSample);
  }
}

TEST_F(TextSource, SamplesCarryTextTimesAndStyle) {
  // Every field has a value of its own, so a mixed-up field would show. The size of 33 is there to
  // differ from the 20 that the source reports.
  const TextStyle bold{7, 33, 0xFF0000, 0xFF112233, 1, 0x00FF00, {4, 5, 60, 30}};
  const TextStyle italic{0, 0, 0xFFFFFF, 0, 2, 0, {}};
  AddText(u"Hello", 100, 900, bold);
  AddText(u"Second", 1000, 1500, italic);
  const std::u16string longText(1000, u'x');
  AddText(longText.c_str(), 2000, 2100);
  ASSERT_EQ(InitTextTrack(source_, nullptr, 0, timeline_, 0, 0), 0u);

  // The filler value marks characters nobody has written; the check after the long text relies on
  // it to prove that writing stopped at the terminator.
  std::vector<WCHAR> buffer(1024, 0xAAAA);
  uint32_t length = 0, time = 0, duration = 0;
  TextSampleStyle style{};
  // The style record works both ways: the caller sets the want flags before the read, and the
  // source answers in the has flags and the values beside them.
  style.wantHighlight = style.wantBox = 1;
  ASSERT_EQ(source_->ops->ReadTextSample(source_, buffer.data(), 1024, &length, &time, &duration, &style), 0u);
  EXPECT_EQ(std::u16string(buffer.data()), u"Hello");
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(time, 100u);
  EXPECT_EQ(duration, 800u);
  EXPECT_EQ(style.font, 7u);
  EXPECT_EQ(style.size, 20u);  // whatever the item asks
  EXPECT_EQ(style.textColour, 0xFF0000u);
  EXPECT_EQ(style.background, 0xFF112233u);
  EXPECT_EQ(style.face, 1u);
  EXPECT_EQ(style.hasHighlight, 1u);
  EXPECT_EQ(style.highlight, 0x00FF00u);
  EXPECT_EQ(style.hasBox, 1u);
  EXPECT_EQ(style.box.right, 60);

  // Highlight and box only when asked.
  style = TextSampleStyle{};
  // A fresh record clears the flags and answers left from the first read, so nothing of "Hello"
  // can pass for part of this sample.
  ASSERT_EQ(source_->ops->ReadTextSample(source_, buffer.data(), 1024, &length, &time, &duration, &style), 0u);
  EXPECT_EQ(std::u16string(buffer.data()), u"Second");
  EXPECT_EQ(time, 1000u);
  EXPECT_EQ(duration, 500u);
  EXPECT_EQ(style.face, 2u);
  EXPECT_EQ(style.hasHighlight, 0u);
  EXPECT_EQ(style.hasBox, 0u);

  // 1000 characters in a 1024-character buffer: whole, terminated, nothing written after it.
  ASSERT_EQ(source_->ops->ReadTextSample(source_, buffer.data(), 1024, &length, &time, &duration, nullptr), 0u);
  EXPECT_EQ(length, 1000u);
  EXPECT_EQ(buffer[1000], 0);
  EXPECT_EQ(buffer[1001], 0xAAAA);

  // Past the last item, and still so; a seek makes it usable again.
  EXPECT_EQ(source_->ops->ReadTextSample(source_, buffer.data(), 1024, &length, &time, &duration, nullptr), kTextEnd);
  EXPECT_EQ(source_->ops->ReadTextSample(source_, buffer.data(), 1024, &length, &time, &duration, nullptr), kTextEnd);
  // The time is passed by pointer. Zero lies before the end of the first item, so reading starts
  // again at "Hello".
  uint32_t at = 0;
  ASSERT_EQ(source_->ops->SeekText(source_, &at), 0u);

  // Capacities: a text is cut to capacity - 1 characters and terminated; 0 has no room.
  struct Cut {
    uint32_t capacity;
    uint32_t result;
    std::u16string text;
  };
  // Capacity counts the terminator: 5 leaves room for "Hell" and 6 is the first to hold "Hello"
  // whole. A capacity of 1 succeeds with an empty text, while 0 cannot even take the terminator
  // and is refused with code 2.
  const Cut cuts[] = {{0, 2, u""}, {1, 0, u""}, {2, 0, u"H"}, {5, 0, u"Hell"}, {6, 0, u"Hello"}};
  for (const Cut& c : cuts) {
    // A successful read moves on to the next item even when the text was cut, so each turn has to
    // seek back to get "Hello" again.
    at = 0;
    ASSERT_EQ(source_->ops->SeekText(source_, &at), 0u);
    // One element more than the source is told about serves as a guard behind the buffer, and it
    // also keeps the vector from being empty at capacity 0.
    std::vector<WCHAR> small(c.capacity + 1, 0xAAAA);
    // A value no case expects, so a length the source failed to set cannot pass by chance.
    length = 99;
    EXPECT_EQ(source_->ops->ReadTextSample(source_, small.data(), c.capacity, &length, &time, &duration, nullptr),
              c.result)
        << c.capacity;
    if (c.result) continue;
    EXPECT_EQ(std::u16string(small.data()), c.text) << c.capacity;
    EXPECT_EQ(length, c.text.size());
    EXPECT_EQ(small[c.capacity], 0xAAAA) << "written past the capacity";
  }
  // A missing buffer or length pointer gets the same code 2 as a buffer without room.
  EXPECT_EQ(source_->ops->ReadTextSample(source_, nullptr, 8, &length, &time, &duration, nullptr), 2u);
  EXPECT_EQ(source_->ops->ReadTextSample(source_, buffer.data(), 8, nullptr, &time, &duration, nullptr), 2u);
}

// The end of an item is exclusive: at 899 A is still current, at 900 it is over and B is next
// although B starts only at 1000. At 1500 B ends and C begins, so C is chosen; from 2100 on
// nothing is left.
TEST_F(TextSource, SeekMakesTheItemThatEndsAfterTheTimeCurrent) {
  uint32_t at = 0;
  EXPECT_EQ(source_->ops->SeekText(source_, &at), kTextEnd);  // no list yet
  AddText(u"A", 100, 900);
  AddText(u"B", 1000, 1500);
  AddText(u"C", 1500, 2100);
  ASSERT_EQ(InitTextTrack(source_, nullptr, 0, timeline_, 0, 0), 0u);
  EXPECT_EQ(source_->ops->SeekText(source_, nullptr), 2u);
  struct Case {
    uint32_t time;
    uint32_t result;
    const char16_t* next;
  };
  const Case cases[] = {{0, 0, u"A"},     {899, 0, u"A"},  {900, 0, u"B"}, {1499, 0, u"B"},
                        {1500, 0, u"C"},  {2099, 0, u"C"}, {2100, kTextEnd, nullptr},
                        {99999, kTextEnd, nullptr}};
  for (const Case& c : cases) {
    at = c.time;
    EXPECT_EQ(source_->ops->SeekText(source_, &at), c.result) << c.time;
    if (!c.next) continue;
    // Reading to the end exhausts the source, so the seek of the next row also proves that it can
    // be brought back from there.
    const std::vector<Sample> rest = ReadAll(source_);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest[0].text, c.next) << c.time;
  }
}

TEST_F(TextSource, FileItemsGiveTheirCuesInsideTheRangeMoved) {
  const std::string clip = SubtitledClip();
  if (clip.empty()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string subs = Link(clip, "subs.mp4");
  // A truncated copy and a clip without a text track give nothing, without failing.
  std::vector<uint8_t> bytes = testsupport::ReadFile(clip);
  // Only the first third of the file is kept, so it begins like a movie but breaks off.
  bytes.resize(bytes.size() / 3);
  const std::u16string cut = Write("cut.mp4", bytes);
  const std::u16string plain = Link(Clip("tiny.mp4"), "plain.mp4");

  AddVideo(subs, 4000);
  ASSERT_EQ(AddTextItem(timeline_, nullptr, nullptr, cut.c_str(), 0, 0, 4000), 0u);
  ASSERT_EQ(AddTextItem(timeline_, nullptr, nullptr, plain.c_str(), 0, 100, 3000), 0u);
  // Source 1000-3000 shown from 5000: the first cue cut to start at 1000, the third left out.
  ASSERT_EQ(AddTextItem(timeline_, nullptr, nullptr, subs.c_str(), 1000, 5000, 7000), 0u);
  AddText(u"after", 7000, 7100);
  ASSERT_EQ(InitTextTrack(source_, nullptr, 0, timeline_, 0, 0), 0u);
  // The range moves source times by 5000 - 1000 = 4000. The first cue, 500-1200, is cut to
  // 1000-1200 and lands on 5000-5200; the second, 1500-2800, lands on 5500-6800. The third starts
  // at 3000, exactly where the range ends, and so falls outside.
  const std::vector<Sample> samples = ReadAll(source_);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].text, u"First cue");
  EXPECT_EQ(samples[0].time, 5000u);
  EXPECT_EQ(samples[0].duration, 200u);
  EXPECT_EQ(samples[1].text, u"Second cue");
  EXPECT_EQ(samples[1].time, 5500u);
  EXPECT_EQ(samples[1].duration, 1300u);
  EXPECT_EQ(samples[2].text, u"after");

  // A seek inside the file item passes over the cues that end before it.
  uint32_t at = 5600;
  ASSERT_EQ(source_->ops->SeekText(source_, &at), 0u);
  const std::vector<Sample> rest = ReadAll(source_);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].text, u"Second cue");

  // The first video clip's own text track describes the record; the largest sample stays
  // within 256 and the duration is the last item's end.
  TextTrackInfo info{};
  ASSERT_EQ(source_->ops->GetTextInfo(source_, &info), 0u);
  // Only an upper limit is checked here, because the value may come from the file's own track
  // rather than from the fixed 256 of a timeline without video.
  EXPECT_LE(info.largestSample, 256u);
  EXPECT_EQ(info.durationMs, 7100u);
  // 240 is the top edge that the default size of 320x240 would give, so any other value shows that
  // the box was taken from the clip.
  EXPECT_NE(info.top, 240);
}

// A file cut into several items is read for each: one without a text track is opened once in
// a pass, and one with subtitles gives its cues again in each of its ranges.
TEST_F(TextSource, AFileCutIntoSeveralItemsGivesItsCuesInEach) {
  const std::string clip = SubtitledClip();
  if (clip.empty()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string subs = Link(clip, "subs.mp4");
  const std::u16string plain = Link(Clip("tiny.mp4"), "plain.mp4");
  // Items of the file without subtitles stand before the others and again between them, so finding
  // nothing in one must not end the pass or hide the cues that follow.
  for (const uint32_t start : {0u, 1000u})
    ASSERT_EQ(AddTextItem(timeline_, nullptr, nullptr, plain.c_str(), 0, start, start + 1000), 0u);
  for (const uint32_t start : {5000u, 8000u})
    ASSERT_EQ(AddTextItem(timeline_, nullptr, nullptr, subs.c_str(), 1000, start, start + 2000), 0u);
  ASSERT_EQ(AddTextItem(timeline_, nullptr, nullptr, plain.c_str(), 0, 10000, 11000), 0u);
  ASSERT_EQ(AddTextItem(timeline_, nullptr, nullptr, subs.c_str(), 1000, 11000, 13000), 0u);
  ASSERT_EQ(InitTextTrack(source_, nullptr, 0, timeline_, 0, 0), 0u);
  const std::vector<Sample> samples = ReadAll(source_);
  // Each of the three subtitle ranges shows source 1000-3000, which holds two cues: three times
  // two samples.
  ASSERT_EQ(samples.size(), 6u);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Samples come in pairs, one pair to a range. The even one is the first cue, cut to the start
    // of its range, and the odd one begins 500 ms later; sample 3 is thus the second cue of the
    // range at 8000, at 8500.
    const uint32_t start = i < 2 ? 5000 : (i < 4 ? 8000 : 11000);
    EXPECT_EQ(samples[i].text, i % 2 ? u"Second cue" : u"First cue") << i;
    EXPECT_EQ(samples[i].time, start + (i % 2 ? 500 : 0)) << i;
  }
}

TEST_F(TextSource, ProcessorHandsOutOneSourceMadeOnRequest) {
  ClipProcessor* processor = ClipProcessor::Create();
  ASSERT_NE(processor, nullptr);
  ASSERT_EQ(processor->Init(timeline_, 176, 144, nullptr), 0u);
  TextTrackSource* got = nullptr;
  // Without a text item there is no source to hand out. The answer is not remembered: once an item
  // is added, the same request succeeds.
  EXPECT_EQ(processor->GetParam(kProcParamTextSource, &got), kProcNoText);
  AddText(u"one", 0, 500);
  // Makes the very next allocation fail, which is the one the request needs. The request after it
  // must succeed, so a failed attempt may leave nothing half made behind.
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(processor->GetParam(kProcParamTextSource, &got), kProcOutOfMemory);
  platform::test::FailNthAllocation(0);
  ASSERT_EQ(processor->GetParam(kProcParamTextSource, &got), 0u);
  ASSERT_NE(got, nullptr);
  TextTrackSource* again = nullptr;
  ASSERT_EQ(processor->GetParam(kProcParamTextSource, &again), 0u);
  // Both requests return the same object, so its read position is shared by whoever asked. The
  // test never destroys it and does not use it after the processor is gone.
  EXPECT_EQ(again, got);
  TextTrackInfo info{};
  ASSERT_EQ(got->ops->GetTextInfo(got, &info), 0u);
  EXPECT_EQ(info.right, 176);  // the processor's output size
  // This reads the source to its end, which is what gives the rewind below something to undo.
  EXPECT_EQ(ReadAll(got).size(), 1u);
  // Through the media-source table, where the id asks for a splitter's text reader, it is
  // refused rather than handed out as the wrong record.
  MediaSource* asSource = processor->AsMediaSource();
  void* reader = nullptr;
  EXPECT_EQ(asSource->ops->GetParam(asSource, kProcParamTextSource, &reader), kProcNoText);
  EXPECT_EQ(reader, nullptr);
  // A reset rewinds it.
  processor->Reset();
  EXPECT_EQ(ReadAll(got).size(), 1u);
  // Destroyed here, while the timeline it was initialised with still exists; the fixture releases
  // that later.
  processor->Destroy();
}

// An item needs a timeline, an end after its start, and either a text or a file but not both. In
// the last refusal the source range would run to 0xFFFFFFF0 + 100, which wraps round to 84 in 32
// bits.
TEST_F(TextSource, AddTextItemRefusesBadRanges) {
  const TextStyle style{};
  EXPECT_EQ(AddTextItem(nullptr, u"x", &style, nullptr, 0, 0, 10), ER_BAD_ARG);
  EXPECT_EQ(AddTextItem(timeline_, u"x", &style, nullptr, 0, 10, 10), ER_BAD_ARG);
  EXPECT_EQ(AddTextItem(timeline_, u"x", &style, nullptr, 0, 20, 10), ER_BAD_ARG);
  EXPECT_EQ(AddTextItem(timeline_, nullptr, &style, nullptr, 0, 0, 10), ER_BAD_ARG);
  EXPECT_EQ(AddTextItem(timeline_, u"x", &style, u"\\f.mp4", 0, 0, 10), ER_BAD_ARG);
  EXPECT_EQ(AddTextItem(timeline_, nullptr, nullptr, u"\\f.mp4", 0xFFFFFFF0u, 0, 100), ER_BAD_ARG);
  // Overlapping items are kept, in order of their starts.
  ASSERT_EQ(AddTextItem(timeline_, u"late", &style, nullptr, 0, 500, 900), 0u);
  ASSERT_EQ(AddTextItem(timeline_, u"early", &style, nullptr, 0, 100, 800), 0u);
  ASSERT_EQ(InitTextTrack(source_, nullptr, 0, timeline_, 0, 0), 0u);
  const std::vector<Sample> samples = ReadAll(source_);
  // Two samples show that none of the refused calls left an item behind. The source hands
  // overlapping items out unchanged; making their times follow one another is the work of the
  // render's text step.
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].text, u"early");
  EXPECT_EQ(samples[1].text, u"late");
}

// ---- The render chain's text step ----

// The muxer's text writer, recording what it is given.
struct TextWriterDouble {
  // Must stay the first member: the callbacks receive a pointer to this base and cast it back to
  // the whole double.
  MuxerSideChannel base;
  // The codes the two callbacks return. A test sets them to make the muxer refuse the track or
  // fail a write.
  uint32_t infoResult = 0, writeResult = 0;
  MuxerTextInfo info{};
  std::vector<Sample> samples = {};  // empty text: a gap
};
TextWriterDouble* Double(MuxerSideChannel* s) { return reinterpret_cast<TextWriterDouble*>(s); }
// The first entry does nothing because the double is a member of the fixture and is not the
// render's to free. The other two record what they are given before they return their code, so a
// call that is made to fail is still seen.
const MuxerSideChannelOps kDoubleOps = {
    [](void*, uint32_t) {},
    [](MuxerSideChannel* s, const MuxerTextInfo* info) {
      Double(s)->info = *info;
      return Double(s)->infoResult;
    },
    [](MuxerSideChannel* s, const MuxerTextSample* t) {
      std::u16string text;
      // Stops at the given length or at a terminator, whichever comes first. With a length of zero
      // the text pointer is not touched, and the sample is recorded as a gap.
      for (int32_t i = 0; i < t->length && t->text[i]; ++i) text += t->text[i];
      Double(s)->samples.push_back({text, t->startMs, t->durationMs});
      return Double(s)->writeResult;
    }};

class TextStep : public TextSource {
 protected:
  // Prepares and runs a render of the board's text items alone into the double (or none).
  MRESULT Run(MuxerSideChannel* writer, bool* textWritten) {
    // A new session for each run, so one test can render the same timeline several times with
    // different writers.
    RenderSession render;
    MRESULT rc = render.SetSource(timeline_);
    if (!rc) rc = render.SetOutputPath(u"\\text.mp4");
    if (rc) return rc;
    render.SetOutputSettings(RenderOutputSettings{MakeTypeCode("mp4 "), MakeTypeCode("m4vs"), 0, 0, 15, 0,
                                                  176, 144, 0});
    // The writer is set before Prepare, because right after Prepare the run asks TextDone whether
    // there is a text track to write at all.
    render.SetTextWriter(writer);
    // An early return leaves *textWritten as the caller set it, so callers give it a value
    // beforehand and look at the code first.
    if ((rc = render.Prepare())) return rc;
    *textWritten = !render.TextDone();
    // The limit keeps a render that never finishes from hanging the test; the check after the loop
    // then reports it. What Step returns is not looked at, so only set-up failures reach the
    // caller as codes.
    for (int i = 0; i < 1000 && !render.IsFinished(); ++i) render.Step();
    EXPECT_TRUE(render.IsFinished());
    render.Close(0);
    return 0;
  }
  TextWriterDouble double_{{&kDoubleOps}};
};

// The step keeps a position, the end of what has been written. An item starts there at the
// earliest, one that ends before it is dropped, and a free stretch before an item is written as an
// empty sample.
TEST_F(TextStep, OverlapsAreShortenedOrPassedOverAndGapsFilled) {
  AddText(u"A", 100, 900);
  AddText(u"B", 500, 1200);  // overlaps A: shown from A's end
  AddText(u"C", 600, 800);   // ends before that: passed over, the position kept
  AddText(u"D", 2000, 2500);
  bool written = false;
  ASSERT_EQ(Run(&double_.base, &written), 0u);
  EXPECT_TRUE(written);
  // Without video: the box is 320 wide and 20 high at the top.
  EXPECT_EQ(double_.info.left, 0);
  EXPECT_EQ(double_.info.top, 0);
  EXPECT_EQ(double_.info.right, 320);
  EXPECT_EQ(double_.info.bottom, 20);
  // The samples join without a break, each starting where the one before it ends: 0 + 100, 100 +
  // 800, 900 + 300, 1200 + 800. B loses its first 400 ms to A, and C, over at 800, leaves the
  // position at 900.
  const Sample want[] = {{u"", 0, 100},  {u"A", 100, 800},   {u"B", 900, 300},
                         {u"", 1200, 800}, {u"D", 2000, 500}};
  ASSERT_EQ(double_.samples.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(double_.samples[i].text, want[i].text) << i;
    EXPECT_EQ(double_.samples[i].time, want[i].time) << i;
    EXPECT_EQ(double_.samples[i].duration, want[i].duration) << i;
  }
}

TEST_F(TextStep, TrackLeftOutWithoutWriterOrSamples) {
  AddText(u"A", 100, 900);
  // Starts as true, so the first run has to clear it.
  bool written = true;
  // A muxer that offers no text writer, and one whose writer has no file.
  ASSERT_EQ(Run(nullptr, &written), 0u);
  EXPECT_FALSE(written);
  // The refusal comes when the track is described, before any sample, so the whole track is left
  // out and the render still succeeds.
  double_.infoResult = MUXR_NO_WRITER;
  ASSERT_EQ(Run(&double_.base, &written), 0u);
  EXPECT_FALSE(written);
  EXPECT_TRUE(double_.samples.empty());
  // A failing write ends the text track, not the render.
  double_.infoResult = 0;
  double_.writeResult = MUXR_NO_WRITER;
  ASSERT_EQ(Run(&double_.base, &written), 0u);
  // The one sample is the gap from 0 to 100 before A. Its write fails, and A itself is then never
  // offered.
  EXPECT_EQ(double_.samples.size(), 1u);
}

TEST_F(TextStep, FailingAllocationsInTheSetUpGiveCodes) {
  AddText(u"A", 100, 900);
  AddText(u"B", 1000, 1900);
  // Each turn lets a later allocation fail, so the failure wanders through the set-up. Where n
  // exceeds the allocations made, the turn is simply a render that works.
  for (int n = 1; n < 60; ++n) {
    double_.samples.clear();
    platform::test::FailNthAllocation(n);
    bool written = false;
    const MRESULT rc = Run(&double_.base, &written);
    // Switched off right away, since a failure not yet reached would otherwise strike some later
    // allocation outside the run.
    platform::test::FailNthAllocation(0);
    // A set-up that fails says so and writes nothing; one that goes on writes every item.
    if (rc) {
      EXPECT_TRUE(double_.samples.empty()) << n;
    }
    if (!rc && written) {
      // Four samples: the gap up to 100, A, the gap from 900 to 1000, and B.
      EXPECT_EQ(double_.samples.size(), 4u) << n;
    }
  }
}

// ---- Saved movies ----

struct Cue {
  // Milliseconds, with an end rather than the duration that Sample carries, as subtitle files
  // state it.
  uint32_t start, end;
  std::string text;
};

// Hours, minutes, seconds and milliseconds as one count: 00:00:03,500 gives 3500.
uint32_t Ms(int h, int m, int s, int ms) { return uint32_t(((h * 60 + m) * 60 + s) * 1000 + ms); }

// ffmpeg's SRT of the movie's first subtitle stream, markup dropped.
std::vector<Cue> Cues(const std::string& movie) {
  std::string out;
  // An ffmpeg failure, as for a movie without a subtitle stream, gives an empty list, so callers
  // check the number of cues first.
  if (testsupport::Run("ffmpeg -v error -i '" + movie + "' -map 0:s:0 -f srt - 2>&1", &out)) return {};
  std::vector<Cue> cues;
  size_t at = 0;
  while ((at = out.find(" --> ", at)) != std::string::npos) {
    int h1, m1, s1, f1, h2, m2, s2, f2;
    // The search finds the arrow, and the start time before it takes 12 characters, as in
    // 00:00:03,500. Reading begins there and must yield all eight numbers, or the whole result is
    // dropped.
    if (std::sscanf(out.c_str() + at - 12, "%d:%d:%d,%d --> %d:%d:%d,%d", &h1, &m1, &s1, &f1, &h2,
                    &m2, &s2, &f2) != 8)
      return {};
    // The text is the line after the times; further lines of the same cue are not read.
    const size_t line = out.find('\n', at) + 1;
    std::string text = out.substr(line, out.find('\n', line) - line);
    // Everything from < to > is left out, so <b>Bold one</b> becomes "Bold one" and styled cues
    // compare as plain text.
    std::string plain;
    bool tag = false;
    for (char c : text) {
      if (c == '<') tag = true;
      else if (c == '>') tag = false;
      else if (!tag) plain += c;
    }
    cues.push_back({Ms(h1, m1, s1, f1), Ms(h2, m2, s2, f2), plain});
    // Moves past the arrow just handled, so the next search finds the following cue.
    at = line;
  }
  return cues;
}

// Runs the render tool as a separate process on a storyboard file and examines the movie with
// outside tools, so storyboard reading, rendering and muxing are covered together.
class SubtitleRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    dir_ = testsupport::FixtureDir("subtitle-render");
    // The clips are put beside board.txt because the storyboards name them without a folder.
    // Copies of an earlier run may still be there and are overwritten.
    for (const char* name : {"match.mp4", "wide.mp4"})
      std::filesystem::copy_file(Clip(name), dir_ + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // Returns the result of the command, 0 for success. Error messages are joined to the normal
  // output, so tests can look for both in one string.
  int Render(const std::string& storyboard, const std::string& out, std::string* output) {
    testsupport::WriteFile(dir_ + "/board.txt", std::vector<uint8_t>(storyboard.begin(), storyboard.end()));
    return testsupport::Run(testsupport::BinDir() + "/render --size 176x144 --fps 10 '" + dir_ + "/board.txt' '" + dir_ +
                                "/" + out + "' 2>&1",
                            output);
  }
  std::string dir_;
};

TEST_F(SubtitleRender, TextItemsBecomeOneMovTextStreamWithTheirTimes) {
  // Clips of 4 and 3 seconds; one text across the cut, one bold, one ending after the video.
  const std::string board =
      "video match.mp4\nvideo wide.mp4\n"
      "text \"Across the cut\" 3500 4500\n"
      "text \"Bold one\" 5000 5600 bold colour 0xFFFF00\n"
      "text \"Past the end\" 6500 7800 italic background 0x000080\n";
  for (const std::string out : {"subs.mp4", "subs.3gp"}) {
    std::string output;
    ASSERT_EQ(Render(board, out, &output), 0) << output;
    EXPECT_NE(output.find("text 0 3500 4500\n"), std::string::npos) << output;
    EXPECT_NE(output.find("text 2 6500 7800\n"), std::string::npos) << output;
    const auto probe = Probe(dir_ + "/" + out);
    int subtitles = 0, video = 0, audio = 0;
    for (int i = 0; i < 3; ++i) {
      // A stream that is not there gives an empty type, so a movie with too few streams fails the
      // counts below instead of throwing on a missing key.
      const std::string type = probe.count("streams.stream." + std::to_string(i) + ".codec_type")
                                   ? probe.at("streams.stream." + std::to_string(i) + ".codec_type")
                                   : "";
      if (type == "subtitle") {
        ++subtitles;
        EXPECT_EQ(probe.at("streams.stream." + std::to_string(i) + ".codec_name"), "mov_text");
      }
      video += type == "video";
      audio += type == "audio";
    }
    EXPECT_EQ(probe.at("format.nb_streams"), "3") << out;
    EXPECT_EQ(subtitles, 1);
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, 1);
    const std::vector<Cue> cues = Cues(dir_ + "/" + out);
    ASSERT_EQ(cues.size(), 3u) << out;
    // The last text ends at 7800 although the two clips fill only 7000 ms; the subtitle track must
    // keep that end and not be cut to the video.
    const Cue want[] = {{3500, 4500, "Across the cut"}, {5000, 5600, "Bold one"}, {6500, 7800, "Past the end"}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cues[i].text, want[i].text);
      EXPECT_NEAR(double(cues[i].start), want[i].start, 1.0) << out << " " << i;
      EXPECT_NEAR(double(cues[i].end), want[i].end, 1.0) << out << " " << i;
    }
    std::string ass;
    // Read a second time as ASS, where bold appears as an explicit \b1 before the text.
    ASSERT_EQ(testsupport::Run("ffmpeg -v error -i '" + dir_ + "/" + out + "' -map 0:s:0 -f ass - 2>&1", &ass), 0);
    const size_t bold = ass.find("Bold one");
    ASSERT_NE(bold, std::string::npos) << ass;
    // Goes back to the start of the event that holds the text and searches only the stretch
    // between, so bold set on another cue does not count.
    const size_t line = ass.rfind("Dialogue:", bold);
    EXPECT_NE(ass.substr(line, bold - line).find("\\b1"), std::string::npos) << ass;
    int boldLines = 0;
    // Counts bold events in the whole output; a style that leaked into a neighbouring cue would
    // raise the count above one.
    for (size_t at = ass.find("Dialogue:"); at != std::string::npos; at = ass.find("Dialogue:", at + 1))
      boldLines += ass.substr(at, ass.find('\n', at) - at).find("\\b1") != std::string::npos;
    EXPECT_EQ(boldLines, 1) << "only the bold one is bold\n" << ass;
  }
}

TEST_F(SubtitleRender, TextOnlyStoryboardLastsToItsLastItem) {
  std::string output;
  ASSERT_EQ(Render("text \"one\" 200 900\ntext \"two\" 1000 2345\n", "only.mp4", &output), 0) << output;
  const auto probe = Probe(dir_ + "/only.mp4");
  EXPECT_EQ(probe.at("format.nb_streams"), "1");
  // ffprobe gives seconds, hence the factor of 1000. With no video to set the length, the movie
  // lasts until the end of the last text.
  EXPECT_NEAR(std::atof(probe.at("format.duration").c_str()) * 1000, 2345.0, 1.0);
  const std::vector<Cue> cues = Cues(dir_ + "/only.mp4");
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[1].start, 1000u);
  EXPECT_EQ(cues[1].end, 2345u);
}

TEST_F(SubtitleRender, FileCuesAndOverlappingItemsKeepRisingPositiveTimes) {
  const std::string clip = SubtitledClip();
  // Not a reason to skip here: SetUp has already made sure that ffmpeg is present, so an empty
  // path is a real failure.
  ASSERT_FALSE(clip.empty());
  std::filesystem::copy_file(clip, dir_ + "/cues.mp4", std::filesystem::copy_options::overwrite_existing);
  std::string output;
  // The file's cues inside 1000-3000 of it, shown from 500; then "under" lies wholly inside
  // "over" and "late" overlaps its end.
  ASSERT_EQ(Render("video match.mp4\ntextfrom cues.mp4 500 2500 from 1000\n"
                   "text \"over\" 3000 3500\ntext \"under\" 3100 3300\ntext \"late\" 3200 3900\n",
                   "from.mp4", &output),
            0)
      << output;
  const std::vector<Cue> cues = Cues(dir_ + "/from.mp4");
  // The file's cues move by 500 - 1000 = -500: 1000-1200 becomes 500-700 and 1500-2800 becomes
  // 1000-2300. "under" ends at 3300, before "over" does, and vanishes; "late" keeps only what
  // follows 3500.
  const Cue want[] = {{500, 700, "First cue"}, {1000, 2300, "Second cue"}, {3000, 3500, "over"},
                      {3500, 3900, "late"}};
  ASSERT_EQ(cues.size(), 4u) << output;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cues[i].text, want[i].text);
    EXPECT_EQ(cues[i].start, want[i].start) << i;
    EXPECT_EQ(cues[i].end, want[i].end) << i;
  }
}

TEST_F(SubtitleRender, BadTextLinesAndFilesWithoutSubtitles) {
  std::string output;
  // In turn: an end before the start, a missing end, no quotes, an unclosed quote, a size without
  // its value, a file line without a file, and a source start on a text that has no file.
  for (const std::string line : {"text \"x\" 500 100", "text \"x\" 100", "text x 0 100", "text \"x 0 100",
                                 "text \"x\" 0 100 size", "textfrom 0 100", "text \"x\" 0 100 from 5"}) {
    EXPECT_EQ(Render("video match.mp4\n" + line + "\n", "bad.mp4", &output), 1) << line;
    EXPECT_NE(output.find("cannot read this line"), std::string::npos) << line << output;
  }
  // An empty text is well formed as a line, so the reader accepts it and the refusal comes from
  // the engine, with a different message.
  EXPECT_EQ(Render("video match.mp4\ntext \"\" 0 100\n", "bad.mp4", &output), 1);
  EXPECT_NE(output.find("text: engine code 0x80003"), std::string::npos) << output;
  EXPECT_EQ(Render("video match.mp4\ntextfrom none.mp4 0 100\n", "bad.mp4", &output), 1);
  // A file without a text track adds no subtitle stream.
  ASSERT_EQ(Render("video match.mp4\ntextfrom wide.mp4 0 1000\n", "none.mp4", &output), 0) << output;
  // The two streams are the video and audio of match.mp4.
  EXPECT_EQ(Probe(dir_ + "/none.mp4").at("format.nb_streams"), "2");
}

// A clip session's subtitle, applied through its edit operations, saved by the output object
// it derives: the movie between the marks with the subtitle moved with them.
TEST_F(TextSource, AClipSessionSavesItsSubtitlesAsATrack) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // The script is shared by all users of the player double, so it is reset before the clip is
  // described. The 4000 is the clip's length in milliseconds, on which the expected ends below
  // rest.
  player_double::Script() = player_double::PlayerScript();
  player_double::Script().clipInfo = {0, 4000, 320, 240, 384000, 66, 1, 1};
  Link(Clip("match.mp4"), "clip.mp4");
  std::filesystem::create_directories(root_ + "/work");
  // This is raw memory, so SessionInit has to run before anything else touches it, and it is given
  // back with MMemFree after the teardown rather than with delete.
  auto* context = static_cast<EngineSession*>(MMemAlloc(nullptr, sizeof(EngineSession)));
  SessionInit(context);
  ASSERT_EQ(SessionStart(context), 0u);
  WCHAR folder[] = u"\\work";
  EngineParamRecord record{};
  // The record points at the local array, which stays in scope for the whole test; the folder it
  // names was created above.
  record.workFolder = folder;
  ASSERT_EQ(context->options->SetParameter(kParamRecord, &record), 0u);
  auto* clip = static_cast<VideoEditSession*>(NewVideoEditSession(context, nullptr));
  auto* output = static_cast<PreviewSession*>(NewPreviewSession(context, nullptr));
  ASSERT_TRUE(clip && output);
  ASSERT_EQ(clip->SetSource(u"\\clip.mp4", kSourceFile), 0u);
  // The mark mode is chosen before each position: first the start mark is put at 500, then the
  // current position, where the subtitle is begun, at 1500.
  ASSERT_EQ(clip->SetMarkMode(kMarkStart, 0), 0u);
  ASSERT_EQ(clip->SetMarkPosition(500, 0), 0u);
  ASSERT_EQ(clip->SetMarkMode(kMarkCurrent, 0), 0u);
  ASSERT_EQ(clip->SetCurrentPosition(1500, 0), 0u);
  SubtitleStyle style{};
  style.words[1] = 20;
  style.words[2] = 0xFFFFFF;
  style.words[4] = 1;  // bold
  ASSERT_EQ(clip->BeginSubtitle(u"From the clip", &style), 0u);
  ASSERT_EQ(clip->ApplySubtitle(), 0u);
  ASSERT_EQ(clip->Items(kTrackText).size(), 1u);
  // A copy, because the times are compared after the clip session has been destroyed.
  const TrackItem applied = clip->Items(kTrackText)[0];
  // Puts the subtitle behind the start mark, so that taking 500 from its start below cannot wrap.
  ASSERT_GT(applied.begin, 500u);
  ASSERT_EQ(clip->SetOutputFormats(4, 2, 1), 0u);

  const void* source = nullptr;
  uint32_t form = 0;
  // The output object first gets the same source as the clip, then the clip passes its edits on
  // through ComputeOutput, and ApplyOutput comes last with the path. The request repeats the 4, 2,
  // 1 set on the clip.
  ASSERT_EQ(clip->GetSource(&source, &form), 0u);
  ASSERT_EQ(output->SetSource(source, form), 0u);
  ASSERT_EQ(clip->ComputeOutput(output), 0u);
  const OutputRequest request{{4, 2, 1, 0, 0}};
  ASSERT_EQ(output->ApplyOutput(u"\\saved.mp4", request), 0u);
  RenderSession* render = output->Render();
  ASSERT_NE(render, nullptr);
  ASSERT_EQ(render->Prepare(), 0u);
  EXPECT_FALSE(render->TextDone());
  for (int i = 0; i < 10000 && !render->IsFinished(); ++i) ASSERT_EQ(render->Step(), 0u);
  // The text track has reached the end of the saved movie: 4000 less the 500 before the start
  // mark.
  EXPECT_EQ(render->TextPosition(), 3500u);
  // The render is closed before the file is read back, and the output object it came from is
  // destroyed after that. The context goes last, since both sessions were made with it.
  render->Close(0);
  output->Destroy(1);
  clip->Destroy(1);
  SessionTeardown(context);
  MMemFree(nullptr, context);

  const std::vector<Cue> cues = Cues(root_ + "/saved.mp4");
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "From the clip");
  // Moved with the start mark, and cut at the clip's end.
  EXPECT_EQ(cues[0].start, applied.begin - 500);
  EXPECT_EQ(cues[0].end, std::min<uint32_t>(applied.end, 4000) - 500);
}

}  // namespace
}  // namespace enginetest
