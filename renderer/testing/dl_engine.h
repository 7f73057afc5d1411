// Test fixture: the engine loaded with dlopen on the scripted device and
// started, as the host would have it; RW(name) binds an export by name.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/rw.h"
#include "testing/rw_bind.h"
#include "testing/scripted_device.h"

namespace rwtest {

class DlEngine : public ::testing::Test {
 public:
  static LoadedLibrary& lib() {
    static LoadedLibrary library(RW_SCRIPTED_LIBRARY);
    return library;
  }

 protected:
  void SetUp() override {
    script_reset(lib().fn<Script*()>("rwtest_script")());
    ASSERT_EQ(RW_BIND(lib(), rw_engine_init)(nullptr, nullptr, 1), 1);
    ASSERT_EQ(RW_BIND(lib(), rw_engine_open)(&window_), 1);
    ASSERT_EQ(RW_BIND(lib(), rw_engine_start)(0, nullptr), 1);
    RW_BIND(lib(), rw_error)();
  }
  void TearDown() override { RW_BIND(lib(), rw_term)(); }

  int window_ = 0;
};

#define RW(name) RW_BIND(::rwtest::DlEngine::lib(), name)

}  // namespace rwtest
