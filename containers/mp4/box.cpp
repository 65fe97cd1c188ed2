/*
 * Reads, measures and writes a tree of boxes, with containers passing each operation down to their
 * children. Reading creates a box from each child header, lets it parse its body and then links it
 * in. Writing measures the subtree first, since the size field precedes the body, so GetSize has
 * to agree with what Write puts out.
 */
#include "containers/mp4/box.h"

int CBox::Read(uint32_t size, CBoxStream* source) {
  if (size < 8) return kMp4Malformed;
  return SkipBytes(source, int64_t(size) - 8);
}

int CBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  return output ? kMp4Ok : kMp4BadArgument;
}

int CBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  return kMp4Ok;
}

int CBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  return kMp4Ok;
}

// size includes these 8 bytes. Both fields go to stream_, set at construction, not to the MStream
// that Write receives.
int CBox::WriteHeader(uint32_t size) {
  if (int r = WriteBE32(stream_, size)) return r;
  return WriteBE32(stream_, type_);
}

// ---- containers ----

CContainerBox::~CContainerBox() {
  // The container owns its children. next_ is fetched first because it lies in the object being
  // deleted.
  for (CBox* child = first_child_; child;) {
    CBox* next = child->next_;
    delete child;
    child = next;
  }
}

void CContainerBox::AddChild(CBox* child) {
  child->next_ = first_child_;
  first_child_ = child;
}

// Passing the last match as after continues behind it, and null starts at the front. An after that
// is not in this list gives null.
CBox* CContainerBox::FindChild(const CBox* after, uint32_t type) const {
  CBox* child = first_child_;
  if (after) {
    while (child && child != after) child = child->next_;
    if (!child) return nullptr;
    child = child->next_;
  }
  for (; child; child = child->next_)
    if (child->Type() == type) return child;
  return nullptr;
}

int CContainerBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  for (CBox* child = first_child_; child; child = child->next_) child->Setup(handler, coding, output);
  return kMp4Ok;
}

int CContainerBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  // Counts the container's own header: children of 20, 0 and 100 bytes give 128.
  uint32_t total = 8;
  for (CBox* child = first_child_; child; child = child->next_) {
    uint32_t size = 0;
    if (int r = child->GetSize(&size, output, final)) return r;
    if (!AddSize(&total, size)) return kMp4Unsupported;
  }
  *out_size = total;
  return kMp4Ok;
}

int CContainerBox::WriteChildren(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  uint32_t total = 0;
  for (CBox* child = first_child_; child; child = child->next_) {
    uint32_t size = 0;
    if (int r = child->Write(&size, output)) return r;
    total += size;
  }
  *out_size = total;
  return kMp4Ok;
}

int CContainerBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  uint32_t size = 0;
  if (int r = GetSize(&size, output, 1)) return r;
  // The GetSize above yields at least 8, so 0 comes from an override, and then not even a header
  // is written.
  if (size == 0) return kMp4Ok;
  if (int r = WriteHeader(size)) return r;
  uint32_t children = 0;
  if (int r = WriteChildren(&children, output)) return r;
  *out_size = 8 + children;
  return kMp4Ok;
}

int CContainerBox::Read(uint32_t size, CBoxStream* source) {
  int result = ReadChildren(size, source);
  return result == kMp4EndOfContainer ? kMp4Ok : result;
}

// Size 40 leaves a body of 32: after a child of 12, one of 20 ends the loop and one of 24 is
// malformed. total advances by the declared size, so a child's Read must consume exactly
// child_size - 8 bytes, or the next header is read from the wrong place.
int CContainerBox::ReadChildren(uint32_t size, CBoxStream* source) {
  if (size < 8) return kMp4Malformed;
  uint64_t body = size - 8, total = 0;
  while (total < body) {
    uint32_t child_size = 0, child_type = 0;
    if (int r = ReadBE32(source, &child_size)) return r;
    if (int r = ReadBE32(source, &child_type)) return r;
    // A child may not run past its parent.
    if (child_size >= 8 && child_size > body - total) return kMp4Malformed;
    CBox* child = nullptr;
    int created = CreateBoxForType(child_size, child_type, source, ReadOption(), &child);
    if (created == kMp4NoMemory) return created;
    if (!child) {
      // Sizes 0 and 1 (to the end of the file, 64-bit) are not supported.
      if (child_size < 9) return kMp4Malformed;
      if (source->IsFileSource()) {
        int64_t end = source->Tell(source->Source()) + int64_t(child_size) - 8;
        if (end > source->GetSourceSize(source->Source())) return kMp4Malformed;
      }
      if (SkipBytes(source, int64_t(child_size) - 8) != kMp4Ok) return kMp4SeekFailed;
    } else {
      // The child is not linked yet, so a failure must delete it here; earlier siblings stay with
      // the container.
      if (int r = child->Read(child_size, source)) {
        delete child;
        return r;
      }
      AddChild(child);
    }
    total += child_size;
  }
  return kMp4Ok;
}

// ---- unknown boxes ----

int CUnknownBox::Read(uint32_t size, CBoxStream* source) {
  if (size < 8) return kMp4Malformed;
  return SkipBytes(source, int64_t(size) - 8);
}

int CUnknownBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  return kMp4Ok;
}
