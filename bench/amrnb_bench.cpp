// Times the AMR-NB decoder and the reference decoder library on the same
// 10 minutes of 12.2 kbit/s speech (made by the reference encoder from a
// synthetic voiced signal) and prints the ratio. Usage: amrnb_bench
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "codecs/amrnb/amrdec.h"
#include "codecs/amrnb/tests/signals.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr int kFrames = 10 * 60 * 50;
  // 30 s of voiced speech-like signal, encoded once and repeated to 10 minutes.
  const std::vector<int16_t> pcm = amrnb_test::Vowels(1500);
  void* enc = Encoder_Interface_init(0);
  std::vector<uint8_t> clip;
  for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
    uint8_t out[64];
    const int n = Encoder_Interface_Encode(enc, MR122, &pcm[i], out, 0);
    clip.insert(clip.end(), out, out + n);
  }
  Encoder_Interface_exit(enc);
  std::vector<uint8_t> stream;
  while (stream.size() < clip.size() * (kFrames / 1500)) stream.insert(stream.end(), clip.begin(), clip.end());

  // Best of three runs each, interleaved, to damp the load of a shared machine.
  std::vector<int16_t> ours(kFrames * 160), ref(kFrames * 160);
  double ours_s = 1e9, ref_s = 1e9;
  int32_t out_len = 0;
  for (int run = 0; run < 3; run++) {
    auto t0 = std::chrono::steady_clock::now();
    AMRDecoder* dec = AMRDecCreate();
    int32_t in_len = static_cast<int32_t>(stream.size());
    out_len = static_cast<int32_t>(ours.size() * 2);
    AMRDecDecode(dec, stream.data(), &in_len, ours.data(), &out_len);
    AMRDecDestroy(dec);
    ours_s = std::min(ours_s, Seconds(t0));

    t0 = std::chrono::steady_clock::now();
    void* rd = Decoder_Interface_init();
    for (int f = 0; f < kFrames; f++) Decoder_Interface_Decode(rd, &stream[f * 32], &ref[f * 160], 0);
    Decoder_Interface_exit(rd);
    ref_s = std::min(ref_s, Seconds(t0));
  }

  const bool same = ours == ref && out_len == kFrames * 320;
  std::printf("amrnb_bench: %d frames (600 s) of 12.2 kbit/s\n", kFrames);
  std::printf("  ours      %.3f s (%.0fx real time)\n", ours_s, 600 / ours_s);
  std::printf("  reference %.3f s (%.0fx real time)\n", ref_s, 600 / ref_s);
  std::printf("  ratio ours/reference %.2f, output %s\n", ours_s / ref_s, same ? "identical" : "DIFFERENT");
  return same ? 0 : 1;
}
