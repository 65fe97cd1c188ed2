#include "codecs/wmvwrite/encoder.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "codecs/wmvcommon/conditioning.h"
#include "codecs/wmvwrite/b_picture.h"
#include "codecs/wmvwrite/frame.h"
#include "codecs/wmvwrite/intra_picture.h"
#include "codecs/wmvwrite/loop_filter.h"
#include "codecs/wmvwrite/p_picture.h"
#include "codecs/wmvwrite/stream.h"

namespace wmvwrite {
namespace {

// Whether a picture's AC levels dequantise with the uniform quantiser.
bool UniformQuantiser(const wmv::SequenceHeader& seq, const PictureHeader& h) {
  switch (seq.quantizer) {
    case 0:
      return h.pqindex <= 8;
    case 1:
      return h.pquantizer == 1;
    case 2:
      return false;
    default:
      return true;
  }
}

// Of the headers `vary` makes from `h` for choices 0..count-1, the one whose macroblocks
// `write` sends in the fewest bits.
template <class Vary, class Write>
void KeepSmallest(PictureHeader* h, int count, Vary vary, Write write) {
  uint64_t best = UINT64_MAX;
  PictureHeader chosen = *h;
  for (int choice = 0; choice < count; ++choice) {
    PictureHeader trial = *h;
    vary(trial, choice);
    BitWriter scratch;
    if (write(scratch, trial) && scratch.BitCount() < best) {
      best = scratch.BitCount();
      chosen = trial;
    }
  }
  *h = chosen;
}

// The three table choices of an I picture that send its macroblocks in the fewest bits.
void ChooseIntraTables(const std::vector<IntraMacroblock>& mbs, const Frame& f, int pquant,
                       PictureHeader* h) {
  KeepSmallest(
      h, 18,
      [](PictureHeader& t, int c) {
        t.transacfrm2 = c % 3;
        t.transacfrm = c / 3 % 3;
        t.transdctab = c / 9;
      },
      [&](BitWriter& out, const PictureHeader& t) {
        return WriteIntraMacroblocks(out, mbs, f.mbWide, f.mbHigh, t, pquant);
      });
}

// Table choice c of 48 for a P or B picture: MVTAB, CBPTAB and TRANSACFRM.
void VaryInterTables(PictureHeader& t, int c) {
  t.mvtab = c % 4;
  t.cbptab = c / 4 % 4;
  t.transacfrm = c / 16;
}

// The rest of a P picture's header: the skip plane and tables
// that send the macroblocks in the fewest bits (or drawn).
void ChoosePHeader(const std::vector<InterMacroblock>& mbs, const Frame& f, int pquant,
                   std::mt19937* draw, PictureHeader* h) {
  if (draw) {
    h->mvtypemb.mode = static_cast<wmv::BitplaneMode>((*draw)() % 7);
    h->mvtypemb.invert = static_cast<int>((*draw)() & 1);
    h->mvtypemb.bits.clear();
    for (const InterMacroblock& mb : mbs) h->mvtypemb.bits.push_back(mb.fourMv);
    h->skipmb = SkipPlane(mbs, f.mbWide, f.mbHigh, static_cast<int>((*draw)() % 7),
                          static_cast<int>((*draw)() & 1));
    h->mvtab = static_cast<int>((*draw)() & 3);
    h->cbptab = static_cast<int>((*draw)() & 3);
    h->transacfrm = static_cast<int>((*draw)() % 3);
    h->transdctab = static_cast<int>((*draw)() & 1);
    return;
  }
  h->skipmb = SkipPlane(mbs, f.mbWide, f.mbHigh, -1, 0);
  KeepSmallest(
      h, 48,
      VaryInterTables,
      [&](BitWriter& out, const PictureHeader& t) {
        return WritePMacroblocks(out, mbs, f.mbWide, f.mbHigh, t, pquant);
      });
}

// Variable-size transforms: drawn, one type for the whole picture (TTMBF 1), or in a third of
// the pictures a type chosen per macroblock (TTMBF 0); 8x8 otherwise.
void DrawTransform(const wmv::SequenceHeader& seq, std::mt19937* draw, PictureHeader* h) {
  h->ttmbf = 1;
  h->ttfrm = 0;
  if (!seq.vsTransform || !draw) return;
  const uint32_t v = (*draw)();
  h->ttfrm = int(v & 3);
  h->ttmbf = (v >> 2) % 3 != 0;
}

// Whether to compensate the reference's intensity, and LUMSCALE and LUMSHIFT (drawn, or fitted
// to the luma means and spreads of picture and reference) with MVMODE2 set. Content takes it
// only when the remapped reference is clearly nearer the picture.
bool ChooseIntensity(const Frame& src, const Frame& ref, std::mt19937* draw, PictureHeader* h) {
  if (draw) {
    if ((*draw)() % 3) return false;
    h->lumscale = static_cast<int>((*draw)() & 63);
    h->lumshift = static_cast<int>((*draw)() & 63);
  } else {
    double sumS = 0, sumR = 0, sumSS = 0, sumRR = 0;
    const double n = double(src.planes[0].size());
    for (size_t i = 0; i < src.planes[0].size(); ++i) {
      const double s = src.planes[0][i], r = ref.planes[0][i];
      sumS += s;
      sumR += r;
      sumSS += s * s;
      sumRR += r * r;
    }
    const double meanS = sumS / n, meanR = sumR / n;
    const double spreadS = std::sqrt(std::max(0.0, sumSS / n - meanS * meanS));
    const double spreadR = std::sqrt(std::max(0.0, sumRR / n - meanR * meanR));
    const double scale = spreadR > 1 ? spreadS / spreadR : 1.0;
    const int lumscale = std::clamp(int(std::lround(scale * 64)) - 32, 1, 63);
    const int shift = std::clamp(int(std::lround(meanS - (lumscale + 32) / 64.0 * meanR)), -32, 31);
    const wmv::IntensityTables t = wmv::MakeIntensityTables(lumscale, shift & 63);
    uint64_t plain = 0, remapped = 0;
    for (size_t i = 0; i < src.planes[0].size(); ++i) {
      plain += std::abs(src.planes[0][i] - ref.planes[0][i]);
      remapped += std::abs(src.planes[0][i] - t.luma[ref.planes[0][i]]);
    }
    if (remapped * 10 > plain * 8) return false;
    h->lumscale = lumscale;
    h->lumshift = shift & 63;
  }
  h->mvmode2 = h->mvmode == wmv::kMvModeIntensity ? wmv::kMvMode1Mv : h->mvmode;
  h->mvmode = wmv::kMvModeIntensity;
  return true;
}

// VOPDQUANT of a P picture and the quantiser of each macroblock it gives: the edges the
// profile names take ALTPQUANT, or each macroblock its own. Content keeps PQUANT everywhere.
// Empty when every macroblock keeps PQUANT.
std::vector<Quantiser> ChooseDquant(const wmv::SequenceHeader& seq, const Frame& f,
                                    const Quantiser& q, std::mt19937* draw, PictureHeader* h) {
  PictureDquant& d = h->dquant;
  d = PictureDquant{};
  if (seq.dquant == 1) {
    d.dquantfrm = draw ? int((*draw)() % 3 != 0) : 0;
    if (!d.dquantfrm) return {};
    d.dqprofile = static_cast<int>((*draw)() & 3);
    d.edge = static_cast<int>((*draw)() & 3);
    d.dqbilevel = static_cast<int>((*draw)() & 1);
  } else {
    // DQUANT 2: the four edges at ALTPQUANT. ffmpeg keeps PQUANT there and reads the picture
    // as one without macroblock quantisers, so ALTPQUANT is sent equal to PQUANT (ABSPQ),
    // which both readings rebuild alike.
    d.dquantfrm = 0;
    d.dqprofile = kDqAllEdges;
    d.pqdiff = 7;
    d.abspq = q.pquant;
    if (!q.halfqp) return {};
    // With HALFQP the edges still differ: ALTPQUANT has no half step (ffmpeg keeps it).
    std::vector<Quantiser> quantisers;
    for (int mby = 0; mby < f.mbHigh; ++mby)
      for (int mbx = 0; mbx < f.mbWide; ++mbx) {
        const bool edge = mbx == 0 || mby == 0 || mbx == f.mbWide - 1 || mby == f.mbHigh - 1;
        quantisers.push_back(Quantiser{q.pquant, edge ? 0 : q.halfqp, q.uniform});
      }
    return quantisers;
  }
  const int pquant = q.pquant;
  d.pqdiff = draw ? static_cast<int>((*draw)() % 8) : 0;
  d.abspq = draw ? 1 + static_cast<int>((*draw)() % 31) : 1;
  if (d.pqdiff < 7 && pquant + d.pqdiff + 1 > 31) d.pqdiff = 7;
  const int altpq = d.pqdiff == 7 ? d.abspq : pquant + d.pqdiff + 1;
  // Macroblocks that each send a quantiser drop HALFQP for the whole picture.
  const bool each = d.dqprofile == kDqAllMacroblocks && !d.dqbilevel;
  const int halfqp = each ? 0 : q.halfqp;
  int edges = 0;
  if (d.dqprofile == kDqAllEdges) edges = 15;
  if (d.dqprofile == kDqSingleEdge) edges = 1 << d.edge;
  if (d.dqprofile == kDqDoubleEdges) edges = (3 << d.edge) % 15;
  std::vector<Quantiser> quantisers;
  for (int mby = 0; mby < f.mbHigh; ++mby)
    for (int mbx = 0; mbx < f.mbWide; ++mbx) {
      int mquant = pquant;
      if (d.dqprofile == kDqAllMacroblocks)
        mquant = d.dqbilevel ? ((*draw)() & 1 ? altpq : pquant) : 1 + int((*draw)() % 31);
      if (((edges & 1) && mbx == 0) || ((edges & 2) && mby == 0) ||
          ((edges & 4) && mbx == f.mbWide - 1) || ((edges & 8) && mby == f.mbHigh - 1))
        mquant = altpq;
      quantisers.push_back(Quantiser{mquant, mquant == pquant ? halfqp : 0, q.uniform});
    }
  return quantisers;
}

// Every sample of the frame brought into the reduced range, or back to the full range.
void ConvertRange(Frame* f, bool reduce) {
  for (std::vector<uint8_t>& plane : f->planes)
    for (uint8_t& v : plane) v = reduce ? wmv::RangeReduce(v) : wmv::RangeExpand(v);
}

// The source at the reduced size of RESPIC: each halved direction averages sample pairs.
Frame Downsample(const Frame& full, int respic) {
  const bool wide = wmv::HalvesWidth(respic), high = wmv::HalvesHeight(respic);
  Frame f = MakeFrame(wmv::ReducedSize(full.Stride(0), wide), wmv::ReducedSize(full.Rows(0), high));
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < f.Rows(p); ++y)
      for (int x = 0; x < f.Stride(p); ++x) {
        auto at = [&](int dx, int dy) {
          const int sx = std::min((wide ? 2 * x : x) + dx, full.Stride(p) - 1);
          const int sy = std::min((high ? 2 * y : y) + dy, full.Rows(p) - 1);
          return int(*full.At(p, sx, sy));
        };
        const int sum = at(0, 0) + at(wide, 0) + at(0, high) + at(wide, high);
        *f.At(p, x, y) = uint8_t((sum + 2) >> 2);
      }
  return f;
}

// A decoded picture as shown: range-expanded when reduced, then upsampled to the full size
// when its resolution is reduced.
Frame Shown(Frame recon, int rangeredfrm, int respic, int width, int height) {
  if (!respic) {
    if (rangeredfrm) ConvertRange(&recon, false);
    return recon;
  }
  uint8_t expand[256];
  for (int v = 0; v < 256; ++v) expand[v] = wmv::RangeExpand(uint8_t(v));
  Frame full = MakeFrame(width, height);
  for (int p = 0; p < 3; ++p) {
    const int w = recon.Stride(p), h = recon.Rows(p);
    const int upWide = wmv::HalvesWidth(respic) ? 2 * w : w;
    std::vector<uint8_t> up(size_t(upWide) * (wmv::HalvesHeight(respic) ? 2 * h : h));
    std::vector<uint8_t> scratch(3 * size_t(std::max(w, h)));
    wmv::UpsamplePlane(recon.planes[p].data(), w, w, h, respic, rangeredfrm ? expand : nullptr,
                       up.data(), upWide, scratch.data());
    for (int y = 0; y < full.Rows(p); ++y)
      std::copy_n(up.begin() + long(y) * upWide, full.Stride(p), full.At(p, 0, y));
  }
  return full;
}

// A picture's place in coding order: its display index and type.
struct CodingSlot {
  size_t display;
  PictureType type;
};

// Anchors every bframes + 1 pictures and at the last one, every gop-th of them an I picture;
// each anchor is followed by the B (or BI) pictures shown before it.
std::vector<CodingSlot> CodingOrder(size_t count, int bframes, int gop, bool bi) {
  std::vector<size_t> anchors;
  for (size_t n = 0; n < count; n += size_t(bframes) + 1) anchors.push_back(n);
  if (anchors.back() != count - 1) anchors.push_back(count - 1);
  std::vector<CodingSlot> order;
  for (size_t a = 0; a < anchors.size(); ++a) {
    const bool intra = a == 0 || (gop > 0 && a % size_t(gop) == 0);
    order.push_back({anchors[a], intra ? kPictureI : kPictureP});
    if (a > 0)
      for (size_t n = anchors[a - 1] + 1; n < anchors[a]; ++n)
        order.push_back({n, bi ? kPictureBI : kPictureB});
  }
  return order;
}

// The index of the fraction num / den in the fraction list.
int FractionIndex(int num, int den) {
  for (int i = 0; i < 21; ++i)
    if (wmv::kBFractions[i].numerator * den == num * wmv::kBFractions[i].denominator) return i;
  return 0;
}

}  // namespace

EncodedStream EncodeStream(const WriterOptions& o, const std::vector<uint8_t>& yuv) {
  EncodedStream result;
  wmv::SequenceHeader seq;
  result.error = MakeSequenceHeader(o, &seq);
  if (!result.error.empty()) return result;
  const size_t frameBytes = I420Bytes(o.width, o.height);
  size_t count = yuv.size() / frameBytes;
  if (o.count > 0) {
    if (size_t(o.count) > count) {
      result.error = "the input holds " + std::to_string(count) + " whole pictures, fewer than " +
                     std::to_string(o.count);
      return result;
    }
    count = size_t(o.count);
  }
  if (count == 0) {
    result.error = "the input holds no whole picture of " + std::to_string(o.width) + "x" +
                   std::to_string(o.height);
    return result;
  }

  std::mt19937 draw(o.coverage ? o.seed : 1u);
  std::mt19937* choices = o.coverage ? &draw : nullptr;
  std::vector<CodedPicture> pictures;
  const std::vector<CodingSlot> order = CodingOrder(count, o.bframes, o.gop, o.bi);
  std::vector<Frame> shown(count);
  // The anchor coded last; the forward reference of the B pictures before it (the anchor
  // before, intensity-compensated when the later anchor was) and the later anchor's vectors
  // for direct prediction.
  Frame reference, bForward;
  std::vector<MotionVector> colocated;
  size_t previousAnchor = 0, lastAnchor = 0;
  int rnd = 1;  // rounding control: set by I and BI pictures, flipped by each P picture
  int referenceRange = 0;  // RANGEREDFRM of the samples `reference` holds
  int respic = 0;          // set by I pictures, held by the others
  bool respicChosen = false;
  for (const CodingSlot& slot : order) {
    const size_t n = slot.display;
    Frame src = FrameFromI420(yuv.data() + n * frameBytes, o.width, o.height);
    PictureHeader h;
    h.type = slot.type;
    if (h.type == kPictureB && choices && draw() % 5 == 0) h.type = kPictureBI;
    h.frmcnt = static_cast<int>(n & 3);
    if (seq.finterpFlag && choices) h.interpfrm = int(draw() & 1);
    h.pqindex = o.qMin + static_cast<int>(draw() % unsigned(o.qMax - o.qMin + 1));
    if (seq.multires) {
      // Drawn at I pictures (once a stream when B pictures, whose anchors must agree, may
      // come); content keeps the full size.
      if (slot.type == kPictureI && choices && !(o.bframes > 0 && respicChosen))
        respic = int(draw() & 3);
      respicChosen = true;
      h.respic = respic;
      if (respic) src = Downsample(src, respic);
    }
    if (seq.rangeRed) {
      // Anchors choose (content: the coarse quantisers, where half the range costs little);
      // B and BI pictures keep the range of the anchor after them.
      if (slot.type == kPictureI || slot.type == kPictureP)
        h.rangeredfrm = choices ? int(draw() & 1) : int(h.pqindex > 12);
      else
        h.rangeredfrm = referenceRange;
      if (h.rangeredfrm) ConvertRange(&src, true);
      // A P picture predicts from its reference brought into its own range.
      if (slot.type == kPictureP && referenceRange != h.rangeredfrm) {
        ConvertRange(&reference, h.rangeredfrm != 0);
        referenceRange = h.rangeredfrm;
      }
    }
    h.halfqp = o.halfqp && h.pqindex <= 8 && (!choices || (draw() & 1));
    h.pquantizer = choices ? int(draw() & 1) : 1;
    if (choices) {
      h.bf = static_cast<int>(draw() & 127);
      h.mvrange = seq.extendedMv ? static_cast<int>(draw() & 3) : 0;
    }
    const int pquant = PictureQuantizer(seq, h);
    // Row markers: drawn, or a short one before every row.
    if (seq.syncMarker)
      for (int row = 1; row < src.mbHigh; ++row)
        h.rowMarkers.push_back(uint8_t(choices ? int(draw() % 3) : int(kRowMarkerShort)));
    // BI pictures set the rounding control as I pictures do.
    if (h.type != kPictureB) rnd = h.type == kPictureP ? rnd ^ 1 : 1;
    const Quantiser q{pquant, h.halfqp, UniformQuantiser(seq, h)};
    Frame recon = MakeFrame(src.width, src.height);
    // Overlap smoothing from PQUANT 9 on.
    const bool overlapOn = seq.overlap && pquant >= 9;
    if (overlapOn) recon.StartOverlap();
    BitWriter out;
    bool written;
    if (h.type == kPictureI || h.type == kPictureBI) {
      const std::vector<IntraMacroblock> mbs = CodeIntraPicture(src, q, &recon, choices);
      if (choices) {
        h.transacfrm = static_cast<int>(draw() % 3);
        h.transacfrm2 = static_cast<int>(draw() % 3);
        h.transdctab = static_cast<int>(draw() & 1);
      } else {
        ChooseIntraTables(mbs, src, pquant, &h);
      }
      written = WritePictureHeader(out, seq, h, src.mbWide, src.mbHigh, &result.log) &&
                WriteIntraMacroblocks(out, mbs, src.mbWide, src.mbHigh, h, pquant, &result.log);
      if (overlapOn) OverlapPicture(&recon);
      if (seq.loopFilter) LoopFilterIntraPicture(&recon, pquant);
      if (h.type == kPictureI) {
        bForward = reference;
        colocated.assign(size_t(src.mbWide) * src.mbHigh, MotionVector{});
      }
    } else if (h.type == kPictureB) {
      h.bfraction = choices ? int(draw() % 21)
                            : FractionIndex(int(n - previousAnchor), int(lastAnchor - previousAnchor));
      h.mvmode = choices && (draw() & 1) ? wmv::kMvMode1MvHalfPelBilinear : wmv::kMvMode1Mv;
      DrawTransform(seq, choices ? &draw : nullptr, &h);
      const std::vector<Quantiser> quantisers =
          seq.dquant ? ChooseDquant(seq, src, q, choices, &h) : std::vector<Quantiser>{};
      const std::vector<BMacroblock> mbs =
          CodeBPicture(src, bForward, reference, colocated, q, h, rnd, seq.fastUvMc != 0, &recon,
                       choices, quantisers);
      SetBPlanes(mbs, src.mbWide, src.mbHigh, choices, &h);
      if (choices) {
        h.mvtab = static_cast<int>(draw() & 3);
        h.cbptab = static_cast<int>(draw() & 3);
        h.transacfrm = static_cast<int>(draw() % 3);
        h.transdctab = static_cast<int>(draw() & 1);
      } else {
        KeepSmallest(
            &h, 48,
            VaryInterTables,
            [&](BitWriter& bits, const PictureHeader& t) {
              return WriteBMacroblocks(bits, mbs, src.mbWide, src.mbHigh, t, pquant);
            });
      }
      written = WritePictureHeader(out, seq, h, src.mbWide, src.mbHigh, &result.log) &&
                WriteBMacroblocks(out, mbs, src.mbWide, src.mbHigh, h, pquant, &result.log);
      // B pictures are filtered as intra pictures are: every block edge, at PQUANT.
      if (seq.loopFilter) LoopFilterIntraPicture(&recon, pquant);
    } else {
      h.mvmode = wmv::kMvMode1Mv;
      if (choices) {
        static const int kModes[] = {wmv::kMvModeMixed, wmv::kMvMode1Mv, wmv::kMvMode1MvHalfPel,
                                     wmv::kMvMode1MvHalfPelBilinear};
        h.mvmode = kModes[draw() % 4];
      }
      // Intensity compensation: the reference remapped toward the picture's brightness.
      Frame compensated;
      const bool ic = o.intensity && ChooseIntensity(src, reference, choices, &h);
      if (ic) {
        compensated = reference;
        const wmv::IntensityTables t = wmv::MakeIntensityTables(h.lumscale, h.lumshift);
        for (int p = 0; p < 3; ++p)
          for (uint8_t& v : compensated.planes[p]) v = p ? t.chroma[v] : t.luma[v];
      }
      DrawTransform(seq, choices ? &draw : nullptr, &h);
      const std::vector<Quantiser> quantisers =
          seq.dquant ? ChooseDquant(seq, src, q, choices, &h) : std::vector<Quantiser>{};
      const std::vector<InterMacroblock> mbs =
          CodePPicture(src, ic ? compensated : reference, q, h, rnd, seq.fastUvMc != 0, &recon,
                       choices, quantisers);
      ChoosePHeader(mbs, src, pquant, choices, &h);
      written = WritePictureHeader(out, seq, h, src.mbWide, src.mbHigh, &result.log) &&
                WritePMacroblocks(out, mbs, src.mbWide, src.mbHigh, h, pquant, &result.log);
      if (overlapOn) OverlapPicture(&recon);
      if (seq.loopFilter) LoopFilterPPicture(mbs, &recon, pquant);
      // The B pictures before this one predict forward from the reference as this one did.
      bForward = ic ? std::move(compensated) : reference;
      colocated = ColocatedVectors(mbs);
    }
    if (!written) {
      result.error = "picture " + std::to_string(n) + " could not be coded";
      return result;
    }
    result.trace += result.log.TakePictureLine() + "\n";
    const bool anchor = slot.type == kPictureI || slot.type == kPictureP;
    pictures.push_back(FinishPicture(out, h.type == kPictureI));
    for (int p = 0; p < 3; ++p) {
      recon.overlap[p].clear();
      recon.overlapParts[p].clear();
    }
    if (anchor) {
      reference = recon;
      referenceRange = h.rangeredfrm;
      previousAnchor = lastAnchor;
      lastAnchor = n;
    }
    // Range-reduced pictures are shown expanded and reduced resolutions upsampled; the
    // reference keeps them as decoded.
    shown[n] = Shown(std::move(recon), h.rangeredfrm, h.respic, o.width, o.height);
  }
  for (const Frame& f : shown) AppendI420(f, result.recon);
  result.rcv = MakeRcvFile(seq, o.width, o.height, o.fps, pictures);
  if (result.rcv.empty()) result.error = "the stream does not fit an RCV file";
  result.pictures = static_cast<int>(count);
  return result;
}

}  // namespace wmvwrite
