// PipelineHeap: growable working memory for render pipelines, reset between
// runs. Super-blocks are split into 32-byte-headed blocks; free blocks are
// found through a table that grows 32 slots at a time.
#pragma once

#include <cstdint>

namespace rw {

struct HeapFreeSlot;

struct HeapBlock {
  HeapBlock* prev;  // neighbours inside the same super-block
  HeapBlock* next;
  std::uint64_t payloadSize;
  HeapFreeSlot* freeSlot;  // null while in use
};
static_assert(sizeof(HeapBlock) == 32);

struct HeapFreeSlot {
  std::uint64_t size;
  HeapBlock* block;
};

struct HeapSuperBlock {
  HeapSuperBlock* next;
  void* allocation;
  std::uint64_t size;  // bytes from the first block to the end
};

struct PipelineHeap {
  std::uint32_t superBlockSize;
  HeapSuperBlock* head;
  std::uint32_t slotsAllocated;
  std::uint32_t slotsUsed;
  HeapFreeSlot* freeTable;
  bool dirty;  // used since the last reset
};

PipelineHeap* pipeheap_create(std::uint32_t superBlockSize);
void pipeheap_destroy(PipelineHeap* heap);
void* pipeheap_alloc(PipelineHeap* heap, std::uint32_t size);
void* pipeheap_realloc(PipelineHeap* heap, void* payload, std::uint32_t size);
void pipeheap_free(PipelineHeap* heap, void* payload);
void pipeheap_reset(PipelineHeap* heap);

}  // namespace rw
