#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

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
// so that the plug-ins registered after it can log. When the file cannot be opened the program
// runs without it: one line on standard error, and `on_file_unavailable` gets the user's French
// text (`log_file_unavailable_text`). Its command "log" takes {level: 1 trace … 5 error,
// message, location?}; the page may also send file, line and keyValues, which the line format
// has no place for.
std::shared_ptr<shell::Plugin> make_log_plugin(
    std::function<void(const std::string&)> on_file_unavailable);

// "Le journal ne peut pas être écrit dans « <folder> » : <reason>. Velmiran fonctionne sans
// journal jusqu'au prochain démarrage."
std::string log_file_unavailable_text(const std::filesystem::path& folder, std::error_code error);

}  // namespace velmiran
