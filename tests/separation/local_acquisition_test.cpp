// Downloads, installs and acquisitions of local separation against the download host stand-in:
// resumes by range, digests, pauses, cancels and stalls.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/http_request.hpp"
#include "separation/local/acquire.hpp"
#include "separation/local/download.hpp"
#include "separation/local/gpu.hpp"
#include "separation/local/install.hpp"
#include "separation/local/manifest.hpp"
#include "support/local_sep_rig.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::error_of;
using testing_support::LocalSepRig;
using namespace velmiran::local_sep;

// A file that cannot be opened reads as an empty string, just like an empty file, so a comparison
// with the expected text fails instead of throwing. Binary mode keeps the bytes as they are.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The host's m1 checkpoint, read with libcurl's plain GET.
std::string hosted(const LocalSepRig& rig, const std::string& name) {
  return velmiran::platform::send_http({.url = rig.host().origin() + "/files/" + name})
      .value()
      .body;
}

class LocalSepDownload : public ::testing::Test {
 protected:
  LocalSepRig rig_{"local-sep-download"};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> pause_{false};
  // download is given only the destination and works out the partial name itself by swapping the
  // last extension: m1.ckpt.dl.tmp goes with m1.ckpt.dl.part. These two fields must keep to that
  // pairing.
  fs::path destination_ = rig_.data() / "m1.ckpt.dl.tmp";
  fs::path partial_ = rig_.data() / "m1.ckpt.dl.part";
  std::string url_ = rig_.host().origin() + "/files/m1.ckpt";

  velmiran::Result<velmiran::Nothing> fetch(DownloadLimits limits = {10s, 20s}) {
    return download(
        url_, destination_, [](auto, auto) {}, cancel_, pause_, limits);
  }
};

TEST_F(LocalSepDownload, ACutTransferResumesByRangeFetchingOnlyTheRest) {
  const auto whole = hosted(rig_, "m1.ckpt");
  rig_.host().control({{"cutAfter", 1000}});
  EXPECT_EQ(error_of(fetch()).rfind("chunk: ", 0), 0u);
  EXPECT_EQ(size_or_zero(partial_), 1000u);
  EXPECT_FALSE(fs::exists(destination_));

  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  const auto resumed = download(url_, destination_,
                                [&](auto done, auto total) { reports.emplace_back(done, total); },
                                cancel_, pause_, {10s, 20s});
  ASSERT_TRUE(resumed.ok()) << error_of(resumed);
  EXPECT_EQ(read_file(destination_), whole);
  EXPECT_FALSE(fs::exists(partial_));
  ASSERT_FALSE(reports.empty());
  using Report = std::pair<std::uint64_t, std::uint64_t>;
  // Progress counts the bytes already on disk, and the total is that of the whole file, so the
  // first report after the cut is 1000 of the full size and not 0 of the rest.
  EXPECT_EQ(reports.front(), Report(1000, whole.size()));
  EXPECT_EQ(reports.back().first, whole.size());
  const auto requests = rig_.host().requests();
  // Byte offsets start at 0: the 1000 bytes kept are 0 to 999, so the range begins at 1000.
  EXPECT_EQ(requests.back()["range"], "bytes=1000-");
}

TEST_F(LocalSepDownload, AnswersOtherThanARangeStartTheFileAgain) {
  const auto whole = hosted(rig_, "m1.ckpt");
  // A host that ignores the range: the partial file is truncated.
  std::ofstream(partial_, std::ios::binary) << "stale bytes";
  // The host now sends the whole file where a range was asked. Appending it would leave the 11
  // stale bytes in front.
  rig_.host().control({{"ignoreRange", true}});
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(read_file(destination_), whole);
  // A partial file as long as the remote one: 416, deleted, downloaded once more whole.
  rig_.host().control({{"reset", true}});
  // This is one byte longer than the hosted file, so the range asked starts past the end and
  // cannot be served. With 5000 hosted bytes it would be "bytes=5001-".
  std::ofstream(partial_, std::ios::binary) << whole << "x";
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(read_file(destination_), whole);
  const auto requests = rig_.host().requests();
  EXPECT_EQ(requests[requests.size() - 2]["range"],
            "bytes=" + std::to_string(whole.size() + 1) + "-");
  EXPECT_TRUE(requests.back()["range"].is_null());
  // A missing file.
  url_ = rig_.host().origin() + "/files/none.ckpt";
  EXPECT_EQ(error_of(fetch()), "status 404 Not Found for " + url_);
}

TEST_F(LocalSepDownload, AStalledTransferTimesOutOrStopsAtOnceOnCancelOrPause) {
  rig_.host().control({{"stallAfter", 1000}});
  const auto started = std::chrono::steady_clock::now();
  // The 1 s limit must be what ends this call; the 5 s bound leaves room for a slow machine and
  // stays below the 10 s limit. The 1000 bytes received are kept for a later resume.
  EXPECT_EQ(error_of(fetch({10s, 1s})).rfind("chunk: ", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(size_or_zero(partial_), 1000u);

  struct Case {
    std::atomic<bool>* flag;
    const char* result;
    bool partial_kept;
  };
  for (const auto& [flag, result, kept] :
       {Case{&pause_, "paused", true}, Case{&cancel_, "canceled", false}}) {
    // The case before left its flag raised, which would stop this download too early.
    cancel_ = pause_ = false;
    std::ofstream(partial_, std::ios::binary) << std::string(1000, 'x');
    auto waiting = std::async(std::launch::async, [&] { return fetch(); });
    std::this_thread::sleep_for(500ms);  // the answer's first bytes are in, then nothing
    const auto raised = std::chrono::steady_clock::now();
    *flag = true;
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready) << result;
    // Less than a second against limits of 10 s and 20 s: the flag, not a timeout, must have ended
    // the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - raised, 1s);
    EXPECT_EQ(error_of(waiting.get()), result);
    // Pause and cancel both end the call but differ on disk: a pause keeps the bytes for a resume,
    // a cancel deletes them.
    EXPECT_EQ(fs::exists(partial_), kept) << result;
  }
  rig_.host().control({{"release", true}});
}

TEST_F(LocalSepDownload, APausedDownloadWaitsAndGoesOnFromWhereItStopped) {
  const auto whole = hosted(rig_, "m1.ckpt");
  rig_.host().control({{"stallAfter", 4096}});
  auto running = std::async(std::launch::async, [&] {
    // Unlike download, which returns "paused", this call does not return while the flag is raised,
    // and it asks for the rest from the partial file once the flag is lowered.
    return download_pausable(url_, destination_, [](auto, auto) {}, cancel_, pause_, {10s, 20s});
  });
  std::this_thread::sleep_for(500ms);
  pause_ = true;
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "a pause never ends the call";
  EXPECT_EQ(size_or_zero(partial_), 4096u);
  // The stall is lifted before the pause, otherwise the resumed transfer could stall again.
  rig_.host().control({{"reset", true}});
  pause_ = false;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(running.get().ok());
  EXPECT_EQ(read_file(destination_), whole);
  EXPECT_EQ(rig_.host().requests().back()["range"], "bytes=4096-");

  // A cancel while paused answers within the polling period and keeps the partial file.
  std::ofstream(partial_, std::ios::binary) << "part";
  // Raised before the call starts, so the cancel finds it waiting and not in the middle of a
  // transfer, where download would delete the partial file.
  pause_ = true;
  auto paused = std::async(std::launch::async, [&] {
    return download_pausable(url_, destination_, [](auto, auto) {}, cancel_, pause_, {10s, 20s});
  });
  std::this_thread::sleep_for(300ms);
  cancel_ = true;
  ASSERT_EQ(paused.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(error_of(paused.get()), "canceled");
  EXPECT_EQ(read_file(partial_), "part");
}

class LocalSepInstall : public ::testing::Test {
 protected:
  // The GPU names are set through a free function and not in the rig, so without this a test's
  // choice could reach the tests after it.
  void TearDown() override { override_gpu_names(std::nullopt); }
  LocalSepRig rig_{"local-sep-install"};
  fs::path build_ = rig_.data() / "runtime" / "separator-py" / std::string(pinned_runtime_tag);
};

TEST_F(LocalSepInstall, RuntimeStatusInstallAndCudaUpgrade) {
  const auto status = [&] {
    auto read = runtime_status(rig_.context());
    return read.ok() ? encode(read.value()).dump() : error_of(read);
  };
  const auto runtime_manifest = fetch_runtime_manifest(rig_.host().origin()).value();
  const auto cpu_bytes = std::to_string(runtime_manifest.variants.at("cpu").bytes);
  const auto cuda_bytes = std::to_string(runtime_manifest.variants.at("cuda").bytes);

  override_gpu_names("Intel(R) UHD Graphics 770");
  EXPECT_EQ(status(),
            R"({"installedVariant":null,"neededVariant":"cpu","neededBytes":)" + cpu_bytes + "}");
  ASSERT_TRUE(ensure_runtime(rig_.context()).ok());
  const auto sidecar = build_ / "cpu" / "velmiran-separator-py";
  struct stat info {};
  ASSERT_EQ(::stat(sidecar.c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR) << "the archive's run bit is kept";
  EXPECT_FALSE(fs::exists(build_ / "runtime.download.tmp.zip"));
  EXPECT_EQ(status(), R"({"installedVariant":"cpu","neededVariant":"cpu","neededBytes":0})");
  const auto verify = rig_.events("local-separation://verify-progress");
  ASSERT_FALSE(verify.empty());
  EXPECT_EQ(verify.back().payload["percent"], 100);
  // The closing event carries percent 100 with both sizes at 0, so a reader must go by the
  // percentage and not divide the sizes.
  EXPECT_EQ(rig_.events("local-separation://runtime-download-progress").back().payload.dump(),
            R"({"file":"cpu","bytes":0,"total":0,"percent":100})");

  // An NVIDIA machine with the cpu build: status asks for cuda; ensure keeps what is there.
  override_gpu_names("NVIDIA GeForce RTX 3060");
  EXPECT_EQ(status(), R"({"installedVariant":"cpu","neededVariant":"cuda","neededBytes":)" +
                          cuda_bytes + "}");
  // Counted after the status call, which may itself ask the host for sizes. From here
  // ensure_runtime must send nothing, since the installed cpu build satisfies it even on a machine
  // that status would move to cuda.
  const auto requests_before = rig_.host().requests().size();
  ASSERT_TRUE(ensure_runtime(rig_.context()).ok());
  EXPECT_EQ(rig_.host().requests().size(), requests_before);
  const auto upgraded = upgrade_runtime_cuda(rig_.context());
  ASSERT_TRUE(upgraded.ok()) << error_of(upgraded);
  // The cuda program sits one folder deeper than the cpu one, and the cpu build must be gone once
  // the upgrade is in place.
  EXPECT_TRUE(
      fs::is_regular_file(build_ / "cuda" / "velmiran-separator-py" / "velmiran-separator-py"));
  EXPECT_FALSE(fs::exists(build_ / "cpu"));
  EXPECT_EQ(status(), R"({"installedVariant":"cuda","neededVariant":"cuda","neededBytes":0})");
}

TEST_F(LocalSepInstall, RuntimeManifestRefusals) {
  override_gpu_names(std::nullopt);
  // A single trailing space is enough for a refusal: the tags are compared exactly, hence the two
  // spaces before != in the message.
  rig_.host().control({{"runtimeVersion", std::string(pinned_runtime_tag) + " "}});
  EXPECT_EQ(error_of(ensure_runtime(rig_.context())),
            "runtime version torch2.9-msst-c0197a0b-mps1  != expected torch2.9-msst-c0197a0b-mps1");
  // The status does not look at the version, and a host that cannot be reached gives 0.
  EXPECT_EQ(runtime_status(rig_.context()).value().needed_bytes > 0, true);
  // The manifest is the only check of the program then run: never read in clear text.
  auto plain = rig_.context().origin;
  plain.replace(0, 5, "http");
  rig_.context().origin = plain;
  EXPECT_EQ(error_of(ensure_runtime(rig_.context())),
            "runtime manifest GET: the download host must be reached over https: " + plain +
                "/separation/separator-runtime.json");
  EXPECT_EQ(error_of(ensure_model(rig_.context(), "m1")),
            "manifest GET: the download host must be reached over https: " + plain +
                "/separation/separation-models.json");
  rig_.context().origin = "https://127.0.0.1:9";
  // This 0 means that the size could not be learnt, while the same 0 beside an installed variant
  // that is the needed one means that nothing is left to fetch.
  EXPECT_EQ(runtime_status(rig_.context()).value().needed_bytes, 0u);
  EXPECT_EQ(error_of(ensure_runtime(rig_.context())).rfind("runtime manifest GET: ", 0), 0u);
}

TEST_F(LocalSepInstall, ModelInstallChecksDigestsAndIsSerialisedPerModel) {
  const auto folder = rig_.data() / "runtime" / "models" / "separation" / "m1";
  rig_.host().control({{"badDigest", {"m1.yaml"}}});
  const auto refused = error_of(ensure_model(rig_.context(), "m1"));
  EXPECT_TRUE(refused.starts_with(
      "Le fichier téléchargé n'est pas celui attendu (empreinte SHA-256 différente) : "))
      << refused;
  EXPECT_FALSE(fs::exists(folder / "m1.yaml.download.tmp"));
  EXPECT_FALSE(fs::exists(folder / "m1.yaml"));
  EXPECT_FALSE(fs::exists(folder / ".version"));
  // The yaml comes before the checkpoint, so its bad digest ends the install before the checkpoint
  // is asked for. With no .version written, a later call installs the model again.
  EXPECT_EQ(rig_.file_requests("/files/m1.ckpt"), 0u);

  rig_.host().control({{"reset", true}});
  EXPECT_EQ(error_of(ensure_model(rig_.context(), "m9")), "model not in manifest: m9");
  // Refused for its form: the id names a folder, and "../m1" would lead out of the models' folder.
  // m9 is well formed and fails only at the manifest.
  EXPECT_EQ(error_of(ensure_model(rig_.context(), "../m1")), "invalid id: ../m1");
  // Two calls at once for one model: one downloads, the other finds it current.
  rig_.host().control({{"throttle", 256 * 1024}});
  auto first = std::async(std::launch::async, [&] { return ensure_model(rig_.context(), "m1"); });
  auto second = std::async(std::launch::async, [&] { return ensure_model(rig_.context(), "m1"); });
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.get().ok());
  EXPECT_EQ(rig_.file_requests("/files/m1.ckpt"), 1u);
  EXPECT_EQ(read_file(folder / "m1.ckpt"), hosted(rig_, "m1.ckpt"));
  EXPECT_EQ(read_file(folder / ".version"), "1.0");
  EXPECT_EQ(rig_.events("local-separation://model-download-progress").back().payload["file"],
            "m1.ckpt");
}

class LocalSepAcquisition : public LocalSepInstall {
 protected:
  // The flags are shared, so the acquisition on its own thread and the test hold the same ones; a
  // test raises them through the pointer.
  velmiran::SharedFlag cancel_ = velmiran::lowered_flag();
  velmiran::SharedFlag pause_ = velmiran::lowered_flag();

  auto acquire(std::vector<std::string> ids) {
    // ids is captured by copy because the parameter is gone once acquire returns. A future from
    // std::async waits in its destructor, so the thread ends before the fixture it uses.
    return std::async(std::launch::async,
                      [this, ids] { return ensure_assets(rig_.context(), cancel_, pause_, ids); });
  }

  std::vector<std::string> phases(const std::string& id) const {
    std::vector<std::string> seen;
    for (const auto& event : rig_.events("local-separation://acquire-progress")) {
      // Drops repeats that follow each other: downloading, downloading, verifying gives two
      // entries. A phase that came back later would be listed again, so a step backwards shows.
      // The empty check must come first, as back needs an element.
      if (event.payload["id"] == id && (seen.empty() || seen.back() != event.payload["phase"])) {
        seen.push_back(event.payload["phase"]);
      }
    }
    return seen;
  }
};

TEST_F(LocalSepAcquisition, InstallsWhatIsMissingOnceAndAnnouncesTheRest) {
  override_gpu_names(std::nullopt);
  auto result = acquire({"m1", "m2", "m1"}).get();
  ASSERT_TRUE(result.ok()) << error_of(result);
  // The runtime is fetched without being named in the list, and it goes through installing, which
  // m1 does not, since its archive has to be unpacked.
  EXPECT_EQ(phases("runtime"), (std::vector<std::string>{"pending", "downloading", "verifying",
                                                         "installing", "done"}));
  EXPECT_EQ(phases("m1"),
            (std::vector<std::string>{"pending", "downloading", "verifying", "done"}));
  EXPECT_EQ(rig_.file_requests("/files/m1.ckpt"), 1u) << "a repeated id is one asset";
  EXPECT_TRUE(fs::exists(build_ / "cpu" / "velmiran-separator-py"));
  EXPECT_FALSE(fs::exists(build_ / "runtime.dl.tmp.zip"));
  const auto done = rig_.events("local-separation://acquire-progress").back().payload;
  EXPECT_EQ(done["phase"], "done");
  EXPECT_EQ(done["percent"], 100);
  EXPECT_EQ(done["bytes"], done["bytesTotal"]);

  rig_.clear_events();
  const auto requests = rig_.host().requests().size();
  ASSERT_TRUE(acquire({"m1", "m2"}).get().ok());
  const auto announced = rig_.events("local-separation://acquire-progress");
  // One event each for the runtime, m1 and m2. The host receives no request, so what is on disk
  // must be enough to tell that they are current.
  ASSERT_EQ(announced.size(), 3u);
  for (const auto& event : announced) EXPECT_EQ(event.payload["phase"], "done");
  EXPECT_EQ(rig_.host().requests().size(), requests);
  EXPECT_EQ(error_of(acquire({"m1", "nope"}).get()), "model not in manifest: nope");
}

TEST_F(LocalSepAcquisition, ARuntimeArchiveThatFailsItsCheckIsNotKept) {
  override_gpu_names(std::nullopt);
  rig_.host().control({{"badDigest", {"runtime-cpu.zip"}}});
  const auto refused = error_of(acquire({}).get());
  EXPECT_TRUE(refused.starts_with(
      "Le fichier téléchargé n'est pas celui attendu (empreinte SHA-256 différente) : "))
      << refused;
  // Neither the archive nor its partial file may stay: a later attempt could otherwise go on from
  // bytes that failed the digest.
  EXPECT_FALSE(fs::exists(build_ / "runtime.dl.tmp.zip"));
  EXPECT_FALSE(fs::exists(build_ / "runtime.dl.tmp.part"));
  EXPECT_FALSE(fs::exists(build_ / "cpu"));
}

// Three assets at a time; the others wait their turn and start as earlier ones finish.
TEST_F(LocalSepAcquisition, AtMostThreeAssetsAtOnceTheRestAsEarlierOnesEnd) {
  override_gpu_names(std::nullopt);
  rig_.host().control({{"throttle", 256 * 1024}});
  ASSERT_TRUE(acquire({"m1", "m2", "m3", "m4"}).get().ok());
  std::set<std::string> active;
  std::size_t done = 0;
  // Holds, for each asset, how many had finished when it first left pending. With three at once,
  // the first three record 0, and m3 and m4 at least 1.
  std::map<std::string, std::size_t> done_before_start;
  for (const auto& event : rig_.events("local-separation://acquire-progress")) {
    const std::string id = event.payload["id"];
    const std::string phase = event.payload["phase"];
    if (phase == "pending") continue;
    if (phase == "done") {
      ++done;
      // Removed before the limit is checked below, so an asset that takes the freed place does not
      // count as a fourth.
      active.erase(id);
    } else if (active.insert(id).second) {
      done_before_start.emplace(id, done);
    }
    EXPECT_LE(active.size(), 3u) << "at " << id << " " << phase;
  }
  EXPECT_EQ(done, 5u);
  // The counts are unsigned, so the sum is 0 only if each one is. For an id never seen the
  // brackets give 0, which would fail the two checks below.
  EXPECT_EQ(done_before_start["runtime"] + done_before_start["m1"] + done_before_start["m2"], 0u);
  EXPECT_GE(done_before_start["m3"], 1u);
  EXPECT_GE(done_before_start["m4"], 1u);
}

TEST_F(LocalSepAcquisition, PauseThenResumeGoesOnAndCancelEndsEveryAsset) {
  override_gpu_names(std::nullopt);
  rig_.host().control({{"stallAfter", 20}});
  auto running = acquire({"m1"});
  ASSERT_TRUE(rig_.wait_for("local-separation://acquire-progress", [](const auto& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const auto& e) { return e.payload["phase"] == "downloading"; }) >= 2;
  }));
  // Time for the bytes sent before the stall to reach the partial files.
  std::this_thread::sleep_for(300ms);
  *pause_ = true;
  std::this_thread::sleep_for(500ms);
  const auto events_paused = rig_.events("local-separation://acquire-progress").size();
  // The host could now deliver everything, so an unchanged count shows that the pause holds the
  // transfers and not the stall.
  rig_.host().control({{"reset", true}});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(rig_.events("local-separation://acquire-progress").size(), events_paused)
      << "nothing moves while paused";
  *pause_ = false;
  ASSERT_TRUE(running.get().ok());
  // The assets download side by side: whichever had its 20 bytes when paused goes on from there.
  bool resumed_by_range = false;
  std::string seen;
  for (const auto& request : rig_.host().requests()) {
    seen += request.dump() + "\n";
    resumed_by_range |= request["range"] == "bytes=20-";
  }
  EXPECT_TRUE(resumed_by_range) << seen;

  // A cancel during a stalled transfer: every missing asset ends "canceled", partial files gone.
  rig_.host().control({{"stallAfter", 10}});
  const auto m2 = rig_.data() / "runtime" / "models" / "separation" / "m2";
  auto canceled = acquire({"m2"});
  ASSERT_TRUE(rig_.wait_for("local-separation://acquire-progress", [](const auto& events) {
    // The runtime is already installed, so m2 is the asset left to transfer. Waiting until it is
    // downloading makes the cancel meet a stalled transfer and not one that has yet to begin.
    return !events.empty() && events.back().payload["id"] == "m2" &&
           events.back().payload["phase"] == "downloading";
  }));
  std::this_thread::sleep_for(300ms);
  *cancel_ = true;
  ASSERT_EQ(canceled.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(error_of(canceled.get()), "canceled");
  EXPECT_EQ(phases("m2").back(), "error");
  EXPECT_EQ(rig_.events("local-separation://acquire-progress").back().payload["error"], "canceled");
  EXPECT_FALSE(fs::exists(m2 / "m2.yaml.dl.part"));
  // Without .version the model is not taken for installed, so a later acquisition can fetch it
  // again.
  EXPECT_FALSE(fs::exists(m2 / ".version"));
  rig_.host().control({{"release", true}});
}

}  // namespace
