/*
 * Lets tests speak real D-Bus without touching the desktop's own session. SessionBus starts a
 * dbus-daemon and publishes its address in the environment, where GLib's shared connection and
 * each FakeService find it. A FakeService answers on its own connection, from a main loop on its
 * own thread; its constructor returns once the bus name has been requested, so a test can call it
 * straight away. The log of calls is written on that thread and copied out under a mutex.
 */
#pragma once

// A private D-Bus session bus for the test program, and fake services on it that record the
// calls they receive. The bus starts on first use and lives as long as the program: the
// process's shared session connection is made on it at once and never closes.

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class SessionBus {
 public:
  // A function-local static is initialised once even if several threads arrive together, and
  // destroyed when the program exits.
  static void ensure() { static const SessionBus bus; }

 private:
  SessionBus() {
    // With --nofork the daemon stays the spawned child, so `pid_` is the process to stop.
    // --print-address writes the address to its standard output, the pipe read below.
    const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address", nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      g_error("cannot start dbus-daemon: %s", error->message);
    }
    std::unique_ptr<FILE, decltype(&fclose)> lines(fdopen(out, "r"), &fclose);
    char address[512] = "";
    if (!fgets(address, sizeof address, lines.get())) g_error("dbus-daemon printed no address");
    // fgets keeps the newline, which is no part of the address.
    address[strcspn(address, "\n")] = '\0';
    // Has to come before g_bus_get_sync, which reads the variable when it makes the shared
    // connection and afterwards hands out that same one.
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // GLib otherwise ends the process when the shared connection closes, as it does once the
    // daemon is stopped.
    g_dbus_connection_set_exit_on_close(shared, FALSE);
  }
  ~SessionBus() { kill(pid_, SIGTERM); }

  GPid pid_ = 0;
};

// One object at `path` owning the bus name `name`, served on a thread of its own. `answer`
// gives each method's reply (nullptr for an empty one).
class FakeService {
 public:
  using Answer = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

  FakeService(std::string name, std::string path, const char* introspection, Answer answer)
      : name_(std::move(name)), path_(std::move(path)), answer_(std::move(answer)) {
    SessionBus::ensure();
    node_ = g_dbus_node_info_new_for_xml(introspection, nullptr);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    // `loop_` and `connection_` are set on the new thread; this wait makes them ready for `emit`
    // and the destructor.
    started.wait();
  }

  ~FakeService() {
    g_main_loop_quit(loop_);
    thread_.join();
    // Freed after the join, since the serving thread uses the description while it runs.
    g_dbus_node_info_unref(node_);
  }

  // "Method <parameters as GVariant text>" of every call so far.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Broadcasts, as no destination is given, on the first interface of the introspection XML.
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), node_->interfaces[0]->name,
                                  signal, parameters, nullptr);
  }

 private:
  void serve(std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    // Must precede the registration: GDBus runs an object's method calls in the context that was
    // the thread's default when it was registered. Without this they would go to the global
    // context, not to this loop.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, path_.c_str(), node_->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // Requested after the object is registered, so a call to the name finds the object there.
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto& service = *static_cast<FakeService*>(self);
    {
      // Printed without type annotations: arguments 4 and 'a' to Notify are logged as `Notify (4,
      // 'a')`.
      std::unique_ptr<gchar, decltype(&g_free)> text(g_variant_print(parameters, FALSE), &g_free);
      std::lock_guard lock(service.mutex_);
      service.calls_.push_back(std::string(method) + " " + text.get());
    }
    // The call is logged before the reply leaves, so a client that has its reply finds the call in
    // `calls`. The lock is released by now, so `answer_` may itself use `calls`.
    g_dbus_method_invocation_return_value(invocation, service.answer_(method, parameters));
  }

  std::string name_;
  std::string path_;
  Answer answer_;
  GDBusNodeInfo* node_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace testing_support
