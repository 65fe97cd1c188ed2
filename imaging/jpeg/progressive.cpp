// Progressive decoder: every scan refines coefficients of the whole picture, so all scans are
// decoded into per-component stores first and rendered band by band afterwards.
#include <cstring>

#include "imaging/jpeg/internal/decoder.h"
#include "platform/basics.h"

namespace jpeg {

struct ProgressiveState {
  int16_t* store[3];  // 64 coefficients per block over the MCU-rounded block grid
  bool decoded;
  bool failed;  // a scan was refused: the handle is only fit for destroy
  int eobrun;
};

namespace {

// The stores hold the whole picture; beyond this the picture is refused as out of memory.
constexpr uint64_t kMaxStoreBytes = 64u << 20;

uint64_t StoreBlocks(const FrameComponent& fc) { return uint64_t(fc.blocks_across) * fc.blocks_down; }

int16_t* BlockAt(JpegDecoder* d, int c, int bx, int by) {
  return d->prog->store[c] + (static_cast<size_t>(by) * d->comp[c].blocks_across + bx) * 64;
}

bool DecodeDcFirst(JpegDecoder* d, FrameComponent& fc, int16_t* blk, int al) {
  int s = DecodeSymbol(d, d->decoders[fc.td]);
  fc.pred = static_cast<int16_t>(fc.pred + Extend(GetBits(d, s), s));
  blk[0] = static_cast<int16_t>(fc.pred * (1 << al));
  return true;
}

bool DecodeDcRefine(JpegDecoder* d, int16_t* blk, int al) {
  if (GetBits(d, 1)) blk[0] = static_cast<int16_t>(blk[0] | (1 << al));
  return true;
}

bool DecodeAcFirst(JpegDecoder* d, const FrameComponent& fc, int16_t* blk, int ss, int se, int al) {
  ProgressiveState* p = d->prog;
  if (p->eobrun > 0) {
    --p->eobrun;
    return true;
  }
  const HuffmanDecoder& ac = d->decoders[4 + fc.ta];
  for (int k = ss; k <= se; ++k) {
    int rs = DecodeSymbol(d, ac);
    int r = rs >> 4, s = rs & 15;
    if (s) {
      k += r;
      if (k > se) return false;  // a run past the band
      blk[kZigzagToNatural[k]] = static_cast<int16_t>(Extend(GetBits(d, s), s) * (1 << al));
    } else if (r == 15) {
      if (k + 15 > se) return false;
      k += 15;
    } else {
      p->eobrun = (1 << r) + static_cast<int>(GetBits(d, r)) - 1;
      break;
    }
  }
  return true;
}

bool DecodeAcRefine(JpegDecoder* d, const FrameComponent& fc, int16_t* blk, int ss, int se, int al) {
  ProgressiveState* p = d->prog;
  const int p1 = 1 << al, m1 = -(1 << al);
  int k = ss;
  auto correct = [&](int16_t* c) {
    if (GetBits(d, 1) && (*c & p1) == 0) *c = static_cast<int16_t>(*c + (*c >= 0 ? p1 : m1));
  };
  if (p->eobrun == 0) {
    const HuffmanDecoder& ac = d->decoders[4 + fc.ta];
    for (; k <= se; ++k) {
      int rs = DecodeSymbol(d, ac);
      int r = rs >> 4, s = rs & 15;
      int value = 0;
      if (s) {
        if (s != 1) return false;
        value = GetBits(d, 1) ? p1 : m1;
      } else if (r != 15) {
        p->eobrun = 1 << r;
        if (r) p->eobrun += static_cast<int>(GetBits(d, r));
        break;
      }
      // Pass r zero coefficients, correcting the non-zero ones met on the way.
      while (k <= se) {
        int16_t* c = blk + kZigzagToNatural[k];
        if (*c) {
          correct(c);
        } else {
          if (r == 0) break;
          --r;
        }
        ++k;
      }
      if (value) {
        if (k > se) return false;  // the new coefficient would land past the band
        blk[kZigzagToNatural[k]] = static_cast<int16_t>(value);
      }
    }
  }
  if (p->eobrun > 0) {
    for (; k <= se; ++k) {
      int16_t* c = blk + kZigzagToNatural[k];
      if (*c) correct(c);
    }
    --p->eobrun;
  }
  return true;
}

bool Restart(JpegDecoder* d) {
  ProcessRestart(d);
  d->prog->eobrun = 0;
  return true;
}

// The data ran out (not at a restart marker): the rest of the scan stays as it is.
bool DataEnded(JpegDecoder* d) {
  return d->br.overread && !(d->br.marker >= 0xD0 && d->br.marker <= 0xD7);
}

int DecodeScan(JpegDecoder* d) {
  int ss, se, ah, al;
  if (ReadScan(d, &ss, &se, &ah, &al) != SegmentResult::kOk) return JPEG_FAILED;
  if (ss > se || se > 63 || al > 13 || (ss > 0 && d->scan_ncomp != 1) || (ss == 0 && se != 0) ||
      (ah > 0 && al != ah - 1))
    return JPEG_FAILED;
  for (int i = 0; i < d->scan_ncomp; ++i) {
    FrameComponent& fc = d->comp[d->scan_comp[i]];
    if (ss == 0 && ah == 0) {
      if (!d->huff_defined[fc.td] || !BuildHuffmanDecoder(d->huff[fc.td], true, &d->decoders[fc.td]))
        return JPEG_FAILED;
    }
    if (ss > 0) {
      if (!d->huff_defined[4 + fc.ta] ||
          !BuildHuffmanDecoder(d->huff[4 + fc.ta], false, &d->decoders[4 + fc.ta]))
        return JPEG_FAILED;
    }
    fc.pred = 0;
  }
  d->prog->eobrun = 0;
  auto decode = [&](int c, int16_t* blk) {
    FrameComponent& fc = d->comp[c];
    if (ss == 0) return ah == 0 ? DecodeDcFirst(d, fc, blk, al) : DecodeDcRefine(d, blk, al);
    return ah == 0 ? DecodeAcFirst(d, fc, blk, ss, se, al) : DecodeAcRefine(d, fc, blk, ss, se, al);
  };
  const int interval = d->restart_interval;
  if (d->scan_ncomp == 1) {
    const int c = d->scan_comp[0];
    const FrameComponent& fc = d->comp[c];
    const int comp_w = (d->width * fc.h + d->hmax - 1) / d->hmax;
    const int comp_h = (d->height * fc.v + d->vmax - 1) / d->vmax;
    const int across = (comp_w + 7) / 8, down = (comp_h + 7) / 8;
    int64_t unit = 0;
    for (int by = 0; by < down; ++by) {
      for (int bx = 0; bx < across; ++bx, ++unit) {
        if (interval && unit > 0 && unit % interval == 0) Restart(d);
        if (!decode(c, BlockAt(d, c, bx, by))) return JPEG_FAILED;
        if (DataEnded(d)) return JPEG_OK;
      }
    }
    return JPEG_OK;
  }
  int64_t unit = 0;
  for (int my = 0; my < d->mcus_down; ++my) {
    for (int mx = 0; mx < d->mcus_across; ++mx, ++unit) {
      if (interval && unit > 0 && unit % interval == 0) Restart(d);
      for (int i = 0; i < d->scan_ncomp; ++i) {
        const int c = d->scan_comp[i];
        const FrameComponent& fc = d->comp[c];
        for (int by = 0; by < fc.v; ++by)
          for (int bx = 0; bx < fc.h; ++bx)
            if (!decode(c, BlockAt(d, c, mx * fc.h + bx, my * fc.v + by))) return JPEG_FAILED;
      }
      if (DataEnded(d)) return JPEG_OK;
    }
  }
  return JPEG_OK;
}

}  // namespace

int ProgressiveSetup(JpegDecoder* d) {
  uint64_t bytes = 0;
  for (int c = 0; c < d->ncomp; ++c) bytes += StoreBlocks(d->comp[c]) * 128;
  if (bytes > kMaxStoreBytes) return JPEG_NO_MEMORY;
  d->prog = static_cast<ProgressiveState*>(MMemAlloc(0, sizeof(ProgressiveState)));
  if (!d->prog) return JPEG_NO_MEMORY;
  std::memset(d->prog, 0, sizeof(ProgressiveState));
  return JPEG_OK;
}

int ProgressiveDecodeScans(JpegDecoder* d) {
  ProgressiveState* p = d->prog;
  if (p->decoded) return JPEG_OK;
  if (p->failed) return JPEG_FAILED;
  int rc = JPEG_OK;
  for (int c = 0; c < d->ncomp; ++c) {
    if (p->store[c]) continue;
    size_t bytes = static_cast<size_t>(StoreBlocks(d->comp[c]) * 128);
    p->store[c] = static_cast<int16_t*>(MMemAlloc(0, bytes));
    if (!p->store[c]) return JPEG_NO_MEMORY;
    std::memset(p->store[c], 0, bytes);
  }
  for (bool more = true; more;) {
    int m = NextMarker(d);
    SegmentResult r = SegmentResult::kOk;
    switch (m) {
      case 0xC4: r = ReadHuffmanTables(d, 3); break;
      case 0xDB: r = ReadQuantTables(d); break;
      case 0xDD: r = ReadRestartInterval(d); break;
      case 0xDA:
        rc = DecodeScan(d);
        if (rc) {
          p->failed = true;
          return rc;
        }
        break;
      case 0xD9: case 0xD8: more = false; break;
      case 0x01: case 0xC8: case 0xCC: break;
      default:
        if (m >= 0xD0 && m <= 0xD7) break;
        if (m >= 0xC0 && m <= 0xCF) {
          more = false;  // another frame: the picture ends here
          break;
        }
        r = SkipSegment(d);
        break;
    }
    if (r != SegmentResult::kOk) more = false;  // a broken segment ends the data
  }
  for (int c = 0; c < d->ncomp; ++c) {
    if (!d->quant_defined[d->comp[c].tq]) {
      p->failed = true;
      return JPEG_FAILED;
    }
  }
  BuildMultipliers(d);
  p->decoded = true;
  return JPEG_OK;
}

int ProgressiveRender(JpegDecoder* d, uint8_t* const* planes, const int32_t* pitches, int64_t row0,
                      int64_t rows) {
  const int s = d->scale, bs = 8 / s;
  const int mw = d->mcu_w / s, mh = d->mcu_h / s;
  const int col0 = d->region[0] / mw;
  const int cols = (d->region[2] - d->region[0] + mw - 1) / mw;
  const int64_t last_row = (d->region[3] + mh - 1) / mh - 1;
  int16_t block[64];
  for (int64_t r = 0; r < rows; ++r) {
    if (d->progress.callback && d->progress.callback(static_cast<int>(r * 100 / rows), d->progress.user))
      return JPEG_FAILED;
    const int64_t my = row0 + r;
    for (int cx = 0; cx < cols; ++cx) {
      const int mx = col0 + cx;
      const bool edge = my == last_row || cx == cols - 1;
      for (int b = 0; b < d->blocks; ++b) {
        const McuBlock& mb = d->block_list[b];
        const FrameComponent& fc = d->comp[mb.comp];
        std::memcpy(block, BlockAt(d, mb.comp, mx * fc.h + mb.bx, static_cast<int>(my) * fc.v + mb.by),
                    sizeof block);
        const int x = cx * fc.h * bs + mb.bx * bs;
        const int y = static_cast<int>(r) * fc.v * bs + mb.by * bs;
        uint8_t* dst = planes[mb.comp] + static_cast<ptrdiff_t>(y) * pitches[mb.comp] + x;
        RenderBlock(d, block, mb.comp, edge, dst, pitches[mb.comp]);
      }
    }
  }
  if (d->progress.callback && d->progress.callback(100, d->progress.user)) return JPEG_FAILED;
  return JPEG_OK;
}

void ProgressiveFree(JpegDecoder* d) {
  if (!d->prog) return;
  for (int c = 0; c < 3; ++c)
    if (d->prog->store[c]) MMemFree(0, d->prog->store[c]);
  MMemFree(0, d->prog);
  d->prog = nullptr;
}

}  // namespace jpeg
