#include "plugins/command_table.hpp"

#include <glib.h>

#include <algorithm>

namespace shell::plugins {

void send(Reply& reply, const Answer& answer) {
  if (const auto* refusal = std::get_if<Refusal>(&answer)) return reply.reject(refusal->message);
  reply.resolve(std::get<Json>(answer));
}

namespace {

void run(const std::string& plugin, const Command& command, const Request& request,
         const std::shared_ptr<Reply>& reply) {
  try {
    command.run(request, reply);
  } catch (const DecodeError& error) {
    reply->reject("invalid args for command `" + plugin + "." + std::string(command.name) +
                  "`: " + error.what());
  } catch (const std::exception& error) {
    reply->reject(std::string(error.what()));
  }
}

}  // namespace

void TablePlugin::setup(App& app) {
  app_ = &app;
  commands_ = std::make_shared<const std::vector<Command>>(build_(app));
}

bool TablePlugin::handle(std::string_view name, Invoke& invoke) {
  if (!commands_) return false;
  const auto command = std::find_if(commands_->begin(), commands_->end(),
                                    [name](const Command& c) { return c.name == name; });
  if (command == commands_->end()) return false;
  auto* json = std::get_if<Json>(&invoke.body);
  if (!json) {
    invoke.reply->reject("invalid args for command `" + name_ + "." + std::string(name) +
                         "`: the call used a bytes payload");
    return true;
  }
  if (command->runs == Runs::main_thread) {
    run(name_, *command, {*json, invoke.window}, invoke.reply);
  } else {
    app_->runtime().spawn_blocking([plugin = name_, table = commands_, command = &*command,
                                    args = std::move(*json), window = invoke.window,
                                    reply = invoke.reply] {
      run(plugin, *command, {args, window}, reply);
    });
  }
  return true;
}

std::vector<std::string_view> TablePlugin::commands() const {
  std::vector<std::string_view> names;
  if (commands_) {
    for (const auto& command : *commands_) names.push_back(command.name);
  }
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
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\0', start), text.size());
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
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return result;
}

}  // namespace shell::plugins
