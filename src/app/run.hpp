#pragma once

#include "shell/context.hpp"

namespace velmiran {

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
// A context that cannot be built ends the process: one line on standard error, exit code 101.
shell::AppContext build_context_on_large_stack();

// The process: context, registration in order, build, then the main loop until an exit is
// requested. Never returns: the end of the loop ends the process with the requested code.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velmiran
