// Copies of the small records the lists and layouts pass around; the byte blocks and name
// buffers they own are copied and freed with them.
#include "framework/names.h"
#include "platform/basics.h"

void CopyItemInfo(ItemInfo* target, const ItemInfo* source) {
  if (!target || !source || target == source) return;
  target->id = source->id;
  target->name = source->name;
  target->values[0] = source->values[0];
  target->values[1] = source->values[1];
}

void CopyTriple(Triple* target, const Triple* source) {
  if (!target || !source) return;
  MMemMove(target->words, source->words, sizeof target->words);
}

bool CopyLayoutRect(LayoutRectRecord* target, const LayoutRectRecord* source) {
  if (!target || !source) return false;
  if (target == source) return true;
  if (source->blockSize && !source->block) return false;
  BYTE* block = nullptr;
  if (source->blockSize) {
    block = static_cast<BYTE*>(MMemAlloc(nullptr, source->blockSize));
    if (!block) return false;
    MMemCopy(block, source->block, source->blockSize);
  }
  MMemFree(nullptr, target->block);
  MMemCopy(target->words, source->words, sizeof target->words);
  MMemCopy(target->groups, source->groups, sizeof target->groups);
  target->block = block;
  target->blockSize = source->blockSize;
  return true;
}

void FreeLayoutRect(LayoutRectRecord* record) {
  if (!record) return;
  MMemFree(nullptr, record->block);
  MMemSet(record, 0, sizeof *record);
}

ListBuffer* AllocListBuffer() {
  auto* buffer = static_cast<ListBuffer*>(MMemAlloc(nullptr, sizeof(ListBuffer)));
  if (!buffer) return nullptr;
  MMemSet(buffer, 0, sizeof *buffer);
  const size_t bytes = size_t(ListBuffer::kNameChars) * sizeof(WCHAR);
  buffer->name = static_cast<WCHAR*>(MMemAlloc(nullptr, bytes));
  if (!buffer->name) {
    MMemFree(nullptr, buffer);
    return nullptr;
  }
  MMemSet(buffer->name, 0, bytes);
  return buffer;
}

void FreeListBuffer(ListBuffer* buffer) {
  if (!buffer) return;
  MMemFree(nullptr, buffer->name);
  MMemFree(nullptr, buffer);
}
