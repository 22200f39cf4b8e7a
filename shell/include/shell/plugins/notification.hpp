#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace shell {

// "plugin:notification|<command>": desktop notifications through the notification daemon
// (libnotify). notify and show {title, body?, icon?, id?}; batch {notifications: [...]};
// cancel {notifications: [id...]}; remove_active {notifications: [{id}...]}; get_active ->
// [{id, title, body}] of the notifications sent and not yet closed. Permission is always
// granted. Without a daemon, sending logs one line to standard error and still succeeds.
std::shared_ptr<Plugin> make_notification_plugin();

}  // namespace shell
