/*
 * Makes a random WMA stream that obeys the format, brings it to a wanted loudness and wraps it in
 * ASF. Write derives the format parameters, then lets Generator plan block sizes and draw each
 * frame, with retries until its coded size suits. Pack turns the frames into packets,
 * DecodedLevelDb decodes them, and ShiftLevels moves the gains by the difference before they are
 * packed again. Generator carries each channel's envelope from block to block, so frames must be
 * made in stream order; encoding reads only the finished blocks and can be repeated.
 */
#include "codecs/wma/tools/wmawrite/writer.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "codecs/wma/internal/format_tables.h"
#include "codecs/wma/internal/state.h"
#include "codecs/wma/wma_decoder.h"
#include "tools/asfgen/asfgen.h"

namespace wmawrite {
namespace {

// Bit writer that fills each byte from its top bit down. The last byte is padded with zeros,
// because bytes are appended as zero and only set bits are stored.
class Bits {
 public:
  // Writes the low bits of value, highest first: Put(5, 3) appends 1, 0, 1. Higher bits of value
  // are ignored, and a width of 0 writes nothing.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if ((count_ & 7) == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ & 7));
      ++count_;
    }
  }
  void Code(const wma::CodeList& list, int symbol) { Put(list.codes[symbol], list.lengths[symbol]); }
  // The outer mask makes this write nothing on a byte boundary: with 16 bits written it adds 0,
  // with 13 it adds 3.
  void Align() { Put(0, (8 - (count_ & 7)) & 7); }
  size_t Count() const { return count_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// Rounds down: 2048 gives 11 and 1 gives 0. Block sizes are coded as the Log2 of their ratio to
// the frame length.
int Log2(int v) {
  int k = 0;
  while ((1 << (k + 1)) <= v) ++k;
  return k;
}

// Special blocks probe the ends of the gain range. kSpike raises an empty top band so that the
// gain can pass 127, kZeroLoud has a gain of 255 or more over levels that are all zero, and kQuiet
// has gain 1 with levels of 1 or 2.
enum class Kind { kNormal, kSpike, kZeroLoud, kQuiet };

// All that EncodeBlock needs for one block. prev and next are the sizes of the neighbouring
// blocks, cls is the Log2 of frame length over size, and levels holds one entry for each
// coefficient left to code, not for each coefficient of the block.
struct Block {
  int size = 0, prev = 0, next = 0, cls = 0;
  bool midSide = false;
  bool coded[2] = {false, false};
  bool update = true;
  int gain = 1;
  Kind kind = Kind::kNormal;
  int exps[2][wma::kMaxBands] = {};
  int lsp[2][10] = {};
  std::vector<int> levels[2];
  std::vector<int> flags[2];   // from the noise start band, as written
  std::vector<int> powers[2];  // per flagged band
};

struct Frame {
  std::vector<Block> blocks;
};

// Run-level pair symbols of one code, by level then run.
struct PairIndex {
  std::vector<std::vector<int>> byLevel;
  explicit PairIndex(const wma::RunLevelCode& c) {
    for (int i = 0; i < c.pairs; ++i) {
      const int level = c.levels[i], run = c.runs[i];
      if (static_cast<int>(byLevel.size()) <= level) byLevel.resize(level + 1);
      if (static_cast<int>(byLevel[level].size()) <= run) byLevel[level].resize(run + 1, -1);
      // Pairs begin at symbol 2 because EncodeBlock uses symbol 0 for an escape and 1 for the end
      // of the levels. Gaps in the table hold -1.
      byLevel[level][run] = i + 2;
    }
  }
  // Gives -1 for a pair the code lacks, whether it lies outside the table or in a gap; the caller
  // then writes an escape.
  int Symbol(int run, int level) const {
    if (level >= static_cast<int>(byLevel.size()) || run >= static_cast<int>(byLevel[level].size())) return -1;
    return byLevel[level][run];
  }
};

// What the decoder keeps of a channel's envelope between blocks.
struct EnvelopeState {
  int exps[wma::kMaxBands] = {};
  // -1 until the first envelope is set; readers raise it to 0, which means the full frame length.
  int cls = -1;
  std::vector<double> lspEnv;  // per coefficient of the block it was made for
  bool lastUpdateCoded = false;
};

class Generator {
 public:
  // The options and parameters are held by reference and must outlive the generator. Both channels
  // start with a flat envelope over a full frame. tableSet counts from 1, hence the subtraction.
  Generator(const Options& o, const wma::Params& p)
      : o_(o), p_(p), t_(*wma::BuiltinFormatTables()), rng_(o.seed),
        pairsA_(t_.runLevel[p.tableSet - 1][0]), pairsB_(t_.runLevel[p.tableSet - 1][1]) {
    env_[0].lspEnv.assign(p.frameLength, 1.0);
    env_[1].lspEnv.assign(p.frameLength, 1.0);
  }

  // Chooses the block sizes of all frames in advance, because each block also records the size of
  // the one after it, which may belong to the next frame.
  std::vector<std::vector<int>> PlanSizes(int frames) {
    const int n = p_.frameLength;
    const int longest = Log2(p_.maxRatio);
    std::vector<std::vector<int>> plan(frames);
    for (int f = 0; f < frames; ++f) {
      if (!p_.variableBlocks || Chance(0.35)) {
        plan[f] = {n};
        continue;
      }
      int pos = 0;
      while (pos < n) {
        // The drawn size is halved until it fits the rest of the frame. With n = 2048 and 1536
        // samples placed, k = 0 moves on to 2, a block of 512. What remains is a multiple of the
        // shortest block, so k does not pass longest.
        int k = Uniform(0, longest);
        while ((n >> k) > n - pos) ++k;
        plan[f].push_back(n >> k);
        pos += n >> k;
      }
    }
    return plan;
  }

  // Contents of one frame whose coded size should come near `bits`.
  Frame MakeFrame(const std::vector<int>& sizes, int prev, int next, bool first, double bits) {
    Frame f;
    int pos = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      Block b;
      b.size = sizes[i];
      b.prev = i == 0 ? prev : sizes[i - 1];
      b.next = i + 1 < sizes.size() ? sizes[i + 1] : next;
      b.cls = Log2(p_.frameLength / b.size);
      // Each block gets a share of the bits in proportion to its length: a 512 block in a 2048
      // frame gets a quarter. MakeBlock changes the kept envelopes, so the blocks must be made in
      // this order.
      MakeBlock(b, pos == 0, first && i == 0, bits * b.size / p_.frameLength);
      pos += b.size;
      f.blocks.push_back(std::move(b));
    }
    return f;
  }

  // Only the envelope is saved, not the random generator. A frame made again after Restore
  // therefore starts from the same envelope but draws new contents.
  EnvelopeState Save(int c) const { return env_[c]; }
  void Restore(int c, const EnvelopeState& s) { env_[c] = s; }

  // The frame's bits; `header` when it is the first frame that starts in its packet.
  void Encode(const Frame& f, bool header, Bits& w) const {
    const int n = p_.frameLength;
    int pos = 0;
    for (const Block& b : f.blocks) {
      if (p_.variableBlocks) {
        // A block normally names only its successor's size, and the reader remembers the rest. The
        // first frame to start in a packet also gives the previous and current sizes, so decoding
        // can begin there.
        if (pos == 0 && header) {
          w.Put(Log2(n / b.prev), SizeBits());
          w.Put(Log2(n / b.size), SizeBits());
        }
        w.Put(Log2(n / b.next), SizeBits());
      }
      EncodeBlock(b, pos == 0, w);
      pos += b.size;
    }
  }

  // Moves the loudness by delta, in decibels, without touching levels or envelopes. Blocks of kind
  // kZeroLoud and kQuiet keep their gains. Clamping may swallow part of the move, and a new gain
  // can change the width of escapes, so the frames must be packed again afterwards.
  void ShiftLevels(Frame& f, int delta) const {
    for (Block& b : f.blocks) {
      if (b.kind == Kind::kNormal || b.kind == Kind::kSpike) b.gain = std::clamp(b.gain + delta, 18, b.kind == Kind::kSpike ? 145 : 126);
      for (int c = 0; c < 2; ++c) {
        int prev = 0;
        for (size_t i = 0; i < b.powers[c].size(); ++i) {
          int v = b.powers[c][i] + delta;
          // The first power must fit 7 bits after 19 is added, hence -19 to 108. Later ones are
          // coded as differences of at most 18, measured here from the neighbour's already shifted
          // value.
          v = i == 0 ? std::clamp(v, -19, 108) : std::clamp(v, prev - 18, prev + 18);
          b.powers[c][i] = v;
          prev = v;
        }
      }
    }
  }

  int Escapes() const { return escapes_; }
  void ResetCounts() { escapes_ = 0; }

  // Width of a block size field, enough for 0 to Log2(maxRatio). A ratio of 8 has codes 0 to 3 and
  // takes 2 bits; a ratio of 16 has codes 0 to 4 and takes 3.
  int SizeBits() const {
    const int longest = Log2(p_.maxRatio);
    int width = 0;
    while ((2 << width) <= longest) ++width;
    return width + 1;
  }

 private:
  bool Chance(double x) { return std::uniform_real_distribution<double>(0, 1)(rng_) < x; }
  // Both ends are included. Each draw advances the shared generator, so adding, removing or
  // reordering draws changes everything that follows for a given seed.
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Draws ten codes whose codebook values rise by more than 0.05 from one to the next and stay
  // below 1.97. An attempt that runs out of room is dropped, and after 200 of them a fixed set is
  // used.
  void RandomLsp(int* codes) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      double prev = -3;
      bool ok = true;
      for (int i = 0; i < 10 && ok; ++i) {
        std::vector<int> choices;
        for (int c = 0; c < (1 << wma::LspCodeBits(i)); ++c)
          if (wma::LspCodebookValue(i, c) > prev + 0.05 && wma::LspCodebookValue(i, c) < 1.97) choices.push_back(c);
        if (choices.empty()) ok = false;
        else {
          // Lower codes first, so that later pairs keep room above.
          const int pick = choices[std::min<int>(choices.size() - 1, Uniform(0, std::max<int>(0, choices.size() / 2)))];
          codes[i] = pick;
          prev = wma::LspCodebookValue(i, pick);
        }
      }
      if (ok) return;
    }
    const int fallback[10] = {0, 4, 8, 8, 8, 8, 8, 4, 4, 4};
    std::copy(fallback, fallback + 10, codes);
  }

  std::vector<double> LspCurve(const int* codes, int size) const {
    const int n = p_.frameLength;
    // With block envelopes a short block samples the whole curve, otherwise just its beginning.
    // For n = 2048 and size = 512 the last point taken is 2044 in the first case and 511 in the
    // second.
    const int step = p_.blockEnvelope ? n / size : 1;
    std::vector<double> env(size);
    for (int k = 0; k < size; ++k) {
      const double w = 2 * std::cos(M_PI * k * step / n);
      double pp = 1, qq = 1;
      for (int j = 0; j < 10; j += 2) {
        qq *= w + wma::LspCodebookValue(j, codes[j]);
        pp *= w + wma::LspCodebookValue(j + 1, codes[j + 1]);
      }
      const double v = 0.25 * (pp * pp * (2 - w) + qq * qq * (2 + w));
      // The power -0.25 is undefined at zero, so a vanishing v gets a large value instead. The
      // division by the maximum below then brings the peak of the curve to 1.
      env[k] = v > 0 ? std::pow(v, -0.25) : 1e6;
    }
    const double mx = *std::max_element(env.begin(), env.end());
    for (double& e : env) e /= mx;
    return env;
  }

  // Number of coefficients the kept envelope was made for, which MakeBlock compares with the block
  // size before reusing it.
  int EnvelopeLength(int c) const {
    return p_.huffmanExponents ? p_.frameLength >> std::max(env_[c].cls, 0) : static_cast<int>(env_[c].lspEnv.size());
  }

  int BandAt(int cls, int k) const {
    const int* edges = p_.bandEdges[cls];
    const int bands = p_.bandCount[cls];
    // Searches the upper edges for the first one above k, so a coefficient on an edge belongs to
    // the band that begins there: with edges 0, 4, 8, k = 4 gives band 1. Negative k counts as 0,
    // and anything past the last edge falls in the last band.
    const int b = static_cast<int>(std::upper_bound(edges + 1, edges + bands + 1, std::max(k, 0)) - (edges + 1));
    return std::min(b, bands - 1);
  }

  // Weight of coefficient k of a block of `size` from the channel's kept envelope.
  double Weight(int c, int k, int size) const {
    const EnvelopeState& e = env_[c];
    if (!p_.huffmanExponents) {
      const int from = static_cast<int>(e.lspEnv.size());
      // Maps k to the kept curve's own length: a curve of 1024 read by a block of 512 takes every
      // second point, while one of 256 gives each point twice.
      const size_t idx = from >= size ? static_cast<size_t>(k) * (from / size) : static_cast<size_t>(k / (size / from));
      return e.lspEnv[std::min(idx, e.lspEnv.size() - 1)];
    }
    const int cls = std::max(e.cls, 0);
    const int expSize = p_.frameLength >> cls;
    const int* edges = p_.bandEdges[cls];
    const int bands = p_.bandCount[cls];
    // Moves k to the scale of the block the exponents came from: k = 100 in a block of 512 becomes
    // 200 for an envelope of 1024. The product is taken in 64 bits so that it cannot overflow.
    const int scaled = static_cast<int>(static_cast<int64_t>(k) * expSize / size);
    int b = static_cast<int>(std::upper_bound(edges + 1, edges + bands + 1, scaled) - (edges + 1));
    b = std::min(b, bands - 1);
    const int emax = *std::max_element(e.exps, e.exps + bands);
    // Sixteen exponent steps make a factor of ten, and the loudest band has weight 1. A band 8
    // steps below it gets about 0.316.
    return std::pow(10.0, (e.exps[b] - emax) / 16.0);
  }

  // Weight(c, k, size) for every k below size: the blocks weigh each coefficient several times,
  // and the band search and the largest exponent are the same for all of them.
  std::vector<double> Weights(int c, int size) const {
    std::vector<double> w(static_cast<size_t>(size));
    const EnvelopeState& e = env_[c];
    if (!p_.huffmanExponents) {
      // The LSP curve is a plain lookup, so there is nothing to compute in advance. The exponent
      // branch below must keep giving the same values as Weight.
      for (int k = 0; k < size; ++k) w[k] = Weight(c, k, size);
      return w;
    }
    const int cls = std::max(e.cls, 0);
    const int expSize = p_.frameLength >> cls;
    const int* edges = p_.bandEdges[cls];
    const int bands = p_.bandCount[cls];
    const int emax = *std::max_element(e.exps, e.exps + bands);
    std::vector<double> band(static_cast<size_t>(bands));
    for (int b = 0; b < bands; ++b) band[b] = std::pow(10.0, (e.exps[b] - emax) / 16.0);
    for (int k = 0; k < size; ++k) {
      const int scaled = static_cast<int>(static_cast<int64_t>(k) * expSize / size);
      const int b = static_cast<int>(std::upper_bound(edges + 1, edges + bands + 1, scaled) - (edges + 1));
      w[k] = band[std::min(b, bands - 1)];
    }
    return w;
  }

  // Fills the block in steps that depend on each other: kind and flags, envelope, noise bands,
  // levels, gain, then noise powers. The levels need the weights of the new envelope, and the gain
  // needs the energy of the levels.
  void MakeBlock(Block& b, bool frameStart, bool streamStart, double bits) {
    const int channels = p_.channels;
    wma::ChannelState cs;
    cs.size = b.size;
    cs.prevSize = b.prev;
    cs.nextSize = b.next;
    wma::SetUpBlock(p_, cs);
    const bool special = !streamStart && !o_.noise;
    // One roll decides the kind: below 0.03 kZeroLoud, below 0.06 kQuiet, below 0.12 kSpike if the
    // format permits it. The first block of the stream stays normal, and so does every block when
    // noise bands are asked for.
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (special && roll < 0.03 && !p_.noiseCoding) b.kind = Kind::kZeroLoud;
    else if (special && roll < 0.06 && !p_.noiseCoding) b.kind = Kind::kQuiet;
    else if (special && roll < 0.12 && !p_.noiseCoding && p_.huffmanExponents && p_.version == 2) b.kind = Kind::kSpike;
    b.midSide = channels == 2 && Chance(0.4);
    bool any = false;
    for (int c = 0; c < channels; ++c) {
      b.coded[c] = streamStart || Chance(0.9);
      any |= b.coded[c];
    }
    if (!any && streamStart) b.coded[0] = any = true;
    // Mid/side with only the mid channel coded: this decoder puts the mid in both outputs,
    // ffmpeg leaves the right one silent.
    if (b.midSide && b.coded[0] && !b.coded[1]) b.midSide = false;
    // An envelope kept from a block where the channel was not coded is not reused: the two
    // decoders keep different things for it.
    bool mayKeep = !frameStart && p_.variableBlocks && b.size < p_.frameLength && Chance(0.4);
    for (int c = 0; c < channels; ++c)
      if (b.coded[c] && !env_[c].lastUpdateCoded) mayKeep = false;
    // Nor is one made for a longer block reused by a shorter one, nor with noise coding one of
    // another length at all: ffmpeg reads those differently from this decoder.
    for (int c = 0; c < channels; ++c)
      if (EnvelopeLength(c) > b.size || (p_.noiseCoding && EnvelopeLength(c) != b.size)) mayKeep = false;
    b.update = !mayKeep;
    // When no channel is coded, EncodeBlock stops after the coded flags, so levels and gain need
    // no values.
    if (!any) {
      // Nothing more is written; the first block of a frame still counts as an update.
      if (frameStart) {
        for (int c = 0; c < channels; ++c) ClearEnvelope(c, b);
      }
      return;
    }
    const int bands = p_.bandCount[b.cls];
    for (int c = 0; c < channels; ++c) {
      if (!b.update) continue;
      if (!b.coded[c]) {
        // Clearing also marks the channel as not coded at its last update, which stops a later
        // block from keeping this envelope.
        ClearEnvelope(c, b);
        continue;
      }
      EnvelopeState& e = env_[c];
      e.lastUpdateCoded = true;
      if (p_.huffmanExponents) {
        // Version 1 writes its first exponent in 5 bits with an offset of 10, hence 10 to 41.
        // Version 2 codes the first one as a difference from 36.
        int v = p_.version == 1 ? Uniform(10, 41) : Uniform(20, 50);
        for (int band = 0; band < bands; ++band) {
          // The walk moves at most 6 at a time, well within the difference code. Spike blocks stay
          // at 30 or less to leave room for the raised top band.
          if (band > 0 || p_.version == 2) v = std::clamp(v + Uniform(-6, 6), b.kind == Kind::kSpike ? 0 : 10, b.kind == Kind::kSpike ? 30 : 70);
          if (p_.version == 1 && band == 0) v = std::clamp(v, 10, 41);
          b.exps[c][band] = v;
        }
        std::copy(b.exps[c], b.exps[c] + bands, e.exps);
        e.cls = b.cls;
      } else {
        RandomLsp(b.lsp[c]);
        e.lspEnv = LspCurve(b.lsp[c], b.size);
      }
    }
    // Each coded channel's coefficient weights, from the envelopes as they now stand.
    std::vector<double> weight[2];
    for (int c = 0; c < channels; ++c)
      if (b.coded[c]) weight[c] = Weights(c, b.size);
    // Noise bands and the coded coefficients they leave.
    const int* edges = p_.bandEdges[b.cls];
    std::vector<int> coefOf[2];
    std::vector<int> noiseCoefs[2];
    std::vector<double> noiseMeanSquare[2];  // per flagged band: the mean squared weight
    for (int c = 0; c < channels; ++c) {
      if (!b.coded[c]) continue;
      // coefOf lists the coefficients in the order in which their levels are written, so an index
      // into levels is not itself a coefficient number.
      for (int k = cs.codedStart; k < cs.noiseStart; ++k) coefOf[c].push_back(k);
      if (!p_.noiseCoding) continue;
      for (int band = p_.noiseStartBand[b.cls]; band < bands; ++band) {
        // Bands that start at or beyond the end of the coded range get no flag. A flag is written
        // for every other noise band, and it is 0 throughout when --noise is off.
        if (std::max(edges[band], cs.noiseStart) >= cs.codedStop) break;
        const int flag = o_.noise && Chance(0.5) ? 1 : 0;
        b.flags[c].push_back(flag);
        const int lo = std::max(edges[band], cs.noiseStart), hi = std::min(edges[band + 1], cs.codedStop);
        // A flagged band is filled with noise by the decoder, so its coefficients drop out of the
        // coded list and add no levels.
        for (int k = lo; k < hi; ++k) (flag ? noiseCoefs[c] : coefOf[c]).push_back(k);
        if (flag) {
          double sum = 0;
          for (int k = lo; k < hi; ++k) sum += weight[c][k] * weight[c][k];
          noiseMeanSquare[c].push_back(hi > lo ? sum / (hi - lo) : 0);
        }
      }
    }
    // Levels: sparse, mostly small, some escapes.
    int codedChannels = 0;
    size_t positions = 0;
    for (int c = 0; c < channels; ++c)
      if (b.coded[c]) {
        ++codedChannels;
        positions += coefOf[c].size();
      }
    // Reckons with about 11 bits for each nonzero level: 2200 bits over 1000 positions give 0.2.
    // The lowest quarter of the range then uses twice that and the rest 0.7 times, that is 0.4 and
    // 0.14.
    const double density = std::clamp(bits / (11.0 * std::max<size_t>(positions, 1)), 0.002, 0.6);
    const int spikeBand = bands - 1;
    double energy = 0;
    for (int c = 0; c < channels; ++c) {
      if (!b.coded[c]) continue;
      std::vector<int>& lv = b.levels[c];
      lv.assign(coefOf[c].size(), 0);
      if (b.kind == Kind::kZeroLoud) continue;
      for (size_t i = 0; i < lv.size(); ++i) {
        const bool low = coefOf[c][i] < cs.codedStart + (cs.codedStop - cs.codedStart) / 4;
        if (!Chance(density * (low ? 2.0 : 0.7)) && !(streamStart && i == 0)) continue;
        int mag = 1;
        // Six in ten magnitudes are 1 or 2, and about three in a hundred are 100 to 400, sizes
        // meant to need an escape.
        const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
        if (b.kind == Kind::kQuiet) mag = Uniform(1, 2);
        else if (r < 0.6) mag = Uniform(1, 2);
        else if (r < 0.88) mag = Uniform(3, 8);
        else if (r < 0.97) mag = Uniform(9, 40);
        else mag = Uniform(100, 400);
        // ffmpeg weighs coefficient k of a version 1 block without noise coding by the exponent
        // of k - 3; the first three coefficients of each band stay zero so both readings agree.
        if (p_.version == 1 && !p_.noiseCoding && p_.huffmanExponents) {
          const int k = coefOf[c][i];
          if (BandAt(b.cls, k) != BandAt(b.cls, k - 3)) continue;
        }
        if (b.kind == Kind::kSpike && p_.huffmanExponents) {
          const int scaled = coefOf[c][i] * (p_.frameLength >> b.cls) / b.size;
          if (scaled >= edges[spikeBand]) continue;
        }
        lv[i] = Chance(0.5) ? mag : -mag;
        const double wgt = weight[c][coefOf[c][i]];
        // Energy is summed after weighting and before the gain, so the gain can be worked out from
        // it directly.
        energy += static_cast<double>(mag) * mag * wgt * wgt;
      }
    }
    // Noise bands come out near twice the step (their powers are set so below); coded
    // positions carry a little dither.
    for (int c = 0; c < channels; ++c) {
      if (!b.coded[c]) continue;
      for (int k : noiseCoefs[c]) energy += 4.0 * weight[c][k] * weight[c][k];
      if (p_.noiseCoding)
        for (int k : coefOf[c]) energy += 0.01 * weight[c][k] * weight[c][k];
    }
    // The gain that brings the block to the common level (the stream is adjusted afterwards).
    const double target = (p_.version == 2 ? 0.5 * b.size * b.size : 1.0 * p_.frameLength) * 1e6;
    // One gain step is one decibel: a target 100 times the energy gives 20. Without any energy the
    // gain is 60.
    int g = energy > 0 ? static_cast<int>(std::lround(10 * std::log10(target / energy))) : 60;
    g = std::clamp(g, 18, 126);
    // Large enough to need several 7-bit gain fields: a gain of 300 is written as 127, 127 and 45.
    if (b.kind == Kind::kZeroLoud) g = 255 + Uniform(0, 60);
    if (b.kind == Kind::kQuiet) g = 1;
    if (b.kind == Kind::kSpike) {
      // The loudest band carries nothing, so every weight drops and the gain rises past 127.
      int d = 0;
      // A block that keeps its envelope writes no exponents, so d stays 0 and it becomes a normal
      // block below.
      for (int c = 0; c < channels && b.update; ++c) {
        if (!b.coded[c]) continue;
        const int emax = *std::max_element(b.exps[c], b.exps[c] + bands);
        // The raised exponent may exceed the band before it by at most 60, the limit of the
        // difference code, and may not pass 95. The third bound steers the gain towards 136: an
        // exponent step is 1.25 dB, so from g = 100 the rise is 29 steps and the gain ends at 136.
        const int spike = std::min({b.exps[c][spikeBand - 1] + 60, 95, emax + static_cast<int>(std::lround((136 - g) / 1.25))});
        if (d == 0) d = spike - emax;
        // The smaller rise is used for both channels, because they share a single gain.
        d = std::min(d, spike - emax);
      }
      if (d < 8) {
        b.kind = Kind::kNormal;
      } else {
        for (int c = 0; c < channels; ++c) {
          if (!b.coded[c]) continue;
          b.exps[c][spikeBand] = *std::max_element(b.exps[c], b.exps[c] + bands) + d;
          // The kept envelope must get the spike too, since later blocks may reuse it and weigh
          // their coefficients by it.
          env_[c].exps[spikeBand] = b.exps[c][spikeBand];
        }
        g = std::clamp(g + static_cast<int>(std::lround(1.25 * d)), 18, 145);
      }
    }
    b.gain = g;
    // Noise powers near the level of the coded coefficients. The decoder scales each flagged
    // band by its envelope's RMS relative to the last flagged band; the powers take that out,
    // or a band under a loud envelope peak would come out tens of dB above the rest.
    for (int c = 0; c < channels; ++c) {
      int prev = 0;
      bool firstPower = true;
      size_t t = 0;
      const double last = noiseMeanSquare[c].empty() ? 0 : noiseMeanSquare[c].back();
      for (int flag : b.flags[c]) {
        if (!flag) continue;
        // The mean squares were stored for flagged bands only, so t advances separately from the
        // flags.
        const double ms = noiseMeanSquare[c][t++];
        const double relative = ms > 0 && last > 0 ? 10 * std::log10(ms / last) : 0;
        // A band whose mean square is ten times that of the last flagged band has its power
        // lowered by 10, which cancels the decoder's scaling.
        int v = static_cast<int>(std::lround(g + 6 + Uniform(-3, 3) - relative));
        v = firstPower ? std::clamp(v, -19, 108) : std::clamp(v, prev - 18, prev + 18);
        b.powers[c].push_back(v);
        prev = v;
        firstPower = false;
      }
    }
  }

  // Leaves a flat envelope of the block's length, as the constructor does, and rules out its reuse
  // until the channel is next coded with an update.
  void ClearEnvelope(int c, const Block& b) {
    EnvelopeState& e = env_[c];
    e.lastUpdateCoded = false;
    std::fill(e.exps, e.exps + wma::kMaxBands, 0);
    e.cls = b.cls;
    e.lspEnv.assign(b.size, 1.0);
  }

  // Writes the fields in the order the decoder reads them, so none of the steps can be moved. It
  // takes everything from the block and the tables, not from the kept envelopes, which is why
  // frames can be encoded again at any time.
  void EncodeBlock(const Block& b, bool frameStart, Bits& w) const {
    const int channels = p_.channels;
    if (channels == 2) w.Put(b.midSide, 1);
    bool any = false;
    for (int c = 0; c < channels; ++c) {
      w.Put(b.coded[c], 1);
      any |= b.coded[c];
    }
    if (!any) return;
    int rest = b.gain - 1;
    // A field of 127 tells the reader that another follows, so a remainder of exactly 127 is
    // written as 127 and then 0.
    while (rest >= 127) {
      w.Put(127, 7);
      rest -= 127;
    }
    w.Put(rest, 7);
    if (p_.noiseCoding) {
      // The flags of both channels come before the powers of either, so the two loops cannot be
      // merged.
      for (int c = 0; c < channels; ++c)
        if (b.coded[c])
          for (int f : b.flags[c]) w.Put(f, 1);
      for (int c = 0; c < channels; ++c) {
        if (!b.coded[c] || b.powers[c].empty()) continue;
        // The first power is written whole in 7 bits. The others go out as the difference from the
        // one before plus 18, symbols 0 to 36.
        w.Put(b.powers[c][0] + 19, 7);
        for (size_t i = 1; i < b.powers[c].size(); ++i) w.Code(t_.noisePower, b.powers[c][i] - b.powers[c][i - 1] + 18);
      }
    }
    if (p_.variableBlocks && b.size < p_.frameLength) w.Put(b.update, 1);
    (void)frameStart;
    if (b.update) {
      const int bands = p_.bandCount[b.cls];
      for (int c = 0; c < channels; ++c) {
        if (!b.coded[c]) continue;
        if (p_.huffmanExponents) {
          // The starting value of 36 is the reference for version 2's first exponent. Version 1
          // writes that exponent directly and codes differences from band 1 on.
          int prev = 36, band = 0;
          if (p_.version == 1) {
            w.Put(b.exps[c][0] - 10, 5);
            prev = b.exps[c][0];
            band = 1;
          }
          for (; band < bands; ++band) {
            w.Code(t_.exponent, b.exps[c][band] - prev + 60);
            prev = b.exps[c][band];
          }
        } else {
          for (int i = 0; i < 10; ++i) w.Put(b.lsp[c][i], wma::LspCodeBits(i));
        }
      }
    }
    // The width of an escaped magnitude depends on the gain, so a change of gain alone can alter
    // the size of the frame.
    const int escapeBits = wma::EscapeBits(b.gain);
    for (int c = 0; c < channels; ++c) {
      if (b.coded[c]) {
        // The second run-level code serves only the second channel of a mid/side block, and the
        // pair index has to come from that same code.
        const bool useB = c == 1 && b.midSide;
        const wma::RunLevelCode& code = t_.runLevel[p_.tableSet - 1][useB ? 1 : 0];
        const PairIndex& index = useB ? pairsB_ : pairsA_;
        const std::vector<int>& lv = b.levels[c];
        // One past the last nonzero level. The zeros after it are not coded as a run but covered
        // by the end symbol.
        size_t last = 0;
        for (size_t i = 0; i < lv.size(); ++i)
          if (lv[i] != 0) last = i + 1;
        int run = 0;
        for (size_t i = 0; i < last; ++i) {
          if (lv[i] == 0) {
            ++run;
            continue;
          }
          const int mag = std::abs(lv[i]);
          const int symbol = index.Symbol(run, mag);
          if (symbol >= 0) {
            w.Code(code.code, symbol);
            w.Put(lv[i] > 0, 1);
          } else {
            ++escapes_;
            // An escape spells out the magnitude, the run of zeros before it and the sign, where 1
            // means positive. A magnitude too large for its field is cut to the largest that fits.
            w.Code(code.code, 0);
            w.Put(std::min(mag, (1 << escapeBits) - 1), escapeBits);
            w.Put((static_cast<uint32_t>(run) << 1) | (lv[i] > 0), p_.log2Frame + 1);
          }
          run = 0;
        }
        // The end symbol is left out when the last position holds a level, because nothing remains
        // to be skipped. If all levels are zero, it is the only thing written.
        if (last < lv.size()) w.Code(code.code, 1);
      }
      // Version 1 stereo pads to a whole byte after each channel, including one that is not coded.
      if (p_.version == 1 && channels == 2) w.Align();
    }
  }

  const Options& o_;
  const wma::Params& p_;
  const wma::FormatTables& t_;
  std::mt19937 rng_;
  PairIndex pairsA_, pairsB_;
  EnvelopeState env_[2];
  mutable int escapes_ = 0;  // escapes written by the last packing
};

// The packets are complete in number even when fits is false, but some frames are then cut short
// or miscounted, so the caller must check it before using them. A packet that finishes no frame
// has the frame count in firstFinished.
struct Layout {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int> firstFinished;  // index of the first frame each packet finishes
  bool fits = true;
};

// Frames into packets: one a packet, or a continuous stream cut into packets behind their
// superframe headers.
Layout Pack(const wma::Params& p, int blockAlign, Generator& g, const std::vector<Frame>& frames) {
  Layout out;
  // Frames were also encoded while they were being sized. Resetting here makes the escape count
  // cover just this packing.
  g.ResetCounts();
  if (!p.superframes) {
    for (const Frame& f : frames) {
      Bits w;
      g.Encode(f, false, w);
      // The resize below would cut off an oversized frame, so it is noted first. A shorter frame
      // is padded with zeros to the fixed packet size.
      if (w.Count() > static_cast<size_t>(blockAlign) * 8) out.fits = false;
      std::vector<uint8_t> packet = w.Bytes();
      packet.resize(blockAlign, 0);
      out.packets.push_back(std::move(packet));
      out.firstFinished.push_back(static_cast<int>(out.firstFinished.size()));
    }
    return out;
  }
  // The superframe header holds a 4-bit packet number, a 4-bit count and the bit offset of the
  // first frame that starts in the packet. The payload is what remains of the packet, in bits.
  const int headerBits = 8 + p.offsetWidth + 3;
  const size_t payload = static_cast<size_t>(blockAlign) * 8 - headerBits;
  Bits stream;
  std::vector<size_t> starts, ends;
  for (const Frame& f : frames) {
    const size_t start = stream.Count();
    // True when this frame starts in another packet than the one before it: with a payload of 1000
    // bits, starts at 900 and 1100 fall in packets 0 and 1. The decision comes before encoding
    // because it adds bits to the frame.
    const bool header = starts.empty() || starts.back() / payload != start / payload;
    g.Encode(f, header, stream);
    starts.push_back(start);
    ends.push_back(stream.Count());
    if (ends.back() - start > payload) out.fits = false;
  }
  const size_t total = stream.Count();
  const size_t packets = (total + payload - 1) / payload;
  const std::vector<uint8_t>& bytes = stream.Bytes();
  for (size_t i = 0; i < packets; ++i) {
    const size_t lo = i * payload, hi = lo + payload;
    // Begins at 1 and grows with each frame that both starts and ends in this packet. With a
    // payload of 1000 and frames ending at 700, 1500 and 1900, packet 1 has a count of 2, an
    // offset of 500 and finishes frame 1 first.
    int count = 1;
    size_t first = hi;
    int finished = -1;
    for (size_t j = 0; j < starts.size(); ++j) {
      if (finished < 0 && ends[j] > lo && ends[j] <= hi) finished = static_cast<int>(j);
      if (starts[j] >= lo && starts[j] < hi) {
        first = std::min(first, starts[j]);
        if (ends[j] <= hi) ++count;
      }
    }
    // The count has only 4 bits.
    if (count > 15) out.fits = false;
    Bits w;
    w.Put(static_cast<uint32_t>(i & 15), 4);
    w.Put(static_cast<uint32_t>(std::min(count, 15)), 4);
    w.Put(static_cast<uint32_t>(first - lo), p.offsetWidth + 3);
    // Copied bit by bit because the payload need not begin on a byte boundary in either the stream
    // or the packet. Past the end of the stream the packet is filled with zeros.
    for (size_t b = lo; b < hi; ++b) w.Put(b < total ? (bytes[b >> 3] >> (7 - (b & 7))) & 1 : 0, 1);
    std::vector<uint8_t> packet = w.Bytes();
    packet.resize(blockAlign, 0);
    out.packets.push_back(std::move(packet));
    out.firstFinished.push_back(finished < 0 ? static_cast<int>(frames.size()) : finished);
  }
  return out;
}

// Decodes the whole stream and returns its RMS level relative to a full scale of 32768: an RMS of
// 3276.8 gives -20. A stream that cannot be opened or comes out silent gives -200, which Write
// takes as no measurement.
double DecodedLevelDb(const Stream& s) {
  const WmaStreamFormat format{s.formatTag == 0x160 ? kWmaCodeV1 : kWmaCodeV2, 0, static_cast<uint32_t>(s.channels), 16,
                               static_cast<uint32_t>(s.blockAlign), static_cast<uint32_t>(s.rate),
                               static_cast<uint32_t>(s.bitRate)};
  const WmaCodecData config{s.codecData.data(), static_cast<uint32_t>(s.codecData.size())};
  WmaDecoder* d = WMADecCreate(&format, &config, nullptr);
  if (!d) return -200;
  std::vector<uint8_t> pcm(1 << 16);
  double sum = 0;
  size_t count = 0;
  auto feed = [&](const uint8_t* data, uint32_t length) {
    WmaInputBuffer in{data, length, 0};
    for (int guard = 0; guard < 100000; ++guard) {
      WmaOutputBuffer out{pcm.data(), static_cast<uint32_t>(pcm.size()), 0};
      const int32_t r = WMADecDecode(d, &in, &out);
      for (uint32_t i = 0; i + 1 < out.filled; i += 2) {
        const double v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
        sum += v * v;
        ++count;
      }
      if (r == WMA_OUTPUT_FULL) continue;
      // An error ends only the current packet, and the next one is still fed. For the empty input
      // of the final drain, nothing is left to consume, so the loop ends once the output no longer
      // fills up.
      if (r < 0 || in.consumed >= in.length) break;
    }
  };
  for (const auto& pk : s.packets) feed(pk.data(), static_cast<uint32_t>(pk.size()));
  feed(nullptr, 0);
  WMADecDestroy(d);
  if (count == 0 || sum <= 0) return -200;
  return 10 * std::log10(sum / count / (32768.0 * 32768.0));
}

}  // namespace

// Builds the stream in a local and moves it to out at the very end, so a failure leaves out
// unchanged and puts the reason in error. Each failing return assigns the message and then yields
// false through the comma operator.
bool Write(const Options& o, Stream* out, std::string* error) {
  if (o.version != 1 && o.version != 2) return *error = "--version must be 1 or 2", false;
  if (o.channels != 1 && o.channels != 2) return *error = "--channels must be 1 or 2", false;
  if (o.rate < 1000 || o.rate > 48000) return *error = "--rate must be 1000 to 48000", false;
  if (o.bitRate < 1000 || o.bitRate > 1000000) return *error = "--bitrate must be 1000 to 1000000", false;
  if (o.frames < 1 || o.frames > 100000) return *error = "--frames must be 1 to 100000", false;
  if (o.blockSizes < 1 || o.blockSizes > 16 || (o.blockSizes & (o.blockSizes - 1)))
    return *error = "--block-sizes must be 1, 2, 4, 8 or 16", false;
  if (o.version == 1 && o.blockSizes > 1) return *error = "version 1 has one block size", false;
  wma::WaveFormat w;
  w.tag = o.version == 1 ? 0x160 : 0x161;
  w.channels = static_cast<uint16_t>(o.channels);
  w.sampleRate = static_cast<uint32_t>(o.rate);
  w.bytesPerSecond = static_cast<uint32_t>(o.bitRate / 8);
  w.bitsPerSample = 16;
  w.channelMask = o.channels == 1 ? 4 : 3;
  // Filled in later, because the packet size follows from the frame length, which DeriveParams
  // works out.
  w.blockAlign = 1;
  uint16_t options = o.lsp ? 0 : 1;
  if (o.superframes || o.blockSizes > 1) options |= 2;
  if (o.blockEnvelope) options |= 0x20;
  wma::Params p;
  if (o.blockSizes > 1) {
    bool found = false;
    // The largest ratio depends on rate and bit rate as well as on this two-bit field, so all four
    // values are tried and the first that gives the requested ratio is taken.
    for (int f = 0; f < 4 && !found; ++f) {
      w.encodeOptions = static_cast<uint16_t>(options | 4 | (f << 3));
      if (wma::DeriveParams(w, &p) == 0 && p.maxRatio == o.blockSizes) {
        options = w.encodeOptions;
        found = true;
      }
    }
    if (!found) {
      std::string possible;
      for (int f = 0; f < 4; ++f) {
        w.encodeOptions = static_cast<uint16_t>(options | 4 | (f << 3));
        if (wma::DeriveParams(w, &p) == 0) possible += " " + std::to_string(p.maxRatio);
      }
      return *error = "--block-sizes " + std::to_string(o.blockSizes) + " is not possible at this rate and bit rate (possible:" + possible + ")", false;
    }
  }
  w.encodeOptions = options;
  if (wma::DeriveParams(w, &p) != 0) return *error = "the format cannot carry this rate and bit rate", false;
  const int n = p.frameLength;
  // Bytes that the bit rate allows for the duration of one frame: 2048 samples at 44100 Hz and
  // 16000 bytes a second give 743.
  const int blockAlign = std::clamp(static_cast<int>(std::lround(static_cast<double>(n) * w.bytesPerSecond / o.rate)), 32, 16000);
  w.blockAlign = static_cast<uint16_t>(blockAlign);
  p.blockAlign = blockAlign;

  Stream s;
  s.formatTag = w.tag;
  s.channels = o.channels;
  s.rate = o.rate;
  s.bitRate = o.bitRate;
  s.blockAlign = blockAlign;
  s.frameLength = n;
  s.encodeOptions = options;
  // Little-endian codec data: version 1 has the frame length and the options in two bytes each,
  // while version 2 places the options at byte 4 of 10.
  if (o.version == 1) s.codecData = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(options), static_cast<uint8_t>(options >> 8)};
  else s.codecData = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0, static_cast<uint8_t>(options), static_cast<uint8_t>(options >> 8), 0, 0, 0, 0};

  Generator g(o, p);
  const auto sizes = g.PlanSizes(o.frames);
  // Aims at four fifths of the room, since the gain changes made later can widen escapes and so
  // lengthen a frame.
  const double budget = (p.superframes ? blockAlign * 8.0 - (8 + p.offsetWidth + 3) : blockAlign * 8.0) * 0.8;
  std::vector<Frame> frames;
  for (int f = 0; f < o.frames; ++f) {
    // Outside the stream the neighbouring blocks count as full-length ones.
    const int prev = f == 0 ? n : sizes[f - 1].back();
    const int next = f + 1 < o.frames ? sizes[f + 1].front() : n;
    const EnvelopeState saved[2] = {g.Save(0), g.Save(1)};
    double aim = budget * 0.6;
    Frame frame;
    // Each attempt starts from the saved envelopes with a corrected aim. A frame over budget is
    // refused, and so is a very small one until the eighth attempt. The twelfth is kept as it is,
    // and Pack then finds out whether it fits.
    for (int attempt = 0; attempt < 12; ++attempt) {
      g.Restore(0, saved[0]);
      g.Restore(1, saved[1]);
      frame = g.MakeFrame(sizes[f], prev, next, f == 0, aim);
      Bits w;
      // Measured with the extra size fields of a packet's first frame, the longest form it can
      // take.
      g.Encode(frame, true, w);
      if (w.Count() <= budget && (w.Count() >= budget / 12 || attempt > 6)) break;
      aim *= w.Count() > budget ? 0.6 : 1.5;
    }
    frames.push_back(std::move(frame));
  }
  // The level: decode once, move every gain and noise power by the difference, twice.
  Layout layout = Pack(p, blockAlign, g, frames);
  s.packets = layout.packets;
  // A second pass picks up what rounding and the clamps in ShiftLevels left over from the first.
  // Both stop early when the level is already right or cannot be measured.
  for (int pass = 0; pass < 2; ++pass) {
    const double level = DecodedLevelDb(s);
    if (level < -150) break;
    const int delta = static_cast<int>(std::lround(o.levelDb - level));
    if (delta == 0) break;
    for (Frame& f : frames) g.ShiftLevels(f, delta);
    layout = Pack(p, blockAlign, g, frames);
    s.packets = layout.packets;
  }
  // Checked only now, because each repacking replaces the earlier result.
  if (!layout.fits) return *error = "the frames do not fit the packets at this bit rate", false;
  // A packet is stamped with the start of the first frame it finishes: frame 10 of 2048 samples at
  // 44100 Hz gives 464 ms. The 64-bit product matters, as 100000 frames would overflow an int.
  for (int f : layout.firstFinished) s.packetTimesMs.push_back(static_cast<uint32_t>(static_cast<int64_t>(f) * n * 1000 / o.rate));
  s.levelDb = DecodedLevelDb(s);
  // The last Pack reset and refilled this count, so it matches the packets in the stream.
  s.escapes = g.Escapes();
  for (const Frame& f : frames)
    for (const Block& b : f.blocks) {
      ++s.blocks;
      s.blockSizesUsed |= 1u << b.cls;
      s.midSideBlocks += b.midSide;
      s.bigGains += b.gain > 127;
      for (int c = 0; c < o.channels; ++c) {
        s.uncodedChannels += !b.coded[c];
        s.noiseBands += static_cast<int>(b.powers[c].size());
      }
    }
  *out = std::move(s);
  return true;
}

std::vector<uint8_t> ToAsf(const Stream& s) {
  asfgen::Writer w;
  asfgen::AudioFormat a;
  a.formatTag = s.formatTag;
  a.channels = static_cast<uint16_t>(s.channels);
  a.sampleRate = static_cast<uint32_t>(s.rate);
  a.bytesPerSecond = static_cast<uint32_t>(s.bitRate / 8);
  a.blockAlign = static_cast<uint16_t>(s.blockAlign);
  a.bitsPerSample = 16;
  a.extra = s.codecData;
  const int stream = w.AddAudioStream(a);
  // An ASF packet is at least 3200 bytes, and for larger audio packets it leaves 128 bytes beyond
  // the payload.
  w.SetPacketSize(static_cast<uint32_t>(std::max(3200, s.blockAlign + 128)));
  for (size_t i = 0; i < s.packets.size(); ++i) {
    w.WritePayload(stream, i < s.packetTimesMs.size() ? s.packetTimesMs[i] : 0, true, s.packets[i]);
  }
  return w.Finish();
}

}  // namespace wmawrite
