/*
 * Builds each diagnostic line whole, newline included, so that it reaches standard error in one
 * fwrite call.
 */
#include "separation/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace velmiran {

void write_stderr_line(std::string_view line) {
  const std::string whole = std::string(line) + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

void separation_warning(std::string_view text) {
  write_stderr_line("[audio-separation] " + std::string(text));
}

}  // namespace velmiran
