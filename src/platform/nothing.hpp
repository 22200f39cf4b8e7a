#pragma once

namespace velmiran {

// The value of an operation that answers nothing (null for the page).
struct Nothing {};

}  // namespace velmiran
