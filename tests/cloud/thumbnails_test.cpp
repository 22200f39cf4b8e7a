#include "cloud/thumbnails.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cloud_test_support.hpp"
#include "media_cache/thumbnails.hpp"
#include "support/app_support.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/temporary_home.hpp"

namespace {

using namespace cloud_tests;
using testing_support::TempDir;

class CloudThumbnails : public CloudSuite {
 protected:
  // Members are built before this body runs, so app_ already exists when its folders are cleared.
  // Files left in them by an earlier test would otherwise count as cached pictures.
  CloudThumbnails() { testing_support::clear_app_folders(app_); }
  static void SetUpTestSuite() {
    CloudSuite::SetUpTestSuite();
    token_ = cloud().user_token("thumb-owner");
  }
  static void TearDownTestSuite() { CloudSuite::TearDownTestSuite(); }

  fs::path file(const std::string& name) const { return app_.paths().cache / "thumbnails" / name; }

  velmiran::Result<velmiran::Nothing> upload(const std::string& project) {
    return velmiran::upload_cloud_thumbnail(app_, {project, "key-t", token_, cloud().origin()});
  }
  // Unlike upload, which receives the origin, download is given the complete address, so the path
  // has to be put together here.
  velmiran::Result<velmiran::CloudThumbnailResult> download(const std::string& project) {
    return velmiran::download_cloud_thumbnail(
        app_,
        {project, cloud().origin() + "/api/v1/projects/" + project + "/media/thumbnail", token_});
  }
  // Puts raw bytes in place as the project's cached picture, without a lock file. A failing ASSERT
  // leaves only this helper, and the calling test goes on.
  void cache(const std::string& project, const std::string& bytes) {
    ASSERT_TRUE(velmiran::thumbnail_path(app_, project).ok());
    write_file(file(project + ".jpg"), bytes);
  }

  static inline std::string token_;
  shell::App app_{testing_support::embedded_context(), {}};
};

TEST_F(CloudThumbnails, UploadChecksTheCachedPicture) {
  // The cases sit on both sides of the limits. Three bytes are too few even with a correct start,
  // and four are enough. FF D9 passes the length check but fails on the second byte, where a JPEG
  // has D8. The id with a slash is refused as invalid, not reported as uncached.
  const struct {
    const char* project;
    std::optional<std::string> cached;
    const char* error;  // nullptr: sent
  } cases[] = {
      {"t-none", std::nullopt, "thumbnail not cached"},
      {"t-short", std::string("\xff\xd8\xff"), "thumbnail too small"},
      {"t-png", std::string("\xff\xd9\xff\xe0"), "not a JPEG (missing SOI magic)"},
      {"t-min", std::string("\xff\xd8\xff\xe0"), nullptr},
      {"a/b", std::nullopt, "invalid project_id: a/b"},
  };
  for (const auto& c : cases) {
    if (c.cached) cache(c.project, *c.cached);
    const auto before = cloud().requests("PUT", "/media/thumbnail$").size();
    const auto sent = upload(c.project);
    const auto after = cloud().requests("PUT", "/media/thumbnail$");
    if (c.error) {
      EXPECT_EQ(sent.error().value, c.error) << c.project;
      // A local refusal must not reach the server. Comparing with the count taken before the call
      // leaves out the PUTs of earlier rounds.
      EXPECT_EQ(after.size(), before) << c.project;
    } else {
      EXPECT_TRUE(sent.ok()) << c.project;
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back().at("headers").at("content-type"), "image/jpeg");
      EXPECT_EQ(after.back().at("query"), (Json{{"shareMediaKey", "key-t"}}));
    }
  }
  // The four-byte picture of t-min is still cached from the loop, so the local checks pass and the
  // 401 can only come from the server.
  cloud().fail("PUT", "/media/thumbnail$", {{"status", 401}});
  EXPECT_EQ(upload("t-min").error().value, "upload thumbnail: HTTP 401");
  cloud().clear_failures();
}

TEST_F(CloudThumbnails, DownloadMakesTheCloudPictureTheLocalOne) {
  // A real picture is needed here, large enough to be cut after 100 bytes and sent in pieces of
  // 1000. The inner scope deletes the temporary folder once the bytes are in memory.
  std::string jpeg;
  {
    TempDir folder;
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=480x270", "-frames:v", "1",
            (folder.path() / "t.jpg").string()});
    jpeg = read_file(folder.path() / "t.jpg");
  }
  cache("t-round", jpeg);
  ASSERT_TRUE(upload("t-round").ok());

  // Another member's cache: nothing yet, a picture chosen by hand.
  testing_support::clear_app_folders(app_);
  cache("t-round", "\xff\xd8 older picture");
  write_file(file("t-round.lock"), "custom");
  // A picture cut short on the way changes nothing here.
  cloud().fail("GET", "/t-round/media/thumbnail$", {{"dropAfterBytes", 100}});
  const auto cut = download("t-round");
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().value.get<std::string>().starts_with("download thumbnail body: "))
      << cut.error().value;
  EXPECT_EQ(read_file(file("t-round.jpg")), "\xff\xd8 older picture");
  EXPECT_EQ(read_file(file("t-round.lock")), "custom");
  // A slow one arrives whole.
  cloud().fail("GET", "/t-round/media/thumbnail$", {{"chunkBytes", 1000}, {"chunkDelayMs", 5}});
  auto got = download("t-round");
  ASSERT_TRUE(got.ok()) << got.error().value;
  EXPECT_EQ(encode(got.value()), (Json{{"ok", true}, {"changed", true}}));
  EXPECT_EQ(read_file(file("t-round.jpg")), jpeg);
  // The lock file read "custom" before, so a successful download also takes over a picture chosen
  // by hand.
  EXPECT_EQ(read_file(file("t-round.lock")), "cloud");
  EXPECT_EQ(read_file(file("t-round.gen")), "4");

  // The cloud still holds the same bytes, so the second download reports no change. The equal
  // write time shows that the file was not even rewritten with identical content.
  const auto written = fs::last_write_time(file("t-round.jpg"));
  got = download("t-round");
  EXPECT_EQ(encode(got.value()), (Json{{"ok", true}, {"changed", false}}));
  EXPECT_EQ(fs::last_write_time(file("t-round.jpg")), written);
  // The three files are the picture, its lock and its gen file.
  EXPECT_EQ(files_in(app_.paths().cache / "thumbnails"), 3u);  // no temporary file left
}

TEST_F(CloudThumbnails, DownloadAnswersThatKeepTheLocalFiles) {
  cache("t-keep", "\xff\xd8 local");
  // The first three answers, nothing stored, two bytes and an HTML text, mean there is no usable
  // picture and give ok false without an error. Status 500 is an error, so a caller can tell a
  // failing server from a missing thumbnail.
  const struct {
    Json rule;  // the stand-in's answer; null: its own (nothing stored: 404)
    std::optional<std::string> error;
  } cases[] = {
      {nullptr, std::nullopt},
      {{{"status", 200}, {"body", "ab"}}, std::nullopt},
      {{{"status", 200}, {"body", "<html>"}}, std::nullopt},
      {{{"status", 500}}, "download thumbnail: HTTP 500"},
  };
  for (const auto& c : cases) {
    if (!c.rule.is_null()) cloud().fail("GET", "/t-keep/media/thumbnail$", c.rule);
    const auto got = download("t-keep");
    if (c.error) {
      EXPECT_EQ(got.error().value, *c.error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().value;
      EXPECT_EQ(encode(got.value()), (Json{{"ok", false}, {"changed", false}}));
    }
    EXPECT_EQ(read_file(file("t-keep.jpg")), "\xff\xd8 local");
    // The lock must not appear either: it would mark the local picture as coming from the cloud
    // although nothing was taken from there.
    EXPECT_FALSE(fs::exists(file("t-keep.lock")));
  }
  cloud().clear_failures();
}

}  // namespace
