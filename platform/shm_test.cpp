/*
 * Checks the shared memory layer from both sides in one process: the naming rule, a creator and an
 * opener seeing the same bytes, objects that shrink under a mapping, failures, lifetimes and
 * moves. Each test builds its name from the process id, so tests running in separate processes at
 * once get separate objects. Where a test shrinks an object, it truncates the file under
 * "/dev/shm" named by shm_posix_name, reaching the object by path rather than through the class.
 */
#include "platform/shm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Builds a Windows-style name such as "Local\!shmtest!4242!share" for process 4242, which
// shm_posix_name turns into "/Local_!shmtest!4242!share".
std::string unique_name(const char* what) {
  return std::string("Local\\!shmtest!") + std::to_string(getpid()) + "!" + what;
}

TEST(SharedMemoryName, ReplacesBothSlashesAndAddsALeadingOne) {
  struct Case {
    const char* windows;
    const char* posix;
  } cases[] = {
      {"Local\\!mediaCtl!1a2b!", "/Local_!mediaCtl!1a2b!"},
      {"Global\\a/b\\c", "/Global_a_b_c"},
      {"plain", "/plain"},
      {"..\\..\\etc", "/.._.._etc"},
  };
  // The ".." case shows that a name climbing folders stays one flat name: "..\..\etc" becomes
  // "/.._.._etc", with no separator left after the leading slash.
  for (const auto& c : cases) EXPECT_EQ(platform::shm_posix_name(c.windows), c.posix) << c.windows;
}

// 10000 is not a multiple of the page size, yet the opener's mapped size is exactly 10000, the
// object's real size; a fresh object reads as zeros at both ends.
TEST(SharedMemory, OpenerSeesTheCreatorsBytesAndRealSize) {
  const std::string name = unique_name("share");
  platform::SharedMemory creator;
  ASSERT_TRUE(creator.create(name, 10000));
  ASSERT_EQ(creator.size(), 10000u);
  auto* bytes = static_cast<unsigned char*>(creator.data());
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[9999], 0);

  platform::SharedMemory opener;
  ASSERT_TRUE(opener.open(name));
  // open alone maps nothing, so data stays null until map.
  EXPECT_EQ(opener.data(), nullptr);
  ASSERT_TRUE(opener.map());
  EXPECT_EQ(opener.size(), 10000u);

  // Writes through either view show in the other: the creator's bytes reach the opener and the
  // opener's byte at the very end reaches the creator.
  std::memcpy(bytes + 5000, "hello", 5);
  EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(opener.data()) + 5000, "hello", 5), 0);
  static_cast<unsigned char*>(opener.data())[9999] = 7;
  EXPECT_EQ(bytes[9999], 7);
}

// The mapped size stays what it was; the object's size now follows a shrink.
TEST(SharedMemory, CurrentSizeFollowsAnObjectThatShrankUnderTheMapping) {
  const std::string name = unique_name("shrink");
  platform::SharedMemory creator;
  ASSERT_TRUE(creator.create(name, 10000));
  platform::SharedMemory opener;
  ASSERT_TRUE(opener.open(name) && opener.map());
  EXPECT_EQ(opener.current_size(), 10000u);
  // After the truncation the mapping's size stays 10000 while current_size asks the object and
  // gets 100; once closed it reports 0.
  std::filesystem::resize_file("/dev/shm" + platform::shm_posix_name(name), 100);
  EXPECT_EQ(opener.size(), 10000u);
  EXPECT_EQ(opener.current_size(), 100u);
  opener.close();
  EXPECT_EQ(opener.current_size(), 0u);
}

// A guarded view survives its object shrinking: past the new end it reads
// zeros and takes writes; before it, it still shares the object.
TEST(SharedMemory, AGuardedViewOutlivesItsObjectShrinking) {
  // Three pages: offset 8197 is in the third page, 4097 in the second and 50 in the first, inside
  // the 100 bytes left after the shrink.
  const std::string name = unique_name("guarded");
  platform::SharedMemory creator;
  ASSERT_TRUE(creator.create(name, 3 * 4096));
  platform::SharedMemory opener;
  ASSERT_TRUE(opener.open(name) && opener.map());
  ASSERT_TRUE(opener.guard_against_shrinking());
  // volatile makes each access read memory again, so the check after the shrink cannot reuse the 9
  // just written.
  auto* bytes = static_cast<volatile unsigned char*>(opener.data());
  bytes[2 * 4096 + 5] = 9;
  std::filesystem::resize_file("/dev/shm" + platform::shm_posix_name(name), 100);
  EXPECT_EQ(bytes[2 * 4096 + 5], 0);  // a fresh page of zeros
  bytes[4096 + 1] = 7;
  EXPECT_EQ(bytes[4096 + 1], 7);
  bytes[50] = 3;
  EXPECT_EQ(static_cast<unsigned char*>(creator.data())[50], 3);
}

TEST(SharedMemory, OpeningAMissingNameFails) {
  platform::SharedMemory m;
  EXPECT_FALSE(m.open(unique_name("missing")));
  EXPECT_FALSE(m.map());
  // 300 characters is longer than any object name may be, so open fails.
  EXPECT_FALSE(m.open(std::string(300, 'x')));  // longer than any object name may be
}

// Resetting the creator runs its destructor, which removes the name: the opener's existing view
// still reads 'k', but a later open finds nothing.
TEST(SharedMemory, CreatorRemovesTheNameButOpenViewsStayValid) {
  const std::string name = unique_name("lifetime");
  auto creator = std::make_unique<platform::SharedMemory>();
  ASSERT_TRUE(creator->create(name, 4096));
  static_cast<char*>(creator->data())[0] = 'k';

  platform::SharedMemory opener;
  ASSERT_TRUE(opener.open(name) && opener.map());
  creator.reset();

  EXPECT_EQ(static_cast<char*>(opener.data())[0], 'k');
  platform::SharedMemory late;
  EXPECT_FALSE(late.open(name));
}

// The second create runs while the first object is still open; the new object comes back zeroed,
// and an opener sees 8192 bytes, so the name now leads to the second object.
TEST(SharedMemory, CreateReplacesALeftoverOfTheSameName) {
  const std::string name = unique_name("leftover");
  platform::SharedMemory first;
  ASSERT_TRUE(first.create(name, 4096));
  static_cast<char*>(first.data())[0] = 'o';

  platform::SharedMemory second;
  ASSERT_TRUE(second.create(name, 8192));
  EXPECT_EQ(static_cast<char*>(second.data())[0], 0);

  platform::SharedMemory opener;
  ASSERT_TRUE(opener.open(name) && opener.map());
  EXPECT_EQ(opener.size(), 8192u);
}

// After the move only b is open; closing b removes the name, so a fresh open fails, showing
// ownership went with the move.
TEST(SharedMemory, MovingKeepsOneOwner) {
  const std::string name = unique_name("move");
  platform::SharedMemory a;
  ASSERT_TRUE(a.create(name, 4096));
  platform::SharedMemory b = std::move(a);
  EXPECT_FALSE(a.is_open());
  EXPECT_EQ(a.data(), nullptr);
  ASSERT_TRUE(b.is_open());
  platform::SharedMemory opener;
  EXPECT_TRUE(opener.open(name));
  b.close();
  EXPECT_FALSE(platform::SharedMemory().open(name));
}

}  // namespace
