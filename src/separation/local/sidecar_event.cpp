/*
 * Converts sidecar progress both ways: a text line is parsed and checked into a SidecarEvent, and
 * encode writes one back under the same key names. Anything that is not a complete event becomes
 * nullopt rather than an exception.
 */
#include "separation/local/sidecar_event.hpp"

#include "shell/decode.hpp"

namespace velmiran::local_sep {

std::optional<SidecarEvent> read_sidecar_event(std::string_view line) {
  const auto json = shell::parse_json(line);
  // A bare number or an array can be valid JSON, yet has no keys to read.
  if (!json.is_object()) return std::nullopt;
  try {
    const shell::RecordReader reader(json, "SidecarEvent");
    // The values fill the struct by position, so their order must match its members.
    return SidecarEvent{reader.required<std::string>("phase"),
                        reader.required<std::uint32_t>("chunk"),
                        reader.required<std::uint32_t>("chunkCount"),
                        reader.required<std::uint32_t>("percent"),
                        reader.or_default<std::uint32_t>("stage", 0),
                        reader.or_default<std::uint32_t>("stageCount", 0),
                        reader.or_default<std::string>("stageLabel", "")};
  } catch (const shell::DecodeError&) {
    return std::nullopt;
  }
}

shell::Json encode(const SidecarEvent& event) {
  shell::Json json = shell::Json::object();
  json["phase"] = event.phase;
  json["chunk"] = event.chunk;
  json["chunkCount"] = event.chunk_count;
  json["percent"] = event.percent;
  json["stage"] = event.stage;
  json["stageCount"] = event.stage_count;
  json["stageLabel"] = event.stage_label;
  return json;
}

}  // namespace velmiran::local_sep
