// ffmpeg's processor time for a conversion, as the picture benchmarks take it: the
// `-benchmark` figure (user + system) of a one-thread run over a looped input, less that of
// the same run without the conversion, divided by the frame count.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/testsupport/testsupport.h"

namespace ffmpegbench {

// Processor seconds of one run with `args` (input and output options; the output is
// discarded); a huge value when ffmpeg gave no figure.
inline double CpuSeconds(const std::string& args) {
  std::string report;
  testsupport::Run("ffmpeg -nostdin -benchmark -threads 1 -filter_threads 1 " + args + " -f null - 2>&1", &report);
  double user = 0, system = 0;
  const size_t at = report.find("bench: utime=");
  if (at == std::string::npos || std::sscanf(report.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) != 2) {
    std::fprintf(stderr, "ffmpeg gave no figure for: %s\n", args.c_str());
    return 1e9;
  }
  return user + system;
}

// Seconds a frame that `conversion` adds to reading `frames` frames of `input` and handing
// them on as `plain`: the best of three runs each way.
inline double SecondsPerFrame(const std::string& input, const std::string& conversion, const std::string& plain,
                              int frames) {
  double with = 1e9, without = 1e9;
  for (int k = 0; k < 3; ++k) {
    with = std::min(with, CpuSeconds(input + " " + conversion));
    without = std::min(without, CpuSeconds(input + " " + plain));
  }
  return std::max(with - without, 1e-7) / frames;
}

}  // namespace ffmpegbench
