/*
 * Keeps the process group ids in one set under one mutex, so adding, removing and the final kill
 * take turns.
 */
#include "platform/process_groups.hpp"

#include <signal.h>

#include <mutex>
#include <set>

namespace velmiran::platform {
namespace {
std::mutex groups_mutex;
std::set<pid_t> groups;
}  // namespace

void remember_process_group(pid_t group) {
  std::lock_guard lock(groups_mutex);
  groups.insert(group);
}

void forget_process_group(pid_t group) {
  std::lock_guard lock(groups_mutex);
  groups.erase(group);
}

void end_child_process_groups() {
  std::lock_guard lock(groups_mutex);
  // A negative pid addresses the whole group.
  for (const auto group : groups) ::kill(-group, SIGKILL);
  groups.clear();
}

}  // namespace velmiran::platform
