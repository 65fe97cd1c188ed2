// The SBR channel process: analysis of the core output, high-band generation and adjustment,
// synthesis at twice the core rate (or at the core rate down-sampled), and the hand-over of
// channel state when the SBR element switches between one and two channels.
#include <cstring>
#include <new>

#include "codecs/aacdec/sbr/hf.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"

namespace aac {

struct SbrChannel {
  int16_t time[kSbrAnalysisHistory + 1024];
  SbrMatrix matrix;
  SbrSynthesisState synthesis;
  SbrHfState hf;
};

namespace {

int16_t Average(int16_t a, int16_t b) { return static_cast<int16_t>((a >> 1) + (b >> 1)); }

void ResetChannel(SbrChannel* ch, bool downsampled) {
  std::memset(static_cast<void*>(ch), 0, sizeof(*ch));
  ch->synthesis.bands = downsampled ? 32 : 64;
}

// A single channel follows a pair: the second channel's history joins the first.
void MergeIntoFirst(SbrChannel* a, SbrChannel* b) {
  for (int i = 0; i < kSbrAnalysisHistory; ++i) a->time[i] = Average(a->time[i], b->time[i]);
  for (int r = 0; r < kSbrHistoryRows; ++r) {
    for (int k = 0; k < 64; ++k) a->matrix[r][k] = (a->matrix[r][k] >> 1) + (b->matrix[r][k] >> 1);
  }
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 64; ++k) a->hf.saved_rows[r][k] = (a->hf.saved_rows[r][k] >> 1) + (b->hf.saved_rows[r][k] >> 1);
  }
  SbrSynthesisState& sa = a->synthesis;
  const SbrSynthesisState& sb = b->synthesis;
  const int from = 32 * 2 * sa.bands, to = from + kSbrSynthesisHistorySlots * 2 * sa.bands;
  for (int i = from; i < to; ++i) sa.v[i] = (static_cast<int32_t>(sa.v[i]) >> 1) + (static_cast<int32_t>(sb.v[i]) >> 1);
  std::memset(b->matrix, 0, sizeof(b->matrix));
  std::memset(b->hf.saved_rows, 0, sizeof(b->hf.saved_rows));
}

// The state one channel carries to the next frame, copied into another: all of it but the
// front of the synthesis' V entries, which every frame rewrites before reading.
void CopyChannelState(SbrChannel* to, const SbrChannel& from) {
  std::memcpy(to->time, from.time, sizeof(from.time));
  std::memcpy(to->matrix, from.matrix, sizeof(from.matrix));
  to->hf = from.hf;
  const int slot = 2 * from.synthesis.bands;
  to->synthesis.bands = from.synthesis.bands;
  std::memcpy(to->synthesis.v + 32 * slot, from.synthesis.v + 32 * slot,
              static_cast<size_t>(kSbrSynthesisHistorySlots * slot) * sizeof(double));
}

void RunChannel(SbrDecoder* dec, int c, const int16_t* in, int16_t* out) {
  SbrChannel* ch = dec->channel[c];
  std::memcpy(ch->time + kSbrAnalysisHistory, in, 1024 * sizeof(int16_t));
  SbrQmfAnalysis(ch->time + kSbrAnalysisHistory, ch->matrix);
  if (dec->header.state == kSbrHeaderValid && dec->frame_read && dec->patches->count > 0) {
    const SbrHfContext context{&dec->tables, dec->patches, dec->limiter, &dec->header, &dec->frame[c],
                               dec->previous_invf[c]};
    int16_t aliasing[64];
    SbrHfGenerate(context, &ch->hf, ch->matrix, aliasing);
    SbrHfAdjust(context, &ch->hf, ch->matrix, aliasing);
  } else {
    // Without usable SBR data the high band stays empty.
    for (int r = kSbrHistoryRows; r < kSbrMatrixRows; ++r) std::memset(&ch->matrix[r][32], 0, 32 * sizeof(int32_t));
  }
  // Only the bands the synthesis covers pass.
  const int top = dec->header.state == kSbrHeaderValid ? dec->tables.low_end : 32;
  for (int r = 0; r < 32; ++r) {
    if (top < 64) std::memset(&ch->matrix[r][top], 0, static_cast<size_t>(64 - top) * sizeof(int32_t));
  }
  SbrQmfSynthesis(ch->matrix, &ch->synthesis, out, top);
  // History for the next frame: the last analysis samples, the last six rows and the low
  // band of the two rows before them.
  std::memmove(ch->time, ch->time + 1024, kSbrAnalysisHistory * sizeof(int16_t));
  std::memcpy(ch->hf.saved_rows[0], ch->matrix[30], sizeof(ch->hf.saved_rows[0]));
  std::memcpy(ch->hf.saved_rows[1], ch->matrix[31], sizeof(ch->hf.saved_rows[1]));
  std::memmove(ch->matrix[0], ch->matrix[32], kSbrHistoryRows * sizeof(ch->matrix[0]));
}

}  // namespace

bool SbrChannelsCreate(SbrDecoder* dec) {
  for (int c = 0; c < 2; ++c) {
    dec->channel[c] = new (std::nothrow) SbrChannel();
    if (!dec->channel[c]) return false;
  }
  dec->patches = new (std::nothrow) SbrPatchTable();
  dec->limiter = new (std::nothrow) SbrLimiterTable();
  return dec->patches && dec->limiter;
}

void SbrChannelsFree(SbrDecoder* dec) {
  for (int c = 0; c < 2; ++c) delete dec->channel[c];
  delete dec->patches;
  delete dec->limiter;
}

void SbrChannelsReset(SbrDecoder* dec) {
  for (int c = 0; c < 2; ++c) {
    if (dec->channel[c]) ResetChannel(dec->channel[c], dec->downsampled);
  }
  if (dec->patches) *dec->patches = SbrPatchTable{};
  if (dec->limiter) *dec->limiter = SbrLimiterTable{};
}

void SbrHeaderChanged(SbrDecoder* dec) {
  for (int c = 0; c < 2; ++c) {
    if (dec->channel[c]) SbrResetHfState(&dec->channel[c]->hf);
  }
}

int SbrProcessFrame(SbrDecoder* dec, int16_t (*pcm)[2048], int buffers, bool two_slots) {
  const bool valid = dec->header.state == kSbrHeaderValid;
  if (valid) {
    const SbrFreqTables& t = dec->tables;
    if (SbrBuildPatches(dec->patches, t.kx, t.master, t.n_master, t.low_end, SbrRateIndex(dec->header.output_rate)) != 0 ||
        SbrBuildLimiterBands(dec->limiter, t.low, t.n[0], *dec->patches, dec->header.limiter_bands) != 0) {
      dec->patches->count = 0;
    }
  }
  int channels = valid ? dec->header.channels : buffers;
  if (channels > buffers) channels = buffers;
  if (channels < 1) channels = 1;
  if (channels == 1 && buffers == 2 && two_slots) {
    for (int i = 0; i < 1024; ++i) pcm[0][i] = Average(pcm[0][i], pcm[1][i]);
  }
  if (channels == 1 && dec->previous_channels == 2) MergeIntoFirst(dec->channel[0], dec->channel[1]);
  // A channel's core samples are taken into its history first, so its output can replace them.
  for (int c = 0; c < channels; ++c) RunChannel(dec, c, pcm[c], pcm[c]);
  const int samples = dec->downsampled ? 1024 : 2048;
  if (channels == 1) {
    // The second channel follows the first, so that a pair resuming later continues from it.
    CopyChannelState(dec->channel[1], *dec->channel[0]);
    if (buffers == 2) std::memcpy(pcm[1], pcm[0], static_cast<size_t>(samples) * sizeof(int16_t));
  }
  dec->previous_channels = channels;
  dec->frame_read = false;
  return samples;
}

}  // namespace aac
