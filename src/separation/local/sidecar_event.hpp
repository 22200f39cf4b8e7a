#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace velmiran::local_sep {

// One progress line of the separation runtime and the payload of "local-separation://progress".
struct SidecarEvent {
  std::string phase;
  std::uint32_t chunk = 0;
  std::uint32_t chunk_count = 0;
  std::uint32_t percent = 0;
  std::uint32_t stage = 0;
  std::uint32_t stage_count = 0;
  std::string stage_label;
};

// One JSON object and nothing after it but white space; phase, chunk, chunkCount and percent
// required; the integers within 32 bits, no fraction, sign or null; a key given twice, or a
// wrong type, is no event; other keys are ignored.
std::optional<SidecarEvent> read_sidecar_event(std::string_view line);

// All seven keys, in order.
shell::Json encode(const SidecarEvent& event);

}  // namespace velmiran::local_sep
