// CList: the program's doubly linked list of pointer-sized values, walked by positions.
// Node memory comes through two overridable operations, so CPoolList can take nodes from
// blocks of fixed-size elements. The list never owns what its values point to.
#pragma once

#include <cstdint>

struct CListNode {
  CListNode* next;
  CListNode* prev;
  void* value;
};

typedef CListNode* POSITION;

class CList {
 public:
  CList() = default;
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  virtual ~CList();

  int GetCount() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  // The list must not be empty.
  void*& GetHeadData() { return m_head->value; }
  void*& GetTailData() { return m_tail->value; }
  POSITION GetHeadPosition() const { return m_head; }
  POSITION GetTailNode() const { return m_tail; }

  void*& GetNext(POSITION& position);
  void* GetNextValue(POSITION& position);
  void*& GetPrev(POSITION& position);
  void*& GetAt(POSITION position) { return position->value; }
  void* GetAtValue(POSITION position) const { return position->value; }

  // The new position, or 0 when no node could be had (the list unchanged).
  POSITION AddHead(void* value);
  POSITION AddTail(void* value);
  POSITION InsertBefore(POSITION position, void* value);
  POSITION InsertAfter(POSITION position, void* value);

  void* RemoveHead();  // 0 for an empty list
  void* RemoveTail();
  void RemoveAt(POSITION position);
  void RemoveAll();

  POSITION FindIndex(int index) const;
  POSITION Find(void* value, POSITION start = nullptr) const;

 protected:
  virtual void* AllocNode(CListNode* prev, CListNode* next);
  virtual void FreeNode(CListNode* node);

 private:
  CListNode* NewNode(CListNode* prev, CListNode* next);
  void DeleteNode(CListNode* node);

  CListNode* m_head = nullptr;
  CListNode* m_tail = nullptr;
  int32_t m_count = 0;
};

// Blocks of fixed-size elements, each with a queue of free indexes: freed elements are given
// out again only after the indexes already queued (first in, first out).
struct CNodePoolBlock {
  uint32_t elementSize;
  uint32_t elementsPerBlock;
  unsigned char* storage;  // queue words, in-use words, then the elements
  uint32_t used;
  uint32_t* queue;
  uint32_t* inUse;
  uint32_t head;
  CNodePoolBlock* next;
};

class CPoolList : public CList {
 public:
  explicit CPoolList(int nodesPerBlock);
  ~CPoolList() override;

 protected:
  void* AllocNode(CListNode* prev, CListNode* next) override;
  void FreeNode(CListNode* node) override;

 private:
  int m_nodesPerBlock;
  CNodePoolBlock* m_pool = nullptr;
};

// The pool on its own: elements of one size, in blocks of a fixed count.
CNodePoolBlock* NodePoolCreate(uint32_t elementSize, uint32_t elementsPerBlock);
void* NodePoolAlloc(CNodePoolBlock* pool);
int NodePoolFree(CNodePoolBlock* pool, void* element);  // 1 when released, 0 otherwise
void NodePoolDestroy(CNodePoolBlock* pool);
