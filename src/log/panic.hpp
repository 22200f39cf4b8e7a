#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

// Panics: unrecoverable faults of ours. An exception that escapes a thread's body, a runtime
// task or everything (std::terminate), or a fatal signal, is reported: the standard report
// ("thread '<name>' panicked at <location>:" and the message) on standard error, which the
// capture logs at error level; a "PANIC: <message> @ <location>" line in the log; and, when
// report files are on, `pending-panic.json` in the app data folder for the page to pick up at
// the next start.
namespace velmiran {

// Thrown where the program cannot go on; carries where it was thrown.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  throw Panic(message, where);
}

struct PanicInfo {
  std::string message;                  // "unknown panic" when the payload is not a text
  std::optional<std::string> location;  // "file:line:column"
};

// What an escaped exception says: a Panic's message and location, another exception's text
// without a location, anything else "unknown panic".
PanicInfo panic_info(std::exception_ptr error);

// Whole seconds since the Unix epoch, ".", nine digits of nanoseconds; "unknown" before it.
std::string panic_timestamp(std::chrono::system_clock::time_point time);

// The compact record: timestamp, message, location (or null), thread, in this order.
std::string panic_record(const PanicInfo& info, const std::string& timestamp,
                         const std::string& thread);

// Installs the hook for the whole process: std::terminate and the fatal signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) report before the process ends. Records go to
// `app_data_dir` only when `write_report` is on. Main thread, once.
void install_panic_hook(const std::filesystem::path& app_data_dir, bool write_report);

// The hook: reports one panic of the calling thread. Takes no lock the panicking code could
// hold besides the log's; every failure inside is ignored.
void report_panic(const PanicInfo& info);

// Names the calling thread: in full for panic reports, its first 15 bytes for the system.
void set_current_thread_name(const std::string& name);

// The calling thread's name; "main" on the main thread, "unnamed" for a thread never named.
std::string current_thread_name();

// Runs a thread's body; an exception escaping it is reported as a panic and ends the body, as a
// panicking thread ends, instead of the whole process.
template <class Body>
void run_reporting_panics(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    report_panic(panic_info(std::current_exception()));
  }
}

}  // namespace velmiran
