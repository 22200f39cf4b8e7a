/*
 * Decodes the audio output choice from JSON into the engine's records. The OutputSelection decoder
 * reads the host and buffer through the two decoders above it and the channels through
 * channel_pair. Input of the wrong shape is reported by exceptions.
 */
#include "native_audio_decode.hpp"

#include "record_checks.hpp"

namespace shell {
namespace {

// The index in this list is cast straight to AudioHost, so the order must match the enum's values.
const velmiran::Names audio_hosts = {"wasapi", "asio", "coreAudio", "alsa"};

velmiran::AudioHost audio_host(std::string_view text) {
  return static_cast<velmiran::AudioHost>(velmiran::variant_index(text, audio_hosts));
}

std::array<std::uint16_t, 2> channel_pair(const Json& value) {
  const auto& pair = velmiran::fixed_array(value, 2, "an array of length 2");
  return {decode<std::uint16_t>(pair[0]), decode<std::uint16_t>(pair[1])};
}

}  // namespace

velmiran::AudioHost Decoder<velmiran::AudioHost>::decode(const Json& value) {
  if (value.is_string()) return audio_host(value.get<std::string>());
  if (!value.is_object()) wrong_type(value, "string or map");
  // A host may be written as "asio" or as {"asio": null}; a map with no key or several is refused.
  if (value.size() != 1) throw DecodeError("invalid value: map, expected map with a single key");
  const auto entry = value.begin();
  const auto host = audio_host(entry.key());
  if (!entry.value().is_null()) wrong_type(entry.value(), "unit");
  return host;
}

velmiran::BufferRequest Decoder<velmiran::BufferRequest>::decode(const Json& value) {
  if (!value.is_object()) wrong_type(value, "internally tagged enum BufferRequest");
  const auto kind = value.find("kind");
  if (kind == value.end()) throw DecodeError("missing field `kind`");
  if (!kind->is_string()) wrong_type(*kind, "variant identifier");
  // Index 0 is "default", which gives an empty request and ignores other keys. "fixed" needs
  // "frames".
  if (velmiran::variant_index(kind->get<std::string>(), {"default", "fixed"}) == 0) return {};
  return {RecordReader(value, "BufferRequest").required<std::uint32_t>("frames")};
}

velmiran::OutputSelection Decoder<velmiran::OutputSelection>::decode(const Json& value) {
  const RecordReader record(value, "OutputSelection");
  velmiran::refuse_unknown_fields(value, {"host", "deviceKey", "channels", "sampleRate", "buffer"});
  return {record.required<velmiran::AudioHost>("host"), record.optional<std::string>("deviceKey"),
          channel_pair(record.required<Json>("channels")),
          record.optional<std::uint32_t>("sampleRate"),
          record.required<velmiran::BufferRequest>("buffer")};
}

}  // namespace shell
