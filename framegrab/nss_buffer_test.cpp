/*
 * Checks the counting and length rules of one buffer, and that a collection deletes only the
 * released one while the other stays listed.
 */
#include "framegrab/nss_buffer.h"

#include <gtest/gtest.h>

namespace framix {
namespace {

TEST(NssBuffer, ReleasedBuffersStayListedUntilCollected) {
  // The list is process-wide, so it is emptied first to make the counts exact.
  CNSSBuffer::delete_all();
  CNSSBuffer* a = CNSSBuffer::create(100);
  CNSSBuffer* b = CNSSBuffer::create(50);
  EXPECT_EQ(a->length(), 100u);
  EXPECT_EQ(a->max_length(), 100u);
  EXPECT_TRUE(a->set_length(10));
  EXPECT_FALSE(a->set_length(101));
  EXPECT_EQ(a->length(), 10u);
  EXPECT_EQ(a->add_ref(), 2u);
  EXPECT_EQ(a->release(), 1u);
  EXPECT_EQ(a->release(), 0u);
  EXPECT_EQ(a->buffer(), nullptr);  // bytes freed at zero
  EXPECT_EQ(a->release(), 0u);      // never below zero
  EXPECT_EQ(CNSSBuffer::listed(), 2u);
  // Only a is at zero, so exactly one buffer is deleted and b stays usable.
  EXPECT_EQ(CNSSBuffer::collect(), 1u);
  EXPECT_EQ(CNSSBuffer::listed(), 1u);
  EXPECT_NE(b->buffer(), nullptr);
  CNSSBuffer::delete_all();
  EXPECT_EQ(CNSSBuffer::listed(), 0u);
}

}  // namespace
}  // namespace framix
