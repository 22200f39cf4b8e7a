/*
 * Decodes playback commands and project plans from JSON into the player's records. A transport
 * command is an object whose "kind" selects the variant: its position in command_tags becomes the
 * case number in with_fields, which reads the remaining keys. Project records are read field by
 * field, with nested sources and envelopes going through their own decoders. Unknown keys are
 * refused in project records and in the commands that carry fields.
 */
#include "native_audio_playback_decode.hpp"

#include "record_checks.hpp"
#include "record_fields.hpp"

namespace shell {
namespace {

using velmiran::SessionCommand;
using Envelope = std::vector<velmiran::EnvelopePoint>;

// The fields of a transport command: every key but "kind", each declared by the variant.
Json command_fields(const Json& command, velmiran::Names fields) {
  // Works on a copy, since the caller's value is const. "kind" is removed because it is not in the
  // variants' field lists and would be refused as unknown.
  auto rest = command;
  rest.erase("kind");
  velmiran::refuse_unknown_fields(rest, fields);
  return rest;
}

// The tags of the transport commands, in the order of `SessionCommand::kind`'s alternatives.
const velmiran::Names command_tags = {"play",        "pause",     "seek", "rate", "videoReady",
                                      "videoAnchor", "syncTempo", "loop", "gain", "stopAt"};

// `tag`: the index of the command's tag in `command_tags`.
SessionCommand with_fields(const Json& command, std::size_t tag) {
  // The case numbers are positions in command_tags, so inserting a tag in the middle shifts every
  // later case. Take {"kind": "seek", "seconds": 12.5}: the tag is at index 2, command_fields
  // leaves "seconds", and case 2 builds Seek with 12.5.
  switch (tag) {
    case 0:
      // Play and Pause carry no data, and their other keys are not checked: {"kind": "play", "x":
      // 1} still decodes.
      return {SessionCommand::Play{}};
    case 1:
      return {SessionCommand::Pause{}};
    case 2: {
      const auto fields = command_fields(command, {"seconds"});
      return {SessionCommand::Seek{RecordReader(fields, "Seek").required<double>("seconds")}};
    }
    case 3: {
      const auto fields = command_fields(command, {"speed"});
      return {SessionCommand::Rate{RecordReader(fields, "Rate").required<double>("speed")}};
    }
    case 4: {
      const auto fields = command_fields(command, {"generation", "ready"});
      const RecordReader record(fields, "VideoReady");
      return {SessionCommand::VideoReady{record.required<std::uint64_t>("generation"),
                                         record.required<bool>("ready")}};
    }
    case 5: {
      const auto fields = command_fields(command, {"generation", "seconds", "age"});
      const RecordReader record(fields, "VideoAnchor");
      return {SessionCommand::VideoAnchor{record.required<std::uint64_t>("generation"),
                                          record.required<double>("seconds"),
                                          record.required<double>("age")}};
    }
    case 6: {
      const auto fields = command_fields(command, {"generation", "factor"});
      const RecordReader record(fields, "SyncTempo");
      return {SessionCommand::SyncTempo{record.required<std::uint64_t>("generation"),
                                        record.required<double>("factor")}};
    }
    case 7: {
      const auto fields = command_fields(command, {"range"});
      // "range" is optional, so a loop command without it decodes to a Loop holding no range.
      return {SessionCommand::Loop{
          RecordReader(fields, "Loop").optional<SessionCommand::Range>("range")}};
    }
    case 8: {
      const auto fields = command_fields(command, {"gain"});
      return {SessionCommand::Gain{RecordReader(fields, "Gain").required<float>("gain")}};
    }
    // Takes index 9, "stopAt". A tag appended to command_tags without its own case would also land
    // here and be read as StopAt.
    default: {
      const auto fields = command_fields(command, {"seconds"});
      return {SessionCommand::StopAt{RecordReader(fields, "StopAt").optional<double>("seconds")}};
    }
  }
}

}  // namespace

// A point is a bare array of two numbers, not an object; [0.5, 1] fills the record's first field
// with 0.5 and its second with 1.
velmiran::EnvelopePoint Decoder<velmiran::EnvelopePoint>::decode(const Json& value) {
  const auto& point = velmiran::fixed_array(value, 2, "an array of length 2");
  return {shell::decode<double>(point[0]), shell::decode<double>(point[1])};
}

velmiran::ProjectSource Decoder<velmiran::ProjectSource>::decode(const Json& value) {
  const RecordReader record(value, "ProjectSource");
  // This list and the reads below must change together: a field that is read but not listed here
  // would be refused whenever it is sent.
  velmiran::refuse_unknown_fields(
      value, {"id", "mediaKey", "audioIndex", "startFrame", "sourceStartFrame", "frameCount",
              "gain", "pan", "preservePitch", "envelope"});
  // The record is filled by position, so the order must follow the struct's declaration. Swapping
  // neighbours of one type, such as "startFrame" and "sourceStartFrame", would still compile and
  // silently exchange their values.
  return {record.required<std::string>("id"),
          record.required<std::string>("mediaKey"),
          record.required<std::uint32_t>("audioIndex"),
          record.required<std::uint64_t>("startFrame"),
          record.required<std::uint64_t>("sourceStartFrame"),
          record.required<std::uint64_t>("frameCount"),
          record.required<float>("gain"),
          record.required<float>("pan"),
          record.required<bool>("preservePitch"),
          record.optional<Envelope>("envelope")};
}

velmiran::ProjectPlan Decoder<velmiran::ProjectPlan>::decode(const Json& value) {
  const RecordReader record(value, "ProjectPlan");
  velmiran::refuse_unknown_fields(value, {"generation", "projectId", "sampleRate", "speed",
                                          "durationFrames", "masterGain", "muted", "sources"});
  // Filled by position as well. Braces evaluate from left to right, so the fields are read in the
  // order written, and the sources are decoded last.
  return {record.required<std::uint64_t>("generation"),
          record.required<std::string>("projectId"),
          record.required<std::uint32_t>("sampleRate"),
          record.required<double>("speed"),
          record.required<std::uint64_t>("durationFrames"),
          record.required<float>("masterGain"),
          record.required<bool>("muted"),
          record.required<std::vector<velmiran::ProjectSource>>("sources")};
}

velmiran::ProjectEnvelope Decoder<velmiran::ProjectEnvelope>::decode(const Json& value) {
  const RecordReader record(value, "ProjectEnvelope");
  velmiran::refuse_unknown_fields(value, {"projectId", "sourceId", "envelope"});
  // Both ids are required, while the envelope may be absent, which leaves the record without one.
  return {record.required<std::string>("projectId"), record.required<std::string>("sourceId"),
          record.optional<Envelope>("envelope")};
}

// Written as an array of exactly two numbers, kept in the order sent: [2, 5.5] becomes the pair 2
// and 5.5.
SessionCommand::Range Decoder<SessionCommand::Range>::decode(const Json& value) {
  const auto& range = velmiran::fixed_array(value, 2, "a tuple of size 2");
  return {shell::decode<double>(range[0]), shell::decode<double>(range[1])};
}

SessionCommand Decoder<SessionCommand>::decode(const Json& value) {
  if (!value.is_object()) wrong_type(value, "internally tagged enum SessionCommand");
  // The tag is checked before any field is read, so an object with a missing or non-text "kind" is
  // reported as such, whatever else it holds.
  const auto kind = value.find("kind");
  if (kind == value.end()) throw DecodeError("missing field `kind`");
  if (!kind->is_string()) wrong_type(*kind, "variant identifier");
  return with_fields(value, velmiran::variant_index(kind->get<std::string>(), command_tags));
}

}  // namespace shell
