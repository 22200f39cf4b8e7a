/*
 * Runs the masking of secrets over a JSON list of inputs and expected outputs, then over those
 * outputs again.
 */
#include "log/redact.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/json.hpp"

namespace {

// The cases shared with the page's own redaction.
shell::Json redaction_cases() {
  std::ifstream in(std::string(VELMIRAN_TEST_FIXTURES) + "/redaction-cases.json");
  return shell::Json::parse(in);
}

TEST(RedactSecrets, MatchesEverySharedCase) {
  const auto cases = redaction_cases();
  // An emptied list would otherwise let the loop pass without checking anything.
  ASSERT_GT(cases.size(), 20u);
  for (const auto& item : cases) {
    const auto input = item.at("input").get<std::string>();
    SCOPED_TRACE(item.at("why").get<std::string>() + ": " + input);
    EXPECT_EQ(velmiran::log::redact_secrets(input), item.at("output").get<std::string>());
  }
}

// Text that is already masked must come out unchanged when it is redacted a second time.
TEST(RedactSecrets, IsStableOnItsOwnOutput) {
  for (const auto& item : redaction_cases()) {
    const auto output = item.at("output").get<std::string>();
    EXPECT_EQ(velmiran::log::redact_secrets(output), output) << item.at("why");
  }
}

}  // namespace
