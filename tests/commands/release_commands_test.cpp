// The core as shipped, without the test hooks: even with VELMIRAN_TEST_COMMANDS=1 the test-only
// commands do not exist.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "commands/dispatcher.hpp"
#include "commands/test_hooks.hpp"
#include "support/app_support.hpp"

namespace {

const int test_commands_flag = setenv("VELMIRAN_TEST_COMMANDS", "1", 1);

TEST(ReleaseCommands, TestCommandsAreNotFound) {
  ASSERT_EQ(test_commands_flag, 0);
  EXPECT_EQ(velmiran::test_hooks(), nullptr);
  for (const char* name : {"test_echo", "test_echo_bytes", "test_noop", "test_eval_in_window"}) {
    EXPECT_EQ(velmiran::find_command(name), nullptr) << name;
  }
  for (const char* name : {"splash_done", "consume_splash_payload"}) {
    EXPECT_NE(velmiran::find_command(name), nullptr) << name;
  }
  shell::App app(testing_support::embedded_context(), {});
  testing_support::SentInvoke sent(app, "test_noop", shell::Json::object());
  EXPECT_FALSE(sent.handled());
}

}  // namespace
