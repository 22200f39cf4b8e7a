#pragma once

#include <memory>
#include <string>

#include "shell/plugin.hpp"

namespace shell {

// "plugin:process|<command>": exit {code} ends the main loop with that code; restart ends it
// with 0 and marks the restart, which the caller of App::run carries out with
// `restart_program` once its own clean-up is done.
std::shared_ptr<Plugin> make_process_plugin();

bool restart_requested();

// Ends the main loop with 0 and marks a restart into `program` (an update installed at another
// path than the running file's); any thread.
class App;
void request_restart_into(App& app, std::string program);

// Replaces this process with a fresh start of the program and its arguments: the installed
// program file when an update replaced it, else the running one. Descriptors are not
// inherited. Returns only when that fails, after one line on standard error.
void restart_program();

}  // namespace shell
