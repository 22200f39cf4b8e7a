#pragma once

#include <memory>
#include <optional>
#include <string>

#include "log/record.hpp"
#include "shell/plugin.hpp"

namespace velmiran {

// Target of the page's records that name no location.
inline constexpr std::string_view page_log_target = "webview";

// The page's command "plugin:log|log": one record at `level` under the target `location`
// (else "webview"), filtered and formatted like every native record.
void log_from_page(log::Level level, const std::string& message,
                   const std::optional<std::string>& location);

// The "log" plug-in. Its setup opens "velmiran.log" in the app log folder (creating the folder),
// so that the plug-ins registered after it can log; a log file that cannot be opened is a fatal
// start-up error. Its command "log" takes {level: 1 trace … 5 error, message, location?}; the
// page may also send file, line and keyValues, which the line format has no place for.
std::shared_ptr<shell::Plugin> make_log_plugin();

}  // namespace velmiran
