// The component factory: a fixed table of creators by type, and of makers by sub-type.
#include "platform/component.h"

#include "platform/component_makers.h"

namespace {

// The factory object is a token without data; its existence marks the engine as entered.
struct FactoryObject {
  char unused;
};

FactoryObject* g_factory = nullptr;
uint32_t g_users = 0;

typedef void* (*Maker)(uint32_t subType);
typedef MRESULT (*Creator)(void* factory, uint32_t type, uint32_t subType, void** out);

struct SubTypeEntry {
  uint32_t subType;
  Maker maker;
};

MRESULT Make(Maker maker, uint32_t subType, void** out) {
  if (!out) return MR_BAD_ARG;
  *out = nullptr;
  if (!maker) return MR_NO_MEMORY;  // the component is not part of this build
  *out = maker(subType);
  return *out ? MR_OK : MR_NO_MEMORY;
}

template <size_t N>
MRESULT MakeBySubType(const SubTypeEntry (&table)[N], uint32_t subType, void** out) {
  if (!out) return MR_BAD_ARG;
  *out = nullptr;
  for (const SubTypeEntry& entry : table)
    if (entry.subType == subType) return Make(entry.maker, subType, out);
  return MR_NO_MEMORY;  // a sub-type this creator does not serve
}

const SubTypeEntry kSplitters[] = {
    {MakeTypeCode("mp3 "), NewMp3SplitterComponent},
    {MakeTypeCode("aac "), NewAacSplitterComponent},
    {MakeTypeCode("asf "), NewAsfSplitterComponent},
    {MakeTypeCode("wma "), NewAsfSplitterComponent},
    {MakeTypeCode("wmv "), NewAsfSplitterComponent},
    {MakeTypeCode("mp4 "), NewMp4SplitterComponent},
    {MakeTypeCode("m4a "), NewMp4SplitterComponent},
    {MakeTypeCode("3gp "), NewMp4SplitterComponent},
    {MakeTypeCode("3g2 "), NewMp4SplitterComponent},
    {MakeTypeCode("k3g "), NewMp4SplitterComponent},
    {MakeTypeCode("skm "), NewMp4SplitterComponent},
};

const SubTypeEntry kMuxers[] = {
    {MakeTypeCode("mp4 "), NewMp4MuxerComponent},
    {MakeTypeCode("3gp "), NewMp4MuxerComponent},
    {MakeTypeCode("3g2 "), NewMp4MuxerComponent},
};

const SubTypeEntry kEncoders[] = {
    {MakeTypeCode("m4vs"), NewMpeg4EncoderComponent},
    {MakeTypeCode("263 "), NewH263EncoderComponent},
    {MakeTypeCode("aac "), NewAacEncoderComponent},
};

const SubTypeEntry kDecoders[] = {
    {MakeTypeCode("m4vs"), NewMpeg4DecoderComponent},
    {MakeTypeCode("263 "), NewH263DecoderComponent},
    {MakeTypeCode("264 "), NewH264DecoderComponent},
    {MakeTypeCode("wmv "), NewWmvDecoderComponent},
    {MakeTypeCode("wmv1"), NewWmaDecoderComponent},
    {MakeTypeCode("wmv2"), NewWmaDecoderComponent},
    {MakeTypeCode("wm9p"), NewWmaDecoderComponent},
    {MakeTypeCode("wm9l"), NewWmaDecoderComponent},
    {MakeTypeCode("mp3 "), NewMp3DecoderComponent},
    {MakeTypeCode("aac "), NewAacDecoderComponent},
    {MakeTypeCode("bsac"), NewBsacDecoderComponent},
    {MakeTypeCode("amrn"), NewAmrNbDecoderComponent},
    {MakeTypeCode("evrc"), NewEvrcDecoderComponent},
    {MakeTypeCode("qcp "), NewQcelpDecoderComponent},
};

struct TypeEntry {
  uint32_t type;
  Creator creator;
};

const TypeEntry kCreators[] = {
    {MakeTypeCode("plyr"), CreatePlayerComponent},   {MakeTypeCode("disp"), CreateDisplayComponent},
    {MakeTypeCode("mops"), CreateMopsComponent},     {MakeTypeCode("mips"), CreateMipsComponent},
    {MakeTypeCode("splt"), CreateSplitterComponent}, {MakeTypeCode("muxr"), CreateMuxerComponent},
    {MakeTypeCode("encd"), CreateEncoderComponent},  {MakeTypeCode("decd"), CreateDecoderComponent},
};

const TypeEntry* FindType(uint32_t type) {
  for (const TypeEntry& entry : kCreators)
    if (entry.type == type) return &entry;
  return nullptr;
}

}  // namespace

MRESULT CreatePlayerComponent(void*, uint32_t, uint32_t subType, void** out) {
  return Make(NewPlayerComponent, subType, out);
}
MRESULT CreateDisplayComponent(void*, uint32_t, uint32_t subType, void** out) {
  return Make(NewDisplayComponent, subType, out);
}
MRESULT CreateMopsComponent(void*, uint32_t, uint32_t subType, void** out) {
  return Make(NewMediaSourceComponent, subType, out);
}
MRESULT CreateMipsComponent(void*, uint32_t, uint32_t subType, void** out) {
  return Make(NewMediaWriterComponent, subType, out);
}
MRESULT CreateSplitterComponent(void*, uint32_t, uint32_t subType, void** out) {
  return MakeBySubType(kSplitters, subType, out);
}
MRESULT CreateMuxerComponent(void*, uint32_t, uint32_t subType, void** out) {
  return MakeBySubType(kMuxers, subType, out);
}
MRESULT CreateEncoderComponent(void*, uint32_t, uint32_t subType, void** out) {
  return MakeBySubType(kEncoders, subType, out);
}
MRESULT CreateDecoderComponent(void*, uint32_t, uint32_t subType, void** out) {
  return MakeBySubType(kDecoders, subType, out);
}

MRESULT CreateComponent(void* factory, uint32_t type, uint32_t subType, void** out) {
  if (!out) return MR_BAD_ARG;
  *out = nullptr;
  const TypeEntry* entry = FindType(type);
  if (!entry) return MR_NO_MEMORY;
  return entry->creator(factory, type, subType, out);
}

MRESULT ReleaseComponent(void*, uint32_t type, uint32_t, void* component) {
  if (!FindType(type)) return MR_NO_MEMORY;
  if (component) static_cast<Component*>(component)->ops->destroy(component, 1);
  return MR_OK;
}

namespace CompFactory {

MRESULT Init() {
  if (!g_factory)
    g_factory = static_cast<FactoryObject*>(MMemAlloc(nullptr, sizeof(FactoryObject)));
  ++g_users;
  return g_factory ? MR_OK : MR_NO_MEMORY_ARCHIVE;
}

MRESULT Release() {
  if (!g_factory) return MR_OK;
  if (g_users-- <= 1) {
    MMemFree(nullptr, g_factory);
    g_factory = nullptr;
    g_users = 0;
  }
  return MR_OK;
}

MRESULT CreateComponent(uint32_t type, uint32_t subType, void** out) {
  if (!g_factory) return MR_BAD_ARG;
  return ::CreateComponent(g_factory, type, subType, out);
}

MRESULT ReleaseComponent(uint32_t type, uint32_t subType, void* component) {
  if (!g_factory) return MR_BAD_ARG;
  return ::ReleaseComponent(g_factory, type, subType, component);
}

}  // namespace CompFactory
