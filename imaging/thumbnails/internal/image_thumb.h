// The picture thumbnail decoder behind the component's table: open, timed steps, finish.
#pragma once

#include <cstdint>

#include "frameproc/image_buffer.h"
#include "imaging/thumbnails/thumb_decoder.h"

namespace imaging {

struct ImgCodecHandle;

class ImageThumbDecoder {
 public:
  explicit ImageThumbDecoder(CompManager* manager) : manager_(manager) {}
  virtual ~ImageThumbDecoder();

  int Open(const ThumbOpenRecord& record, const ThumbOpenOptions& options);
  int Step();
  int TakeResult(ThumbResult* out);

  // Rows per band now (for tests of the step sizes).
  int32_t RowsPerBand() const { return rowsPerBand_; }
  int32_t Steps() const { return steps_; }

 private:
  int OpenEmbedded();
  int StartDecoder();
  int DecodeBand();
  int DecodeGifFrame();
  int Finish(bool abort);
  int ExpandPalette();
  int ResizeAndConvert();
  int EncodeJpeg();
  void ReleaseDecoder();
  void FreeResult();

  CompManager* manager_;
  ImgCodecHandle* codec_ = nullptr;
  MStream* input_ = nullptr;  // the caller's; not closed here
  uint32_t format_ = 0;       // requested
  uint32_t decodeFormat_ = 0;  // what the codec writes into the result
  int32_t targetW_ = 0, targetH_ = 0;
  int32_t fullW_ = 0, fullH_ = 0;
  uint32_t kind_ = 0;
  frameproc::ImageBuffer* result_ = nullptr;
  MStream* jpeg_ = nullptr;
  uint8_t palette_[1024] = {};
  int32_t transparentIndex_ = -1;
  bool bandWhole_ = false, transparency_ = false, keepJpeg_ = false, mayReduce_ = false;
  bool fromEmbedded_ = false, embeddedReduced_ = false, paletteMode_ = false;
  bool pngAlpha_ = false, gifAlpha_ = false;
  // Progress.
  bool open_ = false, done_ = false, firstStep_ = true;
  int32_t rowsDone_ = 0, rowsPerBand_ = 0, steps_ = 0, stepsDone_ = 0;
  int32_t passes_ = 0, passesDone_ = 0;
  bool byPasses_ = false;
  // GIF frame: position, size, background index.
  int32_t frameX_ = 0, frameY_ = 0, frameW_ = 0, frameH_ = 0, background_ = 0;
  bool hasBackground_ = false;
};

}  // namespace imaging
