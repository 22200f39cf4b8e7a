#include "log/panic.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "log/capture.hpp"
#include "log/file.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

namespace velmiran {
namespace {

constexpr std::string_view record_name = "pending-panic.json";
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Time for the capture's reader to log the report before a fatal signal ends the process.
constexpr timespec capture_grace{0, 300'000'000};

// Set once by install_panic_hook, before any panic can read it.
struct HookState {
  std::filesystem::path folder;
  bool write_report = false;
  // For the signal handler, which may not allocate: the record's paths, as C texts.
  std::array<char, 4096> record_path{};
  std::array<char, 4096> record_temporary{};
  std::string process_name;  // what threads that were never named are called
  pid_t main_thread = 0;
};
HookState hook;
thread_local std::string thread_name;

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
         std::to_string(where.column());
}

void write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const auto temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return;
  }
  std::filesystem::rename(temporary, path, error);
}

// Signal context from here on: only async-signal-safe calls, no allocation.
struct SignalText {
  std::array<char, 1024> bytes{};
  std::size_t size = 0;
  void add(const char* text) {
    while (*text && size < bytes.size()) bytes[size++] = *text++;
  }
  void add_number(unsigned long long value, int min_digits = 1) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 || count < min_digits);
    while (count > 0 && size < bytes.size()) bytes[size++] = digits[--count];
  }
  // A JSON string's content: the few characters a thread name could need escaped.
  void add_json_text(const char* text) {
    for (; *text; ++text) {
      if (*text == '"' || *text == '\\') add("\\");
      const char one[2] = {static_cast<unsigned char>(*text) < 0x20 ? '?' : *text, 0};
      add(one);
    }
  }
};

void write_all(int fd, const SignalText& text) {
  std::size_t done = 0;
  while (done < text.size) {
    const auto wrote = ::write(fd, text.bytes.data() + done, text.size - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

void signal_thread_name(char (&name)[17]) {
  std::memset(name, 0, sizeof(name));
  if (::gettid() == hook.main_thread) return (void)std::strcpy(name, "main");
  ::prctl(PR_GET_NAME, name);
  if (hook.process_name == name) std::strcpy(name, "unnamed");
}

void write_signal_record(const char* message, const char* thread) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  SignalText record;
  record.add("{\"timestamp\":\"");
  record.add_number(static_cast<unsigned long long>(now.tv_sec));
  record.add(".");
  record.add_number(static_cast<unsigned long long>(now.tv_nsec), 9);
  record.add("\",\"message\":\"");
  record.add(message);
  record.add("\",\"location\":null,\"thread\":\"");
  record.add_json_text(thread);
  record.add("\"}");
  const int fd =
      ::open(hook.record_temporary.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, record);
  ::close(fd);
  ::rename(hook.record_temporary.data(), hook.record_path.data());
}

void on_fatal_signal(int signal) {
  char thread[17];
  signal_thread_name(thread);
  char message[64] = "fatal signal ";
  std::strncat(message, sigabbrev_np(signal) ? sigabbrev_np(signal) : "?", 40);
  SignalText report;
  report.add("thread '");
  report.add(thread);
  report.add("' panicked at unknown location:\n");
  report.add(message);
  report.add("\n");
  write_all(STDERR_FILENO, report);
  if (hook.write_report) write_signal_record(message, thread);
  ::nanosleep(&capture_grace, nullptr);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

[[noreturn]] void on_terminate() {
  report_panic(panic_info(std::current_exception()));
  ::nanosleep(&capture_grace, nullptr);
  ::signal(SIGABRT, SIG_DFL);  // reported already
  std::abort();
}

}  // namespace

PanicInfo panic_info(std::exception_ptr error) {
  if (!error) return {"unknown panic", std::nullopt};
  try {
    std::rethrow_exception(error);
  } catch (const Panic& panic) {
    return {panic.what(), location_text(panic.where())};
  } catch (const std::exception& exception) {
    return {exception.what(), std::nullopt};
  } catch (...) {
    return {"unknown panic", std::nullopt};
  }
}

std::string panic_timestamp(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since.count() < 0) return "unknown";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  char fraction[16];
  std::snprintf(fraction, sizeof(fraction), "%09lld", static_cast<long long>(nanoseconds.count()));
  return std::to_string(seconds.count()) + "." + fraction;
}

std::string panic_record(const PanicInfo& info, const std::string& timestamp,
                         const std::string& thread) {
  shell::Json record;
  record["timestamp"] = timestamp;
  record["message"] = info.message;
  record["location"] = info.location ? shell::Json(*info.location) : nullptr;
  record["thread"] = thread;
  return record.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

void set_current_thread_name(const std::string& name) {
  thread_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  if (!thread_name.empty()) return thread_name;
  if (::gettid() == hook.main_thread || (hook.main_thread == 0 && ::gettid() == ::getpid())) {
    return "main";
  }
  char name[17] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name[0] == '\0' || hook.process_name == name ? "unnamed" : name;
}

void report_panic(const PanicInfo& info) {
  const auto thread = current_thread_name();
  const auto location = info.location.value_or("");
  std::cerr << "thread '" << thread << "' panicked at "
            << (info.location ? location : "unknown location") << ":\n"
            << info.message << std::endl;
  log::error(log::captured_output_target, "PANIC: " + info.message + " @ " + location);
  if (!hook.write_report) return;
  try {
    write_file_atomically(
        hook.folder / record_name,
        panic_record(info, panic_timestamp(std::chrono::system_clock::now()), thread));
  } catch (...) {
    // A failing report never turns a panic into a second fault.
  }
}

void install_panic_hook(const std::filesystem::path& app_data_dir, bool write_report) {
  hook.folder = app_data_dir;
  hook.write_report = write_report;
  hook.main_thread = ::gettid();
  char name[17] = {};
  ::prctl(PR_GET_NAME, name);
  hook.process_name = name;
  const auto path = (app_data_dir / record_name).string();
  const auto temporary = path + ".tmp";
  if (path.size() < hook.record_path.size()) {
    std::memcpy(hook.record_path.data(), path.c_str(), path.size() + 1);
    std::memcpy(hook.record_temporary.data(), temporary.c_str(), temporary.size() + 1);
  }
  if (write_report) {
    std::error_code error;
    std::filesystem::create_directories(app_data_dir, error);
  }
  std::set_terminate(on_terminate);
  shell::set_task_panic_handler(
      [](std::exception_ptr error) { report_panic(panic_info(std::move(error))); });
  // The main thread's handler runs on a stack of its own, so an overflow is reported too.
  static std::array<char, 64 * 1024> alternate_stack;
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (const int signal : fatal_signals) ::sigaction(signal, &action, nullptr);
}

}  // namespace velmiran
