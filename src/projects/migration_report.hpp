#pragma once

#include <optional>
#include <string>

namespace velmiran {

// Managed state: the outcome of the start-up data migration for the page. None when the migration
// ended without failure, else its French failure text. Set once at start-up, never changed, so it
// needs no lock.
struct MigrationReport {
  std::optional<std::string> failure;
};

}  // namespace velmiran
