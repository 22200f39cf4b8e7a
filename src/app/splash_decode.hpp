/*
 * Builds the splash records from JSON through specialisations of the shell's `Decoder`. The
 * payload's decoder asks the record reader for a list of projects and for a user, the types the
 * two specialisations above it cover. The keys are the page's camelCase names, the members are in
 * snake_case.
 */
#pragma once

#include "app/splash.hpp"
#include "shell/decode.hpp"

namespace shell {

template <>
struct Decoder<velmiran::SplashUserPayload> {
  static velmiran::SplashUserPayload decode(const shell::Json& value) {
    const RecordReader record(value, "SplashUserPayload");
    // The braces fill the members by position, so the reads must keep the order in which
    // `SplashUserPayload` declares them: swapping name and email would still compile.
    return {record.required<std::string>("id"), record.required<std::string>("name"),
            record.required<std::string>("email"), record.optional<std::string>("image")};
  }
};

template <>
struct Decoder<velmiran::SplashProjectPayload> {
  static velmiran::SplashProjectPayload decode(const shell::Json& value) {
    const RecordReader record(value, "SplashProjectPayload");
    // Filled by position too: a member added to `SplashProjectPayload` needs its read at the same
    // rank. Neighbours such as status, kind and workspace share a type, so the compiler would not
    // notice an exchange.
    return {
        record.required<std::string>("id"),           record.required<std::string>("name"),
        record.required<std::string>("path"),         record.optional<std::string>("appDataPath"),
        record.required<std::string>("lastOpened"),   record.optional<std::string>("duration"),
        record.optional<std::int64_t>("tracksCount"), record.optional<std::string>("videoPath"),
        record.required<std::string>("createdAt"),    record.required<std::string>("updatedAt"),
        record.optional<std::string>("status"),       record.optional<std::string>("kind"),
        record.optional<std::string>("workspace"),    record.optional<bool>("isCloud"),
        record.optional<std::string>("ownerId"),      record.optional<std::int64_t>("cloudVersion"),
        record.optional<std::string>("lastSyncedAt"), record.optional<std::string>("syncRole"),
        record.optional<std::string>("mirrorAccount")};
  }
};

template <>
struct Decoder<velmiran::SplashPayload> {
  static velmiran::SplashPayload decode(const shell::Json& value) {
    const RecordReader record(value, "SplashPayload");
    return {record.required<std::vector<velmiran::SplashProjectPayload>>("projects"),
            record.optional<velmiran::SplashUserPayload>("currentUser")};
  }
};

}  // namespace shell
