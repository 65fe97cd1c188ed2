// WString: a reference-counted string of 16-bit characters, one pointer wide.
//
// The pointer addresses the characters; a header {reference count, length, capacity} lies in
// front of them and a 0 character after them. Copies share the buffer and count it; every
// change first makes the buffer private (copy on write). All empty strings point at one
// shared empty string whose count is -1 and which is never freed. A negative count on any
// other buffer locks it: it is never shared, so copies copy its characters.
#pragma once

#include <windows.h>

#include <cstdint>

struct WStringData {
  int32_t nRefs;
  int32_t nDataLength;
  int32_t nAllocLength;
  WCHAR* data() { return reinterpret_cast<WCHAR*>(this + 1); }
};

class WString {
 public:
  WString();
  explicit WString(const WCHAR* text);
  WString(const WString& source);
  ~WString();
  WString& operator=(const WString& source) { return Assign(source); }
  WString& operator=(const WCHAR* text);
  WString& operator+=(const WString& other);

  void Init();
  void CopyFrom(const WString& source);
  void Release();

  WStringData* GetData() const { return reinterpret_cast<WStringData*>(m_pch) - 1; }
  int GetLength() const { return GetData()->nDataLength; }
  int GetCapacity() const { return GetData()->nAllocLength; }
  bool IsEmpty() const { return GetLength() == 0; }
  const WCHAR* GetString() const { return m_pch; }

  // 1 when a buffer of n characters was had (n = 0: the shared empty string), 0 when out of
  // memory, in which case the string is unchanged. The old buffer is the caller's to drop.
  int AllocBuffer(int n);
  void CopyBeforeWrite();
  void AllocBeforeWrite(int n);
  void AssignCopy(int n, const WCHAR* text);
  WString& Assign(const WString& source);
  int ConcatCopy(int n1, const WCHAR* text1, int n2, const WCHAR* text2);
  void ConcatInPlace(int n, const WCHAR* text);
  // Writable characters for at least m of them; when memory runs out the old characters
  // come back unchanged, so callers that need room check GetCapacity() >= m.
  WCHAR* GetBuffer(int m);
  void ReleaseBuffer(int length = -1);
  int Remove(WCHAR c);

 private:
  bool IsSharedEmpty() const;
  // Drops one reference to a buffer (never the shared empty one), freeing it at zero.
  static void DropReference(WCHAR* characters);

  WCHAR* m_pch;

 public:
  // printf-style formatting into the string (%s wide, %S narrow); on out of memory the
  // string is left unchanged.
  void Format(const WCHAR* format, ...);
  void FormatV(const WCHAR* format, va_list args);
};
