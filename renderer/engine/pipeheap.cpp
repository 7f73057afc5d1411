// PipelineHeap blocks and their free table.
#include "engine/pipeheap.h"

#include <cstring>

#include "engine/error.h"
#include "engine/memory.h"

namespace rw {
namespace {

constexpr std::uint64_t kHeader = sizeof(HeapBlock);
// A block is split only when at least kMinRemainder + kHeader = 288 spare bytes remain, so a
// split-off free block always has a payload of 256 bytes or more.
constexpr std::uint64_t kMinRemainder = 256;
constexpr std::uint32_t kSlotGrowth = 32;
constexpr std::uint64_t kSuperAlign = 128;

std::uint8_t* payload_of(HeapBlock* b) { return reinterpret_cast<std::uint8_t*>(b) + kHeader; }
HeapBlock* block_of(void* p) { return reinterpret_cast<HeapBlock*>(static_cast<std::uint8_t*>(p) - kHeader); }

// Records b as free at the table's end, growing a full table by kSlotGrowth slots (32, 64 ...);
// returns false, with b unrecorded, when the table cannot grow.
bool add_slot(PipelineHeap* h, HeapBlock* b) {
  if (h->slotsUsed == h->slotsAllocated) {
    const std::uint32_t n = h->slotsAllocated + kSlotGrowth;
    auto* t = static_cast<HeapFreeSlot*>(mem_realloc(h->freeTable, sizeof(HeapFreeSlot) * n));
    if (!t) {
      error_set(0, kErrNoMemory);
      return false;
    }
    // Slots moved: re-point their blocks.
    for (std::uint32_t i = 0; i < h->slotsUsed; ++i) t[i].block->freeSlot = &t[i];
    h->freeTable = t;
    h->slotsAllocated = n;
  }
  HeapFreeSlot* s = &h->freeTable[h->slotsUsed++];
  s->size = b->payloadSize;
  s->block = b;
  b->freeSlot = s;
  return true;
}

// Constant-time removal: the last slot moves into b's place and its block is re-pointed, so table
// order is not kept; b must be free.
void remove_slot(PipelineHeap* h, HeapBlock* b) {
  HeapFreeSlot* s = b->freeSlot;
  HeapFreeSlot* last = &h->freeTable[h->slotsUsed - 1];
  if (s != last) {
    *s = *last;
    s->block->freeSlot = s;
  }
  --h->slotsUsed;
  b->freeSlot = nullptr;
}

// Splits the tail of an in-use block beyond keep bytes into a new free block.
void split_tail(PipelineHeap* h, HeapBlock* b, std::uint64_t keep) {
  // The new header sits right after the kept payload: a 4032-byte payload split at keep 128 leaves
  // a free block of 4032 - 128 - 32 = 3872 bytes.
  auto* rest = reinterpret_cast<HeapBlock*>(payload_of(b) + keep);
  *rest = HeapBlock{b, b->next, b->payloadSize - keep - kHeader, nullptr};
  if (rest->next) rest->next->prev = rest;
  b->next = rest;
  b->payloadSize = keep;
  // A free block just after the new tail is folded into it, so two free blocks are not left side
  // by side.
  if (rest->next && rest->next->freeSlot) {
    HeapBlock* n = rest->next;
    remove_slot(h, n);
    rest->payloadSize += kHeader + n->payloadSize;
    rest->next = n->next;
    if (rest->next) rest->next->prev = rest;
  }
  add_slot(h, rest);
}

bool add_super_block(PipelineHeap* h, std::uint64_t size) {
  // At most sizeof(HeapSuperBlock) + 127 bytes come before the aligned start, so sb->size is at
  // least size + 33 and the first payload at least size + 1.
  const std::uint64_t bytes = size + sizeof(HeapSuperBlock) + kSuperAlign + kHeader;
  void* mem = mem_alloc(bytes);
  if (!mem) {
    error_set(0, kErrNoMemory);
    return false;
  }
  auto* sb = static_cast<HeapSuperBlock*>(mem);
  // Rounded up to 128; since every payload size is a multiple of 32, each later block header and
  // payload stays 32-byte aligned.
  const auto start = (reinterpret_cast<std::uintptr_t>(mem) + sizeof(HeapSuperBlock) + kSuperAlign - 1) &
                     ~static_cast<std::uintptr_t>(kSuperAlign - 1);
  sb->allocation = mem;
  sb->size = reinterpret_cast<std::uintptr_t>(mem) + bytes - start;
  sb->next = h->head;
  h->head = sb;
  auto* b = reinterpret_cast<HeapBlock*>(start);
  *b = HeapBlock{nullptr, nullptr, sb->size - kHeader, nullptr};
  return add_slot(h, b);
}

// Must repeat add_super_block's alignment exactly, since reset finds each super-block's first
// block this way.
HeapBlock* first_block(HeapSuperBlock* sb) {
  const auto start = (reinterpret_cast<std::uintptr_t>(sb->allocation) + sizeof(HeapSuperBlock) + kSuperAlign - 1) &
                     ~static_cast<std::uintptr_t>(kSuperAlign - 1);
  return reinterpret_cast<HeapBlock*>(start);
}

}  // namespace

PipelineHeap* pipeheap_create(std::uint32_t superBlockSize) {
  auto* h = static_cast<PipelineHeap*>(mem_alloc(sizeof(PipelineHeap)));
  if (!h) {
    error_set(0, kErrNoMemory);
    return nullptr;
  }
  *h = PipelineHeap{superBlockSize, nullptr, 0, 0, nullptr, false};
  return h;
}

void pipeheap_destroy(PipelineHeap* h) {
  if (!h) return;
  while (h->head) {
    HeapSuperBlock* next = h->head->next;
    mem_free(h->head->allocation);
    h->head = next;
  }
  mem_free(h->freeTable);
  mem_free(h);
}

void* pipeheap_alloc(PipelineHeap* h, std::uint32_t size) {
  // Requests round up to a multiple of 32: 100 becomes 128, 0 stays 0.
  const std::uint64_t want = (static_cast<std::uint64_t>(size) + 31) & ~std::uint64_t{31};
  for (int attempt = 0; attempt < 2; ++attempt) {
    // First fit, scanning from the table's end, where the newest free slots are.
    for (std::uint32_t i = h->slotsUsed; i-- > 0;) {
      HeapFreeSlot& s = h->freeTable[i];
      if (s.size < want) continue;
      HeapBlock* b = s.block;
      remove_slot(h, b);
      if (b->payloadSize - want >= kMinRemainder + kHeader) split_tail(h, b, want);
      h->dirty = true;
      return payload_of(b);
    }
    // With nothing fitting, one super-block of the larger of want + 96 and superBlockSize is
    // added; its single free block holds at least want bytes, so the second pass finds it.
    const std::uint64_t super = want + 96 > h->superBlockSize ? want + 96 : h->superBlockSize;
    if (!add_super_block(h, super)) return nullptr;
  }
  return nullptr;
}

void pipeheap_free(PipelineHeap* h, void* p) {
  if (!p) return;
  HeapBlock* b = block_of(p);
  // A block that holds a slot is already free; freeing it again does nothing.
  if (b->freeSlot) return;  // already free
  HeapBlock* merged = nullptr;
  // The previous free block keeps its slot and absorbs b; a free next block is then absorbed as
  // well, so one slot survives the merge.
  if (b->prev && b->prev->freeSlot) {
    merged = b->prev;
    merged->payloadSize += kHeader + b->payloadSize;
    merged->next = b->next;
    if (merged->next) merged->next->prev = merged;
    b = merged;
  }
  if (b->next && b->next->freeSlot) {
    HeapBlock* n = b->next;
    if (merged) {
      remove_slot(h, n);
    } else {
      // b takes over the following block's slot.
      HeapFreeSlot* s = n->freeSlot;
      n->freeSlot = nullptr;
      s->block = b;
      b->freeSlot = s;
      merged = b;
    }
    b->payloadSize += kHeader + n->payloadSize;
    b->next = n->next;
    if (b->next) b->next->prev = b;
  }
  if (merged) {
    // The surviving slot takes the merged payload size; a block with no free neighbour gets a new
    // slot.
    merged->freeSlot->size = merged->payloadSize;
  } else {
    add_slot(h, b);
  }
}

void* pipeheap_realloc(PipelineHeap* h, void* p, std::uint32_t size) {
  if (!p) return pipeheap_alloc(h, size);
  HeapBlock* b = block_of(p);
  const std::uint64_t want = (static_cast<std::uint64_t>(size) + 31) & ~std::uint64_t{31};
  // A request that still fits never moves the block; only a spare tail of 288 bytes or more is
  // given back.
  if (want <= b->payloadSize) {
    if (b->payloadSize - want >= kMinRemainder + kHeader) split_tail(h, b, want);
    return p;
  }
  HeapBlock* n = b->next;
  // Grows in place when the next block is free and its header plus payload make up the difference.
  if (n && n->freeSlot && b->payloadSize + kHeader + n->payloadSize >= want) {
    remove_slot(h, n);
    b->payloadSize += kHeader + n->payloadSize;
    b->next = n->next;
    if (b->next) b->next->prev = b;
    if (b->payloadSize - want >= kMinRemainder + kHeader) split_tail(h, b, want);
    return p;
  }
  void* q = pipeheap_alloc(h, size);
  if (!q) return nullptr;
  std::memcpy(q, p, b->payloadSize);
  pipeheap_free(h, p);
  return q;
}

void pipeheap_reset(PipelineHeap* h) {
  // Forgets every slot but keeps the table's storage; nothing goes back to the allocator.
  h->slotsUsed = 0;
  for (HeapSuperBlock* sb = h->head; sb; sb = sb->next) {
    HeapBlock* b = first_block(sb);
    *b = HeapBlock{nullptr, nullptr, sb->size - kHeader, nullptr};
    add_slot(h, b);
  }
  h->dirty = false;
}

}  // namespace rw
