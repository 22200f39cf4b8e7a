/*
 * Parses JSON text and, on refusal, finds a message for the error: the reader's own, else that of
 * a second parse that throws, else "invalid JSON".
 */
#include "separation/json_text.hpp"

namespace velmiran {

Result<shell::Json> read_json(std::string_view text) {
  std::string why;
  auto value = shell::parse_json(text, &why);
  if (!value.is_discarded()) return value;
  if (why.empty()) {
    try {
      const auto unused = shell::Json::parse(text);
      (void)unused;
    } catch (const shell::Json::parse_error& error) {
      why = error.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 4: …"
      if (const auto end = why.find("] "); why.starts_with("[json.") && end != std::string::npos) {
        why.erase(0, end + 2);
      }
    }
  }
  return CommandError(why.empty() ? std::string("invalid JSON") : why);
}

}  // namespace velmiran
