// The process-wide buffer list.
#include "framegrab/nss_buffer.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace framix {
namespace {

std::mutex g_list_mutex;
std::vector<CNSSBuffer*>& list() {
  static auto* buffers = new std::vector<CNSSBuffer*>();  // outlives every static destructor
  return *buffers;
}

}  // namespace

// A zero maximum still allocates one byte, so buffer() is not null before the last release. The
// length starts at the maximum.
CNSSBuffer::CNSSBuffer(std::size_t max_length)
    : bytes_(new std::uint8_t[max_length ? max_length : 1]), max_length_(max_length), length_(max_length) {}

CNSSBuffer* CNSSBuffer::create(std::size_t max_length) {
  auto* b = new CNSSBuffer(max_length);
  std::lock_guard lock(g_list_mutex);
  list().push_back(b);
  return b;
}

std::uint32_t CNSSBuffer::add_ref() { return ++refs_; }

std::uint32_t CNSSBuffer::release() {
  // The compare-exchange loop stops concurrent releases from taking the count below zero. Only the
  // release that moves it from 1 to 0 frees the bytes, and it does so under the list lock.
  std::uint32_t now = refs_.load();
  do {
    if (now == 0) return 0;
  } while (!refs_.compare_exchange_weak(now, now - 1));
  if (now == 1) {
    std::lock_guard lock(g_list_mutex);
    bytes_.reset();
    max_length_ = length_ = 0;
  }
  return now - 1;
}

bool CNSSBuffer::set_length(std::size_t length) {
  if (length > max_length_) return false;
  length_ = length;
  return true;
}

std::size_t CNSSBuffer::collect() {
  std::lock_guard lock(g_list_mutex);
  auto& l = list();
  // stable_partition moves buffers whose count is still above zero to the front in their old
  // order. Only those past that point are deleted and erased.
  const auto keep = std::stable_partition(l.begin(), l.end(), [](CNSSBuffer* b) { return b->refs_.load() != 0; });
  const auto n = static_cast<std::size_t>(l.end() - keep);
  for (auto it = keep; it != l.end(); ++it) delete *it;
  l.erase(keep, l.end());
  return n;
}

void CNSSBuffer::delete_all() {
  std::lock_guard lock(g_list_mutex);
  // Deletes regardless of counts, so no pointer from create may be used afterwards.
  for (auto* b : list()) delete b;
  list().clear();
}

std::size_t CNSSBuffer::listed() {
  std::lock_guard lock(g_list_mutex);
  return list().size();
}

}  // namespace framix
