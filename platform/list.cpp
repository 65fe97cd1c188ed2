// The linked list and its pooled variant.
#include "platform/list.h"

#include <cstring>

#include "platform/basics.h"

CList::~CList() {
  RemoveAll();
}  // base operations: the derived part is gone by now

void* CList::AllocNode(CListNode*, CListNode*) {
  return MMemAlloc(nullptr, sizeof(CListNode));
}

void CList::FreeNode(CListNode* node) {
  if (node) MMemFree(nullptr, node);
}

CListNode* CList::NewNode(CListNode* prev, CListNode* next) {
  auto* node = static_cast<CListNode*>(AllocNode(prev, next));
  if (!node) return nullptr;
  node->next = next;
  node->prev = prev;
  node->value = nullptr;
  ++m_count;
  return node;
}

void CList::DeleteNode(CListNode* node) {
  node->next = nullptr;
  FreeNode(node);
  if (--m_count == 0) {
    m_head = nullptr;
    m_tail = nullptr;
  }
}

void*& CList::GetNext(POSITION& position) {
  CListNode* node = position;
  position = node->next;
  return node->value;
}

void* CList::GetNextValue(POSITION& position) {
  return GetNext(position);
}

void*& CList::GetPrev(POSITION& position) {
  CListNode* node = position;
  position = node->prev;
  return node->value;
}

POSITION CList::AddHead(void* value) {
  CListNode* node = NewNode(nullptr, m_head);
  if (!node) return nullptr;
  node->value = value;
  if (m_head)
    m_head->prev = node;
  else
    m_tail = node;
  m_head = node;
  return node;
}

POSITION CList::AddTail(void* value) {
  CListNode* node = NewNode(m_tail, nullptr);
  if (!node) return nullptr;
  node->value = value;
  if (m_tail)
    m_tail->next = node;
  else
    m_head = node;
  m_tail = node;
  return node;
}

POSITION CList::InsertBefore(POSITION position, void* value) {
  if (!position) return AddHead(value);
  CListNode* node = NewNode(position->prev, position);
  if (!node) return nullptr;
  node->value = value;
  if (position->prev)
    position->prev->next = node;
  else
    m_head = node;
  position->prev = node;
  return node;
}

POSITION CList::InsertAfter(POSITION position, void* value) {
  if (!position) return AddTail(value);
  CListNode* node = NewNode(position, position->next);
  if (!node) return nullptr;
  node->value = value;
  if (position->next)
    position->next->prev = node;
  else
    m_tail = node;
  position->next = node;
  return node;
}

void* CList::RemoveHead() {
  if (!m_head) return nullptr;
  CListNode* node = m_head;
  void* value = node->value;
  m_head = node->next;
  if (m_head)
    m_head->prev = nullptr;
  else
    m_tail = nullptr;
  DeleteNode(node);
  return value;
}

void* CList::RemoveTail() {
  if (!m_tail) return nullptr;
  CListNode* node = m_tail;
  void* value = node->value;
  m_tail = node->prev;
  if (m_tail)
    m_tail->next = nullptr;
  else
    m_head = nullptr;
  DeleteNode(node);
  return value;
}

void CList::RemoveAt(POSITION position) {
  if (!position) return;
  if (position->prev)
    position->prev->next = position->next;
  else
    m_head = position->next;
  if (position->next)
    position->next->prev = position->prev;
  else
    m_tail = position->prev;
  DeleteNode(position);
}

void CList::RemoveAll() {
  for (CListNode* node = m_head; node;) {
    CListNode* next = node->next;
    FreeNode(node);
    node = next;
  }
  m_head = nullptr;
  m_tail = nullptr;
  m_count = 0;
}

POSITION CList::FindIndex(int index) const {
  if (index < 0 || index >= m_count) return nullptr;
  CListNode* node = m_head;
  while (index-- > 0) node = node->next;
  return node;
}

POSITION CList::Find(void* value, POSITION start) const {
  for (CListNode* node = start ? start->next : m_head; node; node = node->next)
    if (node->value == value) return node;
  return nullptr;
}

// ---- The node pool ----

namespace {

CNodePoolBlock* NewBlockHeader(uint32_t elementSize, uint32_t elementsPerBlock) {
  auto* block = static_cast<CNodePoolBlock*>(MMemAlloc(nullptr, sizeof(CNodePoolBlock)));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof *block);
  block->elementSize = elementSize;
  block->elementsPerBlock = elementsPerBlock;
  return block;
}

bool GiveStorage(CNodePoolBlock* block) {
  const size_t n = block->elementsPerBlock;
  const size_t bytes = (static_cast<size_t>(block->elementSize) + 8) * n;
  block->storage = static_cast<unsigned char*>(MMemAlloc(nullptr, bytes));
  if (!block->storage) return false;
  block->queue = reinterpret_cast<uint32_t*>(block->storage);
  block->inUse = block->queue + n;
  std::memset(block->inUse, 0, bytes - 4 * n);  // flags and elements
  for (uint32_t i = 0; i < n; ++i) block->queue[i] = i;
  block->head = 0;
  block->used = 0;
  return true;
}

unsigned char* Elements(const CNodePoolBlock* block) {
  return block->storage + 8 * static_cast<size_t>(block->elementsPerBlock);
}

}  // namespace

CNodePoolBlock* NodePoolCreate(uint32_t elementSize, uint32_t elementsPerBlock) {
  if (elementSize == 0 || elementsPerBlock == 0 || elementsPerBlock > (1u << 24)) return nullptr;
  // Elements hold pointers: keep each one pointer-aligned.
  elementSize = (elementSize + alignof(void*) - 1) & ~static_cast<uint32_t>(alignof(void*) - 1);
  return NewBlockHeader(elementSize, elementsPerBlock);
}

void* NodePoolAlloc(CNodePoolBlock* pool) {
  if (!pool) return nullptr;
  CNodePoolBlock* last = nullptr;
  for (CNodePoolBlock* block = pool; block; block = block->next) {
    if (!block->storage && !GiveStorage(block)) return nullptr;
    const uint32_t n = block->elementsPerBlock;
    if (block->used < n) {
      uint32_t index = block->queue[block->head];
      block->inUse[index] = 1;
      ++block->used;
      block->head = (block->head + 1) % n;
      return Elements(block) + static_cast<size_t>(index) * block->elementSize;
    }
    last = block;
  }
  CNodePoolBlock* added = NewBlockHeader(pool->elementSize, pool->elementsPerBlock);
  if (!added) return nullptr;
  last->next = added;
  return NodePoolAlloc(added);
}

int NodePoolFree(CNodePoolBlock* pool, void* element) {
  auto* address = static_cast<unsigned char*>(element);
  for (CNodePoolBlock* block = pool; block; block = block->next) {
    if (!block->storage) continue;
    unsigned char* first = Elements(block);
    const size_t span = static_cast<size_t>(block->elementSize) * block->elementsPerBlock;
    if (address < first || address >= first + span) continue;
    const size_t offset = static_cast<size_t>(address - first);
    if (offset % block->elementSize != 0) return 0;  // not the start of an element
    const uint32_t index = static_cast<uint32_t>(offset / block->elementSize);
    if (block->used == 0 || !block->inUse[index]) return 0;  // already free
    const uint32_t n = block->elementsPerBlock;
    block->inUse[index] = 0;
    block->queue[(block->head + n - block->used) % n] = index;  // behind the queued ones
    --block->used;
    return 1;
  }
  return 0;
}

void NodePoolDestroy(CNodePoolBlock* pool) {
  for (CNodePoolBlock* block = pool; block;) {
    CNodePoolBlock* next = block->next;
    MMemFree(nullptr, block->storage);
    MMemFree(nullptr, block);
    block = next;
  }
}

CPoolList::CPoolList(int nodesPerBlock) : m_nodesPerBlock(nodesPerBlock) {}

CPoolList::~CPoolList() {
  RemoveAll();  // with the pooled operations, while they still exist
  NodePoolDestroy(m_pool);
  m_pool = nullptr;
  m_nodesPerBlock = 0;
}

void* CPoolList::AllocNode(CListNode*, CListNode*) {
  if (!m_pool) {
    if (m_nodesPerBlock <= 0) return nullptr;
    m_pool = NodePoolCreate(sizeof(CListNode), static_cast<uint32_t>(m_nodesPerBlock));
    if (!m_pool) return nullptr;
  }
  return NodePoolAlloc(m_pool);
}

void CPoolList::FreeNode(CListNode* node) {
  if (m_pool && node) NodePoolFree(m_pool, node);
}
