// The resumable download of local separation: a 1 GiB asset from the loopback download host
// stand-in against `curl` writing the same bytes to a file, in alternating rounds (goal: at
// least 0.8 times curl's speed, their median time over ours); then a transfer cut half-way and
// resumed, which must fetch no more than the bytes not received yet.
// Usage: local_sep_download_bench [megabytes] [rounds]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "separation/local/download.hpp"
#include "support/separation_host.hpp"
#include "support/temp_dir.hpp"
#include "support/update_host.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::uint64_t size = std::uint64_t{megabytes} << 20;
  testing_support::SeparationHost host({"--big-file-mb", std::to_string(megabytes)});
  testing_support::TempDir work;
  const auto url = host.origin() + "/files/big.bin";
  const auto ours_file = work.path() / "big.bin.dl.tmp";
  const auto curl_file = work.path() / "curl.bin";
  const std::atomic<bool> lowered(false);
  const velmiran::local_sep::DownloadLimits limits;

  std::vector<double> ours;
  std::vector<double> tools;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const auto got = velmiran::local_sep::download(
        url, ours_file, [](auto, auto) {}, lowered, lowered, limits);
    ours.push_back(seconds_since(start));
    if (!got.ok() || std::filesystem::file_size(ours_file) != size) {
      std::fprintf(stderr, "the download failed: %s\n", got.error().value.dump().c_str());
      return 1;
    }
    std::filesystem::remove(ours_file);
    start = Clock::now();
    testing_support::run_tool({"/usr/bin/curl", "-sS", "--fail", "-o", curl_file.string(), url});
    tools.push_back(seconds_since(start));
    std::filesystem::remove(curl_file);
    std::printf("round %d: ours %.3f s, curl %.3f s\n", round + 1, ours.back(), tools.back());
  }
  const double ratio = median(tools) / median(ours);
  std::printf(
      "download of %zu MiB: ours %.3f s (%.0f MB/s), curl %.3f s, speed ratio %.2fx "
      "(goal: at least 0.8x) %s\n",
      megabytes, median(ours), size / median(ours) / 1e6, median(tools), ratio,
      ratio >= 0.8 ? "PASS" : "FAIL");

  // A cut half-way, then the resume: what the second request carries.
  host.control({{"cutAfter", size / 2}});
  std::uint64_t kept = 0;
  const auto cut = velmiran::local_sep::download(
      url, ours_file, [&](auto done, auto) { kept = done; }, lowered, lowered, limits);
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  const auto start = Clock::now();
  const auto resumed = velmiran::local_sep::download(
      url, ours_file,
      [&](auto done, auto) {
        if (first == 0) first = done;
        last = done;
      },
      lowered, lowered, limits);
  const double resume_seconds = seconds_since(start);
  const auto fetched = last - first;
  const bool resume_ok = !cut.ok() && resumed.ok() && first == kept &&
                         std::filesystem::file_size(ours_file) == size && fetched == size - kept;
  std::printf(
      "resume after a cut at %llu bytes: %llu bytes fetched for %llu not yet received "
      "(%.2fx), %.3f s %s\n",
      static_cast<unsigned long long>(kept), static_cast<unsigned long long>(fetched),
      static_cast<unsigned long long>(size - kept), double(fetched) / double(size - kept),
      resume_seconds, resume_ok ? "PASS" : "FAIL");
  return ratio >= 0.8 && resume_ok ? 0 : 1;
}
