// Bit-exact comparison with the reference decoder library: signals are
// encoded with the reference encoder in every mode, with and without DTX,
// and both decoders must produce identical PCM.
#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codecs/amrnb/amrdec.h"
#include "codecs/amrnb/tests/signals.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

Frames Encode(const std::vector<int16_t>& pcm, int mode, bool dtx) {
  void* enc = Encoder_Interface_init(dtx ? 1 : 0);
  Frames frames;
  for (size_t i = 0; i + 160 <= pcm.size(); i += 160) {
    uint8_t out[64];
    int n = Encoder_Interface_Encode(enc, static_cast<enum Mode>(mode), &pcm[i], out, 0);
    frames.emplace_back(out, out + n);
  }
  Encoder_Interface_exit(enc);
  return frames;
}

// With bad_from_quality the reference is told explicitly that frames with the
// quality bit cleared are bad (on its own it decodes them as good ones).
std::vector<int16_t> DecodeReference(const Frames& frames, bool bad_from_quality = false) {
  void* dec = Decoder_Interface_init();
  std::vector<int16_t> pcm;
  for (const auto& f : frames) {
    int16_t out[160];
    // The reference reads whole frames; pad short damaged ones.
    std::vector<uint8_t> buf(f);
    buf.resize(64, 0);
    const int bfi = bad_from_quality && !((f[0] >> 2) & 1);
    Decoder_Interface_Decode(dec, buf.data(), out, bfi);
    pcm.insert(pcm.end(), out, out + 160);
  }
  Decoder_Interface_exit(dec);
  return pcm;
}

std::vector<int16_t> DecodeOurs(const Frames& frames) {
  AMRDecoder* dec = AMRDecCreate();
  std::vector<uint8_t> stream;
  for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
  std::vector<int16_t> pcm(frames.size() * 160);
  int32_t in_len = static_cast<int32_t>(stream.size());
  int32_t out_len = static_cast<int32_t>(pcm.size() * 2);
  AMRDecDecode(dec, stream.data(), &in_len, pcm.data(), &out_len);
  AMRDecDestroy(dec);
  // A stream that was not consumed whole shows up as a short output.
  pcm.resize(in_len == static_cast<int32_t>(stream.size()) ? out_len / 2 : 0);
  return pcm;
}

// Index of the first differing frame, or -1.
int FirstMismatch(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
    if (a[i] != b[i]) return static_cast<int>(i / 160);
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()) / 160);
}

// The reference library keeps state across instances, so every comparison
// runs in a child process of its own; the child reports mismatches as text.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string report = body();
    size_t off = 0;
    while (off < report.size()) {
      const ssize_t n = write(fds[1], report.data() + off, report.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "child process failed";
  return out;
}

std::string Describe(const std::string& name, const Frames& frames, const std::vector<int16_t>& ref,
                     const std::vector<int16_t>& ours) {
  const int bad = FirstMismatch(ref, ours);
  if (bad < 0) return "";
  char line[160];
  std::snprintf(line, sizeof(line), "%s: first differing frame %d of %zu (frame type %d)\n",
                name.c_str(), bad, frames.size(), (frames[bad][0] >> 3) & 15);
  return line;
}

struct Case {
  int mode;
  bool dtx;
};

class ReferenceMatch : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceMatch, AllSignalsDecodeIdentically) {
  const Case c = GetParam();
  const auto& signals = amrnb_test::TestSignals();
  const std::string report = InChild([&] {
    std::string r;
    for (const auto& sig : signals) {
      const Frames frames = Encode(sig.pcm, c.mode, c.dtx);
      r += Describe(sig.name, frames, DecodeReference(frames), DecodeOurs(frames));
    }
    return r;
  });
  EXPECT_EQ(report, "");
}
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* kNames[] = {"MR475", "MR515", "MR59", "MR67",
                                 "MR74",  "MR795", "MR102", "MR122"};
  return std::string(kNames[info.param.mode]) + (info.param.dtx ? "_DTX" : "");
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (int dtx = 0; dtx < 2; dtx++)
    for (int m = 0; m < 8; m++) cases.push_back({m, dtx != 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, ReferenceMatch, ::testing::ValuesIn(AllCases()), CaseName);

// Rewrites the five parameters of a SID frame (35 bits after the header,
// most significant first), keeping the type indicator and mode bits.
void SetSidParameters(std::vector<uint8_t>& f, int vector, int lsf1, int lsf2, int lsf3, int energy) {
  uint64_t bits = vector;
  bits = (bits << 8) | lsf1;
  bits = (bits << 9) | lsf2;
  bits = (bits << 9) | lsf3;
  bits = (bits << 6) | energy;
  for (int i = 1; i < 5; i++) f[i] = 0;
  f[5] &= 0x1f;
  for (int b = 0; b < 35; b++)
    if ((bits >> (34 - b)) & 1) f[1 + b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
}

// Every initial residual vector a SID update can select: the first SID update
// of a stream is rewritten to select vector k, with the encoder's own LSF
// indices and with others that move every LSF, and the comfort noise that
// follows must match. One LSB off in any element of a vector changes the
// output. Energies stay below the level where the noise clips.
TEST(SidInitialResidual, ComfortNoiseMatchesForEveryVector) {
  std::vector<int16_t> pcm = amrnb_test::Vowels(150);
  const std::vector<int16_t> noise = amrnb_test::Noise(200, 4000);
  pcm.insert(pcm.end(), noise.begin(), noise.end());
  struct Indices {
    int lsf1, lsf2, lsf3, energy;  // lsf1 < 0: keep the encoder's parameters
  } const probes[] = {{-1, 0, 0, 0}, {17, 300, 45, 36}, {200, 77, 401, 30}, {96, 450, 250, 40}};
  const std::string report = InChild([&] {
    std::string r;
    for (int mode : {7, 0, 4}) {
      Frames frames = Encode(pcm, mode, true);
      size_t u = 0;
      while (u < frames.size() && !(((frames[u][0] >> 3) & 15) == 8 && (frames[u][5] & 0x10))) u++;
      if (u == frames.size()) return std::string("no SID update in the stream\n");
      frames.resize(std::min(frames.size(), u + 8));
      for (int k = 0; k < 8; k++) {
        for (const Indices& p : probes) {
          Frames f = frames;
          if (p.lsf1 < 0)
            f[u][1] = static_cast<uint8_t>((f[u][1] & 0x1f) | (k << 5));
          else
            SetSidParameters(f[u], k, p.lsf1, p.lsf2, p.lsf3, p.energy);
          char name[96];
          std::snprintf(name, sizeof(name), "mode %d vector %d lsf %d/%d/%d", mode, k, p.lsf1,
                        p.lsf2, p.lsf3);
          r += Describe(name, f, DecodeReference(f), DecodeOurs(f));
        }
      }
    }
    return r;
  });
  EXPECT_EQ(report, "");
}

// Damaged streams. Lost frames (no data) must match the reference exactly.
// For frames with the quality bit cleared and for frame types 9..14 the
// concealment is ours to define and the reference treats them otherwise, so
// there the test checks what must hold (the clean prefix is identical, every
// frame yields 160 samples) and reports how many frames differ.
struct Damage {
  const char* name;
  int mode;
  bool tell_reference;  // pass the quality bit to the reference as its bfi
  bool exact;
  std::function<void(std::vector<uint8_t>&)> apply;
};

class DamagedStreams : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedStreams, CleanPrefixMatchesAndEveryFrameDecodes) {
  const Damage dmg = GetParam();
  const auto& signals = amrnb_test::TestSignals();
  const std::string report = InChild([&] {
    std::string r;
    for (const auto& sig : signals) {
      if (sig.name != "vowels" && sig.name != "speech") continue;
      Frames frames = Encode(sig.pcm, dmg.mode, false);
      constexpr int kFirst = 20;
      for (size_t i = kFirst; i < frames.size(); i += 7) dmg.apply(frames[i]);
      const auto ref = DecodeReference(frames, dmg.tell_reference);
      const auto ours = DecodeOurs(frames);
      if (ours.size() != frames.size() * 160) r += sig.name + ": short output\n";
      const int bad = FirstMismatch(ref, ours);
      if (bad >= 0 && bad < kFirst) r += sig.name + ": differs before the damage\n";
      int differing = 0;
      for (size_t f = 0; f < frames.size() && (f + 1) * 160 <= ours.size(); f++)
        differing += !std::equal(&ref[f * 160], &ref[f * 160] + 160, &ours[f * 160]);
      std::fprintf(stderr, "[ damage   ] %s %s: %d of %zu frames differ from the reference\n",
                   dmg.name, sig.name.c_str(), differing, frames.size());
      if (dmg.exact && differing != 0) r += sig.name + ": lost frames concealed differently\n";
    }
    return r;
  });
  EXPECT_EQ(report, "");
}

std::string DamageName(const ::testing::TestParamInfo<Damage>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Concealment, DamagedStreams,
    ::testing::Values(
        Damage{"QualityCleared_MR122", 7, false, false, [](auto& f) { f[0] &= ~4; }},
        Damage{"QualityClearedToldBad_MR122", 7, true, false, [](auto& f) { f[0] &= ~4; }},
        Damage{"QualityClearedToldBad_MR475", 0, true, false, [](auto& f) { f[0] &= ~4; }},
        Damage{"Dropped_MR122", 7, false, true, [](auto& f) { f.assign(1, 0x7C); }},
        Damage{"Dropped_MR795", 5, false, true, [](auto& f) { f.assign(1, 0x7C); }},
        Damage{"Dropped_MR475", 0, false, true, [](auto& f) { f.assign(1, 0x7C); }},
        Damage{"Dropped_MR102", 6, false, true, [](auto& f) { f.assign(1, 0x7C); }},
        Damage{"FrameType9to14_MR74", 4, false, false,
               [](auto& f) { f.assign(1, static_cast<uint8_t>(((9 + f[1] % 6) << 3) | 4)); }}),
    DamageName);

}  // namespace
