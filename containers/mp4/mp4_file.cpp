/*
 * Turns encoded samples into one MP4-family file. Opening writes the file type box and starts the
 * media data box, while the setters only store descriptions. The first sample call builds the
 * tracks from those descriptions, so they must be set before it. From then on the bytes of a
 * stored sample go to the output, and its size, offset and time go into its track's tables.
 * Closing settles the durations, writes the movie box behind the media data and goes back to fill
 * in the media data size.
 */
#include "containers/mp4/mp4_file.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The file type box fills bytes 0 to 23, so the media data box starts at 24, where Close patches
// its size.
constexpr uint32_t kFileTypeSize = 24;
constexpr uint16_t kLanguageEnglish = 0x15C7;
constexpr char kCopyrightNotice[] = "Made with clipsmith";

// Bits of a speech frame by frame type (0 to 9); other types carry no speech bits.
constexpr uint16_t kAmrNbBits[10] = {95, 103, 118, 134, 148, 159, 204, 244, 35, 0};
constexpr uint16_t kAmrWbBits[10] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 35};

constexpr char kAmrWbMagic[] = "#!AMR-WB\n";

}  // namespace

// The tracks and the movie header are not deleted here, because BuildMovie hung them under movie_
// with AddChild. The output stream is not closed either: Open's fail path and Close do that before
// deleting the object.
CMp4File::~CMp4File() {
  delete box_stream_;
  delete movie_;
  delete file_type_;
  delete media_data_;
  std::free(table_buffer_);
}

int CMp4File::Open(const char16_t* file_name, CMp4File** out_handle) {
  return Open(file_name, 0, out_handle);
}

// Once the arguments pass, the handle stays null until every step has succeeded. The order of the
// writes is fixed: the file type box goes out first, because Close expects the media data box
// right behind it.
int CMp4File::Open(const char16_t* file_name, uint32_t major_brand, CMp4File** out_handle) {
  if (!file_name || !out_handle) return kMp4BadArgument;
  *out_handle = nullptr;
  CMp4File* file = new (std::nothrow) CMp4File;
  if (!file) return kMp4NoMemory;
  // Closes the output first, since the destructor leaves it open. It works at any stage because
  // members not yet created are still null.
  auto fail = [file](int code) {
    if (file->output_) MStreamClose(file->output_);
    delete file;
    return code;
  };
  file->output_ = MStreamOpen(file_name, 5);
  if (!file->output_) return fail(kMp4NoTrack);
  file->box_stream_ = new (std::nothrow) CBoxStream;
  if (!file->box_stream_) return fail(kMp4NoMemory);
  if (int r = file->box_stream_->AttachOutput(file->output_)) return fail(r);
  CBoxStream* s = file->box_stream_;
  file->file_type_ = new (std::nothrow) CFileTypeBox(s);
  file->movie_ = new (std::nothrow) CMovieBox(s);
  file->media_data_ = new (std::nothrow) CMediaDataBox(s);
  if (!file->file_type_ || !file->movie_ || !file->media_data_) return fail(kMp4NoMemory);
  file->file_type_->SetBrand(major_brand, 1024);
  uint32_t written = 0;
  if (int r = file->file_type_->Write(&written, file->output_)) return fail(r);
  if (int r = file->media_data_->Setup(0, 0, file->output_)) return fail(r);
  // Left uncleared: every table writes its entries before it reads them, and a save touches
  // only the pages its tables fill.
  file->table_buffer_ = static_cast<uint8_t*>(std::malloc(kSharedTableBufferSize));
  if (!file->table_buffer_) return fail(kMp4NoMemory);
  *out_handle = file;
  return kMp4Ok;
}

int CMp4File::SetGeneralInfo(CMp4File* file, const Mp4GeneralInfo* info) {
  if (!file || !info) return kMp4BadArgument;
  // Replaces the whole record, has_text included, so a call after SetTextInfo takes that flag from
  // this record.
  file->general_ = *info;
  return kMp4Ok;
}

int CMp4File::SetVideoInfo(CMp4File* file, const Mp4VideoInfo* info) {
  if (!file || !info) return kMp4BadArgument;
  file->video_ = *info;
  return kMp4Ok;
}

int CMp4File::SetAudioInfo(CMp4File* file, const Mp4SoundInfo* info) {
  if (!file || !info) return kMp4BadArgument;
  file->sound_ = *info;
  return kMp4Ok;
}

int CMp4File::SetTextInfo(CMp4File* file, const Mp4TextInfo* info) {
  if (!file || !info) return kMp4BadArgument;
  file->text_ = *info;
  file->general_.has_text = 1;
  return kMp4Ok;
}

int CMp4File::SetOption(CMp4File* file, int option, const void* value) {
  if (!file || !value) return kMp4BadArgument;
  switch (option) {
    case kMp4OptionVideoConfig: {
      const auto* config = static_cast<const Mp4DecoderConfig*>(value);
      // Null bytes are accepted with length 0; the configuration is then empty and BuildMovie
      // passes none on.
      if (!config->bytes && config->length) return kMp4BadArgument;
      try {
        file->video_config_.assign(config->bytes, config->bytes + config->length);
      } catch (const std::bad_alloc&) {
        return kMp4NoMemory;
      }
      return kMp4Ok;
    }
    case kMp4OptionAmrSampleLength: {
      // Rounds down to whole 20 ms frames: 50 becomes 40, 339 becomes 320 and passes, 19 becomes 0
      // and is refused.
      uint32_t ms = *static_cast<const uint32_t*>(value) / 20 * 20;
      if (ms == 0 || ms > 320) return kMp4BadArgument;  // judged after rounding down
      file->amr_sample_ms_ = ms;
      file->amr_sample_ms_set_ = true;
      return kMp4Ok;
    }
    case kMp4OptionTimes: {
      const uint32_t* times = static_cast<const uint32_t*>(value);
      file->creation_time_ = times[0];
      file->modification_time_ = times[1];
      return kMp4Ok;
    }
    case kMp4OptionSoundEdit: {
      const Mp4SoundEdit edit = *static_cast<const Mp4SoundEdit*>(value);
      // A length of 0 would read as "to the end of the media".
      if (edit.length == 0 || edit.frame_samples == 0 || edit.frame_samples > 65536 ||
          edit.priming > 0x7FFFFFFF)
        return kMp4BadArgument;
      // Used only while closing, so this option may still arrive after the samples.
      file->sound_edit_ = edit;
      return kMp4Ok;
    }
    default:
      return kMp4UnsupportedOption;
  }
}

// ---- building the movie ----

int CMp4File::BuildTrack(uint32_t handler, uint32_t coding, CTrackBox** out_track) {
  CTrackBox* track = *out_track;
  if (int r = track->Setup(handler, coding, output_)) return r;
  if (creation_time_ || modification_time_) {
    if (int r = track->SetTimes(creation_time_, modification_time_)) return r;
  }
  return kMp4Ok;
}

int CMp4File::AddUserData() {
  CUserDataBox* user_data = new (std::nothrow) CUserDataBox(box_stream_);
  if (!user_data) return kMp4Ok;  // the file simply has no user data
  user_data->AddRecord(FourCC("cprt"), kLanguageEnglish, kCopyrightNotice,
                       sizeof kCopyrightNotice);
  movie_->AddChild(user_data);
  return kMp4Ok;
}

int CMp4File::BuildMovie() {
  // The sample methods call this before they touch a track. The flag is set only after a complete
  // pass, and Close writes a movie box only when it is set.
  if (movie_built_) return kMp4Ok;
  CTrackBox** tracks[3] = {&video_track_, &sound_track_, &text_track_};
  bool present[3] = {general_.has_video != 0, general_.has_sound != 0, general_.has_text != 0};
  for (int i = 0; i < 3; ++i) {
    if (!present[i] || *tracks[i]) continue;
    *tracks[i] = new (std::nothrow) CTrackBox(box_stream_);
    if (!*tracks[i]) return kMp4NoMemory;
    movie_->AddChild(*tracks[i]);
    (*tracks[i])->SetMediaData(media_data_);
  }
  AddUserData();
  movie_header_ = new (std::nothrow) CMovieHeaderBox(box_stream_);
  if (!movie_header_) return kMp4NoMemory;
  if (creation_time_ || modification_time_)
    movie_header_->SetTimes(creation_time_, modification_time_);
  movie_->AddChild(movie_header_);

  // Offset of the next free slice in table_buffer_, which the tracks share. Video, when present,
  // takes kVideoSliceSize and sound kOtherSliceSize, so text starts at their sum; without video,
  // sound starts at 0.
  uint32_t slice = 0;
  if (video_track_) {
    uint32_t coding = 0;
    if (video_.codec == FourCC("263 ")) coding = FourCC("s263");
    if (video_.codec == FourCC("m4vs")) coding = FourCC("mp4v");
    if (!coding) return kMp4Unsupported;
    if (int r = BuildTrack(FourCC("vide"), coding, &video_track_)) return r;
    video_track_->SetSampleInfo(VideoSampleInfo{video_.codec, video_.width, video_.height, 1000,
                                                double(video_.frame_rate)});
    video_track_->SetTableBuffers(table_buffer_, 0);
    slice += kVideoSliceSize;
  }
  if (sound_track_) {
    uint32_t coding = 0;
    switch (sound_.codec) {
      case FourCC("aac "): coding = FourCC("mp4a"); break;
      case FourCC("amrn"): coding = FourCC("samr"); break;
      case FourCC("amrw"): coding = FourCC("sawb"); break;
      case FourCC("evrc"): coding = FourCC("sevc"); break;
      case FourCC("mp3 "): coding = FourCC("mp3a"); break;
      case FourCC("qcp "): coding = FourCC("sqcp"); break;
      default: return kMp4Unsupported;
    }
    if (int r = BuildTrack(FourCC("soun"), coding, &sound_track_)) return r;
    uint32_t frames = amr_sample_ms_set_ ? amr_sample_ms_ / 20 : 1;
    sound_track_->SetSampleInfo(SoundSampleInfo{sound_.codec, sound_.sampling_rate,
                                                sound_.channels, sound_.bits_per_sample, frames});
    sound_track_->SetTableBuffers(table_buffer_, slice);
    slice += kOtherSliceSize;
  }
  if (text_track_) {
    if (int r = BuildTrack(FourCC("text"), FourCC("tx3g"), &text_track_)) return r;
    text_track_->SetSampleInfo(TextSampleInfo{uint16_t(text_.language), text_.left, text_.top,
                                              uint32_t(text_.right - text_.left),
                                              uint32_t(text_.bottom - text_.top), 1000});
    text_track_->SetTableBuffers(table_buffer_, slice);
  }
  // Only a configuration set before the first sample gets here, because later calls return at the
  // top.
  if (video_track_ && !video_config_.empty()) video_track_->SetVideoConfig(video_config_);
  movie_built_ = true;
  return kMp4Ok;
}

// ---- samples ----

int CMp4File::WriteVideoSample(CMp4File* file, const uint8_t* data, int32_t size, int non_sync,
                               uint32_t time_ms) {
  if (!file || !data || size <= 0) return kMp4BadArgument;
  // Times must rise strictly, so a repeated time is refused. The first sample is exempt:
  // last_video_time_ starts at 0, and a start at 0 would otherwise fail.
  if (file->video_started_ && time_ms <= file->last_video_time_) return kMp4BadArgument;
  if (int r = file->BuildMovie()) return r;
  if (!file->video_track_) return kMp4NoTrack;
  uint32_t sample_size = uint32_t(size);
  uint32_t offset = 0;
  // The data goes first because WriteSample yields the offset that the table call below needs.
  if (int r = file->video_track_->WriteSample(non_sync, &sample_size, data, &offset)) return r;
  file->bytes_written_ += sample_size;
  if (int r = file->video_track_->AddSizeAndOffset(sample_size, offset)) return r;
  if (int r = file->video_track_->AddVideoTime(time_ms, 0)) return r;
  file->video_started_ = true;
  // Finish uses this step as the length of the last sample, which has no successor to measure it
  // by: times 0, 40 and 80 give a step of 40 and an end at 120.
  file->last_video_step_ = time_ms - file->last_video_time_;
  file->last_video_time_ = time_ms;
  return kMp4Ok;
}

int CMp4File::WriteSoundBytes(const uint8_t* data, uint32_t size) {
  uint32_t sample_size = size, offset = 0;
  if (int r = sound_track_->WriteSample(1, &sample_size, data, &offset)) return r;
  bytes_written_ += sample_size;
  return sound_track_->AddSizeAndOffset(sample_size, offset);
}

int CMp4File::AmrFrameBytes(const uint8_t* data, uint32_t size, uint32_t* out_bytes) const {
  // Sizes the frame at the start of data, following the layout in amr_wb_kind_; narrowband ignores
  // the kind. Whether the whole frame is present is left to WriteAmr to check.
  bool wide = sound_.codec == FourCC("amrw");
  if (!wide || amr_wb_kind_ == 3) {
    if (size < 1) return kMp4Malformed;
    uint32_t type = data[0] >> 3;
    if (type > 15) return kMp4Malformed;
    // Speech bits are rounded up to bytes and a header byte is added: narrowband type 7 has 244
    // bits, so 31 + 1 = 32 bytes. Types 10 to 15 come to the header byte alone.
    uint32_t bits = type < 10 ? (wide ? kAmrWbBits[type] : kAmrNbBits[type]) : 0;
    *out_bytes = ((bits + 7) >> 3) + 1;
    return kMp4Ok;
  }
  if (amr_wb_kind_ == 1) {
    if (size < 5) return kMp4Malformed;
    uint32_t type = data[4];
    if (type > 15) return kMp4Malformed;
    *out_bytes = 2 * (type < 10 ? kAmrWbBits[type] : 0u);
  } else {
    if (size < 4) return kMp4Malformed;
    *out_bytes = 2 * uint32_t(data[2] | data[3] << 8);
  }
  // A length of 0 would let WriteAmr count a frame without moving forward in the data.
  return *out_bytes ? kMp4Ok : kMp4Malformed;
}

int CMp4File::WriteAmr(const uint8_t* data, uint32_t size, uint32_t duration) {
  // Regroups incoming frames into samples of amr_sample_ms_. Frames that do not fill a sample wait
  // in amr_buffer_, their time in amr_held_ms_. With 100 ms samples, 40 ms held and 80 ms
  // arriving, three frames complete a sample and the last 20 ms are held.
  uint32_t frames_per_sample = amr_sample_ms_ / 20;
  if (!amr_buffer_ready_) {
    try {
      // Reserved once, at 100 bytes for each frame of a sample; the capacity then serves as the
      // limit for held data below.
      amr_buffer_.reserve(100 * frames_per_sample);
    } catch (const std::bad_alloc&) {
      return kMp4NoMemory;
    }
    amr_buffer_ready_ = true;
  }
  while (amr_held_ms_ + duration >= amr_sample_ms_) {
    uint32_t missing = (amr_sample_ms_ - amr_held_ms_) / 20;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < missing; ++i) {
      uint32_t frame = 0;
      if (bytes >= size) return kMp4Malformed;
      if (int r = AmrFrameBytes(data + bytes, size - bytes, &frame)) return r;
      if (frame > size - bytes) return kMp4Malformed;
      bytes += frame;
    }
    amr_buffer_.insert(amr_buffer_.end(), data, data + bytes);
    if (int r = WriteSoundBytes(amr_buffer_.data(), uint32_t(amr_buffer_.size()))) return r;
    sound_total_ms_ += amr_sample_ms_;
    amr_buffer_.clear();
    amr_held_ms_ = 0;
    data += bytes;
    size -= bytes;
    // Cannot wrap: the loop condition ensures that the duration covers the missing frames.
    duration -= missing * 20;
    if (duration == 0) return kMp4Ok;
  }
  // Less than one sample is left: hold it for the next call.
  if (amr_buffer_.size() + size > amr_buffer_.capacity()) return kMp4Malformed;
  amr_buffer_.insert(amr_buffer_.end(), data, data + size);
  amr_held_ms_ += duration;
  return kMp4Ok;
}

int CMp4File::WriteAudioSample(CMp4File* file, const uint8_t* data, int32_t size,
                               uint32_t duration_ms) {
  if (!file || !data || size <= 0 || duration_ms == 0) return kMp4BadArgument;
  if (int r = file->BuildMovie()) return r;
  if (!file->sound_track_) return kMp4NoTrack;
  uint32_t codec = file->sound_.codec;
  uint32_t length = uint32_t(size);
  if (codec != FourCC("amrn") && codec != FourCC("amrw")) {
    if (int r = file->WriteSoundBytes(data, length)) return r;
    file->sound_total_ms_ += duration_ms;
    return kMp4Ok;
  }
  if (codec == FourCC("amrw")) {
    // The wideband layout is judged from the first chunk and kept for the stream. A chunk that
    // opens with the file magic becomes kind 3, since it matches neither of the other tests.
    if (file->amr_wb_kind_ == 0) {
      if (duration_ms % 20) return kMp4BadArgument;
      const uint8_t* b = data;
      if (length < 6)
        file->amr_wb_kind_ = 3;
      else if (b[0] == 0x21 && b[1] == 0x6B && b[4] <= 8 && b[5] == 0)
        file->amr_wb_kind_ = 1;
      else if ((b[0] == 0x21 && b[1] == 0x6B && b[4] == 0x7F && b[5] == 0) || b[4] == 0x81)
        file->amr_wb_kind_ = 2;
      else
        file->amr_wb_kind_ = 3;
    }
    // Tested on every wideband chunk, not just the first. The magic is cut off only if at least
    // one byte follows it.
    if (length > 9 && std::memcmp(data, kAmrWbMagic, 9) == 0) {
      data += 9;
      length -= 9;
    }
  }
  return file->WriteAmr(data, length, duration_ms);
}

int CMp4File::WriteTextSample(CMp4File* file, const char16_t* text, int32_t length,
                              uint32_t start_ms, uint32_t duration_ms,
                              const TextStyleRecord* style) {
  if (!file || !text || length <= 0 || !style || duration_ms == 0) return kMp4BadArgument;
  if (start_ms < file->text_end_) return kMp4BadArgument;
  if (int r = file->BuildMovie()) return r;
  if (!file->text_track_) return kMp4NoTrack;
  // The text up to its terminator or the given length, whichever comes first.
  std::vector<char16_t> copy;
  for (int32_t i = 0; i < length && text[i]; ++i) copy.push_back(text[i]);
  copy.push_back(0);
  uint32_t size = 0, offset = 0;
  if (int r = file->text_track_->WriteTextSample(&size, copy.data(), &offset, *style)) return r;
  file->bytes_written_ += size;
  if (int r = file->text_track_->AddSizeAndOffset(size, offset)) return r;
  if (int r = file->text_track_->AddTextDuration(duration_ms, 0)) return r;
  // A gap since the previous text gets its own edit, for example from 2000 to 3000. text_end_
  // starts at 0, so a first text at 500 counts as a gap too. The edit needs the old end, hence
  // text_end_ moves afterwards.
  if (file->text_end_ < start_ms) {
    if (int r = file->text_track_->AddTextEdit(file->text_end_, start_ms, 0)) return r;
  }
  file->text_end_ = start_ms + duration_ms;
  return kMp4Ok;
}

int CMp4File::GetEstimatedSize(CMp4File* file, uint32_t* out_size) {
  if (!file || !out_size) return kMp4BadArgument;
  uint32_t movie = 0;
  if (int r = file->movie_->GetSize(&movie, file->output_, 0)) return r;
  // Summed in 64 bits so that the clamp below sees an overflow instead of a wrapped value.
  uint64_t total = file->bytes_written_ + movie + 100;
  *out_size = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
  return kMp4Ok;
}

// ---- closing ----

int CMp4File::FlushTables() {
  bool spilled = false;
  for (CTrackBox* track : {video_track_, sound_track_, text_track_})
    if (track && track->HasSpilled()) spilled = true;
  // One spilled track makes all of them flush; with none spilled, nothing is written here.
  if (!spilled) return kMp4Ok;
  for (CTrackBox* track : {video_track_, sound_track_, text_track_})
    if (track)
      if (int r = track->FlushTables(output_)) return r;
  return kMp4Ok;
}

// How long the sound plays: what its edit shows, else what its samples add up to.
uint32_t CMp4File::SoundShownMs() const {
  if (!sound_edit_.length || !sound_.sampling_rate) return sound_total_ms_;
  // Rounds to the nearest millisecond: 1000 samples at 44100 Hz are 22.68 ms and give 23.
  return uint32_t((uint64_t(sound_edit_.length) * 1000 + sound_.sampling_rate / 2) /
                  sound_.sampling_rate);
}

int CMp4File::Finish() {
  const uint32_t sound_ms = SoundShownMs();
  if (video_track_) {
    // The video lasts until the sound ends if the sound outlives the start of the last frame, else
    // one step past that frame. With the last frame at 960 and a step of 40, sound of 1500 gives
    // 1500 and sound of 900 gives 1000.
    uint32_t end = sound_track_ && sound_ms > last_video_time_
                       ? sound_ms
                       : last_video_time_ + last_video_step_;
    video_track_->SetEndTime(end);
    if (int r = video_track_->SetDurations()) return r;
  }
  if (sound_track_) {
    sound_track_->SetEndTime(sound_total_ms_);
    if (sound_edit_.length)
      sound_track_->SetStartUp(sound_edit_.priming, sound_edit_.length, sound_edit_.frame_samples);
    if (int r = sound_track_->SetDurations()) return r;
  }
  if (text_track_) {
    text_track_->SetEndTime(text_end_);
    if (int r = text_track_->AddTextEdit(text_end_, 0, 1)) return r;
    if (int r = text_track_->SetDurations()) return r;
  }
  // The longest track sets the movie's timescale and duration; the others are expressed in it.
  double length[3] = {0, 0, 0};
  CTrackBox* tracks[3] = {video_track_, sound_track_, text_track_};
  // Each header's duration still counts in its own track's timescale here, so dividing gives
  // seconds that can be compared.
  for (int i = 0; i < 3; ++i)
    if (tracks[i])
      length[i] = double(tracks[i]->Header()->duration) / tracks[i]->Media()->mdhd->timescale;
  int longest;
  // On a tie video wins over sound, and sound over text.
  if (length[0] >= length[1] && length[0] >= length[2] && tracks[0])
    longest = 0;
  else if (length[1] >= length[0] && length[1] >= length[2] && tracks[1])
    longest = 1;
  else
    longest = tracks[2] ? 2 : (tracks[1] ? 1 : 0);
  if (tracks[longest]) {
    uint32_t timescale = tracks[longest]->Media()->mdhd->timescale;
    movie_header_->SetTimescale(timescale);
    movie_header_->SetDuration(uint32_t(tracks[longest]->Header()->duration));
    // The other durations are converted: 5 s in a movie timescale of 1000 become 5000, with
    // fractions cut off.
    for (int i = 0; i < 3; ++i)
      if (tracks[i] && i != longest)
        tracks[i]->Header()->duration = uint64_t(double(timescale) * length[i]);
    // The edits need the movie timescale, so these calls have to wait until it is chosen.
    if (sound_track_)
      if (int r = sound_track_->AddStartUpEdit(timescale)) return r;
    if (text_track_) text_track_->ScaleTextEdits(timescale);
  }
  // Tables come first: the media data size is taken from the output position, so it must be
  // measured after the last bytes that belong to it.
  if (int r = FlushTables()) return r;
  return media_data_->SetSizeFromPosition(output_);
}

// The handle is gone after a call with a non-null file, whatever the result. If no sample ever
// built the movie, no movie box is written and the media data size stays as Open left it.
int CMp4File::Close(CMp4File* file) {
  if (!file) return kMp4BadArgument;
  int result = kMp4Ok;
  if (file->output_ && file->movie_built_) {
    result = file->Finish();
    if (result == kMp4Ok) {
      uint32_t written = 0;
      result = file->movie_->Write(&written, file->output_);
    }
    if (result == kMp4Ok) result = file->box_stream_->Close();
    if (result == kMp4Ok) {
      uint8_t size[4];
      StoreBE32(size, file->media_data_->Size());
      // Overwrites the size field at the start of the media data box, which could not be known
      // before all samples were in.
      if (MStreamSeek(file->output_, 0, int(kFileTypeSize)) != 0)
        result = kMp4SeekFailed;
      else if (MStreamWrite(file->output_, size, 4) != 4)
        result = kMp4ShortWrite;
    }
  }
  // Also covers the paths that skipped the close above. An earlier error is kept over one from
  // here.
  int flushed = file->box_stream_ ? file->box_stream_->Close() : kMp4Ok;
  if (result == kMp4Ok) result = flushed;
  if (file->output_) MStreamClose(file->output_);
  delete file;
  return result;
}
