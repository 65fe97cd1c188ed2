// Processor time of the calling thread, for benchmarks on a busy machine: wall time there
// counts the waits for a processor, and a long run is interrupted so often that its caches are
// cold. Short batches, the best of many, in thread time give the undisturbed figure.
#pragma once

#include <time.h>

#include <algorithm>
#include <utility>

namespace threadtiming {

inline double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Seconds a call of f and of g: the best of `batches` batches each, alternating so that both
// see the same load, of as many calls as take about `batchSeconds`.
template <class F, class G>
std::pair<double, double> BestSecondsPerCall(F&& f, G&& g, int batches, double batchSeconds = 0.0002) {
  auto batch = [](auto& h, int calls) {
    const double start = ThreadSeconds();
    for (int i = 0; i < calls; ++i) h();
    return (ThreadSeconds() - start) / calls;
  };
  const int fCalls = std::max(1, int(batchSeconds / std::max(batch(f, 3), 1e-9)));
  const int gCalls = std::max(1, int(batchSeconds / std::max(batch(g, 3), 1e-9)));
  double bestF = 1e9, bestG = 1e9;
  for (int b = 0; b < batches; ++b) {
    bestF = std::min(bestF, batch(f, fCalls));
    bestG = std::min(bestG, batch(g, gCalls));
  }
  return {bestF, bestG};
}

}  // namespace threadtiming
