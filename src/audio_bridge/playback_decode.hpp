#pragma once

#include "audio_bridge/playback.hpp"
#include "shell/decode.hpp"

// Plans, sources, envelope updates and the declared fields of transport commands refuse keys
// they do not know; each may also be given as an array by position (see strict_record.hpp).
// `Play` and `Pause` ignore whatever follows their tag.

namespace shell {

// [time, gain]
template <>
struct Decoder<velmiran::EnvelopePoint> {
  static velmiran::EnvelopePoint decode(const Json& value);
};

template <>
struct Decoder<velmiran::ProjectSource> {
  static velmiran::ProjectSource decode(const Json& value);
};

template <>
struct Decoder<velmiran::ProjectPlan> {
  static velmiran::ProjectPlan decode(const Json& value);
};

template <>
struct Decoder<velmiran::ProjectEnvelope> {
  static velmiran::ProjectEnvelope decode(const Json& value);
};

// [start, end]
template <>
struct Decoder<velmiran::SessionCommand::Range> {
  static velmiran::SessionCommand::Range decode(const Json& value);
};

template <>
struct Decoder<velmiran::SessionCommand> {
  static velmiran::SessionCommand decode(const Json& value);
};

}  // namespace shell
