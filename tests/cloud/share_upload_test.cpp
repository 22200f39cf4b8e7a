#include "cloud/share_upload.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud_test_support.hpp"
#include "platform/sha256.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace cloud_tests;
using testing_support::TempDir;

class ShareUpload : public CloudSuite {
 protected:
  static void SetUpTestSuite() {
    CloudSuite::SetUpTestSuite();
    token_ = cloud().user_token("share-owner");
    media_ = std::make_unique<TempDir>();
    // The film lasts 2 seconds at 320 by 180 and is written with a rotate=90 tag. The finalize
    // check expects 320 by 180, not the two swapped.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=d=2:s=320x180:r=25", "-f", "lavfi", "-i", "sine=d=2",
            "-c:v", "mpeg4", "-c:a", "aac", "-metadata:s:v", "rotate=90",
            (media_->path() / "film.mp4").string()});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x180", "-frames:v", "1",
            (media_->path() / "poster.jpg").string()});
  }
  static void TearDownTestSuite() {
    media_.reset();
    CloudSuite::TearDownTestSuite();
  }
  // Each test gets its own state, already resolved to the system FFmpeg, so probing works without
  // a search. The last part of Failures uses a default state instead.
  ShareUpload() {
    velmiran::ffmpeg_state_set(
        ffmpeg_, {testing_support::system_ffmpeg, testing_support::system_ffprobe, "5.1", true,
                  velmiran::FfmpegSource::system});
  }

  velmiran::ShareVideoUpload upload(const std::string& share) const {
    return {share,
            (media_->path() / "film.mp4").string(),
            (media_->path() / "poster.jpg").string(),
            "  Bande-annonce\u00a0",
            token_,
            cloud().origin() + "///"};
  }
  velmiran::Result<velmiran::Nothing> run(const velmiran::ShareVideoUpload& upload) {
    return velmiran::upload_share_video(ffmpeg_, upload);
  }

  static inline std::string token_;
  static inline std::unique_ptr<TempDir> media_;
  velmiran::FfmpegState ffmpeg_;
};

TEST_F(ShareUpload, VideoAndPosterArriveThenTheShareIsFinalized) {
  ASSERT_TRUE(run(upload("share-1")).ok());
  const auto stored = cloud().control("GET", "shares/share-1/video");
  const auto video = read_file(media_->path() / "film.mp4");
  // Comparing hashes of the stored objects with the local files proves that poster and video were
  // neither altered nor swapped.
  EXPECT_EQ(stored.at("video").at("sha256"), velmiran::platform::sha256_hex(video));
  EXPECT_EQ(stored.at("video").at("contentType"), "video/mp4");
  EXPECT_EQ(stored.at("poster").at("sha256"),
            velmiran::platform::sha256_hex(read_file(media_->path() / "poster.jpg")));
  EXPECT_EQ(stored.at("poster").at("contentType"), "image/jpeg");
  const auto& finalize = stored.at("finalize");
  EXPECT_EQ(finalize.at("hasPoster"), true);
  EXPECT_EQ(finalize.at("title"), "Bande-annonce");
  EXPECT_EQ(finalize.at("width"), 320);
  EXPECT_EQ(finalize.at("height"), 180);
  EXPECT_NEAR(finalize.at("durationSeconds").get<double>(), 2.0, 0.1);
  // In alphabetical order durationSeconds would come first, so this check holds the members to the
  // order in which they were written.
  EXPECT_EQ(finalize.begin().key(), "hasPoster");
}

TEST_F(ShareUpload, RefusedPosterDoesNotStopTheVideo) {
  // The poster is sent first and takes this refusal. The video's PUT must still pass, because the
  // run is expected to succeed with hasPoster false.
  cloud().fail("PUT", "^/__objects/", {{"status", 403}});
  auto without_title = upload("share-2");
  // A title of blanks trims to nothing, and the member is then left out rather than sent as an
  // empty string.
  without_title.title = "   ";
  ASSERT_TRUE(run(without_title).ok());
  cloud().clear_failures();
  const auto finalize = cloud().control("GET", "shares/share-2/video").at("finalize");
  EXPECT_EQ(finalize.at("hasPoster"), false);
  EXPECT_FALSE(finalize.contains("title"));
}

TEST_F(ShareUpload, Failures) {
  auto missing = upload("share-3");
  missing.video_path = (media_->path() / "absent.mp4").string();
  EXPECT_EQ(run(missing).error().value,
            "Ouverture de " + missing.video_path + " impossible: Fichier ou dossier introuvable");

  // The first three rules hit the address request and the last one the finalize. The third cuts
  // the error body after 3 bytes: the status has arrived by then, so the message must still give
  // code 500 instead of a connection error.
  const struct {
    const char* method;
    const char* path;
    Json rule;
    const char* error;
  } cases[] = {
      {"POST",
       "/video/upload-url$",
       {{"status", 403}},
       "Televersement refuse par le serveur (code 403)."},
      {"POST",
       "/video/upload-url$",
       {{"status", 200}, {"body", Json{{"videoUploadUrl", "x"}}}},
       "Reponse du serveur illisible: missing field `posterUploadUrl`"},
      {"POST",
       "/video/upload-url$",
       {{"status", 500}, {"body", Json{{"error", "panne"}}}, {"dropAfterBytes", 3}},
       "Televersement refuse par le serveur (code 500)."},
      {"POST",
       "/share-4/video$",
       {{"status", 409}},
       "Televersement refuse par le serveur (code 409)."},
  };
  for (const auto& c : cases) {
    cloud().fail(c.method, c.path, c.rule);
    // These are EXPECT checks, so a mismatch does not leave the loop and the rule is still cleared
    // for the next round.
    EXPECT_EQ(run(upload("share-4")).error().value, c.error);
    cloud().clear_failures();
  }
  // Connections cut under the poster, then under the video: nothing is finalized.
  cloud().fail("PUT", "^/__objects/", {{"drop", true}}, 2);
  const auto cut = run(upload("share-6"));
  cloud().clear_failures();
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().value.get<std::string>().starts_with("Televersement impossible: "))
      << cut.error().value;
  EXPECT_TRUE(cloud().control("GET", "shares/share-6/video").at("finalize").is_null());
  // Without FFmpeg the finalize carries no size.
  velmiran::FfmpegState unresolved;
  ASSERT_TRUE(velmiran::upload_share_video(unresolved, upload("share-5")).ok());
  const auto finalize = cloud().control("GET", "shares/share-5/video").at("finalize");
  // The whole object is compared, so a width, height or duration of zero or null would fail too:
  // unknown values must be absent.
  EXPECT_EQ(finalize, (Json{{"hasPoster", true}, {"title", "Bande-annonce"}}));
}

TEST_F(ShareUpload, TheShareIdStaysOnePathSegment) {
  cloud().fail("POST", "/video/upload-url$", {{"status", 404}});
  EXPECT_EQ(run(upload("s/../1?x#y")).error().value,
            "Televersement refuse par le serveur (code 404).");
  cloud().clear_failures();
  const auto asked = cloud().requests("POST", "/video/upload-url$");
  ASSERT_FALSE(asked.empty());
  // Only the slashes, ? and # are escaped. The two dots stay as they are, harmless to the path
  // because the slashes around them are now %2F and they no longer form a segment.
  EXPECT_EQ(asked.back().at("path"), "/api/v1/shares/s%2F..%2F1%3Fx%23y/video/upload-url");
}

TEST(ShareTitle, TrimsUnicodeWhiteSpaceOnly) {
  // An ideographic space in front, an em space and a tab behind: all three go, while the space
  // between a and b stays.
  EXPECT_EQ(velmiran::trim_title("\u3000 a b\u2003\t"), "a b");
  EXPECT_EQ(velmiran::trim_title(" \u00a0 "), "");
  EXPECT_EQ(velmiran::trim_title("_x_"), "_x_");
}

}  // namespace
