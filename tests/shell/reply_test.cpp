/*
 * Exercises the one-answer contract of shell::Reply and the text produced by shell::encode_json.
 * Each Reply test gives the Reply a sink from a local Answers, lets the Reply go out of scope, and
 * then counts what the sink recorded. The inner scopes matter: a Reply left unanswered calls its
 * sink when it is destroyed, so checking after the closing brace would also reveal a second answer
 * sent from the destructor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/invoke.hpp"

namespace {

using shell::Json;

// Keeps every sink call in arrival order, as the ok flag and the JSON text. The sink captures
// `this`, so an Answers must be declared before its Reply and outlive it.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> list;

  shell::Reply::Sink sink() {
    return [this](bool ok, std::string json) {
      std::lock_guard lock(mutex);
      list.emplace_back(ok, std::move(json));
    };
  }
};

TEST(Reply, FirstAnswerWins) {
  const struct {
    const char* name;
    void (*answer)(shell::Reply&);
    bool ok;
    std::string json;
  } cases[] = {
      {"resolve then reject",
       [](shell::Reply& r) {
         r.resolve({{"a", 1}});
         r.reject("late");
       },
       true, R"({"a":1})"},
      {"reject then resolve",
       [](shell::Reply& r) {
         r.reject("no");
         r.resolve(1);
       },
       false, R"("no")"},
      {"resolve twice",
       [](shell::Reply& r) {
         r.resolve(nullptr);
         r.resolve(2);
       },
       true, "null"},
  };
  for (const auto& c : cases) {
    Answers answers;
    {
      shell::Reply reply(answers.sink());
      EXPECT_FALSE(reply.answered());
      c.answer(reply);
      EXPECT_TRUE(reply.answered());
    }
    ASSERT_EQ(answers.list.size(), 1u) << c.name;
    EXPECT_EQ(answers.list[0], std::pair(c.ok, c.json)) << c.name;
  }
}

TEST(Reply, DroppedUnansweredRejects) {
  Answers answers;
  {
    auto reply = std::make_shared<shell::Reply>(answers.sink());
    // With two owners, the rejection comes when the last one goes, once and not once per pointer.
    auto copy = reply;
  }
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_FALSE(answers.list[0].first);
  EXPECT_EQ(Json::parse(answers.list[0].second), "the command ended without an answer");
}

TEST(Reply, ConcurrentAnswersReachTheSinkOnce) {
  Answers answers;
  {
    shell::Reply reply(answers.sink());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      // The threads spin on `go` until all sixteen exist; otherwise the early ones would be done
      // before the last started and nothing would race.
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        if (i % 2) {
          reply.resolve(i);
        } else {
          reply.reject(i);
        }
      });
    }
    go = true;
    // The threads use `reply` by reference, so they are joined before it goes out of scope.
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(answers.list.size(), 1u);
}

TEST(Reply, ValuesThatCannotBeEncodedBecomeRejectionTexts) {
  // The byte 0xff never occurs in UTF-8. The literal is split because `b` would otherwise be read
  // as another digit of the hex escape.
  const std::string bad =
      "a\xff"
      "b";
  // EF BF BD is U+FFFD, the replacement character, expected where the bad byte stood.
  const std::string replaced =
      "a\xef\xbf\xbd"
      "b";
  const struct {
    const char* name;
    bool resolve;
    Json value;
    Json expected;  // null: the encoder's own message
  } cases[] = {
      {"resolved text", true, bad, nullptr},
      {"resolved record", true, {{"name", bad}}, nullptr},
      {"rejected text", false, bad, replaced},
      {"rejected record with message", false, {{"message", bad}, {"code", 3}}, replaced},
      {"rejected record, message fine, other field not",
       false,
       {{"message", "failed"}, {"detail", bad}},
       "failed"},
      {"rejected record without message", false, {{"detail", bad}}, nullptr},
      {"rejected record, message not text", false, {{"message", 5}, {"detail", bad}}, nullptr},
  };
  for (const auto& c : cases) {
    Answers answers;
    {
      shell::Reply reply(answers.sink());
      c.resolve ? reply.resolve(c.value) : reply.reject(c.value);
    }
    ASSERT_EQ(answers.list.size(), 1u) << c.name;
    EXPECT_FALSE(answers.list[0].first) << c.name;
    // With exceptions off, a malformed text gives a value that is no string, so the next check
    // fails with the case's name.
    const auto text = Json::parse(answers.list[0].second, nullptr, false);
    ASSERT_TRUE(text.is_string()) << c.name << ": " << answers.list[0].second;
    if (c.expected.is_null()) {
      EXPECT_NE(text.get<std::string>().find("UTF-8"), std::string::npos) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.expected) << c.name;
    }
  }
}

TEST(EncodeJson, ReportsTheEncoderMessage) {
  const auto good = shell::encode_json({{"b", 1}, {"a", "\xc3\xa9"}});
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.json, "{\"b\":1,\"a\":\"\xc3\xa9\"}");
  // 0xC3 opens a two-byte sequence, so a string ending there is cut short.
  const auto bad = shell::encode_json(Json::array({"ok", "\xc3"}));
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error.find("UTF-8"), std::string::npos) << bad.error;
}

}  // namespace
