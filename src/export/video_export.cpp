#include "export/video_export.hpp"

namespace velmiran {

Result<std::span<const std::uint8_t>> binary_body(const shell::Body& body, const char* refusal) {
  const auto* bytes = std::get_if<shell::Bytes>(&body);
  if (!bytes) return CommandError(refusal);
  return std::span<const std::uint8_t>(*bytes);
}

}  // namespace velmiran
