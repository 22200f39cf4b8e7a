// The updater's download and signature check of a 100 MB package from the TLS stand-in, against
// `curl` writing the same bytes to a file followed by `minisign -V` on it, in alternating rounds.
// Goal: the updater's speed at least 0.8 times the tools' (their median time over ours).
// Usage: update_download_bench [megabytes] [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "support/update_host.hpp"
#include "updater/updater.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::file_text;
using testing_support::write_file;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's round order alone. It needs at least one value;
// with an even count it picks the upper middle one, so four values give the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The fixed seed gives the same package on every run. Whole 8-byte words are filled and a shorter
// tail stays zero: a size of 20 gets 16 random bytes and 4 zeros. The sizes used here are whole
// megabytes, so they leave no tail.
std::string random_bytes(std::size_t size) {
  std::mt19937_64 generator(42);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto word = generator();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  testing_support::UpdateHost host;
  testing_support::SigningKey key;
  testing_support::TempDir work;
  const auto package = host.dir() / "velmiran.tar.gz";
  write_file(package, random_bytes(megabytes * 1024 * 1024));
  // The package must already be on disk, since the signature is made from that file.
  const auto signature = key.sign(package, "timestamp:1\tfile:velmiran.tar.gz\tversion:1.14.0");
  host.serve("/velmiran.tar.gz", {{"file", "velmiran.tar.gz"}, {"chunk", 1 << 20}});
  // The key and the signature come as base64 text, which the updater takes as it is; minisign
  // reads the decoded files.
  write_file(work.path() / "key.pub", velmiran::base64_decode(key.public_key()).value());
  write_file(work.path() / "package.minisig", velmiran::base64_decode(signature).value());

  velmiran::UpdaterBuilder builder;
  builder.pubkey = key.public_key();
  builder.http.ca_file = host.ca_file();
  builder.endpoints = {host.origin() + "/latest.json"};
  const auto updater = velmiran::build_updater(builder).value();
  // Filled in by hand, so the timed part starts at the download, with no update check before it.
  const velmiran::FoundRelease release{"1.14.0",
                                       "1.13.1",
                                       std::nullopt,
                                       std::nullopt,
                                       {host.origin() + "/velmiran.tar.gz", signature},
                                       {}};

  const auto downloaded = work.path() / "downloaded";
  // With --fail an HTTP error ends curl with a failure status instead of saving the error page as
  // the package.
  const std::vector<std::string> fetch{"/usr/bin/curl",
                                       "-sS",
                                       "--fail",
                                       "--cacert",
                                       host.ca_file().string(),
                                       "-o",
                                       downloaded.string(),
                                       host.origin() + "/velmiran.tar.gz"};
  // The signature is not stored beside the download under minisign's default name, so -x has to
  // point to it.
  const std::vector<std::string> verify{"/usr/bin/minisign",
                                        "-V",
                                        "-q",
                                        "-p",
                                        (work.path() / "key.pub").string(),
                                        "-m",
                                        downloaded.string(),
                                        "-x",
                                        (work.path() / "package.minisig").string()};
  std::vector<double> ours;
  std::vector<double> tools;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    std::size_t chunks = 0;
    const auto got = velmiran::download_release(
        updater, release, {[&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, [] {}});
    // The time is taken before the result is checked, so the check and any error output are not
    // counted.
    ours.push_back(seconds_since(start));
    if (!got.ok() || got.value().size() != megabytes * 1024 * 1024) {
      std::fprintf(stderr, "the updater's download failed: %s\n", got.error().value.dump().c_str());
      return 1;
    }
    // The clock restarts here, and one measurement spans both tools, because the updater's single
    // call also covers download and verification.
    start = Clock::now();
    testing_support::run_tool(fetch);
    testing_support::run_tool(verify);
    tools.push_back(seconds_since(start));
    // Deleted after the time is taken, so the removal costs the tools nothing and curl writes a
    // new file each round.
    std::filesystem::remove(downloaded);
    std::printf("round %d: updater %.3f s (%zu chunks), curl + minisign -V %.3f s\n", round + 1,
                ours.back(), chunks, tools.back());
  }
  // Tools over updater, so higher is better for the updater: 2.0 s against 2.5 s gives 0.80, which
  // just meets the goal.
  const double ratio = median(tools) / median(ours);
  std::printf(
      "update download + verify of %zu MB: updater %.3f s, curl + minisign -V %.3f s, "
      "speed ratio %.2fx (goal: at least 0.8x) %s\n",
      megabytes, median(ours), median(tools), ratio, ratio >= 0.8 ? "PASS" : "FAIL");
  return ratio >= 0.8 ? 0 : 1;
}
