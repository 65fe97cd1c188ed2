// Our PCM against ffmpeg's float decode of the same file: the lag that lines them up, then
// per channel the SNR, the 16-bit ceiling of ffmpeg's output and its level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wmatest {

struct ChannelMatch {
  double snrDb = 0, ceilingDb = 0, levelDb = 0;
};

struct Match {
  long lag = 0;  // ours[i] lines up with theirs[i + lag]
  long oursFrames = 0, theirFrames = 0;
  std::vector<ChannelMatch> channels;
};

std::vector<double> ReadPcm16(const std::string& path);
std::vector<double> ReadF32(const std::string& path);  // scaled to 16-bit units
Match Compare(const std::vector<double>& ours, const std::vector<double>& theirs, int channels, long maxLag);
// Level in dB of a tone at `freq` in one channel.
double ToneLevelDb(const std::vector<double>& x, int channels, int channel, double freq, int rate);

// Mean power in dB of one channel within each band [edges[i], edges[i + 1]) Hz, from
// Hann-windowed 2048-point spectra; the first `skip` sample frames are left out.
std::vector<double> BandLevelsDb(const std::vector<double>& x, int channels, int channel, int rate,
                                 const std::vector<double>& edges, long skip);

}  // namespace wmatest
