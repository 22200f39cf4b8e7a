/*
 * Gives command handlers access to the body of a call, which holds either JSON or raw bytes, and
 * words the refusals. The `arg`, `optional_arg` and `record` templates are built on these helpers;
 * a refusal is thrown as a `Rejection`.
 */
#include "commands/call.hpp"

namespace velmiran {
namespace {
// `field` and `args` return these by reference, so they have to outlive the call.
const shell::Json null_value;
const shell::Json empty_object = shell::Json::object();
}  // namespace

const shell::Json& Call::args() const {
  const auto* json = std::get_if<shell::Json>(&invoke_.body);
  return json && json->is_object() ? *json : empty_object;
}

// A raw body answers no key; a body that is not an object has none either.
const shell::Json& Call::field(std::string_view key) const {
  if (std::holds_alternative<shell::Bytes>(invoke_.body)) {
    throw invalid(key, "command " + command() + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  const auto& object = args();
  const auto found = object.find(key);
  // A missing key looks like an explicit null here; `arg` tells them apart with `contains`.
  return found == object.end() ? null_value : *found;
}

const shell::Json& Call::body() const {
  const auto* json = std::get_if<shell::Json>(&invoke_.body);
  if (!json) throw invalid_record("the call used a bytes payload");
  return *json;
}

shell::Bytes Call::take_bytes(std::string_view refusal) {
  auto* bytes = std::get_if<shell::Bytes>(&invoke_.body);
  if (!bytes) throw Rejection{std::string(refusal)};
  // The body still holds the bytes alternative after the move, so take them once.
  return std::move(*bytes);
}

Rejection Call::invalid(std::string_view key, const std::string& why) const {
  return Rejection{"invalid args `" + std::string(key) + "` for command `" + command() +
                   "`: " + why};
}

Rejection Call::invalid_record(const std::string& why) const {
  return Rejection{"invalid args for command `" + plugin_command_label(command()) + "`: " + why};
}

// `plugin:store|get` becomes `store.get`; only the first bar is replaced, and a name without
// prefix or bar comes back unchanged.
std::string plugin_command_label(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (command.starts_with(prefix)) command.remove_prefix(prefix.size());
  std::string label(command);
  if (const auto bar = label.find('|'); bar != std::string::npos) label[bar] = '.';
  return label;
}

}  // namespace velmiran
