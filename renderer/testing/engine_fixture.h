// White-box test fixtures: the statically linked engine on the scripted device.
#pragma once

#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/rw.h"
#include "testing/scripted_device.h"

namespace rwtest {

// Engine initialised only (extensions can still be registered).
class InitialisedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    script_reset(rwtest_script());
    ASSERT_EQ(rw_engine_init(nullptr, nullptr, 1), 1);
    rw::error_take();
  }
  void TearDown() override {
    rw_term();
    rw::error_take();
  }
};

// Engine started on the scripted device.
class StartedEngine : public InitialisedEngine {
 protected:
  void SetUp() override {
    InitialisedEngine::SetUp();
    ASSERT_EQ(rw_engine_open(&window_), 1);
    ASSERT_EQ(rw_engine_start(0, nullptr), 1);
    rw::error_take();
  }
  int window_ = 0;
};

}  // namespace rwtest
