// The makers behind the factory's creators. Each allocates its component's record, runs its
// constructor and returns the record, or null when memory runs out.
//
// They are weak here: a maker whose component is not built yet stays null, and the creator
// then answers 4 as for a sub-type it does not serve. The library that builds a component
// defines its maker (a plain extern "C" function of this name) and is linked so that the
// defining object is pulled in, e.g. with $<LINK_LIBRARY:WHOLE_ARCHIVE,lib> or because the
// program refers to it; nothing in this folder changes.
#pragma once

#include <cstdint>

extern "C" {
#define CLIPSMITH_COMPONENT_MAKER(name) void* name(uint32_t subType) __attribute__((weak))

CLIPSMITH_COMPONENT_MAKER(NewPlayerComponent);       // "plyr", any sub-type
CLIPSMITH_COMPONENT_MAKER(NewDisplayComponent);      // "disp", any sub-type
CLIPSMITH_COMPONENT_MAKER(NewMediaSourceComponent);  // "mops", any sub-type
CLIPSMITH_COMPONENT_MAKER(NewMediaWriterComponent);  // "mips", any sub-type

CLIPSMITH_COMPONENT_MAKER(NewMp3SplitterComponent);  // "splt" "mp3 "
CLIPSMITH_COMPONENT_MAKER(NewAacSplitterComponent);  // "splt" "aac " (ADTS)
CLIPSMITH_COMPONENT_MAKER(NewAsfSplitterComponent);  // "splt" "asf ", "wma ", "wmv "
CLIPSMITH_COMPONENT_MAKER(NewMp4SplitterComponent);  // "splt" MP4 family

CLIPSMITH_COMPONENT_MAKER(NewMp4MuxerComponent);  // "muxr" "mp4 ", "3gp ", "3g2 "

CLIPSMITH_COMPONENT_MAKER(NewMpeg4EncoderComponent);  // "encd" "m4vs"
CLIPSMITH_COMPONENT_MAKER(NewH263EncoderComponent);   // "encd" "263 "
CLIPSMITH_COMPONENT_MAKER(NewAacEncoderComponent);    // "encd" "aac "

CLIPSMITH_COMPONENT_MAKER(NewMpeg4DecoderComponent);  // "decd" "m4vs"
CLIPSMITH_COMPONENT_MAKER(NewH263DecoderComponent);   // "decd" "263 "
CLIPSMITH_COMPONENT_MAKER(NewH264DecoderComponent);   // "decd" "264 "
CLIPSMITH_COMPONENT_MAKER(NewWmvDecoderComponent);    // "decd" "wmv "
CLIPSMITH_COMPONENT_MAKER(NewWmaDecoderComponent);    // "decd" "wmv1", "wmv2", "wm9p", "wm9l"
CLIPSMITH_COMPONENT_MAKER(NewMp3DecoderComponent);    // "decd" "mp3 "
CLIPSMITH_COMPONENT_MAKER(NewAacDecoderComponent);    // "decd" "aac "
CLIPSMITH_COMPONENT_MAKER(NewBsacDecoderComponent);   // "decd" "bsac"
CLIPSMITH_COMPONENT_MAKER(NewAmrNbDecoderComponent);  // "decd" "amrn"
CLIPSMITH_COMPONENT_MAKER(NewEvrcDecoderComponent);   // "decd" "evrc"
CLIPSMITH_COMPONENT_MAKER(NewQcelpDecoderComponent);  // "decd" "qcp "

#undef CLIPSMITH_COMPONENT_MAKER
}
