// Clip items: the rate rule, time mapping, the kinds and their copies, effect trimming, texts,
// the decoder configuration and in-memory pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
#include "engine/result.h"
#include "platform/testing.h"

namespace {

struct Owned {
  ClipItem* item;
  explicit Owned(ClipItem* made) : item(made) {}
  ~Owned() { DestroyItem(item); }
  ClipItem* operator->() const { return item; }
};

ClipItem* Make(uint32_t kind, uint32_t ss = 0, uint32_t se = 0, uint32_t ts = 0,
               uint32_t te = 0, uint32_t rate = 0) {
  ClipItem* item = CreateElement(kind);
  item->SetSourceRange(ss, se);
  item->SetTimelineRange(ts, te);
  item->SetRate(rate);
  return item;
}

EffectDescription Effect(uint32_t start, uint32_t duration, uint8_t tag = 1) {
  static uint8_t data[4];
  data[0] = tag;
  EffectDescription d{};
  d.data = data;
  d.dataLength = 4;
  d.start = start;
  d.duration = duration;
  d.colour = tag;
  return d;
}

// "start-end:tag" for every effect of the item, in list order.
std::string Effects(const ClipItem* item) {
  std::string out;
  for (uint32_t i = 0; i < item->GetEffectCount(); ++i) {
    EffectEntry* e = nullptr;
    EXPECT_EQ(item->GetEffect(int32_t(i), &e), 0u);
    out += (out.empty() ? "" : " ") + std::to_string(e->start) + "-" +
           std::to_string(e->start + e->duration) + ":" + std::to_string(e->params[0]);
  }
  return out;
}

TEST(RateRule, ConvertsBetweenOutputAndSourceTime) {
  struct Case {
    uint32_t value, code, toSource, toOutput;
    double remainder;
  } cases[] = {
      {7, 129, 14, 3, 0.5},           // the rate rule's worked example
      {4000, 129, 8000, 2000, 0.0},   // 4000 ms of source at 129 last 2000 ms of output
      {2000, 1, 1000, 4000, 0.0},     // 2000 ms at 1 last 4000 ms
      {7, 130, 28, 1, 0.75},
      {9, 2, 2, 36, 0.0},
      {7, 1, 3, 14, 0.0},
      {7, 0, 7, 7, 0.0},
      {7, 3, 7, 7, 0.0},              // unknown codes play at normal speed
      {7, 128, 7, 7, 0.0},
  };
  for (const Case& c : cases) {
    double remainder = -1;
    EXPECT_EQ(ScaleByRateShift(c.value, c.code), c.toSource) << c.value << "@" << c.code;
    EXPECT_EQ(ScaleByRateShiftEx(c.value, c.code, &remainder), c.toOutput) << c.code;
    EXPECT_EQ(remainder, c.remainder) << c.code;
  }
  EXPECT_EQ(ScaleByRateShiftEx(5, 129), 2u);  // the remainder is optional
}

TEST(ClipItemTimes, MapSourceAndOutputByTheRate) {
  struct Case {
    uint32_t rate, sourceTime, output, outputTime, source;
  } cases[] = {
      {0, 2500, 10500, 10500, 2500},
      {0, 1000, 10000, 9000, 2000},  // before the start: the start
      {129, 3000, 10500, 10500, 3000},
      {1, 2500, 11000, 11000, 2500},
      {2, 2100, 10400, 10400, 2100},
      {130, 2400, 10100, 10100, 2400},
  };
  for (const Case& c : cases) {
    Owned item(Make(kVideoItem, 2000, 6000, 10000, 14000, c.rate));
    EXPECT_EQ(item->SourceToOutput(c.sourceTime), c.output) << c.rate;
    EXPECT_EQ(item->OutputToSource(c.outputTime), c.source) << c.rate;
  }
  Owned fast(Make(kVideoItem, 0, 4001, 0, 0, 129));
  fast->duration = 4001;
  double remainder = 0;
  EXPECT_EQ(fast->GetScaledDuration(&remainder), 2000u);
  EXPECT_EQ(remainder, 0.5);
  fast->SetRate(1);
  EXPECT_EQ(fast->GetScaledDuration(), 8002u);
}

TEST(ClipItemKinds, CreateByKind) {
  for (uint32_t kind = 0; kind < 8; ++kind) {
    Owned item(CreateElement(kind));
    ASSERT_NE(item.item, nullptr) << kind;
    EXPECT_EQ(item->kind, kind);
    EXPECT_EQ(item->trimmedDirty, 1u);
  }
  for (uint32_t kind : {8u, 9u, 0xFFFFFFFFu}) EXPECT_EQ(CreateElement(kind), nullptr) << kind;

  Owned sound(CreateElement(kSoundItem));
  EXPECT_EQ(AsSoundItem(sound.item)->mixWeight, 100u);
  Owned attached(CreateElement(kAttachedItem));
  EXPECT_EQ(attached->sourceStart, 0u);
  EXPECT_EQ(attached->sourceEnd, 2000u);
  EXPECT_EQ(attached->timelineEnd, 2000u);
  EXPECT_EQ(attached->settings.values[0], 100u);
  EXPECT_EQ(attached->settings.values[1], 10u);
  EXPECT_EQ(static_cast<AttachedItem*>(attached.item)->word, 1u);
}

TEST(ClipItemKinds, UrlRules) {
  Owned video(CreateElement(kVideoItem));
  EXPECT_EQ(video->SetUrl(u"\\clip.mp4"), 0u);
  EXPECT_EQ(std::u16string(video->url), u"\\clip.mp4");
  EXPECT_EQ(video->SetUrl(u""), ER_BAD_ARG);
  EXPECT_EQ(video->url, nullptr);
  EXPECT_EQ(video->SetUrl(nullptr), 0u);
  EXPECT_EQ(video->url, nullptr);

  // An item bound to a file takes only that file's name.
  Owned bound(CreateElement(kFileItem));
  EXPECT_EQ(bound->SetUrl(u"\\a.jpg"), ER_UNSUPPORTED);  // no file name yet
  ASSERT_EQ(AsFileItem(bound.item)->SetOwnFileName(u"\\Photos\\A.JPG"), 0u);
  EXPECT_EQ(bound->SetUrl(u"\\photos\\a.jpg"), 0u);
  EXPECT_EQ(bound->SetUrl(u"\\photos\\b.jpg"), ER_UNSUPPORTED);
  EXPECT_EQ(bound->SetUrl(nullptr), ER_UNSUPPORTED);
  EXPECT_EQ(std::u16string(bound->url), u"\\Photos\\A.JPG");
}

TEST(ClipItemKinds, CloneCopiesEverythingButTheConfigurationAndTheTrimmedCopy) {
  Owned video(Make(kVideoItem, 100, 900, 1000, 1800, 129));
  video->SetUrl(u"\\v.mp4");
  video->secondText = static_cast<WCHAR*>(MMemAlloc(nullptr, 4));
  video->secondText[0] = u'x';
  video->secondText[1] = 0;
  video->attached = CreateElement(kAttachedItem);
  video->SetColourEffect(3);
  EffectDescription effect = Effect(200, 300);
  ASSERT_EQ(video->AddEffect(&effect, nullptr), 0u);
  TextDescription text{u"hello", 10, 20, 1, 2};
  ASSERT_EQ(video->AddText(&text, nullptr), 0u);
  const uint8_t config[3] = {0, 0, 1};
  ASSERT_EQ(video->SetConfiguration(config, 3), 0u);
  AsVideoItem(video.item)->attachmentKind = 2;
  ASSERT_NE(video->GetTrimmedCopy(), nullptr);

  Owned copy(video->Clone());
  ASSERT_NE(copy.item, nullptr);
  EXPECT_EQ(copy->kind, kVideoItem);
  EXPECT_EQ(std::u16string(copy->url), u"\\v.mp4");
  EXPECT_NE(copy->url, video->url);
  EXPECT_EQ(std::u16string(copy->secondText), u"x");
  ASSERT_NE(copy->attached, nullptr);
  EXPECT_NE(copy->attached, video->attached);
  EXPECT_EQ(copy->attached->kind, kAttachedItem);
  EXPECT_EQ(copy->sourceStart, 100u);
  EXPECT_EQ(copy->timelineEnd, 1800u);
  EXPECT_EQ(copy->rate, 129u);
  EXPECT_EQ(copy->colourEffect, 3u);
  EXPECT_EQ(Effects(copy.item), "200-500:1");
  EffectEntry *mine = nullptr, *theirs = nullptr;
  video->GetEffect(0, &mine);
  copy->GetEffect(0, &theirs);
  EXPECT_NE(mine->params, theirs->params);
  ASSERT_NE(copy->GetText(0), nullptr);
  EXPECT_EQ(std::u16string(copy->GetText(0)->text), u"hello");
  EXPECT_NE(copy->GetText(0)->text, video->GetText(0)->text);
  EXPECT_EQ(AsVideoItem(copy.item)->attachmentKind, 2u);
  uint8_t out[8];
  uint32_t length = sizeof out;
  EXPECT_EQ(copy->GetConfiguration(out, &length), ER_NOT_FOUND);  // a copy reads its own
  EXPECT_EQ(copy->trimmedCopy, nullptr);
  EXPECT_EQ(copy->trimmedDirty, 1u);
}

TEST(ClipItemKinds, CloneOfEachKindKeepsItsOwnFields) {
  Owned text(CreateElement(kTextItem));
  ASSERT_EQ(AsTextItem(text.item)->SetItemText(u"caption"), 0u);
  TextStyle style{};
  style.style = 2;
  style.textColour = 0xFF00FF;
  ASSERT_EQ(text->SetTextStyle(&style), 0u);
  Owned textCopy(text->Clone());
  EXPECT_EQ(std::u16string(AsTextItem(textCopy.item)->text), u"caption");
  EXPECT_EQ(AsTextItem(textCopy.item)->style.textColour, 0xFF00FFu);

  Owned bound(CreateElement(kFileItem));
  AsFileItem(bound.item)->SetOwnFileName(u"\\s.jpg");
  AsFileItem(bound.item)->record[2] = 7;
  Owned boundCopy(bound->Clone());
  EXPECT_EQ(std::u16string(AsFileItem(boundCopy.item)->fileName), u"\\s.jpg");
  EXPECT_EQ(AsFileItem(boundCopy.item)->record[2], 7u);

  Owned sound(CreateElement(kSoundItem));
  AsSoundItem(sound.item)->gain = -6;
  AsSoundItem(sound.item)->mixWeight = 40;
  Owned soundCopy(sound->Clone());
  EXPECT_EQ(AsSoundItem(soundCopy.item)->gain, -6);
  EXPECT_EQ(AsSoundItem(soundCopy.item)->mixWeight, 40u);

  // A group copies its media object: a new object with copies of the items.
  Owned group(CreateElement(kGroupItem));
  MediaObject* media = MediaObjectCreate();
  ASSERT_NE(InsertElement(media, kVideoItem, u"\\g.mp4", 0, 1000, 0, 1000, 0), nullptr);
  ASSERT_EQ(group->SetNestedSession(media), 0u);
  Owned groupCopy(group->Clone());
  MediaObject* copied = AsGroupItem(groupCopy.item)->media;
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, media);
  EXPECT_EQ(copied->useCount, 1u);
  ASSERT_EQ(ElementCount(copied, kVideoItem), 1u);
  EXPECT_NE(ElementAt(copied, kVideoItem, 0), ElementAt(media, kVideoItem, 0));
  EXPECT_EQ(group->SetNestedSession(nullptr), ER_NOT_FOUND);
}

TEST(ClipItemKinds, ACloneThatRunsOutOfMemoryLeavesNothing) {
  Owned group(Make(kGroupItem, 0, 10, 0, 10));
  group->SetUrl(u"\\g");
  group->attached = CreateElement(kAttachedItem);
  EffectDescription effect = Effect(0, 5);
  group->AddEffect(&effect, nullptr);
  TextDescription text{u"t", 0, 1, 0, 0};
  group->AddText(&text, nullptr);
  MediaObject* media = MediaObjectCreate();
  InsertElement(media, kVideoItem, u"\\a.mp4", 0, 1000, 0, 1000, 0);
  InsertElement(media, kSoundItem, u"\\a.mp4", 0, 1000, 0, 1000, 0);
  group->SetNestedSession(media);
  int failures = 0;
  for (int n = 1; n < 200; ++n) {
    platform::test::FailNthAllocation(n);
    ClipItem* copy = group->Clone();
    platform::test::FailNthAllocation(0);
    if (copy) {
      // Whole: every part the original has (leaks show under LeakSanitizer).
      EXPECT_NE(copy->attached, nullptr);
      EXPECT_EQ(copy->GetEffectCount(), 1u);
      EXPECT_EQ(copy->GetTextCount(), 1u);
      EXPECT_EQ(ElementCount(AsGroupItem(copy)->media, kSoundItem), 1u);
      DestroyItem(copy);
      break;
    }
    ++failures;
  }
  EXPECT_GT(failures, 8);  // every allocation on the way failed once
}

TEST(ClipItemConfiguration, BoundsAndCodes) {
  Owned video(CreateElement(kVideoItem));
  uint8_t big[300];
  for (int i = 0; i < 300; ++i) big[i] = uint8_t(i);
  EXPECT_EQ(video->SetConfiguration(big, 300), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(video->SetConfiguration(big, 257), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(video->SetConfiguration(nullptr, 4), ER_BAD_ARG);
  EXPECT_EQ(video->SetConfiguration(big, 0), ER_BAD_ARG);
  uint8_t out[256];
  uint32_t length = sizeof out;
  EXPECT_EQ(video->GetConfiguration(out, &length), ER_NOT_FOUND);
  ASSERT_EQ(video->SetConfiguration(big, 256), 0u);
  EXPECT_EQ(video->GetConfiguration(out, &length), 0u);
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(out[255], 255);
  ASSERT_EQ(video->SetConfiguration(big + 10, 12), 0u);
  length = 4;
  EXPECT_EQ(video->GetConfiguration(out, &length), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(video->GetConfiguration(nullptr, &length), ER_BAD_ARG);
  Owned sound(CreateElement(kSoundItem));
  EXPECT_EQ(sound->SetConfiguration(big, 4), ER_UNSUPPORTED);
}

// Trimming effects to the clip's source range 2000-5000 and making them disjoint.
TEST(ClipItemEffects, TrimmedCopyFitsEffectsToTheClip) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> effects;  // start, end; tags 1, 2, ...
    std::string trimmed;
  } cases[] = {
      {{{1000, 3000}}, "2000-4000:1"},  // starts before: moved, keeps its duration
      {{{4000, 6000}}, "4000-5000:1"},  // ends after: cut
      {{{0, 2000}, {5000, 6000}}, ""},  // outside: removed
      {{{0, 9000}}, "2000-5000:1"},
      {{{2500, 4500}, {3000, 3500}}, "2500-3000:1 3000-3500:2 3500-4500:1"},  // split
      {{{2500, 3500}, {3000, 4000}}, "2500-3000:1 3000-4000:2"},             // cut at the end
      {{{3000, 4000}, {2500, 3500}}, "2500-3500:2 3500-4000:1"},             // cut at the start
      {{{3000, 3500}, {2500, 4000}}, "2500-4000:2"},                         // covered
      {{{4000, 4500}, {2000, 2500}, {3000, 3100}}, "2000-2500:2 3000-3100:3 4000-4500:1"},
      {{{2000, 2000}}, ""},  // no length
  };
  for (const Case& c : cases) {
    Owned item(Make(kVideoItem, 2000, 5000, 0, 3000));
    uint8_t tag = 1;
    for (auto [start, end] : c.effects) {
      EffectDescription d = Effect(start, end - start, tag++);
      ASSERT_EQ(item->AddEffect(&d, nullptr), 0u);
    }
    const std::string before = Effects(item.item);
    ClipItem* trimmed = item->GetTrimmedCopy();
    ASSERT_NE(trimmed, nullptr);
    EXPECT_EQ(Effects(trimmed), c.trimmed) << before;
    EXPECT_EQ(Effects(item.item), before);  // the item keeps its own
  }
}

TEST(ClipItemEffects, TrimmedCopyIsKeptUntilTheItemChanges) {
  Owned item(Make(kVideoItem, 0, 1000, 0, 1000));
  EffectDescription d = Effect(500, 1000);
  item->AddEffect(&d, nullptr);
  ClipItem* first = item->GetTrimmedCopy();
  EXPECT_EQ(item->GetTrimmedCopy(), first);
  EXPECT_EQ(Effects(first), "500-1000:1");
  item->SetSourceRange(0, 700);
  ClipItem* second = item->GetTrimmedCopy();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Effects(second), "500-700:1");
  // Out of memory while trimming: no copy, the item unchanged.
  d = Effect(600, 50, 2);
  item->AddEffect(&d, nullptr);
  for (int n = 1; n < 40; ++n) {
    platform::test::FailNthAllocation(n);
    ClipItem* copy = item->GetTrimmedCopy();
    platform::test::FailNthAllocation(0);
    if (copy) {
      EXPECT_EQ(Effects(copy), "500-600:1 600-650:2 650-700:1");
      break;
    }
    EXPECT_EQ(item->GetEffectCount(), 2u);
  }
}

TEST(ClipItemEffects, ListOperationsAndFindingByOutputTime) {
  Owned item(Make(kVideoItem, 1000, 5000, 10000, 12000, 129));  // twice as fast
  EXPECT_EQ(item->GetEffectCount(), 0u);
  EffectEntry* entry = nullptr;
  EXPECT_EQ(item->GetEffect(0, &entry), ER_BAD_ARG);
  EXPECT_EQ(item->RemoveEffect(0), ER_BAD_ARG);
  int32_t index = -5;
  EffectDescription a = Effect(1000, 2000, 1), b = Effect(2000, 500, 2);
  ASSERT_EQ(item->AddEffect(&a, &index), 0u);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(item->AddEffect(&b, &index), 0u);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(item->GetEffect(2, &entry), ER_BAD_ARG);
  EXPECT_EQ(item->GetEffect(-1, &entry), ER_BAD_ARG);

  uint32_t start = 0, end = 0;
  ASSERT_EQ(item->FindEffectAt(10600, &index, &start, &end), 0u);  // source 2200: the last
  EXPECT_EQ(index, 1);
  EXPECT_EQ(start, 10500u);
  EXPECT_EQ(end, 10750u);
  ASSERT_EQ(item->FindEffectAt(10100, &index, &start, &end), 0u);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(end, 11000u);
  EXPECT_EQ(item->FindEffectAt(11500, &index, &start, &end), ER_NOT_FOUND);  // source 4000
  EXPECT_EQ(index, -1);
  EXPECT_EQ(item->FindEffectAt(9999, &index, nullptr, nullptr), ER_NOT_FOUND);
  EXPECT_EQ(item->FindEffectAt(12000, &index, nullptr, nullptr), ER_NOT_FOUND);

  EffectDescription c = Effect(4000, 100, 3);
  ASSERT_EQ(item->SetEffect(0, &c), 0u);
  EXPECT_EQ(Effects(item.item), "4000-4100:3 2000-2500:2");
  c.dataLength = kEffectBufferBytes + 1;
  EXPECT_EQ(item->SetEffect(0, &c), ER_BUFFER_TOO_SMALL);
  c.data = nullptr;
  EXPECT_EQ(item->AddEffect(&c, nullptr), ER_BAD_ARG);
  EXPECT_EQ(item->AddEffect(nullptr, nullptr), ER_BAD_ARG);
  ASSERT_EQ(item->RemoveEffect(0), 0u);
  EXPECT_EQ(Effects(item.item), "2000-2500:2");
}

TEST(ClipItemTexts, BoundsAndMissingEntries) {
  Owned item(CreateElement(kVideoItem));
  std::u16string longest(255, u'a'), tooLong(256, u'b');
  TextDescription ok{longest.c_str(), 1, 2, 3, 4}, bad{tooLong.c_str(), 0, 0, 0, 0};
  int32_t index = -1;
  EXPECT_EQ(item->AddText(nullptr, &index), ER_BAD_ARG);
  EXPECT_EQ(item->AddText(&bad, &index), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(item->GetTextCount(), 0u);
  ASSERT_EQ(item->AddText(&ok, &index), 0u);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(std::u16string(item->GetText(0)->text), longest);
  EXPECT_EQ(item->GetText(0)->value, 4u);
  EXPECT_EQ(item->SetText(0, &bad), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(item->GetText(0)->text), longest);
  EXPECT_EQ(item->GetText(1), nullptr);
  EXPECT_EQ(item->SetText(1, &ok), ER_NOT_FOUND);
  EXPECT_EQ(item->RemoveText(1), ER_NOT_FOUND);
  TextDescription shorter{u"hi", 5, 6, 7, 8};
  ASSERT_EQ(item->SetText(0, &shorter), 0u);
  EXPECT_EQ(std::u16string(item->GetText(0)->text), u"hi");
  EXPECT_EQ(item->GetText(0)->start, 5u);
  ASSERT_EQ(item->RemoveText(0), 0u);
  EXPECT_EQ(item->GetTextCount(), 0u);
}

TEST(ClipItemTexts, SetTextsIsAllOrNothing) {
  Owned source(CreateElement(kVideoItem));
  for (const char16_t* t : {u"one", u"two", u"three"}) {
    TextDescription d{t, 0, 0, 0, 0};
    source->AddText(&d, nullptr);
  }
  Owned target(CreateElement(kVideoItem));
  TextDescription mine{u"mine", 0, 0, 0, 0};
  target->AddText(&mine, nullptr);
  for (int n = 1; n < 20; ++n) {
    platform::test::FailNthAllocation(n);
    const MRESULT result = target->SetTexts(source->texts);
    platform::test::FailNthAllocation(0);
    if (!result) break;
    EXPECT_EQ(result, ER_NO_MEMORY);
    ASSERT_EQ(target->GetTextCount(), 1u);
    EXPECT_EQ(std::u16string(target->GetText(0)->text), u"mine");
  }
  ASSERT_EQ(target->GetTextCount(), 3u);
  EXPECT_EQ(std::u16string(target->GetText(2)->text), u"three");
}

TEST(ClipItemPicture, HoldsCopiesAndScalesItsPicture) {
  Owned item(CreateElement(kPictureItem));
  uint8_t pixels[2 * 2 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 2 at 16 bits, pitch 4
  ClipPictureRecord record{2, 2, 4, 5, sizeof pixels, pixels};
  uint32_t head[5];
  PictureBuffer buffer{};
  EXPECT_EQ(item->GetPictureInfo(head), ER_NOT_FOUND);
  EXPECT_EQ(item->GetPicture(nullptr, &buffer), ER_NOT_FOUND);
  EXPECT_EQ(item->SetPicture(1, nullptr), ER_BAD_ARG);
  EXPECT_EQ(item->SetPicture(2, &record), ER_BAD_ARG);
  ASSERT_EQ(item->SetPicture(1, &record), 0u);
  ASSERT_EQ(item->GetPictureInfo(head), 0u);
  EXPECT_EQ(head[4], 8u);

  uint32_t kind = 9;
  EXPECT_EQ(item->GetPicture(&kind, &buffer), 0u);  // no buffer: the size needed
  EXPECT_EQ(buffer.capacity, 8u);
  uint8_t small[4], out[8];
  buffer = {small, sizeof small, 0, 0, 0, 0};
  EXPECT_EQ(item->GetPicture(&kind, &buffer), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer.capacity, 8u);
  buffer = {out, sizeof out, 0, 0, 0, 0};
  ASSERT_EQ(item->GetPicture(&kind, &buffer), 0u);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(buffer.format, 5u);
  EXPECT_EQ(out[7], 8);

  uint8_t scaled[4 * 2 * 4];  // 4 x 4 at 16 bits
  ASSERT_EQ(item->ScalePicture(scaled, sizeof scaled, 4, 4), 0u);
  const uint8_t expected[] = {1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 1, 2, 3, 4, 3, 4,
                              5, 6, 5, 6, 7, 8, 7, 8, 5, 6, 5, 6, 7, 8, 7, 8};
  EXPECT_EQ(std::vector<uint8_t>(scaled, scaled + 32), std::vector<uint8_t>(expected, expected + 32));
  EXPECT_EQ(item->ScalePicture(scaled, sizeof scaled - 1, 4, 4), ER_BUFFER_TOO_SMALL);
  ClipPictureRecord lying{2, 200, 4, 5, sizeof pixels, pixels};  // claims more rows than it holds
  item->SetPicture(1, &lying);
  EXPECT_EQ(item->ScalePicture(scaled, sizeof scaled, 4, 4), ER_BAD_ARG);
  ASSERT_EQ(item->SetPicture(0, nullptr), 0u);
  EXPECT_EQ(item->ScalePicture(scaled, sizeof scaled, 4, 4), ER_NOT_FOUND);
  Owned video(CreateElement(kVideoItem));
  EXPECT_EQ(video->SetPicture(1, &record), ER_UNSUPPORTED);
}

}  // namespace
