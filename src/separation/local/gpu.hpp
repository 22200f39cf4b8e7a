#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace velmiran::local_sep {

struct GpuInfo {
  bool has_nvidia = false;
  bool has_other_gpu = false;
};

shell::Json encode(const GpuInfo& info);

// Adapter names, one per line (trimmed, blank lines dropped, lower-cased before the tests):
// "nvidia" anywhere sets has_nvidia; a name without it that holds "amd", "radeon", or "intel"
// with one of "arc", "iris", "uhd", "graphics" sets has_other_gpu.
GpuInfo classify_gpu_names(std::string_view names);

// The display adapters of this machine as names, from the PCI devices of class 0x03 in sysfs:
// "NVIDIA …", "AMD Radeon …", "Intel Graphics …" by vendor.
std::string gpu_adapter_names();

// The machine's classification; never fails (nothing readable gives both false).
GpuInfo detect_gpus();

// Test hook: adapter names used in place of the machine's until reset with nothing.
void override_gpu_names(std::optional<std::string> names);

}  // namespace velmiran::local_sep
