/*
 * Turns JSON into an audio output selection, with separate decoders for the audio host and the
 * buffer request. Both of these first map a name to its index in a list, and the index alone
 * decides the result, so the order of each list matters as much as its spelling.
 */
#include "audio_bridge/output_decode.hpp"

#include "commands/strict_record.hpp"

namespace shell {
namespace {

using velmiran::field;

// The index found here is cast straight to `AudioHost`, so the order must follow the enum's
// values: "asio" is index 1 and becomes the host whose value is 1.
const velmiran::Names audio_hosts = {"wasapi", "asio", "coreAudio", "alsa"};

velmiran::AudioHost audio_host(std::string_view text) {
  return static_cast<velmiran::AudioHost>(velmiran::variant_index(text, audio_hosts));
}

// The one variant of `BufferRequest` that has a field.
struct FixedBuffer {
  std::uint32_t frames;
};

}  // namespace

velmiran::AudioHost Decoder<velmiran::AudioHost>::decode(const Json& value) {
  if (value.is_string()) return audio_host(value.get<std::string>());
  if (!value.is_object()) wrong_type(value, "string or map");
  // Refuses the empty map as well as one with several keys, so `begin()` below has an entry to
  // point at.
  if (value.size() != 1) throw DecodeError("invalid value: map, expected map with a single key");
  const auto entry = value.begin();
  const auto host = audio_host(entry.key());
  if (!entry.value().is_null()) wrong_type(entry.value(), "unit");
  return host;
}

velmiran::BufferRequest Decoder<velmiran::BufferRequest>::decode(const Json& value) {
  const auto tagged = velmiran::read_tag(value, "BufferRequest", {"default", "fixed"});
  // Index 0 is "default", which carries no fields; the other tag goes on to read `frames`.
  if (tagged.variant == 0) return {};
  return {velmiran::read_variant(tagged, "BufferRequest::Fixed", velmiran::UnknownKeys::skip,
                                 field("frames", &FixedBuffer::frames))
              .frames};
}

velmiran::OutputSelection Decoder<velmiran::OutputSelection>::decode(const Json& value) {
  using velmiran::OutputSelection;
  return velmiran::read_struct(value, "OutputSelection", field("host", &OutputSelection::host),
                               field("deviceKey", &OutputSelection::device_key),
                               field("channels", &OutputSelection::channels),
                               field("sampleRate", &OutputSelection::sample_rate),
                               field("buffer", &OutputSelection::buffer));
}

}  // namespace shell
