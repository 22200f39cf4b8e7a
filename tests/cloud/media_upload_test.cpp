#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cloud/media.hpp"
#include "cloud_test_support.hpp"
#include "platform/sha256.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace cloud_tests;
using testing_support::TempDir;

class MediaUpload : public CloudSuite {
 protected:
  // The base suite goes first because the token comes from the cloud it starts. The rendition is
  // built once and shared by the tests, which read it and must not change it.
  static void SetUpTestSuite() {
    CloudSuite::SetUpTestSuite();
    token_ = cloud().user_token("media-owner");
    share_ = std::make_unique<TempDir>();
    make_share_rendition(share_->path() / "share", 3);
  }
  static void TearDownTestSuite() {
    share_.reset();
    CloudSuite::TearDownTestSuite();
  }

  velmiran::ProjectMediaUpload upload(const std::string& project, const std::string& key) const {
    // The extra slashes after the origin are deliberate: request paths must still come out with a
    // single leading slash, as the exact path in IdsAndKeysCannotChangeTheAddress shows.
    return {project, (share_->path() / "share").string(), key, token_, cloud().origin() + "//"};
  }

  velmiran::Result<velmiran::Nothing> run(const velmiran::ProjectMediaUpload& upload) {
    return velmiran::upload_project_media(cache_.path(), recorder_.sink(), upload);
  }

  // The cache folder belongs to one test, so a file counted here was left by that test's own
  // uploads.
  fs::path staging() const { return cache_.path() / "cloud-media"; }

  static inline std::string token_;
  static inline std::unique_ptr<TempDir> share_;
  TempDir cache_;
  Recorder recorder_;
};

TEST_F(MediaUpload, BundleArrivesWholeAndDeduplicatesTheSecondTime) {
  ASSERT_TRUE(run(upload("proj-1", "key-1")).ok());
  EXPECT_EQ(files_in(staging()), 0u);

  // Every file of the share folder is served back byte for byte from the unpacked archive.
  for (const auto& [name, bytes] : tree_of(share_->path() / "share")) {
    httplib::Client client(cloud().origin());
    const auto got = client.Get("/api/v1/projects/proj-1/media/proxy/key-1/" + name,
                                {{"Authorization", "Bearer " + token_}});
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(got->status, 200) << name;
    EXPECT_EQ(got->body, bytes) << name;
  }

  // Progress: one event per 8 KiB chunk, ending with the archive's whole size.
  const auto events = recorder_.payloads(velmiran::upload_progress_event);
  // At least two events are needed for the checks below: the first must be a full 8192-byte chunk,
  // and the last may be a shorter one.
  ASSERT_GE(events.size(), 2u);
  const auto total = events.back().at("totalBytes").get<std::uint64_t>();
  EXPECT_EQ(events.front().at("bytesSent"), 8192);
  EXPECT_EQ(events.back().at("bytesSent"), total);
  EXPECT_EQ(events.back().at("percent"), 100);
  // Division rounded up: an archive of 20480 bytes gives (20480 + 8191) / 8192 = 3 events, two
  // full chunks and one of 4096 bytes.
  EXPECT_EQ(events.size(), (total + 8191) / 8192);
  // The dumped text opens with a brace and a quote, so offset 2 means bytesSent is the first
  // member.
  EXPECT_EQ(events.back().dump().find("bytesSent"), 2u);  // member order

  // The presigned PUT carried no bearer and the archive's exact length.
  const auto puts = cloud().requests("PUT", "^/__objects/");
  ASSERT_FALSE(puts.empty());
  EXPECT_FALSE(puts.back().at("headers").contains("authorization"));
  EXPECT_EQ(puts.back().at("bodyBytes"), total);

  // A fresh recorder keeps the first run's events out. The same project and key are already
  // stored, so the upload succeeds without a PUT and reports one event of 0 bytes at 100 percent.
  Recorder second;
  const auto before = cloud().requests("PUT", "^/__objects/").size();
  ASSERT_TRUE(
      velmiran::upload_project_media(cache_.path(), second.sink(), upload("proj-1", "key-1")).ok());
  EXPECT_EQ(second.payloads(velmiran::upload_progress_event),
            std::vector<Json>{Json::parse(R"({"bytesSent":0,"totalBytes":0,"percent":100})")});
  EXPECT_EQ(cloud().requests("PUT", "^/__objects/").size(), before);
}

TEST_F(MediaUpload, FailuresMapToTheirKindAndLeaveNoArchive) {
  // The rules hit the three requests in turn: the address request, the PUT and the closing POST. A
  // 413 becomes TooLarge on either POST but stays a plain Http error on the PUT, which goes to the
  // object address. An unreadable or incomplete 200 answer counts as Network.
  const struct {
    const char* method;
    const char* path;
    Json rule;
    Json error;  // the command's error record; a "Network" record is matched by kind only
  } cases[] = {
      {"POST", "/upload-url$", {{"status", 413}}, {{"kind", "TooLarge"}}},
      {"POST",
       "/upload-url$",
       {{"status", 500}, {"body", "panne"}},
       {{"kind", "Http"}, {"status", 500}, {"body", "panne"}}},
      {"POST", "/upload-url$", {{"status", 200}, {"body", "{} plus"}}, {{"kind", "Network"}}},
      {"POST",
       "/upload-url$",
       {{"status", 200}, {"body", Json{{"deduped", false}}}},
       {{"kind", "Network"}, {"message", "upload-url response missing uploadUrl"}}},
      {"PUT",
       "^/__objects/",
       {{"status", 413}, {"body", "trop"}},
       {{"kind", "Http"}, {"status", 413}, {"body", "trop"}}},
      {"PUT", "^/__objects/", {{"drop", true}}, {{"kind", "Network"}}},
      {"POST", "/proj-f/media$", {{"status", 413}}, {{"kind", "TooLarge"}}},
      {"POST",
       "/proj-f/media$",
       {{"status", 503}, {"body", "plus tard"}},
       {{"kind", "Http"}, {"status", 503}, {"body", "plus tard"}}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.dump() + " on " + c.path);
    cloud().fail(c.method, c.path, c.rule);
    // A new key per round (key-f0, key-f1 and so on) keeps an archive stored by an earlier round
    // from being deduplicated, which would skip the PUT that a later rule waits for.
    const auto outcome = run(upload("proj-f", "key-f" + std::to_string(round++)));
    cloud().clear_failures();
    ASSERT_FALSE(outcome.ok());
    const auto& error = outcome.error().value;
    // Without an expected message the text comes from a lower layer, so the test asks only that it
    // is a string.
    if (c.error.at("kind") == "Network" && !c.error.contains("message")) {
      EXPECT_EQ(error.at("kind"), "Network");
      EXPECT_TRUE(error.at("message").is_string());
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(files_in(staging()), 0u);
  }
}

TEST_F(MediaUpload, MissingShareFolderFailsBeforeAnyTransfer) {
  auto missing = upload("proj-m", "key-m");
  // The path lies in this test's own cache folder, where nothing creates it, so packing fails and
  // the PUT count must not move.
  missing.share_dir = (cache_.path() / "absent").string();
  const auto before = cloud().requests("PUT", "^/__objects/").size();
  const auto outcome = run(missing);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().value.at("kind"), "Network");
  EXPECT_TRUE(
      outcome.error().value.at("message").get<std::string>().starts_with("append share folder: "));
  EXPECT_EQ(files_in(staging()), 0u);
  EXPECT_EQ(cloud().requests("PUT", "^/__objects/").size(), before);
}

TEST_F(MediaUpload, IdsAndKeysCannotChangeTheAddress) {
  // The refusal ends the upload at its first request, which is enough: the address is read from
  // the request log.
  cloud().fail("POST", "/upload-url$", {{"status", 413}});
  const auto outcome = run(upload("a?b&c/d#e", "k"));
  cloud().clear_failures();
  ASSERT_FALSE(outcome.ok());
  const auto asked = cloud().requests("POST", "/upload-url$");
  ASSERT_FALSE(asked.empty());
  // The id must stay one path segment. Left raw, its ? would start a query, its / a new segment
  // and its # a fragment.
  EXPECT_EQ(asked.back().at("path"), "/api/v1/projects/a%3Fb%26c%2Fd%23e/media/upload-url");
  EXPECT_TRUE(asked.back().at("query").empty());
}

TEST_F(MediaUpload, ArchiveHoldsTheTreeUnderDot) {
  TempDir tree;
  fs::create_directories(tree.path() / "in" / "sub");
  write_file(tree.path() / "in" / "a.txt", "alpha");
  // 70000 bytes fill 136 tar blocks of 512 and leave 368 bytes, so the last block needs 144 bytes
  // of padding. The empty file covers the opposite case, a header with no data.
  write_file(tree.path() / "in" / "sub" / "b.bin", std::string(70'000, '\x7f'));
  write_file(tree.path() / "in" / "empty", "");
  const auto archive = tree.path() / "out.tar";
  ASSERT_TRUE(velmiran::build_media_tar(archive, tree.path() / "in").ok());
  EXPECT_EQ(fs::file_size(archive) % 512, 0u);

  std::string error;
  const auto listing = velmiran::platform::run_to_end({"/usr/bin/tar", "-tf", archive.string()},
                                                      std::chrono::seconds(10), error);
  // The system tar reads the archive independently of the builder. Its first entry must be the
  // folder itself, so names are relative and unpack under whatever folder -C gives.
  EXPECT_EQ(listing.stdout_text.substr(0, 3), "./\n");
  fs::create_directories(tree.path() / "back");
  const auto unpacked = velmiran::platform::run_to_end(
      {"/usr/bin/tar", "-xf", archive.string(), "-C", (tree.path() / "back").string()},
      std::chrono::seconds(10), error);
  ASSERT_EQ(unpacked.exit.code, 0) << unpacked.stderr_text;
  EXPECT_EQ(tree_of(tree.path() / "back"), tree_of(tree.path() / "in"));
}

TEST_F(MediaUpload, StagingLeftoversAreSweptAtStart) {
  // No upload has run with this cache, so the test creates the staging folder itself.
  fs::create_directories(staging());
  write_file(staging() / "0190aaaa-0000-7000-8000-000000000000.tar", "half an archive");
  write_file(staging() / "keep.txt", "not ours");
  velmiran::sweep_cloud_media_staging(cache_.path());
  // The sweep removes the leftover tar but keeps a file of another kind, so it must not simply
  // empty the folder.
  EXPECT_EQ(tree_of(staging()),
            (std::vector<std::pair<std::string, std::string>>{{"keep.txt", "not ours"}}));
}

}  // namespace
