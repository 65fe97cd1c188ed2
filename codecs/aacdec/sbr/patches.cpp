// Patch construction and limiter bands, rebuilt when the frequency tables change.
#include <algorithm>

#include "codecs/aacdec/sbr/fixed_point.h"
#include "codecs/aacdec/sbr/hf.h"

namespace aac {

int SbrFindBorder(int value, const int16_t* table, int last, bool upward) {
  if (value <= table[0]) return table[0];
  if (value >= table[last]) return table[last];
  if (upward) {
    for (int i = 0; i <= last; ++i) {
      if (table[i] >= value) return table[i];
    }
    return table[last];
  }
  for (int i = last; i >= 0; --i) {
    if (table[i] <= value) return table[i];
  }
  return table[0];
}

int SbrGoalSubband(int rate_index) {
  static const int kGoal[9] = {21, 23, 32, 43, 46, 64, 85, 93, 128};
  return rate_index >= 0 && rate_index < 9 ? kGoal[rate_index] : 0;
}

int SbrBuildPatches(SbrPatchTable* t, int kx, const int16_t* master, int n_master, int stop, int rate_index) {
  *t = SbrPatchTable{};
  const int k0 = master[0];
  if (k0 < 5) return 1;
  int goal = SbrFindBorder(SbrGoalSubband(rate_index), master, n_master, true);
  if (std::abs(goal - stop) < 4) goal = stop;
  int sb = kx;
  int m = kx - k0 + 1;
  for (int iterations = 0; sb < stop; ++iterations) {
    if (iterations >= 64) return 1;
    int width = goal - sb;
    if (width >= k0 - m) {
      int e = k0 + ((sb - m) & ~1);
      e = e <= master[0] ? master[0] : e >= master[n_master] ? master[n_master] : SbrFindBorder(e, master, n_master, false);
      width = e - sb;
    }
    const int offset = (width + sb - k0 + 1) & ~1;
    if (width >= 1) {
      if (t->count >= kSbrMaxPatches) return -1;
      t->patch[t->count++] = {sb - offset, sb - offset + width, sb, offset, width};
      sb += width;
    }
    m = 1;
    if (std::abs(sb - goal) < 3) goal = stop;
  }
  t->end = sb;
  if (t->count >= 2 && t->patch[t->count - 1].width < 3) {
    --t->count;
    t->end = t->patch[t->count - 1].target_start + t->patch[t->count - 1].width;
  }
  t->lowest_source = 64;
  t->highest_source = 0;
  for (int i = 0; i < t->count; ++i) {
    t->lowest_source = std::min(t->lowest_source, t->patch[i].source_start);
    t->highest_source = std::max(t->highest_source, t->patch[i].source_end);
  }
  return 0;
}

int SbrBuildLimiterBands(SbrLimiterTable* table, const int16_t* low, int n_low, const SbrPatchTable& patches,
                         int limiter_bands) {
  if (limiter_bands == 0) {
    table->count = 1;
    table->borders[0] = low[0];
    table->borders[1] = low[n_low];
    return 0;
  }
  static const int kBandsPerOctave[4] = {0, 9830, 16384, 24576};  // Q13
  int16_t cand[kSbrMaxLow + kSbrMaxPatches + 1];
  int n = 0;
  for (int i = 0; i <= n_low; ++i) cand[n++] = low[i];
  for (int i = 1; i < patches.count; ++i) cand[n++] = static_cast<int16_t>(patches.patch[i].target_start);
  std::sort(cand, cand + n);
  auto patch_border = [&](int v) {
    if (v == low[n_low]) return true;
    for (int i = 0; i < patches.count; ++i) {
      if (patches.patch[i].target_start == v) return true;
    }
    return false;
  };
  bool keep[kSbrMaxLow + kSbrMaxPatches + 1];
  for (int i = 0; i < n; ++i) keep[i] = true;
  int p = 0;
  for (int k = 1; k < n; ++k) {
    int r = (kBandsPerOctave[limiter_bands] * SbrLog2Diff(cand[p], cand[k])) >> 15;
    if (r >= 32768) r = 32767;
    if (r >= 502) {
      p = k;
    } else if (cand[k] != cand[p] && patch_border(cand[k])) {
      if (!patch_border(cand[p])) keep[p] = false;
      p = k;
    } else {
      keep[k] = false;
    }
  }
  int count = 0;
  int16_t borders[kSbrMaxLow + kSbrMaxPatches + 1];
  for (int i = 0; i < n; ++i) {
    if (keep[i]) borders[count++] = cand[i];
  }
  if (count - 1 < 1 || count - 1 > kSbrMaxLimiterBands) return -1;
  table->count = count - 1;
  std::copy(borders, borders + count, table->borders);
  return 0;
}

}  // namespace aac
