// Helpers shared by the JPEG tests: fixtures in the build folder, synthetic pictures, the
// reference encoder's command line, and whole-picture runs of our encoder and decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testsupport/testsupport.h"

namespace jpegtest {

struct Plane {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

using testsupport::ReadFile;
using testsupport::Run;
using testsupport::WriteFile;

// A folder of this test process's own under the build folder.
inline std::string FixtureDir() { return testsupport::FixtureDir("jpeg_fixtures"); }

// Deterministic photo-like content: gradients, hard edges and some noise.
std::vector<uint8_t> SyntheticRgb(int width, int height);
// Planar 4:2:0 planes of the same kind of content.
void SyntheticYuv420(int width, int height, Plane* y, Plane* cb, Plane* cr);

// Runs the reference encoder with the given options on synthetic content of that size.
std::vector<uint8_t> ReferenceEncode(const std::string& options, int width, int height, bool grey);

struct DecodeOptions {
  int scale = 1;
  bool accurate = false;
  bool crop = false;
  int32_t rect[4] = {0, 0, 0, 0};
  int buffer_size = 0;
  uint32_t index_budget = 0;
  int band_rows = 0;  // 0: the whole region in one call
};
// Decodes with our decoder; the planes are cut to their visible size at the scale.
int DecodeOurs(const std::vector<uint8_t>& jpeg, const DecodeOptions& options, std::vector<Plane>* planes,
               int32_t* region = nullptr);

// Encodes 4:2:0 planes with our encoder.
int EncodeOurs420(const Plane& y, const Plane& cb, const Plane& cr, int quality, std::vector<uint8_t>* out);

double Psnr(const Plane& a, const Plane& b);
int MaxDiff(const Plane& a, const Plane& b);

// Segment builder for hand-made files.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(int b) { v.push_back(static_cast<uint8_t>(b)); return *this; }
  Bytes& u16(int w) { return u8(w >> 8).u8(w & 0xFF); }
  Bytes& marker(int m) { return u8(0xFF).u8(m); }
  Bytes& add(const std::vector<uint8_t>& o) { v.insert(v.end(), o.begin(), o.end()); return *this; }
  // A segment: marker, length, body.
  Bytes& segment(int m, const std::vector<uint8_t>& body) {
    marker(m).u16(static_cast<int>(body.size()) + 2);
    return add(body);
  }
};

}  // namespace jpegtest
