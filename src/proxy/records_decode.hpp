/*
 * Turns the JSON arguments of the proxy commands into their C++ records, through one Decoder
 * specialisation per record. Each hands RecordReader the record's name and its keys, then reads
 * the values by key into a braced initialiser. The key list and the initialiser must both follow
 * the field order of the struct, since arrays are read by position and the braces fill fields by
 * position.
 */
#pragma once

#include "commands/record_checks.hpp"
#include "commands/record_fields.hpp"
#include "proxy/records.hpp"

namespace shell {

// Each record comes as an object by key (other keys ignored) or as an array of its values in
// field order, the optional ones possibly left out of its end.

template <>
struct Decoder<velmiran::StemPathArg> {
  // Used for the stem lists of the records below; an explicit specialisation has to be declared
  // before a use that would instantiate the general template, so keep this one above them.
  static velmiran::StemPathArg decode(const Json& value) {
    const RecordReader record(value, "StemPathArg", {"stemId", "path"});
    return {record.required<std::string>("stemId"), record.required<std::string>("path")};
  }
};

template <>
struct Decoder<velmiran::ProxyHint> {
  static velmiran::ProxyHint decode(const Json& value) {
    const RecordReader record(value, "ProxyHint", {"sourceKey", "proxyFilename"});
    return {record.required<std::string>("sourceKey"),
            record.required<std::string>("proxyFilename")};
  }
};

template <>
struct Decoder<velmiran::StartProxyArgs> {
  static velmiran::StartProxyArgs decode(const Json& value) {
    const RecordReader record(value, "StartProxyArgs",
                              {"sourcePath", "projectId", "maxHeight", "crf", "videoOnly"});
    // maxHeight and crf have the same type, so swapping them would still compile and silently
    // exchange the two values.
    return {record.required<std::string>("sourcePath"), record.required<std::string>("projectId"),
            record.required<std::uint32_t>("maxHeight"), record.required<std::uint32_t>("crf"),
            record.or_default<bool>("videoOnly", false)};
  }
};

template <>
struct Decoder<velmiran::StartRemuxArgs> {
  static velmiran::StartRemuxArgs decode(const Json& value) {
    const RecordReader record(value, "StartRemuxArgs",
                              {"sourcePath", "projectId", "stemPaths", "videoOnly"});
    // The missing optional values become an empty stem list and false, which asks for a remux with
    // the source's own audio and no stems.
    return {record.required<std::string>("sourcePath"), record.required<std::string>("projectId"),
            record.or_default<std::vector<velmiran::StemPathArg>>("stemPaths", {}),
            record.or_default<bool>("videoOnly", false)};
  }
};

template <>
struct Decoder<velmiran::AddStemRenditionArgs> {
  static velmiran::AddStemRenditionArgs decode(const Json& value) {
    const RecordReader record(value, "AddStemRenditionArgs",
                              {"sourceKey", "sourcePath", "stemId", "stemPath", "allStems"});
    return {record.required<std::string>("sourceKey"), record.required<std::string>("sourcePath"),
            record.required<std::string>("stemId"), record.required<std::string>("stemPath"),
            record.or_default<std::vector<velmiran::StemPathArg>>("allStems", {})};
  }
};

template <>
struct Decoder<velmiran::StartShareProxyArgs> {
  static velmiran::StartShareProxyArgs decode(const Json& value) {
    const RecordReader record(value, "StartShareProxyArgs",
                              {"sourcePath", "projectId", "stemPaths"});
    return {record.required<std::string>("sourcePath"), record.required<std::string>("projectId"),
            record.or_default<std::vector<velmiran::StemPathArg>>("stemPaths", {})};
  }
};

template <>
struct Decoder<velmiran::StartWaveformArgs> {
  static velmiran::StartWaveformArgs decode(const Json& value) {
    // secondarySourcePath sits between required keys, so an array must keep a place for it; only
    // optional values at the end can be left out.
    const RecordReader record(
        value, "StartWaveformArgs",
        {"sourcePath", "secondarySourcePath", "tileDurationSec", "peaksPerSec"});
    // An absent secondary source stays an empty optional rather than becoming an empty string.
    return {record.required<std::string>("sourcePath"),
            record.optional<std::string>("secondarySourcePath"),
            record.required<double>("tileDurationSec"),
            record.required<std::uint32_t>("peaksPerSec")};
  }
};

}  // namespace shell
