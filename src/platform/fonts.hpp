#pragma once

#include <string>
#include <vector>

#include "commands/result.hpp"

namespace velmiran {

// Sorts by the bytes of the UTF-8 text (upper case before lower case, no locale collation) and
// keeps each name once.
std::vector<std::string> sorted_unique_families(std::vector<std::string> names);

// The first family name of every face fontconfig knows (faces of collections one by one), sorted
// and without duplicates. Faces without a family name are skipped; nothing found is an empty list.
std::vector<std::string> load_system_font_families();

// The family list, enumerated once per process (concurrent first callers wait for the one
// enumeration) and never refreshed.
Result<std::vector<std::string>> list_system_fonts();

}  // namespace velmiran
