// Libraries opened by path and bound by name: the C library's maths, names
// that are missing, libraries that are not there, and module paths.
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

// Both binding forms are exercised on the C maths library.
TEST(Module, BindsNamesToTypedFunctions) {
  platform::Module m;
  // A name without '/' is searched the system's way.
  ASSERT_TRUE(m.open("libm.so.6")) << m.error();
  auto* cosine = m.bind<double(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  double (*sine)(double) = nullptr;
  EXPECT_TRUE(m.bind_to(sine, "sin"));
  EXPECT_DOUBLE_EQ(sine(0.0), 0.0);
  // A successful lookup leaves error() empty; the failed one below must name the symbol.
  EXPECT_TRUE(m.error().empty());

  EXPECT_EQ(m.bind<void()>("no_such_function"), nullptr);
  EXPECT_NE(m.error().find("no_such_function"), std::string::npos) << m.error();

  platform::Module moved = std::move(m);
  // A move leaves the source closed, and after close() lookups give null.
  EXPECT_FALSE(m.is_open());
  EXPECT_NE(moved.bind<double(double)>("cos"), nullptr);
  moved.close();
  EXPECT_EQ(moved.symbol("cos"), nullptr);
}

TEST(Module, OpenFailuresSayWhy) {
  struct Case {
    const char* what;
    const char* path;
    platform::Module::Flags flags;
  } const cases[] = {
      {"no such file", "/no/such/library.so", {}},
      {"not a library", "/etc/hostname", {}},
      {"not loaded yet", "libnsl.so.2", {.only_if_loaded = true}},
  };
  for (const auto& c : cases) {
    platform::Module m;
    // Every kind of failure must leave the module closed and say why.
    EXPECT_FALSE(m.open(c.path, c.flags)) << c.what;
    EXPECT_FALSE(m.is_open()) << c.what;
    EXPECT_FALSE(m.error().empty()) << c.what;
  }
}

TEST(Module, PathOfTheModuleHoldingAnAddress) {
  platform::Module m;
  ASSERT_TRUE(m.open("libm.so.6"));
  const std::string path = platform::module_path_of(m.symbol("cos"));
  // The path comes back absolute even though libm was opened by bare name.
  EXPECT_EQ(std::filesystem::path(path).filename(), "libm.so.6");
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
  int local = 0;
  EXPECT_EQ(platform::module_path_of(&local), "") << "a stack address lies in no module";
  EXPECT_EQ(platform::module_path_of(nullptr), "");
  // A static variable lies in the test program itself.
  static const int in_program = 0;
  EXPECT_EQ(std::filesystem::path(platform::module_path_of(&in_program)).filename(), "platform_module_test");
}

}  // namespace
