// The box object model: every box of an ISO base media file is a CBox; boxes that hold
// other boxes are CContainerBoxes. A movie is a tree of them, written at close.
#pragma once

#include <cstdint>

#include "containers/mp4/box_stream.h"

class CBox {
 public:
  CBox(uint32_t type, CBoxStream* stream) : type_(type), stream_(stream) {}
  virtual ~CBox() = default;
  CBox(const CBox&) = delete;
  CBox& operator=(const CBox&) = delete;

  // Parses the body of a box whose 8-byte header the caller consumed; size includes it.
  virtual int Read(uint32_t size, CBoxStream* source);
  // Builds the children needed before samples arrive.
  virtual int Setup(uint32_t handler, uint32_t coding, MStream* output);
  // Writes header and body; reports the bytes written.
  virtual int Write(uint32_t* out_size, MStream* output);
  // Exact size when final is 1, a quick estimate when 0.
  virtual int GetSize(uint32_t* out_size, MStream* output, int final);

  uint32_t Type() const { return type_; }
  CBox* Next() const { return next_; }
  uint32_t ReadOption() const { return read_option_; }
  void SetReadOption(uint32_t option) { read_option_ = option; }
  CBoxStream* Stream() const { return stream_; }

 protected:
  // Header of a leaf box: size and type.
  int WriteHeader(uint32_t size);

 private:
  friend class CContainerBox;
  CBox* next_ = nullptr;
  uint32_t type_;
  CBoxStream* stream_;
  uint32_t read_option_ = 0;
};

class CContainerBox : public CBox {
 public:
  using CBox::CBox;
  ~CContainerBox() override;

  int Read(uint32_t size, CBoxStream* source) override;
  int Setup(uint32_t handler, uint32_t coding, MStream* output) override;
  int Write(uint32_t* out_size, MStream* output) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
  virtual int WriteChildren(uint32_t* out_size, MStream* output);

  // Children go to the FRONT of the list, so they are written in reverse order of adding.
  void AddChild(CBox* child);
  CBox* FindChild(const CBox* after, uint32_t type) const;
  CBox* FirstChild() const { return first_child_; }
  int ReadChildren(uint32_t size, CBoxStream* source);

 private:
  CBox* first_child_ = nullptr;
};

// Any box this system does not know: skipped when read, never written.
class CUnknownBox : public CBox {
 public:
  using CBox::CBox;
  int Read(uint32_t size, CBoxStream* source) override;
  int GetSize(uint32_t* out_size, MStream* output, int final) override;
};

// Creates the box of a type read from a file (null for sizes 0 and 1, which are unsupported).
int CreateBoxForType(uint32_t size, uint32_t type, CBoxStream* source, uint32_t read_option,
                     CBox** out_box);

// Checked sum of box sizes: the 32-bit size field cannot describe more.
inline bool AddSize(uint32_t* total, uint64_t add) {
  uint64_t sum = uint64_t(*total) + add;
  if (sum > 0xFFFFFFFFu) return false;
  *total = uint32_t(sum);
  return true;
}
