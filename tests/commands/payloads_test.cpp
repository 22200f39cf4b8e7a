/*
 * Pins the exact JSON text that the payload records encode to. Each test builds a record, passes
 * it through written() and compares the complete string, so a renamed key, a changed order or a
 * null that becomes an absent key makes it fail. FileProgress is also checked through percent()
 * itself, because its encoded form carries that derived number. The tests share only the constants
 * and written(), and none depends on another having run.
 */
#include "commands/payloads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using shell::Json;
using velmiran::encode;

// JSON has no literal for NaN or infinity, so records holding these values must show null in the
// text.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The text the page receives: key order and null versus absent are part of it.
template <class Record>
std::string written(const Record& record) {
  return encode(record).dump();
}

TEST(TimeProgress, NonFiniteSecondsAreWrittenAsNull) {
  const struct {
    velmiran::TimeProgress progress;
    const char* json;
  } cases[] = {
      {{1.5, 10}, R"({"processedSec":1.5,"totalSec":10.0})"},
      {{0, nan}, R"({"processedSec":0.0,"totalSec":null})"},
      {{infinity, -infinity}, R"({"processedSec":null,"totalSec":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.progress), c.json);
  // Text alone cannot tell a stored null from a number that is merely dumped as null, so the
  // encoded value itself is checked too.
  EXPECT_TRUE(encode(velmiran::TimeProgress{0, nan})["totalSec"].is_null());
}

// A total of zero expects 0 whatever the byte count. The u64_max rows rule out a plain 64-bit
// bytes * 100: that product would wrap and the quotient would be 0 instead of 100. They also rule
// out going through double, where u64_max / 2 over u64_max becomes exactly one half and gives 50
// instead of 49.
TEST(FileProgress, PercentIsRoundedDownAndNotClamped) {
  const struct {
    std::uint64_t bytes;
    std::uint64_t total;
    std::uint64_t percent;
  } cases[] = {
      {0, 0, 0},
      {12345, 0, 0},
      {0, 200, 0},
      {1, 3, 33},
      {2, 3, 66},
      {199, 200, 99},
      {200, 200, 100},
      {300, 200, 150},
      {u64_max, u64_max, 100},
      {u64_max / 2, u64_max, 49},
  };
  for (const auto& c : cases) {
    const velmiran::FileProgress progress{"model.ckpt", c.bytes, c.total};
    EXPECT_EQ(progress.percent(), c.percent) << c.bytes << "/" << c.total;
  }
  // The percentage is not passed in: 512 of 2048 gives 25, written after the stored fields.
  EXPECT_EQ(written(velmiran::FileProgress{"runtime.zip", 512, 2048}),
            R"({"file":"runtime.zip","bytes":512,"total":2048,"percent":25})");
}

TEST(PercentProgress, HoldsOneInteger) {
  EXPECT_EQ(written(velmiran::PercentProgress{42}), R"({"percent":42})");
}

TEST(VideoProbe, WritesEveryKeyInOrder) {
  // The initialisers are positional, so they must follow the field order of VideoProbe and its
  // track types. Each std::nullopt must come out as an explicit null.
  const velmiran::VideoProbe probe{"mov,mp4,m4a,3gp,3g2,mj2",
                                   "h264",
                                   83.25,
                                   1920,
                                   1080,
                                   25,
                                   true,
                                   {{0, "aac", "fra", 2, "stereo", true, "VF"},
                                    {1, "ac3", std::nullopt, 6, std::nullopt, false, std::nullopt}},
                                   {{2, "subrip", "eng", std::nullopt, false, true}},
                                   false};
  EXPECT_EQ(written(probe),
            R"({"container":"mov,mp4,m4a,3gp,3g2,mj2","videoCodec":"h264","durationSec":83.25,)"
            R"("width":1920,"height":1080,"fps":25.0,"hdr":true,"audioTracks":[)"
            R"({"audioIndex":0,"codec":"aac","language":"fra","channels":2,)"
            R"("channelLayout":"stereo","default":true,"title":"VF"},)"
            R"({"audioIndex":1,"codec":"ac3","language":null,"channels":6,)"
            R"("channelLayout":null,"default":false,"title":null}],"subtitleTracks":[)"
            R"({"subtitleIndex":2,"codec":"subrip","language":"eng","title":null,)"
            R"("default":false,"forced":true}],"needsRemux":false})");
}

TEST(VideoProbe, NoTracksGiveEmptyListsAndUnknownNumbersNull) {
  // Zero and unknown stay distinct: width 0 is written as 0, while a non-finite duration or fps
  // becomes null.
  const velmiran::VideoProbe probe{"wav", "", nan, 0, 0, infinity, false, {}, {}, true};
  EXPECT_EQ(written(probe),
            R"({"container":"wav","videoCodec":"","durationSec":null,"width":0,"height":0,)"
            R"("fps":null,"hdr":false,"audioTracks":[],"subtitleTracks":[],"needsRemux":true})");
}

TEST(UploadResponse, WritesTheJobInOrder) {
  EXPECT_EQ(written(velmiran::UploadResponse{"job-1", "pending", "wss://cloud/jobs/job-1"}),
            R"({"jobId":"job-1","status":"pending","wsUrl":"wss://cloud/jobs/job-1"})");
}

// The kind key comes first, even for AudioTooLarge, which has no other field. A quota detail is
// embedded as JSON rather than as a quoted string, and an empty object stays {}.
TEST(UploadError, IsTaggedByKindWithItsFieldsAfterIt) {
  using Error = velmiran::UploadError;
  const struct {
    Error error;
    const char* json;
  } cases[] = {
      {{Error::AudioTooLarge{}}, R"({"kind":"AudioTooLarge"})"},
      {{Error::JobInProgress{"job-7"}}, R"({"kind":"JobInProgress","active_job_id":"job-7"})"},
      {{Error::Http{502, "Bad gateway"}}, R"({"kind":"Http","status":502,"body":"Bad gateway"})"},
      {{Error::Network{"connexion refusée"}},
       R"({"kind":"Network","message":"connexion refusée"})"},
      {{Error::QuotaExceeded{Json::parse(R"({"limit":3,"used":3})")}},
       R"({"kind":"QuotaExceeded","detail":{"limit":3,"used":3}})"},
      {{Error::QuotaExceeded{Json::object()}}, R"({"kind":"QuotaExceeded","detail":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.error), c.json);
}

}  // namespace
