#pragma once

#include "commands/record_checks.hpp"
#include "commands/record_fields.hpp"
#include "proxy/records.hpp"

namespace shell {

template <>
struct Decoder<velmiran::StemPathArg> {
  static velmiran::StemPathArg decode(const Json& value) {
    const RecordReader record(value, "StemPathArg");
    return {record.required<std::string>("stemId"), record.required<std::string>("path")};
  }
};

template <>
struct Decoder<velmiran::ProxyHint> {
  static velmiran::ProxyHint decode(const Json& value) {
    const RecordReader record(value, "ProxyHint");
    return {record.required<std::string>("sourceKey"),
            record.required<std::string>("proxyFilename")};
  }
};

template <>
struct Decoder<velmiran::StartProxyArgs> {
  static velmiran::StartProxyArgs decode(const Json& value) {
    const RecordReader record(value, "StartProxyArgs");
    return {record.required<std::string>("sourcePath"), record.required<std::string>("projectId"),
            record.required<std::uint32_t>("maxHeight"), record.required<std::uint32_t>("crf"),
            velmiran::defaulted<bool>(value, "videoOnly", false)};
  }
};

template <>
struct Decoder<velmiran::StartRemuxArgs> {
  static velmiran::StartRemuxArgs decode(const Json& value) {
    const RecordReader record(value, "StartRemuxArgs");
    return {record.required<std::string>("sourcePath"), record.required<std::string>("projectId"),
            velmiran::defaulted<std::vector<velmiran::StemPathArg>>(value, "stemPaths", {}),
            velmiran::defaulted<bool>(value, "videoOnly", false)};
  }
};

template <>
struct Decoder<velmiran::AddStemRenditionArgs> {
  static velmiran::AddStemRenditionArgs decode(const Json& value) {
    const RecordReader record(value, "AddStemRenditionArgs");
    return {record.required<std::string>("sourceKey"), record.required<std::string>("sourcePath"),
            record.required<std::string>("stemId"), record.required<std::string>("stemPath"),
            velmiran::defaulted<std::vector<velmiran::StemPathArg>>(value, "allStems", {})};
  }
};

template <>
struct Decoder<velmiran::StartShareProxyArgs> {
  static velmiran::StartShareProxyArgs decode(const Json& value) {
    const RecordReader record(value, "StartShareProxyArgs");
    return {record.required<std::string>("sourcePath"), record.required<std::string>("projectId"),
            velmiran::defaulted<std::vector<velmiran::StemPathArg>>(value, "stemPaths", {})};
  }
};

template <>
struct Decoder<velmiran::StartWaveformArgs> {
  static velmiran::StartWaveformArgs decode(const Json& value) {
    if (value.is_array()) {  // the four values in field order
      const auto& items =
          velmiran::fixed_array(value, 4, "struct StartWaveformArgs with 4 elements");
      return {Decoder<std::string>::decode(items[0]),
              Decoder<std::optional<std::string>>::decode(items[1]),
              Decoder<double>::decode(items[2]), Decoder<std::uint32_t>::decode(items[3])};
    }
    const RecordReader record(value, "StartWaveformArgs");
    return {record.required<std::string>("sourcePath"),
            record.optional<std::string>("secondarySourcePath"),
            record.required<double>("tileDurationSec"),
            record.required<std::uint32_t>("peaksPerSec")};
  }
};

}  // namespace shell
