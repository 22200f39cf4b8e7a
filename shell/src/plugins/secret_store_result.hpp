#pragma once

#include "commands/result.hpp"

// The store's operations answer the program's one result type: a value, or the user's French
// text as the page receives it.
namespace shell::secret_store {

using velmiran::CommandError;
using velmiran::Nothing;
using velmiran::Result;

}  // namespace shell::secret_store
