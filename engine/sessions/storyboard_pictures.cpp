// The storyboard session's pictures of clips: the clip frame, thumbnails and the preview.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/clips/caption_text.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/frame_effects.h"
#include "engine/clips/picture_service.h"
#include "engine/session.h"
#include "engine/clips/rate.h"
#include "engine/frame_picture.h"
#include "engine/result.h"
#include "engine/sessions/storyboard_session.h"
#include "frameproc/picture_ops.h"
#include "imaging/pixfmt.h"
#include "platform/component.h"
#include "player/display_component.h"

namespace {

// One code serves as both type and subtype when the display component is created in DrawPreview.
constexpr uint32_t kDisplayType = MakeTypeCode("disp");
constexpr uint32_t kPicture16Bit = 5;

// Returns 0 for a format it does not know, which GetClipThumbnail turns into ER_BAD_ARG. The other
// results also choose the branch that writes the pixels there, so a new format needs a case here
// and a matching branch there.
uint32_t ThumbnailBytesPerPixel(uint32_t format) {
  switch (format) {
    case 1: return 3;
    case 42: return 4;
    case 5: return 2;
    default: return 0;
  }
}

// Rounds a row up to a multiple of 4 bytes by counting bits. A width of 5 at 3 bytes is 120 bits,
// plus 31 is 151, which holds 4 whole 32-bit words, so the row takes 16 bytes. The product is
// 64-bit so that a large width cannot wrap before the caller compares sizes.
uint64_t PaddedRowBytes(uint32_t width, uint32_t bytesPerPixel) {
  return (uint64_t(width) * bytesPerPixel * 8 + 31) >> 5 << 2;
}

// A photo's picture: its own picture in memory, scaled, or its file through the service.
MRESULT RenderPhoto(ClipItem* record, PictureService* service, uint8_t* buffer, uint32_t w,
                    uint32_t h) {
  // The caller's buffer must hold h rows of Rgb24RowBytes(w) bytes; its size is not passed in, so
  // nothing here can check it.
  const PictureItem* photo = AsPictureItem(record);
  if (photo && photo->attachmentKind == 1 && photo->picture) {
    uint32_t head[5] = {};
    if (MRESULT rc = record->GetPictureInfo(head)) return rc;
    // The rows below are read as RGB565, so a picture in another format is refused before anything
    // is scaled.
    if (head[3] != kPicture16Bit) return ER_UNSUPPORTED;
    // Rows of the 16-bit copy end on a 4-byte boundary: 5 pixels take 10 bytes and are stored in
    // 12.
    const uint32_t pitch16 = (w * 16 + 31) / 32 * 4;
    std::vector<uint8_t> scaled;
    try {
      scaled.resize(size_t(pitch16) * h);
    } catch (const std::bad_alloc&) {
      return ER_NO_MEMORY;
    }
    if (MRESULT rc = record->ScalePicture(scaled.data(), uint32_t(scaled.size()), w, h)) return rc;
    // The 16-bit and 24-bit rows have different padded lengths, so each row is converted on its
    // own from its own start.
    const size_t pitch24 = frameproc::Rgb24RowBytes(w);
    for (uint32_t y = 0; y < h; ++y)
      imaging::PixConvRowOnce(scaled.data() + size_t(y) * pitch16, buffer + y * pitch24,
                              imaging::kPixRgb565, imaging::kPixBgr24, int32_t(w));
    // The effect works on the finished 24-bit pixels, so it has to follow the conversion. A photo
    // read from its file gets the same effect by passing the code to the service instead.
    ApplyColourEffect(buffer, w, h, uint32_t(pitch24), record->GetColourEffect());
    return 0;
  }
  // A photo without a picture in memory needs both an open service and a url; lacking either gives
  // ER_NOT_FOUND with the buffer untouched.
  if (!service || !record->url) return ER_NOT_FOUND;
  if (!service->IsOpen()) return ER_NOT_FOUND;
  return service->DecodePictureWithEffect(record->url, buffer, w, h, record->GetColourEffect());
}

// The caption's rectangle scaled from the output to the picture, at least 4 pixels each way.
RECT CaptionArea(const EffectEntry& entry, uint32_t outW, uint32_t outH, uint32_t width,
                 uint32_t height) {
  // The output sizes are divisors below and must not be zero, which DrawStartCaptions makes sure
  // of. A rectangle of four zeros stands for the whole output.
  RECT r = entry.rect;
  if (!r.left && !r.top && !r.right && !r.bottom) r = RECT{0, 0, LONG(outW), LONG(outH)};
  auto scale = [](LONG v, uint32_t to, uint32_t from) {
    // Multiplying in 64 bits before dividing keeps the precision and cannot overflow. With an
    // output 320 wide and a picture 160 wide, a left edge of 40 becomes 20 and a right edge of 400
    // becomes 200, then is held to 160.
    return LONG(std::clamp<int64_t>(int64_t(v) * to / from, 0, to));
  };
  RECT area{scale(r.left, width, outW), scale(r.top, height, outH), scale(r.right, width, outW),
            scale(r.bottom, height, outH)};
  // This also repairs an empty or inverted rectangle, so the widths and heights taken from the
  // area by unsigned subtraction are at least 4 and can be divided by.
  area.right = std::max<LONG>(area.right, area.left + 4);
  area.bottom = std::max<LONG>(area.bottom, area.top + 4);
  return area;
}

// The caption's text drawn in its colour over its rectangle of the 24-bit picture.
void DrawCaptionText(const EffectEntry& entry, const std::u16string& text, uint32_t outW,
                     uint32_t outH, uint8_t* picture, uint32_t width, uint32_t height) {
  // A caption that cannot be drawn is left out and nothing is reported, so a failed mask does not
  // fail the whole frame.
  const RECT area = CaptionArea(entry, outW, outH, width, height);
  uint8_t* bytes = nullptr;
  OverlayPicture mask{};
  if (RenderCaptionMask(text, entry.maskWord, uint32_t(area.right - area.left),
                        uint32_t(area.bottom - area.top), &bytes, &mask))
    return;
  const OverlayPicture frame{picture, width, height, kLibRgb24, frameproc::Rgb24RowBytes(width)};
  // The entry's alpha is held to 100 at most before blending.
  DrawMaskedOverlay(&frame, &mask, &area, std::min<uint32_t>(entry.alpha, 100), entry.colour);
  // The mask's bytes were allocated by RenderCaptionMask and belong to this function once it
  // succeeds.
  MMemFree(nullptr, bytes);
}

// The caption's 16-bit picture made a mask over its rectangle (scaled from the output to the
// picture), through which the caption's colour is blended into the 24-bit picture.
void DrawCaptionPicture(const EffectEntry& entry, uint32_t outW, uint32_t outH, uint8_t* picture,
                        uint32_t width, uint32_t height) {
  // The cast relies on the caller having checked that the entry is of kind 1 and has a picture.
  const auto* caption = static_cast<const ClipPictureRecord*>(entry.picture);
  // An empty caption picture has nothing to sample, so the frame stays as it is.
  if (!caption->pixels || !caption->width || !caption->height) return;
  const RECT area = CaptionArea(entry, outW, outH, width, height);
  const uint32_t aw = uint32_t(area.right - area.left), ah = uint32_t(area.bottom - area.top);
  const uint32_t captionPitch = (caption->width * 16 + 31) / 32 * 4;
  // The mask has one byte per pixel, with rows rounded up to 4 bytes: a width of 10 gives rows of
  // 12.
  const uint32_t pitch16 = (aw * 16 + 31) / 32 * 4, maskPitch = (aw + 3) & ~3u;
  std::vector<uint8_t> scaled, mask;
  try {
    scaled.resize(size_t(pitch16) * ah);
    mask.resize(size_t(maskPitch) * ah);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (uint32_t y = 0; y < ah; ++y) {
    // Takes the nearest earlier source row. For a caption 100 rows high drawn 50 high, row 3 comes
    // from row 6. The division comes before the multiplication by the pitch, so the offset falls
    // on the start of a row, and since y is below ah the row stays inside the caption.
    const uint8_t* row = caption->pixels + uint64_t(y) * caption->height / ah * captionPitch;
    for (uint32_t x = 0; x < aw; ++x)
      std::memcpy(&scaled[size_t(y) * pitch16 + x * 2], row + uint64_t(x) * caption->width / aw * 2, 2);
  }
  const OverlayPicture source{scaled.data(), aw, ah, kLibRgb565, pitch16};
  OverlayPicture maskPicture{mask.data(), aw, ah, kLibMask8, maskPitch};
  // Without a mask there is nothing to blend through, so the caption is skipped.
  if (BuildOverlayMask(&source, &maskPicture)) return;
  const OverlayPicture frame{picture, width, height, kLibRgb24, frameproc::Rgb24RowBytes(width)};
  DrawMaskedOverlay(&frame, &maskPicture, &area, std::min<uint32_t>(entry.alpha, 100),
                    entry.colour);
}

}  // namespace

// Draws the first frame of the clip's used range as 24-bit rows. On entry width and height give
// the size wanted and the buffer must be large enough for it; for a video they are handed on by
// pointer, so callers should read them again afterwards.
MRESULT StoryboardSession::RenderClipFrame(ClipItem* handle, uint8_t* buffer, uint32_t* width,
                                           uint32_t* height) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!buffer || !width || !height) return ER_BAD_ARG;
  MRESULT rc;
  if (record->kind == kPictureItem) {
    rc = RenderPhoto(record, context_->worker.pictures, buffer, *width, *height);
  } else {
    if (record->kind != kVideoItem || !record->url) return ER_NOT_FOUND;
    // The byte count is worked out in 64 bits and held to the largest 32-bit value, so a huge size
    // cannot wrap to a small one.
    uint32_t size = uint32_t(std::min<uint64_t>(
        uint64_t(frameproc::Rgb24RowBytes(*width)) * *height, 0xFFFFFFFFu));
    rc = RenderFramePictureAt(record->url, record->sourceStart, buffer, &size, 1, width, height,
                              nullptr, 0, record->GetColourEffect());
  }
  // Captions go over a finished picture only, at the size the frame was read at and after the
  // colour effect, which therefore does not change them.
  if (!rc) DrawStartCaptions(record, buffer, *width, *height);
  return rc;
}

void StoryboardSession::DrawStartCaptions(const ClipItem* record, uint8_t* picture,
                                          uint32_t width, uint32_t height) {
  // Caption rectangles are measured in the output's pixels. Without an output size they cannot be
  // placed, so no captions are drawn.
  uint32_t outW = 0, outH = 0;
  GetPreviewSize(&outW, &outH);
  if (!outW || !outH) return;
  // An entry is drawn if the clip's first frame falls inside its time. With a sourceStart of 2000,
  // an entry starting at 1500 and lasting 500 ends at 2000 and is passed over, while one lasting
  // 501 is drawn. Later entries are drawn over earlier ones.
  for (uint32_t i = 0; i < record->GetEffectCount(); ++i) {
    EffectEntry* entry = nullptr;
    if (record->GetEffect(int32_t(i), &entry) || !entry) continue;
    // Only captions that start with the clip; a picture of another kind is not drawn.
    if (entry->start > record->sourceStart ||
        uint64_t(entry->start) + entry->duration <= record->sourceStart)
      continue;
    // A kind 1 entry with a picture is drawn from it; otherwise CaptionText decides whether there
    // is text to draw.
    std::u16string text;
    if (entry->kind == 1 && entry->picture)
      DrawCaptionPicture(*entry, outW, outH, picture, width, height);
    else if (CaptionText(*entry, &text))
      DrawCaptionText(*entry, text, outW, outH, picture, width, height);
  }
}

// Renders into a private 24-bit picture and then repacks it into the caller's format, so the
// caller's pixels are written only once rendering has succeeded.
MRESULT StoryboardSession::GetClipThumbnail(ClipItem* handle, uint8_t* buffer, uint32_t* bytes,
                                            uint32_t format, uint32_t* width, uint32_t* height) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  const uint32_t bpp = ThumbnailBytesPerPixel(format);
  if (!bpp || !buffer || !bytes || !width || !height) return ER_BAD_ARG;
  // Sizes are rounded down to a multiple of 4 but not below 4: 163 becomes 160 and 3 becomes 4.
  uint32_t w = std::max<uint32_t>(*width & ~3u, 4), h = std::max<uint32_t>(*height & ~3u, 4);
  // The buffer is checked against the size drawn, not the size asked.
  const uint64_t needed = PaddedRowBytes(w, bpp) * h;
  // A caller can ask for the size first: with too small a buffer it gets the bytes needed in its
  // count, held to 32 bits, and can call again.
  if (needed > *bytes) {
    *bytes = uint32_t(std::min<uint64_t>(needed, 0xFFFFFFFFu));
    return ER_BUFFER_TOO_SMALL;
  }
  std::vector<uint8_t> picture;
  try {
    picture.resize(size_t(frameproc::Rgb24RowBytes(w)) * h);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  if (MRESULT rc = RenderClipFrame(handle, picture.data(), &w, &h)) return rc;
  // Row lengths are worked out after rendering, from the width RenderClipFrame left behind.
  const size_t from = frameproc::Rgb24RowBytes(w), to = size_t(PaddedRowBytes(w, bpp));
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = picture.data() + y * from;
    uint8_t* out = buffer + y * to;
    for (uint32_t x = 0; x < w; ++x, in += 3) {
      if (bpp == 3) {
        std::copy(in, in + 3, out + x * 3);
      } else if (bpp == 4) {
        out[x * 4] = in[0];
        out[x * 4 + 1] = in[1];
        out[x * 4 + 2] = in[2];
        // The fourth byte carries no colour and is cleared so that the output does not keep what
        // was in the buffer.
        out[x * 4 + 3] = 0;
      } else {
        // Packs the pixel as 5, 6 and 5 bits, with the third byte on top and the first at the
        // bottom. Bytes 255, 0, 0 give 0x001F, and bytes 0, 0, 255 give 0xF800.
        const uint16_t v = uint16_t((in[2] & 0xF8) << 8 | (in[1] & 0xFC) << 3 | in[0] >> 3);
        // The low byte is written first explicitly, so the result does not depend on the machine's
        // byte order.
        out[x * 2] = uint8_t(v);
        out[x * 2 + 1] = uint8_t(v >> 8);
      }
    }
  }
  *width = w;
  *height = h;
  *bytes = uint32_t(to * h);
  return 0;
}

MRESULT StoryboardSession::DrawPreview(ClipItem* handle, const RECT* rect) {
  ClipItem* record;
  if (MRESULT rc = CheckedRecord(handle, &record)) return rc;
  if (!rect || rect->right <= rect->left || rect->bottom <= rect->top) return ER_BAD_ARG;
  // Sizes are rounded up here, unlike the thumbnail's: a rectangle 161 wide is rendered 164 wide.
  uint32_t w = (uint32_t(rect->right - rect->left) + 3) & ~3u;
  uint32_t h = (uint32_t(rect->bottom - rect->top) + 3) & ~3u;
  const size_t needed = size_t(frameproc::Rgb24RowBytes(w)) * h;
  try {
    // The picture is kept between calls and only grows, so repeated previews of one size do not
    // allocate again.
    if (previewPicture_.size() < needed) previewPicture_.resize(needed);
  } catch (const std::bad_alloc&) {
    return ER_NO_MEMORY;
  }
  // Rendering comes before any work on the display, so a clip that cannot be drawn leaves the
  // display as it was.
  if (MRESULT rc = RenderClipFrame(handle, previewPicture_.data(), &w, &h)) return rc;
  if (!display_) {
    MRESULT rc = CompFactory::CreateComponent(kDisplayType, kDisplayType, &display_);
    if (rc || !display_) {
      // The member is put back to null so that the next call tries to create the component again.
      display_ = nullptr;
      return MapEngineResult(rc ? rc : ER_NO_MEMORY);
    }
  }
  DisplayComponent* d = static_cast<DisplayComponent*>(display_);
  DisplayConfig config{outputParams.window, *rect, *rect, 0};
  if (!displayReady_) {
    // Init runs until it succeeds once. A display that says it is already initialised counts as
    // ready.
    const uint32_t rc = d->ops->Init(d, &config);
    if (rc && rc != DISP_ALREADY_INITIALISED) return MapEngineResult(rc);
    displayReady_ = true;
  }
  // The configuration is sent on each call, because the rectangle may differ from the one Init was
  // given.
  if (uint32_t rc = d->ops->SetParam(d, DISP_PARAM_CONFIG, reinterpret_cast<uintptr_t>(&config)))
    return MapEngineResult(rc);
  const DisplayFrameRecord frame{w, h, DISP_FORMAT_RGB24, 0, 0};
  return MapEngineResult(d->ops->Update(d, previewPicture_.data(), &frame));
}
