/*
 * Shows desktop notifications through libnotify and keeps track of those still open. `show` either
 * updates the notification that has the given id or creates a new one, and records it once the
 * daemon has accepted it; `close` and the daemon's "closed" signal take it off the record again.
 * One mutex lets a single libnotify call run at a time, and a second one guards the table, so the
 * list of active notifications can be read while such a call is waiting. Questions about
 * permissions, channels and listeners get constant answers.
 */
#include "shell/plugins/notification.hpp"

#include <libnotify/notify.h>

#include <map>
#include <mutex>

#include "log/file.hpp"
#include "plugins/command_table.hpp"

namespace shell {
namespace {

using plugins::Answer;
using plugins::Runs;

struct NotifyArgs {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
  // Chosen by the page; when absent, `fresh_id` supplies one.
  std::optional<std::int32_t> id;
};
struct BatchArgs {
  std::vector<NotifyArgs> notifications;
};
struct CancelArgs {
  std::vector<std::int32_t> notifications;
};

}  // namespace

template <>
struct Decoder<NotifyArgs> {
  static NotifyArgs decode(const Json& value) {
    const RecordReader record(value, "NotificationOptions");
    // Filled by position, in the order of the fields of `NotifyArgs`.
    return {record.required<std::string>("title"), record.optional<std::string>("body"),
            record.optional<std::string>("icon"), record.optional<std::int32_t>("id")};
  }
};
template <>
struct Decoder<BatchArgs> {
  static BatchArgs decode(const Json& value) {
    return {RecordReader(value, "BatchArgs").required<std::vector<NotifyArgs>>("notifications")};
  }
};
template <>
struct Decoder<CancelArgs> {
  static CancelArgs decode(const Json& value) {
    return {RecordReader(value, "CancelArgs").required<std::vector<std::int32_t>>("notifications")};
  }
};

namespace {

// `remove_active` names notifications as records ({id}).
struct ActiveRef {
  std::int32_t id;
};
struct RemoveActiveArgs {
  std::vector<ActiveRef> notifications;
};

}  // namespace

template <>
struct Decoder<ActiveRef> {
  static ActiveRef decode(const Json& value) {
    return {RecordReader(value, "ActiveNotification").required<std::int32_t>("id")};
  }
};
template <>
struct Decoder<RemoveActiveArgs> {
  static RemoveActiveArgs decode(const Json& value) {
    return {
        RecordReader(value, "RemoveActiveArgs").required<std::vector<ActiveRef>>("notifications")};
  }
};

namespace {

using Owned = std::unique_ptr<NotifyNotification, decltype(&g_object_unref)>;

// Takes over the caller's reference; a null pointer is fine, since a `unique_ptr` does not call
// its deleter for it.
Owned owned(NotifyNotification* notification) {
  return {notification, &g_object_unref};
}

// The texts are kept next to the libnotify object because `active` reports them.
struct Active {
  Owned notification;
  std::string title;
  std::string body;
};

// The notifications this program sent and the daemon has not closed, by the page's id (or one
// given here). libnotify keeps process-wide state without locks, so one call runs at a time.
// The daemon's "closed" signals arrive on the main thread; their handlers go with the
// notifications, which this object owns.
class Notifications {
 public:
  explicit Notifications(std::string app_name) : app_name_(std::move(app_name)) {}

  Answer show(const NotifyArgs& args) {
    // Done before `calls_` is taken: `fresh_id` locks `active_mutex_` and lets it go again, so the
    // lock order holds.
    const auto id = args.id ? *args.id : fresh_id();
    const char* body = args.body ? args.body->c_str() : nullptr;
    const char* icon = args.icon ? args.icon->c_str() : nullptr;
    std::lock_guard calls(calls_);
    // The connection to libnotify is set up by the first notification, not when the plugin is
    // made.
    if (!notify_is_initted()) notify_init(app_name_.c_str());
    // The same id again replaces the notification on screen instead of adding one.
    auto notification = take(id);
    if (notification) {
      notify_notification_update(notification.get(), args.title.c_str(), body, icon);
    } else {
      notification = owned(notify_notification_new(args.title.c_str(), body, icon));
      // Connected only for a new object. One that is being updated still has its handler, and a
      // second would run as well.
      g_signal_connect(notification.get(), "closed", G_CALLBACK(on_closed), this);
    }
    GError* error = nullptr;
    // On failure the warning is logged and the page still gets null. The notification has not been
    // recorded, or was removed by `take`, so its reference ends here.
    if (!notify_notification_show(notification.get(), &error)) {
      velmiran::log::warn("shell::notification",
                          std::string("not shown: ") + (error ? error->message : "unknown error"));
      if (error) g_error_free(error);
      return nullptr;
    }
    std::lock_guard lock(active_mutex_);
    active_.insert_or_assign(id,
                             Active{std::move(notification), args.title, args.body.value_or("")});
    return nullptr;
  }

  Answer show_all(const BatchArgs& args) {
    // `show` locks `calls_` itself, so this method must not hold it. One that fails to show does
    // not stop the rest.
    for (const auto& notification : args.notifications) show(notification);
    return nullptr;
  }

  Answer close(const std::vector<std::int32_t>& ids) {
    std::lock_guard calls(calls_);
    for (const auto id : ids) {
      // `take` has removed the entry and released `active_mutex_` before the call, so a "closed"
      // signal can lock it and finds nothing left to erase. Ids without an active notification are
      // skipped.
      if (auto notification = take(id)) notify_notification_close(notification.get(), nullptr);
    }
    return nullptr;
  }

  Answer active() {
    // Leaves `calls_` alone, so that the main thread does not wait for a call to the daemon.
    std::lock_guard lock(active_mutex_);
    auto list = Json::array();
    for (const auto& [id, entry] : active_)
      list.push_back({{"id", id}, {"title", entry.title}, {"body", entry.body}});
    return list;
  }

 private:
  // The first number from 1 up that no active notification has.
  std::int32_t fresh_id() {
    std::lock_guard lock(active_mutex_);
    while (active_.contains(next_id_)) ++next_id_;
    // With ids 1 and 2 in use and the counter at 1, this returns 3 and leaves the counter at 4.
    // Numbers that become free later are not used again.
    return next_id_++;
  }

  // Hands ownership of the notification to the caller and forgets its entry, or returns null for
  // an unknown id.
  Owned take(std::int32_t id) {
    std::lock_guard lock(active_mutex_);
    const auto found = active_.find(id);
    if (found == active_.end()) return owned(nullptr);
    // Moved out first, because erasing the entry would otherwise drop the reference.
    auto notification = std::move(found->second.notification);
    active_.erase(found);
    return notification;
  }

  static void on_closed(NotifyNotification* closed, gpointer self) {
    auto& notifications = *static_cast<Notifications*>(self);
    std::lock_guard lock(notifications.active_mutex_);
    // The signal carries the object and not the page's id, so the entry is found by comparing
    // pointers.
    std::erase_if(notifications.active_, [closed](const auto& entry) {
      return entry.second.notification.get() == closed;
    });
  }

  std::string app_name_;
  // Held through a whole libnotify call, which may wait for the daemon.
  std::mutex calls_;
  // Guards `active_` and `next_id_` and is held only briefly, since `on_closed` needs it on the
  // main thread.
  std::mutex active_mutex_;  // after `calls_` when both are held
  std::map<std::int32_t, Active> active_;
  std::int32_t next_id_ = 1;
};

// `Args` has to be named by the caller, as it cannot be deduced from `fn`; it selects the decoder
// for the command's arguments.
template <class Args, class Fn>
plugins::Command on_notifications(std::string_view name, Runs runs,
                                  const std::shared_ptr<Notifications>& notifications, Fn fn) {
  return plugins::command(
      name, runs, [notifications, fn](const Args& args) { return fn(*notifications, args); },
      plugins::record_args<Args>());
}

plugins::Command fixed(std::string_view name, Json value) {
  return plugins::command(name, Runs::main_thread, [value] { return Answer(value); });
}

}  // namespace

std::shared_ptr<Plugin> make_notification_plugin() {
  return std::make_shared<plugins::TablePlugin>("notification", [](App& app) {
    auto notifications = std::make_shared<Notifications>(app.context().product_name);
    const auto send = [](Notifications& n, const NotifyArgs& args) { return n.show(args); };
    return std::vector<plugins::Command>{
        on_notifications<NotifyArgs>("notify", Runs::main_thread_then_pool, notifications, send),
        on_notifications<NotifyArgs>("show", Runs::main_thread_then_pool, notifications, send),
        on_notifications<BatchArgs>(
            "batch", Runs::main_thread_then_pool, notifications,
            [](Notifications& n, const BatchArgs& a) { return n.show_all(a); }),
        on_notifications<CancelArgs>(
            "cancel", Runs::main_thread_then_pool, notifications,
            [](Notifications& n, const CancelArgs& a) { return n.close(a.notifications); }),
        on_notifications<RemoveActiveArgs>("remove_active", Runs::main_thread_then_pool,
                                           notifications,
                                           [](Notifications& n, const RemoveActiveArgs& a) {
                                             // Reduces the records to plain ids, so that this
                                             // command and "cancel" share `close`.
                                             std::vector<std::int32_t> ids;
                                             for (const auto& ref : a.notifications)
                                               ids.push_back(ref.id);
                                             return n.close(ids);
                                           }),
        plugins::command("get_active", Runs::main_thread,
                         [notifications] { return notifications->active(); }),
        fixed("get_pending", Json::array()),
        fixed("is_permission_granted", true),
        fixed("request_permission", "granted"),
        fixed("permission_state", "granted"),
        fixed("check_permissions", "granted"),
        fixed("list_channels", Json::array()),
        fixed("create_channel", nullptr),
        fixed("delete_channel", nullptr),
        fixed("register_action_types", nullptr),
        fixed("register_listener", nullptr),
        fixed("remove_listener", nullptr),
    };
  });
}

}  // namespace shell
