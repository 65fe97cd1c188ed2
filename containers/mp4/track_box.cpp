#include "containers/mp4/track_box.h"

#include <cstring>
#include <new>

namespace {
constexpr uint32_t kMaxTextBytes = 2048;
}

// ---- mdia ----

int CMediaBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  CBox* header = new (std::nothrow) CMediaHeaderBox(Stream());
  CBox* handler_box = new (std::nothrow) CHandlerBox(Stream());
  CBox* info = new (std::nothrow) CMediaInfoBox(Stream());
  if (!header || !handler_box || !info) {
    delete header;
    delete handler_box;
    delete info;
    return kMp4NoMemory;
  }
  AddChild(info);
  AddChild(handler_box);
  AddChild(header);
  handler_box->Setup(handler, coding, output);
  if (int r = info->Setup(handler, coding, output)) return r;
  return FindTables();
}

int CMediaBox::FindTables() {
  mdhd = static_cast<CMediaHeaderBox*>(FindChild(nullptr, FourCC("mdhd")));
  hdlr = static_cast<CHandlerBox*>(FindChild(nullptr, FourCC("hdlr")));
  minf = static_cast<CMediaInfoBox*>(FindChild(nullptr, FourCC("minf")));
  stbl = minf ? static_cast<CSampleTableBox*>(minf->FindChild(nullptr, FourCC("stbl"))) : nullptr;
  if (!mdhd || !hdlr || !stbl) return kMp4MissingBox;
  stsd = static_cast<CSampleDescriptionBox*>(stbl->FindChild(nullptr, FourCC("stsd")));
  stsc = static_cast<CSampleToChunkBox*>(stbl->FindChild(nullptr, FourCC("stsc")));
  stsz = static_cast<CSampleSizeBox*>(stbl->FindChild(nullptr, FourCC("stsz")));
  stco = static_cast<CChunkOffsetBox*>(stbl->FindChild(nullptr, FourCC("stco")));
  stts = static_cast<CTimeToSampleBox*>(stbl->FindChild(nullptr, FourCC("stts")));
  stss = static_cast<CSyncSampleBox*>(stbl->FindChild(nullptr, FourCC("stss")));
  if (!stsd || !stsc || !stsz || !stco || !stts) return kMp4MissingBox;
  return kMp4Ok;
}

int CMediaBox::Read(uint32_t size, CBoxStream* source) {
  if (int r = CContainerBox::Read(size, source)) return r;
  return FindTables();
}

// ---- trak: building ----

CTrackBox::CTrackBox(CBoxStream* stream) : CContainerBox(FourCC("trak"), stream) {}

int CTrackBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  output_ = output;
  handler_ = handler;
  tkhd_ = new (std::nothrow) CTrackHeaderBox(Stream());
  mdia_ = new (std::nothrow) CMediaBox(Stream());
  if (!tkhd_ || !mdia_) {
    delete tkhd_;
    delete mdia_;
    tkhd_ = nullptr;
    mdia_ = nullptr;
    return kMp4NoMemory;
  }
  AddChild(mdia_);
  AddChild(tkhd_);
  return mdia_->Setup(handler, coding, output);
}

int CTrackBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  if (final && sample_count_ == 0) {
    *out_size = 0;  // an empty track is left out of the file
    return kMp4Ok;
  }
  return CContainerBox::GetSize(out_size, output, final);
}

void CTrackBox::SetSampleInfo(const VideoSampleInfo& info) {
  if (!mdia_ || !mdia_->stsd) return;
  video_ = info;
  has_video_info_ = true;
  tkhd_->track_id = 1;
  tkhd_->width = info.width;
  tkhd_->height = info.height;
  mdia_->stsd->SetVisualFields(uint16_t(info.width), uint16_t(info.height));
  mdia_->mdhd->timescale = 1000;
  mdia_->stsc->Add(1, 1, 1);
}

void CTrackBox::SetSampleInfo(const SoundSampleInfo& info) {
  if (!mdia_ || !mdia_->stsd) return;
  sound_ = info;
  has_sound_info_ = true;
  tkhd_->track_id = 2;
  tkhd_->width = tkhd_->height = 0;
  tkhd_->volume_word = 0x01000000;
  mdia_->mdhd->timescale = info.sampling_rate;
  mdia_->stsd->SetAudioFields(info.sampling_rate, uint16_t(info.bits_per_sample),
                              uint16_t(info.channels));
  if (CAMRSpecificBox* damr = mdia_->stsd->Damr())
    damr->period_and_frames = uint16_t((damr->period_and_frames & 0xFF00) |
                                       (info.frames_per_sample & 0xFF));
  mdia_->stsc->Add(1, 1, 1);
}

void CTrackBox::SetSampleInfo(const TextSampleInfo& info) {
  if (!mdia_ || !mdia_->stsd) return;
  text_ = info;
  has_text_info_ = true;
  tkhd_->track_id = 3;
  tkhd_->width = info.width;
  tkhd_->height = info.height;
  tkhd_->x = info.left;
  tkhd_->y = info.top;
  tkhd_->layer = 0xFFFF;  // in front of the video
  mdia_->mdhd->timescale = 1000;
  mdia_->mdhd->language = info.language;
}

void CTrackBox::SetTableBuffers(uint8_t* buffer, uint32_t offset) {
  uint8_t* slice = buffer + offset;
  mdia_->stts->SetBuffers(slice, buffer);
  mdia_->stco->SetBuffers(slice + 32768, buffer);
  mdia_->stsz->SetBuffers(slice + 49152, buffer);
  if (handler_ == FourCC("vide") && mdia_->stss) mdia_->stss->SetBuffers(slice + 65536, buffer);
}

int CTrackBox::SetTimes(uint32_t creation, uint32_t modification) {
  if (!tkhd_ || !mdia_ || !mdia_->mdhd) return kMp4MissingBox;
  tkhd_->creation = mdia_->mdhd->creation = creation;
  tkhd_->modification = mdia_->mdhd->modification = modification;
  return kMp4Ok;
}

// ---- trak: samples ----

// The first MPEG-4 visual sample carries the decoder configuration unless the caller gave it.
int CTrackBox::TakeVisualConfig(uint32_t* size, const uint8_t** data) {
  CESDBox* esds = mdia_->stsd->Esds();
  if (!esds) return kMp4MissingBox;
  if (!video_config_.empty()) {
    esds->SetDecoderConfig(video_config_.data(), uint32_t(video_config_.size()), 1);
    return kMp4Ok;
  }
  const uint8_t* bytes = *data;
  if (*size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0) {
    // A bare video object and layer header in front of the picture.
    if (*size <= 18) return kMp4Malformed;
    uint8_t stored[28] = {};
    std::memcpy(stored, bytes, *size < 28 ? *size : 28);
    esds->SetDecoderConfig(stored, 28, 0);
    *data += 18;
    *size -= 18;
    return kMp4Ok;
  }
  for (uint32_t i = 0; *size > 4 && i < *size - 4; ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB6) {
      if (i < 4) break;
      esds->SetDecoderConfig(bytes, i, 1);
      *data += i;
      *size -= i;
      return kMp4Ok;
    }
  }
  return kMp4Malformed;
}

int CTrackBox::WriteSample(int non_sync, uint32_t* size, const uint8_t* data,
                           uint32_t* out_offset) {
  if (!size || !data || !out_offset || *size == 0) return kMp4BadArgument;
  if (!mdia_ || !media_data_) return kMp4MissingBox;
  if (sample_count_ == 0 && mdia_->stsd->Coding() == FourCC("mp4v")) {
    if (int r = TakeVisualConfig(size, &data)) return r;
  }
  if (non_sync == 0 && handler_ == FourCC("vide") && mdia_->stss) {
    if (int r = mdia_->stss->Add(sample_count_ + 1)) return r;
  }
  return media_data_->AppendSample(data, *size, out_offset);
}

int CTrackBox::AddSizeAndOffset(uint32_t size, uint32_t offset) {
  if (size < 1 || offset < 1) return kMp4BadArgument;
  if (int r = mdia_->stsz->Add(size)) return r;
  if (int r = mdia_->stco->Add(offset)) return r;
  ++sample_count_;
  return kMp4Ok;
}

int CTrackBox::AddVideoTime(uint32_t time_ms, int final) {
  if (previous_video_time_ == 0xFFFFFFFF) {
    previous_video_time_ = time_ms;
    if (!final) return kMp4Ok;
  }
  uint32_t previous = run_open_ ? previous_video_time_ : 0;
  uint32_t delta = time_ms > previous ? time_ms - previous : 0;
  // A track closed at its last sample's own time still gives that sample a duration.
  if (final && delta == 0) delta = 1;
  int result = kMp4Ok;
  if (!run_open_) {
    run_open_ = true;
    run_count_ = 1;
    run_delta_ = delta;
  } else if (delta == run_delta_) {
    ++run_count_;
  } else {
    result = mdia_->stts->Add(run_count_, run_delta_);
    run_count_ = 1;
    run_delta_ = delta;
  }
  if (result == kMp4Ok && final) {
    result = mdia_->stts->Add(run_count_, run_delta_);
    run_open_ = false;
  }
  previous_video_time_ = time_ms;
  return result;
}

int CTrackBox::AddTextDuration(uint32_t duration, int final) {
  if (final) {
    if (!run_open_) return kMp4Ok;
    run_open_ = false;
    return mdia_->stts->Add(run_count_, run_delta_);
  }
  if (duration == 0) return kMp4BadArgument;
  if (run_open_ && duration == run_delta_) {
    ++run_count_;
    return kMp4Ok;
  }
  int result = run_open_ ? mdia_->stts->Add(run_count_, run_delta_) : kMp4Ok;
  run_open_ = true;
  run_count_ = 1;
  run_delta_ = duration;
  return result;
}

CEditListBox* CTrackBox::EditList() {
  if (!edts_) {
    edts_ = new (std::nothrow) CEditBox(Stream());
    if (!edts_) return nullptr;
    if (edts_->Setup(handler_, 0, output_)) {
      delete edts_;
      edts_ = nullptr;
      return nullptr;
    }
    AddChild(edts_);
  }
  return static_cast<CEditListBox*>(edts_->FindChild(nullptr, FourCC("elst")));
}

int CTrackBox::AddTextEdit(uint32_t gap_start, uint32_t gap_end, int final) {
  if (final && !edts_) return kMp4Ok;
  CEditListBox* list = EditList();
  if (!list) return edts_ ? kMp4MissingBox : kMp4ChildNotCreated;
  return list->AddEdit(gap_start, gap_end, final);
}

void CTrackBox::ScaleTextEdits(uint32_t movie_timescale) {
  if (edts_ && movie_timescale != 1000)
    if (CEditListBox* list = EditList()) list->ScaleMovieTimes(movie_timescale, 1000);
}

void CTrackBox::SetStartUp(uint32_t priming, uint32_t length, uint32_t frame_samples) {
  priming_ = priming;
  shown_length_ = length;
  frame_samples_ = frame_samples;
}

int CTrackBox::AddStartUpEdit(uint32_t movie_timescale) {
  if (!shown_length_ || !tkhd_ || !sound_.sampling_rate) return kMp4Ok;
  const uint64_t rate = sound_.sampling_rate;
  const uint64_t duration = (uint64_t(shown_length_) * movie_timescale + rate / 2) / rate;
  if (duration == 0 || duration > 0xFFFFFFFFu) return kMp4Ok;  // not expressible: no edit
  CEditListBox* list = EditList();
  if (!list) return edts_ ? kMp4MissingBox : kMp4ChildNotCreated;
  tkhd_->duration = duration;
  return list->AddShown(uint32_t(duration), int32_t(priming_));
}

// ---- timed text ----

namespace {

bool SameDisplaySettings(const TextEntry& e, const TextStyleRecord& r) {
  return e.scroll_in == r.scroll_in && e.scroll_out == r.scroll_out &&
         e.scroll_direction == r.scroll_direction &&
         e.horizontal_justification == r.horizontal_justification &&
         e.vertical_justification == r.vertical_justification &&
         e.vertical_text == r.vertical_text &&
         std::memcmp(e.background, r.background, 4) == 0 &&
         e.fill_text_region == r.fill_text_region;
}

struct ByteWriter {
  std::vector<uint8_t> bytes;
  void u8(uint32_t v) { bytes.push_back(uint8_t(v)); }
  void u16(uint32_t v) { bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)}); }
  void u32(uint32_t v) {
    bytes.insert(bytes.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  void raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void box(uint32_t size, const char (&type)[5]) {
    u32(size);
    u32(FourCC(type));
  }
};

// The text as UTF-8 within the sample's limit, cut at a character when it is longer.
std::vector<uint8_t> TextBytes(const char16_t* text) {
  size_t length = 0;
  while (text[length]) ++length;
  std::vector<char16_t> part(text, text + length + 1);
  std::vector<uint8_t> out(kMaxTextBytes + 1);
  while (true) {
    int n = WideToUtf8(part.data(), out.data(), int(out.size()));
    if (n > 0 || length == 0) {
      out.resize(size_t(n));
      return out;
    }
    // Too long: drop characters from the end until it fits.
    part[--length] = 0;
  }
}

}  // namespace

int CTrackBox::WriteTextSample(uint32_t* out_size, const char16_t* text, uint32_t* out_offset,
                               const TextStyleRecord& style) {
  if (!out_size || !text || !out_offset) return kMp4BadArgument;
  if (!mdia_ || !mdia_->stsd || !media_data_) return kMp4MissingBox;
  CSampleDescriptionBox* stsd = mdia_->stsd;
  std::vector<TextEntry>& entries = stsd->TextEntries();

  if (entries.empty() || !SameDisplaySettings(entries.back(), style)) {
    TextEntry e;
    e.scroll_in = style.scroll_in;
    e.scroll_out = style.scroll_out;
    e.scroll_direction = style.scroll_direction;
    e.horizontal_justification = style.horizontal_justification;
    e.vertical_justification = style.vertical_justification;
    e.vertical_text = style.vertical_text;
    std::memcpy(e.background, style.background, 4);
    e.fill_text_region = style.fill_text_region;
    e.box_left = int16_t(style.box_left);
    e.box_top = int16_t(style.box_top);
    e.box_right = int16_t(style.box_right);
    e.box_bottom = int16_t(style.box_bottom);
    uint32_t default_key = kFontKeySerif;
    if (style.style_count > 0 && style.styles) {
      default_key = style.styles[0].font_key;
      e.default_face = style.styles[0].face_style;
      e.default_size = style.styles[0].font_size;
      std::memcpy(e.default_color, style.styles[0].color, 4);
    } else {
      e.default_face = 0;
      e.default_size = 14;
      const uint8_t black[4] = {0, 0, 0, 0xFF};
      std::memcpy(e.default_color, black, 4);
    }
    entries.push_back(std::move(e));
    uint32_t index = uint32_t(entries.size() - 1);
    stsd->AddFont(kFontKeySerif, index);
    entries.back().default_font = stsd->AddFont(default_key, index);
    if (int r = mdia_->stsc->Add(sample_count_ + 1, 1, uint32_t(entries.size()))) return r;
  }
  uint32_t index = uint32_t(entries.size() - 1);
  const TextEntry& entry = entries.back();

  // Styles are copied, so the caller's records stay as given.
  std::vector<TextStyle> styles;
  if (style.styles) styles.assign(style.styles, style.styles + style.style_count);
  uint32_t kept = 0;
  for (TextStyle& s : styles) {
    s.font_key = stsd->AddFont(s.font_key, index);
    bool is_default = s.font_key == entry.default_font && s.face_style == entry.default_face &&
                      s.font_size == entry.default_size &&
                      std::memcmp(s.color, entry.default_color, 4) == 0;
    if (is_default) s.end_char = s.start_char;  // made empty
    if (s.start_char != s.end_char) ++kept;
  }
  TextStyleRecord record = style;
  if (int16_t(record.box_left) == entry.box_left && int16_t(record.box_top) == entry.box_top &&
      int16_t(record.box_right) == entry.box_right &&
      int16_t(record.box_bottom) == entry.box_bottom)
    record.box_left = record.box_top = record.box_right = record.box_bottom = 0;
  return WriteTextSampleData(text, record, styles, kept, out_size, out_offset);
}

int CTrackBox::WriteTextSampleData(const char16_t* text, const TextStyleRecord& r,
                                   const std::vector<TextStyle>& styles, uint32_t kept_styles,
                                   uint32_t* out_size, uint32_t* out_offset) {
  ByteWriter w;
  std::vector<uint8_t> utf8 = TextBytes(text);
  w.u16(uint32_t(utf8.size()));
  w.raw(utf8.data(), utf8.size());
  if (kept_styles > 0) {
    w.box(10 + 12 * kept_styles, "styl");
    w.u16(kept_styles);
    for (const TextStyle& s : styles) {
      if (s.start_char == s.end_char) continue;
      w.u16(s.start_char);
      w.u16(s.end_char);
      w.u16(s.font_key);
      w.u16((s.face_style & 0xFF) << 8 | (s.font_size & 0xFF));
      w.raw(s.color, 4);
    }
  }
  for (uint32_t i = 0; r.highlights && i < r.highlight_count; ++i) {
    const TextHighlight& h = r.highlights[i];
    w.box(12, "hlit");
    w.u16(h.start);
    w.u16(h.end);
    if (h.color[3]) {
      w.box(12, "hclr");
      w.raw(h.color, 4);
    }
  }
  if (r.karaoke && r.karaoke_count > 0) {
    w.box(14 + 8 * r.karaoke_count, "krok");
    w.u32(r.karaoke_start);
    w.u16(r.karaoke_count);
    for (uint32_t i = 0; i < r.karaoke_count; ++i) {
      w.u32(r.karaoke[i].end_time);
      w.u16(r.karaoke[i].start_char);
      w.u16(r.karaoke[i].end_char);
    }
    if (r.karaoke_color[3]) {
      w.box(12, "hclr");
      w.raw(r.karaoke_color, 4);
    }
  }
  if ((r.scroll_in || r.scroll_out) && r.scroll_delay) {
    w.box(12, "dlay");
    w.u32(r.scroll_delay);
  }
  for (uint32_t i = 0; r.links && i < r.link_count; ++i) {
    const TextLink& l = r.links[i];
    // Lengths travel in one byte and the texts in 260-byte fields.
    uint32_t url = l.url_length < 255 ? l.url_length : 255;
    uint32_t alt = l.alt_length < 255 ? l.alt_length : 255;
    w.box(14 + url + alt, "href");
    w.u16(l.start_char);
    w.u16(l.end_char);
    w.u8(url);
    w.raw(l.url, url);
    w.u8(alt);
    w.raw(l.alt_text, alt);
  }
  for (uint32_t i = 0; r.blinks && i < r.blink_count; ++i) {
    w.box(12, "blnk");
    w.u16(r.blinks[i].start & 0xFFFF);
    w.u16(r.blinks[i].end & 0xFFFF);
  }
  if (r.box_right > r.box_left && r.box_bottom > r.box_top) {
    w.box(16, "tbox");
    w.u16(uint16_t(r.box_top));
    w.u16(uint16_t(r.box_left));
    w.u16(uint16_t(r.box_bottom));
    w.u16(uint16_t(r.box_right));
  }
  if (r.text_wrap) {
    w.box(9, "twrp");
    w.u8(1);
  }
  if (int result = media_data_->AppendSample(w.bytes.data(), uint32_t(w.bytes.size()), out_offset))
    return result;
  *out_size = uint32_t(w.bytes.size());
  return kMp4Ok;
}

// ---- closing ----

void CTrackBox::SetEndTime(uint32_t ms) {
  if (handler_ == FourCC("vide")) video_end_ = ms;
  if (handler_ == FourCC("soun")) sound_end_ = ms;
  if (handler_ == FourCC("text")) text_end_ = ms;
}

int CTrackBox::SetDurations() {
  if (!mdia_ || !mdia_->mdhd || !tkhd_) return kMp4MissingBox;
  if (handler_ == FourCC("soun")) {
    if (!has_sound_info_) return kMp4MissingBox;
    if (shown_length_ && sample_count_) {
      // Whole frames stored; the start-up and the padding at the end fall outside the edit.
      const uint64_t media = uint64_t(sample_count_) * frame_samples_;
      if (media <= priming_ || media > 0xFFFFFFFFu) {
        shown_length_ = 0;  // nothing left to show, or too long to say: times as given
      } else {
        if (shown_length_ > media - priming_) shown_length_ = uint32_t(media - priming_);
        mdia_->mdhd->duration = media;
        tkhd_->duration = shown_length_;
        return mdia_->stts->Add(sample_count_, frame_samples_);
      }
    }
    uint32_t duration = uint32_t(double(sound_.sampling_rate) * sound_end_ * 0.001);
    tkhd_->duration = mdia_->mdhd->duration = duration;
    if (sample_count_ == 0) return kMp4Ok;
    uint32_t delta = uint32_t(double(duration) / sample_count_ + 0.5);
    return mdia_->stts->Add(sample_count_, delta ? delta : 1);
  }
  if (handler_ == FourCC("text")) {
    uint32_t duration = uint32_t(1000.0 * text_end_ * 0.001);
    tkhd_->duration = mdia_->mdhd->duration = duration;
    return AddTextDuration(0, 1);
  }
  uint32_t duration = uint32_t(1000.0 * video_end_ * 0.001);
  tkhd_->duration = mdia_->mdhd->duration = duration;
  if (sample_count_ == 0) return kMp4Ok;
  return AddVideoTime(duration, 1);
}

bool CTrackBox::HasSpilled() const {
  if (!mdia_) return false;
  if (mdia_->stts->HasSpilled() || mdia_->stco->HasSpilled()) return true;
  if (handler_ == FourCC("vide") && mdia_->stss && mdia_->stss->HasSpilled()) return true;
  return mdia_->stsz->HasSpilled() && !mdia_->stsz->AllEqual();
}

int CTrackBox::FlushTables(MStream* output) {
  if (!mdia_) return kMp4MissingBox;
  CSpillingTable* tables[4] = {mdia_->stts, mdia_->stco, mdia_->stsz,
                               handler_ == FourCC("vide") ? mdia_->stss : nullptr};
  for (CSpillingTable* table : tables) {
    if (!table || table->EntryCount() == 0) continue;
    if (int r = table->FlushRest()) return r;
  }
  return kMp4Ok;
}

// ---- trak: reading ----

int CTrackBox::Read(uint32_t size, CBoxStream* source) {
  if (int r = CContainerBox::Read(size, source)) return r;
  tkhd_ = static_cast<CTrackHeaderBox*>(FindChild(nullptr, FourCC("tkhd")));
  mdia_ = static_cast<CMediaBox*>(FindChild(nullptr, FourCC("mdia")));
  edts_ = static_cast<CEditBox*>(FindChild(nullptr, FourCC("edts")));
  if (!tkhd_ || !mdia_) return kMp4MissingBox;
  handler_ = mdia_->hdlr->HandlerType();
  sample_count_ = mdia_->stsz->EntryCount();
  if (handler_ == FourCC("vide") && mdia_->stss) {
    if (int r = decode_index_.Build(mdia_->stts->ReadRuns(), mdia_->stss->ReadNumbers(),
                                    sample_count_, ReadOption() != 0))
      return r;
  }
  return kMp4Ok;
}
