/*
 * Checks how an FFmpeg build is found, vetted, stored and reported. Table tests feed the version,
 * duration, encoding and install-command helpers with input and expected text. The
 * FfmpegResolution tests run the search over temporary folders, in this order: a PATH build with
 * zscale, the app-data copy, a download, and last a PATH build without zscale. The search reports
 * its phases to a progress sink and leaves the chosen build in an FfmpegState, from which
 * ensure_ffmpeg_ready answers later calls. Two tests run the FFmpeg installed on the machine
 * instead.
 */
#include "ffmpeg/setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_support.hpp"
#include "support/ffmpeg_builds.hpp"
#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ProgressLog;
using testing_support::write_fake_build;
using testing_support::write_fake_tool;
using velmiran::FfmpegInstall;
using velmiran::FfmpegSource;
using velmiran::FfmpegState;
using velmiran::FfmpegVersion;

// Compared with the returned errors in full, so a change of wording in the library has to be
// repeated here.
constexpr const char* not_initialized =
    "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)";
// A port nothing listens on: the download fails at once.
constexpr const char* unreachable_archive = "http://127.0.0.1:1/ffmpeg/archive.zip";

// The name goes into both paths and serves as the version too, so a test can tell from any of
// these fields which record it was given.
FfmpegInstall install_named(const std::string& name, bool zscale) {
  return {"/opt/" + name + "/ffmpeg", "/opt/" + name + "/ffprobe", name, zscale,
          FfmpegSource::app_data};
}

// A lookup on an empty state is an error, but the zscale query has no error to give and answers
// false.
TEST(FfmpegState, AnEmptyStateAnswersNotInitialized) {
  FfmpegState state;
  auto ffmpeg = velmiran::ffmpeg_path(state);
  auto ffprobe = velmiran::ffprobe_path(state);
  auto read = velmiran::ffmpeg_state_read(state);
  ASSERT_FALSE(ffmpeg.ok());
  ASSERT_FALSE(ffprobe.ok());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(ffmpeg.error().value, not_initialized);
  EXPECT_EQ(ffprobe.error().value, not_initialized);
  EXPECT_EQ(read.error().value, not_initialized);
  EXPECT_FALSE(velmiran::ffmpeg_has_zscale(state));
}

// The second store must replace the record, not write into it: a reader that began with "first"
// goes on seeing matching paths and zscale flag, while new lookups get "second".
TEST(FfmpegState, AReaderKeepsTheRecordItHoldsWhenANewOneIsStored) {
  FfmpegState state;
  velmiran::ffmpeg_state_set(state, install_named("first", true));
  auto held = velmiran::ffmpeg_state_read(state);
  ASSERT_TRUE(held.ok());
  velmiran::ffmpeg_state_set(state, install_named("second", false));

  EXPECT_EQ(held.value()->ffmpeg, "/opt/first/ffmpeg");
  EXPECT_EQ(held.value()->ffprobe, "/opt/first/ffprobe");
  EXPECT_TRUE(held.value()->has_zscale);
  EXPECT_EQ(velmiran::ffmpeg_path(state).value(), "/opt/second/ffmpeg");
  EXPECT_EQ(velmiran::ffprobe_path(state).value(), "/opt/second/ffprobe");
  EXPECT_FALSE(velmiran::ffmpeg_has_zscale(state));
}

// The two texts are separate contracts: app_data is "appdata" in JSON and "AppData" in the log,
// neither of them the enumerator's spelling.
TEST(FfmpegSource, JsonAndLogTexts) {
  const struct {
    FfmpegSource source;
    const char* json;
    const char* log;
  } cases[] = {{FfmpegSource::system, "system", "System"},
               {FfmpegSource::app_data, "appdata", "AppData"},
               {FfmpegSource::downloaded, "downloaded", "Downloaded"}};
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::encode(c.source), c.json);
    EXPECT_EQ(velmiran::ffmpeg_source_log_text(c.source), c.log);
  }
  // The comparison is on dumped text, so it also fixes the key order, version before source.
  EXPECT_EQ(velmiran::encode(velmiran::FfmpegInfo{"5.1.9", FfmpegSource::app_data}).dump(),
            R"({"version":"5.1.9","source":"appdata"})");
}

// The number is cut from the word after "version": a leading lower-case n is dropped ("n7.1" gives
// "7.1") and a suffix from the dash on goes ("5.1.9-0+deb12u1" gives "5.1.9"). Major and minor are
// both required, so "7" and "7." are refused, as is a major too large for 32 bits. Spaces may
// repeat after "version" but not before it. The minimum itself passes: 7.1 is accepted against
// 7.1, while 7.0.2 is not.
TEST(FfmpegVersionLine, AcceptsFromTheMinimumAndCutsTheVersionText) {
  const FfmpegVersion seven_one{7, 1};
  const FfmpegVersion five_one{5, 1};
  const struct {
    const char* line;
    FfmpegVersion minimum;
    std::optional<std::string> version;
  } cases[] = {
      {"ffmpeg version 7.0.2-full_build-www.gyan.dev Copyright (c)", seven_one, std::nullopt},
      {"ffmpeg version n7.1 Copyright (c) 2000-2024", seven_one, "7.1"},
      {"ffmpeg version N-113443-g8b5f7d6 Copyright (c)", seven_one, std::nullopt},
      {"ffmpeg version 6.1.1 Copyright", seven_one, std::nullopt},
      {"ffmpeg version 7.1 Copyright", seven_one, "7.1"},
      {"ffmpeg version 8.0", seven_one, "8.0"},
      {"ffprobe version 8.1.1-essentials_build Copyright", seven_one, "8.1.1"},
      {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026", five_one, "5.1.9"},
      {"ffmpeg version 5.0.3 Copyright", five_one, std::nullopt},
      {"ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright", five_one, std::nullopt},
      {"ffmpeg version    6.0\tCopyright", five_one, "6.0"},
      {"ffmpeg version 7.+1", five_one, "7.+1"},
      {"ffmpeg version 7", five_one, std::nullopt},
      {"ffmpeg version 7.", five_one, std::nullopt},
      {"ffmpeg version 99999999999.1", five_one, std::nullopt},
      {"ffmpeg version ", five_one, std::nullopt},
      {"ffmpeg  version 7.1", five_one, std::nullopt},
      {"libavutil      57. 28.100", five_one, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::accepted_version(c.line, c.minimum), c.version) << c.line;
  }
}

// Runs the real binaries in /usr/bin, so it needs FFmpeg installed there and fails without it.
// Both tools are probed, because a build counts only as a pair.
TEST(FfmpegVersionLine, ThisBuildAcceptsThePlatformsFfmpeg) {
  const auto version =
      velmiran::probe_ffmpeg_version("/usr/bin/ffmpeg", velmiran::minimum_ffmpeg_version());
  ASSERT_TRUE(version) << "Debian's FFmpeg must pass the build's minimum";
  EXPECT_TRUE(
      velmiran::probe_ffmpeg_version("/usr/bin/ffprobe", velmiran::minimum_ffmpeg_version()));
}

// The unit is the largest one that gives at least 1, so 999ns stays in nanoseconds and 1000ns
// becomes 1µs. Trailing zeros of the fraction are dropped but inner ones kept: 12'000'000'001ns
// gives "12.000000001s", and 1s has no decimal point.
TEST(FormatElapsed, LargestUnitOfAtLeastOneWithItsSignificantFraction) {
  const struct {
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {2500ms, "2.5s"},
      {1s, "1s"},
      {12'000'000'001ns, "12.000000001s"},
      {1'234'567ns, "1.234567ms"},
      {1ms, "1ms"},
      {1500ns, "1.5µs"},
      {1000ns, "1µs"},
      {999ns, "999ns"},
      {0ns, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmiran::format_elapsed(c.elapsed), c.text);
}

// Folders for one resolution: two PATH folders, the app-data install folder.
class FfmpegResolution : public ::testing::Test {
 protected:
  // The digest is filled in so that the search goes as far as trying the download, which then
  // fails at the unreachable address. The minimum is 5.1, the limit against which the versions in
  // the tests below are chosen.
  void SetUp() override {
    root_ = testing_support::temporary_home.fresh_folder("ffmpeg-resolution");
    plan_ = {(root_ / "path1").string() + ":" + (root_ / "path2").string(),
             root_ / "data" / "runtime" / "bin" / "ffmpeg",
             {"8.1.1", unreachable_archive, std::string(64, 'a')},
             {5, 1}};
  }

  // Uses the fixture's own state and sink, so phases add up over repeated calls within one test.
  velmiran::Result<FfmpegInstall> resolve() {
    return velmiran::resolve_ffmpeg(state_, plan_, progress_.sink());
  }

  fs::path root_;
  velmiran::FfmpegSetupPlan plan_;
  FfmpegState state_;
  ProgressLog progress_;
};

// The app-data folder holds a newer build with zscale as well, yet it must not be consulted: the
// only phase reported is checking_path. path1 is left without a build, so the match comes from the
// second folder.
TEST_F(FfmpegResolution, APathBuildWithZscaleIsTakenWithoutLookingFurther) {
  write_fake_build(root_ / "path2", "6.0", true);
  write_fake_build(plan_.install_dir, "7.1", true);
  auto resolved = resolve();
  ASSERT_TRUE(resolved.ok()) << resolved.error().value;
  EXPECT_EQ(resolved.value().source, FfmpegSource::system);
  EXPECT_EQ(resolved.value().version, "6.0");
  EXPECT_EQ(resolved.value().ffmpeg, root_ / "path2" / "ffmpeg");
  EXPECT_EQ(resolved.value().ffprobe, root_ / "path2" / "ffprobe");
  EXPECT_TRUE(resolved.value().has_zscale);
  EXPECT_EQ(progress_.phases(), (std::vector<std::string>{"checking_path"}));
  EXPECT_EQ(velmiran::ffmpeg_path(state_).value(), root_ / "path2" / "ffmpeg");
}

TEST_F(FfmpegResolution, TheAppDataCopyComesNextWhateverItsFilters) {
  const struct {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> path_builds;
  } cases[] = {
      {"PATH build without zscale",
       [](const fs::path& first, const fs::path&) { write_fake_build(first, "5.1.9", false); }},
      {"PATH build too old",
       [](const fs::path& first, const fs::path&) { write_fake_build(first, "4.4.2", true); }},
      {"only the first PATH match counts",
       [](const fs::path& first, const fs::path& second) {
         // 5.0 is below the 5.1 minimum. Had the search gone on to path2, the 7.1 build there
         // would have won and the source would be system.
         write_fake_build(first, "5.0", true);
         write_fake_build(second, "7.1", true);
       }},
      {"PATH ffmpeg without ffprobe",
       [](const fs::path& first, const fs::path&) {
         // Writes ffmpeg alone: its version and zscale would do, but without an ffprobe beside it
         // the build is not taken.
         write_fake_tool(first, "ffmpeg", "7.1", true);
       }},
      {"no PATH build", [](const fs::path&, const fs::path&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run this once, but each case needs its folders anew. Otherwise the
    // ffprobe written to path1 by the third case would complete the pair that the fourth case
    // leaves incomplete on purpose.
    SetUp();
    c.path_builds(root_ / "path1", root_ / "path2");
    // Exactly the minimum version and without zscale: the filter that decides for a PATH build
    // does not hold back the app-data copy.
    write_fake_build(plan_.install_dir, "5.1", false);
    // SetUp renews the folders and the plan but not state_ or progress_, so each case takes its
    // own; with a shared log the phases of earlier cases would be counted too.
    FfmpegState state;
    ProgressLog progress;
    auto resolved = velmiran::resolve_ffmpeg(state, plan_, progress.sink());
    ASSERT_TRUE(resolved.ok()) << resolved.error().value;
    EXPECT_EQ(resolved.value().source, FfmpegSource::app_data);
    EXPECT_EQ(resolved.value().ffmpeg, plan_.install_dir / "ffmpeg");
    EXPECT_FALSE(resolved.value().has_zscale);
    EXPECT_EQ(progress.phases(), (std::vector<std::string>{"checking_path", "checking_appdata"}));
  }
}

// Shells read an empty PATH entry as the current directory. Here the two leading colons and the
// trailing one must add no folder, and path1 must still be found between them.
TEST_F(FfmpegResolution, EmptyPathEntriesAreSkipped) {
  write_fake_build(root_ / "path1", "7.1", true);
  plan_.search_path = "::" + (root_ / "path1").string() + ":";
  auto resolved = resolve();
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved.value().ffmpeg, root_ / "path1" / "ffmpeg");
}

// With ffprobe missing, the search moves on to the download and ends with that step's error. Only
// the prefix is compared, as the rest is the reason for the failure.
TEST_F(FfmpegResolution, AnIncompleteAppDataCopyIsPassedOver) {
  write_fake_tool(plan_.install_dir, "ffmpeg", "7.1", true);
  auto resolved = resolve();
  ASSERT_FALSE(resolved.ok());
  EXPECT_TRUE(resolved.error().value.get<std::string>().starts_with(
      "Téléchargement de FFmpeg impossible : "))
      << resolved.error().value;
}

// The 5.1.9 build is new enough but lacks zscale, so it is held in reserve while the download is
// tried. When that fails the call still succeeds with the reserve, stores it, and tells of the
// lost download only in the log. The start and end of the message are checked separately because
// the failure's reason stands between them.
TEST_F(FfmpegResolution, AFailedDownloadFallsBackToThePathBuildWithoutZscale) {
  write_fake_build(root_ / "path1", "5.1.9", false);
  const log_test::CapturedLog log;
  auto resolved = resolve();
  const auto errors = log.messages("velmiran::ffmpeg");
  ASSERT_TRUE(resolved.ok()) << resolved.error().value;
  EXPECT_EQ(resolved.value().source, FfmpegSource::system);
  EXPECT_FALSE(resolved.value().has_zscale);
  EXPECT_EQ(velmiran::ffmpeg_path(state_).value(), root_ / "path1" / "ffmpeg");
  EXPECT_TRUE(
      errors.starts_with("[ffmpeg] téléchargement du build avec zscale échoué (Téléchargement "
                         "de FFmpeg impossible : "))
      << errors;
  EXPECT_TRUE(
      errors.ends_with("); repli sur le ffmpeg système sans zscale (sources HDR "
                       "délavées)\n"))
      << errors;
}

// The download fails before reporting any phase of its own, so only the two lookups appear.
TEST_F(FfmpegResolution, NothingAnywhereFailsAndLeavesTheStateEmpty) {
  auto resolved = resolve();
  ASSERT_FALSE(resolved.ok());
  EXPECT_TRUE(resolved.error().value.get<std::string>().starts_with(
      "Téléchargement de FFmpeg impossible : "));
  EXPECT_EQ(velmiran::ffmpeg_path(state_).error().value, not_initialized);
  EXPECT_EQ(progress_.phases(), (std::vector<std::string>{"checking_path", "checking_appdata"}));
}

// A build without the archive's digest downloads nothing: the PATH build without zscale
// serves, and with none the user is told the distribution's command.
TEST_F(FfmpegResolution, WithoutTheDigestNothingIsDownloaded) {
  plan_.pinned.sha256.clear();
  // The command comes from the plan and must appear word for word in the message to the user.
  plan_.install_command = "sudo dnf install ffmpeg";
  auto missing = resolve();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().value,
            "FFmpeg n'est pas installé sur cet ordinateur et cette version de Velmiran ne peut "
            "pas le télécharger. Installez-le avec la commande « sudo dnf install ffmpeg », puis "
            "cliquez sur « Réessayer ».");
  EXPECT_EQ(progress_.phases(), (std::vector<std::string>{"checking_path", "checking_appdata"}));

  // The first call failed and stored nothing, so the same fixture can go on to the fallback.
  write_fake_build(root_ / "path1", "5.1.9", false);
  auto system = resolve();
  ASSERT_TRUE(system.ok()) << system.error().value;
  EXPECT_EQ(system.value().source, FfmpegSource::system);
  EXPECT_FALSE(system.value().has_zscale);
}

// The input has the os-release form, where values may be quoted and ID_LIKE may list several
// names, so the cases mix both. ID need not be on the first line either.
TEST(FfmpegInstallCommand, FollowsTheDistribution) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12\"\nID=debian\n", "sudo apt install ffmpeg"},
      {"ID=ubuntu\nID_LIKE=debian\n", "sudo apt install ffmpeg"},
      {"ID=fedora\n", "sudo dnf install ffmpeg"},
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "sudo dnf install ffmpeg"},
      {"ID=manjaro\nID_LIKE=arch\n", "sudo pacman -S ffmpeg"},
      {"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", "sudo zypper install ffmpeg"},
      {"", "sudo apt install ffmpeg"},
  };
  for (const auto& [release, command] : cases) {
    EXPECT_EQ(velmiran::ffmpeg_install_command(release), command) << release;
  }
}

// The second call must answer from state_: the phases show one search for two calls, and both
// answers encode alike.
TEST_F(FfmpegResolution, EnsureReadyAnswersFromTheStoredBuildOnceResolved) {
  write_fake_build(root_ / "path1", "7.1", true);
  const log_test::CapturedLog log;
  auto first = velmiran::ensure_ffmpeg_ready(state_, plan_, progress_.sink());
  auto second = velmiran::ensure_ffmpeg_ready(state_, plan_, progress_.sink());
  const auto lines = log.messages("velmiran::ffmpeg");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(velmiran::encode(second.value()), velmiran::encode(first.value()));
  EXPECT_EQ(velmiran::encode(first.value()).dump(), R"({"version":"7.1","source":"system"})");
  EXPECT_EQ(progress_.phases(), (std::vector<std::string>{"checking_path"}));
  EXPECT_TRUE(
      lines.starts_with("[splash-boot] ffmpeg_ensure_ready entered\n"
                        "[splash-boot] ffmpeg_ensure_ready ok in "))
      << lines;
  // The search starts at the "s" that ends every unit of the elapsed time, so the match holds
  // whatever the duration was. It also requires the second call's two lines to follow directly.
  EXPECT_NE(lines.find("s (source System, version 7.1)\n"
                       "[splash-boot] ffmpeg_ensure_ready entered\n"
                       "[splash-boot] ffmpeg_ensure_ready already initialized\n"),
            std::string::npos)
      << lines;
}

// The calls must really overlap: a second call made after the first had finished would log
// "already initialized", as in the test above, and not the concurrent message expected here.
TEST_F(FfmpegResolution, OverlappingCallsMakeOneResolution) {
  write_fake_build(root_ / "path1", "7.1", true, "0.2");
  const log_test::CapturedLog log;
  // Both elements exist before the thread starts and each caller writes only its own, so the
  // vector needs no lock; the join comes before either is read.
  std::vector<velmiran::Result<velmiran::FfmpegInfo>> answers(2, "unset");
  std::thread other(
      [&] { answers[0] = velmiran::ensure_ffmpeg_ready(state_, plan_, progress_.sink()); });
  answers[1] = velmiran::ensure_ffmpeg_ready(state_, plan_, progress_.sink());
  other.join();
  const auto lines = log.messages("velmiran::ffmpeg");
  for (auto& answer : answers) {
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(velmiran::encode(answer.value()).dump(), R"({"version":"7.1","source":"system"})");
  }
  EXPECT_EQ(progress_.phases(), (std::vector<std::string>{"checking_path"}));
  EXPECT_NE(lines.find("initialized by a concurrent call"), std::string::npos) << lines;
}

// A failure must not be remembered. The first call finds nothing and logs two records, the entry
// and a warning; the second call searches again and finds the copy written in between.
TEST_F(FfmpegResolution, AFailedResolutionIsStartedOverByTheNextCall) {
  const log_test::CapturedLog log;
  auto failed = velmiran::ensure_ffmpeg_ready(state_, plan_, progress_.sink());
  const auto records = log.records();
  ASSERT_FALSE(failed.ok());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, "WARN");
  const auto& errors = records[1].message;
  EXPECT_TRUE(errors.starts_with("[splash-boot] ffmpeg_ensure_ready failed in ")) << errors;
  EXPECT_NE(errors.find(": Téléchargement de FFmpeg impossible : "), std::string::npos) << errors;

  write_fake_build(plan_.install_dir, "6.1", true);
  auto retried = velmiran::ensure_ffmpeg_ready(state_, plan_, progress_.sink());
  ASSERT_TRUE(retried.ok());
  EXPECT_EQ(velmiran::encode(retried.value()).dump(), R"({"version":"6.1","source":"appdata"})");
  // Two phases for each of the two calls, which shows that the retry began again from the PATH.
  EXPECT_EQ(progress_.phases(), (std::vector<std::string>{"checking_path", "checking_appdata",
                                                          "checking_path", "checking_appdata"}));
}

// The command through the dispatcher, resolving this machine's own FFmpeg from the PATH.
TEST(FfmpegEnsureReadyCommand, AnswersTheSystemBuildAndStoresIt) {
  shell::App app(testing_support::embedded_context(), {.windows = false});
  // Shared with the app, so the test can look at what the command stored after it has answered.
  auto state = std::make_shared<FfmpegState>();
  app.manage(state);
  // getenv gives null for an unset variable, which std::string must not be built from, hence the
  // check.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  if (path.find("/usr/bin") == std::string::npos) GTEST_SKIP() << "no /usr/bin on the PATH";

  testing_support::SentInvoke invoke(app, "ffmpeg_ensure_ready", shell::Json::object());
  ASSERT_TRUE(invoke.handled());
  const auto answer = invoke.wait(false, 60s);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->value;
  // The expected version is read from the installed binary, so the test does not depend on which
  // release the machine has.
  const auto expected =
      velmiran::probe_ffmpeg_version("/usr/bin/ffmpeg", velmiran::minimum_ffmpeg_version());
  EXPECT_EQ(answer->value, (shell::Json{{"version", *expected}, {"source", "system"}}));
  EXPECT_EQ(velmiran::ffmpeg_path(*state).value(), velmiran::find_on_path("ffmpeg", path).value());
}

}  // namespace
