/*
 * Runs plug-ins that are tables of commands. setup builds the table and must come before handle,
 * which looks a command up by name, refuses a bytes body and leaves the rest to run_command. The
 * other functions convert answers, look up a capability's scope and repair or lower-case text.
 */
#include "plugins/command_table.hpp"

#include <glib.h>

#include <algorithm>

#include "commands/run.hpp"

namespace shell::plugins {

velmiran::Outcome as_outcome(Answer answer) {
  if (auto* refusal = std::get_if<Refusal>(&answer))
    return velmiran::CommandError(refusal->message);
  return std::get<Json>(std::move(answer));
}

namespace {

// A handler that throws is refused with its text; arguments it read itself that do not decode
// are refused as the prepared ones are.
velmiran::Outcome refusal_of(const std::exception* error, const std::string& command) {
  // A null error gives null here too and falls through to the generic text below.
  if (dynamic_cast<const DecodeError*>(error)) {
    return velmiran::CommandError("invalid args for command `" +
                                  velmiran::plugin_command_label(command) + "`: " + error->what());
  }
  return velmiran::CommandError(error ? error->what() : "internal error in " + command);
}

}  // namespace

void TablePlugin::setup(App& app) {
  // Only the address is kept, so the app must outlive the calls to handle.
  app_ = &app;
  commands_ = build_(app);
}

bool TablePlugin::handle(std::string_view name, Invoke& invoke) {
  const auto command = std::find_if(commands_.begin(), commands_.end(),
                                    [name](const Command& c) { return c.name == name; });
  // False lets the router answer "not found"; past this point the call counts as taken, even when
  // it is refused.
  if (command == commands_.end()) return false;
  if (!std::holds_alternative<Json>(invoke.body)) {
    invoke.reply->reject("invalid args for command `" + name_ + "." + std::string(name) +
                         "`: the call used a bytes payload");
    return true;
  }
  velmiran::run_command(*command, {refusal_of, refusal_of}, *app_, invoke);
  return true;
}

std::vector<std::string_view> TablePlugin::commands() const {
  std::vector<std::string_view> names;
  for (const auto& command : commands_) names.push_back(command.name);
  return names;
}

Json capability_scope(const App& app, std::string_view plugin) {
  const auto& scopes = app.context().capability.scopes;
  const auto found = scopes.find(std::string(plugin));
  return found == scopes.end() ? Json() : *found;
}

std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
  // GLib counts NUL as invalid, yet it is valid text: each run between NULs is repaired alone.
  std::string valid;
  valid.reserve(text.size());
  // For "a", NUL, "b" the size is 3: the first run ends at 1 and its NUL is put back, the second
  // goes from 2 to 3 and adds none, and start 4 ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\0', start), text.size());
    // GLib returns a newly allocated string, which g_free must release on each pass.
    std::unique_ptr<gchar, decltype(&g_free)> run(
        g_utf8_make_valid(text.data() + start, static_cast<gssize>(end - start)), &g_free);
    valid += run.get();
    if (end < text.size()) valid += '\0';
    start = end + 1;
  }
  return valid;
}

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
    // Does not depend on the locale, unlike std::tolower: 'Q' is 81, and 81 - 65 + 97 is 113, 'q'.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return result;
}

}  // namespace shell::plugins
