#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"

// What the FFmpeg helpers that run a tool to its end share: reading its text output and naming
// why a run failed.
namespace velmiran {

// `text` without ASCII white space (space, tab, line breaks, form feed) at either end.
std::string_view trim_white_space(std::string_view text);

// `bytes` as UTF-8 (invalid sequences replaced by U+FFFD) without white space at either end.
std::string trimmed_text(std::string_view bytes);

// The run ended by itself with exit code 0.
bool succeeded(const platform::ChildRun& run);

// Why a run that did not succeed failed, for the user's error text: its trimmed standard
// error, or what ended it when it was stopped (the time limit, in whole seconds) or died by a
// signal without a word.
std::string failure_cause(const platform::ChildRun& run, std::chrono::milliseconds time_limit);

}  // namespace velmiran
