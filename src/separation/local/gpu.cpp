/*
 * Decides whether the machine has an NVIDIA or another known GPU. gpu_adapter_names turns PCI
 * entries into text lines and classify_gpu_names searches those lines, so the names made here must
 * contain the words it looks for. An override replaces the scan but goes through the same
 * classification.
 */
#include "separation/local/gpu.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/file_replace.hpp"
#include "platform/unicode_space.hpp"

namespace velmiran::local_sep {
namespace {

std::mutex override_mutex;
std::optional<std::string> names_override;  // guarded by override_mutex

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

std::string trimmed_file(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  // An unreadable file gives an empty string, so a device without a readable class fails the
  // prefix test and is skipped.
  return text.ok() ? std::string(platform::trim_unicode_space(text.value())) : std::string();
}

std::string adapter_name(std::string_view vendor, std::string_view device) {
  // For example "NVIDIA [0x10de:0x1234]"; an unknown vendor's name matches none of the
  // classifier's words and sets neither flag.
  const std::string id = "[" + std::string(vendor) + ":" + std::string(device) + "]";
  if (vendor == "0x10de") return "NVIDIA " + id;
  if (vendor == "0x1002") return "AMD Radeon " + id;
  if (vendor == "0x8086") return "Intel Graphics " + id;
  return "Display controller " + id;
}

}  // namespace

shell::Json encode(const GpuInfo& info) {
  shell::Json json = shell::Json::object();
  json["hasNvidia"] = info.has_nvidia;
  json["hasOtherGpu"] = info.has_other_gpu;
  return json;
}

GpuInfo classify_gpu_names(std::string_view names) {
  GpuInfo info;
  while (!names.empty()) {
    const auto end = names.find('\n');
    const auto line = platform::trim_unicode_space(names.substr(0, end));
    // The last line may lack a newline; the view then becomes empty and ends the loop.
    names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    if (line.empty()) continue;
    const auto name = lower_ascii(line);
    if (contains(name, "nvidia")) {
      // Flags are set and not cleared, so a machine with adapters of both kinds reports both.
      info.has_nvidia = true;
    } else if (contains(name, "amd") || contains(name, "radeon") ||
               (contains(name, "intel") && (contains(name, "arc") || contains(name, "iris") ||
                                            contains(name, "uhd") || contains(name, "graphics")))) {
      info.has_other_gpu = true;
    }
  }
  return info;
}

std::string gpu_adapter_names() {
  std::string names;
  std::error_code error;
  // The error code overloads keep a missing sysfs folder from throwing; the list just ends early.
  for (std::filesystem::directory_iterator device("/sys/bus/pci/devices", error), end;
       !error && device != end; device.increment(error)) {
    if (!trimmed_file(device->path() / "class").starts_with("0x03")) continue;
    names += adapter_name(trimmed_file(device->path() / "vendor"),
                          trimmed_file(device->path() / "device")) +
             "\n";
  }
  return names;
}

GpuInfo detect_gpus() {
  {
    std::lock_guard lock(override_mutex);
    // Classified under the lock because the view points into the shared string.
    if (names_override) return classify_gpu_names(*names_override);
  }
  return classify_gpu_names(gpu_adapter_names());
}

void override_gpu_names(std::optional<std::string> names) {
  std::lock_guard lock(override_mutex);
  names_override = std::move(names);
}

}  // namespace velmiran::local_sep
