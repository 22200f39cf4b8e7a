#pragma once

#include <chrono>
#include <string_view>
#include <system_error>

#include "log/file.hpp"

namespace velmiran::log {

// Target of every line captured from standard output and standard error, and of panic reports.
inline constexpr std::string_view captured_output_target = "stdio";

// Makes the write end of a new pipe the process's `stream` (STDOUT_FILENO or STDERR_FILENO)
// and starts a detached reader thread that logs each line at `level` (information for standard
// output, warning for standard error). The pipe's own descriptors are close-on-exec; `stream`
// stays inheritable, so what a child process writes on it is logged as well. Standard output is
// switched to line buffering so that each printed line reaches the log when it is printed.
// Returns the system error when the pipe cannot be made or `stream` not replaced (`stream` then
// stays as it was). Throws shell::FatalError("failed to spawn thread") when the reader cannot
// start.
std::error_code capture_std_stream(int stream, Level level);

// Gives every captured stream back the descriptor it had before its capture (so the pipe's
// write end is closed) and waits, up to `limit` for all of them, until each reader has logged
// what was written before. Called before the program replaces itself, whose output would
// otherwise be lost with the readers.
void end_std_capture(std::chrono::milliseconds limit);

// The reader thread's body. Owns `read_end` and closes it on end of file or a read error. Reads
// through an 8 KiB buffer; each line (up to and including "\n", the last one possibly without)
// is decoded as UTF-8 with U+FFFD for invalid bytes, stripped of trailing "\r" and "\n",
// dropped when nothing is left, raised to error level when it contains "panicked at", and
// logged under `captured_output_target`.
void pump_captured_stream(int read_end, Level level);

}  // namespace velmiran::log
