#pragma once

#include <sys/types.h>

namespace velmiran::platform {

// Every child process runs in a process group of its own (its pid is the group id). The
// registry remembers the live groups so that the exit of the program ends all of them.
void remember_process_group(pid_t group);
void forget_process_group(pid_t group);
// Kills every remembered group (SIGKILL). Safe to call more than once.
void end_child_process_groups();

}  // namespace velmiran::platform
