// Widening rows by shuffles: where stretching widens, every few destination pixels take their
// source pixels from one 16-byte window of the source row, so a row is made of one load, one
// byte shuffle and one store per 16 destination bytes, the same on every row of the blit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace winapi::gdi {

struct WidenPlan {
  struct Step {
    alignas(16) uint8_t control[16];  // the window's byte for each destination byte
    int source_byte = 0;              // where the window starts in the source row
    int dest_byte = 0;
  };
  std::vector<Step> steps;
};

// Plans a row of n destination pixels of `bytes` (2 or 4) bytes from the source columns
// x_map. False when the columns do not widen (each the same as the one before or the next),
// when the row or the source (src_width pixels) is narrower than one window, or when the
// processor cannot run the plan.
bool PlanWidening(const int* x_map, int n, int src_width, int bytes, WidenPlan* plan);
// One row by the plan.
void WidenRow(const WidenPlan& plan, const uint8_t* in, uint8_t* out);

// Rows of n bytes (at least 32) between surfaces that do not overlap, 32 bytes at a time:
// AVX2 only.
void CopyRows(uint8_t* to, ptrdiff_t to_stride, const uint8_t* from, ptrdiff_t from_stride,
              int rows, size_t n);

// True when the processor has AVX2.
bool HasAvx2();

}  // namespace winapi::gdi
