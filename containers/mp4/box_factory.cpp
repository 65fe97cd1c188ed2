// Maps a box type read from a file to its class.
#include <new>

#include "containers/mp4/box.h"
#include "containers/mp4/movie_boxes.h"
#include "containers/mp4/sample_description.h"
#include "containers/mp4/sample_tables.h"
#include "containers/mp4/track_box.h"

namespace {

// Returns null only when memory runs out, because the default case gives even an unlisted type a
// box; CreateBoxForType relies on that to tell the two apart. The labels must be compile-time
// constants, and listing a type twice would not compile. A new box class needs its case here, or
// its data is skipped as unknown on reading.
CBox* NewBoxOfType(uint32_t type, CBoxStream* s) {
  switch (type) {
    case FourCC("ftyp"): return new (std::nothrow) CFileTypeBox(s);
    case FourCC("moov"): return new (std::nothrow) CMovieBox(s);
    case FourCC("mvhd"): return new (std::nothrow) CMovieHeaderBox(s);
    case FourCC("trak"): return new (std::nothrow) CTrackBox(s);
    case FourCC("tkhd"): return new (std::nothrow) CTrackHeaderBox(s);
    case FourCC("edts"): return new (std::nothrow) CEditBox(s);
    case FourCC("elst"): return new (std::nothrow) CEditListBox(s);
    case FourCC("mdia"): return new (std::nothrow) CMediaBox(s);
    case FourCC("mdhd"): return new (std::nothrow) CMediaHeaderBox(s);
    case FourCC("hdlr"): return new (std::nothrow) CHandlerBox(s);
    case FourCC("minf"): return new (std::nothrow) CMediaInfoBox(s);
    case FourCC("vmhd"): return new (std::nothrow) CVideoMediaHeaderBox(s);
    case FourCC("smhd"): return new (std::nothrow) CSoundMediaHeaderBox(s);
    case FourCC("dinf"): return new (std::nothrow) CDataInfoBox(s);
    case FourCC("dref"): return new (std::nothrow) CDataReferenceBox(s);
    case FourCC("stbl"): return new (std::nothrow) CSampleTableBox(s);
    case FourCC("stsd"): return new (std::nothrow) CSampleDescriptionBox(s);
    case FourCC("stts"): return new (std::nothrow) CTimeToSampleBox(s);
    case FourCC("stsc"): return new (std::nothrow) CSampleToChunkBox(s);
    case FourCC("stsz"): return new (std::nothrow) CSampleSizeBox(s);
    case FourCC("stco"): return new (std::nothrow) CChunkOffsetBox(s);
    case FourCC("stss"): return new (std::nothrow) CSyncSampleBox(s);
    case FourCC("esds"): return new (std::nothrow) CESDBox(s, 0);  // Read fills the coding
    case FourCC("avcC"): return new (std::nothrow) CAVCSpecificBox(s);
    case FourCC("d263"): return new (std::nothrow) CH263SpecificBox(s);
    case FourCC("damr"): return new (std::nothrow) CAMRSpecificBox(s);
    case FourCC("mdat"): return new (std::nothrow) CMediaDataBox(s);
    case FourCC("mvex"): return new (std::nothrow) CMovieExtendsBox(s);
    case FourCC("moof"): return new (std::nothrow) CMovieFragmentBox(s);
    case FourCC("traf"): return new (std::nothrow) CTrackFragmentBox(s);
    // The type is passed along here because one class stands for many types, and FindChild can
    // still match the box by it.
    default: return new (std::nothrow) CUnknownBox(type, s);  // "udta" and "nmhd" among them
  }
}

}  // namespace

int CreateBoxForType(uint32_t size, uint32_t type, CBoxStream* source, uint32_t read_option,
                     CBox** out_box) {
  *out_box = nullptr;
  // Success with a null box is how the caller learns of such a size: ReadChildren turns it into
  // kMp4Malformed. Sizes 2 to 7, too small for the header itself, take the same path.
  if (size < 8) return kMp4Ok;  // to the end of the file, or a 64-bit size: not supported
  CBox* box = NewBoxOfType(type, source);
  if (!box) return kMp4NoMemory;
  // Set before the caller runs Read, so the box can consult the option while parsing; a
  // container's ReadChildren hands its own option on to the boxes it creates.
  box->SetReadOption(read_option);
  *out_box = box;
  return kMp4Ok;
}
