#pragma once

#include <nlohmann/json.hpp>

namespace shell {
// Key order is part of the command surface's records, so every JSON value keeps insertion order.
using Json = nlohmann::ordered_json;
}  // namespace shell
