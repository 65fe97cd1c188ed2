// The render chain's text track: the storyboard's text items, read through the text-track
// source, written as timed-text samples through the muxer's side channel, never ahead of the
// pictures.
#include <algorithm>
#include <new>

#include "containers/mp4/timed_text.h"
#include "engine/render_session.h"
#include "engine/result.h"
#include "engine/text_track_source.h"
#include "player/muxer_component.h"

// The style record handed to the writer with each sample, with room for one style run over
// the whole text and one highlight.
struct TextSampleDescriptor {
  TextStyleRecord record;
  TextStyle run;
  TextHighlight highlight;
  uint32_t width;
};

namespace {

// Characters a sample may hold: the frame buffer's text minimum of 2048 bytes.
constexpr uint32_t kTextBufferChars = 2048 / sizeof(WCHAR);

uint32_t FontKey(uint32_t font) {
  switch (font) {
    case kFontKeySerif:
    case kFontKeySans:
    case kFontKeyMonospace: return font;
    case 1: return kFontKeySerif;
    case 2: return kFontKeyMonospace;
    default: return kFontKeySans;
  }
}

void Rgba(uint32_t rgb, uint8_t alpha, uint8_t out[4]) {
  out[0] = uint8_t(rgb >> 16);
  out[1] = uint8_t(rgb >> 8);
  out[2] = uint8_t(rgb);
  out[3] = alpha;
}

// The writer's record for one sample of `length` characters in the track's box.
void FillRecord(const TextSampleStyle& style, uint32_t length, const MuxerTextInfo& layout,
                TextSampleDescriptor* d) {
  d->record = TextStyleRecord{};
  TextStyleRecord& r = d->record;
  if (style.hasBox) {
    r.box_left = style.box.left;
    r.box_top = style.box.top;
    r.box_right = style.box.right;
    r.box_bottom = style.box.bottom;
  } else {
    r.box_left = layout.left;
    r.box_top = layout.top;
    r.box_right = layout.right;
    r.box_bottom = layout.bottom;
  }
  r.horizontal_justification = 3;  // centred
  r.vertical_justification = 2;    // at the bottom
  // The track keeps one transparent background, since another one starts another sample
  // description; a sample's own background is drawn as a highlight behind its text.
  d->run = TextStyle{0, length, FontKey(style.font), style.face & 3, style.size, {}};
  Rgba(style.textColour, 0xFF, d->run.color);
  r.style_count = 1;
  r.styles = &d->run;
  const bool behind = !style.hasHighlight && (style.background >> 24);
  if ((style.hasHighlight || behind) && length) {
    d->highlight = TextHighlight{0, length, {}};
    Rgba(behind ? style.background & 0xFFFFFF : style.highlight, 0xFF, d->highlight.color);
    r.highlight_count = 1;
    r.highlights = &d->highlight;
  }
}

}  // namespace

void RenderSession::ReleaseText() {
  if (textSource_ && ownTextSource_) textSource_->ops->destroy(textSource_, 1);
  textSource_ = nullptr;
  ownTextSource_ = false;
  MMemFree(nullptr, textSample_);
  textSample_ = nullptr;
  textWriter_ = nullptr;  // the muxer's
  textDone_ = true;
}

MRESULT RenderSession::PrepareText(MuxerSideChannel* side) {
  textDone_ = true;
  textPos_ = 0;
  textSamples_ = 0;
  if (!textSource_) return 0;
  if (textWriterGiven_) side = givenTextWriter_;
  try {
    textBuffer_.assign(kTextBufferChars, 0);
  } catch (const std::bad_alloc&) {
    ReleaseText();
    return ER_NO_MEMORY;
  }
  // A track of items that give no sample (clips without subtitles of their own) is left out.
  uint32_t length = 0, time = 0, duration = 0, start = 0;
  bool any = false;
  while (!any && !textSource_->ops->ReadTextSample(textSource_, textBuffer_.data(), kTextBufferChars,
                                                   &length, &time, &duration, nullptr))
    any = length && duration;
  if (!any || !side || textSource_->ops->SeekText(textSource_, &start)) {
    ReleaseText();
    return 0;
  }
  TextTrackInfo info{};
  if (textSource_->ops->GetTextInfo(textSource_, &info)) {
    ReleaseText();
    return 0;
  }
  const bool video = settings_.videoCodec != 0;
  const int32_t height = video ? int32_t(settings_.height) : 0;
  textWidth_ = video ? settings_.width : kTextDefaultWidth;
  int32_t textHeight = info.bottom - info.top;
  if (textHeight < 1) textHeight = int32_t(kTextLineHeight);
  textLayout_ = MuxerTextInfo{info.language, 0, 0, height, int32_t(textWidth_), height + textHeight, 0};
  textSample_ = static_cast<TextSampleDescriptor*>(MMemAlloc(nullptr, sizeof(TextSampleDescriptor)));
  if (!textSample_) {
    ReleaseText();
    return ER_NO_MEMORY;
  }
  *textSample_ = TextSampleDescriptor{};
  if (side->ops->SetTextInfo(side, &textLayout_)) {
    ReleaseText();
    return 0;
  }
  textWriter_ = side;
  textDone_ = false;
  return 0;
}

MRESULT RenderSession::TextStep() {
  const uint32_t limit = videoDone_ ? settings_.durationMs : videoTime_;
  while (!textDone_ && textPos_ < limit) {
    TextSampleStyle style{};
    // The track keeps the box of its layout: a box of the sample's own would start another
    // sample description, which many readers do not follow.
    style.wantHighlight = 1;
    uint32_t length = 0, time = 0, duration = 0;
    if (textSource_->ops->ReadTextSample(textSource_, textBuffer_.data(), uint32_t(textBuffer_.size()),
                                         &length, &time, &duration, &style)) {
      textDone_ = true;
      // An empty sample to the movie's end closes the last subtitle: readers otherwise keep
      // it on screen to the end.
      if (textSamples_ && textPos_ < settings_.durationMs) {
        static const WCHAR kNone[1] = {0};
        const MuxerTextSample end{kNone, 1, textPos_, settings_.durationMs - textPos_,
                                  &textSample_->record};
        textSample_->run.end_char = 0;
        textSample_->record.highlight_count = 0;
        textWriter_->ops->WriteTextSample(textWriter_, &end);
        textPos_ = settings_.durationMs;
      }
      break;
    }
    if (!length || !duration) continue;
    textSample_->width = textWidth_;
    if (time < textPos_) {
      // A sample that overlaps the one before keeps only what follows it; one that ends
      // before the position would move it back and is passed over.
      if (uint64_t(time) + duration <= textPos_) continue;
      duration -= textPos_ - time;
      time = textPos_;
    }
    // A gap before the sample gets an empty one, so that the track runs without breaks from
    // 0 and readers need no edit list to place the subtitles.
    if (time > textPos_) {
      static const WCHAR kNone[1] = {0};
      TextSampleStyle plain = style;  // the track's defaults come from it: no face, no highlight
      plain.face = plain.hasHighlight = 0;
      FillRecord(plain, 0, textLayout_, textSample_);
      const MuxerTextSample gap{kNone, 1, textPos_, time - textPos_, &textSample_->record};
      if (textWriter_->ops->WriteTextSample(textWriter_, &gap)) {
        textDone_ = true;
        break;
      }
    }
    textPos_ = time + duration;
    FillRecord(style, length, textLayout_, textSample_);
    const MuxerTextSample sample{textBuffer_.data(), int32_t(length), time, duration,
                                 &textSample_->record};
    if (textWriter_->ops->WriteTextSample(textWriter_, &sample)) {
      textDone_ = true;
      break;
    }
    if (observer().text) observer().text(observer().context, uint32_t(textSamples_), time, duration);
    ++textSamples_;
  }
  if (textPos_ >= settings_.durationMs) textDone_ = true;
  return 0;
}
