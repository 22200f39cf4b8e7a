/*
 * Encodes a command's result or error as JSON text and hands it to the reply's sink at most once;
 * a reply destroyed unanswered sends a rejection itself.
 */
#include "shell/invoke.hpp"

namespace shell {

EncodedJson encode_json(const Json& value) {
  try {
    // dump throws on strings that are not valid UTF-8; resolve then turns into a rejection.
    return {value.dump(), {}};
  } catch (const Json::exception& error) {
    return {{}, error.what()};
  }
}

Reply::~Reply() {
  if (!answered_) answer(false, Json("the command ended without an answer").dump());
}

void Reply::resolve(const Json& value) {
  auto encoded = encode_json(value);
  if (encoded.ok()) return answer(true, std::move(encoded.json));
  answer(false, Json(encoded.error).dump());
}

void Reply::reject(const Json& error) {
  auto encoded = encode_json(error);
  if (encoded.ok()) return answer(false, std::move(encoded.json));
  // An error that cannot be encoded is replaced by its text, with invalid bytes replaced.
  const Json& text = error.is_object() && error.contains("message") ? error["message"] : error;
  answer(false, (text.is_string() ? text : Json(encoded.error))
                    .dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::answer(bool ok, std::string json) {
  // exchange returns the earlier value, so of two racing threads only one passes.
  if (answered_.exchange(true)) return;
  sink_(ok, std::move(json));
}

}  // namespace shell
