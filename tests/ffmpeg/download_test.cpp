#include "ffmpeg/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg/setup.hpp"
#include "support/download_host.hpp"
#include "support/ffmpeg_builds.hpp"
#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::DownloadHost;
using testing_support::ProgressLog;
using velmiran::FfmpegSource;
using velmiran::FfmpegState;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A resolution with no PATH build and no app-data copy, so that it downloads from `host`.
class FfmpegDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing_support::temporary_home.fresh_folder("ffmpeg-download");
    // The pinned build starts with its version only; pin() supplies the address and digest before
    // a download.
    plan_ = {(root_ / "path").string(),
             root_ / "data" / "runtime" / "bin" / "ffmpeg",
             {"8.1.1", "", ""},
             velmiran::minimum_ffmpeg_version()};
  }

  void pin(const DownloadHost& host) {
    const auto hosted = host.described();
    plan_.pinned.url = hosted.url;
    plan_.pinned.sha256 = hosted.sha256;
    // Kept apart from the plan, to compare with the byte counts in the progress events.
    hosted_bytes_ = hosted.bytes;
  }

  velmiran::Result<velmiran::FfmpegInstall> resolve() {
    return velmiran::resolve_ffmpeg(state_, plan_, progress_.sink());
  }

  std::string error_of(velmiran::Result<velmiran::FfmpegInstall>& result) {
    // A success turns into a text that matches no expected error, so a comparison fails with a
    // readable message.
    return result.ok() ? "(succeeded)" : result.error().value.get<std::string>();
  }

  fs::path temporary_archive() const {
    // The archive is written beside the install folder, not inside it:
    // data/runtime/bin/ffmpeg-download.tmp.zip for this plan.
    return plan_.install_dir.parent_path() / "ffmpeg-download.tmp.zip";
  }

  fs::path root_;
  velmiran::FfmpegSetupPlan plan_;
  std::uint64_t hosted_bytes_ = 0;
  FfmpegState state_;
  ProgressLog progress_;
};

TEST_F(FfmpegDownload, InstallsTheVerifiedArchiveAndFindsItNextTime) {
  DownloadHost host("ok");
  pin(host);
  // The stream creates no folders, so the parent must exist before the stale archive can be
  // planted. That leftover must neither spoil the new download nor survive it.
  fs::create_directories(temporary_archive().parent_path());
  std::ofstream(temporary_archive()) << "left by an interrupted run";

  auto resolved = resolve();
  ASSERT_TRUE(resolved.ok()) << error_of(resolved);
  const auto& install = resolved.value();
  EXPECT_EQ(install.source, FfmpegSource::downloaded);
  EXPECT_EQ(install.ffmpeg, plan_.install_dir / "ffmpeg");
  EXPECT_EQ(install.ffprobe, plan_.install_dir / "ffprobe");
  // The install reports the version its program answers, here the same as the system's build,
  // while the .version file below holds the pinned 8.1.1.
  EXPECT_EQ(install.version, velmiran::probe_ffmpeg_version("/usr/bin/ffmpeg", plan_.minimum));
  EXPECT_EQ(install.has_zscale, velmiran::probe_zscale_filter("/usr/bin/ffmpeg"));
  for (const auto* name : {"ffmpeg", "ffprobe"}) {
    struct stat info {};
    ASSERT_EQ(::stat((plan_.install_dir / name).c_str(), &info), 0);
    // The mask also covers the setuid, setgid and sticky bits, so these must be clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << name;
  }
  EXPECT_EQ(read_file(plan_.install_dir / ".version"), "8.1.1");
  EXPECT_FALSE(fs::exists(temporary_archive()));
  EXPECT_EQ(velmiran::ffmpeg_path(state_).value(), plan_.install_dir / "ffmpeg");

  const auto payloads = progress_.payloads();
  EXPECT_EQ(progress_.phases(),
            (std::vector<std::string>{"checking_path", "checking_appdata", "downloading",
                                      "verifying", "extracting"}));
  // Events 0 and 1 are the two checks, so event 2 opens the download. Verifying and extracting
  // send one event each, which puts the last download event third from the end.
  const auto first_download = payloads.at(2);
  EXPECT_EQ(first_download.dump(),
            R"({"phase":"downloading","bytes":0,"total":)" + std::to_string(hosted_bytes_) + "}");
  const auto last_download = payloads.at(payloads.size() - 3);
  EXPECT_EQ(last_download.at("bytes"), hosted_bytes_);
  EXPECT_EQ(last_download.at("total"), hosted_bytes_);
  EXPECT_EQ(payloads.back().dump(), R"({"phase":"extracting","bytes":null,"total":null})");

  // A new state with the same plan imitates the next start: only the files on disk carry over, and
  // the phases stop before any download.
  FfmpegState next_run;
  ProgressLog next_progress;
  auto again = velmiran::resolve_ffmpeg(next_run, plan_, next_progress.sink());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().source, FfmpegSource::app_data);
  EXPECT_EQ(next_progress.phases(),
            (std::vector<std::string>{"checking_path", "checking_appdata"}));
}

TEST_F(FfmpegDownload, EachFailureOfTheDownloadPathIsReportedAndNothingIsStored) {
  // The stand-in builds the same archive each time: the "ok" host names its true digest.
  const auto true_digest = DownloadHost("ok").described().sha256;
  // Only the cut connection leaves its partial archive on disk. In the other rows no archive
  // remains, whether it was removed after a wrong digest or never arrived.
  const struct {
    const char* mode;
    const char* url_path;  // replaces the described address when set
    // The whole error text, or its start when curl's own words follow.
    std::function<std::string(const velmiran::FfmpegSetupPlan&)> error;
    bool exact;
    bool archive_stays;
  } cases[] = {
      {"bad-digest", nullptr,
       [&](const auto&) {
         return "Le FFmpeg téléchargé n'est pas celui attendu (empreinte SHA-256 différente) : il "
                "a été supprimé.";
       },
       true, false},
      {"cut", nullptr,
       [](const auto&) { return "Téléchargement de FFmpeg interrompu : connexion interrompue"; },
       true, true},
      {"refuse", DownloadHost::archive_path.data(),
       [](const auto&) { return "Téléchargement de FFmpeg impossible : "; }, false, false},
      {"ok", "/ffmpeg/missing.zip",
       [](const auto& plan) {
         return "Téléchargement de FFmpeg refusé par le serveur (404 Not Found) : " +
                plan.pinned.url;
       },
       true, false},
      {"nested", nullptr,
       [](const auto& plan) {
         return "L'archive de FFmpeg ne contient pas ffmpeg et ffprobe (" +
                plan.install_dir.string() + ")";
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Called again by hand so that each row gets a fresh folder and plan; otherwise the archive
    // left by the "cut" row could reach the next one.
    SetUp();
    // These replace the fixture's members, which would carry results from row to row.
    FfmpegState state;
    ProgressLog progress;
    DownloadHost host(c.mode);
    if (c.url_path) {
      // Rows with a path of their own build the address from the host's origin and do not ask the
      // host for its description.
      plan_.pinned = {"8.1.1", host.origin() + c.url_path, std::string(64, '0')};
    } else {
      pin(host);
    }
    auto resolved = velmiran::resolve_ffmpeg(state, plan_, progress.sink());
    const auto error = error_of(resolved);
    if (c.exact) {
      EXPECT_EQ(error, c.error(plan_));
    } else {
      EXPECT_TRUE(error.starts_with(c.error(plan_))) << error;
    }
    EXPECT_EQ(fs::exists(temporary_archive()), c.archive_stays);
    // A failed resolution must leave no path in the state for later callers to pick up.
    EXPECT_FALSE(velmiran::ffmpeg_path(state).ok());
  }
}

TEST_F(FfmpegDownload, AResponseWithoutLengthReportsATotalOfZero) {
  DownloadHost host("no-length");
  pin(host);
  auto resolved = resolve();
  ASSERT_TRUE(resolved.ok()) << error_of(resolved);
  std::uint64_t last_bytes = 0;
  for (const auto& payload : progress_.payloads()) {
    // Other phases can carry null counts, as the extracting event does, so only download events
    // are read.
    if (payload.at("phase") != "downloading") continue;
    // An unknown length is reported as the number 0, not as null, while the byte count still
    // climbs to the full size.
    EXPECT_EQ(payload.at("total"), 0u);
    last_bytes = payload.at("bytes");
  }
  EXPECT_EQ(last_bytes, hosted_bytes_);
}

TEST_F(FfmpegDownload, APathBuildWithoutZscaleIsTheFallbackOfAFailedDownload) {
  // This build can be used but lacks zscale, so a download is tried first. When its digest is
  // refused, the resolution still succeeds with the PATH build instead of returning the error.
  testing_support::write_fake_build(root_ / "path", "5.1.9", false);
  DownloadHost host("bad-digest");
  pin(host);
  // The capture has to exist before the resolution runs, or the mismatch line would be missed.
  const log_test::CapturedLog log;
  auto resolved = resolve();
  const auto errors = log.messages("velmiran::digest");
  ASSERT_TRUE(resolved.ok()) << error_of(resolved);
  EXPECT_EQ(resolved.value().source, FfmpegSource::system);
  EXPECT_FALSE(resolved.value().has_zscale);
  // The log masks bare 256-bit hexadecimal values, digests too.
  EXPECT_TRUE(errors.starts_with("[digest] SHA256 mismatch: expected ***, got ***")) << errors;
  EXPECT_EQ(errors.find(plan_.pinned.sha256), std::string::npos) << errors;
}

}  // namespace
