/*
 * Checks that version 7 ids made in one process grow as text, carry the time of their making and
 * don't repeat across threads. The time is read back from the id and compared with the system
 * clock before and after.
 */
#include "platform/uuid_v7.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The first 12 hex digits, 48 bits, are the time; a dash at position 8 splits them.
std::uint64_t milliseconds_of(const std::string& id) {
  return std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
}

std::uint64_t now_milliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(UuidV7, IdsMadeInATightLoopOnlyGrowAndCarryTheirVersionAndTime) {
  const auto before = now_milliseconds();
  std::vector<std::string> ids(10'000);
  for (auto& id : ids) id = velmiran::new_uuid_v7();
  // For 10,000 ids the upper bound below is five milliseconds past this time: 10000 / 2048 gives
  // 4, plus 1.
  const auto after = now_milliseconds();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& id = ids[i];
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '7') << id;
    // This digit begins with the variant bits 10, which leaves 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_GE(milliseconds_of(id), before);
    // A counter that ran out within one millisecond borrows the next ones.
    EXPECT_LE(milliseconds_of(id), after + ids.size() / 2048 + 1);
    if (i > 0) {
      ASSERT_LT(ids[i - 1], id) << "ids of the process only grow";
    }
  }
}

TEST(UuidV7, ThreadsNeverMakeTheSameId) {
  std::vector<std::vector<std::string>> made(4);
  {
    // Each thread fills a list of its own, so no lock is needed. The jthreads join at the end of
    // this block, before the lists are read.
    std::vector<std::jthread> threads;
    for (auto& ids : made) {
      threads.emplace_back([&ids] {
        for (int i = 0; i < 5'000; ++i) ids.push_back(velmiran::new_uuid_v7());
      });
    }
  }
  std::set<std::string> distinct;
  for (const auto& ids : made) {
    distinct.insert(ids.begin(), ids.end());
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
  }
  EXPECT_EQ(distinct.size(), 20'000u);
}

}  // namespace
