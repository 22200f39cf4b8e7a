/*
 * Turns JSON into the project plans, envelope updates and transport commands of the players. Plain
 * records pair each JSON key with the member it fills, and points and ranges are read as pairs of
 * numbers. A command takes two steps: its tag is first resolved to an index in `command_tags`,
 * then the switch on that index picks the struct and the fields to read.
 */
#include "audio_bridge/playback_decode.hpp"

#include "commands/record_fields.hpp"
#include "commands/strict_record.hpp"

namespace shell {
namespace {

using velmiran::field;
using velmiran::SessionCommand;

// The tags of the transport commands, in the order of `SessionCommand::kind`'s alternatives.
const velmiran::Names command_tags = {"play",        "pause",     "seek", "rate", "videoReady",
                                      "videoAnchor", "syncTempo", "loop", "gain", "stopAt"};

// The fields of the variant `name` of a tagged command; keys it does not declare are refused.
template <class Variant, class... T>
SessionCommand with_fields(const velmiran::Tagged& command, std::string_view name,
                           velmiran::Field<Variant, T>... fields) {
  // The struct type follows from the member pointers passed in, so the result lands in the
  // matching alternative of `kind` without being named here.
  return {velmiran::read_variant(command, name, velmiran::UnknownKeys::refuse, fields...)};
}

SessionCommand read_command(const velmiran::Tagged& command) {
  using C = SessionCommand;
  // The case numbers are indexes into `command_tags`: "seek" is entry 2 and so reaches case 2.
  // Moving a tag in that list without moving its case would decode one command as another.
  switch (command.variant) {
    case 0:
      return {C::Play{}};
    case 1:
      return {C::Pause{}};
    case 2:
      return with_fields(command, "SessionCommand::Seek", field("seconds", &C::Seek::seconds));
    case 3:
      return with_fields(command, "SessionCommand::Rate", field("speed", &C::Rate::speed));
    case 4:
      return with_fields(command, "SessionCommand::VideoReady",
                         field("generation", &C::VideoReady::generation),
                         field("ready", &C::VideoReady::ready));
    case 5:
      return with_fields(
          command, "SessionCommand::VideoAnchor", field("generation", &C::VideoAnchor::generation),
          field("seconds", &C::VideoAnchor::seconds), field("age", &C::VideoAnchor::age));
    case 6:
      return with_fields(command, "SessionCommand::SyncTempo",
                         field("generation", &C::SyncTempo::generation),
                         field("factor", &C::SyncTempo::factor));
    case 7:
      return with_fields(command, "SessionCommand::Loop", field("range", &C::Loop::range));
    case 8:
      return with_fields(command, "SessionCommand::Gain", field("gain", &C::Gain::gain));
    // Index 9, "stopAt", lands here. A tag added to the end of the list needs its own case, or it
    // would be read as a stop point.
    default:
      return with_fields(command, "SessionCommand::StopAt", field("seconds", &C::StopAt::seconds));
  }
}

}  // namespace

velmiran::EnvelopePoint Decoder<velmiran::EnvelopePoint>::decode(const Json& value) {
  // The order in the array decides the meaning: [0.5, 0.8] is a gain of 0.8 at 0.5 seconds.
  const auto [time, gain] = velmiran::read_tuple<double, 2>(value, "an array of length 2");
  return {time, gain};
}

// The order of the fields counts too, because a source may be given as an array: `id` is position
// 0 and `envelope` position 9. A field inserted in the middle shifts the positions after it.
velmiran::ProjectSource Decoder<velmiran::ProjectSource>::decode(const Json& value) {
  using velmiran::ProjectSource;
  return velmiran::read_struct(
      value, "ProjectSource", field("id", &ProjectSource::id),
      field("mediaKey", &ProjectSource::media_key),
      field("audioIndex", &ProjectSource::audio_index),
      field("startFrame", &ProjectSource::start_frame),
      field("sourceStartFrame", &ProjectSource::source_start_frame),
      field("frameCount", &ProjectSource::frame_count), field("gain", &ProjectSource::gain),
      field("pan", &ProjectSource::pan), field("preservePitch", &ProjectSource::preserve_pitch),
      field("envelope", &ProjectSource::envelope));
}

// As an array, a plan starts with `generation` at position 0 and ends with `sources` at position
// 7.
velmiran::ProjectPlan Decoder<velmiran::ProjectPlan>::decode(const Json& value) {
  using velmiran::ProjectPlan;
  return velmiran::read_struct(
      value, "ProjectPlan", field("generation", &ProjectPlan::generation),
      field("projectId", &ProjectPlan::project_id), field("sampleRate", &ProjectPlan::sample_rate),
      field("speed", &ProjectPlan::speed), field("durationFrames", &ProjectPlan::duration_frames),
      field("masterGain", &ProjectPlan::master_gain), field("muted", &ProjectPlan::muted),
      field("sources", &ProjectPlan::sources));
}

velmiran::ProjectEnvelope Decoder<velmiran::ProjectEnvelope>::decode(const Json& value) {
  using velmiran::ProjectEnvelope;
  return velmiran::read_struct(value, "ProjectEnvelope",
                               field("projectId", &ProjectEnvelope::project_id),
                               field("sourceId", &ProjectEnvelope::source_id),
                               field("envelope", &ProjectEnvelope::envelope));
}

// [1.5, 4] becomes a range with start 1.5 and end 4.
SessionCommand::Range Decoder<SessionCommand::Range>::decode(const Json& value) {
  const auto [start, end] = velmiran::read_tuple<double, 2>(value, "a tuple of size 2");
  return {start, end};
}

SessionCommand Decoder<SessionCommand>::decode(const Json& value) {
  return read_command(velmiran::read_tag(value, "SessionCommand", command_tags));
}

}  // namespace shell
